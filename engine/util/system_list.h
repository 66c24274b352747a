// The engine's growable list of pointers. It does not own what it points to.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelmar {

// A capacity, count or index out of bounds.
class EListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Negative when item1 sorts before item2, 0 when equal, positive after.
using TListSortCompare = std::function<int(void* item1, void* item2)>;

class TSystemList {
 public:
  static constexpr int32_t MaxListSize = 262140;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(items_.size()); }
  // The slots 0..Count()-1; valid until the capacity changes.
  void** Items() { return items_.data(); }
  void* const* Items() const { return items_.data(); }

  void* Get(int32_t index) const;
  void Put(int32_t index, void* item);
  void* operator[](int32_t index) const { return Get(index); }

  int32_t Add(void* item);                 // returns the new item's index
  void Insert(int32_t index, void* item);  // index 0..Count()
  void Delete(int32_t index);
  void Move(int32_t from, int32_t to);
  void* Last() const;
  int32_t IndexOf(const void* item) const;  // -1 when absent
  int32_t Remove(const void* item);         // index it had, or -1
  void Clear();

  void SetCount(int32_t count);  // new slots are zeroed
  void SetCapacity(int32_t capacity);

  // Quicksort with the middle element as pivot. Any comparison is safe: one
  // that is not a consistent order leaves the items in some order, never
  // lost, duplicated or read out of bounds.
  void Sort(const TListSortCompare& compare);

 private:
  void Grow();
  void CheckIndex(int32_t index) const;
  void QuickSort(int32_t lo, int32_t hi, const TListSortCompare& compare);

  std::vector<void*> items_;  // one entry per slot of capacity
  int32_t count_ = 0;
};

}  // namespace kelmar
