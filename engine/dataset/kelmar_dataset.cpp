/*
 * Connects the framework's dataset model to one open data file: rows move between the file and
 * flat record buffers, and field values change between engine and native form on the way.
 * InternalOpen fixes the buffer layout and key buffers that fetching, editing, ranges and searches
 * depend on, and InternalClose takes them down. Ranges and locates fill record-shaped buffers,
 * which are handed to the file as keys. The database-bound class at the end holds a session's
 * database as long as at least one reason to use it is registered.
 */
#include "kelmar_dataset.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "byte_order.h"
#include "convert.h"
#include "db_error.h"
#include "kelmar_cursor_ops.h"
#include "kelmar_messages.h"

namespace kelmar {

using namespace platform;
namespace ops = cursor_ops;

namespace {

// Bytes 0 to 3 hold the record number and byte 4 the bookmark flag.
constexpr size_t kRecordInfoSize = 8;
// A key buffer is this header followed by a record image. Bytes 4 to 7 of the header hold the
// number of fields given, which KeyFieldsGiven reads.
constexpr size_t kKeyHeaderSize = 8;

bool IsTextType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftGuid;
}

// Engine bytes of a value to the platform's native form (fields.h).
// bytes: a stored value as the data file holds it (GetFieldBytes).
void ToNative(const TField& field, std::span<const uint8_t> bytes, void* dest) {
  // dest must have room for DataSize() bytes: all of them are written, with zeros after a shorter
  // value.
  auto* out = static_cast<uint8_t*>(dest);
  const size_t size = field.DataSize();
  if (IsTextType(field.DataType())) {
    // A text field is bound only to a string field of the table (the types
    // are matched), whose bytes GetFieldBytes already ended at the terminator.
    const size_t n = std::min(bytes.size(), size > 0 ? size - 1 : 0);
    // One byte is kept for the terminator: 12 stored characters with a DataSize of 11 give 10
    // characters and a zero.
    std::memcpy(out, bytes.data(), n);
    std::memset(out + n, 0, size - n);
    return;
  }
  // Fixed-size values (the most read) fill the whole of dest as they are.
  if (bytes.size() == size && field.DataType() != ftBCD && field.DataType() != ftVarBytes) {
    switch (size) {  // the common sizes copied in line
      case 4: std::memcpy(out, bytes.data(), 4); return;
      case 8: std::memcpy(out, bytes.data(), 8); return;
      default: std::memcpy(out, bytes.data(), size); return;
    }
  }
  std::memset(out, 0, size);
  switch (field.DataType()) {
    case ftBCD: {
      // The zeroed 8-byte copy keeps GetI64 from reading past a shorter value. The field's Size()
      // is its scale, so the number is rounded to the decimals the field declares.
      uint8_t units[8] = {};
      std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 8), units);
      PutI64(out, RoundBCD(GetI64(units), field.Size()));
      return;
    }
    case ftVarBytes: {
      // Engine: the declared size holds the 2-byte length and the data.
      size_t room = bytes.size() >= 2 ? bytes.size() - 2 : 0;
      // The stored length is cut twice, to the bytes present and then to the room in dest. A
      // length of 50 with 22 stored bytes and a DataSize of 12 gives 20 first, then 10.
      size_t length = bytes.size() >= 2 ? std::min<size_t>(GetU16(bytes.data()), room) : 0;
      length = std::min(length, size - 2);
      PutU16(out, static_cast<uint16_t>(length));
      std::copy_n(bytes.begin() + 2, length, out + 2);
      return;
    }
    default: std::copy_n(bytes.begin(), std::min(bytes.size(), size), out); return;
  }
}

// Stores a native value (fields.h) into record in the engine's form. Only
// variable byte fields build a value first; the rest are stored from bytes
// on the stack, so that setting a field (a locate's key) allocates nothing.
void StoreNative(const TField& field, const TDataFile& file, const void* source, std::span<uint8_t> record) {
  const auto* in = static_cast<const uint8_t*>(source);
  const size_t size = field.DataSize();
  const auto number = static_cast<uint16_t>(field.FieldNo());
  if (IsTextType(field.DataType())) {
    // Text ends at its first zero, or after DataSize() bytes when there is none.
    const uint8_t* end = std::find(in, in + size, uint8_t{0});
    file.SetFieldBytes(number, std::span<const uint8_t>(in, static_cast<size_t>(end - in)), record);
    return;
  }
  switch (field.DataType()) {
    case ftBCD: {
      uint8_t units[8];
      PutI64(units, RoundBCD(GetI64(in), field.Size()));
      file.SetFieldBytes(number, units, record);
      return;
    }
    case ftVarBytes: {
      const size_t declared = file.GetFieldDescriptor(number).Size;
      const size_t room = declared >= 2 ? declared - 2 : 0;
      const size_t length = std::min<size_t>(GetU16(in), std::min(room, size - 2));
      // The full declared size is stored, zeros after the data, so that a shorter value leaves
      // nothing of a longer one behind: 3 bytes in a declared size of 12 are stored as 2 length
      // bytes, 3 data bytes and 7 zeros.
      std::vector<uint8_t> bytes(declared, 0);
      if (declared >= 2) {
        PutU16(bytes.data(), static_cast<uint16_t>(length));
        std::copy_n(in + 2, length, bytes.begin() + 2);
      }
      file.SetFieldBytes(number, bytes, record);
      return;
    }
    default: file.SetFieldBytes(number, std::span<const uint8_t>(in, size), record); return;
  }
}

}  // namespace

