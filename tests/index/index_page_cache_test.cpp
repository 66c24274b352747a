// The page cache: pins, capacity, replacement, batches, counters, coalesced
// writes, restarts on another program's changes, and damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "byte_order.h"
#include "errors.h"
#include "file_handler.h"
#include "index_file.h"
#include "index_test_table.h"
#include "index_tree_checker.h"
#include "lock_protocol.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using namespace testing_support;
using ::testing_support::TempDir;

// Counts the transfers that reach the file.
class TCountingIndexFile : public TIndexFile {
 public:
  // One element per WriteBytes call, holding its byte count, in call order. Tests clear it just
  // before the flush they measure, so that Build's own writes do not count.
  std::vector<uint32_t> Writes;
  // The size is recorded before the call is passed on, so a transfer that throws still leaves its
  // entry.
  void WriteBytes(const void* buffer, uint32_t count) override {
    Writes.push_back(count);
    TIndexFile::WriteBytes(buffer, count);
  }
};

// Reads to the end through stream iterators. A file that cannot be opened gives an empty vector,
// and the callers index into the result at once, so the index must have been built on disk and
// closed first.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncation makes the file exactly these bytes long; nothing of a longer earlier file remains.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class PageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeEngine(); }
  // The file is closed while the engine is still up. Some tests end with it closed already, so
  // CloseFile must accept a second call.
  void TearDown() override {
    file.CloseFile();
    ShutdownEngine();
  }

  // An integer primary index with the even keys 2..2n, inserted in order:
  // leaves of 186 keys at consecutive offsets, the root at 12288.
  void Build(int32_t n, bool inMemory = true) {
    // Tests that edit bytes or open a second handler pass false, because ReadAll and the other
    // handlers need a real file in the temporary directory.
    CreateIndexFile(file, inMemory ? std::string("cache/T") : dir.File("T"), inMemory);
    file.DefinePrimaryIndex(MakeIndex("", {kNumberField}, false));
    file.SelectIndex(0);
    // Key 2i carries reference i. The odd keys stay free, so a test can insert one anywhere in the
    // tree without meeting a duplicate.
    for (int32_t i = 1; i <= n; ++i) file.InsertKey(IntegerKey(2 * i), static_cast<uint32_t>(i));
    // Both the pages and the header must be out before a test closes the file and patches it, or
    // the image on disk would not hold the whole tree.
    file.FlushPages();
    file.WriteHeader(false);
  }

  // The checker collects page offsets level by level from the root down, so the last level is the
  // leaves. Callers that count cached pages invalidate the cache afterwards to start from nothing.
  std::vector<int32_t> LeafOffsets() {
    TTreeChecker checker(file);
    TTreeShape shape;
    EXPECT_EQ(checker.Check(shape), "");
    return shape.Levels.empty() ? std::vector<int32_t>{} : shape.Levels.back();
  }

  // Leaves the page with one more pin per call. The caller gives it back with ReleasePage, or
  // drops all pins at once with UnpinPages; a page still pinned cannot be replaced.
  TPage* Get(int32_t offset) {
    bool ok = true;
    TPage* page = file.GetPage(offset, false, ok);
    EXPECT_TRUE(ok);
    return page;
  }

  TempDir dir;
  TCountingIndexFile file;
};

TEST_F(PageCacheTest, APageIsPinnedAtMost64Times) {
  Build(10);
  const int32_t root = file.GetDescriptor(0).Root;
  // Ten keys fit in a single leaf, which is the root, so all 64 pins land on the same cached page
  // and the next one is refused.
  for (int i = 0; i < 64; ++i) Get(root);
  EXPECT_EQ(CodeOf([&] { Get(root); }), errIndexBuffersCorrupt);
  file.UnpinPages();
  TPage* page = Get(root);
  EXPECT_EQ(page->Pins, 1);
  file.ReleasePage(page);
  // One release too many: the count stays at 0 instead of going negative.
  file.ReleasePage(page);
  EXPECT_EQ(page->Pins, 0);
}

