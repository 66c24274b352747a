/*
 * Exercises TBlobFile, which keeps values of varying length as chains of fixed-size blocks behind
 * a 512-byte file header. Store and Load run a whole cycle of opening, transferring and closing
 * one value; other tests hold handles or blocks themselves to reach limits and failures. The
 * damage tests make a healthy file, close it, change bytes at known offsets and open it again to
 * see which error comes and what stays intact. Bytes on disk are read or changed only after the
 * file is closed, because an exclusive file keeps its changes in the cache until then. The engine
 * is started and shut down around each test.
 */
#include "blob_file.h"
#include "engine_error_code.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <vector>

#include "byte_order.h"
#include "errors.h"
#include "scrambler.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::TempDir;

constexpr uint32_t B = 512;
// Data bytes in a block of B bytes: 512 less the 18 bytes of the block's own header. D + 1 bytes
// therefore need a second block.
constexpr uint32_t D = 494;
// The leading 512 is the file header, so Block(0) is 512 and Block(3) is 2048. Block(n) is also
// the end-of-file offset of a file with n blocks.
constexpr uint32_t Block(uint32_t k) { return 512 + k * B; }  // offset of block k, from 0

// The i >> 8 term keeps the pattern from repeating every 256 bytes: with seed 1, byte 0 is 1 and
// byte 256 is 2. Blocks read in the wrong order or from the wrong place then compare unequal, and
// different seeds tell values apart.
Bytes Pattern(size_t n, uint8_t seed = 1) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Works on the whole file, so it must be closed first. The assertion ends only this function, not
// the calling test, and keeps the write inside the buffer.
void PatchU32(const std::string& path, size_t offset, uint32_t value) {
  Bytes bytes = ReadFile(path);
  ASSERT_LE(offset + 4, bytes.size());
  PutU32(&bytes[offset], value);
  WriteFile(path, bytes);
}

// Writes value as the value of a record (field 1), replacing the one at
// reference, and gives the new reference.
uint32_t Store(TBlobFile& file, uint32_t owner, const Bytes& value, uint32_t reference = 0) {
  TBlobHandle handle = 0;
  EXPECT_EQ(file.OpenBlob(reference, 1, owner, kBlobOpenStrict, handle), errNone);
  // Setting the length first drops the tail of a longer value being replaced. For an empty value
  // this is the whole change, so the write below is left out.
  EXPECT_EQ(file.TruncateBlob(handle, static_cast<uint32_t>(value.size())), errNone);
  if (!value.empty()) {
    EXPECT_EQ(file.WriteBlob(handle, 0, static_cast<uint32_t>(value.size()), value.data()), errNone);
  }
  // The owner goes into the blocks as they are saved, so it is set before saving. Saving in turn
  // comes before CloseBlob, which can give the reference of a new value only once its blocks have
  // a place.
  file.SetBlobOwner(owner);
  file.SaveModifiedBlobs();
  // Neither zero, the reference of an empty value, nor a possible block offset, so a result that
  // was not filled in is noticed.
  uint32_t first = 0xFFFFFFFF;
  EXPECT_EQ(file.CloseBlob(handle, first), errNone);
  return first;
}

Bytes Load(TBlobFile& file, uint32_t reference, uint32_t owner, uint8_t mode = kBlobOpenStrict) {
  TBlobHandle handle = 0;
  EXPECT_EQ(file.OpenBlob(reference, 1, owner, mode, handle), errNone);
  uint32_t length = 0;
  EXPECT_EQ(file.GetBlobSize(handle, length), errNone);
  Bytes value(length);
  uint32_t read = 0;
  EXPECT_EQ(file.ReadBlob(handle, 0, length, value.data(), read), errNone);
  EXPECT_EQ(read, length);
  uint32_t first = 0;
  EXPECT_EQ(file.CloseBlob(handle, first), errNone);
  // Reading must not move a value: closing it unchanged gives back the reference it was opened
  // with.
  EXPECT_EQ(first, reference);
  return value;
}

class BlobFileTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeEngine(); }
  void TearDown() override { ShutdownEngine(); }

  // The file is named after the table, Table.DAT, and SetFileName puts the BLB extension in its
  // place.
  std::string Path() const { return dir.File("Table.BLB"); }

  // The settings come before CreateNewFile because the block size and encryption cannot be changed
  // on an open file.
  void Create(TBlobFile& file, uint16_t blockSize = 512, bool encrypted = false) {
    file.SetFileName(dir.File("Table.DAT"));
    file.SetExclusive(true);
    file.SetBlockSize(blockSize);
    file.SetEncrypted(encrypted);
    file.CreateNewFile();
  }

  // Block size and encryption must be the ones the file was created with. An encrypted file opened
  // as a plain one, for example, fails with errWrongVersion.
  void Open(TBlobFile& file, bool exclusive = true, uint16_t blockSize = 512, bool encrypted = false) {
    file.SetFileName(dir.File("Table.DAT"));
    file.SetExclusive(exclusive);
    file.SetBlockSize(blockSize);
    file.SetEncrypted(encrypted);
    file.OpenFile();
  }

  // A closed file holding the values, keyed by owner; gives their references.
  std::map<uint32_t, uint32_t> MakeFile(const std::map<uint32_t, Bytes>& values) {
    TBlobFile file;
    Create(file);
    std::map<uint32_t, uint32_t> references;
    // The map runs in ascending order of owner, so the lowest owner's value starts at Block(0) and
    // the next follows directly. With three blocks for record 1, record 2 starts at Block(3);
    // tests that patch fixed offsets rely on this.
    for (const auto& [owner, value] : values) references[owner] = Store(file, owner, value);
    file.CloseFile();
    return references;
  }

  TempDir dir;
};

// Surrounding blanks go, and only what follows the last dot of the file's own name is replaced:
// the dot in the folder kb.v2 does not count, and a.b.c keeps its a.b.
TEST_F(BlobFileTest, FileNameGetsTheBlobExtension) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"  /data/Delphi-E.DAT  ", "/data/Delphi-E.BLB"},
      {"Bookmark", "Bookmark.BLB"},
      {"kb.v2/Topics", "kb.v2/Topics.BLB"},
      {"a.b.c", "a.b.BLB"},
      {"Table.", "Table.BLB"},
  };
  for (const Case& c : cases) {
    TBlobFile file;
    file.SetFileName(c.given);
    EXPECT_EQ(file.FileName(), c.stored) << c.given;
  }
}