// The subtype matters only for BLOBs, integers and floats. A type without a counterpart gives
// ftUnknown, which makes FillFieldDefs leave the field out, whereas an unlisted BLOB subtype still
// becomes a plain ftBlob.
TFieldType PlatformFieldType(uint8_t type, uint8_t subType) {
  switch (type) {
    case etString: return ftString;
    case etDate: return ftDate;
    case etBlob:
      switch (subType) {
        case estMemo: return ftMemo;
        case estFmtMemo: return ftFmtMemo;
        case estGraphic: return ftGraphic;
        case estTypedBinary: return ftTypedBinary;
        default: return ftBlob;
      }
    case etBoolean: return ftBoolean;
    case etSmallInt: return ftSmallint;
    case etInteger: return subType == estAutoInc ? ftAutoInc : ftInteger;
    case etFloat: return subType == estMoney ? ftCurrency : ftFloat;
    case etBCD: return ftBCD;
    case etBytes: return ftBytes;
    case etTime: return ftTime;
    case etTimeStamp: return ftDateTime;
    case etWord: return ftWord;
    case etLongWord: return ftInteger;
    case etVarBytes: return ftVarBytes;
    case etLargeInt:
    case 19: return ftLargeint;
    case etADT: return ftADT;
    case etArray: return ftArray;
    case etReference: return ftReference;
    case etDataSet: return ftDataSet;
    default: return ftUnknown;
  }
}

void FillFieldDefs(TFieldDefs& defs, const std::vector<TFieldDescriptor>& descriptors) {
  defs.Clear();
  for (const TFieldDescriptor& d : descriptors) {
    TFieldType type = PlatformFieldType(d.Type, d.SubType);
    if (type == ftUnknown) continue;
    std::string name = d.Name;
    // Names must be unique among the definitions. The suffix is added to the original name each
    // time, so a second NAME becomes NAME_1 and a third NAME_2.
    for (int n = 1; defs.Find(name); ++n) name = FormatText("%s_%d", {d.Name, n});
    int size = 0;
    if (type == ftString || type == ftBytes || type == ftVarBytes) size = d.Size;
    // For BCD the size carries the scale, which ToNative and StoreNative pass to RoundBCD.
    if (type == ftBCD) size = d.Scale;
    TFieldDef& def = defs.Add(name, type, size, d.Required);
    // Taken from the descriptor and not from the position in defs, because skipped fields shift
    // positions while the engine is addressed by its own numbers.
    def.FieldNo = d.FieldNumber;
    if (type == ftBCD) def.Precision = 20;
  }
  defs.SetUpdated(true);
}

// ---- TKELMARDataSet ----

TKELMARDataSet::TKELMARDataSet(TComponent* owner) : TComponent(owner) {}

// Closing has to happen here: once the base destructor runs, virtual calls no longer reach this
// class's InternalClose.
TKELMARDataSet::~TKELMARDataSet() { Close(); }

// The order of steps is fixed by what each needs: the handle gives the record size and
// descriptors, the field objects give the size of the calculated fields, and the offsets build on
// both. The key buffers need their size before ClearKeyBuffer can write a blank record into them.
void TKELMARDataSet::InternalOpen() {
  AttachCursor();
  handle_ = OpenTableHandle();
  if (!handle_) DatabaseError(SHandleError);
  recordSize_ = handle_->GetRecordSize();
  canModify_ = !handle_->ReadOnly();
  FillFieldDefs(FieldDefs(), handle_->FieldDescriptors());
  ReadIndexProperties();
  // Bookmark room is made for the widest index key and not just the current one, so the layout
  // holds when another index is selected. The least is 4 bytes, the size of a record number: keys
  // of 12, 30 and 8 bytes give 30.
  maxBookmarkSize_ = 4;
  TIndexFile& index = handle_->IndexFile();
  for (int slot = 0; slot <= index.GetIndexCount(); ++slot)
    maxBookmarkSize_ = std::max<size_t>(maxBookmarkSize_, index.GetDescriptor(slot).KeyLength);
  maxBookmarkSize_ = std::max(maxBookmarkSize_, bookmarkSize_);
  InitFieldObjects();
  // A buffer is the record image, the calculated fields, the info bytes and the bookmark, in that
  // order. A record of 100 bytes with 20 calculated bytes and a widest key of 30 gives offsets
  // 100, 120 and 128 and a total of 158.
  calcOffset_ = recordSize_;
  infoOffset_ = calcOffset_ + CalcFieldsSize();
  bookmarkOffset_ = infoOffset_ + kRecordInfoSize;
  bufferSize_ = bookmarkOffset_ + maxBookmarkSize_;
  scratch_.assign(bufferSize_, 0);
  for (auto& key : keyBuffers_) key.assign(kKeyHeaderSize + recordSize_, 0);
  for (int i = 0; i < kiCount; ++i) ClearKeyBuffer(static_cast<TKeyIndex>(i));
  currentKey_ = kiRangeStart;
  // Leaves the cursor before the first entry, so that the first gmNext fetch returns it.
  InternalFirst();
  FinishCursorOpen();
  BuildOpenFilters();
}

