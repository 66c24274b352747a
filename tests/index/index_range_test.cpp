/*
 * Checks how a search condition becomes a pair of bounding index keys, and which index slot serves
 * a field. Int and Text make field bytes, Build turns them into low and high keys, and these are
 * compared with bytes worked out by hand. The sweeps instead build a key per record with KeyOf,
 * ask InRange whether it lies between the bounds, and hold the answer against a plain comparison
 * of the values. The slot tests work on a real index file, which the fixture creates after
 * starting the engine and closes before shutting it down.
 */
#include "index_range.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "byte_order.h"
#include "engine_field_types.h"
#include "index_file.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using Bytes = std::vector<uint8_t>;

TKeyLayout IntegerLayout(bool descending = false) {
  TKeyLayout l;
  l.Segments.push_back({etInteger, 0, 9, 4, false});
  // One flag byte (0 blank, 1 value) plus the four integer bytes.
  l.KeyLength = 5;
  l.Unique = true;
  l.Descending = descending;
  return l;
}

// A text field of 4 characters (S = 5) in a non-unique secondary index.
TKeyLayout TextLayout(bool caseInsensitive = false, bool descending = false) {
  TKeyLayout l;
  l.Segments.push_back({etString, 0, 9, 5, false});
  // Flag byte and five text bytes, then four bytes of row id, which keep the keys of equal texts
  // apart.
  l.KeyLength = 6 + 4;
  l.RowIdSuffix = true;
  l.CaseInsensitive = caseInsensitive;
  l.Descending = descending;
  return l;
}

Bytes Int(int32_t v) {
  Bytes b(4);
  PutI32(b.data(), v);
  return b;
}

// The closing zero counts towards the field size: "abcd" fills all five bytes, while "abcde" needs
// six and overflows the field.
Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// A partial of 0 means the whole value counts. An empty optional reaches the builder as no value
// at all, which is different from an empty text.
TRangeKeys Build(const TKeyLayout& l, uint8_t code, const std::optional<Bytes>& value, size_t partial = 0) {
  if (!value) return BuildRangeKeysForCondition(l, code, partial, std::nullopt);
  return BuildRangeKeysForCondition(l, code, partial, std::span<const uint8_t>(*value));
}

struct ByteCase {
  const char* name;
  uint8_t code;
  std::optional<int32_t> value;
  bool descending;
  // The bounds follow the index's own order, so in a descending index the low key is bytewise the
  // larger one.
  Bytes low, high;
};

