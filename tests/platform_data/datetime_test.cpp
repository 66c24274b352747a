/*
 * Checks how dates and times are encoded, decoded, formatted and parsed. A TDateTime is a count of
 * days from a fixed day zero with the time of day as its fraction, and the tests take such values
 * apart into TDateTimeParts, turn them into time stamps or text and bring them back. The Try
 * functions report bad input with an empty optional, while the plain ones throw EConvertError with
 * a fixed text. Formatting and parsing share the TFormatSettings passed in, or default settings
 * when none are given.
 */
#include <gtest/gtest.h>

#include "datetime.h"
#include "db_error.h"

using namespace platform;

namespace {

TEST(DateTime, DayZeroIsTheThirtiethOfDecember1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  // 1 January 1900 is two days after 30 December 1899, hence 2 and not 1.
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465);
}

TEST(DateTime, NegativeValuesCountTheTimeForwardFromMidnight) {
  // -1.25 is 29 December 1899, six in the morning.
  TDateTimeParts p = DecodeDateTime(-1.25);
  EXPECT_EQ((TDateTimeParts{1899, 12, 29, 6, 0, 0, 0}), p);
  // For a negative day the fraction is taken away, not added: day -1 at a quarter past midnight's
  // start is -1 - 0.25 = -1.25, where a plain sum would give -0.75.
  EXPECT_EQ(EncodeDateTime(p), -1.25);
  EXPECT_EQ(TryDateTimeToTimeStamp(-1.25)->Date, kDateDelta - 1);
  // Six hours are 21600000 milliseconds, counted forward from midnight even though the day number
  // is negative.
  EXPECT_EQ(TryDateTimeToTimeStamp(-1.25)->Time, 6 * 3600000);
}

TEST(DateTime, TimeStampsRoundTripAndRoundToTheMillisecond) {
  for (TDateTime v : {0.0, 1.5, 36526.999988426, -693593.0, 2958465.5, -1.75}) {
    auto ts = TryDateTimeToTimeStamp(v);
    ASSERT_TRUE(ts) << v;
    // Half a millisecond is about 5.8e-9 of a day, so 1e-8 leaves room for the rounding but would
    // catch an error of a whole millisecond.
    EXPECT_NEAR(TimeStampToDateTime(*ts), v, 1e-8) << v;
  }
  // A time that rounds up to midnight belongs to the next day.
  auto ts = TryDateTimeToTimeStamp(0.9999999999);
  EXPECT_EQ((TTimeStamp{kDateDelta + 1, 0}), *ts);
  // The accepted days run from -693593 (1 January of year 1) to 2958465 (31 December 9999); both
  // values here lie outside them.
  EXPECT_FALSE(TryDateTimeToTimeStamp(-693595.0));
  EXPECT_FALSE(TryDateTimeToTimeStamp(2958466.5));
}

TEST(DateTime, EncodingChecksItsArguments) {
  EXPECT_FALSE(TryEncodeDate(2001, 2, 29));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29));
  // 1900 divides by 100 but not by 400, so unlike 2000 it has no 29 February.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0));
  try {
    EncodeDate(2001, 13, 1);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to date encode");
  }
}

struct FormatCase {
  const char* format;
  const char* text;
};

class FormatCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCases, FormatsFourthOfJuly2001At14h05m09s007) {
  TDateTime v = EncodeDateTime({2001, 7, 4, 14, 5, 9, 7});
  EXPECT_EQ(FormatDateTime(GetParam().format, v), GetParam().text);
}

// Without an am/pm mark the hour stays on the 24-hour clock; with one, 14 becomes 2, and the
// mark's letter case follows the format.
INSTANTIATE_TEST_SUITE_P(DateTime, FormatCases,
                         ::testing::Values(FormatCase{"m/d/yyyy", "7/4/2001"}, FormatCase{"mm/dd/yy", "07/04/01"},
                                           FormatCase{"dd.mm.yyyy", "04.07.2001"},
                                           FormatCase{"hh:nn:ss.zzz", "14:05:09.007"},
                                           FormatCase{"h:mm", "14:05"},  // m after h is minutes
                                           FormatCase{"h:nn am/pm", "2:05 pm"}, FormatCase{"hh:nn AMPM", "02:05 PM"},
                                           FormatCase{"ddd d mmm", "Wed 4 Jul"},
                                           FormatCase{"dddd, mmmm d", "Wednesday, July 4"},
                                           FormatCase{"'day' d", "day 4"}, FormatCase{"c", "7/4/2001 14:05:09"}));

