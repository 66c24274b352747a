// A table for cursor tests: records in memory and index trees whose pages
// are built directly, with the shapes a test asks for, behind the cursor's
// tree and record interfaces. It counts page reads and pins, and can report
// another program's change at a chosen page read.
//
// Records: 9-byte header (status, record number, row id), then one integer
// field: null flag at 9, value at 10..13. Slot 0 indexes the field (K = 5),
// slot 31 is the system index (status, row id).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "byte_order.h"
#include "engine_field_types.h"
#include "errors.h"
#include "index_cursor.h"

namespace kelmar::cursor_testing {

using Bytes = std::vector<uint8_t>;

// 9 header bytes, 1 null flag and 4 value bytes.
inline constexpr size_t kRecordSize = 14;

inline TKeyLayout FieldLayout(bool descending = false) {
  TKeyLayout l;
  l.Segments.push_back({etInteger, 0, 9, 4, false});
  l.KeyLength = 5;
  l.Unique = true;
  l.Descending = descending;
  return l;
}

inline TKeyLayout SystemLayout() {
  TKeyLayout l;
  l.KeyLength = 5;
  l.SystemIndex = true;
  return l;
}

// Builds the key of a value that is present; the leading 1 is the flag FillRecordBuffer writes for
// a record with a value.
inline Bytes IntKey(int32_t v) {
  Bytes k(5);
  k[0] = 1;
  EncodeKeyInteger(k.data() + 1, v);
  return k;
}

// Shapes of the built trees: entries per leaf and per interior page are drawn
// from [1, max] (at least 2 for interior pages) unless fixed is set.
struct TShape {
  size_t leafMax = 371;
  size_t interiorMax = 272;
  bool fixed = true;
};

// Build turns the records into pages, which the cursor then reaches through GetPage for the slot
// chosen with SelectIndex. A record added or edited later shows at once in ReadRecord, but in the
// trees and in RecordCount only after the next Build.
class TTestTable final : public TCursorTree, public TRecordSource {
 public:
  struct TRecord {
    bool deleted = false;
    std::optional<int32_t> value;
    int32_t rowId = 0;
  };

  // The layouts must be in place before Build, since NewPage takes the key length from them.
  explicit TTestTable(uint32_t seed = 1) : rng_(seed) {
    slots_[0].layout = FieldLayout();
    slots_[31].layout = SystemLayout();
  }

  // --- Building ---------------------------------------------------------------

  // Appends a record; returns its number.
  uint32_t AddRecord(std::optional<int32_t> value, bool deleted = false) {
    TRecord r;
    r.value = value;
    r.deleted = deleted;
    // Equals the record number, because the record is not in the list yet: the third one gets 2 +
    // 1 = 3.
    r.rowId = static_cast<int32_t>(records_.size() + 1);
    records_.push_back(r);
    return static_cast<uint32_t>(records_.size());
  }
  std::vector<TRecord>& Records() { return records_; }
  void SetNoPrimaryIndex(bool value) { noPrimary_ = value; }
  void SetDescending(bool value) { slots_[0].layout = FieldLayout(value); }

  Bytes RecordBuffer(uint32_t n) const {
    Bytes b(kRecordSize, 0);
    FillRecordBuffer(n, b);
    return b;
  }
  void FillRecordBuffer(uint32_t n, Bytes& b) const {
    // Record numbers start at 1; a 0 would wrap round and make at() throw.
    const TRecord& r = records_.at(n - 1);
    b[0] = r.deleted ? 1 : 0;
    PutU32(&b[1], n);
    PutI32(&b[5], r.rowId);
    b[9] = r.value ? 1 : 0;
    // A null is stored as 0, so only the flag before it tells it from a real 0.
    PutI32(&b[10], r.value.value_or(0));
  }

