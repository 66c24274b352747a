// The cursor against a sorted-array model: random move sequences over trees
// of many shapes, with and without a range, a filter and reported restarts,
// must agree on record, position, flags and count after every move.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cursor_test_table.h"
#include "index_cursor.h"

namespace kelmar {
namespace {

using cursor_testing::Bytes;
using cursor_testing::IntKey;
using cursor_testing::TShape;
using cursor_testing::TTestTable;

// The moves as plain index arithmetic over the sorted keys.
class TModel {
 public:
  struct TEntry {
    Bytes key;
    uint32_t record;
  };

  // The entries must already be in the order CompareKeys gives for this layout; the methods below
  // scan them as they stand and never sort.
  TModel(std::vector<TEntry> entries, TKeyLayout layout, uint32_t recordCount)
      : e_(std::move(entries)), layout_(std::move(layout)), recordCount_(recordCount) {}

  // The bounds are in index order, so for a descending layout low holds the larger value. The
  // current entry does not change here; the caller runs First afterwards to land inside the range.
  void SetRange(const Bytes& low, const Bytes& high) {
    rangeOn_ = true;
    low_ = low;
    high_ = high;
  }
  // No set means no filter, while an empty set is a filter that hides every record.
  void SetVisible(std::optional<std::set<uint32_t>> visible) { visible_ = std::move(visible); }

  bool Bitmap() const { return visible_.has_value(); }
  int Cmp(const Bytes& a, const Bytes& b) const { return CompareKeys(a, b, layout_); }
  int64_t N() const { return static_cast<int64_t>(e_.size()); }
  bool Vis(int64_t i) const { return !visible_ || visible_->count(e_[i].record) > 0; }

  // 1-based S and E, 0 for none.
  int64_t S() const {
    if (!rangeOn_) return 1;
    if (Cmp(low_, high_) > 0) return 0;
    // Takes the first key not below low, even if it is already past high. With keys 0, 3, 6 and
    // the range 4..5, S is 3 (key 6) and E is 2 (key 3); E < S is how KeyCount recognises a range
    // that falls between keys.
    for (int64_t i = 0; i < N(); ++i) {
      if (Cmp(e_[i].key, low_) >= 0) return i + 1;
    }
    return 0;
  }
  int64_t E() const {
    // Without a range the end comes from the record count, not the number of entries, so KeyCount
    // is right only while the two agree.
    if (!rangeOn_) return recordCount_;
    if (Cmp(low_, high_) > 0) return 0;
    for (int64_t i = N() - 1; i >= 0; --i) {
      if (Cmp(e_[i].key, high_) <= 0) return i + 1;
    }
    return 0;
  }
  uint32_t KeyCount() const {
    // With a filter the entries are counted one by one, because those that pass need not be
    // adjacent.
    if (Bitmap()) {
      uint32_t c = 0;
      for (int64_t i = 0; i < N(); ++i) c += Vis(i) && InRange(i) ? 1 : 0;
      return c;
    }
    const int64_t s = S(), e = E();
    return s && e && e >= s ? static_cast<uint32_t>(e - s + 1) : 0;
  }
  bool InRange(int64_t i) const { return !rangeOn_ || (Cmp(e_[i].key, low_) >= 0 && Cmp(e_[i].key, high_) <= 0); }
  // In bitmap mode the range acts through the bitmaps.
  bool Shown(int64_t i) const { return Vis(i) && (!Bitmap() || InRange(i)); }

