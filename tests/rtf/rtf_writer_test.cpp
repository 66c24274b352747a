// What the writer puts in the RTF text, where other readers depend on it, and
// how other readers see it.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

#include <gtest/gtest.h>

#include <string>

#include "rtf_reader.h"
#include "rtf_test_support.h"
#include "rtf_writer.h"
#include "temp_dir.h"

namespace {

// Builds small documents in memory, passes them through rtf::WriteRTF and judges the result in
// three ways: by searching the RTF text for exact fragments, by reading it back with rtf::ReadRTF,
// and by giving it to the external program unrtf. The base fixture starts the GUI application
// before each test body and lends its helpers to the encoding and unrtf fixtures derived from it.
// The encoding test runs once for each row of a table.
class RtfWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { rtf_test::EnsureGuiApplication(); }

  static std::string Written(const QString& Text, const QTextCharFormat& Format = QTextCharFormat()) {
    QTextDocument Document;
    QTextCursor(&Document).insertText(Text, Format);
    return rtf::WriteRTF(Document).toStdString();
  }

  // A plain substring search, so it says nothing of order or count. A miss is not fatal: the
  // test's other expectations still run.
  static void ExpectContains(const std::string& Rtf, const std::string& Part) {
    EXPECT_NE(Rtf.find(Part), std::string::npos) << "no " << Part << " in\n" << Rtf;
  }
};

TEST_F(RtfWriterTest, HeaderNamesTheCodePageAndDefaultFont) {
  QTextDocument Document;
  Document.setDefaultFont(QFont("Arial", 10));
  Document.setPlainText("x");
  const std::string Rtf = rtf::WriteRTF(Document).toStdString();
  EXPECT_EQ(Rtf.rfind("{\\rtf1\\ansi\\ansicpg1252\\deff0", 0), 0u) << Rtf;
  ExpectContains(Rtf, "{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}");
  // \fs counts half points, so 10 points become 20. The space ends the control word and is not
  // text.
  ExpectContains(Rtf, "\\f0\\fs20 x");
}

struct TEncodingCase {
  const char* Name;
  const char* Text;     // UTF-8
  const char* Encoded;  // in the body
};

// WithParamInterface adds just the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one from RtfWriterTest.
class RtfWriterEncodingTest : public RtfWriterTest, public ::testing::WithParamInterface<TEncodingCase> {};

TEST_P(RtfWriterEncodingTest, EncodesTheText) {
  ExpectContains(Written(QString::fromUtf8(GetParam().Text)), GetParam().Encoded);
}

const TEncodingCase kEncodingCases[] = {
    {"Ascii", "plain", " plain\\par"},
    {"Latin1InTheCodePage", "caf\xC3\xA9", "caf\\'e9"},
    {"EuroInTheCodePage", "\xE2\x82\xAC", "\\'80"},
    {"CurlyQuotesInTheCodePage", "\xE2\x80\x9Cq\xE2\x80\x9D", "\\'93q\\'94"},
    {"BeyondTheCodePage", "\xCE\xA9", "\\u937?"},
    {"HighBmpIsNegative", "\xEF\xBC\xA1", "\\u-223?"},
    {"BeyondTheBmpAsSurrogates", "\xF0\x9F\x98\x83", "\\u-10179?\\u-8701?"},
    {"Braces", "{x}", "\\{x\\}"},
    {"Backslash", "a\\b", "a\\\\b"},
    {"Tab", "a\tb", "a\\tab b"},
    {"LineBreak",
     "a\xE2\x80\xA8"
     "b",
     "a\\line b"},
    {"NoBreakSpace",
     "a\xC2\xA0"
     "b",
     "a\\~b"},
};

