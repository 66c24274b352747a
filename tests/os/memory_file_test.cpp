/*
 * Exercises in-memory files at two levels: a list that finds files by name and decides who may
 * create, open, rename, erase or copy them, and the single file with its handles, positions, size,
 * capacity and byte-range locks. Tests of the list use the fixture's list, which starts empty for
 * each test, while tests of one file build it directly. A handle number comes from a create or
 * open call, is passed to reads, writes and seeks, and ends with CloseMemoryHandle. Refused
 * creates, opens and copies return negative error codes.
 */
#include "memory_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "errors.h"

namespace kelmar {
namespace {

// Error codes are negated so that one int32_t carries either outcome: handles start at 1, a
// finished copy gives 0, and a value below 0 is a refusal.
constexpr int32_t kNotFound = -errInvalidPath;
constexpr int32_t kInUse = -errAccessDenied;

// Counts up from start and wraps after 255, so the content repeats every 256 bytes. Pattern(300)
// ends in 44: byte 299 is 1 + 299 = 300, and 300 - 256 = 44.
std::vector<uint8_t> Pattern(size_t size, uint8_t start = 1) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), start);
  return bytes;
}

class MemoryFileTest : public ::testing::Test {
 protected:
  TMemoryFileList list;

  // A closed file holding bytes.
  TMemoryFileList::FilePtr MakeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    TMemoryFileList::FilePtr file;
    int32_t h = list.CreateMemoryFile(name, &file);
    // The fatal ASSERT macros return void, so a helper with a return value has to use EXPECT.
    EXPECT_GE(h, 1);
    if (!bytes.empty()) {
      EXPECT_EQ(file->WriteMemory(h, bytes.data(), uint32_t(bytes.size())), bytes.size());
    }
    file->CloseMemoryHandle(h);
    return file;
  }

  // Opens a handle of its own, which starts reading at 0 and leaves the position of the caller's
  // handle alone. It goes to the file and not through the list, so it also works on a file the
  // list would refuse as in use.
  static std::vector<uint8_t> ReadAll(TMemoryFile& file) {
    std::vector<uint8_t> bytes(file.Size());
    int32_t h = file.OpenHandle();
    EXPECT_EQ(file.ReadMemory(h, bytes.data(), file.Size()), file.Size());
    file.CloseMemoryHandle(h);
    return bytes;
  }
};

TEST_F(MemoryFileTest, CreateRefusesNamesWithoutAFileStem) {
  // The limit is 255 characters for the whole name: 5 + 251 = 256 is refused, and the same name
  // without its first slash is accepted below. A dot in a directory, as in "/a.b/c", does not
  // start an extension.
  const std::string tooLong = "/tmp/" + std::string(251, 'a');  // 256 characters
  for (const std::string& name :
       std::vector<std::string>{"", "   ", "/tmp/", "/tmp/.DAT", "/tmp/  .DAT", "/a.b/ ", tooLong}) {
    SCOPED_TRACE("'" + name + "'");
    EXPECT_EQ(list.CreateMemoryFile(name, nullptr), kNotFound);
  }
  EXPECT_EQ(list.Count(), 0u);
  for (const std::string& name : std::vector<std::string>{"T.DAT", "/tmp/T", "/a.b/c", " x .IDX", tooLong.substr(1)}) {
    SCOPED_TRACE(name);
    EXPECT_GE(list.CreateMemoryFile(name, nullptr), 1);
  }
}

TEST_F(MemoryFileTest, CreatedFileIsExclusiveAndOpen) {
  TMemoryFileList::FilePtr file;
  EXPECT_EQ(list.CreateMemoryFile("/tmp/T.DAT", &file), 1);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Name(), "/tmp/T.DAT");
  EXPECT_TRUE(file->Exclusive());
  EXPECT_EQ(file->OpenCount(), 1u);
  EXPECT_EQ(list.OpenMemoryFile("/tmp/T.DAT", false, nullptr), kInUse);
}

