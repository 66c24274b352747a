/*
 * Splits RTF bytes into tokens, one for each call of Next(), which picks a reader by the first
 * unread byte. The readers share the position Pos_ and leave it just past what they consumed, so
 * tokens come out in input order. Bad escapes are dropped and overlong lengths cut short; nothing
 * here raises an error.
 */
#include "rtf_tokenizer.h"

#include <limits>

namespace rtf {

namespace {

// Longer names are not control words of any writer; stopping there keeps a run
// of letters from becoming one endless token.
constexpr std::size_t kMaxControlWordLength = 32;

bool IsLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

TToken MakeToken(TTokenKind Kind) {
  TToken Token;
  Token.Kind = Kind;
  return Token;
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

}  // namespace

// Once the input is used up, each further call gives tkEnd again. A control that yields no token
// has still moved Pos_ past its backslash, so the loop cannot stall.
TToken TRTFTokenizer::Next() {
  while (Pos_ < Input_.size()) {
    const char C = Input_[Pos_];
    switch (C) {
      case '{': ++Pos_; return MakeToken(TTokenKind::tkGroupOpen);
      case '}': ++Pos_; return MakeToken(TTokenKind::tkGroupClose);
      case '\\':
        if (auto Token = ReadControl()) return *Token;
        continue;
      case '\r':
      case '\n':
      case '\0': ++Pos_; continue;
      default: return ReadText();
    }
  }
  return MakeToken(TTokenKind::tkEnd);
}

std::string_view TRTFTokenizer::TakeBytes(std::size_t Count) {
  // Comparing with what is left, not adding Count to Pos_, keeps a huge count from overflowing.
  const std::size_t Available = Input_.size() - Pos_;
  if (Count > Available) Count = Available;
  std::string_view Bytes = Input_.substr(Pos_, Count);
  Pos_ += Count;
  return Bytes;
}

TToken TRTFTokenizer::ReadText() {
  const std::size_t Start = Pos_;
  while (Pos_ < Input_.size()) {
    const char C = Input_[Pos_];
    // These stop bytes must match the cases in Next(). A byte that stops here but falls to the
    // default there would give empty text tokens forever.
    if (C == '{' || C == '}' || C == '\\' || C == '\r' || C == '\n' || C == '\0') break;
    ++Pos_;
  }
  TToken Token = MakeToken(TTokenKind::tkText);
  Token.Data = Input_.substr(Start, Pos_ - Start);
  return Token;
}

std::optional<TToken> TRTFTokenizer::ReadControl() {
  ++Pos_;  // the backslash
  if (Pos_ >= Input_.size()) return std::nullopt;
  const char C = Input_[Pos_];
  if (!IsLetter(C)) {
    ++Pos_;
    if (C == '\'') {
      // A truncated or malformed \'hh is dropped with what it consumed.
      const int High = Pos_ < Input_.size() ? HexValue(Input_[Pos_]) : -1;
      const int Low = Pos_ + 1 < Input_.size() ? HexValue(Input_[Pos_ + 1]) : -1;
      if (High < 0 || Low < 0) {
        // A valid first digit is consumed but the bad byte after it is not: in \'4} the brace
        // still closes its group.
        if (High >= 0) ++Pos_;
        return std::nullopt;
      }
      Pos_ += 2;
      TToken Token = MakeToken(TTokenKind::tkHexByte);
      Token.HexByte = static_cast<unsigned char>(High * 16 + Low);
      return Token;
    }
    TToken Token = MakeToken(TTokenKind::tkControlSymbol);
    // A backslash before a line end is a paragraph mark.
    Token.Data = (C == '\r' || C == '\n') ? std::string_view("par") : Input_.substr(Pos_ - 1, 1);
    // With CR LF after the backslash only the CR is taken here; Next() skips the LF, so one
    // paragraph mark results.
    if (C == '\r' || C == '\n') Token.Kind = TTokenKind::tkControlWord;
    return Token;
  }

  const std::size_t NameStart = Pos_;
  while (Pos_ < Input_.size() && IsLetter(Input_[Pos_]) && Pos_ - NameStart < kMaxControlWordLength) ++Pos_;
  TToken Token = MakeToken(TTokenKind::tkControlWord);
  Token.Data = Input_.substr(NameStart, Pos_ - NameStart);
  while (Pos_ < Input_.size() && IsLetter(Input_[Pos_])) ++Pos_;  // the overlong rest

  bool Negative = false;
  // A minus without a digit after it stays in the input as text.
  if (Pos_ + 1 < Input_.size() && Input_[Pos_] == '-' && IsDigit(Input_[Pos_ + 1])) {
    Negative = true;
    ++Pos_;
  }
  if (Pos_ < Input_.size() && IsDigit(Input_[Pos_])) {
    Token.HasParameter = true;
    std::int64_t Value = 0;
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    while (Pos_ < Input_.size() && IsDigit(Input_[Pos_])) {
      // Value stops growing at 2147483648 or above, so at most 2147483647 * 10 + 9 is reached,
      // which fits 64 bits. Later digits are still consumed.
      if (Value < kLimit) Value = Value * 10 + (Input_[Pos_] - '0');
      ++Pos_;
    }
    if (Value > kLimit) Value = kLimit;
    if (Negative) Value = -Value;
    // The limit is one above the 32-bit maximum so that -2147483648 survives; a positive value
    // there drops to 2147483647.
    if (Value > std::numeric_limits<std::int32_t>::max()) Value = std::numeric_limits<std::int32_t>::max();
    Token.Parameter = static_cast<std::int32_t>(Value);
  }
  if (Pos_ < Input_.size() && Input_[Pos_] == ' ') ++Pos_;  // the delimiter belongs to the word

  // This must follow the delimiter check, or the space would count as data. The bytes are taken
  // raw, braces and backslashes included; a negative length takes none.
  if (Token.Data == "bin" && Token.HasParameter) {
    Token.Kind = TTokenKind::tkBinary;
    Token.Data = TakeBytes(Token.Parameter > 0 ? static_cast<std::size_t>(Token.Parameter) : 0);
  }
  return Token;
}

}  // namespace rtf
