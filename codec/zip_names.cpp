/*
 * Turns the byte names stored in an archive into Windows-1252 folder and file parts, and tests
 * names against wildcard patterns. SplitZipName converts the bytes before it looks for the last
 * separator, so both parts come from the converted text. Matching runs in two stages: ParsePattern
 * compiles the pattern into tokens, then MatchZipPattern walks tokens and name side by side and
 * returns to the latest star on a mismatch. Neither stage folds case.
 */
#include "zip_names.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace codec {

namespace {

// CP437 0x80..0xFF to CP1252; box drawing becomes + - |, shades and blocks "?".
constexpr std::array<std::uint8_t, 128> kOemToAnsi = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5, 0xC9, 0xE6, 0xC6,
    0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x50, 0x83, 0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1,
    0xAA, 0xBA, 0xBF, 0xAC, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB, 0x3F, 0x3F, 0x3F, 0x7C, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,
    0x2B, 0x7C, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,
    0x2B, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x3F, 0x3F, 0x3F, 0x3F,
    0x3F, 0x61, 0xDF, 0x47, 0x70, 0x53, 0x73, 0xB5, 0x74, 0x46, 0x54, 0x4F, 0x64, 0x38, 0x66, 0x65, 0x6E, 0x3D, 0xB1,
    0x3D, 0x3D, 0x28, 0x29, 0xF7, 0x7E, 0xB0, 0xB7, 0xB7, 0x76, 0x6E, 0xB2, 0x3F, 0xA0,
};

std::uint8_t AnsiLower(std::uint8_t C) {
  if (C >= 'A' && C <= 'Z') return static_cast<std::uint8_t>(C + 32);
  // The accented capitals sit 32 below their small forms, so 0xC9 becomes 0xE9; 0xD7, the
  // multiplication sign, lies within that run and has no small form.
  if (C >= 0xC0 && C <= 0xDE && C != 0xD7) return static_cast<std::uint8_t>(C + 32);
  switch (C) {
    case 0x8A: return 0x9A;  // S caron
    case 0x8C: return 0x9C;  // OE
    case 0x8E: return 0x9E;  // Z caron
    case 0x9F: return 0xFF;  // Y diaeresis
    default: return C;
  }
}

// One step of a compiled pattern. Char counts only for Literal, Negated and Ranges only for Set.
struct TPatternToken {
  enum TKind { Literal, AnyOne, AnyRun, Set } Kind = Literal;
  std::uint8_t Char = 0;
  bool Negated = false;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> Ranges;

  bool Matches(std::uint8_t C) const {
    switch (Kind) {
      case Literal: return C == Char;
      case AnyOne: return true;
      // Stars never take a character here; MatchZipPattern handles them before it calls Matches.
      case AnyRun: return false;
      case Set: {
        bool In = false;
        for (auto [Lo, Hi] : Ranges)
          if (C >= Lo && C <= Hi) {
            In = true;
            break;
          }
        // An empty set "<>" matches nothing, its negation "<^>" any character.
        return In != Negated;
      }
    }
    return false;
  }
};

std::vector<TPatternToken> ParsePattern(std::string_view Pattern) {
  std::vector<TPatternToken> Tokens;
  std::size_t I = 0;
  while (I < Pattern.size()) {
    auto C = static_cast<std::uint8_t>(Pattern[I]);
    TPatternToken T;
    if (C == '*') {
      T.Kind = TPatternToken::AnyRun;
      // Consecutive stars mean the same as one.
      if (Tokens.empty() || Tokens.back().Kind != TPatternToken::AnyRun) Tokens.push_back(T);
      ++I;
      continue;
    }
    if (C == '?') {
      T.Kind = TPatternToken::AnyOne;
    } else if (C == '<' && Pattern.find('>', I + 1) != std::string_view::npos) {
      std::size_t Close = Pattern.find('>', I + 1);
      std::string_view Body = Pattern.substr(I + 1, Close - I - 1);
      T.Kind = TPatternToken::Set;
      std::size_t J = 0;
      if (!Body.empty() && (Body[0] == '^' || Body[0] == '!')) {
        T.Negated = true;
        J = 1;
      }
      while (J < Body.size()) {
        auto Lo = static_cast<std::uint8_t>(Body[J]);
        // A dash between two characters makes a range, so "a-f" is one entry; at the end of the
        // set, as in "a-", it stands for itself.
        if (J + 2 < Body.size() && Body[J + 1] == '-') {
          auto Hi = static_cast<std::uint8_t>(Body[J + 2]);
          if (Lo > Hi) std::swap(Lo, Hi);
          T.Ranges.emplace_back(Lo, Hi);
          J += 3;
        } else {
          T.Ranges.emplace_back(Lo, Lo);
          ++J;
        }
      }
      Tokens.push_back(std::move(T));
      I = Close + 1;
      continue;
    } else {
      T.Char = C;
    }
    Tokens.push_back(std::move(T));
    ++I;
  }
  return Tokens;
}

}  // namespace

std::string OemToAnsiName(std::string_view Oem) {
  std::string Out(Oem);
  for (char& Ch : Out) {
    auto C = static_cast<std::uint8_t>(Ch);
    // The table begins at 0x80, so 0x81 reads entry 1; lower bytes stay as they are.
    if (C >= 0x80) Ch = static_cast<char>(kOemToAnsi[C - 0x80]);
  }
  return Out;
}

std::string AnsiLowerCase(std::string_view Text) {
  std::string Out(Text);
  for (char& Ch : Out) Ch = static_cast<char>(AnsiLower(static_cast<std::uint8_t>(Ch)));
  return Out;
}

TZipNameParts SplitZipName(std::string_view StoredName) {
  std::string Name = OemToAnsiName(StoredName);
  for (char& Ch : Name)
    if (Ch == '/') Ch = '\\';
  std::size_t Slash = Name.rfind('\\');
  if (Slash == std::string::npos) return {std::string(), std::move(Name)};
  // "docs/a.txt" yields "docs\" and "a.txt"; a name ending in a separator yields an empty File.
  return {Name.substr(0, Slash + 1), Name.substr(Slash + 1)};
}

bool MatchZipPattern(std::string_view Pattern, std::string_view Name) {
  const std::vector<TPatternToken> Tokens = ParsePattern(Pattern);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t P = 0, N = 0, StarP = kNone, StarN = 0;
  // Every token but "*" takes exactly one character, so backing up to the last
  // star is enough; no deeper backtracking is ever needed.
  while (N < Name.size()) {
    auto C = static_cast<std::uint8_t>(Name[N]);
    if (P < Tokens.size() && Tokens[P].Kind == TPatternToken::AnyRun) {
      StarP = P++;
      StarN = N;
    } else if (P < Tokens.size() && Tokens[P].Matches(C)) {
      ++P;
      ++N;
    } else if (StarP != kNone) {
      // Let the star take one character more and try the rest again: with "*ab" against "aab", "b"
      // fails at the second "a", StarN moves from 0 to 1 and the match succeeds.
      P = StarP + 1;
      N = ++StarN;
    } else {
      return false;
    }
  }
  while (P < Tokens.size() && Tokens[P].Kind == TPatternToken::AnyRun) ++P;
  // A token left over here would need a character the name no longer has, so an empty pattern
  // matches only an empty name.
  return P == Tokens.size();
}

}  // namespace codec
