// The cursor over a real index file: trees grown by insertion and shrunk by
// deletion, pages through the file's cache and its counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "cursor_test_table.h"
#include "engine_error_code.h"
#include "engine_field_types.h"
#include "errors.h"
#include "index_cursor.h"
#include "index_cursor_tree.h"
#include "index_file.h"
#include "session.h"

namespace kelmar {
namespace {

using cursor_testing::Bytes;
using cursor_testing::IntKey;
using cursor_testing::TTestTable;

// An in-memory index file whose records live in a TTestTable (record n holds
// values[n - 1]); deleted records keep their system-index keys.
class CursorFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeEngine();
    file.SetInMemory(true);
    file.SetExclusive(true);
    file.SetFileName("CURSOR");
    file.CreateNewFile();
    file.SetFieldInfo({{etInteger, 4, 0, 9}});
    TIndexDescriptor d;
    d.KeyLength = 5;
    d.FieldCount = 1;
    d.FieldNumbers[0] = 1;
    file.DefinePrimaryIndex(d);
  }
  void TearDown() override {
    cursor.Close();
    file.CloseFile();
    ShutdownEngine();
  }

  uint32_t Insert(int32_t value) {
    const uint32_t n = records.AddRecord(value);
    file.SelectIndex(0);
    file.InsertKey(IntKey(value), n);
    Bytes sys(5);
    BuildSystemKey(0, records.Records()[n - 1].rowId, sys);
    file.SelectIndex(kSystemIndexSlot);
    file.InsertKey(sys, n);
    file.AddRecordCount();
    file.SelectIndex(0);
    return n;
  }
  void Delete(uint32_t n) {
    auto& r = records.Records()[n - 1];
    file.SelectIndex(0);
    file.DeleteKey(IntKey(*r.value));
    Bytes sys(5);
    BuildSystemKey(0, r.rowId, sys);
    file.SelectIndex(kSystemIndexSlot);
    file.DeleteKey(sys);
    BuildSystemKey(1, r.rowId, sys);
    file.InsertKey(sys, n);
    file.SubtractRecordCount();
    file.SelectIndex(0);
    r.deleted = true;
  }
  int32_t CurrentValue() {
    const uint32_t n = cursor.CurrentRecordNumber();
    return n ? *records.Records()[n - 1].value : -999;
  }

  TIndexFile file;
  TTestTable records;
  TIndexFileCursorTree tree{file};
  TIndexCursor cursor{tree, records};
};

TEST_F(CursorFileTest, MovesFollowTheKeyOrderOfAGrownAndShrunkTree) {
  std::mt19937 rng(5);
  std::vector<int32_t> values(4000);
  std::iota(values.begin(), values.end(), -1000);
  std::shuffle(values.begin(), values.end(), rng);
  std::vector<uint32_t> numbers;
  for (int32_t v : values) numbers.push_back(Insert(v));
  for (size_t i = 0; i < numbers.size(); i += 3) Delete(numbers[i]);
  std::vector<int32_t> live;
  for (const auto& r : records.Records()) {
    if (!r.deleted) live.push_back(*r.value);
  }
  std::sort(live.begin(), live.end());

  cursor.Open();
  ASSERT_EQ(cursor.KeyCount(), live.size());
  for (size_t i = 0; i < live.size(); ++i) {
    ASSERT_EQ(CurrentValue(), live[i]) << i;
    ASSERT_EQ(cursor.CurrentPosition(), i + 1);
    cursor.MoveBy(1);
  }
  EXPECT_TRUE(cursor.AtEnd());
  for (int k = 0; k < 200; ++k) {
    const uint32_t p = 1 + rng() % live.size();
    cursor.MoveToPosition(p);
    ASSERT_EQ(CurrentValue(), live[p - 1]) << p;
    const int32_t v = values[rng() % values.size()];
    const bool found = cursor.SearchKey(IntKey(v), true, false);
    const auto it = std::lower_bound(live.begin(), live.end(), v);
    ASSERT_EQ(found, it != live.end() && *it == v);
    ASSERT_EQ(CurrentValue(), it == live.end() ? live.back() : *it);
  }

  // A filter over the records: the active bitmap comes from the system index.
  ASSERT_EQ(cursor.AddFilter([&](uint32_t, std::span<const uint8_t> r) { return GetI32(&r[10]) % 2 == 0; }), 0);
  ASSERT_EQ(cursor.EnableFilter(kAllFilters), 0);
  const size_t even =
      static_cast<size_t>(std::count_if(live.begin(), live.end(), [](int32_t v) { return v % 2 == 0; }));
  EXPECT_EQ(cursor.KeyCount(), even);
  cursor.MoveToLast();
  EXPECT_EQ(CurrentValue() % 2, 0);
  EXPECT_EQ(file.CurrentIndex(), 0);
}