TEST_F(PageCacheTest, ThirtyOnePagesOutsideABatchAndGrowthInside) {
  Build(8000);
  const std::vector<int32_t> leaves = LeafOffsets();
  // 8000 keys in leaves of 186 give 43 leaves, enough for the 40 distinct pages read below.
  ASSERT_GT(leaves.size(), 40u);
  file.InvalidatePages();
  for (size_t i = 0; i < 31; ++i) Get(leaves[i]);
  EXPECT_EQ(file.CachedPageCount(0), 31u);
  // All 31 cached pages are pinned, so the miss has no page to replace. The refusal must leave the
  // cache as it was, which the next count checks.
  EXPECT_EQ(CodeOf([&] { Get(leaves[31]); }), errIndexBuffersCorrupt);
  EXPECT_EQ(file.CachedPageCount(0), 31u);

  file.SetBatchOpen(true);
  for (size_t i = 31; i < 40; ++i) Get(leaves[i]);
  EXPECT_EQ(file.CachedPageCount(0), 40u);
  file.SetBatchOpen(false);
  file.UnpinPages();
  // Trimming comes after the batch is closed and the pins are gone. From 40 pages it drops the 9
  // oldest, leaves[0] to leaves[8].
  file.TrimPageCaches();
  EXPECT_EQ(file.CachedPageCount(0), 31u);
  // The 31 most recently used stay: the last ones read are hits.
  file.ResetCounters();
  file.ReleasePage(Get(leaves[39]));
  EXPECT_EQ(file.Counters().CacheHits, 1u);
  // leaves[0] was among the pages dropped, so it has to be read from the file again.
  file.ReleasePage(Get(leaves[0]));
  EXPECT_EQ(file.Counters().CacheMisses, 1u);
  EXPECT_EQ(file.Counters().PagesRead, 1u);
}

TEST_F(PageCacheTest, ReplacementWritesTheLeastRecentlyUsedDirtyPageOutsideABatch) {
  Build(8000);
  const std::vector<int32_t> leaves = LeafOffsets();
  file.InvalidatePages();
  for (size_t i = 0; i < 31; ++i) {
    TPage* page = Get(leaves[i]);
    file.MarkDirty(page);
    file.ReleasePage(page);
  }
  file.ResetCounters();
  // The 32nd page needs room and every cached page is changed but unpinned. One of them is written
  // and dropped: one write, and still 31 pages.
  file.ReleasePage(Get(leaves[31]));
  EXPECT_EQ(file.Counters().PagesWritten, 1u);
  EXPECT_EQ(file.CachedPageCount(0), 31u);

  // Inside a batch nothing is written: the list grows.
  for (size_t i = 0; i < 31; ++i) {
    TPage* page = Get(leaves[i]);
    file.MarkDirty(page);
    file.ReleasePage(page);
  }
  file.SetBatchOpen(true);
  file.ResetCounters();
  // The cache is full of changed pages again, so growing to 32 is the one way to load another
  // without writing.
  file.ReleasePage(Get(leaves[35]));
  EXPECT_EQ(file.Counters().PagesWritten, 0u);
  EXPECT_EQ(file.CachedPageCount(0), 32u);
  file.SetBatchOpen(false);
  // Trimming never drops a changed page.
  file.TrimPageCaches();
  EXPECT_TRUE(file.HasDirtyPages());
  EXPECT_TRUE(file.FlushPages());
  // FlushPages tells whether it had anything to write, so a second call in a row answers false.
  EXPECT_FALSE(file.FlushPages());
}

TEST_F(PageCacheTest, FlushingWritesEachRunOfConsecutivePagesOnce) {
  Build(558);
  // Leaves at 4096, 8192 and 16384, the root at 12288.
  ASSERT_EQ(LeafOffsets(), (std::vector<int32_t>{4096, 8192, 16384}));
  ASSERT_EQ(file.GetDescriptor(0).Root, 12288);
  // The leaves start at keys 2, 374 and 746, so 3 goes to the first and 5000 to the last, while
  // the middle leaf at 8192 stays unchanged.
  file.InsertKey(IntegerKey(3), 1001);     // first leaf and the root's count
  file.InsertKey(IntegerKey(5000), 1002);  // last leaf
  file.Writes.clear();
  file.ResetCounters();
  EXPECT_TRUE(file.FlushPages());
  // The changed pages are 4096, 12288 and 16384. The unchanged page at 8192 breaks the run, so the
  // first goes out alone and the other two together as 8192 bytes: two writes, three pages.
  EXPECT_EQ(file.Writes, (std::vector<uint32_t>{4096, 8192}));
  EXPECT_EQ(file.Counters().PagesWritten, 3u);

  // Pins keep a page in the cache, not its changes from the file.
  TPage* leaf = Get(4096);
  file.InsertKey(IntegerKey(7), 1003);
  file.Writes.clear();
  file.FlushPages();
  // The pinned leaf at 4096 and the root at 12288 are not neighbours, hence two writes of one
  // page.
  EXPECT_EQ(file.Writes, (std::vector<uint32_t>{4096, 4096}));
  file.ReleasePage(leaf);
}

