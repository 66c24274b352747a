/*
 * A window of record buffers is kept over a cursor that derived classes move and read through
 * GetRecord and the Internal methods. buffers_ holds bufferCount_ rows plus one spare; the first
 * recordCount_ are filled, activeRecord_ is the row users see as current, and currentRecord_ is
 * the row the cursor stands on, or -1 for none. Navigation and searches first settle a pending
 * edit through CheckBrowseMode, then move the cursor and refill the rows. DataEvent announces the
 * results to the data sources, unless controls are suspended or a temporary state is set.
 */
#include "dataset.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "data_source.h"
#include "index_defs.h"

namespace platform {

namespace {

bool SameMoment(TDateTime a, TDateTime b) {
  auto ta = TryDateTimeToTimeStamp(a), tb = TryDateTimeToTimeStamp(b);
  return ta && tb ? *ta == *tb : a == b;
}

}  // namespace

TDataSet::TDataSet() {
  fieldDefs_.SetUpdater([this] {
    if (!active_) InternalInitFieldDefs();
  });
}

TDataSet::~TDataSet() {
  // The derived part is gone: no hooks may run from here on.
  auto sources = dataSources_;
  // Each source forgets the dataset and turns inactive while the fields still exist, so its links
  // can let go of them. It does not call RemoveDataSource, which could reach virtual hooks of the
  // destroyed derived part.
  for (TDataSource* source : sources) source->DataSetDestroyed();
  dataSources_.clear();
  buffers_.clear();
  active_ = false;
  state_ = TDataSetState::dsInactive;
  fields_.clear();
}

// ---- State ----

void TDataSet::CheckActive() const {
  if (!active_) DatabaseError(SDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (active_ || opening_) DatabaseError(SDataSetOpen);
}

void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  // Each state starts unmodified; CheckBrowseMode later uses this flag to choose between posting
  // and cancelling.
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState);
}

// Switches the state without telling anyone: while the depth is above zero DataEvent drops every
// event, so a calculation or filter can work on fields unseen. Each call needs its RestoreState,
// also when an exception leaves, hence the guard structs in the callers.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  TDataSetState old = state_;
  state_ = state;
  ++tempStateDepth_;
  return old;
}

void TDataSet::RestoreState(TDataSetState state) {
  state_ = state;
  if (tempStateDepth_ > 0) --tempStateDepth_;
}

bool TDataSet::IsEmpty() const { return activeRecord_ >= recordCount_ && state_ != TDataSetState::dsInsert; }

// ---- Opening and closing ----

void TDataSet::SetActive(bool value) {
  if (value) {
    if (active_ || opening_) return;
    if (BeforeOpen) BeforeOpen(*this);
    opening_ = true;
    try {
      fieldsBound_ = false;
      InternalOpen();
      if (!fieldsBound_) InitFieldObjects();
      // Not active yet, so this only stores the count; the loop below allocates that many rows and
      // the spare one.
      UpdateBufferCount();
      buffers_.clear();
      for (int i = 0; i <= bufferCount_; ++i) buffers_.push_back(AllocRecordBuffer());
      active_ = true;
      ClearBuffers();
      GetNextRecords();
      // Reading the first row clears bof_ in ActivateBuffers, so it is set again here.
      bof_ = true;
    } catch (...) {
      opening_ = false;
      CloseCursorQuietly();
      throw;
    }
    opening_ = false;
    // Announced only after rows, fields and flags are ready, because links read them as soon as
    // they turn active.
    SetState(TDataSetState::dsBrowse);
    if (AfterOpen) AfterOpen(*this);
    if (!IsEmpty()) DoAfterScroll();
    return;
  }
  if (!active_) return;
  if (BeforeClose) BeforeClose(*this);
  // A pending edit is dropped here, neither posted nor cancelled.
  for (auto& f : fields_)
    if (auto* blob = dynamic_cast<TBlobField*>(f.get())) blob->SetModified(false);
  // The sources hear the inactive state while fields and buffers are still there; releasing those
  // first would leave links with pointers to destroyed fields.
  active_ = false;
  SetState(TDataSetState::dsInactive);
  try {
    InternalClose();
  } catch (...) {
    ReleaseFieldObjects();
    FreeBuffers();
    throw;
  }
  ReleaseFieldObjects();
  FreeBuffers();
  if (AfterClose) AfterClose(*this);
}

void TDataSet::CloseCursorQuietly() noexcept {
  active_ = false;
  state_ = TDataSetState::dsInactive;
  try {
    InternalClose();
  } catch (...) {
    // The failure that brought us here is the one worth reporting.
  }
  try {
    ReleaseFieldObjects();
  } catch (...) {
  }
  FreeBuffers();
}

