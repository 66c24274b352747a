/*
 * Fills message templates by walking the text once and taking the next argument at each
 * placeholder. The letter after the percent sign picks the conversion, and the kind of value the
 * argument holds decides the rest.
 */
#include "messages.h"

#include "convert.h"

namespace platform {

namespace {

std::string ArgText(const TFormatArg& arg) {
  if (const auto* s = std::get_if<std::string>(&arg.value)) return *s;
  if (const auto* i = std::get_if<int64_t>(&arg.value)) return IntToStr(*i);
  return FloatToStr(std::get<double>(arg.value));
}

std::string ArgNumber(const TFormatArg& arg, bool integral) {
  if (const auto* d = std::get_if<double>(&arg.value)) {
    // The cast drops the fraction, so 3.7 under %d prints 3.
    if (integral) return IntToStr(static_cast<int64_t>(*d));
    return FloatToStr(*d);
  }
  if (const auto* i = std::get_if<int64_t>(&arg.value)) return IntToStr(*i);
  return std::get<std::string>(arg.value);
}

}  // namespace

std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone percent sign at the very end is copied as is.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    char kind = format[++i];
    if (kind == '%') {
      out += '%';
      continue;
    }
    // Arguments have run out: the placeholder vanishes, so "Field '%s'" becomes "Field ''".
    if (next == args.end()) continue;
    const TFormatArg& arg = *next++;
    switch (kind) {
      case 'd':
        out += ArgNumber(arg, true);
        break;
      case 'g':
        out += ArgNumber(arg, false);
        break;
      default:
        out += ArgText(arg);
        break;
    }
  }
  return out;
}

}  // namespace platform
