/*
 * Checks how numbers become text and back, how message templates are filled, and which exceptions
 * reach the application-wide handler. Two parameterized suites push tables of values through
 * FloatToStr and TryStrToInt, while the plain tests cover separators, range limits and the exact
 * wording of errors. The Try forms answer bad input with an empty result, where the plain forms
 * throw EConvertError. The last test installs a shared handler and has to remove it again before
 * it ends.
 */
#include <gtest/gtest.h>

#include "convert.h"
#include "db_error.h"
#include "messages.h"

using namespace platform;

namespace {

struct FloatText {
  double value;
  const char* text;
};

class FloatToStrCases : public ::testing::TestWithParam<FloatText> {};

TEST_P(FloatToStrCases, WritesGeneralFormWithFifteenDigits) {
  EXPECT_EQ(FloatToStr(GetParam().value), GetParam().text);
}

// Fifteen significant digits are kept: the sixteen digits of 1234567890123456 round to
// 1.23456789012346 with E15, while 123456789012345 still fits and stays plain. Negative zero must
// lose its sign.
INSTANTIATE_TEST_SUITE_P(Conversion, FloatToStrCases,
                         ::testing::Values(FloatText{0, "0"}, FloatText{-0.0, "0"}, FloatText{70000, "70000"},
                                           FloatText{65535, "65535"}, FloatText{-32768, "-32768"},
                                           FloatText{0.1, "0.1"}, FloatText{1.5, "1.5"},
                                           FloatText{1.0 / 3, "0.333333333333333"}, FloatText{1e20, "1E20"},
                                           FloatText{1e-5, "1E-5"}, FloatText{123456789012345.0, "123456789012345"},
                                           FloatText{1234567890123456.0, "1.23456789012346E15"},
                                           FloatText{2147483647.0, "2147483647"}));

TEST(Conversion, FloatToStrUsesTheDecimalSeparatorOfTheSettings) {
  TFormatSettings s;
  s.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(2.5, s), "2,5");
  EXPECT_EQ(StrToFloat("2,5", s), 2.5);
  EXPECT_FALSE(TryStrToFloat("2.5", s));
}

struct IntText {
  const char* text;
  std::optional<int32_t> value;
};

class StrToIntCases : public ::testing::TestWithParam<IntText> {};

TEST_P(StrToIntCases, ParsesOrRefuses) { EXPECT_EQ(TryStrToInt(GetParam().text), GetParam().value); }

// Blanks around a number are accepted but not inside it, and both $ and 0x introduce hexadecimal.
// 2147483648 is one above INT32_MAX, so it must be refused rather than wrapped to a negative
// number.
INSTANTIATE_TEST_SUITE_P(Conversion, StrToIntCases,
                         ::testing::Values(IntText{"42", 42}, IntText{"  -7 ", -7}, IntText{"+5", 5},
                                           IntText{"$FF", 255}, IntText{"0x10", 16}, IntText{"2147483647", 2147483647},
                                           IntText{"-2147483648", INT32_MIN}, IntText{"2147483648", std::nullopt},
                                           IntText{"", std::nullopt}, IntText{"12a", std::nullopt},
                                           IntText{"1 2", std::nullopt}, IntText{"-", std::nullopt},
                                           IntText{"1.0", std::nullopt}));

TEST(Conversion, StrToIntFailsWithTheRunTimeText) {
  try {
    StrToInt("12x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12x' is not a valid integer value");
  }
}

TEST(Conversion, StrToInt64TakesTheWholeRange) {
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808"));
}

TEST(Conversion, StrToFloatFailsWithTheRunTimeText) {
  // "1e999" is well formed but too large for a double, and it must fail with the same text as
  // malformed input.
  for (const char* bad : {"", "abc", "1e", "1.2.3", "--1", "1e999"}) {
    try {
      StrToFloat(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid floating point value");
    }
  }
  EXPECT_EQ(StrToFloat(" 1.25E2 "), 125);
  EXPECT_EQ(StrToFloat(".5"), 0.5);
  EXPECT_EQ(StrToFloat("-3."), -3);
}

TEST(Conversion, CurrencyKeepsFourDecimalsExactly) {
  // Units counts ten-thousandths, so 12.3456 is held as 123456.
  EXPECT_EQ(StrToCurr("12.3456").Units, 123456);
  EXPECT_EQ(StrToCurr("0.00005").Units, 1);  // the fifth decimal rounds
  EXPECT_EQ(StrToCurr("-1.5").Units, -15000);
  EXPECT_EQ(CurrToStr(TCurrency{123450}), "12.345");
  EXPECT_EQ(CurrToStr(TCurrency{-10000}), "-1");
  // INT64_MIN has no positive counterpart in 64 bits, so formatting cannot simply negate the value
  // and print a minus sign.
  EXPECT_EQ(CurrToStr(TCurrency{INT64_MIN}), "-922337203685477.5808");
  EXPECT_FALSE(TryFloatToCurr(1e300));
  EXPECT_EQ(TryFloatToCurr(1.23456)->Units, 12346);
  // Rounding mirrors the positive case: -12345.6 units become -12346.
  EXPECT_EQ(TryFloatToCurr(-1.23456)->Units, -12346);
  EXPECT_THROW(StrToCurr("x"), EConvertError);
}

TEST(Conversion, FormatTextFillsPlaceholdersInOrder) {
  EXPECT_EQ(FormatText(SFieldRangeError, {70000.0, "TopicID", 0.0, 65535.0}),
            "70000 is not a valid value for field 'TopicID'. The allowed range is 0 to 65535");
  EXPECT_EQ(FormatText("%d%% of %s", {50, "x"}), "50% of x");
  EXPECT_EQ(FormatText("List index out of bounds (%d)", {-1}), "List index out of bounds (-1)");
  // Missing arguments leave nothing behind and read nothing.
  EXPECT_EQ(FormatText("a %s b %s", {"1"}), "a 1 b ");
}

TEST(Conversion, SilentAbortIsNotAReportableError) {
  bool reported = false;
  SetApplicationExceptionHandler([&](const std::exception&) { reported = true; });
  try {
    Abort();
  } catch (...) {
    // The call takes no argument, so it must run inside the catch block, while the exception is
    // still the current one.
    HandleApplicationException();
  }
  EXPECT_FALSE(reported);
  try {
    DatabaseError("boom");
  } catch (...) {
    HandleApplicationException();
  }
  EXPECT_TRUE(reported);
  // The handler refers to a local variable and must not outlive this test.
  SetApplicationExceptionHandler(nullptr);
  EXPECT_THROW(Abort(), EAbort);
  // Kept in a variable because the comma between the template arguments would split the macro's
  // argument.
  bool isRuntime = std::is_base_of_v<std::runtime_error, EAbort>;
  EXPECT_FALSE(isRuntime);
}

}  // namespace
