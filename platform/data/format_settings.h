// The conventions used when values become text and text becomes values. A
// dataset carries one set for its fields; the defaults are the plain ones.
//
// Date and time formats use these tokens: d dd (day), m mm (month; minutes
// right after an hour token), yy yyyy (year), h hh (hour), n nn (minute),
// s ss (second), z zzz (millisecond), am/pm a/p ampm (12-hour clock with a
// marker), / (DateSeparator), : (TimeSeparator), c (short date, then long
// time unless midnight), text in quotes copied as is.
#pragma once

#include <string>

namespace platform {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "m/d/yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  int CurrencyDecimals = 2;
  // Two-digit years fall within this many years before the current year and
  // the years after it up to a century; 0 puts them in the current century.
  int TwoDigitYearCenturyWindow = 50;
};

}  // namespace platform
