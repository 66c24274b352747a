#include "kelmar_backend.h"

#include <QFileInfo>

#include "db_error.h"
#include "engine_text.h"
#include "errors.h"
#include "fields.h"
#include "kelmar_table.h"
#include "table_check.h"
#include "table_repair.h"

namespace app {

namespace {

using kelmar::TKELMARTable;

std::unique_ptr<TKELMARTable> NewTable(const char* name) {
  auto table = std::make_unique<TKELMARTable>();
  table->SetName(name);
  table->SetLockRetryCount(15);
  table->SetLockWaitTime(100);
  table->SetForceBufferFlush(false);
  // The user's notes and bookmarks survive a power cut once posted: a
  // durable post costs a few waits for the disk, far below a frame.
  table->SetDurable(true);
  return table;
}

// Arguments after visible go on to CreateField, so a string's width and its size are given
// separately: Topic passes 250 for both. The returned reference allows further settings, as for
// Content.
template <class T, class... Args>
T& Field(TKELMARTable& table, const char* name, int displayWidth, bool visible, Args&&... args) {
  T& field = table.CreateField<T>(name, std::forward<Args>(args)...);
  field.SetDisplayWidth(displayWidth);
  field.SetVisible(visible);
  return field;
}

// Takes just tables of the engine's type, such as those made here. Another dataset ends in
// DatabaseError, which must not return, as the null pointer would be dereferenced next.
TKELMARTable& AsTable(platform::TDataSet& table) {
  auto* t = dynamic_cast<TKELMARTable*>(&table);
  if (!t) platform::DatabaseError("Not an engine table");
  return *t;
}

QStringList Lines(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines) list << ui::DecodeEngineText(line);
  return list;
}

QStringList FileNames(const std::vector<std::string>& paths) {
  QStringList names;
  for (const std::string& path : paths) names << QFileInfo(ui::DecodeEngineText(path)).fileName();
  return names;
}

// The indexes the window's tables are made with: the repair's fallback when
// the index file's header cannot be read.
std::optional<kbtool::TGivenIndexDefinitions> WindowIndexes(const TKELMARTable& table) {
  kbtool::TGivenIndexDefinitions indexes;
  indexes.Fallback = true;
  indexes.PrimaryFields = {"ID"};
  if (table.Name() == "TopicsTable") {
    kbtool::TGivenIndex parentTopic;
    parentTopic.Name = "ParentTopic";
    parentTopic.Fields = {"Parent", "Sequence"};
    parentTopic.CaseInsensitive = true;
    indexes.Secondary.push_back(parentTopic);
  } else if (table.Name() != "BookmarkTable") {
    return std::nullopt;
  }
  return indexes;
}

TTableRepairReport ReportOf(const kbtool::TRepairReport& repair) {
  using TOutcome = TTableRepairReport::TOutcome;
  TTableRepairReport report;
  if (repair.Recovery) {
    const kbtool::TJournalRecovery& recovery = *repair.Recovery;
    report.Copies = FileNames(recovery.Copies);
    report.Changes = Lines(recovery.Done);
    if (!recovery.Failure.empty()) {
      report.Outcome = TOutcome::roStopped;
      report.Reason = ui::DecodeEngineText(recovery.Failure);
      return report;
    }
  }
  report.ProblemsFound = Lines(repair.ProblemsFound);
  report.Copies << FileNames(repair.Copies);
  report.Changes << Lines(repair.Changes);
  report.ProblemsLeft = Lines(repair.ProblemsLeft);
  if (!repair.Failure.empty()) {
    report.Outcome = TOutcome::roStopped;
    report.Reason = ui::DecodeEngineText(repair.Failure);
  } else if (!report.ProblemsLeft.isEmpty()) {
    report.Outcome = TOutcome::roDamageLeft;
  } else {
    report.Outcome = repair.Clean() && !repair.Recovery ? TOutcome::roNothingDone : TOutcome::roRepaired;
  }
  return report;
}

}  // namespace

std::unique_ptr<platform::TDataSet> TKelmarBackend::MakeTopicsTable() {
  auto table = NewTable("TopicsTable");
  table->SetTableName("Delphi-E.DAT");
  table->SetIndexFieldNames("Parent;Sequence");
  // Another window on the same knowledge base may post notes at any time:
  // every move reads the change counters, so the topic it lands on shows
  // what is on disk and not what this window's caches kept.
  table->SetStrictChangeDetection(true);
  Field<platform::TIntegerField>(*table, "Parent", 10, true);
  Field<platform::TIntegerField>(*table, "ID", 10, true);
  Field<platform::TIntegerField>(*table, "Sequence", 10, true);
  Field<platform::TIntegerField>(*table, "Status", 10, true);
  Field<platform::TStringField>(*table, "Topic", 250, true, 250);
  Field<platform::TMemoField>(*table, "Notes", 10, true);
  Field<platform::TDateField>(*table, "Modified", 10, true);
  // Archives are bytes: no character-set translation.
  Field<platform::TMemoField>(*table, "Content", 10, false).SetTransliterate(false);
  Field<platform::TMemoField>(*table, "Example", 10, false);
  Field<platform::TMemoField>(*table, "Code", 10, false);
  return table;
}

std::unique_ptr<platform::TDataSet> TKelmarBackend::MakeBookmarkTable() {
  auto table = NewTable("BookmarkTable");
  table->SetTableName("Bookmark.DAT");
  Field<platform::TAutoIncField>(*table, "ID", 10, true);
  Field<platform::TWordField>(*table, "TopicID", 10, true);
  Field<platform::TStringField>(*table, "Topic", 100, true, 100);
  Field<platform::TStringField>(*table, "Note", 100, true, 100);
  return table;
}

