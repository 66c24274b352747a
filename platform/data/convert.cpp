/*
 * Digit loops and charconv read and write the numbers, so the only outside influence on the text
 * is the decimal separator in the settings passed in. The Try functions report bad input as an
 * empty optional; the StrTo functions call them and raise a conversion error instead. Currency
 * text takes an exact integer path where it can and falls back to the floating-point reader when
 * it meets an exponent or another stray character.
 */
#include "convert.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "db_error.h"
#include "message_format.h"

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Strips every byte up to and including the space, control characters too; the cast keeps bytes
// from 0x80 up from counting as negative and being stripped. The result is a view into the
// caller's text and lives no longer than it.
std::string_view Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

std::string UpperCase(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = Upper(c);
  return s;
}

std::optional<int64_t> TryStrToInt64(std::string_view text) {
  // Only spaces and tabs are skipped here, unlike in Trim, so a trailing line break makes the
  // integer invalid.
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  size_t end = text.size();
  while (end > i && IsBlank(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < end && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < end && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= end) return std::nullopt;
  // Accumulate as a negative number so that the smallest value fits.
  int64_t value = 0;
  const int64_t min = std::numeric_limits<int64_t>::min();
  for (; i < end; ++i) {
    int d = base == 16 ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return std::nullopt;
    // Tests for overflow before multiplying. Division truncates toward zero, which for this
    // negative bound is exactly the smallest value that still fits: with base 10 and digit 8 the
    // bound is -922337203685477580, and that value times 10 minus 8 is the minimum; with digit 9
    // it is -922337203685477579, so the same value is refused.
    if (value < (min + d) / base) return std::nullopt;
    value = value * base - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus is refused
    // instead of being negated.
    if (value == min) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<int32_t> TryStrToInt(std::string_view text) {
  auto v = TryStrToInt64(text);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(*v);
}

int32_t StrToInt(std::string_view text) {
  auto v = TryStrToInt(text);
  if (!v) ConvertErrorFmt(SInvalidInteger, {text});
  return *v;
}

int64_t StrToInt64(std::string_view text) {
  auto v = TryStrToInt64(text);
  if (!v) ConvertErrorFmt(SInvalidInteger, {text});
  return *v;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string FloatToStr(double value, const TFormatSettings& settings) {
  return quillon::FloatText(value, settings.DecimalSeparator);
}

std::string FloatToStrFixed(double value, int decimals, const TFormatSettings& settings) {
  if (!std::isfinite(value)) return FloatToStr(value, settings);
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return FloatToStr(value, settings);
  std::string s(buf, r.ptr);
  for (char& c : s)
    if (c == '.') c = settings.DecimalSeparator;
  // Drops the sign of a value that rounded to zero: -0.001 with 2 decimals gives "-0.00" and
  // returns "0.00".
  if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("0.,", 1) == std::string::npos) s.erase(0, 1);
  return s;
}

std::optional<double> TryStrToFloat(std::string_view text, const TFormatSettings& settings) {
  std::string_view t = Trim(text);
  bool negative = false;
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string plain;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') plain += t[i++], ++digits;
  if (i < t.size() && t[i] == settings.DecimalSeparator) {
    plain += '.';
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') plain += t[i++], ++digits;
  }
  if (digits == 0) return std::nullopt;
  bool negativeExponent = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      negativeExponent = t[i] == '-';
      plain += t[i++];
    }
    size_t expDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') plain += t[i++], ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  double value = 0;
  auto r = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // from_chars reports overflow and underflow with the same code, so the sign of the exponent
  // tells them apart: "1e-400" gives 0, "1e400" nothing.
  if (r.ec != std::errc() || r.ptr != plain.data() + plain.size()) {
    // Underflow is zero; overflow is no number.
    if (r.ec == std::errc::result_out_of_range && negativeExponent) return negative ? -0.0 : 0.0;
    return std::nullopt;
  }
  return negative ? -value : value;
}

double StrToFloat(std::string_view text, const TFormatSettings& settings) {
  auto v = TryStrToFloat(text, settings);
  if (!v) ConvertErrorFmt(SInvalidFloat, {text});
  return *v;
}

std::optional<TCurrency> TryFloatToCurr(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // nearbyint follows the current rounding mode, by default half to even: 0.03125 scales to 312.5
  // and becomes 312 units, 0.09375 scales to 937.5 and becomes 938.
  double scaled = std::nearbyint(value * TCurrency::kScale);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0) return std::nullopt;
  return TCurrency{static_cast<int64_t>(scaled)};
}

std::string CurrToStr(TCurrency value, const TFormatSettings& settings) {
  bool negative = value.Units < 0;
  uint64_t u = negative ? 0 - static_cast<uint64_t>(value.Units) : static_cast<uint64_t>(value.Units);
  std::string s = std::to_string(u / TCurrency::kScale);
  uint64_t frac = u % TCurrency::kScale;
  if (frac != 0) {
    // Adding the scale keeps leading zeros: 5 units give 10005, then "0005" and the result
    // "0.0005"; 2500 gives "2500", trimmed to "25".
    std::string f = std::to_string(frac + TCurrency::kScale).substr(1);
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += settings.DecimalSeparator;
    s += f;
  }
  return negative ? "-" + s : s;
}

std::optional<TCurrency> TryStrToCurr(std::string_view text, const TFormatSettings& settings) {
  std::string_view t = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  bool plain = true;  // digits and one separator only
  for (size_t j = i; j < t.size(); ++j)
    if (!(t[j] >= '0' && t[j] <= '9') && t[j] != settings.DecimalSeparator) plain = false;
  // Text with an exponent goes through double and rounds halves to even, so "312.5e-4" gives 312
  // units while "0.03125" on the exact path gives 313.
  if (!plain) {
    auto d = TryStrToFloat(text, settings);
    return d ? TryFloatToCurr(*d) : std::nullopt;
  }
  // Exact decimal reading: 4 decimals kept, the fifth rounds half away from zero.
  __int128 units = 0;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    units = units * 10 + (t[i++] - '0');
    ++digits;
    // Bounds the whole part so that the four later multiplications by 10 cannot overflow 128 bits;
    // the exact range test comes at the end, once rounding and sign are applied.
    if (units > (static_cast<__int128>(1) << 64)) return std::nullopt;
  }
  int decimals = 0;
  bool roundUp = false;
  if (i < t.size() && t[i] == settings.DecimalSeparator) {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      if (decimals < 4)
        units = units * 10 + (t[i] - '0'), ++decimals;
      else if (decimals == 4)
        roundUp = t[i] >= '5', ++decimals;
      ++i;
      ++digits;
    }
  }
  if (digits == 0 || i != t.size()) return std::nullopt;
  for (; decimals < 4; ++decimals) units *= 10;
  // Rounding is applied to the magnitude before the sign: "-1.23455" reads 12345, the fifth digit
  // 5 adds one, and the result is -12346. Digits after the fifth have no effect.
  if (roundUp) ++units;
  if (negative) units = -units;
  if (units > std::numeric_limits<int64_t>::max() || units < std::numeric_limits<int64_t>::min()) return std::nullopt;
  return TCurrency{static_cast<int64_t>(units)};
}

TCurrency StrToCurr(std::string_view text, const TFormatSettings& settings) {
  auto v = TryStrToCurr(text, settings);
  if (!v) ConvertErrorFmt(SInvalidFloat, {text});
  return *v;
}

}  // namespace platform
