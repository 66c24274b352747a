/*
 * Keeps values of varying length as chains of fixed-size blocks in one file, behind a block cache
 * ordered by last use. A value is opened into a memory buffer, read and changed there, and goes
 * back into blocks only in SaveModifiedBlobs; FlushBlocks then moves dirty blocks to the file, and
 * WriteHeader follows with the counter that tells other programs of the change. Chain walks reach
 * their blocks through FetchBlock, which pins them so that the cache cannot replace them while in
 * use. Freed blocks form a list headed in the file header, from which AllocateBlock takes before
 * it extends the file.
 */
#include "blob_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <new>

#include "byte_order.h"
#include "errors.h"
#include "scrambler.h"
#include "session.h"

namespace kelmar {

namespace {

// Header fields.
constexpr size_t kCounterAt = 0;
constexpr size_t kVersionAt = 8;
constexpr size_t kFreeHeadAt = 9;
constexpr size_t kEndOfFileAt = 13;
constexpr size_t kModifiedAt = 17;

// Block header fields.
constexpr size_t kPreviousAt = 0;
// Serves two lists: the value's chain while the block is in use, the free list after FreeBlock.
constexpr size_t kNextAt = 4;
constexpr size_t kUsedAt = 8;
constexpr size_t kOwnerAt = 10;
// Only a chain's first block carries the value's length; WriteValue puts 0 into the others.
constexpr size_t kTotalAt = 14;

constexpr size_t kCacheGrowth = 256;
// At 65535, the largest block size a uint16_t can hold, this still leaves room for 4 blocks.
constexpr size_t kCacheBytes = 262140;
constexpr size_t kMaxCacheBlocks = 4096;
// Runs longer than this are split; outside batches the cache never holds more.
constexpr size_t kMaxRunBytes = 262144;
// A BeginRead that keeps reporting changes would otherwise restart a load forever.
constexpr int kMaxLoadRestarts = 64;
// A load's first room for the blocks it passes; clearing costs as much as the room.
constexpr uint32_t kPassedRoomBlocks = 4096;

std::string_view TrimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Rounds up: with 494 data bytes per block, 988 bytes need 2 blocks and 1000 need 3. The sum is
// made in 64 bits, so it cannot wrap for a large length.
uint32_t BlocksFor(int64_t bytes, uint32_t dataSize) {
  if (bytes <= 0) return 0;
  return static_cast<uint32_t>((bytes + dataSize - 1) / dataSize);
}

// Room for a value of n bytes, or 11016.
void ResizeValue(std::vector<uint8_t>& bytes, size_t n) {
  try {
    bytes.resize(n);
  } catch (const std::bad_alloc&) {
    RaiseEngineError(errOutOfMemory);
  } catch (const std::length_error&) {
    RaiseEngineError(errOutOfMemory);
  }
}

// Appends without zero-filling first what is copied over at once.
void AppendValue(std::vector<uint8_t>& bytes, const uint8_t* data, size_t n) {
  try {
    bytes.insert(bytes.end(), data, data + n);
  } catch (const std::bad_alloc&) {
    RaiseEngineError(errOutOfMemory);
  } catch (const std::length_error&) {
    RaiseEngineError(errOutOfMemory);
  }
}

}  // namespace

// A pin that is released when it goes out of scope, unless the cache was
// reset in between (the object then holds another block or none).
class TBlobFile::TPinnedBlock {
 public:
  // Takes over the pin its caller got from the fetch and adds none of its own.
  TPinnedBlock(TBlobFile& file, TBlock* block) : file_(file) { Take(block); }
  ~TPinnedBlock() { Release(); }
  TPinnedBlock(const TPinnedBlock&) = delete;
  TPinnedBlock& operator=(const TPinnedBlock&) = delete;

  TBlock* operator->() const { return block_; }
  TBlock* get() const { return block_; }
  // Releases the block held and holds another.
  void Take(TBlock* block) {
    // The new block is already pinned by its fetch, so giving up the old pin first cannot cost it
    // its place in the cache.
    Release();
    block_ = block;
    generation_ = file_.generation_;
  }
  void Release() {
    if (block_ && generation_ == file_.generation_) file_.ReleaseBlock(block_);
    block_ = nullptr;
  }