void TKELMARDataSet::InternalClose() {
  FreeCursorBuffers();
  locateFields_.clear();
  locateNames_.clear();
  indexCaseInsensitive_ = false;
  keyFieldCount_ = 0;
  keyFields_.fill(0);
  keyLength_ = 0;
  canModify_ = false;
  // The data file frees the filters with its index file.
  expressionFilter_ = callbackFilter_ = 0;
  // A guard object, so that DetachCursor also runs when closing the file throws, and only after
  // the handle is gone.
  struct Detach {
    TKELMARDataSet& ds;
    ~Detach() { ds.DetachCursor(); }
  } detach{*this};
  CloseTableHandle();
}

void TKELMARDataSet::FreeCursorBuffers() {
  scratch_.clear();
  scratch_.shrink_to_fit();
  for (auto& key : keyBuffers_) {
    key.clear();
    key.shrink_to_fit();
  }
}

void TKELMARDataSet::CloseTableHandle() {
  if (!handle_) return;
  // Taking the file out of the member first means that handle_ is already null if CloseFile
  // throws, and the local pointer still frees the object.
  std::unique_ptr<TDataFile> file = std::move(handle_);
  file->CloseFile();
}

void TKELMARDataSet::ReadIndexProperties() {
  TIndexFile& index = handle_->IndexFile();
  keyFields_.fill(0);
  // Record order has no key fields. With a count of 0, IndexServes accepts no search, and
  // SetFieldData lets any data field be set in a key buffer.
  if (index.PhysicalOrder()) {
    indexCaseInsensitive_ = false;
    keyFieldCount_ = 0;
    keyLength_ = 0;
  } else {
    const TKeyLayout& layout = index.CurrentLayout();
    const TIndexDescriptor& descriptor = index.GetDescriptor(index.CurrentIndex());
    indexCaseInsensitive_ = layout.CaseInsensitive;
    keyFieldCount_ = std::min<int>(descriptor.FieldCount, kMaxIndexFields);
    std::copy_n(descriptor.FieldNumbers.begin(), keyFieldCount_, keyFields_.begin());
    keyLength_ = layout.KeyLength;
  }
  // The size for the current order only; it may be smaller than maxBookmarkSize_, the room in the
  // buffers, but must not exceed it.
  bookmarkSize_ = ops::BookmarkSize(*handle_);
}

// ---- Buffers ----

struct TKELMARDataSet::RecordInfo {
  static int32_t Number(const uint8_t* info) { return GetI32(info); }
  static void SetNumber(uint8_t* info, int32_t n) { PutI32(info, n); }
};

void TKELMARDataSet::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, bufferSize_);
  handle_->InitRecord(RecordImage(buffer));
  // A new row has no number in the file yet. Its bfInserted flag keeps GetCurrentRecord from
  // reading a stored record over it.
  RecordInfo::SetNumber(Info(buffer), -1);
  Info(buffer)[4] = static_cast<uint8_t>(TBookmarkFlag::bfInserted);
}

void TKELMARDataSet::ClearCalcFields(TRecordBuffer buffer) { std::memset(buffer + calcOffset_, 0, CalcFieldsSize()); }

int32_t TKELMARDataSet::KeyFieldsGiven(TKeyIndex index) const { return GetI32(keyBuffers_[index].data() + 4); }

// A zero header means that no fields are given, while the record part gets the file's blank record
// rather than plain zeros. ApplyRange compares whole key buffers, so header and record have to be
// reset together.
void TKELMARDataSet::ClearKeyBuffer(TKeyIndex index) {
  std::vector<uint8_t>& key = keyBuffers_[index];
  std::fill(key.begin(), key.end(), uint8_t{0});
  handle_->InitRecord(std::span<uint8_t>(key.data() + kKeyHeaderSize, recordSize_));
}

// ---- Fetching and positions ----

