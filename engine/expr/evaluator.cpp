/*
 * Turns a compiled filter condition into a tree and tests records against it. BuildEvalTree
 * decodes the buffer once and resolves the field names; EvaluateNode then walks the tree for a
 * record and leaves each result in the node's own Value. As those values are overwritten by the
 * next walk, a tree serves one evaluation at a time, and CloneEvalTree gives an independent copy.
 * CompareValues settles types and blanks before OrderOf looks at the bytes. RecordPasses supplies
 * the language and sort order from the record source and reduces the root's value to yes or no.
 */
#include "evaluator.h"

#include <algorithm>
#include <bit>
#include <set>
#include <string_view>

#include "database_error.h"
#include "expr_messages.h"
#include "field_value.h"
#include "language.h"

namespace kelmar {

namespace {

// --- Reading a compiled buffer ----------------------------------------------------

class TTreeReader {
 public:
  TTreeReader(std::span<const uint8_t> compiled, const TFieldLookup& lookup) : reader_(compiled), lookup_(lookup) {}

  std::unique_ptr<TEvalNode> Read(uint16_t address, int depth) {
    // The root counts as depth 1, so a tree of exactly kMaxEvalTreeDepth levels still passes.
    // EvaluateNode and CloneEvalTree recurse without a check of their own and rely on this limit.
    if (depth > kMaxEvalTreeDepth) quillon::DatabaseError(SExprIncorrect);
    // The compiler makes a tree; a node reached twice comes from a damaged
    // buffer and could make every walk exponential.
    if (!seen_.insert(address).second) quillon::DatabaseError(SExprDamaged);
    const TCompiledExprNode in = reader_.Node(address);
    auto node = std::make_unique<TEvalNode>();
    node->Class = in.Class;
    node->Operator = in.Operator;
    switch (in.Class) {
      // The single operand goes to Left, where EvaluateNode looks for it.
      case ncUnary: node->Left = Read(in.Operand, depth + 1); break;
      case ncBinary:
        node->Left = Read(in.Left, depth + 1);
        node->Right = Read(in.Right, depth + 1);
        break;
      case ncCompare:
        node->CaseInsensitive = in.CaseInsensitive;
        node->PartialLength = in.PartialLength;
        node->Left = Read(in.Left, depth + 1);
        node->Right = Read(in.Right, depth + 1);
        break;
      case ncField: {
        // The field is found by name, and its number is taken from the descriptor, not from the
        // one in the compiled node.
        const TFieldDescriptor field = lookup_(in.FieldName);
        // Only the stored copy of the name is cut; the lookup has already seen it in full.
        node->FieldName = in.FieldName.substr(0, kMaxEvalValueSize);
        node->FieldNo = field.FieldNumber;
        node->FieldType = field.Type;
        node->FieldSize = field.PhysicalSize;
        node->FieldScale = field.Scale;
        node->Value.Type = field.Type;
        node->Value.FromField = true;
        break;
      }
      case ncConst: {
        TExprValue& v = node->Value;
        v.Type = in.ConstType;
        std::span<const uint8_t> bytes = in.Value.first(std::min(in.Value.size(), kMaxEvalValueSize));
        if (v.Type == etString) {
          // The empty text is the blank constant.
          const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
          v.Bytes.assign(bytes.begin(), end);
          v.Blank = v.Bytes.empty();
        } else {
          v.Bytes.assign(bytes.begin(), bytes.end());
          // Only text can be a blank constant; a numeric zero is a value.
          v.Blank = false;
        }
        break;
      }
    }
    return node;
  }

