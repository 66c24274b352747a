/*
 * Serves the dataset base class from rows held in a vector, with numbers encoded low byte first.
 * InternalOpen has to run before buffers are used, because it computes the slot offsets and the
 * record size they rely on. A read goes from a row through FillBuffer into a record buffer and out
 * by GetFieldData; a write goes from SetFieldData into the buffer and reaches the row through
 * StoreBuffer on a post. Buffers refer to rows by id, not position, so inserts and deletes do not
 * redirect them. BLOB bytes bypass the buffers and wait in pendingBlobs_ until a post stores them
 * or a cancel drops them.
 */
#include "memory_dataset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace test {

using namespace platform;

namespace {

// Appends the low bytes of v, lowest first, and drops the rest: 70000 with width 2 is 0x11170 and
// is stored as 70 11.
void Put(std::vector<uint8_t>& out, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Bytes missing from a short input count as zero. The result is not sign-extended, so callers cast
// it to the signed width they need: FF FF becomes -1 only through int16_t.
uint64_t Get(const std::vector<uint8_t>& in, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width && i < in.size(); ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
  return v;
}

uint64_t DoubleBits(double d) {
  uint64_t b;
  // Copying the bytes keeps the exact bit pattern; a numeric cast would drop the fraction.
  std::memcpy(&b, &d, 8);
  return b;
}

double BitsDouble(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

// Bytes a value takes in its slot, without the has-value byte. Strings get one more byte than
// their size for the terminator. BLOB types end up at 0, as their bytes are not kept in the
// buffer.
size_t NativeSize(const TFieldDef& def) {
  switch (def.DataType) {
    case ftString: return static_cast<size_t>(def.Size) + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime: return 8;
    case ftBytes: return static_cast<size_t>(def.Size);
    case ftVarBytes: return static_cast<size_t>(def.Size) + 2;
    default: return 0;
  }
}

TMemoryDataSet::Value Encode(const TFieldDef& def, const TVariant& v) {
  if (v.IsNull()) return std::nullopt;
  std::vector<uint8_t> out;
  switch (def.DataType) {
    case ftString: {
      // Cuts the text to the column size and pads it with zeros to the full slot width, so "abcd"
      // in a string of 3 is stored as a, b, c, 0. The fixed length matters to CheckUnique, whose
      // vector comparison also compares lengths.
      std::string s = v.AsString().substr(0, static_cast<size_t>(def.Size));
      out.assign(s.begin(), s.end());
      out.resize(static_cast<size_t>(def.Size) + 1, 0);
      break;
    }
    case ftSmallint:
    case ftWord: Put(out, static_cast<uint64_t>(v.AsInt64()), 2); break;
    case ftBoolean: Put(out, v.AsBoolean() ? 1 : 0, 2); break;
    case ftInteger:
    case ftAutoInc: Put(out, static_cast<uint64_t>(v.AsInt64()), 4); break;
    case ftFloat:
    case ftCurrency: Put(out, DoubleBits(v.AsDouble()), 8); break;
    // Stores the scaled integer and not a double, so decimal fractions stay exact.
    case ftBCD: Put(out, static_cast<uint64_t>(v.AsCurrency().Units), 8); break;
    case ftDate: Put(out, static_cast<uint32_t>(TryDateTimeToTimeStamp(v.AsDateTime())->Date), 4); break;
    case ftTime: Put(out, static_cast<uint32_t>(TryDateTimeToTimeStamp(v.AsDateTime())->Time), 4); break;
    case ftDateTime: {
      auto ts = *TryDateTimeToTimeStamp(v.AsDateTime());
      // The day number becomes a double before the multiplication, because days times milliseconds
      // per day goes far beyond 32 bits.
      Put(out, DoubleBits(static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time), 8);
      break;
    }
    default: {
      auto b = v.AsBytes();
      out.assign(b.begin(), b.end());
      // An empty byte value is stored as null, the same rule the BLOB stream applies when it is
      // released.
      if (out.empty()) return std::nullopt;
      break;
    }
  }
  return out;
}

}  // namespace

// A stream over one BLOB value; a writing stream keeps its bytes aside and
// hands them to the dataset's pending edit when it is released.
class TMemoryDataSet::BlobStream : public TStream {
 public:
  BlobStream(TMemoryDataSet* owner, TBlobField* field, std::vector<uint8_t> bytes, bool open, bool writable)
      : owner_(owner), field_(field), data_(std::move(bytes)), open_(open), writable_(writable) {
    // Fills the memory stream directly and not through Write, so loading the old bytes does not
    // count as a modification. The position then returns to 0 for the first read.
    memory_.Write(data_.data(), data_.size());
    memory_.SetPosition(0);
  }
  // Releasing the stream is what commits it to the edit, so the dataset and the field must outlive
  // it. A stream that was only read leaves pendingBlobs_ alone.
  ~BlobStream() override {
    if (!open_ || !modified_) return;
    auto bytes = memory_.Bytes();
    Value v = bytes.empty() ? Value() : Value(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // The bytes are parked before the notification, so a handler that reads the field already gets
    // the new value.
    owner_->pendingBlobs_[owner_->DefIndex(*field_)] = std::move(v);
    field_->SetModified(true);
    // An exception leaving a destructor would end the program, so errors from change handlers are
    // reported here instead.
    try {
      owner_->NotifyFieldChange(*field_);
    } catch (...) {
      HandleApplicationException();
    }
  }
  std::size_t Read(void* buffer, std::size_t count) override { return open_ ? memory_.Read(buffer, count) : 0; }
  std::size_t Write(const void* buffer, std::size_t count) override {
    if (!open_ || !writable_) return 0;
    modified_ = true;
    return memory_.Write(buffer, count);
  }
  std::uint64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return memory_.Seek(offset, origin); }
  std::uint64_t Size() override { return memory_.Size(); }
  void SetSize(std::uint64_t size) override {
    if (!open_ || !writable_) return;
    modified_ = true;
    memory_.SetSize(size);
  }
  void MarkModified() { modified_ = true; }

 private:
  TMemoryDataSet* owner_;
  TBlobField* field_;
  std::vector<uint8_t> data_;
  TMemoryStream memory_;
  bool open_, writable_, modified_ = false;
};

// Works from the field definitions and not from slots_, so it can run before the first open.
// Columns beyond the end of values become null, and pos_ does not move.
void TMemoryDataSet::AddRow(const std::vector<TVariant>& values) {
  Row row;
  row.Id = nextId_++;
  for (size_t i = 0; i < FieldDefs().Count(); ++i) {
    const TFieldDef& def = FieldDefs()[i];
    TVariant v = i < values.size() ? values[i] : TVariant();
    // A null auto-increment column takes the row id; a value given by the caller is kept and does
    // not advance nextId_.
    if (def.DataType == ftAutoInc && v.IsNull()) v = TVariant(row.Id);
    row.Values.push_back(Encode(def, v));
  }
  rows_.push_back(std::move(row));
}

TVariant TMemoryDataSet::StoredValue(size_t row, std::string_view field) const {
  const TFieldDef& def = FieldDefs().FieldNamed(field);
  // FieldNo counts from 1, the value vector from 0. A row position out of range throws from at().
  const Value& v = rows_.at(row).Values.at(static_cast<size_t>(def.FieldNo - 1));
  if (!v) return TVariant();
  const auto& b = *v;
  switch (def.DataType) {
    // Reads up to the first zero byte, which Encode guarantees: "Topic 1" in a string of 50
    // occupies 51 bytes and comes back as 7 characters.
    case ftString: return TVariant(std::string(reinterpret_cast<const char*>(b.data())));
    case ftSmallint: return TVariant(static_cast<int16_t>(Get(b, 2)));
    case ftWord: return TVariant(static_cast<int>(Get(b, 2)));
    case ftBoolean: return TVariant(Get(b, 2) != 0);
    case ftInteger:
    case ftAutoInc: return TVariant(static_cast<int32_t>(Get(b, 4)));
    case ftFloat:
    case ftCurrency: return TVariant(BitsDouble(Get(b, 8)));
    case ftBCD: return TVariant(TCurrency{static_cast<int64_t>(Get(b, 8))});
    case ftDate: return TVariant::FromDateTime(TimeStampToDateTime({static_cast<int32_t>(Get(b, 4)), 0}));
    default: return TVariant(std::string(b.begin(), b.end()));
  }
}

std::vector<int32_t> TMemoryDataSet::RingIds() const {
  std::vector<int32_t> ids;
  for (int i = 0; i < BufferedRecordCount(); ++i) ids.push_back(BufferId(Buffer(i)));
  return ids;
}

void TMemoryDataSet::InternalOpen() {
  calls_.push_back("InternalOpen");
  slots_.clear();
  // The first slot follows the 12 header bytes. For the columns of MakeTopics the four integers
  // start at 12, 17, 22 and 27, Topic at 32 and Modified at 84, so the calculation area begins at
  // 89. Notes is a BLOB and takes no space, but still gets a Slot entry so that slots_ can be
  // indexed by definition.
  size_t offset = 12;
  for (const TFieldDef& def : FieldDefs()) {
    Slot s;
    s.Blob = IsBlobType(def.DataType);
    s.Offset = offset;
    s.Size = NativeSize(def);
    if (!s.Blob) offset += 1 + s.Size;
    slots_.push_back(s);
  }
  InitFieldObjects();
  calcOffset_ = offset;
  recordSize_ = offset + CalcFieldsSize();
  oldValueBuffer_.assign(recordSize_, 0);
  pos_ = -1;
}

// Drops the edit state and the lock but keeps rows_, so a later open shows the same data.
void TMemoryDataSet::InternalClose() {
  calls_.push_back("InternalClose");
  pendingBlobs_.clear();
  lockedId_ = 0;
  pos_ = -1;
}

int32_t TMemoryDataSet::BufferId(TRecordBuffer buffer) const {
  int32_t id;
  std::memcpy(&id, buffer, 4);
  return id;
}

// Linear search that gives -1 for an unknown id. Row ids start at 1, so neither the -1 of a fresh
// record nor the 0 of an empty bookmark matches a row.
int TMemoryDataSet::IndexOfId(int32_t id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].Id == id) return static_cast<int>(i);
  return -1;
}