void TDataSet::FreeBuffers() {
  buffers_.clear();
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = eof_ = true;
  calcBuffer_ = filterBuffer_ = nullptr;
}

std::unique_ptr<uint8_t[]> TDataSet::AllocRecordBuffer() {
  return std::unique_ptr<uint8_t[]>(new uint8_t[std::max<size_t>(RecordBufferSize(), 1)]());
}

// ---- Fields ----

void TDataSet::AddField(std::unique_ptr<TField> field, std::string name) {
  // Fields may change only while the dataset is closed, because opening computes the offsets and
  // field numbers that later reads depend on. The checks come before the field is taken over.
  CheckInactive();
  if (name.empty()) DatabaseError(SFieldNameMissing);
  if (FindField(name)) DatabaseErrorFmt(SDuplicateFieldName, {name});
  field->fieldName_ = std::move(name);
  field->dataset_ = this;
  fields_.push_back(std::move(field));
  DataEvent(TDataEvent::deFieldListChange);
}

void TDataSet::RemoveField(TField& field) {
  CheckInactive();
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return f.get() == &field; });
  if (it == fields_.end()) return;
  fields_.erase(it);
  DataEvent(TDataEvent::deFieldListChange);
}

TField& TDataSet::Fields(size_t index) const {
  if (index >= fields_.size()) DatabaseErrorFmt(SListIndexError, {static_cast<int64_t>(index)});
  return *fields_[index];
}

TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_)
    if (SameText(f->fieldName_, name)) return f.get();
  return nullptr;
}

TField& TDataSet::FieldNamed(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) DatabaseErrorFmt(SFieldNotFound, {name});
  return *f;
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view fieldNames) const {
  std::vector<TField*> list;
  GetFieldList(fieldNames, list);
  return list;
}

void TDataSet::GetFieldList(std::string_view fieldNames, std::vector<TField*>& list) const {
  list.clear();
  // Locates and lookups name their fields on every call: no copies of the names.
  for (std::string_view name = NextFieldName(fieldNames); !name.empty(); name = NextFieldName(fieldNames))
    list.push_back(&FieldNamed(name));
}

void TDataSet::InitFieldObjects() {
  // With no declared fields, one is made for each definition that has a field class, and default_
  // marks it so that ReleaseFieldObjects removes exactly these at close.
  defaultFields_ = fields_.empty();
  if (defaultFields_) {
    for (const TFieldDef& def : fieldDefs_) {
      std::unique_ptr<TField> f = CreateFieldForType(def.DataType, def.Size);
      if (!f) continue;
      f->fieldName_ = def.Name;
      f->required_ = def.Required;
      f->default_ = true;
      f->dataset_ = this;
      if (auto* bcd = dynamic_cast<TBCDField*>(f.get())) bcd->SetPrecision(def.Precision);
      fields_.push_back(std::move(f));
    }
  }
  calcFieldsSize_ = 0;
  for (auto& f : fields_) {
    f->fieldNo_ = 0;
    if (f->kind_ != TFieldKind::fkData) {
      // Fields of other kinds than fkData are packed one after another in the calculated area,
      // each with a leading flag byte: sizes 4 and 8 give offsets 0 and 5 and a total of 14.
      f->offset_ = calcFieldsSize_;
      calcFieldsSize_ += 1 + f->DataSize();
      continue;
    }
    const TFieldDef* def = fieldDefs_.Find(f->fieldName_);
    if (!def) DatabaseErrorFmt(SFieldNotFound, {f->DisplayName()});
    if (def->DataType != f->dataType_)
      DatabaseErrorFmt(SFieldTypeMismatch,
                       {f->DisplayName(), FieldTypeName(f->dataType_), FieldTypeName(def->DataType)});
    f->fieldNo_ = def->FieldNo;
    // The value's width comes from the source, whatever the declaration said.
    if (f->dataType_ == ftString || f->dataType_ == ftBytes || f->dataType_ == ftVarBytes || f->dataType_ == ftBCD)
      f->size_ = def->Size;
  }
  fieldsBound_ = true;
}

void TDataSet::ReleaseFieldObjects() {
  for (auto& f : fields_) f->fieldNo_ = 0;
  bool removed = false;
  if (defaultFields_) {
    removed = std::erase_if(fields_, [](const auto& f) { return f->default_; }) > 0;
    defaultFields_ = false;
  }
  fieldsBound_ = false;
  calcFieldsSize_ = 0;
  if (removed) DataEvent(TDataEvent::deFieldListChange);
}

