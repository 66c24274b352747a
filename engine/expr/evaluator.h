// The evaluation tree of a compiled filter condition, and its evaluation for
// one record.
//
// The tree is read from a compiled buffer (compiled_expr.h) with every field
// resolved against the table's field descriptors by name. Each node keeps a
// value: constants their own, every other node the one it produced for the
// record last evaluated, so that evaluating a record allocates nothing once
// the tree has seen a few records.
//
// Comparison rules:
// - equal: both blank is true, exactly one blank is false; not equal the
//   reverse; otherwise the values decide.
// - ordering (greater, less, and their or-equal forms): a blank field
//   never satisfies one. A key range never holds a blank key either, so a
//   condition answers the same whether an index or a record test decides it.
//   The empty text constant orders as the empty text.
// - comparable pairs: small integer, integer, word, long word, floating point
//   and BCD among themselves by numeric value (integers and BCD exactly, any
//   floating point as floating point); text with text through the table's
//   language driver; date with date; date with timestamp either way, the date
//   as the milliseconds of its midnight; timestamp with timestamp; time with
//   time; Boolean with Boolean by truth, equal and not equal only. Any other
//   pair gives false whatever the operator and whatever is blank.
// - a condition's value is a 16-bit truth, 0 false; a record passes when the
//   root's is not 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiled_expr.h"
#include "engine_field_types.h"
#include "field_descriptor.h"
#include "filter_expr.h"
#include "index_filter.h"

namespace kelmar {

// A tree deeper than this is refused as incorrectly formed; the parser never
// compiles one that deep, and every walk of the tree recurses.
inline constexpr int kMaxEvalTreeDepth = 2000;
// Value bytes a node keeps.
inline constexpr size_t kMaxEvalValueSize = 255;

struct TExprValue {
  uint8_t Type = etUnknown;  // engine type code; etBoolean for a truth
  bool Blank = true;
  // Set for the values of field nodes: a blank field orders as nothing.
  bool FromField = false;
  // Texts without their terminator; other types their stored bytes.
  std::vector<uint8_t> Bytes;
};

// Index answers of the analysis.
enum TIndexAnswer : uint8_t {
  iaIndex = 0,    // an index answers the node
  iaPartial = 1,  // an index answers part of it (and only)
  iaRecords = 2,  // records are tested one by one
};

struct TEvalNode {
  TExprNodeClass Class = ncConst;
  TExprOperator Operator = coNone;
  TIndexAnswer Answer = iaRecords;
  // Field nodes: the table's descriptor of that name.
  std::string FieldName;
  uint16_t FieldNo = 0;
  uint8_t FieldType = etUnknown;
  uint8_t FieldSize = 0;  // physical size
  uint8_t FieldScale = 0;
  // Text comparisons.
  bool CaseInsensitive = false;
  uint16_t PartialLength = 0;
  // Constants: their value; other nodes: the last one produced.
  TExprValue Value;
  // The operand of a unary node is Left.
  std::unique_ptr<TEvalNode> Left;
  std::unique_ptr<TEvalNode> Right;
};

// How the tree finds a field: the descriptor of that name, or a raise.
using TFieldLookup = std::function<TFieldDescriptor(std::string_view name)>;

// Reads a compiled buffer into a tree. A damaged buffer (including one whose
// nodes are shared, which would make a walk exponential) raises
// quillon::EDatabaseError "Compiled filter expression is damaged"; a tree
// deeper than kMaxEvalTreeDepth "Incorrectly formed filter expression"; the
// lookup's own failure passes through.
std::unique_ptr<TEvalNode> BuildEvalTree(std::span<const uint8_t> compiled, const TFieldLookup& lookup);

std::unique_ptr<TEvalNode> CloneEvalTree(const TEvalNode& node);

// Evaluates node for record, reading fields through source with the table's
// language driver; the result is the node's own Value.
const TExprValue& EvaluateNode(TEvalNode& node, TRecordSource& source, std::span<const uint8_t> record, int languageId,
                               int sortId);

// The 16-bit truth of a value: its first two bytes, little-endian, not 0.
bool ValueTruth(const TExprValue& value);

// Whether record passes the tree.
bool RecordPasses(TEvalNode& root, TRecordSource& source, std::span<const uint8_t> record);

// One comparison of two values by the rules above. op is coEQ..coLE.
// caseInsensitive and partialLength apply to texts (0: whole texts).
bool CompareValues(TExprOperator op, const TExprValue& left, const TExprValue& right, int languageId, int sortId,
                   bool caseInsensitive = false, size_t partialLength = 0);

}  // namespace kelmar
