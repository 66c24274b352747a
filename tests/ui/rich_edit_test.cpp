// The rich editor without a data link: loading and saving, plain-text mode,
// selection and formatting in points, clipboard, read-only behaviour,
// events, printing and the full-window editor.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QMimeData>
#include <QPageLayout>
#include <QPrinter>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "rich_edit.h"
#include "rich_edit_dialog.h"
#include "rtf_reader.h"
#include "stream.h"
#include "temp_dir.h"
#include "ui_test_support.h"

namespace {

using ui::TRichEdit;

// The words are findable by name and each carries one format. \fs counts half-points, so \fs20
// reads as size 10 and \fs28 as 14. One space after a control word ends it and is not text, which
// is why the gaps between words have two spaces after \b0, \i0 and \cf0. \cf1 is the red entry
// because the table's first entry is the empty automatic colour.
const QByteArray kStyledRtf =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times New Roman;}}"
    "{\\colortbl;\\red255\\green0\\blue0;}"
    "\\pard\\f0\\fs20 plain \\b bold\\b0  \\i italic\\i0  \\cf1 red\\cf0  \\f1\\fs28 times\\f0\\fs20\\par "
    "\\pard\\qc centred\\par }";

// The result is UTF-8, so expected texts with accents are written as UTF-8 bytes, and failed
// comparisons print readably.
std::string Str(const QString& s) { return s.toStdString(); }

// Each test gets its own editor, sized but not shown. Tests that depend on painting or visible
// scroll bars call show() themselves.
class RichEditTest : public ::testing::Test {
 protected:
  // The application object has to exist before the editor is made, because Qt does not allow a
  // widget without one. The fixed size gives the layout tests a known, small viewport.
  void SetUp() override {
    ui_test::EnsureApplication();
    editor_ = std::make_unique<TRichEdit>();
    editor_->resize(500, 300);
  }

  // The length is passed along with the pointer, so a zero byte inside the data would not cut the
  // input short.
  void Load(const QByteArray& bytes) {
    platform::TMemoryStream stream(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    editor_->LoadFromStream(stream);
  }

  // What comes back depends on the editor's mode: RTF normally, Windows-1252 text once
  // SetPlainText(true) was called.
  QByteArray Save() {
    platform::TMemoryStream stream;
    editor_->SaveToStream(stream);
    return QByteArray::fromStdString(stream.ToString());
  }

  // Selects the first occurrence of text.
  void Select(const QString& text) {
    // indexOf gives -1 for a missing text, which the assertion catches. An ASSERT in a helper
    // leaves only the helper, so the calling test still runs on with the old selection. The start
    // must be set before the length, because setting the start drops any selection.
    const int at = static_cast<int>(editor_->Text().indexOf(text));
    ASSERT_GE(at, 0) << Str(text);
    editor_->SetSelStart(at);
    editor_->SetSelLength(static_cast<int>(text.size()));
  }

  // Reads the saved RTF into a fresh document, as the next program would.
  std::unique_ptr<QTextDocument> Reread() {
    // Reading into a bare QTextDocument checks the saved bytes themselves, apart from anything the
    // editor still holds in memory.
    auto document = std::make_unique<QTextDocument>();
    rtf::ReadRTF(Save(), *document);
    return document;
  }

  // Made anew in SetUp and destroyed with the fixture, so no format, mode or handler carries over
  // from test to test.
  std::unique_ptr<TRichEdit> editor_;
};

// ---- Loading and saving ----

TEST_F(RichEditTest, LoadsRtfAndSavesItBackWithItsFormatting) {
  Load(kStyledRtf);
  // The final \par ends the last paragraph and adds no empty line after it, so the text stops at
  // "centred".
  EXPECT_EQ(Str(editor_->Text()), "plain bold italic red times\ncentred");
  const QByteArray saved = Save();
  EXPECT_TRUE(rtf::LooksLikeRTF(saved));
  TRichEdit second;
  second.SetContentBytes(saved);
  // The selection is the single letter "o" of "bold". A letter inside the word shows that the
  // format covers the word and not just its edge.
  second.SetSelStart(second.Text().indexOf(u"bold") + 1);
  second.SetSelLength(1);
  EXPECT_TRUE(second.SelAttributes().Style() & ui::fsBold);
}

TEST_F(RichEditTest, BytesThatAreNotRtfShowAsWindows1252TextWithTheirLineEnds) {
  // In Windows-1252 the byte E9 is é and 80 is the euro sign. The input mixes CR LF, a lone CR and
  // a lone LF; each counts as one line end, so three of them make four blocks. Taking CR LF as two
  // would give five.
  Load("Caf\xE9 costs \x80 5\r\nsecond\rthird\nfourth");
  EXPECT_EQ(Str(editor_->Text()), "Caf\xC3\xA9 costs \xE2\x82\xAC 5\nsecond\nthird\nfourth");
  EXPECT_EQ(editor_->document()->blockCount(), 4);
}

TEST_F(RichEditTest, LoadingReadsFromTheStreamPositionToItsEnd) {
  platform::TMemoryStream stream(std::string_view("skip{\\rtf1 rest}"));
  // Position 4 is the opening brace just after "skip". A loader that went back to the start would
  // meet "skip{", which does not begin like RTF, and would show the markup as text.
  stream.SetPosition(4);
  editor_->LoadFromStream(stream);
  EXPECT_EQ(Str(editor_->Text()), "rest");
}

TEST_F(RichEditTest, LoadingReplacesTheTextAndStartsTheUndoHistoryAfresh) {
  editor_->SetText("old text");
  Load("{\\rtf1 new}");
  EXPECT_EQ(Str(editor_->Text()), "new");
  // If the history lived on, Undo after a load could bring back the content of the previous
  // document.
  EXPECT_FALSE(editor_->CanUndo());
  EXPECT_EQ(editor_->SelStart(), 0);
}

TEST_F(RichEditTest, PlainTextModeReadsOnlyTheTextOfRtfAndWritesCrLfWindows1252) {
  editor_->SetPlainText(true);
  Load(kStyledRtf);
  EXPECT_EQ(Str(editor_->Text()), "plain bold italic red times\ncentred");
  // The euro sign exists in Windows-1252 as byte 80, but the infinity sign has no place there and
  // is written as "?". The single line end becomes CR LF, and nothing is added after the last
  // line.
  editor_->SetText(QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC\nzwei \xE2\x88\x9E"));
  EXPECT_EQ(Save(), QByteArray("Caf\xE9 \x80\r\nzwei ?"));
}

TEST_F(RichEditTest, EmptyInputGivesAnEmptyText) {
  editor_->SetText("something");
  // Empty input must still replace the old text rather than count as nothing to load.
  Load("");
  EXPECT_TRUE(editor_->Text().isEmpty());
  editor_->SetPlainText(true);
  EXPECT_TRUE(Save().isEmpty());
}

TEST_F(RichEditTest, FilesRoundTripAndFailuresNameTheFile) {
  testing_support::TempDir dir;
  const QString file = QString::fromStdString(dir.File("memo.rtf"));
  Load(kStyledRtf);
  editor_->SaveToFile(file);
  // Emptying the editor first makes sure that the text compared below came from the file and was
  // not left over.
  editor_->Clear();
  editor_->LoadFromFile(file);
  EXPECT_EQ(Str(editor_->Text()), "plain bold italic red times\ncentred");

  const QString missing = QString::fromStdString(dir.File("missing.rtf"));
  // A plain EXPECT_THROW could not look at the message, which has to quote the full path. FAIL()
  // covers the case in which nothing is thrown.
  try {
    editor_->LoadFromFile(missing);
    FAIL() << "no error";
  } catch (const ui::EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + Str(missing) + "\""), std::string::npos) << e.what();
  }
  // A folder exists but cannot be read as a file, so this is a different failure from the missing
  // file above.
  EXPECT_THROW(editor_->LoadFromFile(QString::fromStdString(dir.path())), ui::EFileError);
  // Saving does not create folders on the way: a path through a folder that does not exist is an
  // error.
  EXPECT_THROW(editor_->SaveToFile(QString::fromStdString(dir.File("no/such/folder.rtf"))), ui::EFileError);
  // The text survives failed loads.
  EXPECT_EQ(Str(editor_->Text()), "plain bold italic red times\ncentred");
}