bool TDataSet::ReadCalcField(const TField& field, const uint8_t* calcArea, void* dest) {
  // The flag byte comes first and the value follows; a null dest only asks whether there is a
  // value.
  const uint8_t* p = calcArea + field.Offset();
  if (p[0] == 0) return false;
  if (dest) std::memcpy(dest, p + 1, field.DataSize());
  return true;
}

void TDataSet::WriteCalcField(const TField& field, uint8_t* calcArea, const void* value) {
  uint8_t* p = calcArea + field.Offset();
  p[0] = value ? 1 : 0;
  if (value)
    std::memcpy(p + 1, value, field.DataSize());
  else
    std::memset(p + 1, 0, field.DataSize());
}

void TDataSet::CheckFieldWrite(const TField& field) const {
  using S = TDataSetState;
  switch (state_) {
    // No break is needed only because the error call does not return; otherwise this would fall
    // into the writable states.
    case S::dsOldValue: DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()});
    case S::dsEdit:
    case S::dsInsert:
    case S::dsSetKey:
    case S::dsCalcFields:
    case S::dsFilter:
    case S::dsNewValue:
    case S::dsInternalCalc: break;
    default: DatabaseError(SNotEditing);
  }
  // A read-only data field still accepts a value for a search key or a filter. Calculated kinds
  // are not held back by the flag.
  if (field.ReadOnly() && field.FieldKind() == TFieldKind::fkData && state_ != S::dsSetKey && state_ != S::dsFilter)
    DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()});
}

void TDataSet::NotifyFieldChange(TField& field) {
  using S = TDataSetState;
  // In these states the write is part of a computation on some buffer, not a user's change, and
  // must not mark the record modified or start another calculation.
  if (state_ == S::dsCalcFields || state_ == S::dsFilter || state_ == S::dsNewValue) return;
  DataEvent(TDataEvent::deFieldChange, &field);
}

TRecordBuffer TDataSet::GetActiveRecordBuffer() const {
  using S = TDataSetState;
  switch (state_) {
    case S::dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case S::dsEdit:
    case S::dsInsert:
    case S::dsNewValue: return ActiveBuffer();
    case S::dsCalcFields:
    case S::dsInternalCalc: return calcBuffer_;
    case S::dsFilter: return filterBuffer_;
    default: return nullptr;
  }
}

std::string TDataSet::Translate(std::string_view text, bool) const { return std::string(text); }

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ == 0) return;
  TDataSetState old = SetTempState(TDataSetState::dsCalcFields);
  TRecordBuffer oldCalc = calcBuffer_;
  calcBuffer_ = buffer;
  // Puts back the outer buffer and state, so a calculation can run inside a filter or another
  // calculation, and an exception from OnCalcFields leaves nothing switched.
  struct Restore {
    TDataSet& ds;
    TDataSetState state;
    TRecordBuffer calc;
    ~Restore() {
      ds.calcBuffer_ = calc;
      ds.RestoreState(state);
    }
  } restore{*this, old, oldCalc};
  ClearCalcFields(buffer);
  CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer) {
  if (OnCalcFields) OnCalcFields(*this);
}

void TDataSet::UpdateCalcFields() {
  // DataEvent calls this after a field change. The record change sent at the end makes links
  // reload the computed values; DataEvent does not recalculate for that event, so this does not
  // loop.
  if (state_ == TDataSetState::dsSetKey || !autoCalcFields_ || calcFieldsSize_ == 0 || !ActiveBuffer()) return;
  GetCalcFields(ActiveBuffer());
  DataEvent(TDataEvent::deRecordChange);
}

// ---- Buffer ring ----

TRecordBuffer TDataSet::ActiveBuffer() const {
  if (static_cast<size_t>(activeRecord_) >= buffers_.size()) return nullptr;
  return buffers_[static_cast<size_t>(activeRecord_)].get();
}

// The spare row just past the filled ones. Row reads and searches overwrite it, so its contents
// hold only until the next of them.
TRecordBuffer TDataSet::TempBuffer() const {
  if (static_cast<size_t>(recordCount_) >= buffers_.size()) return nullptr;
  return buffers_[static_cast<size_t>(recordCount_)].get();
}

void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = eof_ = true;
}

// The row in slot 0 becomes the only one, with the cursor on it. Both end flags are cleared, so
// callers that know they are at an end set the flag afterwards.
void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = eof_ = false;
}

