// The objects of a cache that were marked dirty, so that writing back looks
// at them alone instead of walking the whole cache.
//
// Invariants:
//  - Every object whose Dirty flag is set is listed; an object may be listed
//    more than once, or stay listed after it was written (Dirty cleared),
//    until the next Compact or DropClean.
//  - The cache calls DropClean before it frees clean objects, and Clear
//    whenever it drops or forgets its objects, so nothing listed dangles.
// T has `bool Dirty` and an `Offset`, 0 when it holds nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace kelmar {

template <class T>
class TDirtyList {
 public:
  using const_iterator = typename std::vector<T*>::const_iterator;

  void Mark(T* object) {
    object->Dirty = true;
    objects_.push_back(object);
    // Repeats pile up while nothing is written back (an exclusive table, a
    // batch): compacting at twice the last compacted length keeps that in
    // bounds at a constant cost per mark.
    if (objects_.size() > limit_) Compact();
  }
  // Leaves the dirty objects that hold something, each once, in file order.
  void Compact() {
    std::erase_if(objects_, [](const T* object) { return !object->Dirty || object->Offset == 0; });
    std::sort(objects_.begin(), objects_.end(), [](const T* a, const T* b) {
      return a->Offset != b->Offset ? a->Offset < b->Offset : std::less<const T*>()(a, b);
    });
    objects_.erase(std::unique(objects_.begin(), objects_.end()), objects_.end());
    limit_ = 2 * objects_.size() + 256;
  }
  void DropClean() {
    std::erase_if(objects_, [](const T* object) { return !object->Dirty; });
  }
  void Clear() { objects_.clear(); }

  bool Empty() const { return objects_.empty(); }
  const_iterator begin() const { return objects_.begin(); }
  const_iterator end() const { return objects_.end(); }

 private:
  std::vector<T*> objects_;
  size_t limit_ = 256;
};

}  // namespace kelmar
