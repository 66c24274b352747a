// TDataFile: inserting, updating and deleting records, keeping the index and
// BLOB files in step.
//
// Each operation runs under the table's write lock (BeginWrite, which first
// brings the caches up to date with the files), checks everything that can
// refuse it before it changes anything, and ends, on a shared table, with
// every change written and the change counters moved. Its final steps (index
// selection restored, cursor and current record re-synchronised, the locks it
// took released) run on every exit, errors included.
#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "data_file.h"
#include "errors.h"
#include "index_key.h"
#include "operation_scope.h"

namespace kelmar {

namespace {

constexpr int32_t kMaxRowId = 2147483647;

int32_t RowIdOf(std::span<const uint8_t> record) { return GetI32(record.data() + kRecordRowIdOffset); }

// Runs each final step, all of them whatever fails; the first failure is
// raised once every step ran.
class TStepRunner {
 public:
  template <typename Action>
  void Run(Action&& action) {
    try {
      action();
    } catch (...) {
      if (!failure_) failure_ = std::current_exception();
    }
  }
  // A change that stands is not reported as failed because the cursor could
  // not read its new place: the next read finds that out again.
  template <typename Action>
  void RunAfterChange(bool changed, Action&& action) {
    if (!changed) return Run(action);
    try {
      action();
    } catch (...) {
    }
  }
  void Finish() {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::exception_ptr failure_;
};

// The two records agree in every byte a key of the layout is built from (the
// null flag and value of each segment's field, the row id): their keys are
// equal without being built. Ranges outside either record say no, so that
// building refuses them as before.
bool SameKeyBytes(const TKeyLayout& layout, std::span<const uint8_t> a, std::span<const uint8_t> b) {
  auto same = [&](size_t from, size_t to) {
    return to <= a.size() && to <= b.size() && std::memcmp(a.data() + from, b.data() + from, to - from) == 0;
  };
  for (const TKeySegment& segment : layout.Segments) {
    const size_t end = segment.IsAutoIncrement() ? size_t{segment.RecordOffset} + segment.Size
                                                 : size_t{segment.RecordOffset} + 1 + segment.Size;
    if (!same(segment.RecordOffset, end)) return false;
  }
  return !layout.RowIdSuffix || same(kRecordRowIdOffset, kRecordRowIdOffset + 4);
}

}  // namespace

// --- Helpers -------------------------------------------------------------------

int32_t TDataFile::NextRowId() const {
  const int32_t last = header_.Get().LastAutoIncrement;
  return last >= kMaxRowId || last < 0 ? 1 : last + 1;
}

void TDataFile::CheckWritable() const {
  if (ReadOnly()) Fail(errAccessDenied);
  if (!IsOpen()) Fail(errFileInUse);
}

uint32_t TDataFile::NextInsertSlot() {
  // Deleted slots are reused only with a primary index: without one the
  // records stay in slot order, which is their only order.
  if (header_.Get().FirstFreeSlot != 0 && !index_.GetNoPrimaryIndex()) {
    const uint32_t slot = header_.Get().FirstFreeSlot;
    TRecord* entry = nullptr;
    while (!GetRecordBuffer(slot, entry)) {
    }
    const bool deleted = entry->Buffer[0] == 1;
    ReleaseRecordBuffer(entry);
    // A chain that names a live record would overwrite it.
    if (!deleted) Fail(errHeaderCorrupt);
    return slot;
  }
  return SlotCount() + 1;
}

TRecord* TDataFile::AllocateRecordSlot(uint32_t slot, int32_t rowId) {
  TRecord* entry = nullptr;
  while (!GetRecordBuffer(slot, entry)) {
  }
  records_.KeepRecordForUndo(*entry);
  const bool reused = slot <= SlotCount() && entry->Buffer[0] == 1 && slot == header_.Get().FirstFreeSlot;
  if (reused) {
    const int32_t oldRowId = RowIdOf(entry->Buffer);
    header_.Edit().FirstFreeSlot = GetU32(entry->Buffer.data() + 1);
    header_.MarkChanged();
    if (!index_.GetNoPrimaryIndex()) {
      index_.SelectIndex(kSystemIndexSlot);
      index_.ReplaceKey(SystemKey(1, oldRowId), SystemKey(0, rowId), slot);
    }
  } else if (!index_.GetNoPrimaryIndex()) {
    index_.SelectIndex(kSystemIndexSlot);
    index_.InsertKey(SystemKey(0, rowId), slot);
  }
  return entry;
}

void TDataFile::FreeRecordSlot(TRecord& entry) {
  entry.Buffer[0] = 1;
  const uint32_t link = !index_.GetNoPrimaryIndex() ? header_.Get().FirstFreeSlot : 0;
  PutU32(entry.Buffer.data() + 1, link);
  header_.Edit().FirstFreeSlot = entry.RecordNumber;
  header_.MarkChanged();
  records_.MarkRecordChanged(&entry);
}

void TDataFile::CommitRecordBlobs(uint32_t owner, std::span<uint8_t> stored) {
  if (!HasBlobFields() || !blob_.IsOpen()) return;
  blob_.SetBlobOwner(owner);
  blob_.SaveModifiedBlobs();
  blob_.StoreBlobReferences([&](uint16_t fieldNumber, uint32_t firstBlock) {
    SetFieldValue(fieldNumber, TFieldValue::FromBlob(static_cast<int32_t>(firstBlock)), false, stored);
  });
  // A handle whose value is no longer open means nothing in the file.
  for (const TFieldDescriptor& field : fields_) {
    if (field.Type == etBlob && GetI32(stored.data() + field.Offset + 1) < 0)
      SetFieldValue(field.FieldNumber, std::nullopt, false, stored);
  }
}

void TDataFile::ReleaseRecordBlobs(std::span<uint8_t> data) {
  if (!HasBlobFields() || !blob_.IsOpen()) return;
  // Left open, each posted value would hold one of the 64 places for
  // nothing, and be stored again into the next record posted.
  for (const TFieldDescriptor& field : fields_) {
    if (field.Type != etBlob || GetI32(data.data() + field.Offset + 1) >= 0) continue;
    if (CloseBlob(field.FieldNumber, data) != errNone) SetFieldValue(field.FieldNumber, std::nullopt, false, data);
  }
}

TDataFile::TRecordIdentity TDataFile::CurrentIdentity() {
  position_.LoadCurrentRecord();
  TRecordIdentity identity;
  if (const TRecord* current = records_.Current()) {
    identity.RecordNumber = current->RecordNumber;
    identity.RowId = RowIdOf(current->Buffer);
  }
  return identity;
}

TRecord* TDataFile::TakeCurrentForChange(const TRecordIdentity& editing) {
  // The write lock may have found the files changed and the cursor moved
  // on: only the record the caller stood on may be changed, never the one
  // that now stands in its place.
  position_.LoadCurrentRecord();
  TRecord* current = records_.Current();
  if (editing.RecordNumber == 0 || !current || current->RecordNumber != editing.RecordNumber ||
      current->Buffer[0] != 0 || RowIdOf(current->Buffer) != editing.RowId)
    Fail(errRecordNotFound);
  records_.KeepRecordForUndo(*current);
  return current;
}

void TDataFile::FinishChange(bool keysChanged) {
  changesMade_ = true;
  if (Exclusive()) return;
  // Pinned buffers are never written: let the current one go for the write.
  records_.UnpinAll();
  TRecord* current = records_.Current();
  TFinalSteps repin([&] {
    if (current && current == records_.Current()) records_.PinRecord(current);
  });
  WriteAllChanges(false, true, keysChanged);
  repin.Complete();
}

void TDataFile::RollBackChange(const TChangeStart& start) {
  if (Exclusive()) return;
  // Until all three headers are read again together, the next change check
  // compares every counter.
  countersInStep_ = false;
  undo_.RollBack(start, HasBlobFields() && blob_.IsOpen());
}

// --- Insert ----------------------------------------------------------------------

void TDataFile::InsertRecord(std::span<uint8_t> data, bool keepPosition) {
  CheckWritable();
  CheckRecordBuffer(data.size());
  // The write lock covers this object's own read-lock byte: a read still
  // held would shut the writer out.
  locks_->EndRead();
  locks_->BeginWrite();
  const int savedIndex = index_.CurrentIndex();
  uint32_t slot = 0;
  bool locked = false;
  bool inserted = false;
  TRecord* written = nullptr;
  TFinalSteps finish([&] {
    TStepRunner steps;
    steps.Run([&] { link_.RestoreIndexSelection(savedIndex); });
    if (inserted) steps.Run([&] { link_.NoteRecordWritten(slot, written->Buffer); });
    steps.RunAfterChange(inserted,
                         [&] { position_.PositionAfterChange(inserted && keepPosition ? written : nullptr); });
    if (locked) steps.Run([&] { locks_->UnlockRecord(slot); });
    steps.Run([&] { locks_->EndWrite(); });
    steps.Finish();
  });

  const TChangeStart start = BeginChangeUndo();
  TUndoOnFailure undo([&] {
    inserted = false;
    RollBackChange(start);
  });

  slot = NextInsertSlot();
  locks_->LockRecord(slot);
  locked = true;
  ValidateRecord(data);
  const int32_t rowId = NextRowId();
  PutI32(data.data() + kRecordRowIdOffset, rowId);

  // Every refusal comes before any index changes. The keys lie one after
  // the other in a buffer the table keeps.
  const TKeySlots slots = KeySlots();
  std::array<size_t, kMaxSecondaryIndexes + 2> keyAt;
  keyAt[0] = 0;
  size_t uniqueIndexes = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    index_.SelectIndex(slots[i]);
    const TKeyLayout& layout = index_.CurrentLayout();
    keyAt[i + 1] = keyAt[i] + layout.KeyLength;
    if (layout.Unique) ++uniqueIndexes;
  }
  writeKeys_.resize(keyAt[slots.size()]);
  auto keyOf = [&](size_t i) { return std::span<uint8_t>(writeKeys_).subspan(keyAt[i], keyAt[i + 1] - keyAt[i]); };
  for (size_t i = 0; i < slots.size(); ++i) {
    index_.SelectIndex(slots[i]);
    index_.BuildKeyFromRecord(data, keyOf(i));
    // The first insertion refuses a duplicate itself before it changes
    // anything: where no other index could refuse first, its own look-up
    // would only walk the same path twice.
    if (i > 0 || uniqueIndexes > 1) index_.CheckDuplicateKey(keyOf(i));
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    index_.SelectIndex(slots[i]);
    index_.InsertKey(keyOf(i), slot);
  }