  void Empty() {
    idx_ = -1;
    atStart_ = atEnd_ = true;
  }
  // Landing on the first entry leaves both flags clear. A flag goes up when a move tries to go
  // beyond an edge, not when it reaches one.
  void First() {
    if (KeyCount() == 0) return Empty();
    int64_t i = 0;
    if (Bitmap()) {
      while (i < N() && !Shown(i)) ++i;
      if (i == N()) return Empty();
    } else if (rangeOn_) {
      i = S() - 1;
      if (i < 0 || Cmp(e_[i].key, high_) > 0) return Empty();
    }
    Set(i, false, false);
  }
  void Last() {
    if (KeyCount() == 0) return Empty();
    int64_t i = N() - 1;
    if (Bitmap()) {
      while (i >= 0 && !Shown(i)) --i;
      if (i < 0) return Empty();
    } else if (rangeOn_) {
      i = E() - 1;
      if (i < 0 || Cmp(e_[i].key, low_) < 0) return Empty();
    }
    Set(i, false, false);
  }
  void By(int32_t n) {
    // A zero move keeps the flags as they are, even on an empty index.
    if (n == 0) return;
    if (idx_ < 0) return Empty();
    const bool fwd = n > 0;
    // Widened before the sign change, since negating the smallest int32_t would overflow.
    int64_t steps = fwd ? n : -int64_t{n};
    int64_t i = idx_;
    bool start = false, end = false;
    if (!Bitmap()) {
      // Tests only the bound in the direction of travel, so a cursor resting just outside one end
      // can step back in. With keys 0, 3, 6, 9 and the range 3..6, By(1) from 6 rests on 9 with
      // atEnd_ set, another By(1) stays there, and By(-1) returns to 6.
      auto outside = [&] { return rangeOn_ && (fwd ? Cmp(e_[i].key, high_) > 0 : Cmp(e_[i].key, low_) < 0); };
      for (; steps > 0; --steps) {
        if (outside() || (fwd ? i + 1 == N() : i == 0)) {
          (fwd ? end : start) = true;
          break;
        }
        i += fwd ? 1 : -1;
        if (outside()) {
          (fwd ? end : start) = true;
          break;
        }
      }
    } else {
      // Only shown entries use up a step. If the outermost entry is reached with steps left, the
      // flag goes up and the walk turns back to the nearest shown entry: with entries 0 and 1
      // shown and 2 hidden, By(1) from 1 reaches 2, then falls back to 1 with atEnd_ set.
      while (steps > 0) {
        if (fwd ? i + 1 == N() : i == 0) {
          (fwd ? end : start) = true;
          while (i >= 0 && i < N() && !Shown(i)) i += fwd ? -1 : 1;
          if (i < 0 || i >= N()) return Empty();
          break;
        }
        i += fwd ? 1 : -1;
        if (Shown(i)) --steps;
      }
    }
    Set(i, start, end);
  }
  // Counts from the range start and includes hidden entries, so it can exceed KeyCount: if only
  // the second and fifth of five entries pass the filter, the last is at position 5 while KeyCount
  // is 2.
  uint32_t Position() const {
    if (idx_ < 0) return 0;
    const int64_t s = rangeOn_ ? S() : 1;
    // The entry just before the range gives 0: with S = 2 and idx_ = 0, 0 + 1 - 2 + 1 = 0.
    return static_cast<uint32_t>(std::max<int64_t>(idx_ + 1 - s + 1, 0));
  }
  // First and Last are run to learn the reachable positions. A target outside them leaves the
  // cursor on that edge entry with the matching flag set.
  void ToPosition(uint32_t n) {
    First();
    if (idx_ < 0) return;
    if (n < Position()) {
      atStart_ = true;
      return;
    }
    Last();
    if (n > Position()) {
      atEnd_ = true;
      return;
    }
    const int64_t s = rangeOn_ ? S() : 1;
    // Turns a 1-based position within the range into an index: n = 2 with S = 3 gives 3, the
    // fourth entry and the second of the range. If the filter hides it, the next shown entry is
    // taken.
    int64_t i = int64_t{n} + s - 2;
    bool end = false;
    if (Bitmap() && !Shown(i)) {
      int64_t j = i;
      while (j < N() && !Shown(j)) ++j;
      if (j == N()) {
        end = true;
        j = N() - 1;
        while (j >= 0 && !Shown(j)) --j;
        if (j < 0) return Empty();
      }
      i = j;
    }
    Set(i, false, end);
  }
  bool Search(const Bytes& key, bool nearest, bool keep) {
    if (KeyCount() == 0) {
      Empty();
      return false;
    }
    // Saved first, because SearchCore may rewrite both flags.
    const bool wasStart = atStart_, wasEnd = atEnd_;
    const bool found = SearchCore(key, nearest);
    if (keep) {
      // With keep, a flag survives only if it was set before and the cursor is still at that edge.
      // By(-1) probes for this: if it does not raise atStart_, By(1) undoes the step. In a range
      // the probe may come to rest on the entry just outside. A flag that was clear ends up clear,
      // even if the search raised it.
      if (wasStart) {
        By(-1);
        if (!atStart_) By(1);
      } else {
        atStart_ = false;
      }
      if (wasEnd) {
        By(1);
        if (!atEnd_) By(-1);
      } else {
        atEnd_ = false;
      }
    }
    return found;
  }
  uint32_t Record() const { return idx_ < 0 ? 0 : e_[idx_].record; }
  bool AtStart() const { return atStart_; }
  bool AtEnd() const { return atEnd_; }
  const TEntry& At(int64_t i) const { return e_[i]; }