  // Rebuilds both trees from the records.
  void Build(const TShape& shape = {}) {
    // Ends the life of every page handed out by GetPage, so a cursor must not hold one across a
    // Build.
    pages_.clear();
    // Offset 0 is never given to a page, which lets 0 stand for an empty tree and for the end of a
    // page chain.
    nextOffset_ = 4096;
    TFlatKeys primary, system;
    Bytes buffer(kRecordSize);
    for (uint32_t n = 1; n <= records_.size(); ++n) {
      const TRecord& r = records_[n - 1];
      // Deleted records go into this list as well, and into no other. Add returns room inside the
      // list's own buffer, so the key must be written before the next Add, which may move that
      // buffer.
      BuildSystemKey(r.deleted ? 1 : 0, r.rowId, system.Add(5, static_cast<int32_t>(n)));
      if (r.deleted || noPrimary_) continue;
      FillRecordBuffer(n, buffer);
      BuildKey(slots_[0].layout, buffer, primary.Add(5, static_cast<int32_t>(n)));
    }
    slots_[0].root = BuildTree(0, primary, shape);
    slots_[31].root = BuildTree(31, system, shape);
    recordCount_ = 0;
    for (const TRecord& r : records_) recordCount_ += r.deleted ? 0 : 1;
  }

  // The primary index's entries in index order.
  std::vector<std::pair<Bytes, uint32_t>> Entries() {
    // Worked out from the records, not read back from the pages, so a mistake in building the
    // trees shows up as a difference.
    std::vector<std::pair<Bytes, uint32_t>> all;
    for (uint32_t n = 1; n <= records_.size(); ++n) {
      if (records_[n - 1].deleted || noPrimary_) continue;
      Bytes key(5);
      BuildKey(slots_[0].layout, RecordBuffer(n), key);
      all.emplace_back(key, n);
    }
    const TKeyLayout& l = slots_[0].layout;
    std::sort(all.begin(), all.end(),
              [&](const auto& a, const auto& b) { return CompareKeys(a.first, b.first, l) < 0; });
    return all;
  }

  // --- Instruments --------------------------------------------------------------

  // The failing read comes after `after` more successful reads.
  void ArmRestart(int after) { restartAfter_ = after; }
  bool RestartArmed() const { return restartAfter_ >= 0; }
  void DisarmRestart() { restartAfter_ = -1; }
  uint64_t PageReads() const { return reads_; }
  void ResetPageReads() {
    reads_ = 0;
    readOffsets_.clear();
  }
  // Slot and offset of the counted reads; a multiset, so that repeated reads of one page can be
  // told from a single read.
  const std::multiset<std::pair<int, int32_t>>& ReadOffsets() const { return readOffsets_; }
  int Pins() const { return pins_; }
  uint64_t RecordReads() const { return recordReads_; }
  // Leaf pages of a slot in chain order.
  std::vector<int32_t> Leaves(int slot) {
    std::vector<int32_t> out;
    // Goes down by the first reference to the leftmost leaf, then along Next. The root of an empty
    // tree is 0, which skips both loops and gives an empty list.
    int32_t offset = slots_[slot].root;
    while (offset && !pages_.at(key(slot, offset)).IsLeaf()) offset = pages_.at(key(slot, offset)).Reference(0);
    for (; offset; offset = pages_.at(key(slot, offset)).Next) out.push_back(offset);
    return out;
  }
  // Looks at a page without counting a read or taking a pin; an unknown offset throws.
  const TIndexPage& Page(int slot, int32_t offset) { return pages_.at(key(slot, offset)); }
  // For damage: the page as stored.
  TIndexPage& EditPage(int slot, int32_t offset) { return pages_.at(key(slot, offset)); }
  // Every page read reports a change from now on.
  void FailAlways(bool value) { failAlways_ = value; }
  // The next ReadRecord of record n reports a change.
  void FailRecordRead(uint32_t n) { failRecord_ = n; }
  int32_t Root(int slot) { return slots_[slot].root; }

  // --- TCursorTree --------------------------------------------------------------