std::unique_ptr<platform::TDataSet> TKelmarBackend::MakeSourceTable() { return NewTable("ImportSourceTable"); }

// Folder and name are encoded in the same way here and in TableExists, so both address the same
// file.
void TKelmarBackend::SetLocation(platform::TDataSet& table, const QString& folder, const QString& tableName) {
  TKELMARTable& t = AsTable(table);
  t.SetDatabaseName(ui::EncodeEngineText(folder));
  t.SetTableName(ui::EncodeEngineText(tableName));
}

bool TKelmarBackend::TableExists(const QString& folder, const QString& tableName) {
  TKELMARTable probe;
  probe.SetDatabaseName(ui::EncodeEngineText(folder));
  probe.SetTableName(ui::EncodeEngineText(tableName));
  return probe.TableExists();
}

void TKelmarBackend::CreateBookmarkTable(const QString& folder) {
  TKELMARTable table;
  table.SetDatabaseName(ui::EncodeEngineText(folder));
  table.SetTableName("Bookmark.dat");
  table.SetExclusive(true);
  platform::TFieldDefs& fields = table.FieldDefs();
  fields.Clear();
  fields.Add("ID", platform::ftAutoInc);
  fields.Add("TopicID", platform::ftWord);
  fields.Add("Topic", platform::ftString, 100);
  fields.Add("Note", platform::ftString, 100);
  table.IndexDefs().Clear();
  table.IndexDefs().Add("", "ID", platform::ixPrimary | platform::ixUnique);
  // An existing bookmark table is left as it is: the return comes before both the creation and the
  // restructuring.
  if (table.TableExists()) return;
  table.CreateTableFromDefs();

  // Repeats the four columns from above with their positions 1 to 4; a column changed in one list
  // has to be changed in the other.
  kelmar::TRestructureFieldDefs& restructureFields = table.RestructureFieldDefs();
  restructureFields.ClearDefinitions();
  restructureFields.AddDefinition("ID", platform::ftAutoInc, 0, false, "", "", "", "", 1);
  restructureFields.AddDefinition("TopicID", platform::ftWord, 0, false, "", "", "", "", 2);
  restructureFields.AddDefinition("Topic", platform::ftString, 100, false, "", "", "", "", 3);
  restructureFields.AddDefinition("Note", platform::ftString, 100, false, "", "", "", "", 4);
  kelmar::TRestructureIndexDefs& restructureIndexes = table.RestructureIndexDefs();
  restructureIndexes.ClearDefinitions();
  restructureIndexes.AddDefinition("", "ID", platform::ixPrimary | platform::ixUnique, 0);
  table.RestructureTable(0, 0, 1, 0, false, "", "", 512, true);
}

// The engine's codes for files whose contents are not what a table holds,
// and a read failure or a wrong version, which a file cut short or garbled
// gives as well. The check then says whether the files are damaged at all,
// and the repair whether it could mend them.
void TKelmarBackend::SetDurable(platform::TDataSet& table, bool durable) {
  if (auto* engineTable = dynamic_cast<TKELMARTable*>(&table)) engineTable->SetDurable(durable);
}

bool TKelmarBackend::IsRepairableDamage(platform::TDataSet& table, const std::exception& openFailure) {
  const auto* error = dynamic_cast<const kelmar::EKELMAREngineError*>(&openFailure);
  if (!error) return false;
  switch (error->ErrorCode()) {
    case kelmar::errHeaderCorrupt:
    case kelmar::errRecordBuffersCorrupt:
    case kelmar::errBlobBuffersCorrupt:
    case kelmar::errIndexBuffersCorrupt:
    case kelmar::errReadFile:
    case kelmar::errWrongVersion: break;
    default: return false;
  }
  const TKELMARTable& t = AsTable(table);
  try {
    return !kbtool::CheckTable(t.TablePath()).empty() && !kbtool::RepairObstacle(t.TablePath(), WindowIndexes(t));
  } catch (const std::exception&) {
    return false;  // unreadable for the check as well: missing, held, encrypted
  }
}

TTableRepairReport TKelmarBackend::RepairTable(platform::TDataSet& table,
                                               const std::function<void(int percent)>& progress) {
  TKELMARTable& t = AsTable(table);
  try {
    return ReportOf(kbtool::RepairTable(t.TablePath(), WindowIndexes(t), progress));
  } catch (const kbtool::ERepairRefused& e) {
    TTableRepairReport refused;
    refused.Outcome = TTableRepairReport::TOutcome::roRefused;
    refused.Reason = ui::DecodeEngineText(e.what());
    return refused;
  }
}

// The fields are the window's own topic fields, so that a new knowledge base
// is exactly what the window opens.
void TKelmarBackend::CreateTopicsTable(const QString& folder, const QString& tableName) {
  std::unique_ptr<platform::TDataSet> table = MakeTopicsTable();
  SetLocation(*table, folder, tableName);
  TKELMARTable& t = AsTable(*table);
  // The definitions are emptied so that the columns come from the fields of MakeTopicsTable; a
  // field added there also appears in new knowledge bases.
  t.FieldDefs().Clear();
  platform::TIndexDefs& indexes = t.IndexDefs();
  indexes.Clear();
  indexes.Add("", "ID", platform::ixPrimary | platform::ixUnique);
  // MakeTopicsTable selects its order by these two fields, so their names and sequence must match
  // there.
  indexes.Add("ParentTopic", "Parent;Sequence", platform::ixCaseInsensitive);
  t.CreateTableFromDefs();
}

}  // namespace app