TGetResult TKELMARDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  uint16_t code = errNone;
  try {
    switch (mode) {
      case TGetMode::gmCurrent: code = ops::ReadCurrent(*handle_, RecordImage(buffer), false); break;
      case TGetMode::gmNext: code = ops::Next(*handle_, RecordImage(buffer)); break;
      case TGetMode::gmPrior: code = ops::Prior(*handle_, RecordImage(buffer)); break;
    }
  } catch (const EKELMAREngineError&) {
    // With doCheck the engine error goes on to the caller; without it the caller gets only
    // grError. Other exception types pass through in both cases.
    if (doCheck) throw;
    return TGetResult::grError;
  }
  // Reaching either end is a normal answer, so it is returned before the general test for failing
  // codes and raises nothing even with doCheck.
  if (code == errEndOfFile) return TGetResult::grEOF;
  if (code == errBeginningOfFile) return TGetResult::grBOF;
  if (code != errNone) {
    if (doCheck) CheckEngineResult(code);
    return TGetResult::grError;
  }
  // Number and bookmark are read from the cursor, not from the image, so they must be taken while
  // the file still stands on the record just fetched.
  RecordInfo::SetNumber(Info(buffer), static_cast<int32_t>(ops::CurrentRecordNumber(*handle_)));
  Info(buffer)[4] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
  GetCalcFields(buffer);
  ops::Bookmark(*handle_, std::span<uint8_t>(buffer + bookmarkOffset_, maxBookmarkSize_));
  return TGetResult::grOK;
}

bool TKELMARDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  // Only a row that came from the file can be read again. Fetching other rows may have moved the
  // file's cursor, so UpdateCursorPos brings it back to the active row first.
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return false;
  UpdateCursorPos();
  return ops::ReadCurrent(*handle_, RecordImage(buffer), false) == errNone;
}

void TKELMARDataSet::InternalFirst() { ops::First(*handle_); }

void TKELMARDataSet::InternalLast() { ops::Last(*handle_); }

TBookmark TKELMARDataSet::GetBookmarkData(TRecordBuffer buffer) const {
  return TBookmark(buffer + bookmarkOffset_, buffer + bookmarkOffset_ + bookmarkSize_);
}

void TKELMARDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
  // Cleared first, so that a shorter bookmark does not keep the tail of the one before it.
  std::memset(buffer + bookmarkOffset_, 0, maxBookmarkSize_);
  std::copy_n(bookmark.begin(), std::min(bookmark.size(), maxBookmarkSize_), buffer + bookmarkOffset_);
}

TBookmarkFlag TKELMARDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  return static_cast<TBookmarkFlag>(Info(buffer)[4]);
}

void TKELMARDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  Info(buffer)[4] = static_cast<uint8_t>(flag);
}

void TKELMARDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  ops::GotoBookmark(*handle_, std::span<const uint8_t>(bookmark.data(), std::min(bookmark.size(), bookmarkSize_)));
}

void TKELMARDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  ops::GotoBookmark(*handle_, std::span<const uint8_t>(buffer + bookmarkOffset_, bookmarkSize_));
}

int TKELMARDataSet::CompareBookmarkData(const TBookmark& a, const TBookmark& b) {
  return ops::CompareBookmarks(*handle_, a, b);
}

int TKELMARDataSet::GetRecordCount() const { return ops::RecordCount(*handle_); }

int TKELMARDataSet::GetRecNo() const {
  // While fields are calculated, the number is that of the row being calculated, not of the active
  // one. A newly inserted row gives the -1 set by InternalInitRecord, and an empty dataset in
  // browse state gives 0.
  TRecordBuffer buffer = State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (!buffer || (State() == TDataSetState::dsBrowse && IsEmpty())) return 0;
  return RecordInfo::Number(Info(buffer));
}

void TKELMARDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  if (value == GetRecNo()) return;
  if (BeforeScroll) BeforeScroll(*this);
  // The file is about to move without the framework's fetch calls, so the remembered cursor
  // position is dropped first, and Resync then refills the rows around the new record. A number
  // that is not found raises before Resync and AfterScroll.
  CursorPosChanged();
  ops::GotoRecordNumber(*handle_, static_cast<uint32_t>(value));
  Resync(rmExact | rmCenter);
  if (AfterScroll) AfterScroll(*this);
}

// ---- Editing ----

void TKELMARDataSet::InternalEdit() {
  // The row is read again with its lock taken, so the edit starts from what is stored now and not
  // from the copy fetched earlier. A lock held elsewhere raises here, before any change is made.
  CheckEngineResult(ops::ReadCurrent(*handle_, RecordImage(ActiveBuffer()), true));
}

void TKELMARDataSet::InternalPost() {
  // An edit rewrites the record and gives up the lock InternalEdit took; in any other state the
  // buffer is added as a new record.
  if (State() == TDataSetState::dsEdit)
    ops::Update(*handle_, RecordImage(ActiveBuffer()), true);
  else
    ops::Insert(*handle_, RecordImage(ActiveBuffer()));
}

