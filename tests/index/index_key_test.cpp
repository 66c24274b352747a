/*
 * Checks how records become index keys whose bytes can be compared directly, and how those keys
 * are compared, filled out and stepped. Most tests describe fields to MakeLayout, put values into
 * a Record for that layout, and pass the keys it builds to the comparison or to exact byte checks.
 * The layout links these steps: it fixes where fields lie in the record, how long the key is, and
 * whether reversed order is stored in the bytes or applied during comparison. Keys can only be
 * compared meaningfully under the layout rules they were built with.
 */
#include "index_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "byte_order.h"
#include "engine_field_types.h"
#include "language.h"

namespace kelmar {
namespace {

using Bytes = std::vector<uint8_t>;

// The Windows language identifier for German. A nonzero language in Options makes MakeLayout build
// a collation table and switches string comparison to the locale.
constexpr int kGerman = 0x0407;

// The size is the field's size in the record without its null flag; for strings it includes the
// final zero, so size 4 holds three characters.
struct Field {
  uint8_t type;
  uint16_t size;
  bool descending = false;
  uint8_t subType = estNone;
};

struct Options {
  bool suffix = false;  // a non-unique secondary index
  bool descending = false;
  bool caseInsensitive = false;
  int languageId = 0;
};

// Lays the fields out as a data file would: null flag and value from offset
// 9 on, an auto-increment field at offset 5 without flag.
TKeyLayout MakeLayout(const std::vector<Field>& fields, Options options = {}) {
  TKeyLayout layout;
  uint32_t offset = 9;
  size_t k = 0;
  for (const Field& f : fields) {
    TKeySegment s;
    s.Type = f.type;
    s.SubType = f.subType;
    s.Size = f.size;
    s.Descending = f.descending;
    // This kind of field reads the row id itself, stored in bytes 5 to 8, so it takes no space of
    // its own and the running offset does not move.
    if (s.IsAutoIncrement()) {
      s.RecordOffset = 5;
    } else {
      s.RecordOffset = offset;
      offset += f.size + 1u;
    }
    // A segment is one has-value byte plus the field's size, also for auto-increment fields.
    // String 4, integer 4 and word 2 give 5 + 5 + 3 = 13.
    k += s.Length();
    layout.Segments.push_back(s);
  }
  layout.RowIdSuffix = options.suffix;
  layout.Unique = !options.suffix;
  layout.Descending = options.descending;
  layout.CaseInsensitive = options.caseInsensitive;
  layout.LanguageId = options.languageId;
  layout.KeyLength = static_cast<uint16_t>(k + (options.suffix ? 4 : 0));
  if (options.languageId != 0) layout.Collation = BuildCollationTable(options.languageId, 0);
  return layout;
}

// A record buffer for a layout: status 0, row id, every field null.
class Record {
 public:
  // Only a reference to the layout is kept, so the layout must outlive the record; a temporary
  // must not be passed.
  explicit Record(const TKeyLayout& layout) : layout_(layout) {
    // Nine bytes cover the status and the row id, which must exist even when no field lies behind
    // them. One integer field extends the record to 9 + 1 + 4 = 14 bytes.
    size_t size = 9;
    for (const TKeySegment& s : layout.Segments) {
      if (!s.IsAutoIncrement()) size = std::max<size_t>(size, s.RecordOffset + 1u + s.Size);
    }
    bytes_.assign(size, 0);
  }
  Record& RowId(int32_t id) {
    PutI32(bytes_.data() + 5, id);
    return *this;
  }
  // Stores raw bytes as the value of field i and marks it as not null. The stored bytes may be
  // shorter than the field but not longer, since the copy is not bounded by the field's size.
  Record& Value(size_t i, const Bytes& stored) {
    const TKeySegment& s = layout_.Segments[i];
    const size_t at = s.IsAutoIncrement() ? s.RecordOffset : s.RecordOffset + 1u;
    if (!s.IsAutoIncrement()) bytes_[s.RecordOffset] = 1;
    // Clearing the whole field first keeps the tail of an earlier, longer value from staying
    // behind when a record is reused.
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), s.Size, uint8_t{0});
    std::copy(stored.begin(), stored.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    return *this;
  }
  Record& Int(size_t i, int32_t v) {
    Bytes b(4);
    PutI32(b.data(), v);
    return Value(i, b);
  }
  Record& Text(size_t i, const std::string& text) { return Value(i, Bytes(text.begin(), text.end())); }
  // The key buffer starts as 0xCC, so a byte that BuildKey fails to write shows up in the
  // comparison instead of passing as a zero.
  Bytes Key() const {
    Bytes key(layout_.KeyLength, 0xCC);
    BuildKey(layout_, bytes_, key);
    return key;
  }
  Bytes& Raw() { return bytes_; }

