#include "system_list.h"

#include <algorithm>
#include <new>
#include <utility>

#include "errors.h"

namespace kelmar {

namespace {

[[noreturn]] void ListError(const char* what, int64_t value) {
  throw EListError(std::string("List ") + what + " out of bounds (" + std::to_string(value) + ")");
}

}  // namespace

void TSystemList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= count_) ListError("index", index);
}

void* TSystemList::Get(int32_t index) const {
  CheckIndex(index);
  return items_[index];
}

void TSystemList::Put(int32_t index, void* item) {
  CheckIndex(index);
  items_[index] = item;
}

void TSystemList::Grow() {
  int32_t capacity = Capacity();
  int32_t delta = capacity > 64 ? capacity / 4 : capacity > 8 ? 16 : 4;
  int64_t wanted = int64_t{capacity} + delta;
  // The last step stops at the limit instead of jumping over it.
  if (capacity < MaxListSize && wanted > MaxListSize) wanted = MaxListSize;
  if (wanted > MaxListSize) ListError("capacity", wanted);
  SetCapacity(static_cast<int32_t>(wanted));
}

int32_t TSystemList::Add(void* item) {
  if (count_ == Capacity()) Grow();
  items_[count_] = item;
  return count_++;
}

void TSystemList::Insert(int32_t index, void* item) {
  if (index < 0 || index > count_) ListError("index", index);
  if (count_ == Capacity()) Grow();
  std::move_backward(items_.begin() + index, items_.begin() + count_, items_.begin() + count_ + 1);
  items_[index] = item;
  ++count_;
}

void TSystemList::Delete(int32_t index) {
  CheckIndex(index);
  std::move(items_.begin() + index + 1, items_.begin() + count_, items_.begin() + index);
  items_[--count_] = nullptr;
}

void TSystemList::Move(int32_t from, int32_t to) {
  if (from == to) return;
  CheckIndex(to);
  void* item = Get(from);
  if (from < to)
    std::move(items_.begin() + from + 1, items_.begin() + to + 1, items_.begin() + from);
  else
    std::move_backward(items_.begin() + to, items_.begin() + from, items_.begin() + from + 1);
  items_[to] = item;
}

void* TSystemList::Last() const { return Get(count_ - 1); }

int32_t TSystemList::IndexOf(const void* item) const {
  auto end = items_.begin() + count_;
  auto it = std::find(items_.begin(), end, item);
  return it == end ? -1 : static_cast<int32_t>(it - items_.begin());
}

int32_t TSystemList::Remove(const void* item) {
  int32_t index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

void TSystemList::Clear() {
  count_ = 0;
  std::vector<void*>().swap(items_);
}

void TSystemList::SetCount(int32_t count) {
  if (count < 0 || count > MaxListSize) ListError("count", count);
  if (count > Capacity()) SetCapacity(count);
  if (count > count_)
    std::fill(items_.begin() + count_, items_.begin() + count, nullptr);
  else
    std::fill(items_.begin() + count, items_.begin() + count_, nullptr);
  count_ = count;
}

void TSystemList::SetCapacity(int32_t capacity) {
  if (capacity < count_ || capacity > MaxListSize) ListError("capacity", capacity);
  if (capacity == Capacity()) return;
  try {
    items_.resize(static_cast<size_t>(capacity), nullptr);
    items_.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    RaiseEngineError(errOutOfMemory);
  }
}

void TSystemList::Sort(const TListSortCompare& compare) {
  if (count_ > 1) QuickSort(0, count_ - 1, compare);
}

// Hoare partitioning around the middle item's value. The scans are bounded by
// the range itself, so an inconsistent comparison cannot run them off the
// ends; each pass shrinks both sides, so it always ends. The smaller side is
// sorted by recursion and the larger by the loop, keeping the depth
// logarithmic.
void TSystemList::QuickSort(int32_t lo, int32_t hi, const TListSortCompare& compare) {
  while (lo < hi) {
    int32_t i = lo;
    int32_t j = hi;
    void* pivot = items_[lo + (hi - lo) / 2];
    while (i <= j) {
      while (i < hi && compare(items_[i], pivot) < 0) ++i;
      while (j > lo && compare(items_[j], pivot) > 0) --j;
      if (i <= j) {
        std::swap(items_[i], items_[j]);
        ++i;
        --j;
      }
    }
    if (j - lo < hi - i) {
      if (lo < j) QuickSort(lo, j, compare);
      lo = i;
    } else {
      if (i < hi) QuickSort(i, hi, compare);
      hi = j;
    }
  }
}

}  // namespace kelmar