 private:
  bool SearchCore(const Bytes& key, bool nearest) {
    const bool scan = rangeOn_ && !Bitmap();
    // A key outside the range goes to the nearer end whether or not nearest was asked for. With a
    // filter this does not apply, as the range then hides entries through Shown.
    if (scan && Cmp(key, low_) < 0) {
      First();
      return false;
    }
    if (scan && Cmp(key, high_) > 0) {
      Last();
      return false;
    }
    int64_t lb = 0;
    while (lb < N() && Cmp(e_[lb].key, key) < 0) ++lb;
    // An exact match that is hidden counts as not found and goes on to the nearest rules.
    if (lb < N() && Cmp(e_[lb].key, key) == 0 && Shown(lb)) {
      Set(lb, false, false);
      return true;
    }
    // A failed exact search leaves the current entry and the flags untouched.
    if (!nearest) return false;
    int64_t j = lb;
    bool end = false;
    if (Bitmap()) {
      while (j < N() && !Shown(j)) ++j;
      if (j == N()) {
        end = true;
        j = N() - 1;
        while (j >= 0 && !Shown(j)) --j;
        if (j < 0) {
          Empty();
          return false;
        }
      }
    } else if (j == N()) {
      j = N() - 1;
      end = true;
    }
    // The key can lie in the range while the next entry does not. With keys 0, 3, 6, 9 and the
    // range 2..7, a search for 7 stops at 9, so Last brings it back to 6 with both flags clear.
    if (scan && Cmp(e_[j].key, high_) > 0) {
      Last();
      return false;
    }
    Set(j, false, end);
    return false;
  }
  void Set(int64_t i, bool start, bool end) {
    idx_ = i;
    atStart_ = start;
    atEnd_ = end;
  }

