// Date and time values as day counts: the integral part counts days since
// 30 December 1899, the fraction is the time of day. Before that day the
// integral part is negative and the fraction still counts forward from
// midnight (-1.25 is 29 December 1899, 06:00).
//
// A time stamp is the same moment as two integers: the day number (1 January
// of year 1 is day 1) and the milliseconds since midnight. Date fields hold
// day numbers, time fields milliseconds, date-time fields both as one double.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format_settings.h"

namespace platform {

using TDateTime = double;

inline constexpr int32_t kMSecsPerDay = 86400000;
// Day number of 30 December 1899.
inline constexpr int32_t kDateDelta = 693594;

struct TTimeStamp {
  int32_t Date = 0;  // day number
  int32_t Time = 0;  // milliseconds since midnight
  bool operator==(const TTimeStamp&) const = default;
};

struct TDateTimeParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
  bool operator==(const TDateTimeParts&) const = default;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Years 1..9999. The throwing forms raise EConvertError "Invalid argument to
// date encode" or "... time encode".
std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
TDateTime EncodeDate(int year, int month, int day);
std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(const TDateTimeParts& parts);
// Rounds to the millisecond. A value outside years 1..9999 gives nothing.
std::optional<TDateTimeParts> TryDecodeDateTime(TDateTime value);
TDateTimeParts DecodeDateTime(TDateTime value);

// Rounds to the millisecond; nothing for values outside years 1..9999.
std::optional<TTimeStamp> TryDateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(TTimeStamp stamp);

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings = {});
std::string DateToStr(TDateTime value, const TFormatSettings& settings = {});
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = {});
// Date, then the long time unless the time is midnight.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = {});

// A date is up to three numbers separated by DateSeparator, in the order of
// the day, month and year tokens in ShortDateFormat; without a year the
// current year is taken. A time is hours, minutes and optionally seconds and
// milliseconds separated by TimeSeparator (milliseconds after the decimal
// separator), optionally followed by the AM or PM string.
std::optional<TDateTime> TryStrToDate(std::string_view text, const TFormatSettings& settings = {});
std::optional<TDateTime> TryStrToTime(std::string_view text, const TFormatSettings& settings = {});
std::optional<TDateTime> TryStrToDateTime(std::string_view text, const TFormatSettings& settings = {});
// EConvertError "'%s' is not a valid date" / "... time" / "... date and time".
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings = {});
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings = {});
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings = {});

}  // namespace platform