TEST_F(PageCacheTest, AWalkRestartsWhenTheMissFindsChanges) {
  Build(1000);
  file.InvalidatePages();
  int calls = 0;
  // True means that changes were found. The first miss reports one and forces a restart; later
  // calls report none, so the walk can finish.
  file.OnBeginRead = [&] { return ++calls == 1; };
  EXPECT_TRUE(file.KeyExists(IntegerKey(1000)));
  EXPECT_FALSE(file.KeyExists(IntegerKey(1001)));
  EXPECT_GE(calls, 2);
  file.OnBeginRead = [] { return true; };
  file.InvalidatePages();
  // A callback that reports changes each time never lets the walk settle. The restarts must be
  // bounded and end in an error instead of a loop.
  EXPECT_EQ(CodeOf([&] { file.KeyExists(IntegerKey(2)); }), errIndexBuffersCorrupt);
  // With strict change detection the check was made when the operation began.
  file.SetStrictChangeDetection(true);
  EXPECT_TRUE(file.KeyExists(IntegerKey(2)));
}

TEST_F(PageCacheTest, ASecondHandlerSeesAChangeAtItsNextMiss) {
  Build(1000, false);
  file.CloseFile();
  TFileHandler data;
  data.SetFileName(dir.File("T.DAT"));
  data.SetExclusive(true);
  data.CreateNewFile();
  data.CloseFile();
  // The file is created under exclusive access and then reopened shared, which is how the locks
  // use it.
  data.SetExclusive(false);
  data.OpenFile();

  TIndexFile writer, reader;
  for (TIndexFile* f : {&writer, &reader}) {
    f->SetFileName(dir.File("T"));
    f->OpenFile();
    f->SetFieldInfo(TestFields());
  }
  // The locks serve the reader alone; the writer changes the index without them.
  TTableLocks locks(data, reader);
  int changesFound = 0;
  locks.OnCheckForChanges = [&] {
    const bool changed = reader.HeaderChanged();
    changesFound += changed ? 1 : 0;
    return changed;
  };
  // Each lookup that reaches BeginRead is followed by EndRead in the test, so no read lock is
  // carried over to the next lookup.
  reader.OnBeginRead = [&] { return locks.BeginRead(); };

  EXPECT_TRUE(reader.KeyExists(IntegerKey(2)));  // caches the root and the first leaf
  locks.EndRead();
  EXPECT_EQ(changesFound, 0);

  // The other program splits the last leaves: new pages, a changed root.
  for (int32_t v = 1201; v < 2000; v += 2) writer.InsertKey(IntegerKey(v), static_cast<uint32_t>(v));
  writer.FlushPages();
  writer.WriteHeader(false);

  // Two keys added by the writer and two that were there before. The first lookup picks up the
  // change; the other three must not report it again.
  for (int32_t v : {1999, 1201, 1500, 2000}) {
    EXPECT_TRUE(reader.KeyExists(IntegerKey(v))) << v;
    locks.EndRead();
  }
  EXPECT_EQ(changesFound, 1);
  EXPECT_EQ(reader.ChangeCounter(), writer.ChangeCounter());
  TTreeChecker checker(reader);
  TTreeShape shape;
  EXPECT_EQ(checker.Check(shape), "");
  // 1000 keys from Build plus the 400 odd ones from 1201 to 1999.
  EXPECT_EQ(shape.Keys.size(), 1400u);
}

TEST_F(PageCacheTest, ARestartFindsTheIndexEmptiedByAnotherProgram) {
  Build(1000, false);
  file.CloseFile();
  TIndexFile writer, reader;
  for (TIndexFile* f : {&writer, &reader}) {
    f->SetFileName(dir.File("T"));
    f->OpenFile();
    f->SetFieldInfo(TestFields());
  }
  int changesFound = 0;
  reader.OnBeginRead = [&] {
    const bool changed = reader.HeaderChanged();
    changesFound += changed ? 1 : 0;
    return changed;
  };
  EXPECT_TRUE(reader.KeyExists(IntegerKey(2)));
  for (int32_t v = 2; v <= 2000; v += 2) writer.DeleteKey(IntegerKey(v));
  writer.FlushPages();
  writer.WriteHeader(false);
  ASSERT_EQ(writer.GetDescriptor(0).Root, 0);

  // The stale root leads to a leaf that is not cached: the miss finds the
  // change and the walk starts again at the new, empty root.
  EXPECT_FALSE(reader.KeyExists(IntegerKey(2000)));
  EXPECT_EQ(changesFound, 1);
  // An empty index has root 0, which must read as "no such key" and not as a damaged page offset.
  EXPECT_EQ(CodeOf([&] { reader.DeleteKey(IntegerKey(2)); }), errKeyNotFound);
}