// Name becomes part of the test's name, so it must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, RtfWriterEncodingTest, ::testing::ValuesIn(kEncodingCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(RtfWriterTest, CharacterFormattingUsesTheCommonWords) {
  QTextCharFormat Format;
  Format.setFontFamilies({"Times New Roman"});
  Format.setFontPointSize(14);
  Format.setFontWeight(QFont::Bold);
  Format.setFontItalic(true);
  Format.setFontUnderline(true);
  Format.setFontStrikeOut(true);
  Format.setForeground(QColor(255, 0, 0));
  Format.setBackground(QColor(0, 255, 0));
  Format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
  const std::string Rtf = Written("x", Format);
  ExpectContains(Rtf, "{\\f1\\fnil\\fcharset0 Times New Roman;}");
  // The empty entry before the first semicolon is colour 0, the automatic one, so red is 1 and
  // green is 2, as \cf and \highlight use them below.
  ExpectContains(Rtf, "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green255\\blue0;}");
  ExpectContains(Rtf, "\\plain\\f1\\fs28\\b\\i\\ul\\strike\\cf1\\highlight2\\super x");
}

TEST_F(RtfWriterTest, LinkIsAHyperlinkFieldWithItsTextAsResult) {
  QTextCharFormat Link;
  Link.setAnchor(true);
  Link.setAnchorHref("https://example.org/say \"hi\"");
  const std::string Rtf = Written("text", Link);
  // A bare quote would end the address inside the field instruction, so it is written as %22; the
  // space can stay.
  ExpectContains(Rtf, "{\\field{\\*\\fldinst HYPERLINK \"https://example.org/say %22hi%22\"}{\\fldrslt{");
  ExpectContains(Rtf, " text}}}");
}

TEST_F(RtfWriterTest, ListsAreWrittenInBothForms) {
  QTextDocument Document;
  QTextCursor Cursor(&Document);
  QTextListFormat Bullets;
  Bullets.setStyle(QTextListFormat::ListDisc);
  Cursor.createList(Bullets);
  Cursor.insertText("dot");
  // A fresh block format belongs to no list. Without it the new block would continue the bullet
  // list.
  Cursor.insertBlock(QTextBlockFormat());
  QTextListFormat Numbers;
  Numbers.setStyle(QTextListFormat::ListDecimal);
  Cursor.createList(Numbers);
  Cursor.insertText("first");
  const QByteArray Rtf = rtf::WriteRTF(Document);
  const std::string Text = Rtf.toStdString();
  ExpectContains(Text, "{\\*\\listtable{\\list");
  ExpectContains(Text, "{\\listoverride\\listid1\\listoverridecount0\\ls1}");
  ExpectContains(Text, "{\\listtext\\pard\\plain");
  ExpectContains(Text, "\\'95\\tab}");
  ExpectContains(Text, " 1.\\tab}");
  ExpectContains(Text, "\\ls1\\ilvl0{\\*\\pn\\pnlvlblt");
  ExpectContains(Text, "\\ls2\\ilvl0{\\*\\pn\\pnlvlbody\\pndec");

  // A reader that knows only \pn sees the same lists.
  QByteArray WithoutListTable = Rtf;
  // Taking out the references leaves the list table in place with no paragraph pointing to it, so
  // the styles read below can come only from the \pn groups.
  WithoutListTable.replace("\\ls1", "").replace("\\ls2", "");
  QTextDocument Read;
  rtf::ReadRTF(WithoutListTable, Read);
  EXPECT_EQ(rtf_test::DescribeBlockFormat(rtf_test::BlockOfText(Read, "dot")),
            "[left l=0 r=0 fi=0 sb=0 sa=0 list=disc/1]");
  EXPECT_EQ(rtf_test::DescribeBlockFormat(rtf_test::BlockOfText(Read, "first")),
            "[left l=0 r=0 fi=0 sb=0 sa=0 list=decimal/1]");
}

TEST_F(RtfWriterTest, SelectionWritesOnlyTheSelectedPart) {
  QTextDocument Document;
  QTextCursor Cursor(&Document);
  Cursor.insertText("keep ");
  QTextCharFormat Bold;
  Bold.setFontWeight(QFont::Bold);
  Cursor.insertText("bold", Bold);
  Cursor.insertText(" drop", QTextCharFormat());
  // In "keep bold drop" positions 2 to 9 cover "ep bold", so the selection starts inside one run
  // and ends exactly where the bold one does.
  Cursor.setPosition(2);
  Cursor.setPosition(9, QTextCursor::KeepAnchor);

  QTextDocument Read;
  rtf::ReadRTF(rtf::WriteRTF(Cursor), Read);
  EXPECT_EQ(Read.toPlainText(), "ep bold");
  EXPECT_GE(rtf_test::FormatOfText(Read, "bold").fontWeight(), QFont::Bold);
  EXPECT_LT(rtf_test::FormatOfText(Read, "ep").fontWeight(), QFont::Bold);

  // Clearing moves the anchor to the cursor. A cursor without a selection must write an empty
  // document, not the whole one.
  Cursor.clearSelection();
  QTextDocument Empty;
  rtf::ReadRTF(rtf::WriteRTF(Cursor), Empty);
  EXPECT_TRUE(Empty.isEmpty());
}