void TDataSet::MoveBuffer(int from, int to) {
  // Rotating moves only the owning pointers, not the record bytes: moving 4 to 1 turns A B C D E
  // into A E B C D, and moving 0 to 3 turns A B C D into B C D A.
  if (from == to) return;
  auto b = buffers_.begin();
  if (from > to)
    std::rotate(b + to, b + from, b + from + 1);
  else
    std::rotate(b + from, b + from + 1, b + to + 1);
}

void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  TRecordBuffer buffer = buffers_[static_cast<size_t>(index)].get();
  // A row made by an append or in an empty set has no record of its own, only a flag for the end
  // or the beginning, so the cursor goes there instead.
  switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted: InternalSetToRecord(buffer); break;
    case TBookmarkFlag::bfBOF: InternalFirst(); break;
    case TBookmarkFlag::bfEOF: InternalLast(); break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = TGetMode::gmNext;
  if (recordCount_ > 0) {
    SetCurrentRecord(recordCount_ - 1);
    if (state_ == TDataSetState::dsInsert && currentRecord_ == activeRecord_ &&
        GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent)
      mode = TGetMode::gmCurrent;
  }
  bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)].get(), mode, true) == TGetResult::grOK;
  if (ok) {
    // When the window is full the first row becomes the spare: A B C with D read gives B C D and
    // spare A. activeRecord_ is not adjusted then and names the next record, so the caller has to
    // account for it.
    if (recordCount_ == 0)
      ActivateBuffers();
    else if (recordCount_ < bufferCount_)
      ++recordCount_;
    else
      MoveBuffer(0, recordCount_);
    currentRecord_ = recordCount_ - 1;
  } else {
    // After a failed read the cursor may stand past the last row, so its next use has to place it
    // again.
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)].get(), TGetMode::gmPrior, true) == TGetResult::grOK;
  if (ok) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else {
      // The new row goes to the front. While there is room the active index moves up with its
      // record; in a full window the last row becomes the spare and the index stays, so it names
      // the record before.
      MoveBuffer(recordCount_, 0);
      if (recordCount_ < bufferCount_) {
        ++recordCount_;
        ++activeRecord_;
      }
    }
    currentRecord_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

// Rebuilds the window around the cursor's record. Exact mode fails if that record cannot be read;
// otherwise the next and then the previous record are tried, which is how a deleted row's
// neighbour becomes active.
void TDataSet::Resync(unsigned mode) {
  TRecordBuffer spare = buffers_[static_cast<size_t>(recordCount_)].get();
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(spare, TGetMode::gmCurrent, true) != TGetResult::grOK) DatabaseError(SRecordNotFound);
  } else if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  // Rows wanted above the active one: with 5 buffers, centring gives 2; otherwise the old index is
  // kept, so the record stays at the same place on screen.
  int count = (mode & rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::SetBufferCount(int count) {
  count = std::max(count, 1);
  if (count == bufferCount_) return;
  if (!active_) {
    bufferCount_ = count;
    return;
  }
  if (count > bufferCount_) {
    while (buffers_.size() < static_cast<size_t>(count) + 1) buffers_.push_back(AllocRecordBuffer());
    // Raised only once the extra buffers exist, since the row readers use bufferCount_ as their
    // limit and need the slot after it.
    bufferCount_ = count;
    try {
      GetNextRecords();
      GetPriorRecords();
    } catch (...) {
      DataEvent(TDataEvent::deDataSetChange);
      throw;
    }
  } else {
    // Keep the active record: rows before it go first, then rows after it.
    int drop = std::max(0, activeRecord_ - (count - 1));
    // With 5 rows, active row 4 and a new count of 3, drop is 2: A B C D E becomes C D E A B, the
    // active row is 2, and resizing keeps C D E with A as the spare.
    if (drop > 0) {
      std::rotate(buffers_.begin(), buffers_.begin() + drop, buffers_.begin() + recordCount_);
      activeRecord_ -= drop;
      recordCount_ -= drop;
    }
    recordCount_ = std::min(recordCount_, count);
    buffers_.resize(static_cast<size_t>(count) + 1);
    bufferCount_ = count;
    CursorPosChanged();
  }
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::UpdateBufferCount() {
  int count = 1;
  for (TDataSource* source : dataSources_) count = std::max(count, source->MaxBufferCount());
  SetBufferCount(count);
}

// ---- Navigation ----

void TDataSet::DoBeforeScroll() {
  if (BeforeScroll) BeforeScroll(*this);
}

void TDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(*this);
}

void TDataSet::MoveFirst() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  // Set after the reads, since the first one clears it. With no records both flags stay set from
  // ClearBuffers.
  bof_ = true;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

void TDataSet::MoveLast() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    // Each row read in front raises activeRecord_, so the last record stays active at the end of
    // the window.
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  eof_ = true;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  // Stepping onto the last record does not set eof_; the failed step after it does, and further
  // moves that way then read nothing.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = eof_ = false;
    int oldRecordCount = recordCount_;
    int shift = 0;
    auto announce = [&] {
      // shift counts how far the rows moved in the window. With 3 rows, full and the last one
      // active, moving by 2 gives a scroll of 2; at 3 or more no old row is left, and a changed
      // row count also means a full change.
      if (recordCount_ != oldRecordCount || std::abs(shift) >= bufferCount_)
        DataEvent(TDataEvent::deDataSetChange);
      else
        DataEvent(TDataEvent::deDataSetScroll, nullptr, shift);
    };
    try {
      while (distance > 0) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
        } else {
          bool full = recordCount_ >= bufferCount_;
          if (!GetNextRecord()) {
            eof_ = true;
            break;
          }
          if (full) ++shift;
          activeRecord_ = recordCount_ - 1;
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else {
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          --shift;
          activeRecord_ = 0;
        }
        ++distance;
        --moved;
      }
    } catch (...) {
      announce();
      throw;
    }
    announce();
  }
  DoAfterScroll();
  return moved;
}

