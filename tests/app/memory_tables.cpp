/*
 * Gives the app tests in-memory tables and a backend that works without files. The backend builds
 * its three tables in the constructor, and each Make call hands one over for good: the pointer is
 * empty afterwards, so rows must be added before that. Calls that would work on files are recorded
 * as text in Calls, and names of created tables go into ExistingTables, where TableExists looks
 * them up.
 */
#include "app_test_support.h"

namespace app_test {

using platform::TVariant;

// The field order is a contract with AddTopic, which passes its ten values by position. A field
// inserted here needs a value at the same place there.
std::unique_ptr<test::TMemoryDataSet> MakeTopicsTable() {
  auto table = std::make_unique<test::TMemoryDataSet>();
  auto& defs = table->FieldDefs();
  defs.Add("Parent", platform::ftInteger);
  defs.Add("ID", platform::ftInteger);
  defs.Add("Sequence", platform::ftInteger);
  defs.Add("Status", platform::ftInteger);
  defs.Add("Topic", platform::ftString, 250);
  defs.Add("Notes", platform::ftMemo);
  defs.Add("Modified", platform::ftDate);
  defs.Add("Content", platform::ftMemo);
  defs.Add("Example", platform::ftMemo);
  defs.Add("Code", platform::ftMemo);
  return table;
}

std::unique_ptr<test::TMemoryDataSet> MakeBookmarkTable() {
  auto table = std::make_unique<test::TMemoryDataSet>();
  auto& defs = table->FieldDefs();
  defs.Add("ID", platform::ftAutoInc);
  defs.Add("TopicID", platform::ftWord);
  defs.Add("Topic", platform::ftString, 100);
  defs.Add("Note", platform::ftString, 100);
  return table;
}

void AddTopic(test::TMemoryDataSet& table, const TTopicRow& row) {
  // Empty notes and examples are stored as null. Content does not pass through this helper, so an
  // empty Content stays a non-null empty string.
  auto text = [](const std::string& s) { return s.empty() ? TVariant() : TVariant(s); };
  table.AddRow({row.Parent, row.Id, row.Sequence, row.Status, row.Topic, text(row.Notes), TVariant(), row.Content,
                text(row.Example), TVariant()});
}

// The app_test:: prefix is needed: inside the class the plain names mean the member functions,
// which would move from the very pointers being initialised.
TMemoryBackend::TMemoryBackend()
    : Topics(app_test::MakeTopicsTable()),
      Bookmarks(app_test::MakeBookmarkTable()),
      Source(app_test::MakeTopicsTable()) {}

std::unique_ptr<platform::TDataSet> TMemoryBackend::MakeTopicsTable() { return std::move(Topics); }

std::unique_ptr<platform::TDataSet> TMemoryBackend::MakeBookmarkTable() { return std::move(Bookmarks); }

std::unique_ptr<platform::TDataSet> TMemoryBackend::MakeSourceTable() { return std::move(Source); }

void TMemoryBackend::SetLocation(platform::TDataSet&, const QString& folder, const QString& tableName) {
  Calls.push_back("SetLocation " + folder.toStdString() + " " + tableName.toStdString());
}

// The folder is ignored and the name is lower-cased, so "Bookmark.DAT" finds "bookmark.dat". Names
// must be put into the set in lower case.
bool TMemoryBackend::TableExists(const QString&, const QString& tableName) {
  return ExistingTables.count(tableName.toLower()) == 1;
}

void TMemoryBackend::CreateBookmarkTable(const QString& folder) {
  Calls.push_back("CreateBookmarkTable " + folder.toStdString());
  ExistingTables.insert("bookmark.dat");
}

void TMemoryBackend::CreateTopicsTable(const QString& folder, const QString& tableName) {
  Calls.push_back("CreateTopicsTable " + folder.toStdString() + " " + tableName.toStdString());
  ExistingTables.insert(tableName.toLower());
}

// The progress callback is never called.
app::TTableRepairReport TMemoryBackend::RepairTable(platform::TDataSet&, const std::function<void(int)>&) {
  Calls.push_back("RepairTable");
  return {app::TTableRepairReport::TOutcome::roNothingDone, {}, {}, {}, {}, {}};
}

}  // namespace app_test