// ---- Selection ----

TEST_F(RichEditTest, SelectionPositionsAreClampedToTheText) {
  // With six characters, start 2 and length 3 select "cde". Length 100 is cut to the 4 characters
  // left after position 2. Start -5 becomes 0 and 100 becomes 6, the position after the last
  // character, and moving the start also empties the selection.
  editor_->SetText("abcdef");
  editor_->SetSelStart(2);
  editor_->SetSelLength(3);
  EXPECT_EQ(Str(editor_->SelText()), "cde");
  editor_->SetSelLength(100);
  EXPECT_EQ(editor_->SelLength(), 4);
  editor_->SetSelStart(-5);
  EXPECT_EQ(editor_->SelStart(), 0);
  EXPECT_EQ(editor_->SelLength(), 0);
  editor_->SetSelStart(100);
  EXPECT_EQ(editor_->SelStart(), 6);
  editor_->SelectAll();
  EXPECT_EQ(editor_->SelLength(), 6);
}

TEST_F(RichEditTest, SelectedTextShowsParagraphEndsAsNewLines) {
  editor_->SetText("one\ntwo");
  editor_->SelectAll();
  // Qt's own selectedText() separates paragraphs with the character U+2029, so passing it through
  // unchanged would fail here.
  EXPECT_EQ(Str(editor_->SelText()), "one\ntwo");
}

// ---- Character attributes ----

TEST_F(RichEditTest, SelectionAttributesAreThoseOfTheFirstSelectedCharacter) {
  Load(kStyledRtf);
  // The style is compared as a whole, not bit by bit, so an extra style left on by a neighbouring
  // word fails as well.
  struct Expect {
    const char* word;
    ui::TFontStyles style;
    const char* font;
    int size;
    QColor color;
  };
  // The last case selects across two formats: "bold italic" starts in the bold word, so it reads
  // as bold alone and the italic further on does not mix in.
  for (const Expect& e :
       {Expect{"plain", 0, "Arial", 10, Qt::black}, Expect{"bold", ui::fsBold, "Arial", 10, Qt::black},
        Expect{"italic", ui::fsItalic, "Arial", 10, Qt::black}, Expect{"red", 0, "Arial", 10, QColor(255, 0, 0)},
        Expect{"times", 0, "Times New Roman", 14, Qt::black},
        Expect{"bold italic", ui::fsBold, "Arial", 10, Qt::black}}) {
    Select(e.word);
    auto attributes = editor_->SelAttributes();
    EXPECT_EQ(attributes.Style(), e.style) << e.word;
    EXPECT_EQ(Str(attributes.Name()), e.font) << e.word;
    EXPECT_EQ(attributes.Size(), e.size) << e.word;
    EXPECT_EQ(attributes.Color(), e.color) << e.word;
  }
}