int TDataSet::RecNo() const {
  CheckActive();
  return GetRecNo();
}

void TDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  int current = GetRecNo();
  if (value != current) MoveBy(value - current);
}

int TDataSet::RecordCount() const {
  CheckActive();
  return GetRecordCount();
}

// ---- Editing ----

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(SDataSetReadOnly);
}

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError) {
  for (;;) {
    try {
      // Any action other than fail or abort runs the operation again, so an operation must be
      // repeatable. Without a handler the error goes on to the caller, and exceptions other than
      // EDatabaseError skip the handler.
      operation();
      return;
    } catch (const EDatabaseError& e) {
      TDataAction action = TDataAction::daFail;
      if (onError) onError(*this, e, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) Abort();
    }
  }
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (IsEditState(state_)) {
    // Links write their pending values first, which may set modified_, so the test must come
    // after. An untouched record is cancelled rather than posted.
    UpdateRecord();
    if (modified_)
      PostPending();
    else
      CancelRecord();
  }
}

void TDataSet::UpdateRecord() {
  using S = TDataSetState;
  if (state_ != S::dsEdit && state_ != S::dsInsert && state_ != S::dsSetKey) DatabaseError(SNotEditing);
  DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::BeginEdit() {
  if (IsEditState(state_)) return;
  CheckActive();
  if (recordCount_ == 0) {
    BeginInsert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeEdit) BeforeEdit(*this);
  CheckOperation(
      [this] {
        UpdateCursorPos();
        InternalEdit();
      },
      OnEditError);
  GetCalcFields(ActiveBuffer());
  // The state changes only after InternalEdit succeeded; the record change that follows makes the
  // links reload the row.
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  if (AfterEdit) AfterEdit(*this);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeInsert) BeforeInsert(*this);
  DoBeforeScroll();
}

void TDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(*this);
}

void TDataSet::EndInsertAppend() {
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failing OnNewRecord takes the insert back: the cursor returns to the place kept in the new
    // row's bookmark, and the window is rebuilt without that row.
    UpdateCursorPos();
    EndEdit();
    SetState(TDataSetState::dsBrowse);
    Resync(0);
    throw;
  }
  // Defaults filled in by OnNewRecord do not count as changes, so leaving the new record untouched
  // makes CheckBrowseMode cancel it.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange);
  if (AfterInsert) AfterInsert(*this);
  DoAfterScroll();
}

void TDataSet::BeginInsert() {
  BeginInsertAppend();
  // Taken before the rows move: the new row borrows the bookmark of the record it is inserted
  // before, so the cursor can find that place later. With A B C, B active and spare X, the window
  // becomes A X B C; without room C turns into the spare.
  TBookmark old = GetBookmark();
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (recordCount_ == 0)
    SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
  else
    SetBookmarkData(buffer, old);
  if (recordCount_ < bufferCount_) ++recordCount_;
  // The buffers moved under the cursor's index.
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::BeginAppend() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0].get();
  InitRecord(buffer);
  // The end flag makes the reads below start from the end of the data, because SetCurrentRecord
  // calls InternalLast for it. The last records end up above the new row.
  SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
  recordCount_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::CheckRequiredFields() const {
  // Read-only, calculated and auto-increment fields are left out, because the user is not the one
  // who fills them.
  for (const auto& f : fields_)
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == TFieldKind::fkData && f->DataType() != ftAutoInc &&
        f->IsNull())
      DatabaseErrorFmt(SFieldRequired, {f->DisplayName()});
}

