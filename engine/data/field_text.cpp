/*
 * Parses user-style text into day numbers, milliseconds, integers, doubles and ten-thousandths,
 * reporting failure by a false return. Dates and times are split at their separator, each part
 * read by ParseNumber, and the numbers checked before they are encoded. Decimal numbers pass
 * through ParseDecimal into a TDecimal, which then becomes a double or, by pure integer
 * arithmetic, a currency amount. IsValidFieldText runs the same parsers and drops their results,
 * so checking and converting follow one grammar. Nothing is kept between calls; apart from the
 * arguments, just the current local year affects a result.
 */
#include "field_text.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "engine_field_types.h"
#include "field_value.h"

namespace kelmar {

namespace {

// Strips spaces alone: a tab stays and makes the number parsers fail. The result is a view into
// the caller's characters, so it must not outlive them.
std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// ASCII letters alone change, whatever the locale; other bytes of a localised AM or PM string must
// match exactly.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of 1..digitsMax decimal digits, nothing else.
bool ParseNumber(std::string_view text, size_t digitsMax, int& value) {
  // The length limit also keeps value from overflowing an int, since callers pass at most 4. On
  // failure value may hold a partial number, so read it after true only.
  if (text.empty() || text.size() > digitsMax) return false;
  value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Gives at least one part, even for empty text, which lets TextToTime read parts[0] unchecked.
// Adjacent separators give an empty part ("1//2" gives "1", "", "2"), which ParseNumber then
// rejects.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

enum class DatePart { Day, Month, Year };

// The order of day, month and year in a short date format; month, day, year
// when the format does not say.
std::vector<DatePart> DateOrder(std::string_view format) {
  // Index of the first d, M and y in the format, -1 while unseen; repeats of a letter do not move
  // it. "dd.mm.yyyy" gives 0, 3 and 6.
  int day = -1, month = -1, year = -1;
  bool quoted = false;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = UpperAscii(format[i]);
    if (format[i] == '\'' || format[i] == '"') {
      quoted = !quoted;
      continue;
    }
    // A letter inside quotes is literal text and must not count as a date part.
    if (quoted) continue;
    int position = static_cast<int>(i);
    if (c == 'D' && day < 0) day = position;
    if (c == 'M' && month < 0) month = position;
    if (c == 'Y' && year < 0) year = position;
  }
  if (day < 0 || month < 0 || year < 0) return {DatePart::Month, DatePart::Day, DatePart::Year};
  std::vector<std::pair<int, DatePart>> parts = {
      {day, DatePart::Day}, {month, DatePart::Month}, {year, DatePart::Year}};
  std::vector<DatePart> order;
  // Takes the part with the lowest position each time. "yyyy-mm-dd" has year 0, month 5, day 8,
  // hence year, month, day. Positions cannot tie, as one character matches one letter.
  while (!parts.empty()) {
    size_t best = 0;
    for (size_t i = 1; i < parts.size(); ++i) {
      if (parts[i].first < parts[best].first) best = i;
    }
    order.push_back(parts[best].second);
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(best));
  }
  return order;
}

int CurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Uses the local time zone, so around New Year the result follows local midnight, not UTC.
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// Strips an AM or PM marker at either end; answers 0 none, 1 AM, 2 PM.
int StripDayHalf(std::string_view& text, const TFormatSettings& settings) {
  // AM markers sit at even places and PM markers at odd ones; the computation of half below
  // depends on that order. The strings of the settings are tried before the plain English ones.
  const std::string_view candidates[] = {settings.TimeAMString, settings.TimePMString, "AM", "PM"};
  for (int i = 0; i < 4; ++i) {
    std::string_view marker = candidates[i];
    // An empty marker would match any text and wrongly report a half. A text no longer than the
    // marker would leave no hour behind.
    if (marker.empty() || text.size() <= marker.size()) continue;
    int half = i % 2 == 0 ? 1 : 2;
    if (EqualsIgnoringCase(text.substr(text.size() - marker.size()), marker)) {
      text = Trim(text.substr(0, text.size() - marker.size()));
      return half;
    }
    if (EqualsIgnoringCase(text.substr(0, marker.size()), marker)) {
      text = Trim(text.substr(marker.size()));
      return half;
    }
  }
  return 0;
}

// A decimal number as digits (leading zeros removed) times 10^exponent.
struct TDecimal {
  // Stays set for a zero value, which is how TextToFloat comes to return -0.0 for "-0".
  bool Negative = false;
  // Empty means zero. "-12.50" is held as Negative, "1250" and exponent -2; trailing zeros are
  // kept.
  std::string Digits;
  int64_t Exponent = 0;
};

bool ParseDecimal(std::string_view text, char decimalSeparator, TDecimal& out) {
  text = Trim(text);
  out = TDecimal{};
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out.Negative = text[i++] == '-';
  // Counts digits on both sides of the separator, so "5." and ".5" pass while a lone separator or
  // sign fails.
  size_t mantissaDigits = 0;
  while (i < text.size() && IsDigit(text[i])) {
    out.Digits += text[i++];
    ++mantissaDigits;
  }
  if (i < text.size() && text[i] == decimalSeparator) {
    ++i;
    while (i < text.size() && IsDigit(text[i])) {
      out.Digits += text[i++];
      --out.Exponent;
      ++mantissaDigits;
    }
  }
  if (mantissaDigits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    size_t start = i;
    int64_t exponent = 0;
    while (i < text.size() && IsDigit(text[i])) {
      // Beyond a million the value is zero or out of range either way.
      if (exponent < 1000000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    // An exponent mark needs digits after it: "1e" and "1e+" are refused.
    if (i == start) return false;
    out.Exponent += negative ? -exponent : exponent;
  }
  // Whatever is left over, such as a thousands separator or an inner blank, makes the text
  // invalid.
  if (i != text.size()) return false;
  // Leading zeros go because the callers judge the size of the value by its digit count. "0.05e3"
  // collects "005" with exponent -2 + 3 = 1, and ends as "5" times 10^1. Zero gets exponent 0 so
  // that "0e99" is not taken for a huge number.
  size_t firstNonZero = out.Digits.find_first_not_of('0');
  if (firstNonZero == std::string::npos) {
    out.Digits.clear();
    out.Exponent = 0;
  } else {
    out.Digits.erase(0, firstNonZero);
  }
  return true;
}

// round(value * 10^scale) * 10^(4 - scale), halves away from zero.
bool DecimalToCurrency(const TDecimal& decimal, int scale, int64_t& units) {
  if (scale < 0) scale = 0;
  if (scale > kMaxBCDScale) scale = kMaxBCDScale;
  using Wide = unsigned __int128;
  // The negative side reaches one further, to 2^63. With magnitude held to this limit, the later
  // multiplications by ten cannot overflow 128 bits.
  const Wide limit = decimal.Negative ? Wide{1} << 63 : (Wide{1} << 63) - 1;
  Wide magnitude = 0;
  if (!decimal.Digits.empty()) {
    // shift is the power of ten left after scaling, keep the number of leading digits before the
    // rounding point. 12.345 at scale 2 has digits "12345" and exponent -3, so shift is -1 and
    // keep 4: 1234 is read, the next digit 5 raises it to 1235, and two more tens give 123500.
    int64_t shift = decimal.Exponent + scale;
    int64_t keep = static_cast<int64_t>(decimal.Digits.size()) + (shift < 0 ? shift : 0);
    // The first digit is not zero, so more than 40 added zeros are far out of range; leaving here
    // avoids a long loop.
    if (shift > 40) return false;
    for (int64_t k = 0; k < keep; ++k) {
      magnitude = magnitude * 10 + static_cast<unsigned>(decimal.Digits[static_cast<size_t>(k)] - '0');
      if (magnitude > limit) return false;
    }
    for (int64_t k = 0; k < shift; ++k) {
      magnitude *= 10;
      if (magnitude > limit) return false;
    }
    // The first dropped digit alone decides, as halves go away from zero. With keep 0 it may still
    // round up: 0.006 at scale 2 becomes 0.01. A negative keep means less than a tenth of the last
    // place, which rounds to zero.
    if (keep >= 0 && keep < static_cast<int64_t>(decimal.Digits.size()) &&
        decimal.Digits[static_cast<size_t>(keep)] >= '5') {
      magnitude += 1;
    }
    // Brings the rounded number back to ten-thousandths. The limit is tested again afterwards
    // because rounding and these steps may both pass it.
    for (int k = scale; k < kMaxBCDScale; ++k) magnitude *= 10;
    if (magnitude > limit) return false;
  }
  // Negating while unsigned lets a magnitude of 2^63 become the lowest int64 without signed
  // overflow.
  units = decimal.Negative ? static_cast<int64_t>(Wide{0} - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace

bool TextToDate(std::string_view text, const TFormatSettings& settings, int32_t& dayNumber) {
  text = Trim(text);
  std::vector<std::string_view> parts = Split(text, settings.DateSeparator);
  if (parts.size() < 2 || parts.size() > 3) return false;
  std::vector<DatePart> order = DateOrder(settings.ShortDateFormat);
  // Without a year the order shrinks to day and month as the format places them, matching the two
  // parts, and year keeps the current one.
  if (parts.size() == 2) std::erase(order, DatePart::Year);
  int day = 0, month = 0, year = CurrentYear();
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = Trim(parts[i]);
    int value = 0;
    if (!ParseNumber(part, order[i] == DatePart::Year ? 4 : 2, value)) return false;
    switch (order[i]) {
      case DatePart::Day: day = value; break;
      case DatePart::Month: month = value; break;
      // The number of digits typed decides, not the value: "49" is 2049, "50" is 1950, but "0049"
      // is year 49.
      case DatePart::Year: year = part.size() <= 2 ? (value < 50 ? 2000 + value : 1900 + value) : value; break;
    }
  }
  // EncodeDate does no checking of its own. dayNumber is written on success only, so a failed call
  // leaves the caller's value alone.
  if (!IsValidDate(year, month, day)) return false;
  dayNumber = EncodeDate(year, month, day);
  return true;
}

bool TextToTime(std::string_view text, const TFormatSettings& settings, int32_t& milliseconds) {
  text = Trim(text);
  // The marker must go before the split, or it would stick to the first or last number.
  int half = StripDayHalf(text, settings);
  std::vector<std::string_view> parts = Split(text, settings.TimeSeparator);
  // A bare number counts as a time only with a marker: "3 PM" is accepted, "3" is not.
  if (parts.size() > 3 || (parts.size() == 1 && half == 0)) return false;
  int hour = 0, minute = 0, second = 0, millis = 0;
  if (!ParseNumber(Trim(parts[0]), 2, hour)) return false;
  if (parts.size() >= 2 && !ParseNumber(Trim(parts[1]), 2, minute)) return false;
  if (parts.size() == 3) {
    std::string_view seconds = Trim(parts[2]);
    // A point is accepted before the milliseconds even where the settings use another decimal
    // separator.
    size_t dot = seconds.find_first_of(std::string{'.', settings.DecimalSeparator});
    if (dot != std::string_view::npos) {
      std::string_view fraction = seconds.substr(dot + 1);
      if (!ParseNumber(fraction, 3, millis)) return false;
      // Digits are a fraction of a second, so short ones are scaled up: ".5" is 500 ms and ".05"
      // is 50 ms.
      for (size_t k = fraction.size(); k < 3; ++k) millis *= 10;
      seconds = seconds.substr(0, dot);
    }
    if (!ParseNumber(seconds, 2, second)) return false;
  }
  if (half != 0) {
    if (hour > 12) return false;
    // Twelve counts as hour 0 of its half: 12:30 AM becomes 0:30, and 12:30 PM becomes 0:30 plus
    // 12 hours, or 45000000 ms.
    if (hour == 12) hour = 0;
    if (half == 2) hour += 12;
  }
  if (!IsValidTime(hour, minute, second, millis)) return false;
  milliseconds = EncodeTime(hour, minute, second, millis);
  return true;
}

bool TextToDateTime(std::string_view text, const TFormatSettings& settings, double& timeStamp) {
  text = Trim(text);
  int32_t day = 0;
  int32_t millis = 0;
  if (TextToDate(text, settings, day)) {
    timeStamp = EncodeTimeStamp(day, 0);
    return true;
  }
  // Tried on the whole text before splitting, because a lone time such as "3:15 PM" holds a blank
  // itself.
  if (TextToTime(text, settings, millis)) {
    timeStamp = EncodeTimeStamp(kDateTimeScaleOrigin, millis);
    return true;
  }
  // Splits at the first blank, so the date part cannot contain one, while the time part may, as in
  // "1/2/2020 3:15 PM".
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  if (!TextToDate(text.substr(0, blank), settings, day) || !TextToTime(text.substr(blank + 1), settings, millis)) {
    return false;
  }
  timeStamp = EncodeTimeStamp(day, millis);
  return true;
}

bool TextToInteger(std::string_view text, int64_t& value) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    // The sign comes before the base prefix: "-$10" is -16.
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text[0] == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  // from_chars takes no sign for an unsigned type and skips no blanks, so "--5" and "- 5" fail.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // Applies to hexadecimal too: "$FFFFFFFFFFFFFFFF" is refused, not read as -1.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool TextToFloat(std::string_view text, const TFormatSettings& settings, double& value) {
  TDecimal decimal;
  if (!ParseDecimal(text, settings.DecimalSeparator, decimal)) return false;
  if (decimal.Digits.empty()) {
    value = decimal.Negative ? -0.0 : 0.0;
    return true;
  }
  // Rewritten without a decimal separator, since from_chars knows only the point: "-12,5" under a
  // comma setting becomes "-125e-1".
  std::string plain = (decimal.Negative ? "-" : "") + decimal.Digits + "e" + std::to_string(decimal.Exponent);
  double parsed = 0;
  auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), parsed);
  if (end != plain.data() + plain.size()) return false;
  // The error does not tell too large from too small, so the digits before the decimal point are
  // counted: "1e400" gives 401 and fails, "1e-400" gives -399 and becomes zero.
  if (error == std::errc::result_out_of_range) {
    // Too small to represent is zero; too large is not a number we accept.
    if (decimal.Exponent + static_cast<int64_t>(decimal.Digits.size()) > 0) return false;
    parsed = decimal.Negative ? -0.0 : 0.0;
  } else if (error != std::errc() || !std::isfinite(parsed)) {
    return false;
  }
  value = parsed;
  return true;
}

// Goes from decimal digits straight to an integer, with no double between, so no binary rounding
// error enters.
bool TextToCurrency(std::string_view text, const TFormatSettings& settings, int scale, int64_t& units) {
  TDecimal decimal;
  return ParseDecimal(text, settings.DecimalSeparator, decimal) && DecimalToCurrency(decimal, scale, units);
}

bool EncodeBCD(double value, int scale, int64_t& units) {
  if (!std::isfinite(value)) return false;
  char buffer[64];
  // Without a format to_chars writes the shortest text that reads back as the same double, with a
  // point in any locale. 1.005 arrives as "1.005", keeps 100 at scale 2, is raised to 101 by the 5
  // and is stored as 10100.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return false;
  TDecimal decimal;
  return ParseDecimal(std::string_view(buffer, static_cast<size_t>(end - buffer)), '.', decimal) &&
         DecimalToCurrency(decimal, scale, units);
}

bool IsValidFieldText(uint8_t type, std::string_view text, const TFormatSettings& settings) {
  // Text made of blanks is not empty here: it goes on to the parsers, which refuse it.
  if (text.empty()) return true;
  std::string_view word = Trim(text);
  int32_t day = 0;
  int32_t millis = 0;
  double number = 0;
  int64_t integer = 0;
  switch (type) {
    case etDate: return EqualsIgnoringCase(word, "DATE") || TextToDate(text, settings, day);
    case etTime: return EqualsIgnoringCase(word, "TIME") || TextToTime(text, settings, millis);
    case etTimeStamp:
      return EqualsIgnoringCase(word, "NOW") || EqualsIgnoringCase(word, "DATE") || EqualsIgnoringCase(word, "TIME") ||
             TextToDateTime(text, settings, number);
    case etBoolean: return EqualsIgnoringCase(word, "TRUE") || EqualsIgnoringCase(word, "FALSE");
    // Parsed as 64 bits first, so a number too wide for the field is seen as out of range instead
    // of being cut to fit.
    case etSmallInt: return TextToInteger(text, integer) && integer >= -32768 && integer <= 32767;
    case etInteger:
      return TextToInteger(text, integer) && integer >= std::numeric_limits<int32_t>::min() &&
             integer <= std::numeric_limits<int32_t>::max();
    case etWord: return TextToInteger(text, integer) && integer >= 0 && integer <= 65535;
    case etFloat: return TextToFloat(text, settings, number);
    // No field scale is passed in, so the range is checked at the finest scale.
    case etBCD: return TextToCurrency(text, settings, kMaxBCDScale, integer);
    default: return true;
  }
}

}  // namespace kelmar