void TKELMARDataSet::InternalCancel() { ops::UnlockCurrent(*handle_); }

void TKELMARDataSet::InternalDelete() { ops::Delete(*handle_); }

void TKELMARDataSet::InternalAddRecord(TRecordBuffer buffer, bool) { ops::Insert(*handle_, RecordImage(buffer)); }

void TKELMARDataSet::InternalRefresh() { ops::Refresh(*handle_); }

void TKELMARDataSet::DoOnNewRecord() { TDataSet::DoOnNewRecord(); }

// ---- Field values ----

TRecordBuffer TKELMARDataSet::GetActiveRecordBuffer() const {
  // The state decides which buffer the field accessors work on, so the same field object can
  // address a search key, the stored row, a row under calculation or the active row.
  switch (State()) {
    case TDataSetState::dsSetKey:
      return keyBuffers_[currentKey_].empty() ? nullptr
                                              : const_cast<uint8_t*>(keyBuffers_[currentKey_].data()) + kKeyHeaderSize;
    // Old values are not kept during an edit but read again from the file, without a lock, into
    // scratch_. A later read in this state overwrites the buffer, so the pointer must not be held
    // on to.
    case TDataSetState::dsOldValue: {
      if (!handle_ || scratch_.empty()) return nullptr;
      auto* self = const_cast<TKELMARDataSet*>(this);
      self->UpdateCursorPos();
      CheckEngineResult(ops::ReadCurrent(*handle_, std::span<uint8_t>(scratch_.data(), recordSize_), false));
      return scratch_.data();
    }
    // LookupValues sets the override to have fields read from the record it found.
    case TDataSetState::dsCalcFields: return calcOverride_ ? calcOverride_ : CalcBuffer();
    default: return TDataSet::GetActiveRecordBuffer();
  }
}

std::span<uint8_t> TKELMARDataSet::BlobRecord() const {
  TRecordBuffer buffer = GetActiveRecordBuffer();
  return buffer ? RecordImage(buffer) : std::span<uint8_t>();
}

bool TKELMARDataSet::BlobEditing() const {
  return State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert;
}

bool TKELMARDataSet::GetFieldData(const TField& field, void* dest) const {
  if (!handle_) return false;
  TRecordBuffer buffer = GetActiveRecordBuffer();
  if (!buffer) return false;
  if (field.FieldKind() == TFieldKind::fkData) {
    if (field.FieldNo() <= 0) return false;
    std::span<const uint8_t> bytes;
    if (!handle_->GetFieldBytes(static_cast<uint16_t>(field.FieldNo()), RecordImage(buffer), bytes)) return false;
    // A null dest asks only whether there is a value. BLOB contents are not copied here either;
    // they are read through a stream.
    if (dest && !field.IsBlob()) ToNative(field, bytes, dest);
    return true;
  }
  using S = TDataSetState;
  S state = State();
  // A key buffer ends with its record image, so calcOffset_ would point past its end. Calculated
  // fields therefore have no value in dsSetKey, nor in the other states not named here.
  if (state != S::dsBrowse && state != S::dsEdit && state != S::dsInsert && state != S::dsCalcFields) return false;
  return ReadCalcField(field, buffer + calcOffset_, dest);
}

void TKELMARDataSet::SetFieldData(TField& field, const void* value) {
  using S = TDataSetState;
  const S state = State();
  if (state == S::dsOldValue) DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()});
  switch (state) {
    case S::dsEdit:
    case S::dsInsert:
    case S::dsSetKey:
    case S::dsCalcFields:
    case S::dsFilter:
    case S::dsNewValue:
    case S::dsInternalCalc: break;
    default: DatabaseError(SNotEditing);
  }
  const bool dataField = field.FieldKind() == TFieldKind::fkData;
  // A key may hold only fields of the current index. In record order keyFieldCount_ is 0 and any
  // data field passes.
  if (state == S::dsSetKey && (!dataField || (keyFieldCount_ > 0 && !IsIndexField(field))))
    DatabaseErrorFmt(SNotIndexField, {field.DisplayName()});
  TRecordBuffer buffer = GetActiveRecordBuffer();
  if (!buffer) DatabaseError(SNotEditing);
  if (!dataField) {
    WriteCalcField(field, buffer + calcOffset_, value);
  } else {
    if (state == S::dsCalcFields) DatabaseError(SNotEditing);
    // Search values and range limits are set through the same field objects, so a read-only field
    // must still accept them; the stored record is not touched in these two states.
    if (field.ReadOnly() && state != S::dsSetKey && state != S::dsFilter)
      DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()});
    // Validation comes before the store, so a value refused by an exception leaves the record as
    // it was.
    field.Validate(value);
    // A null pointer clears the field.
    if (value)
      StoreNative(field, *handle_, value, RecordImage(buffer));
    else
      handle_->SetFieldValue(static_cast<uint16_t>(field.FieldNo()), std::nullopt, false, RecordImage(buffer));
  }
  // Writes to calculation, filter and new-value buffers are not announced, so a locate filling its
  // key in dsFilter does not look like a change to the current row.
  if (state != S::dsCalcFields && state != S::dsFilter && state != S::dsNewValue) NotifyFieldChange(field);
}

