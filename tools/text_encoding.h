// Text conversions at kbtool's edges: the sample's UTF-8 sources become the
// single-byte texts the engine stores, and a table's texts become UTF-8 for
// dumps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kbtool {

// Windows-1252 bytes of a UTF-8 text; nothing when the text is not valid
// UTF-8 or holds a character the code page lacks.
std::optional<std::string> Utf8ToWindows1252(std::string_view utf8);

// UTF-8 of a text in the named code page ("windows-1252" for tables without
// a language driver). Bytes the code page does not define become U+FFFD.
std::string CodePageToUtf8(std::string_view text, const std::string& codePage);

// The code page of a table's language driver.
std::string TableCodePage(int languageId, int sortId);

std::string LowerHex(std::span<const uint8_t> bytes);
std::string Base64(std::span<const uint8_t> bytes);

// A JSON string literal, quotes included, of a UTF-8 text.
std::string JsonString(std::string_view utf8);

}  // namespace kbtool