 private:
  TBlobFile& file_;
  TBlock* block_ = nullptr;
  uint64_t generation_ = 0;
};

TBlobFile::TBlobFile() : TBlobFile(DefaultFileContext()) {}

TBlobFile::TBlobFile(const TFileContext& context) : TFileHandler(context) { capacity_ = NominalCacheCapacity(); }

TBlobFile::~TBlobFile() {
  try {
    CloseFile();
  } catch (...) {
    // A destructor cannot report; the owner closes explicitly to see failures.
  }
}

std::string TBlobFile::NormalizeFileName(std::string_view requested) {
  std::string_view trimmed = TrimBlanks(requested);
  size_t slash = trimmed.rfind('/');
  size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = trimmed.rfind('.');
  // A dot counts as the start of an extension only behind the last slash: "/data.d/notes" becomes
  // "/data.d/notes.BLB", while "notes.dat" becomes "notes.BLB".
  if (dot != std::string_view::npos && dot >= nameStart) trimmed = trimmed.substr(0, dot);
  std::string name(trimmed);
  name += ".BLB";
  return name;
}

// For 512-byte blocks this is 262140 / 512 = 511 blocks.
size_t TBlobFile::NominalCacheCapacity() const { return std::min(kCacheBytes / blockSize_, kMaxCacheBlocks); }

// Guards settings that must not change under an open file: block size and encryption decide where
// blocks lie and how their bytes read, and the cached blocks depend on both.
void TBlobFile::CheckClosedForSetting() const {
  if (IsOpen()) Fail(errFileInUse);
}

void TBlobFile::SetBlockSize(uint16_t size) {
  if (size == 0) size = kDefaultBlobBlockSize;
  // Tested before the open state, so setting the present size again succeeds even on an open file.
  if (size == blockSize_) return;
  CheckClosedForSetting();
  if (size < kMinBlobBlockSize) Fail(errBlobFieldsOrBlockSize);
  blockSize_ = size;
  capacity_ = NominalCacheCapacity();
}

void TBlobFile::SetEncrypted(bool value) {
  if (value == encrypted_) return;
  CheckClosedForSetting();
  encrypted_ = value;
}

void TBlobFile::SetStrictChangeDetection(bool value) {
  if (value == strictChangeDetection_) return;
  CheckClosedForSetting();
  strictChangeDetection_ = value;
}

// Drops every cached block, dirty ones unwritten, so a caller that wants them saved flushes first.
// The new generation keeps each outstanding TPinnedBlock from touching a block that no longer
// exists.
void TBlobFile::ResetCache() {
  ++generation_;
  dirtyBlocks_.Clear();
  blocks_.clear();
  cached_.Clear();
  capacity_ = NominalCacheCapacity();
  counters_ = TBlobCounters{};
}

// --- File -------------------------------------------------------------------

void TBlobFile::OpenFile() {
  if (IsOpen()) return;
  TFileHandler::OpenFile();
  try {
    ResetCache();
    ReadHeader();
  } catch (...) {
    // A file whose header was refused must not stay open, or IsOpen would vouch for offsets that
    // were never adopted.
    TFileHandler::CloseFile();
    throw;
  }
}

// Opens a file whose header ReadHeader might refuse, keeping what makes sense of it, and returns
// one text for each thing replaced. The corrected header exists only in memory, marked as
// modified, until WriteHeader runs. An empty result means that nothing was replaced or that the
// file was open already.
std::vector<std::string> TBlobFile::OpenForRebuild() {
  if (IsOpen()) return {};
  if (!Exclusive() || ReadOnly()) Fail(errMustBeExclusive);
  TFileHandler::OpenFile();
  std::vector<std::string> replaced;
  try {
    ResetCache();
    std::array<uint8_t, kBlobHeaderSize> image{};
    SeekFile(0, 0);
    const uint32_t got = ReadBytes(image.data(), kBlobHeaderSize, true);
    Scramble(image.data(), image.size());
    const uint32_t fileSize = GetFileSize();
    // Only blocks lying whole in the file count: with 512-byte blocks, 1300 bytes behind the
    // header make 2.
    const uint32_t wholeBlocks = fileSize > kBlobHeaderSize ? (fileSize - kBlobHeaderSize) / blockSize_ : 0;
    const uint32_t lastEnd = static_cast<uint32_t>(
        std::min<uint64_t>(kBlobHeaderSize + uint64_t{wholeBlocks} * blockSize_, kMaxBlobBlockOffset));
    if (got < kBlobHeaderSize || image[kVersionAt] != kBlobFileVersion) {
      replaced.push_back(got < kBlobHeaderSize
                             ? "header cut short: made anew"
                             : "header of format version " + std::to_string(image[kVersionAt]) + ": made anew");
      // Zeroing also empties the free list, so new blocks are appended behind the last whole
      // block.
      image.fill(0);
      image[kVersionAt] = kBlobFileVersion;
      PutU32(&image[kEndOfFileAt], lastEnd);
    }
    uint32_t endOfFile = GetU32(&image[kEndOfFileAt]);
    // An end before the last whole block is kept if it sits on the block grid; one past it would
    // count blocks the file does not have.
    if (endOfFile < kBlobHeaderSize || (endOfFile - kBlobHeaderSize) % blockSize_ != 0 || endOfFile > lastEnd) {
      replaced.push_back("end-of-file offset " + std::to_string(endOfFile) + " set to " + std::to_string(lastEnd) +
                         ", the end of the file's last whole block");
      endOfFile = lastEnd;
    }
    uint32_t freeHead = GetU32(&image[kFreeHeadAt]);
    if (freeHead != 0 &&
        (freeHead < kBlobHeaderSize || (freeHead - kBlobHeaderSize) % blockSize_ != 0 || freeHead >= endOfFile)) {
      replaced.push_back("free-list head " + std::to_string(freeHead) + " is not a block of the file: set to 0");
      freeHead = 0;
    }
    header_ = image;
    // The image may differ from the file's bytes by now, so WriteHeader must not hand it to the
    // undo as the old contents.
    headerStored_ = false;
    changeCounter_ = GetI32(&image[kCounterAt]);
    freeHead_ = freeHead;
    endOfFile_ = endOfFile;
    headerModified_ = true;
    physicalEnd_ = fileSize;
  } catch (...) {
    TFileHandler::CloseFile();
    throw;
  }
  return replaced;
}

void TBlobFile::CreateNewFile() {
  TFileHandler::CreateNewFile();
  try {
    ResetCache();
    header_.fill(0);
    header_[kVersionAt] = kBlobFileVersion;
    PutU32(&header_[kEndOfFileAt], kBlobHeaderSize);
    header_[kModifiedAt] = 1;
    changeCounter_ = 0;
    freeHead_ = 0;
    endOfFile_ = kBlobHeaderSize;
    // Stays set after the write below, so the next WriteHeader stores the header again, with
    // counter 1.
    headerModified_ = true;
    // A copy is scrambled; header_ itself stays in plain form.
    std::array<uint8_t, kBlobHeaderSize> image = header_;
    Scramble(image.data(), image.size());
    SeekFile(0, 0);
    WriteBytes(image.data(), kBlobHeaderSize);
    headerStored_ = true;
    physicalEnd_ = kBlobHeaderSize;
  } catch (...) {
    TFileHandler::CloseFile();
    throw;
  }
}

// Writes pending blocks only when the file is held exclusively and is writable; otherwise blocks
// still dirty are dropped. A failed write is remembered while the file is closed and thrown
// afterwards, so the file does not stay open because of it.
void TBlobFile::CloseFile() {
  if (!IsOpen()) return;
  std::exception_ptr failure;
  if (Exclusive() && !ReadOnly()) {
    try {
      // FlushBlocks passes over pinned blocks, so a pin left behind would keep a change out of the
      // file.
      UnpinBlocks();
      FlushBlocks();
      WriteHeader(false);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Open values go without being saved; SaveModifiedBlobs must have run for their changes to
  // count.
  CloseAllBlobs();
  ResetCache();
  TFileHandler::CloseFile();
  if (failure) std::rethrow_exception(failure);
}

// The same call scrambles and restores, starting from DataSeeds each time. PackBlock and
// UnpackBlock therefore cut a block into the same two pieces, header and data.
void TBlobFile::Scramble(uint8_t* bytes, size_t length) const {
  if (!encrypted_) return;
  TScrambleSeeds seeds = DataSeeds();
  ScrambleBytes(bytes, length, seeds.A, seeds.B);
}

void TBlobFile::ReadHeader() {
  std::array<uint8_t, kBlobHeaderSize> image{};
  SeekFile(0, 0);
  if (ReadBytes(image.data(), kBlobHeaderSize, true) < kBlobHeaderSize) Fail(errBlobBuffersCorrupt);
  Scramble(image.data(), image.size());
  AdoptHeader(image);
}

void TBlobFile::AdoptHeader(const std::array<uint8_t, kBlobHeaderSize>& image) {
  // The header is read again when another program changed the file.
  ForgetFileSize();
  // False until all checks have passed, so a refused header is not taken for the one in the file.
  headerStored_ = false;
  if (image[kVersionAt] != kBlobFileVersion) Fail(errWrongVersion);
  uint32_t endOfFile = GetU32(&image[kEndOfFileAt]);
  // Every offset check rests on this one: it must sit on the block grid, and
  // a new block may begin at kMaxBlobBlockOffset at the latest.
  if (endOfFile < kBlobHeaderSize || (endOfFile - kBlobHeaderSize) % blockSize_ != 0 ||
      endOfFile > kMaxBlobBlockOffset + blockSize_)
    Fail(errBlobBuffersCorrupt);
  // Blocks reach the file before the header that counts them, so a file is
  // never shorter than its header says; one that is was cut short, and taking
  // the claim would let the next new block stretch it to the claimed size.
  const uint32_t fileSize = GetFileSize();
  if (endOfFile > fileSize) Fail(errBlobBuffersCorrupt);
  header_ = image;
  headerStored_ = true;
  changeCounter_ = GetI32(&image[kCounterAt]);
  // Not checked here; AllocateBlock checks it when it takes a block from the list.
  freeHead_ = GetU32(&image[kFreeHeadAt]);
  endOfFile_ = endOfFile;
  headerModified_ = false;
  blocksWritten_ = false;
  physicalEnd_ = fileSize;
}

// Stores the header with its change counter advanced, which is what HeaderChanged looks for.
// FlushBlocks does not set headerModified_, so after a flush that only rewrote existing blocks the
// counter moves only with force.
void TBlobFile::WriteHeader(bool force) {
  if (!headerModified_ && !force) return;
  // Added as unsigned, so that 2147483647 wraps to the lowest int32_t instead of overflowing;
  // HeaderChanged tests only for equality.
  int32_t counter = static_cast<int32_t>(static_cast<uint32_t>(changeCounter_) + 1);
  std::array<uint8_t, kBlobHeaderSize> image = header_;
  // The undo needs the bytes as they stand in the file, so the old header is scrambled for it;
  // afterwards the plain copy is taken again.
  if (headerStored_ && UndoActive()) {
    Scramble(image.data(), image.size());
    KeepKnownBytes(0, image);
    image = header_;
  }
  // Stays false if the write below throws, because header_ then no longer tells what the file
  // holds.
  headerStored_ = false;
  PutI32(&image[kCounterAt], counter);
  image[kVersionAt] = kBlobFileVersion;
  PutU32(&image[kFreeHeadAt], freeHead_);
  PutU32(&image[kEndOfFileAt], endOfFile_);
  image[kModifiedAt] = headerModified_ ? 1 : 0;
  header_ = image;
  Scramble(image.data(), image.size());
  SeekFile(0, 0);
  WriteBytes(image.data(), kBlobHeaderSize);
  headerStored_ = true;
  // Our own counter follows the file, so the next HeaderChanged does not mistake this write for
  // another program's.
  changeCounter_ = counter;
  headerModified_ = false;
  blocksWritten_ = false;
  physicalEnd_ = std::max(physicalEnd_, kBlobHeaderSize);
}

bool TBlobFile::HeaderChanged() {
  // The whole header comes with the counter, so a change needs no second read.
  std::array<uint8_t, kBlobHeaderSize> image{};
  SeekFile(0, 0);
  const uint32_t got = ReadBytes(image.data(), kBlobHeaderSize, true);
  if (got < kCounterAt + 4) Fail(errBlobBuffersCorrupt);
  Scramble(image.data(), image.size());
  // With an unchanged counter its four bytes are enough; only a changed one needs the whole
  // header, which is then adopted.
  if (GetI32(&image[kCounterAt]) == changeCounter_) return false;
  if (got < kBlobHeaderSize) Fail(errBlobBuffersCorrupt);
  AdoptHeader(image);
  return true;
}

// Adopts the newer header first, then empties the cache, unwritten changes included, so it has to
// run before a change begins. True tells the caller that offsets it remembers may be outdated.
bool TBlobFile::CheckForChanges() {
  if (!IsOpen() || !HeaderChanged()) return false;
  InvalidateBlocks();
  return true;
}

// --- Blocks -----------------------------------------------------------------

void TBlobFile::CheckChainOffset(uint32_t offset) const {
  // A link must lead to a block start before the end. The end itself is refused here because
  // FetchBlock would take it as a request to append a block.
  if (offset < kBlobHeaderSize || offset >= endOfFile_ || (offset - kBlobHeaderSize) % blockSize_ != 0)
    Fail(errBlobBuffersCorrupt);
}

void TBlobFile::Pin(TBlock* block) {
  // Refused at the limit, since a count that wrapped to 0 would let a block in use be replaced.
  if (block->Pins >= kMaxBlockPins) Fail(errBlobBuffersCorrupt);
  ++block->Pins;
}

void TBlobFile::ReleaseBlock(TBlock* block) {
  if (block && block->Pins > 0) --block->Pins;
}

// Splicing moves the list node itself, so the iterators in cached_ and pointers to the block stay
// valid.
void TBlobFile::MoveToFront(BlockList::iterator it) { blocks_.splice(blocks_.begin(), blocks_, it); }

void TBlobFile::Unindex(BlockList::iterator it) {
  BlockList::iterator* found = cached_.Find(it->Offset);
  // Erased only when the entry leads to this very object; one emptied by InvalidateBlocks has no
  // entry of its own.
  if (found && *found == it) cached_.Erase(found);
}

void TBlobFile::Index(TBlock* block, uint32_t offset) {
  // The object sits at the front: ObtainBlockObject put it there.
  block->Offset = offset;
  cached_.Assign(offset, blocks_.begin());
}

// Searches from the least recently used end. Replacing a dirty block would lose a change, a pinned
// one would pull it from under its holder, and a marked one would upset the ReadBlocks call under
// way.
TBlobFile::BlockList::iterator TBlobFile::FindReplaceable() {
  for (auto it = blocks_.end(); it != blocks_.begin();) {
    --it;
    if (!it->Dirty && it->Pins == 0 && !it->ReadAheadMark) return it;
  }
  return blocks_.end();
}

// A reset object at the front of the list, not yet holding a block. A reused
// object keeps the bytes of its last block: its callers overwrite them all.
TBlock* TBlobFile::ObtainBlockObject(bool mustSucceed) {
  if (blocks_.size() < capacity_) {
    blocks_.emplace_front();
    blocks_.front().Data.assign(BlockDataSize(), 0);
    return &blocks_.front();
  }
  auto it = FindReplaceable();
  // Outside a batch, flushing turns dirty blocks into replaceable ones. During a batch nothing is
  // written from here; the cache grows instead.
  if (it == blocks_.end() && !batchOpen_ && FlushBlocks()) it = FindReplaceable();
  if (it != blocks_.end()) {
    // Must come before the reset below, which wipes the offset the lookup needs.
    Unindex(it);
    TBlock& block = *it;
    std::vector<uint8_t> data = std::move(block.Data);
    block = TBlock{};
    block.Data = std::move(data);
    MoveToFront(it);
    return &block;
  }
  if (batchOpen_) {
    // TrimBlockCache can leave more blocks than its limit when some are dirty, so growth counts
    // from the larger number: limit 511 with 600 blocks gives 600 + 256 = 856.
    capacity_ = std::max(capacity_, blocks_.size()) + kCacheGrowth;
    blocks_.emplace_front();
    blocks_.front().Data.assign(BlockDataSize(), 0);
    return &blocks_.front();
  }
  if (!mustSucceed) return nullptr;
  Fail(errBlobBuffersCorrupt);
}

// Fills the block from its file image. Offset and Pins are left alone, as they belong to the cache
// and not to the stored bytes.
void TBlobFile::UnpackBlock(TBlock& block, const uint8_t* bytes) const {
  uint8_t head[kBlobBlockHeaderSize];
  std::memcpy(head, bytes, sizeof head);
  Scramble(head, sizeof head);
  block.Previous = GetU32(head + kPreviousAt);
  block.Next = GetU32(head + kNextAt);
  block.Used = GetU16(head + kUsedAt);
  block.OwnerRecord = GetU32(head + kOwnerAt);
  block.TotalLength = GetI32(head + kTotalAt);
  block.Data.assign(bytes + kBlobBlockHeaderSize, bytes + blockSize_);
  Scramble(block.Data.data(), block.Data.size());
  block.Dirty = false;
}

// Needs room for a whole block at bytes. Scrambling happens in that output, so the cached block
// stays plain.
void TBlobFile::PackBlock(const TBlock& block, uint8_t* bytes) const {
  PutU32(bytes + kPreviousAt, block.Previous);
  PutU32(bytes + kNextAt, block.Next);
  PutU16(bytes + kUsedAt, block.Used);
  PutU32(bytes + kOwnerAt, block.OwnerRecord);
  PutI32(bytes + kTotalAt, block.TotalLength);
  Scramble(bytes, kBlobBlockHeaderSize);
  std::memcpy(bytes + kBlobBlockHeaderSize, block.Data.data(), BlockDataSize());
  Scramble(bytes + kBlobBlockHeaderSize, BlockDataSize());
}

void TBlobFile::ReadBlocks(uint32_t offset, uint32_t count) {
  // Blocks already cached in the range must stay where they are while the
  // others are placed; each is looked up once, here, and remembered by its
  // place in the range.
  std::vector<BlockList::iterator>& inRange = cachedInRange_;
  // The end iterator stands for "not cached" and stays valid while blocks are added to or erased
  // from the list.
  inRange.assign(count, blocks_.end());
  struct ClearMarks {
    std::vector<BlockList::iterator>& blocks;
    BlockList::iterator none;
    uint64_t generation;
    const uint64_t& current;
    // Runs on exceptions as well: a mark left behind would keep its block from being flushed or
    // replaced. After a cache reset the iterators are dead and must not be followed.
    ~ClearMarks() {
      if (generation == current)
        for (auto it : blocks)
          if (it != none) it->ReadAheadMark = false;
    }
  } clearMarks{inRange, blocks_.end(), generation_, generation_};
  for (uint32_t i = 0; i < count; ++i) {
    const BlockList::iterator* it = cached_.Find(offset + i * blockSize_);
    if (!it) continue;
    (*it)->ReadAheadMark = true;
    inRange[i] = *it;
  }

  const uint32_t bytes = count * blockSize_;
  // The buffer only grows: every byte used is read into it first.
  if (readBuffer_.size() < bytes) readBuffer_.resize(bytes);
  SeekFile(static_cast<int32_t>(offset), 0);
  // Read-ahead may reach past the end of the file, where blocks appended but
  // not yet written live only in the cache: a short read is no error as long
  // as the block asked for is complete.
  uint32_t got = ReadBytes(readBuffer_.data(), bytes, true);
  ++counters_.ReadCalls;
  physicalEnd_ = std::max(physicalEnd_, offset + got);
  // A block cut off by the end of the read is ignored.
  const uint32_t complete = got / blockSize_;
  // Runs backwards, so that the block asked for is placed last and stands at the front of the
  // list, with newly placed read-ahead blocks behind it in file order.
  for (uint32_t i = complete; i-- > 0;) {
    const uint8_t* source = readBuffer_.data() + static_cast<size_t>(i) * blockSize_;
    if (inRange[i] != blocks_.end()) {
      TBlock& block = *inRange[i];
      // A pinned block is in use and a dirty one is newer than the file, so both keep their
      // contents.
      if (block.Pins == 0 && !block.Dirty) UnpackBlock(block, source);
      if (i == 0) MoveToFront(inRange[i]);
      continue;
    }
    TBlock* block = ObtainBlockObject(i == 0);
    if (!block) continue;  // no room for a block nobody asked for
    Index(block, offset + i * blockSize_);
    UnpackBlock(*block, source);
  }
}

TBlock* TBlobFile::FetchExisting(uint32_t offset, uint32_t wanted) {
  uint32_t count = 1;
  if (wanted > 1) {
    // Reads no further than the read-ahead limit, the blocks the value still needs and the blocks
    // left before the end. A limit of 0 still leaves the one block asked for.
    count = std::min({ReadAheadLimit(), wanted, (endOfFile_ - offset) / blockSize_});
    count = std::max(count, 1u);
  }
  ReadBlocks(offset, count);
  const BlockList::iterator* it = cached_.Find(offset);
  if (!it) Fail(errBlobBuffersCorrupt);  // fewer than B bytes there
  TBlock* block = &**it;
  MoveToFront(*it);
  Pin(block);
  return block;
}

// Returns the block pinned: from the cache, from the file, or newly appended when offset is
// exactly the end. Offset 0 gives null with ok still true. ok turns false only where OnBeginRead
// reports a refresh and the caller allows a restart, so loads can start over while changes under
// way are never interrupted.
TBlock* TBlobFile::FetchBlock(uint32_t offset, uint32_t wanted, bool mayRestart, bool& ok) {
  ok = true;
  if (offset == 0) return nullptr;
  if (offset == endOfFile_) {
    if (offset > kMaxBlobBlockOffset) Fail(errDataFileFull);
    TBlock* block;
    if (const BlockList::iterator* stale = cached_.Find(offset)) {
      // Left from before the header was re-read with a shorter file.
      block = &**stale;
      std::vector<uint8_t> data = std::move(block->Data);
      std::fill(data.begin(), data.end(), uint8_t{0});
      // The pins survive the reset, because whoever holds this object will still release it.
      uint8_t pins = block->Pins;
      *block = TBlock{};
      block->Data = std::move(data);
      block->Offset = offset;
      block->Pins = pins;
      MoveToFront(*stale);
    } else {
      block = ObtainBlockObject(true);
      std::fill(block->Data.begin(), block->Data.end(), uint8_t{0});
      Index(block, offset);
    }
    Pin(block);
    MarkDirty(block);  // its bytes exist only here until written
    endOfFile_ += blockSize_;
    headerModified_ = true;
    return block;
  }
  CheckChainOffset(offset);
  TBlock* block;
  if (const BlockList::iterator* it = cached_.Find(offset)) {
    ++counters_.CacheHits;
    block = &**it;
    Pin(block);
    MoveToFront(*it);
  } else {
    ++counters_.CacheMisses;
    // Asked only on a miss, since a hit reads nothing from the file. After a refresh the offsets
    // the caller has followed may be stale, so the fetch is given up before reading.
    if (mayRestart && !strictChangeDetection_ && OnBeginRead && OnBeginRead()) {
      ok = false;
      return nullptr;
    }
    block = FetchExisting(offset, wanted);
  }
  // Every block a change alters passes here first.
  KeepBlockForUndo(*block);
  return block;
}

void TBlobFile::KeepBlockForUndo(const TBlock& block) {
  // Under the write lock the cache holds what the file holds: the change
  // check of BeginWrite threw away every block another program outdated.
  if (!UndoActive() || block.Dirty) return;
  // Only clean blocks get here, since a dirty one no longer shows what the file holds. The buffer
  // is sized anew each time because KeepKnownBuffer may have taken its storage.
  undoBlock_.resize(blockSize_);
  PackBlock(block, undoBlock_.data());
  // Packed for the undo alone: it may keep the buffer itself.
  KeepKnownBuffer(block.Offset, undoBlock_);
}

// The block comes pinned, so each non-null result needs a ReleaseBlock.
TBlock* TBlobFile::GetBlock(uint32_t offset, bool readAhead, uint32_t needed, bool& ok) {
  return FetchBlock(offset, readAhead ? needed : 1, true, ok);
}

// Takes the head of the free list, or appends a block at the end when the list is empty. The
// result is pinned, zeroed and dirty, with no links and no owner.
TBlock* TBlobFile::AllocateBlock() {
  bool ok = true;
  TBlock* block;
  if (freeHead_ != 0) {
    CheckChainOffset(freeHead_);
    // No restart is allowed and the offset is not 0, so a block always comes back and ok needs no
    // test.
    block = FetchBlock(freeHead_, 1, false, ok);
    // A free block that is in use right now: the free list runs into a chain.
    if (block->Pins > 1) {
      ReleaseBlock(block);
      Fail(errBlobBuffersCorrupt);
    }
    // Next still holds the following free block here; it is cleared only further down.
    freeHead_ = block->Next;
    headerModified_ = true;
  } else {
    block = FetchBlock(endOfFile_, 1, false, ok);
  }
  block->Previous = 0;
  block->Next = 0;
  block->Used = 0;
  block->OwnerRecord = 0;
  block->TotalLength = 0;
  std::fill(block->Data.begin(), block->Data.end(), uint8_t{0});
  MarkDirty(block);
  return block;
}

// Puts the block at the head of the free list: after freeing A and then B, B leads to A and is
// reused first. Next is overwritten, so a caller walking a chain must have read it before.
void TBlobFile::FreeBlock(TBlock* block) {
  block->Next = freeHead_;
  freeHead_ = block->Offset;
  MarkDirty(block);
  headerModified_ = true;
}

bool TBlobFile::FlushBlocks() {
  dirtyBlocks_.Compact();
  std::vector<TBlock*> dirty;
  for (TBlock* block : dirtyBlocks_)
    if (block->Pins == 0 && !block->ReadAheadMark) dirty.push_back(block);
  // False tells ObtainBlockObject that a second search would find nothing new.
  if (dirty.empty()) return false;
  const size_t maxRun = std::max<size_t>(1, kMaxRunBytes / blockSize_);
  for (size_t first = 0; first < dirty.size();) {
    size_t end = first + 1;
    // Neighbours in the list that also adjoin in the file share one write: with 512-byte blocks,
    // offsets 0, 512 and 1536 behind the header make two writes.
    while (end < dirty.size() && end - first < maxRun && dirty[end]->Offset == dirty[end - 1]->Offset + blockSize_)
      ++end;
    const size_t count = end - first;
    writeBuffer_.resize(count * blockSize_);
    for (size_t i = 0; i < count; ++i) PackBlock(*dirty[first + i], writeBuffer_.data() + i * blockSize_);
    SeekFile(static_cast<int32_t>(dirty[first]->Offset), 0);
    WriteBytes(writeBuffer_.data(), static_cast<uint32_t>(writeBuffer_.size()));
    ++counters_.WriteCalls;
    // Cleared run by run after its write: if a later run throws, the blocks already written are
    // clean and the rest remain dirty.
    for (size_t i = first; i < end; ++i) dirty[i]->Dirty = false;
    blocksWritten_ = true;
    physicalEnd_ = std::max(physicalEnd_, dirty[end - 1]->Offset + blockSize_);
    first = end;
  }
  dirtyBlocks_.DropClean();
  return true;
}

void TBlobFile::DropBlocks() {
  ++generation_;
  dirtyBlocks_.Clear();
  blocks_.clear();
  cached_.Clear();
  TrimBlockCache();
}

// Empties all cached blocks without writing them, but keeps the objects, their data buffers and
// the grown limit for reuse. Pointers still lead to live objects that hold no block, hence the new
// generation.
void TBlobFile::InvalidateBlocks() {
  ++generation_;
  dirtyBlocks_.Clear();
  for (TBlock& block : blocks_) {
    std::vector<uint8_t> data = std::move(block.Data);
    block = TBlock{};
    block.Data = std::move(data);
  }
  cached_.Clear(blocks_.size());
}

// After this a pointer held elsewhere no longer keeps its block in the cache.
void TBlobFile::UnpinBlocks() {
  for (TBlock& block : blocks_) block.Pins = 0;
}

void TBlobFile::TrimBlockCache() {
  capacity_ = NominalCacheCapacity();
  // Only clean blocks are freed: none may stay listed.
  dirtyBlocks_.DropClean();
  // Frees from the least recently used end. Blocks that are dirty, pinned or marked stay, so the
  // cache can remain above its limit.
  for (auto it = blocks_.end(); it != blocks_.begin() && blocks_.size() > capacity_;) {
    --it;
    if (it->Dirty || it->Pins != 0 || it->ReadAheadMark) continue;
    Unindex(it);
    it = blocks_.erase(it);
  }
}

// --- Values -----------------------------------------------------------------

TBlobBuffer* TBlobFile::FindBuffer(TBlobHandle handle) const {
  // OpenBlob reports 0 when it gives no handle, so 0 must not find a buffer.
  if (handle <= 0) return nullptr;
  for (const auto& buffer : buffers_)
    if (buffer->Handle == handle) return buffer.get();
  return nullptr;
}

// Counts up, begins again at 1 after 0x7FFFFFFF and skips numbers still open. OpenBlob limits the
// open values, so a free number is found.
TBlobHandle TBlobFile::NextHandle() {
  do {
    lastHandle_ = lastHandle_ >= 0x7FFFFFFF ? 1 : lastHandle_ + 1;
  } while (FindBuffer(lastHandle_) != nullptr);
  return lastHandle_;
}

// Reads the whole value into memory. Too many open values is a returned code, while a damaged
// chain throws; the buffer joins buffers_ only at the end, so a throw leaves nothing open and
// handle at 0.
uint16_t TBlobFile::OpenBlob(uint32_t firstBlock, uint16_t fieldNumber, uint32_t ownerRecordNumber, uint8_t mode,
                             TBlobHandle& handle) {
  handle = 0;
  if (buffers_.size() >= kMaxOpenBlobs) return errTooManyBlobs;
  auto buffer = std::make_unique<TBlobBuffer>();
  buffer->OwnerRecord = ownerRecordNumber;
  buffer->FieldNumber = fieldNumber;
  buffer->FirstBlock = firstBlock;
  buffer->Mode = mode;
  if (firstBlock != 0) {
    // The old contents are not read, and the value counts as modified at once: saved without a
    // write, it is empty and its old chain is freed.
    if (mode == kBlobOpenToReplace)
      buffer->Modified = true;
    else
      LoadValue(*buffer);
  }
  buffer->Handle = NextHandle();
  handle = buffer->Handle;
  buffers_.push_back(std::move(buffer));
  return errNone;
}

// Does not save. It hands back the first block, which SaveModifiedBlobs may have changed since the
// value was opened, and discards the buffer.
uint16_t TBlobFile::CloseBlob(TBlobHandle handle, uint32_t& firstBlock) {
  auto it = std::find_if(buffers_.begin(), buffers_.end(),
                         [&](const auto& buffer) { return handle > 0 && buffer->Handle == handle; });
  if (it == buffers_.end()) return errInvalidBlobHandle;
  firstBlock = (*it)->FirstBlock;
  buffers_.erase(it);
  return errNone;
}

uint16_t TBlobFile::ReadBlob(TBlobHandle handle, uint32_t offset, uint32_t count, void* destination,
                             uint32_t& bytesRead) {
  bytesRead = 0;
  TBlobBuffer* buffer = FindBuffer(handle);
  if (!buffer) return errInvalidBlobHandle;
  const uint64_t length = buffer->Bytes.size();
  const bool whole = uint64_t{offset} + count <= length;
  const uint64_t available = offset < length ? length - offset : 0;
  // Reading 20 bytes at offset 90 of a 100-byte value delivers 10 and errEndOfBlob. The sums are
  // made in 64 bits, so a large offset plus count cannot wrap.
  bytesRead = static_cast<uint32_t>(whole ? count : available);
  if (bytesRead > 0) std::memcpy(destination, buffer->Bytes.data() + offset, bytesRead);
  return whole ? errNone : errEndOfBlob;
}

uint16_t TBlobFile::WriteBlob(TBlobHandle handle, uint32_t offset, uint32_t count, const void* source) {
  TBlobBuffer* buffer = FindBuffer(handle);
  if (!buffer) return errInvalidBlobHandle;
  const uint64_t end = uint64_t{offset} + count;
  if (end > kMaxBlobLength) return errInvalidBlobLength;
  const size_t before = buffer->Bytes.size();
  // Resizing fills a gap with zeros: 4 bytes written at offset 10 of a 6-byte value make 14 bytes,
  // with bytes 6 to 9 zero.
  if (end > before) ResizeValue(buffer->Bytes, static_cast<size_t>(end));
  if (count > 0) std::memcpy(buffer->Bytes.data() + offset, source, count);
  // A write of 0 bytes past the end still lengthens the value and so counts as a change.
  if (count > 0 || buffer->Bytes.size() != before) buffer->Modified = true;
  return errNone;
}

uint16_t TBlobFile::TruncateBlob(TBlobHandle handle, uint32_t length) {
  TBlobBuffer* buffer = FindBuffer(handle);
  if (!buffer) return errInvalidBlobHandle;
  if (length > kMaxBlobLength) return errInvalidBlobLength;
  if (length == buffer->Bytes.size()) return errNone;
  // A length above the present one extends the value with zeros.
  ResizeValue(buffer->Bytes, length);
  buffer->Modified = true;
  return errNone;
}

uint16_t TBlobFile::GetBlobSize(TBlobHandle handle, uint32_t& length) const {
  length = 0;
  TBlobBuffer* buffer = FindBuffer(handle);
  if (!buffer) return errInvalidBlobHandle;
  length = static_cast<uint32_t>(buffer->Bytes.size());
  return errNone;
}

bool TBlobFile::IsOpenBlob(TBlobHandle handle) const { return FindBuffer(handle) != nullptr; }

bool TBlobFile::IsOpenBlob(TBlobHandle handle, uint16_t fieldNumber) const {
  const TBlobBuffer* buffer = FindBuffer(handle);
  return buffer && buffer->FieldNumber == fieldNumber;
}

// Gives all open values one owner, as SaveModifiedBlobs requires of the modified ones. A value
// that already has a chain can be saved only if the chain's blocks name that same record.
void TBlobFile::SetBlobOwner(uint32_t recordNumber) {
  for (auto& buffer : buffers_) buffer->OwnerRecord = recordNumber;
}

// Belongs after SaveModifiedBlobs, which sets FirstBlock for a new value and clears it for an
// emptied one.
void TBlobFile::StoreBlobReferences(const std::function<void(uint16_t fieldNumber, uint32_t firstBlock)>& store) const {
  for (const auto& buffer : buffers_) store(buffer->FieldNumber, buffer->FirstBlock);
}

void TBlobFile::CloseAllBlobs() { buffers_.clear(); }

// The contents are not part of the state, since saving leaves Bytes as they are; only what saving
// changes is recorded, with the owner.
std::vector<TBlobFile::TOpenBlobState> TBlobFile::OpenBlobStates() const {
  std::vector<TOpenBlobState> states;
  for (const auto& buffer : buffers_)
    states.push_back({buffer->Handle, buffer->Modified, buffer->FirstBlock, buffer->OwnerRecord});
  return states;
}

void TBlobFile::RestoreOpenBlobs(const std::vector<TOpenBlobState>& states) {
  for (const TOpenBlobState& state : states) {
    for (auto& buffer : buffers_) {
      // A state whose value has been closed since then finds no buffer and has no effect.
      if (buffer->Handle != state.Handle) continue;
      buffer->Modified = state.Modified;
      buffer->FirstBlock = state.FirstBlock;
      buffer->OwnerRecord = state.OwnerRecord;
    }
  }
}

void TBlobFile::SaveModifiedBlobs() {
  // The owners are compared in a pass of their own, so a mixture fails before any block has been
  // changed.
  const TBlobBuffer* first = nullptr;
  for (const auto& buffer : buffers_) {
    if (!buffer->Modified) continue;
    if (!first)
      first = buffer.get();
    else if (buffer->OwnerRecord != first->OwnerRecord)
      Fail(errBlobBuffersCorrupt);
  }
  for (auto& buffer : buffers_) {
    if (!buffer->Modified) continue;
    if (buffer->Bytes.empty()) {
      // An empty value has no chain at all; its FirstBlock becomes 0.
      FreeBlobChain(buffer->FirstBlock, buffer->OwnerRecord);
      buffer->Modified = false;
    } else {
      WriteValue(*buffer);
    }
  }
}

// The most data that the file's blocks and the cached ones could hold, so that a damaged length
// cannot reserve huge memory. Cached blocks are added because appended ones may not be in the file
// yet; counting some twice only makes the bound wider.
uint64_t TBlobFile::PlausibleValueBytes() const {
  const uint64_t blocks = physicalEnd_ > kBlobHeaderSize ? (physicalEnd_ - kBlobHeaderSize) / blockSize_ : 0;
  return (blocks + blocks_.size()) * BlockDataSize();
}

void TBlobFile::LoadValue(TBlobBuffer& buffer) {
  // The first try plus the allowed restarts make up to 65 attempts.
  for (int attempt = 0; attempt <= kMaxLoadRestarts; ++attempt)
    if (TryLoadValue(buffer)) return;
  Fail(errBlobBuffersCorrupt);
}

// False when the caches were refreshed under it and it must start again.
bool TBlobFile::TryLoadValue(TBlobBuffer& buffer) {
  bool ok = true;
  CheckChainOffset(buffer.FirstBlock);
  TPinnedBlock current(*this, FetchBlock(buffer.FirstBlock, 1, true, ok));
  if (!ok) return false;
  if (current->OwnerRecord != buffer.OwnerRecord) {
    // In this mode a first block that names another record means an empty value instead of a
    // damaged file.
    if (buffer.Mode != kBlobOpenToEmpty) Fail(errBlobBuffersCorrupt);
    buffer.Bytes.clear();
    buffer.Modified = false;
    return true;
  }
  if (current->TotalLength < 0) Fail(errBlobBuffersCorrupt);
  const uint32_t length = static_cast<uint32_t>(current->TotalLength);
  const uint32_t dataSize = BlockDataSize();
  // The buffer grows as blocks really arrive: the length is only a claim.
  buffer.Bytes.clear();
  try {
    buffer.Bytes.reserve(static_cast<size_t>(std::min<uint64_t>(length, PlausibleValueBytes())));
  } catch (const std::bad_alloc&) {
    Fail(errOutOfMemory);
  }
  // The blocks passed, to tell a chain that runs back into itself from a long
  // one; a chain longer than the first room grows it.
  TBlockTable<uint8_t>& visited = loadPassed_;
  visited.Clear(std::min(BlocksFor(std::min<uint64_t>(length, PlausibleValueBytes()), dataSize), kPassedRoomBlocks));
  visited.Insert(buffer.FirstBlock, 0);
  uint32_t loaded = 0;
  for (;;) {
    // A pin besides our own means that the chain has run into a block held elsewhere.
    if (current->Pins > 1) Fail(errBlobBuffersCorrupt);
    // With 494 data bytes per block, a 1000-byte value arrives as 494, 494 and 12.
    const uint32_t n = std::min(dataSize, length - loaded);
    const uint32_t take = std::min<uint32_t>(n, current->Used);
    AppendValue(buffer.Bytes, current->Data.data(), take);
    // A block holding less than its share ends the loop with loaded short of length, which fails
    // below; a chain that stops too early ends the same way.
    if (take != n) break;
    loaded += n;
    if (loaded >= length || current->Next == 0) break;
    const uint32_t next = current->Next;
    CheckChainOffset(next);
    if (!visited.Insert(next, 0)) Fail(errBlobBuffersCorrupt);
    TBlock* block = FetchBlock(next, BlocksFor(int64_t{length} - loaded, dataSize), true, ok);
    if (!ok) {
      current.Release();  // untouched if the refresh reset the cache
      return false;
    }
    current.Take(block);
  }
  buffer.Modified = false;
  if (loaded != length) Fail(errEndOfBlob);
  return true;
}

// Writes the value over its existing chain, adds blocks where it has grown and frees those left
// over where it has shrunk. The changes land in dirty cache blocks and in the free list; the
// header is not written here.
void TBlobFile::WriteValue(TBlobBuffer& buffer) {
  bool ok = true;
  const uint32_t dataSize = BlockDataSize();
  const uint32_t length = static_cast<uint32_t>(buffer.Bytes.size());
  const uint32_t owner = buffer.OwnerRecord;
  int64_t old = 0;
  TPinnedBlock current(*this, nullptr);
  if (buffer.FirstBlock != 0) {
    CheckChainOffset(buffer.FirstBlock);
    current.Take(FetchBlock(buffer.FirstBlock, 1, false, ok));
    if (current->OwnerRecord != owner) Fail(errBlobBuffersCorrupt);
    // Serves only to estimate how many old blocks remain, so a damaged negative length may count
    // as 0.
    old = std::max<int32_t>(current->TotalLength, 0);
  } else {
    current.Take(AllocateBlock());
    buffer.FirstBlock = current->Offset;
    current->OwnerRecord = owner;
  }
  current->TotalLength = static_cast<int32_t>(length);
  MarkDirty(current.get());
  std::unordered_set<uint32_t> visited{current->Offset};

  uint32_t written = 0;
  for (;;) {
    const uint32_t n = std::min(dataSize, length - written);
    std::memcpy(current->Data.data(), buffer.Bytes.data() + written, n);
    // Blocks are written whole, so bytes of the older value behind the new end are wiped.
    std::fill(current->Data.begin() + n, current->Data.end(), uint8_t{0});
    current->Used = static_cast<uint16_t>(n);
    MarkDirty(current.get());
    written += n;
    // Leaves with Next untouched, so that the code after the loop can find the rest of a longer
    // old chain.
    if (written == length) break;
    TBlock* next;
    if (current->Next != 0) {
      // The old chain is rewritten in place, as long as it is really this
      // value's: never another record's block, never a block twice.
      const uint32_t offset = current->Next;
      CheckChainOffset(offset);
      if (!visited.insert(offset).second) Fail(errBlobBuffersCorrupt);
      // If the old chain runs past its stated length, the difference is 0 or less, BlocksFor gives
      // 0 and just this block is read.
      next = FetchBlock(offset, BlocksFor(old - written, dataSize), false, ok);
      if (next->OwnerRecord != owner || next->Pins > 1) {
        // No TPinnedBlock holds this block yet, so its pin is given back by hand.
        ReleaseBlock(next);
        Fail(errBlobBuffersCorrupt);
      }
    } else {
      next = AllocateBlock();
      // Blocks written earlier are no longer pinned, so this set is what reveals a free list
      // leading back into the chain.
      if (!visited.insert(next->Offset).second) {
        ReleaseBlock(next);
        Fail(errBlobBuffersCorrupt);
      }
    }
    current->Next = next->Offset;
    next->Previous = current->Offset;
    next->OwnerRecord = owner;
    next->TotalLength = 0;
    MarkDirty(next);
    current.Take(next);
  }
  if (written != length) Fail(errEndOfBlob);

  if (current->Next != 0) {
    // The old value was longer: the rest of its chain goes to the free list.
    const uint32_t rest = current->Next;
    // Cut off before the rest is freed, so that the value's last block does not lead into the free
    // list.
    current->Next = 0;
    MarkDirty(current.get());
    current.Release();
    // With 494 bytes per block, shrinking from 2000 to 600 bytes gives BlocksFor(1400) = 3, the
    // old chain's 5 blocks less the 2 reused. Sharing visited catches a rest that runs back into
    // blocks just written.
    FreeChain(rest, owner, BlocksFor(old - written, dataSize), visited);
  }
  buffer.Modified = false;
}

void TBlobFile::FreeBlobChain(uint32_t& firstBlock, uint32_t ownerRecordNumber) {
  if (firstBlock == 0) return;
  std::unordered_set<uint32_t> visited;
  FreeChain(firstBlock, ownerRecordNumber, -1, visited);
  // Cleared only after the whole chain is freed, so the caller keeps its reference if that throws.
  firstBlock = 0;
}

// budget < 0: taken from the first block's total length.
void TBlobFile::FreeChain(uint32_t first, uint32_t owner, int64_t budget, std::unordered_set<uint32_t>& visited) {
  bool ok = true;
  const uint32_t dataSize = BlockDataSize();
  CheckChainOffset(first);
  if (!visited.insert(first).second) Fail(errBlobBuffersCorrupt);
  TPinnedBlock current(*this, FetchBlock(first, 1, false, ok));
  if (current->OwnerRecord != owner || current->Pins > 1) Fail(errBlobBuffersCorrupt);
  // The blocks expected behind the first, used only for read-ahead: 2000 bytes at 494 per block
  // give 5 - 1 = 4. The walk itself ends where Next is 0.
  if (budget < 0) budget = int64_t{BlocksFor(current->TotalLength, dataSize)} - 1;
  while (current->Next != 0) {
    const uint32_t offset = current->Next;
    CheckChainOffset(offset);
    if (!visited.insert(offset).second) Fail(errBlobBuffersCorrupt);
    TBlock* next = FetchBlock(offset, static_cast<uint32_t>(std::clamp<int64_t>(budget, 1, 0x7FFFFFFF)), false, ok);
    if (next->Pins > 1 || next->OwnerRecord != owner) {
      ReleaseBlock(next);
      Fail(errBlobBuffersCorrupt);
    }
    // Freed only once its successor is pinned and checked, because FreeBlock replaces Next with
    // the free-list link.
    FreeBlock(current.get());
    current.Take(next);
    --budget;
  }
  // The last block has no successor, so the loop leaves it to be freed here.
  FreeBlock(current.get());
}

}  // namespace kelmar