TEST_F(RichEditTest, WritingSelectionAttributesFormatsTheSelectionOnly) {
  Load(kStyledRtf);
  Select("plain");
  // The object is kept for four writes in a row. Each must leave the selection where it is, or the
  // next one would format other text.
  auto attributes = editor_->SelAttributes();
  attributes.SetStyle(ui::fsItalic | ui::fsUnderline | ui::fsStrikeOut);
  attributes.SetName("Courier New");
  attributes.SetSize(18);
  attributes.SetColor(QColor(0, 128, 0));

  const auto document = Reread();
  QTextCursor cursor(document.get());
  // QTextCursor::charFormat() describes the character before the cursor. Position 1 therefore
  // reads the "p" at index 0, and position 7 further down reads the "b" at index 6.
  cursor.setPosition(1);
  const QTextCharFormat plain = cursor.charFormat();
  EXPECT_TRUE(plain.fontItalic());
  EXPECT_TRUE(plain.fontUnderline());
  EXPECT_TRUE(plain.fontStrikeOut());
  // SetStyle replaces the whole set of styles, so leaving out fsBold means not bold. The upper
  // bound accepts any lighter weight and does not demand one exact value.
  EXPECT_LT(plain.fontWeight(), QFont::DemiBold);
  EXPECT_EQ(Str(plain.fontFamilies().toStringList().value(0)), "Courier New");
  EXPECT_EQ(plain.fontPointSize(), 18);
  EXPECT_EQ(plain.foreground().color(), QColor(0, 128, 0));
  cursor.setPosition(7);  // inside "bold"
  // The neighbouring word has to keep its old size and slant, which shows that the writes stopped
  // at the end of the selection.
  EXPECT_FALSE(cursor.charFormat().fontItalic());
  EXPECT_EQ(cursor.charFormat().fontPointSize(), 10);
}

TEST_F(RichEditTest, WithNothingSelectedAttributesApplyToTheTextTypedNext) {
  editor_->show();
  editor_->SetText("abc");
  editor_->SetSelStart(3);
  int changes = 0;
  editor_->OnChange = [&](TRichEdit&) { ++changes; };
  // With an empty selection both objects stand for the format of the text typed next. With a
  // selection they differ: DefAttributes() then means the editor's base font.
  for (auto attributes : {editor_->SelAttributes(), editor_->DefAttributes()}) {
    attributes.SetStyle(ui::fsBold);
    EXPECT_EQ(attributes.Style(), ui::fsBold);
  }
  // Setting a typing format alters no content, so a program that marks its data as modified in
  // OnChange must not be called. The count is checked before the keys are sent, since typing does
  // change the text.
  EXPECT_EQ(changes, 0) << "no text changed";
  QTest::keyClicks(editor_.get(), "de");
  // The typed "de" follows "abc" directly, so the two checks also show that the new format does
  // not spread back to the existing letters.
  Select("abc");
  EXPECT_EQ(editor_->SelAttributes().Style(), 0u);
  Select("de");
  EXPECT_EQ(editor_->SelAttributes().Style(), ui::fsBold);
}

TEST_F(RichEditTest, DefaultAttributesWithASelectionAreTheEditorsBaseFont) {
  // The base font is set explicitly so that the sizes below do not depend on the system's default
  // font.
  editor_->SetFontName("Arial");
  editor_->SetFontSize(10);
  editor_->SetText("unformatted");
  editor_->SelectAll();
  EXPECT_EQ(editor_->DefAttributes().Size(), 10);
  editor_->DefAttributes().SetSize(16);
  EXPECT_EQ(editor_->font().pointSize(), 16);
  EXPECT_EQ(editor_->SelLength(), 11) << "the selection stays";
  // The text was set without any formatting, so its size is looked up in the base font and moves
  // from 10 to 16 with it. A size stored on the characters would have hidden the change.
  EXPECT_EQ(editor_->SelAttributes().Size(), 16) << "text without a size of its own follows the base font";
}

TEST_F(RichEditTest, SizeZeroIsTheSmallestSizeAndReadsBackAsZero) {
  editor_->SetText("tiny");
  editor_->SelectAll();
  // Size 1 comes first to show that it reads back as 1 and is not confused with 0. Qt does not
  // accept a point size of zero, so zero needs a treatment of its own.
  for (int size : {1, 0}) {
    editor_->SelAttributes().SetSize(size);
    EXPECT_EQ(editor_->SelAttributes().Size(), size);
  }
  // Negative sizes are taken as zero, not refused.
  editor_->SelAttributes().SetSize(-3);
  EXPECT_EQ(editor_->SelAttributes().Size(), 0);
}

TEST_F(RichEditTest, HighlightColourIsSetReadAndRemoved) {
  editor_->SetText("mark this");
  Select("this");
  // An invalid QColor means "no highlight", both when reading here and when writing further down.
  EXPECT_FALSE(editor_->SelHighlightColor().isValid());
  editor_->SetSelHighlightColor(QColor(255, 255, 0));
  EXPECT_EQ(editor_->SelHighlightColor(), QColor(255, 255, 0));
  // RTF has more than one control word for a background colour, and either one will do here.
  EXPECT_TRUE(Save().contains("\\highlight") || Save().contains("\\cb")) << Save().toStdString();
  editor_->SetSelHighlightColor(QColor());
  EXPECT_FALSE(editor_->SelHighlightColor().isValid());
}

// ---- Paragraph attributes ----

TEST_F(RichEditTest, AlignmentIsReadAndWrittenForEverySelectedParagraph) {
  Load(kStyledRtf);
  // After a load the caret stands at 0 with nothing selected, so this reads the first paragraph.
  EXPECT_EQ(editor_->Paragraph().Alignment(), ui::TAlignment::taLeftJustify);
  Select("centred");
  EXPECT_EQ(editor_->Paragraph().Alignment(), ui::TAlignment::taCenter);
  editor_->SelectAll();
  editor_->Paragraph().SetAlignment(ui::TAlignment::taRightJustify);
  const auto document = Reread();
  // Qt's alignment is a set of flags that may also hold a vertical part, hence the test of one bit
  // instead of a comparison.
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
    EXPECT_TRUE(block.blockFormat().alignment() & Qt::AlignRight) << Str(block.text());
}

