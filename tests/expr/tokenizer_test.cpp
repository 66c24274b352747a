/*
 * Splits filter text into tokens and checks kinds, texts, start positions and error messages. One
 * helper pulls tokens until the end token and collects them; another runs the same loop and
 * returns the message of the error that stopped it. The double-byte cases feed the same bytes
 * through different locales, because a byte such as '=' or ']' may be an operator in one and half
 * a character in another. Most tests pass their locale or use the helpers' default, while the last
 * one changes the process-wide setting and puts it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_error.h"
#include "expr_parser.h"
#include "multibyte_locale.h"

namespace kelmar {
namespace {

using K = TExprTokenKind;

// Leaves out the start position, so expected lists need only kind and text. The defaulted
// operator== is what lets whole vectors be compared.
struct Tok {
  K kind;
  std::string text;
  bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << static_cast<int>(t.kind) << ":'" << t.text << "'";
}

// The default {} locale behaves as single-byte text, whatever the process setting is. The end
// token is not stored, so empty text gives an empty vector.
std::vector<Tok> Tokens(std::string_view text, TMultiByteLocale locale = {}) {
  TExprTokenizer tokenizer(text, locale);
  std::vector<Tok> out;
  for (;;) {
    TExprToken t = tokenizer.Next();
    if (t.Kind == K::tkEnd) return out;
    out.push_back({t.Kind, t.Text});
  }
}

// Tokens read before the error are thrown away. Only EDatabaseError is turned into text; an
// exception of another type leaves the helper and fails the test.
std::string TokenError(std::string_view text, TMultiByteLocale locale = {}) {
  try {
    Tokens(text, locale);
    return "none";
  } catch (const platform::EDatabaseError& e) {
    return e.what();
  }
}

struct TokenCase {
  const char* name;
  std::string text;
  std::vector<Tok> tokens;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class SingleByteTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(SingleByteTokens, Split) { EXPECT_EQ(Tokens(GetParam().text), GetParam().tokens); }

// Two-character operators win over one-character ones, so "<=" is one token, but "><" is two. A
// number takes digits, points, signs and E without checking that they form a number, so "5-3+E" is
// one literal. Byte 0xC4 can start a symbol but not continue one, which splits "x\xC4y" after x.
// The text with a zero byte needs its explicit length of 16, or std::string would stop at the zero
// itself. The literal after \x1F is split so that the 1 is not read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Tokeniser, SingleByteTokens,
    ::testing::Values(
        TokenCase{"empty", "", {}}, TokenCase{"blanks_and_controls_only", " \t\r\n\x01\x1F ", {}},
        TokenCase{"comparison", "Name = 'Smith'", {{K::tkSymbol, "Name"}, {K::tkEQ, "="}, {K::tkLiteral, "Smith"}}},
        TokenCase{"control_characters_separate",
                  "A\x01=\x1F"
                  "1",
                  {{K::tkSymbol, "A"}, {K::tkEQ, "="}, {K::tkLiteral, "1"}}},
        TokenCase{"doubled_quote", "'it''s'", {{K::tkLiteral, "it's"}}},
        TokenCase{"empty_quoted", "''", {{K::tkLiteral, ""}}},
        TokenCase{"only_a_doubled_quote", "''''", {{K::tkLiteral, "'"}}},
        TokenCase{"quoted_keeps_blanks_and_symbols", "' a=(b) '", {{K::tkLiteral, " a=(b) "}}},
        TokenCase{"number_with_exponent", "-12.5e+3", {{K::tkLiteral, "-12.5e+3"}}},
        TokenCase{"number_takes_signs_inside", "5-3+E", {{K::tkLiteral, "5-3+E"}}},
        TokenCase{"lone_minus", "-", {{K::tkLiteral, "-"}}},
        TokenCase{"number_stops_at_letter", "12ab", {{K::tkLiteral, "12"}, {K::tkSymbol, "ab"}}},
        TokenCase{"operators_without_blanks",
                  "a<=b<>c>=d<e>f=g",
                  {{K::tkSymbol, "a"},
                   {K::tkLE, "<="},
                   {K::tkSymbol, "b"},
                   {K::tkNE, "<>"},
                   {K::tkSymbol, "c"},
                   {K::tkGE, ">="},
                   {K::tkSymbol, "d"},
                   {K::tkLT, "<"},
                   {K::tkSymbol, "e"},
                   {K::tkGT, ">"},
                   {K::tkSymbol, "f"},
                   {K::tkEQ, "="},
                   {K::tkSymbol, "g"}}},
        TokenCase{"greater_then_less_is_two_tokens", "><", {{K::tkGT, ">"}, {K::tkLT, "<"}}},
        TokenCase{"parentheses",
                  "((x))",
                  {{K::tkLParen, "("}, {K::tkLParen, "("}, {K::tkSymbol, "x"}, {K::tkRParen, ")"}, {K::tkRParen, ")"}}},
        TokenCase{"bracketed_name_with_blanks", "[Full Name]", {{K::tkName, "Full Name"}}},
        TokenCase{"bracketed_name_keeps_quotes", "[a'b]", {{K::tkName, "a'b"}}},
        TokenCase{"empty_bracketed_name", "[]", {{K::tkName, ""}}},
        TokenCase{"symbol_with_underscore_and_digits", "_x1 y_2", {{K::tkSymbol, "_x1"}, {K::tkSymbol, "y_2"}}},
        TokenCase{"high_byte_starts_a_symbol", "\xC4rger", {{K::tkSymbol, "\xC4rger"}}},
        TokenCase{"high_byte_does_not_continue_one", "x\xC4y", {{K::tkSymbol, "x"}, {K::tkSymbol, "\xC4y"}}},
        TokenCase{"text_ends_at_a_zero_byte",
                  std::string("A = 1\0 garbage #", 16),
                  {{K::tkSymbol, "A"}, {K::tkEQ, "="}, {K::tkLiteral, "1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tokeniser, QuotedTextKeepsAtMost256Characters) {
  std::string body(300, 'x');
  body[0] = 'a';
  // Marks index 255, the last character kept. A cut one place too early would lose the b, and one
  // too late would add an x.
  body[255] = 'b';
  auto tokens = Tokens("'" + body + "' Next");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].text, body.substr(0, 256));
  // Characters past the cut are still consumed up to the closing quote; otherwise the leftover x's
  // would come out as a symbol before Next.
  EXPECT_EQ(tokens[1], (Tok{K::tkSymbol, "Next"}));
}

TEST(Tokeniser, DoubledQuotesCountAsOneTowardsTheCut) {
  std::string body;
  // 600 quote characters stand for 300 in the value, of which 256 remain. Counting raw input
  // instead would leave only 128.
  for (int i = 0; i < 300; ++i) body += "''";
  auto tokens = Tokens("'" + body + "'");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].text, std::string(256, '\''));
}

TEST(Tokeniser, TokensKnowWhereTheyStart) {
  TExprTokenizer tokenizer("  Qty >= 'a b' AND [x y]", {});
  std::vector<size_t> starts;
  for (TExprToken t = tokenizer.Next(); t.Kind != K::tkEnd; t = tokenizer.Next()) starts.push_back(t.Start);
  // Positions count from zero in the raw text, leading blanks included. Quoted text and bracketed
  // names start at their opening mark: the quote is at 9, the bracket at 19.
  EXPECT_EQ(starts, (std::vector<size_t>{2, 6, 9, 15, 19}));
}

struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class TokenErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TokenErrors, Refused) { EXPECT_EQ(TokenError(GetParam().text), GetParam().message); }

// In "'abc''" the last two quotes are one quote inside the value, so nothing closes the string. A
// zero byte ends the text even inside quotes or brackets; both such cases pass length 5 so that
// the closing mark after the zero is really there. A minus can start a number but a plus cannot.
// Bytes 0x80 and 0xFF are refused as the start of a symbol, unlike 0xC4 above.
INSTANTIATE_TEST_SUITE_P(
    Tokeniser, TokenErrors,
    ::testing::Values(ErrorCase{"no_closing_quote", "Name = 'abc", "Unterminated string constant"},
                      ErrorCase{"doubled_quote_at_end_is_not_a_close", "'abc''", "Unterminated string constant"},
                      ErrorCase{"lone_quote", "'", "Unterminated string constant"},
                      ErrorCase{"zero_byte_inside_quotes_ends_the_text", std::string("'ab\0'", 5),
                                "Unterminated string constant"},
                      ErrorCase{"no_closing_bracket", "[Full Name = 1", "Unterminated field name"},
                      ErrorCase{"zero_byte_inside_brackets", std::string("[ab\0]", 5), "Unterminated field name"},
                      ErrorCase{"hash", "Qty # 1", "Invalid filter expression character: '#'"},
                      ErrorCase{"double_quote", "\"x\"", "Invalid filter expression character: '\"'"},
                      ErrorCase{"plus_sign_first", "+5", "Invalid filter expression character: '+'"},
                      ErrorCase{"star", "Qty * 2", "Invalid filter expression character: '*'"},
                      ErrorCase{"closing_bracket", "]", "Invalid filter expression character: ']'"},
                      ErrorCase{"byte_0x80", "\x80", "Invalid filter expression character: '\x80'"},
                      ErrorCase{"byte_0xFF", "a \xFF", "Invalid filter expression character: '\xFF'"},
                      ErrorCase{"delete", "\x7F", "Invalid filter expression character: '\x7F'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tokeniser, MessageShowsATokenInQuotesOrNothing) {
  // The end of the text has no characters to show, so it gets a word of its own. An empty literal
  // still shows its quotes, which keeps the two apart.
  EXPECT_EQ(TokenForMessage(TExprToken{K::tkEnd, "", 3}), "nothing");
  EXPECT_EQ(TokenForMessage(TExprToken{K::tkSymbol, "Qty", 0}), "'Qty'");
  EXPECT_EQ(TokenForMessage(TExprToken{K::tkLiteral, "", 0}), "''");
  EXPECT_EQ(TokenForMessage(TExprToken{K::tkNE, "<>", 0}), "'<>'");
}

// ---- Double-byte text ----

constexpr TMultiByteLocale kJapanese{true, true};
// The first flag turns on double-byte reading, the second selects the Japanese lead-byte ranges.
// Byte 0xB1 is therefore a whole character under kJapanese but takes the next byte with it here.
constexpr TMultiByteLocale kChinese{true, false};
constexpr TMultiByteLocale kSingle{false, false};

struct LocaleCase {
  const char* name;
  TMultiByteLocale locale;
  std::string text;
  std::vector<Tok> tokens;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class DoubleByteTokens : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(DoubleByteTokens, Split) { EXPECT_EQ(Tokens(GetParam().text, GetParam().locale), GetParam().tokens); }

// A lead byte takes the following byte whatever it is: "\x83=x" is one symbol in Japanese, but
// three tokens when read byte by byte. In "A\xB1= 1" the '=' stays an operator under kJapanese and
// is swallowed under kChinese. The same pairing keeps the first bracket of "[\x81]x]" inside the
// name. A lead byte with nothing after it is kept as a single byte, so the reader does not step
// past the end.
INSTANTIATE_TEST_SUITE_P(
    Tokeniser, DoubleByteTokens,
    ::testing::Values(
        LocaleCase{"japanese_word_of_two_characters",
                   kJapanese,
                   "\x82\xA0\x82\xA2=1",
                   {{K::tkSymbol, "\x82\xA0\x82\xA2"}, {K::tkEQ, "="}, {K::tkLiteral, "1"}}},
        LocaleCase{"trail_byte_that_looks_like_an_operator", kJapanese, "\x83=x", {{K::tkSymbol, "\x83=x"}}},
        LocaleCase{"single_byte_reads_the_same_bytes_apart",
                   kSingle,
                   "\x83=x",
                   {{K::tkSymbol, "\x83"}, {K::tkEQ, "="}, {K::tkSymbol, "x"}}},
        LocaleCase{"japanese_half_width_katakana_continue",
                   kJapanese,
                   "A\xB1\xB2 1",
                   {{K::tkSymbol, "A\xB1\xB2"}, {K::tkLiteral, "1"}}},
        LocaleCase{"japanese_katakana_is_one_byte",
                   kJapanese,
                   "A\xB1= 1",
                   {{K::tkSymbol, "A\xB1"}, {K::tkEQ, "="}, {K::tkLiteral, "1"}}},
        LocaleCase{"other_far_east_reads_the_same_byte_as_a_lead",
                   kChinese,
                   "A\xB1= 1",
                   {{K::tkSymbol, "A\xB1="}, {K::tkLiteral, "1"}}},
        LocaleCase{"single_byte_high_bytes_do_not_continue",
                   kSingle,
                   "A\xB1\xB2",
                   {{K::tkSymbol, "A"}, {K::tkSymbol, "\xB1"}, {K::tkSymbol, "\xB2"}}},
        LocaleCase{"bracketed_name_skips_a_trail_bracket", kJapanese, "[\x81]x]", {{K::tkName, "\x81]x"}}},
        LocaleCase{"lead_byte_at_the_end_stands_alone", kJapanese, "A\x82", {{K::tkSymbol, "A\x82"}}},
        LocaleCase{"lead_byte_alone", kChinese, "\xFE", {{K::tkSymbol, "\xFE"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tokeniser, SingleByteBracketEndsAtTheFirstBracket) {
  // The name ends at the first bracket, x follows as a symbol, and the second bracket is then
  // refused.
  EXPECT_EQ(TokenError("[\x81]x]", kSingle), "Invalid filter expression character: ']'");
  // Here the only bracket is the second half of a character, so the name never closes.
  EXPECT_EQ(TokenError("[\x81]", kJapanese), "Unterminated field name");
}

// Checks the edges of the ranges. Japanese lead bytes run from 0x81 to 0x9F and from 0xE0 to 0xFC,
// with one-byte characters between them. The other double-byte setting has no such gap at 0xA0 and
// reaches 0xFE.
TEST(Tokeniser, LeadBytesByCodePage) {
  EXPECT_FALSE(IsLeadByte(0x81, kSingle));
  EXPECT_TRUE(IsLeadByte(0x81, kJapanese));
  EXPECT_TRUE(IsLeadByte(0x9F, kJapanese));
  EXPECT_FALSE(IsLeadByte(0xA0, kJapanese));
  EXPECT_FALSE(IsLeadByte(0xDF, kJapanese));
  EXPECT_TRUE(IsLeadByte(0xE0, kJapanese));
  EXPECT_TRUE(IsLeadByte(0xFC, kJapanese));
  EXPECT_FALSE(IsLeadByte(0xFD, kJapanese));
  EXPECT_TRUE(IsLeadByte(0xA0, kChinese));
  EXPECT_TRUE(IsLeadByte(0xFE, kChinese));
  EXPECT_FALSE(IsLeadByte(0xFF, kChinese));
  EXPECT_FALSE(IsLeadByte(0x80, kChinese));
}

TEST(Tokeniser, DefaultsToTheProcessSetting) {
  // Builds a new tokenizer without a locale on each call, so each call picks up the process
  // setting of that moment.
  auto firstLength = [] { return TExprTokenizer("A\xB1\xB2").Next().Text.size(); };
  // The lengths below depend on this starting state, so the test stops here if the setting is
  // already different.
  ASSERT_EQ(SystemMultiByteLocale(), kSingle);
  EXPECT_EQ(firstLength(), 1u);
  SetSystemMultiByteLocale(kJapanese);
  EXPECT_EQ(SystemMultiByteLocale(), kJapanese);
  // The result is stored and checked only after the single-byte setting is back, so a mismatch
  // cannot leave Japanese on for later tests.
  size_t japanese = firstLength();
  SetSystemMultiByteLocale(kSingle);
  EXPECT_EQ(japanese, 3u);
}

}  // namespace
}  // namespace kelmar
