/*
 * Compiles a parse tree of filter conditions into one little-endian buffer that the engine's
 * filter reads. Compile starts a fresh TCompiler, which walks the tree from the root, resolves
 * field names through the dataset's fields, converts each constant to the type of its field and
 * appends to separate areas for nodes and literals; Run then joins the two behind a header. Nodes
 * refer to other nodes and to literals by 16-bit offsets within those areas, so the size limit is
 * also what keeps the offsets valid. BuildSearchTree makes such a tree from lists of fields and
 * values.
 */
#include "filter_expr.h"

#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "byte_order.h"
#include "compiled_expr.h"
#include "database_error.h"
#include "engine_field_types.h"
#include "expr_messages.h"
#include "field_value.h"

namespace kelmar {

namespace {

// Counted in bytes after conversion and without the closing zero, so a text constant takes at most
// 256 bytes of the literal area.
constexpr size_t kMaxLiteralText = 255;

std::string ToNative(const TExprFields& fields, std::string_view text) {
  std::string native = fields.ToNative(text);
  if (native.size() > kMaxLiteralText) native.resize(kMaxLiteralText);
  return native;
}

// Swapping the operands of a comparison turns its direction round but leaves equality alone: 5 <
// Size becomes Size > 5, while 5 = Size stays an equality.
TExprOperator Mirror(TExprOperator op) {
  switch (op) {
    case coGT: return coLT;
    case coLT: return coGT;
    case coGE: return coLE;
    case coLE: return coGE;
    default: return op;
  }
}

// Relies on the comparison operators having consecutive values from coEQ to coLE; an operator
// inserted between them would be compiled as a comparison.
bool IsComparison(TExprOperator op) { return op >= coEQ && op <= coLE; }

[[noreturn]] void Incorrect() { quillon::DatabaseError(SExprIncorrect); }
[[noreturn]] void OutOfRange() { quillon::DatabaseError(SExprRangeError); }

// Both bounds belong to the range: for a small integer field 32767 passes and 32768 raises, so the
// caller's narrowing cast loses nothing.
int64_t IntegerIn(const TExprFields& fields, const TExprConstant& value, int64_t low, int64_t high) {
  int64_t v = fields.ReadInteger(value);
  if (v < low || v > high) OutOfRange();
  return v;
}

TExprTimeStamp TimeStampOf(const TExprFields& fields, const TExprConstant& value, TExprFieldType type) {
  std::optional<TExprTimeStamp> stamp = fields.ReadTimeStamp(value, type);
  if (!stamp) OutOfRange();
  return *stamp;
}

}  // namespace

// Appends nodes and literals to two areas that become one buffer at the end;
// a node's place in the node area does not depend on the literals, so this
// lays out the same bytes as inserting each node in front of the literals.
class TFilterExpr::TCompiler {
 public:
  explicit TCompiler(const TFilterExpr& owner) : owner_(owner) {}

  // The tree has to be compiled before the header is written, because the start of the literals is
  // known only once the last node is in place. The root's node is appended ahead of its operands
  // and therefore lies at offset 0 of the node area.
  std::vector<uint8_t> Run(const TExprNode* root, size_t& nodeAreaSize) {
    CompileCondition(root);
    size_t total = kExprHeaderSize + nodes_.size() + literals_.size();
    std::vector<uint8_t> out(kExprHeaderSize);
    PutU16(&out[0], 0);
    PutU16(&out[2], static_cast<uint16_t>(total));
    PutU16(&out[4], kExprNodeCount);
    PutU16(&out[6], static_cast<uint16_t>(kExprHeaderSize));
    PutU16(&out[8], static_cast<uint16_t>(kExprHeaderSize + nodes_.size()));
    out.insert(out.end(), nodes_.begin(), nodes_.end());
    out.insert(out.end(), literals_.begin(), literals_.end());
    nodeAreaSize = nodes_.size();
    return out;
  }

 private:
  // Every step appends before it recurses, so the size limit also ends any
  // walk of a tree that (built by hand) refers back to itself.
  void Reserve(size_t bytes) {
    // Tested before an area grows and with the header counted in, so the casts of offsets and of
    // the total to 16 bits cannot cut a value.
    if (kExprHeaderSize + nodes_.size() + literals_.size() + bytes > kMaxCompiledSize) Incorrect();
  }