TEST_F(CursorFileTest, CountingARangeReadsOnlyTheTwoWalks) {
  for (int32_t v = 0; v < 100000; ++v) {
    file.InsertKey(IntKey(v), static_cast<uint32_t>(v + 1));
    file.AddRecordCount();
  }
  file.FlushPages();
  file.DropPages();
  int depth = 1;
  {
    bool ok = true;
    int32_t offset = file.GetDescriptor(0).Root;
    for (;;) {
      TPage* page = file.GetPage(offset, false, ok);
      ASSERT_TRUE(ok && page);
      const bool leaf = page->IsLeaf();
      const int32_t child = leaf ? 0 : page->Reference(0);
      file.ReleasePage(page);
      if (leaf) break;
      offset = child;
      ++depth;
    }
  }
  ASSERT_GE(depth, 3);
  file.DropPages();
  file.ResetCounters();
  EXPECT_EQ(cursor.CountKeysInRange(IntKey(1234), IntKey(98765)), 98765u - 1234u + 1u);
  EXPECT_LE(file.Counters().PagesRead, static_cast<uint64_t>(2 * depth + 2));
  EXPECT_LE(file.Counters().CacheHits + file.Counters().CacheMisses, static_cast<uint64_t>(2 * depth + 2));
}

TEST_F(CursorFileTest, MarkingARangePassesTheLeavesWithoutDisplacingTheCache) {
  // Keys 0..24999 in random order: leaves about two thirds full, some 100 of
  // them, far more than the 31 pages one slot caches.
  constexpr int32_t kKeys = 25000;
  std::vector<int32_t> values(kKeys);
  std::iota(values.begin(), values.end(), 0);
  std::shuffle(values.begin(), values.end(), std::mt19937(11));
  std::vector<uint32_t> numberOf(values.size());
  for (int32_t v : values) {
    numberOf[static_cast<size_t>(v)] = static_cast<uint32_t>(v) + 1;
    file.InsertKey(IntKey(v), static_cast<uint32_t>(v) + 1);
    file.AddRecordCount();
  }
  const auto expectMarked = [&](int32_t low, int32_t high, const TRecordBitmap& bitmap) {
    uint32_t marked = 0;
    for (int32_t v = 0; v < kKeys; ++v) {
      const bool inside = v >= low && v <= high;
      ASSERT_EQ(bitmap.Test(numberOf[static_cast<size_t>(v)]), inside) << v;
      marked += inside;
    }
    EXPECT_EQ(bitmap.Count(), marked);
  };
  // Some leaves are dirty in the cache, newer than the file: they are what
  // the pass must see.
  TRecordBitmap bitmap(kKeys);
  cursor.MarkKeysInRange(IntKey(-5), IntKey(kKeys + 5), bitmap);
  expectMarked(0, kKeys - 1, bitmap);

  // The pages a count reads (the root and the two end leaves) stay cached
  // through the pass over the leaves between them.
  file.FlushPages();
  file.DropPages();
  const uint32_t inside = 23765u - 1234u + 1u;
  EXPECT_EQ(cursor.CountKeysInRange(IntKey(1234), IntKey(23765)), inside);
  file.ResetCounters();
  cursor.MarkKeysInRange(IntKey(1234), IntKey(23765), bitmap);
  expectMarked(1234, 23765, bitmap);
  EXPECT_GT(file.Counters().PagesRead, 60u);
  EXPECT_LE(file.CachedPageCount(0), 31u);
  file.ResetCounters();
  EXPECT_EQ(cursor.CountKeysInRange(IntKey(1234), IntKey(23765)), inside);
  EXPECT_EQ(file.Counters().PagesRead, 0u);

  // Another program's change found in the middle of a pass: it is made
  // again from the root, and marks what the file holds.
  int misses = 0;
  file.OnBeginRead = [&] { return ++misses == 20; };
  cursor.MarkKeysInRange(IntKey(100), IntKey(24000), bitmap);
  expectMarked(100, 24000, bitmap);
  EXPECT_GT(misses, 20);
}

TEST_F(CursorFileTest, ChangesFoundOnEveryReadEndInAnErrorNotALoop) {
  for (int32_t v = 0; v < 2000; ++v) Insert(v);
  file.FlushPages();
  file.DropPages();
  cursor.Open();
  int reported = 0;
  file.OnBeginRead = [&] { return ++reported > 0; };
  EXPECT_EQ(CodeOf([&] { cursor.MoveToPosition(1500); }), errIndexBuffersCorrupt);
  EXPECT_EQ(reported, kMaxCursorRestarts);
  // One change found, then a quiet file: the move is simply repeated.
  reported = 0;
  file.OnBeginRead = [&] { return ++reported == 1; };
  file.DropPages();
  cursor.MoveToPosition(1500);
  EXPECT_EQ(CurrentValue(), 1499);
  EXPECT_GE(reported, 2);
}

}  // namespace
}  // namespace kelmar