// The sharing mode is chosen anew whenever a file goes from closed to open. Shared openers may
// then join, but an exclusive open or a create is refused until the last handle is closed.
TEST_F(MemoryFileTest, OpenRules) {
  EXPECT_EQ(list.OpenMemoryFile("/tmp/none.DAT", false, nullptr), kNotFound);
  auto file = MakeFile("/tmp/T.DAT", {});

  TMemoryFileList::FilePtr opened;
  int32_t a = list.OpenMemoryFile("/tmp/T.DAT", false, &opened);
  EXPECT_EQ(opened, file);
  // MakeFile created the file as exclusive, so false here shows that the old mode did not outlive
  // the close.
  EXPECT_FALSE(file->Exclusive());  // the first opener decides
  int32_t b = list.OpenMemoryFile("/tmp/T.DAT", false, nullptr);
  EXPECT_GE(a, 1);
  EXPECT_GE(b, 1);
  EXPECT_NE(a, b);
  EXPECT_EQ(file->OpenCount(), 2u);
  EXPECT_EQ(list.OpenMemoryFile("/tmp/T.DAT", true, nullptr), kInUse);
  EXPECT_EQ(list.CreateMemoryFile("/tmp/T.DAT", nullptr), kInUse);

  file->CloseMemoryHandle(a);
  file->CloseMemoryHandle(b);
  int32_t x = list.OpenMemoryFile("/tmp/T.DAT", true, nullptr);
  EXPECT_GE(x, 1);
  EXPECT_TRUE(file->Exclusive());
  EXPECT_EQ(list.OpenMemoryFile("/tmp/T.DAT", false, nullptr), kInUse);
}

TEST_F(MemoryFileTest, NamesMatchTrimmedWithoutCaseButWithPath) {
  auto file = MakeFile("/tmp/Kb/T.DAT", {});
  EXPECT_EQ(list.Find("  /TMP/kb/t.dat "), file);
  EXPECT_EQ(list.Find("/tmp/other/T.DAT"), nullptr);
  EXPECT_TRUE(list.MemoryFileExists("/tmp/KB/T.DAT"));
  EXPECT_FALSE(list.MemoryFileExists("T.DAT"));
}

// Creating over a closed file keeps the same object, so pointers held from before stay attached to
// the listed file. Its content and capacity are dropped, and the name keeps its first spelling
// although the second call wrote it in lower case.
TEST_F(MemoryFileTest, CreateOverClosedFileEmptiesAndReusesIt) {
  auto file = MakeFile("/tmp/T.DAT", Pattern(70000));
  ASSERT_EQ(file->Size(), 70000u);
  TMemoryFileList::FilePtr again;
  EXPECT_GE(list.CreateMemoryFile(" /tmp/t.dat", &again), 1);
  EXPECT_EQ(again, file);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(file->Size(), 0u);
  EXPECT_EQ(file->Capacity(), 0u);
  EXPECT_EQ(file->Name(), "/tmp/T.DAT");
}

TEST_F(MemoryFileTest, ContentSurvivesLastClose) {
  auto file = MakeFile("/tmp/T.DAT", Pattern(300));
  EXPECT_EQ(file->OpenCount(), 0u);
  int32_t h = list.OpenMemoryFile("/tmp/T.DAT", false, nullptr);
  std::vector<uint8_t> back(300);
  // Asks for 1000 bytes with room for 300; the read has to stop at the file's size, or it would
  // run past the buffer.
  EXPECT_EQ(file->ReadMemory(h, back.data(), 1000), 300u);
  EXPECT_EQ(back, Pattern(300));
}