void TDataSet::EndEdit() {
  // A BLOB field always has a BLOB type: the type test spares the cast for
  // the others at every post.
  for (auto& f : fields_) {
    if (!f->IsBlob()) continue;
    if (auto* blob = dynamic_cast<TBlobField*>(f.get()); blob && blob->Modified()) {
      CloseBlob(*blob);
      blob->SetModified(false);
    }
  }
}

void TDataSet::PostRecord() {
  UpdateRecord();
  PostPending();
}

void TDataSet::PostPending() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (BeforePost) BeforePost(*this);
  CheckOperation(
      [this] {
        // Checked inside the operation, so a missing value reaches OnPostError and a retry tests
        // it again.
        CheckRequiredFields();
        if (state_ == TDataSetState::dsEdit) UpdateCursorPos();
        InternalPost();
      },
      OnPostError);
  EndEdit();
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  if (AfterPost) AfterPost(*this);
}

void TDataSet::CancelRecord() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (BeforeCancel) BeforeCancel(*this);
  bool wasEdit = state_ == TDataSetState::dsEdit;
  UpdateCursorPos();
  // InternalCancel answers InternalEdit, so an insert skips it; Resync drops the new row from the
  // window.
  if (wasEdit) InternalCancel();
  EndEdit();
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  if (AfterCancel) AfterCancel(*this);
}

void TDataSet::DeleteRecord() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert) {
    CancelRecord();
    return;
  }
  if (recordCount_ == 0) DatabaseError(SDataSetEmpty);
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (BeforeDelete) BeforeDelete(*this);
  DoBeforeScroll();
  CheckOperation(
      [this] {
        UpdateCursorPos();
        InternalDelete();
      },
      OnDeleteError);
  EndEdit();
  // The record under the cursor is gone. Resync then takes whichever of the current, next or
  // previous record can be read, and clears the window if none can.
  CursorPosChanged();
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  if (AfterDelete) AfterDelete(*this);
  DoAfterScroll();
}

void TDataSet::RefreshRecords() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
}

// Inserts and posts in one step. state_ is set directly and controls are suspended, so links never
// see an insert state. Values go to fields by position; surplus values are ignored, and fields
// without one keep what InitRecord and OnNewRecord gave them.
void TDataSet::AddRecord(const std::vector<TVariant>& values, bool append) {
  BeginInsertAppend();
  if (!append) UpdateCursorPos();
  SuspendControls();
  struct Resume {
    TDataSet& ds;
    ~Resume() { ds.ResumeControls(); }
  } resume{*this};
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  state_ = TDataSetState::dsInsert;
  try {
    DoOnNewRecord();
    if (AfterInsert) AfterInsert(*this);
    for (size_t i = 0; i < values.size() && i < fields_.size(); ++i) fields_[i]->SetAsVariant(values[i]);
    if (BeforePost) BeforePost(*this);
    CheckRequiredFields();
    InternalAddRecord(buffer, append);
  } catch (...) {
    EndEdit();
    state_ = TDataSetState::dsBrowse;
    modified_ = false;
    // Puts the unused row back as the spare; recordCount_ was never raised for it.
    MoveBuffer(activeRecord_, recordCount_);
    CursorPosChanged();
    throw;
  }
  EndEdit();
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  Resync(0);
  if (AfterPost) AfterPost(*this);
}

// ---- Bookmarks ----

TBookmark TDataSet::GetBookmark() const {
  using S = TDataSetState;
  if (!active_ || IsEmpty()) return {};
  if (state_ != S::dsBrowse && state_ != S::dsEdit && state_ != S::dsInsert) return {};
  TRecordBuffer buffer = ActiveBuffer();
  if (!buffer || GetBookmarkFlag(buffer) != TBookmarkFlag::bfCurrent) return {};
  return GetBookmarkData(buffer);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  InternalGotoBookmark(bookmark);
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!active_ || bookmark.empty()) return false;
  // The test moves the cursor but reads into the spare row, so the window and the active record
  // stay. The remembered cursor row is dropped first, which makes the next use reposition.
  CursorPosChanged();
  try {
    InternalGotoBookmark(bookmark);
    return GetRecord(TempBuffer(), TGetMode::gmCurrent, false) == TGetResult::grOK;
  } catch (const EDatabaseError&) {
    return false;
  }
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  // An empty bookmark sorts after a filled one.
  if (b.empty()) return -1;
  if (a.empty()) return 1;
  return CompareBookmarkData(a, b);
}

// ---- Searching ----