void TMemoryDataSet::FillBuffer(TRecordBuffer buffer, const Row& row) {
  // Clearing everything first makes each slot null until it is filled, and also wipes the
  // calculation area, so calculated fields have to be computed after this call.
  std::memset(buffer, 0, recordSize_);
  std::memcpy(buffer, &row.Id, 4);
  buffer[4] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
  // The id is written twice because the two copies can part: SetBookmarkData changes only this
  // one, while BufferId reads the one at the start.
  std::memcpy(buffer + 8, &row.Id, 4);
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (s.Blob || !row.Values[i]) continue;
    buffer[s.Offset] = 1;
    // A byte value may be shorter than its slot; the rest of the slot stays zero.
    std::memcpy(buffer + s.Offset + 1, row.Values[i]->data(), std::min(s.Size, row.Values[i]->size()));
  }
}

void TMemoryDataSet::StoreBuffer(TRecordBuffer buffer, Row& row) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (s.Blob) {
      auto it = pendingBlobs_.find(static_cast<int>(i));
      // A BLOB without a pending entry keeps its stored value. A pending null is an entry too and
      // clears it.
      if (it != pendingBlobs_.end()) row.Values[i] = it->second;
      continue;
    }
    if (buffer[s.Offset])
      row.Values[i] = std::vector<uint8_t>(buffer + s.Offset + 1, buffer + s.Offset + 1 + s.Size);
    else
      row.Values[i].reset();
  }
  pendingBlobs_.clear();
}