 private:
  const TKeyLayout& layout_;
  Bytes bytes_;
};

Bytes Le16(uint16_t v) {
  Bytes b(2);
  PutU16(b.data(), v);
  return b;
}
Bytes Le32(uint32_t v) {
  Bytes b(4);
  PutU32(b.data(), v);
  return b;
}
Bytes Le64(uint64_t v) {
  Bytes b(8);
  PutU64(b.data(), v);
  return b;
}
// Takes the bit pattern of the double, not its converted value, so negative zero and NaN patterns
// reach the encoder intact.
Bytes LeDouble(double v) { return Le64(std::bit_cast<uint64_t>(v)); }

// An encoded value is as wide as the stored one, so the output is sized from the input. The
// has-value byte is not part of this encoding; BuildKey adds it.
Bytes Encode(uint8_t type, const Bytes& stored) {
  Bytes out(stored.size(), 0xCC);
  EncodeKeyValue(type, stored, out);
  return out;
}

// ---------------------------------------------------------------------------
// Value encodings

struct EncodingCase {
  // Becomes part of the generated test name, so it may hold only letters, digits and underscores
  // and must be unique within the suite.
  const char* name;
  uint8_t type;
  Bytes stored;  // as the record holds it
  Bytes key;
};

class ValueEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(ValueEncodingTest, StoredValueBecomesOrderPreservingBytes) {
  const EncodingCase& c = GetParam();
  EXPECT_EQ(Encode(c.type, c.stored), c.key);
}

// Signed integers become big-endian with the top bit flipped, so -1 goes from FFFFFFFF to
// 7FFFFFFF, just below zero at 80000000. Positive floats get their top bit set (1.0: 3FF0 to
// BFF0), while negative ones have all bits inverted (-1.0: BFF0... to 400F FF...). Negative zero
// is treated as zero. Strings are copied up to their terminator and zero-filled, and the last byte
// is cleared even if the field was full.
INSTANTIATE_TEST_SUITE_P(
    Types, ValueEncodingTest,
    ::testing::Values(
        EncodingCase{"IntegerMinusOne", etInteger, Le32(0xFFFFFFFF), {0x7F, 0xFF, 0xFF, 0xFF}},
        EncodingCase{"IntegerZero", etInteger, Le32(0), {0x80, 0x00, 0x00, 0x00}},
        EncodingCase{"IntegerBigEndian", etInteger, Le32(0x01020304), {0x81, 0x02, 0x03, 0x04}},
        EncodingCase{"IntegerMin", etInteger, Le32(0x80000000), {0x00, 0x00, 0x00, 0x00}},
        EncodingCase{"DateLikeInteger", etDate, Le32(730000), {0x80, 0x0B, 0x23, 0x90}},
        EncodingCase{"TimeLikeInteger", etTime, Le32(1), {0x80, 0x00, 0x00, 0x01}},
        EncodingCase{"SmallIntMinusOne", etSmallInt, Le16(0xFFFF), {0x7F, 0xFF}},
        EncodingCase{"SmallIntPositive", etSmallInt, Le16(0x1234), {0x92, 0x34}},
        EncodingCase{"WordOne", etWord, Le16(1), {0x00, 0x01}},
        EncodingCase{"WordTopBitKept", etWord, Le16(0x8001), {0x80, 0x01}},
        EncodingCase{"BooleanTrue", etBoolean, Le16(1), {0x00, 0x01}},
        EncodingCase{"FloatZero", etFloat, LeDouble(0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
        EncodingCase{"FloatNegativeZero", etFloat, LeDouble(-0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
        EncodingCase{"FloatOne", etFloat, LeDouble(1.0), {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
        EncodingCase{"FloatMinusOne", etFloat, LeDouble(-1.0), {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        EncodingCase{
            "FloatNaNInverted", etFloat, Le64(0x7FF8000000000000), {0x80, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        EncodingCase{"TimeStampLikeFloat", etTimeStamp, LeDouble(2.0), {0xC0, 0, 0, 0, 0, 0, 0, 0}},
        EncodingCase{"BCDMinusOne", etBCD, Le64(~uint64_t{0}), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        EncodingCase{"BCDTenThousand", etBCD, Le64(10000), {0x80, 0, 0, 0, 0, 0, 0x27, 0x10}},
        EncodingCase{"LongWordUnchanged", etLongWord, {0x04, 0x03, 0x02, 0x01}, {0x04, 0x03, 0x02, 0x01}},
        EncodingCase{"BytesUnchanged", etBytes, {0xFF, 0x00, 0x7F}, {0xFF, 0x00, 0x7F}},
        EncodingCase{"ExtendedUnchanged", etExtended, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        EncodingCase{"StringPadded", etString, {'A', 'B', 0, 'x', 'y'}, {'A', 'B', 0, 0, 0}},
        EncodingCase{"StringLastByteAlwaysZero", etString, {'A', 'B', 'C', 'D', 'E'}, {'A', 'B', 'C', 'D', 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Encoded keys must order as the values do, as unsigned bytes.
template <typename T>
void ExpectEncodingOrders(uint8_t type, const std::vector<T>& ascending, Bytes (*stored)(T)) {
  // Comparing neighbours is enough because the order is transitive. Vectors of uint8_t compare
  // lexicographically as unsigned bytes, which is the order the index relies on.
  for (size_t i = 1; i < ascending.size(); ++i) {
    const Bytes lo = Encode(type, stored(ascending[i - 1]));
    const Bytes hi = Encode(type, stored(ascending[i]));
    EXPECT_LT(lo, hi) << "value " << +ascending[i - 1] << " vs " << +ascending[i];
  }
}

TEST(ValueOrderTest, IntegersOrderBytewise) {
  // The value type is given explicitly so that the lambda can convert to a function pointer; left
  // to deduction, the call would not compile.
  ExpectEncodingOrders<int32_t>(etInteger, {INT32_MIN, -65536, -256, -1, 0, 1, 255, 256, INT32_MAX},
                                [](int32_t v) { return Le32(static_cast<uint32_t>(v)); });
  ExpectEncodingOrders<int16_t>(etSmallInt, {INT16_MIN, -1, 0, 1, 0x100, INT16_MAX},
                                [](int16_t v) { return Le16(static_cast<uint16_t>(v)); });
  ExpectEncodingOrders<uint16_t>(etWord, {0, 1, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF}, Le16);
  ExpectEncodingOrders<int64_t>(etBCD, {INT64_MIN, -10000, -1, 0, 1, 10000, INT64_MAX},
                                [](int64_t v) { return Le64(static_cast<uint64_t>(v)); });
}

TEST(ValueOrderTest, FloatsOrderBytewiseAndZerosMeet) {
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  // The smallest denormals are the tightest case around zero: tiny encodes as 80 00 ... 01 and
  // -tiny as 7F FF ... FE, directly on either side of zero's 80 00 ... 00.
  ExpectEncodingOrders<double>(etFloat, {-inf, -1e300, -1.0, -0.5, -tiny, 0.0, tiny, 0.5, 1.0, 1e300, inf}, LeDouble);
  EXPECT_EQ(Encode(etFloat, LeDouble(0.0)), Encode(etFloat, LeDouble(-0.0)));
  // A negative NaN lands below minus infinity: all its bits are inverted.
  EXPECT_LT(Encode(etFloat, Le64(0xFFF8000000000000)), Encode(etFloat, LeDouble(-inf)));
}

// The byte after each value must keep its 0xCC, because in a real key it already belongs to the
// next segment or to the row id.
TEST(ValueEncoderTest, EncodersWriteExactlyTheirWidth) {
  uint8_t out[10];
  std::memset(out, 0xCC, sizeof out);
  EncodeKeySmallInt(out, -2);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x7F, 0xFE, 0xCC}));
  std::memset(out, 0xCC, sizeof out);
  EncodeKeyInteger(out, 7);
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{0x80, 0x00, 0x00, 0x07, 0xCC}));
  std::memset(out, 0xCC, sizeof out);
  EncodeKeyFloat(out, -0.5);
  EXPECT_EQ(Bytes(out, out + 9), (Bytes{0x40, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xCC}));
}

// ---------------------------------------------------------------------------
// Building keys from records

TEST(BuildKeyTest, SegmentsInKeyOrderWithHasValueBytes) {
  const TKeyLayout layout = MakeLayout({{etString, 4}, {etInteger, 4}, {etWord, 2}});
  Record r(layout);
  // The null word adds three zero bytes, since a word has no sign bit to flip. A null integer does
  // not come out as all zeros, as the next test shows.
  r.Text(0, "ab").Int(1, -1);  // field 2 stays null
  EXPECT_EQ(r.Key(), (Bytes{0x01, 'a', 'b', 0, 0, 0x01, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}));
}

TEST(BuildKeyTest, NullFieldGivesZeroSegment) {
  const TKeyLayout layout = MakeLayout({{etInteger, 4}});
  Record r(layout);
  // A null field's value bytes are zero in the record, which encodes as 80 00 00 00
  // were it a value; the has-value byte 0 still puts it first.
  EXPECT_EQ(r.Key(), (Bytes{0x00, 0x80, 0x00, 0x00, 0x00}));
}

TEST(BuildKeyTest, AutoIncrementHasNoFlagAndAlwaysAValue) {
  const TKeyLayout layout = MakeLayout({{etInteger, 4, false, estAutoInc}});
  Record r(layout);
  // The record has no null flag for this field, yet the key still gets a has-value byte of 1,
  // followed by the encoded row id.
  r.RowId(0x102);
  ASSERT_EQ(layout.Segments[0].RecordOffset, 5u);
  EXPECT_EQ(r.Key(), (Bytes{0x01, 0x80, 0x00, 0x01, 0x02}));
}

TEST(BuildKeyTest, RowIdSuffixFollowsTheFields) {
  const TKeyLayout layout = MakeLayout({{etWord, 2}}, {.suffix = true});
  // Three bytes for the word segment plus four for the row id. The suffix is encoded like an
  // integer but has no has-value byte, so row id -1 appears as 7F FF FF FF.
  ASSERT_EQ(layout.KeyLength, 7);
  Record r(layout);
  r.Value(0, Le16(3)).RowId(-1);
  EXPECT_EQ(r.Key(), (Bytes{0x01, 0x00, 0x03, 0x7F, 0xFF, 0xFF, 0xFF}));
}

TEST(BuildKeyTest, DescendingStringKeepsItsFinalZero) {
  // Physical size 5: bytes 0..4 of the 6-byte segment inverted, byte 5 stays 0.
  const TKeyLayout layout = MakeLayout({{etString, 5, true}});
  Record r(layout);
  r.Text(0, "AB");
  // Before inversion the segment is 01 41 42 00 00 00. The has-value byte is inverted along with
  // the text, which moves nulls to the end.
  EXPECT_EQ(r.Key(), (Bytes{0xFE, 0xBE, 0xBD, 0xFF, 0xFF, 0x00}));
}

TEST(BuildKeyTest, DescendingNumberInvertsTheWholeSegment) {
  const TKeyLayout layout = MakeLayout({{etInteger, 4, true}, {etWord, 2}});
  Record r(layout);
  r.Int(0, 0).Value(1, Le16(1));
  // The integer segment 01 80 00 00 00 is inverted completely, while the ascending word behind it
  // keeps its bytes; the direction is applied per segment.
  EXPECT_EQ(r.Key(), (Bytes{0xFE, 0x7F, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x01}));
}

TEST(BuildKeyTest, NoInversionInADescendingIndexOrWithALanguageDriver) {
  // In both cases CompareKeys does the reversing, so inverting the stored bytes as well would turn
  // the order round twice and make the field ascending again.
  for (const Options& options : {Options{.descending = true}, Options{.languageId = kGerman}}) {
    const TKeyLayout layout = MakeLayout({{etString, 5, true}}, options);
    Record r(layout);
    r.Text(0, "AB");
    EXPECT_EQ(r.Key(), (Bytes{0x01, 'A', 'B', 0, 0, 0}));
  }
}

TEST(BuildKeyTest, CaseInsensitiveUpperCasesOnlyAsciiLettersWithoutDriver) {
  const TKeyLayout layout = MakeLayout({{etString, 8}}, {.caseInsensitive = true});
  Record r(layout);
  // The characters ` and { sit directly outside a to z in ASCII and must stay as they are, as must
  // 0xE4, which is a letter only in a code page.
  r.Text(0, "az{`\xE4Z");
  EXPECT_EQ(r.Key(), (Bytes{0x01, 'A', 'Z', '{', '`', 0xE4, 'Z', 0, 0}));
}

TEST(BuildKeyTest, CaseInsensitiveWithDriverUsesTheLocale) {
  const TKeyLayout layout = MakeLayout({{etString, 8}}, {.caseInsensitive = true, .languageId = kGerman});
  Record r(layout);
  // The hex escape ends at p because p is no hex digit; a text going on with a to f would need
  // splitting into two literals.
  r.Text(0, "\xE4pfel");  // äpfel in Windows-1252
  EXPECT_EQ(r.Key(), (Bytes{0x01, 0xC4, 'P', 'F', 'E', 'L', 0, 0, 0}));
}

TEST(BuildKeyTest, CaseIsKeptWithoutTheFlag) {
  for (int language : {0, kGerman}) {
    const TKeyLayout layout = MakeLayout({{etString, 4}}, {.languageId = language});
    Record r(layout);
    r.Text(0, "a\xE4");
    EXPECT_EQ(r.Key(), (Bytes{0x01, 'a', 0xE4, 0, 0}));
  }
}

TEST(BuildKeyTest, ZeroFillsTheBufferFirst) {
  // A string with stale bytes after its terminator must not leak them.
  const TKeyLayout layout = MakeLayout({{etString, 6}});
  Record r(layout);
  r.Value(0, {'x', 0, 'y', 'z', 'w', 'v'});
  EXPECT_EQ(r.Key(), (Bytes{0x01, 'x', 0, 0, 0, 0, 0}));
}

TEST(BuildKeyTest, SystemKeyIsStatusThenRowId) {
  Bytes key(5, 0xCC);
  // The status is written as a plain byte with no has-value byte before it. The row id follows in
  // integer encoding, so 7 becomes 80 00 00 07 and -2 becomes 7F FF FF FE.
  BuildSystemKey(1, 7, key);
  EXPECT_EQ(key, (Bytes{0x01, 0x80, 0x00, 0x00, 0x07}));
  BuildSystemKey(0, -2, key);
  EXPECT_EQ(key, (Bytes{0x00, 0x7F, 0xFF, 0xFF, 0xFE}));
}

TEST(BuildKeyTest, LargestKeyFits) {
  // 4 texts of 250 characters and 27 bytes: 1036 field bytes, then the suffix.
  const TKeyLayout layout =
      MakeLayout({{etString, 251}, {etString, 251}, {etString, 251}, {etString, 251}, {etBytes, 27}}, {.suffix = true});
  // Four string segments of 252 bytes and one of 28 make 1036, the largest field part allowed, and
  // the row id brings the key to 1040.
  ASSERT_EQ(layout.KeyLength, 1040);
  Record r(layout);
  r.Text(3, std::string(250, 'q')).RowId(9);
  const Bytes key = r.Key();
  // The fourth segment starts at 756: has-value byte at 756, the 250 characters from 757 to 1006,
  // and the final zero at 1007.
  EXPECT_EQ(key[3 * 252], 1);
  EXPECT_EQ(key[3 * 252 + 250], 'q');
  EXPECT_EQ(key[3 * 252 + 251], 0);
  EXPECT_EQ(Bytes(key.end() - 4, key.end()), (Bytes{0x80, 0, 0, 9}));
}

struct BadLayoutCase {
  const char* name;
  std::vector<Field> fields;
  bool suffix;
  // Added to the correct key length that MakeLayout computes, so a nonzero value makes the length
  // the only thing wrong with the layout.
  int keyLengthDelta;
};

class BadLayoutTest : public ::testing::TestWithParam<BadLayoutCase> {};

TEST_P(BadLayoutTest, IsRefusedBeforeAnyKeyIsBuilt) {
  const BadLayoutCase& c = GetParam();
  TKeyLayout layout = MakeLayout(c.fields, {.suffix = c.suffix});
  layout.KeyLength = static_cast<uint16_t>(layout.KeyLength + c.keyLengthDelta);
  EXPECT_THROW(ValidateKeyLayout(layout), std::invalid_argument);
  // Both buffers are far larger than needed, so the exception can only come from the layout check
  // and not from the size checks.
  Bytes record(2000, 0);
  Bytes key(2000, 0);
  EXPECT_THROW(BuildKey(layout, record, key), std::invalid_argument);
}

// The two length cases claim 4 instead of 5 bytes and 5 instead of 9. The last case has four
// segments of 251 bytes and one of 33, which is 1037 and thus one byte over the limit.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BadLayoutTest,
    ::testing::Values(BadLayoutCase{"KeyLengthTooShort", {{etInteger, 4}}, false, -1},
                      BadLayoutCase{"SuffixNotCounted", {{etInteger, 4}}, true, -4},
                      BadLayoutCase{"IntegerOfTwoBytes", {{etInteger, 2}}, false, 0},
                      BadLayoutCase{"FloatOfFourBytes", {{etFloat, 4}}, false, 0},
                      BadLayoutCase{"EmptyString", {{etString, 0}}, false, 0}, BadLayoutCase{"NoFields", {}, false, 0},
                      BadLayoutCase{"FieldPartOver1036",
                                    {{etBytes, 250}, {etBytes, 250}, {etBytes, 250}, {etBytes, 250}, {etBytes, 32}},
                                    false,
                                    0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildKeyTest, RefusesShortBuffers) {
  const TKeyLayout layout = MakeLayout({{etInteger, 4}}, {.suffix = true});
  // The flag at offset 9 and four value bytes make 14 the smallest usable record. One byte less in
  // either the record or the key is refused.
  Bytes record(9 + 5, 0);
  Bytes key(layout.KeyLength, 0);
  Bytes shortRecord(9 + 4, 0);
  Bytes shortKey(layout.KeyLength - 1u, 0);
  EXPECT_NO_THROW(BuildKey(layout, record, key));
  EXPECT_THROW(BuildKey(layout, shortRecord, key), std::invalid_argument);
  EXPECT_THROW(BuildKey(layout, record, shortKey), std::invalid_argument);
  Bytes systemKey(4, 0);
  EXPECT_THROW(BuildSystemKey(0, 1, systemKey), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Comparison

class CompareTest : public ::testing::Test {
 protected:
  static int Compare(const TKeyLayout& layout, const Bytes& a, const Bytes& b) {
    const int r = CompareKeys(a, b, layout);
    EXPECT_EQ(CompareKeys(b, a, layout), -r) << "comparison is not antisymmetric";
    return r;
  }
};

TEST_F(CompareTest, NullSortsFirstAscendingAndLastDescending) {
  struct Case {
    const char* name;
    Field field;
    Options options;
    int nullVersusValue;
  };
  // A null must come before any value in ascending order and after it in descending order, however
  // the reversal is done: by inverted bytes for a descending field, or at comparison time for a
  // descending index or a language driver.
  const Case cases[] = {
      {"Ascending", {etInteger, 4}, {}, -1},
      {"DescendingField", {etInteger, 4, true}, {}, 1},
      {"DescendingIndex", {etInteger, 4}, {.descending = true}, 1},
      {"AscendingDriver", {etString, 6}, {.languageId = kGerman}, -1},
      {"DescendingFieldDriver", {etString, 6, true}, {.languageId = kGerman}, 1},
      {"DescendingIndexDriver", {etString, 6}, {.descending = true, .languageId = kGerman}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TKeyLayout layout = MakeLayout({c.field}, c.options);
    Record null(layout);
    Record value(layout);
    if (c.field.type == etString) {
      value.Text(0, "\x01");  // the lowest possible text
    } else {
      // The lowest integer encodes as 00 00 00 00, below the 80 00 00 00 in the null segment, so
      // only the has-value byte in front can put the null first.
      value.Int(0, INT32_MIN);
    }
    EXPECT_EQ(Compare(layout, null.Key(), value.Key()), c.nullVersusValue);
  }
}

TEST_F(CompareTest, BytesDecideWithoutDriverAndDescendingNegates) {
  const TKeyLayout layout = MakeLayout({{etInteger, 4}});
  Record minusOne(layout);
  Record zero(layout);
  minusOne.Int(0, -1);
  zero.Int(0, 0);
  // This form takes the direction and the length as arguments. The keys 01 7F FF FF FF and 01 80
  // 00 00 00 first differ at byte 1, so a length of 1 finds them equal.
  EXPECT_EQ(CompareKeys(minusOne.Key(), zero.Key(), layout, false, layout.KeyLength), -1);
  EXPECT_EQ(CompareKeys(minusOne.Key(), zero.Key(), layout, true, layout.KeyLength), 1);
  EXPECT_EQ(CompareKeys(zero.Key(), zero.Key(), layout, true, layout.KeyLength), 0);
  // Only the first keyLength bytes count.
  EXPECT_EQ(CompareKeys(minusOne.Key(), zero.Key(), layout, false, 1), 0);
}

// Keys are compared a word at a time, the last word overlapping the one
// before: the first differing byte must still decide, as with memcmp, at
// every key length and position, and bytes past the length never count.
TEST(CompareKeyBytesTest, AgreesWithMemcmpAtEveryLengthAndPosition) {
  // The pair 7F and 80 would change order if bytes were compared as signed values; the others
  // differ by a single bit or by many.
  const std::pair<uint8_t, uint8_t> pairs[] = {{0x00, 0x01}, {0x7F, 0x80}, {0xFE, 0xFF}, {0x01, 0xF0}};
  // The standard fixes only the sign of memcmp's result, while CompareKeyBytes is expected to
  // return exactly -1, 0 or 1.
  auto sign = [](int c) { return (c > 0) - (c < 0); };
  for (size_t k = 1; k <= 40; ++k) {
    // The extra eight bytes give the key a tail to differ in, and keep b[k] in range for each
    // length tried.
    Bytes a(k + 8), b(k + 8);
    for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(0x35 * i + 7);
    b[k] ^= 0xFF;  // past the key
    ASSERT_EQ(CompareKeyBytes(a.data(), b.data(), k), 0) << "k " << k;
    for (size_t at = 0; at < k; ++at) {
      for (const auto& [low, high] : pairs) {
        Bytes x = a, y = a;
        x[at] = low;
        y[at] = high;
        // A later byte ordered the other way must not count.
        if (at + 1 < k) {
          // Loading bytes as a little-endian word makes the later byte the more significant one,
          // so a comparison that skipped the byte swap would fail here.
          x[at + 1] = 0xFF;
          y[at + 1] = 0x00;
        }
        const int expected = sign(std::memcmp(x.data(), y.data(), k));
        ASSERT_EQ(CompareKeyBytes(x.data(), y.data(), k), expected) << "k " << k << " at " << at;
        ASSERT_EQ(CompareKeyBytes(y.data(), x.data(), k), -expected) << "k " << k << " at " << at;
      }
    }
  }
}

TEST_F(CompareTest, EqualValuesInANonUniqueIndexOrderByRowId) {
  const TKeyLayout layout = MakeLayout({{etString, 6}}, {.suffix = true});
  Record first(layout);
  Record second(layout);
  Record third(layout);
  // Negative row ids sort before positive ones because the suffix is encoded like an integer: -5
  // ends in 7F FF FF FB and 2 in 80 00 00 02.
  first.Text(0, "same").RowId(-5);
  second.Text(0, "same").RowId(2);
  third.Text(0, "same").RowId(300);
  EXPECT_EQ(Compare(layout, first.Key(), second.Key()), -1);
  EXPECT_EQ(Compare(layout, second.Key(), third.Key()), -1);

  const TKeyLayout unique = MakeLayout({{etString, 6}});
  Record a(unique);
  Record b(unique);
  a.Text(0, "same").RowId(1);
  b.Text(0, "same").RowId(2);
  // One has-value byte and six text bytes, with no row id, so records with the same text have
  // equal keys whatever their row ids are.
  EXPECT_EQ(unique.KeyLength, 7);
  EXPECT_EQ(Compare(unique, a.Key(), b.Key()), 0);
}

TEST_F(CompareTest, GermanDriverOrdersByTheLocale) {
  const TKeyLayout layout = MakeLayout({{etString, 12}}, {.languageId = kGerman});
  // In byte order these are scattered ('a' > 'Z', 0xC4 > 'z'); German puts
  // them in dictionary order.
  const std::vector<std::string> ordered = {"apfel", "\xC4pfel", "Birne", "birnen", "Zebra", "zucker"};
  for (size_t i = 1; i < ordered.size(); ++i) {
    Record lo(layout);
    Record hi(layout);
    lo.Text(0, ordered[i - 1]);
    hi.Text(0, ordered[i]);
    EXPECT_EQ(Compare(layout, lo.Key(), hi.Key()), -1) << ordered[i - 1] << " < " << ordered[i];
  }
  Record same1(layout);
  Record same2(layout);
  same1.Text(0, "Birne");
  same2.Text(0, "Birne");
  EXPECT_EQ(Compare(layout, same1.Key(), same2.Key()), 0);
}

TEST_F(CompareTest, DriverSegmentsReverseByFieldAndSuffixOnlyByIndex) {
  // A descending text, an ascending integer, then the row id.
  const TKeyLayout layout = MakeLayout({{etString, 8, true}, {etInteger, 4}}, {.suffix = true, .languageId = kGerman});
  auto key = [&](const std::string& text, int32_t n, int32_t rowId) {
    Record r(layout);
    r.Text(0, text).Int(1, n).RowId(rowId);
    return r.Key();
  };
  EXPECT_EQ(Compare(layout, key("Birne", 0, 0), key("apfel", 0, 0)), -1);  // text reversed
  EXPECT_EQ(Compare(layout, key("apfel", 1, 0), key("apfel", 2, 0)), -1);  // integer not
  EXPECT_EQ(Compare(layout, key("apfel", 1, 1), key("apfel", 1, 2)), -1);  // suffix not

  // The copy changes only the comparison; with a driver no bytes are inverted, so keys built for
  // the first layout still fit. The text result stays the same because a segment is reversed when
  // either the field or the index is descending, not twice when both are. The integer and the row
  // id now turn round.
  TKeyLayout descending = layout;
  descending.Descending = true;
  EXPECT_EQ(Compare(descending, key("Birne", 0, 0), key("apfel", 0, 0)), -1);
  EXPECT_EQ(Compare(descending, key("apfel", 1, 0), key("apfel", 2, 0)), 1);
  EXPECT_EQ(Compare(descending, key("apfel", 1, 1), key("apfel", 1, 2)), 1);
}

TEST_F(CompareTest, DriverComparesNonStringSegmentsAsBytes) {
  const TKeyLayout layout = MakeLayout({{etBytes, 2}}, {.languageId = kGerman});
  // As bytes 'a' (61) is greater than 'Z' (5A); a German text comparison would put them the other
  // way round.
  EXPECT_EQ(Compare(layout, {0x01, 'a', 0x00}, {0x01, 'Z', 0x00}), 1);
}

TEST_F(CompareTest, SystemIndexComparesBytesEvenWithADriver) {
  // A system layout has no segments, and the validator accepts that here although it refuses a
  // normal layout without fields. The status byte decides first, so the active record 99 comes
  // before the deleted record 1.
  TKeyLayout layout;
  layout.SystemIndex = true;
  layout.KeyLength = 5;
  layout.LanguageId = kGerman;
  ASSERT_NO_THROW(ValidateKeyLayout(layout));
  Bytes deleted(5);
  Bytes active(5);
  BuildSystemKey(1, 1, deleted);
  BuildSystemKey(0, 99, active);
  EXPECT_EQ(Compare(layout, active, deleted), -1);
}

TEST_F(CompareTest, DriverComparisonStopsAtTheGivenLength) {
  const TKeyLayout layout = MakeLayout({{etString, 6}, {etInteger, 4}}, {.languageId = kGerman});
  Record a(layout);
  Record b(layout);
  a.Text(0, "abc").Int(1, 1);
  b.Text(0, "abd").Int(1, 2);
  const Bytes ka = a.Key();
  const Bytes kb = b.Key();
  // Length 3 covers the has-value byte and two characters; length 4 adds the third, where c and d
  // differ.
  EXPECT_EQ(CompareKeys(ka, kb, layout, false, 3), 0);  // "ab" only
  EXPECT_EQ(CompareKeys(ka, kb, layout, false, 4), -1);
  // First segment equal, second segment cut to 2 of its 5 bytes.
  Record c(layout);
  c.Text(0, "abc").Int(1, 0x10000);
  // The string segment takes bytes 0 to 6 and the integer's has-value byte is at 7. Its values are
  // 80 00 00 01 and 80 01 00 00, so length 9 ends after the equal 80 and length 10 includes the
  // first difference.
  EXPECT_EQ(CompareKeys(ka, c.Key(), layout, false, 9), 0);
  EXPECT_EQ(CompareKeys(ka, c.Key(), layout, false, 10), -1);
}

// ---------------------------------------------------------------------------
// Partial keys

TEST(FillKeyTest, WithoutDriverFillsTheTailWithPlainBytes) {
  const TKeyLayout layout = MakeLayout({{etString, 3}, {etInteger, 4}}, {.suffix = true});
  Bytes key(layout.KeyLength, 0x55);
  // The last argument is the number of leading bytes to keep. Everything from there to the end is
  // filled, across segment borders and including the row id, and a count equal to the key length
  // changes nothing.
  FillKeyLow(layout, key, 2);
  EXPECT_EQ(key, (Bytes{0x55, 0x55, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  FillKeyHigh(layout, key, 6);
  EXPECT_EQ(key, (Bytes{0x55, 0x55, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  const Bytes before = key;
  FillKeyLow(layout, key, layout.KeyLength);
  EXPECT_EQ(key, before);
}

TEST(FillKeyTest, WithDriverStringsTakeTheFirstAndLastSortingByte) {
  TKeyLayout layout = MakeLayout({{etInteger, 4}, {etString, 3}, {etWord, 2}}, {.suffix = true});
  // Set after MakeLayout has run, so no real collation table is built and the two entries below
  // are the only ones that matter for the fill.
  layout.LanguageId = kGerman;
  // A made-up collation makes the string fill visible.
  layout.Collation[0] = 0x11;
  layout.Collation[255] = 0xEE;
  ASSERT_EQ(layout.KeyLength, 5 + 4 + 3 + 4);

  Bytes low(layout.KeyLength, 0x55);
  FillKeyLow(layout, low, 2);
  // The string segment spans bytes 5 to 8, and its has-value byte at 5 gets the collation's byte
  // as well. The integer's rest, the word and the row id get plain zeros.
  EXPECT_EQ(low, (Bytes{0x55, 0x55, 0, 0, 0, 0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0}));

  Bytes high(layout.KeyLength, 0x55);
  FillKeyHigh(layout, high, 7);  // inside the string segment
  EXPECT_EQ(high,
            (Bytes{0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xEE, 0xEE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  Bytes suffixOnly(layout.KeyLength, 0x55);
  FillKeyHigh(layout, suffixOnly, 13);
  // Filling starts one byte into the row id, so its first byte at 12 keeps the old content.
  EXPECT_EQ(Bytes(suffixOnly.begin() + 12, suffixOnly.end()), (Bytes{0x55, 0xFF, 0xFF, 0xFF}));
}

TEST(FillKeyTest, SystemIndexFillsPlainBytesEvenWithADriver) {
  TKeyLayout layout;
  layout.SystemIndex = true;
  layout.KeyLength = 5;
  layout.LanguageId = kGerman;
  // A distinct last-sorting byte makes the test meaningful: the result must show FF, as the system
  // index has no string segments to fill from the collation.
  layout.Collation[255] = 0xEE;
  Bytes key = {1, 0x55, 0x55, 0x55, 0x55};
  FillKeyHigh(layout, key, 1);
  EXPECT_EQ(key, (Bytes{1, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(FillKeyTest, FilledDriverKeysBracketEveryKeyWithThatBeginning) {
  const TKeyLayout layout = MakeLayout({{etString, 8}, {etInteger, 4}}, {.languageId = kGerman});
  Bytes low(layout.KeyLength);
  Bytes high(layout.KeyLength);
  // The fill starts at byte 1, so the has-value byte has to be set by hand; left at 0, both bounds
  // would start like a null's key.
  low[0] = high[0] = 1;  // has a value; nothing else given
  FillKeyLow(layout, low, 1);
  FillKeyHigh(layout, high, 1);
  for (const char* text : {"\x01", "a", "Zz", "\xC4rger", "zzzzzzz", "\xFF\xFF"}) {
    Record r(layout);
    // The integers at their extremes test the bounds at their tightest: the low key must stay
    // strictly below even the lowest number, and the high key strictly above the highest.
    r.Text(0, text).Int(1, INT32_MIN);
    EXPECT_EQ(CompareKeys(low, r.Key(), layout), -1) << text;
    r.Int(1, INT32_MAX);
    EXPECT_EQ(CompareKeys(high, r.Key(), layout), 1) << text;
  }
}

// The key is treated as one big-endian number. Stepping past either end leaves it unchanged
// instead of wrapping round, so both results can equal the input, as they do for an empty key.
struct StepCase {
  Bytes before;
  Bytes incremented;
  Bytes decremented;
};

class KeyStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(KeyStepTest, AddsAndSubtractsOneWithCarryAndSaturates) {
  const StepCase& c = GetParam();
  Bytes up = c.before;
  IncrementKey(up);
  EXPECT_EQ(up, c.incremented);
  Bytes down = c.before;
  DecrementKey(down);
  EXPECT_EQ(down, c.decremented);
}

// Carry and borrow run towards the front: 00 FF goes up to 01 00, and 80 00 00 goes down to 7F FF
// FF. A key of FF FF stays put going up, and 00 00 stays put going down.
INSTANTIATE_TEST_SUITE_P(Keys, KeyStepTest,
                         ::testing::Values(StepCase{{0x00, 0x00}, {0x00, 0x01}, {0x00, 0x00}},
                                           StepCase{{0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFE}},
                                           StepCase{{0x00, 0xFF}, {0x01, 0x00}, {0x00, 0xFE}},
                                           StepCase{{0x01, 0x00}, {0x01, 0x01}, {0x00, 0xFF}},
                                           StepCase{{0x7F, 0xFF, 0xFF}, {0x80, 0x00, 0x00}, {0x7F, 0xFF, 0xFE}},
                                           StepCase{{0x80, 0x00, 0x00}, {0x80, 0x00, 0x01}, {0x7F, 0xFF, 0xFF}},
                                           StepCase{{0xFE, 0xFF}, {0xFF, 0x00}, {0xFE, 0xFE}},
                                           StepCase{{0x00}, {0x01}, {0x00}}, StepCase{{}, {}, {}}));

TEST(RangeBoundTest, IncrementedValueIsTheNextKey) {
  // Integer 7 "greater than": the incremented value bytes are the smallest
  // key above every key of value 7.
  const TKeyLayout layout = MakeLayout({{etInteger, 4}});
  Record seven(layout);
  Record eight(layout);
  seven.Int(0, 7);
  eight.Int(0, 8);
  Bytes bound = seven.Key();
  // The step covers the whole key, so for the largest integer the carry would move into the
  // has-value byte: 01 FF FF FF FF becomes 02 00 00 00 00, still above each key with a value.
  IncrementKey(bound);
  EXPECT_EQ(bound, (Bytes{0x01, 0x80, 0x00, 0x00, 0x08}));
  EXPECT_EQ(CompareKeys(bound, eight.Key(), layout), 0);
}

}  // namespace
}  // namespace kelmar
