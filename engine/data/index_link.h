// TIndexLink: what a table object's record operations and reads ask of its
// index file: the cursor over it, the key slots a record is keyed in, its
// keys, the cursor's ranges and bitmaps following a record written or
// removed, and the write-back and dropping of the index caches.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "cursor_link.h"
#include "index_cursor.h"
#include "index_file.h"

namespace kelmar {

// The slots the table keeps keys in: the primary index when it has one,
// then every secondary index. A few, held in place.
struct TKeySlots {
  std::array<int, kMaxSecondaryIndexes + 1> Slots{};
  size_t Count = 0;
  const int* begin() const { return Slots.data(); }
  const int* end() const { return Slots.data() + Count; }
  size_t size() const { return Count; }
  int operator[](size_t i) const { return Slots[i]; }
};

class TIndexLink {
 public:
  // The cursor reads its records from records.
  TIndexLink(TIndexFile& index, TRecordSource& records)
      : index_(index), tree_(index), cursor_(std::make_unique<TIndexCursor>(tree_, records)) {}
  TIndexLink(const TIndexLink&) = delete;
  TIndexLink& operator=(const TIndexLink&) = delete;

  TIndexFile& Index() { return index_; }
  const TIndexFile& Index() const { return index_; }
  TIndexCursor& Cursor() { return *cursor_; }
  const TIndexCursor& Cursor() const { return *cursor_; }
  TIndexFileTree& Tree() { return tree_; }

  // No index, or the primary slot of a table without primary index: the
  // records in slot order.
  bool PhysicalOrder() const {
    const int index = index_.CurrentIndex();
    return index == kNoIndex || (index == kPrimaryIndexSlot && index_.GetNoPrimaryIndex());
  }
  // The same for another slot.
  bool PhysicalOrder(int slot) const {
    return slot == kNoIndex || (slot == kPrimaryIndexSlot && index_.GetNoPrimaryIndex());
  }
  // The cursor's run of consecutive record numbers from its entry, at least 1.
  uint32_t IndexRunLength(uint32_t limit, bool forward) {
    return std::max<uint32_t>(1, cursor_->CountRun(limit, forward));
  }
  // The cursor's records after its current one within its page (index order).
  void IndexRecordsAhead(uint32_t limit, bool forward, std::vector<uint32_t>& out) {
    cursor_->RecordsAhead(limit, forward, out);
  }

  // 8965 (naming the index file) when a damaged header claims more
  // secondary indexes than there are slots.
  TKeySlots KeySlots() const;
  // Selects slot and builds record's key for it.
  std::vector<uint8_t> IndexKeyOf(int slot, std::span<const uint8_t> record);
  void RestoreIndexSelection(int slot) { index_.SelectIndex(slot); }

  // Ranges, bitmaps and filters follow a record written or removed.
  void NoteRecordWritten(uint32_t record, std::span<const uint8_t> buffer);
  void NoteRecordRemoved(uint32_t record);
  // The range bounds, and in bitmap mode the bitmaps and the visible count,
  // computed again from the index.
  void RecomputeRange();

  // The changed pages, then the header: written when modified, and with its
  // counter moved when keys changed or (shared) pages were written.
  void WriteIndexChanges(bool keysChanged, bool shared);
  void InvalidateIndexCaches();
  void TrimIndexCaches() { index_.TrimPageCaches(); }

 private:
  TIndexFile& index_;
  TIndexFileTree tree_;
  std::unique_ptr<TIndexCursor> cursor_;
};

}  // namespace kelmar
