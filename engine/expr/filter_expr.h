// Parse trees of filter conditions and their compiled form.
//
// TFilterExpr makes the nodes of a tree (it owns every node it made, chained
// for disposal) and compiles a tree into one contiguous little-endian buffer,
// which the engine's filter reads (see compiled_expr.h for the layout and a
// reader). It is used by the filter text parser and, without a parser, by the
// dataset's search on fields that no index serves.
//
// Field names are resolved against the dataset's fields while compiling, so a
// compiled buffer only ever names fields the dataset has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiled_expr.h"
#include "expr_fields.h"

namespace kelmar {

enum class TExprNodeKind : uint8_t { enField = 0, enConst = 1, enOperator = 2 };

struct TExprNode {
  TExprNode* Next = nullptr;  // disposal chain of the owning TFilterExpr
  TExprNodeKind Kind = TExprNodeKind::enConst;
  // Set by the search on its last comparison: a text value is a prefix over
  // its whole length, and a trailing '*' belongs to the value.
  bool Partial = false;
  TExprOperator Operator = coNone;
  // Field reference: the field's name. Constant: a text, an integer (1 or 0
  // for the truth words), a value a search brought, or Null.
  TExprConstant Value;
  TExprNode* Left = nullptr;  // the operand of a unary operator
  TExprNode* Right = nullptr;
};

// How a condition compares texts.
enum TExprOption : uint8_t { eoCaseInsensitive = 1, eoNoPartialCompare = 2 };
using TExprOptions = uint8_t;

class TFilterExpr {
 public:
  // fields must outlive this object.
  TFilterExpr(const TExprFields& fields, TExprOptions options);
  ~TFilterExpr();
  TFilterExpr(const TFilterExpr&) = delete;
  TFilterExpr& operator=(const TFilterExpr&) = delete;

  const TExprFields& Fields() const { return fields_; }
  TExprOptions Options() const { return options_; }

  // A node owned by this object until it is destroyed.
  TExprNode* NewNode(TExprNodeKind kind, TExprOperator op, const TExprConstant& value, TExprNode* left,
                     TExprNode* right);

  // Compiles the tree under root, replacing any earlier result. Failures
  // raise quillon::EDatabaseError with the filter messages, or the
  // dataset's conversion errors for a value that does not convert; the
  // buffer is then empty. A tree whose compiled form would pass 65535 bytes
  // is refused as incorrectly formed.
  std::span<const uint8_t> Compile(const TExprNode* root);
  std::span<const uint8_t> FilterData() const { return data_; }
  size_t DataSize() const { return data_.size(); }
  size_t NodeAreaSize() const { return nodeAreaSize_; }

 private:
  class TCompiler;

  const TExprFields& fields_;
  TExprOptions options_;
  TExprNode* nodes_ = nullptr;
  std::vector<uint8_t> data_;
  size_t nodeAreaSize_ = 0;
};

// The condition of a search on fields: each field equal to its value (one
// value per field name), joined by and from left to right; with partialKey
// the last comparison compares a text value as a prefix. The TFilterExpr
// must have been made with eoNoPartialCompare, so that a trailing '*' is part
// of a value. "Incorrectly formed filter expression" for no fields.
TExprNode* BuildSearchTree(TFilterExpr& expr, const std::vector<std::string>& fieldNames,
                           const std::vector<TExprConstant>& values, bool partialKey);

}  // namespace kelmar