// The lowest free number is handed out. After 1 is closed the next handle is 1 again, and with 1
// and 2 both open the one after that is 3.
TEST_F(MemoryFileTest, HandleNumbersAreReusedOnlyWhenFree) {
  TMemoryFile file("m");
  EXPECT_EQ(file.OpenHandle(), 1);
  EXPECT_EQ(file.OpenHandle(), 2);
  file.CloseMemoryHandle(1);
  EXPECT_FALSE(file.IsOpenHandle(1));
  EXPECT_EQ(file.OpenHandle(), 1);
  EXPECT_EQ(file.OpenHandle(), 3);
  file.CloseMemoryHandle(7);  // not open: nothing happens
  EXPECT_EQ(file.OpenCount(), 3u);
}

TEST_F(MemoryFileTest, UnknownHandleDoesNothing) {
  TMemoryFile file("m");
  int32_t h = file.OpenHandle();
  uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_EQ(file.WriteMemory(h, bytes, 4), 4u);
  EXPECT_EQ(file.WriteMemory(h + 1, bytes, 4), 0u);
  EXPECT_EQ(file.ReadMemory(h + 1, bytes, 4), 0u);
  // The 0 for an unknown handle looks the same as a successful seek to the start, so the return
  // value of a seek cannot tell the two apart.
  EXPECT_EQ(file.SeekMemory(h + 1, 2, 0), 0);
  EXPECT_EQ(file.Size(), 4u);
}

// The last argument of SeekMemory picks the base: 0 the start, 1 the current position, 2 the end.
// From 10, a move of -4 gives 6, where 4 bytes are left and the first holds 7. A negative position
// is stored as it is, and reads and writes there transfer nothing.
TEST_F(MemoryFileTest, ReadAndSeek) {
  TMemoryFile file("m");
  int32_t h = file.OpenHandle();
  auto bytes = Pattern(10);
  ASSERT_EQ(file.WriteMemory(h, bytes.data(), 10), 10u);
  EXPECT_EQ(file.SeekMemory(h, 0, 1), 10);
  EXPECT_EQ(file.SeekMemory(h, -4, 1), 6);
  uint8_t got[8] = {};
  EXPECT_EQ(file.ReadMemory(h, got, 8), 4u);  // min(count, size - p)
  EXPECT_EQ(got[0], 7);
  EXPECT_EQ(file.SeekMemory(h, 0, 2), 10);
  EXPECT_EQ(file.ReadMemory(h, got, 8), 0u);
  EXPECT_EQ(file.SeekMemory(h, -1, 0), -1);
  EXPECT_EQ(file.ReadMemory(h, got, 8), 0u);
  EXPECT_EQ(file.WriteMemory(h, got, 8), 0u);  // nothing is written before the start
  EXPECT_EQ(file.Size(), 10u);
}

TEST_F(MemoryFileTest, WritingBeyondTheEndGrowsZeroFilled) {
  TMemoryFile file("m");
  int32_t h = file.OpenHandle();
  auto bytes = Pattern(10);
  ASSERT_EQ(file.WriteMemory(h, bytes.data(), 10), 10u);
  // A seek past the end does not grow the file; the write does. Five bytes at 100 make the size
  // 105, and bytes 10 to 99 have to read as zero.
  EXPECT_EQ(file.SeekMemory(h, 100, 0), 100);
  uint8_t got[5] = {};
  EXPECT_EQ(file.ReadMemory(h, got, 5), 0u);
  EXPECT_EQ(file.WriteMemory(h, bytes.data(), 5), 5u);
  EXPECT_EQ(file.Size(), 105u);
  auto all = ReadAll(file);
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 10, all.begin() + 100), std::vector<uint8_t>(90, 0));
  EXPECT_EQ(all[100], 1);
}

