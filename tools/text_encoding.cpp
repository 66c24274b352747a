/*
 * Converts text between UTF-8 and single- or double-byte code pages, and renders bytes as hex,
 * Base64 or JSON string literals. The functions keep no state between calls and return new
 * strings. The way into Windows-1252 is strict and hand-written, giving nothing at the first
 * character that does not fit, while the way out to UTF-8 goes through ICU and reports failure by
 * exception. The code page name it needs can come from TableCodePage, and its UTF-8 result is the
 * form JsonString expects.
 */
#include "text_encoding.h"

#include <unicode/ucnv.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "language.h"

namespace kbtool {
namespace {

// Code points of bytes 0x80..0x9F in Windows-1252; 0 where the byte is unused.
constexpr std::array<char32_t, 32> kWindows1252High = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                       0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::optional<char> Windows1252Of(char32_t c) {
  // These ranges have equal byte and code point values. U+0080 to U+009F are left out and fall
  // through to the table, which does not hold them, so they yield nothing.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (size_t i = 0; i < kWindows1252High.size(); ++i)
    if (kWindows1252High[i] == c && c != 0) return static_cast<char>(0x80 + i);
  return std::nullopt;
}

// Lets unique_ptr close a converter on every exit, including the throws.
struct TConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

std::optional<std::string> Utf8ToWindows1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as a stray continuation byte 0x80.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > utf8.size()) return std::nullopt;
    // The mask keeps the lead's payload bits: 0x0F for length 3. Bytes E2 82 AC give 0x2, then
    // 0x82, then 0x20AC, which is stored as byte 0x80.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    std::optional<char> byte = Windows1252Of(c);
    if (!byte) return std::nullopt;
    out += *byte;
    i += length;
  }
  return out;
}

std::string CodePageToUtf8(std::string_view text, const std::string& codePage) {
  // Empty text returns before the code page is looked up, so an unknown name raises nothing here.
  if (text.empty()) return {};
  UErrorCode error = U_ZERO_ERROR;
  // Neither converter does the conversion: ucnv_convert opens its own by name. Opening them first
  // gives an unavailable code page its own message, distinct from a failed conversion.
  std::unique_ptr<UConverter, TConverterCloser> from(ucnv_open(codePage.c_str(), &error));
  if (U_FAILURE(error)) throw std::runtime_error("code page " + codePage + " is not available");
  std::unique_ptr<UConverter, TConverterCloser> to(ucnv_open("UTF-8", &error));
  if (U_FAILURE(error)) throw std::runtime_error("UTF-8 converter is not available");
  // A double-byte character may take up to 3 UTF-8 bytes per input byte, a
  // substitute character 3 as well.
  std::vector<char> out(text.size() * 4 + 4);
  const int32_t length = ucnv_convert("UTF-8", codePage.c_str(), out.data(), static_cast<int32_t>(out.size()),
                                      text.data(), static_cast<int32_t>(text.size()), &error);
  if (U_FAILURE(error)) throw std::runtime_error("text cannot be converted from " + codePage);
  return std::string(out.data(), static_cast<size_t>(length));
}

std::string TableCodePage(int languageId, int sortId) {
  // Language 0 skips the lookup; a lookup that finds no page ends at the same default.
  if (languageId == 0) return "windows-1252";
  std::string page = kelmar::LanguageCodePage(languageId, sortId);
  return page.empty() ? "windows-1252" : page;
}

std::string LowerHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string Base64(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes need 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  // One or two bytes remain, and the missing ones count as zero bits. The single byte 0x4D gives
  // indexes 19 and 16, hence "TQ==".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t v = uint32_t{bytes[i]} << 16 | (two ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += two ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string JsonString(std::string_view utf8) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : utf8) {
    // Unsigned, because where char is signed, bytes from 0x80 up would be negative and pass the
    // test for control characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kDigits[c >> 4];
          out += kDigits[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kbtool