bool TKELMARDataSet::IsIndexField(const TField& field) const {
  if (field.FieldNo() <= 0) return false;
  return std::find(keyFields_.begin(), keyFields_.begin() + keyFieldCount_, static_cast<uint16_t>(field.FieldNo())) !=
         keyFields_.begin() + keyFieldCount_;
}

// ---- BLOBs ----

std::unique_ptr<TStream> TKELMARDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(&field);
  if (!blob) DatabaseErrorFmt(SFieldAccessError, {field.DisplayName(), "Blob"});
  return std::make_unique<TKELMARBlobStream>(static_cast<TKELMARBlobRecord&>(*this), *blob, mode);
}

std::unique_ptr<TStream> TKELMARDataSet::OpenBlobStream(TField& field, TBlobStreamMode mode) {
  return CreateBlobStream(field, mode);
}

void TKELMARDataSet::CloseBlob(TField& field) {
  TRecordBuffer buffer = ActiveBuffer();
  if (!handle_ || !buffer || field.FieldNo() <= 0) return;
  // A value the post already stored holds its reference again; nothing to release then.
  (void)handle_->CloseBlob(static_cast<uint16_t>(field.FieldNo()), RecordImage(buffer));
}

void TKELMARDataSet::BlobChanged(TField& field) { NotifyFieldChange(field); }

// ---- Ranges ----

bool TKELMARDataSet::ApplyRange() {
  auto same = [&](TKeyIndex a, TKeyIndex b) { return keyBuffers_[a] == keyBuffers_[b]; };
  // Compares the limits asked for with those in force. False tells the caller that nothing changed
  // and the rows need not be fetched again.
  if (same(kiRangeStart, kiAppliedStart) && same(kiRangeEnd, kiAppliedEnd)) return false;
  const bool hasStart = KeyModified(kiRangeStart), hasEnd = KeyModified(kiRangeEnd);
  ops::SetRange(*handle_, KeyRecord(kiRangeStart), hasStart ? KeyFieldsGiven(kiRangeStart) : 0, KeyRecord(kiRangeEnd),
                hasEnd ? KeyFieldsGiven(kiRangeEnd) : 0, hasStart, hasEnd);
  // Recorded only after SetRange returned: had it thrown, the buffers would still differ and the
  // next call would try again.
  CopyKeyBuffer(kiRangeStart, kiAppliedStart);
  CopyKeyBuffer(kiRangeEnd, kiAppliedEnd);
  DropLocateCursor();
  return true;
}

bool TKELMARDataSet::CancelRange() {
  if (!KeyModified(kiAppliedStart) && !KeyModified(kiAppliedEnd)) return false;
  ops::CancelRange(*handle_);
  // Clearing the applied limits lets ApplyRange see a difference when the same range is asked for
  // again.
  ClearKeyBuffer(kiAppliedStart);
  ClearKeyBuffer(kiAppliedEnd);
  DropLocateCursor();
  return true;
}

// ---- Searching ----

bool TKELMARDataSet::IndexServes(const std::vector<TField*>& fields, bool caseInsensitive) const {
  // The case rule must agree exactly, and the fields must be the index's leading ones in the same
  // order. An index over fields 3, 5 and 7 serves a search over 3 and 5, but not one over 5 and 3
  // or over 5 alone.
  if (indexCaseInsensitive_ != caseInsensitive) return false;
  if (fields.empty() || static_cast<int>(fields.size()) > keyFieldCount_) return false;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i]->FieldNo() != keyFields_[i]) return false;
  return true;
}

bool TKELMARDataSet::ValueMatches(TField& field, const TVariant& value, bool caseInsensitive, bool partial) const {
  // A null matches only a null; past these two lines both sides have a value.
  if (value.IsNull()) return field.IsNull();
  if (field.IsNull()) return false;
  switch (field.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo: {
      std::string have = field.AsString(), want = value.AsString();
      // Only the stored text is shortened: a search for AB matches ABC, while a search for ABC
      // does not match AB.
      if (partial && have.size() > want.size()) have.resize(want.size());
      return caseInsensitive ? SameText(have, want) : have == want;
    }
    case ftFloat:
    case ftCurrency: return field.AsFloat() == value.AsDouble();
    case ftBCD: return field.AsCurrency() == value.AsCurrency();
    case ftDate:
    case ftTime:
    case ftDateTime: return field.AsDateTime() == value.AsDateTime();
    case ftBoolean: return field.AsBoolean() == value.AsBoolean();
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary: return field.AsVariant().AsBytes() == value.AsBytes();
    default: return static_cast<int64_t>(field.AsInteger()) == value.AsInt64();
  }
}

