// TBlobFile: the BLOB file of a table (".BLB"). It stores every memo, graphic
// and binary value of the table as a chain of fixed-size blocks; a record's
// field holds only the offset of the first block of its value.
//
// File layout: a 512-byte header at offset 0, whatever the block size B, then
// blocks of B bytes at offsets 512 + k * B. A new file is one header long. All
// integers are little-endian.
//
//   header  offset  width  content
//           0       4      change counter, incremented by every header write
//           4       4      unused, zero
//           8       1      format version, always 3
//           9       4      head of the free-block list, 0 = empty
//           13      4      end-of-file offset: where the next new block goes
//           17      1      header-modified flag, written as held, ignored on reading
//           18      494    unused, zero
//
//   block   0       4      previous block of the same value, 0 for the first
//           4       4      next block of the value, 0 for the last; in a free
//                          block, the next free block
//           8       2      data bytes used in this block
//           10      4      owner: physical record number of the value's record
//           14      4      total length of the value in its first block, else 0
//           18      B-18   data (D bytes; 494 with the default B of 512)
//
// Invariants:
//  - A value of length L > 0 occupies ceil(L / D) blocks, all full but the
//    last. An empty value has no blocks and is referenced as 0.
//  - Every pointer that is followed (a record's reference, a chain link, the
//    free-list head) must lie on a block boundary inside [512, end-of-file
//    offset), else the file is damaged (8963). A walk never visits a block
//    twice, so it ends within the file's block count and a loop is reported
//    as damage instead of being followed.
//  - Rewriting or freeing a value never touches a block whose owner is another
//    record.
//  - With the table encrypted, the header image and each block's 18-byte
//    header and its D data bytes pass through ScrambleBytes with the data
//    seeds, each run starting afresh.
//  - The file is at least as long as the header's end-of-file offset (blocks
//    are written before the header that counts them).
//  - Memory follows the file: a value is held in memory only as far as its
//    chain really reaches, whatever length its first block claims.
//
// How the data file drives it (the record side speaks only plain values:
// record numbers, field numbers, 32-bit block references and handles):
//  - Settings while closed: SetFileName(data file name) gives the ".BLB" name;
//    the TFileHandler settings; SetBlockSize(data header offset 4; 0 = 512),
//    SetEncrypted(the table's flag), SetStrictChangeDetection, and OnBeginRead,
//    the table's BeginRead, run before a block is read from the file.
//  - CreateNewFile (exclusive) or OpenFile; CloseFile.
//  - A record's value: OpenBlob(reference, field, record, mode) gives a
//    positive handle (the record buffer holds its negation while open);
//    ReadBlob/WriteBlob/TruncateBlob/GetBlobSize work on memory only.
//    Posting: SetBlobOwner(record), SaveModifiedBlobs, StoreBlobReferences.
//  - Shared table: each change ends with FlushBlocks and WriteHeader(true)
//    under the write lock; CheckForChanges from the table's change check.
//    Exclusive table: CloseFile writes the pending blocks and the header.
//  - Batches: SetBatchOpen(true/false); a discard calls InvalidateBlocks,
//    TrimBlockCache and ReadHeader.
//
// One thread per object; other programs are kept apart by the table's read
// and write locks (TTableLocks, on the index file) and by the change counter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "block_table.h"
#include "dirty_list.h"
#include "file_handler.h"

