#include "record_cache.h"

#include <algorithm>

namespace kelmar {

void TRecordCache::Reset(TDataFile* table, uint32_t bufferSize, size_t capacity) {
  Clear();
  table_ = table;
  bufferSize_ = bufferSize;
  capacity_ = capacity;
}

void TRecordCache::Clear() {
  pinned_.clear();
  changed_.clear();
  byNumber_.clear();
  byEntry_.clear();
  entries_.clear();
}

TRecord* TRecordCache::Find(uint32_t recordNumber) const {
  if (recordNumber == 0) return nullptr;
  auto it = byNumber_.find(recordNumber);
  return it == byNumber_.end() ? nullptr : &*it->second;
}

TRecordCache::List::iterator TRecordCache::Locate(TRecord* entry) { return byEntry_.at(entry); }

void TRecordCache::MoveToFront(TRecord* entry) { entries_.splice(entries_.begin(), entries_, Locate(entry)); }

void TRecordCache::ClearEntry(TRecord& entry) {
  if (entry.RecordNumber != 0) byNumber_.erase(entry.RecordNumber);
  entry.RecordNumber = 0;
  entry.Changed = false;
  entry.Pins = 0;
  entry.ComputedValid = false;
  entry.InRun = false;
  entry.OnDisk = false;
  std::fill(entry.Buffer.begin(), entry.Buffer.end(), 0);
}

TRecord* TRecordCache::TakeEntry() {
  if (entries_.size() < capacity_) {
    entries_.emplace_front();
    TRecord& entry = entries_.front();
    entry.Table = table_;
    entry.Buffer.assign(bufferSize_, 0);
    byEntry_[&entry] = entries_.begin();
    return &entry;
  }
  for (auto it = entries_.end(); it != entries_.begin();) {
    --it;
    if (it->Changed || it->Pins > 0 || it->InRun) continue;
    ClearEntry(*it);
    entries_.splice(entries_.begin(), entries_, it);
    return &entries_.front();
  }
  return nullptr;
}

void TRecordCache::Assign(TRecord* entry, uint32_t recordNumber) {
  if (entry->RecordNumber != 0) byNumber_.erase(entry->RecordNumber);
  entry->RecordNumber = recordNumber;
  if (recordNumber != 0) byNumber_[recordNumber] = Locate(entry);
}

void TRecordCache::Pin(TRecord* entry) {
  if (entry->Pins++ == 0) pinned_.push_back(entry);
}

void TRecordCache::Unpin(TRecord* entry) {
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
    entry->ChangeListed = false;
    return true;
  });
}

std::vector<TRecord*> TRecordCache::CollectWritable() {
  PruneLists();
  std::vector<TRecord*> result;
  for (TRecord* entry : changed_) {
    if (entry->RecordNumber != 0 && entry->Pins == 0 && !entry->InRun) result.push_back(entry);
  }
  std::sort(result.begin(), result.end(),
            [](const TRecord* a, const TRecord* b) { return a->RecordNumber < b->RecordNumber; });
  return result;
}

void TRecordCache::InvalidateAll() {
  for (TRecord& entry : entries_) {
    ClearEntry(entry);
    entry.ChangeListed = false;
  }
  pinned_.clear();
  changed_.clear();
  byNumber_.clear();
}

void TRecordCache::ClearRunMarks() {
  for (TRecord& entry : entries_) entry.InRun = false;
}

void TRecordCache::Trim(size_t capacity, TRecord* keep) {
  if (keep) MoveToFront(keep);
  PruneLists();
  size_t excess = entries_.size() > capacity ? entries_.size() - capacity : 0;
  for (auto it = entries_.end(); excess > 0 && it != entries_.begin();) {
    --it;
    if (&*it == keep || it->Changed || it->Pins > 0 || it->InRun) continue;
    if (it->RecordNumber != 0) byNumber_.erase(it->RecordNumber);
    byEntry_.erase(&*it);
    it = entries_.erase(it);
    --excess;
  }
  capacity_ = capacity;
}

}  // namespace kelmar