  // Returns an offset and not a pointer, since compiling the operands resizes nodes_ and may move
  // it. The operand slots are zero until SetOperand fills them.
  uint16_t AppendNode(TExprNodeClass nodeClass, TExprOperator op) {
    size_t size = ExprNodeSize(nodeClass);
    Reserve(size);
    size_t at = nodes_.size();
    nodes_.resize(at + size, 0);
    PutU32(&nodes_[at], nodeClass);
    PutU32(&nodes_[at + 4], op);
    return static_cast<uint16_t>(at);
  }

  // Operands are 16-bit slots behind the two 32-bit words for class and operator: operand 2 of a
  // node at 40 lies at 40 + 8 + 4 = 52.
  void SetOperand(uint16_t node, size_t index, uint16_t value) { PutU16(&nodes_[node + 8 + 2 * index], value); }

  uint16_t AppendLiteral(const uint8_t* bytes, size_t size) {
    Reserve(size);
    size_t at = literals_.size();
    literals_.insert(literals_.end(), bytes, bytes + size);
    return static_cast<uint16_t>(at);
  }

  uint16_t AppendText(std::string_view text) {
    std::string z(text);
    z.push_back('\0');
    return AppendLiteral(reinterpret_cast<const uint8_t*>(z.data()), z.size());
  }

  uint16_t CompileCondition(const TExprNode* node) {
    if (!node) Incorrect();
    switch (node->Kind) {
      case TExprNodeKind::enOperator: return CompileOperator(*node);
      case TExprNodeKind::enField: return CompileBooleanField(*node);
      default: Incorrect();
    }
  }

  uint16_t CompileOperator(const TExprNode& node) {
    switch (node.Operator) {
      case coAND:
      case coOR: {
        uint16_t at = AppendNode(ncBinary, node.Operator);
        // The operand is compiled before the body of SetOperand indexes nodes_, so growth of the
        // area during the recursion does not matter here.
        SetOperand(at, 0, CompileCondition(node.Left));
        SetOperand(at, 1, CompileCondition(node.Right));
        return at;
      }
      case coNOT: {
        uint16_t at = AppendNode(ncUnary, coNOT);
        SetOperand(at, 0, CompileCondition(node.Left));
        return at;
      }
      case coISBLANK:
      case coNOTBLANK: {
        if (!node.Left || node.Left->Kind != TExprNodeKind::enField) Incorrect();
        const TExprField field = ResolveField(*node.Left);
        uint16_t at = AppendNode(ncUnary, node.Operator);
        SetOperand(at, 0, AppendField(field));
        return at;
      }
      default:
        if (IsComparison(node.Operator)) return CompileComparison(node);
        Incorrect();
    }
  }

  // A field used as a condition on its own: true when its value is.
  uint16_t CompileBooleanField(const TExprNode& node) {
    // A bare field is compiled as an equality with a Boolean constant, which spares the reader a
    // special case; a field of another type is refused.
    const TExprField field = ResolveField(node);
    if (field.Type != TExprFieldType::eftBoolean) quillon::DatabaseErrorFmt(SExprNotBoolean, {field.Name});
    uint16_t at = AppendNode(ncBinary, coEQ);
    SetOperand(at, 0, AppendField(field));
    uint8_t value[2];
    PutU16(value, 0xFFFF);
    SetOperand(at, 1, AppendConstant(etBoolean, value, 2));
    return at;
  }