// Another RTF reader (unrtf) reads the writer's output with the same text.
class RtfOtherReaderTest : public RtfWriterTest {
 protected:
  // Returns an empty string when unrtf is missing, the file cannot be written in full, or the
  // program fails to start or finish within 30 seconds. The exit code is not looked at.
  static QString OtherReaderText(const QByteArray& Rtf) {
    const QString Program = QStandardPaths::findExecutable("unrtf");
    if (Program.isEmpty()) return {};
    testing_support::TempDir Dir;
    QFile File(QString::fromStdString(Dir.File("out.rtf")));
    if (!File.open(QIODevice::WriteOnly) || File.write(Rtf) != Rtf.size()) return {};
    File.close();
    QProcess Process;
    Process.setWorkingDirectory(QString::fromStdString(Dir.path()));  // where it would put pictures
    Process.start(Program, {"--text", File.fileName()});
    if (!Process.waitForFinished(30000)) return {};
    // unrtf writes Latin-1 text after a header of lines starting with ###.
    QString Text = QString::fromLatin1(Process.readAllStandardOutput());
    // Matches the end of the dashed rule that closes the header; the text begins after its
    // newline. Without a rule the whole output is returned.
    const qsizetype Rule = Text.indexOf("-----------------\n");
    return Rule >= 0 ? Text.mid(Text.indexOf(u'\n', Rule) + 1) : Text;
  }
};

TEST_F(RtfOtherReaderTest, UnrtfReadsTheSameText) {
  if (QStandardPaths::findExecutable("unrtf").isEmpty()) GTEST_SKIP() << "unrtf is not installed";
  QTextDocument Document;
  QTextCursor Cursor(&Document);
  Cursor.insertText("Observer pattern");
  Cursor.insertBlock();
  QTextCharFormat Bold;
  Bold.setFontWeight(QFont::Bold);
  Cursor.insertText("Subject ", QTextCharFormat());
  Cursor.insertText("notifies", Bold);
  Cursor.insertText(QString::fromUtf8(" its observers, caf\u00e9 {braces} and \\ too."), QTextCharFormat());
  Cursor.insertBlock();
  QTextCharFormat Link;
  Link.setAnchor(true);
  Link.setAnchorHref("https://example.org");
  Cursor.insertText("a link", Link);
  Cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
  QTextTable* Table = Cursor.insertTable(1, 2);
  Table->cellAt(0, 0).firstCursorPosition().insertText("left cell");
  Table->cellAt(0, 1).firstCursorPosition().insertText("right cell");
  // insertTable left the cursor in the first cell, so it must move out or the last text would land
  // there.
  Cursor.movePosition(QTextCursor::End);
  Cursor.insertText("The end.");

  const QString Text = OtherReaderText(rtf::WriteRTF(Document));
  // Fatal, because the checks for leaked words below would pass on an empty text.
  ASSERT_FALSE(Text.isEmpty());
  for (const char* Line : {"Observer pattern", "Subject notifies its observers, caf\xC3\xA9 {braces} and \\ too.",
                           "a link", "left cell", "right cell", "The end."})
    EXPECT_TRUE(Text.contains(QString::fromUtf8(Line))) << Line << " not in\n" << Text.toStdString();
  // Nothing of the header or the tables leaks into the text.
  EXPECT_FALSE(Text.contains("Sans")) << Text.toStdString();
  EXPECT_FALSE(Text.contains("HYPERLINK")) << Text.toStdString();
}

}  // namespace