bool TMemoryDataSet::Accepts(TRecordBuffer buffer) { return FilterAccepts(buffer); }

void TMemoryDataSet::InternalInitRecord(TRecordBuffer buffer) {
  calls_.push_back("InternalInitRecord");
  std::memset(buffer, 0, recordSize_);
  // An id of -1 marks a record that has no row yet. With the has-value bytes at zero, its columns
  // read as null.
  int32_t none = -1;
  std::memcpy(buffer, &none, 4);
  pendingBlobs_.clear();
}

void TMemoryDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(CalcArea(buffer), 0, recordSize_ - calcOffset_);
}

TGetResult TMemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  if (FailFetch) {
    // The flag is reset before the throw, so a single fetch fails and the next one works again.
    FailFetch = false;
    if (doCheck) DatabaseError("Fetch failed");
    return TGetResult::grError;
  }
  const int n = static_cast<int>(rows_.size());
  if (mode == TGetMode::gmCurrent) {
    // gmCurrent reads the row at pos_ without applying the filter or moving.
    if (pos_ < 0) return TGetResult::grBOF;
    if (pos_ >= n) return TGetResult::grEOF;
    FillBuffer(buffer, rows_[static_cast<size_t>(pos_)]);
    GetCalcFields(buffer);
    return TGetResult::grOK;
  }
  // Modes other than gmNext walk backwards. pos_ changes only on an accepted row or at an end, so
  // an exception from the filter leaves the position where it was.
  int step = mode == TGetMode::gmNext ? 1 : -1;
  int p = pos_;
  for (;;) {
    p += step;
    if (p >= n) {
      // Stops exactly one past the last row, however often gmNext is repeated, so one gmPrior from
      // there tries the last row.
      pos_ = n;
      return TGetResult::grEOF;
    }
    if (p < 0) {
      pos_ = -1;
      return TGetResult::grBOF;
    }
    FillBuffer(buffer, rows_[static_cast<size_t>(p)]);
    // Calculated fields are filled before the filter sees the buffer.
    GetCalcFields(buffer);
    if (Accepts(buffer)) {
      pos_ = p;
      return TGetResult::grOK;
    }
  }
}

