// Values carried from an old field into a new field of another type during a
// full rebuild, and the texts those conversions write.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "byte_order.h"
#include "engine_field_types.h"
#include "field_text.h"
#include "field_value.h"
#include "restructure.h"

namespace kelmar {

namespace {

// Only a to z change. Bytes above 127 pass as they are, so comparing words and format letters
// doesn't depend on the process locale.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Cuts blanks only; tabs and line ends stay. The answer is a view into the caller's text, so that
// text must outlive it. Text of nothing but blanks gives an empty view.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

bool SameWord(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (UpperAscii(text[i]) != UpperAscii(word[i])) return false;
  return true;
}

std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// Length of the run of letter c (case ignored) starting at i.
size_t RunOf(std::string_view format, size_t i, char c) {
  // At least 1 when format[i] is the letter c, which is how the formatters use it: adding the
  // answer to their index always moves them on.
  size_t n = 0;
  while (i + n < format.size() && UpperAscii(format[i + n]) == UpperAscii(c)) ++n;
  return n;
}

// Copies a quoted literal starting at format[i]; answers the index after it.
size_t CopyQuoted(std::string_view format, size_t i, std::string& out) {
  const char quote = format[i];
  // The quotes themselves are not copied. With no closing quote the rest of the format is literal
  // and the answer is format.size(), which ends the caller's loop.
  size_t j = i + 1;
  while (j < format.size() && format[j] != quote) out += format[j++];
  return j < format.size() ? j + 1 : j;
}

// Bytes of value cut to or zero-padded up to size.
TFieldValue Resized(std::span<const uint8_t> bytes, size_t size) {
  std::vector<uint8_t> out(size, 0);
  // The smaller of the two lengths bounds the copy: 8 bytes into size 4 keep the first four, 3
  // bytes into size 5 are followed by two zeros.
  std::copy_n(bytes.begin(), std::min(bytes.size(), size), out.begin());
  return TFieldValue(std::move(out));
}

// Nearest integer, halves to even; false when it has no 64-bit value.
bool RoundHalfEven(double value, int64_t& out) {
  // NaN has to go first: it would pass both range comparisons below, and casting it to an integer
  // is undefined.
  if (!std::isfinite(value)) return false;
  // nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5
  // gives 2, 3.5 gives 4.
  const double rounded = std::nearbyint(value);
  // 2^63 itself is out of range; everything below it converts exactly.
  if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0) return false;
  out = static_cast<int64_t>(rounded);
  return true;
}

// A BCD value (units of 1/10000) to the nearest integer, halves to even.
int64_t BCDToInteger(int64_t units) {
  // Division cuts toward zero, so the rest tells whether to step one further away from it. 25000
  // (2.5) has whole 2 and rest 5000 and stays 2, since 2 is even; 35000 gives 4, and -35000 gives
  // -4.
  int64_t whole = units / 10000;
  const int64_t rest = units % 10000;  // same sign as units
  if (rest > 5000 || (rest == 5000 && (whole % 2) != 0)) ++whole;
  if (rest < -5000 || (rest == -5000 && (whole % 2) != 0)) --whole;
  return whole;
}

// An integer value of a new field of an integer type: SmallInt and Word keep
// the low 16 bits; Integer must be in range unless lowBits.
bool IntegerTo(int64_t value, const TFieldDescriptor& to, bool lowBits, TFieldValue& result) {
  switch (to.Type) {
    case etSmallInt:
      result = TFieldValue::FromSmallInt(static_cast<int16_t>(static_cast<uint16_t>(value)));
      return true;
    case etWord: result = TFieldValue::FromWord(static_cast<uint16_t>(value)); return true;
    case etInteger:
      if (!lowBits && (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()))
        return false;
      result = TFieldValue::FromInteger(static_cast<int32_t>(static_cast<uint32_t>(value)));
      return true;
    default: return false;
  }
}

bool BCDTo(int64_t units, const TFieldDescriptor& to, TFieldValue& result) {
  result = TFieldValue::FromBCD(RoundBCD(units, to.Scale));
  return true;
}

bool IntegerToBCD(int64_t value, const TFieldDescriptor& to, TFieldValue& result) {
  // Every 32-bit integer times 10000 fits a 64-bit one.
  return BCDTo(value * 10000, to, result);
}

bool FromString(const TFieldValue& value, const TFieldDescriptor& to, const TFormatSettings& settings,
                TFieldValue& result) {
  const std::string text = value.AsString();
  switch (to.Type) {
    case etDate: {
      int32_t day = 0;
      if (!TextToDate(text, settings, day)) return false;
      result = TFieldValue::FromDate(day);
      return true;
    }
    case etTime: {
      int32_t ms = 0;
      if (!TextToTime(text, settings, ms)) return false;
      result = TFieldValue::FromTime(ms);
      return true;
    }
    case etTimeStamp: {
      double stamp = 0;
      if (!TextToDateTime(text, settings, stamp)) return false;
      result = TFieldValue::FromTimeStamp(stamp);
      return true;
    }
    case etBoolean: {
      const std::string_view word = Trim(text);
      if (SameWord(word, "TRUE"))
        result = TFieldValue::FromBoolean(true);
      else if (SameWord(word, "FALSE"))
        result = TFieldValue::FromBoolean(false);
      else
        return false;
      return true;
    }
    case etSmallInt:
    case etWord:
    case etInteger: {
      int64_t whole = 0;
      if (!TextToInteger(text, whole)) return false;
      return IntegerTo(whole, to, to.Type != etInteger, result);
    }
    case etFloat: {
      double number = 0;
      if (!TextToFloat(text, settings, number)) return false;
      result = TFieldValue::FromFloat(number);
      return true;
    }
    case etBCD: {
      int64_t units = 0;
      if (!TextToCurrency(text, settings, to.Scale, units)) return false;
      result = TFieldValue::FromBCD(units);
      return true;
    }
    case etBytes:
      result = Resized(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), to.PhysicalSize);
      return true;
    default: return false;
  }
}