// The expected capacities match 262144 divided by the block size, less one: 511 for 512 and 4095
// for 64. For 65535 that would be 3, but 4 is expected. The read-ahead limits are a quarter of the
// capacity, rounded down: 511 gives 127 and 4 gives 1.
TEST_F(BlobFileTest, SettingsCheckBlockSizeAndChangeOnlyWhileClosed) {
  TBlobFile file;
  EXPECT_EQ(file.BlockSize(), 512);
  EXPECT_EQ(file.CacheCapacity(), 511u);
  EXPECT_EQ(file.ReadAheadLimit(), 127u);
  // Zero is accepted and leaves the size at 512, while 63 is refused and 64 is taken, with 64 - 18
  // = 46 data bytes.
  file.SetBlockSize(0);
  EXPECT_EQ(file.BlockSize(), 512);
  EXPECT_EQ(CodeOf([&] { file.SetBlockSize(63); }), errBlobFieldsOrBlockSize);
  file.SetBlockSize(64);
  EXPECT_EQ(file.BlockDataSize(), 46u);
  EXPECT_EQ(file.CacheCapacity(), 4095u);
  file.SetBlockSize(65535);
  EXPECT_EQ(file.CacheCapacity(), 4u);
  EXPECT_EQ(file.ReadAheadLimit(), 1u);

  TBlobFile open;
  Create(open);
  EXPECT_EQ(CodeOf([&] { open.SetBlockSize(1024); }), errFileInUse);
  EXPECT_EQ(CodeOf([&] { open.SetEncrypted(true); }), errFileInUse);
  EXPECT_EQ(open.BlockSize(), 512);
}

// Bytes worked out by hand from the layout: a new file, then a 495-byte value
// of record 7, which needs a full first block and a second with one byte.
TEST_F(BlobFileTest, FileBytesFollowTheLayout) {
  {
    TBlobFile file;
    Create(file);
    file.CloseFile();
  }
  Bytes empty = ReadFile(Path());
  ASSERT_EQ(empty.size(), 512u);
  Bytes expected(512, 0);
  expected[0] = 1;  // counter: the header was written once, at closing
  expected[8] = 3;
  expected[13] = 0x00;  // end of file 512 = 00 02 00 00
  expected[14] = 0x02;
  expected[17] = 1;  // modified when written
  EXPECT_EQ(empty, expected);

  Bytes value = Pattern(495, 9);
  {
    TBlobFile file;
    Open(file);
    EXPECT_EQ(Store(file, 7, value), 512u);
    file.CloseFile();
  }
  Bytes bytes = ReadFile(Path());
  ASSERT_EQ(bytes.size(), 1536u);
  // The counter is 2 after the second closing, and the end of file is 00 06 00 00, that is 1536:
  // the header and two blocks of 512.
  const Bytes header{0x02, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0x00, 0x06, 0, 0, 1};
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 18), header);
  const Bytes first{0,    0,    0, 0, 0x00, 0x04, 0, 0,  // previous 0, next 1024
                    0xEE, 0x01,                          // used 494
                    7,    0,    0, 0,                    // owner 7
                    0xEF, 0x01, 0, 0};                   // total 495
  EXPECT_EQ(Bytes(bytes.begin() + 512, bytes.begin() + 530), first);
  EXPECT_TRUE(std::equal(value.begin(), value.begin() + 494, bytes.begin() + 530));
  // Previous 512, next 0, one byte used, owner 7. The total length stays 0 here, as it stands only
  // in the first block of a chain.
  const Bytes second{0x00, 0x02, 0, 0, 0, 0, 0, 0, 1, 0, 7, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(bytes.begin() + 1024, bytes.begin() + 1042), second);
  EXPECT_EQ(bytes[1042], value[494]);
  EXPECT_EQ(bytes[1043], 0);  // the rest of a last block is zero
}

// The lengths lie on both sides of a block's edge: 988 is 2 * 494 and fills two blocks, 989 needs
// a third. An empty value takes no block and has reference 0.
TEST_F(BlobFileTest, ValueTakesCeilOfLengthOverDataSizeBlocks) {
  struct Case {
    size_t length;
    uint32_t blocks;
  } cases[] = {{0, 0}, {1, 1}, {494, 1}, {495, 2}, {988, 2}, {989, 3}, {10 * 494 + 3, 11}};
  for (const Case& c : cases) {
    TBlobFile file;
    Create(file);
    Bytes value = Pattern(c.length, static_cast<uint8_t>(c.length));
    uint32_t reference = Store(file, 3, value);
    EXPECT_EQ(reference, c.blocks == 0 ? 0u : 512u) << c.length;
    EXPECT_EQ(file.EndOfFileOffset(), Block(c.blocks)) << c.length;
    // Opened again before loading, so that the value comes from the file and not from blocks still
    // in the cache.
    file.CloseFile();
    Open(file);
    if (reference != 0) {
      EXPECT_EQ(Load(file, reference, 3), value) << c.length;
    }
    file.CloseFile();
  }
}

TEST_F(BlobFileTest, ShrinkingGivesBlocksBackAndTheNextValueTakesThemLastFreedFirst) {
  TBlobFile file;
  Create(file);
  uint32_t first = Store(file, 1, Pattern(3 * D, 1));
  ASSERT_EQ(first, Block(0));
  EXPECT_EQ(Store(file, 1, Pattern(D, 2), first), first);  // rewritten in place
  // Blocks 1 and 2 are given back in chain order, each put at the head of the list, so the list
  // now reads 2, 1.
  EXPECT_EQ(file.FreeListHead(), Block(2));
  EXPECT_EQ(file.EndOfFileOffset(), Block(3));

  uint32_t other = Store(file, 2, Pattern(2 * D, 3));
  EXPECT_EQ(other, Block(2));
  EXPECT_EQ(file.FreeListHead(), 0u);
  EXPECT_EQ(file.EndOfFileOffset(), Block(3));  // nothing appended
  file.CloseFile();

  Bytes bytes = ReadFile(Path());
  // The new value took block 2 first and block 1 second, so its chain runs backwards through the
  // file: next at offset 4 of block 2 is block 1, and previous at offset 0 of block 1 is block 2.
  EXPECT_EQ(GetU32(&bytes[Block(2) + 4]), Block(1));  // the second block of the new value
  EXPECT_EQ(GetU32(&bytes[Block(1)]), Block(2));
  Open(file);
  EXPECT_EQ(Load(file, first, 1), Pattern(D, 2));
  EXPECT_EQ(Load(file, other, 2), Pattern(2 * D, 3));
}

TEST_F(BlobFileTest, EmptyingAValueFreesItsChainAndReferencesZero) {
  TBlobFile file;
  Create(file);
  uint32_t first = Store(file, 4, Pattern(2 * D, 1));
  EXPECT_EQ(Store(file, 4, {}, first), 0u);
  EXPECT_EQ(file.FreeListHead(), Block(1));
  file.CloseFile();
  Bytes bytes = ReadFile(Path());
  // A free block uses the same next field, at offset 4, to link to the block freed before it; 0
  // ends the list.
  EXPECT_EQ(GetU32(&bytes[Block(1) + 4]), Block(0));  // the free list runs on to the first block
  EXPECT_EQ(GetU32(&bytes[Block(0) + 4]), 0u);
}

