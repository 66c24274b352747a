/*
 * Buffers are allocated one by one until capacity is reached; after that TakeEntry recycles the
 * oldest entry that is free to go. A caller takes an entry, numbers it with Assign, and pins or
 * marks it as needed. The use-order links, the number table and the pinned and changed lists all
 * point into store_, so whatever frees entries must first remove them from the other four.
 */
#include "record_cache.h"

#include <algorithm>

namespace kelmar {

void TRecordCache::Reset(uint32_t bufferSize, size_t capacity) {
  Clear();
  bufferSize_ = bufferSize;
  capacity_ = capacity;
  byNumber_.Clear(capacity);
}

void TRecordCache::Clear() {
  pinned_.clear();
  changed_.clear();
  byNumber_.Clear(capacity_);
  store_.clear();
  newest_ = oldest_ = nullptr;
}

// A missing neighbour means the entry stood at that end, so newest_ or oldest_ is moved instead.
void TRecordCache::Unlink(TEntry* entry) {
  (entry->Newer ? entry->Newer->Older : newest_) = entry->Older;
  (entry->Older ? entry->Older->Newer : oldest_) = entry->Newer;
  entry->Newer = entry->Older = nullptr;
}

void TRecordCache::LinkFront(TEntry* entry) {
  entry->Newer = nullptr;
  entry->Older = newest_;
  (newest_ ? newest_->Newer : oldest_) = entry;
  newest_ = entry;
}

void TRecordCache::Forget(TRecord& entry) {
  if (entry.RecordNumber == 0) return;
  // Only where the number names this entry: a later holder keeps its own.
  if (TRecord** found = byNumber_.Find(entry.RecordNumber); found && *found == &entry) byNumber_.Erase(found);
  entry.RecordNumber = 0;
}

void TRecordCache::ClearEntry(TRecord& entry) {
  Forget(entry);
  // ChangeListed is left as it is: the entry may still sit in changed_, and a false flag would let
  // MarkChanged list it twice.
  entry.Changed = false;
  entry.Pins = 0;
  entry.ComputedValid = false;
  entry.InRun = false;
  entry.OnDisk = false;
}

void TRecordCache::ClearBuffer(TRecord& entry) { std::fill(entry.Buffer.begin(), entry.Buffer.end(), 0); }

TRecord* TRecordCache::TakeEntry() {
  if (store_.size() < capacity_) {
    store_.push_back(std::make_unique<TEntry>());
    TEntry* entry = store_.back().get();
    entry->Buffer.assign(bufferSize_, 0);
    LinkFront(entry);
    return entry;
  }
  for (TEntry* entry = oldest_; entry; entry = entry->Newer) {
    if (entry->Changed || entry->Pins > 0 || entry->InRun) continue;
    ClearEntry(*entry);
    MoveToFront(entry);
    return entry;
  }
  return nullptr;
}

void TRecordCache::Assign(TRecord* entry, uint32_t recordNumber) {
  Forget(*entry);
  entry->RecordNumber = recordNumber;
  // If the number is already in the table, it is redirected to this entry.
  if (recordNumber != 0 && !byNumber_.Insert(recordNumber, entry)) *byNumber_.Find(recordNumber) = entry;
}

void TRecordCache::Pin(TRecord* entry) {
  if (entry->Pins++ == 0) pinned_.push_back(entry);
}

void TRecordCache::Unpin(TRecord* entry) {
  // Two pins need two calls: 2 to 1 returns here, 1 to 0 goes on to unlist. The zero test keeps
  // the unsigned count from wrapping.
  if (entry->Pins == 0 || --entry->Pins != 0) return;
  auto it = std::find(pinned_.begin(), pinned_.end(), entry);
  if (it == pinned_.end()) return;
  *it = pinned_.back();
  pinned_.pop_back();
}

void TRecordCache::UnpinAll() {
  for (TRecord* entry : pinned_) entry->Pins = 0;
  pinned_.clear();
}

void TRecordCache::MarkChanged(TRecord* entry) {
  entry->Changed = true;
  if (entry->ChangeListed) return;
  entry->ChangeListed = true;
  changed_.push_back(entry);
}

void TRecordCache::PruneLists() {
  std::erase_if(changed_, [](TRecord* entry) {
    if (entry->Changed) return false;
    // Without this reset, a later MarkChanged would not list the entry again.
    entry->ChangeListed = false;
    return true;
  });
}

std::vector<TRecord*> TRecordCache::CollectWritable() {
  PruneLists();
  std::vector<TRecord*> result;
  for (TRecord* entry : changed_) {
    // Entries passed over stay in changed_ for a later call.
    if (entry->RecordNumber != 0 && entry->Pins == 0 && !entry->InRun) result.push_back(entry);
  }
  std::sort(result.begin(), result.end(),
            [](const TRecord* a, const TRecord* b) { return a->RecordNumber < b->RecordNumber; });
  return result;
}

void TRecordCache::InvalidateAll() {
  for (auto& entry : store_) {
    entry->RecordNumber = 0;  // the table is emptied whole below
    ClearEntry(*entry);
    ClearBuffer(*entry);
    entry->ChangeListed = false;
  }
  pinned_.clear();
  changed_.clear();
  byNumber_.Clear(capacity_);
}

void TRecordCache::ClearRunMarks() {
  for (auto& entry : store_) entry->InRun = false;
}

void TRecordCache::Trim(size_t capacity, TRecord* keep) {
  if (keep) MoveToFront(keep);
  // Clean entries must leave changed_ before any are freed, or the list would keep dangling
  // pointers.
  PruneLists();
  // The comparison prevents unsigned wraparound: 10 entries trimmed to 7 give 3, trimmed to 12
  // give 0.
  size_t excess = store_.size() > capacity ? store_.size() - capacity : 0;
  std::vector<const TRecord*> dropped;
  for (TEntry* entry = oldest_; excess > 0 && entry;) {
    // Read first, because Unlink nulls the link.
    TEntry* newer = entry->Newer;
    if (entry != keep && !entry->Changed && entry->Pins == 0 && !entry->InRun) {
      Forget(*entry);
      Unlink(entry);
      dropped.push_back(entry);
      --excess;
    }
    entry = newer;
  }
  if (!dropped.empty()) {
    std::sort(dropped.begin(), dropped.end());
    std::erase_if(store_, [&](const std::unique_ptr<TEntry>& entry) {
      return std::binary_search(dropped.begin(), dropped.end(), entry.get());
    });
  }
  // Set even if too few entries could go; TakeEntry then only reuses until the store is below it.
  capacity_ = capacity;
}

}  // namespace kelmar
