#include "record_store.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "byte_order.h"
#include "errors.h"
#include "scrambler.h"

namespace kelmar {

namespace {

// Appending slot n needs n + 1 <= 100000000 and n * record size <= 2000000000.
constexpr uint64_t kMaxSlotNumber = 100000000;
constexpr uint64_t kMaxSlotBytes = 2000000000;

}  // namespace

void TRecordStore::Open(const TLayout& layout, TTableLocks& locks) {
  locks_ = &locks;
  slotAreaStart_ = layout.SlotAreaStart;
  recordSize_ = layout.RecordSize;
  readAheadCount_ = layout.ReadAheadCount;
  capacity_ = layout.CacheCapacity;
  strictChangeDetection_ = layout.StrictChangeDetection;
  cache_.Reset(layout.BufferSize, capacity_);
  current_ = nullptr;
  counters_ = {};
}

void TRecordStore::Close() {
  cache_.Clear();
  current_ = nullptr;
  runBuffer_.clear();
  runBuffer_.shrink_to_fit();
  writeRun_.clear();
  writeRun_.shrink_to_fit();
  slotAreaStart_ = recordSize_ = readAheadCount_ = capacity_ = 0;
}

void TRecordStore::ScrambleRecord(std::span<uint8_t> record) const {
  if (!header_.Get().Encrypted) return;
  const TScrambleSeeds seeds = DataSeeds();
  ScrambleBytes(record.data(), std::min<size_t>(record.size(), recordSize_), seeds.A, seeds.B);
}

TRecord* TRecordStore::TakeCacheEntry() {
  TRecord* entry = cache_.TakeEntry();
  if (!entry) {
    FlushRecordBuffers();
    entry = cache_.TakeEntry();
  }
  if (!entry) file_.Fail(errRecordBuffersCorrupt);
  return entry;
}

void TRecordStore::PinRecord(TRecord* entry) {
  if (!TRecordCache::CanPin(entry)) file_.Fail(errRecordBuffersCorrupt);
  cache_.Pin(entry);
  // Computed values are not evaluated (the area is empty): always current.
  entry->ComputedValid = true;
}

void TRecordStore::LoadRecord(TRecord& entry, const uint8_t* stored, uint32_t recordNumber) {
  std::memcpy(entry.Buffer.data(), stored, recordSize_);
  std::fill(entry.Buffer.begin() + recordSize_, entry.Buffer.end(), 0);
  ScrambleRecord(entry.Buffer);
  entry.StoredLink = GetU32(entry.Buffer.data() + 1);
  if (entry.Buffer[0] == 0) PutU32(entry.Buffer.data() + 1, recordNumber);
  entry.OnDisk = true;
  entry.Changed = false;
  entry.ComputedValid = true;
}

void TRecordStore::CollectReadSlots(uint32_t recordNumber, TReadAhead readAhead, bool forward) {
  aheadSlots_.clear();
  aheadSlots_.push_back(recordNumber);
  if (readAhead == TReadAhead::None || readAheadCount_ <= 1) return;
  const uint32_t slots = SlotCount();
  if (readAhead == TReadAhead::IndexOrder && !link_.PhysicalOrder()) {
    // Neighbouring keys may name slots anywhere in the file: the records the
    // index gives next are read now, under this same read, up to the
    // read-ahead count; those already cached are left as they are.
    link_.IndexRecordsAhead(readAheadCount_ - 1, forward, aheadSlots_);
    const auto kept = std::remove_if(aheadSlots_.begin() + 1, aheadSlots_.end(), [&](uint32_t n) {
      return n == 0 || n > slots || n == recordNumber || cache_.Find(n) != nullptr;
    });
    aheadSlots_.erase(kept, aheadSlots_.end());
    return;
  }
  uint32_t count = readAheadCount_;
  if (readAhead == TReadAhead::IndexOrder) count = std::min(count, link_.IndexRunLength(count, forward));
  // The run stays inside the slots, whichever way it reads.
  const uint32_t room = forward ? slots - recordNumber + 1 : recordNumber;
  count = std::max<uint32_t>(1, std::min(count, room));
  for (uint32_t i = 1; i < count; ++i) aheadSlots_.push_back(forward ? recordNumber + i : recordNumber - i);
}

bool TRecordStore::GetRecordBuffer(uint32_t recordNumber, TRecord*& entry, TReadAhead readAhead, bool forward) {
  entry = nullptr;
  if (recordNumber == 0) return true;
  if (!file_.IsOpen()) file_.Fail(errFileInUse);
  const uint32_t next = static_cast<uint32_t>(std::max(header_.Get().NextRecordNumber, 1));

  if (recordNumber == next) {
    if (uint64_t{recordNumber} + 1 > kMaxSlotNumber || uint64_t{recordNumber} * recordSize_ > kMaxSlotBytes)
      file_.Fail(errDataFileFull);
    TRecord* fresh = TakeCacheEntry();
    TRecordCache::ClearBuffer(*fresh);
    cache_.Assign(fresh, recordNumber);
    PutU32(fresh->Buffer.data() + 1, recordNumber);
    // A new slot counts in the header from now on, so its bytes must reach
    // the file whatever the caller does with it.
    cache_.MarkChanged(fresh);
    PinRecord(fresh);
    ++header_.Edit().NextRecordNumber;
    header_.MarkChanged();
    entry = fresh;
    return true;
  }
  if (recordNumber > next) file_.Fail(errReadFile);

  if (TRecord* cached = cache_.Find(recordNumber)) {
    PinRecord(cached);
    cache_.MoveToFront(cached);
    ++counters_.CacheHits;
    entry = cached;
    return true;
  }

  if (!strictChangeDetection_ && locks_->BeginRead()) return false;
  ++counters_.CacheMisses;
  CollectReadSlots(recordNumber, readAhead, forward);
  ReadRecordSlots();
  TRecord* loaded = cache_.Find(recordNumber);
  PinRecord(loaded);
  cache_.MoveToFront(loaded);
  entry = loaded;
  return true;
}

void TRecordStore::CacheRecordCopy(const TRecord& from) {
  if (cache_.Find(from.RecordNumber)) return;
  TRecord* entry = TakeCacheEntry();
  cache_.Assign(entry, from.RecordNumber);
  // Only what the copy leaves is cleared: the bytes are written once.
  const size_t copied = std::min(from.Buffer.size(), entry->Buffer.size());
  std::copy_n(from.Buffer.begin(), copied, entry->Buffer.begin());
  std::fill(entry->Buffer.begin() + static_cast<std::ptrdiff_t>(copied), entry->Buffer.end(), 0);
  entry->Changed = false;
  entry->ComputedValid = true;
}

void TRecordStore::ReadRecordSlots() {
  const uint32_t recordNumber = aheadSlots_.front();
  if (aheadSlots_.size() == 1) {
    // One record (a lookup's): no run to order, place or mark.
    if (runBuffer_.size() < recordSize_) runBuffer_.resize(recordSize_);
    file_.SeekFile(static_cast<int32_t>(RecordOffset(recordNumber)), 0);
    const uint32_t got = file_.ReadBytes(runBuffer_.data(), recordSize_, file_.Exclusive());
    ++counters_.ReadCalls;
    TRecord* wanted = TakeCacheEntry();
    cache_.Assign(wanted, recordNumber);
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
    const uint32_t got = file_.ReadBytes(runBuffer_.data() + start * recordSize_, bytes, file_.Exclusive());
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
  } marks{cache_, aheadSlots_};
  for (uint32_t number : aheadSlots_) {
    if (TRecord* cached = cache_.Find(number)) cached->InRun = true;
  }

  // The record asked for first: it must get an entry.
  TRecord* wanted = TakeCacheEntry();
  cache_.Assign(wanted, recordNumber);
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
    TRecord* slot = cache_.Find(number);
    if (slot) {
      if (slot->Pins > 0 || slot->Changed) continue;
      cache_.MoveToFront(slot);
    } else {
      slot = cache_.TakeEntry();
      if (!slot) continue;
      cache_.Assign(slot, number);
      slot->InRun = true;
    }
    LoadRecord(*slot, stored, number);
  }
}

bool TRecordStore::FlushRecordBuffers() {
  std::vector<TRecord*> writable = cache_.CollectWritable();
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

void TRecordStore::DiscardRecordCaches() {
  current_ = nullptr;
  cache_.InvalidateAll();
}

void TRecordStore::KeepRecordForUndo(const TRecord& entry) {
  // Under the write lock the cache holds what the file holds: the change
  // check of BeginWrite threw away every entry another program outdated.
  if (!file_.UndoActive() || entry.Changed || !entry.OnDisk) return;
  undoRecord_.assign(entry.Buffer.begin(), entry.Buffer.begin() + recordSize_);
  PutU32(undoRecord_.data() + 1, entry.StoredLink);
  ScrambleRecord(undoRecord_);
  file_.KeepKnownBytes(RecordOffset(entry.RecordNumber), undoRecord_);
}

}  // namespace kelmar
