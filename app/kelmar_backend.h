// The window's tables as engine tables: TopicsTable and BookmarkTable with their
// persistent fields and engine settings, checked and repaired by kbtool's code.
#pragma once

#include "table_backend.h"

namespace app {

class TKelmarBackend final : public TTableBackend {
 public:
  std::unique_ptr<platform::TDataSet> MakeTopicsTable() override;
  std::unique_ptr<platform::TDataSet> MakeBookmarkTable() override;
  std::unique_ptr<platform::TDataSet> MakeSourceTable() override;
  void SetLocation(platform::TDataSet& table, const QString& folder, const QString& tableName) override;
  bool TableExists(const QString& folder, const QString& tableName) override;
  void CreateBookmarkTable(const QString& folder) override;
  void CreateTopicsTable(const QString& folder, const QString& tableName) override;
  void SetDurable(platform::TDataSet& table, bool durable) override;
  bool IsRepairableDamage(platform::TDataSet& table, const std::exception& openFailure) override;
  // With kbtool's repair, given the window's own index definitions for a
  // table whose index file's header is lost.
  TTableRepairReport RepairTable(platform::TDataSet& table, const std::function<void(int percent)>& progress) override;
};

}  // namespace app