  TRecord* entry = AllocateRecordSlot(slot, rowId);
  std::fill(entry->Buffer.begin(), entry->Buffer.end(), 0);
  header_.Edit().LastAutoIncrement = rowId;
  header_.MarkChanged();
  PutU32(entry->Buffer.data() + 1, slot);
  PutI32(entry->Buffer.data() + kRecordRowIdOffset, rowId);
  std::memcpy(entry->Buffer.data() + kRecordHeaderSize, data.data() + kRecordHeaderSize,
              GetRecordSize() - kRecordHeaderSize);
  records_.MarkRecordChanged(entry);
  index_.AddRecordCount();
  CommitRecordBlobs(slot, entry->Buffer);
  records_.ReleaseCurrent();
  records_.SetCurrent(entry);
  written = entry;
  inserted = true;

  FinishChange(true);
  EndChangeUndo();
  undo.Dismiss();
  finish.Complete();
  ReleaseRecordBlobs(data);
}

// --- Update ----------------------------------------------------------------------

void TDataFile::UpdateRecord(std::span<uint8_t> data, bool unlock, bool keepPosition) {
  CheckWritable();
  CheckRecordBuffer(data.size());
  const TRecordIdentity editing = CurrentIdentity();
  // The write lock covers this object's own read-lock byte: a read still
  // held would shut the writer out.
  locks_->EndRead();
  locks_->BeginWrite();
  const int savedIndex = index_.CurrentIndex();
  uint32_t number = 0;
  TRecord* written = nullptr;
  TFinalSteps finish([&] {
    TStepRunner steps;
    steps.Run([&] { link_.RestoreIndexSelection(savedIndex); });
    if (written) steps.Run([&] { link_.NoteRecordWritten(number, written->Buffer); });
    steps.RunAfterChange(written, [&] { position_.PositionAfterChange(keepPosition ? written : nullptr); });
    steps.Run([&] { locks_->EndWrite(); });
    steps.Finish();
  });

  const TChangeStart start = BeginChangeUndo();
  TUndoOnFailure undo([&] {
    written = nullptr;
    RollBackChange(start);
  });

  TRecord* entry = TakeCurrentForChange(editing);
  number = entry->RecordNumber;
  ValidateRecord(data);
  PutI32(data.data() + kRecordRowIdOffset, RowIdOf(entry->Buffer));

  // Each index's old and new key side by side in the buffer the table keeps
  // for the keys of a write; an index whose fields did not change builds
  // neither. Every refusal comes before any index changes.
  const TKeySlots slots = KeySlots();
  std::array<size_t, kMaxSecondaryIndexes + 1> keyAt;
  std::array<bool, kMaxSecondaryIndexes + 1> moved{};
  bool keysChanged = false;
  writeKeys_.clear();
  for (size_t i = 0; i < slots.size(); ++i) {
    index_.SelectIndex(slots[i]);
    const size_t length = index_.CurrentKeyLength();
    keyAt[i] = writeKeys_.size();
    writeKeys_.resize(keyAt[i] + 2 * length);
    if (SameKeyBytes(index_.CurrentLayout(), entry->Buffer, data)) continue;
    const std::span<uint8_t> oldKey(writeKeys_.data() + keyAt[i], length), newKey(oldKey.data() + length, length);
    index_.BuildKeyFromRecord(entry->Buffer, oldKey);
    index_.BuildKeyFromRecord(data, newKey);
    if (std::equal(oldKey.begin(), oldKey.end(), newKey.begin())) continue;
    moved[i] = keysChanged = true;
    index_.CheckDuplicateKey(newKey);
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!moved[i]) continue;
    index_.SelectIndex(slots[i]);
    const size_t length = index_.CurrentKeyLength();
    const std::span<const uint8_t> oldKey(writeKeys_.data() + keyAt[i], length), newKey(oldKey.data() + length, length);
    index_.ReplaceKey(oldKey, newKey, number);
  }

