/*
 * Turns filter text into a compiled condition in a single pass driven by the parser's constructor.
 * The tokenizer cuts one token at a time from a view of the text, and the parser looks ahead by
 * just that token, held in token_. Each grammar level is a method that calls the next tighter one,
 * starts with token_ on the first token of its part and leaves it on the first token after. Nodes
 * are made by the filter object, which compiles the tree once the whole text has been consumed.
 * Bad text raises wherever it is met, which ends construction.
 */
#include "expr_parser.h"

#include "database_error.h"
#include "expr_messages.h"

namespace kelmar {

namespace {

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsWordChar(uint8_t c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
// Signs count anywhere after the first character, so 1E+5 is one literal, and so is 1-2: there is
// no subtraction.
bool IsNumberChar(uint8_t c) { return IsDigit(c) || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e'; }

// The filter words count in any case of their ASCII letters.
bool SameWord(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

std::string_view UpToZero(std::string_view text) {
  size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

}  // namespace

// Only a view is kept, so the caller's characters must stay valid for as long as Next is called.
TExprTokenizer::TExprTokenizer(std::string_view text, TMultiByteLocale locale)
    : text_(UpToZero(text)), locale_(locale) {}

size_t TExprTokenizer::CharLength(size_t i) const {
  // A lead byte at the very end has no second byte to take.
  return IsLeadByte(At(i), locale_) && i + 1 < text_.size() ? 2 : 1;
}

// A digit may continue a symbol but not start one. In Japanese text 0xA1 to 0xDF are single-byte
// katakana, which IsLeadByte does not cover.
bool TExprTokenizer::SymbolContinues(size_t i) const {
  uint8_t c = At(i);
  if (IsWordChar(c)) return true;
  if (!locale_.FarEast) return false;
  if (IsLeadByte(c, locale_)) return true;
  return locale_.Japanese && c >= 0xA1 && c <= 0xDF;
}

TExprToken TExprTokenizer::Next() {
  while (!AtEnd() && At(pos_) >= 1 && At(pos_) <= 32) ++pos_;
  TExprToken token;
  token.Start = pos_;
  if (AtEnd()) return token;

  // Takes length bytes at pos_ as the token's text; the text has to be copied before pos_ moves
  // on.
  auto single = [&](TExprTokenKind kind, size_t length) {
    token.Kind = kind;
    token.Text = std::string(text_.substr(pos_, length));
    pos_ += length;
    return token;
  };
  uint8_t c = At(pos_);
  switch (c) {
    case '\'': {
      size_t i = pos_ + 1;
      for (;;) {
        if (i >= text_.size()) quillon::DatabaseError(SExprUnterminatedString);
        // A doubled quote stands for one quote: 'it''s' gives it's. Characters past
        // kMaxQuotedLength are dropped, but the scan goes on to the closing quote so that the next
        // token starts in the right place.
        if (text_[i] == '\'') {
          if (i + 1 < text_.size() && text_[i + 1] == '\'') {
            if (token.Text.size() < kMaxQuotedLength) token.Text += '\'';
            i += 2;
            continue;
          }
          break;
        }
        if (token.Text.size() < kMaxQuotedLength) token.Text += text_[i];
        ++i;
      }
      token.Kind = TExprTokenKind::tkLiteral;
      pos_ = i + 1;
      return token;
    }
    case '(': return single(TExprTokenKind::tkLParen, 1);
    case ')': return single(TExprTokenKind::tkRParen, 1);
    case '=': return single(TExprTokenKind::tkEQ, 1);
    case '<':
      // The two-character operators are tried first, otherwise <= would split into < and =. With a
      // space between, "< =" does split, and the parser then finds = where an operand belongs.
      if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '=') return single(TExprTokenKind::tkLE, 2);
      if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '>') return single(TExprTokenKind::tkNE, 2);
      return single(TExprTokenKind::tkLT, 1);
    case '>':
      if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '=') return single(TExprTokenKind::tkGE, 2);
      return single(TExprTokenKind::tkGT, 1);
    case '[': {
      // Steps by whole characters in Far East locales, because the second byte of a double-byte
      // character can have the value of ']' and would end the name early.
      size_t i = pos_ + 1;
      while (i < text_.size() && text_[i] != ']') i += locale_.FarEast ? CharLength(i) : 1;
      if (i >= text_.size()) quillon::DatabaseError(SExprUnterminatedName);
      token.Kind = TExprTokenKind::tkName;
      token.Text = std::string(text_.substr(pos_ + 1, i - pos_ - 1));
      pos_ = i + 1;
      return token;
    }
    default: break;
  }
  // Neither '+' nor '.' starts a number, so .5 raises the invalid character error while 0.5 and
  // -0.5 are literals.
  if (c == '-' || IsDigit(c)) {
    size_t i = pos_ + 1;
    while (i < text_.size() && IsNumberChar(At(i))) ++i;
    return single(TExprTokenKind::tkLiteral, i - pos_);
  }
  if (IsLetter(c) || c == '_' || (c >= 0x81 && c <= 0xFE)) {
    size_t i = pos_ + CharLength(pos_);
    while (i < text_.size() && SymbolContinues(i)) i += CharLength(i);
    return single(TExprTokenKind::tkSymbol, i - pos_);
  }
  quillon::DatabaseErrorFmt(SExprInvalidChar, {std::string(1, static_cast<char>(c))});
}

std::string TokenForMessage(const TExprToken& token) {
  if (token.Kind == TExprTokenKind::tkEnd) return SExprNothing;
  return "'" + token.Text + "'";
}

TExprParser::TExprParser(const TExprFields& fields, TExprOptions options, std::string_view text,
                         TMultiByteLocale locale)
    : filter_(std::make_unique<TFilterExpr>(fields, options)),
      tokenizer_(text, locale),
      trueWord_(SExprTrueWord),
      falseWord_(SExprFalseWord) {
  // The first token must be loaded before any parse method looks at token_.
  NextToken();
  TExprNode* root = ParseExpression();
  // Whatever the grammar could not take is left in token_, as b is in "a = 1 b".
  if (token_.Kind != TExprTokenKind::tkEnd) quillon::DatabaseError(SExprTermination);
  filter_->Compile(root);
}

TExprParser::~TExprParser() = default;

void TExprParser::NextToken() { token_ = tokenizer_.Next(); }

// The kind is checked too, so a quoted 'AND' or a bracketed [AND] never acts as an operator.
bool TExprParser::TokenIsWord(std::string_view word) const {
  return token_.Kind == TExprTokenKind::tkSymbol && SameWord(token_.Text, word);
}

// Folds to the left: a OR b OR c becomes (a OR b) OR c.
TExprNode* TExprParser::ParseExpression() {
  TExprNode* left = ParseTerm();
  while (TokenIsWord("OR")) {
    NextToken();
    TExprNode* right = ParseTerm();
    left = filter_->NewNode(TExprNodeKind::enOperator, coOR, TExprConstant::Null(), left, right);
  }
  return left;
}

TExprNode* TExprParser::ParseTerm() {
  TExprNode* left = ParseFactor();
  while (TokenIsWord("AND")) {
    NextToken();
    TExprNode* right = ParseFactor();
    left = filter_->NewNode(TExprNodeKind::enOperator, coAND, TExprConstant::Null(), left, right);
  }
  return left;
}

TExprNode* TExprParser::ParseFactor() {
  if (TokenIsWord("NOT")) {
    NextToken();
    // The operand is a whole comparison, so NOT a = 1 AND b = 2 reads as (NOT (a = 1)) AND (b =
    // 2).
    TExprNode* operand = ParseComparison();
    return filter_->NewNode(TExprNodeKind::enOperator, coNOT, TExprConstant::Null(), operand, nullptr);
  }
  return ParseComparison();
}

// Takes at most one operator. In a = b = c the second = stays in token_, and the caller raises on
// it.
TExprNode* TExprParser::ParseComparison() {
  TExprNode* left = ParsePrimary();
  TExprOperator op;
  switch (token_.Kind) {
    case TExprTokenKind::tkEQ: op = coEQ; break;
    case TExprTokenKind::tkNE: op = coNE; break;
    case TExprTokenKind::tkGE: op = coGE; break;
    case TExprTokenKind::tkLE: op = coLE; break;
    case TExprTokenKind::tkGT: op = coGT; break;
    case TExprTokenKind::tkLT: op = coLT; break;
    default: return left;
  }
  NextToken();
  TExprNode* right = ParsePrimary();
  return filter_->NewNode(TExprNodeKind::enOperator, op, TExprConstant::Null(), left, right);
}

TExprNode* TExprParser::ParsePrimary() {
  TExprNode* node = nullptr;
  switch (token_.Kind) {
    case TExprTokenKind::tkSymbol:
      if (TokenIsWord("NULL"))
        node = filter_->NewNode(TExprNodeKind::enConst, coNone, TExprConstant::Null(), nullptr, nullptr);
      else if (TokenIsWord(trueWord_))
        node = filter_->NewNode(TExprNodeKind::enConst, coNone, TExprConstant::FromInteger(1), nullptr, nullptr);
      else if (TokenIsWord(falseWord_))
        node = filter_->NewNode(TExprNodeKind::enConst, coNone, TExprConstant::FromInteger(0), nullptr, nullptr);
      else
        node = filter_->NewNode(TExprNodeKind::enField, coNone, TExprConstant::FromText(token_.Text), nullptr, nullptr);
      break;
    case TExprTokenKind::tkName:
      node = filter_->NewNode(TExprNodeKind::enField, coNone, TExprConstant::FromText(token_.Text), nullptr, nullptr);
      break;
    case TExprTokenKind::tkLiteral:
      // Quoted texts and numbers make the same kind of constant, so 5 and '5' give equal nodes
      // here.
      node = filter_->NewNode(TExprNodeKind::enConst, coNone, TExprConstant::FromText(token_.Text), nullptr, nullptr);
      break;
    case TExprTokenKind::tkLParen: {
      // Every open parenthesis recurses through all the parse methods, so this bounds the stack:
      // 200 may be open at once, and the 201st raises.
      if (nesting_ >= kMaxExprNesting) quillon::DatabaseError(SExprIncorrect);
      ++nesting_;
      NextToken();
      node = ParseExpression();
      if (token_.Kind != TExprTokenKind::tkRParen) quillon::DatabaseErrorFmt(SExprNoRParen, {TokenForMessage(token_)});
      --nesting_;
      break;
    }
    default: quillon::DatabaseErrorFmt(SExprExpected, {TokenForMessage(token_)});
  }
  // Steps past the operand's last token, which for a group is its closing parenthesis. It has to
  // come after the node is made, since that reads token_.Text.
  NextToken();
  return node;
}

}  // namespace kelmar
