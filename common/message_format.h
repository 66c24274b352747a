// The small formatter that fills message texts (%s text, %d integer, %g
// number in general format, %% a percent sign), shared by the data-access
// base and the engine so that both write their messages the same way.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace quillon {

struct TFormatArg {
  TFormatArg(std::string_view s) : value(std::string(s)) {}
  TFormatArg(const std::string& s) : value(s) {}
  TFormatArg(const char* s) : value(std::string(s ? s : "")) {}
  TFormatArg(int v) : value(static_cast<int64_t>(v)) {}
  TFormatArg(long v) : value(static_cast<int64_t>(v)) {}
  TFormatArg(long long v) : value(static_cast<int64_t>(v)) {}
  TFormatArg(unsigned v) : value(static_cast<int64_t>(v)) {}
  TFormatArg(double v) : value(v) {}
  std::variant<std::string, int64_t, double> value;
};

// Fills the placeholders in order. A placeholder without an argument, or an
// argument of the wrong kind, is written as the argument converts best; it
// never reads past the list.
std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args);

// General format with up to 15 significant digits: 0.1 -> "0.1",
// 1e20 -> "1E20", 1e-5 -> "1E-5", -0 -> "0"; NaN "NAN", infinities "INF", "-INF".
std::string FloatText(double value, char decimalSeparator = '.');

}  // namespace quillon
