/*
 * Converts between calendar dates, clock times, text and TDateTime, a floating-point count of days
 * whose fraction is the time of day. Dates pass through a day number in which 1 January of year 1
 * is 1; subtracting kDateDelta turns it into the whole part of a TDateTime. Decoding goes back
 * through TTimeStamp, a day number plus milliseconds, and formatting works on the decoded parts.
 * The Try functions report bad input as an empty optional, and their plain counterparts turn that
 * into an exception. For values below zero the time still counts forward from midnight, so it is
 * subtracted from the date instead of added.
 */
#include "datetime.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "convert.h"
#include "db_error.h"

namespace platform {

namespace {

constexpr int32_t kMaxDayNumber = 3652059;  // 31 December 9999

// Sunday comes first because a day number modulo 7 is the index, and multiples of 7 fall on
// Sundays.
constexpr const char* kShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};

// Counts the days in all years before the given one, with leap days by the Gregorian rule: year 5
// gives 4 * 365 + 1 = 1461.
int32_t DaysBeforeYear(int year) {
  int y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400;
}

int32_t DayNumber(int year, int month, int day) {
  int32_t n = DaysBeforeYear(year);
  for (int m = 1; m < month; ++m) n += DaysInMonth(year, m);
  return n + day;
}

// Inverse of DayNumber. The estimate uses the average year length, 146097 days per 400 years, and
// can miss near a year boundary. Day 1461 first gives year 5, but 1461 days already precede that
// year, so it steps back to year 4 and leaves 366, which is 31 December.
void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) {
  // Estimate the year, then correct it.
  int y = static_cast<int>((static_cast<int64_t>(dayNumber) * 400) / 146097) + 1;
  while (y > 1 && DaysBeforeYear(y) >= dayNumber) --y;
  while (DaysBeforeYear(y + 1) < dayNumber) ++y;
  int rest = dayNumber - DaysBeforeYear(y);
  int m = 1;
  while (rest > DaysInMonth(y, m)) rest -= DaysInMonth(y, m++);
  year = y;
  month = m;
  day = rest;
}

std::string Pad(int value, int width) {
  std::string s = std::to_string(value);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

char Upper(char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view what) {
  // The length test must come first, so that the substr never starts past the end of the text.
  return at + what.size() <= text.size() && SameText(text.substr(at, what.size()), what);
}

// Scans the whole format up front because the hour usually stands before the marker, as in "h:nn
// am/pm". Markers inside quotes are literal text and don't count.
bool UsesTwelveHours(std::string_view format) {
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p") ||
        StartsWithNoCase(format, i, "ampm"))
      return true;
  }
  return false;
}

int CurrentYear() {
  using namespace std::chrono;
  // system_clock counts in UTC, so around New Year this can differ from the local year.
  auto today = year_month_day{floor<days>(system_clock::now())};
  return static_cast<int>(today.year());
}

bool AllDigits(std::string_view s) {
  // Rejecting empty text lets callers pass accepted parts to std::stoi without it throwing for
  // lack of digits.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running one step past the last character makes the end act as a separator, so even empty text
  // yields one part. Neighbouring separators yield an empty part, which AllDigits later refuses.
  // The parts are views into the caller's text and must not outlive it.
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == separator) {
      parts.push_back(Trim(text.substr(start, i - start)));
      start = i + 1;
    }
  return parts;
}

// Day, month and year positions as they appear in the short date format.
std::string DateOrder(std::string_view format) {
  std::string order;
  for (char c : format) {
    char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
  }
  // A format lacking one of the letters falls back to MDY, so the result has each letter exactly
  // once. TryStrToDate relies on this when it removes the Y.
  if (order.size() != 3) order = "MDY";
  return order;
}

int ExpandYear(int year, size_t digits, const TFormatSettings& settings) {
  // The number of typed digits decides, not the value: "0099" stays year 99, while "99" is
  // expanded.
  if (digits > 2) return year;
  int current = CurrentYear();
  int window = settings.TwoDigitYearCenturyWindow;
  if (window <= 0) return current / 100 * 100 + year;
  // Picks the year with these last two digits in the hundred years starting at base. With a
  // current year of 2024 and a window of 50, base is 1974, so 80 becomes 1980, while 30 first
  // gives 1930 and moves up to 2030.
  int base = current - window;
  int y = base / 100 * 100 + year;
  if (y < base) y += 100;
  return y;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returning 0 for a bad month keeps the table index in range.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<TDateTime> TryEncodeDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return std::nullopt;
  return static_cast<TDateTime>(DayNumber(year, month, day) - kDateDelta);
}

