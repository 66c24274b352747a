// The filter text parser: tokenises and parses a table's Filter text into a
// tree of TFilterExpr nodes and compiles it.
//
// Grammar, loosest binding first; and, or associate to the left:
//   expression = term { OR term }
//   term       = factor { AND factor }
//   factor     = NOT comparison | comparison
//   comparison = primary [ ( = | <> | >= | <= | > | < ) primary ]
//   primary    = symbol | [bracketed name] | literal | ( expression )
// The words OR, AND, NOT, NULL, True and False count in any case, and only as
// bare symbols: [NOT] is a field. A NOT right after NOT is a field named NOT,
// so a double negation needs parentheses.
//
// Safe limits: parentheses nest at most kMaxExprNesting deep (deeper raises
// "Incorrectly formed filter expression"), and the text ends at its first
// zero byte, as engine texts do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "expr_fields.h"
#include "filter_expr.h"
#include "multibyte_locale.h"

namespace kelmar {

enum class TExprTokenKind : uint8_t {
  tkEnd = 0,
  tkSymbol = 1,   // a bare word
  tkName = 2,     // a bracketed name, without the brackets
  tkLiteral = 3,  // a quoted text (without quotes) or a number, as text
  tkLParen = 4,
  tkRParen = 5,
  tkEQ = 6,
  tkNE = 7,
  tkGE = 8,
  tkLE = 9,
  tkGT = 10,
  tkLT = 11,
};

struct TExprToken {
  TExprTokenKind Kind = TExprTokenKind::tkEnd;
  std::string Text;
  size_t Start = 0;  // offset of its first character in the filter text
};

// At most this many characters of a quoted text are kept.
inline constexpr size_t kMaxQuotedLength = 256;
inline constexpr int kMaxExprNesting = 200;

class TExprTokenizer {
 public:
  explicit TExprTokenizer(std::string_view text, TMultiByteLocale locale = SystemMultiByteLocale());
  // The next token; "Unterminated string constant", "Unterminated field
  // name" or "Invalid filter expression character: '%s'" for bad text.
  TExprToken Next();

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  uint8_t At(size_t i) const { return static_cast<uint8_t>(text_[i]); }
  bool SymbolContinues(size_t i) const;
  // Bytes of the character at i: 2 for a lead byte with a byte after it.
  size_t CharLength(size_t i) const;

  std::string_view text_;
  TMultiByteLocale locale_;
  size_t pos_ = 0;
};

// How messages show a token: its text in single quotes, or "nothing" at the end.
std::string TokenForMessage(const TExprToken& token);

class TExprParser {
 public:
  // Parses and compiles the whole text; failures raise and leave nothing
  // behind. An empty text is an error here ("Expression expected but nothing
  // found"); the dataset makes no filter for it instead of asking. fields
  // must outlive the parser.
  TExprParser(const TExprFields& fields, TExprOptions options, std::string_view text,
              TMultiByteLocale locale = SystemMultiByteLocale());
  ~TExprParser();
  TExprParser(const TExprParser&) = delete;
  TExprParser& operator=(const TExprParser&) = delete;

  std::span<const uint8_t> FilterData() const { return filter_->FilterData(); }
  size_t DataSize() const { return filter_->DataSize(); }

 private:
  void NextToken();
  TExprNode* ParseExpression();
  TExprNode* ParseTerm();
  TExprNode* ParseFactor();
  TExprNode* ParseComparison();
  TExprNode* ParsePrimary();
  bool TokenIsWord(std::string_view word) const;

  std::unique_ptr<TFilterExpr> filter_;
  TExprTokenizer tokenizer_;
  TExprToken token_;
  std::string trueWord_;
  std::string falseWord_;
  int nesting_ = 0;
};

}  // namespace kelmar