TEST_F(BlobFileTest, GrowingAValueKeepsItsBlocksAndAppends) {
  TBlobFile file;
  Create(file);
  uint32_t first = Store(file, 1, Pattern(D, 1));
  uint32_t second = Store(file, 2, Pattern(10, 2));
  // Block 1 belongs to record 2 by now, so the two additional blocks go to the end and the chain
  // becomes 0, 2, 3.
  EXPECT_EQ(Store(file, 1, Pattern(3 * D, 3), first), first);
  file.CloseFile();
  Open(file);
  EXPECT_EQ(Load(file, first, 1), Pattern(3 * D, 3));
  EXPECT_EQ(Load(file, second, 2), Pattern(10, 2));
}

TEST_F(BlobFileTest, ReadingPastTheEndReturnsWhatThereIsAnd8711) {
  TBlobFile file;
  Create(file);
  TBlobHandle handle = 0;
  ASSERT_EQ(file.OpenBlob(0, 1, 0, kBlobOpenStrict, handle), errNone);
  Bytes value = Pattern(10);
  ASSERT_EQ(file.WriteBlob(handle, 0, 10, value.data()), errNone);
  struct Case {
    uint32_t offset, count, read;
    uint16_t code;
  } cases[] = {{0, 10, 10, errNone},      {8, 10, 2, errEndOfBlob}, {9, 10, 1, errEndOfBlob},
               {10, 10, 0, errEndOfBlob}, {10, 0, 0, errNone},      {4000000000u, 4000000000u, 0, errEndOfBlob}};
  // At offset 8 only two of the ten bytes are left, so read is 2 along with errEndOfBlob. Asking
  // for nothing at the very end is no error, and an offset and count whose sum does not fit in 32
  // bits must not pass as a valid range.
  for (const Case& c : cases) {
    // Filled with 0xAA so that the byte after the last one read shows whether ReadBlob wrote more
    // than it reported.
    Bytes out(16, 0xAA);
    uint32_t read = 99;
    EXPECT_EQ(file.ReadBlob(handle, c.offset, c.count, out.data(), read), c.code) << c.offset;
    EXPECT_EQ(read, c.read) << c.offset;
    if (c.read > 0) {
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.read, value.begin() + c.offset));
    }
    EXPECT_EQ(out[c.read], 0xAA);
  }
}

TEST_F(BlobFileTest, WritesBeyondTheEndAndGrowingTruncationsAddZeros) {
  TBlobFile file;
  Create(file);
  TBlobHandle handle = 0;
  ASSERT_EQ(file.OpenBlob(0, 1, 0, kBlobOpenStrict, handle), errNone);
  const uint8_t abc[] = {'a', 'b', 'c'};
  // Writing three bytes at offset 5 of an empty value makes it 8 long, with zeros in 0 to 4;
  // truncating to 10 then adds two more zeros.
  EXPECT_EQ(file.WriteBlob(handle, 5, 3, abc), errNone);
  EXPECT_EQ(file.TruncateBlob(handle, 10), errNone);
  Bytes out(10);
  uint32_t read = 0;
  EXPECT_EQ(file.ReadBlob(handle, 0, 10, out.data(), read), errNone);
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0, 'a', 'b', 'c', 0, 0}));
  // One byte at 0x7FFFFFFF would make the length 0x80000000, one more than a signed 32-bit number
  // holds. Both calls are refused and the value keeps its 10 bytes.
  EXPECT_EQ(file.WriteBlob(handle, 0x7FFFFFFF, 1, abc), errInvalidBlobLength);
  EXPECT_EQ(file.TruncateBlob(handle, 0x80000000u), errInvalidBlobLength);
  uint32_t length = 0;
  EXPECT_EQ(file.GetBlobSize(handle, length), errNone);
  EXPECT_EQ(length, 10u);
}

TEST_F(BlobFileTest, OnlyChangedValuesAreWritten) {
  TBlobFile file;
  Create(file);
  uint32_t first = Store(file, 1, Pattern(20));
  // Writes what Store left in the cache; otherwise the last FlushBlocks would find those blocks
  // and return true.
  file.FlushBlocks();
  TBlobHandle handle = 0;
  ASSERT_EQ(file.OpenBlob(first, 1, 1, kBlobOpenStrict, handle), errNone);
  EXPECT_EQ(file.TruncateBlob(handle, 20), errNone);  // same length
  EXPECT_EQ(file.WriteBlob(handle, 20, 0, nullptr), errNone);
  file.SaveModifiedBlobs();
  EXPECT_FALSE(file.FlushBlocks());
}

TEST_F(BlobFileTest, SixtyFifthOpenValueIsRefused) {
  TBlobFile file;
  Create(file);
  std::vector<TBlobHandle> handles;
  for (int i = 0; i < 64; ++i) {
    TBlobHandle handle = 0;
    ASSERT_EQ(file.OpenBlob(0, static_cast<uint16_t>(i + 1), 0, kBlobOpenStrict, handle), errNone);
    EXPECT_GT(handle, 0);
    handles.push_back(handle);
  }
  // A value other than 0, so that the test sees the refused call set the handle to 0.
  TBlobHandle handle = 77;
  EXPECT_EQ(file.OpenBlob(0, 65, 0, kBlobOpenStrict, handle), errTooManyBlobs);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(file.OpenBlobCount(), 64u);
  uint32_t first = 1;
  // Closing one value makes room for another. It was never given any data, so its reference is 0.
  EXPECT_EQ(file.CloseBlob(handles[10], first), errNone);
  EXPECT_EQ(first, 0u);
  EXPECT_FALSE(file.IsOpenBlob(handles[10]));
  EXPECT_EQ(file.OpenBlob(0, 65, 0, kBlobOpenStrict, handle), errNone);
  file.CloseAllBlobs();
  EXPECT_EQ(file.OpenBlobCount(), 0u);
}

TEST_F(BlobFileTest, HandlesThatAreNotOpenGive10030) {
  TBlobFile file;
  Create(file);
  TBlobHandle handle = 0;
  ASSERT_EQ(file.OpenBlob(0, 1, 0, kBlobOpenStrict, handle), errNone);
  uint32_t first = 0, value = 0;
  uint8_t byte = 0;
  // Zero, a negative number and the number after the only handle given out. The last check below
  // adds a handle that was open once and is closed already.
  for (TBlobHandle bad : {0, -handle, handle + 1}) {
    EXPECT_EQ(file.CloseBlob(bad, first), errInvalidBlobHandle);
    EXPECT_EQ(file.ReadBlob(bad, 0, 1, &byte, value), errInvalidBlobHandle);
    EXPECT_EQ(file.WriteBlob(bad, 0, 1, &byte), errInvalidBlobHandle);
    EXPECT_EQ(file.TruncateBlob(bad, 0), errInvalidBlobHandle);
    EXPECT_EQ(file.GetBlobSize(bad, value), errInvalidBlobHandle);
  }
  EXPECT_EQ(file.CloseBlob(handle, first), errNone);
  EXPECT_EQ(file.CloseBlob(handle, first), errInvalidBlobHandle);
}

