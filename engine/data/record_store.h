// TRecordStore: the record slots of one table object's data file as it
// reads and writes them: runs of slots read at once, the record cache, the
// pinned buffer of the current record, and the write-back of changed
// buffers in runs of consecutive slots.
//
// Every buffer handed out is pinned; ReleaseRecordBuffer unpins it. A buffer
// pointer stays valid while the table is open, but after a refresh (another
// program changed the files) it may hold no record or another one:
// operations that may see a refresh are restartable loops.
//
// The store knows the slot layout only from Open (the table's layout is
// fixed while it is open); the slot count is the table header's, which the
// store advances when it makes a new slot at the end.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "data_file_handler.h"
#include "data_header.h"
#include "index_link.h"
#include "lock_protocol.h"
#include "record_cache.h"

namespace kelmar {

enum class TReadAhead : uint8_t { None, Physical, IndexOrder };

struct TRecordCounters {
  uint64_t ReadCalls = 0;   // one per run of slots read
  uint64_t WriteCalls = 0;  // one per run of consecutive slots written
  uint64_t CacheHits = 0;
  uint64_t CacheMisses = 0;
};

class TRecordStore {
 public:
  // What the store reads and writes through: the data file, its cached
  // header (the slot count), and, for reading ahead in index order, the
  // index link.
  TRecordStore(TDataFileHandler& file, TDataHeader& header, TIndexLink& link)
      : file_(file), header_(header), link_(link) {}
  TRecordStore(const TRecordStore&) = delete;
  TRecordStore& operator=(const TRecordStore&) = delete;

  struct TLayout {
    uint32_t SlotAreaStart = 0;  // offset of slot 1
    uint32_t RecordSize = 0;     // stored bytes of a slot
    uint32_t BufferSize = 0;     // record size plus the computed-field area
    uint32_t ReadAheadCount = 0;
    uint32_t CacheCapacity = 0;
    bool StrictChangeDetection = false;
  };
  // Sizes the cache for the layout of the table just opened; a miss begins
  // the read through locks unless change detection is strict.
  void Open(const TLayout& layout, TTableLocks& locks);
  // Frees the cache and the scratch buffers.
  void Close();

  // The pinned buffer of record n in entry (nullptr for n = 0). n = the next
  // record number makes a new slot at the end (9479 when the table is full);
  // it is marked changed, so that it reaches the file. On a miss, unless
  // change detection is strict, BeginRead runs first: when it refreshed the
  // caches the answer is false with no entry, and the caller starts its step
  // again. The read lock so taken is the caller's to end (EndRead). Read
  // ahead places up to 32767 bytes of slots with one read: forward n..., or
  // backward ...n; Physical stays inside the slots, IndexOrder follows the
  // entries of the current index that carry consecutive record numbers.
  // 8962 when the buffer is pinned 64 times or no cache entry is free;
  // 9217 for a slot beyond the table.
  bool GetRecordBuffer(uint32_t recordNumber, TRecord*& entry, TReadAhead readAhead = TReadAhead::None,
                       bool forward = true);
  void ReleaseRecordBuffer(TRecord* entry) {
    if (entry) cache_.Unpin(entry);
  }
  // 8962 when the entry is pinned 64 times already.
  void PinRecord(TRecord* entry);
  // The caller changed the buffer: it is written with the next write-back.
  void MarkRecordChanged(TRecord* entry) { cache_.MarkChanged(entry); }
  void UnpinAll() { cache_.UnpinAll(); }
  // Writes changed, unpinned buffers, one write per run of consecutive
  // slots. Answers whether anything was written.
  bool FlushRecordBuffers();
  // Frees cached entries beyond the capacity, keeping the current record.
  void TrimRecordCache() { cache_.Trim(capacity_, current_); }
  // Every cached record is dropped (unwritten changes are lost), the
  // current one too.
  void DiscardRecordCaches();
  // Another object's copy of a record, taken into this cache unless it holds
  // the record already: only for an object that sees the same version of
  // the files, whose bytes are those a read would give.
  void CacheRecordCopy(const TRecord& from);
  // Within an undo of the data file: hands it the slot's bytes in the file,
  // as the entry holds them while it is unchanged since it was read or
  // written.
  void KeepRecordForUndo(const TRecord& entry);

  // The record the table object stands on: pinned while it is current.
  TRecord* Current() const { return current_; }
  // entry, pinned by the caller, becomes current; the one before is not
  // released.
  void SetCurrent(TRecord* entry) { current_ = entry; }
  void ReleaseCurrent() {
    if (current_) ReleaseRecordBuffer(current_);
    current_ = nullptr;
  }

  // Scrambles (or, applied again, restores) the stored part of a record of an
  // encrypted table; nothing otherwise.
  void ScrambleRecord(std::span<uint8_t> record) const;
  uint32_t RecordOffset(uint32_t recordNumber) const { return slotAreaStart_ + (recordNumber - 1) * recordSize_; }

  uint32_t ReadAheadCount() const { return readAheadCount_; }
  uint32_t CacheCapacity() const { return capacity_; }
  const TRecordCache& Cache() const { return cache_; }
  const TRecordCounters& Counters() const { return counters_; }

 private:
  TRecord* TakeCacheEntry();
  void LoadRecord(TRecord& entry, const uint8_t* stored, uint32_t recordNumber);
  // The slots to read for record n, n first, then the others nearest first
  // (into aheadSlots_).
  void CollectReadSlots(uint32_t recordNumber, TReadAhead readAhead, bool forward);
  // Reads aheadSlots_ (one read per run of consecutive slots) into the cache.
  void ReadRecordSlots();
  uint32_t SlotCount() const { return header_.SlotCount(); }

  TDataFileHandler& file_;
  TDataHeader& header_;
  TIndexLink& link_;
  TTableLocks* locks_ = nullptr;

  uint32_t slotAreaStart_ = 0;
  uint32_t recordSize_ = 0;
  uint32_t readAheadCount_ = 0;
  uint32_t capacity_ = 0;
  bool strictChangeDetection_ = false;

  TRecordCache cache_;
  TRecord* current_ = nullptr;
  TRecordCounters counters_;
  std::vector<uint8_t> runBuffer_;
  std::vector<uint8_t> writeRun_;    // scratch of FlushRecordBuffers, only ever grown
  std::vector<uint8_t> undoRecord_;  // scratch of KeepRecordForUndo
  // Work lists of a read: the slots nearest first, and by slot number.
  std::vector<uint32_t> aheadSlots_;
  std::vector<uint32_t> sortedSlots_;
};

}  // namespace kelmar
