// The reader on RTF that a word processor wrote: data/libreoffice_*.rtf were
// converted once from the .html files beside them with
//   soffice --headless --convert-to rtf --infilter=HTML NAME.html
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

#include "rtf_reader.h"
#include "rtf_test_support.h"

namespace {

using rtf_test::BlockOfText;
using rtf_test::DescribeBlockFormat;
using rtf_test::DescribeCharFormat;
using rtf_test::FormatOfText;

// Loads two RTF fixtures into documents and compares their text, character and paragraph formats,
// lists, table and picture with fixed expected values. Each test reads its own document, then
// finds the place to look at by searching for a piece of its text. The expected strings use the
// notation of the describe functions in the support code, so a change to that notation has to be
// carried over here. SetUp runs before each test because QTextDocument needs the GUI application.
class RtfWordProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override { rtf_test::EnsureGuiApplication(); }

  // Returns a pointer because a QTextDocument cannot be copied. This member hides the support
  // function of the same name, so the call inside has to be qualified.
  std::unique_ptr<QTextDocument> ReadFixture(const std::string& Name) {
    auto Document = std::make_unique<QTextDocument>();
    rtf::ReadRTF(rtf_test::ReadFixture(Name), *Document);
    return Document;
  }

  // Only the first occurrence of Text counts, so a test must pick a piece that does not turn up
  // earlier with another format.
  std::string Describe(const QTextDocument& Document, const QString& Text) {
    return DescribeCharFormat(Document, FormatOfText(Document, Text));
  }
};

TEST_F(RtfWordProcessorTest, SampleGivesTheTextOfEveryParagraph) {
  const auto Document = ReadFixture("libreoffice_sample.rtf");
  // Each table cell is a block of its own, so the four cells come out row by row as four lines.
  // The last three bytes are U+FFFC, which holds the picture's place in the text.
  EXPECT_EQ(rtf_test::BlockTexts(*Document),
            "Observer pattern\n"
            "Plain, bold, italic, underlined, struck and red text; caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC \xCE\xA9.\n"
            "Centred Courier 14\n"
            "First bullet\n"
            "Second bullet\n"
            "One\n"
            "Two\n"
            "See the catalogue here.\n"
            "A1\nB1\nA2\nB2\n"
            "Picture: \xEF\xBF\xBC\n");
}

TEST_F(RtfWordProcessorTest, SampleKeepsCharacterFormatting) {
  const auto Document = ReadFixture("libreoffice_sample.rtf");
  EXPECT_EQ(Describe(*Document, "Observer"), "{Liberation Sans Unicode MS,48,b,fg=-,bg=-}");
  EXPECT_EQ(Describe(*Document, "Plain"), "{Liberation Serif,24,fg=-,bg=-}");
  EXPECT_EQ(Describe(*Document, "bold"), "{Liberation Serif,24,b,fg=-,bg=-}");
  EXPECT_EQ(Describe(*Document, "italic"), "{Liberation Serif,24,i,fg=-,bg=-}");
  EXPECT_EQ(Describe(*Document, "underlined"), "{Liberation Serif,24,u1,fg=-,bg=-}");
  EXPECT_EQ(Describe(*Document, "struck"), "{Liberation Serif,24,s,fg=-,bg=-}");
  EXPECT_EQ(Describe(*Document, "red"), "{Liberation Serif,24,fg=#ff0000,bg=-}");
  // Sizes are in half points, so 28 is 14 points.
  EXPECT_EQ(Describe(*Document, "Centred"), "{Courier New,28,fg=-,bg=-}");
  EXPECT_EQ(Describe(*Document, "the catalogue"),
            "{Liberation Serif,24,u1,fg=#000080,bg=-,href=https://example.org/patterns}");
  // The format tested is that of the space right after the link, which shows that underline,
  // colour and address end there.
  EXPECT_EQ(Describe(*Document, " here"), "{Liberation Serif,24,fg=-,bg=-}");
}

