/*
 * Checks an index cursor and the page searches beneath it against results worked out by hand or by
 * a plain linear scan. Most cases put records into a small table, build its index pages, open the
 * cursor, then move, search, set ranges or enable filters and read back the record the cursor
 * stands on. The same table object serves as both the index tree and the record source; it also
 * counts page reads and pins and can be told to fail reads. The table must be built before the
 * cursor opens, and the cursor must be told when the selected index or a record changes
 * afterwards. The page-search cases work on pages built directly, and the last fixture shares one
 * table of a million keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cursor_test_table.h"
#include "engine_error_code.h"
#include "errors.h"
#include "index_cursor.h"

namespace kelmar {
namespace {

using cursor_testing::Bytes;
using cursor_testing::IntKey;
using cursor_testing::TShape;
using cursor_testing::TTestTable;

// An absent key becomes an empty one, so comparing it with a real key fails as an ordinary
// expectation instead of throwing.
Bytes Key(std::optional<std::vector<uint8_t>> key) { return key.value_or(Bytes{}); }

// A table of records with the given values (record n holds values[n - 1]),
// built with small pages so that a few keys span several leaves.
class CursorTest : public ::testing::Test {
 protected:
  // Records are numbered in the order given, not in key order: Make({30, 10, 20}) gives record 1
  // the value 30, while the index visits records 2, 3, 1. Build has to come before Open, which
  // needs the index pages.
  void Make(const std::vector<int32_t>& values, TShape shape = {2, 2, true}) {
    for (int32_t v : values) table.AddRecord(v);
    table.Build(shape);
    cursor.Open();
  }
  // Record number 0 means the cursor stands on nothing and gives -999, a value that no case of
  // this fixture stores. Numbers start at 1, hence r - 1. The record must not be blank, because
  // its value is dereferenced unchecked.
  int32_t CurrentValue() {
    const uint32_t r = cursor.CurrentRecordNumber();
    return r ? *table.Records()[r - 1].value : -999;
  }
  // Both bounds are inclusive and are given in index order, so on a descending index low is the
  // larger value. They are set first and then put into effect together by ApplyRange.
  void Range(int32_t low, int32_t high) {
    cursor.SetRangeStart(IntKey(low));
    cursor.SetRangeEnd(IntKey(high));
    cursor.ApplyRange();
  }

  // The table is declared before the cursor because the cursor is constructed from it, once as the
  // index tree and once as the source of records. Later changes to the table are seen through the
  // same cursor.
  TTestTable table;
  TIndexCursor cursor{table, table};
};

TEST_F(CursorTest, AnEmptyIndexGivesTheEmptyState) {
  Make({});
  cursor.MoveToFirst();
  // Both flags set together mark an empty view; running off one end of a view with keys sets only
  // the flag of that end.
  EXPECT_TRUE(cursor.AtStart());
  EXPECT_TRUE(cursor.AtEnd());
  EXPECT_EQ(cursor.KeyCount(), 0u);
  EXPECT_EQ(cursor.CurrentRecordNumber(), 0u);
  EXPECT_EQ(cursor.CurrentPosition(), 0u);
  EXPECT_FALSE(cursor.CurrentKey());
  EXPECT_FALSE(cursor.SearchKey(IntKey(1), true, false));
  cursor.MoveBy(1);
  EXPECT_TRUE(cursor.AtStart() && cursor.AtEnd());
}

TEST_F(CursorTest, ThreeKeysRunOffEitherEndAndStay) {
  Make({30, 10, 20});
  cursor.MoveToLast();
  EXPECT_EQ(cursor.CurrentPosition(), 3u);
  EXPECT_EQ(CurrentValue(), 30);
  // Stepping past the last key sets the flag but leaves the cursor on that key, so value and
  // position still read 30 and 3.
  cursor.MoveBy(1);
  EXPECT_TRUE(cursor.AtEnd());
  EXPECT_FALSE(cursor.AtStart());
  EXPECT_EQ(CurrentValue(), 30);
  EXPECT_EQ(cursor.CurrentPosition(), 3u);
  cursor.MoveToFirst();
  cursor.MoveBy(-5);
  EXPECT_TRUE(cursor.AtStart());
  EXPECT_EQ(CurrentValue(), 10);
  // The start flag does not use up a step: the cursor already stands on 10, so one step forward
  // lands on 20, not on 10 again.
  cursor.MoveBy(1);
  EXPECT_FALSE(cursor.AtStart());
  EXPECT_EQ(CurrentValue(), 20);
  EXPECT_EQ(Key(cursor.CurrentKey()), IntKey(20));
}

TEST_F(CursorTest, ARangeWithLowAboveHighIsEmpty) {
  Make({10, 20, 30});
  Range(25, 15);
  // Taken singly, the bounds would cross: the first key at or above 25 is at position 3 and the
  // last at or below 15 at position 1. An empty range reports 0 for both rather than such a pair.
  EXPECT_EQ(cursor.KeyCount(), 0u);
  EXPECT_EQ(cursor.RangeStart(), 0u);
  EXPECT_EQ(cursor.RangeEnd(), 0u);
  cursor.MoveToFirst();
  EXPECT_TRUE(cursor.AtStart() && cursor.AtEnd());
}

TEST_F(CursorTest, ARangeBetweenKeysCountsOnlyItsKeys) {
  Make({10, 20, 25, 40});
  Range(20, 30);
  // Range bounds are positions in the whole index, counted from 1: 20 is the second key and 25 the
  // third. The high bound 30 need not be a key itself.
  EXPECT_EQ(cursor.RangeStart(), 2u);
  EXPECT_EQ(cursor.RangeEnd(), 3u);
  EXPECT_EQ(cursor.KeyCount(), 2u);
  EXPECT_TRUE(cursor.SearchKey(IntKey(25), false, false));
  // The current position counts within the range, so 25 is at 2 here although it is third in the
  // index.
  EXPECT_EQ(cursor.CurrentPosition(), 2u);
  // Above the range: the last key of the range, not found.
  EXPECT_FALSE(cursor.SearchKey(IntKey(35), true, false));
  EXPECT_EQ(CurrentValue(), 25);
  // Inside the range with nothing at or above it in the range: the same,
  // rather than the key 40 past the range's end.
  EXPECT_FALSE(cursor.SearchKey(IntKey(27), true, false));
  EXPECT_EQ(CurrentValue(), 25);
  // Falling back to the last key of a range does not count as running off it, whereas a search
  // beyond the last key of an unrestricted index does set the end flag.
  EXPECT_FALSE(cursor.AtEnd());
  // Walking off the range's end stands on the key past it, once.
  cursor.MoveBy(1);
  EXPECT_TRUE(cursor.AtEnd());
  EXPECT_EQ(CurrentValue(), 40);
  cursor.MoveBy(1);
  cursor.MoveBy(1);
  EXPECT_EQ(CurrentValue(), 40);
  // However many steps were tried past the end, a single step back returns to the last key of the
  // range.
  cursor.MoveBy(-1);
  EXPECT_FALSE(cursor.AtEnd());
  EXPECT_EQ(CurrentValue(), 25);
  cursor.ClearRange();
  EXPECT_EQ(cursor.KeyCount(), 4u);
}

TEST_F(CursorTest, SearchesForAbsentKeys) {
  Make({10, 20, 30, 40, 50});
  // Standing on 20 first makes it visible that the failed search after it leaves the cursor where
  // it was.
  ASSERT_TRUE(cursor.SearchKey(IntKey(20), false, false));
  EXPECT_FALSE(cursor.SearchKey(IntKey(35), false, false));
  EXPECT_EQ(CurrentValue(), 20);  // not moved
  // With the second argument true, a failed search goes to the first key above the one sought: 35
  // leads to 40, at position 4.
  EXPECT_FALSE(cursor.SearchKey(IntKey(35), true, false));
  EXPECT_EQ(CurrentValue(), 40);
  EXPECT_EQ(cursor.CurrentPosition(), 4u);
  // Nothing lies at or above 99, so the cursor takes the last key and sets the end flag.
  EXPECT_FALSE(cursor.SearchKey(IntKey(99), true, false));
  EXPECT_EQ(CurrentValue(), 50);
  EXPECT_TRUE(cursor.AtEnd());
  // A shorter key is compared as its zero-padded K bytes.
  EXPECT_FALSE(cursor.SearchKey(Bytes{1}, true, false));
  EXPECT_EQ(CurrentValue(), 10);
}

// An entry the cursor was told of is looked up only when something needs its
// place; whatever asks then gets what a search for it would have given.
TEST_F(CursorTest, AKnownEntryActsAsTheSearchedOne) {
  // The values are out of order so that record number and position differ: record 1 holds 50,
  // which is sixth in the index. A mix-up of the two would show.
  const std::vector<int32_t> values{50, 10, 40, 20, 30, 60, 70, 80, 15};
  Make(values);
  TIndexCursor searched{table, table};
  searched.Open();
  struct Setting {
    // The name also steers the expectations below: a first letter 'p' means that no range applies,
    // and 'a' that the filter does. Renaming a setting or adding one must respect this.
    const char* name;
    std::function<void(TIndexCursor&)> apply;
  };
  const std::vector<Setting> settings{
      {"plain", [](TIndexCursor&) {}},
      {"range 20..60",
       [](TIndexCursor& c) {
         c.SetRangeStart(IntKey(20));
         c.SetRangeEnd(IntKey(60));
         c.ApplyRange();
       }},
      {"and a filter without 40 and 80", [](TIndexCursor& c) {
         TFilterHandle h = 0;
         // Records 3 and 8 hold 40 and 80. The range already leaves out 80, so the filter newly
         // hides only 40.
         ASSERT_EQ(c.AddFilter([](uint32_t n, std::span<const uint8_t>) { return n != 3 && n != 8; }, &h), errNone);
         ASSERT_EQ(c.EnableFilter(h), errNone);
       }}};
  using Op = std::function<uint32_t(TIndexCursor&)>;
  // Each operation returns one number to compare. The moves are long enough to run off an end from
  // some entries, for instance four steps from 60, the last key of the range 20..60, so the flags
  // are compared in those cases too.
  const std::vector<Op> ops{[](TIndexCursor& c) { return c.CurrentPosition(); },
                            [](TIndexCursor& c) { return (c.MoveBy(1), c.CurrentPosition()); },
                            [](TIndexCursor& c) { return (c.MoveBy(-2), c.CurrentPosition()); },
                            [](TIndexCursor& c) { return (c.MoveBy(4), c.CurrentPosition()); },
                            [](TIndexCursor& c) { return c.CountRun(5, true); },
                            [](TIndexCursor& c) { return c.CountRun(5, false); },
                            [](TIndexCursor& c) {
                              std::vector<uint32_t> ahead;
                              c.RecordsAhead(3, true, ahead);
                              return ahead.empty() ? 0u : ahead.front();
                            }};
  for (const Setting& setting : settings) {
    setting.apply(cursor);
    setting.apply(searched);
    for (uint32_t record = 1; record <= values.size(); ++record) {
      const Bytes key = IntKey(values[record - 1]);
      // The settings add up: the filter comes on top of the range.
      const bool inRange = setting.name[0] == 'p' || (values[record - 1] >= 20 && values[record - 1] <= 60);
      const bool visible = setting.name[0] != 'a' || (record != 3 && record != 8);
      // An entry that the range or the filter hides is refused, just as a search would not find
      // it.
      EXPECT_EQ(cursor.StandOnKnownEntry(key, record), inRange && visible) << setting.name << " " << record;
      if (!(inRange && visible)) continue;
      for (size_t op = 0; op < ops.size(); ++op) {
        // Each operation may move both cursors, so both are put back on the entry before the next
        // one: this one by being told of it, the other by searching.
        ASSERT_TRUE(cursor.StandOnKnownEntry(key, record));
        EXPECT_EQ(cursor.CurrentRecordNumber(), record);
        EXPECT_EQ(Key(cursor.CurrentKey()), key);
        ASSERT_TRUE(searched.SearchKey(key, true, false));
        const std::string where =
            std::string(setting.name) + ", record " + std::to_string(record) + ", op " + std::to_string(op);
        EXPECT_EQ(ops[op](cursor), ops[op](searched)) << where;
        EXPECT_EQ(cursor.CurrentRecordNumber(), searched.CurrentRecordNumber()) << where;
        EXPECT_EQ(cursor.AtStart(), searched.AtStart()) << where;
        EXPECT_EQ(cursor.AtEnd(), searched.AtEnd()) << where;
      }
    }
  }
  // A key the index lacks after all (damage): the nearest entry, as a search finds it.
  ASSERT_TRUE(cursor.StandOnKnownEntry(IntKey(35), 5));
  EXPECT_FALSE(searched.SearchKey(IntKey(35), true, false));
  // The position is asked for first because that makes the cursor look the entry up; the record
  // number compared next must then belong to the entry found there.
  EXPECT_EQ(cursor.CurrentPosition(), searched.CurrentPosition());
  EXPECT_EQ(cursor.CurrentRecordNumber(), searched.CurrentRecordNumber());
}

TEST_F(CursorTest, KeepFlagsKeepsAStartThatStillHolds) {
  Make({10, 20, 30});
  cursor.MoveToFirst();
  cursor.MoveBy(-1);
  ASSERT_TRUE(cursor.AtStart());
  // The third argument asks the search to keep the flags where they still hold. 10 is still the
  // first key, so the start flag survives.
  EXPECT_TRUE(cursor.SearchKey(IntKey(10), false, true));
  EXPECT_TRUE(cursor.AtStart());
  EXPECT_EQ(CurrentValue(), 10);
  // Re-found elsewhere, the start no longer holds.
  cursor.MoveBy(-1);
  EXPECT_TRUE(cursor.SearchKey(IntKey(20), false, true));
  EXPECT_FALSE(cursor.AtStart());
  EXPECT_EQ(CurrentValue(), 20);
  cursor.MoveToLast();
  cursor.MoveBy(1);
  // The mirrored case: 30 is the last key, so the end flag holds after it is found again.
  EXPECT_TRUE(cursor.SearchKey(IntKey(30), false, true));
  EXPECT_TRUE(cursor.AtEnd());
}

TEST_F(CursorTest, MoveToPositionBeyondEitherEndSetsTheFlag) {
  Make({5, 6, 7, 8, 9, 10, 11});
  cursor.MoveToPosition(5);
  EXPECT_EQ(CurrentValue(), 9);
  EXPECT_FALSE(cursor.AtStart() || cursor.AtEnd());
  // Positions run from 1 to 7 here, so 0 and 8 are the nearest values outside. Each sets the flag
  // of its side and leaves the cursor on the end key.
  cursor.MoveToPosition(0);
  EXPECT_TRUE(cursor.AtStart());
  EXPECT_EQ(CurrentValue(), 5);
  cursor.MoveToPosition(8);
  EXPECT_TRUE(cursor.AtEnd());
  EXPECT_EQ(CurrentValue(), 11);
  Range(7, 9);
  // Within a range, positions count from the range's first key: 7 is position 1 and 8 position 2.
  cursor.MoveToPosition(2);
  EXPECT_EQ(CurrentValue(), 8);
  EXPECT_EQ(cursor.CurrentPosition(), 2u);
}

TEST_F(CursorTest, CountRunFollowsConsecutiveRecordNumbersWithinThePage) {
  // Records 1..6 hold ascending values: every leaf entry follows the last.
  Make({1, 2, 3, 4, 5, 6}, {4, 4, true});
  cursor.MoveToFirst();
  // Records 5 and 6 would continue the run, but they lie in the next leaf and the count stops at
  // the page's edge.
  EXPECT_EQ(cursor.CountRun(10, true), 4u);  // the first leaf holds 4
  EXPECT_EQ(cursor.CountRun(3, true), 3u);
  // The current entry counts itself, so looking backward from the first one gives 1, not 0.
  EXPECT_EQ(cursor.CountRun(10, false), 1u);
  // Two steps on, the cursor stands on the third entry, and the backward run is records 3, 2, 1.
  cursor.MoveBy(2);
  EXPECT_EQ(cursor.CountRun(10, false), 3u);
  cursor.SetEmpty();
  EXPECT_EQ(cursor.CountRun(10, true), 0u);
}

TEST_F(CursorTest, AFilterRejectingEverythingLeavesNoKeys) {
  Make({10, 20, 30});
  TFilterHandle h = 0;
  ASSERT_EQ(cursor.AddFilter([](uint32_t, std::span<const uint8_t>) { return false; }, &h), errNone);
  EXPECT_FALSE(cursor.BitmapMode());  // added disabled
  ASSERT_EQ(cursor.EnableFilter(h), errNone);
  EXPECT_TRUE(cursor.BitmapMode());
  EXPECT_EQ(cursor.KeyCount(), 0u);
  cursor.MoveToFirst();
  EXPECT_TRUE(cursor.AtStart() && cursor.AtEnd());
  ASSERT_EQ(cursor.DisableFilter(h), errNone);
  EXPECT_FALSE(cursor.BitmapMode());
  // Disabling the only enabled filter also gives up the bitmap of visible records; the count of 3
  // then comes from the index again.
  EXPECT_FALSE(cursor.VisibleBitmap().Allocated());
  EXPECT_EQ(cursor.KeyCount(), 3u);
}

TEST_F(CursorTest, FilterListCodesAndOrder) {
  Make({10, 20, 30, 40});
  TFilterHandle odd = 0, big = 0;
  // An empty predicate and a null filter are refused with a code and take no place in the list,
  // which is why the count below is 2.
  EXPECT_EQ(cursor.AddFilter(TRecordPredicate{}), errInvalidFilterExpression);
  EXPECT_EQ(cursor.AddFilter(std::unique_ptr<TIndexFilter>{}), errInvalidFilterExpression);
  ASSERT_EQ(cursor.AddFilter([](uint32_t n, std::span<const uint8_t>) { return n % 2 == 1; }, &odd), errNone);
  ASSERT_EQ(cursor.AddFilter([](uint32_t n, std::span<const uint8_t>) { return n >= 2; }, &big), errNone);
  EXPECT_EQ(cursor.FilterCount(), 2u);
  EXPECT_EQ(cursor.GetFilter(0)->Handle(), odd);
  EXPECT_EQ(cursor.GetFilter(2), nullptr);
  // Enabled filters must all accept a record. The first takes records 1 and 3, the second 2, 3 and
  // 4, so only record 3 remains.
  EXPECT_EQ(cursor.EnableFilter(kAllFilters), errNone);
  EXPECT_EQ(cursor.KeyCount(), 1u);  // record 3 only
  cursor.MoveToFirst();
  EXPECT_EQ(CurrentValue(), 30);
  EXPECT_EQ(cursor.RemoveFilter(odd), errNone);
  EXPECT_EQ(cursor.KeyCount(), 3u);
  EXPECT_EQ(cursor.RemoveFilter(odd), errInvalidFilterHandle);  // a stale handle names nothing
  EXPECT_EQ(cursor.EnableFilter(odd), errInvalidFilterHandle);
  // The second filter is still enabled, so the bitmaps stay in use until it is removed as well.
  EXPECT_TRUE(cursor.BitmapMode());
  EXPECT_EQ(cursor.RemoveFilter(kAllFilters), errNone);
  EXPECT_FALSE(cursor.BitmapMode());
  EXPECT_EQ(cursor.FilterCount(), 0u);
}

TEST_F(CursorTest, NoMoreThan128Filters) {
  Make({1});
  for (int i = 0; i < 128; ++i) ASSERT_EQ(cursor.AddFilter([](uint32_t, std::span<const uint8_t>) { return true; }), 0);
  // The limit is reported by throwing, unlike an empty predicate, which comes back as a returned
  // code; CodeOf turns the thrown error into its code.
  EXPECT_EQ(CodeOf([&] { cursor.AddFilter([](uint32_t, std::span<const uint8_t>) { return true; }); }),
            errTooManyFilters);
}

TEST_F(CursorTest, ChangedAndDeletedRecordsKeepTheBitmapsCurrent) {
  Make({10, 20, 30, 40});
  // The predicate captures this by reference, so the verdicts can be changed later without
  // replacing the filter.
  bool acceptBig = true;
  TFilterHandle h = 0;
  ASSERT_EQ(cursor.AddFilter(
                [&](uint32_t n, std::span<const uint8_t> record) {
                  (void)n;
                  // The integer value starts at byte 10 of the record buffer.
                  return !acceptBig || GetI32(&record[10]) >= 20;
                },
                &h),
            0);
  ASSERT_EQ(cursor.EnableFilter(h), 0);
  Range(15, 35);
  EXPECT_EQ(cursor.KeyCount(), 2u);  // 20 and 30

  // A new record 5 with 25: in the range and passing the filter.
  const uint32_t n = table.AddRecord(25);
  table.Build({2, 2, true});
  // The new key 25 moves the range's end from position 3 to 4, so the bounds are computed again
  // first. Then the one changed record is tested against range and filter, and last the visible
  // records are counted; the count reflects the new bits only after that.
  cursor.ComputeRangeBounds();
  cursor.NoteRecordChanged(n, table.RecordBuffer(n));
  cursor.RecountVisible();
  EXPECT_EQ(cursor.KeyCount(), 3u);
  EXPECT_TRUE(cursor.VisibleBitmap().Test(n));

  // Record 2 updated to 5: out of the range and failing the filter.
  table.Records()[1].value = 5;
  table.Build({2, 2, true});
  cursor.NoteRecordChanged(2, table.RecordBuffer(2));
  cursor.RecountVisible();
  EXPECT_EQ(cursor.KeyCount(), 2u);
  // Each bitmap drops the record on its own account, although failing either test would be enough
  // to hide it.
  EXPECT_FALSE(cursor.GetFilter(0)->Bitmap().Test(2));
  EXPECT_FALSE(cursor.RangeBitmap().Test(2));

  // Deleting a record that is not visible leaves the count alone.
  table.Records()[0].deleted = true;
  // Record 1 holds 10, below the range. A deletion adjusts the visible count itself, so no recount
  // follows, and it must subtract only records that were visible.
  cursor.NoteRecordDeleted(1);
  EXPECT_EQ(cursor.KeyCount(), 2u);
  table.Records()[2].deleted = true;
  cursor.NoteRecordDeleted(3);
  EXPECT_EQ(cursor.KeyCount(), 1u);

  // A refresh recomputes the filter from the records.
  table.Build({2, 2, true});
  // With this false the predicate accepts everything. Record 2, now 5, passes the refreshed
  // filter, yet the range 15..35 still keeps it out, as it does record 4 with 40.
  acceptBig = false;
  EXPECT_EQ(cursor.RefreshFilter(h), 0);
  EXPECT_EQ(cursor.KeyCount(), 1u);  // of the range only record 5 (25) is left
}

TEST_F(CursorTest, TheActiveBitmapComesFromEitherSideOfTheSystemIndex) {
  // Of the 60 records, 12 are deleted in the first run and 48 in the second, so the smaller group
  // is the deleted records once and the active ones once.
  for (bool mostlyDeleted : {false, true}) {
    SCOPED_TRACE(mostlyDeleted);
    TTestTable t;
    std::set<uint32_t> active;
    for (int i = 0; i < 60; ++i) {
      const bool deleted = mostlyDeleted ? i % 5 != 0 : i % 5 == 0;
      const uint32_t n = t.AddRecord(i, deleted);
      if (!deleted) active.insert(n);
    }
    t.Build({3, 3, false});
    TIndexCursor c(t, t);
    c.Open();
    // A filter that accepts everything hides nothing; it is there only to make the cursor work
    // with bitmaps.
    ASSERT_EQ(c.AddFilter([](uint32_t, std::span<const uint8_t>) { return true; }), 0);
    ASSERT_EQ(c.EnableFilter(kAllFilters), 0);
    for (uint32_t n = 1; n <= 60; ++n) ASSERT_EQ(c.ActiveBitmap().Test(n), active.count(n) > 0) << n;
    EXPECT_EQ(c.KeyCount(), active.size());
    EXPECT_EQ(c.CurrentIndex(), 0);  // the system index was only borrowed
  }
}

TEST_F(CursorTest, ARangeHoldingMostRecordsIsMarkedFromOutside) {
  // Ascending values make record n hold value n, so the checks below can use one number for both.
  std::vector<int32_t> values;
  for (int32_t v = 1; v <= 1000; ++v) values.push_back(v);
  Make(values, {10, 4, true});
  ASSERT_EQ(cursor.AddFilter([](uint32_t, std::span<const uint8_t>) { return true; }), 0);
  ASSERT_EQ(cursor.EnableFilter(kAllFilters), 0);
  const std::vector<int32_t> leaves = table.Leaves(0);
  for (const auto& [low, high, outside] :
       std::vector<std::tuple<int32_t, int32_t, bool>>{{201, 800, true},     // 60 %: the two outer parts are walked
                                                       {301, 700, false},    // 40 %: the range itself
                                                       {1, 700, true},       // nothing below the first key
                                                       {-5, 2000, true}}) {  // both outer parts empty
    SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high));
    // Reset just before the range is applied, so that only pages read on its behalf are counted.
    table.ResetPageReads();
    Range(low, high);
    size_t insideLeavesRead = 0, outsideLeavesRead = 0;
    for (size_t i = 0; i < leaves.size(); ++i) {
      // Leaf i holds values 10 i + 1 .. 10 i + 10.
      // The walks for S and E read the leaves at the bounds: leave those out.
      const int32_t first = static_cast<int32_t>(10 * i + 1), last = first + 9;
      // Bounds beyond the keys are cut to 1..1000, so that the leaves near the bounds are also
      // identified correctly for a range such as -5..2000.
      const int32_t lo = std::max(low, 1), hi = std::min(high, 1000);
      const size_t reads = table.ReadOffsets().count({0, leaves[i]});
      // The margin of 10 is one leaf's worth of values. For 201..800 the inside leaves checked run
      // from 221..230 to 771..780, and the outside ones end at 181..190 and begin again at
      // 811..820.
      if (first > lo + 10 && last < hi - 10) insideLeavesRead += reads;
      if (last < lo - 10 || first > hi + 10) outsideLeavesRead += reads;
    }
    if (outside) {
      EXPECT_EQ(insideLeavesRead, 0u);
    } else {
      EXPECT_EQ(outsideLeavesRead, 0u);
    }
    // Whichever side was walked, the resulting bits must be the same: exactly the records whose
    // values lie in the range.
    for (uint32_t n = 1; n <= 1000; ++n) {
      const int32_t v = static_cast<int32_t>(n);
      ASSERT_EQ(cursor.RangeBitmap().Test(n), v >= low && v <= high) << n;
    }
    EXPECT_EQ(cursor.KeyCount(), static_cast<uint32_t>(std::min(high, 1000) - std::max(low, 1) + 1));
  }
}

TEST_F(CursorTest, MarkingARangeStopsWhereverItEnds) {
  // Values 1..120 in no order, in leaves of 10 keys: ranges that end inside
  // a leaf, at its last key, at its first, inside the first leaf, past the end.
  std::vector<int32_t> values;
  // 37 and 120 share no factor, so each value from 1 to 120 occurs exactly once: the sequence
  // begins 1, 38, 75, 112, 29.
  for (int32_t n = 0; n < 120; ++n) values.push_back((n * 37) % 120 + 1);
  Make(values, {10, 4, true});
  for (const auto& [low, high] : std::vector<std::pair<int32_t, int32_t>>{
           {1, 120}, {3, 7}, {2, 33}, {30, 30}, {31, 31}, {10, 11}, {56, 999}, {-4, 1}, {121, 130}, {20, 10}}) {
    SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high));
    TRecordBitmap marks(static_cast<uint32_t>(values.size()));
    // With ten keys to a leaf, 30 is the last key of the third leaf and 31 the first of the
    // fourth. The range 121..130 lies past all keys and 20..10 is inverted, so neither may mark a
    // record.
    cursor.MarkKeysInRange(IntKey(low), IntKey(high), marks);
    for (uint32_t n = 1; n <= values.size(); ++n) {
      const int32_t v = values[n - 1];
      ASSERT_EQ(marks.Test(n), v >= low && v <= high) << "record " << n;
    }
  }
  // Wherever a pass stopped, it must have released the pages it held.
  EXPECT_EQ(table.Pins(), 0);
}

TEST_F(CursorTest, RangesOfADescendingIndexAreMarkedFromOutsideToo) {
  // The direction has to be set before Make, since Build lays out the keys in that order.
  table.SetDescending(true);
  std::vector<int32_t> values;
  for (int32_t v = 1; v <= 100; ++v) values.push_back(v);
  Make(values, {5, 3, true});
  ASSERT_EQ(cursor.AddFilter([](uint32_t, std::span<const uint8_t>) { return true; }), 0);
  ASSERT_EQ(cursor.EnableFilter(kAllFilters), 0);
  Range(90, 11);  // index order: 90 down to 11
  for (uint32_t n = 1; n <= 100; ++n) ASSERT_EQ(cursor.RangeBitmap().Test(n), n >= 11 && n <= 90) << n;
  cursor.MoveToFirst();
  EXPECT_EQ(CurrentValue(), 90);
}

TEST_F(CursorTest, PhysicalOrderListsTheVisibleSlotsInOrder) {
  // Make is not used here because it can add only live records, and the missing primary index must
  // be declared before the build.
  table.SetNoPrimaryIndex(true);
  table.AddRecord(50);
  table.AddRecord(10);
  table.AddRecord(40, true);
  table.AddRecord(30);
  table.AddRecord(20);
  table.Build();
  cursor.Open();
  EXPECT_TRUE(cursor.PhysicalOrder());
  EXPECT_TRUE(cursor.BitmapMode());
  EXPECT_EQ(cursor.KeyCount(), 4u);  // the deleted slot 3 is not listed
  std::vector<uint32_t> seen;
  cursor.MoveToFirst();
  // The loop ends without listing slot 5 twice: the step past it sets the end flag while the
  // cursor stays there.
  while (!cursor.AtEnd()) {
    seen.push_back(cursor.CurrentRecordNumber());
    cursor.MoveBy(1);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 4, 5}));
  EXPECT_EQ(cursor.CurrentRecordNumber(), 5u);  // stays on the last
  cursor.MoveBy(-1);
  EXPECT_FALSE(cursor.AtEnd());
  EXPECT_EQ(cursor.CurrentRecordNumber(), 4u);

  TFilterHandle h = 0;
  ASSERT_EQ(cursor.AddFilter([](uint32_t n, std::span<const uint8_t>) { return n != 2; }, &h), 0);
  ASSERT_EQ(cursor.EnableFilter(h), 0);
  EXPECT_EQ(cursor.KeyCount(), 3u);
  cursor.MoveToLast();
  EXPECT_EQ(cursor.CurrentRecordNumber(), 5u);
  EXPECT_EQ(cursor.CurrentPosition(), 3u);
  // Record 2 is hidden by the filter, so the cursor goes on to the next visible one. Slot 3 is
  // deleted, which makes that record 4, second among 1, 4, 5.
  cursor.MoveToRecordNumber(2);
  EXPECT_EQ(cursor.CurrentRecordNumber(), 4u);
  EXPECT_EQ(cursor.CurrentPosition(), 2u);
  EXPECT_EQ(cursor.CountRun(5, true), 2u);
  cursor.MoveToFirst();
  cursor.MoveBy(-1);
  EXPECT_TRUE(cursor.AtStart());
  cursor.MoveBy(1);
  EXPECT_FALSE(cursor.AtStart());
  EXPECT_EQ(cursor.CurrentRecordNumber(), 4u);
  // Ranges and key searches do not apply.
  cursor.SetRangeStart(IntKey(1));
  cursor.ApplyRange();
  EXPECT_FALSE(cursor.RangeOn());
  EXPECT_FALSE(cursor.SearchKey(IntKey(10), true, false));
}

TEST_F(CursorTest, IndexNumber255IsPhysicalOrderOverTheActiveRecords) {
  table.AddRecord(50);
  table.AddRecord(10, true);
  table.AddRecord(30);
  table.Build();
  cursor.Open();
  table.SelectIndex(kCursorNoIndex);
  // The cursor must be told after another index is selected; it then switches between following
  // keys and listing active records.
  cursor.IndexChanged();
  EXPECT_TRUE(cursor.BitmapMode());
  EXPECT_EQ(cursor.KeyCount(), 2u);
  cursor.MoveToFirst();
  EXPECT_EQ(cursor.CurrentRecordNumber(), 1u);
  cursor.MoveBy(1);
  EXPECT_EQ(cursor.CurrentRecordNumber(), 3u);
  table.SelectIndex(0);
  cursor.IndexChanged();
  EXPECT_FALSE(cursor.BitmapMode());
  // Changing back leaves the cursor on no entry until it is moved, hence record number 0.
  EXPECT_EQ(cursor.CurrentRecordNumber(), 0u);
}

TEST_F(CursorTest, ConditionCountsComeFromTheIndex) {
  std::vector<int32_t> values;
  for (int32_t v = 1; v <= 20; ++v) values.push_back(v);
  Make(values);
  table.AddRecord(std::nullopt);
  table.Build({2, 2, true});
  // The operand is the field's raw four bytes, lowest first, not one of the five-byte index keys
  // used elsewhere.
  const Bytes seven = {7, 0, 0, 0};
  // Values 8 to 20 make 13. The blank record counts neither here nor among the 7 at or below
  // seven, only under the blank condition.
  EXPECT_EQ(cursor.CountRecordsForCondition(ccGreater, 0, seven), 13u);
  EXPECT_EQ(cursor.CountRecordsForCondition(ccLessOrEqual, 0, seven), 7u);
  EXPECT_EQ(cursor.CountRecordsForCondition(ccEqual, 0, seven), 1u);
  EXPECT_EQ(cursor.CountRecordsForCondition(ccIsBlank, 0, std::nullopt), 1u);
  EXPECT_EQ(cursor.CountRecordsForCondition(ccIsNotBlank, 0, std::nullopt), 20u);
  EXPECT_TRUE(cursor.FindIndexForField(1, false, false));
  EXPECT_FALSE(cursor.FindIndexForField(2, false, true));
}

TEST_F(CursorTest, ScansReadOnlyWhatTheyMust) {
  Make({10, 20, 30, 40, 50});
  TRecordBitmap bitmap(5);
  bitmap.Set(2);
  bitmap.Set(4);
  auto big = [](uint32_t, std::span<const uint8_t> r) { return GetI32(&r[10]) > 25; };
  const uint64_t before = table.RecordReads();
  // With the last argument true, only records already marked are read, here 2 and 4, and those
  // that fail lose their mark: 20 goes, 40 stays.
  ASSERT_TRUE(cursor.ScanRecordsIntoBitmap(bitmap, big, true));
  EXPECT_EQ(table.RecordReads() - before, 2u);
  EXPECT_FALSE(bitmap.Test(2));
  EXPECT_TRUE(bitmap.Test(4));
  // With false, all five records are tested and the bitmap ends up with 30, 40 and 50.
  ASSERT_TRUE(cursor.ScanRecordsIntoBitmap(bitmap, big, false));
  EXPECT_EQ(bitmap.Count(), 3u);
  // A record that cannot be read makes the scan give up and return false instead of leaving a
  // partial result to pass as complete.
  table.FailRecordRead(3);
  EXPECT_FALSE(cursor.ScanRecordsIntoBitmap(bitmap, big, false));
}

TEST_F(CursorTest, AFilterScanThatMeetsAChangeIsRepeated) {
  Make({10, 20, 30, 40, 50});
  int scansStarted = 0;
  bool armed = false;
  ASSERT_EQ(cursor.AddFilter([&](uint32_t n, std::span<const uint8_t>) {
    // A scan begins with record 1, so counting its visits counts the scans.
    if (n == 1) ++scansStarted;
    if (n == 2 && !armed) {
      // Set before the failure is arranged, so the change happens once and the repeated scan can
      // finish.
      armed = true;
      table.FailRecordRead(3);  // another program changes the files now
    }
    return n != 3;
  }),
            0);
  ASSERT_EQ(cursor.EnableFilter(kAllFilters), 0);
  EXPECT_EQ(scansStarted, 2);
  EXPECT_EQ(cursor.KeyCount(), 4u);
  EXPECT_FALSE(cursor.VisibleBitmap().Test(3));
}

TEST_F(CursorTest, EndlessChangesAndDamagedChainsAreErrorsNotHangs) {
  Make({1, 2, 3, 4, 5, 6, 7, 8});
  table.FailAlways(true);
  // Each attempt meets another change, so the cursor stops repeating after a bounded number of
  // tries and reports an error. No page may stay pinned after the throw.
  EXPECT_EQ(CodeOf([&] { cursor.MoveToLast(); }), errIndexBuffersCorrupt);
  table.FailAlways(false);
  EXPECT_EQ(table.Pins(), 0);

  // The last leaf links back to the first: a cycle in the chain.
  const std::vector<int32_t> leaves = table.Leaves(0);
  table.EditPage(0, leaves.back()).Next = leaves.front();
  TRecordBitmap marks(8);
  // The upper bound lies above all eight keys, so no key ends the pass and it follows the links
  // into the cycle, which has to be noticed.
  EXPECT_EQ(CodeOf([&] { cursor.MarkKeysInRange(IntKey(0), IntKey(100), marks); }), errIndexBuffersCorrupt);
  EXPECT_EQ(table.Pins(), 0);
}

TEST(CursorPageSearches, EachSearchEndsWhereItsWalkNeedsIt) {
  TKeyLayout layout = cursor_testing::FieldLayout();
  TIndexPage leaf(TPageFormat{5, 0, false});
  leaf.Type = ptLeaf;
  TIndexPage interior(TPageFormat{5, 0, false});
  interior.Type = ptInterior;
  for (int32_t v : {10, 20, 30}) {
    leaf.Append(IntKey(v), v);
    interior.Append(IntKey(v), v * 4096, 1);
  }
  struct Case {
    int32_t key;
    // An interior entry stands for the keys from its own up to the next entry's, so its searches
    // choose the last entry at or below the key. For 15 a leaf gives entry 1 (20), but an interior
    // page gives entry 0, because 15 can only lie below the entry for 10. Results are held within
    // 0 to 2: 5 gives 0 and 35 gives 2.
    size_t leafFirst, interiorFirst, lastAtMost, nearest, plain;
    bool found;
  };
  const std::vector<Case> cases = {
      {5, 0, 0, 0, 0, 0, false},  {10, 0, 0, 0, 0, 0, true}, {15, 1, 0, 0, 1, 0, false}, {20, 1, 1, 1, 1, 1, true},
      {25, 2, 1, 1, 2, 1, false}, {30, 2, 2, 2, 2, 2, true}, {35, 2, 2, 2, 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Bytes k = IntKey(c.key);
    bool found = false;
    EXPECT_EQ(SearchFirstAtLeast(leaf, k, layout, "T"), c.leafFirst);
    EXPECT_EQ(SearchFirstAtLeast(interior, k, layout, "T"), c.interiorFirst);
    EXPECT_EQ(SearchLastAtMost(leaf, k, layout, "T"), c.lastAtMost);
    EXPECT_EQ(SearchLastAtMost(interior, k, layout, "T"), c.lastAtMost);
    // With the flag true, a missing key leads to the next entry, and with it false to the one
    // before: 25 gives 2 and then 1.
    EXPECT_EQ(SearchForKey(leaf, k, layout, true, found, "T"), c.nearest);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(SearchForKey(leaf, k, layout, false, found, "T"), c.plain);
    // An interior page only directs the descent, so even an equal key there is not reported as
    // found.
    EXPECT_EQ(SearchForKey(interior, k, layout, true, found, "T"), c.lastAtMost);
    EXPECT_FALSE(found);
    // Within a range reaching past every key the scan agrees with the search.
    const Bytes high = IntKey(99);
    EXPECT_EQ(ScanWithinRange(leaf, k, high, layout, true, found, "T"), c.nearest);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(ScanWithinRange(leaf, k, high, layout, false, found, "T"), c.plain);
    EXPECT_EQ(ScanWithinRange(interior, k, high, layout, false, found, "T"), c.lastAtMost);
  }
  // The scan stops at the range's end.
  bool found = true;
  // The first entry past the end 15 is 20, at index 1, and the scan stops there although it was
  // sent for 35. The flag starts true to show that the scan clears it.
  EXPECT_EQ(ScanWithinRange(leaf, IntKey(35), IntKey(15), layout, true, found, "T"), 1u);
  EXPECT_FALSE(found);
  TIndexPage empty(TPageFormat{5, 0, false});
  // A page without entries has no valid index to return, so it is reported as damage.
  EXPECT_EQ(CodeOf([&] { SearchLastAtMost(empty, IntKey(1), layout, "T"); }), errIndexBuffersCorrupt);
}

// Byte-ordered searches of every key length and direction, of a page's own
// entries and of a leaf read where its image holds them, against a linear
// scan: keys of few byte values, so that they share long beginnings and
// differ anywhere, ties included.
TEST(CursorPageSearches, AgreeWithALinearScanForEveryKeyLength) {
  // The fixed seed makes a failing combination come up again on the next run.
  std::mt19937 rng(11);
  const std::array<uint8_t, 4> bytes = {0x00, 0x01, 0x80, 0xFF};
  for (uint16_t k = 1; k <= 20; ++k) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(std::to_string(k) + (descending ? " descending" : " ascending"));
      TKeyLayout layout;
      layout.KeyLength = k;
      layout.Descending = descending;
      auto someKey = [&] {
        Bytes key(k);
        // About three draws in four choose only between the first two byte values, which gives
        // keys long common beginnings; the others bring in the high bytes 0x80 and 0xFF, where a
        // signed comparison would go wrong.
        for (uint8_t& b : key) b = bytes[rng() % (rng() % 4 == 0 ? 4 : 2)];
        return key;
      };
      std::vector<Bytes> keys;
      const size_t count = std::min<size_t>(60, LeafCapacity(k));
      for (size_t i = 0; i < count; ++i) keys.push_back(someKey());
      // Sorting with the layout's own comparison gives the page order for both directions.
      // Duplicates are kept, and with one-byte keys there are at most four distinct ones, so ties
      // are certain.
      std::sort(keys.begin(), keys.end(),
                [&](const Bytes& a, const Bytes& b) { return CompareKeys(a, b, layout) < 0; });
      const TPageFormat format{k, 0, false};
      TIndexPage leaf(format);
      leaf.Type = ptLeaf;
      TIndexPage interior(format);
      interior.Type = ptInterior;
      for (size_t i = 0; i < keys.size(); ++i) {
        leaf.Append(keys[i], static_cast<int32_t>(i));
        interior.Append(keys[i], static_cast<int32_t>(i + 1) * 4096, 1);
      }
      std::array<uint8_t, kPageImageSize> image{};
      PackPage(leaf, image);
      TIndexPage inPlace;
      // The entries are read where the image holds them, so the image must outlive this page and
      // stay unchanged while it is searched.
      ASSERT_TRUE(ReadEntriesInPlace(image, format, inPlace));
      for (int probe = 0; probe < 200; ++probe) {
        // Every third probe takes a key from the page, so the equal case is reached even at
        // lengths where a random key would hardly match.
        const Bytes key = probe % 3 == 0 ? keys[rng() % keys.size()] : someKey();
        // The reference answer: the index of the first key not below the probe, which among equal
        // keys is the first of them, or the number of keys if all are below.
        size_t lower = 0;
        while (lower < keys.size() && CompareKeys(keys[lower], key, layout) < 0) ++lower;
        const bool equal = lower < keys.size() && CompareKeys(keys[lower], key, layout) == 0;
        for (const TIndexPage* page : {&leaf, &inPlace}) {
          bool found = false;
          EXPECT_EQ(SearchFirstAtLeast(*page, key, layout, "T"), std::min(lower, keys.size() - 1));
          EXPECT_EQ(SearchForKey(*page, key, layout, false, found, "T"), equal ? lower : (lower == 0 ? 0 : lower - 1));
          EXPECT_EQ(found, equal);
        }
        // Among equal keys the search gives the first of them, not the last; without an equal key
        // it gives the entry before, or 0 when there is none.
        EXPECT_EQ(SearchLastAtMost(interior, key, layout, "T"), equal || lower == 0 ? lower : lower - 1);
      }
    }
  }
}

// A million keys, built once: counting any range reads only the pages of
// two root-to-leaf walks.
class MillionKeys : public ::testing::Test {
 protected:
  // Building this many records is slow, so the table is made once for the whole suite. The tests
  // share it and must leave its records and index as they are.
  static void SetUpTestSuite() {
    table_ = new TTestTable();
    // Record v + 1 holds value v, which the check of the record number after MoveToPosition relies
    // on.
    for (int32_t v = 0; v < 1000000; ++v) table_->AddRecord(v);
    table_->Build();
  }
  static void TearDownTestSuite() {
    delete table_;
    table_ = nullptr;
  }
  static TTestTable* table_;
};

TTestTable* MillionKeys::table_ = nullptr;

TEST_F(MillionKeys, CountingARangeReadsTwoWalksOfPages) {
  TTestTable& t = *table_;
  TIndexCursor cursor(t, t);
  cursor.Open();
  int depth = 1;
  // Counts the levels by following the first child from the root down to a leaf.
  for (int32_t offset = t.Root(0); !t.Page(0, offset).IsLeaf(); offset = t.Page(0, offset).Reference(0)) ++depth;
  ASSERT_GE(depth, 3);
  for (const auto& [low, high] : std::vector<std::pair<int32_t, int32_t>>{
           {0, 999999}, {12345, 987654}, {500000, 500000}, {-10, 5}, {999990, 2000000}}) {
    t.ResetPageReads();
    const uint32_t count = cursor.CountKeysInRange(IntKey(low), IntKey(high));
    // Only keys that exist count, so the bounds are cut to 0..999999: -10..5 gives 6 and
    // 999990..2000000 gives 10.
    EXPECT_EQ(count, static_cast<uint32_t>(std::min(high, 999999) - std::max(low, 0) + 1));
    // A walk may take one more page when its leaf entry lies before the bound.
    EXPECT_LE(t.PageReads(), static_cast<uint64_t>(2 * depth + 2)) << low << ".." << high;
  }
  t.ResetPageReads();
  cursor.SetRangeStart(IntKey(250000));
  cursor.SetRangeEnd(IntKey(749999));
  cursor.ApplyRange();
  EXPECT_EQ(cursor.KeyCount(), 500000u);
  EXPECT_LE(t.PageReads(), static_cast<uint64_t>(2 * depth + 2));
  t.ResetPageReads();
  cursor.MoveToPosition(123456);
  // Position 123456 of the range is value 250000 + 123456 - 1, and the record number is one more
  // than the value, so the two ones cancel.
  EXPECT_EQ(cursor.CurrentRecordNumber(), 250000u + 123456u);
  EXPECT_EQ(t.Pins(), 0);
}

}  // namespace
}  // namespace kelmar
