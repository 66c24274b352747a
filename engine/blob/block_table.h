// TBlockTable: a table keyed by nonzero 32-bit numbers, for the look-ups that
// run at every read: the BLOB cache's block by offset, the blocks a walk along
// a chain has passed, and the record cache's entry by slot number. Open
// addressing with linear probing over the keys (0 marks a free slot: no block
// lies at offset 0 and no record is slot 0), at most a quarter full so that
// runs of taken slots stay short, no allocation per entry; erasing moves the
// entries behind the gap back into it, so that nothing is left to skip.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kelmar {

template <typename Value>
class TBlockTable {
 public:
  TBlockTable() { Clear(); }

  // Empties the table, with room for expected entries before it grows. The
  // clearing costs as much as that room, so callers keep it to what they know.
  void Clear(size_t expected = 0) {
    size_t size = kMinSize;
    while (size < kSpread * expected) size *= 2;
    keys_.assign(size, 0);
    values_.resize(size);
    used_ = 0;
    shift_ = 64 - std::countr_zero(size);
  }

  size_t Size() const { return used_; }

  // Key 0 is never there.
  const Value* Find(uint32_t key) const {
    if (key == 0) return nullptr;
    for (size_t i = SlotOf(key);; i = Following(i)) {
      if (keys_[i] == key) return &values_[i];
      if (keys_[i] == 0) return nullptr;
    }
  }
  Value* Find(uint32_t key) { return const_cast<Value*>(std::as_const(*this).Find(key)); }

  // Adds key with value; false, and nothing changed, when key is there already
  // or is 0.
  bool Insert(uint32_t key, const Value& value) {
    if (key == 0) return false;
    if (kSpread * (used_ + 1) > keys_.size()) Grow();
    size_t i = SlotOf(key);
    for (; keys_[i] != 0; i = Following(i))
      if (keys_[i] == key) return false;
    keys_[i] = key;
    values_[i] = value;
    ++used_;
    return true;
  }

  // Adds key with value, or gives key value when it is there.
  void Assign(uint32_t key, const Value& value) {
    if (Value* found = Find(key))
      *found = value;
    else
      Insert(key, value);
  }

  // Erases the entry whose value Find gave.
  void Erase(Value* found) {
    size_t gap = static_cast<size_t>(found - values_.data());
    // An entry behind the gap moves into it unless its own slot lies between
    // the gap and where it sits (it would no longer be found from there).
    for (size_t i = Following(gap); keys_[i] != 0; i = Following(i)) {
      const size_t home = SlotOf(keys_[i]);
      const bool staysReachable = gap < i ? (home > gap && home <= i) : (home > gap || home <= i);
      if (staysReachable) continue;
      keys_[gap] = keys_[i];
      values_[gap] = values_[i];
      gap = i;
    }
    keys_[gap] = 0;
    --used_;
  }

 private:
  static constexpr size_t kMinSize = 16;
  static constexpr size_t kSpread = 4;  // slots per entry at the least

  size_t SlotOf(uint32_t key) const {
    // Fibonacci hashing: offsets on the block grid spread over the high bits.
    return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  size_t Following(size_t i) const { return (i + 1) & (keys_.size() - 1); }

  void Grow() {
    std::vector<uint32_t> keys = std::move(keys_);
    std::vector<Value> values = std::move(values_);
    Clear(2 * keys.size() / kSpread);  // twice the slots
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != 0) Insert(keys[i], values[i]);
  }

  std::vector<uint32_t> keys_;  // 0 = free
  std::vector<Value> values_;
  size_t used_ = 0;
  int shift_ = 64;
};

}  // namespace kelmar
