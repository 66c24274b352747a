/*
 * Checks how text typed for a field becomes a stored value, and the number scales those values
 * use. The day number and BCD rounding tests pin the scales first, without the fixture; the
 * fixture tests then parse text and use EncodeDate, EncodeTime and EncodeTimeStamp to work out
 * many of the expected results. The converters report success as a bool and deliver the value
 * through a reference, so each success is asserted before the value is read.
 */
#include "field_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "engine_field_types.h"
#include "field_value.h"
#include "language.h"
#include "session.h"

namespace kelmar {
namespace {

// Starts the engine for each test and offers two format settings. The german one begins as a copy
// of us, so whatever it does not override is the same in both, and a differing result comes from
// the date order or the separators.
class FieldTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeEngine();
    us = BuildFormatSettings(0, 0);
    german = us;
    german.DateSeparator = '.';
    german.ShortDateFormat = "dd.MM.yyyy";
    german.DecimalSeparator = ',';
    german.ThousandSeparator = '.';
  }
  void TearDown() override { ShutdownEngine(); }

  TFormatSettings us;
  TFormatSettings german;
};

TEST(DayNumbers, CountFromFirstJanuaryOfYearOne) {
  EXPECT_EQ(EncodeDate(1, 1, 1), 1);
  EXPECT_EQ(EncodeDate(1, 12, 31), 365);
  EXPECT_EQ(EncodeDate(1899, 12, 30), kDateTimeScaleOrigin);
  // 1999 full years give 1999 * 365 + 484 leap days = 730119, and counting from 1 makes this day
  // 730120.
  EXPECT_EQ(EncodeDate(2000, 1, 1), 730120);
  EXPECT_EQ(EncodeDate(2000, 3, 1) - EncodeDate(2000, 2, 28), 2);  // 2000 is a leap year
  EXPECT_EQ(EncodeDate(1900, 3, 1) - EncodeDate(1900, 2, 28), 1);  // 1900 is not
  // Round trips at the edges: 365 and 366 are the last day of year 1 and the first of year 2, and
  // 3652059 is 31 December 9999.
  for (int32_t day : {1, 365, 366, 693594, 730120, 3652059}) {
    TCalendarDate date = DecodeDate(day);
    EXPECT_EQ(EncodeDate(date.Year, date.Month, date.Day), day);
  }
  TCalendarDate last = DecodeDate(EncodeDate(9999, 12, 31));
  EXPECT_EQ(last.Year, 9999);
  EXPECT_EQ(last.Month, 12);
  EXPECT_EQ(last.Day, 31);
  EXPECT_FALSE(IsValidDate(1999, 2, 29));
  EXPECT_TRUE(IsValidDate(2000, 2, 29));
  EXPECT_FALSE(IsValidDate(0, 1, 1));
}

TEST(DayNumbers, TimeStampIsDayTimesMillisecondsPerDayPlusTime) {
  // 3600000 + 120000 + 3000 + 4 milliseconds.
  EXPECT_EQ(EncodeTime(1, 2, 3, 4), 3723004);
  EXPECT_DOUBLE_EQ(EncodeTimeStamp(730120, 3723004), 730120.0 * 86400000.0 + 3723004.0);
}

// Both amounts count ten-thousandths, so 12345 means 1.2345; scale is the number of decimals to
// keep.
struct BcdCase {
  int64_t units;
  int scale;
  int64_t expected;
};

TEST(BcdRounding, NearestMultipleOfTheScaleQuantumHalvesAwayFromZero) {
  // Scale 2 keeps multiples of 100, so 12345 drops to 12300 while the half 12350 moves up to
  // 12400. Scales of 4 and above, even 255, leave the value alone.
  const BcdCase cases[] = {
      {12345, 4, 12345}, {12345, 3, 12350},   {12344, 3, 12340},   {-12345, 3, -12350}, {12345, 2, 12300},
      {12350, 2, 12400}, {-12350, 2, -12400}, {-12349, 2, -12300}, {15000, 1, 15000},   {15499, 1, 15000},
      {15500, 1, 16000}, {-15500, 1, -16000}, {5000, 0, 10000},    {4999, 0, 0},        {-5000, 0, -10000},
      {-4999, 0, 0},     {12345, 5, 12345},   {12345, 255, 12345}, {0, 0, 0},           {0, 3, 0},
      {1, 0, 0},         {-1, 0, 0},
  };
  for (const BcdCase& c : cases) {
    EXPECT_EQ(RoundBCD(c.units, c.scale), c.expected) << c.units << " at scale " << c.scale;
  }
}