TEST_F(RichEditTest, BulletsGoOnAndOffAndSurviveSaving) {
  editor_->SetText("one\ntwo\nthree");
  // The search text contains the line end, so the selection reaches from the first paragraph into
  // the second and leaves "three" out.
  Select("one\ntwo");
  editor_->Paragraph().SetNumbering(ui::TNumberingStyle::nsBullet);
  EXPECT_EQ(editor_->Paragraph().Numbering(), ui::TNumberingStyle::nsBullet);
  TRichEdit reread;
  reread.SetContentBytes(Save());
  for (const auto& [word, bullet] : {std::pair{"one", true}, std::pair{"two", true}, std::pair{"three", false}}) {
    // Placing the caret in a paragraph is enough to read its attributes; no selection is needed.
    reread.SetSelStart(reread.Text().indexOf(QString::fromLatin1(word)));
    EXPECT_EQ(reread.Paragraph().Numbering() == ui::TNumberingStyle::nsBullet, bullet) << word;
  }
  Select("two");
  editor_->Paragraph().SetNumbering(ui::TNumberingStyle::nsNone);
  EXPECT_EQ(editor_->Paragraph().Numbering(), ui::TNumberingStyle::nsNone);
  EXPECT_EQ(editor_->Paragraph().FirstIndent(), 0) << "the list's indent goes with the bullet";
  // Both paragraphs were given their bullets together. Taking one out must leave the other in its
  // list.
  Select("one");
  EXPECT_EQ(editor_->Paragraph().Numbering(), ui::TNumberingStyle::nsBullet);
}

// First indent: where the first line begins; left indent: where the others
// begin, relative to it. RTF's \fi is the first line relative to \li.
TEST_F(RichEditTest, IndentsAreInPointsAndMeanWhatRtfMeans) {
  struct Case {
    const char* paragraph;
    int first, left, right;
  };
  // RTF measures in twips, 20 to the point. In the first case \li720 is 36 points and \fi-360 is
  // -18, so the first line begins at 36 - 18 = 18 and the others 36 - 18 = 18 further in. In the
  // second the first line begins at 0 + 36 = 36 and the others go back by 36, so the left indent
  // is negative. In the third both begin at 72, so it is 0.
  for (const Case& c :
       {Case{"\\li720\\fi-360\\ri1440", 18, 18, 72}, Case{"\\li0\\fi720", 36, -36, 0}, Case{"\\li1440", 72, 0, 0}}) {
    Load(QByteArray("{\\rtf1\\pard") + c.paragraph + " text\\par}");
    EXPECT_EQ(editor_->Paragraph().FirstIndent(), c.first) << c.paragraph;
    EXPECT_EQ(editor_->Paragraph().LeftIndent(), c.left) << c.paragraph;
    EXPECT_EQ(editor_->Paragraph().RightIndent(), c.right) << c.paragraph;
  }
}

TEST_F(RichEditTest, WrittenIndentsReadBackAfterSaving) {
  editor_->SetText("one paragraph");
  auto paragraph = editor_->Paragraph();
  // The left indent is relative to the first line, so setting it afterwards must not move the
  // first line: the first indent still has to read 36.
  paragraph.SetFirstIndent(36);
  paragraph.SetLeftIndent(18);
  paragraph.SetRightIndent(54);
  EXPECT_EQ(paragraph.FirstIndent(), 36);
  EXPECT_EQ(paragraph.LeftIndent(), 18);
  TRichEdit reread;
  reread.SetContentBytes(Save());
  EXPECT_EQ(reread.Paragraph().FirstIndent(), 36);
  EXPECT_EQ(reread.Paragraph().LeftIndent(), 18);
  EXPECT_EQ(reread.Paragraph().RightIndent(), 54);
  EXPECT_TRUE(Save().contains("\\li1080")) << Save().toStdString();  // 36 + 18 points
  // The first line begins at 36 points and the other lines at 54. The difference of -18 points,
  // times 20, is -360 twips.
  EXPECT_TRUE(Save().contains("\\fi-360")) << Save().toStdString();
}

TEST_F(RichEditTest, IndentsOfABulletedParagraphCountTheListsStep) {
  editor_->SetText("item");
  editor_->Paragraph().SetNumbering(ui::TNumberingStyle::nsBullet);
  // How far a bullet indents is left open; it just has to be more than nothing. Adding 10 must
  // then read back as exactly 10 more. A setter that ignored the list's own step would come out
  // too large by that step.
  const int first = editor_->Paragraph().FirstIndent();
  EXPECT_GT(first, 0);
  editor_->Paragraph().SetFirstIndent(first + 10);
  EXPECT_EQ(editor_->Paragraph().FirstIndent(), first + 10);
}

// ---- Editing commands and the clipboard ----

TEST_F(RichEditTest, UndoTakesBackTyping) {
  editor_->show();
  editor_->SetText("base");
  editor_->SetSelStart(4);
  QTest::keyClicks(editor_.get(), "XY");
  EXPECT_EQ(Str(editor_->Text()), "baseXY");
  ASSERT_TRUE(editor_->CanUndo());
  // Qt joins letters typed in a row into one undo step, so a single Undo removes both.
  editor_->Undo();
  EXPECT_EQ(Str(editor_->Text()), "base");
}

