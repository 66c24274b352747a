/*
 * Compiles filter texts against an in-memory dataset and checks the result without reading any
 * records. Refused texts are compared by message through Outcome, which gives "compiled" for an
 * accepted text and otherwise a message that starts with "db:" or, for values that do not convert,
 * "convert:". Accepted texts are compared as a readable tree through DumpText, as raw bytes
 * through CompileText, or node by node through TCompiledExprReader. Most cases sit in parameter
 * tables whose name column becomes the test name, so a new case usually needs only a new row.
 */
#include <gtest/gtest.h>

#include <string>

#include "byte_order.h"
#include "expr_test_support.h"
#include "field_value.h"

namespace kelmar {
namespace {

using exprtest::DumpText;
using exprtest::MakeTable;
using exprtest::Outcome;
using platform::foCaseInsensitive;
using platform::foNoPartialCompare;
using platform::TFilterOptions;

// googletest builds a new fixture for each test, so a test may change the dataset, as the format
// settings test does, without affecting the others.
class ExprFixture : public ::testing::Test {
 protected:
  std::unique_ptr<test::TMemoryDataSet> table_ = MakeTable();
};

// ---- Refusals: every message, with the token as the messages show it ----

struct RefusalCase {
  // It becomes the test name, so it has to be unique in the table and made of letters, digits and
  // underscores only.
  const char* name;
  std::string text;
  // The complete string from Outcome including its prefix, so a case also fixes whether the parser
  // or the value conversion refuses the text.
  std::string outcome;
  TFilterOptions options = 0;
};

// Without this a failure would show the struct as raw bytes, which say nothing about its strings.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// ExprFixture is already a testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class Refusals : public ExprFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, Message) { EXPECT_EQ(Outcome(*table_, GetParam().text, GetParam().options), GetParam().outcome); }

// The text ended where an operand had to follow, as in "Qty =" or an empty text. When some other
// token stands there, the message names it instead.
const char* const kNothing = "db: Expression expected but nothing found";
// A complete expression was read but tokens are left over, such as the ')' in "Qty = 1)" or the
// second '=' in a chained comparison.
const char* const kTerminated = "db: Filter expression incorrectly terminated";
// The tokens fit together but the operands make no condition, for example two constants or a
// comparison compared with a number. The nesting and size limits below give this message too.
const char* const kIncorrect = "db: Incorrectly formed filter expression";
// The value converts to an integer but does not fit the field's narrower type: 40000 for Small, -1
// for W. A number beyond 32 bits fails earlier, in the conversion.
const char* const kRange = "db: Constant out of range";
const char* const kNullOnly = "db: NULL only allowed with '=' and '<>'";

// A keyword counts as an operator only where an operator can stand. After AND, the word OR is read
// as a field name and refused as unknown, and in "NOT NOT Active" the second NOT is taken as the
// operand, which leaves Active over. Names and literals appear in the messages without their
// brackets or quotes, and inner blanks are kept: "Full  Name" with two blanks is a different name.
INSTANTIATE_TEST_SUITE_P(
    Parser, Refusals,
    ::testing::Values(
        // Tokens.
        RefusalCase{"unterminated_string", "Name = 'Sm", "db: Unterminated string constant"},
        RefusalCase{"unterminated_name", "[Full Name = 'x'", "db: Unterminated field name"},
        RefusalCase{"invalid_character", "Qty ! 1", "db: Invalid filter expression character: '!'"},
        // Expression expected.
        RefusalCase{"empty_text", "", kNothing}, RefusalCase{"blanks_only", "   \t ", kNothing},
        RefusalCase{"trailing_and", "Qty = 1 AND", kNothing}, RefusalCase{"trailing_or", "Qty = 1 or  ", kNothing},
        RefusalCase{"not_alone", "NOT", kNothing}, RefusalCase{"missing_right_operand", "Qty =", kNothing},
        RefusalCase{"empty_parentheses", "()", "db: Expression expected but ')' found"},
        RefusalCase{"operator_first", "= 1", "db: Expression expected but '=' found"},
        RefusalCase{"operator_after_operator", "Qty = >= 1", "db: Expression expected but '>=' found"},
        // ')' expected.
        RefusalCase{"open_parenthesis", "(Qty = 1", "db: ')' expected but nothing found"},
        RefusalCase{"symbol_instead_of_parenthesis", "(Qty = 1 Name", "db: ')' expected but 'Name' found"},
        RefusalCase{"literal_shown_without_its_quotes", "(Qty = 1 'x y'", "db: ')' expected but 'x y' found"},
        RefusalCase{"bracketed_name_shown_without_brackets", "(Qty = 1 [Full Name]",
                    "db: ')' expected but 'Full Name' found"},
        // Incorrectly terminated.
        RefusalCase{"chained_comparison", "Qty = Small = W", kTerminated},
        RefusalCase{"closing_parenthesis_too_many", "Qty = 1)", kTerminated},
        RefusalCase{"two_primaries", "Qty 1", kTerminated},
        RefusalCase{"double_not_reads_a_field_named_not", "NOT NOT Active", kTerminated},
        // NULL.
        RefusalCase{"null_greater", "Qty > NULL", kNullOnly},
        RefusalCase{"null_less_or_equal", "Qty <= null", kNullOnly},
        RefusalCase{"null_mirrored", "NULL < Qty", kNullOnly},
        // Ranges.
        RefusalCase{"small_integer_above", "Small = 40000", kRange},
        RefusalCase{"small_integer_below", "Small > -32769", kRange}, RefusalCase{"word_negative", "W = -1", kRange},
        RefusalCase{"word_above", "W < 65536", kRange},
        // Fields.
        RefusalCase{"unknown_field", "Missing = 1", "db: Field 'Missing' not found"},
        RefusalCase{"unknown_field_on_the_right", "Qty = Missing", "db: Field 'Missing' not found"},
        RefusalCase{"unknown_bracketed_field", "[Full  Name] = 'x'", "db: Field 'Full  Name' not found"},
        RefusalCase{"keyword_as_a_field_must_exist", "Qty = 1 AND OR", "db: Field 'OR' not found"},
        RefusalCase{"memo_compared_with_a_constant", "Notes = 'x'",
                    "db: Field 'Notes' cannot be used in a filter expression"},
        RefusalCase{"bytes_compared_with_a_constant", "Raw = 'abcd'",
                    "db: Field 'Raw' cannot be used in a filter expression"},
        RefusalCase{"field_alone_not_boolean", "Qty", "db: Field 'Qty' is not of type Boolean"},
        RefusalCase{"field_alone_under_and", "Name = 'x' AND Name", "db: Field 'Name' is not of type Boolean"},
        RefusalCase{"field_alone_under_not", "NOT Price", "db: Field 'Price' is not of type Boolean"},
        // Incorrectly formed.
        RefusalCase{"number_alone", "1", kIncorrect}, RefusalCase{"null_alone", "NULL", kIncorrect},
        RefusalCase{"truth_word_alone", "True", kIncorrect}, RefusalCase{"text_alone", "'x'", kIncorrect},
        RefusalCase{"constant_under_not", "NOT 5", kIncorrect},
        RefusalCase{"constant_under_and", "Active AND 1", kIncorrect},
        RefusalCase{"two_constants", "1 = 1", kIncorrect}, RefusalCase{"null_with_null", "NULL = NULL", kIncorrect},
        RefusalCase{"comparison_on_the_left", "(Qty = 1) = 2", kIncorrect},
        RefusalCase{"comparison_on_the_right", "Qty = (Small = 1)", kIncorrect},
        RefusalCase{"and_compared", "Active = (Active AND Active)", kIncorrect},
        // Values that do not convert raise the platform's conversion error.
        RefusalCase{"text_for_an_integer", "Qty = 'abc'", "convert: 'abc' is not a valid integer value"},
        RefusalCase{"fraction_for_an_integer", "Qty = 1.5", "convert: '1.5' is not a valid integer value"},
        RefusalCase{"lone_minus", "Qty = -", "convert: '-' is not a valid integer value"},
        RefusalCase{"integer_beyond_32_bits", "Qty = 4294967296", "convert: '4294967296' is not a valid integer value"},
        RefusalCase{"text_for_a_float", "Price > 'cheap'", "convert: 'cheap' is not a valid floating point value"},
        RefusalCase{"text_for_bcd", "Rate > '1,5'", "convert: '1,5' is not a valid floating point value"},
        RefusalCase{"bad_date", "Born = '13/45/2020'", "convert: '13/45/2020' is not a valid date"},
        RefusalCase{"bad_time", "At = '25:00'", "convert: '25:00' is not a valid time"},
        RefusalCase{"bad_date_time", "Stamp = 'soon'", "convert: 'soon' is not a valid date and time"},
        RefusalCase{"bad_boolean", "Active = 'maybe'", "convert: 'maybe' is not a valid boolean value"}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusal covers a calculated field on the right of a comparison and in a NULL test as well. A
// memo field differs: it is refused against a constant but may be tested for blank, as the shapes
// below show.
TEST(Fields, CalculatedFieldsCannotBeFiltered) {
  test::TMemoryDataSet ds;
  exprtest::DefineFields(ds.FieldDefs());
  ds.CreateField<platform::TIntegerField>("Qty");
  auto& twice = ds.CreateField<platform::TIntegerField>("Twice");
  twice.SetFieldKind(platform::TFieldKind::fkCalculated);
  auto& inner = ds.CreateField<platform::TIntegerField>("Inner");
  // An internally calculated field is accepted, so the check has to look for fkCalculated itself
  // and not for every kind other than a data field.
  inner.SetFieldKind(platform::TFieldKind::fkInternalCalc);
  ds.Open();
  EXPECT_EQ(Outcome(ds, "Twice = 1"), "db: Field 'Twice' cannot be used in a filter expression");
  EXPECT_EQ(Outcome(ds, "Qty = Twice"), "db: Field 'Twice' cannot be used in a filter expression");
  EXPECT_EQ(Outcome(ds, "Twice = NULL"), "db: Field 'Twice' cannot be used in a filter expression");
  EXPECT_EQ(Outcome(ds, "Inner = 1"), "compiled");
}

// The limit itself is still accepted and one level more is refused, which fixes the boundary on
// both sides.
TEST_F(ExprFixture, ParenthesesNestUpToTheLimit) {
  auto nested = [](int depth) { return std::string(depth, '(') + "Qty = 1" + std::string(depth, ')'); };
  EXPECT_EQ(Outcome(*table_, nested(kMaxExprNesting)), "compiled");
  EXPECT_EQ(Outcome(*table_, nested(kMaxExprNesting + 1)), kIncorrect);
  // The parser has to stop at the limit. Reading on to the end would recurse 100000 levels deep
  // and, if it survived, report that an expression was expected but nothing found.
  EXPECT_EQ(Outcome(*table_, std::string(100000, '(')), kIncorrect);
  // Each round adds a NOT and a parenthesis. That this compiles at the full limit shows that the
  // pair takes one level, not two.
  std::string nots;
  for (int i = 0; i < kMaxExprNesting; ++i) nots += "NOT (";
  EXPECT_EQ(Outcome(*table_, nots + "Active" + std::string(kMaxExprNesting, ')')), "compiled");
}

// The chain has 1000 comparisons joined by OR, with constants 0 to 999. Finding the last constant
// in the dump shows that the end was compiled and not silently dropped.
TEST_F(ExprFixture, LongChainsCompileWithinTheSizeLimit) {
  std::string text = "Qty = 0";
  for (int i = 1; i < 1000; ++i) text += " OR Qty = " + std::to_string(i);
  std::vector<uint8_t> data = exprtest::CompileText(*table_, text);
  EXPECT_LE(data.size(), kMaxCompiledSize);
  std::string dump = DumpCompiledExpression(data);
  EXPECT_NE(dump.find("constant integer 999"), std::string::npos);
}

TEST_F(ExprFixture, ExpressionsBeyond64KAreRefused) {
  std::string text = "Name = '" + std::string(250, 'x') + "'";
  std::string one = text;
  // The loop brings the text to 301 equal comparisons. Their constants alone hold 301 * 250 =
  // 75250 characters, more than 65536, so the case relies on each repeated constant being stored
  // again.
  for (int i = 0; i < 300; ++i) text += " OR " + one;
  EXPECT_EQ(Outcome(*table_, text), kIncorrect);
}

// ---- Compiled shapes ----

struct ShapeCase {
  const char* name;
  std::string text;
  // This has no default, unlike in RefusalCase, so each row states its options even when they are
  // 0.
  TFilterOptions options;
  // One node per line, the operator before its operands, the left operand before the right and two
  // blanks more for each level. Every line ends with a line break, the last one included.
  std::string dump;
};

// Prints the short name, since the expected tree of several lines would make the parameter hard to
// read in a failure.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class Shapes : public ExprFixture, public ::testing::WithParamInterface<ShapeCase> {};

// The whole dump is compared, so a case fixes the node kind, the operand order, the field number
// and the type of the constant at once.
TEST_P(Shapes, Dump) { EXPECT_EQ(DumpText(*table_, GetParam().text, GetParam().options), GetParam().dump); }

// A constant takes the type of the field beside it: 2 becomes a smallint for Small and an integer
// for Qty. A Boolean field alone is compared with 65535 but "Active = True" with 1, so whatever
// evaluates the tree has to compare truths, not numbers. Rate has two decimals, so 1.235 rounds to
// 1.24 and is stored times 10000 as 12400. A time is in milliseconds: 13:45:30 is 49530 seconds,
// stored as 49530000. Only '=' and '<>' turn a final star into a prefix.
INSTANTIATE_TEST_SUITE_P(
    Parser, Shapes,
    ::testing::Values(
        // Partial compare of texts.
        ShapeCase{"trailing_star_compares_a_prefix", "Name = 'Sm*'", 0,
                  "text equal partial 2\n  field 1 \"Name\"\n  constant string \"Sm\"\n"},
        ShapeCase{"no_partial_compare_keeps_the_star", "Name = 'Sm*'", foNoPartialCompare,
                  "equal\n  field 1 \"Name\"\n  constant string \"Sm*\"\n"},
        ShapeCase{"lone_star_is_the_text", "Name = '*'", 0, "equal\n  field 1 \"Name\"\n  constant string \"*\"\n"},
        ShapeCase{"one_character_prefix", "Name = 'S*'", 0,
                  "text equal partial 1\n  field 1 \"Name\"\n  constant string \"S\"\n"},
        ShapeCase{"only_the_last_star_counts", "Name = '**'", 0,
                  "text equal partial 1\n  field 1 \"Name\"\n  constant string \"*\"\n"},
        ShapeCase{"star_inside_is_text", "Name = 'S*m'", 0, "equal\n  field 1 \"Name\"\n  constant string \"S*m\"\n"},
        ShapeCase{"not_equal_prefix", "Name <> 'Sm*'", 0,
                  "text not equal partial 2\n  field 1 \"Name\"\n  constant string \"Sm\"\n"},
        ShapeCase{"ordering_never_compares_a_prefix", "Name >= 'Sm*'", 0,
                  "greater or equal\n  field 1 \"Name\"\n  constant string \"Sm*\"\n"},
        ShapeCase{"case_insensitive_whole_text", "Name = 'Smith'", foCaseInsensitive,
                  "text equal case-insensitive\n  field 1 \"Name\"\n  constant string \"Smith\"\n"},
        ShapeCase{"case_insensitive_prefix", "Name = 'sm*'", foCaseInsensitive,
                  "text equal case-insensitive partial 2\n  field 1 \"Name\"\n  constant string \"sm\"\n"},
        ShapeCase{"case_insensitive_without_partial", "Name = 'sm*'", foCaseInsensitive | foNoPartialCompare,
                  "text equal case-insensitive\n  field 1 \"Name\"\n  constant string \"sm*\"\n"},
        ShapeCase{"case_insensitive_ordering_is_plain", "Name < 'sm'", foCaseInsensitive,
                  "less\n  field 1 \"Name\"\n  constant string \"sm\"\n"},
        ShapeCase{"empty_text", "Name = ''", 0, "equal\n  field 1 \"Name\"\n  constant string \"\"\n"},
        ShapeCase{"not_empty_text", "Name <> ''", 0, "not equal\n  field 1 \"Name\"\n  constant string \"\"\n"},
        ShapeCase{"empty_text_case_insensitive_stays_plain", "Name = ''", foCaseInsensitive,
                  "equal\n  field 1 \"Name\"\n  constant string \"\"\n"},
        ShapeCase{"number_for_a_text_field", "Name = 12", 0, "equal\n  field 1 \"Name\"\n  constant string \"12\"\n"},
        // NULL.
        ShapeCase{"equal_null_is_blank", "Qty = NULL", 0, "is blank\n  field 2 \"Qty\"\n"},
        ShapeCase{"not_equal_null_is_not_blank", "Qty <> null", 0, "is not blank\n  field 2 \"Qty\"\n"},
        ShapeCase{"null_on_the_left", "NULL = Qty", 0, "is blank\n  field 2 \"Qty\"\n"},
        ShapeCase{"memo_may_be_tested_for_blank", "Notes <> NULL", 0, "is not blank\n  field 12 \"Notes\"\n"},
        ShapeCase{"bracketed_keyword_fields", "[Null] = NULL AND [And] = 1", 0,
                  "and\n  is blank\n    field 16 \"Null\"\n  equal\n    field 15 \"And\"\n    constant integer 1\n"},
        // Booleans.
        ShapeCase{"boolean_field_alone", "Active", 0, "equal\n  field 5 \"Active\"\n  constant boolean 65535\n"},
        ShapeCase{"boolean_equal_true", "Active = True", 0, "equal\n  field 5 \"Active\"\n  constant boolean 1\n"},
        ShapeCase{"truth_words_in_any_case", "Active <> fALSE", 0,
                  "not equal\n  field 5 \"Active\"\n  constant boolean 0\n"},
        ShapeCase{"boolean_from_a_number", "Active = 7", 0, "equal\n  field 5 \"Active\"\n  constant boolean 1\n"},
        ShapeCase{"boolean_from_a_quoted_word", "Active = 'false'", 0,
                  "equal\n  field 5 \"Active\"\n  constant boolean 0\n"},
        ShapeCase{"not_boolean_field", "NOT Active", 0,
                  "not\n  equal\n    field 5 \"Active\"\n    constant boolean 65535\n"},
        ShapeCase{"true_for_an_integer", "Qty = TRUE", 0, "equal\n  field 2 \"Qty\"\n  constant integer 1\n"},
        // Two fields.
        ShapeCase{"two_fields", "Qty >= Small", 0, "greater or equal\n  field 2 \"Qty\"\n  field 3 \"Small\"\n"},
        ShapeCase{"two_text_fields_stay_plain", "Name = [Full Name]", foCaseInsensitive,
                  "equal\n  field 1 \"Name\"\n  field 13 \"Full Name\"\n"},
        ShapeCase{"field_in_parentheses", "(Qty) < (5)", 0, "less\n  field 2 \"Qty\"\n  constant integer 5\n"},
        // Precedence.
        ShapeCase{"and_binds_tighter_than_or", "Qty = 1 AND Small = 2 OR W = 3", 0,
                  "or\n  and\n    equal\n      field 2 \"Qty\"\n      constant integer 1\n"
                  "    equal\n      field 3 \"Small\"\n      constant smallint 2\n"
                  "  equal\n    field 4 \"W\"\n    constant word 3\n"},
        ShapeCase{"and_binds_tighter_on_the_right", "Qty = 1 or Small = 2 and W = 3", 0,
                  "or\n  equal\n    field 2 \"Qty\"\n    constant integer 1\n"
                  "  and\n    equal\n      field 3 \"Small\"\n      constant smallint 2\n"
                  "    equal\n      field 4 \"W\"\n      constant word 3\n"},
        ShapeCase{"not_binds_to_one_comparison", "NOT Qty = 1 AND Small = 2", 0,
                  "and\n  not\n    equal\n      field 2 \"Qty\"\n      constant integer 1\n"
                  "  equal\n    field 3 \"Small\"\n    constant smallint 2\n"},
        ShapeCase{"and_associates_to_the_left", "Qty = 1 AND Small = 2 AND W = 3", 0,
                  "and\n  and\n    equal\n      field 2 \"Qty\"\n      constant integer 1\n"
                  "    equal\n      field 3 \"Small\"\n      constant smallint 2\n"
                  "  equal\n    field 4 \"W\"\n    constant word 3\n"},
        ShapeCase{"parentheses_group", "(Qty = 1 OR Small = 2) AND W = 3", 0,
                  "and\n  or\n    equal\n      field 2 \"Qty\"\n      constant integer 1\n"
                  "    equal\n      field 3 \"Small\"\n      constant smallint 2\n"
                  "  equal\n    field 4 \"W\"\n    constant word 3\n"},
        ShapeCase{"double_negation_in_parentheses", "NOT (NOT Active)", 0,
                  "not\n  not\n    equal\n      field 5 \"Active\"\n      constant boolean 65535\n"},
        // Constants of each field type.
        ShapeCase{"small_integer_limits", "Small >= -32768 AND Small <= 32767", 0,
                  "and\n  greater or equal\n    field 3 \"Small\"\n    constant smallint -32768\n"
                  "  less or equal\n    field 3 \"Small\"\n    constant smallint 32767\n"},
        ShapeCase{"word_limits", "W >= 0 AND W <= 65535", 0,
                  "and\n  greater or equal\n    field 4 \"W\"\n    constant word 0\n"
                  "  less or equal\n    field 4 \"W\"\n    constant word 65535\n"},
        ShapeCase{"integer_limits", "Qty > -2147483648 AND Id < 2147483647", 0,
                  "and\n  greater\n    field 2 \"Qty\"\n    constant integer -2147483648\n"
                  "  less\n    field 14 \"Id\"\n    constant integer 2147483647\n"},
        ShapeCase{"float", "Price < -2.5E3", 0, "less\n  field 6 \"Price\"\n  constant float -2500\n"},
        ShapeCase{"currency_is_a_float", "Amount = '3.25'", 0, "equal\n  field 7 \"Amount\"\n  constant float 3.25\n"},
        ShapeCase{"bcd_rounds_to_the_field_decimals", "Rate = 1.235", 0,
                  "equal\n  field 8 \"Rate\"\n  constant bcd 12400\n"},
        ShapeCase{"bcd_negative", "Rate > -0.5", 0, "greater\n  field 8 \"Rate\"\n  constant bcd -5000\n"},
        ShapeCase{"time", "At = '13:45:30'", 0, "equal\n  field 10 \"At\"\n  constant time 49530000\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Swapped operands ----

struct MirrorCase {
  // The text as a user might write it, with the constant first or the field name in another form.
  std::string written;
  // The usual form, field first, that has to give identical output.
  std::string same_as;
};

void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.written; }

class Mirrors : public ExprFixture, public ::testing::WithParamInterface<MirrorCase> {};

// Comparing bytes instead of dumps also covers what a dump may not show, so code that reads the
// compiled form never meets a constant on the left of these comparisons.
TEST_P(Mirrors, CompileToTheSameBytes) {
  EXPECT_EQ(exprtest::CompileText(*table_, GetParam().written), exprtest::CompileText(*table_, GetParam().same_as));
}

// The operator is mirrored, not negated: "5 < Qty" becomes "Qty > 5", while "Qty >= 5" would also
// accept 5. '=' and '<>' stay as they are. The last rows show that the stored field name does not
// depend on the letter case or the brackets used in the text.
INSTANTIATE_TEST_SUITE_P(Parser, Mirrors,
                         ::testing::Values(MirrorCase{"5 < Qty", "Qty > 5"}, MirrorCase{"5 > Qty", "Qty < 5"},
                                           MirrorCase{"5 <= Qty", "Qty >= 5"}, MirrorCase{"5 >= Qty", "Qty <= 5"},
                                           MirrorCase{"5 = Qty", "Qty = 5"}, MirrorCase{"5 <> Qty", "Qty <> 5"},
                                           MirrorCase{"'Sm*' = Name", "Name = 'Sm*'"}, MirrorCase{"qty > 5", "Qty > 5"},
                                           MirrorCase{"[Qty]>5", "Qty > 5"}));

// ---- Dates under format settings ----

TEST_F(ExprFixture, TextsConvertByTheDataSetsFormatSettings) {
  // The day number is worked out apart from the parser, and both date formats below have to arrive
  // at it.
  int32_t christmas = EncodeDate(2023, 12, 24);
  std::string expected = "equal\n  field 9 \"Born\"\n  constant date " + std::to_string(christmas) + "\n";
  EXPECT_EQ(DumpText(*table_, "Born = '12/24/2023'"), expected);

  platform::TFormatSettings german;
  german.DateSeparator = '.';
  german.ShortDateFormat = "d.m.yyyy";
  german.DecimalSeparator = ',';
  // The settings change on an open dataset and apply from the next compilation on.
  table_->SetFormatSettings(german);
  EXPECT_EQ(DumpText(*table_, "Born = '24.12.2023'"), expected);
  // The format used before is now refused, so there is no fallback to default settings.
  EXPECT_EQ(Outcome(*table_, "Born = '12/24/2023'"), "convert: '12/24/2023' is not a valid date");
  EXPECT_EQ(DumpText(*table_, "Price = '2,5'"), "equal\n  field 6 \"Price\"\n  constant float 2.5\n");
  // Numbers are kept as text too, so they follow the same settings.
  EXPECT_EQ(Outcome(*table_, "Price = 2.5"), "convert: '2.5' is not a valid floating point value");
}

TEST_F(ExprFixture, DateTimesAreDayNumberTimesADayPlusTheTime) {
  // Day number times the 86400000 milliseconds of a day, plus 13:45 as 49500 seconds or 49500000
  // milliseconds. Both parts are whole numbers, so the doubles are compared without a tolerance.
  double stamp = static_cast<double>(EncodeDate(2023, 12, 24)) * 86400000.0 + 49500000.0;
  std::vector<uint8_t> data = exprtest::CompileText(*table_, "Stamp = '12/24/2023 13:45'");
  TCompiledExprReader reader(data);
  // The right operand of the root is the constant; the field is on the left.
  TCompiledExprNode constant = reader.Node(reader.Root().Right);
  ASSERT_EQ(constant.ConstType, etTimeStamp);
  // This has to be an ASSERT: GetF64 below reads eight bytes from the value, and a shorter one
  // would be read past its end.
  ASSERT_EQ(constant.Value.size(), 8u);
  EXPECT_EQ(GetF64(constant.Value.data()), stamp);
}

// ---- Long texts ----

TEST_F(ExprFixture, LongTextsKeep255CharactersInTheConstant) {
  // 300 characters are cut to 255, and a terminating zero makes the stored value 256 bytes long.
  std::string body(300, 'q');
  std::vector<uint8_t> data = exprtest::CompileText(*table_, "Name = '" + body + "'");
  TCompiledExprReader reader(data);
  TCompiledExprNode root = reader.Root();
  // A plain comparison without prefix or case rule is an ncBinary node. The prefix in the next
  // test makes it ncCompare.
  EXPECT_EQ(root.Class, ncBinary);
  TCompiledExprNode constant = reader.Node(root.Right);
  EXPECT_EQ(constant.Value.size(), 256u);
  // Building the string from a bare pointer relies on the terminating zero, so this also checks
  // that nothing but the zero follows the 255 characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(constant.Value.data())), std::string(255, 'q'));
}

// The literal has 260 characters and its star is inside the text, where it would be an ordinary
// character. The cut to 256 drops "tail" and makes the star the last one, so the comparison
// becomes a prefix of 255.
TEST_F(ExprFixture, ALongPrefixIsCutWithItsConstant) {
  // 256 characters ending in '*' survive the token cut; the constant keeps 255.
  std::vector<uint8_t> data = exprtest::CompileText(*table_, "Name = '" + std::string(255, 'q') + "*tail'");
  TCompiledExprReader reader(data);
  TCompiledExprNode root = reader.Root();
  // PartialLength is meaningful only for this class of node, so the test stops here if the
  // comparison came out plain.
  ASSERT_EQ(root.Class, ncCompare);
  EXPECT_EQ(root.PartialLength, 255);
  EXPECT_EQ(reader.Node(root.Right).Value.size(), 256u);
}

// ---- The dataset's translate hook ----

class UpperCaseTable : public test::TMemoryDataSet {
 public:
  // Opening in the constructor makes the table ready for use, with the same fields as the other
  // tests.
  UpperCaseTable() {
    exprtest::DefineFields(FieldDefs());
    Open();
  }

 protected:
  // Only the direction to the native form changes the text. Upper case makes it visible in a dump
  // which strings went through the hook.
  std::string Translate(std::string_view text, bool toNative) const override {
    return toNative ? platform::UpperCase(text) : std::string(text);
  }
};

// Both the field names and the text constants have to be translated. If either skipped the hook,
// its mixed or lower case would show in the dump.
TEST(Translate, NamesAndTextsGoThroughTheHook) {
  UpperCaseTable table;
  EXPECT_EQ(DumpText(table, "name = 'smith' AND qty = 1"),
            "and\n  equal\n    field 1 \"NAME\"\n    constant string \"SMITH\"\n"
            "  equal\n    field 2 \"QTY\"\n    constant integer 1\n");
  // The star is still recognised with the hook in place, and the prefix length 2 counts the
  // translated text "SM" without it. The dump shows "NAME" although the filter says "Name", so the
  // stored name is the translated one.
  EXPECT_EQ(DumpText(table, "Name = 'sm*'"), "text equal partial 2\n  field 1 \"NAME\"\n  constant string \"SM\"\n");
}

}  // namespace
}  // namespace kelmar