TEST_F(BlobFileTest, ReferencesAndOwnersOfAllOpenValues) {
  TBlobFile file;
  Create(file);
  uint32_t kept = Store(file, 5, Pattern(30, 1));
  TBlobHandle a = 0, b = 0;
  ASSERT_EQ(file.OpenBlob(kept, 2, 5, kBlobOpenStrict, a), errNone);
  ASSERT_EQ(file.OpenBlob(0, 4, 0, kBlobOpenStrict, b), errNone);
  Bytes value = Pattern(600, 2);
  ASSERT_EQ(file.WriteBlob(b, 0, 600, value.data()), errNone);
  // Applies to both open values: b was opened with owner 0 and can be loaded as record 5's
  // afterwards.
  file.SetBlobOwner(5);
  file.SaveModifiedBlobs();
  std::vector<std::pair<uint16_t, uint32_t>> stored;
  file.StoreBlobReferences([&](uint16_t field, uint32_t first) { stored.emplace_back(field, first); });
  // Untouched field 2 keeps its reference, and field 4 gets the first of its two new blocks. The
  // callback runs while the values are still open, which is when a record can take over the
  // references.
  EXPECT_EQ(stored, (std::vector<std::pair<uint16_t, uint32_t>>{{2, kept}, {4, Block(1)}}));
  file.CloseAllBlobs();
  EXPECT_EQ(Load(file, Block(1), 5), value);
}

// SaveModifiedBlobs expects the changed values to belong to one record. With owners 1 and 2, and
// no SetBlobOwner to bring them together, it fails before a block is added.
TEST_F(BlobFileTest, ModifiedValuesOfDifferentOwnersAreNotSaved) {
  TBlobFile file;
  Create(file);
  TBlobHandle a = 0, b = 0;
  ASSERT_EQ(file.OpenBlob(0, 1, 1, kBlobOpenStrict, a), errNone);
  ASSERT_EQ(file.OpenBlob(0, 2, 2, kBlobOpenStrict, b), errNone);
  uint8_t byte = 1;
  file.WriteBlob(a, 0, 1, &byte);
  file.WriteBlob(b, 0, 1, &byte);
  EXPECT_EQ(CodeOf([&] { file.SaveModifiedBlobs(); }), errBlobBuffersCorrupt);
  EXPECT_EQ(file.EndOfFileOffset(), 512u);  // nothing was written
}

TEST_F(BlobFileTest, FirstBlockOfAnotherRecord) {
  uint32_t reference = MakeFile({{3, Pattern(700)}})[3];
  TBlobFile file;
  Open(file);
  TBlobHandle handle = 0;
  // Strict opening compares the owner in the first block with the one asked for, 4 against 3, and
  // raises the error instead of returning a code.
  EXPECT_EQ(CodeOf([&] { file.OpenBlob(reference, 1, 4, kBlobOpenStrict, handle); }), errBlobBuffersCorrupt);
  EXPECT_EQ(file.OpenBlobCount(), 0u);  // a failed load leaves nothing open

  // Deleting record 4: opened to be emptied, its field counts as empty and
  // record 3's value stays where it is.
  ASSERT_EQ(file.OpenBlob(reference, 1, 4, kBlobOpenToEmpty, handle), errNone);
  uint32_t length = 1;
  EXPECT_EQ(file.GetBlobSize(handle, length), errNone);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(file.TruncateBlob(handle, 0), errNone);
  file.SetBlobOwner(4);
  file.SaveModifiedBlobs();
  uint32_t first = 0;
  EXPECT_EQ(file.CloseBlob(handle, first), errNone);
  // Emptying gave no block back: the free list is still empty, and record 3 can load its 700
  // bytes.
  EXPECT_EQ(file.FreeListHead(), 0u);
  EXPECT_EQ(Load(file, reference, 3), Pattern(700));

  // Freeing it directly is refused as well.
  uint32_t chain = reference;
  EXPECT_EQ(CodeOf([&] { file.FreeBlobChain(chain, 4); }), errBlobBuffersCorrupt);
  EXPECT_EQ(file.FreeListHead(), 0u);
}

TEST_F(BlobFileTest, DeletingAValueOfItsOwnRecordFreesIt) {
  uint32_t reference = MakeFile({{3, Pattern(700)}})[3];
  TBlobFile file;
  Open(file);
  TBlobHandle handle = 0;
  ASSERT_EQ(file.OpenBlob(reference, 1, 3, kBlobOpenToEmpty, handle), errNone);
  EXPECT_EQ(file.TruncateBlob(handle, 0), errNone);
  file.SaveModifiedBlobs();
  uint32_t first = 1;
  file.StoreBlobReferences([&](uint16_t, uint32_t value) { first = value; });
  EXPECT_EQ(first, 0u);
  // The owner matches this time, so both blocks are freed, block 0 and then block 1, which ends up
  // at the head.
  EXPECT_EQ(file.FreeListHead(), Block(1));
}

// Damaged chains, each from a healthy file of two values: record 1 with three
// blocks (0, 1, 2) and record 2 with one (3).
struct ChainDamage {
  const char* what;
  std::vector<std::pair<size_t, uint32_t>> patches;  // file offset, new 32-bit value
  uint16_t code;                                     // of loading record 1's value
};

// GoogleTest finds this by the parameter's namespace and prints the description for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const ChainDamage& damage, std::ostream* out) { *out << damage.what; }

class DamagedChainTest : public BlobFileTest, public ::testing::WithParamInterface<ChainDamage> {};

TEST_P(DamagedChainTest, LoadingReportsTheDamageAndChangesNothing) {
  const ChainDamage& damage = GetParam();
  MakeFile({{1, Pattern(3 * D, 1)}, {2, Pattern(D, 2)}});
  for (const auto& [at, value] : damage.patches) PatchU32(Path(), at, value);
  // Taken after the patches, so the comparison at the end shows that neither the failed load nor
  // closing the exclusive file altered or mended anything.
  const Bytes before = ReadFile(Path());
  {
    TBlobFile file;
    Open(file);
    TBlobHandle handle = 0;
    EXPECT_EQ(CodeOf([&] { file.OpenBlob(Block(0), 1, 1, kBlobOpenStrict, handle); }), damage.code);
    EXPECT_EQ(file.OpenBlobCount(), 0u);
    EXPECT_EQ(file.EndOfFileOffset(), Block(4));
    EXPECT_FALSE(file.HeaderModified());
    // Damage in record 1's chain must not keep the neighbouring value from loading in the same
    // session.
    EXPECT_EQ(Load(file, Block(3), 2), Pattern(D, 2));
    file.CloseFile();
  }
  EXPECT_EQ(ReadFile(Path()), before);
}