 private:
  TCompiledExprReader reader_;
  // Held by reference, so the lookup must outlive the reader. BuildEvalTree keeps the reader for a
  // single call.
  const TFieldLookup& lookup_;
  std::set<uint16_t> seen_;
};

// --- Values -------------------------------------------------------------------------

enum class TKind { Numeric, Text, Date, TimeStamp, Time, Boolean, Other };

// Types of one kind can be compared although they are stored differently. Types not listed become
// Other, which compares with nothing, not even itself.
TKind KindOf(uint8_t type) {
  switch (type) {
    case etSmallInt:
    case etInteger:
    case etWord:
    case etLongWord:
    case etFloat:
    case etBCD: return TKind::Numeric;
    case etString: return TKind::Text;
    case etDate: return TKind::Date;
    case etTimeStamp: return TKind::TimeStamp;
    case etTime: return TKind::Time;
    case etBoolean: return TKind::Boolean;
    default: return TKind::Other;
  }
}

// Different kinds compare only as date against timestamp; a number and a text never do.
bool Comparable(TKind a, TKind b) {
  if (a == TKind::Other || b == TKind::Other) return false;
  if (a == b) return true;
  auto dated = [](TKind k) { return k == TKind::Date || k == TKind::TimeStamp; };
  return dated(a) && dated(b);
}

// The first width bytes, little-endian; missing bytes read as zero.
uint64_t Unsigned(const std::vector<uint8_t>& bytes, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width && i < bytes.size(); ++i) v |= uint64_t{bytes[i]} << (8 * i);
  return v;
}

// Moves the value's sign bit up to bit 63 and shifts back, which copies the sign down. Bytes FE FF
// with width 2 give 0xFFFE, a shift of 48 and the result -2. The width must be 1 to 8, as 0 would
// shift by 64.
int64_t Signed(const std::vector<uint8_t>& bytes, size_t width) {
  const uint64_t v = Unsigned(bytes, width);
  const unsigned shift = static_cast<unsigned>(64 - 8 * width);
  return static_cast<int64_t>(v << shift) >> shift;
}

double Float(const std::vector<uint8_t>& bytes) { return std::bit_cast<double>(Unsigned(bytes, 8)); }

// Four decimal places: 2.5 is 25000 units.
constexpr int64_t kBCDUnits = 10000;

// A numeric value either exactly, in BCD units, or as a floating point.
struct TNumber {
  bool IsFloat = false;
  __int128 Units = 0;
  double Real = 0;
  double AsReal() const { return IsFloat ? Real : static_cast<double>(Units) / kBCDUnits; }
};

// Whole numbers are scaled to BCD units, so integer 3 becomes 30000 and equals a BCD value of 3
// without any rounding.
TNumber NumberOf(const TExprValue& v) {
  TNumber n;
  switch (v.Type) {
    case etSmallInt: n.Units = __int128{Signed(v.Bytes, 2)} * kBCDUnits; break;
    case etInteger: n.Units = __int128{Signed(v.Bytes, 4)} * kBCDUnits; break;
    case etWord: n.Units = __int128{Unsigned(v.Bytes, 2)} * kBCDUnits; break;
    case etLongWord: n.Units = __int128{Unsigned(v.Bytes, 4)} * kBCDUnits; break;
    case etBCD: n.Units = Signed(v.Bytes, 8); break;
    // Within the numeric kind only etFloat gets here, so v must be numeric.
    default:
      n.IsFloat = true;
      n.Real = Float(v.Bytes);
      break;
  }
  return n;
}

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Stops at the first zero byte or at the end, so a zero-padded field and a constant without
// terminator give the same text. The view points into v.Bytes and is good only until those change.
std::string_view Text(const TExprValue& v) {
  const auto end = std::find(v.Bytes.begin(), v.Bytes.end(), uint8_t{0});
  return std::string_view(reinterpret_cast<const char*>(v.Bytes.data()), static_cast<size_t>(end - v.Bytes.begin()));
}

// A date counts days, while a timestamp already holds milliseconds as a floating point; this
// brings both to one scale.
double Milliseconds(const TExprValue& v) {
  if (v.Type == etDate) return static_cast<double>(Signed(v.Bytes, 4)) * kMillisecondsPerDay;
  return Float(v.Bytes);
}

// The order of two comparable, non-blank values; false when they have none
// (a floating point that is not a number).
bool OrderOf(const TExprValue& a, const TExprValue& b, TKind kind, int languageId, int sortId, bool caseInsensitive,
             size_t partialLength, int& result) {
  switch (kind) {
    case TKind::Numeric: {
      const TNumber x = NumberOf(a), y = NumberOf(b);
      // Two exact numbers are compared as integers; a floating point on either side turns both
      // into doubles.
      if (!x.IsFloat && !y.IsFloat) {
        result = Order(x.Units, y.Units);
        return true;
      }
      const double p = x.AsReal(), q = y.AsReal();
      // All three tests fail only when one side is not a number.
      if (!(p < q) && !(q < p) && !(p == q)) return false;
      result = Order(p, q);
      return true;
    }
    case TKind::Text:
      result = CompareByLanguage(languageId, sortId, Text(a), caseInsensitive, partialLength, Text(b));
      return true;
    case TKind::Date:
    case TKind::TimeStamp: {
      if (a.Type == etDate && b.Type == etDate) {
        result = Order(Signed(a.Bytes, 4), Signed(b.Bytes, 4));
        return true;
      }
      const double p = Milliseconds(a), q = Milliseconds(b);
      if (!(p < q) && !(q < p) && !(p == q)) return false;
      result = Order(p, q);
      return true;
    }
    case TKind::Time: result = Order(Signed(a.Bytes, 4), Signed(b.Bytes, 4)); return true;
    // The 1 means different, not greater. That is enough because CompareValues lets booleans
    // through only for equal and not equal.
    case TKind::Boolean: result = ValueTruth(a) == ValueTruth(b) ? 0 : 1; return true;
    case TKind::Other: break;
  }
  return false;
}

// Writes the two-byte boolean that ValueTruth reads, and clears FromField because the result is
// computed.
void SetTruth(TExprValue& v, bool truth) {
  v.Type = etBoolean;
  v.Blank = false;
  v.FromField = false;
  v.Bytes.assign({static_cast<uint8_t>(truth ? 1 : 0), 0});
}

}  // namespace