TDateTime EncodeDate(int year, int month, int day) {
  auto v = TryEncodeDate(year, month, day);
  if (!v) throw EConvertError(SDateEncodeError);
  return *v;
}

std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    return std::nullopt;
  // The checked ranges keep the result below one day: 24:00 and second 60 are both refused.
  return static_cast<TDateTime>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMSecsPerDay;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  auto v = TryEncodeTime(hour, minute, second, msec);
  if (!v) throw EConvertError(STimeEncodeError);
  return *v;
}

TDateTime EncodeDateTime(const TDateTimeParts& p) {
  TDateTime date = EncodeDate(p.Year, p.Month, p.Day);
  TDateTime time = EncodeTime(p.Hour, p.Minute, p.Second, p.MSec);
  // Day -1 at 6:00 is -1.25, not -0.75.
  return date >= 0 ? date + time : date - time;
}

std::optional<TTimeStamp> TryDateTimeToTimeStamp(TDateTime value) {
  // Must precede the cast below, since converting NaN or a huge double to an integer is undefined.
  if (!std::isfinite(value) || value > 2958466.0 || value < -693594.0) return std::nullopt;
  // Truncating toward zero and taking the fraction's absolute value undoes the sign rule of
  // EncodeDateTime: -1.25 gives day -1 at 6:00. As a result, 0.25 and -0.25 mean the same moment.
  double whole = std::trunc(value);
  double ms = std::round(std::abs(value - whole) * kMSecsPerDay);
  int64_t day = static_cast<int64_t>(whole) + kDateDelta;
  // A fraction just under a full day can round up to 24 hours; it becomes midnight of the next
  // day, so Time stays below one day.
  if (ms >= kMSecsPerDay) {
    ms = 0;
    ++day;
  }
  // Checked again because the carry above can push the last valid day past the end of the
  // calendar.
  if (day < 1 || day > kMaxDayNumber) return std::nullopt;
  return TTimeStamp{static_cast<int32_t>(day), static_cast<int32_t>(ms)};
}

TDateTime TimeStampToDateTime(TTimeStamp stamp) {
  double d = static_cast<double>(stamp.Date - kDateDelta);
  double t = static_cast<double>(stamp.Time) / kMSecsPerDay;
  return d >= 0 ? d + t : d - t;
}