TEST_F(MemoryFileTest, ZeroCountWriteTruncatesAndCutBytesDoNotComeBack) {
  TMemoryFile file("m");
  int32_t h = file.OpenHandle();
  auto bytes = Pattern(50);
  ASSERT_EQ(file.WriteMemory(h, bytes.data(), 50), 50u);
  file.SeekMemory(h, 20, 0);
  // A write of zero bytes sets the size to the current position, here 20, and the buffer may be
  // null.
  EXPECT_EQ(file.WriteMemory(h, nullptr, 0), 0u);
  EXPECT_EQ(file.Size(), 20u);
  // Both 20 and 50 bytes fit in one capacity step of 65535, so the cut bytes could still lie in
  // the buffer. Growing to 50 again must clear 20 to 48 and not reveal them.
  file.SeekMemory(h, 49, 0);
  ASSERT_EQ(file.WriteMemory(h, bytes.data(), 1), 1u);
  auto all = ReadAll(file);
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 20, all.begin() + 49), std::vector<uint8_t>(29, 0));
}

TEST_F(MemoryFileTest, CapacityIsSizeRoundedUpTo65535) {
  struct Case {
    uint32_t size, capacity;
  };
  TMemoryFile file("m");
  // One file goes through the sizes in turn, so shrinking is covered too. For 200000, three steps
  // reach only 196605, so four are needed: 4 * 65535 = 262140. Size 0 holds no capacity at all.
  for (Case c :
       {Case{1, 65535}, Case{65535, 65535}, Case{65536, 131070}, Case{200000, 262140}, Case{100, 65535}, Case{0, 0}}) {
    SCOPED_TRACE(c.size);
    file.SetMemorySize(c.size);
    EXPECT_EQ(file.Size(), c.size);
    EXPECT_EQ(file.Capacity(), c.capacity);
  }
}

TEST_F(MemoryFileTest, PositionsPastTheFourGigabyteRangeAreRefused) {
  TMemoryFile file("m");
  int32_t h = file.OpenHandle();
  uint8_t bytes[32] = {};
  file.SeekMemory(h, 0xFFFFFFF0LL, 0);
  EXPECT_EQ(file.WriteMemory(h, bytes, 32), 0u);  // position + count would wrap
  // Cut to 32 bits this position would be 0, and the write would land at the start of the file.
  file.SeekMemory(h, 0x100000000LL, 0);
  EXPECT_EQ(file.WriteMemory(h, bytes, 1), 0u);
  EXPECT_EQ(file.WriteMemory(h, bytes, 0), 0u);
  EXPECT_EQ(file.ReadMemory(h, bytes, 1), 0u);
  EXPECT_EQ(file.Size(), 0u);
  EXPECT_EQ(file.SeekMemory(h, INT64_MAX, 1), INT64_MAX);  // saturates instead of wrapping
}