  std::string_view TreeFileName() override { return "TEST.IDX"; }
  int CurrentIndex() override { return current_; }
  void SelectIndex(int slot) override { current_ = slot; }
  bool NoPrimaryIndex() override { return noPrimary_; }
  uint32_t RecordCount() override { return recordCount_; }
  int32_t RootPage() override { return slots_.at(current_).root; }
  const TKeyLayout& KeyLayout() override { return slots_.at(current_).layout; }
  // A null result has two meanings: with ok false a change is reported, with ok true there is no
  // page at that offset. Neither is counted as a read or pinned, so only a returned page has to be
  // released.
  const TIndexPage* GetPage(int32_t offset, bool& ok) override {
    ok = true;
    // The countdown fires once and disarms itself: armed with 2, two calls pass, the third finds 0
    // and fails, and the value is then -1. While failAlways_ is set the countdown stands still.
    if (failAlways_ || (restartAfter_ >= 0 && restartAfter_-- == 0)) {
      ok = false;
      return nullptr;
    }
    auto it = pages_.find(key(current_, offset));
    if (it == pages_.end()) return nullptr;
    ++reads_;
    readOffsets_.insert({current_, offset});
    ++pins_;
    // Pointers to unordered_map elements survive rehashing, so the page stays in place until Build
    // clears the map.
    return &it->second;
  }
  // Null takes nothing off the count, matching a GetPage that returned no page and took no pin.
  void ReleasePage(const TIndexPage* page) override {
    if (page) --pins_;
  }
  void BuildKeyFromRecord(std::span<const uint8_t> record, std::span<uint8_t> k) override {
    BuildKey(KeyLayout(), record, k);
  }
  // Only field 1 has an index, in slot 0; the two flags make no difference.
  int FindIndexSlot(uint16_t field, bool, bool) override { return field == 1 && !noPrimary_ ? 0 : -1; }

  // --- TRecordSource --------------------------------------------------------------

  uint32_t SlotCount() override { return static_cast<uint32_t>(records_.size()); }
  TRecordRead ReadRecord(uint32_t n, std::vector<uint8_t>& buffer) override {
    ++recordReads_;
    // A failure fires once for its record. The test for 0 is needed because 0 in failRecord_ means
    // that none is set.
    if (n != 0 && n == failRecord_) {
      failRecord_ = 0;
      return TRecordRead::Restart;
    }
    // Leaves the buffer as it was, whereas a deleted record within the list gives the same result
    // with its bytes filled in.
    if (n == 0 || n > records_.size()) return TRecordRead::Deleted;
    buffer = RecordBuffer(n);
    return records_[n - 1].deleted ? TRecordRead::Deleted : TRecordRead::Active;
  }
  bool GetFieldValue(uint16_t field, std::span<const uint8_t> record, std::vector<uint8_t>& value) override {
    if (field != 1) return false;
    // The four value bytes are copied even for a null; the return value, taken from the flag byte,
    // says whether they count.
    value.assign(record.begin() + 10, record.begin() + 14);
    return record[9] != 0;
  }

 private:
  struct TSlot {
    TKeyLayout layout;
    int32_t root = 0;
  };
  // Puts the slot in the upper 32 bits, so one map holds the pages of both trees: slot 31 and
  // offset 4096 give 0x1F00001000. The cast through uint32_t keeps a negative offset from
  // spreading its sign into the slot.
  static uint64_t key(int slot, int32_t offset) { return (uint64_t(uint32_t(slot)) << 32) | uint32_t(offset); }

  size_t Draw(size_t max, size_t min, bool fixed) {
    // A fixed shape draws nothing, so pages are filled to max and rng_ does not advance.
    if (fixed) return max;
    return std::uniform_int_distribution<size_t>(min, max)(rng_);
  }

  int32_t NewPage(int slot, uint8_t type) {
    const int32_t offset = nextOffset_;
    nextOffset_ += 4096;
    TIndexPage page(TPageFormat{slots_[slot].layout.KeyLength, 0, false});
    page.Type = type;
    pages_.emplace(key(slot, offset), std::move(page));
    return offset;
  }

  // Keys of one tree, K bytes each, with their record numbers.
  struct TFlatKeys {
    Bytes keys;
    std::vector<int32_t> records;
    size_t length = 0;
    // The span returned is valid only until the next Add, as resizing may move the keys. One list
    // must keep to one key length, because Key finds entries by multiplying: with length 5, entry
    // 2 starts at byte 10.
    std::span<uint8_t> Add(size_t k, int32_t record) {
      length = k;
      keys.resize(keys.size() + k);
      records.push_back(record);
      return std::span<uint8_t>(keys).last(k);
    }
    size_t Size() const { return records.size(); }
    std::span<const uint8_t> Key(size_t i) const { return std::span<const uint8_t>(keys).subspan(i * length, length); }
  };

