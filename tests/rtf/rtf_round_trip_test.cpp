// Writing a document and reading it back gives the same text and the same
// formatting per character and per paragraph.
#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "rtf_reader.h"
#include "rtf_test_support.h"
#include "rtf_writer.h"

namespace {

using TBuild = std::function<void(QTextCursor&)>;

// One row of the round trip table. Build receives a cursor at the start of an empty document and
// fills it; the test then writes, reads and compares, so a row states no expected result. Name
// becomes the end of the test name and must be unique, without spaces or punctuation.
struct TRoundTripCase {
  const char* Name;
  TBuild Build;
};

// Starts from an empty format, so the result holds only the properties that Set touches and the
// rest stay at the document's defaults.
QTextCharFormat Char(const std::function<void(QTextCharFormat&)>& Set) {
  QTextCharFormat Format;
  Set(Format);
  return Format;
}

// The lambda runs long after this function has returned, so it captures by value; a reference to
// Set would dangle. Text is copied as a pointer, which is enough for string literals.
TBuild Run(const char* Text, const std::function<void(QTextCharFormat&)>& Set) {
  return [=](QTextCursor& Cursor) {
    Cursor.insertText("before ");
    Cursor.insertText(QString::fromUtf8(Text), Char(Set));
    // The empty format is passed explicitly because insertText without one goes on with the format
    // of the text before it. The plain text on both sides shows whether the formatting starts and
    // stops at the right character.
    Cursor.insertText(" after", QTextCharFormat());
  };
}

TBuild Paragraph(const std::function<void(QTextBlockFormat&)>& Set) {
  return [=](QTextCursor& Cursor) {
    Cursor.insertText("first");
    QTextBlockFormat Format;
    Set(Format);
    Cursor.insertBlock(Format);
    Cursor.insertText("formatted paragraph");
    // insertBlock() without an argument would copy the current block format to the last paragraph,
    // and the test could not show that the format ends.
    Cursor.insertBlock(QTextBlockFormat());
    Cursor.insertText("last");
  };
}

TBuild List(QTextListFormat::Style Style, int Indent) {
  return [=](QTextCursor& Cursor) {
    Cursor.insertText("intro");
    // A new block is needed first because createList turns the current block into the first item;
    // otherwise "intro" would be in the list.
    Cursor.insertBlock();
    QTextListFormat Format;
    Format.setStyle(Style);
    Format.setIndent(Indent);
    Cursor.createList(Format);
    Cursor.insertText("item one");
    // Without an argument the new block takes over the block format together with its list, which
    // makes it the second item. The default format passed further down ends the list.
    Cursor.insertBlock();
    Cursor.insertText("item two");
    Cursor.insertBlock(QTextBlockFormat());
    Cursor.insertText("outro");
  };
}

// The sides differ and one corner has its own colour, so swapped dimensions or a mirrored image
// would show.
QImage TestImage() {
  QImage Image(5, 3, QImage::Format_ARGB32);
  Image.fill(QColor(10, 200, 30));
  Image.setPixelColor(0, 0, QColor(255, 0, 0));
  return Image;
}

// Lengths are chosen to be whole in RTF units, so that nothing is lost to rounding: a point size
// of 10.5 is 21 half points, and one pixel is 15 twips.
const TRoundTripCase kCases[] = {
    {"PlainText", [](QTextCursor& C) { C.insertText("Just words."); }},
    {"EmptyDocument", [](QTextCursor&) {}},
    {"EmptyParagraphs", [](QTextCursor& C) { C.insertBlock(); C.insertBlock(); C.insertText("x"); C.insertBlock(); }},
    {"Bold", Run("bold", [](QTextCharFormat& F) { F.setFontWeight(QFont::Bold); })},
    {"Italic", Run("italic", [](QTextCharFormat& F) { F.setFontItalic(true); })},
    {"Underline", Run("underline", [](QTextCharFormat& F) { F.setFontUnderline(true); })},
    {"DashUnderline", Run("dash", [](QTextCharFormat& F) { F.setUnderlineStyle(QTextCharFormat::DashUnderline); })},
    {"DotUnderline", Run("dot", [](QTextCharFormat& F) { F.setUnderlineStyle(QTextCharFormat::DotLine); })},
    {"DashDotUnderline", Run("dd", [](QTextCharFormat& F) { F.setUnderlineStyle(QTextCharFormat::DashDotLine); })},
    {"DashDotDotUnderline", Run("ddd", [](QTextCharFormat& F) { F.setUnderlineStyle(QTextCharFormat::DashDotDotLine); })},
    {"WaveUnderline", Run("wave", [](QTextCharFormat& F) { F.setUnderlineStyle(QTextCharFormat::WaveUnderline); })},
    {"Strike", Run("strike", [](QTextCharFormat& F) { F.setFontStrikeOut(true); })},
    {"AllStyles", Run("all", [](QTextCharFormat& F) {
       F.setFontWeight(QFont::Bold);
       F.setFontItalic(true);
       F.setFontUnderline(true);
       F.setFontStrikeOut(true);
     })},
    {"Family", Run("times", [](QTextCharFormat& F) { F.setFontFamilies({"Times New Roman"}); })},
    {"FamilyWithSpacesAndAccents", Run("f", [](QTextCharFormat& F) { F.setFontFamilies({QString::fromUtf8("Caf\u00e9 Sans")}); })},
    {"PointSize", Run("big", [](QTextCharFormat& F) { F.setFontPointSize(36); })},
    {"HalfPointSize", Run("half", [](QTextCharFormat& F) { F.setFontPointSize(10.5); })},
    {"Colour", Run("red", [](QTextCharFormat& F) { F.setForeground(QColor(200, 10, 20)); })},
    {"Background", Run("marked", [](QTextCharFormat& F) { F.setBackground(QColor(255, 255, 0)); })},
    {"ColourAndBackground", Run("both", [](QTextCharFormat& F) {
       // Both colours are the same blue, so a colour used in two roles has to come back in both.
       F.setForeground(QColor(0, 0, 255));
       F.setBackground(QColor(0, 0, 255));
     })},
    {"Subscript", Run("sub", [](QTextCharFormat& F) { F.setVerticalAlignment(QTextCharFormat::AlignSubScript); })},
    {"Superscript", Run("sup", [](QTextCharFormat& F) { F.setVerticalAlignment(QTextCharFormat::AlignSuperScript); })},
    {"Link", Run("link", [](QTextCharFormat& F) {
       F.setAnchor(true);
       // The reader joins a separate link target to the address with "#", so an address that
       // already contains one must come back as the same single string.
       F.setAnchorHref("https://example.org/x?a=1&b=2#part");
       F.setFontUnderline(true);
     })},
    {"LinkWithBackslash", Run("path", [](QTextCharFormat& F) {
       F.setAnchor(true);
       // The address has single backslashes once C++ has read the literal. They must be escaped in
       // the RTF, or "\dir" would be read as a control word.
       F.setAnchorHref("file:///C:\\dir\\file.txt");
     })},
    {"AdjacentLinks", [](QTextCursor& C) {
       // The links touch without text between them, so only the change of address separates "one"
       // from "two". "two" and "three" share an address and differ in weight, which tests a format
       // change inside one link.
       C.insertText("one", Char([](QTextCharFormat& F) { F.setAnchor(true); F.setAnchorHref("a"); }));
       C.insertText("two", Char([](QTextCharFormat& F) { F.setAnchor(true); F.setAnchorHref("b"); }));
       C.insertText("three", Char([](QTextCharFormat& F) {
         F.setAnchor(true);
         F.setAnchorHref("b");
         F.setFontWeight(QFont::Bold);
       }));
     }},
    {"NonAsciiText", [](QTextCursor& C) {
       C.insertText(QString::fromUtf8("caf\u00e9 \u20ac \u03a9 \u041f\u0440\u0438\u0432\u0435\u0442 \u4e2d \U0001F603 \u2018q\u2019"));
     }},
    {"SpecialCharacters", [](QTextCursor& C) {
       C.insertText(QString::fromUtf8("a\tb\u2028c\u00a0d\u00ade\u2011f {g} \\h"));
     }},
    {"Centre", Paragraph([](QTextBlockFormat& F) { F.setAlignment(Qt::AlignHCenter); })},
    {"Right", Paragraph([](QTextBlockFormat& F) { F.setAlignment(Qt::AlignRight); })},
    {"Justify", Paragraph([](QTextBlockFormat& F) { F.setAlignment(Qt::AlignJustify); })},
    {"Indents", Paragraph([](QTextBlockFormat& F) {
       // In twips these are 720, 360 and -240.
       F.setLeftMargin(48);
       F.setRightMargin(24);
       F.setTextIndent(-16);
     })},
    {"Margins", Paragraph([](QTextBlockFormat& F) {
       F.setTopMargin(8);
       F.setBottomMargin(12);
     })},
    {"DiscList", List(QTextListFormat::ListDisc, 1)},
    {"CircleList", List(QTextListFormat::ListCircle, 1)},
    {"SquareList", List(QTextListFormat::ListSquare, 1)},
    {"DecimalList", List(QTextListFormat::ListDecimal, 1)},
    {"LowerAlphaList", List(QTextListFormat::ListLowerAlpha, 1)},
    {"UpperAlphaList", List(QTextListFormat::ListUpperAlpha, 1)},
    {"LowerRomanList", List(QTextListFormat::ListLowerRoman, 1)},
    {"UpperRomanList", List(QTextListFormat::ListUpperRoman, 1)},
    {"NestedList", List(QTextListFormat::ListDecimal, 3)},
    {"ListWithIndentedItems", [](QTextCursor& C) {
       QTextBlockFormat Block;
       // Here the block has a margin of its own besides the shift of the list level. For the
       // reader to return 20 pixels, the paragraph needs an RTF indent of 300 + 600 = 900 twips.
       Block.setLeftMargin(20);
       Block.setTextIndent(-10);
       C.setBlockFormat(Block);
       QTextListFormat Format;
       Format.setStyle(QTextListFormat::ListSquare);
       C.createList(Format);
       C.insertText("indented item");
     }},
    {"Table", [](QTextCursor& C) {
       C.insertText("above");
       QTextTableFormat Format;
       // The columns differ in width, so exchanged or cumulative values would be noticed. As right
       // edges they are 1500, 2250 and 3375 twips.
       Format.setColumnWidthConstraints({QTextLength(QTextLength::FixedLength, 100),
                                         QTextLength(QTextLength::FixedLength, 50),
                                         QTextLength(QTextLength::FixedLength, 75)});
       QTextTable* Table = C.insertTable(2, 3, Format);
       Table->cellAt(0, 0).firstCursorPosition().insertText("bold", Char([](QTextCharFormat& F) { F.setFontWeight(QFont::Bold); }));
       QTextCursor Cell = Table->cellAt(0, 2).firstCursorPosition();
       Cell.insertText("two");
       Cell.insertBlock();
       Cell.insertText("paragraphs");
       Table->cellAt(1, 1).firstCursorPosition().insertText("middle");
       QTextCursor Right = Table->cellAt(1, 2).firstCursorPosition();
       QTextBlockFormat Centre;
       Centre.setAlignment(Qt::AlignHCenter);
       // A new cell already contains one empty block, so its format is set in place; insertBlock
       // would leave an empty paragraph above the text.
       Right.setBlockFormat(Centre);
       Right.insertText("centred");
       // insertTable leaves the cursor in the first cell, so it has to be moved behind the table
       // before the text below is inserted.
       C.movePosition(QTextCursor::End);
       C.insertText("below");
     }},
    {"TableAtTheStart", [](QTextCursor& C) {
       // Nothing is inserted before or after the table, so the empty blocks that Qt keeps around
       // it have to come back as they were, with none added.
       QTextTable* Table = C.insertTable(1, 1);
       Table->cellAt(0, 0).firstCursorPosition().insertText("only cell");
     }},
    {"TwoTables", [](QTextCursor& C) {
       C.insertTable(1, 2)->cellAt(0, 1).firstCursorPosition().insertText("first");
       // Without this move the second table would be nested in the first cell of the first one.
       C.movePosition(QTextCursor::End);
       C.insertTable(2, 1)->cellAt(1, 0).firstCursorPosition().insertText("second");
     }},
    {"Image", [](QTextCursor& C) {
       C.document()->addResource(QTextDocument::ImageResource, QUrl("test:image"), TestImage());
       C.insertText("see ");
       QTextImageFormat Image;
       Image.setName("test:image");
       // Ten times the pixel size, so the shown size and the pixel size cannot be confused.
       Image.setWidth(50);
       Image.setHeight(30);
       C.insertImage(Image);
       C.insertText(" here");
     }},
    {"ImageAtNaturalSize", [](QTextCursor& C) {
       C.document()->addResource(QTextDocument::ImageResource, QUrl("test:image"), TestImage());
       QTextImageFormat Image;
       // No width or height is set; the test fills them in from the pixels before it compares.
       Image.setName("test:image");
       C.insertImage(Image);
     }},
};

class RtfRoundTripTest : public ::testing::TestWithParam<TRoundTripCase> {
 protected:
  void SetUp() override { rtf_test::EnsureGuiApplication(); }
};

// Images read back carry their size explicitly; compare what is shown.
void GiveImagesTheirShownSize(QTextDocument& Document) {
  QTextCursor Cursor(&Document);
  for (QTextBlock Block = Document.begin(); Block.isValid(); Block = Block.next())
    for (QTextBlock::iterator It = Block.begin(); !It.atEnd(); ++It) {
      QTextFragment Fragment = It.fragment();
      if (!Fragment.charFormat().isImageFormat()) continue;
      QTextImageFormat Image = Fragment.charFormat().toImageFormat();
      // An explicit size is what the document shows already, so only images without one are
      // changed.
      if (Image.width() > 0) continue;
      const QImage Pixels = Document.resource(QTextDocument::ImageResource, QUrl(Image.name())).value<QImage>();
      Image.setWidth(Pixels.width());
      Image.setHeight(Pixels.height());
      Cursor.setPosition(Fragment.position());
      // Selects exactly the characters of the fragment, so that setCharFormat changes the image
      // and not the text next to it.
      Cursor.setPosition(Fragment.position() + Fragment.length(), QTextCursor::KeepAnchor);
      Cursor.setCharFormat(Image);
    }
}

TEST_P(RtfRoundTripTest, ReadingWhatWasWrittenGivesTheSameDocument) {
  QTextDocument Original;
  QTextCursor Cursor(&Original);
  GetParam().Build(Cursor);

  // Written before the image sizes are filled in, so that the writer gets the document just as
  // Build left it. Filling them in first would hide how an image without a size is written.
  const QByteArray Rtf = rtf::WriteRTF(Original);
  QTextDocument Read;
  rtf::ReadRTF(Rtf, Read);

  GiveImagesTheirShownSize(Original);
  // On failure the RTF is printed along with the two descriptions, which tells whether the writer
  // or the reader changed something.
  EXPECT_EQ(rtf_test::DescribeDocument(Read), rtf_test::DescribeDocument(Original)) << Rtf.toStdString();
  EXPECT_EQ(Read.toPlainText(), Original.toPlainText());

  // And once more: the second generation writes the same bytes.
  EXPECT_EQ(rtf::WriteRTF(Read), Rtf);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtfRoundTripTest, ::testing::ValuesIn(kCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(RtfRoundTrip, ImagePixelsSurvive) {
  // This test uses no fixture, so it has to set up the application itself before it works with
  // documents and images.
  rtf_test::EnsureGuiApplication();
  QTextDocument Original;
  Original.addResource(QTextDocument::ImageResource, QUrl("test:image"), TestImage());
  QTextCursor Cursor(&Original);
  QTextImageFormat Image;
  Image.setName("test:image");
  Cursor.insertImage(Image);

  QTextDocument Read;
  rtf::ReadRTF(rtf::WriteRTF(Original), Read);
  // An image takes up one object replacement character in the text, so it can be looked up like a
  // word.
  const QTextCharFormat Format = rtf_test::FormatOfText(Read, QString(QChar::ObjectReplacementCharacter));
  ASSERT_TRUE(Format.isImageFormat());
  const QImage Pixels =
      Read.resource(QTextDocument::ImageResource, QUrl(Format.toImageFormat().name())).value<QImage>();
  // An ASSERT, because the pixel positions below lie inside the image only if the size is right.
  // The opposite corners have different colours, and exact equality requires a lossless picture
  // format in the RTF.
  ASSERT_EQ(Pixels.size(), QSize(5, 3));
  EXPECT_EQ(Pixels.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(Pixels.pixelColor(4, 2), QColor(10, 200, 30));
}

}  // namespace