TEST_F(PageCacheTest, AFullFileRefusesASplitBeforeAnythingChanges) {
  Build(371, false);  // one full root leaf
  file.CloseFile();
  // The end of the file one page below the limit: the split of the root leaf
  // needs two new pages.
  const std::string path = dir.File("T.IDX");
  std::vector<uint8_t> bytes = ReadAll(path);
  // A multiple of 4096, so the page grid still holds. One more page would fit, but a root split
  // needs a second leaf and a new root.
  const int32_t end = 1999998976;
  // Offset 9 of the file header holds the end of file. The real file is stretched to the same
  // length below, so that the two agree.
  PutI32(&bytes[9], end);
  WriteAll(path, bytes);
  std::filesystem::resize_file(path, static_cast<uintmax_t>(end));
  file.OpenFile();
  file.SetFieldInfo(TestFields());
  file.SelectIndex(0);
  EXPECT_EQ(CodeOf([&] { file.InsertKey(IntegerKey(1), 1); }), errDataFileFull);
  // The space check has to come before any page or header is touched; otherwise a refused insert
  // would leave half a split to be flushed later.
  EXPECT_FALSE(file.HasDirtyPages());
  EXPECT_FALSE(file.HeaderModified());
  EXPECT_EQ(file.EndOfFile(), end);
  TTreeChecker checker(file);
  TTreeShape shape;
  EXPECT_EQ(checker.Check(shape), "");
  EXPECT_EQ(shape.Keys.size(), 371u);
  // The delete takes the leaf from 371 to 370 entries, so the insert fits without a new page.
  file.DeleteKey(IntegerKey(2));
  file.InsertKey(IntegerKey(1), 1);  // no split needed: fine
}

// --- Damaged files ---------------------------------------------------------

struct TDamage {
  const char* What;
  // Changes the file's bytes; root is the primary index's root page offset.
  std::function<void(std::vector<uint8_t>&, int32_t root)> Apply;
  // The error expected either from opening the file or, if it opens, from each of the three
  // operations tried.
  uint16_t Code;
};

constexpr size_t kPrimaryRootAt = 14 + 86;
constexpr size_t kPrimaryFreeListAt = 14 + 90;
// Interior entries of the integer index: key (5), child (4), count (4).
constexpr size_t kFirstChildAt = 13 + 5;
// 13 bytes of page header, then the 5-byte key and the 4-byte child of the first entry.
constexpr size_t kFirstCountAt = 13 + 9;

TEST_F(PageCacheTest, DamagedTreesAreRefusedAndNeverFollowedOutOfBounds) {
  // Each change hits the file header, the root page or the first child. Keys 2 and 3 both lead
  // through that child, so no operation can pass the damage by.
  const TDamage damages[] = {
      {"wrong version", [](auto& b, int32_t) { b[8] = 2; }, errWrongVersion},
      {"root off the page grid", [](auto& b, int32_t) { PutI32(&b[kPrimaryRootAt], 4100); }, errIndexBuffersCorrupt},
      {"root beyond the end of the file", [](auto& b, int32_t) { PutI32(&b[kPrimaryRootAt], GetI32(&b[9]) + 4096); },
       errIndexBuffersCorrupt},
      {"negative root", [](auto& b, int32_t) { PutI32(&b[kPrimaryRootAt], -4096); }, errIndexBuffersCorrupt},
      {"child outside the file", [](auto& b, int32_t root) { PutI32(&b[root + kFirstChildAt], 0x40000000); },
       errIndexBuffersCorrupt},
      {"child off the grid", [](auto& b, int32_t root) { PutI32(&b[root + kFirstChildAt], 4097); },
       errIndexBuffersCorrupt},
      {"child is the root", [](auto& b, int32_t root) { PutI32(&b[root + kFirstChildAt], root); },
       errIndexBuffersCorrupt},
      {"empty root interior", [](auto& b, int32_t root) { PutU16(&b[root + 1], 0); }, errIndexBuffersCorrupt},
      {"count that does not add up",
       [](auto& b, int32_t root) { PutI32(&b[root + kFirstCountAt], GetI32(&b[root + kFirstCountAt]) + 1); },
       errIndexBuffersCorrupt},
      {"unknown page type", [](auto& b, int32_t root) { b[root] = 9; }, errIndexBuffersCorrupt},
      {"entry count beyond the page", [](auto& b, int32_t root) { PutU16(&b[root + 1], 2000); },
       errIndexBuffersCorrupt},
      {"leaf of the wrong type", [](auto& b, int32_t root) { b[GetI32(&b[root + kFirstChildAt])] = ptRootLeaf; },
       errIndexBuffersCorrupt},
  };
  for (const TDamage& damage : damages) {
    // The index is built anew for each case, so the damages do not add up.
    Build(1000, false);
    file.CloseFile();
    const std::string path = dir.File("T.IDX");
    std::vector<uint8_t> bytes = ReadAll(path);
    const int32_t root = GetI32(&bytes[kPrimaryRootAt]);
    damage.Apply(bytes, root);
    WriteAll(path, bytes);
    // Some damage may be noticed on opening. The operations are then skipped, as there is no open
    // file to try them on.
    const uint16_t open = CodeOf([&] { file.OpenFile(); });
    if (open != errNone) {
      EXPECT_EQ(open, damage.Code) << damage.What;
      continue;
    }
    file.SetFieldInfo(TestFields());
    EXPECT_EQ(CodeOf([&] { file.KeyExists(IntegerKey(2)); }), damage.Code) << damage.What;
    EXPECT_EQ(CodeOf([&] { file.InsertKey(IntegerKey(3), 3); }), damage.Code) << damage.What;
    EXPECT_EQ(CodeOf([&] { file.DeleteKey(IntegerKey(2)); }), damage.Code) << damage.What;
    file.CloseFile();
  }
}

