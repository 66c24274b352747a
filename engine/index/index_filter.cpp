/*
 * Narrows a record bitmap by running a predicate over records, and keeps the list that owns a
 * cursor's filters and finds them by handle. A predicate filter copies the start bitmap and has
 * the host scan its set bits; a later change to one record goes through TestRecord, which asks the
 * filter's own Accepts. Filters enter the list disabled, so SetEnabled must follow Add before
 * AnyEnabled counts them.
 */
#include "index_filter.h"

#include <algorithm>

namespace kelmar {

bool ScanRecordsIntoBitmap(TRecordSource& source, TRecordBitmap& bitmap, const TRecordPredicate& predicate,
                           bool onlySetBits) {
  const uint32_t slots = std::min(bitmap.Slots(), source.SlotCount());
  std::vector<uint8_t> buffer;
  if (onlySetBits) {
    // Record numbers start at 1, so 0 can both start the walk and mark its end. With 10 bitmap
    // slots and 7 in the source, the walk stops at the first set bit above 7 and leaves bits 8 to
    // 10 as they were.
    for (uint32_t r = bitmap.Next(0); r != 0 && r <= slots; r = bitmap.Next(r)) {
      switch (source.ReadRecord(r, buffer)) {
        case TRecordRead::Restart: return false;
        case TRecordRead::Deleted: bitmap.Clear(r); break;
        case TRecordRead::Active:
          if (!predicate(r, buffer)) bitmap.Clear(r);
          break;
      }
    }
    return true;
  }
  bitmap.Fill(true);
  for (uint32_t r = 1; r <= slots; ++r) {
    switch (source.ReadRecord(r, buffer)) {
      case TRecordRead::Restart: return false;
      case TRecordRead::Deleted: break;
      case TRecordRead::Active:
        if (!predicate(r, buffer)) bitmap.Clear(r);
        break;
    }
  }
  return true;
}

void TestRecordAgainstFilter(std::span<const uint8_t> record, uint32_t recordNumber, const TRecordPredicate& predicate,
                             TRecordBitmap& bitmap) {
  bitmap.Set(recordNumber);
  if (!predicate(recordNumber, record)) bitmap.Clear(recordNumber);
}

void TIndexFilter::TestRecord(TFilterHost& host, uint32_t slots, uint32_t recordNumber,
                              std::span<const uint8_t> record) {
  // The maximum keeps a longer bitmap from shrinking: an unallocated one of 8 slots is resized to
  // 8 even when slots is 5.
  if (bitmap_.Slots() < slots || !bitmap_.Allocated()) bitmap_.Resize(std::max(slots, bitmap_.Slots()));
  TestRecordAgainstFilter(
      record, recordNumber, [&](uint32_t n, std::span<const uint8_t> r) { return Accepts(host, n, r); }, bitmap_);
}

bool TPredicateFilter::ComputeBitmap(TFilterHost& host, const TRecordBitmap& start) {
  // The scan with onlySetBits clears bits and sets none, so a record absent from start stays out.
  Bitmap() = start;
  return host.ScanRecordsIntoBitmap(Bitmap(), predicate_, true);
}

bool TPredicateFilter::Accepts(TFilterHost&, uint32_t recordNumber, std::span<const uint8_t> record) {
  return predicate_(recordNumber, record);
}

TFilterHandle TFilterList::Add(std::unique_ptr<TIndexFilter> filter) {
  filter->enabled_ = false;
  // Counting up before use makes the first handle 1, which leaves 0 to kAllFilters. Emptying the
  // list does not reset the counter.
  filter->handle_ = ++lastHandle_;
  filters_.push_back(std::move(filter));
  return lastHandle_;
}

bool TFilterList::Remove(TFilterHandle handle) {
  if (handle == kAllFilters) {
    filters_.clear();
    return true;
  }
  auto it = std::find_if(filters_.begin(), filters_.end(), [&](const auto& f) { return f->handle_ == handle; });
  if (it == filters_.end()) return false;
  filters_.erase(it);
  return true;
}

bool TFilterList::SetEnabled(TFilterHandle handle, bool enabled) {
  if (handle == kAllFilters) {
    for (auto& f : filters_) f->enabled_ = enabled;
    return true;
  }
  TIndexFilter* f = Find(handle);
  if (!f) return false;
  f->enabled_ = enabled;
  return true;
}

TIndexFilter* TFilterList::Find(TFilterHandle handle) const {
  if (handle == kAllFilters) return nullptr;
  for (const auto& f : filters_) {
    if (f->handle_ == handle) return f.get();
  }
  return nullptr;
}

bool TFilterList::AnyEnabled() const {
  return std::any_of(filters_.begin(), filters_.end(), [](const auto& f) { return f->enabled_; });
}

}  // namespace kelmar