  // Builds from the bottom up: leaves first, then level upon level of parents until a single page
  // is left, whose offset is the root.
  int32_t BuildTree(int slot, const TFlatKeys& flat, const TShape& shape) {
    if (flat.Size() == 0) return 0;
    const TKeyLayout& l = slots_[slot].layout;
    // Sorts indexes instead of the keys, which keeps every key paired with its record number.
    std::vector<size_t> order(flat.Size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto less = [&](size_t a, size_t b) { return CompareKeys(flat.Key(a), flat.Key(b), l) < 0; };
    if (!std::is_sorted(order.begin(), order.end(), less)) std::sort(order.begin(), order.end(), less);
    struct TEntry {
      // Refers to bytes inside flat, which must stay unchanged while the pages are filled.
      std::span<const uint8_t> first;
      int32_t second;
    };
    std::vector<TEntry> entries;
    entries.reserve(order.size());
    for (size_t i : order) entries.push_back({flat.Key(i), flat.records[i]});
    struct TChild {
      int32_t offset;
      Bytes first;
      // Number of keys in the whole subtree, stored in the parent next to the reference.
      int64_t count;
    };
    std::vector<TChild> level;
    for (size_t i = 0; i < entries.size();) {
      // The last page takes what is left, so it may hold fewer entries than the shape asks for.
      const size_t n = std::min(Draw(shape.leafMax, 1, shape.fixed), entries.size() - i);
      const int32_t offset = NewPage(slot, ptLeaf);
      TIndexPage& page = pages_.at(key(slot, offset));
      for (size_t j = 0; j < n; ++j) page.Append(entries[i + j].first, entries[i + j].second);
      level.push_back({offset, Bytes(entries[i].first.begin(), entries[i].first.end()), static_cast<int64_t>(n)});
      i += n;
    }
    bool leaves = true;
    for (;;) {
      // Neighbours are linked on interior levels too, not just among the leaves; 0 marks both
      // ends.
      for (size_t i = 0; i < level.size(); ++i) {
        TIndexPage& page = pages_.at(key(slot, level[i].offset));
        page.Previous = i > 0 ? level[i - 1].offset : 0;
        page.Next = i + 1 < level.size() ? level[i + 1].offset : 0;
      }
      if (level.size() == 1) {
        TIndexPage& root = pages_.at(key(slot, level[0].offset));
        // The page type can be settled only now, when it is known that no parent follows. If the
        // first level already has one page, that leaf is the root.
        root.Type = leaves ? ptRootLeaf : ptRootInterior;
        return level[0].offset;
      }
      std::vector<TChild> up;
      for (size_t i = 0; i < level.size();) {
        // The minimum of 2 makes the level shrink on every pass, so the loop ends: 5 children
        // drawn as 2, 2 and 1 give 3 parents. interiorMax must therefore be at least 2.
        const size_t n = std::min(Draw(shape.interiorMax, 2, shape.fixed), level.size() - i);
        const int32_t offset = NewPage(slot, ptInterior);
        TIndexPage& page = pages_.at(key(slot, offset));
        int64_t total = 0;
        for (size_t j = 0; j < n; ++j) {
          page.Append(level[i + j].first, level[i + j].offset, static_cast<int32_t>(level[i + j].count));
          total += level[i + j].count;
        }
        // A parent is known by the first key of its first child, and its count is the sum over its
        // children.
        up.push_back({offset, level[i].first, total});
        i += n;
      }
      level = std::move(up);
      leaves = false;
    }
  }

  std::mt19937 rng_;
  std::map<int, TSlot> slots_;
  std::unordered_map<uint64_t, TIndexPage> pages_;
  int32_t nextOffset_ = 4096;
  int current_ = 0;
  bool noPrimary_ = false;
  uint32_t recordCount_ = 0;
  std::vector<TRecord> records_;
  // Successful reads still to come before the reported change; -1 means disarmed.
  int restartAfter_ = -1;
  bool failAlways_ = false;
  uint32_t failRecord_ = 0;
  uint64_t reads_ = 0;
  std::multiset<std::pair<int, int32_t>> readOffsets_;
  int pins_ = 0;
  uint64_t recordReads_ = 0;
};

}  // namespace kelmar::cursor_testing
