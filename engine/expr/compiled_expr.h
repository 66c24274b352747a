// The compiled form of a filter condition and a checked reader for it.
//
// Layout, all numbers little-endian:
//   header (10 bytes)  u16 version 0, u16 total size, u16 node count 0xFFFF
//                      (not counted), u16 node area offset 10, u16 literal
//                      area offset (10 + node area size)
//   node area          nodes in pre-order, the root at address 0; an address
//                      is an offset from the start of the node area, and an
//                      operand always lies behind the node that uses it
//   literal area       field names (zero-terminated) and constant values; an
//                      address is an offset from the start of the literal area
// A node is u32 class, u32 operator, then u16 operands:
//   1 unary            operand                               (10 bytes)
//   2 binary           left, right                           (12 bytes)
//   3 text comparison  case-insensitive 0/1, partial length in characters
//                      (0 = whole value), field node, constant node (16 bytes)
//   4 field            field number, name literal            (12 bytes)
//   5 constant         constant type (engine type code), size, value literal
//                                                            (14 bytes)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine_field_types.h"

namespace kelmar {

// Operator codes, shared by the parse trees and the compiled form.
enum TExprOperator : uint32_t {
  coNone = 0,
  coISBLANK = 1,
  coNOTBLANK = 2,
  coEQ = 3,
  coNE = 4,
  coGT = 5,
  coLT = 6,
  coGE = 7,
  coLE = 8,
  coNOT = 9,
  coAND = 10,
  coOR = 11,
  coFIELD = 13,
  coCONST = 14,
};

// Size limit of a compiled expression: its offsets are 16-bit.
inline constexpr size_t kMaxCompiledSize = 0xFFFF;

enum TExprNodeClass : uint32_t {
  ncUnary = 1,
  ncBinary = 2,
  ncCompare = 3,
  ncField = 4,
  ncConst = 5,
};

inline constexpr size_t kExprHeaderSize = 10;
inline constexpr uint16_t kExprNodeCount = 0xFFFF;

// Bytes of a node of the class, 0 for an unknown class.
size_t ExprNodeSize(uint32_t nodeClass);

struct TCompiledExprHeader {
  uint16_t Version = 0;
  uint16_t TotalSize = 0;
  uint16_t NodeCount = 0;
  uint16_t NodeAreaOffset = 0;
  uint16_t LiteralAreaOffset = 0;
};

// One node as read; only the members of its class are meaningful.
struct TCompiledExprNode {
  uint16_t Address = 0;
  TExprNodeClass Class = ncUnary;
  TExprOperator Operator = coNone;
  uint16_t Operand = 0;                    // unary
  uint16_t Left = 0, Right = 0;            // binary; text comparison: field, constant
  bool CaseInsensitive = false;            // text comparison
  uint16_t PartialLength = 0;              // text comparison
  uint16_t FieldNo = 0;                    // field
  std::string FieldName;                   // field
  TEngineFieldType ConstType = etUnknown;  // constant
  std::span<const uint8_t> Value;          // constant: its bytes in the literal area
};

// Reads a compiled buffer without trusting it: every offset is checked
// against the buffer, every class against its operators, and every operand
// must lie behind its node, so a walk from the root always ends. A failed
// check raises quillon::EDatabaseError "Compiled filter expression is damaged".
class TCompiledExprReader {
 public:
  // Checks the header.
  explicit TCompiledExprReader(std::span<const uint8_t> buffer);

  const TCompiledExprHeader& Header() const { return header_; }
  size_t NodeAreaSize() const { return header_.LiteralAreaOffset - kExprHeaderSize; }
  size_t LiteralAreaSize() const { return buffer_.size() - header_.LiteralAreaOffset; }
  // The node at a node-area address; the root is at 0.
  TCompiledExprNode Node(uint16_t address) const;
  TCompiledExprNode Root() const { return Node(0); }

 private:
  [[noreturn]] static void Damaged();
  // Operands of a node: behind its own bytes, inside the node area.
  uint16_t Operand(uint16_t address, size_t nodeSize, size_t at) const;
  uint32_t ClassAt(uint16_t address) const;

  std::span<const uint8_t> buffer_;
  TCompiledExprHeader header_;
};

// A readable outline of a compiled buffer, one node a line, operands indented
// by two blanks under their node, e.g.
//   and
//     greater
//       field 3 "Qty"
//       constant integer 5
//     text equal case-insensitive partial 2
//       field 1 "Name"
//       constant string "Sm"
// A damaged buffer raises as the reader does.
std::string DumpCompiledExpression(std::span<const uint8_t> buffer);

}  // namespace kelmar