namespace kelmar {

inline constexpr uint32_t kBlobHeaderSize = 512;
inline constexpr uint32_t kBlobBlockHeaderSize = 18;
inline constexpr uint8_t kBlobFileVersion = 3;
inline constexpr uint16_t kDefaultBlobBlockSize = 512;
inline constexpr uint16_t kMinBlobBlockSize = 64;
inline constexpr size_t kMaxOpenBlobs = 64;
inline constexpr uint8_t kMaxBlockPins = 64;
// A new block may start at most here (9479 beyond).
inline constexpr uint32_t kMaxBlobBlockOffset = 2000000000;
// Values are measured in 32-bit signed lengths on disk.
inline constexpr uint32_t kMaxBlobLength = 0x7FFFFFFF;

// OpenBlob modes: 1 opens a value that is about to be emptied (a deleted
// record's), treating a first block owned by another record as an empty value.
// 2 opens a value that is about to be replaced whole (a stream in write mode):
// the stored value is not read, since it would only be thrown away; the value
// is empty and, when one was stored, changed, so that posting writes the new
// one over the old chain (whose first block is checked then, as always).
inline constexpr uint8_t kBlobOpenStrict = 0;
inline constexpr uint8_t kBlobOpenToEmpty = 1;
inline constexpr uint8_t kBlobOpenToReplace = 2;

// Positive identity of an open value; 0 is never a handle.
using TBlobHandle = int32_t;

// One cached block.
struct TBlock {
  uint32_t Offset = 0;  // 0 = holds no block
  bool Dirty = false;
  uint8_t Pins = 0;  // 0..64
  // Keeps the block from being replaced while a multi-block read places blocks.
  bool ReadAheadMark = false;
  uint32_t Previous = 0;
  uint32_t Next = 0;
  uint16_t Used = 0;
  uint32_t OwnerRecord = 0;
  int32_t TotalLength = 0;
  std::vector<uint8_t> Data;  // D bytes
};

// One open value, wholly in memory from OpenBlob to CloseBlob.
struct TBlobBuffer {
  TBlobHandle Handle = 0;
  bool Modified = false;
  uint32_t OwnerRecord = 0;
  uint16_t FieldNumber = 0;
  uint32_t FirstBlock = 0;
  std::vector<uint8_t> Bytes;  // the value; its length is Bytes.size()
  uint8_t Mode = kBlobOpenStrict;
};

struct TBlobCounters {
  uint64_t ReadCalls = 0;   // reads of blocks from the file (one per multi-block read)
  uint64_t WriteCalls = 0;  // writes of blocks (one per run of consecutive blocks)
  uint64_t CacheHits = 0;
  uint64_t CacheMisses = 0;
};

class TBlobFile : public TFileHandler {
 public:
  // Without a context: the default one (TFileHandler).
  TBlobFile();
  explicit TBlobFile(const TFileContext& context);
  ~TBlobFile() override;

  // Trims blanks, drops an extension after the last "/", appends ".BLB".
  std::string NormalizeFileName(std::string_view requested) override;
  // Opens, reads and checks the header: a version other than 3 gives 12035;
  // a header shorter than 512 bytes, or an end-of-file offset off the block
  // grid or beyond the file's size, gives 8963. Left closed on failure.
  void OpenFile() override;
  // For rebuilding a damaged file (kbtool repair), exclusive and writable:
  // opens without OpenFile's header checks. A header that is cut short or of
  // another version is taken as an empty file's; an end-of-file offset off
  // the block grid or beyond the file becomes the end of the file's last
  // whole block, and a free-list head that is not a block of the file 0.
  // Answers a line for each header value replaced; the header reaches the
  // file when it is closed.
  std::vector<std::string> OpenForRebuild();
  // Empties the free-block list (the blocks keep their bytes), so that it can
  // be made again with FreeBlock.
  void ClearFreeList() {
    freeHead_ = 0;
    headerModified_ = true;
  }
  // On an exclusive writable file writes the pending blocks and the header
  // first (a shared file's changes are written under the table's write lock
  // by the operation that made them; nothing is written here without it).
  // Then frees the open values and the cache and closes. The file is closed
  // even when writing fails; the failure is raised afterwards.
  void CloseFile() override;
  // 10031 if open, 10253 unless exclusive. Writes the 512-byte header of an
  // empty file: version 3, end of file 512, counter 0, modified flag 1; the
  // header stays marked modified, so closing writes it with counter 1.
  void CreateNewFile() override;

  // Settings, only while closed (10031). A block size of 0 means 512; below
  // 64 it is 9498.
  void SetBlockSize(uint16_t size);
  uint16_t BlockSize() const { return blockSize_; }
  uint32_t BlockDataSize() const { return blockSize_ - kBlobBlockHeaderSize; }
  void SetEncrypted(bool value);
  bool Encrypted() const { return encrypted_; }
  void SetStrictChangeDetection(bool value);
  bool StrictChangeDetection() const { return strictChangeDetection_; }

  // The table's BeginRead: runs before a block is read from the file (not
  // with strict change detection) and answers whether caches were refreshed;
  // a load then starts again (a table that reports changes 64 times in a row
  // ends the load with 8963). Changes (saving, freeing) never call it: they
  // run under the write lock, where it does nothing.
  std::function<bool()> OnBeginRead;

  // Inside a batch the cache grows instead of failing for want of room, and
  // replacement never writes blocks.
  void SetBatchOpen(bool value) { batchOpen_ = value; }
  bool BatchOpen() const { return batchOpen_; }

