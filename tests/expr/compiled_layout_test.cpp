/*
 * Pins the binary form of compiled filters byte for byte and checks that the reader rejects
 * buffers that break its rules. A buffer is a 10-byte header, a node area and a literal area, with
 * numbers lowest byte first. Operand offsets count from the start of the node area, name and value
 * offsets from the start of the literal area. Filter text or hand-made nodes are compiled over an
 * in-memory table and compared with worked images, and one of those images is then overwritten in
 * places and read again. A change of layout means recomputing the images and the patch positions
 * together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_order.h"
#include "expr_test_support.h"

namespace kelmar {
namespace {

using exprtest::CompileText;
using exprtest::MakeTable;

// Gives "read" when the whole dump succeeds, otherwise the message of the database error. An
// exception of another type escapes and fails the test, so it cannot pass for a refusal.
std::string DamageOf(std::vector<uint8_t> bytes) {
  try {
    DumpCompiledExpression(bytes);
    return "read";
  } catch (const platform::EDatabaseError& e) {
    return e.what();
  }
}

class Layout : public ::testing::Test {
 protected:
  std::unique_ptr<test::TMemoryDataSet> table_ = MakeTable();
};

// Qty (field 2) > 5, worked by hand.
const std::vector<uint8_t> kQtyGreater5 = {
    // header: version, total size 56, node count, node area at 10, literals at 48
    0x00, 0x00, 0x38, 0x00, 0xFF, 0xFF, 0x0A, 0x00, 0x30, 0x00,
    // 0: binary greater, left 12, right 24
    0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x18, 0x00,
    // 12: field 2, name at literal 0
    0x04, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    // 24: constant integer, 4 bytes at literal 4
    0x05, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x06, 0x00, 0x04, 0x00, 0x04, 0x00,
    // literals: "Qty", 5
    'Q', 't', 'y', 0x00, 0x05, 0x00, 0x00, 0x00};

TEST_F(Layout, ComparisonWithAnIntegerByteForByte) {
  EXPECT_EQ(CompileText(*table_, "Qty > 5"), kQtyGreater5);
  // With the constant first, the operands change places and less becomes greater, so both
  // spellings share one image.
  EXPECT_EQ(CompileText(*table_, "5 < Qty"), kQtyGreater5);
}

// The star is not stored: it becomes the partial length 2, and the literal is just "Sm". The
// constant's size of 3 counts the terminating zero. The nodes take 16 + 12 + 14 = 42 bytes, so the
// literals begin at 52 and their 8 bytes make the total 60.
TEST_F(Layout, PrefixComparisonByteForByte) {
  const std::vector<uint8_t> expected = {
      // header: total size 60, literals at 52
      0x00, 0x00, 0x3C, 0x00, 0xFF, 0xFF, 0x0A, 0x00, 0x34, 0x00,
      // 0: text comparison equal, case-sensitive, partial 2, field 16, constant 28
      0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x1C, 0x00,
      // 16: field 1, name at literal 0
      0x04, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
      // 28: constant string, 3 bytes at literal 5
      0x05, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x05, 0x00,
      // literals: "Name", "Sm"
      'N', 'a', 'm', 'e', 0x00, 'S', 'm', 0x00};
  EXPECT_EQ(CompileText(*table_, "Name = 'Sm*'"), expected);
}

// A test against NULL becomes a unary node without a constant, and a Boolean field alone is stored
// as a comparison with True. Literals are packed without alignment: "Qty" takes bytes 0 to 3 and
// "Active" 4 to 10, so the Boolean sits at the odd offset 11.
TEST_F(Layout, NodesInPreOrderLiteralsInTheOrderMade) {
  // not (blank test) and a Boolean field alone: the unary node first, and the
  // literals of the second operand after those of the first.
  const std::vector<uint8_t> expected = {// header: total size 95, literals at 82
                                         0x00, 0x00, 0x5F, 0x00, 0xFF, 0xFF, 0x0A, 0x00, 0x52, 0x00,
                                         // 0: and, left 12, right 34
                                         0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x22, 0x00,
                                         // 12: is not blank, operand 22
                                         0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x16, 0x00,
                                         // 22: field 2, literal 0
                                         0x04, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                         // 34: equal, left 46, right 58
                                         0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x2E, 0x00, 0x3A, 0x00,
                                         // 46: field 5, literal 4
                                         0x04, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x05, 0x00, 0x04, 0x00,
                                         // 58: constant Boolean, 2 bytes at literal 11
                                         0x05, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0x0B,
                                         0x00,
                                         // literals: "Qty", "Active", 0xFFFF
                                         'Q', 't', 'y', 0x00, 'A', 'c', 't', 'i', 'v', 'e', 0x00, 0xFF, 0xFF};
  EXPECT_EQ(CompileText(*table_, "Qty <> NULL AND Active"), expected);
}

TEST_F(Layout, HeaderAndNodeAreaAsTheReaderSeesThem) {
  TDataSetExprFields fields(*table_);
  TFilterExpr expr(fields, 0);
  TExprNode* field = expr.NewNode(TExprNodeKind::enField, coNone, TExprConstant::FromText("qty"), nullptr, nullptr);
  TExprNode* five = expr.NewNode(TExprNodeKind::enConst, coNone, TExprConstant::FromInteger(5), nullptr, nullptr);
  expr.Compile(expr.NewNode(TExprNodeKind::enOperator, coGT, TExprConstant::Null(), field, five));
  EXPECT_EQ(std::vector<uint8_t>(expr.FilterData().begin(), expr.FilterData().end()), kQtyGreater5);
  EXPECT_EQ(expr.DataSize(), 56u);
  // 12 + 12 + 14 bytes for the binary, field and constant nodes; the header's 10 and the 8 literal
  // bytes bring it to the 56 above.
  EXPECT_EQ(expr.NodeAreaSize(), 38u);

  TCompiledExprReader reader(expr.FilterData());
  EXPECT_EQ(reader.Header().Version, 0);
  EXPECT_EQ(reader.Header().TotalSize, 56);
  // The tree has three nodes, so this header field cannot be used to count or bound them.
  EXPECT_EQ(reader.Header().NodeCount, 0xFFFF);
  EXPECT_EQ(reader.Header().NodeAreaOffset, 10);
  EXPECT_EQ(reader.Header().LiteralAreaOffset, 48);
  TCompiledExprNode root = reader.Root();
  EXPECT_EQ(root.Class, ncBinary);
  EXPECT_EQ(root.Operator, coGT);
  TCompiledExprNode f = reader.Node(root.Left);
  EXPECT_EQ(f.FieldNo, 2);
  EXPECT_EQ(f.FieldName, "Qty");  // the dataset's spelling, not the text's
}

// ---- Building trees by hand ----

TEST_F(Layout, HandBuiltTreesFollowTheSameRules) {
  TDataSetExprFields fields(*table_);
  TFilterExpr expr(fields, 0);
  auto field = [&](const char* name) {
    return expr.NewNode(TExprNodeKind::enField, coNone, TExprConstant::FromText(name), nullptr, nullptr);
  };
  TExprNode* blank = expr.NewNode(TExprNodeKind::enOperator, coISBLANK, TExprConstant::Null(), field("Name"), nullptr);
  expr.Compile(blank);
  EXPECT_EQ(DumpCompiledExpression(expr.FilterData()), "is blank\n  field 1 \"Name\"\n");

  auto refused = [&](const TExprNode* root) {
    try {
      expr.Compile(root);
      return std::string("compiled");
    } catch (const platform::EDatabaseError& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(refused(nullptr), "Incorrectly formed filter expression");
  // The blank test compiled earlier had left a buffer in expr, so size 0 shows that an old result
  // goes too.
  EXPECT_EQ(expr.DataSize(), 0u);  // a failed compile leaves no buffer behind
  TExprNode* constant = expr.NewNode(TExprNodeKind::enConst, coNone, TExprConstant::FromInteger(1), nullptr, nullptr);
  EXPECT_EQ(refused(expr.NewNode(TExprNodeKind::enOperator, coISBLANK, TExprConstant::Null(), constant, nullptr)),
            "Incorrectly formed filter expression");
  EXPECT_EQ(refused(expr.NewNode(TExprNodeKind::enOperator, coEQ, TExprConstant::Null(), field("Qty"), nullptr)),
            "Incorrectly formed filter expression");
  EXPECT_EQ(refused(expr.NewNode(TExprNodeKind::enOperator, coCONST, TExprConstant::Null(), nullptr, nullptr)),
            "Incorrectly formed filter expression");

  // A tree that refers back to itself ends at the size limit.
  TExprNode* loop = expr.NewNode(TExprNodeKind::enOperator, coNOT, TExprConstant::Null(), nullptr, nullptr);
  // The link is set after NewNode because the node must exist before it can name itself. Following
  // Left never reaches a leaf.
  loop->Left = loop;
  EXPECT_EQ(refused(loop), "Incorrectly formed filter expression");
}

// ---- The reader refuses damaged buffers ----

struct DamageCase {
  const char* name;
  // Counted from the start of the buffer, header included, unlike the operand offsets inside it.
  size_t at;
  std::vector<uint8_t> bytes;  // written at `at`
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, Refused) {
  std::vector<uint8_t> image = kQtyGreater5;
  // The untouched image has to read first, or a refusal below would say nothing about the patch.
  ASSERT_EQ(DamageOf(image), "read");
  // This overwrites in place and does not lengthen the image, so a patch must end within its 56
  // bytes; the five bytes at 51 end exactly there.
  std::copy(GetParam().bytes.begin(), GetParam().bytes.end(), image.begin() + static_cast<long>(GetParam().at));
  EXPECT_EQ(DamageOf(image), "Compiled filter expression is damaged");
}

// The field node starts at 10 + 12 = 22 and the constant at 10 + 24 = 34, so 32 is the name offset
// and 44 the value size. Limits are tried at their first bad value: name offset 8 in an 8-byte
// literal area, or size 5 at offset 4, which ends at 9. Operand 26 points two bytes into the
// constant node, so its class is read from the wrong bytes.
INSTANTIATE_TEST_SUITE_P(Reader, Damaged,
                         ::testing::Values(DamageCase{"version", 0, {0x01}}, DamageCase{"total_size", 2, {0x37}},
                                           DamageCase{"node_area_offset", 6, {0x0B}},
                                           DamageCase{"literal_area_beyond_the_end", 8, {0x39}},
                                           DamageCase{"literal_area_inside_the_header", 8, {0x09}},
                                           DamageCase{"unknown_class", 10, {0x06}},
                                           DamageCase{"operator_of_another_class", 14, {0x0D}},
                                           DamageCase{"operand_points_at_itself", 18, {0x00}},
                                           DamageCase{"operand_inside_its_node", 18, {0x0B}},
                                           DamageCase{"operand_beyond_the_node_area", 20, {0x26}},
                                           DamageCase{"name_beyond_the_literals", 32, {0x08}},
                                           DamageCase{"name_without_terminator", 51, {'!', 1, 1, 1, 1}},
                                           DamageCase{"value_beyond_the_literals", 44, {0x05}},
                                           DamageCase{"operand_lands_on_a_partial_node", 20, {0x1A}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, ShortAndEmptyBuffersAreRefused) {
  EXPECT_EQ(DamageOf({}), "Compiled filter expression is damaged");
  // Nine bytes, one short of a header, with a size field that agrees with the length.
  EXPECT_EQ(DamageOf({0, 0, 9, 0, 0xFF, 0xFF, 10, 0, 10}), "Compiled filter expression is damaged");
  // A header with an empty node area has no root.
  EXPECT_EQ(DamageOf({0, 0, 10, 0, 0xFF, 0xFF, 10, 0, 10, 0}), "Compiled filter expression is damaged");
}

TEST(Reader, TextComparisonOperandsMustBeAFieldAndAConstant) {
  std::unique_ptr<test::TMemoryDataSet> table = MakeTable();
  std::vector<uint8_t> image = CompileText(*table, "Name = 'Sm*'");
  ASSERT_EQ(DamageOf(image), "read");
  // The operand offsets lie at 10 + 12 and 10 + 14. After the swap both still point at whole
  // nodes, so only a check of the operands' kinds can refuse the image.
  std::swap(image[22], image[24]);  // field and constant operands exchanged
  std::swap(image[23], image[25]);
  EXPECT_EQ(DamageOf(image), "Compiled filter expression is damaged");
}

}  // namespace
}  // namespace kelmar
