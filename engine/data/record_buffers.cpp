// TDataFile: the record cache in use, writing back, and change detection.
#include <algorithm>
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
  ++entry->Pins;
  // Computed values are not evaluated (the area is empty): always current.
  entry->ComputedValid = true;
}

void TDataFile::ReleaseRecordBuffer(TRecord* entry) {
  if (entry) TRecordCache::Unpin(entry);
}

void TDataFile::LoadRecord(TRecord& entry, const uint8_t* stored, uint32_t recordNumber) {
  std::fill(entry.Buffer.begin(), entry.Buffer.end(), 0);
  std::memcpy(entry.Buffer.data(), stored, recordSize_);
  ScrambleRecord(entry.Buffer);
  if (entry.Buffer[0] == 0) PutU32(entry.Buffer.data() + 1, recordNumber);
  entry.Changed = false;
  entry.ComputedValid = true;
}

uint32_t TDataFile::ReadRunLength(uint32_t recordNumber, TReadAhead readAhead, bool forward) {
  if (readAhead == TReadAhead::None) return 1;
  uint32_t count = readAheadCount_;
  if (readAhead == TReadAhead::IndexOrder) count = std::min(count, IndexRunLength(count, forward));
  // The run stays inside the slots, whichever way it reads.
  const uint32_t room = forward ? SlotCount() - recordNumber + 1 : recordNumber;
  return std::max<uint32_t>(1, std::min(count, room));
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
    recordCache_.Assign(fresh, recordNumber);
    PutU32(fresh->Buffer.data() + 1, recordNumber);
    // A new slot counts in the header from now on, so its bytes must reach
    // the file whatever the caller does with it.
    fresh->Changed = true;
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
  ReadRecordRun(recordNumber, ReadRunLength(recordNumber, readAhead, forward), forward);
  TRecord* loaded = recordCache_.Find(recordNumber);
  PinRecord(loaded);
  recordCache_.MoveToFront(loaded);
  entry = loaded;
  return true;
}

void TDataFile::ReadRecordRun(uint32_t recordNumber, uint32_t count, bool forward) {
  const uint32_t first = forward ? recordNumber : recordNumber - count + 1;
  runBuffer_.resize(size_t{count} * recordSize_);
  SeekFile(static_cast<int32_t>(RecordOffset(first)), 0);
  // Only an exclusive table may find its file shorter than its slots: its
  // newest records may still wait in the cache.
  const uint32_t got = ReadBytes(runBuffer_.data(), static_cast<uint32_t>(runBuffer_.size()), Exclusive());
  ++counters_.ReadCalls;
  const uint32_t whole = got / recordSize_;

  // Marked entries are never replaced, so they keep their numbers inside the
  // run: unmarking the run's numbers unmarks them all, without a walk over
  // the whole cache.
  struct RunMarks {
    TRecordCache& cache;
    uint32_t first, count;
    ~RunMarks() {
      for (uint32_t i = 0; i < count; ++i)
        if (TRecord* entry = cache.Find(first + i)) entry->InRun = false;
    }
  } marks{recordCache_, first, count};
  for (uint32_t i = 0; i < count; ++i) {
    if (TRecord* cached = recordCache_.Find(first + i)) cached->InRun = true;
  }

  // The record asked for first: it must get an entry.
  TRecord* wanted = TakeCacheEntry();
  recordCache_.Assign(wanted, recordNumber);
  wanted->InRun = true;
  const uint32_t wantedIndex = recordNumber - first;
  if (wantedIndex < whole) {
    LoadRecord(*wanted, runBuffer_.data() + size_t{wantedIndex} * recordSize_, recordNumber);
  } else {
    PutU32(wanted->Buffer.data() + 1, recordNumber);
    wanted->ComputedValid = true;
  }

  // The others as far as entries are free without writing anything; the
  // farthest first, so that those nearest the record are the most recent.
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t i = forward ? count - 1 - k : k;
    if (i == wantedIndex || i >= whole) continue;
    const uint32_t number = first + i;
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
    LoadRecord(*slot, runBuffer_.data() + size_t{i} * recordSize_, number);
  }
}

bool TDataFile::FlushRecordBuffers() {
  std::vector<TRecord*> writable = recordCache_.CollectWritable();
  if (writable.empty()) return false;
  std::vector<uint8_t> out;
  for (size_t start = 0; start < writable.size();) {
    size_t end = start + 1;
    while (end < writable.size() && writable[end]->RecordNumber == writable[end - 1]->RecordNumber + 1) ++end;
    out.resize((end - start) * recordSize_);
    for (size_t i = start; i < end; ++i) {
      uint8_t* at = out.data() + (i - start) * recordSize_;
      std::memcpy(at, writable[i]->Buffer.data(), recordSize_);
      ScrambleRecord(std::span<uint8_t>(at, recordSize_));
    }
    SeekFile(static_cast<int32_t>(RecordOffset(writable[start]->RecordNumber)), 0);
    WriteBytes(out.data(), static_cast<uint32_t>(out.size()));
    ++counters_.WriteCalls;
    // Cleared only once written: a failed write leaves the buffers to write.
    for (size_t i = start; i < end; ++i) writable[i]->Changed = false;
    start = end;
  }
  return true;
}

void TDataFile::TrimRecordCache() { recordCache_.Trim(recordCacheCapacity_, current_); }

void TDataFile::WriteAllChanges(bool trimCaches, bool forceHeader, bool keysChanged) {
  FlushRecordBuffers();
  WriteHeader(forceHeader);
  if (index_.IsOpen()) WriteIndexChanges(forceHeader || keysChanged);
  if (HasBlobFields() && blob_.IsOpen()) {
    blob_.FlushBlocks();
    blob_.WriteHeader(forceHeader);
  }
  if (trimCaches) {
    TrimRecordCache();
    TrimIndexCaches();
    if (blob_.IsOpen()) blob_.TrimBlockCache();
  }
}

void TDataFile::ReloadAll(bool trimCaches) {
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
  FlushFile();
  if (index_.IsOpen()) index_.FlushFile();
  if (HasBlobFields() && blob_.IsOpen()) blob_.FlushFile();
}

void TDataFile::DiscardRecordCaches() {
  current_ = nullptr;
  recordCache_.InvalidateAll();
}

bool TDataFile::CheckForChanges() {
  if (!IsOpen()) return false;
  if (index_.IsOpen() && index_.HeaderChanged()) {
    // The data header moves with every change too, but the index header is
    // the one that decides: its keys are what the cursor stands on.
    ReadHeader();
    RefreshAfterChanges();
    return true;
  }
  if (HeaderChanged()) {
    RefreshAfterChanges();
    return true;
  }
  if (HasBlobFields() && blob_.IsOpen() && blob_.CheckForChanges()) return true;
  return false;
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
