/*
 * Checks a record bitmap against a plain bool-per-record model, through both the free functions
 * over raw bytes and the TRecordBitmap class. Patterns() supplies slot counts with the records to
 * set, ModelOf and BitmapOf build the two sides from the same pattern, and the tests then compare
 * them record by record. Answer works out the expected searches and counts ahead of those loops.
 * The layout tests compare literal bytes instead, because a change of bit order that reading and
 * writing share would still agree with the model.
 */
#include "record_bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kelmar {
namespace {

// The plain model: model[n] for record n, model[0] unused.
using Model = std::vector<bool>;

struct Pattern {
  std::string name;
  uint32_t slots;
  std::vector<uint32_t> set;  // records whose bits are set
};

// The seed is fixed, so a failing pattern comes back on the next run. Records are appended in
// ascending order, which lets the tests take front() and back() of the list as the first and last
// set record.
Pattern Random(uint32_t slots, double density, uint32_t seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution on(density);
  Pattern p{"random " + std::to_string(slots) + " @" + std::to_string(density), slots, {}};
  for (uint32_t r = 1; r <= slots; ++r) {
    if (on(rng)) p.set.push_back(r);
  }
  return p;
}

// Hand-written lists must also be ascending and stay within 1..slots: ModelOf indexes by record
// without a check, and First() and Last() are compared with the ends of the list.
std::vector<Pattern> Patterns() {
  std::vector<Pattern> all = {
      {"no slots", 0, {}},
      {"one slot clear", 1, {}},
      {"one slot set", 1, {1}},
      {"byte edges", 17, {1, 8, 9, 16, 17}},
      {"last of a byte-aligned count", 64, {64}},
      {"first and last of two words", 128, {1, 64, 65, 128}},
      {"lone bit after a long zero run", 700, {699}},
      {"lone bit before a long zero run", 700, {2}},
      {"word boundary neighbours", 200, {63, 64, 65, 127, 128, 129, 192}},
  };
  // 131 is 2 * 64 + 3, so this run of set bits fills two 64-bit words and ends three bits into a
  // third.
  Pattern full{"all set", 131, {}};
  for (uint32_t r = 1; r <= 131; ++r) full.set.push_back(r);
  all.push_back(full);
  all.push_back(Random(1000, 0.01, 1));
  all.push_back(Random(1000, 0.5, 2));
  all.push_back(Random(515, 0.95, 3));
  all.push_back(Random(4099, 0.002, 4));
  return all;
}

Model ModelOf(const Pattern& p) {
  // The extra element lets a record number serve directly as the index, and keeps the model
  // non-empty at zero slots. Widening before the addition keeps the sum out of 32-bit arithmetic.
  Model m(size_t{p.slots} + 1, false);
  for (uint32_t r : p.set) m[r] = true;
  return m;
}

TRecordBitmap BitmapOf(const Pattern& p) {
  TRecordBitmap b(p.slots);
  for (uint32_t r : p.set) b.Set(r);
  return b;
}

TEST(RecordBitmapLayout, RecordNIsBitNMinusOneLeastSignificantFirst) {
  TRecordBitmap b(20);
  EXPECT_EQ(b.SizeBytes(), 3u);
  b.Set(1);
  b.Set(10);
  b.Set(16);
  // Record 10 is bit 9, so byte 1 gets 0x02; record 16 is bit 15, so the same byte gets 0x80,
  // together 0x82. The third byte holds only records 17 to 20, which stay clear.
  std::vector<uint8_t> expected = {0x01, 0x82, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(b.Bytes().begin(), b.Bytes().end()), expected);
}

// The formula does not round up to the bytes needed: 64 slots fit in 8 bytes but take 64 / 8 + 1 =
// 9, so a byte-aligned count carries a whole spare byte.
TEST(RecordBitmapLayout, SizeIsSlotsDivEightPlusOne) {
  EXPECT_EQ(BitmapBytesFor(0), 1u);
  EXPECT_EQ(BitmapBytesFor(7), 1u);
  EXPECT_EQ(BitmapBytesFor(8), 2u);
  EXPECT_EQ(BitmapBytesFor(9), 2u);
  EXPECT_EQ(TRecordBitmap(64).SizeBytes(), 9u);
}

// Answers of the model for every starting record 0..n, computed in one pass
// each so that long patterns stay cheap.
struct ModelAnswers {
  // next and prev hold the nearest set record strictly after or before the index, with 0 for none;
  // prefix counts the set records from 1 up to and including the index.
  std::vector<uint32_t> next, prev, prefix;
};

// Starting records may lie past the model, where they count as clear. The limit applies to next
// and prefix but not to prev, because PrevSetBit takes no limit.
ModelAnswers Answer(const Model& m, uint32_t limit, uint32_t n) {
  ModelAnswers a;
  a.next.assign(size_t{n} + 1, 0);
  a.prev.assign(size_t{n} + 1, 0);
  a.prefix.assign(size_t{n} + 1, 0);
  auto set = [&](uint32_t r) { return r >= 1 && r < m.size() && m[r]; };
  uint32_t following = 0;
  // The test decrements after comparing, so the body sees n down to 0 and the unsigned counter
  // still ends the loop.
  for (uint32_t r = n + 1; r-- > 0;) {
    // Storing before updating leaves the record itself out of its own answer: with 2 and 5 set,
    // next[2] is 5 and next[5] is 0.
    a.next[r] = following;
    if (set(r) && r <= limit) following = r;
  }
  uint32_t preceding = 0;
  for (uint32_t r = 0; r <= n; ++r) {
    a.prev[r] = preceding;
    if (set(r)) preceding = r;
    // Past the limit the count stays flat, so the ordinal of a record beyond it equals the total
    // within it.
    a.prefix[r] = (r == 0 ? 0 : a.prefix[r - 1]) + (set(r) && r <= limit ? 1 : 0);
  }
  return a;
}

TEST(RecordBitmapPrimitives, SearchesAndCountsMatchTheModel) {
  for (const Pattern& p : Patterns()) {
    SCOPED_TRACE(p.name);
    const Model m = ModelOf(p);
    const TRecordBitmap b = BitmapOf(p);
    // Ten records past the slots also cover searches that start outside the bitmap, and keep the
    // largest limit, slots + 9, inside the answer arrays.
    const uint32_t n = p.slots + 10;
    // Limits below, at and beyond the slot count (the spare bits are clear).
    for (uint32_t limit : {p.slots / 2, p.slots, p.slots + 9}) {
      const ModelAnswers a = Answer(m, limit, n);
      EXPECT_EQ(CountSetBits(b.Bytes(), limit), a.prefix[std::min(limit, n)]) << "limit " << limit;
      for (uint32_t r = 0; r <= n; ++r) {
        ASSERT_EQ(NextSetBit(b.Bytes(), limit, r), a.next[r]) << "next from " << r << " limit " << limit;
        ASSERT_EQ(OrdinalOf(r, b.Bytes(), limit), a.prefix[r]) << "ordinal " << r << " limit " << limit;
        ASSERT_EQ(PrevSetBit(b.Bytes(), r), a.prev[r]) << "prev from " << r;
      }
    }
    EXPECT_EQ(b.Count(), p.set.size());
    EXPECT_EQ(b.First(), p.set.empty() ? 0 : p.set.front());
    EXPECT_EQ(b.Last(), p.set.empty() ? 0 : p.set.back());
    for (uint32_t r = 0; r <= n; ++r) ASSERT_EQ(b.Test(r), r < m.size() && m[r]) << r;
  }
}

TEST(RecordBitmapPrimitives, CombinationsMatchTheModel) {
  const std::vector<Pattern> all = Patterns();
  for (const Pattern& p : all) {
    for (const Pattern& q : all) {
      SCOPED_TRACE(p.name + " with " + q.name);
      const Model mp = ModelOf(p);
      const Model mq = ModelOf(q);
      // Both results start from p and keep its slot count. A shorter partner counts as clear
      // beyond its end: with 700 slots against 17, And drops record 699 while Or keeps it.
      TRecordBitmap a = BitmapOf(p);
      TRecordBitmap o = BitmapOf(p);
      a.And(BitmapOf(q));
      o.Or(BitmapOf(q));
      for (uint32_t r = 1; r <= p.slots; ++r) {
        const bool inQ = r < mq.size() && mq[r];
        ASSERT_EQ(a.Test(r), mp[r] && inQ) << "and " << r;
        ASSERT_EQ(o.Test(r), mp[r] || inQ) << "or " << r;
      }
      // Nothing beyond the slot count may appear, whatever the partner held.
      EXPECT_EQ(o.Next(p.slots), 0u);
      // PrevSetBit looks at the raw bytes without a slot limit, so a stray spare bit would be
      // returned here in place of Last().
      EXPECT_EQ(PrevSetBit(o.Bytes(), UINT32_MAX), o.Last());
    }
  }
}

TEST(RecordBitmapPrimitives, InversionStaysWithinTheSlots) {
  for (const Pattern& p : Patterns()) {
    SCOPED_TRACE(p.name);
    const Model m = ModelOf(p);
    TRecordBitmap b = BitmapOf(p);
    b.Invert();
    for (uint32_t r = 1; r <= p.slots; ++r) ASSERT_EQ(b.Test(r), !m[r]) << r;
    EXPECT_EQ(b.Count(), p.slots - p.set.size());
    // Growing after an inversion shows the new slots clear, not inverted spares.
    b.Resize(p.slots + 20);
    for (uint32_t r = p.slots + 1; r <= p.slots + 20; ++r) ASSERT_FALSE(b.Test(r)) << r;
    // When every slot was set, the inversion leaves nothing, hence the expected 0.
    EXPECT_EQ(PrevSetBit(b.Bytes(), UINT32_MAX), p.slots == p.set.size() ? 0u : b.Last());
  }
}

TEST(RecordBitmapPrimitives, RawInversionIsByteWiseOverTheLength) {
  std::vector<uint8_t> source = {0x0F, 0xF0, 0x55};
  // The 0xAA filling makes the third byte recognisable, which shows that a length of 2 leaves it
  // alone.
  std::vector<uint8_t> target(3, 0xAA);
  InvertBitmap(target, source, 2);
  EXPECT_EQ(target, (std::vector<uint8_t>{0xF0, 0x0F, 0xAA}));
  AndBitmap(target, source, 3);
  EXPECT_EQ(target, (std::vector<uint8_t>{0x00, 0x00, 0x00}));
  OrBitmap(target, source, 1);
  EXPECT_EQ(target, (std::vector<uint8_t>{0x0F, 0x00, 0x00}));
  // A length beyond the three bytes present is refused with an exception rather than cut down.
  EXPECT_THROW(AndBitmap(target, source, 4), std::invalid_argument);
}

// Two bytes hold records 1 to 16, so 17 is the first one outside, and 0 has no bit at all. Writes
// to such records are ignored and reads give false.
TEST(RecordBitmapPrimitives, RecordsOutsideTheBytesAreNeverTouched) {
  std::vector<uint8_t> bytes(2, 0);
  SetBit(bytes, 0);
  SetBit(bytes, 17);
  SetBit(bytes, UINT32_MAX);
  EXPECT_EQ(bytes, (std::vector<uint8_t>(2, 0)));
  EXPECT_FALSE(TestBit(bytes, 0));
  EXPECT_FALSE(TestBit(bytes, 17));
  SetBit(bytes, 16);
  EXPECT_EQ(bytes[1], 0x80);
  EXPECT_EQ(NextSetBit(bytes, UINT32_MAX, 0), 16u);
  EXPECT_EQ(PrevSetBit(bytes, UINT32_MAX), 16u);

  // Ten slots take 10 / 8 + 1 = 2 bytes, so record 11 has a bit in memory although it is no slot;
  // the class must refuse what the raw SetBit would accept.
  TRecordBitmap b(10);
  b.Set(11);  // a spare bit: not a slot
  b.Set(0);
  EXPECT_EQ(b.Count(), 0u);
  EXPECT_EQ(b.Next(0), 0u);
  // Record numbers as an index page holds them, damaged ones among them.
  const std::vector<int32_t> references = {0, -1, 11, 3, INT32_MIN, 10, INT32_MAX, 3};
  // Only 3 and 10 lie within 1..10, and the repeated 3 sets the same bit again, which leaves a
  // count of 2.
  b.SetEach(references);
  EXPECT_EQ(b.Count(), 2u);
  EXPECT_TRUE(b.Test(3));
  EXPECT_TRUE(b.Test(10));
  EXPECT_EQ(b.Bytes().size(), 2u);
}

TEST(RecordBitmapLifecycle, ResizeKeepsTheSlotsThatRemain) {
  // All 30 slots start set. Clearing 5 and cutting to 12 leaves 11, and growing to 40 must not
  // bring the cut records back, so 13 stays clear.
  TRecordBitmap b(30, true);
  b.Clear(5);
  b.Resize(12);
  EXPECT_EQ(b.Count(), 11u);
  EXPECT_FALSE(b.Test(13));
  b.Resize(40);
  EXPECT_EQ(b.Count(), 11u);
  EXPECT_TRUE(b.Test(12));
  EXPECT_FALSE(b.Test(13));
  // A freed bitmap may still be queried and then answers as an empty one.
  b.Free();
  EXPECT_FALSE(b.Allocated());
  EXPECT_EQ(b.Count(), 0u);
  EXPECT_EQ(b.First(), 0u);
}

}  // namespace
}  // namespace kelmar