TEST_F(RichEditTest, CopyOffersRtfThatKeepsTheFormatting) {
  Load(kStyledRtf);
  Select("bold");
  editor_->CopyToClipboard();
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Str(data->text()), "bold");
  // The RTF is checked by loading it into another editor rather than by its wording, which may
  // vary without any harm to the result.
  const QByteArray rtf = data->data("text/rtf");
  ASSERT_TRUE(rtf::LooksLikeRTF(rtf));
  TRichEdit other;
  other.SetContentBytes(rtf);
  other.SelectAll();
  EXPECT_EQ(other.SelAttributes().Style(), ui::fsBold);
}

TEST_F(RichEditTest, PastePrefersRtfThenHtmlThenText) {
  editor_->SetText("[]");
  struct Case {
    const char* name;
    std::function<void(QMimeData&)> fill;
    const char* text;
    bool bold;
  };
  // Every format on offer holds a different word, so the resulting text tells which one was taken.
  // In the last case the data is labelled as RTF but does not look like it, and the plain text has
  // to step in.
  const Case cases[] = {
      {"rtf",
       [](QMimeData& m) {
         m.setData("text/rtf", "{\\rtf1 \\b rtf\\b0}");
         m.setHtml("<b>html</b>");
         m.setText("text");
       },
       "[rtf]", true},
      {"application/rtf",
       [](QMimeData& m) {
         m.setData("application/rtf", "{\\rtf1 \\b app\\b0}");
         m.setText("text");
       },
       "[app]", true},
      {"html",
       [](QMimeData& m) {
         m.setHtml("<b>html</b>");
         m.setText("text");
       },
       "[html]", true},
      {"text", [](QMimeData& m) { m.setText("text"); }, "[text]", false},
      {"damaged rtf",
       [](QMimeData& m) {
         m.setData("text/rtf", "no rtf");
         m.setText("text");
       },
       "[text]", false},
  };
  for (const Case& c : cases) {
    editor_->SetText("[]");
    // Position 1 lies between the brackets, so the result also shows that the pasted text went in
    // at the caret and brought no extra line end with it.
    editor_->SetSelStart(1);
    // The clipboard takes ownership of the object in setMimeData(), so it is not deleted here and
    // each round needs a new one.
    auto* data = new QMimeData;
    c.fill(*data);
    QApplication::clipboard()->setMimeData(data);
    editor_->PasteFromClipboard();
    EXPECT_EQ(Str(editor_->Text()), c.text) << c.name;
    // Position 2 is the second pasted character, for example the "t" in "[rtf]". The brackets
    // themselves are not bold and would give the wrong answer.
    editor_->SetSelStart(2);
    editor_->SetSelLength(1);
    EXPECT_EQ((editor_->SelAttributes().Style() & ui::fsBold) != 0, c.bold) << c.name;
  }
}

TEST_F(RichEditTest, PasteReplacesTheSelection) {
  editor_->SetText("keep REPLACE keep");
  Select("REPLACE");
  auto* data = new QMimeData;
  data->setData("text/rtf", "{\\rtf1 new}");
  QApplication::clipboard()->setMimeData(data);
  editor_->PasteFromClipboard();
  EXPECT_EQ(Str(editor_->Text()), "keep new keep");
}

TEST_F(RichEditTest, PlainTextModeCopiesAndPastesTextOnly) {
  Load(kStyledRtf);
  editor_->SetPlainText(true);
  Select("bold");
  editor_->CutToClipboard();
  // The object belongs to the clipboard and may be gone after the next setMimeData(), so both
  // checks on it come before that call.
  const QMimeData* data = QApplication::clipboard()->mimeData();
  EXPECT_EQ(Str(data->text()), "bold");
  EXPECT_FALSE(data->hasFormat("text/rtf"));
  auto* rich = new QMimeData;
  // The two formats hold different words, so finding "as text" proves that the RTF on offer was
  // passed over.
  rich->setData("text/rtf", "{\\rtf1 \\b rtf\\b0}");
  rich->setText("as text");
  QApplication::clipboard()->setMimeData(rich);
  editor_->PasteFromClipboard();
  EXPECT_TRUE(editor_->Text().contains(u"as text"));
}

TEST_F(RichEditTest, AReadOnlyEditorRefusesTheUserButNotTheProgram) {
  editor_->show();
  Load(kStyledRtf);
  editor_->SetReadOnly(true);
  const QString before = editor_->Text();
  // Typing, deleting, pasting and cutting are all tried before the one comparison, so a failure
  // there may stem from any of them.
  editor_->SetSelStart(0);
  QTest::keyClicks(editor_.get(), "typed");
  QTest::keyClick(editor_.get(), Qt::Key_Delete);
  auto* data = new QMimeData;
  data->setText("pasted");
  QApplication::clipboard()->setMimeData(data);
  editor_->PasteFromClipboard();
  // Cutting needs a selection, otherwise it would change nothing even in an editor that can be
  // edited.
  Select("plain");
  editor_->CutToClipboard();
  EXPECT_EQ(editor_->Text(), before);

  // The browser reformats and reloads its read-only pages itself.
  editor_->SelectAll();
  editor_->SelAttributes().SetSize(20);
  EXPECT_EQ(editor_->SelAttributes().Size(), 20);
  Load("{\\rtf1 replaced}");
  EXPECT_EQ(Str(editor_->Text()), "replaced");
}

// ---- Modes ----