// In a block, next is at offset 4, the used count at 8, the owner at 10 and the total length at
// 14. A link to an impossible place or to a block already passed, and a negative length, give
// errBlobBuffersCorrupt; a chain holding less data than its length claims gives errEndOfBlob. The
// patch 0x00010000 | 100 at offset 8 sets used to 100 and leaves owner 1 as it was.
INSTANTIATE_TEST_SUITE_P(
    Chains, DamagedChainTest,
    ::testing::Values(
        ChainDamage{"next beyond the end of the file", {{Block(0) + 4, Block(40)}}, errBlobBuffersCorrupt},
        ChainDamage{"next at the end-of-file offset", {{Block(0) + 4, Block(4)}}, errBlobBuffersCorrupt},
        ChainDamage{"next inside the header", {{Block(0) + 4, 100}}, errBlobBuffersCorrupt},
        ChainDamage{"next off the block grid", {{Block(0) + 4, Block(1) + 3}}, errBlobBuffersCorrupt},
        ChainDamage{"next far out of range", {{Block(0) + 4, 0xFFFFFFF0u}}, errBlobBuffersCorrupt},
        // A length that outlasts the chain makes a loop go round.
        ChainDamage{
            "loop back to the first block", {{Block(2) + 4, Block(0)}, {Block(0) + 14, 7 * D}}, errBlobBuffersCorrupt},
        ChainDamage{
            "loop into the middle", {{Block(2) + 4, Block(1)}, {Block(0) + 14, 0x7FFFFFF0u}}, errBlobBuffersCorrupt},
        ChainDamage{"block pointing at itself", {{Block(1) + 4, Block(1)}}, errBlobBuffersCorrupt},
        ChainDamage{"chain ends early", {{Block(1) + 4, 0}}, errEndOfBlob},
        ChainDamage{"length longer than the chain", {{Block(0) + 14, 3 * D + 1}}, errEndOfBlob},
        ChainDamage{"length beyond anything the file holds", {{Block(0) + 14, 0x7FFFFFF0u}}, errEndOfBlob},
        ChainDamage{"negative length", {{Block(0) + 14, 0xFFFFFFFFu}}, errBlobBuffersCorrupt},
        // Used count and the low half of the owner (record 1) in one patch.
        ChainDamage{"used count short of full", {{Block(1) + 8, 0x00010000u | 100}}, errEndOfBlob},
        ChainDamage{"first block with nothing used", {{Block(0) + 8, 0x00010000u}}, errEndOfBlob}),
    [](const ::testing::TestParamInfo<ChainDamage>& info) {
      // Test names may not contain blanks, so only letters and digits are kept. The descriptions
      // must still differ once the blanks are gone.
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

TEST_F(BlobFileTest, ALoopFarDownALongChainIsFound) {
  // Longer than the room a load starts with for the blocks it has passed.
  const uint32_t blocks = 5000;
  const Bytes value = Pattern(size_t{blocks} * D, 3);
  MakeFile({{1, value}});
  {
    TBlobFile file;
    Open(file);
    EXPECT_EQ(Load(file, Block(0), 1), value);
  }
  // The last block now leads back to block 17, and the length claims 5100 blocks instead of 5000.
  // Without the larger length, loading would stop after block 4999 and not follow the link.
  PatchU32(Path(), Block(blocks - 1) + 4, Block(17));
  PatchU32(Path(), Block(0) + 14, (blocks + 100) * D);
  TBlobFile file;
  Open(file);
  TBlobHandle handle = 0;
  EXPECT_EQ(CodeOf([&] { file.OpenBlob(Block(0), 1, 1, kBlobOpenStrict, handle); }), errBlobBuffersCorrupt);
  EXPECT_EQ(file.OpenBlobCount(), 0u);
}

TEST_F(BlobFileTest, AFirstBlockClaimingNoLengthIsAnEmptyValue) {
  MakeFile({{1, Pattern(2 * D, 1)}});
  // The length in the first block decides: its used count still says 494 and its next still leads
  // to block 1, but nothing is loaded.
  PatchU32(Path(), Block(0) + 14, 0);
  TBlobFile file;
  Open(file);
  EXPECT_EQ(Load(file, Block(0), 1), Bytes{});
}

TEST_F(BlobFileTest, LoadingChecksOnlyTheFirstBlocksOwner) {
  MakeFile({{1, Pattern(2 * D, 1)}});
  // Offset 10 is the owner, so block 1 now claims record 9. Loading accepts that, whereas freeing
  // a chain stops at such a block.
  PatchU32(Path(), Block(1) + 10, 9);
  TBlobFile file;
  Open(file);
  EXPECT_EQ(Load(file, Block(0), 1), Pattern(2 * D, 1));
}

TEST_F(BlobFileTest, FreeingStopsAtABlockOfAnotherRecordKeepingWhatWasFreed) {
  MakeFile({{5, Pattern(3 * D, 1)}});
  PatchU32(Path(), Block(2) + 10, 9);
  TBlobFile file;
  Open(file);
  uint32_t first = Block(0);
  EXPECT_EQ(CodeOf([&] { file.FreeBlobChain(first, 5); }), errBlobBuffersCorrupt);
  EXPECT_EQ(first, Block(0));
  // Block 1 is not on the list although it belongs to record 5: the failure over block 2 comes
  // before block 1 is given back. The caller's reference still names block 0.
  EXPECT_EQ(file.FreeListHead(), Block(0));  // freed before the damage
  file.UnpinBlocks();
  bool ok = true;
  TBlock* freed = file.GetBlock(Block(0), false, 1, ok);
  ASSERT_NE(freed, nullptr);
  EXPECT_EQ(freed->Next, 0u);  // the list was empty before
  file.ReleaseBlock(freed);
}

TEST_F(BlobFileTest, FreeingALoopedChainStopsAtTheRepeat) {
  MakeFile({{5, Pattern(3 * D, 1)}});
  // Block 2 leads back to block 0. The repeat is noticed before block 2 is freed, so only blocks 0
  // and 1 reach the list.
  PatchU32(Path(), Block(2) + 4, Block(0));
  TBlobFile file;
  Open(file);
  uint32_t first = Block(0);
  EXPECT_EQ(CodeOf([&] { file.FreeBlobChain(first, 5); }), errBlobBuffersCorrupt);
  // Blocks 0 and 1 are free, each once: the list ends instead of cycling.
  EXPECT_EQ(file.FreeListHead(), Block(1));
  file.UnpinBlocks();
  bool ok = true;
  TBlock* head = file.GetBlock(Block(1), false, 1, ok);
  EXPECT_EQ(head->Next, Block(0));
  file.ReleaseBlock(head);
  TBlock* tail = file.GetBlock(Block(0), false, 1, ok);
  EXPECT_EQ(tail->Next, 0u);
  file.ReleaseBlock(tail);
}

TEST_F(BlobFileTest, RewritingNeverTakesOverABlockOfAnotherRecord) {
  // Record 1's two blocks, then record 2's block 2; record 1's chain is made
  // to run on into it.
  MakeFile({{1, Pattern(2 * D, 1)}, {2, Pattern(D, 2)}});
  PatchU32(Path(), Block(1) + 4, Block(2));
  TBlobFile file;
  Open(file);
  TBlobHandle handle = 0;
  // Opening succeeds because two blocks satisfy the length of 2 * D, so the false link out of
  // block 1 is not followed. Saving four blocks does follow it, and finds record 2's block.
  ASSERT_EQ(file.OpenBlob(Block(0), 1, 1, kBlobOpenStrict, handle), errNone);
  Bytes longer = Pattern(4 * D, 3);
  ASSERT_EQ(file.WriteBlob(handle, 0, static_cast<uint32_t>(longer.size()), longer.data()), errNone);
  EXPECT_EQ(CodeOf([&] { file.SaveModifiedBlobs(); }), errBlobBuffersCorrupt);
  // The failed save leaves the value open and may leave blocks pinned. Both are cleared before
  // record 2's value is checked.
  file.CloseAllBlobs();
  file.UnpinBlocks();
  EXPECT_EQ(Load(file, Block(2), 2), Pattern(D, 2));
}

TEST_F(BlobFileTest, AFreeListRunningIntoTheChainBeingWrittenIsDamage) {
  MakeFile({{1, Pattern(D, 1)}});
  // The free list claims the value's own block.
  Bytes bytes = ReadFile(Path());
  // The head of the free list is at offset 9 of the file header. Growing the value to two blocks
  // takes one from that list, which would put block 0 into its own chain a second time.
  PutU32(&bytes[9], Block(0));
  WriteFile(Path(), bytes);
  TBlobFile file;
  Open(file);
  TBlobHandle handle = 0;
  ASSERT_EQ(file.OpenBlob(Block(0), 1, 1, kBlobOpenStrict, handle), errNone);
  Bytes longer = Pattern(2 * D, 3);
  ASSERT_EQ(file.WriteBlob(handle, 0, static_cast<uint32_t>(longer.size()), longer.data()), errNone);
  EXPECT_EQ(CodeOf([&] { file.SaveModifiedBlobs(); }), errBlobBuffersCorrupt);
}

TEST_F(BlobFileTest, DamagedFreeListHeadIsReportedWhenABlockIsTaken) {
  MakeFile({{1, Pattern(D, 1)}});
  // Past the end of a one-block file, inside the header, and one byte off the block grid.
  for (uint32_t head : {Block(5), 300u, Block(0) + 1}) {
    Bytes bytes = ReadFile(Path());
    PutU32(&bytes[9], head);
    WriteFile(Path(), bytes);
    TBlobFile file;
    Open(file);
    EXPECT_EQ(Load(file, Block(0), 1), Pattern(D, 1));  // reading does not need the list
    EXPECT_EQ(CodeOf([&] { Store(file, 2, Pattern(10)); }), errBlobBuffersCorrupt) << head;
    // The exception left Store before it could close its handle.
    file.CloseAllBlobs();
  }
}

struct HeaderDamage {
  const char* what;
  std::function<void(Bytes&)> damage;
  uint16_t code;
};

TEST_F(BlobFileTest, DamagedHeadersAreRefusedAtOpening) {
  // The healthy file is 1024 bytes long. An end of file of 1000 is off the grid, since 1000 - 512
  // is no multiple of 512, while 1536 is on the grid but more than the file holds. Cutting the
  // file to 1000 bytes leaves the header right and the last block incomplete.
  const HeaderDamage cases[] = {
      {"wrong version", [](Bytes& b) { b[8] = 2; }, errWrongVersion},
      {"truncated header", [](Bytes& b) { b.resize(100); }, errBlobBuffersCorrupt},
      {"empty file", [](Bytes& b) { b.clear(); }, errBlobBuffersCorrupt},
      {"end of file inside the header", [](Bytes& b) { PutU32(&b[13], 100); }, errBlobBuffersCorrupt},
      {"end of file off the block grid", [](Bytes& b) { PutU32(&b[13], 1000); }, errBlobBuffersCorrupt},
      {"end of file beyond any file", [](Bytes& b) { PutU32(&b[13], 0xFFFFFE00u); }, errBlobBuffersCorrupt},
      {"end of file beyond this file", [](Bytes& b) { PutU32(&b[13], 1536); }, errBlobBuffersCorrupt},
      {"file cut inside its last block", [](Bytes& b) { b.resize(1000); }, errBlobBuffersCorrupt},
  };
  MakeFile({{1, Pattern(D, 1)}});
  const Bytes healthy = ReadFile(Path());
  for (const HeaderDamage& c : cases) {
    // A new copy for each case, since a damage function may change the size as well as the
    // contents.
    Bytes bytes = healthy;
    c.damage(bytes);
    WriteFile(Path(), bytes);
    TBlobFile file;
    EXPECT_EQ(CodeOf([&] { Open(file); }), c.code) << c.what;
    EXPECT_FALSE(file.IsOpen()) << c.what;
  }
}

TEST_F(BlobFileTest, AFileThatWouldGrowPastTwoBillionIsFull) {
  MakeFile({});
  // Patched before the file is enlarged, because PatchU32 reads and rewrites the whole file. The
  // enlargement is needed as well: an end of file beyond the real one is refused at opening.
  PatchU32(Path(), 13, 2000000512u);                  // on the grid, one block past the limit
  std::filesystem::resize_file(Path(), 2000000512u);  // sparse
  TBlobFile file;
  Open(file);
  EXPECT_EQ(CodeOf([&] { Store(file, 1, Pattern(10)); }), errDataFileFull);
}

TEST_F(BlobFileTest, EncryptedBlocksScrambleHeaderAndDataAsSeparateRuns) {
  const Bytes value = Pattern(600, 5);
  {
    TBlobFile file;
    Create(file, 512, true);
    Store(file, 7, value);
    file.CloseFile();
  }
  const Bytes bytes = ReadFile(Path());
  ASSERT_EQ(bytes.size(), 1536u);
  const TScrambleSeeds seeds = DataSeeds();
  auto unscrambled = [&](size_t at, size_t length) {
    Bytes run(bytes.begin() + at, bytes.begin() + at + length);
    // Scrambling a second time with the same seeds restores the bytes, so one function serves both
    // ways. A run has to start exactly where the engine started one: the file header, a block's
    // 18-byte header, or its data.
    ScrambleBytes(run.data(), run.size(), seeds.A, seeds.B);
    return run;
  };
  EXPECT_NE(bytes[8], 3);
  Bytes header = unscrambled(0, 512);
  EXPECT_EQ(header[8], 3);
  EXPECT_EQ(GetU32(&header[13]), 1536u);

  Bytes head = unscrambled(Block(0), 18);
  EXPECT_EQ(GetU32(&head[4]), Block(1));
  EXPECT_EQ(GetU16(&head[8]), D);
  EXPECT_EQ(GetU32(&head[10]), 7u);
  EXPECT_EQ(GetU32(&head[14]), 600u);
  EXPECT_FALSE(std::equal(value.begin(), value.begin() + D, bytes.begin() + Block(0) + 18));
  Bytes data = unscrambled(Block(0) + 18, D);  // the scrambler starts afresh for the data
  EXPECT_TRUE(std::equal(value.begin(), value.begin() + D, data.begin()));

  TBlobFile file;
  Open(file, true, 512, true);
  EXPECT_EQ(Load(file, Block(0), 7), value);
  file.CloseFile();
  TBlobFile plain;
  // Without unscrambling, the version byte does not read as 3, so the file is refused at opening.
  EXPECT_EQ(CodeOf([&] { Open(plain, true, 512, false); }), errWrongVersion);
}

TEST_F(BlobFileTest, InMemoryFilesHoldValuesToo) {
  const Bytes value = Pattern(1500, 4);
  uint32_t reference = 0;
  {
    TBlobFile file;
    // Has to be set on both objects before they create or open the file. The contents outlive
    // CloseFile, so the second object finds them under the same name.
    file.SetInMemory(true);
    Create(file);
    reference = Store(file, 2, value);
    file.CloseFile();
  }
  EXPECT_FALSE(std::ifstream(Path()).good());
  TBlobFile file;
  file.SetInMemory(true);
  Open(file);
  // 1500 bytes are three full blocks of 494, together 1482, and 18 bytes in a fourth.
  EXPECT_EQ(file.EndOfFileOffset(), Block(4));
  EXPECT_EQ(Load(file, reference, 2), value);
}

TEST_F(BlobFileTest, ConsecutiveBlocksAreReadAndWrittenInOneTransfer) {
  const Bytes value = Pattern(10 * D, 6);
  {
    TBlobFile file;
    Create(file);
    Store(file, 1, value);
    EXPECT_EQ(file.Counters().WriteCalls, 0u);  // exclusive: nothing before closing
    file.UnpinBlocks();
    EXPECT_TRUE(file.FlushBlocks());
    EXPECT_EQ(file.Counters().WriteCalls, 1u);
    EXPECT_FALSE(file.FlushBlocks());
    file.CloseFile();
  }
  TBlobFile file;
  Open(file);
  EXPECT_EQ(Load(file, Block(0), 1), value);
  EXPECT_EQ(file.Counters().ReadCalls, 2u);  // the first block, then the other nine at once
  EXPECT_EQ(file.Counters().CacheMisses, 2u);
}

TEST_F(BlobFileTest, DirtyBlocksWithAGapTakeOneWritePerRun) {
  MakeFile({{1, Pattern(3 * D, 1)}, {2, Pattern(3 * D, 2)}});
  TBlobFile file;
  Open(file);
  Store(file, 1, Pattern(3 * D, 3), Block(0));  // blocks 0..2
  Store(file, 2, Pattern(D, 4), Block(3));      // touches block 3, frees 4 and 5
  file.UnpinBlocks();
  EXPECT_TRUE(file.FlushBlocks());
  // Blocks 0 to 2 were rewritten, 3 as well, and 4 and 5 changed because freeing gives them new
  // links. Six neighbours go out in one write.
  EXPECT_EQ(file.Counters().WriteCalls, 1u);  // 0..5 are consecutive

  Store(file, 1, Pattern(D, 5), Block(0));  // touches 0, frees 1 and 2
  file.FlushBlocks();
  // The counters run on for as long as the file is open, so only the difference counts the writes
  // of the next flush.
  const uint64_t before = file.Counters().WriteCalls;
  // Only block 0 and block 3 change now: two runs.
  Store(file, 1, Pattern(D, 7), Block(0));
  Store(file, 2, Pattern(D, 8), Block(3));
  file.FlushBlocks();
  EXPECT_EQ(file.Counters().WriteCalls - before, 2u);
  file.CloseFile();
  Open(file);
  EXPECT_EQ(Load(file, Block(0), 1), Pattern(D, 7));
  EXPECT_EQ(Load(file, Block(3), 2), Pattern(D, 8));
}

TEST_F(BlobFileTest, ValuesLargerThanTheCacheLoad) {
  // 600 blocks against a cache of 511.
  const Bytes value = Pattern(600 * D - 7, 8);
  MakeFile({{1, value}});
  TBlobFile file;
  Open(file);
  EXPECT_EQ(Load(file, Block(0), 1), value);
  // A load may pass more blocks than fit, but the cache must not stay above its capacity.
  EXPECT_LE(file.CachedBlockCount(), file.CacheCapacity());
  EXPECT_EQ(Store(file, 1, Pattern(600 * D, 9), Block(0)), Block(0));
  file.CloseFile();
  Open(file);
  EXPECT_EQ(Load(file, Block(0), 1), Pattern(600 * D, 9));
}

TEST_F(BlobFileTest, PinnedBlocksFillTheCacheOutsideABatchOnly) {
  // Block size 8192: a cache of 31 blocks.
  const uint32_t size = 8192;
  {
    TBlobFile file;
    Create(file, size);
    Store(file, 1, Pattern(40 * (size - 18), 1));
    file.CloseFile();
  }
  TBlobFile file;
  Open(file, true, size);
  ASSERT_EQ(file.CacheCapacity(), 31u);
  bool ok = true;
  std::vector<TBlock*> pinned;
  // None of these blocks is released, so all 31 places are pinned and GetBlock has nothing it
  // could evict for the next one.
  for (uint32_t k = 0; k < 31; ++k) pinned.push_back(file.GetBlock(512 + k * size, false, 1, ok));
  EXPECT_EQ(CodeOf([&] { file.GetBlock(512 + 31 * size, false, 1, ok); }), errBlobBuffersCorrupt);

  file.SetBatchOpen(true);
  TBlock* extra = file.GetBlock(512 + 31 * size, false, 1, ok);
  ASSERT_NE(extra, nullptr);
  // An open batch lets the cache grow by 256 blocks instead of failing. After the batch the pins
  // have to go before TrimBlockCache can bring the 32 cached blocks back to 31.
  EXPECT_EQ(file.CacheCapacity(), 31u + 256u);
  file.SetBatchOpen(false);
  file.UnpinBlocks();
  file.TrimBlockCache();
  EXPECT_EQ(file.CacheCapacity(), 31u);
  EXPECT_EQ(file.CachedBlockCount(), 31u);
}

TEST_F(BlobFileTest, ABlockPinnedSixtyFiveTimesIsDamage) {
  MakeFile({{1, Pattern(10)}});
  TBlobFile file;
  Open(file);
  bool ok = true;
  // Each GetBlock adds a pin and nothing releases them; 64 on one block is the most that is
  // accepted.
  for (int i = 0; i < 64; ++i) ASSERT_NE(file.GetBlock(Block(0), false, 1, ok), nullptr);
  EXPECT_EQ(CodeOf([&] { file.GetBlock(Block(0), false, 1, ok); }), errBlobBuffersCorrupt);
}

TEST_F(BlobFileTest, ReadAheadMayReachBlocksNotYetWritten) {
  MakeFile({{1, Pattern(3 * D, 1)}});
  TBlobFile file;
  Open(file, false);  // shared: appended blocks wait for FlushBlocks
  Store(file, 2, Pattern(5 * D, 2));
  EXPECT_EQ(file.EndOfFileOffset(), Block(8));
  bool ok = true;
  // Seven blocks from block 1 on reach to block 7, but 3 to 7 exist only in the cache so far. The
  // short read must still deliver block 1, and the last Load shows that the waiting blocks were
  // not overwritten.
  TBlock* block = file.GetBlock(Block(1), true, 7, ok);  // file ends after block 2
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->Data[0], Pattern(3 * D, 1)[D]);
  file.ReleaseBlock(block);
  EXPECT_EQ(Load(file, Block(3), 2), Pattern(5 * D, 2));
}

TEST_F(BlobFileTest, AnotherProgramsChangeIsSeenThroughTheCounter) {
  MakeFile({{1, Pattern(20, 1)}});
  TBlobFile writer, reader;
  Open(writer, false);
  Open(reader, false);
  EXPECT_EQ(Load(reader, Block(0), 1), Pattern(20, 1));
  EXPECT_FALSE(reader.CheckForChanges());

  // The writer has to bring its blocks to the file before the header with the new counter. A
  // reader that saw the counter first could load the old blocks and take them for current.
  Store(writer, 1, Pattern(20, 2), Block(0));
  writer.UnpinBlocks();
  writer.FlushBlocks();
  writer.WriteHeader(true);
  EXPECT_EQ(Load(reader, Block(0), 1), Pattern(20, 1));  // still from the cache
  // The differing counter makes the reader drop its cached blocks and take over the new count, so
  // the next check finds no change.
  EXPECT_TRUE(reader.CheckForChanges());
  EXPECT_EQ(reader.ChangeCounter(), writer.ChangeCounter());
  EXPECT_EQ(Load(reader, Block(0), 1), Pattern(20, 2));
  EXPECT_FALSE(reader.CheckForChanges());
}

TEST_F(BlobFileTest, LoadStartsAgainWhenTheTablesReadFindsChanges) {
  MakeFile({{1, Pattern(2 * D, 1)}});
  TBlobFile file;
  Open(file, false);
  int calls = 0;
  file.OnBeginRead = [&] {
    ++calls;
    // Only the second call reports a change, in the middle of the chain. The load must then
    // discard the first block too, since the two could come from different states of the value.
    if (calls != 2) return false;
    file.InvalidateBlocks();  // what the table's change check does
    return true;
  };
  EXPECT_EQ(Load(file, Block(0), 1), Pattern(2 * D, 1));
  EXPECT_EQ(calls, 4);  // first block, second (refresh), then both again

  file.InvalidateBlocks();
  // Restarting has a limit: when every attempt is told of changes, the load ends with an error
  // instead of going on forever.
  file.OnBeginRead = [&] { return true; };  // a table that always reports changes
  TBlobHandle handle = 0;
  EXPECT_EQ(CodeOf([&] { file.OpenBlob(Block(0), 1, 1, kBlobOpenStrict, handle); }), errBlobBuffersCorrupt);
  EXPECT_EQ(file.OpenBlobCount(), 0u);
}

TEST_F(BlobFileTest, StrictChangeDetectionLeavesTheCheckToTheOperation) {
  MakeFile({{1, Pattern(2 * D, 1)}});
  TBlobFile file;
  file.SetStrictChangeDetection(true);
  Open(file, false);
  int calls = 0;
  // Would report a change on every call and so make the load fail, but with strict detection it is
  // not called at all.
  file.OnBeginRead = [&] { return ++calls > 0; };
  EXPECT_EQ(Load(file, Block(0), 1), Pattern(2 * D, 1));
  EXPECT_EQ(calls, 0);
}

TEST_F(BlobFileTest, ClosingAnExclusiveFileWritesBlocksAndHeader) {
  {
    TBlobFile file;
    Create(file);
    file.CloseFile();
  }
  {
    TBlobFile file;
    Open(file);
    Store(file, 1, Pattern(2 * D, 1));
    TBlobHandle handle = 0;
    // Holds no data and is not saved, so closing the file drops it: the file has just the two
    // blocks of record 1.
    file.OpenBlob(0, 2, 1, kBlobOpenStrict, handle);  // left open and unsaved
    file.CloseFile();
    EXPECT_EQ(file.OpenBlobCount(), 0u);
  }
  Bytes bytes = ReadFile(Path());
  EXPECT_EQ(bytes.size(), Block(2));
  // One header write at the closing after creation and one at this closing.
  EXPECT_EQ(GetI32(&bytes[0]), 2);
  EXPECT_EQ(GetU32(&bytes[13]), Block(2));
  TBlobFile file;
  Open(file);
  EXPECT_EQ(Load(file, Block(0), 1), Pattern(2 * D, 1));
}

TEST_F(BlobFileTest, SmallAndLargeBlockSizes) {
  for (uint16_t size : {uint16_t{64}, uint16_t{100}, uint16_t{4096}, uint16_t{65535}}) {
    // With size 64 the value has 3 * 46 + 11 = 149 bytes in four blocks, so the second value
    // starts at 512 + 4 * 64 = 768 and the file ends at 832. Size 65535 is the largest a 16-bit
    // setting can hold and puts the blocks at odd offsets.
    const Bytes value = Pattern(3 * (size - 18u) + 11, static_cast<uint8_t>(size));  // four blocks
    {
      TBlobFile file;
      Create(file, size);
      EXPECT_EQ(Store(file, 1, value), 512u);
      EXPECT_EQ(Store(file, 2, Pattern(5, 1)), 512u + 4u * size) << size;
      file.CloseFile();
    }
    EXPECT_EQ(ReadFile(Path()).size(), 512u + 5u * size) << size;
    TBlobFile file;
    Open(file, true, size);
    EXPECT_EQ(Load(file, 512, 1), value) << size;
  }
}

}  // namespace
}  // namespace kelmar