  // --- Value operations. Codes are returned; damage is raised. -----------

  // 9494 with 64 values open (handle 0, nothing opened). Otherwise opens a
  // value for firstBlock (0 = empty) and loads it: a first block of another
  // owner raises 8963 (mode 1: the value is empty), a chain that ends before
  // the recorded length 8711, a bad pointer or a loop 8963. A failed load
  // leaves nothing open.
  uint16_t OpenBlob(uint32_t firstBlock, uint16_t fieldNumber, uint32_t ownerRecordNumber, uint8_t mode,
                    TBlobHandle& handle);
  // 10030 for a handle that is not open. Gives back the value's first block
  // and frees the value without saving it.
  uint16_t CloseBlob(TBlobHandle handle, uint32_t& firstBlock);
  // 10030 for a bad handle; 8711 when [offset, offset + count) passes the end,
  // with the bytes up to the end copied.
  uint16_t ReadBlob(TBlobHandle handle, uint32_t offset, uint32_t count, void* destination, uint32_t& bytesRead);
  // Grows the value to offset + count when shorter (new bytes are zero).
  // 10030 for a bad handle; 10029 beyond a 31-bit length.
  uint16_t WriteBlob(TBlobHandle handle, uint32_t offset, uint32_t count, const void* source);
  // 10030 for a bad handle; 10029 beyond a 31-bit length. Growth adds zeros.
  uint16_t TruncateBlob(TBlobHandle handle, uint32_t length);
  uint16_t GetBlobSize(TBlobHandle handle, uint32_t& length) const;
  bool IsOpenBlob(TBlobHandle handle) const;
  // Whether handle is a value open for fieldNumber.
  bool IsOpenBlob(TBlobHandle handle, uint16_t fieldNumber) const;
  // Every open value now belongs to recordNumber (a new record got its slot).
  void SetBlobOwner(uint32_t recordNumber);
  // Writes every modified value in opening order; an empty one frees its
  // chain and references 0. Modified values of different owners: 8963,
  // nothing written.
  void SaveModifiedBlobs();
  // Hands every open value's field number and first block to store (the data
  // file puts it into the record buffer's field).
  void StoreBlobReferences(const std::function<void(uint16_t fieldNumber, uint32_t firstBlock)>& store) const;
  // Frees every open value without saving.
  void CloseAllBlobs();
  // The open values as a change found them. A change that fails after
  // SaveModifiedBlobs gives them back to RestoreOpenBlobs: unsaved again, on
  // the chains they had, so that posting again writes them anew.
  struct TOpenBlobState {
    TBlobHandle Handle;
    bool Modified;
    uint32_t FirstBlock;
    uint32_t OwnerRecord;
  };
  std::vector<TOpenBlobState> OpenBlobStates() const;
  void RestoreOpenBlobs(const std::vector<TOpenBlobState>& states);
  // Puts the chain from firstBlock, all of whose blocks must belong to
  // ownerRecordNumber, on the free list and sets firstBlock to 0. Damage
  // raises 8963 with the blocks before it already freed.
  void FreeBlobChain(uint32_t& firstBlock, uint32_t ownerRecordNumber);
  size_t OpenBlobCount() const { return buffers_.size(); }

  // --- File and cache operations. ------------------------------------------

  void ReadHeader();
  // Writes when the header is modified or force is set; the counter moves by one.
  void WriteHeader(bool force);
  // Reads the counter; when it differs from the cached one, takes the header
  // read with it.
  bool HeaderChanged();
  // HeaderChanged, and when it is, every cached block is dropped.
  bool CheckForChanges();

  // A pinned block, or nullptr for offset 0 or with ok = false when the
  // table's BeginRead refreshed the caches (start the walk again). The
  // end-of-file offset gives a new block. needed limits the read-ahead.
  TBlock* GetBlock(uint32_t offset, bool readAhead, uint32_t needed, bool& ok);
  void ReleaseBlock(TBlock* block);
  // A zeroed, pinned, dirty block from the free list or the end of the file.
  TBlock* AllocateBlock();
  // Puts a block on the free list; its other fields stay.
  void FreeBlock(TBlock* block);
  // Writes dirty blocks that are neither pinned nor marked, one write per run
  // of consecutive offsets. Returns whether anything was written.
  bool FlushBlocks();
  // Frees every block object (unwritten changes are lost) and trims the cache.
  void DropBlocks();
  // Every block object holds no block afterwards (unwritten changes are lost).
  void InvalidateBlocks();
  void UnpinBlocks();
  // Frees clean, unpinned objects beyond the nominal capacity, which is restored.
  void TrimBlockCache();