bool TKELMARDataSet::LocateRecord(std::string_view fieldNames, const TVariant& values, TLocateOptions options,
                                  bool moveCursor) {
  CheckBrowseMode();
  CursorPosChanged();
  // This buffer serves twice: it holds the key for the search and, for a lookup, then the record
  // found. LookupValues takes the result from there.
  TRecordBuffer buffer = TempBuffer();
  // Searches name the same fields again and again: their list is kept with
  // the names until other names come or the table closes (its fields change
  // only while closed). It is taken while in use, so that a nested locate
  // (from an event) builds its own; a list left half built is not kept.
  struct KeepList {
    TKELMARDataSet& ds;
    std::vector<TField*> list;
    bool complete = false;
    ~KeepList() {
      if (!complete) list.clear();
      // If a nested locate finished first, its list already stands here and its names are in
      // locateNames_. That pair is kept and this list is dropped, so that names and fields keep
      // belonging together.
      if (ds.locateFields_.empty()) ds.locateFields_ = std::move(list);
    }
  } keep{*this, std::exchange(locateFields_, {})};
  std::vector<TField*>& fields = keep.list;
  if (fields.empty() || fieldNames != locateNames_) {
    GetFieldList(fieldNames, fields);
    locateNames_.assign(fieldNames);
  }
  keep.complete = true;
  if (fields.empty()) return false;
  const bool caseInsensitive = options & loCaseInsensitive;
  // The table's own cursor is used when the current index fits the search; otherwise
  // LocateCursorFor is asked for another one, and without any the rows are searched one by one.
  TDataFile* cursor =
      IndexServes(fields, caseInsensitive) ? handle_.get() : LocateCursorFor(fieldNames, caseInsensitive);
  if (!cursor) return SearchWithoutIndex(fields, values, options, buffer);

  // A search over one field may bring a bare value instead of an array of one element; the loop
  // below makes the same distinction.
  const TVariant& last = fields.size() == 1 && !values.IsArray() ? values : values.Element(fields.size() - 1);
  {
    // In dsFilter the fields write to the filter buffer, so the values are converted by the usual
    // field code without touching the active row. Restore puts state and buffer back even when a
    // value cannot be converted.
    TDataSetState old = SetTempState(TDataSetState::dsFilter);
    TRecordBuffer oldFilter = FilterBuffer();
    SetFilterBuffer(buffer);
    struct Restore {
      TKELMARDataSet& ds;
      TDataSetState state;
      TRecordBuffer filter;
      ~Restore() {
        ds.SetFilterBuffer(filter);
        ds.RestoreState(state);
      }
    } restore{*this, old, oldFilter};
    std::memset(buffer, 0, bufferSize_);
    handle_->InitRecord(RecordImage(buffer));
    for (size_t i = 0; i < fields.size(); ++i) {
      const TVariant& value = fields.size() == 1 && !values.IsArray() ? values : values.Element(i);
      fields[i]->SetAsVariant(value);
    }
  }
  int fullFields = static_cast<int>(fields.size());
  int partialLength = 0;
  // The last field changes from a whole one to a prefix. A search over two fields whose last value
  // is AB gives fullFields 1 and partialLength 2.
  if ((options & loPartialKey) && fields.back()->DataType() == ftString) {
    partialLength = static_cast<int>(last.AsString().size());
    fullFields -= 1;
  }
  // The locate cursor is refreshed first, so that it sees other users' changes.
  if (!ops::FindKey(*cursor, RecordImage(buffer), fullFields, partialLength, cursor != handle_.get())) return false;
  // A lookup takes its values from buffer; a move reads the record where the
  // table's cursor lands (Resync), so a copy here would go unused.
  if (!moveCursor)
    CheckEngineResult(ops::ReadCurrent(*cursor, RecordImage(buffer), false));
  else if (cursor != handle_.get())
    CheckEngineResult(ops::GotoCurrent(*handle_, *cursor));
  return true;
}

bool TKELMARDataSet::LocateValues(std::string_view fieldNames, const TVariant& values, TLocateOptions options) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  // A miss returns before Resync, so BeforeScroll has run by then but AfterScroll has not.
  if (!LocateRecord(fieldNames, values, options, true)) return false;
  Resync(rmExact | rmCenter);
  if (AfterScroll) AfterScroll(*this);
  return true;
}

