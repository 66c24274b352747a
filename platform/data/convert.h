// Conversions between numbers and text, with the run-time library's failure
// texts. Text never depends on the process locale: only on the settings given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format_settings.h"

namespace platform {

// A currency amount: an integer count of ten-thousandths.
struct TCurrency {
  int64_t Units = 0;
  static constexpr int64_t kScale = 10000;
  static TCurrency FromUnits(int64_t units) { return TCurrency{units}; }
  double ToDouble() const { return static_cast<double>(Units) / kScale; }
  bool operator==(const TCurrency&) const = default;
  auto operator<=>(const TCurrency&) const = default;
};

// Blanks around the number are allowed; a sign, decimal digits, or a
// hexadecimal number after '$' or "0x".
std::optional<int64_t> TryStrToInt64(std::string_view text);
std::optional<int32_t> TryStrToInt(std::string_view text);
// EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
std::string IntToStr(int64_t value);

// General format with up to 15 significant digits: 0.1 -> "0.1",
// 1e20 -> "1E20", 1e-5 -> "1E-5", -0 -> "0"; NaN "NAN", infinities "INF", "-INF".
std::string FloatToStr(double value, const TFormatSettings& settings = {});
// Fixed notation with the given number of decimals.
std::string FloatToStrFixed(double value, int decimals, const TFormatSettings& settings = {});
// Blanks around, a sign, digits with the settings' decimal separator, an
// optional exponent. EConvertError "'%s' is not a valid floating point value".
std::optional<double> TryStrToFloat(std::string_view text, const TFormatSettings& settings = {});
double StrToFloat(std::string_view text, const TFormatSettings& settings = {});

// Converts a double to currency, rounding halves to even; values outside the
// currency range give nothing.
std::optional<TCurrency> TryFloatToCurr(double value);
// Up to four decimals, trailing zeros dropped.
std::string CurrToStr(TCurrency value, const TFormatSettings& settings = {});
std::optional<TCurrency> TryStrToCurr(std::string_view text, const TFormatSettings& settings = {});
// EConvertError "'%s' is not a valid floating point value".
TCurrency StrToCurr(std::string_view text, const TFormatSettings& settings = {});

// Case-insensitive comparison of single-byte texts (ASCII letters only).
bool SameText(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view text);
std::string_view Trim(std::string_view text);

}  // namespace platform