bool FromInteger(int64_t whole, uint8_t fromType, const TFieldDescriptor& to, TFieldValue& result) {
  switch (to.Type) {
    case etString: result = TFieldValue::FromString(std::to_string(whole)); return true;
    case etBoolean:
      if (fromType == etInteger) return false;
      result = TFieldValue::FromBoolean(whole != 0);
      return true;
    case etSmallInt:
    case etWord:
    case etInteger: return IntegerTo(whole, to, true, result);
    case etFloat: result = TFieldValue::FromFloat(static_cast<double>(whole)); return true;
    case etBCD: return IntegerToBCD(whole, to, result);
    default: return false;
  }
}

}  // namespace

std::string FormatDateText(int32_t dayNumber, const TFormatSettings& settings) {
  if (dayNumber < 1 || dayNumber > EncodeDate(9999, 12, 31)) return {};
  const TCalendarDate date = DecodeDate(dayNumber);
  const int weekday = dayNumber % 7;  // day 1, 1 January of year 1, was a Monday
  const std::string_view format = settings.ShortDateFormat;
  std::string out;
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    const char upper = UpperAscii(c);
    if (c == '\'' || c == '"') {
      i = CopyQuoted(format, i, out);
    } else if (upper == 'D') {
      const size_t n = RunOf(format, i, 'D');
      if (n == 1)
        out += std::to_string(date.Day);
      else if (n == 2)
        out += TwoDigits(date.Day);
      else if (n == 3)
        out += settings.ShortDayNames[static_cast<size_t>(weekday)];
      else
        out += settings.LongDayNames[static_cast<size_t>(weekday)];
      i += n;
    } else if (upper == 'M') {
      const size_t n = RunOf(format, i, 'M');
      const size_t month = static_cast<size_t>(date.Month - 1);
      if (n == 1)
        out += std::to_string(date.Month);
      else if (n == 2)
        out += TwoDigits(date.Month);
      else if (n == 3)
        out += settings.ShortMonthNames[month];
      else
        out += settings.LongMonthNames[month];
      i += n;
    } else if (upper == 'Y') {
      const size_t n = RunOf(format, i, 'Y');
      if (n <= 2)
        out += TwoDigits(date.Year % 100);
      else {
        char year[8];
        std::snprintf(year, sizeof year, "%04d", date.Year);
        out += year;
      }
      i += n;
    } else if (c == '/') {
      out += settings.DateSeparator;
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string FormatTimeText(int32_t milliseconds, const TFormatSettings& settings) {
  // Out-of-range input is pulled to the nearest end of the day. 47109000 ms splits into hour 13,
  // minute 5 and second 9; what is left below a second is dropped.
  milliseconds = std::clamp(milliseconds, 0, kMillisecondsPerDay - 1);
  const int hour = milliseconds / 3600000;
  const int minute = milliseconds / 60000 % 60;
  const int second = milliseconds / 1000 % 60;
  const std::string_view format = settings.LongTimeFormat;
  // A day-half marker anywhere makes the clock a 12-hour one.
  bool twelveHour = false;
  // An hour may stand before the marker, so the whole format has to be searched before any of it
  // is written.
  for (size_t i = 0; i + 4 <= format.size(); ++i)
    if (SameWord(format.substr(i, 4), "AMPM")) twelveHour = true;
  const int shownHour = twelveHour ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
  std::string out;
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    const char upper = UpperAscii(c);
    if (c == '\'' || c == '"') {
      i = CopyQuoted(format, i, out);
    } else if (i + 4 <= format.size() && SameWord(format.substr(i, 4), "AMPM")) {
      // Tested before the single letters: otherwise each M of the marker would be printed as
      // minutes. The real hour decides the half, not the shown one.
      out += hour < 12 ? settings.TimeAMString : settings.TimePMString;
      i += 4;
    } else if (upper == 'H') {
      const size_t n = RunOf(format, i, 'H');
      out += n == 1 ? std::to_string(shownHour) : TwoDigits(shownHour);
      i += n;
    } else if (upper == 'M' || upper == 'N') {
      const size_t n = RunOf(format, i, c);
      out += n == 1 ? std::to_string(minute) : TwoDigits(minute);
      i += n;
    } else if (upper == 'S') {
      const size_t n = RunOf(format, i, 'S');
      out += n == 1 ? std::to_string(second) : TwoDigits(second);
      i += n;
    } else if (c == ':') {
      out += settings.TimeSeparator;
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return std::string(Trim(out));
}

std::string FormatDateTimeText(double timeStamp, const TFormatSettings& settings) {
  if (!std::isfinite(timeStamp)) return {};
  const double day = std::floor(timeStamp / kMillisecondsPerDay);
  const int32_t ms = static_cast<int32_t>(std::llround(timeStamp - day * kMillisecondsPerDay));
  std::string text = FormatDateText(static_cast<int32_t>(day), settings);
  // Midnight shows the date alone. A rest that rounds up to a full day is held at the day's last
  // millisecond by FormatTimeText, so it doesn't spill into the next day.
  if (ms != 0) text += " " + FormatTimeText(ms, settings);
  return text;
}

std::string FormatFloatText(double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Also catches negative zero, which printf would show as "-0".
  if (value == 0) return "0";
  char buffer[48];
  // Decimal text of up to 15 significant digits survives a double unchanged, so 0.1 shows as 0.1
  // without binary noise. From 1E15 up, G switches to an exponent.
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string text = buffer;
  // "1.5E+20" -> "1.5E20", "1E-05" -> "1E-5".
  const size_t e = text.find('E');
  std::string exponent;
  if (e != std::string::npos) {
    // The exponent is taken off first so that the zero trimming below can't touch it: "1.5E+20"
    // would otherwise lose its last 0.
    std::string digits = text.substr(e + 1);
    text.resize(e);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.erase(0, 1);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    exponent = std::string("E") + (negative ? "-" : "") + digits;
  }
  // Only text with a point may lose zeros: "100" must stay "100".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  std::replace(text.begin(), text.end(), '.', settings.DecimalSeparator);
  return text + exponent;
}

std::string FormatCurrencyText(int64_t units, const TFormatSettings& settings) {
  // 18 decimals at most: the largest stored magnitude, about 9.2E18, times 10^18 stays near
  // 9.2E36, below the 128-bit limit of about 1.7E38.
  const int decimals = std::min<int>(settings.CurrencyDecimals, 18);
  // Round to the decimals shown, halves away from zero, in 128 bits so that
  // no value can overflow on the way.
  __int128 scaled = units;
  // Work goes on with the magnitude, so adding half a step rounds away from zero for both signs.
  // Negating after widening also takes in the lowest 64-bit value, which has no positive 64-bit
  // partner.
  const bool negative = units < 0;
  if (negative) scaled = -scaled;
  __int128 factor = 1;
  for (int i = 0; i < decimals; ++i) factor *= 10;
  // scaled / 10000 * factor, rounded.
  __int128 numerator = scaled * factor;
  // For 12345678 units (1234.5678) and 2 decimals: numerator 1234567800, shown 123457, whole 1234,
  // fraction 57, and in the end "1,234.57" with comma and point as separators.
  __int128 shown = (numerator + 5000) / 10000;
  __int128 whole = shown / factor;
  __int128 fraction = shown % factor;

  std::string wholeText;
  // Runs at least once, so that an amount below 1 still shows a 0 before its decimals.
  do {
    wholeText.insert(wholeText.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
    whole /= 10;
  } while (whole > 0);
  std::string grouped;
  for (size_t i = 0; i < wholeText.size(); ++i) {
    // A separator goes where a multiple of three digits remains: in 1234567 before the 2 and the
    // 5. The separator character 0 turns grouping off.
    if (i > 0 && (wholeText.size() - i) % 3 == 0 && settings.ThousandSeparator != 0)
      grouped += settings.ThousandSeparator;
    grouped += wholeText[i];
  }
  std::string number = grouped;
  if (decimals > 0) {
    std::string fractionText(static_cast<size_t>(decimals), '0');
    // Filled from the right, so that leading zeros stay: a fraction of 7 with 2 decimals reads 07.
    for (int i = decimals - 1; i >= 0; --i) {
      fractionText[static_cast<size_t>(i)] = static_cast<char>('0' + static_cast<int>(fraction % 10));
      fraction /= 10;
    }
    number += settings.DecimalSeparator + fractionText;
  }
  const std::string& c = settings.CurrencyString;
  if (!negative) {
    switch (settings.CurrencyFormat) {
      case 1: return number + c;
      case 2: return c + " " + number;
      case 3: return number + " " + c;
      default: return c + number;
    }
  }
  // number carries no sign of its own; each layout adds the minus or the parentheses. Layout 0 and
  // numbers above 15 fall to the default, parentheses around symbol and number.
  switch (settings.NegCurrFormat) {
    case 1: return "-" + c + number;
    case 2: return c + "-" + number;
    case 3: return c + number + "-";
    case 4: return "(" + number + c + ")";
    case 5: return "-" + number + c;
    case 6: return number + "-" + c;
    case 7: return number + c + "-";
    case 8: return "-" + number + " " + c;
    case 9: return "-" + c + " " + number;
    case 10: return number + " " + c + "-";
    case 11: return c + " " + number + "-";
    case 12: return c + " -" + number;
    case 13: return number + "- " + c;
    case 14: return "(" + c + " " + number + ")";
    case 15: return "(" + number + " " + c + ")";
    default: return "(" + c + number + ")";
  }
}

bool ConvertFieldValue(const TFieldDescriptor& from, const TFieldValue& value, const TFieldDescriptor& to,
                       const TFormatSettings& settings, TFieldValue& result) {
  if (to.Type == etBlob) return false;  // a reference made of other bytes would point anywhere
  if (from.Type == to.Type) {
    switch (from.Type) {
      case etString: result = TFieldValue::FromString(value.AsString().substr(0, to.Size)); return true;
      case etBytes: result = Resized(value.Bytes(), to.PhysicalSize); return true;
      case etVarBytes: {
        result = Resized(value.Bytes(), to.PhysicalSize);
        // The first two bytes count the data after them: never more than remain.
        if (to.PhysicalSize >= 2) {
          std::vector<uint8_t> bytes(result.Bytes().begin(), result.Bytes().end());
          const uint16_t room = static_cast<uint16_t>(to.PhysicalSize - 2);
          if (GetU16(bytes.data()) > room) PutU16(bytes.data(), room);
          result = TFieldValue(std::move(bytes));
        }
        return true;
      }
      case etBCD: return BCDTo(value.AsBCD(), to, result);
      default: result = Resized(value.Bytes(), to.PhysicalSize); return true;
    }
  }
  if (to.Type == etBytes) {
    if (from.Type == etString) {
      const std::string text = value.AsString();
      result = Resized(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), to.PhysicalSize);
    } else {
      result = Resized(value.Bytes(), to.PhysicalSize);
    }
    return true;
  }
  switch (from.Type) {
    case etString: return FromString(value, to, settings, result);
    case etDate:
      if (to.Type == etString) {
        result = TFieldValue::FromString(FormatDateText(value.AsDate(), settings));
        return true;
      }
      if (to.Type == etTimeStamp) {
        result = TFieldValue::FromTimeStamp(static_cast<double>(value.AsDate()) * kMillisecondsPerDay);
        return true;
      }
      return false;
    case etBoolean:
      switch (to.Type) {
        case etString: result = TFieldValue::FromString(value.AsBoolean() ? "True" : "False"); return true;
        case etSmallInt:
        case etInteger:
        case etWord: return IntegerTo(value.AsBoolean() ? 1 : 0, to, true, result);
        case etBCD: return IntegerToBCD(value.AsBoolean() ? 1 : 0, to, result);
        default: return false;
      }
    case etSmallInt: return FromInteger(value.AsSmallInt(), etSmallInt, to, result);
    case etWord: return FromInteger(value.AsWord(), etWord, to, result);
    case etInteger: return FromInteger(value.AsInteger(), etInteger, to, result);
    case etFloat: {
      const double number = value.AsFloat();
      if (to.Type == etString) {
        result = TFieldValue::FromString(FormatFloatText(number, settings));
        return true;
      }
      if (to.Type == etBCD) {
        int64_t units = 0;
        if (!EncodeBCD(number, to.Scale, units)) return false;
        result = TFieldValue::FromBCD(units);
        return true;
      }
      int64_t whole = 0;
      if (to.Type != etSmallInt && to.Type != etInteger && to.Type != etWord) return false;
      if (!RoundHalfEven(number, whole)) return false;
      return IntegerTo(whole, to, true, result);
    }
    case etBCD: {
      const int64_t units = value.AsBCD();
      switch (to.Type) {
        case etString: result = TFieldValue::FromString(FormatCurrencyText(units, settings)); return true;
        case etSmallInt:
        case etInteger:
        case etWord: return IntegerTo(BCDToInteger(units), to, true, result);
        case etFloat: result = TFieldValue::FromFloat(static_cast<double>(units) / 10000.0); return true;
        default: return false;
      }
    }
    case etTime:
      if (to.Type == etString) {
        result = TFieldValue::FromString(FormatTimeText(value.AsTime(), settings));
        return true;
      }
      if (to.Type == etTimeStamp) {
        result = TFieldValue::FromTimeStamp(EncodeTimeStamp(kDateTimeScaleOrigin, value.AsTime()));
        return true;
      }
      return false;
    case etTimeStamp: {
      const double stamp = value.AsTimeStamp();
      if (to.Type == etString) {
        result = TFieldValue::FromString(FormatDateTimeText(stamp, settings));
        return true;
      }
      if (!std::isfinite(stamp) || stamp < 0 || stamp >= 1e18) return false;
      const double day = std::floor(stamp / kMillisecondsPerDay);
      const int64_t ms = std::llround(stamp - day * kMillisecondsPerDay);
      if (to.Type == etDate) {
        result = TFieldValue::FromDate(static_cast<int32_t>(day));
        return true;
      }
      if (to.Type == etTime) {
        result = TFieldValue::FromTime(static_cast<int32_t>(std::min<int64_t>(ms, kMillisecondsPerDay - 1)));
        return true;
      }
      return false;
    }
    case etBlob: return false;
    default:
      // Types without conversions of their own travel as their bytes.
      result = Resized(value.Bytes(), to.PhysicalSize);
      return true;
  }
}

}  // namespace kelmar