bool TDataSet::RecordMatches(TRecordBuffer buffer, const std::vector<TField*>& fields, const TVariant& values,
                             TLocateOptions options) {
  TDataSetState old = SetTempState(TDataSetState::dsFilter);
  TRecordBuffer oldFilter = filterBuffer_;
  filterBuffer_ = buffer;
  struct Restore {
    TDataSet& ds;
    TDataSetState state;
    TRecordBuffer filter;
    ~Restore() {
      ds.filterBuffer_ = filter;
      ds.RestoreState(state);
    }
  } restore{*this, old, oldFilter};
  bool caseInsensitive = options & loCaseInsensitive;
  bool partial = options & loPartialKey;
  for (size_t i = 0; i < fields.size(); ++i) {
    const TVariant& value = fields.size() == 1 && !values.IsArray() ? values : values.Element(i);
    TField& field = *fields[i];
    if (value.IsNull()) {
      if (!field.IsNull()) return false;
      continue;
    }
    if (field.IsNull()) return false;
    bool equal;
    if (field.DataType() == ftString || field.DataType() == ftMemo || field.DataType() == ftFmtMemo) {
      std::string have = field.AsString(), want = value.AsString();
      // For a partial key only the beginning counts: "Smithson" is cut to "Smith" and matches it,
      // while "Smi" stays shorter and does not.
      if (partial && have.size() > want.size()) have.resize(want.size());
      equal = caseInsensitive ? SameText(have, want) : have == want;
    } else {
      TVariant have = field.AsVariant();
      switch (have.Type()) {
        case TVarType::varInteger: equal = have.AsInt64() == value.AsInt64(); break;
        case TVarType::varDouble: equal = have.AsDouble() == value.AsDouble(); break;
        case TVarType::varCurrency: equal = have.AsCurrency() == value.AsCurrency(); break;
        case TVarType::varDate: equal = SameMoment(have.AsDateTime(), value.AsDateTime()); break;
        case TVarType::varBoolean: equal = have.AsBoolean() == value.AsBoolean(); break;
        case TVarType::varBytes: equal = have.AsBytes() == value.AsBytes(); break;
        default: equal = have == value; break;
      }
    }
    if (!equal) return false;
  }
  return true;
}

bool TDataSet::SearchRecord(std::string_view fieldNames, const TVariant& values, TLocateOptions options) {
  // Resolved before the cursor moves, so an unknown name changes nothing. On a match the cursor
  // and the spare row are left on the found record for the caller.
  std::vector<TField*> fields = GetFieldList(fieldNames);
  CursorPosChanged();
  TRecordBuffer buffer = TempBuffer();
  InternalFirst();
  while (GetRecord(buffer, TGetMode::gmNext, true) == TGetResult::grOK)
    if (RecordMatches(buffer, fields, values, options)) return true;
  return false;
}

bool TDataSet::LocateValues(std::string_view fieldNames, const TVariant& values, TLocateOptions options) {
  CheckBrowseMode();
  DoBeforeScroll();
  // A failed search leaves the window and the active record as they were; the cursor is placed
  // again at its next use.
  if (!SearchRecord(fieldNames, values, options)) return false;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

TVariant TDataSet::LookupValues(std::string_view keyFields, const TVariant& keyValues, std::string_view resultFields) {
  CheckBrowseMode();
  std::vector<TField*> results = GetFieldList(resultFields);
  if (!SearchRecord(keyFields, keyValues, 0)) return TVariant();
  TDataSetState old = SetTempState(TDataSetState::dsCalcFields);
  TRecordBuffer oldCalc = calcBuffer_;
  // Result fields are read from the spare row, so the lookup needs no Resync and the active record
  // does not move.
  calcBuffer_ = TempBuffer();
  struct Restore {
    TDataSet& ds;
    TDataSetState state;
    TRecordBuffer calc;
    ~Restore() {
      ds.calcBuffer_ = calc;
      ds.RestoreState(state);
    }
  } restore{*this, old, oldCalc};
  if (results.size() == 1) return results[0]->AsVariant();
  std::vector<TVariant> values;
  for (TField* f : results) values.push_back(f->AsVariant());
  return TVariant(std::move(values));
}

bool TDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  found_ = false;
  // Without a restart the search begins at the active record, wherever an earlier search left the
  // cursor.
  UpdateCursorPos();
  CursorPosChanged();
  if (FindThroughFilters(restart, goForward)) {
    Resync(rmExact | rmCenter);
    found_ = true;
    DoAfterScroll();
  }
  return found_;
}

