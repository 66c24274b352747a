// Splits RTF bytes into groups, control words, control symbols, text and hex
// bytes. It knows nothing of what the words mean, except \bin, whose binary
// run it must step over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rtf {

enum class TTokenKind { tkEnd, tkGroupOpen, tkGroupClose, tkControlWord, tkControlSymbol, tkText, tkHexByte, tkBinary };

struct TToken {
  TTokenKind Kind = TTokenKind::tkEnd;
  // Control word name (letters only), the symbol of a control symbol, the run
  // of a text token or the bytes of a binary run.
  std::string_view Data;
  bool HasParameter = false;
  // Clamped to the range of int32: RTF writers use up to 32 bits, anything
  // longer is damage.
  std::int32_t Parameter = 0;
  unsigned char HexByte = 0;
};

class TRTFTokenizer {
 public:
  explicit TRTFTokenizer(std::string_view Input) : Input_(Input) {}

  TToken Next();
  std::size_t Position() const { return Pos_; }
  // Skips Count bytes of the input, as \bin does; stops at the end.
  std::string_view TakeBytes(std::size_t Count);

 private:
  // Nothing for a backslash that ends the input or a malformed \'hh.
  std::optional<TToken> ReadControl();
  TToken ReadText();

  std::string_view Input_;
  std::size_t Pos_ = 0;
};

}  // namespace rtf
