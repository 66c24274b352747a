// TDataFile: the record cache in use, writing back, and change detection.
#include <algorithm>
#include <functional>
#include <cstring>

#include "byte_order.h"
#include "data_file.h"
#include "errors.h"
#include "operation_scope.h"

namespace kelmar {

namespace {

// Appending slot n needs n + 1 <= 100000000 and n * record size <= 2000000000.
constexpr uint64_t kMaxSlotNumber = 100000000;
constexpr uint64_t kMaxSlotBytes = 2000000000;

}  // namespace

TRecord* TDataFile::TakeCacheEntry() {
  TRecord* entry = recordCache_.TakeEntry();
  if (!entry) {
    FlushRecordBuffers();
    entry = recordCache_.TakeEntry();
  }
  if (!entry) Fail(errRecordBuffersCorrupt);
  return entry;
}

void TDataFile::PinRecord(TRecord* entry) {
  if (!TRecordCache::CanPin(entry)) Fail(errRecordBuffersCorrupt);
  recordCache_.Pin(entry);
  // Computed values are not evaluated (the area is empty): always current.
  entry->ComputedValid = true;
}

void TDataFile::ReleaseRecordBuffer(TRecord* entry) {
  if (entry) recordCache_.Unpin(entry);
}

void TDataFile::LoadRecord(TRecord& entry, const uint8_t* stored, uint32_t recordNumber) {
  std::memcpy(entry.Buffer.data(), stored, recordSize_);
  std::fill(entry.Buffer.begin() + recordSize_, entry.Buffer.end(), 0);
  ScrambleRecord(entry.Buffer);
  entry.StoredLink = GetU32(entry.Buffer.data() + 1);
  if (entry.Buffer[0] == 0) PutU32(entry.Buffer.data() + 1, recordNumber);
  entry.OnDisk = true;
  entry.Changed = false;
  entry.ComputedValid = true;
}

void TDataFile::CollectReadSlots(uint32_t recordNumber, TReadAhead readAhead, bool forward) {
  aheadSlots_.clear();
  aheadSlots_.push_back(recordNumber);
  if (readAhead == TReadAhead::None || readAheadCount_ <= 1) return;
  const uint32_t slots = SlotCount();
  if (readAhead == TReadAhead::IndexOrder && !PhysicalOrder()) {
    // Neighbouring keys may name slots anywhere in the file: the records the
    // index gives next are read now, under this same read, up to the
    // read-ahead count; those already cached are left as they are.
    IndexRecordsAhead(readAheadCount_ - 1, forward, aheadSlots_);
    const auto kept = std::remove_if(aheadSlots_.begin() + 1, aheadSlots_.end(), [&](uint32_t n) {
      return n == 0 || n > slots || n == recordNumber || recordCache_.Find(n) != nullptr;
    });
    aheadSlots_.erase(kept, aheadSlots_.end());
    return;
  }
  uint32_t count = readAheadCount_;
  if (readAhead == TReadAhead::IndexOrder) count = std::min(count, IndexRunLength(count, forward));
  // The run stays inside the slots, whichever way it reads.
  const uint32_t room = forward ? slots - recordNumber + 1 : recordNumber;
  count = std::max<uint32_t>(1, std::min(count, room));
  for (uint32_t i = 1; i < count; ++i) aheadSlots_.push_back(forward ? recordNumber + i : recordNumber - i);
}

bool TDataFile::GetRecordBuffer(uint32_t recordNumber, TRecord*& entry, TReadAhead readAhead, bool forward) {
  entry = nullptr;
  if (recordNumber == 0) return true;
  if (!IsOpen()) Fail(errFileInUse);
  const uint32_t next = static_cast<uint32_t>(std::max(header_.NextRecordNumber, 1));

  if (recordNumber == next) {
    if (uint64_t{recordNumber} + 1 > kMaxSlotNumber || uint64_t{recordNumber} * recordSize_ > kMaxSlotBytes)
      Fail(errDataFileFull);
    TRecord* fresh = TakeCacheEntry();
    TRecordCache::ClearBuffer(*fresh);
    recordCache_.Assign(fresh, recordNumber);
    PutU32(fresh->Buffer.data() + 1, recordNumber);
    // A new slot counts in the header from now on, so its bytes must reach
    // the file whatever the caller does with it.
    recordCache_.MarkChanged(fresh);
    PinRecord(fresh);
    ++header_.NextRecordNumber;
    headerChanged_ = true;
    entry = fresh;
    return true;
  }
  if (recordNumber > next) Fail(errReadFile);

  if (TRecord* cached = recordCache_.Find(recordNumber)) {
    PinRecord(cached);
    recordCache_.MoveToFront(cached);
    ++counters_.CacheHits;
    entry = cached;
    return true;
  }

  if (!strictChangeDetection_ && locks_->BeginRead()) return false;
  ++counters_.CacheMisses;
  CollectReadSlots(recordNumber, readAhead, forward);
  ReadRecordSlots();
  TRecord* loaded = recordCache_.Find(recordNumber);
  PinRecord(loaded);
  recordCache_.MoveToFront(loaded);
  entry = loaded;
  return true;
}

void TDataFile::CacheRecordCopy(const TRecord& from) {
  if (recordCache_.Find(from.RecordNumber)) return;
  TRecord* entry = TakeCacheEntry();
  recordCache_.Assign(entry, from.RecordNumber);
  // Only what the copy leaves is cleared: the bytes are written once.
  const size_t copied = std::min(from.Buffer.size(), entry->Buffer.size());
  std::copy_n(from.Buffer.begin(), copied, entry->Buffer.begin());
  std::fill(entry->Buffer.begin() + static_cast<std::ptrdiff_t>(copied), entry->Buffer.end(), 0);
  entry->Changed = false;
  entry->ComputedValid = true;
}

void TDataFile::ReadRecordSlots() {
  const uint32_t recordNumber = aheadSlots_.front();
  if (aheadSlots_.size() == 1) {
    // One record (a lookup's): no run to order, place or mark.
    if (runBuffer_.size() < recordSize_) runBuffer_.resize(recordSize_);
    file_.SeekFile(static_cast<int32_t>(RecordOffset(recordNumber)), 0);
    const uint32_t got = file_.ReadBytes(runBuffer_.data(), recordSize_, Exclusive());
    ++counters_.ReadCalls;
    TRecord* wanted = TakeCacheEntry();
    recordCache_.Assign(wanted, recordNumber);
    if (got == recordSize_) {
      LoadRecord(*wanted, runBuffer_.data(), recordNumber);
    } else {
      TRecordCache::ClearBuffer(*wanted);
      PutU32(wanted->Buffer.data() + 1, recordNumber);
      wanted->ComputedValid = true;
    }
    return;
  }
  sortedSlots_.assign(aheadSlots_.begin(), aheadSlots_.end());
  // A run in slot order comes sorted one way or the other already.
  if (std::is_sorted(sortedSlots_.begin(), sortedSlots_.end(), std::greater<>()))
    std::reverse(sortedSlots_.begin(), sortedSlots_.end());
  else if (!std::is_sorted(sortedSlots_.begin(), sortedSlots_.end()))
    std::sort(sortedSlots_.begin(), sortedSlots_.end());
  sortedSlots_.erase(std::unique(sortedSlots_.begin(), sortedSlots_.end()), sortedSlots_.end());
  // Only grows: every byte read into is read before it is looked at.
  if (runBuffer_.size() < sortedSlots_.size() * size_t{recordSize_})
    runBuffer_.resize(sortedSlots_.size() * size_t{recordSize_});

  // One read per run of consecutive slots, in file order. Only an exclusive
  // table may find its file shorter than its slots (its newest records may
  // still wait in the cache); what lies beyond the end is not loaded.
  size_t readSlots = 0;  // sortedSlots_[0 .. readSlots) hold their bytes
  for (size_t start = 0; start < sortedSlots_.size();) {
    size_t end = start + 1;
    while (end < sortedSlots_.size() && sortedSlots_[end] == sortedSlots_[end - 1] + 1) ++end;
    const uint32_t bytes = static_cast<uint32_t>((end - start) * recordSize_);
    file_.SeekFile(static_cast<int32_t>(RecordOffset(sortedSlots_[start])), 0);
    const uint32_t got = file_.ReadBytes(runBuffer_.data() + start * recordSize_, bytes, Exclusive());
    ++counters_.ReadCalls;
    readSlots = start + got / recordSize_;
    if (got < bytes) break;
    start = end;
  }
  // Consecutive slots (a run in slot order) are placed by subtraction.
  const bool oneRun = sortedSlots_.back() - sortedSlots_.front() + 1 == sortedSlots_.size();
  auto storedAt = [&](uint32_t number) -> const uint8_t* {
    const size_t i = oneRun ? number - sortedSlots_.front()
                            : static_cast<size_t>(std::lower_bound(sortedSlots_.begin(), sortedSlots_.end(), number) -
                                                  sortedSlots_.begin());
    return i < readSlots ? runBuffer_.data() + i * recordSize_ : nullptr;
  };

  // Marked entries are never replaced, so they keep their numbers while the
  // slots are placed: unmarking the slots' numbers unmarks them all, without
  // a walk over the whole cache.
  struct RunMarks {
    TRecordCache& cache;
    const std::vector<uint32_t>& slots;
    ~RunMarks() {
      for (uint32_t number : slots)
        if (TRecord* entry = cache.Find(number)) entry->InRun = false;
    }
  } marks{recordCache_, aheadSlots_};
  for (uint32_t number : aheadSlots_) {
    if (TRecord* cached = recordCache_.Find(number)) cached->InRun = true;
  }

  // The record asked for first: it must get an entry.
  TRecord* wanted = TakeCacheEntry();
  recordCache_.Assign(wanted, recordNumber);
  wanted->InRun = true;
  if (const uint8_t* stored = storedAt(recordNumber)) {
    LoadRecord(*wanted, stored, recordNumber);
  } else {
    TRecordCache::ClearBuffer(*wanted);
    PutU32(wanted->Buffer.data() + 1, recordNumber);
    wanted->ComputedValid = true;
  }

  // The others as far as entries are free without writing anything; the
  // farthest first, so that those nearest the record are the most recent.
  for (size_t k = aheadSlots_.size() - 1; k > 0; --k) {
    const uint32_t number = aheadSlots_[k];
    const uint8_t* stored = storedAt(number);
    if (!stored) continue;
    TRecord* slot = recordCache_.Find(number);
    if (slot) {
      if (slot->Pins > 0 || slot->Changed) continue;
      recordCache_.MoveToFront(slot);
    } else {
      slot = recordCache_.TakeEntry();
      if (!slot) continue;
      recordCache_.Assign(slot, number);
      slot->InRun = true;
    }
    LoadRecord(*slot, stored, number);
  }
}

bool TDataFile::FlushRecordBuffers() {
  std::vector<TRecord*> writable = recordCache_.CollectWritable();
  if (writable.empty()) return false;
  for (size_t start = 0; start < writable.size();) {
    size_t end = start + 1;
    while (end < writable.size() && writable[end]->RecordNumber == writable[end - 1]->RecordNumber + 1) ++end;
    // Every byte of the run is copied in: the kept buffer is never cleared.
    const size_t bytes = (end - start) * recordSize_;
    if (writeRun_.size() < bytes) writeRun_.resize(bytes);
    for (size_t i = start; i < end; ++i) {
      uint8_t* at = writeRun_.data() + (i - start) * recordSize_;
      std::memcpy(at, writable[i]->Buffer.data(), recordSize_);
      ScrambleRecord(std::span<uint8_t>(at, recordSize_));
    }
    file_.SeekFile(static_cast<int32_t>(RecordOffset(writable[start]->RecordNumber)), 0);
    file_.WriteBytes(writeRun_.data(), static_cast<uint32_t>(bytes));
    ++counters_.WriteCalls;
    // Cleared only once written: a failed write leaves the buffers to write.
    for (size_t i = start; i < end; ++i) {
      writable[i]->Changed = false;
      writable[i]->OnDisk = true;
      writable[i]->StoredLink = GetU32(writable[i]->Buffer.data() + 1);
    }
    start = end;
  }
  return true;
}

void TDataFile::TrimRecordCache() { recordCache_.Trim(recordCacheCapacity_, current_); }

void TDataFile::WriteAllChanges(bool trimCaches, bool forceHeader, bool keysChanged) {
  FlushRecordBuffers();
  // The data header goes before the index and BLOB headers: other programs
  // look at its counter first (CheckForChanges). That counter moves with
  // every change; the index and BLOB counters only when their file changed,
  // for they tell others to throw away their cached pages and blocks, which
  // a change of other fields or of no key leaves as they were.
  WriteHeader(forceHeader);
  if (index_.IsOpen()) WriteIndexChanges(keysChanged, forceHeader);
  if (HasBlobFields() && blob_.IsOpen()) {
    blob_.FlushBlocks();
    blob_.WriteHeader(forceHeader && blob_.BlocksWrittenSinceHeader());
  }
  if (trimCaches) {
    TrimRecordCache();
    TrimIndexCaches();
    if (blob_.IsOpen()) blob_.TrimBlockCache();
  }
}

void TDataFile::ReloadAll(bool trimCaches) {
  countersInStep_ = false;
  ReadHeader();
  if (index_.IsOpen()) index_.ReadHeader();
  if (HasBlobFields() && blob_.IsOpen()) {
    blob_.InvalidateBlocks();
    blob_.ReadHeader();
  }
  if (trimCaches) {
    TrimIndexCaches();
    if (blob_.IsOpen()) blob_.TrimBlockCache();
  }
  // Records and pages go, and the cursor finds its place in what is read.
  RefreshAfterChanges();
  LoadCurrentRecord();
  if (trimCaches) TrimRecordCache();
}

void TDataFile::FlushToDisk() {
  if (!IsOpen() || forceBufferFlush_ || ReadOnly()) return;
  file_.FlushFile();
  if (index_.IsOpen()) index_.FlushFile();
  if (HasBlobFields() && blob_.IsOpen()) blob_.FlushFile();
}

void TDataFile::DiscardRecordCaches() {
  current_ = nullptr;
  recordCache_.InvalidateAll();
}

bool TDataFile::CheckForChanges() {
  if (!IsOpen()) return false;
  // Every change of a shared table writes the data header first, its counter
  // moved, and the index and BLOB headers after it inside the same write
  // bracket. So while the data counter stands where the last bracket left
  // all three, neither of the others has moved, and one read answers.
  const bool dataChanged = HeaderChanged();
  if (!dataChanged && countersInStep_) return false;
  // In step again only once every counter was compared and every refresh ran.
  countersInStep_ = false;
  bool refreshed = true;
  if (index_.IsOpen() && index_.HeaderChanged()) {
    // The index header decides: its keys are what the cursor stands on.
    if (!dataChanged) ReadHeader();
    RefreshAfterChanges();
  } else if (dataChanged) {
    RefreshAfterChanges();
  } else {
    refreshed = HasBlobFields() && blob_.IsOpen() && blob_.CheckForChanges();
  }
  countersInStep_ = true;
  return refreshed;
}

void TDataFile::Refresh() {
  if (!IsOpen()) return;
  TReadBracket bracket(*locks_, true);
  if (!bracket.Refreshed()) SyncCursor();
  LoadCurrentRecord();
  bracket.Complete();
}

void TDataFile::ReleaseCurrentRecord() {
  if (current_) ReleaseRecordBuffer(current_);
  current_ = nullptr;
}

// --- Record locks -------------------------------------------------------------

void TDataFile::LockRecord(uint32_t recordNumber) {
  if (!IsOpen()) Fail(errFileInUse);
  // The lock begins a read (unless strict) to see the record as it is now.
  TReadBracket bracket(*locks_, false);
  locks_->LockRecord(recordNumber);
  bracket.Complete();
}

void TDataFile::UnlockRecord(uint32_t recordNumber) {
  if (!IsOpen()) Fail(errFileInUse);
  locks_->UnlockRecord(recordNumber);
}

}  // namespace kelmar