// Reloads the active record from its row and moves pos_ there. Calculated fields are not computed
// here.
bool TMemoryDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return false;
  int i = IndexOfId(BufferId(ActiveBuffer()));
  if (i < 0) return false;
  pos_ = i;
  FillBuffer(buffer, rows_[static_cast<size_t>(i)]);
  return true;
}

// The position rests outside the rows, so the next gmNext starts at row 0; after InternalLast,
// gmPrior starts at the last row.
void TMemoryDataSet::InternalFirst() { pos_ = -1; }
void TMemoryDataSet::InternalLast() { pos_ = static_cast<int>(rows_.size()); }

void TMemoryDataSet::InternalEdit() {
  calls_.push_back("InternalEdit");
  // Stays in force until the test resets the flag, unlike FailFetch.
  if (FailEdit) DatabaseError("Record locked by another user");
  int i = IndexOfId(BufferId(ActiveBuffer()));
  if (i < 0) DatabaseError("Record not found");
  // Edits start from the stored values.
  FillBuffer(ActiveBuffer(), rows_[static_cast<size_t>(i)]);
  pendingBlobs_.clear();
  // Set last, so an edit that fails above does not record a lock.
  lockedId_ = rows_[static_cast<size_t>(i)].Id;
}

// Compares the raw slot bytes, so text that differs in case counts as different, and nulls may
// repeat. ownId exempts the row being edited; inserts pass -1, which no row has. UniqueField must
// not name a BLOB, since those have no slot in the buffer.
void TMemoryDataSet::CheckUnique(TRecordBuffer buffer, int32_t ownId) const {
  if (UniqueField.empty()) return;
  const TFieldDef& def = FieldDefs().FieldNamed(UniqueField);
  const Slot& s = slots_[static_cast<size_t>(def.FieldNo - 1)];
  if (!buffer[s.Offset]) return;
  std::vector<uint8_t> mine(buffer + s.Offset + 1, buffer + s.Offset + 1 + s.Size);
  for (const Row& r : rows_)
    if (r.Id != ownId && r.Values[static_cast<size_t>(def.FieldNo - 1)] == mine) DatabaseError("Key violation");
}

void TMemoryDataSet::InsertBuffer(TRecordBuffer buffer, int position) {
  // Checked before anything changes, so a key violation uses up no row id and leaves rows_ as it
  // was.
  CheckUnique(buffer, -1);
  Row row;
  row.Id = nextId_++;
  row.Values.resize(slots_.size());
  for (size_t i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs()[i].DataType == ftAutoInc) {
      // The new number goes into the buffer, not straight into the row, because StoreBuffer builds
      // the row from the buffer.
      buffer[slots_[i].Offset] = 1;
      std::memcpy(buffer + slots_[i].Offset + 1, &row.Id, 4);
    }
  StoreBuffer(buffer, row);
  position = std::clamp(position, 0, static_cast<int>(rows_.size()));
  rows_.insert(rows_.begin() + position, std::move(row));
  pos_ = position;
}

void TMemoryDataSet::InternalPost() {
  calls_.push_back("InternalPost");
  if (FailPost) DatabaseError("Disk full");
  TRecordBuffer buffer = ActiveBuffer();
  if (State() == TDataSetState::dsEdit) {
    int i = IndexOfId(BufferId(buffer));
    if (i < 0) DatabaseError("Record not found");
    // Must come before StoreBuffer: on a violation the stored row, the pending BLOBs and the lock
    // stay as they were, and the edit can go on.
    CheckUnique(buffer, rows_[static_cast<size_t>(i)].Id);
    StoreBuffer(buffer, rows_[static_cast<size_t>(i)]);
    lockedId_ = 0;
    pos_ = i;
    return;
  }
  int position;
  switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::bfBOF: position = 0; break;
    case TBookmarkFlag::bfEOF: position = static_cast<int>(rows_.size()); break;
    default: {
      int32_t before;
      // Bytes 8 to 11 hold the id of the row to insert before. With ids 1, 2, 3 and a bookmark of
      // 2, the new row 4 lands at position 1 and the order becomes 1, 4, 2, 3. If that row is
      // gone, the record goes to the end.
      std::memcpy(&before, buffer + 8, 4);
      int i = IndexOfId(before);
      position = i < 0 ? static_cast<int>(rows_.size()) : i;
      break;
    }
  }
  InsertBuffer(buffer, position);
}

