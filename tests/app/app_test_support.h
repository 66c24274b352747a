// Shared by the browser's tests: the application object, made once for the
// whole run on the offscreen platform, and in-memory tables in the shapes
// of the topics and bookmark tables behind a table backend.
#pragma once

#include <QString>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "memory_dataset.h"
#include "table_backend.h"

namespace app_test {

void EnsureApplication();

// Parent, ID, Sequence, Status, Topic, Notes, Modified, Content, Example, Code.
std::unique_ptr<test::TMemoryDataSet> MakeTopicsTable();
// ID, TopicID, Topic, Note.
std::unique_ptr<test::TMemoryDataSet> MakeBookmarkTable();

struct TTopicRow {
  int Parent = 0;
  int Id = 0;
  int Sequence = 0;
  int Status = 1;
  std::string Topic;
  platform::TVariant Content;  // bytes, or Null
  std::string Example;
  std::string Notes;
};
void AddTopic(test::TMemoryDataSet& table, const TTopicRow& row);

// Hands the window the tables made here; "files" exist by name (any case).
class TMemoryBackend final : public app::TTableBackend {
 public:
  TMemoryBackend();

  std::unique_ptr<test::TMemoryDataSet> Topics;
  std::unique_ptr<test::TMemoryDataSet> Bookmarks;
  std::unique_ptr<test::TMemoryDataSet> Source;  // the import source, in the topics' shape
  std::set<QString> ExistingTables;              // lower-case names
  std::vector<std::string> Calls;

  std::unique_ptr<platform::TDataSet> MakeTopicsTable() override;
  std::unique_ptr<platform::TDataSet> MakeBookmarkTable() override;
  std::unique_ptr<platform::TDataSet> MakeSourceTable() override;
  void SetLocation(platform::TDataSet& table, const QString& folder, const QString& tableName) override;
  bool TableExists(const QString& folder, const QString& tableName) override;
  void CreateBookmarkTable(const QString& folder) override;
  void CreateTopicsTable(const QString& folder, const QString& tableName) override;
  // In-memory tables are never damaged.
  void SetDurable(platform::TDataSet&, bool) override {}
  bool IsRepairableDamage(platform::TDataSet&, const std::exception&) override { return false; }
  app::TTableRepairReport RepairTable(platform::TDataSet&, const std::function<void(int)>&) override;
};

}  // namespace app_test
