// The reader on hand-written RTF: what rich-edit controls and word processors
// put in texts, one feature at a time.
#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rtf_reader.h"
#include "rtf_test_support.h"

namespace {

using rtf_test::BlockOfText;
using rtf_test::BlockTexts;
using rtf_test::DescribeBlockFormat;
using rtf_test::DescribeCharFormat;
using rtf_test::FormatOfText;

// Base of the reader tests, including the table-driven ones, which derive from it so that SetUp
// and the helpers are shared. Read takes a complete RTF text, ReadBody wraps a fragment in a known
// header, and both return a new document, so no state passes from one test to the next.
class RtfReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { rtf_test::EnsureGuiApplication(); }

  // Returned by pointer because a QTextDocument can be neither copied nor moved. An exception from
  // ReadRTF is not caught here and fails the calling test. Lists, tables and blocks taken from the
  // document belong to it, so the returned pointer has to outlive them.
  std::unique_ptr<QTextDocument> Read(const QByteArray& Rtf) {
    auto Document = std::make_unique<QTextDocument>();
    rtf::ReadRTF(Rtf, *Document);
    return Document;
  }

  // A body after a fixed header: Arial (0), Times New Roman (1), a Cyrillic
  // font (2); colours red (1), blue (2).
  std::unique_ptr<QTextDocument> ReadBody(const std::string& Body) {
    // The colour table opens with a bare semicolon, which makes entry 0 the automatic colour and
    // puts red at 1 and blue at 2. No \fs is given, so text has the RTF default of 24 half points,
    // the 24 in the expected formats. The space after \pard ends that control word; without it a
    // body such as "Hello" would run into the word.
    const std::string Rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
        "{\\f1\\froman\\fcharset0 Times New Roman;}{\\f2\\fswiss\\fcharset204 Arial Cyr;}}"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\\pard " +
        Body + "}";
    // The conversion goes by length and not up to a zero byte, which the test with a raw \bin
    // picture needs.
    return Read(QByteArray::fromStdString(Rtf));
  }

  // In the resulting string the number after the font is the size in half points (\fs21 gives 21,
  // which is 10.5 pt), and a dash after fg or bg means that no colour is set.
  std::string Describe(const QTextDocument& Document, const QString& Text) {
    return DescribeCharFormat(Document, FormatOfText(Document, Text));
  }
};

TEST_F(RtfReaderTest, RichEditNotesKeepTheirTextAndFormatting) {
  const auto Document = Read(rtf_test::ReadFixture("richedit_notes.rtf"));
  // The expected text is UTF-8: C3 A9 is é and E2 82 AC is the euro sign. BlockTexts ends the last
  // block with a newline too.
  EXPECT_EQ(BlockTexts(*Document),
            "Observer pattern notes\n"
            "Bold, italic, underlined and red text.\n"
            "Centred Times 14\n"
            "First point\n"
            "Second point\n"
            "Caf\xC3\xA9 costs \xE2\x82\xAC 5, see http://www.patterns.example/12.\n");
  EXPECT_EQ(Describe(*Document, "Observer"), "{Arial,20,fg=-,bg=-}");
  EXPECT_EQ(Describe(*Document, "Bold"), "{Arial,20,b,fg=-,bg=-}");
  EXPECT_EQ(Describe(*Document, "italic"), "{Arial,20,i,fg=-,bg=-}");
  EXPECT_EQ(Describe(*Document, "underlined"), "{Arial,20,u1,fg=-,bg=-}");
  EXPECT_EQ(Describe(*Document, "red"), "{Arial,20,fg=#ff0000,bg=-}");
  EXPECT_EQ(Describe(*Document, " text."), "{Arial,20,fg=-,bg=-}");
  EXPECT_EQ(Describe(*Document, "Centred"), "{Times New Roman,28,fg=-,bg=-}");
  EXPECT_EQ(Describe(*Document, "Caf"), "{Arial,20,fg=-,bg=#0000ff}");
  // The space belongs to the searched text, so this checks that the blue background stops right
  // after the word before it.
  EXPECT_EQ(Describe(*Document, " costs"), "{Arial,20,fg=-,bg=-}");

  EXPECT_EQ(DescribeBlockFormat(BlockOfText(*Document, "Centred")), "[center l=0 r=0 fi=0 sb=0 sa=0]");
  const QTextBlock First = BlockOfText(*Document, "First point");
  const QTextBlock Second = BlockOfText(*Document, "Second point");
  // Indents are in twips, 15 to a pixel at 96 dpi. Qt itself shifts a list item by 40 pixels, or
  // 600 twips, per list level, so the block margin holds just the rest of the RTF indent. The part
  // after list= is the marker style and the level.
  EXPECT_EQ(DescribeBlockFormat(First), "[left l=120 r=0 fi=-720 sb=0 sa=0 list=disc/1]");
  ASSERT_NE(First.textList(), nullptr);
  // Sharing one QTextList object is what makes Qt treat the two paragraphs as one list.
  EXPECT_EQ(First.textList(), Second.textList());
  EXPECT_EQ(BlockOfText(*Document, "Caf").textList(), nullptr);
}