  int32_t ChangeCounter() const { return changeCounter_; }
  uint32_t FreeListHead() const { return freeHead_; }
  uint32_t EndOfFileOffset() const { return endOfFile_; }
  bool HeaderModified() const { return headerModified_; }
  // Blocks reached the file since the header was last read or written.
  bool BlocksWrittenSinceHeader() const { return blocksWritten_; }
  size_t CacheCapacity() const { return capacity_; }
  size_t NominalCacheCapacity() const;
  uint32_t ReadAheadLimit() const { return 65535u / blockSize_; }
  size_t CachedBlockCount() const { return blocks_.size(); }
  const TBlobCounters& Counters() const { return counters_; }

 private:
  class TPinnedBlock;
  using BlockList = std::list<TBlock>;

  void CheckClosedForSetting() const;
  void ResetCache();
  // Takes a header image read from the file and unscrambled (see ReadHeader).
  void AdoptHeader(const std::array<uint8_t, kBlobHeaderSize>& image);
  void CheckChainOffset(uint32_t offset) const;
  TBlock* FetchBlock(uint32_t offset, uint32_t wanted, bool mayRestart, bool& ok);
  TBlock* FetchExisting(uint32_t offset, uint32_t wanted);
  TBlock* ObtainBlockObject(bool mustSucceed);
  BlockList::iterator FindReplaceable();
  void Pin(TBlock* block);
  void MoveToFront(BlockList::iterator it);
  void Index(TBlock* block, uint32_t offset);
  void Unindex(BlockList::iterator it);
  void ReadBlocks(uint32_t offset, uint32_t count);
  void UnpackBlock(TBlock& block, const uint8_t* bytes) const;
  void PackBlock(const TBlock& block, uint8_t* bytes) const;
  void Scramble(uint8_t* bytes, size_t length) const;
  // Within the undo of a change, hands over a block about to be changed as
  // the file holds it: unchanged since it was read or written.
  void KeepBlockForUndo(const TBlock& block);
  // Every block is made dirty here, so that writing back looks at those
  // alone, not at the whole cache.
  void MarkDirty(TBlock* block) { dirtyBlocks_.Mark(block); }

  TBlobBuffer* FindBuffer(TBlobHandle handle) const;
  TBlobHandle NextHandle();
  void LoadValue(TBlobBuffer& buffer);
  bool TryLoadValue(TBlobBuffer& buffer);
  void WriteValue(TBlobBuffer& buffer);
  void FreeChain(uint32_t first, uint32_t owner, int64_t budget, std::unordered_set<uint32_t>& visited);
  uint64_t PlausibleValueBytes() const;

  uint16_t blockSize_ = kDefaultBlobBlockSize;
  bool encrypted_ = false;
  bool strictChangeDetection_ = false;
  bool batchOpen_ = false;

  std::array<uint8_t, kBlobHeaderSize> header_{};  // as read; unknown bytes kept
  bool headerStored_ = false;                      // header_ is what the file holds, descrambled
  int32_t changeCounter_ = 0;
  uint32_t freeHead_ = 0;
  uint32_t endOfFile_ = kBlobHeaderSize;
  bool headerModified_ = false;
  bool blocksWritten_ = false;
  uint32_t physicalEnd_ = 0;  // file size last seen, a hint for reserving memory

  BlockList blocks_;  // most recently used first
  TBlockTable<BlockList::iterator> cached_;
  TDirtyList<TBlock> dirtyBlocks_;
  size_t capacity_ = 0;
  // Moves whenever block objects are reset or freed, so that a pin taken
  // before cannot be released into another block.
  uint64_t generation_ = 0;
  std::vector<uint8_t> readBuffer_;
  std::vector<BlockList::iterator> cachedInRange_;  // ReadBlocks' look-ups, kept for their room
  TBlockTable<uint8_t> loadPassed_;                 // the blocks a load has passed (values unused)
  std::vector<uint8_t> writeBuffer_;
  std::vector<uint8_t> undoBlock_;  // scratch of KeepBlockForUndo

  std::vector<std::unique_ptr<TBlobBuffer>> buffers_;  // opening order, at most 64
  TBlobHandle lastHandle_ = 0;
  TBlobCounters counters_;
};

}  // namespace kelmar