void TMemoryDataSet::InternalCancel() {
  calls_.push_back("InternalCancel");
  // Nothing has to be undone in rows_, since an edit changes only the buffer and the pending BLOBs
  // until it is posted.
  pendingBlobs_.clear();
  lockedId_ = 0;
}

void TMemoryDataSet::InternalDelete() {
  calls_.push_back("InternalDelete");
  if (FailDelete) DatabaseError("Record locked by another user");
  int i = IndexOfId(BufferId(ActiveBuffer()));
  if (i < 0) DatabaseError("Record not found");
  rows_.erase(rows_.begin() + i);
  lockedId_ = 0;
  // The following row has moved up to this index. After deleting the last row pos_ equals the row
  // count, so gmCurrent reports the end.
  pos_ = i;
}

void TMemoryDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  calls_.push_back(append ? "InternalAddRecord(append)" : "InternalAddRecord(insert)");
  // Inserts in front of the current row; a position of -1 before the first row becomes 0.
  InsertBuffer(buffer, append ? static_cast<int>(rows_.size()) : std::max(pos_, 0));
}

void TMemoryDataSet::InternalRefresh() { calls_.push_back("InternalRefresh"); }

TBookmark TMemoryDataSet::GetBookmarkData(TRecordBuffer buffer) const { return TBookmark(buffer + 8, buffer + 12); }

void TMemoryDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
  // A bookmark shorter than 4 bytes is padded with zeros; an empty one gives id 0, which matches
  // no row.
  std::memset(buffer + 8, 0, 4);
  std::memcpy(buffer + 8, bookmark.data(), std::min<size_t>(4, bookmark.size()));
}

TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  return static_cast<TBookmarkFlag>(buffer[4]);
}

void TMemoryDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[4] = static_cast<uint8_t>(flag);
}

void TMemoryDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  int32_t id = 0;
  std::memcpy(&id, bookmark.data(), std::min<size_t>(4, bookmark.size()));
  int i = IndexOfId(id);
  // Throws before pos_ is touched, so a stale bookmark does not move the dataset.
  if (i < 0) DatabaseError("Record not found");
  pos_ = i;
}

void TMemoryDataSet::InternalSetToRecord(TRecordBuffer buffer) { InternalGotoBookmark(GetBookmarkData(buffer)); }

// Orders by row position, not by id: a row 4 inserted before row 2 compares as smaller. Bookmarks
// of missing rows come before existing ones and are equal to each other.
int TMemoryDataSet::CompareBookmarkData(const TBookmark& a, const TBookmark& b) {
  int32_t ia = 0, ib = 0;
  std::memcpy(&ia, a.data(), std::min<size_t>(4, a.size()));
  std::memcpy(&ib, b.data(), std::min<size_t>(4, b.size()));
  int pa = IndexOfId(ia), pb = IndexOfId(ib);
  return pa < pb ? -1 : pa > pb ? 1 : 0;
}

int TMemoryDataSet::GetRecordCount() const {
  if (!Filtered()) return static_cast<int>(rows_.size());
  auto* self = const_cast<TMemoryDataSet*>(this);
  // Counts through a scratch buffer, so neither pos_ nor the buffered records change. Its size
  // comes from recordSize_, which is set on opening.
  std::vector<uint8_t> buffer(recordSize_);
  int n = 0;
  for (const Row& r : rows_) {
    self->FillBuffer(buffer.data(), r);
    if (self->Accepts(buffer.data())) ++n;
  }
  return n;
}

int TMemoryDataSet::GetRecNo() const {
  // While fields are being calculated, the record in question is the one in the calculation
  // buffer, which need not be the active one.
  TRecordBuffer buffer = State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (!buffer || IsEmpty()) return 0;
  int i = IndexOfId(BufferId(buffer));
  // Counts from 1 over all rows, even under a filter. A new record without a row gives 0.
  return i < 0 ? 0 : i + 1;
}