// Name becomes part of the test name, so it must be unique within its table and consist of
// letters, digits and underscores. Text leaves out the newline after the last block, which the
// test adds.
struct TTextCase {
  const char* Name;
  const char* Body;
  const char* Text;  // UTF-8, blocks separated by \n
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from RtfReaderTest.
class RtfReaderTextTest : public RtfReaderTest, public ::testing::WithParamInterface<TTextCase> {};

TEST_P(RtfReaderTextTest, GivesTheText) {
  const auto Document = ReadBody(GetParam().Body);
  EXPECT_EQ(BlockTexts(*Document), std::string(GetParam().Text) + "\n");
}

// Some literals are split because a C++ \x escape takes in as many hex digits as follow: "\xA0b"
// would be one escape, not a byte and a letter. In UnicodeNegative the numbers are signed 16-bit
// values: 65536 - 10179 = 0xD83D and 65536 - 8701 = 0xDE03, a surrogate pair for U+1F603. In
// FontCharsetSelectsTheCodePage the bytes in the group are read as Cyrillic because of the font's
// charset 204, and the byte after the group in code page 1252 again.
const TTextCase kTextCases[] = {
    {"PlainWords", "Hello world", "Hello world"},
    {"ParagraphMarks", "one\\par two\\par", "one\ntwo"},
    {"FinalParagraphMarkClosesTheLastParagraph", "one\\par", "one"},
    {"EmptyParagraphs", "one\\par\\par two", "one\n\ntwo"},
    {"BackslashLineEndIsAParagraph", "one\\\ntwo", "one\ntwo"},
    {"LineBreaksInTheSourceAreNotText", "one\r\ntwo", "onetwo"},
    {"EscapedSymbols", "\\\\ \\{ \\}", "\\ { }"},
    {"SpecialCharacters", "a\\~b\\-c\\_d",
     "a\xC2\xA0"
     "b\xC2\xAD"
     "c\xE2\x80\x91"
     "d"},
    {"Dashes", "\\emdash \\endash", "\xE2\x80\x94\xE2\x80\x93"},
    {"Quotes", "\\lquote x\\rquote \\ldblquote y\\rdblquote", "\xE2\x80\x98x\xE2\x80\x99\xE2\x80\x9Cy\xE2\x80\x9D"},
    {"Bullet", "\\bullet  x", "\xE2\x80\xA2 x"},
    {"TabAndLine", "a\\tab b\\line c",
     "a\tb\xE2\x80\xA8"
     "c"},
    {"HexInTheDocumentCodePage", "caf\\'e9 \\'80", "caf\xC3\xA9 \xE2\x82\xAC"},
    {"UppercaseHex", "caf\\'E9", "caf\xC3\xA9"},
    {"FontCharsetSelectsTheCodePage", "{\\f2 \\'cf\\'f0\\'e8}\\'e9", "\xD0\x9F\xD1\x80\xD0\xB8\xC3\xA9"},
    {"UnicodeWithFallback", "\\u937?mega", "\xCE\xA9mega"},
    {"UnicodeWithHexFallback", "\\u8364\\'80!", "\xE2\x82\xAC!"},
    {"UnicodeNegative", "\\u-10179?\\u-8701?", "\xF0\x9F\x98\x83"},
    {"UnicodeSkipZero", "\\uc0\\u937 mega", "\xCE\xA9mega"},
    {"UnicodeSkipTwo", "\\uc2\\u937 xxmega", "\xCE\xA9mega"},
    {"UnicodeSkipIsScopedToTheGroup", "{\\uc2 \\u937 xx}\\u937 xmega", "\xCE\xA9\xCE\xA9mega"},
    {"UnicodeFallbackEndsAtAGroup", "\\uc3\\u937{b}c",
     "\xCE\xA9"
     "bc"},
    {"UnknownIgnorableDestinationIsSkipped", "a{\\*\\unknowndest skipped {nested}}b", "ab"},
    {"UnknownWordIsIgnored", "a\\unknownword b", "ab"},
    {"StylesheetAndInfoAddNoText", "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}x", "x"},
    {"HeaderFooterAndFootnoteAreSkipped", "{\\header h}{\\footer f}x{\\footnote n}y", "xy"},
    {"HiddenTextIsNotShown", "a{\\v hidden}b", "ab"},
    {"ListTextIsNotText", "{\\listtext \\'95\\tab}x\\par{\\pntext 1.\\tab}y", "x\ny"},
    {"BinaryDataIsNotText", "a\\bin3 xyzb", "ab"},
    {"ObjectShowsItsResult", "{\\object\\objemb{\\*\\objdata 0102}{\\result shown}}", "shown"},
    {"NonShapePictureIsTheAlternative", "a{\\*\\shppict x}{\\nonshppict y}b", "axb"},
    {"NestedTableCellsAreReadFlat", "\\intbl a\\nestcell b\\nestcell\\nestrow\\cell\\row", "\na\tb\t\n\n"},
    {"ControlCharactersAreDropped", "a\\u7?b\\u0 ?c", "abc"},
    {"TextAfterTheRootGroupIsIgnored", "a}b{c", "a"},
};

// The generator replaces the default index, giving names such as
// Cases/RtfReaderTextTest.GivesTheText/PlainWords, so a failing row can be found and run by name.
INSTANTIATE_TEST_SUITE_P(Cases, RtfReaderTextTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Used for character and for paragraph formats. Both tests look up the text "x", so a body has to
// contain it, and other text in the body should not.
struct TFormatCase {
  const char* Name;
  const char* Body;  // formats the text "x"
  const char* Format;
};

// A class of its own is needed because an instantiation feeds its rows to the TEST_Ps of one
// fixture class. Sharing a class would run these rows through the text test as well.
class RtfReaderCharFormatTest : public RtfReaderTest, public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(RtfReaderCharFormatTest, GivesTheCharacterFormat) {
  const auto Document = ReadBody(GetParam().Body);
  // Describe returns a std::string, so the comparison with the const char* goes by content and not
  // by address.
  EXPECT_EQ(Describe(*Document, "x"), GetParam().Format);
}

const TFormatCase kCharFormatCases[] = {
    {"Default", "x", "{Arial,24,fg=-,bg=-}"},
    {"Bold", "\\b x", "{Arial,24,b,fg=-,bg=-}"},
    {"BoldOff", "\\b\\b0 x", "{Arial,24,fg=-,bg=-}"},
    {"Italic", "\\i x", "{Arial,24,i,fg=-,bg=-}"},
    {"Underline", "\\ul x", "{Arial,24,u1,fg=-,bg=-}"},
    {"DoubleUnderlineIsAnUnderline", "\\uldb x", "{Arial,24,u1,fg=-,bg=-}"},
    {"WordUnderlineIsAnUnderline", "\\ulw x", "{Arial,24,u1,fg=-,bg=-}"},
    {"DashedUnderline", "\\uldash x", "{Arial,24,u2,fg=-,bg=-}"},
    {"DottedUnderline", "\\uld x", "{Arial,24,u3,fg=-,bg=-}"},
    {"DashDotUnderline", "\\uldashd x", "{Arial,24,u4,fg=-,bg=-}"},
    {"DashDotDotUnderline", "\\uldashdd x", "{Arial,24,u5,fg=-,bg=-}"},
    {"WaveUnderline", "\\ulwave x", "{Arial,24,u6,fg=-,bg=-}"},
    {"UnderlineNone", "\\ul\\ulnone x", "{Arial,24,fg=-,bg=-}"},
    {"UnderlineZero", "\\ul\\ul0 x", "{Arial,24,fg=-,bg=-}"},
    {"Strike", "\\strike x", "{Arial,24,s,fg=-,bg=-}"},
    {"FontSize", "\\fs36 x", "{Arial,36,fg=-,bg=-}"},
    {"OddHalfPoints", "\\fs21 x", "{Arial,21,fg=-,bg=-}"},
    {"Font", "\\f1 x", "{Times New Roman,24,fg=-,bg=-}"},
    {"UnknownFontIsTheDefaultFont", "\\f1\\f9 x", "{Arial,24,fg=-,bg=-}"},
    {"Colour", "\\cf1 x", "{Arial,24,fg=#ff0000,bg=-}"},
    {"AutomaticColour", "\\cf1\\cf0 x", "{Arial,24,fg=-,bg=-}"},
    {"ColourOutsideTheTable", "\\cf99 x", "{Arial,24,fg=-,bg=-}"},
    {"Highlight", "\\highlight2 x", "{Arial,24,fg=-,bg=#0000ff}"},
    {"CharacterBackground", "\\cb2 x", "{Arial,24,fg=-,bg=#0000ff}"},
    {"CharacterShading", "\\chcbpat1 x", "{Arial,24,fg=-,bg=#ff0000}"},
    {"Subscript", "\\sub x", "{Arial,24,fg=-,bg=-,va=2}"},
    {"Superscript", "\\super x", "{Arial,24,fg=-,bg=-,va=1}"},
    {"NoSuperSub", "\\super\\nosupersub x", "{Arial,24,fg=-,bg=-}"},
    {"RaisedIsSuperscript", "\\up6 x", "{Arial,24,fg=-,bg=-,va=1}"},
    {"LoweredIsSubscript", "\\dn4 x", "{Arial,24,fg=-,bg=-,va=2}"},
    {"PlainResets", "\\b\\i\\ul\\f1\\fs40\\cf1\\highlight2\\super\\plain x", "{Arial,24,fg=-,bg=-}"},
    {"GroupEndRestores", "{\\b\\f1 y}x", "{Arial,24,fg=-,bg=-}"},
    {"GroupInherits", "\\b{\\i x}", "{Arial,24,b,i,fg=-,bg=-}"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RtfReaderCharFormatTest, ::testing::ValuesIn(kCharFormatCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

class RtfReaderBlockFormatTest : public RtfReaderTest, public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(RtfReaderBlockFormatTest, GivesTheParagraphFormat) {
  const auto Document = ReadBody(GetParam().Body);
  // The block that contains "x" is compared, so a body may put other paragraphs before it to show
  // what carries over and what \pard resets.
  EXPECT_EQ(DescribeBlockFormat(BlockOfText(*Document, "x")), GetParam().Format);
}

// Lengths are in twips. A paragraph takes the format in force at its \par, so \qc after the text
// still centres it, and the format lasts until \pard. In BulletParagraphNumbering \li720 gives
// l=120, since level 1 accounts for 600 of it; with no \li the margin stays at 0 and does not
// become -600. Numbering set by \pn also lasts until \pard. \ls7 has no list table to refer to
// here and is expected to give a plain bullet list.
const TFormatCase kBlockFormatCases[] = {
    {"Default", "x\\par", "[left l=0 r=0 fi=0 sb=0 sa=0]"},
    {"Centre", "\\qc x\\par", "[center l=0 r=0 fi=0 sb=0 sa=0]"},
    {"Right", "\\qr x\\par", "[right l=0 r=0 fi=0 sb=0 sa=0]"},
    {"Justify", "\\qj x\\par", "[justify l=0 r=0 fi=0 sb=0 sa=0]"},
    {"Left", "\\qc\\ql x\\par", "[left l=0 r=0 fi=0 sb=0 sa=0]"},
    {"Indents", "\\li720\\ri360\\fi-360 x\\par", "[left l=720 r=360 fi=-360 sb=0 sa=0]"},
    {"Spacing", "\\sb120\\sa240 x\\par", "[left l=0 r=0 fi=0 sb=120 sa=240]"},
    {"FormatAtTheParagraphMarkCounts", "x\\qc\\par", "[center l=0 r=0 fi=0 sb=0 sa=0]"},
    {"LastParagraphWithoutMark", "\\qr x", "[right l=0 r=0 fi=0 sb=0 sa=0]"},
    {"FormatCarriesOverWithoutPard", "\\qc a\\par x\\par", "[center l=0 r=0 fi=0 sb=0 sa=0]"},
    {"PardResets", "\\qc\\li720 a\\par\\pard x\\par", "[left l=0 r=0 fi=0 sb=0 sa=0]"},
    {"BulletParagraphNumbering", "{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}\\li720 x\\par",
     "[left l=120 r=0 fi=0 sb=0 sa=0 list=disc/1]"},
    {"CircleBullet", "{\\*\\pn\\pnlvlblt{\\pntxtb o}}x\\par", "[left l=0 r=0 fi=0 sb=0 sa=0 list=circle/1]"},
    {"DecimalParagraphNumbering", "{\\*\\pn\\pnlvlbody\\pndec{\\pntxta .}}x\\par",
     "[left l=0 r=0 fi=0 sb=0 sa=0 list=decimal/1]"},
    {"RomanParagraphNumbering", "{\\*\\pn\\pnlvlbody\\pnucrm}x\\par",
     "[left l=0 r=0 fi=0 sb=0 sa=0 list=upper-roman/1]"},
    {"LetterParagraphNumbering", "{\\*\\pn\\pnlvlbody\\pnlcltr}x\\par",
     "[left l=0 r=0 fi=0 sb=0 sa=0 list=lower-alpha/1]"},
    {"NumberingLevel", "{\\*\\pn\\pnlvl3\\pndec}x\\par", "[left l=0 r=0 fi=0 sb=0 sa=0 list=decimal/3]"},
    {"PardEndsNumbering", "{\\*\\pn\\pnlvlblt}a\\par\\pard x\\par", "[left l=0 r=0 fi=0 sb=0 sa=0]"},
    {"ListOverrideWithoutTableIsABulletList", "\\ls7 x\\par", "[left l=0 r=0 fi=0 sb=0 sa=0 list=disc/1]"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RtfReaderBlockFormatTest, ::testing::ValuesIn(kBlockFormatCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A list table as word processors write it: list 10 bullets, list 20 numbers
// with lower-roman second level.
const char* const kListTables =
    "{\\*\\listtable"
    "{\\list\\listtemplateid1{\\listlevel\\levelnfc23{\\leveltext\\'01\\u8226 ?;}{\\levelnumbers;}\\fi-360\\li720}"
    "{\\listlevel\\levelnfc23{\\leveltext\\'01o;}{\\levelnumbers;}}\\listid10}"
    "{\\list\\listtemplateid2{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}"
    "{\\listlevel\\levelnfc2{\\leveltext\\'02\\'01.;}{\\levelnumbers\\'01;}}\\listid20{\\listname ;}}}"
    "{\\*\\listoverridetable{\\listoverride\\listid10\\listoverridecount0\\ls1}"
    "{\\listoverride\\listid20\\listoverridecount0\\ls2}}";

// \ls1 leads through the override table to list 10 and \ls2 to list 20. \ilvl counts from 0, so
// \ilvl1 selects the second \listlevel and appears as level 2 in the description. The type numbers
// used are 23 for bullets, 0 for decimal and 2 for lower roman; among bullets the character
// decides, with U+2022 giving a disc and "o" a circle.
TEST_F(RtfReaderTest, ListTableGivesStylesAndLevels) {
  const auto Document = ReadBody(std::string(kListTables) +
                                 "{\\listtext\\'95\\tab}\\ls1\\li720 bullet\\par"
                                 "\\pard{\\listtext o\\tab}\\ls1\\ilvl1\\li1440 circle\\par"
                                 "\\pard{\\listtext 1.\\tab}\\ls2 one\\par"
                                 "\\pard{\\listtext i.\\tab}\\ls2\\ilvl1 roman\\par"
                                 "\\pard plain\\par"
                                 "\\pard{\\listtext 2.\\tab}\\ls2 two\\par");
  // The \listtext groups hold the marker as ready-made text for programs without list support.
  // They must not show up here, because the QTextList draws its own marker and the reader would
  // see two.
  EXPECT_EQ(BlockTexts(*Document), "bullet\ncircle\none\nroman\nplain\ntwo\n");
  // The indents come from the paragraph and not from the list level: the first level of list 10
  // has \fi-360, yet fi=0 is expected. The level shift is taken off here too, so 720 - 600 = 120,
  // and one level deeper 1440 - 1200 = 240.
  EXPECT_EQ(DescribeBlockFormat(BlockOfText(*Document, "bullet")), "[left l=120 r=0 fi=0 sb=0 sa=0 list=disc/1]");
  EXPECT_EQ(DescribeBlockFormat(BlockOfText(*Document, "circle")), "[left l=240 r=0 fi=0 sb=0 sa=0 list=circle/2]");
  EXPECT_EQ(DescribeBlockFormat(BlockOfText(*Document, "one")), "[left l=0 r=0 fi=0 sb=0 sa=0 list=decimal/1]");
  EXPECT_EQ(DescribeBlockFormat(BlockOfText(*Document, "roman")), "[left l=0 r=0 fi=0 sb=0 sa=0 list=lower-roman/2]");
  EXPECT_EQ(BlockOfText(*Document, "plain").textList(), nullptr);
  // One list override is one list, so numbering goes on after other paragraphs.
  const QTextBlock One = BlockOfText(*Document, "one");
  const QTextBlock Two = BlockOfText(*Document, "two");
  ASSERT_NE(One.textList(), nullptr);
  EXPECT_EQ(One.textList(), Two.textList());
  // The paragraph "roman" in between sits in a list of its own level, and "plain" in none, so
  // neither advances this number.
  EXPECT_EQ(Two.textList()->itemText(Two), "2.");
}

// The \pn group comes after \ls2 and asks for a bullet, so a reader that simply let the last word
// win would give a disc here.
TEST_F(RtfReaderTest, ListTableWinsOverParagraphNumbering) {
  const auto Document = ReadBody(std::string(kListTables) + "\\ls2{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}} x\\par");
  EXPECT_EQ(DescribeBlockFormat(BlockOfText(*Document, "x")), "[left l=0 r=0 fi=0 sb=0 sa=0 list=decimal/1]");
}

// Numbering by \pn carries no list number, so unlike \ls nothing ties a later paragraph to an
// earlier list. "b" stays in the list because \par does not end the numbering, "c" leaves it
// through \pard, and "d" has to start again at 1.
TEST_F(RtfReaderTest, ParagraphNumberingStartsANewListAfterAPlainParagraph) {
  const auto Document =
      ReadBody("{\\*\\pn\\pnlvlbody\\pndec}a\\par b\\par\\pard c\\par{\\*\\pn\\pnlvlbody\\pndec}d\\par");
  const QTextBlock A = BlockOfText(*Document, "a"), B = BlockOfText(*Document, "b"), D = BlockOfText(*Document, "d");
  ASSERT_NE(A.textList(), nullptr);
  EXPECT_EQ(A.textList(), B.textList());
  ASSERT_NE(D.textList(), nullptr);
  EXPECT_NE(A.textList(), D.textList());
  EXPECT_EQ(D.textList()->itemText(D), "1.");
}

// The field instruction may stand in a nested group or directly in \fldinst; both forms occur
// here. Four backslashes in the source are two in the RTF and one in the instruction, so the field
// sees \l "part" and \o "tip". The \l target is joined to the address with a "#" and the tip does
// not enter it.
TEST_F(RtfReaderTest, HyperlinkFieldBecomesAnAnchor) {
  const auto Document = ReadBody(
      "See {\\field{\\*\\fldinst{HYPERLINK \"https://example.org/a b\"}}{\\fldrslt{\\ul\\cf2 the page}}} now."
      "\\par {\\field{\\*\\fldinst HYPERLINK \"doc.html\" \\\\l \"part\" \\\\o \"tip\"}{\\fldrslt there}}"
      "\\par {\\field{\\*\\fldinst{ PAGE }}{\\fldrslt 7}}");
  EXPECT_EQ(BlockTexts(*Document), "See the page now.\nthere\n7\n");
  EXPECT_EQ(Describe(*Document, "the page"), "{Arial,24,u1,fg=#0000ff,bg=-,href=https://example.org/a b}");
  EXPECT_EQ(Describe(*Document, " now"), "{Arial,24,fg=-,bg=-}");
  EXPECT_EQ(FormatOfText(*Document, "there").anchorHref(), "doc.html#part");
  // A field other than HYPERLINK, here PAGE, leaves its stored result as ordinary text.
  EXPECT_FALSE(FormatOfText(*Document, "7").isAnchor());
}

// \plain resets the character formatting, but the link belongs to the field around it and must
// survive. A reader that kept the address among the properties reset by \plain would lose it here.
TEST_F(RtfReaderTest, PlainInsideALinkKeepsTheLink) {
  const auto Document = ReadBody("{\\field{\\*\\fldinst{HYPERLINK \"u\"}}{\\fldrslt{\\plain\\b x}}}");
  EXPECT_EQ(Describe(*Document, "x"), "{Arial,24,b,fg=-,bg=-,href=u}");
}

TEST_F(RtfReaderTest, SimpleTableBecomesATextTable) {
  const auto Document = ReadBody(
      "before\\par"
      "\\trowd\\trgaph108\\cellx1440\\cellx4320 \\pard\\intbl\\b A1\\b0\\cell\\pard\\intbl B1\\par second\\cell\\row"
      "\\trowd\\trgaph108\\cellx1440\\cellx4320 \\pard\\intbl A2\\cell\\pard\\intbl\\qr B2\\cell\\row"
      "\\pard after\\par");
  // The \par inside the cell makes a second block in that cell, so the 2x2 table contributes five
  // blocks.
  EXPECT_EQ(BlockTexts(*Document), "before\nA1\nB1\nsecond\nA2\nB2\nafter\n");
  const std::string Description = rtf_test::DescribeDocument(*Document);
  EXPECT_NE(Description.find("root table 2x2"), std::string::npos) << Description;
  // value(0) gives null when the root frame has no child frame, and qobject_cast gives null when
  // the child is not a table. The ASSERT below then ends the test before the pointer is used.
  QTextTable* Table = BlockOfText(*Document, "A1").begin().fragment().isValid()
                          ? qobject_cast<QTextTable*>(Document->rootFrame()->childFrames().value(0))
                          : nullptr;
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table->cellAt(0, 1).firstCursorPosition().block().text(), "B1");
  EXPECT_EQ(Table->cellAt(1, 1).firstCursorPosition().block().text(), "B2");
  EXPECT_EQ(DescribeBlockFormat(BlockOfText(*Document, "B2")), "[right l=0 r=0 fi=0 sb=0 sa=0]");
  EXPECT_EQ(Describe(*Document, "A1"), "{Arial,24,b,fg=-,bg=-}");
  const QList<QTextLength> Widths = Table->format().columnWidthConstraints();
  ASSERT_EQ(Widths.size(), 2);
  // \cellx gives the right edge of a cell, not its width. The first column is 1440 twips / 15 = 96
  // pixels, the second (4320 - 1440) / 15 = 192.
  EXPECT_DOUBLE_EQ(Widths[0].rawValue(), 96.0);
  EXPECT_DOUBLE_EQ(Widths[1].rawValue(), 192.0);
  // alignment() may also carry vertical flags, hence the mask. The cell before this paragraph was
  // right-aligned, so this shows that \pard ended that.
  EXPECT_EQ(BlockOfText(*Document, "after").blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
}

// The row defines one \cellx boundary but holds three cells; the extra cells must get columns of
// their own and not lose their text.
TEST_F(RtfReaderTest, RowWithMoreCellsThanBoundariesGrowsTheTable) {
  const auto Document = ReadBody("\\trowd\\cellx1000\\intbl a\\cell b\\cell c\\cell\\row\\pard d");
  auto* Table = qobject_cast<QTextTable*>(Document->rootFrame()->childFrames().value(0));
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table->columns(), 3);
  EXPECT_EQ(Table->cellAt(0, 2).firstCursorPosition().block().text(), "c");
  // The empty first block is the one Qt keeps in front of a table at the start of a document. In
  // the table test above, "before" fills that place.
  EXPECT_EQ(BlockTexts(*Document), "\na\nb\nc\nd\n");
}

// Encodes an image of one colour in memory. The name mentions PNG, but Format selects the encoder,
// and the picture test also asks for "JPG". It has to be passed explicitly because a buffer has no
// file name to derive it from.
QByteArray PngBytes(int Width, int Height, QColor Color, const char* Format = "PNG") {
  QImage Image(Width, Height, QImage::Format_RGB32);
  Image.fill(Color);
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  Image.save(&Buffer, Format);
  return Bytes;
}

// An image format in a QTextDocument holds a name and a size, while the pixels are a document
// resource under that name. If there is no such resource the result is a null image, so the size
// checks fail instead of crashing.
QImage ImageOf(const QTextDocument& Document, const QTextImageFormat& Format) {
  return Document.resource(QTextDocument::ImageResource, QUrl(Format.name())).value<QImage>();
}

TEST_F(RtfReaderTest, PngAndJpegPicturesBecomeImages) {
  const std::string Png = PngBytes(8, 4, Qt::red).toHex().toStdString();
  const std::string Jpeg = PngBytes(6, 6, Qt::blue, "JPG").toHex().toStdString();
  // Three ways to store a picture: hex digits, hex digits inside \shppict, and raw bytes after
  // \bin. The \bin count is in bytes, hence half the number of hex digits, and the space after it
  // is not counted. Raw data may contain braces and backslashes, so only the count tells where it
  // ends.
  const auto Document = ReadBody("a{\\pict\\pngblip\\picw8\\pich4\\picwgoal1200\\pichgoal600 " + Png + "}b" +
                                 "{\\*\\shppict{\\pict\\jpegblip\\picw6\\pich6 " + Jpeg + "}}" +
                                 "{\\pict\\pngblip\\picscalex200\\picscaley50\\bin" + std::to_string(Png.size() / 2) +
                                 " " + QByteArray::fromHex(Png.c_str()).toStdString() + "}");
  EXPECT_EQ(BlockTexts(*Document),
            "a\xEF\xBF\xBC"
            "b\xEF\xBF\xBC\xEF\xBF\xBC\n");
  std::vector<QTextImageFormat> Images;
  // Qt joins neighbouring characters of equal format into one fragment. These three images differ
  // in format, so one entry per fragment is enough here.
  for (QTextBlock::iterator It = Document->begin().begin(); !It.atEnd(); ++It)
    if (It.fragment().charFormat().isImageFormat()) Images.push_back(It.fragment().charFormat().toImageFormat());
  ASSERT_EQ(Images.size(), 3u);
  // The goal size is in twips and decides the shown size: 1200 / 15 = 80 and 600 / 15 = 40,
  // although the picture has only 8 by 4 pixels.
  EXPECT_DOUBLE_EQ(Images[0].width(), 80.0);
  EXPECT_DOUBLE_EQ(Images[0].height(), 40.0);
  EXPECT_EQ(ImageOf(*Document, Images[0]).size(), QSize(8, 4));
  // The colour is compared for the PNG only; JPEG is lossy, so for that picture the size has to
  // do.
  EXPECT_EQ(ImageOf(*Document, Images[0]).pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(ImageOf(*Document, Images[1]).size(), QSize(6, 6));
  EXPECT_DOUBLE_EQ(Images[1].width(), 6.0);
  // Without a goal size the scale applies to the pixel size: 8 at 200% is 16, and 4 at 50% is 2.
  EXPECT_DOUBLE_EQ(Images[2].width(), 16.0);
  EXPECT_DOUBLE_EQ(Images[2].height(), 2.0);
  EXPECT_NE(Images[0].name(), Images[2].name());
}

// Two metafiles and a \pngblip whose data is no PNG. None of them yields the original picture, yet
// each must keep one image character of the right size so that the layout around it holds.
TEST_F(RtfReaderTest, OtherPicturesKeepTheirPlaceAndSize) {
  const auto Document = ReadBody(
      "a{\\pict\\wmetafile8\\picw2540\\pich1270\\picwgoal1440\\pichgoal720 0100090000}"
      "{\\pict\\emfblip\\picw2540\\pich1270 0100}{\\pict\\pngblip\\picwgoal300\\pichgoal300 0badc0de}b");
  EXPECT_EQ(BlockTexts(*Document),
            "a\xEF\xBF\xBC\xEF\xBF\xBC\xEF\xBF\xBC"
            "b\n");
  std::vector<QTextImageFormat> Images;
  // Counts characters and not fragments, since neighbouring images with equal formats would share
  // a fragment.
  for (QTextBlock::iterator It = Document->begin().begin(); !It.atEnd(); ++It)
    if (It.fragment().charFormat().isImageFormat())
      for (int I = 0; I < It.fragment().length(); ++I) Images.push_back(It.fragment().charFormat().toImageFormat());
  ASSERT_EQ(Images.size(), 3u);
  // With both given, the goal size wins over \picw: 1440 / 15 = 96 and 720 / 15 = 48. Below,
  // \picw2540 alone means 25.4 mm, which is one inch or 96 pixels.
  EXPECT_DOUBLE_EQ(Images[0].width(), 96.0);
  EXPECT_DOUBLE_EQ(Images[0].height(), 48.0);
  EXPECT_DOUBLE_EQ(Images[1].width(), 96.0);  // 0.01 mm without a goal size
  EXPECT_DOUBLE_EQ(Images[2].width(), 20.0);
  EXPECT_FALSE(ImageOf(*Document, Images[0]).isNull());
}

// Input of nothing but white space counts as empty: it replaces the old text with an empty
// document and does not raise the error that other text without an RTF header does.
TEST_F(RtfReaderTest, EmptyInputIsAnEmptyDocument) {
  QTextDocument Document;
  Document.setPlainText("old");
  rtf::ReadRTF(QByteArray(" \r\n"), Document);
  EXPECT_TRUE(Document.isEmpty());
}

TEST_F(RtfReaderTest, TextThatIsNotRtfIsAnError) {
  QTextDocument Document;
  Document.setPlainText("old");
  try {
    rtf::ReadRTF(QByteArray("plain notes"), Document);
    // FAIL returns from the test at once, so the check after the try block runs only when the
    // error was thrown.
    FAIL() << "no error";
  } catch (const rtf::ERTFError& Error) {
    EXPECT_NE(std::string(Error.what()).find("{\\rtf"), std::string::npos);
  }
  // A caller must be able to keep its document when the input is refused, so the old text has to
  // be there after the error.
  EXPECT_EQ(Document.toPlainText(), "old");
}

TEST_F(RtfReaderTest, InsertAtACursorKeepsTheTextAround) {
  QTextDocument Document;
  Document.setPlainText("left right");
  QTextCursor Cursor(&Document);
  Cursor.setPosition(5);
  // The space after \rtf1 only ends the control word, while the one before the last brace is text.
  // So "bold " is inserted, 5 characters at position 5, which leaves the cursor at 10. No
  // paragraph break may be added at the end, or "right" would move to a new line.
  rtf::InsertRTF(QByteArray("{\\rtf1 {\\b bold} }"), Cursor);
  EXPECT_EQ(Document.toPlainText(), "left bold right");
  EXPECT_EQ(Cursor.position(), 10);
  EXPECT_TRUE(rtf_test::FormatOfText(Document, "bold").fontWeight() >= QFont::Bold);
}

}  // namespace