  std::vector<TEntry> e_;
  TKeyLayout layout_;
  uint32_t recordCount_;
  bool rangeOn_ = false;
  Bytes low_, high_;
  std::optional<std::set<uint32_t>> visible_;
  // Zero-based index into e_, or -1 for no current entry.
  int64_t idx_ = -1;
  bool atStart_ = true, atEnd_ = true;
};

struct TScenario {
  std::string name;
  size_t keys;
  TShape shape;
  bool range;
  bool filter;
  bool descending;
  bool restarts;
  int moves;
};

// Drives cursor and model with the same random moves. The draws come in a fixed order, so the seed
// in the trace repeats a run; adding or moving a draw changes everything after it.
void RunScenario(const TScenario& sc, uint32_t seed) {
  SCOPED_TRACE(sc.name + " seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  TTestTable table(seed);
  // Has to come before Build, which sorts the keys by this layout.
  table.SetDescending(sc.descending);
  // Values spaced by 3 so that searches can aim between keys; a few deleted
  // records stay out of the index and in the system index.
  std::vector<int32_t> values;
  for (size_t i = 0; i < sc.keys; ++i) values.push_back(static_cast<int32_t>(i * 3) - 30);
  std::shuffle(values.begin(), values.end(), rng);
  for (int32_t v : values) {
    // A deleted record still takes a record number, so the numbers found in the index have gaps.
    if (rng() % 11 == 0) table.AddRecord(v + 1, true);
    table.AddRecord(v);
  }
  table.Build(sc.shape);

  std::vector<TModel::TEntry> entries;
  for (const auto& [k, r] : table.Entries()) entries.push_back({k, r});
  // KeyLayout answers for the selected slot, which is still the field index here, before the
  // cursor exists.
  TModel model(entries, table.KeyLayout(), table.RecordCount());
  TIndexCursor cursor(table, table);
  cursor.Open();
  model.First();

  // For 40 keys the values run from -30 to 87 and highest is 90, so the draws reach from -35 to
  // 95, past both ends.
  const int32_t lowest = -30, highest = static_cast<int32_t>(sc.keys * 3) - 30;
  auto randomValue = [&] { return std::uniform_int_distribution<int32_t>(lowest - 5, highest + 5)(rng); };
  if (sc.range) {
    int32_t a = randomValue(), b = randomValue();
    if (rng() % 8 != 0 && a > b) std::swap(a, b);  // now and then an empty range
    Bytes low = IntKey(a), high = IntKey(b);
    if (sc.descending) std::swap(low, high);
    cursor.SetRangeStart(low);
    cursor.SetRangeEnd(high);
    cursor.ApplyRange();
    model.SetRange(low, high);
  }
  if (sc.filter) {
    // The filter goes by record number, and the values were shuffled, so the hidden entries are
    // scattered over the key order.
    const uint32_t modulus = 2 + rng() % 5;
    std::set<uint32_t> passing;
    for (uint32_t n = 1; n <= table.SlotCount(); ++n) {
      if (!table.Records()[n - 1].deleted && n % modulus != 0) passing.insert(n);
    }
    TFilterHandle handle = 0;
    ASSERT_EQ(cursor.AddFilter([modulus](uint32_t n, std::span<const uint8_t>) { return n % modulus != 0; }, &handle),
              0);
    ASSERT_EQ(cursor.EnableFilter(handle), 0);
    model.SetVisible(passing);
  }
  cursor.MoveToFirst();
  model.First();

  for (int step = 0; step < sc.moves; ++step) {
    // Both 4 and 5 fall to the default case, so a search is twice as likely as another kind of
    // move.
    const int op = static_cast<int>(rng() % 6);
    std::string what;
    if (sc.restarts && rng() % 3 == 0) table.ArmRestart(static_cast<int>(rng() % 4));
    switch (op) {
      case 0:
        what = "first";
        cursor.MoveToFirst();
        model.First();
        break;
      case 1:
        what = "last";
        cursor.MoveToLast();
        model.Last();
        break;
      case 2: {
        int32_t n = std::uniform_int_distribution<int32_t>(-4, 4)(rng);
        if (rng() % 10 == 0) n *= 97;
        what = "by " + std::to_string(n);
        cursor.MoveBy(n);
        model.By(n);
        break;
      }
      case 3: {
        // Position 0 lies before the first entry, and without a filter the top two values lie past
        // the last, so both edges are tried.
        const uint32_t n = std::uniform_int_distribution<uint32_t>(0, model.KeyCount() + 2)(rng);
        what = "to position " + std::to_string(n);
        cursor.MoveToPosition(n);
        model.ToPosition(n);
        break;
      }
      default: {
        const int32_t v = randomValue();
        const bool nearest = rng() % 2, keep = rng() % 3 == 0;
        what = "search " + std::to_string(v) + (nearest ? " nearest" : "") + (keep ? " keep" : "");
        const bool found = cursor.SearchKey(IntKey(v), nearest, keep);
        ASSERT_EQ(found, model.Search(IntKey(v), nearest, keep)) << what;
        break;
      }
    }
    // A move that read too few pages leaves the restart pending; it must not go off in the checks
    // below or in the next move.
    table.DisarmRestart();
    ASSERT_EQ(cursor.CurrentRecordNumber(), model.Record()) << "step " << step << ": " << what;
    ASSERT_EQ(cursor.CurrentPosition(), model.Position()) << "step " << step << ": " << what;
    ASSERT_EQ(cursor.AtStart(), model.AtStart()) << "step " << step << ": " << what;
    ASSERT_EQ(cursor.AtEnd(), model.AtEnd()) << "step " << step << ": " << what;
    ASSERT_EQ(cursor.KeyCount(), model.KeyCount()) << "step " << step << ": " << what;
    ASSERT_EQ(table.Pins(), 0) << "a move left pages pinned: " << what;
  }
}

const TShape kTiny{3, 3, false};  // deep trees from few keys, uneven pages
const TShape kSmall{9, 4, false};
const TShape kFull{371, 272, true};  // the real capacities of a K = 5 index

void RunAll(const std::vector<TScenario>& scenarios) {
  for (const TScenario& sc : scenarios) {
    const int seeds = sc.keys <= 40 ? 6 : (sc.keys <= 700 ? 3 : 1);
    for (int seed = 1; seed <= seeds; ++seed) {
      // Scenarios with equal key counts get equal seeds (40 keys, seed 1: 7959), so those that
      // also share shape and direction run on the same table.
      RunScenario(sc, static_cast<uint32_t>(seed * 7919 + sc.keys));
      // A failed ASSERT only leaves RunScenario, so the loop has to stop by itself.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// With at most 3 entries a page, 40 keys need at least 14 leaves and then at least 5, 2 and 1
// pages above them: four levels.
TEST(CursorModel, PlainMovesOverSmallTrees) {
  RunAll({
      {"one key", 1, kTiny, false, false, false, false, 60},
      {"three keys", 3, kTiny, false, false, false, false, 120},
      {"few keys, deep", 40, kTiny, false, false, false, false, 400},
      {"hundreds", 700, kSmall, false, false, false, false, 300},
  });
}

TEST(CursorModel, RangesAndFilters) {
  RunAll({
      {"few keys with a range", 40, kTiny, true, false, false, false, 400},
      {"few keys with a filter", 40, kTiny, false, true, false, false, 400},
      {"few keys, range and filter", 40, kTiny, true, true, false, false, 400},
      {"descending with a range", 60, kSmall, true, false, true, false, 300},
      {"hundreds in a range", 700, kSmall, true, false, false, false, 300},
  });
}

TEST(CursorModel, RestartsRepeatTheMoveFromTheRoot) {
  RunAll({
      {"restarts everywhere", 200, kTiny, true, true, false, true, 400},
      {"restarts, no range", 200, kSmall, false, false, false, true, 400},
      {"hundreds filtered", 700, kSmall, false, true, false, true, 300},
  });
}

// At 371 keys a leaf, 30000 keys make 80 full leaves and one of 320, all under a single root.
TEST(CursorModel, TensOfThousandsOfKeys) {
  RunAll({
      {"tens of thousands", 30000, kFull, false, false, false, false, 150},
      {"tens of thousands in a range", 30000, kFull, true, false, false, true, 100},
  });
}

}  // namespace
}  // namespace kelmar