TEST(BcdRounding, StaysInRangeAtTheLimits) {
  const int64_t max = std::numeric_limits<int64_t>::max();  // ...5807
  const int64_t min = std::numeric_limits<int64_t>::min();  // ...5808
  // The nearest multiple of 10000 lies beyond the int64_t range here, as the remainder 5807 would
  // round up. The result is the multiple on the side of zero instead.
  EXPECT_EQ(RoundBCD(max, 0), max - 5807);
  EXPECT_EQ(RoundBCD(min, 0), min + 5808);
  EXPECT_EQ(RoundBCD(max, 4), max);
}

TEST(BcdRounding, DoublesRoundAsTheirShortestDecimal) {
  int64_t units = 0;
  // The double nearest to 1.005 is slightly below it, so rounding the binary value would give
  // 1.00. Working from the shortest decimal gives 1.01, or 10100 units.
  ASSERT_TRUE(EncodeBCD(1.005, 2, units));
  EXPECT_EQ(units, 10100);
  ASSERT_TRUE(EncodeBCD(2.675, 2, units));
  EXPECT_EQ(units, 26800);
  ASSERT_TRUE(EncodeBCD(-0.5, 0, units));
  EXPECT_EQ(units, -10000);
  ASSERT_TRUE(EncodeBCD(12.34567, 9, units));
  EXPECT_EQ(units, 123457);
  // Going through 4 places would turn 49.5 units into 50, and then 0.0050 into 0.01.
  ASSERT_TRUE(EncodeBCD(0.00495, 2, units));  // rounded once, not first to 4 places
  EXPECT_EQ(units, 0);
  EXPECT_FALSE(EncodeBCD(1e300, 2, units));
  EXPECT_FALSE(EncodeBCD(std::numeric_limits<double>::infinity(), 2, units));
}