  uint16_t CompileComparison(const TExprNode& node) {
    const TExprNode* left = node.Left;
    const TExprNode* right = node.Right;
    TExprOperator op = node.Operator;
    if (!left || !right) Incorrect();
    // Only a comparison whose sole field stands on the right is turned round. With fields on both
    // sides, order and operator stay as written.
    if (right->Kind == TExprNodeKind::enField && left->Kind != TExprNodeKind::enField) {
      std::swap(left, right);
      op = Mirror(op);
    }
    if (left->Kind != TExprNodeKind::enField) Incorrect();
    const TExprField field = ResolveField(*left);

    if (right->Kind == TExprNodeKind::enField) {
      const TExprField other = ResolveField(*right);
      uint16_t at = AppendNode(ncBinary, op);
      SetOperand(at, 0, AppendField(field));
      SetOperand(at, 1, AppendField(other));
      return at;
    }
    if (right->Kind != TExprNodeKind::enConst) Incorrect();

    // A comparison with Null becomes a unary blank test. The ordering operators have no such form
    // and raise.
    if (right->Value.IsNull()) {
      if (op != coEQ && op != coNE) quillon::DatabaseError(SExprBadNullTest);
      uint16_t at = AppendNode(ncUnary, op == coEQ ? coISBLANK : coNOTBLANK);
      SetOperand(at, 0, AppendField(field));
      return at;
    }

    if ((op == coEQ || op == coNE) && field.Type == TExprFieldType::eftString) {
      std::string text = owner_.fields_.ReadText(right->Value);
      if (!text.empty()) {
        // partial is the number of leading bytes to compare, 0 for the whole text. The text AB*
        // gives AB with partial 2, and a lone * is too short and stays literal. With node.Partial
        // set, AB* keeps its star and partial is 3.
        size_t partial = text.size();
        if (!node.Partial) {
          if ((owner_.options_ & eoNoPartialCompare) || text.size() < 2 || text.back() != '*') {
            partial = 0;
          } else {
            text.pop_back();
            partial = text.size();
          }
        }
        bool caseInsensitive = (owner_.options_ & eoCaseInsensitive) != 0;
        // A case-sensitive comparison of whole texts needs neither setting and goes on to the
        // plain binary node below.
        if (caseInsensitive || partial > 0) {
          std::string native = ToNative(owner_.fields_, text);
          // A prefix longer than the stored constant would compare bytes the
          // constant does not have.
          if (partial > native.size()) partial = native.size();
          uint16_t at = AppendNode(ncCompare, op);
          SetOperand(at, 0, caseInsensitive ? 1 : 0);
          SetOperand(at, 1, static_cast<uint16_t>(partial));
          SetOperand(at, 2, AppendField(field));
          SetOperand(at, 3, AppendTextConstant(native));
          return at;
        }
      }
    }

    uint16_t at = AppendNode(ncBinary, op);
    SetOperand(at, 0, AppendField(field));
    SetOperand(at, 1, AppendTypedConstant(field, right->Value));
    return at;
  }

  TExprField ResolveField(const TExprNode& node) {
    TExprField field = owner_.fields_.FieldNamed(node.Value.Text);
    if (!field.Stored) quillon::DatabaseErrorFmt(SExprBadField, {field.Name});
    return field;
  }

  uint16_t AppendField(const TExprField& field) {
    uint16_t at = AppendNode(ncField, coFIELD);
    SetOperand(at, 0, field.FieldNo);
    SetOperand(at, 1, AppendText(ToNative(owner_.fields_, field.Name)));
    return at;
  }

  // The size stored in the node is that of the literal's bytes, so for texts it includes the
  // closing zero: AB is stored with size 3.
  uint16_t AppendConstant(TEngineFieldType type, const uint8_t* value, size_t size) {
    uint16_t at = AppendNode(ncConst, coCONST);
    SetOperand(at, 0, type);
    SetOperand(at, 1, static_cast<uint16_t>(size));
    SetOperand(at, 2, AppendLiteral(value, size));
    return at;
  }

  uint16_t AppendTextConstant(std::string_view native) {
    std::string z(native);
    z.push_back('\0');
    return AppendConstant(etString, reinterpret_cast<const uint8_t*>(z.data()), z.size());
  }