TEST_F(PageCacheTest, AFreeListThatRunsIntoTheTreeIsRefused) {
  Build(371, false);  // one full root leaf
  file.CloseFile();
  const std::string path = dir.File("T.IDX");
  std::vector<uint8_t> bytes = ReadAll(path);
  // The head of the free list now names the root leaf, a page still in use.
  PutI32(&bytes[kPrimaryFreeListAt], GetI32(&bytes[kPrimaryRootAt]));
  WriteAll(path, bytes);
  file.OpenFile();
  file.SetFieldInfo(TestFields());
  // The split needs a page: the free list offers the root itself.
  EXPECT_EQ(CodeOf([&] { file.InsertKey(IntegerKey(1), 1); }), errIndexBuffersCorrupt);
}

TEST_F(PageCacheTest, ACycleBetweenInteriorPagesEndsTheWalk) {
  CreateIndexFile(file, dir.File("T"), false);
  file.DefinePrimaryIndex(MakeIndex("", {kLongTextField}, false));
  file.SelectIndex(0);
  std::vector<uint8_t> key(file.CurrentKeyLength());
  for (int i = 0; i < 800; ++i) {
    TTestRecord r;
    // Counting from 100000 gives every number six digits, so text order is the order of insertion.
    r.LongText = "k" + std::to_string(100000 + i);
    file.BuildKeyFromRecord(r.Bytes(), key);
    file.InsertKey(key, static_cast<uint32_t>(i + 1));
  }
  TTreeChecker checker(file);
  TTreeShape shape;
  ASSERT_EQ(checker.Check(shape), "");
  ASSERT_GE(shape.Levels.size(), 3u);
  // Level 0 is the root; with three levels or more, level 1 is made of interior pages.
  const int32_t interior = shape.Levels[1][0];
  file.FlushPages();
  file.WriteHeader(false);
  file.CloseFile();
  // The first interior page's first child becomes the page itself.
  const std::string path = dir.File("T.IDX");
  std::vector<uint8_t> bytes = ReadAll(path);
  // The child offset follows the 13-byte page header and the entry's 202-byte key.
  PutI32(&bytes[interior + 13 + 202], interior);
  WriteAll(path, bytes);
  file.OpenFile();
  file.SetFieldInfo(TestFields());
  TTestRecord first;
  // The smallest key takes the first child at each level and so walks straight into the cycle.
  first.LongText = "k100000";
  file.BuildKeyFromRecord(first.Bytes(), key);
  EXPECT_EQ(CodeOf([&] { file.KeyExists(key); }), errIndexBuffersCorrupt);
  // Dropping the index visits its pages too, and must notice the cycle before it puts any page on
  // the free list.
  EXPECT_EQ(CodeOf([&] { file.DropIndex(false); }), errIndexBuffersCorrupt);
  EXPECT_EQ(file.GetDescriptor(0).FreePageList, 0);  // nothing freed
}

}  // namespace
}  // namespace kelmar