std::optional<TDateTimeParts> TryDecodeDateTime(TDateTime value) {
  auto ts = TryDateTimeToTimeStamp(value);
  if (!ts) return std::nullopt;
  TDateTimeParts p;
  DecodeDayNumber(ts->Date, p.Year, p.Month, p.Day);
  int ms = ts->Time;
  // Splits the milliseconds since midnight: 45296789 becomes 12:34:56.789.
  p.Hour = ms / 3600000;
  p.Minute = ms / 60000 % 60;
  p.Second = ms / 1000 % 60;
  p.MSec = ms % 1000;
  return p;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  auto p = TryDecodeDateTime(value);
  // ConvertErrorFmt has to throw, because the next line dereferences the optional.
  if (!p) ConvertErrorFmt(SInvalidDateTime, {FloatToStr(value)});
  return *p;
}

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  auto parts = TryDecodeDateTime(value);
  // A value outside the calendar is written as a plain number instead of raising an error.
  if (!parts) return FloatToStr(value, settings);
  const TDateTimeParts& p = *parts;
  bool twelve = UsesTwelveHours(format);
  std::string out;
  bool afterHour = false;
  for (size_t i = 0; i < format.size();) {
    char c = format[i];
    char u = Upper(c);
    size_t run = 1;
    while (i + run < format.size() && Upper(format[i + run]) == u) ++run;
    if (c == '\'' || c == '"') {
      // Quoted text is copied unchanged up to the matching quote, or to the end of the format if
      // there is none.
      size_t end = format.find(c, i + 1);
      if (end == std::string_view::npos) end = format.size();
      out.append(format.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (u == 'A') {
      bool pm = p.Hour >= 12;
      // The am/pm and a/p tokens are written in the letter case of the format.
      if (StartsWithNoCase(format, i, "am/pm")) {
        out.append(format.substr(pm ? i + 3 : i, 2));
        i += 5;
      } else if (StartsWithNoCase(format, i, "a/p")) {
        out += format[pm ? i + 2 : i];
        i += 3;
      } else if (StartsWithNoCase(format, i, "ampm")) {
        out += pm ? settings.TimePMString : settings.TimeAMString;
        i += 4;
      } else {
        out += c;
        // Advances one character rather than the whole run, so a marker starting at the next
        // letter is still found.
        ++i;
      }
      continue;
    }
    switch (u) {
      case 'C':
        out += FormatDateTime(settings.ShortDateFormat, value, settings);
        // An exact midnight prints the date alone. The nested calls scan their own formats for a
        // twelve-hour marker.
        if (p.Hour || p.Minute || p.Second || p.MSec)
          out += ' ' + FormatDateTime(settings.LongTimeFormat, value, settings);
        break;
      case 'D': {
        // 31 December 9999 is day 3652059, which leaves 5, a Friday.
        int weekday = static_cast<int>((static_cast<int64_t>(DayNumber(p.Year, p.Month, p.Day))) % 7);
        if (run == 1)
          out += std::to_string(p.Day);
        else if (run == 2)
          out += Pad(p.Day, 2);
        else if (run == 3)
          out += kShortDayNames[weekday];
        else if (run == 4)
          out += kLongDayNames[weekday];
        else
          out += FormatDateTime(settings.ShortDateFormat, value, settings);
        break;
      }
      case 'M':
        // One or two letters mean minutes directly after an hour, as in "hh:mm"; three or more are
        // always a month name.
        if (afterHour && run <= 2)
          out += run == 1 ? std::to_string(p.Minute) : Pad(p.Minute, 2);
        else if (run == 1)
          out += std::to_string(p.Month);
        else if (run == 2)
          out += Pad(p.Month, 2);
        else if (run == 3)
          out += kShortMonthNames[p.Month - 1];
        else
          out += kLongMonthNames[p.Month - 1];
        break;
      case 'Y': out += run <= 2 ? Pad(p.Year % 100, 2) : Pad(p.Year, 4); break;
      case 'H': {
        int h = p.Hour;
        if (twelve) {
          // Hour 0 becomes 12 and 13 becomes 1.
          h %= 12;
          if (h == 0) h = 12;
        }
        out += run == 1 ? std::to_string(h) : Pad(h, 2);
        break;
      }
      case 'N': out += run == 1 ? std::to_string(p.Minute) : Pad(p.Minute, 2); break;
      case 'S': out += run == 1 ? std::to_string(p.Second) : Pad(p.Second, 2); break;
      case 'Z': out += run >= 3 ? Pad(p.MSec, 3) : std::to_string(p.MSec); break;
      case '/': out.append(run, settings.DateSeparator); break;
      case ':': out.append(run, settings.TimeSeparator); break;
      default: out.append(format.substr(i, run)); break;
    }
    // Only colons and blanks keep the flag set after an hour, and an M uses it up: in "h:mm mm"
    // the second pair is the month. Quoted text and A tokens skip this step and leave the flag as
    // it was.
    if (u == 'H')
      afterHour = true;
    else if (u != ':' && u != ' ' && u != 'M')
      afterHour = false;
    else if (u == 'M')
      afterHour = false;
    i += run;
  }
  return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.ShortDateFormat, value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.LongTimeFormat, value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

std::optional<TDateTime> TryStrToDate(std::string_view text, const TFormatSettings& settings) {
  auto parts = Split(Trim(text), settings.DateSeparator);
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  // Four digits at most also keeps std::stoi from overflowing.
  for (auto part : parts)
    if (!AllDigits(part) || part.size() > 4) return std::nullopt;
  std::string order = DateOrder(settings.ShortDateFormat);
  // With two numbers the year is taken as the current one, and the other two keep their relative
  // order: under YMD, "3" and "4" are month 3, day 4.
  if (parts.size() == 2) order.erase(order.find('Y'), 1);
  int day = 0, month = 0, year = CurrentYear();
  for (size_t i = 0; i < parts.size(); ++i) {
    int n = std::stoi(std::string(parts[i]));
    if (order[i] == 'D')
      day = n;
    else if (order[i] == 'M')
      month = n;
    else
      year = ExpandYear(n, parts[i].size(), settings);
  }
  return TryEncodeDate(year, month, day);
}

std::optional<TDateTime> TryStrToTime(std::string_view text, const TFormatSettings& settings) {
  std::string_view t = Trim(text);
  int marker = 0;  // 1 AM, 2 PM
  for (int k = 0; k < 2 && marker == 0; ++k) {
    const std::string& word = k == 0 ? settings.TimeAMString : settings.TimePMString;
    // An empty marker word would match the end of every text, so it is skipped.
    if (!word.empty() && t.size() >= word.size() && SameText(t.substr(t.size() - word.size()), word)) {
      marker = k + 1;
      t = Trim(t.substr(0, t.size() - word.size()));
    }
  }
  int msec = 0;
  auto parts = Split(t, settings.TimeSeparator);
  // Milliseconds follow the seconds after the decimal separator, which may
  // be the time separator itself.
  std::string_view ms;
  if (settings.DecimalSeparator == settings.TimeSeparator) {
    // The fourth part is removed here so that the limit of three parts below still holds.
    if (parts.size() == 4) {
      ms = parts[3];
      parts.pop_back();
      if (ms.empty()) return std::nullopt;
    }
  } else if (parts.size() == 3) {
    size_t dot = parts[2].find(settings.DecimalSeparator);
    if (dot != std::string_view::npos) {
      ms = parts[2].substr(dot + 1);
      parts[2] = parts[2].substr(0, dot);
      if (ms.empty()) return std::nullopt;
    }
  }
  if (!ms.empty()) {
    if (!AllDigits(ms) || ms.size() > 3) return std::nullopt;
    // The digits are a count of milliseconds, not a decimal fraction: "5" means 5 ms.
    msec = std::stoi(std::string(ms));
  }
  if (parts.empty() || parts.size() > 3) return std::nullopt;
  int values[3] = {0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!AllDigits(parts[i]) || parts[i].size() > 2) return std::nullopt;
    values[i] = std::stoi(std::string(parts[i]));
  }
  // A lone number is a time only with a marker: "7" fails, while "7 PM" is 19:00.
  if (parts.size() == 1 && marker == 0) return std::nullopt;
  int hour = values[0];
  if (marker) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // 12 AM is hour 0 and 12 PM stays 12; other PM hours gain 12.
    if (marker == 1 && hour == 12)
      hour = 0;
    else if (marker == 2 && hour != 12)
      hour += 12;
  }
  return TryEncodeTime(hour, values[1], values[2], msec);
}

std::optional<TDateTime> TryStrToDateTime(std::string_view text, const TFormatSettings& settings) {
  std::string_view t = Trim(text);
  if (auto d = TryStrToDate(t, settings)) return d;
  size_t blank = t.find(' ');
  if (blank != std::string_view::npos) {
    auto d = TryStrToDate(t.substr(0, blank), settings);
    auto tm = TryStrToTime(t.substr(blank + 1), settings);
    if (d && tm) return *d >= 0 ? *d + *tm : *d - *tm;
    // A valid date followed by a bad time fails as a whole. When the first word is no date, as in
    // "7:30 PM", the full text is tried as a time.
    if (d) return std::nullopt;
  }
  return TryStrToTime(t, settings);
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings) {
  auto v = TryStrToDate(text, settings);
  if (!v) ConvertErrorFmt(SInvalidDate, {text});
  return *v;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& settings) {
  auto v = TryStrToTime(text, settings);
  if (!v) ConvertErrorFmt(SInvalidTime, {text});
  return *v;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings) {
  auto v = TryStrToDateTime(text, settings);
  if (!v) ConvertErrorFmt(SInvalidDateTime, {text});
  return *v;
}

}  // namespace platform