TEST_F(RichEditTest, WordWrapAndScrollBarsFollowTheirSettings) {
  EXPECT_TRUE(editor_->WordWrap());
  editor_->SetWordWrap(false);
  EXPECT_EQ(editor_->lineWrapMode(), QTextEdit::NoWrap);
  editor_->SetWordWrap(true);
  EXPECT_EQ(editor_->lineWrapMode(), QTextEdit::WidgetWidth);
  editor_->SetScrollBars(ui::TScrollStyle::ssVertical);
  EXPECT_EQ(editor_->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // A permitted bar is shown as needed, not permanently. The horizontal bar, which ssVertical does
  // not include, is switched off altogether.
  EXPECT_EQ(editor_->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  editor_->SetScrollBars(ui::TScrollStyle::ssNone);
  EXPECT_EQ(editor_->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// A text replaced in a shown editor: the vertical bar is there exactly when
// the new text needs it and the text is laid out for the width beside it,
// however the bar stood before. A bar switched off stays off.
TEST_F(RichEditTest, AfterALoadTheScrollBarIsThereWhenTheTextNeedsIt) {
  const QByteArray shortText = "{\\rtf1 One line.\\par }";
  QByteArray longText = "{\\rtf1 ";
  for (int i = 0; i < 100; ++i) longText += "A line of its own.\\par ";
  longText += "}";
  editor_->show();
  struct TStep {
    // Text is a reference, so the two byte arrays must outlive the table.
    ui::TScrollStyle Bars;
    const QByteArray& Text;
    bool BarShown;
  };
  // The order matters, as each step starts from the bar the previous one left. The steps cover no
  // bar to bar, bar to bar, bar to none and none to none, and then a long text with the bar
  // switched off while it was showing.
  const TStep steps[] = {
      {ui::TScrollStyle::ssVertical, shortText, false}, {ui::TScrollStyle::ssVertical, longText, true},
      {ui::TScrollStyle::ssVertical, longText, true},   {ui::TScrollStyle::ssVertical, shortText, false},
      {ui::TScrollStyle::ssVertical, shortText, false}, {ui::TScrollStyle::ssVertical, longText, true},
      {ui::TScrollStyle::ssNone, longText, false},      {ui::TScrollStyle::ssNone, shortText, false},
  };
  int n = 0;
  for (const TStep& step : steps) {
    SCOPED_TRACE(++n);
    editor_->SetScrollBars(step.Bars);
    editor_->SetContentBytes(step.Text);
    // Lets layout and visibility work that is still queued finish before the bar is looked at.
    QApplication::processEvents();
    EXPECT_EQ(editor_->verticalScrollBar()->isVisible(), step.BarShown);
    EXPECT_EQ(editor_->verticalScrollBarPolicy(),
              step.Bars == ui::TScrollStyle::ssNone ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    // The page width is the width the text was laid out for. If it differed from the viewport,
    // lines would run under the bar or wrap too early.
    EXPECT_EQ(editor_->document()->pageSize().width(), editor_->viewport()->width());
  }
}

// The bar comes in exactly when the text is taller than the viewport at the
// full width, also for texts whose length misleads: paragraphs of narrow
// letters that need two lines beside the bar but one without it (the bar
// stays out), or that fit on one line even beside it. Each is loaded after
// a short text, with no bar shown.
TEST_F(RichEditTest, TheScrollBarComesInForTextsTallerThanTheViewportWithoutIt) {
  editor_->SetScrollBars(ui::TScrollStyle::ssVertical);
  editor_->show();
  const QByteArray shortText = "{\\rtf1 One line.\\par }";
  QByteArray tallText = "{\\rtf1 ";
  for (int i = 0; i < 100; ++i) tallText += "A line of its own.\\par ";
  tallText += "}";
  // The two widths are measured, not assumed, since the bar's width depends on the style. The tall
  // text brings the bar in for the narrow width, then one short line sends it out again for the
  // full width.
  editor_->SetContentBytes(tallText);
  const int narrow = editor_->viewport()->width();
  editor_->SetContentBytes("{\\rtf1 iiiiiiiiii}");
  const int full = editor_->viewport()->width();
  ASSERT_LT(narrow, full);
  // The line belongs to the layout of the text now loaded, so its width and height must be read
  // before the next load.
  const QTextLine probe = editor_->document()->begin().layout()->lineAt(0);
  // The probe text is ten letters long, which gives the average width of one.
  const double letter = probe.naturalTextWidth() / 10;
  const int margins = static_cast<int>(2 * editor_->document()->documentMargin());
  // As many paragraphs as fill the viewport when each is one line.
  const int paragraphs = static_cast<int>((editor_->viewport()->height() - margins - 2) / probe.height());
  // Builds paragraphs that just fit on one line at the given width. The count is rounded down: for
  // a width of 500, margins of 8 and letters 2.5 wide, 491 / 2.5 gives 196 letters. The spare
  // pixel guards against rounding in the layout.
  const auto text = [&](int lineWidth) {
    const QByteArray paragraph(static_cast<int>((lineWidth - margins - 1) / letter), 'i');
    QByteArray rtf = "{\\rtf1 ";
    for (int i = 0; i < paragraphs; ++i) rtf += paragraph + "\\par ";
    return rtf + "}";
  };
  // Checks the premise of the first case: a paragraph made for the full width has to be too wide
  // for the space beside the bar. With a very thin bar or wide letters it might still fit, and the
  // case would prove nothing.
  ASSERT_GT(static_cast<int>((full - margins - 1) / letter) * letter, narrow - margins);
  struct TCase {
    const char* Name;
    QByteArray Text;
    bool BarShown;
  };
  const TCase cases[] = {
      {"two lines beside the bar, one without", text(full), false},
      {"one line beside the bar", text(narrow), false},
      {"taller than the viewport", tallText, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Loading the short text first takes the bar out again, so every case starts from the full
    // width whatever the case before it left.
    editor_->SetContentBytes(shortText);
    editor_->SetContentBytes(c.Text);
    QApplication::processEvents();
    EXPECT_EQ(editor_->verticalScrollBar()->isVisible(), c.BarShown);
    EXPECT_EQ(editor_->viewport()->width(), c.BarShown ? narrow : full);
    EXPECT_EQ(editor_->document()->pageSize().width(), editor_->viewport()->width());
  }
}

// Laying out a text keeps the glyphs it shaped for painting; a changed text,
// format or font must still paint as an editor showing it afresh does.
TEST_F(RichEditTest, ChangedTextPaintsAsAFreshlyLoadedOne) {
  struct TCase {
    const char* Name;
    std::function<void(TRichEdit&)> Change;
  };
  const TCase cases[] = {
      {"a word made bold",
       [](TRichEdit& e) {
         e.SetSelStart(6);
         e.SetSelLength(5);
         e.SelAttributes().SetStyle(ui::fsBold);
       }},
      {"a word typed", [](TRichEdit& e) { e.textCursor().insertText("new "); }},
      {"another base font", [](TRichEdit& e) { e.SetFontSize(14); }},
  };
  // The caret is put at 0 and the selection dropped, so that two pictures can differ only in how
  // the text is painted. The viewport is grabbed without frame or scroll bars.
  const auto picture = [](TRichEdit& e) {
    e.SetSelStart(0);
    QApplication::processEvents();
    return e.viewport()->grab().toImage();
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRichEdit changed, fresh;
    for (TRichEdit* e : {&changed, &fresh}) {
      e->resize(300, 200);
      e->show();
    }
    changed.SetContentBytes("{\\rtf1 Some words in a line.\\par And more.\\par }");
    // Without this first painting there would be no kept glyphs that the change could leave out of
    // date.
    picture(changed);  // painted once before the change
    c.Change(changed);
    // One case changes the editor's base font, so the fresh editor is given the same font before
    // it loads the content.
    fresh.setFont(changed.font());
    fresh.SetContentBytes(changed.ContentBytes());
    EXPECT_EQ(picture(changed), picture(fresh));
  }
}

// ---- Events ----

TEST_F(RichEditTest, SelectionChangeFiresOncePerMoveAndAfterEveryLoad) {
  // The text is set before the handler is attached, so the counts below start from zero.
  editor_->SetText("abcdef");
  int calls = 0;
  editor_->OnSelectionChange = [&](TRichEdit&) { ++calls; };
  editor_->SetSelStart(2);
  EXPECT_EQ(calls, 1);
  editor_->SetSelStart(2);
  EXPECT_EQ(calls, 1) << "no move, no event";
  editor_->SetSelLength(2);
  EXPECT_EQ(calls, 2);
  // The caret goes back to 0 and the count is reset, so the one call expected next can only come
  // from the load and not from a caret move.
  editor_->SetSelStart(0);
  calls = 0;
  Load("{\\rtf1 other}");
  EXPECT_EQ(calls, 1) << "the caret stays at 0, but what it stands on changed";
}

TEST_F(RichEditTest, AnEventHandlerThatThrowsReachesTheApplicationHandler) {
  // Must be in place before the handler first throws, since it collects what reaches the
  // application handler.
  ui_test::TCaughtExceptions caught;
  editor_->OnSelectionChange = [](TRichEdit&) { throw std::runtime_error("handler failed"); };
  editor_->SetText("abc");
  editor_->SetSelStart(1);
  // An ASSERT is needed because the next line calls back(), which must not be used on an empty
  // list. How many messages arrive is left open, as more than one step may fire the event.
  ASSERT_FALSE(caught.Messages().empty());
  EXPECT_EQ(caught.Messages().back(), "handler failed");
}

// ---- Printing ----

class RichEditPrintTest : public RichEditTest {
 protected:
  // The printer belongs to the caller, who chooses its resolution and reads its page layout
  // afterwards. The output format and file are set here, before Print starts the job.
  QByteArray PrintToPdf(const QString& text, QPrinter& printer) {
    const QString file = QString::fromStdString(dir_.File("print.pdf"));
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    editor_->SetText(text);
    editor_->Print(printer, "Notes");
    QFile pdf(file);
    // An ASSERT cannot be used in a function that returns a value. If the file does not open, the
    // result is empty and the caller's checks on the content fail as well.
    EXPECT_TRUE(pdf.open(QIODevice::ReadOnly));
    return pdf.readAll();
  }

  // Counts the page objects by their text in the PDF. The character after "/Page" is part of each
  // pattern because "/Type /Pages", the node that holds the pages together, would otherwise be
  // counted too. This relies on the page objects being written uncompressed.
  static int Pages(const QByteArray& pdf) {
    return static_cast<int>(pdf.count("/Type /Page\n") + pdf.count("/Type /Page\r") + pdf.count("/Type /Page ") +
                            pdf.count("/Type /Page/") + pdf.count("/Type /Page>"));
  }

  static double logicalDpiOfScreen() { return QGuiApplication::primaryScreen()->logicalDotsPerInchY(); }

  testing_support::TempDir dir_;
};

TEST_F(RichEditPrintTest, PrintsToPdfInsideOneInchMargins) {
  QPrinter printer(QPrinter::HighResolution);
  const QByteArray pdf = PrintToPdf("A short note.", printer);
  EXPECT_TRUE(pdf.startsWith("%PDF"));
  // Print leaves the margins and the document name set on the printer it was given, so they can be
  // read back from it here.
  const QMarginsF margins = printer.pageLayout().margins(QPageLayout::Inch);
  EXPECT_DOUBLE_EQ(margins.left(), 1.0);
  EXPECT_DOUBLE_EQ(margins.top(), 1.0);
  EXPECT_DOUBLE_EQ(margins.right(), 1.0);
  EXPECT_DOUBLE_EQ(margins.bottom(), 1.0);
  EXPECT_EQ(Str(printer.docName()), "Notes");
  EXPECT_EQ(Pages(pdf), 1);
  // Qt returns null once every override cursor has been restored, so one left behind would show
  // here.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor goes again";
}

TEST_F(RichEditPrintTest, LongTextsGoOnToFurtherPages) {
  QPrinter printer(QPrinter::HighResolution);
  QString text;
  for (int i = 0; i < 200; ++i) text += QStringLiteral("line %1\n").arg(i);
  EXPECT_GE(Pages(PrintToPdf(text, printer)), 2);
}

// The text fills the whole area inside the margins, no more and no less: as
// many lines go on a page as fit into its height less two inches.
TEST_F(RichEditPrintTest, PagesHoldAsManyLinesAsFitInsideTheMargins) {
  QString text;
  constexpr int kLines = 1000;
  for (int i = 0; i < kLines; ++i) text += QStringLiteral("line %1\n").arg(i);
  QPrinter printer(QPrinter::HighResolution);
  const int pages = Pages(PrintToPdf(text, printer));
  // Read after printing, because it is Print that sets the margins this rectangle depends on.
  const QRectF paintInches = printer.pageLayout().paintRect(QPageLayout::Inch);
  // A copy is laid out for the page, so the editor's own document keeps its margin and width.
  const std::unique_ptr<QTextDocument> laidOut(editor_->document()->clone());
  // The paper's margins already surround the text. The document's own margin would make the area
  // smaller a second time.
  laidOut->setDocumentMargin(0);
  // The copy is laid out in screen pixels, so inches are multiplied by the screen's resolution,
  // here for the width and below for the page height.
  laidOut->setTextWidth(paintInches.width() * logicalDpiOfScreen());
  const double lineHeight = laidOut->size().height() / laidOut->blockCount();
  const double pageHeight = paintInches.height() * logicalDpiOfScreen();
  const int linesPerPage = static_cast<int>(pageHeight / lineHeight);
  // Division rounded up: with 48 lines to a page, (1000 + 47) / 48 gives 21, as 20 pages would
  // hold just 960. The tolerance of one page below allows for rounding in the line height.
  const int expected = (kLines + linesPerPage - 1) / linesPerPage;
  EXPECT_NEAR(pages, expected, 1) << linesPerPage << " lines of " << lineHeight << " px per page";
}

TEST_F(RichEditPrintTest, OtherMarginsAreTakenAsInches) {
  // QMarginsF takes left, top, right and bottom in that order. The sides differ from the top and
  // bottom, so a mix-up would show.
  editor_->SetPrintMargins(QMarginsF(0.5, 2, 0.5, 2));
  QPrinter printer(QPrinter::HighResolution);
  PrintToPdf("x", printer);
  const QMarginsF margins = printer.pageLayout().margins(QPageLayout::Inch);
  EXPECT_DOUBLE_EQ(margins.left(), 0.5);
  EXPECT_DOUBLE_EQ(margins.top(), 2.0);
}

// ---- The full-window editor ----

TEST_F(RichEditTest, TheFullWindowEditorWritesBackOnOkOnly) {
  Load(kStyledRtf);
  const QString original = editor_->Text();
  QString caption;
  bool accept = false;
  // The callback takes the place of running the dialog for the user, and its result stands for the
  // button pressed. It reads accept by reference, so the same handler serves the cancelled and the
  // accepted run.
  editor_->RunDialog = [&](QDialog& dialog) {
    caption = dialog.windowTitle();
    auto& copy = static_cast<ui::TRichEditDialog&>(dialog).Editor();
    EXPECT_EQ(copy.Text(), original) << "the dialog edits the same text";
    copy.SelectAll();
    copy.SelAttributes().SetStyle(ui::fsUnderline);
    // Moving the caret to 0 also drops the selection. Without that, the typed letters would
    // replace the whole text.
    copy.SetSelStart(0);
    QTest::keyClicks(&copy, "edited ");
    return accept ? QDialog::Accepted : QDialog::Rejected;
  };
  EXPECT_FALSE(editor_->ExecuteEditor());
  EXPECT_EQ(Str(caption), "Edit Rich Text");
  // The copy was changed in text and format before the dialog was rejected, and none of it may
  // reach the editor.
  EXPECT_EQ(editor_->Text(), original);

  accept = true;
  EXPECT_TRUE(editor_->ExecuteEditor());
  EXPECT_EQ(editor_->Text(), "edited " + original);
  Select("centred");
  // The style is exactly underline at a word that was not typed over, so formatting comes back
  // along with the text.
  EXPECT_EQ(editor_->SelAttributes().Style(), ui::fsUnderline);
  EXPECT_EQ(editor_->Paragraph().Alignment(), ui::TAlignment::taCenter) << "paragraphs come back as they were";
}

TEST_F(RichEditTest, TheFullWindowEditorOfAReadOnlyEditorChangesNothing) {
  Load(kStyledRtf);
  editor_->SetReadOnly(true);
  const QString original = editor_->Text();
  bool dialogReadOnly = false;
  editor_->RunDialog = [&](QDialog& dialog) {
    auto& copy = static_cast<ui::TRichEditDialog&>(dialog).Editor();
    dialogReadOnly = copy.ReadOnly();
    // Read-only does not stop a program from setting the text, so the copy really does differ when
    // the dialog is accepted. ExecuteEditor must still return false and leave the editor's text
    // alone.
    copy.SetText("changed by program");
    return QDialog::Accepted;
  };
  EXPECT_FALSE(editor_->ExecuteEditor());
  EXPECT_TRUE(dialogReadOnly);
  EXPECT_EQ(editor_->Text(), original);
}

}  // namespace
