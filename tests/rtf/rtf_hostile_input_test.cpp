// Damaged and hostile RTF gives a readable document or ERTFError, within
// bounds of time and memory proportional to the input.
#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QUrl>
#include <QtEndian>

#include <gtest/gtest.h>

#include <string>

#include "rtf_reader.h"
#include "rtf_test_support.h"
#include "rtf_writer.h"

namespace {

// Reserves the full length up front, as some cases build inputs of several hundred thousand
// characters.
std::string Repeat(const std::string& Part, std::size_t Count) {
  std::string Out;
  Out.reserve(Part.size() * Count);
  for (std::size_t I = 0; I < Count; ++I) Out += Part;
  return Out;
}

struct THostileCase {
  const char* Name;
  // A std::string and not a char pointer, because the ZeroBytes case contains zero bytes and
  // passes its length of 12 explicitly.
  std::string Rtf;
  std::string Text;  // the plain text it must give
};

class RtfHostileInputTest : public ::testing::TestWithParam<THostileCase> {
 protected:
  // Prepares the GUI application before a test body creates its QTextDocument.
  void SetUp() override { rtf_test::EnsureGuiApplication(); }
};

// Runs once for each entry of kHostileCases. An exception from the reader fails the case, since
// these inputs must give text and not an error.
TEST_P(RtfHostileInputTest, GivesAReadableDocument) {
  QTextDocument Document;
  rtf::ReadRTF(QByteArray::fromStdString(GetParam().Rtf), Document);
  EXPECT_EQ(Document.toPlainText().toStdString(), GetParam().Text);
  // What was read can be written and read again.
  QTextDocument Again;
  // Only the plain text is compared after the round trip, so formatting may differ without failing
  // here.
  rtf::ReadRTF(rtf::WriteRTF(Document), Again);
  EXPECT_EQ(Again.toPlainText(), Document.toPlainText());
}

// In the expected texts EF BF BD is the replacement character for invalid code points, EF BF BC
// stands for a picture, and table cells and the blocks around a table show up as line breaks.
// Several values reveal limits of the reader. HugeUnicodeSkip loses only a to h, so the skip count
// is held to 8. ManyCellBoundaries asks for 5000 columns and gets 64, hence its 64 line breaks.
// ManyRows splits 3000 rows into 6 tables of 500.
const THostileCase kHostileCases[] = {
    {"MissingClosingBraces", "{\\rtf1 {\\b {\\i abc", "abc"},
    {"ExtraClosingBraces", "{\\rtf1 ab}}}}cd", "ab"},
    {"StrayClosingBraceEndsTheText", "{\\rtf1 {a}}b}", "a"},
    {"OnlyTheHeader", "{\\rtf1", ""},
    {"BackslashAtTheEnd", "{\\rtf1 abc\\", "abc"},
    {"TruncatedHex", "{\\rtf1 ab\\'e", "ab"},
    {"TruncatedHexBeforeBrace", "{\\rtf1 ab\\'e}", "ab"},
    {"NonHexDigits", "{\\rtf1 a\\'zzb}", "azzb"},
    {"ManyMalformedHex", "{\\rtf1 " + Repeat("\\'", 100000) + "x}", "x"},
    {"HugeFontSize", "{\\rtf1 \\fs999999999999 x}", "x"},
    {"NegativeFontSize", "{\\rtf1 \\fs-5 x}", "x"},
    {"HugeIndents", "{\\rtf1 \\li99999999999\\fi-99999999999\\sb2147483647 x\\par}", "x"},
    {"ManyDigits", "{\\rtf1 \\b" + Repeat("9", 10000) + " x}", "x"},
    {"LongControlWord", "{\\rtf1 \\" + Repeat("a", 10000) + " x}", "x"},
    {"HugeUnicode", "{\\rtf1 \\u99999999 ?x}", "\xEF\xBF\xBDx"},
    {"HugeUnicodeSkip", "{\\rtf1 \\uc999999999\\u937 abcdefghijklmnop}", "\xCE\xA9ijklmnop"},
    {"LoneSurrogates", "{\\rtf1 \\u-10179?x\\u-8701?}", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
    {"BinaryCountBeyondTheEnd", "{\\rtf1 a\\bin999999999 bc}", "a"},
    {"NegativeBinaryCount", "{\\rtf1 a\\bin-5 b}", "ab"},
    {"ZeroBytes", std::string("{\\rtf1 a\0b\0}", 12), "ab"},
    {"DeepNesting", "{\\rtf1 " + Repeat("{", 100000) + "deep" + Repeat("}", 100000) + " after}", "deep after"},
    {"DeepNestingWithoutEnd", "{\\rtf1 " + Repeat("{\\b ", 50000) + "x", "x"},
    {"DeepNestingInSkippedGroup", "{\\rtf1 {\\*\\x " + Repeat("{", 5000) + "hidden" + Repeat("}", 5000) + "}shown}",
     "shown"},
    {"UnclosedFontTable", "{\\rtf1 {\\fonttbl{\\f0 Arial", ""},
    {"FontTableWithoutSemicolon", "{\\rtf1 {\\fonttbl{\\f0 Arial}}\\f0 x}", "x"},
    {"ColourTableNoise", "{\\rtf1 {\\colortbl;\\red999\\green-4;;;\\blue3}\\cf2 x\\cf-1 y\\cf3000000000 z}", "xyz"},
    {"UnclosedPicture", "{\\rtf1 a{\\pict\\pngblip 89504e47", "a"},
    {"HugeHexRun", "{\\rtf1 a{\\pict\\pngblip " + Repeat("0123456789abcdef", 20000) + "}b}",
     "a\xEF\xBF\xBC"
     "b"},
    {"HexRunOutsideAPicture", "{\\rtf1 " + Repeat("deadbeef", 1000) + "}", Repeat("deadbeef", 1000)},
    {"PictureInsideAPicture", "{\\rtf1 {\\pict\\pngblip{\\pict 00}11}x}", "\xEF\xBF\xBCx"},
    {"PictureSizeAbsurd", "{\\rtf1 {\\pict\\wmetafile8\\picw2147483647\\pich-2\\picwgoal999999999\\picscalex-4 00}}",
     "\xEF\xBF\xBC"},
    {"UnclosedField", "{\\rtf1 {\\field{\\*\\fldinst{HYPERLINK \"x", ""},
    {"FieldResultWithoutInstruction", "{\\rtf1 {\\fldrslt x}{\\field{\\fldrslt y}}}", "xy"},
    {"FieldInsideInstruction",
     "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK {\\field{\\*\\fldinst a}{\\fldrslt b}}}{\\fldrslt c}}}", "c"},
    {"ManyFields", "{\\rtf1 " + Repeat("{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt l}}", 2000) + "}",
     Repeat("l", 2000)},
    {"CellOutsideATable", "{\\rtf1 a\\cell b\\row c\\nestcell d}", "a\nbc\td"},
    {"ManyCellsInOneRow", "{\\rtf1 \\intbl " + Repeat("c\\cell ", 200) + "\\row}", "\n" + Repeat("c\n", 200)},
    {"ManyRows", "{\\rtf1 " + Repeat("\\trowd\\cellx100\\intbl r\\cell\\row ", 3000) + "}",
     Repeat("\n" + Repeat("r\n", 500), 6)},
    {"ManyCellBoundaries", "{\\rtf1 \\trowd" + Repeat("\\cellx-1", 5000) + "\\intbl a\\cell\\row}",
     "\na" + Repeat("\n", 64)},
    {"RowWithoutCells", "{\\rtf1 \\trowd\\cellx100\\row\\row x}", "x"},
    {"ListTableNoise",
     "{\\rtf1 {\\*\\listtable" + Repeat("{\\list{\\listlevel\\levelnfc-9{\\leveltext ;}}\\listid-1}", 500) +
         Repeat("{\\listlevel}", 100) +
         "}{\\*\\listoverridetable{\\listoverride\\ls-3\\listid-1}}"
         "\\ls-3\\ilvl999 x\\par\\ls2147483647 y}",
     "x\ny"},
    {"ParagraphNumberingNoise", "{\\rtf1 {\\*\\pn\\pnlvl-5\\pnlvl99999{\\pntxtb " + Repeat("o", 1000) + "}} x}", " x"},
    {"ManyParagraphs", "{\\rtf1 " + Repeat("\\par", 20000) + "}", Repeat("\n", 19999)},
    {"IgnorableMarkOutsideAGroupStart", "{\\rtf1 a\\*\\b b{\\*\\x c}d}", "abd"},
    {"MixedGarbage", "{\\rtf1\\ansicpg-1\\deff-7{\\fonttbl{\\f-1\\fcharset999 X;}}\\f-1\\'ff\\u-32768 ?\\*\\b{}x}",
     "\xC3\xBF\xE8\x80\x80x"},
};

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RtfHostileInputTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Checks what plain text cannot show: clamped formats, table dimensions and picture sizes.
class RtfHostileInputLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { rtf_test::EnsureGuiApplication(); }
};

TEST_F(RtfHostileInputLimitsTest, AbsurdNumbersAreKeptInRange) {
  QTextDocument Document;
  rtf::ReadRTF(QByteArray("{\\rtf1 \\fs999999999999\\li99999999999\\fi-99999999999\\sa-5 x\\par}"), Document);
  const QTextBlock Block = Document.begin();
  // \fs counts half points, so the limit of 1638 points corresponds to \fs3276.
  EXPECT_DOUBLE_EQ(rtf_test::FormatOfText(Document, "x").fontPointSize(), 1638.0);
  // Indents are in twips, 1440 to the inch. At 96 pixels per inch that makes 15 twips a pixel, so
  // the limit of 31680 twips becomes 2112 pixels. The first-line indent has the same limit on the
  // negative side.
  EXPECT_DOUBLE_EQ(Block.blockFormat().leftMargin(), 31680 / 15.0);
  EXPECT_DOUBLE_EQ(Block.blockFormat().textIndent(), -31680 / 15.0);
  // Negative paragraph spacing becomes 0 instead of being clamped to a negative limit.
  EXPECT_DOUBLE_EQ(Block.blockFormat().bottomMargin(), 0.0);
}

TEST_F(RtfHostileInputLimitsTest, TableColumnsAreCapped) {
  QTextDocument Document;
  rtf::ReadRTF(QByteArray::fromStdString("{\\rtf1 \\intbl " + Repeat("c\\cell ", 200) + "\\row}"), Document);
  auto* Table = qobject_cast<QTextTable*>(Document.rootFrame()->childFrames().value(0));
  ASSERT_NE(Table, nullptr);
  // The row has 200 cells but the table stops at 64 columns. The ManyCellsInOneRow case expects
  // all 200 texts for the same input, so the cap must not lose content.
  EXPECT_EQ(Table->columns(), 64);
  EXPECT_EQ(Table->rows(), 1);
}

TEST_F(RtfHostileInputLimitsTest, LongTablesContinueInANewTable) {
  QTextDocument Document;
  std::string Rtf = "{\\rtf1 ";
  // Each row carries its own number, so a row lost or doubled where the tables are split can be
  // told from its neighbours.
  for (int Row = 0; Row < 600; ++Row) Rtf += "\\trowd\\cellx100\\intbl r" + std::to_string(Row) + "\\cell\\row ";
  rtf::ReadRTF(QByteArray::fromStdString(Rtf + "}"), Document);
  const QList<QTextFrame*> Tables = Document.rootFrame()->childFrames();
  // 600 rows give a full table of 500 and a second one with the other 100.
  ASSERT_EQ(Tables.size(), 2);
  EXPECT_EQ(qobject_cast<QTextTable*>(Tables[0])->rows(), 500);
  EXPECT_EQ(qobject_cast<QTextTable*>(Tables[1])->rows(), 100);
  EXPECT_FALSE(Document.find("r499").isNull());
  // r499 is the last row of the first table, so the second must open with r500.
  EXPECT_EQ(qobject_cast<QTextTable*>(Tables[1])->cellAt(0, 0).firstCursorPosition().block().text(), "r500");
}

// A PNG header that claims 30000 x 30000 pixels: its size is read, its pixels
// are not, and the picture is kept as a placeholder.
TEST_F(RtfHostileInputLimitsTest, PictureClaimingHugeDimensionsIsNotDecoded) {
  // Starts from a real one-pixel PNG so that only the claimed size has to be altered.
  QImage Small(1, 1, QImage::Format_RGB32);
  Small.fill(Qt::red);
  QByteArray Png;
  QBuffer Buffer(&Png);
  Buffer.open(QIODevice::WriteOnly);
  Small.save(&Buffer, "PNG");
  // In a PNG the signature, chunk length and chunk type take 16 bytes. The width follows at offset
  // 16 and the height at 20, both big-endian.
  qToBigEndian<quint32>(30000, Png.data() + 16);
  qToBigEndian<quint32>(30000, Png.data() + 20);
  QTextDocument Document;
  // Picture data in RTF is hexadecimal text unless \bin is used, hence toHex.
  rtf::ReadRTF("{\\rtf1 {\\pict\\pngblip " + Png.toHex() + "}}", Document);
  // The picture takes up one object replacement character in the text, and its character format
  // carries the image name and display size.
  const QTextCharFormat Format = rtf_test::FormatOfText(Document, QString(QChar::ObjectReplacementCharacter));
  ASSERT_TRUE(Format.isImageFormat());
  const QImage Shown =
      Document.resource(QTextDocument::ImageResource, QUrl(Format.toImageFormat().name())).value<QImage>();
  // The image kept in the document is 1 x 1, so no memory was spent on the 900 million pixels
  // claimed.
  EXPECT_EQ(Shown.size(), QSize(1, 1));
  // The display width is limited separately, as the claimed 30000 would otherwise stretch the
  // layout.
  EXPECT_LE(Format.toImageFormat().width(), 4096.0);
}

TEST_F(RtfHostileInputLimitsTest, NotRtfIsAnErrorWithAMessage) {
  // Each input misses the exact opening in its own way: no RTF at all, a byte order mark in front,
  // no backslash, a header cut short, and no opening brace. The input is streamed into the
  // assertion so that a failure shows which one was accepted.
  for (const char* Input : {"hello", "\xEF\xBB\xBF{\\rtf1 x}", "{rtf1}", "{\\rt", "\\rtf1"}) {
    QTextDocument Document;
    EXPECT_THROW(rtf::ReadRTF(QByteArray(Input), Document), rtf::ERTFError) << Input;
  }
}

}  // namespace