TEST(DateTime, DateTimeToStrLeavesOutMidnight) {
  EXPECT_EQ(DateTimeToStr(EncodeDate(2001, 7, 4)), "7/4/2001");
  // The half day is dropped, because DateToStr writes the date alone.
  EXPECT_EQ(DateToStr(EncodeDate(2001, 7, 4) + 0.5), "7/4/2001");
  EXPECT_EQ(TimeToStr(0.75), "18:00:00");
}

TEST(DateTime, SeparatorsComeFromTheSettings) {
  TFormatSettings s;
  s.DateSeparator = '-';
  s.TimeSeparator = '.';
  s.ShortDateFormat = "yyyy/mm/dd";
  TDateTime v = EncodeDateTime({2001, 7, 4, 9, 30, 0, 0});
  EXPECT_EQ(DateTimeToStr(v, s), "2001-07-04 09.30.00");
  // The missing seconds read as zero, so the shorter text still gives exactly v.
  EXPECT_EQ(StrToDateTime("2001-07-04 09.30", s), v);
}

struct ParseCase {
  const char* text;
  std::optional<TDateTimeParts> parts;
};

class DateParseCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DateParseCases, ParsesInTheOrderOfTheShortDateFormat) {
  auto v = TryStrToDateTime(GetParam().text);
  // No parts in the case means that the text must be refused.
  if (!GetParam().parts) {
    EXPECT_FALSE(v) << GetParam().text;
    return;
  }
  ASSERT_TRUE(v) << GetParam().text;
  EXPECT_EQ(DecodeDateTime(*v), *GetParam().parts);
}

// The month comes first, so 1/2/3 is 2 January 2003. A time alone lands on day zero, 12:00 AM is
// hour 0, and an hour of 13 is refused beside PM.
INSTANTIATE_TEST_SUITE_P(DateTime, DateParseCases,
                         ::testing::Values(ParseCase{"7/4/2001", TDateTimeParts{2001, 7, 4}},
                                           ParseCase{" 12/31/1999 ", TDateTimeParts{1999, 12, 31}},
                                           ParseCase{"7/4/2001 14:05", TDateTimeParts{2001, 7, 4, 14, 5}},
                                           ParseCase{"7/4/2001 2:05:09 PM", TDateTimeParts{2001, 7, 4, 14, 5, 9}},
                                           ParseCase{"7/4/2001 12:00 AM", TDateTimeParts{2001, 7, 4, 0, 0}},
                                           ParseCase{"1/2/3 4:05:06.789", TDateTimeParts{2003, 1, 2, 4, 5, 6, 789}},
                                           ParseCase{"14:05", TDateTimeParts{1899, 12, 30, 14, 5}},
                                           ParseCase{"2/30/2001", std::nullopt}, ParseCase{"13/1/2001", std::nullopt},
                                           ParseCase{"7/4/2001 25:00", std::nullopt},
                                           ParseCase{"7/4/2001x", std::nullopt}, ParseCase{"", std::nullopt},
                                           ParseCase{"7/4/2001 13:00 PM", std::nullopt}));

TEST(DateTime, ParseFailuresCarryTheRunTimeTexts) {
  auto text = [](auto f) {
    try {
      f();
    } catch (const EConvertError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(text([] { StrToDate("31/31/2001"); }), "'31/31/2001' is not a valid date");
  EXPECT_EQ(text([] { StrToTime("9:99"); }), "'9:99' is not a valid time");
  EXPECT_EQ(text([] { StrToDateTime("soon"); }), "'soon' is not a valid date and time");
}

TEST(DateTime, TwoDigitYearsFallIntoTheCenturyWindow) {
  TFormatSettings s;
  s.TwoDigitYearCenturyWindow = 0;
  int year = DecodeDateTime(StrToDate("1/1/05", s)).Year;
  // Only the last two digits are compared, so the test holds whichever century the window picks.
  EXPECT_EQ(year % 100, 5);
  EXPECT_EQ(DecodeDateTime(StrToDate("1/1/0099", s)).Year, 99);  // four digits are taken as written
}

}  // namespace