TEST_F(FieldTextTest, CurrencyTexts) {
  int64_t units = 0;
  ASSERT_TRUE(TextToCurrency("12.345", us, 2, units));
  EXPECT_EQ(units, 123500);
  // This is half a unit, which rounds away from zero to -1.
  ASSERT_TRUE(TextToCurrency("-0.00005", us, 4, units));
  EXPECT_EQ(units, -1);
  ASSERT_TRUE(TextToCurrency(" 1e3 ", us, 4, units));
  EXPECT_EQ(units, 10000000);
  ASSERT_TRUE(TextToCurrency("12,5", german, 4, units));
  EXPECT_EQ(units, 125000);
  // The largest amount has to come out exact to the last unit. Doubles of this size are 0.125
  // apart, so a detour through one would lose the final digits.
  ASSERT_TRUE(TextToCurrency("922337203685477.5807", us, 4, units));
  EXPECT_EQ(units, std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(TextToCurrency("922337203685477.5808", us, 4, units));
  EXPECT_FALSE(TextToCurrency("12,5", us, 4, units));
  EXPECT_FALSE(TextToCurrency("$12", us, 4, units));
  EXPECT_FALSE(TextToCurrency("1e999999999", us, 4, units));
}

TEST_F(FieldTextTest, DatesFollowTheShortDateOrderAndSeparator) {
  int32_t day = 0;
  ASSERT_TRUE(TextToDate("12/31/1999", us, day));
  EXPECT_EQ(day, EncodeDate(1999, 12, 31));
  // Two-digit years can land in either century: 04 becomes 2004, and 75 below becomes 1975.
  ASSERT_TRUE(TextToDate(" 2/3/04 ", us, day));
  EXPECT_EQ(day, EncodeDate(2004, 2, 3));
  ASSERT_TRUE(TextToDate("2/3/75", us, day));
  EXPECT_EQ(day, EncodeDate(1975, 2, 3));
  // A month of 31 is refused; the parser does not fall back to reading the day first.
  EXPECT_FALSE(TextToDate("31/12/1999", us, day));
  EXPECT_FALSE(TextToDate("2/30/2000", us, day));
  EXPECT_FALSE(TextToDate("12.31.1999", us, day));
  ASSERT_TRUE(TextToDate("31.12.1999", german, day));
  EXPECT_EQ(day, EncodeDate(1999, 12, 31));
  EXPECT_FALSE(TextToDate("12/31/1999", german, day));
  EXPECT_FALSE(TextToDate("", us, day));
  EXPECT_FALSE(TextToDate("1/2/3/4", us, day));
}

TEST_F(FieldTextTest, Times) {
  int32_t ms = 0;
  ASSERT_TRUE(TextToTime("10:30", us, ms));
  EXPECT_EQ(ms, EncodeTime(10, 30, 0, 0));
  ASSERT_TRUE(TextToTime("10:30:15 PM", us, ms));
  EXPECT_EQ(ms, EncodeTime(22, 30, 15, 0));
  ASSERT_TRUE(TextToTime("12:00 am", us, ms));
  EXPECT_EQ(ms, 0);
  // An hour alone is enough when AM or PM follows, whereas the bare "10" below is refused.
  ASSERT_TRUE(TextToTime("7 PM", us, ms));
  EXPECT_EQ(ms, EncodeTime(19, 0, 0, 0));
  // The digits after the point are a fraction of a second, so .5 is 500 ms and not 5.
  ASSERT_TRUE(TextToTime("23:59:59.5", us, ms));
  EXPECT_EQ(ms, EncodeTime(23, 59, 59, 500));
  EXPECT_FALSE(TextToTime("24:00", us, ms));
  EXPECT_FALSE(TextToTime("13:00 PM", us, ms));
  EXPECT_FALSE(TextToTime("10", us, ms));
  EXPECT_FALSE(TextToTime("10:60", us, ms));
}

TEST_F(FieldTextTest, DateTimesAcceptDateTimeOrBoth) {
  double stamp = 0;
  ASSERT_TRUE(TextToDateTime("12/31/1999 10:30", us, stamp));
  EXPECT_DOUBLE_EQ(stamp, EncodeTimeStamp(EncodeDate(1999, 12, 31), EncodeTime(10, 30, 0, 0)));
  ASSERT_TRUE(TextToDateTime("12/31/1999", us, stamp));
  EXPECT_DOUBLE_EQ(stamp, EncodeTimeStamp(EncodeDate(1999, 12, 31), 0));
  // A time without a date is placed on day kDateTimeScaleOrigin, 30 December 1899.
  ASSERT_TRUE(TextToDateTime("10:30", us, stamp));
  EXPECT_DOUBLE_EQ(stamp, EncodeTimeStamp(kDateTimeScaleOrigin, EncodeTime(10, 30, 0, 0)));
  EXPECT_FALSE(TextToDateTime("12/31/1999 25:00", us, stamp));
}

TEST_F(FieldTextTest, Numbers) {
  int64_t integer = 0;
  ASSERT_TRUE(TextToInteger(" -42 ", integer));
  EXPECT_EQ(integer, -42);
  // A leading $ marks hexadecimal here, while TextToCurrency refuses "$12".
  ASSERT_TRUE(TextToInteger("$FF", integer));
  EXPECT_EQ(integer, 255);
  EXPECT_FALSE(TextToInteger("4 2", integer));
  EXPECT_FALSE(TextToInteger("99999999999999999999", integer));
  double number = 0;
  ASSERT_TRUE(TextToFloat("-1.5e3", us, number));
  EXPECT_DOUBLE_EQ(number, -1500.0);
  ASSERT_TRUE(TextToFloat("2,25", german, number));
  EXPECT_DOUBLE_EQ(number, 2.25);
  EXPECT_FALSE(TextToFloat("1,000.5", us, number));
  EXPECT_FALSE(TextToFloat("1e400", us, number));
  EXPECT_FALSE(TextToFloat("e5", us, number));
  EXPECT_FALSE(TextToFloat("nan", us, number));
}

struct TextCase {
  uint8_t type;
  const char* text;
  bool valid;
};

TEST_F(FieldTextTest, ValidityOfDefaultMinimumAndMaximumTexts) {
  // Keywords match in any letter case but must suit the type: DATE fails for a time field, and NOW
  // fails for a date field. Integer rows sit on the edges of their type's range.
  const TextCase cases[] = {
      {etDate, "", true},
      {etDate, "DATE", true},
      {etDate, "date", true},
      {etDate, "12/31/1999", true},
      {etDate, "NOW", false},
      {etDate, "12/32/1999", false},
      {etTime, "TIME", true},
      {etTime, "10:30 pm", true},
      {etTime, "DATE", false},
      {etTimeStamp, "NOW", true},
      {etTimeStamp, "Date", true},
      {etTimeStamp, "time", true},
      {etTimeStamp, "1/2/2003 4:05", true},
      {etTimeStamp, "soon", false},
      {etBoolean, "TRUE", true},
      {etBoolean, "false", true},
      {etBoolean, "yes", false},
      {etSmallInt, "-32768", true},
      {etSmallInt, "32768", false},
      {etSmallInt, "1.5", false},
      {etInteger, "2147483647", true},
      {etInteger, "2147483648", false},
      {etWord, "65535", true},
      {etWord, "-1", false},
      {etFloat, "3.25", true},
      {etFloat, "3,25", false},
      {etBCD, "19.99", true},
      {etBCD, "abc", false},
      {etString, "anything at all", true},
      {etBytes, "x", true},
      {etLongWord, "-7", true},
  };
  for (const TextCase& c : cases) {
    // The cast prints the type as a number, since a uint8_t would be streamed as a character.
    EXPECT_EQ(IsValidFieldText(c.type, c.text, us), c.valid) << "type " << int(c.type) << " text \"" << c.text << "\"";
  }
  // Both texts are valid only because of the german separators; "3,25" is refused with us in the
  // table above.
  EXPECT_TRUE(IsValidFieldText(etDate, "31.12.1999", german));
  EXPECT_TRUE(IsValidFieldText(etFloat, "3,25", german));
}

}  // namespace
}  // namespace kelmar