std::unique_ptr<TEvalNode> BuildEvalTree(std::span<const uint8_t> compiled, const TFieldLookup& lookup) {
  TTreeReader reader(compiled, lookup);
  return reader.Read(0, 1);
}

// Copies the whole subtree, current values included, so the copy shares no node with the original.
// A member added to TEvalNode must be added here as well.
std::unique_ptr<TEvalNode> CloneEvalTree(const TEvalNode& node) {
  auto copy = std::make_unique<TEvalNode>();
  copy->Class = node.Class;
  copy->Operator = node.Operator;
  copy->Answer = node.Answer;
  copy->FieldName = node.FieldName;
  copy->FieldNo = node.FieldNo;
  copy->FieldType = node.FieldType;
  copy->FieldSize = node.FieldSize;
  copy->FieldScale = node.FieldScale;
  copy->CaseInsensitive = node.CaseInsensitive;
  copy->PartialLength = node.PartialLength;
  copy->Value = node.Value;
  if (node.Left) copy->Left = CloneEvalTree(*node.Left);
  if (node.Right) copy->Right = CloneEvalTree(*node.Right);
  return copy;
}

// Missing bytes count as zero, so an empty value is false.
bool ValueTruth(const TExprValue& value) { return Unsigned(value.Bytes, 2) != 0; }

