// Conversion of texts to field values under a set of format settings: the
// default, minimum and maximum texts of field descriptors, checked when a
// table is created and converted when records are initialised or validated.
//
// Callers pass the settings explicitly; inside the engine these are the
// table's, applied for the conversion by a TFormatSettingsScope and read back
// through ProcessFormatSettings().
//
// Grammar (blanks around the whole text are ignored, letters in any case):
//   date       one to three numbers separated by the date separator, in the
//              order of d, M and y in the short date format; two numbers give
//              day and month of the current year; a year of one or two digits
//              falls in 1950..2049
//   time       hour [sep minute [sep second [("." | decimal sep) millis]]]
//              followed or preceded by the AM or PM string (or "AM"/"PM");
//              hour alone only with AM/PM; hours 0..23, or 0..12 with AM/PM
//   date-time  a date, a time, or a date, blanks and a time
//   integer    [+|-] decimal digits, or "$" and hexadecimal digits
//   number     [+|-] digits [decimal sep digits] [e [+|-] digits], with at
//              least one digit before the exponent; no thousands separators
#pragma once

#include <cstdint>
#include <string_view>

#include "language.h"

namespace kelmar {

bool TextToDate(std::string_view text, const TFormatSettings& settings, int32_t& dayNumber);
bool TextToTime(std::string_view text, const TFormatSettings& settings, int32_t& milliseconds);
// A time alone lies on day 0 of the date-time scale (30 December 1899).
bool TextToDateTime(std::string_view text, const TFormatSettings& settings, double& timeStamp);
bool TextToInteger(std::string_view text, int64_t& value);
bool TextToFloat(std::string_view text, const TFormatSettings& settings, double& value);
// value * 10000 rounded half away from zero to scale decimal places (at most
// 4); false when it does not fit a signed 64-bit integer.
bool TextToCurrency(std::string_view text, const TFormatSettings& settings, int scale, int64_t& units);

// value * 10000 rounded to scale places, reading the double as the shortest
// decimal that converts back to it (so 1.005 rounds to 1.01 at scale 2).
// False for a value out of range or not finite.
bool EncodeBCD(double value, int scale, int64_t& units);

// Whether text may serve as default, minimum or maximum of a field of type:
// empty always; "DATE" or a date (etDate); "TIME" or a time (etTime); "NOW",
// "DATE", "TIME" or a date-time (etTimeStamp); "TRUE" or "FALSE" (etBoolean);
// an integer in range (etSmallInt, etInteger, etWord); a number (etFloat);
// a currency number (etBCD); anything for the other types.
bool IsValidFieldText(uint8_t type, std::string_view text, const TFormatSettings& settings);

}  // namespace kelmar