  std::memcpy(entry->Buffer.data() + kRecordHeaderSize, data.data() + kRecordHeaderSize,
              GetRecordSize() - kRecordHeaderSize);
  records_.MarkRecordChanged(entry);
  CommitRecordBlobs(number, entry->Buffer);
  written = entry;

  FinishChange(keysChanged);
  EndChangeUndo();
  undo.Dismiss();
  if (unlock) locks_->UnlockRecord(number);
  finish.Complete();
  ReleaseRecordBlobs(data);
}

// --- Delete ----------------------------------------------------------------------

void TDataFile::DeleteRecord(bool keepPosition) {
  CheckWritable();
  const TRecordIdentity editing = CurrentIdentity();
  // The write lock covers this object's own read-lock byte: a read still
  // held would shut the writer out.
  locks_->EndRead();
  locks_->BeginWrite();
  const int savedIndex = index_.CurrentIndex();
  uint32_t number = 0;
  bool locked = false;
  bool deleted = false;
  TIndexBookmark deletedAt;
  std::vector<TBlobHandle> opened;
  TFinalSteps finish([&] {
    TStepRunner steps;
    for (TBlobHandle handle : opened) {
      uint32_t first = 0;
      steps.Run([&] { blob_.CloseBlob(handle, first); });
    }
    steps.Run([&] { link_.RestoreIndexSelection(savedIndex); });
    if (deleted) steps.Run([&] { link_.NoteRecordRemoved(number); });
    steps.RunAfterChange(deleted,
                         [&] { position_.PositionAfterDelete(deleted && keepPosition ? &deletedAt : nullptr); });
    if (locked) steps.Run([&] { locks_->UnlockRecord(number); });
    steps.Run([&] { locks_->EndWrite(); });
    steps.Finish();
  });

  // No current record: nothing to lock, as the lock of record 0 says.
  if (editing.RecordNumber == 0) Fail(errRecordLocked);
  const TChangeStart start = BeginChangeUndo();
  TUndoOnFailure undo([&] {
    deleted = false;
    RollBackChange(start);
  });
  TRecord* entry = TakeCurrentForChange(editing);
  number = entry->RecordNumber;
  locks_->LockRecord(number);
  locked = true;
  const int32_t rowId = RowIdOf(entry->Buffer);
  deletedAt = position_.BookmarkOfRecord(savedIndex, entry->Buffer);

  for (int s : KeySlots()) index_.DeleteKey(IndexKeyOf(s, entry->Buffer));
  if (!index_.GetNoPrimaryIndex()) {
    index_.SelectIndex(kSystemIndexSlot);
    index_.ReplaceKey(SystemKey(0, rowId), SystemKey(1, rowId), number);
  }
  index_.SubtractRecordCount();

  if (HasBlobFields() && blob_.IsOpen()) {
    for (const TFieldDescriptor& field : fields_) {
      if (field.Type != etBlob) continue;
      // Opened to be emptied: a first block of another record counts as none.
      uint16_t code = OpenBlob(field.FieldNumber, entry->Buffer, kBlobOpenToEmpty);
      if (code != errNone) RaiseEngineError(code, FileName(), field.Name);
      opened.push_back(-GetI32(entry->Buffer.data() + field.Offset + 1));
      TruncateBlob(field.FieldNumber, entry->Buffer, 0);
    }
    CommitRecordBlobs(number, entry->Buffer);
  }

  FreeRecordSlot(*entry);
  deleted = true;

  FinishChange(true);
  EndChangeUndo();
  undo.Dismiss();
  finish.Complete();
}

}  // namespace kelmar
