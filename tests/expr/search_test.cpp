/*
 * Compiles locate searches against an in-memory table and checks what comes out. A list of field
 * names, a value and locate options go through the fixture, which returns either a readable dump
 * of the compiled expression or the text of the exception that stopped it. Comparing whole dumps
 * fixes the tree shape, field numbers, constant types and prefix lengths together. Other tests
 * compare raw bytes with those compiled from filter text, or read single nodes where a dump would
 * be unwieldy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr_test_support.h"
#include "field_value.h"
#include "search_expression.h"

namespace kelmar {
namespace {

using platform::loCaseInsensitive;
using platform::loPartialKey;
using platform::TField;
using platform::TLocateOptions;
using platform::TVariant;

class Search : public ::testing::Test {
 protected:
  std::vector<TField*> Fields(std::string_view names) const { return table_->GetFieldList(names); }
  std::string Dump(std::string_view names, const TVariant& values, TLocateOptions options) const {
    return DumpCompiledExpression(CompileSearchExpression(*table_, Fields(names), values, options));
  }
  // Turns a missing refusal into the text "compiled", so it fails as a plain mismatch. Catching
  // std::exception lets range, conversion and database errors share one path, and the field lookup
  // runs inside the try as well.
  std::string Refusal(std::string_view names, const TVariant& values, TLocateOptions options) const {
    try {
      Dump(names, values, options);
      return "compiled";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  // GoogleTest builds a new fixture object for each test, so no test sees a table used by another.
  std::unique_ptr<test::TMemoryDataSet> table_ = exprtest::MakeTable();
};

TEST_F(Search, OptionsNeverTreatAStarAsAWildcard) {
  // loPartialKey adds no filter option. A prefix search shows up in the comparison node instead,
  // as "partial n" in the dumps below.
  EXPECT_EQ(SearchFilterOptions(0), eoNoPartialCompare);
  EXPECT_EQ(SearchFilterOptions(loPartialKey), eoNoPartialCompare);
  EXPECT_EQ(SearchFilterOptions(loCaseInsensitive), eoNoPartialCompare | eoCaseInsensitive);
  EXPECT_EQ(SearchFilterOptions(loCaseInsensitive | loPartialKey), eoNoPartialCompare | eoCaseInsensitive);
}

TEST_F(Search, OneFieldIsTheComparisonAFilterTextWouldGive) {
  // The whole byte vector must match, and loPartialKey is passed to show that it leaves an integer
  // comparison untouched.
  EXPECT_EQ(CompileSearchExpression(*table_, Fields("Qty"), TVariant(5), loPartialKey),
            exprtest::CompileText(*table_, "Qty = 5"));
  // The lower-case "id" finds the field Id, and the spelling used for the lookup leaves no trace
  // in the result.
  EXPECT_EQ(CompileSearchExpression(*table_, Fields("id"), TVariant(7), loPartialKey),
            exprtest::CompileText(*table_, "Id = 7"));
}

struct SearchCase {
  // Used as the test name suffix, so it must be unique in the suite and hold only letters, digits
  // and underscores.
  const char* name;
  std::string fields;
  TVariant values;
  TLocateOptions options;
  std::string dump;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

// Search already derives from Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class SearchShapes : public Search, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchShapes, Dump) {
  EXPECT_EQ(Dump(GetParam().fields, GetParam().values, GetParam().options), GetParam().dump);
}

// With loPartialKey, "Sm*" gives partial 3: the star counts as an ordinary character. Three fields
// nest as (Qty = 1 and Small = 2) and W = 3. For "Name;Full Name" only the last comparison becomes
// partial, with length 2 from "Jo", and an empty string or a number in last place stays a plain
// equal. Constants follow the field and not the value: 42 becomes the string "42" for Name, "17"
// the integer 17 for Qty, and raw currency 12345 becomes bcd 12300 for Rate.
INSTANTIATE_TEST_SUITE_P(
    Search, SearchShapes,
    ::testing::Values(
        SearchCase{"star_is_part_of_the_value", "Name", TVariant("Sm*"), 0,
                   "equal\n  field 1 \"Name\"\n  constant string \"Sm*\"\n"},
        SearchCase{"partial_key_compares_the_whole_value_as_a_prefix", "Name", TVariant("Sm*"), loPartialKey,
                   "text equal partial 3\n  field 1 \"Name\"\n  constant string \"Sm*\"\n"},
        SearchCase{"one_character_prefix", "Name", TVariant("S"), loPartialKey,
                   "text equal partial 1\n  field 1 \"Name\"\n  constant string \"S\"\n"},
        SearchCase{"case_insensitive_whole_value", "Name", TVariant("smith"), loCaseInsensitive,
                   "text equal case-insensitive\n  field 1 \"Name\"\n  constant string \"smith\"\n"},
        SearchCase{"case_insensitive_prefix", "Name", TVariant("sm"), loCaseInsensitive | loPartialKey,
                   "text equal case-insensitive partial 2\n  field 1 \"Name\"\n  constant string \"sm\"\n"},
        SearchCase{"empty_value_stays_plain", "Name", TVariant(""), loPartialKey,
                   "equal\n  field 1 \"Name\"\n  constant string \"\"\n"},
        SearchCase{"null_value_is_a_blank_test", "Qty", TVariant(), 0, "is blank\n  field 2 \"Qty\"\n"},
        SearchCase{"fields_joined_from_the_left", "Qty;Small;W", TVariant(std::vector<TVariant>{1, 2, 3}), 0,
                   "and\n  and\n    equal\n      field 2 \"Qty\"\n      constant integer 1\n"
                   "    equal\n      field 3 \"Small\"\n      constant smallint 2\n"
                   "  equal\n    field 4 \"W\"\n    constant word 3\n"},
        SearchCase{"only_the_last_field_is_partial", "Name;Full Name", TVariant(std::vector<TVariant>{"Sm", "Jo"}),
                   loPartialKey,
                   "and\n  equal\n    field 1 \"Name\"\n    constant string \"Sm\"\n"
                   "  text equal partial 2\n    field 13 \"Full Name\"\n    constant string \"Jo\"\n"},
        SearchCase{"partial_has_no_effect_on_numbers", "Name;Qty", TVariant(std::vector<TVariant>{"Sm", 5}),
                   loPartialKey,
                   "and\n  equal\n    field 1 \"Name\"\n    constant string \"Sm\"\n"
                   "  equal\n    field 2 \"Qty\"\n    constant integer 5\n"},
        SearchCase{"values_convert_by_their_kind", "Active;Price;Rate;Name",
                   TVariant(std::vector<TVariant>{true, 2, platform::TCurrency{12345}, 42}), 0,
                   "and\n  and\n    and\n      equal\n        field 5 \"Active\"\n        constant boolean 1\n"
                   "      equal\n        field 6 \"Price\"\n        constant float 2\n"
                   "    equal\n      field 8 \"Rate\"\n      constant bcd 12300\n"
                   "  equal\n    field 1 \"Name\"\n    constant string \"42\"\n"},
        SearchCase{"text_value_for_an_integer", "Qty", TVariant("17"), 0,
                   "equal\n  field 2 \"Qty\"\n  constant integer 17\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Search, DatesFromDateValues) {
  platform::TDateTime christmas = platform::EncodeDate(2023, 12, 24) + platform::EncodeTime(6, 0, 0, 0);
  // One value serves both fields: Born keeps only the day, At only the milliseconds since
  // midnight, 6 * 3600 * 1000 = 21600000.
  EXPECT_EQ(
      Dump("Born;At",
           TVariant(std::vector<TVariant>{TVariant::FromDateTime(christmas), TVariant::FromDateTime(christmas)}), 0),
      "and\n  equal\n    field 9 \"Born\"\n    constant date " + std::to_string(EncodeDate(2023, 12, 24)) +
          "\n  equal\n    field 10 \"At\"\n    constant time 21600000\n");
}

TEST_F(Search, ALongPrefixIsCutToTheStoredConstant) {
  std::vector<uint8_t> data =
      CompileSearchExpression(*table_, Fields("Name"), TVariant(std::string(300, 'x')), loPartialKey);
  TCompiledExprReader reader(data);
  // The prefix length must agree with the stored text: 300 characters are cut to 255, and the
  // constant takes one byte more, 256.
  EXPECT_EQ(reader.Root().PartialLength, 255);
  EXPECT_EQ(reader.Node(reader.Root().Right).Value.size(), 256u);
}

TEST_F(Search, BadValuesAreRefused) {
  // A single value counts as the value of the first field, so Small at index 1 has none. The
  // one-element array below ends the same way.
  EXPECT_EQ(Refusal("Qty;Small", TVariant(5), 0), "List index out of bounds (1)");
  EXPECT_EQ(Refusal("Qty;Small", TVariant(std::vector<TVariant>{5}), 0), "List index out of bounds (1)");
  EXPECT_EQ(Refusal("Small", TVariant(70000), 0), "Constant out of range");
  // The low 32 bits of 2^40 are all zero, so narrowing without a range check would quietly search
  // for Qty = 0.
  EXPECT_EQ(Refusal("Qty", TVariant(int64_t{1} << 40), 0), "Constant out of range");
  EXPECT_EQ(Refusal("W", TVariant(-3), 0), "Constant out of range");
  EXPECT_EQ(Refusal("Born", TVariant(1.0e9), 0), "Constant out of range");
  EXPECT_EQ(Refusal("Notes", TVariant("x"), 0), "Field 'Notes' cannot be used in a filter expression");
  EXPECT_EQ(Refusal("Qty", TVariant("many"), 0), "'many' is not a valid integer value");
  EXPECT_EQ(Refusal("Price", TVariant(std::vector<uint8_t>{1, 2}), 0),
            "Could not convert variant of type (Array Byte) into type (Double)");
  TDataSetExprFields fields(*table_);
  TFilterExpr expr(fields, SearchFilterOptions(0));
  try {
    // Calls the tree builder directly with no fields and no values. Without ADD_FAILURE a call
    // that returned normally would pass unnoticed.
    BuildSearchTree(expr, {}, {}, false);
    ADD_FAILURE() << "no fields accepted";
  } catch (const platform::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Incorrectly formed filter expression");
  }
}

}  // namespace
}  // namespace kelmar
