#include "kelmar_table.h"

#include <algorithm>

#include "byte_order.h"
#include "convert.h"
#include "db_error.h"
#include "kelmar_cursor_ops.h"
#include "kelmar_messages.h"
#include "kelmar_session.h"

namespace kelmar {

using namespace platform;
namespace ops = cursor_ops;

// ---- Master link ----

void TKELMARMasterDataLink::SetFieldNames(std::string names) {
  if (names == fieldNames_) return;
  fieldNames_ = std::move(names);
  Relink();
}

// The old field list is dropped first, so an inactive master leaves none and the detail loses its
// range. A detail that is closed or being destroyed is not told; on opening, FinishCursorOpen
// picks up the fields gathered here.
void TKELMARMasterDataLink::Relink() {
  fields_.clear();
  if (Active() && DataSet()) fields_ = DataSet()->GetFieldList(fieldNames_);
  if (!detail_.Active() || detail_.Destroying()) return;
  if (HasFields())
    detail_.MasterChanged();
  else
    detail_.MasterDisabled();
}

void TKELMARMasterDataLink::ActiveChanged() { Relink(); }

void TKELMARMasterDataLink::LayoutChanged() { Relink(); }

// A null field skips the list test and always refreshes the detail. With CustNo as the only link
// field, a change to Name is ignored and a change to CustNo moves the detail's range. Key entry in
// the master is ignored, since its fields then hold search values and not a record.
void TKELMARMasterDataLink::RecordChanged(TField* field) {
  if (!HasFields() || !detail_.Active()) return;
  if (DataSet()->State() == TDataSetState::dsSetKey) return;
  if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  detail_.MasterChanged();
}

void TKELMARMasterDataLink::CheckBrowseMode() {
  if (detail_.Active()) detail_.CheckBrowseMode();
}

// ---- Table ----

TKELMARTable::TKELMARTable(TComponent* owner) : TKELMARDBDataSet(owner), masterLink_(*this) {
  indexDefs_.SetUpdater([this] { UpdateIndexDefs(); });
}

// Closing here, and not in a base destructor, lets the virtual CloseTableHandle of this class
// still run and drop the search cursor. The destroying mark comes first so that Relink leaves the
// table alone during the teardown.
TKELMARTable::~TKELMARTable() {
  MarkDestroying();
  Close();
  masterLink_.SetDataSource(nullptr);
}

void TKELMARTable::SetTableName(std::string name) {
  CheckInactive();
  tableName_ = std::move(name);
  PropertyChanged();
}

void TKELMARTable::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TKELMARTable::SetReadOnly(bool value) {
  CheckInactive();
  readOnly_ = value;
}

void TKELMARTable::SetInMemory(bool value) {
  CheckInactive();
  inMemory_ = value;
}

void TKELMARTable::SetStrictChangeDetection(bool value) {
  CheckInactive();
  strictChangeDetection_ = value;
}

void TKELMARTable::SetForceBufferFlush(bool value) {
  CheckInactive();
  forceBufferFlush_ = value;
}

void TKELMARTable::SetDurable(bool value) {
  durable_ = value;
  if (Handle()) Handle()->SetDurable(value);
}

// The data file takes lock settings only while closed; an open one reads
// them from its lock protocol at each attempt, so they go there.
void TKELMARTable::SetLockRetryCount(uint8_t count) {
  lockRetryCount_ = count;
  if (Handle()) Handle()->Locks().Settings.LockRetryCount = count;
  // The search clone has lock settings of its own and would otherwise keep the old count.
  if (locate_) locate_->Locks().Settings.LockRetryCount = count;
}

void TKELMARTable::SetLockWaitTime(uint16_t milliseconds) {
  lockWaitTime_ = milliseconds;
  if (Handle()) Handle()->Locks().Settings.LockWaitTime = milliseconds;
  if (locate_) locate_->Locks().Settings.LockWaitTime = milliseconds;
}

void TKELMARTable::PropertyChanged() {
  indexDefs_.SetUpdated(false);
  FieldDefs().SetUpdated(false);
}

// The folder comes from the attached database, else from a path-like DatabaseName, else from a
// database of that name in the named session. If none gives a folder, the bare table name is
// returned. Backslashes become slashes and a missing final one is added: folder C:\Data and table
// orders give C:/Data/orders.
std::string TKELMARTable::TablePath() const {
  std::string directory;
  if (TKELMARDatabase* database = Database()) {
    directory = database->Directory();
  } else if (IsPathLikeName(DatabaseName())) {
    directory = DatabaseName();
  } else if (TKELMARSession* session = Sessions().FindSession(SessionName())) {
    if (TKELMARDatabase* named = session->FindDatabase(DatabaseName())) directory = named->Directory();
  }
  directory = std::string(Trim(directory));
  std::replace(directory.begin(), directory.end(), '\\', '/');
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory + tableName_;
}

void TKELMARTable::ConfigureFile(TDataFile& file) const {
  file.SetFileName(TablePath());
  file.SetInMemory(inMemory_);
  file.SetStrictChangeDetection(strictChangeDetection_);
  file.SetForceBufferFlush(forceBufferFlush_);
  file.SetDurable(durable_);
  file.SetLockRetryCount(lockRetryCount_);
  file.SetLockWaitTime(lockWaitTime_);
}

TKELMARSession& TKELMARTable::TableSession() const {
  TKELMARSession* session = Database() ? Database()->Session() : nullptr;
  return session ? *session : DBSession();
}

TFileSession* TKELMARTable::TableFileSession() const { return &TableSession().StartedEngineSession(); }

void TKELMARTable::OpenWithPasswordHook(TDataFile& file) {
  TKELMARSession* session = &TableSession();
  struct Unhook {
    TDataFile& file;
    ~Unhook() { file.SetPasswordEvent(nullptr); }
  } unhook{file};
  file.SetPasswordEvent([session] { return session->RequestPassword(); });
  TKELMARSessionScope scope(*session);
  file.OpenFile();
}

std::unique_ptr<TDataFile> TKELMARTable::OpenTableHandle() {
  if (tableName_.empty()) DatabaseError(STableNameMissing);
  indexDefs_.SetUpdated(false);
  const std::string indexName = ResolveIndexName(selector_, selectorIsFields_);
  auto file = std::make_unique<TDataFile>(TableFileSession());
  ConfigureFile(*file);
  file->SetExclusive(exclusive_);
  file->SetReadOnly(readOnly_);
  OpenWithPasswordHook(*file);
  try {
    readOnly_ = file->ReadOnly();
    ops::SelectIndexByName(*file, indexName);
  } catch (...) {
    try {
      file->CloseFile();
    } catch (...) {
      // The failure that stopped the open is the one to report.
    }
    throw;
  }
  return file;
}

void TKELMARTable::CloseTableHandle() {
  DropLocateCursor();
  TKELMARDBDataSet::CloseTableHandle();
}

void TKELMARTable::FinishCursorOpen() {
  ResolveIndexName(selector_, selectorIsFields_);
  // MasterChanged never reaches a closed detail, so a link that already has fields must set its
  // range here.
  if (masterLink_.HasFields()) {
    SetKeyFromMaster();
    ApplyRange();
  }
}

// ---- Definitions ----

void TKELMARTable::VisitClosedTable(TDatabaseUse reason, const std::function<void(TDataFile&)>& visit) {
  if (tableName_.empty()) DatabaseError(STableNameMissing);
  TDatabaseUseScope use(*this, reason);
  TDataFile file(TableFileSession());
  ConfigureFile(file);
  file.SetReadOnly(readOnly_);
  file.SetExclusive(false);
  OpenWithPasswordHook(file);
  struct Closer {
    TDataFile& file;
    ~Closer() {
      try {
        file.CloseFile();
      } catch (...) {
        // Nothing was changed through this handle.
      }
    }
  } closer{file};
  visit(file);
}

void TKELMARTable::InternalInitFieldDefs() {
  VisitClosedTable(duReadFieldDefs, [this](TDataFile& file) { FillFieldDefs(FieldDefs(), file.FieldDescriptors()); });
}

TIndexDefs& TKELMARTable::IndexDefs() { return indexDefs_; }

// Field definitions are filled first because the index descriptors hold only field numbers, which
// are turned into names through them. A number without a definition is left out of the list.
void TKELMARTable::FillIndexDefs(TDataFile& file) {
  FillFieldDefs(FieldDefs(), file.FieldDescriptors());
  indexDefs_.Clear();
  TIndexFile& index = file.IndexFile();
  // Slot 0 is the primary index and is not part of the count, hence the inclusive bound: a count
  // of 2 gives three definitions, from slots 0, 1 and 2.
  for (int slot = 0; slot <= index.GetIndexCount(); ++slot) {
    const TIndexDescriptor& d = index.GetDescriptor(slot);
    std::string fields;
    for (int i = 0; i < std::min<int>(d.FieldCount, kMaxIndexFields); ++i) {
      auto def = std::find_if(FieldDefs().begin(), FieldDefs().end(),
                              [&](const TFieldDef& f) { return f.FieldNo == d.FieldNumbers[static_cast<size_t>(i)]; });
      if (def == FieldDefs().end()) continue;
      if (!fields.empty()) fields += ';';
      fields += def->Name;
    }
    TIndexOptions options = 0;
    if (slot == 0) options |= ixPrimary;
    if (d.Descending) options |= ixDescending;
    if (d.CaseInsensitive) options |= ixCaseInsensitive;
    if (d.Unique) options |= ixUnique;
    indexDefs_.Add(d.Name, fields, options);
  }
  // Set last, so a read that fails halfway leaves the list stale and is repeated on the next
  // request.
  indexDefs_.SetUpdated(true);
}

void TKELMARTable::UpdateIndexDefs() {
  if (indexDefs_.Updated()) return;
  // An open table is read through its own handle, as a second open would collide with an exclusive
  // one.
  if (Handle())
    FillIndexDefs(*Handle());
  else
    VisitClosedTable(duReadIndexDefs, [this](TDataFile& file) { FillIndexDefs(file); });
}

bool TKELMARTable::TableExists() {
  if (Active()) return true;
  if (tableName_.empty()) return false;
  TDatabaseUseScope use(*this, duFileMaintenance);
  TDataFile file(TableFileSession());
  file.SetFileName(TablePath());
  file.SetInMemory(inMemory_);
  file.SetStrictChangeDetection(strictChangeDetection_);
  file.SetForceBufferFlush(forceBufferFlush_);
  file.SetExclusive(false);
  return file.FileExists();
}

// ---- Index selector ----

std::string TKELMARTable::ResolveIndexName(const std::string& text, bool isFieldNames) {
  if (text.empty()) return {};
  UpdateIndexDefs();
  if (isFieldNames) return indexDefs_.FindIndexForFields(text).Name;
  return text;
}

void TKELMARTable::SetIndexName(std::string name) { ChangeIndex(std::move(name), false); }

void TKELMARTable::SetIndexFieldNames(std::string fieldNames) { ChangeIndex(std::move(fieldNames), true); }

// Index name and field list share one selector, so setting either replaces the other. On a closed
// table the text is only stored, and OpenTableHandle resolves it later.
void TKELMARTable::ChangeIndex(std::string text, bool isFieldNames) {
  // An empty field list counts as an empty index name, so clearing either property leads to the
  // same state.
  const bool flag = isFieldNames && !text.empty();
  if (text == selector_ && flag == selectorIsFields_) return;
  if (!Active()) {
    selector_ = std::move(text);
    selectorIsFields_ = flag;
    return;
  }
  CheckBrowseMode();
  // Resolved before the cursor is touched, so a failed lookup leaves the current order and range
  // as they were.
  const std::string name = ResolveIndexName(text, flag);
  // The cursor stands on the active record, so the new order starts there.
  UpdateCursorPos();
  CancelRange();
  ops::SelectIndexByName(*Handle(), name);
  // Must precede SetKeyFromMaster, which pairs the master fields with the fields of the new index.
  ReadIndexProperties();
  DropLocateCursor();
  if (masterLink_.HasFields()) {
    SetKeyFromMaster();
    ApplyRange();
  }
  selector_ = std::move(text);
  selectorIsFields_ = flag;
  Resync(0);
}

// ---- Locate cursor ----

void TKELMARTable::DropLocateCursor() {
  // The members are reset before the close, so they are consistent whatever the close does.
  // locateKept_ can be true with no cursor, as LocateCursorFor also remembers that it found no
  // usable index.
  std::unique_ptr<TDataFile> cursor = std::move(locate_);
  locateKept_ = false;
  locateFields_.clear();
  if (!cursor) return;
  try {
    cursor->CloseFile();
  } catch (...) {
    // A search cursor changes nothing that could be lost.
  }
}

// Returns a clone ordered by an index that fits the search, or nullptr when there is none or a
// master link is active. Either answer is kept until the fields or case option differ or the
// cursor is dropped. A case-insensitive search on Name with only a case-sensitive index gives
// nullptr, and repeating it looks nothing up.
TDataFile* TKELMARTable::LocateCursorFor(std::string_view fieldNames, bool caseInsensitive) {
  if (locateKept_ && fieldNames == locateFields_ && caseInsensitive == locateCaseInsensitive_) return locate_.get();
  DropLocateCursor();
  UpdateIndexDefs();
  const TIndexDef* def = indexDefs_.GetIndexForFields(fieldNames, caseInsensitive);
  if (def && def->Has(ixCaseInsensitive) == caseInsensitive && !masterLink_.Active()) {
    locate_ = ops::OpenClone(*Handle());
    locate_->Locks().Settings.LockRetryCount = lockRetryCount_;
    locate_->Locks().Settings.LockWaitTime = lockWaitTime_;
    ops::SelectIndexByName(*locate_, def->Name);
  }
  locateFields_ = std::string(fieldNames);
  locateCaseInsensitive_ = caseInsensitive;
  locateKept_ = true;
  return locate_.get();
}

// ---- Filters: a kept search cursor would not see a new filter ----

void TKELMARTable::SetFilterText(std::string text) {
  // While filtering is off a new text affects no cursor; SetFilteredState drops the kept one when
  // filtering is turned on.
  if (Filtered() && text != Filter()) DropLocateCursor();
  TKELMARDBDataSet::SetFilterText(std::move(text));
}

void TKELMARTable::SetFilteredState(bool value) {
  if (value != Filtered()) DropLocateCursor();
  TKELMARDBDataSet::SetFilteredState(value);
}

void TKELMARTable::SetFilterOptionsValue(TFilterOptions options) {
  if (Filtered() && options != FilterOptions()) DropLocateCursor();
  TKELMARDBDataSet::SetFilterOptionsValue(options);
}

void TKELMARTable::SetFilterHandler(TFilterRecordEvent handler) {
  if (Filtered()) DropLocateCursor();
  TKELMARDBDataSet::SetFilterHandler(std::move(handler));
}

// ---- Master and detail ----

void TKELMARTable::SetMasterSource(TDataSource* source) {
  TDataSource* step = source;
  // Follows the chain of masters upwards: if B is already a detail of this table, naming B as
  // master arrives back here and raises before the link changes. The limit ends the walk when the
  // chain loops without passing through this table.
  for (int guard = 0; step && guard < 1000; ++guard) {
    TDataSet* master = step->DataSet();
    if (!master) break;
    if (master == this) DatabaseError(SCircularDataLink);
    step = master->MasterDataSource();
  }
  masterLink_.SetDataSource(source);
}

void TKELMARTable::SetMasterFields(std::string fieldNames) { masterLink_.SetFieldNames(std::move(fieldNames)); }

// Builds one key from the master's values and uses it as both ends of the range. The temporary
// dsSetKey state sends the field assignments to the key buffer instead of the record, and Restore
// puts the old state back even when an error is raised.
void TKELMARTable::SetKeyFromMaster() {
  const std::vector<TField*>& masters = masterLink_.Fields();
  TDataSetState old = SetTempState(TDataSetState::dsSetKey);
  struct Restore {
    TKELMARTable& table;
    TDataSetState state;
    ~Restore() { table.RestoreState(state); }
  } restore{*this, old};
  ClearKeyBuffer(kiRangeStart);
  SetCurrentKeyBuffer(kiRangeStart);
  KeyBuffer(kiRangeStart)[0] = 1;
  // Master field i is paired with index field i by position, so there may be fewer master fields
  // than index fields but not more.
  if (static_cast<int>(masters.size()) > IndexFieldCount()) DatabaseError(SFieldIndexError);
  for (size_t i = 0; i < masters.size(); ++i) {
    const uint16_t number = IndexFieldNumber(static_cast<int>(i));
    TField* key = nullptr;
    for (size_t f = 0; f < FieldCount() && !key; ++f)
      if (Fields(f).FieldNo() == number && Fields(f).FieldKind() == TFieldKind::fkData) key = &Fields(f);
    if (!key) {
      std::string name;
      for (const TFieldDef& def : FieldDefs())
        if (def.FieldNo == number) name = def.Name;
      DatabaseErrorFmt(SIndexFieldMissing, {name});
    }
    key->SetAsVariant(masters[i]->AsVariant());
  }
  // Stores how many fields were given. With master field CustNo over an index on CustNo;OrderNo
  // this is 1, and the range takes in every order of that customer.
  PutI32(KeyBuffer(kiRangeStart) + 4, static_cast<int32_t>(masters.size()));
  CopyKeyBuffer(kiRangeStart, kiRangeEnd);
}

void TKELMARTable::MasterChanged() {
  CheckBrowseMode();
  SetKeyFromMaster();
  if (ApplyRange()) MoveFirst();
}

// The cursor is put on the active record before the range goes, so Resync shows that same record
// among all the others.
void TKELMARTable::MasterDisabled() {
  CheckBrowseMode();
  UpdateCursorPos();
  if (CancelRange()) Resync(0);
}

// Copies the master's values into the paired index fields, so a detail added under customer 7
// starts with 7 and falls within the range. This comes before the inherited step, which thus finds
// them filled. Unlike SetKeyFromMaster, it passes over surplus master fields and missing index
// fields without an error.
void TKELMARTable::DoOnNewRecord() {
  if (masterLink_.HasFields()) {
    const std::vector<TField*>& masters = masterLink_.Fields();
    for (size_t i = 0; i < masters.size() && static_cast<int>(i) < IndexFieldCount(); ++i) {
      const uint16_t number = IndexFieldNumber(static_cast<int>(i));
      for (size_t f = 0; f < FieldCount(); ++f)
        if (Fields(f).FieldNo() == number && Fields(f).FieldKind() == TFieldKind::fkData) {
          Fields(f).SetAsVariant(masters[i]->AsVariant());
          break;
        }
    }
  }
  TKELMARDBDataSet::DoOnNewRecord();
}

}  // namespace kelmar
