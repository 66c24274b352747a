/*
 * Expands message templates in one pass over the format, taking the next argument at each
 * placeholder. ArgNumber serves %d and %g, ArgText the other letters. Doubles not cut to integers
 * go through FloatText, which reshapes the output of std::to_chars.
 */
#include "message_format.h"

#include <charconv>
#include <cmath>

namespace quillon {

namespace {

std::string ArgText(const TFormatArg& arg) {
  if (const auto* s = std::get_if<std::string>(&arg.value)) return *s;
  if (const auto* i = std::get_if<int64_t>(&arg.value)) return std::to_string(*i);
  return FloatText(std::get<double>(arg.value));
}

std::string ArgNumber(const TFormatArg& arg, bool integral) {
  if (const auto* d = std::get_if<double>(&arg.value)) {
    // Drops the fraction: 2.9 prints as 2, -2.9 as -2.
    if (integral) return std::to_string(static_cast<int64_t>(*d));
    return FloatText(*d);
  }
  if (const auto* i = std::get_if<int64_t>(&arg.value)) return std::to_string(*i);
  return std::get<std::string>(arg.value);
}

}  // namespace

std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A percent sign that ends the format is copied as it stands.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    char kind = format[++i];
    if (kind == '%') {
      out += '%';
      continue;
    }
    // Once the arguments are used up, further placeholders vanish from the text.
    if (next == args.end()) continue;
    const TFormatArg& arg = *next++;
    switch (kind) {
      case 'd': out += ArgNumber(arg, true); break;
      case 'g': out += ArgNumber(arg, false); break;
      default: out += ArgText(arg); break;
    }
  }
  return out;
}

std::string FloatText(double value, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Also catches -0, which would otherwise print with its sign.
  if (value == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string s(buf, r.ptr);
  std::string out;
  size_t e = s.find('e');
  std::string mantissa = s.substr(0, e);
  for (char& c : mantissa)
    if (c == '.') c = decimalSeparator;
  out = mantissa;
  if (e != std::string::npos) {
    // For "1e-05" the minus is remembered and the leading zero skipped, giving "1E-5"; a plus is
    // left out.
    size_t j = e + 1;
    bool neg = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) neg = s[j++] == '-';
    while (j + 1 < s.size() && s[j] == '0') ++j;
    out += 'E';
    if (neg) out += '-';
    out += s.substr(j);
  }
  return out;
}

}  // namespace quillon