TVariant TKELMARDataSet::LookupValues(std::string_view keyFields, const TVariant& keyValues,
                                      std::string_view resultFields) {
  CheckBrowseMode();
  std::vector<TField*> results = GetFieldList(resultFields);
  // Without moveCursor the record found is only read into TempBuffer; there is no Resync and no
  // scroll event. A miss gives a null value.
  if (!LocateRecord(keyFields, keyValues, 0, false)) return TVariant();
  TRecordBuffer buffer = TempBuffer();
  GetCalcFields(buffer);
  TDataSetState old = SetTempState(TDataSetState::dsCalcFields);
  TRecordBuffer oldCalc = calcOverride_;
  // In dsCalcFields the fields read from this buffer, so the results, calculated ones included,
  // come from the record found and not from the active row. Restore undoes the override and the
  // state even if reading a value throws.
  calcOverride_ = buffer;
  struct Restore {
    TKELMARDataSet& ds;
    TDataSetState state;
    TRecordBuffer calc;
    ~Restore() {
      ds.calcOverride_ = calc;
      ds.RestoreState(state);
    }
  } restore{*this, old, oldCalc};
  // One result field gives its bare value, several give an array in the order they were named.
  if (results.size() == 1) return results[0]->AsVariant();
  std::vector<TVariant> out;
  for (TField* f : results) out.push_back(f->AsVariant());
  return TVariant(std::move(out));
}

// ---- TKELMARDBDataSet ----

TKELMARDBDataSet::TKELMARDBDataSet(TComponent* owner) : TKELMARDataSet(owner) {
  // Takes the name of the first session under the same owner that names itself automatically.
  // Without an owner or such a session, sessionName_ keeps its initial value.
  if (owner)
    for (TComponent* sibling : owner->Components())
      if (auto* session = dynamic_cast<TKELMARSession*>(sibling); session && session->AutoSessionName()) {
        sessionName_ = session->SessionName();
        break;
      }
}

TKELMARDBDataSet::~TKELMARDBDataSet() {
  // The table is closed before the database is given up, and here rather than in the base
  // destructor, which could no longer reach this class's overrides.
  Close();
  if (database_) {
    try {
      Detach();
    } catch (...) {
      // Releasing a database does not fail in practice; a destructor cannot report.
    }
  }
}

TKELMARSession& TKELMARDBDataSet::DBSession() const { return Sessions().SessionByName(sessionName_); }

void TKELMARDBDataSet::SetDatabaseName(std::string name) {
  CheckInactive();
  // A database can be held while the dataset is closed, and it was acquired under the old name, so
  // an inactive dataset alone is not enough to allow a new one.
  if (database_) DatabaseError(SDatabaseOpen);
  databaseName_ = std::move(name);
  PropertyChanged();
}

void TKELMARDBDataSet::SetSessionName(std::string name) {
  CheckInactive();
  sessionName_ = std::move(name);
  PropertyChanged();
}

// uses_ is a set of reason bits, not a counter: the first reason attaches and the last one removed
// detaches. With two reasons on, dropping one keeps the database, and turning the same reason on
// twice still needs only one off.
void TKELMARDBDataSet::UseDatabase(TDatabaseUse reason, bool on) {
  if (on) {
    if (uses_ & reason) return;
    // The bit is set after Attach, so that a failed attach leaves no reason recorded.
    if (uses_ == 0) Attach();
    uses_ |= reason;
  } else {
    if (!(uses_ & reason)) return;
    uses_ &= static_cast<uint16_t>(~reason);
    if (uses_ == 0) Detach();
  }
}

void TKELMARDBDataSet::Attach() {
  TKELMARSession& session = Sessions().SessionByName(sessionName_);
  // A database known only to the default session moves to this dataset's session, provided it is
  // neither connected nor temporary, so that AcquireDatabase looks for it where it now belongs.
  if (!session.IsDefault() && !session.FindDatabase(databaseName_))
    if (TKELMARDatabase* database = DefaultSession().FindDatabase(databaseName_);
        database && !database->Connected() && !database->Temporary()) {
      database->sessionName_ = session.SessionName();
      database->MoveToSession(session);
    }
  TKELMARDatabase& database = session.AcquireDatabase(databaseName_, Owner());
  database_ = &database;
  // The database's list and database_ describe the same link from both sides and have to change
  // together.
  database.datasets_.push_back(this);
}

void TKELMARDBDataSet::Detach() {
  TKELMARDatabase* database = database_;
  if (!database) return;
  // Both sides of the link are cut before the release, so that the session handles a database that
  // no longer lists this dataset.
  std::erase(database->datasets_, this);
  database_ = nullptr;
  if (database->session_) database->session_->ReleaseDatabase(*database);
}

void TKELMARDBDataSet::DetachFromDatabase() {
  // Unlike Detach, this cuts the link without releasing the database to its session. Clearing
  // uses_ as well makes the next UseDatabase attach anew, and the null pointer leaves the
  // destructor nothing to detach.
  if (database_) std::erase(database_->datasets_, this);
  database_ = nullptr;
  uses_ = 0;
}

}  // namespace kelmar
