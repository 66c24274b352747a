// Comparison rules of the evaluator, and reading compiled buffers into trees.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "byte_order.h"
#include "db_error.h"
#include "evaluator.h"
#include "expr_messages.h"

namespace kelmar {
namespace {

constexpr int kGerman = 0x0407;

// A blank value carries no bytes. FromField matters because a blank field fails the ordering
// tests, while an empty text constant takes part in them as the empty text.
TExprValue Blank(uint8_t type, bool field = true) {
  TExprValue v;
  v.Type = type;
  v.Blank = true;
  v.FromField = field;
  return v;
}

TExprValue Bytes(uint8_t type, std::vector<uint8_t> bytes, bool field = true) {
  TExprValue v;
  v.Type = type;
  v.Blank = false;
  v.FromField = field;
  v.Bytes = std::move(bytes);
  return v;
}

TExprValue Text(std::string text, bool field = true) {
  TExprValue v = Bytes(etString, std::vector<uint8_t>(text.begin(), text.end()), field);
  v.Blank = text.empty();
  return v;
}

// Lowest byte first: Le(300, 2) gives 2C 01. Width may be at most 8, since shifting a 64-bit value
// by 64 or more is undefined.
std::vector<uint8_t> Le(uint64_t value, size_t width) {
  std::vector<uint8_t> out(width);
  for (size_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

TExprValue Int(int32_t v) { return Bytes(etInteger, Le(static_cast<uint32_t>(v), 4)); }
TExprValue Small(int16_t v) { return Bytes(etSmallInt, Le(static_cast<uint16_t>(v), 2)); }
TExprValue Word(uint16_t v) { return Bytes(etWord, Le(v, 2)); }
TExprValue LongWord(uint32_t v) { return Bytes(etLongWord, Le(v, 4)); }
TExprValue Float(double v) { return Bytes(etFloat, Le(std::bit_cast<uint64_t>(v), 8)); }
// Units are ten-thousandths: 50000 equals 5 and 12500 equals 1.25.
TExprValue BCD(int64_t units) { return Bytes(etBCD, Le(static_cast<uint64_t>(units), 8)); }
TExprValue Date(int32_t day) { return Bytes(etDate, Le(static_cast<uint32_t>(day), 4)); }
TExprValue Time(int32_t ms) { return Bytes(etTime, Le(static_cast<uint32_t>(ms), 4)); }
TExprValue Stamp(double ms) { return Bytes(etTimeStamp, Le(std::bit_cast<uint64_t>(ms), 8)); }
TExprValue Bool(uint16_t bits) { return Bytes(etBoolean, Le(bits, 2)); }
TExprValue Raw(std::vector<uint8_t> b) { return Bytes(etBytes, std::move(b)); }

struct CompareCase {
  const char* Name;
  TExprValue Left;
  TExprOperator Op;
  TExprValue Right;
  bool Expected;
  // Members are filled by position, so a case that sets Partial has to spell out Language and
  // CaseInsensitive as well.
  int Language = 0;
  bool CaseInsensitive = false;
  size_t Partial = 0;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.Name; }

class CompareRules : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareRules, AnswerAsStated) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(CompareValues(c.Op, c.Left, c.Right, c.Language, 0, c.CaseInsensitive, c.Partial), c.Expected);
}

// Two blanks are equal, yet >= between them is false, so >= cannot be built as "greater or equal
// to". A blank field has no place in an ordering, even against -1 or 1. The empty constant
// differs: "a" is greater than it, though a blank field is still not >= it.
INSTANTIATE_TEST_SUITE_P(
    Blanks, CompareRules,
    testing::Values(CompareCase{"BothBlankAreEqual", Blank(etInteger), coEQ, Blank(etInteger), true},
                    CompareCase{"BothBlankAreNotUnequal", Blank(etInteger), coNE, Blank(etInteger), false},
                    CompareCase{"OneBlankIsNotEqual", Blank(etInteger), coEQ, Int(5), false},
                    CompareCase{"OneBlankIsUnequal", Blank(etInteger), coNE, Int(5), true},
                    CompareCase{"BlankZeroIsNotZero", Blank(etInteger), coEQ, Int(0), false},
                    CompareCase{"BlankFieldIsNeverGreater", Blank(etInteger), coGT, Int(-1), false},
                    CompareCase{"BlankFieldIsNeverLess", Blank(etInteger), coLT, Int(1), false},
                    CompareCase{"BlankFieldIsNotAtLeastItself", Blank(etInteger), coGE, Blank(etInteger), false},
                    CompareCase{"BlankFieldOnTheRight", Int(5), coLE, Blank(etInteger), false},
                    CompareCase{"BlankTextEqualsEmptyConstant", Text(""), coEQ, Text("", false), true},
                    CompareCase{"TextDiffersFromEmptyConstant", Text("a"), coNE, Text("", false), true},
                    CompareCase{"EmptyConstantOrdersAsEmptyText", Text("a"), coGT, Text("", false), true},
                    CompareCase{"NothingIsBelowTheEmptyConstant", Text("a"), coLT, Text("", false), false},
                    CompareCase{"BlankFieldIsNotAtLeastEmpty", Text(""), coGE, Text("", false), false}));

// Operands of different types are compared by value, not by bits. 4000000000 read as a signed
// 32-bit number would be -294967296 and fall below 2147483647. INT64_MAX and INT64_MAX - 1 round
// to the same double, so two BCD values must not be compared through one. 16777217 is 2^24 + 1,
// which single precision cannot hold. Not a number is false for = and >= but true for <>.
INSTANTIATE_TEST_SUITE_P(
    Numbers, CompareRules,
    testing::Values(CompareCase{"IntegerAndSmallInteger", Int(5), coEQ, Small(5), true},
                    CompareCase{"NegativeSmallBelowWord", Small(-1), coLT, Word(0), true},
                    CompareCase{"WordAboveSmallRange", Word(65535), coGT, Small(32767), true},
                    CompareCase{"LongWordAboveEveryInteger", LongWord(4000000000u), coGT, Int(2147483647), true},
                    CompareCase{"BCDAsItsDecimalValue", BCD(50000), coEQ, Int(5), true},
                    CompareCase{"BCDFractionAboveInteger", BCD(50001), coGT, Int(5), true},
                    CompareCase{"BCDExactNearItsLimit", BCD(INT64_MAX), coGT, BCD(INT64_MAX - 1), true},
                    CompareCase{"BCDAndFloat", BCD(12500), coEQ, Float(1.25), true},
                    CompareCase{"IntegerAndFloatExactly", Int(16777217), coGT, Float(16777216.0), true},
                    CompareCase{"FloatOrdering", Float(-0.5), coLT, Float(0.25), true},
                    CompareCase{"NegativeZeroIsZero", Float(-0.0), coEQ, Float(0.0), true},
                    CompareCase{"NotANumberEqualsNothing", Float(std::nan("")), coEQ, Float(std::nan("")), false},
                    CompareCase{"NotANumberDiffersFromAll", Float(std::nan("")), coNE, Float(1), true},
                    CompareCase{"NotANumberHasNoOrder", Float(std::nan("")), coGE, Float(1), false}));

// The byte 0xE4 is 228, above "b" at 98, and the order flips once a language is given. A partial
// length of 2 limits the comparison to two bytes, so "Smith" equals "Smx"; "S" is shorter than
// that and does not match.
INSTANTIATE_TEST_SUITE_P(
    Texts, CompareRules,
    testing::Values(CompareCase{"BytesWithoutDriver", Text("\xE4"), coGT, Text("b", false), true},
                    CompareCase{"LocaleWithDriver", Text("\xE4"), coLT, Text("b", false), true, kGerman},
                    CompareCase{"CaseCountsByDefault", Text("Smith"), coEQ, Text("SMITH", false), false},
                    CompareCase{"CaseIgnored", Text("Smith"), coEQ, Text("SMITH", false), true, 0, true},
                    CompareCase{"PrefixOfPartialLength", Text("Smith"), coEQ, Text("Smx", false), true, 0, false, 2},
                    CompareCase{"ShortTextIsNotThePrefix", Text("S"), coEQ, Text("Sm", false), false, 0, false, 2},
                    CompareCase{"PartialNotEqual", Text("Jones"), coNE, Text("Sm", false), true, 0, false, 2},
                    CompareCase{"OrderingByBytes", Text("Smalley"), coLT, Text("Smith", false), true}));

// 730000 days are 63072000000000 ms, well below 2^53, so one millisecond more or less is still
// exact in a double. A time is of another kind than a date or a stamp, and even with both at zero
// neither = nor <> holds.
INSTANTIATE_TEST_SUITE_P(
    DatesAndTimes, CompareRules,
    testing::Values(CompareCase{"DateAndDate", Date(730000), coLT, Date(730001), true},
                    CompareCase{"DateIsItsMidnight", Date(730000), coEQ, Stamp(730000.0 * 86400000), true},
                    CompareCase{"StampAfterMidnight", Stamp(730000.0 * 86400000 + 1), coGT, Date(730000), true},
                    CompareCase{"StampBeforeTheDate", Stamp(730000.0 * 86400000 - 1), coLT, Date(730000), true},
                    CompareCase{"TimeAndTime", Time(1000), coGE, Time(1000), true},
                    CompareCase{"TimeIsNoDate", Time(0), coEQ, Date(0), false},
                    CompareCase{"TimeIsNoStamp", Time(0), coNE, Stamp(0), false}));

// 1, 2 and 0xFFFF all count as true and equal each other. Booleans have no order, so >= fails even
// for equal ones. Between different kinds both = and <> are false, blank or not, so <> must not be
// computed as the negation of =.
INSTANTIATE_TEST_SUITE_P(BooleansAndOthers, CompareRules,
                         testing::Values(CompareCase{"TrueWhateverItsBits", Bool(1), coEQ, Bool(0xFFFF), true},
                                         CompareCase{"TwoTruesAreEqual", Bool(2), coNE, Bool(1), false},
                                         CompareCase{"FalseIsNotTrue", Bool(0), coNE, Bool(0xFFFF), true},
                                         CompareCase{"NoOrderOfBooleans", Bool(1), coGT, Bool(0), false},
                                         CompareCase{"NoOrderEvenEqual", Bool(1), coGE, Bool(1), false},
                                         CompareCase{"BooleanIsNoNumber", Bool(1), coEQ, Int(1), false},
                                         CompareCase{"TextIsNoNumber", Text("5"), coEQ, Int(5), false},
                                         CompareCase{"TextIsNoNumberUnequal", Text("5"), coNE, Int(6), false},
                                         CompareCase{"DifferentKindsBothBlank", Blank(etString), coEQ, Blank(etInteger),
                                                     false},
                                         CompareCase{"DifferentKindsOneBlank", Blank(etString), coNE, Int(1), false},
                                         CompareCase{"BytesCompareNothing", Raw({1, 2}), coEQ, Raw({1, 2}), false}));

// --- Reading compiled buffers -----------------------------------------------------

// A buffer by hand: node area, then literal area.
std::vector<uint8_t> Buffer(const std::vector<uint8_t>& nodes, const std::vector<uint8_t>& literals) {
  // The casts below cut to 16 bits, so header, nodes and literals together must stay under 65536
  // bytes for the offsets to be right.
  std::vector<uint8_t> out(10);
  PutU16(&out[0], 0);
  PutU16(&out[2], static_cast<uint16_t>(10 + nodes.size() + literals.size()));
  PutU16(&out[4], 0xFFFF);
  PutU16(&out[6], 10);
  PutU16(&out[8], static_cast<uint16_t>(10 + nodes.size()));
  out.insert(out.end(), nodes.begin(), nodes.end());
  out.insert(out.end(), literals.begin(), literals.end());
  return out;
}

// The head takes class and operator at four bytes each, ops the two-byte parts that follow: 10
// bytes for a unary node, 12 for a binary or field node, 14 for a constant. Callers work out their
// operand offsets from these sizes.
void Append(std::vector<uint8_t>& nodes, std::initializer_list<uint32_t> head, std::initializer_list<uint16_t> ops) {
  for (uint32_t v : head) {
    uint8_t b[4];
    PutU32(b, v);
    nodes.insert(nodes.end(), b, b + 4);
  }
  for (uint16_t v : ops) {
    uint8_t b[2];
    PutU16(b, v);
    nodes.insert(nodes.end(), b, b + 2);
  }
}

TFieldDescriptor QtyField() {
  TFieldDescriptor f;
  f.FieldNumber = 4;
  f.Name = "Qty";
  f.Type = etInteger;
  f.PhysicalSize = 4;
  return f;
}

// Matches the name exactly and relies on DatabaseError throwing; if it returned, any name would
// yield Qty. The lambda captures nothing, so it may outlive this call.
TFieldLookup OnlyQty() {
  return [](std::string_view name) -> TFieldDescriptor {
    if (name != "Qty") platform::DatabaseError("no field " + std::string(name));
    return QtyField();
  };
}

std::string Refusal(const std::vector<uint8_t>& buffer, const TFieldLookup& lookup) {
  try {
    BuildEvalTree(buffer, lookup);
    return "built";
  } catch (const platform::EDatabaseError& e) {
    return e.what();
  }
}

// Qty = 5 as the compiler lays it out.
std::vector<uint8_t> QtyEquals5() {
  std::vector<uint8_t> nodes;
  Append(nodes, {ncBinary, coEQ}, {12, 24});
  Append(nodes, {ncField, coFIELD}, {4, 0});
  Append(nodes, {ncConst, coCONST}, {etInteger, 4, 4});
  return Buffer(nodes, {'Q', 't', 'y', 0, 5, 0, 0, 0});
}

TEST(EvalTree, FieldsComeFromTheTableByName) {
  std::unique_ptr<TEvalNode> tree = BuildEvalTree(QtyEquals5(), OnlyQty());
  ASSERT_EQ(tree->Left->Class, ncField);
  EXPECT_EQ(tree->Left->FieldNo, 4);
  // The field node in the buffer holds only a number and a name offset, so type and size have to
  // come from the lookup.
  EXPECT_EQ(tree->Left->FieldType, etInteger);
  EXPECT_EQ(tree->Left->FieldSize, 4);
  EXPECT_FALSE(tree->Right->Value.Blank);
}

TEST(EvalTree, EmptyTextConstantIsBlank) {
  std::vector<uint8_t> nodes;
  Append(nodes, {ncBinary, coEQ}, {12, 24});
  Append(nodes, {ncField, coFIELD}, {4, 0});
  // Size 1 is the terminator alone, at offset 4 behind the name. The tree drops it, which leaves
  // no bytes and a blank value.
  Append(nodes, {ncConst, coCONST}, {etString, 1, 4});
  std::unique_ptr<TEvalNode> tree = BuildEvalTree(Buffer(nodes, {'Q', 't', 'y', 0, 0}), OnlyQty());
  EXPECT_TRUE(tree->Right->Value.Blank);
  EXPECT_TRUE(tree->Right->Value.Bytes.empty());
}

TEST(EvalTree, RefusesWhatCannotBeWalked) {
  // Both operands of an and naming one node: a walk would double per level.
  std::vector<uint8_t> shared;
  // Offset 12 is the equality node, named twice. Each node is well formed taken alone, so the
  // refusal rests on the second reference.
  Append(shared, {ncBinary, coAND}, {12, 12});
  Append(shared, {ncBinary, coEQ}, {24, 36});
  Append(shared, {ncField, coFIELD}, {4, 0});
  Append(shared, {ncConst, coCONST}, {etInteger, 4, 4});
  EXPECT_EQ(Refusal(Buffer(shared, {'Q', 't', 'y', 0, 5, 0, 0, 0}), OnlyQty()), SExprDamaged);

  // Deeper than any parsed text.
  std::vector<uint8_t> deep;
  const int depth = kMaxEvalTreeDepth + 10;
  // Each of these nodes is 10 bytes, so (i + 1) * 10 is where the next one starts, and the last
  // one points at the constant appended after the loop.
  for (int i = 0; i < depth; ++i) Append(deep, {ncUnary, coNOT}, {static_cast<uint16_t>((i + 1) * 10)});
  Append(deep, {ncConst, coCONST}, {etBoolean, 2, 0});
  // Depth has its own answer, SExprIncorrect, because the offsets and sizes here are all in order.
  EXPECT_EQ(Refusal(Buffer(deep, {1, 0}), OnlyQty()), SExprIncorrect);

  std::vector<uint8_t> truncated = QtyEquals5();
  truncated.resize(truncated.size() - 3);
  // The size field is brought into line with the shorter buffer, so that the constant is at fault
  // and not the length. Five literal bytes remain, while the constant asks for bytes 4 to 7.
  PutU16(&truncated[2], static_cast<uint16_t>(truncated.size()));
  EXPECT_EQ(Refusal(truncated, OnlyQty()), SExprDamaged);

  // An error raised by the lookup reaches the caller with its own message and is not turned into a
  // damaged buffer.
  EXPECT_EQ(
      Refusal(QtyEquals5(), [](std::string_view) -> TFieldDescriptor { platform::DatabaseError("unknown field"); }),
      "unknown field");
}

TEST(EvalTree, ConditionsAtTheLimitStillBuild) {
  std::vector<uint8_t> deep;
  // These unary nodes and the constant make exactly kMaxEvalTreeDepth levels.
  const int depth = kMaxEvalTreeDepth - 1;
  for (int i = 0; i < depth; ++i) Append(deep, {ncUnary, coNOT}, {static_cast<uint16_t>((i + 1) * 10)});
  Append(deep, {ncConst, coCONST}, {etBoolean, 2, 0});
  std::unique_ptr<TEvalNode> tree = BuildEvalTree(Buffer(deep, {1, 0}), OnlyQty());
  std::unique_ptr<TEvalNode> copy = CloneEvalTree(*tree);
  int n = 0;
  // Counts along the copy, so a clone that lost a level would show. A unary node keeps its operand
  // in Left, and the constant has none, which ends the loop.
  for (const TEvalNode* p = copy.get(); p; p = p->Left.get()) ++n;
  EXPECT_EQ(n, depth + 1);
}

}  // namespace
}  // namespace kelmar