TEST_F(RtfWordProcessorTest, SampleKeepsParagraphsListsTableAndPicture) {
  const auto Document = ReadFixture("libreoffice_sample.rtf");
  EXPECT_EQ(DescribeBlockFormat(BlockOfText(*Document, "Observer")), "[left l=0 r=0 fi=0 sb=240 sa=283]");
  EXPECT_EQ(DescribeBlockFormat(BlockOfText(*Document, "Centred")), "[center l=0 r=0 fi=0 sb=0 sa=283]");

  const QTextBlock FirstBullet = BlockOfText(*Document, "First bullet");
  EXPECT_EQ(DescribeBlockFormat(FirstBullet), "[left l=109 r=0 fi=-283 sb=0 sa=0 list=disc/1]");
  // The same list object, not just two lists that look alike.
  EXPECT_EQ(FirstBullet.textList(), BlockOfText(*Document, "Second bullet").textList());
  const QTextBlock Two = BlockOfText(*Document, "Two");
  ASSERT_NE(Two.textList(), nullptr);
  EXPECT_EQ(Two.textList()->format().style(), QTextListFormat::ListDecimal);
  EXPECT_EQ(Two.textList()->itemText(Two), "2.");
  EXPECT_EQ(BlockOfText(*Document, "See the").textList(), nullptr);

  // value(0) gives null when there is no child frame and the cast keeps it null, so one assertion
  // covers a missing table and a frame of another type.
  auto* Table = qobject_cast<QTextTable*>(Document->rootFrame()->childFrames().value(0));
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table->rows(), 2);
  EXPECT_EQ(Table->columns(), 2);
  EXPECT_EQ(Table->cellAt(1, 0).firstCursorPosition().block().text(), "A2");

  const QTextCharFormat Picture = FormatOfText(*Document, QString(QChar::ObjectReplacementCharacter));
  ASSERT_TRUE(Picture.isImageFormat());
  const QTextImageFormat Image = Picture.toImageFormat();
  // 1200 twips at 15 to a pixel (96 pixels per inch) make 80.
  EXPECT_DOUBLE_EQ(Image.width(), 80.0);  // 120 twips at 1000 %
  EXPECT_DOUBLE_EQ(Image.height(), 40.0);
  // The format holds only a name; the pixels are a resource of the document under that name, still
  // in their own size of 8 by 4.
  const QImage Pixels = Document->resource(QTextDocument::ImageResource, QUrl(Image.name())).value<QImage>();
  EXPECT_EQ(Pixels.size(), QSize(8, 4));
  EXPECT_EQ(Pixels.pixelColor(3, 2), QColor(Qt::red));
}

TEST_F(RtfWordProcessorTest, FormattingSampleKeepsIndentsScriptsHighlightAndGreekAndCyrillic) {
  const auto Document = ReadFixture("libreoffice_formatting.rtf");
  EXPECT_EQ(DescribeBlockFormat(BlockOfText(*Document, "Indented")), "[left l=1440 r=0 fi=720 sb=0 sa=283]");
  EXPECT_EQ(DescribeBlockFormat(BlockOfText(*Document, "Right aligned")), "[right l=0 r=0 fi=0 sb=0 sa=283]");
  EXPECT_EQ(DescribeBlockFormat(BlockOfText(*Document, "Justified")), "[justify l=0 r=0 fi=0 sb=0 sa=283]");
  // The character after each 2 tells the two apart: va=2 is Qt's subscript, va=1 its superscript.
  EXPECT_EQ(Describe(*Document, "2O"), "{Liberation Serif,24,fg=-,bg=-,va=2}");
  EXPECT_EQ(Describe(*Document, "2 with"), "{Liberation Serif,24,fg=-,bg=-,va=1}");
  EXPECT_EQ(Describe(*Document, "yellow"), "{Liberation Serif,24,fg=-,bg=#ffff00}");
  EXPECT_EQ(Describe(*Document, "eighteen"), "{Liberation Serif,36,fg=-,bg=-}");
  EXPECT_FALSE(Document->find(QString::fromUtf8("Привет and Ελληνικά")).isNull());
}

}  // namespace