// For old values the stored row is unpacked into a buffer of its own, which leaves the edited
// buffer intact. This works because a row is not changed before the post. A record being inserted
// has no row and gives null. The next such call overwrites the returned buffer.
TRecordBuffer TMemoryDataSet::GetActiveRecordBuffer() const {
  if (State() != TDataSetState::dsOldValue) return TDataSet::GetActiveRecordBuffer();
  if (IsEmpty()) return nullptr;
  int i = IndexOfId(BufferId(ActiveBuffer()));
  if (i < 0) return nullptr;
  auto* self = const_cast<TMemoryDataSet*>(this);
  self->FillBuffer(self->oldValueBuffer_.data(), rows_[static_cast<size_t>(i)]);
  return self->oldValueBuffer_.data();
}

TMemoryDataSet::Value TMemoryDataSet::BlobValue(const TField& field, TRecordBuffer buffer) const {
  int index = DefIndex(field);
  // Pending bytes belong to the active record only; other buffers, and the old-value buffer, get
  // what is stored in the row.
  bool editing = (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) && buffer == ActiveBuffer();
  if (editing) {
    auto it = pendingBlobs_.find(index);
    if (it != pendingBlobs_.end()) return it->second;
  }
  int i = IndexOfId(BufferId(buffer));
  if (i < 0) return std::nullopt;
  return rows_[static_cast<size_t>(i)].Values[static_cast<size_t>(index)];
}

// Returns false for null. With a null dest it only tells whether there is a value.
bool TMemoryDataSet::GetFieldData(const TField& field, void* dest) const {
  TRecordBuffer buffer = GetActiveRecordBuffer();
  if (!buffer) return false;
  if (field.FieldKind() != TFieldKind::fkData) {
    using S = TDataSetState;
    S s = State();
    if (s != S::dsBrowse && s != S::dsEdit && s != S::dsInsert && s != S::dsCalcFields) return false;
    return ReadCalcField(field, CalcArea(buffer), dest);
  }
  const Slot& slot = slots_[static_cast<size_t>(DefIndex(field))];
  // For a BLOB only its presence is reported; the bytes are read through CreateBlobStream.
  if (slot.Blob) return BlobValue(field, buffer).has_value();
  if (!buffer[slot.Offset]) return false;
  if (dest) std::memcpy(dest, buffer + slot.Offset + 1, std::min(slot.Size, field.DataSize()));
  return true;
}

void TMemoryDataSet::SetFieldData(TField& field, const void* value) {
  CheckFieldWrite(field);
  TRecordBuffer buffer = GetActiveRecordBuffer();
  if (!buffer) DatabaseError(SNotEditing);
  if (field.FieldKind() != TFieldKind::fkData) {
    WriteCalcField(field, CalcArea(buffer), value);
  } else {
    // Validation runs first, so a rejected value leaves the buffer unchanged.
    field.Validate(value);
    const Slot& slot = slots_[static_cast<size_t>(DefIndex(field))];
    buffer[slot.Offset] = value ? 1 : 0;
    if (value)
      std::memcpy(buffer + slot.Offset + 1, value, std::min(slot.Size, field.DataSize()));
    else
      std::memset(buffer + slot.Offset + 1, 0, slot.Size);
  }
  // Comes after the write, so handlers read the new value.
  NotifyFieldChange(field);
}

std::unique_ptr<TStream> TMemoryDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  auto* blob = dynamic_cast<TBlobField*>(&field);
  if (!blob) DatabaseErrorFmt(SFieldAccessError, {field.DisplayName(), "Blob"});
  TRecordBuffer buffer = GetActiveRecordBuffer();
  // Without a record the caller still gets a stream, but one that reads nothing and ignores
  // writes.
  if (!buffer) return std::make_unique<BlobStream>(this, blob, std::vector<uint8_t>(), false, false);
  bool writable = mode != TBlobStreamMode::bmRead;
  if (writable) {
    if (field.ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()});
    if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert) DatabaseError(SNotEditing);
  }
  std::vector<uint8_t> bytes;
  // bmWrite replaces the value and starts empty; the other modes start with the current bytes,
  // including those pending from this edit.
  if (mode != TBlobStreamMode::bmWrite)
    if (Value v = BlobValue(field, buffer)) bytes = *v;
  auto stream = std::make_unique<BlobStream>(this, blob, std::move(bytes), true, writable);
  // Marks the stream as changed even if nothing is written, so opening with bmWrite and releasing
  // at once sets the BLOB to null.
  if (mode == TBlobStreamMode::bmWrite) stream->MarkModified();
  return stream;
}

}  // namespace test
