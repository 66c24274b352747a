// The record cache of one table object: TRecord entries in most-recently-used
// order, looked up by slot number.
//
// Invariants:
//  - An entry with a record number is found by that number, and no two
//    entries carry the same number; an entry with number 0 holds no record.
//  - Entries are never freed while the cache is in use, only cleared and
//    reused, so a pointer to an entry stays valid until Clear() or Trim();
//    an entry that was invalidated under its holder holds number 0 and no
//    pins, and releasing it does nothing.
//  - Only entries that are unchanged, unpinned and not in the run being read
//    are ever replaced: a changed buffer reaches the file before its entry is
//    reused.
//  - Pins never exceed kMaxRecordPins (8962 beyond).
//
// The steps of a read (look-up, move to the front, reusing and numbering an
// entry) allocate nothing and touch only the entries concerned: the entries
// are linked in use order through themselves, and found by number in an
// open-addressing table. A reused entry's buffer is not cleared: whoever
// takes it fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "block_table.h"

namespace kelmar {

inline constexpr uint16_t kMaxRecordPins = 64;

// One cached record of one table object.
struct TRecord {
  // The buffer differs from the file and must be written.
  bool Changed = false;
  uint16_t Pins = 0;
  bool ComputedValid = false;
  uint32_t RecordNumber = 0;  // slot number, 0 = none
  // Record size + computed-area size bytes, descrambled.
  std::vector<uint8_t> Buffer;
  // Belongs to the read run being placed: not replaceable meanwhile.
  bool InRun = false;
  // The buffer was read from the slot or written to it, and is its bytes in
  // the file while Changed is false, but for bytes 1-4, which the file holds
  // as StoredLink (an active record's buffer carries its own number there).
  bool OnDisk = false;
  uint32_t StoredLink = 0;
  // On the cache's list of changed entries (set and cleared by the cache).
  bool ChangeListed = false;
};

class TRecordCache {
 public:
  // Empties the cache and sizes it for buffers of bufferSize bytes.
  void Reset(uint32_t bufferSize, size_t capacity);
  // Frees every entry.
  void Clear();

  size_t Capacity() const { return capacity_; }
  size_t Size() const { return store_.size(); }
  uint32_t BufferSize() const { return bufferSize_; }

  // The entry holding record n, or nullptr; the order is left alone.
  TRecord* Find(uint32_t recordNumber) const {
    TRecord* const* found = byNumber_.Find(recordNumber);
    return found ? *found : nullptr;
  }
  void MoveToFront(TRecord* entry) {
    if (entry == newest_) return;
    Unlink(EntryOf(entry));
    LinkFront(EntryOf(entry));
  }
  // An entry with number 0 and its flags cleared, at the front: a new one
  // while below capacity, else the least recently used replaceable one;
  // nullptr when every entry is changed, pinned or in the run. The buffer
  // holds what it held: the caller fills it (or zeroes it, ClearBuffer).
  TRecord* TakeEntry();
  static void ClearBuffer(TRecord& entry);
  // Gives a cleared or taken entry its record number.
  void Assign(TRecord* entry, uint32_t recordNumber);

  // 8962 (raised by the caller's table) when the entry is pinned 64 times.
  static bool CanPin(const TRecord* entry) { return entry->Pins < kMaxRecordPins; }
  void Pin(TRecord* entry);
  void Unpin(TRecord* entry);
  void UnpinAll();

  // Marks the buffer as differing from the file, to be written.
  void MarkChanged(TRecord* entry);
  // Entries that are changed, unpinned and not in a run, by record number.
  std::vector<TRecord*> CollectWritable();
  // Every entry holds no record afterwards (zeroed); unwritten changes are lost.
  void InvalidateAll();
  void ClearRunMarks();
  // Frees the least recently used clean, unpinned entries beyond capacity;
  // keep (if any) is first moved to the front. Sets the capacity.
  void Trim(size_t capacity, TRecord* keep);

  // The entries from the most recently used end.
  class TEntries {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = TRecord;
      using difference_type = std::ptrdiff_t;
      using pointer = const TRecord*;
      using reference = const TRecord&;
      explicit iterator(const TRecord* at = nullptr) : at_(at) {}
      reference operator*() const { return *at_; }
      pointer operator->() const { return at_; }
      iterator& operator++() {
        at_ = static_cast<const TEntry*>(at_)->Older;
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++*this;
        return before;
      }
      bool operator==(const iterator&) const = default;

     private:
      const TRecord* at_;
    };
    explicit TEntries(const TRecord* newest) : newest_(newest) {}
    iterator begin() const { return iterator(newest_); }
    iterator end() const { return iterator(); }

   private:
    const TRecord* newest_;
  };
  TEntries Entries() const { return TEntries(newest_); }

 private:
  // A record as the cache keeps it, linked in use order: every TRecord the
  // cache hands out is one.
  struct TEntry : TRecord {
    TEntry* Newer = nullptr;
    TEntry* Older = nullptr;
  };
  static TEntry* EntryOf(TRecord* record) { return static_cast<TEntry*>(record); }

  void Unlink(TEntry* entry);
  void LinkFront(TEntry* entry);
  void ClearEntry(TRecord& entry);
  void Forget(TRecord& entry);
  // Drops listed entries that are no longer changed.
  void PruneLists();

  uint32_t bufferSize_ = 0;
  size_t capacity_ = 0;
  std::vector<std::unique_ptr<TEntry>> store_;  // in no order
  TEntry* newest_ = nullptr;
  TEntry* oldest_ = nullptr;
  TBlockTable<TRecord*> byNumber_;  // by record number
  // The few entries pinned, and those changed (a listed entry may have been
  // written since), so that unpinning and writing back need no walk over
  // the whole cache. An entry is freed only once off both lists.
  std::vector<TRecord*> pinned_;
  std::vector<TRecord*> changed_;
};

}  // namespace kelmar