bool CompareValues(TExprOperator op, const TExprValue& left, const TExprValue& right, int languageId, int sortId,
                   bool caseInsensitive, size_t partialLength) {
  const TKind kind = KindOf(left.Type);
  // Kinds that do not compare answer false for every operator, not equal included.
  if (!Comparable(kind, KindOf(right.Type))) return false;
  const bool equality = op == coEQ || op == coNE;
  if (!equality && (op < coGT || op > coLE)) return false;
  if (kind == TKind::Boolean && !equality) return false;
  if (equality) {
    // Two blanks are equal, and a blank differs from any value. Equal to the empty text therefore
    // finds the blank text fields.
    if (left.Blank || right.Blank) {
      const bool same = left.Blank && right.Blank;
      return op == coEQ ? same : !same;
    }
  } else if ((left.Blank && left.FromField) || (right.Blank && right.FromField)) {
    // A blank field has no place in an ordering: a record with a blank quantity passes neither
    // "less than 5" nor "greater or equal 5". A blank constant is the empty text and goes on to
    // the comparison.
    return false;
  }
  int order = 0;
  // Values without an order, such as a floating point that is not a number, satisfy only not
  // equal.
  if (!OrderOf(left, right, kind, languageId, sortId, caseInsensitive, partialLength, order)) return op == coNE;
  switch (op) {
    case coEQ: return order == 0;
    case coNE: return order != 0;
    case coGT: return order > 0;
    case coLT: return order < 0;
    case coGE: return order >= 0;
    case coLE: return order <= 0;
    default: return false;
  }
}

// The result refers to the node's own Value and holds until the node is evaluated again. Left and
// right can be held together because they belong to different nodes.
const TExprValue& EvaluateNode(TEvalNode& node, TRecordSource& source, std::span<const uint8_t> record, int languageId,
                               int sortId) {
  TExprValue& out = node.Value;
  switch (node.Class) {
    case ncField:
      out.Blank = !source.GetFieldValue(node.FieldNo, record, out.Bytes);
      // The type is set again for each record along with the bytes and the blank mark.
      out.Type = node.FieldType;
      out.FromField = true;
      break;
    case ncConst: break;
    case ncUnary: {
      const TExprValue& operand = EvaluateNode(*node.Left, source, record, languageId, sortId);
      switch (node.Operator) {
        case coISBLANK: SetTruth(out, operand.Blank); break;
        case coNOTBLANK: SetTruth(out, !operand.Blank); break;
        // The compiled reader admits three unary operators, so this branch is coNOT.
        default: SetTruth(out, !ValueTruth(operand)); break;
      }
      break;
    }
    case ncBinary: {
      // The right operand is evaluated first. With "and" a false right side, and with "or" a true
      // one, decides the result, and the left side is not evaluated for that record.
      const TExprValue& right = EvaluateNode(*node.Right, source, record, languageId, sortId);
      if (node.Operator == coAND || node.Operator == coOR) {
        const bool r = ValueTruth(right);
        if (node.Operator == coAND && !r) {
          SetTruth(out, false);
          break;
        }
        if (node.Operator == coOR && r) {
          SetTruth(out, true);
          break;
        }
        // The right side was true for "and" or false for "or", so the left side alone gives the
        // answer.
        SetTruth(out, ValueTruth(EvaluateNode(*node.Left, source, record, languageId, sortId)));
        break;
      }
      const TExprValue& left = EvaluateNode(*node.Left, source, record, languageId, sortId);
      // Case and partial length keep their declared defaults here; only an ncCompare node carries
      // its own.
      SetTruth(out, CompareValues(node.Operator, left, right, languageId, sortId));
      break;
    }
    case ncCompare: {
      const TExprValue& left = EvaluateNode(*node.Left, source, record, languageId, sortId);
      const TExprValue& right = EvaluateNode(*node.Right, source, record, languageId, sortId);
      SetTruth(out,
               CompareValues(node.Operator, left, right, languageId, sortId, node.CaseInsensitive, node.PartialLength));
      break;
    }
  }
  return out;
}

// The root need not be a comparison: a boolean field on its own passes by its value.
bool RecordPasses(TEvalNode& root, TRecordSource& source, std::span<const uint8_t> record) {
  return ValueTruth(EvaluateNode(root, source, record, source.LanguageId(), source.SortId()));
}

}  // namespace kelmar
