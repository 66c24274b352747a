/*
 * Decodes the compiled bytes of a filter condition node by node and prints them as an indented
 * outline. The reader's constructor accepts the header first, because every later offset is
 * measured against the area sizes it gives. Node then checks one node's bytes, operator and
 * operands before handing it out, and a failed check raises through Damaged.
 * DumpCompiledExpression starts at the root and lets DumpNode follow the operand addresses.
 * Constant values are views into the caller's buffer, which must outlive the nodes read from it.
 */
#include "compiled_expr.h"

#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "database_error.h"
#include "expr_messages.h"

namespace kelmar {

// Each size is eight bytes of class and operator plus two per operand, so a text comparison takes
// 8 + 4 * 2 = 16. A size changed here must agree with the offsets that Node and Operand read.
size_t ExprNodeSize(uint32_t nodeClass) {
  switch (nodeClass) {
    case ncUnary: return 10;
    case ncBinary: return 12;
    case ncCompare: return 16;
    case ncField: return 12;
    case ncConst: return 14;
    default: return 0;
  }
}

namespace {

// The range test needs the six comparison codes to stay consecutive, coEQ to coLE. A text
// comparison admits only equal and not equal.
bool ValidOperator(uint32_t nodeClass, uint32_t op) {
  switch (nodeClass) {
    case ncUnary: return op == coISBLANK || op == coNOTBLANK || op == coNOT;
    case ncBinary: return (op >= coEQ && op <= coLE) || op == coAND || op == coOR;
    case ncCompare: return op == coEQ || op == coNE;
    case ncField: return op == coFIELD;
    case ncConst: return op == coCONST;
    default: return false;
  }
}

}  // namespace

void TCompiledExprReader::Damaged() { quillon::DatabaseError(SExprDamaged); }

// The length is checked before the first read, since the header fields take up bytes 0 to 9.
TCompiledExprReader::TCompiledExprReader(std::span<const uint8_t> buffer) : buffer_(buffer) {
  if (buffer.size() < kExprHeaderSize || buffer.size() > kMaxCompiledSize) Damaged();
  const uint8_t* p = buffer.data();
  header_.Version = GetU16(p);
  header_.TotalSize = GetU16(p + 2);
  header_.NodeCount = GetU16(p + 4);
  header_.NodeAreaOffset = GetU16(p + 6);
  header_.LiteralAreaOffset = GetU16(p + 8);
  // The bounds on the literal offset keep NodeAreaSize and LiteralAreaSize from wrapping below
  // zero. With offset 50 in a buffer of 70 bytes, the node area has 40 bytes and the literal area
  // 20.
  if (header_.Version != 0 || header_.TotalSize != buffer.size() || header_.NodeAreaOffset != kExprHeaderSize ||
      header_.LiteralAreaOffset < kExprHeaderSize || header_.LiteralAreaOffset > buffer.size())
    Damaged();
}

// Here at counts 16-bit slots after the class and operator, so slot 3 of a text comparison is at
// byte 14 of the node. The caller must have checked that the whole node fits.
uint16_t TCompiledExprReader::Operand(uint16_t address, size_t nodeSize, size_t at) const {
  uint16_t operand = GetU16(buffer_.data() + kExprHeaderSize + address + 8 + 2 * at);
  // A binary node at address 0 accepts operands from 12 upward. Addresses therefore grow on every
  // step down, and no node can lead back to itself.
  if (operand < size_t{address} + nodeSize || operand >= NodeAreaSize()) Damaged();
  return operand;
}

uint32_t TCompiledExprReader::ClassAt(uint16_t address) const {
  // Operand only proves that the address is inside the node area, not that four bytes follow it.
  if (size_t{address} + 4 > NodeAreaSize()) Damaged();
  return GetU32(buffer_.data() + kExprHeaderSize + address);
}

TCompiledExprNode TCompiledExprReader::Node(uint16_t address) const {
  // The full size is known only from the class, so the first eight bytes are checked here and the
  // whole node once its class has been read.
  if (size_t{address} + 8 > NodeAreaSize()) Damaged();
  const uint8_t* p = buffer_.data() + kExprHeaderSize + address;
  uint32_t nodeClass = GetU32(p);
  uint32_t op = GetU32(p + 4);
  size_t size = ExprNodeSize(nodeClass);
  if (size == 0 || size_t{address} + size > NodeAreaSize() || !ValidOperator(nodeClass, op)) Damaged();

  TCompiledExprNode node;
  node.Address = address;
  node.Class = static_cast<TExprNodeClass>(nodeClass);
  node.Operator = static_cast<TExprOperator>(op);
  const uint8_t* literals = buffer_.data() + header_.LiteralAreaOffset;
  switch (node.Class) {
    case ncUnary: node.Operand = Operand(address, size, 0); break;
    case ncBinary:
      node.Left = Operand(address, size, 0);
      node.Right = Operand(address, size, 1);
      break;
    case ncCompare: {
      uint16_t caseFlag = GetU16(p + 8);
      if (caseFlag > 1) Damaged();
      node.CaseInsensitive = caseFlag == 1;
      node.PartialLength = GetU16(p + 10);
      node.Left = Operand(address, size, 2);
      node.Right = Operand(address, size, 3);
      // The operands of a text comparison have fixed kinds, a field on the left and a constant on
      // the right.
      if (ClassAt(node.Left) != ncField || ClassAt(node.Right) != ncConst) Damaged();
      break;
    }
    case ncField: {
      node.FieldNo = GetU16(p + 8);
      size_t at = GetU16(p + 10);
      if (at >= LiteralAreaSize()) Damaged();
      // The search ends with the literal area, so a name without its terminating zero raises
      // instead of running past the buffer.
      const void* end = std::memchr(literals + at, 0, LiteralAreaSize() - at);
      if (!end) Damaged();
      node.FieldName.assign(reinterpret_cast<const char*>(literals + at),
                            static_cast<const uint8_t*>(end) - (literals + at));
      break;
    }
    case ncConst: {
      // An unknown type code passes through: the dump prints such a constant as plain bytes.
      node.ConstType = static_cast<TEngineFieldType>(GetU16(p + 8));
      size_t size = GetU16(p + 10);
      size_t at = GetU16(p + 12);
      // An empty value may sit exactly at the end of the literal area.
      if (at + size > LiteralAreaSize()) Damaged();
      node.Value = std::span<const uint8_t>(literals + at, size);
      break;
    }
  }
  return node;
}

namespace {

const char* OperatorName(TExprOperator op) {
  switch (op) {
    case coISBLANK: return "is blank";
    case coNOTBLANK: return "is not blank";
    case coEQ: return "equal";
    case coNE: return "not equal";
    case coGT: return "greater";
    case coLT: return "less";
    case coGE: return "greater or equal";
    case coLE: return "less or equal";
    case coNOT: return "not";
    case coAND: return "and";
    case coOR: return "or";
    default: return "?";
  }
}

// Keeps each text on one line of the outline: a line feed becomes \x0A, and a quote or backslash
// gets a backslash in front.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Number(double value) {
  char text[40];
  // Seventeen significant digits identify a double exactly, so 0.1 prints as 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A value is decoded only when its size fits its type, which keeps the reads inside the span. Any
// mismatch leaves the switch and ends in the byte listing below.
std::string ConstantText(const TCompiledExprNode& node) {
  std::span<const uint8_t> v = node.Value;
  auto sized = [&](size_t n) { return v.size() == n; };
  switch (node.ConstType) {
    case etString:
      if (!v.empty() && v.back() == 0)
        return "string " + Quoted(std::string_view(reinterpret_cast<const char*>(v.data()), v.size() - 1));
      break;
    case etSmallInt:
      if (sized(2)) return "smallint " + std::to_string(GetI16(v.data()));
      break;
    case etInteger:
      if (sized(4)) return "integer " + std::to_string(GetI32(v.data()));
      break;
    case etWord:
      if (sized(2)) return "word " + std::to_string(GetU16(v.data()));
      break;
    case etBoolean:
      if (sized(2)) return "boolean " + std::to_string(GetU16(v.data()));
      break;
    case etFloat:
      if (sized(8)) return "float " + Number(GetF64(v.data()));
      break;
    case etBCD:
      // This is the unscaled number: the evaluator counts 10000 units to one, so 2.5 prints as
      // 25000.
      if (sized(8)) return "bcd " + std::to_string(GetI64(v.data()));
      break;
    case etDate:
      if (sized(4)) return "date " + std::to_string(GetI32(v.data()));
      break;
    case etTime:
      if (sized(4)) return "time " + std::to_string(GetI32(v.data()));
      break;
    case etTimeStamp:
      if (sized(8)) return "timestamp " + Number(GetF64(v.data()));
      break;
    default: break;
  }
  std::string out = "type " + std::to_string(node.ConstType) + " bytes";
  for (uint8_t b : v) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", b);
    out += hex;
  }
  return out;
}

// Fields and constants end the recursion. The outline is in pre-order, with the left operand
// before the right.
void DumpNode(const TCompiledExprReader& reader, uint16_t address, int depth, std::string& out) {
  TCompiledExprNode node = reader.Node(address);
  out.append(static_cast<size_t>(depth) * 2, ' ');
  switch (node.Class) {
    case ncUnary:
      out += OperatorName(node.Operator);
      out += '\n';
      DumpNode(reader, node.Operand, depth + 1, out);
      return;
    case ncBinary:
      out += OperatorName(node.Operator);
      out += '\n';
      DumpNode(reader, node.Left, depth + 1, out);
      DumpNode(reader, node.Right, depth + 1, out);
      return;
    case ncCompare:
      out += "text ";
      out += OperatorName(node.Operator);
      if (node.CaseInsensitive) out += " case-insensitive";
      if (node.PartialLength > 0) out += " partial " + std::to_string(node.PartialLength);
      out += '\n';
      DumpNode(reader, node.Left, depth + 1, out);
      DumpNode(reader, node.Right, depth + 1, out);
      return;
    case ncField: out += "field " + std::to_string(node.FieldNo) + " " + Quoted(node.FieldName) + "\n"; return;
    case ncConst: out += "constant " + ConstantText(node) + "\n"; return;
  }
}

}  // namespace

std::string DumpCompiledExpression(std::span<const uint8_t> buffer) {
  TCompiledExprReader reader(buffer);
  std::string out;
  DumpNode(reader, 0, 0, out);
  return out;
}

}  // namespace kelmar