// The held range is bytes 100 to 109. 90+10 ends at 99 and 110+5 starts just after, so both are
// granted; any shared byte is a refusal, even for the handle that holds the lock. A new file per
// case keeps one granted lock from affecting the next.
TEST_F(MemoryFileTest, LockOverlapIsRefusedWhoeverHoldsIt) {
  struct Case {
    uint32_t offset, length;
    bool granted;
  };
  for (Case c : {Case{100, 10, false}, Case{90, 10, true}, Case{95, 10, false}, Case{109, 1, false}, Case{110, 5, true},
                 Case{0, 1000, false}, Case{102, 2, false}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    TMemoryFile file("m");
    int32_t h = file.OpenHandle();
    ASSERT_TRUE(file.LockMemory(100, 10, h));
    EXPECT_EQ(file.LockMemory(c.offset, c.length, h), c.granted);
  }
}

TEST_F(MemoryFileTest, LockEdgeRanges) {
  TMemoryFile file("m");
  file.OpenHandle();
  EXPECT_FALSE(file.LockMemory(5, 0));
  // The range would end beyond the last 32-bit offset. With length 1 it ends exactly on it and is
  // granted.
  EXPECT_FALSE(file.LockMemory(0xFFFFFFFF, 2));
  EXPECT_TRUE(file.LockMemory(0xFFFFFFFF, 1));
  // Covers 0x7FFF0000 to 0x7FFFFFFE, so the byte before 0x7FFFFFFF is taken and 0x7FFFFFFF itself
  // is still free.
  EXPECT_TRUE(file.LockMemory(0x7FFF0000, 0xFFFF));
  EXPECT_FALSE(file.LockMemory(0x7FFFFFFF - 1, 1));  // a read byte under the write lock
  EXPECT_TRUE(file.LockMemory(0x7FFFFFFF, 1));
}

TEST_F(MemoryFileTest, UnlockNeedsTheSameOffsetAndLength) {
  TMemoryFile file("m");
  file.OpenHandle();
  ASSERT_TRUE(file.LockMemory(100, 10));
  EXPECT_FALSE(file.UnlockMemory(100, 5));
  EXPECT_FALSE(file.UnlockMemory(101, 10));
  EXPECT_TRUE(file.UnlockMemory(100, 10));
  EXPECT_FALSE(file.UnlockMemory(100, 10));
  EXPECT_TRUE(file.LockMemory(100, 10));
}

// Closing a handle releases the locks taken in its name and no others. A lock without a named
// owner stays until the last handle closes, which clears every lock.
TEST_F(MemoryFileTest, LocksGoWithTheirHandle) {
  TMemoryFile file("m");
  int32_t a = file.OpenHandle();
  int32_t b = file.OpenHandle();
  ASSERT_TRUE(file.LockMemory(1, 1, a));
  ASSERT_TRUE(file.LockMemory(2, 1, b));
  ASSERT_TRUE(file.LockMemory(3, 1));  // no owner named
  file.CloseMemoryHandle(a);
  EXPECT_TRUE(file.LockMemory(1, 1, b));
  EXPECT_FALSE(file.LockMemory(2, 1, b));
  EXPECT_FALSE(file.LockMemory(3, 1, b));
  file.CloseMemoryHandle(b);  // the last handle: nobody can hold anything
  file.OpenHandle();
  EXPECT_TRUE(file.LockMemory(2, 1));
  EXPECT_TRUE(file.LockMemory(3, 1));
}

TEST_F(MemoryFileTest, EraseAndRenameAreRefusedWhileOpenOrMissing) {
  TMemoryFileList::FilePtr file;
  int32_t h = list.CreateMemoryFile("/tmp/A.DAT", &file);
  EXPECT_FALSE(list.EraseMemoryFile("/tmp/A.DAT"));
  EXPECT_FALSE(list.RenameMemoryFile("/tmp/A.DAT", "/tmp/B.DAT"));
  file->CloseMemoryHandle(h);
  EXPECT_FALSE(list.EraseMemoryFile("/tmp/none.DAT"));
  EXPECT_FALSE(list.RenameMemoryFile("/tmp/none.DAT", "/tmp/B.DAT"));

  EXPECT_TRUE(list.RenameMemoryFile(" /tmp/a.dat", "/tmp/B.DAT"));
  EXPECT_EQ(file->Name(), "/tmp/B.DAT");
  EXPECT_FALSE(list.MemoryFileExists("/tmp/A.DAT"));
  // The search for a file already using the new name ignores case and so finds this file itself,
  // which must not count as a clash.
  EXPECT_TRUE(list.RenameMemoryFile("/tmp/B.DAT", "/tmp/b.dat"));  // its own name in other case

  EXPECT_TRUE(list.EraseMemoryFile("/TMP/B.DAT"));
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(file->Name(), "/tmp/b.dat");  // a holder of the erased file still sees it
}

TEST_F(MemoryFileTest, RenameDoesNotTakeAnotherFilesName) {
  auto a = MakeFile("/tmp/A.DAT", Pattern(3));
  auto b = MakeFile("/tmp/B.DAT", Pattern(5));
  EXPECT_FALSE(list.RenameMemoryFile("/tmp/A.DAT", "/tmp/b.DAT"));
  EXPECT_FALSE(list.RenameMemoryFile("/tmp/A.DAT", "/tmp/.DAT"));
  EXPECT_EQ(list.Find("/tmp/B.DAT"), b);
  EXPECT_EQ(a->Name(), "/tmp/A.DAT");
}

// The source is passed as an open file and may stay open, even exclusively. The destination goes
// through the rules of a create, so its 200000 old bytes are dropped before 150000 arrive, and
// copying a file onto itself is refused before anything is emptied.
TEST_F(MemoryFileTest, CopyToCreatesTheDestinationAndClosesIt) {
  auto content = Pattern(150000);
  TMemoryFileList::FilePtr source;
  int32_t h = list.CreateMemoryFile("/tmp/S.DAT", &source);
  ASSERT_EQ(source->WriteMemory(h, content.data(), uint32_t(content.size())), content.size());
  MakeFile("/tmp/D.DAT", Pattern(200000, 9));  // replaced, not overlaid

  EXPECT_EQ(list.CopyToMemoryFile(*source, "/tmp/D.DAT"), 0);
  auto dest = list.Find("/tmp/D.DAT");
  ASSERT_TRUE(dest);
  EXPECT_EQ(dest->OpenCount(), 0u);
  EXPECT_EQ(ReadAll(*dest), content);
  EXPECT_EQ(source->OpenCount(), 1u);

  EXPECT_EQ(list.CopyToMemoryFile(*source, "/tmp/S.DAT"), kInUse);
  EXPECT_EQ(list.CopyToMemoryFile(*source, "/tmp/"), kNotFound);
  int32_t d = list.OpenMemoryFile("/tmp/D.DAT", false, nullptr);
  EXPECT_EQ(list.CopyToMemoryFile(*source, "/tmp/D.DAT"), kInUse);
  dest->CloseMemoryHandle(d);
  EXPECT_EQ(source->Size(), content.size());
}

// Target position is 80000 after the write, yet the copy starts at 0. It replaces bytes 0 to 69999
// and leaves the last 10000.
TEST_F(MemoryFileTest, CopyFromOverlaysFromTheStartWithoutShortening) {
  MakeFile("/tmp/S.DAT", Pattern(70000, 5));
  TMemoryFileList::FilePtr target;
  int32_t h = list.CreateMemoryFile("/tmp/T.DAT", &target);
  auto old = Pattern(80000, 200);
  ASSERT_EQ(target->WriteMemory(h, old.data(), uint32_t(old.size())), old.size());

  EXPECT_EQ(list.CopyFromMemoryFile("/tmp/S.DAT", *target, h), 0);
  EXPECT_EQ(list.Find("/tmp/S.DAT")->OpenCount(), 0u);
  auto expected = Pattern(70000, 5);
  expected.insert(expected.end(), old.begin() + 70000, old.end());
  EXPECT_EQ(ReadAll(*target), expected);

  EXPECT_EQ(list.CopyFromMemoryFile("/tmp/none.DAT", *target, h), kNotFound);
  EXPECT_EQ(list.CopyFromMemoryFile("/tmp/T.DAT", *target, h), kInUse);
  int32_t s = list.OpenMemoryFile("/tmp/S.DAT", false, nullptr);
  // The other handle is a shared one, and the copy is still refused: it needs the source closed.
  EXPECT_EQ(list.CopyFromMemoryFile("/tmp/S.DAT", *target, h), kInUse);  // open elsewhere
  list.Find("/tmp/S.DAT")->CloseMemoryHandle(s);
  EXPECT_EQ(list.CopyFromMemoryFile("/tmp/S.DAT", *target, h + 1), -errInvalidHandle);
  // The failed copy must not leave the source open, or later copies from it would be refused as in
  // use.
  EXPECT_EQ(list.Find("/tmp/S.DAT")->OpenCount(), 0u);
}

}  // namespace
}  // namespace kelmar
