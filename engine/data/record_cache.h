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
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace kelmar {

class TDataFile;

inline constexpr uint16_t kMaxRecordPins = 64;

// One cached record of one table object.
struct TRecord {
  TDataFile* Table = nullptr;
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
  void Reset(TDataFile* table, uint32_t bufferSize, size_t capacity);
  // Frees every entry.
  void Clear();

  size_t Capacity() const { return capacity_; }
  size_t Size() const { return entries_.size(); }
  uint32_t BufferSize() const { return bufferSize_; }

  // The entry holding record n, or nullptr; the order is left alone.
  TRecord* Find(uint32_t recordNumber) const;
  void MoveToFront(TRecord* entry);
  // A cleared entry (number 0, zeroed buffer) at the front: a new one while
  // below capacity, else the least recently used replaceable one; nullptr
  // when every entry is changed, pinned or in the run.
  TRecord* TakeEntry();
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
  // Every entry holds no record afterwards; unwritten changes are lost.
  void InvalidateAll();
  void ClearRunMarks();
  // Frees the least recently used clean, unpinned entries beyond capacity;
  // keep (if any) is first moved to the front. Sets the capacity.
  void Trim(size_t capacity, TRecord* keep);

  // Entries from the most recently used end.
  const std::list<TRecord>& Entries() const { return entries_; }

 private:
  using List = std::list<TRecord>;
  List::iterator Locate(TRecord* entry);
  void ClearEntry(TRecord& entry);
  // Drops listed entries that are no longer changed or pinned.
  void PruneLists();

  TDataFile* table_ = nullptr;
  uint32_t bufferSize_ = 0;
  size_t capacity_ = 0;
  List entries_;  // most recently used first
  std::unordered_map<uint32_t, List::iterator> byNumber_;
  std::unordered_map<const TRecord*, List::iterator> byEntry_;
  // The few entries pinned, and those changed (a listed entry may have been
  // written since), so that unpinning and writing back need no walk over
  // the whole cache. An entry is freed only once off both lists.
  std::vector<TRecord*> pinned_;
  std::vector<TRecord*> changed_;
};

}  // namespace kelmar