TEST(RangeKeysForCondition, IntegerKeysByHand) {
  // Integers are stored high byte first with the sign bit flipped, so that byte order equals
  // numeric order: -1 becomes 7F FF FF FF and sorts just below 0, which is 80 00 00 00. Both
  // bounds belong to the range, so a strict condition has to move its bound by one, as 7 to 8 for
  // greater.
  const std::vector<ByteCase> cases = {
      {"greater than 7 starts just above it",
       ccGreater,
       7,
       false,
       {0x01, 0x80, 0, 0, 0x08},
       {0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"less than 7 ends just below it", ccLess, 7, false, {0x01, 0, 0, 0, 0}, {0x01, 0x80, 0, 0, 0x06}},
      {"equal is the one key", ccEqual, 7, false, {0x01, 0x80, 0, 0, 7}, {0x01, 0x80, 0, 0, 7}},
      {"not equal marks the equal keys", ccNotEqual, 7, false, {0x01, 0x80, 0, 0, 7}, {0x01, 0x80, 0, 0, 7}},
      {"at least", ccGreaterOrEqual, -1, false, {0x01, 0x7F, 0xFF, 0xFF, 0xFF}, {0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"at most", ccLessOrEqual, 0, false, {0x01, 0, 0, 0, 0}, {0x01, 0x80, 0, 0, 0}},
      {"blank", ccIsBlank, std::nullopt, false, {0, 0, 0, 0, 0}, {0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"not blank", ccIsNotBlank, std::nullopt, false, {1, 0, 0, 0, 0}, {1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"equal without a value asks for blanks",
       ccEqual,
       std::nullopt,
       false,
       {0, 0, 0, 0, 0},
       {0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"text equal is equal", ccTextEqual, 7, false, {0x01, 0x80, 0, 0, 7}, {0x01, 0x80, 0, 0, 7}},
      {"text not equal without a value asks for values",
       ccTextNotEqual,
       std::nullopt,
       false,
       {1, 0, 0, 0, 0},
       {1, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"descending greater swaps the ends",
       ccGreater,
       7,
       true,
       {0x01, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x01, 0x80, 0, 0, 0x08}},
      {"descending blank fills the low key high",
       ccIsBlank,
       std::nullopt,
       true,
       {0, 0xFF, 0xFF, 0xFF, 0xFF},
       {0, 0, 0, 0, 0}},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Bytes> value = c.value ? std::optional<Bytes>(Int(*c.value)) : std::nullopt;
    const TRangeKeys keys = Build(IntegerLayout(c.descending), c.code, value);
    EXPECT_EQ(keys.Low, c.low);
    EXPECT_EQ(keys.High, c.high);
  }
}

TEST(RangeKeysForCondition, TextKeysKeepTheFinalZeroAndFillTheSuffix) {
  // Greater than "ab": the characters step up, the field's last byte stays 0.
  TRangeKeys keys = Build(TextLayout(), ccGreater, Text("ab"));
  // The step is taken on the four characters as one number: 'a' 'b' 0 0 plus one is 'a' 'b' 0 1.
  // Every longer text that begins with "ab" still sorts at or above this key.
  EXPECT_EQ(keys.Low, (Bytes{1, 'a', 'b', 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(keys.High, (Bytes{1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  keys = Build(TextLayout(), ccLess, Text("ab"));
  // Subtracting one from 'a' 'b' 0 0 borrows through the zeros and gives 'a' 'a' FF FF. The suffix
  // is filled with FF so that the bound takes in every row id.
  EXPECT_EQ(keys.High, (Bytes{1, 'a', 'a', 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The index's case rule applies to the value.
  keys = Build(TextLayout(true), ccEqual, Text("ab"));
  EXPECT_EQ(keys.Low, (Bytes{1, 'A', 'B', 0, 0, 0, 0, 0, 0, 0}));
  // The bounds differ only in the suffix, so duplicates of the text match whatever their row id.
  EXPECT_EQ(keys.High, (Bytes{1, 'A', 'B', 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  // A partial length fills after that many characters.
  keys = Build(TextLayout(), ccTextEqual, Text("abc"), 1);
  EXPECT_EQ(keys.Low, (Bytes{1, 'a', 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(keys.High, (Bytes{1, 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(RangeKeysForCondition, RefusesWhatNoRangeCanMean) {
  EXPECT_THROW(Build(IntegerLayout(), 9, Int(1)), std::invalid_argument);
  EXPECT_THROW(Build(IntegerLayout(), ccGreater, std::nullopt), std::invalid_argument);
  // Two bytes cannot fill the four-byte integer segment.
  EXPECT_THROW(Build(IntegerLayout(), ccEqual, Bytes{1, 2}), std::invalid_argument);
  // This layout has no segments, so there is no leading field to build a range on.
  TKeyLayout none;
  none.KeyLength = 5;
  none.SystemIndex = true;
  EXPECT_THROW(Build(none, ccEqual, Int(1)), std::invalid_argument);
}

// Keys of records with a value (or none) under a layout, for the sweeps.
Bytes KeyOf(const TKeyLayout& l, const std::optional<Bytes>& stored, int32_t rowId) {
  Bytes key(l.KeyLength, 0);
  Bytes value(l.Segments[0].Size, 0);
  // A short value keeps the zero padding, and a long one is cut at the segment size.
  if (stored) std::copy_n(stored->begin(), std::min(stored->size(), value.size()), value.begin());
  BuildKeySegment(l, 0, stored ? 1 : 0, value, key);
  // The row id goes directly behind the first segment, so this helper only suits layouts with a
  // single segment.
  if (l.RowIdSuffix) EncodeKeyInteger(key.data() + l.Segments[0].Length(), rowId);
  return key;
}

bool InRange(const TKeyLayout& l, const TRangeKeys& r, const Bytes& key) {
  // Comparing through the layout lets the same test serve ascending and descending indexes.
  return CompareKeys(r.Low, key, l) <= 0 && CompareKeys(key, r.High, l) <= 0;
}

// What the range must hold: not equal holds the equal keys (the caller
// inverts), or with a blank value the keys with a value; blank records never
// satisfy an ordering.
bool Satisfies(uint8_t code, const std::optional<int32_t>& x, const std::optional<int32_t>& v) {
  switch (code) {
    case ccIsBlank: return !x;
    case ccIsNotBlank: return x.has_value();
    case ccEqual: return v ? (x && *x == *v) : !x;
    case ccNotEqual: return v ? (x && *x == *v) : x.has_value();
    // The orderings read v without checking it, so callers must pass a value for them. A blank x
    // stops at the first operand.
    case ccGreater: return x && *x > *v;
    case ccLess: return x && *x < *v;
    case ccGreaterOrEqual: return x && *x >= *v;
    case ccLessOrEqual: return x && *x <= *v;
  }
  return false;
}

TEST(RangeKeysForCondition, IntegerRangesHoldExactlyTheSatisfyingKeys) {
  // The extremes check that stepping a bound does not wrap: greater than INT32_MAX and less than
  // INT32_MIN must both hold no record.
  const std::vector<std::optional<int32_t>> records = {std::nullopt, INT32_MIN, -7, -1, 0, 1, 6, 7, 8, 100, INT32_MAX};
  for (bool descending : {false, true}) {
    const TKeyLayout l = IntegerLayout(descending);
    for (uint8_t code = ccIsBlank; code <= ccLessOrEqual; ++code) {
      for (const std::optional<int32_t>& v : records) {
        // The builder throws for an ordering without a value, and Satisfies would read an empty
        // optional.
        if (!v && code >= ccGreater) continue;
        const TRangeKeys r = Build(l, code, v ? std::optional<Bytes>(Int(*v)) : std::nullopt);
        for (const std::optional<int32_t>& x : records) {
          const Bytes key = KeyOf(l, x ? std::optional<Bytes>(Int(*x)) : std::nullopt, 0);
          // In a failure message 9999 stands for a blank.
          EXPECT_EQ(InRange(l, r, key), Satisfies(code, x, v))
              << "descending " << descending << " code " << int(code) << " value " << (v ? *v : 9999) << " record "
              << (x ? *x : 9999);
        }
      }
    }
  }
}

TEST(RangeKeysForCondition, TextRangesHoldExactlyTheSatisfyingKeys) {
  // Four characters fit; "abcde" does not.
  const std::vector<std::string> stored = {"", "a", "aa", "ab", "abc", "abcd", "abd", "b", "zzzz"};
  // A value too long for the field must not be treated as its cut form: equal to "abcde" holds
  // nothing, not even "abcd", while less than "abcde" does hold "abcd".
  const std::vector<std::string> values = {"", "a", "ab", "abc", "abcd", "abcde", "b"};
  auto satisfies = [](uint8_t code, const std::optional<std::string>& x, const std::string& v) {
    if (code == ccIsBlank) return !x;
    if (code == ccIsNotBlank) return x.has_value();
    if (!x) return false;
    const int c = x->compare(v);
    switch (code) {
      case ccEqual:
      case ccNotEqual: return c == 0;
      case ccGreater: return c > 0;
      case ccLess: return c < 0;
      case ccGreaterOrEqual: return c >= 0;
      case ccLessOrEqual: return c <= 0;
    }
    return false;
  };
  for (bool descending : {false, true}) {
    const TKeyLayout l = TextLayout(false, descending);
    for (uint8_t code = ccIsBlank; code <= ccLessOrEqual; ++code) {
      for (const std::string& v : values) {
        // A value is passed even for the blank and not blank codes, where it must have no effect
        // on the range.
        const TRangeKeys r = Build(l, code, Text(v));
        // Two row ids per text show that the bounds cover duplicates, not just one suffix.
        for (int32_t row = 1; row <= 2; ++row) {
          for (size_t i = 0; i <= stored.size(); ++i) {
            // The index one past the end stands for the blank record.
            const std::optional<std::string> x = i < stored.size() ? std::optional(stored[i]) : std::nullopt;
            const Bytes key = KeyOf(l, x ? std::optional<Bytes>(Text(*x)) : std::nullopt, row);
            EXPECT_EQ(InRange(l, r, key), satisfies(code, x, v))
                << "descending " << descending << " code " << int(code) << " value '" << v << "' record '"
                << (x ? *x : "<null>") << "'";
          }
        }
      }
    }
  }
}

TEST(RangeKeysForCondition, PartialTextRangesHoldThePrefixMatches) {
  const TKeyLayout l = TextLayout();
  const std::vector<std::string> stored = {"", "a", "ab", "abc", "abd", "ac", "b"};
  // Only the first two characters count, so the 'z' is ignored: "ab", "abc" and "abd" match, "a"
  // and "ac" do not.
  const TRangeKeys r = Build(l, ccTextEqual, Text("abz"), 2);
  for (const std::string& x : stored) {
    EXPECT_EQ(InRange(l, r, KeyOf(l, Text(x), 3)), x.compare(0, 2, "ab") == 0 && x.size() >= 2) << x;
  }
}

class IndexForFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeEngine();
    file.SetFileName(dir.File("T"));
    file.SetExclusive(true);
    file.CreateNewFile();
    file.SetFieldInfo({{etInteger, 4}, {etString, 21}, {etString, 21}, {etInteger, 4}});
  }
  void TearDown() override {
    file.CloseFile();
    ShutdownEngine();
  }

  // Field numbers start at 1. Here firstDescending marks only the leading field, whereas
  // descending reverses the whole index.
  void Define(int slot, std::vector<uint16_t> fields, bool caseInsensitive = false, bool firstDescending = false,
              bool descending = false) {
    TIndexDescriptor d;
    d.Name = slot == 0 ? "" : "I" + std::to_string(slot);
    d.KeyLength = 30;
    d.CaseInsensitive = caseInsensitive;
    d.Descending = descending;
    d.FieldCount = static_cast<uint8_t>(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) d.FieldNumbers[i] = fields[i];
    d.FieldDescending[0] = firstDescending;
    file.CreateIndex(slot, d);
  }

  // Declared before the file, so it is destroyed after it.
  testing_support::TempDir dir;
  TIndexFile file;
};

TEST_F(IndexForFieldTest, TheFirstFittingIndexInSlotOrderWins) {
  Define(0, {1});
  Define(1, {2, 1}, true);            // case-insensitive on field 2
  Define(2, {3, 2});                  // field 3 leads, so no index for it on field 2
  Define(3, {2});                     // case-sensitive on field 2
  Define(4, {4}, false, true);        // field 4 descending alone: no ranges
  Define(5, {4}, false, true, true);  // the whole index descending: fine

  EXPECT_EQ(FindIndexSlotForField(file, 1, false, false), 0);
  EXPECT_EQ(FindIndexSlotForField(file, 1, true, false), 0);  // not a text
  EXPECT_EQ(FindIndexSlotForField(file, 2, true, false), 1);
  // Slot 1 comes first but ignores case, and slot 2 has field 2 only in second place, so slot 3 is
  // the first to fit.
  EXPECT_EQ(FindIndexSlotForField(file, 2, false, false), 3);
  // With the last argument true either case rule will do, so the earlier slot 1 wins.
  EXPECT_EQ(FindIndexSlotForField(file, 2, false, true), 1);
  EXPECT_EQ(FindIndexSlotForField(file, 3, true, false), -1);
  EXPECT_EQ(FindIndexSlotForField(file, 3, true, true), 2);
  // Slot 4 is passed over because its field descends while the index itself does not.
  EXPECT_EQ(FindIndexSlotForField(file, 4, false, false), 5);
  EXPECT_EQ(FindIndexSlotForField(file, 9, false, true), -1);
}

TEST_F(IndexForFieldTest, ATableWithoutPrimaryIndexOffersNone) {
  // No fields in slot 0 means no primary index. Slot 1 leads with the wanted field, yet it must
  // not be offered.
  Define(0, {});
  Define(1, {1});
  EXPECT_EQ(FindIndexSlotForField(file, 1, false, true), -1);
}

}  // namespace
}  // namespace kelmar