  // The field decides the stored type and width, not the constant: the number 12 takes two bytes
  // against a small integer field and eight against a float field. A value the field's type cannot
  // hold raises instead of being cut.
  uint16_t AppendTypedConstant(const TExprField& field, const TExprConstant& value) {
    const TExprFields& fields = owner_.fields_;
    uint8_t bytes[8] = {};
    switch (field.Type) {
      case TExprFieldType::eftString: return AppendTextConstant(ToNative(fields, fields.ReadText(value)));
      case TExprFieldType::eftSmallInt:
        PutI16(bytes, static_cast<int16_t>(IntegerIn(fields, value, -32768, 32767)));
        return AppendConstant(etSmallInt, bytes, 2);
      case TExprFieldType::eftInteger:
        PutI32(bytes, static_cast<int32_t>(IntegerIn(fields, value, std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<int32_t>::max())));
        return AppendConstant(etInteger, bytes, 4);
      case TExprFieldType::eftWord:
        PutU16(bytes, static_cast<uint16_t>(IntegerIn(fields, value, 0, 65535)));
        return AppendConstant(etWord, bytes, 2);
      case TExprFieldType::eftBoolean:
        PutU16(bytes, fields.ReadBoolean(value) ? 1 : 0);
        return AppendConstant(etBoolean, bytes, 2);
      case TExprFieldType::eftFloat: PutF64(bytes, fields.ReadFloat(value)); return AppendConstant(etFloat, bytes, 8);
      case TExprFieldType::eftBCD:
        PutI64(bytes, RoundBCD(fields.ReadCurrency(value), field.Size));
        return AppendConstant(etBCD, bytes, 8);
      case TExprFieldType::eftDate:
        PutI32(bytes, TimeStampOf(fields, value, TExprFieldType::eftDate).Date);
        return AppendConstant(etDate, bytes, 4);
      case TExprFieldType::eftTime:
        PutI32(bytes, TimeStampOf(fields, value, TExprFieldType::eftTime).Time);
        return AppendConstant(etTime, bytes, 4);
      case TExprFieldType::eftDateTime: {
        TExprTimeStamp stamp = TimeStampOf(fields, value, TExprFieldType::eftDateTime);
        // Date and time are folded into one count of milliseconds: day 2 with 500 ms gives 2 *
        // 86400000 + 500 = 172800500.
        PutF64(bytes, static_cast<double>(stamp.Date) * kMillisecondsPerDay + stamp.Time);
        return AppendConstant(etTimeStamp, bytes, 8);
      }
      default: quillon::DatabaseErrorFmt(SExprBadField, {field.Name});
    }
  }

  const TFilterExpr& owner_;
  std::vector<uint8_t> nodes_;
  std::vector<uint8_t> literals_;
};

TFilterExpr::TFilterExpr(const TExprFields& fields, TExprOptions options) : fields_(fields), options_(options) {}

// Follows the disposal chain and not Left and Right, so nodes that never became part of a tree are
// freed too, and a node used as an operand twice is freed once.
TFilterExpr::~TFilterExpr() {
  while (nodes_) {
    TExprNode* next = nodes_->Next;
    delete nodes_;
    nodes_ = next;
  }
}

TExprNode* TFilterExpr::NewNode(TExprNodeKind kind, TExprOperator op, const TExprConstant& value, TExprNode* left,
                                TExprNode* right) {
  // The unique_ptr holds the node until it is linked, because copying the value may throw.
  auto node = std::make_unique<TExprNode>();
  node->Kind = kind;
  node->Operator = op;
  node->Value = value;
  node->Left = left;
  node->Right = right;
  node->Next = nodes_;
  nodes_ = node.release();
  return nodes_;
}

std::span<const uint8_t> TFilterExpr::Compile(const TExprNode* root) {
  // The old result is dropped first and the new one assigned only when Run returns, so an
  // exception leaves the buffer empty. The returned span points into data_ and is invalid after
  // the next Compile.
  data_.clear();
  nodeAreaSize_ = 0;
  TCompiler compiler(*this);
  size_t nodeAreaSize = 0;
  data_ = compiler.Run(root, nodeAreaSize);
  nodeAreaSize_ = nodeAreaSize;
  return data_;
}

TExprNode* BuildSearchTree(TFilterExpr& expr, const std::vector<std::string>& fieldNames,
                           const std::vector<TExprConstant>& values, bool partialKey) {
  if (fieldNames.empty()) Incorrect();
  TExprNode* root = nullptr;
  // Fields A, B and C become (A and B) and C, with only C's comparison marked partial. Too few
  // values make at() throw; the nodes made by then still belong to expr.
  for (size_t i = 0; i < fieldNames.size(); ++i) {
    TExprNode* field =
        expr.NewNode(TExprNodeKind::enField, coNone, TExprConstant::FromText(fieldNames[i]), nullptr, nullptr);
    TExprNode* constant = expr.NewNode(TExprNodeKind::enConst, coNone, values.at(i), nullptr, nullptr);
    TExprNode* compare = expr.NewNode(TExprNodeKind::enOperator, coEQ, TExprConstant::Null(), field, constant);
    if (i + 1 == fieldNames.size() && partialKey) compare->Partial = true;
    root = root ? expr.NewNode(TExprNodeKind::enOperator, coAND, TExprConstant::Null(), root, compare) : compare;
  }
  return root;
}

}  // namespace kelmar