bool TDataSet::FindThroughFilters(bool restart, bool goForward) {
  if (restart) {
    if (goForward)
      InternalFirst();
    else
      InternalLast();
  }
  TRecordBuffer buffer = TempBuffer();
  TGetMode mode = goForward ? TGetMode::gmNext : TGetMode::gmPrior;
  // Calls TestFilterRecord directly, so the handler decides even while filtered_ is off.
  while (GetRecord(buffer, mode, true) == TGetResult::grOK)
    if (TestFilterRecord(buffer)) return true;
  return false;
}

// ---- Filters ----

bool TDataSet::TestFilterRecord(TRecordBuffer buffer) {
  if (!onFilterRecord_) return true;
  TDataSetState old = SetTempState(TDataSetState::dsFilter);
  TRecordBuffer oldFilter = filterBuffer_;
  filterBuffer_ = buffer;
  struct Restore {
    TDataSet& ds;
    TDataSetState state;
    TRecordBuffer filter;
    ~Restore() {
      ds.filterBuffer_ = filter;
      ds.RestoreState(state);
    }
  } restore{*this, old, oldFilter};
  bool accept = true;
  try {
    onFilterRecord_(*this, accept);
  } catch (...) {
    // The exception goes no further if this call returns; the record then counts as whatever
    // accept held, which is true unless the handler had changed it.
    HandleApplicationException();
  }
  return accept;
}

bool TDataSet::FilterAccepts(TRecordBuffer buffer) { return !filtered_ || TestFilterRecord(buffer); }

void TDataSet::SetFilterText(std::string text) {
  if (active_) CheckBrowseMode();
  bool changed = text != filterText_;
  filterText_ = std::move(text);
  if (active_ && filtered_ && changed) MoveFirst();
}

void TDataSet::SetFilteredState(bool value) {
  if (active_) CheckBrowseMode();
  filtered_ = value;
  // Reads again even when the value is the same, unlike the text and options setters.
  if (active_) MoveFirst();
}

void TDataSet::SetFilterOptionsValue(TFilterOptions options) {
  if (active_) CheckBrowseMode();
  bool changed = options != filterOptions_;
  filterOptions_ = options;
  if (active_ && filtered_ && changed) MoveFirst();
}

void TDataSet::SetFilterHandler(TFilterRecordEvent handler) {
  if (active_) CheckBrowseMode();
  onFilterRecord_ = std::move(handler);
  if (active_ && filtered_) MoveFirst();
}

// ---- Controls ----

void TDataSet::DataEvent(TDataEvent event, TField* field, int distance) {
  if (tempStateDepth_ > 0) return;
  // Done before the suspension test, because modified_ and the calculated fields must stay right
  // even when no control listens.
  if (event == TDataEvent::deFieldChange && field) {
    if (field->FieldKind() != TFieldKind::fkCalculated) modified_ = true;
    field->Change();
    UpdateCalcFields();
  }
  if (suspendCount_ > 0) {
    // Closing gets through a suspension, since links must drop their fields before these are
    // destroyed; other events are replaced by a single one at resume.
    if (event == TDataEvent::deUpdateState && state_ == TDataSetState::dsInactive) {
      auto sources = dataSources_;
      for (TDataSource* source : sources)
        if (std::find(dataSources_.begin(), dataSources_.end(), source) != dataSources_.end())
          source->DataSetClosedWhileSuspended();
    }
    if (event == TDataEvent::deLayoutChange || event == TDataEvent::deFieldListChange)
      eventOnResume_ = TDataEvent::deLayoutChange;
    return;
  }
  if (dataSources_.empty()) return;  // a table used from code: every move and check comes here
  auto sources = dataSources_;
  for (TDataSource* source : sources)
    if (std::find(dataSources_.begin(), dataSources_.end(), source) != dataSources_.end())
      source->DataEvent(event, field, distance);
}

void TDataSet::SuspendControls() {
  if (suspendCount_++ == 0) {
    stateAtSuspend_ = state_;
    eventOnResume_ = TDataEvent::deDataSetChange;
  }
}

void TDataSet::ResumeControls() {
  if (suspendCount_ == 0) return;
  if (--suspendCount_ > 0) return;
  DataEvent(TDataEvent::deUpdateState);
  // If the dataset was opened or closed meanwhile, the state event above already made the links
  // reload or let go.
  if (stateAtSuspend_ != TDataSetState::dsInactive && state_ != TDataSetState::dsInactive) DataEvent(eventOnResume_);
}

void TDataSet::AddDataSource(TDataSource* source) {
  if (std::find(dataSources_.begin(), dataSources_.end(), source) == dataSources_.end()) dataSources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  std::erase(dataSources_, source);
  UpdateBufferCount();
}

}  // namespace platform
