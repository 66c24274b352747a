// The rich-text toolbar frame over a rich editor and a ruler of its own.
#include "format_bar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <memory>

#include "app_test_support.h"
#include "db_rich_edit.h"
#include "db_tree_view.h"
#include "dialog_provider.h"
#include "main_window.h"
#include "quillon_application.h"
#include "rich_edit.h"
#include "rtf_reader.h"
#include "ruler.h"
#include "up_down.h"
#include "window_fixture.h"

namespace {

std::string Str(const QString& s) { return s.toStdString(); }

// "plain under strong end", one paragraph; "under" underlined in 10 points,
// "strong" bold and italic in 14 points, the rest 10 points.
constexpr char kStyledText[] =
    "{\\rtf1\\ansi{\\fonttbl{\\f0 DejaVu Sans;}}\\f0\\fs20 plain {\\ul under} {\\b\\i\\fs28 strong} end}";
// "plain " fills positions 0 to 5, so "under" starts at 6; its five letters and a space put
// "strong" at 12. Font sizes in RTF are half points, which makes fs20 10 points and fs28 14.
constexpr int kUnderStart = 6, kStrongStart = 12;

// Puts the toolbar frame, a ruler and a rich editor on one shown page and connects them, so a test
// can act on one and read the effect on the others. Moving the selection makes the frame mirror
// the formatting found there, and its buttons and boxes write back to the selection. The page owns
// the three widgets; the raw pointers here are valid until the page goes or a test deletes a
// widget itself. Dialog answers are queued in dialogs_ before the button that asks is triggered.
class FormatBarTest : public testing::Test {
 protected:
  FormatBarTest() {
    app_test::EnsureApplication();
    app::TQuillonApplication::Instance()->SetDialogs(&dialogs_);
    page_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(page_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    box_ = new app::TFormatBar(page_.get());
    ruler_ = new ui::TanlRuler(page_.get());
    ruler_->setFixedHeight(25);
    ruler_->SetMarginLeft(20);
    editor_ = new ui::TRichEdit(page_.get());
    layout->addWidget(box_);
    layout->addWidget(ruler_);
    layout->addWidget(editor_, 1);
    box_->SetDialogs(&dialogs_);
    box_->SetRichEditor(editor_);
    box_->SetRuler(ruler_);
    page_->resize(700, 400);
    page_->show();
  }
  ~FormatBarTest() override {
    // The widgets go while the dialogs are still installed, so nothing they do on the way out
    // meets a missing provider.
    page_.reset();
    app::TQuillonApplication::Instance()->SetDialogs(nullptr);
  }

  void Load(const char* rtf) { editor_->SetContentBytes(QByteArray(rtf)); }
  // The start is set first because the length counts from it. Both calls move the selection, which
  // is what makes the frame refresh its buttons.
  void Select(int start, int length) {
    editor_->SetSelStart(start);
    editor_->SetSelLength(length);
  }
  // Clears the box first, since typed keys would otherwise add to the name shown, and ends with
  // Return, as a user confirms a name.
  void TypeFontName(const QString& name) {
    QLineEdit* typed = box_->FontName->lineEdit();
    typed->clear();
    QTest::keyClicks(typed, name);
    QTest::keyClick(typed, Qt::Key_Return);
  }
  QString File(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

  ui::TScriptedDialogProvider dialogs_;
  std::unique_ptr<QWidget> page_;
  app::TFormatBar* box_ = nullptr;
  ui::TanlRuler* ruler_ = nullptr;
  ui::TRichEdit* editor_ = nullptr;
  QTemporaryDir dir_;
};

// ---- Mirroring the caret's formatting ----

TEST_F(FormatBarTest, SelectedTextPressesItsStyleButtonsAndShowsItsSize) {
  Load(kStyledText);
  struct {
    int Start, Length;
    bool Bold, Italic, Underline;
    const char* Size;
  } cases[] = {
      {kStrongStart, 6, true, true, false, "14"},
      {kUnderStart, 5, false, false, true, "10"},
      {0, 5, false, false, false, "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Start);
    Select(c.Start, c.Length);
    EXPECT_EQ(box_->BoldButton->isChecked(), c.Bold);
    EXPECT_EQ(box_->ItalicButton->isChecked(), c.Italic);
    EXPECT_EQ(box_->UnderlineButton->isChecked(), c.Underline);
    EXPECT_EQ(Str(box_->FontSize->text()), c.Size);
    EXPECT_EQ(Str(box_->FontName->currentText()), "DejaVu Sans");
  }
  // Showing the size applied nothing: the text keeps its sizes.
  Select(kStrongStart, 6);
  EXPECT_EQ(editor_->SelAttributes().Size(), 14);
}

TEST_F(FormatBarTest, TheFontListHoldsTheSystemsFamiliesSortedAndButtonsFollowTheEditor) {
  QStringList families = QFontDatabase::families();
  families.sort(Qt::CaseInsensitive);
  ASSERT_EQ(box_->FontName->count(), families.size());
  // The list cuts names to 32 characters, so a longer family name is compared by its beginning.
  for (int i = 0; i < families.size(); ++i) EXPECT_EQ(box_->FontName->itemText(i), families[i].left(32));
  EXPECT_TRUE(box_->BoldButton->isEnabled());
  box_->SetRichEditor(nullptr);
  for (QAction* button : {box_->btnLoad, box_->tbtnClear, box_->btnUndo, box_->BoldButton, box_->btnWrap})
    EXPECT_FALSE(button->isEnabled()) << Str(button->objectName());
  // Without an editor the size box changes nothing and raises nothing.
  box_->FontSize->setText("abc");
  EXPECT_TRUE(dialogs_.Messages().isEmpty());
}

TEST_F(FormatBarTest, EveryButtonShowsAPictureOfTheFramesList) {
  EXPECT_EQ(box_->Images.Count(), app::kFormatBarImageCount);
  for (QAction* action : box_->ButtonBar->actions()) {
    // Separators and embedded widgets, such as an edit box, are actions of the bar too but have no
    // picture to show.
    if (action->isSeparator() || qobject_cast<QWidgetAction*>(action)) continue;
    EXPECT_FALSE(action->icon().isNull()) << Str(action->objectName());
  }
}

// ---- Formatting ----

TEST_F(FormatBarTest, BoldWithNothingSelectedAppliesToTheTextTypedNext) {
  Load("{\\rtf1\\ansi abc}");
  // The caret stands behind "abc" with nothing selected, so bold can apply to coming text alone.
  // Selecting the old text drops that pending bold, which is why the button has to be pressed a
  // second time before typing.
  editor_->SetSelStart(3);
  box_->BoldButton->trigger();
  Select(0, 3);
  EXPECT_FALSE(editor_->SelAttributes().Style() & ui::fsBold) << "the text itself stays as it was";
  editor_->SetSelStart(3);
  box_->BoldButton->trigger();  // pressed again: SelectionChange released it above
  editor_->setFocus();
  QTest::keyClicks(editor_, "de");
  EXPECT_EQ(Str(editor_->Text()), "abcde");
  Select(3, 2);
  EXPECT_TRUE(editor_->SelAttributes().Style() & ui::fsBold);
  EXPECT_TRUE(box_->BoldButton->isChecked());
}

TEST_F(FormatBarTest, StyleButtonsSetAndClearTheirBitOnTheSelection) {
  Load(kStyledText);
  Select(kStrongStart, 6);
  // "strong" starts bold and italic, so its italic button is already pressed and this trigger
  // takes the bit away. Adding underline next must leave bold alone, which gives bold and
  // underline at the end.
  box_->ItalicButton->trigger();  // released: italic goes, bold stays
  Select(kStrongStart, 6);
  EXPECT_EQ(editor_->SelAttributes().Style(), ui::fsBold);
  box_->UnderlineButton->trigger();
  Select(kStrongStart, 6);
  EXPECT_EQ(editor_->SelAttributes().Style(), ui::fsBold | ui::fsUnderline);
}

TEST_F(FormatBarTest, SmallerStopsAtZeroAndBiggerGrowsByOne) {
  Load(kStyledText);
  struct {
    int Size;
    bool Bigger;
    int Expected;
  } cases[] = {{1, false, 0}, {0, false, 0}, {8, false, 7}, {8, true, 9}, {0, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    Select(0, 5);
    editor_->SelAttributes().SetSize(c.Size);
    (c.Bigger ? box_->btnFontIncrease : box_->btnFontDecrease)->trigger();
    EXPECT_EQ(editor_->SelAttributes().Size(), c.Expected);
    // The box has to follow the editor, or the next change made through it would start from an old
    // size.
    EXPECT_EQ(box_->FontSize->text().toInt(), c.Expected);
  }
}

TEST_F(FormatBarTest, ASizeThatIsNoNumberShowsTheIntegerMessageAndChangesNothing) {
  Load(kStyledText);
  Select(kStrongStart, 6);
  // Setting the text is enough to apply it, with no Return needed, so the bad value is reported at
  // once and the selection keeps its 14 points.
  box_->FontSize->setText("1x");
  EXPECT_EQ(dialogs_.Messages(), QStringList{"'1x' is not a valid integer value"});
  EXPECT_EQ(editor_->SelAttributes().Size(), 14);
  box_->FontSize->setText("20");
  EXPECT_EQ(editor_->SelAttributes().Size(), 20);
}

TEST_F(FormatBarTest, TheUpDownStepsTheSizeBox) {
  Load(kStyledText);
  Select(kStrongStart, 6);
  // The step goes through the box: 14 becomes 15 there, and the changed box then applies 15 to the
  // selected text.
  box_->FontUpDown->Step(1);
  EXPECT_EQ(Str(box_->FontSize->text()), "15");
  EXPECT_EQ(editor_->SelAttributes().Size(), 15);
}

TEST_F(FormatBarTest, AFontNameAppliesWhenItIsAnItemAndFailsWhenItIsNone) {
  Load(kStyledText);
  ASSERT_GT(box_->FontName->count(), 1);
  // The last family serves as one that is surely in the list on whatever system the test runs.
  const QString family = box_->FontName->itemText(box_->FontName->count() - 1);
  Select(0, 5);
  TypeFontName("No Such Font At All");
  // A name that is not found has index -1, and using that index fails before the font is changed,
  // so the text keeps its family.
  EXPECT_EQ(dialogs_.Messages(), QStringList{"List index out of bounds (-1)"});
  EXPECT_EQ(Str(editor_->SelAttributes().Name()), "DejaVu Sans");
  EXPECT_EQ(box_->FontName->count(), QFontDatabase::families().size()) << "a typed name is no new item";

  Select(0, 5);
  // The lookup ignores case, and the text gets the list's spelling of the name, not the typed one.
  TypeFontName(family.toLower());
  Select(0, 5);
  EXPECT_EQ(editor_->SelAttributes().Name(), family);
  EXPECT_EQ(dialogs_.Messages().size(), 1);
}

TEST_F(FormatBarTest, AlignmentButtonsSetTheParagraphAndOnlyTheMatchingOneStaysPressed) {
  Load("{\\rtf1\\ansi first\\par second}");
  // "first" takes positions 0 to 4 and the paragraph break 5, so 8 lies in "second" and 1, used
  // further down, in "first".
  editor_->SetSelStart(8);
  box_->CenterAlignButton->trigger();
  EXPECT_EQ(editor_->Paragraph().Alignment(), ui::TAlignment::taCenter);
  EXPECT_TRUE(box_->CenterAlignButton->isChecked());
  EXPECT_FALSE(box_->LeftAlignButton->isChecked());
  box_->RightAlignButton->trigger();
  EXPECT_EQ(editor_->Paragraph().Alignment(), ui::TAlignment::taRightJustify);
  EXPECT_FALSE(box_->CenterAlignButton->isChecked());
  // Moving to the untouched first paragraph shows that alignment was set for the second one alone
  // and that the buttons follow the caret.
  editor_->SetSelStart(1);
  EXPECT_TRUE(box_->LeftAlignButton->isChecked());
  EXPECT_FALSE(box_->RightAlignButton->isChecked());
}

TEST_F(FormatBarTest, BulletsGoOnAndOff) {
  Load("{\\rtf1\\ansi first\\par second}");
  editor_->SetSelStart(8);
  box_->BulletButton->trigger();
  // The bullet belongs to the paragraph with the caret: the button is up in the first paragraph,
  // down in the second, and a second press there removes the bullet.
  EXPECT_EQ(editor_->Paragraph().Numbering(), ui::TNumberingStyle::nsBullet);
  editor_->SetSelStart(1);
  EXPECT_FALSE(box_->BulletButton->isChecked());
  editor_->SetSelStart(8);
  EXPECT_TRUE(box_->BulletButton->isChecked());
  box_->BulletButton->trigger();
  EXPECT_EQ(editor_->Paragraph().Numbering(), ui::TNumberingStyle::nsNone);
}

TEST_F(FormatBarTest, ColourButtonsAskForAColourAndAreReleasedEitherWay) {
  Load(kStyledText);
  const QColor red(200, 0, 0), yellow(255, 255, 0);
  Select(0, 5);
  dialogs_.ColorAnswers = {red};
  box_->btnFontColor->trigger();
  // The button is no lasting switch: it comes up after the dialog, and is pressed again when a
  // selection with a colour of its own is shown.
  EXPECT_FALSE(box_->btnFontColor->isChecked());
  Select(0, 5);
  EXPECT_EQ(editor_->SelAttributes().Color(), red);
  EXPECT_TRUE(box_->btnFontColor->isChecked()) << "red text shows the button pressed";

  Select(kUnderStart, 5);
  // The one queued colour was used up above, so this dialog is cancelled; the button must still
  // come up and the text stay black.
  box_->btnFontColor->trigger();  // cancelled
  EXPECT_FALSE(box_->btnFontColor->isChecked());
  Select(kUnderStart, 5);
  EXPECT_EQ(editor_->SelAttributes().Color(), QColor(Qt::black));

  Select(kStrongStart, 6);
  dialogs_.ColorAnswers = {yellow};
  box_->btnHighlight->trigger();
  EXPECT_FALSE(box_->btnHighlight->isChecked());
  EXPECT_EQ(editor_->SelLength(), 0) << "the selection goes to its start";
  EXPECT_EQ(editor_->SelStart(), kStrongStart);
  Select(kStrongStart, 6);
  EXPECT_EQ(editor_->SelHighlightColor(), yellow);
  EXPECT_TRUE(box_->btnHighlight->isChecked());
  // Red, the cancelled choice and yellow each asked once; showing a colour on the buttons must not
  // open a dialog.
  EXPECT_EQ(dialogs_.Questions().size(), 3u);
}

TEST_F(FormatBarTest, WordWrapTogglesWithTheScrollBars) {
  EXPECT_TRUE(box_->btnWrap->isChecked()) << "the editor wraps from the start";
  box_->btnWrap->trigger();
  EXPECT_FALSE(editor_->WordWrap());
  // Unwrapped lines can run past the right edge and need a horizontal bar as well; with wrapping
  // back on, the vertical one is enough.
  EXPECT_EQ(editor_->ScrollBars(), ui::TScrollStyle::ssBoth);
  EXPECT_FALSE(box_->btnWrap->isChecked());
  box_->btnWrap->trigger();
  EXPECT_TRUE(editor_->WordWrap());
  EXPECT_EQ(editor_->ScrollBars(), ui::TScrollStyle::ssVertical);
  EXPECT_TRUE(box_->btnWrap->isChecked());
}

// ---- The ruler ----

class FormatBarRulerTest : public FormatBarTest {
 protected:
  void SetUp() override {
    // At 96 pixels per inch a point is 4/3 pixel, so 30 points are 40 pixels and 12 points are 16.
    // Any other resolution would make the expected positions wrong.
    ASSERT_EQ(ruler_->logicalDpiX(), 96) << "the positions below are those of a screen of 96 pixels per inch";
    Load("{\\rtf1\\ansi first\\par second}");
    editor_->SetSelStart(8);
    ui::TParaAttributes paragraph = editor_->Paragraph();
    paragraph.SetFirstIndent(30);
    // The left indent counts from the first line's indent and not from the margin: 30 and 15 put
    // the other lines at 45 points.
    paragraph.SetLeftIndent(15);
    paragraph.SetRightIndent(12);
  }
  // Presses in the middle of the marker and releases dx pixels away without a move in between, so
  // the release position alone has to decide where the marker lands.
  void Drag(ui::TanlRuler::TMarker marker, int dx) {
    const QPoint from = ruler_->MarkerRect(marker).center();
    QTest::mousePress(ruler_, Qt::LeftButton, {}, from);
    QTest::mouseRelease(ruler_, Qt::LeftButton, {}, from + QPoint(dx, 0));
  }
  void ExpectIndents(int first, int left, int right) {
    ui::TParaAttributes paragraph = editor_->Paragraph();
    EXPECT_EQ(paragraph.FirstIndent(), first);
    EXPECT_EQ(paragraph.LeftIndent(), left);
    EXPECT_EQ(paragraph.RightIndent(), right);
  }
  int Width() const { return ruler_->ClientWidth(); }
};

TEST_F(FormatBarRulerTest, TheMarkersShowTheParagraphsIndents) {
  // first 30 pt, the other lines 15 pt further, right 12 pt.
  EXPECT_EQ(ruler_->IndentFirst(), 42);
  // Without indents the markers stand at 2 and at 14 from the right end. So the first line is at 2
  // + 40 = 42, the others at 42 + 20 = 62, and the right marker at 14 + 16 = 30 from the end.
  EXPECT_EQ(ruler_->IndentLeft(), 62);
  EXPECT_EQ(ruler_->IndentRight(), Width() - 30);
  editor_->SetSelStart(1);
  EXPECT_EQ(ruler_->IndentFirst(), 2);
  EXPECT_EQ(ruler_->IndentLeft(), 2);
  EXPECT_EQ(ruler_->IndentRight(), Width() - 14);
}

TEST_F(FormatBarRulerTest, DraggedMarkersSetTheIndentsAndStayWhereTheyWereDropped) {
  // Moving the first line by 20 pixels gives 60 pixels or 45 points, and the left indent drops to
  // 0 because its marker stays at 62. Moving the left marker by 30 leaves 50 pixels between them,
  // 37.5 points, stored as 38. Moving both by 16 changes the first indent to 42 points and keeps
  // the distance of 15. Pulling the right marker in by 40 gives 56 pixels or 42 points.
  struct {
    ui::TanlRuler::TMarker Marker;
    int Dx;
    int First, Left, Right;             // points
    int FirstAt, LeftAt, RightFromEnd;  // pixels
  } cases[] = {
      {ui::TanlRuler::rmFirstIndent, 20, 45, 0, 12, 62, 62, 30},
      {ui::TanlRuler::rmLeftIndent, 30, 30, 38, 12, 42, 92, 30},
      {ui::TanlRuler::rmBothIndents, 16, 42, 15, 12, 58, 78, 30},
      {ui::TanlRuler::rmRightIndent, -40, 30, 15, 42, 42, 62, 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Marker);
    // The last drag changed the paragraph, so the text is loaded again and each case starts from
    // 30, 15 and 12 points.
    SetUp();
    Drag(c.Marker, c.Dx);
    ExpectIndents(c.First, c.Left, c.Right);
    EXPECT_EQ(ruler_->IndentFirst(), c.FirstAt);
    // 38 points would be 50.67 pixels, yet the marker has to remain at 92, where it was dropped.
    EXPECT_EQ(ruler_->IndentLeft(), c.LeftAt);
    EXPECT_EQ(ruler_->IndentRight(), Width() - c.RightFromEnd);
    editor_->SetSelStart(1);
    ExpectIndents(0, 0, 0);  // the other paragraph keeps its indents
  }
}

// ---- Removal ----

TEST_F(FormatBarTest, AnEditorOrRulerThatGoesLeavesTheFrameWithout) {
  // The ruler is deleted directly while the frame still refers to it; the frame must notice and
  // forget it, or the next caret move would write to a dead widget.
  delete ruler_;
  EXPECT_EQ(box_->Ruler(), nullptr);
  editor_->SetSelStart(0);  // no ruler to set
  delete editor_;
  EXPECT_EQ(box_->RichEditor(), nullptr);
  EXPECT_FALSE(box_->BoldButton->isEnabled());
  // With the editor gone a new size has nothing to apply to, and it must pass without a message.
  box_->FontSize->setText("12");
  EXPECT_TRUE(dialogs_.Messages().isEmpty());
}

TEST_F(FormatBarTest, AFrameThatGoesFirstIsNoLongerCalled) {
  // The editor and the ruler outlive the frame here. Their handlers have to be emptied when it
  // goes, because loading and selecting below would otherwise call into a destroyed object.
  delete box_;
  Load(kStyledText);
  Select(kStrongStart, 6);
  EXPECT_TRUE(editor_->OnSelectionChange == nullptr);
  EXPECT_TRUE(ruler_->OnIndentChange == nullptr);
}

// ---- Clipboard and undo ----

TEST_F(FormatBarTest, ClipboardAndUndoButtonsWorkOnTheEditor) {
  Load("{\\rtf1\\ansi one two}");
  // Four characters include the space after "one", so the paste at the end of the text gives "one
  // twoone " and the cut at the end leaves "two" without a leading space.
  Select(0, 4);
  box_->btnCopy->trigger();
  EXPECT_EQ(Str(QApplication::clipboard()->text()), "one ");
  editor_->SetSelStart(7);
  box_->btnPaste->trigger();
  EXPECT_EQ(Str(editor_->Text()), "one twoone ");
  box_->btnUndo->trigger();
  EXPECT_EQ(Str(editor_->Text()), "one two");
  Select(0, 4);
  box_->btnCut->trigger();
  EXPECT_EQ(Str(editor_->Text()), "two");
}

// ---- Files and printing ----

TEST_F(FormatBarTest, LoadMemoReplacesTheTextAndSaveMemoOffersTheSameFile) {
  QFile file(File("memo.rtf"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{\\rtf1\\ansi {\\b loaded} memo}");
  file.close();
  Load(kStyledText);
  // The first answer goes to the load dialog and the empty one cancels the save dialog, which is
  // opened just to see which file name it offers.
  dialogs_.FileAnswers = {file.fileName(), std::nullopt};
  box_->btnLoad->trigger();
  EXPECT_EQ(Str(editor_->Text()), "loaded memo");
  EXPECT_EQ(box_->MemoFileName, file.fileName());
  box_->btnSave->trigger();  // cancelled
  ASSERT_EQ(dialogs_.Questions().size(), 2u);
  const ui::TFileDialogRequest& open = dialogs_.Questions()[0].File;
  EXPECT_EQ(dialogs_.Questions()[0].Kind, ui::TScriptedDialogProvider::TDialogKind::dkOpen);
  EXPECT_EQ(Str(open.Title), "Load rich-text memo");
  EXPECT_EQ(Str(open.Filter), "Rich-text files|*.rtf");
  EXPECT_EQ(Str(open.DefaultExt), "rtf");
  const ui::TFileDialogRequest& save = dialogs_.Questions()[1].File;
  EXPECT_EQ(dialogs_.Questions()[1].Kind, ui::TScriptedDialogProvider::TDialogKind::dkSave);
  EXPECT_EQ(Str(save.Title), "Save rich-text memo");
  EXPECT_EQ(Str(save.Filter), "Rich-text files|*.rtf");
  EXPECT_EQ(Str(save.DefaultExt), "rtf");
  EXPECT_EQ(save.FileName, file.fileName());
}

TEST_F(FormatBarTest, AFileThatCannotBeReadIsReportedWithTheEditorCleared) {
  Load(kStyledText);
  const QString missing = File("missing.rtf");
  dialogs_.FileAnswers = {missing};
  box_->btnLoad->trigger();
  ASSERT_EQ(dialogs_.Messages().size(), 1);
  EXPECT_TRUE(dialogs_.Messages()[0].contains(missing)) << Str(dialogs_.Messages()[0]);
  // The editor ends up empty, not with its former text, even though no file was read.
  EXPECT_TRUE(editor_->Text().isEmpty());
}

TEST_F(FormatBarTest, SaveMemoWritesRichTextThatBothReadersReadBack) {
  Load(kStyledText);
  const QString saved = File("saved.rtf");
  dialogs_.FileAnswers = {saved};
  box_->btnSave->trigger();
  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_TRUE(bytes.startsWith("{\\rtf1"));

  QTextDocument document;
  // The saved bytes are read back outside the frame and its editor, so a fault shared by the
  // editor's own saving and display cannot hide.
  rtf::ReadRTF(bytes, document);
  EXPECT_EQ(Str(document.toPlainText()), "plain under strong end");
  ui::TRichEdit reread;
  reread.SetContentBytes(bytes);
  reread.SetSelStart(kStrongStart);
  reread.SetSelLength(6);
  EXPECT_EQ(reread.SelAttributes().Style(), ui::fsBold | ui::fsItalic);
  EXPECT_EQ(reread.SelAttributes().Size(), 14);

  // Another program's reader: the test command installs unrtf.
  const QString unrtf = QStandardPaths::findExecutable(QStringLiteral("unrtf"));
  ASSERT_FALSE(unrtf.isEmpty()) << "unrtf is not installed";
  QProcess process;
  process.start(unrtf, {QStringLiteral("--text"), saved});
  // An exit code means something only after the process has ended, so a program that hangs fails
  // the test here after ten seconds.
  ASSERT_TRUE(process.waitForFinished(10000));
  EXPECT_EQ(process.exitCode(), 0) << Str(QString::fromLocal8Bit(process.readAllStandardError()));
  EXPECT_TRUE(process.readAllStandardOutput().contains("plain under strong end"));
}

// The characters a PDF's fonts can show, from their ToUnicode maps.
QString PdfCharacters(const QByteArray& pdf) {
  QString characters;
  for (qsizetype at = pdf.indexOf("stream"); at >= 0; at = pdf.indexOf("stream", at + 1)) {
    qsizetype start = at + 6;
    if (start < pdf.size() && pdf[start] == '\r') ++start;
    if (start >= pdf.size() || pdf[start] != '\n') continue;  // "endstream"
    const qsizetype end = pdf.indexOf("endstream", start);
    if (end < 0) break;
    // Leaves out the line break after the keyword, which is not part of the stream's data.
    QByteArray data = pdf.mid(start + 1, end - start - 1);
    // Flate streams are zlib data; qUncompress wants the size in front.
    QByteArray sized(4, '\0');
    sized[0] = 0x01;  // 16 MB at most
    const QByteArray inflated = qUncompress(sized + data);
    // qUncompress gives an empty result for data that is not zlib data; such a stream is searched
    // as it stands.
    const QByteArray& text = inflated.isEmpty() ? data : inflated;
    // The prefix matches both beginbfchar and beginbfrange, the two kinds of mapping sections;
    // streams without either, such as page contents or images, are passed over.
    if (!text.contains("beginbf")) continue;
    // Every <hhhh> after a glyph range is a character in UTF-16.
    for (qsizetype open = text.indexOf('<'); open >= 0; open = text.indexOf('<', open + 1)) {
      const qsizetype close = text.indexOf('>', open);
      // Four hex digits are one UTF-16 unit, so <0041> adds "A". Longer or shorter groups are
      // passed over, and so is a "<" with no ">" behind it, where the difference is negative.
      if (close - open - 1 == 4) characters += QChar(text.mid(open + 1, 4).toUShort(nullptr, 16));
    }
  }
  return characters;
}

TEST_F(FormatBarTest, PrintingToAPdfFileGivesOnePageWithTheText) {
  Load(kStyledText);
  const QString pdfName = File("memo.pdf");
  // One answer for each press of the print button: the first cancels, the second prints to the
  // file named below.
  dialogs_.PrintAnswers = {false, true};
  dialogs_.PrintFileName = pdfName;
  box_->btnPrint->trigger();  // cancelled: nothing printed
  EXPECT_FALSE(QFile::exists(pdfName));
  box_->btnPrint->trigger();
  QFile file(pdfName);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray pdf = file.readAll();
  EXPECT_TRUE(pdf.startsWith("%PDF"));
  // The character after "/Page" keeps the page tree's "/Type /Pages" out of the count.
  EXPECT_EQ(pdf.count("/Type /Page\n") + pdf.count("/Type /Page "), 1);
  const QString shown = PdfCharacters(pdf);
  // These are the different letters of "plain under strong end", each once. The check tells that
  // the fonts can show them, not in which order they are printed.
  for (QChar ch : QStringLiteral("plainuderstog")) EXPECT_TRUE(shown.contains(ch)) << Str(QString(ch));
}

}  // namespace

// ---- The frames on the window ----

namespace {

constexpr char kStoredNotes[] = "{\\rtf1\\ansi {\\b old} notes}";

// Tests the three toolbar frames where they are used, on a window over in-memory tables with two
// topics. Topic 1 has an example and notes, topic 2 has both empty, and a memo file is ready to be
// loaded.
class FormatBarWindowTest : public app_test::WindowFixture {
 protected:
  void SetUp() override {
    app_test::AddTopic(*tables_.Topics, {0, 1, 1, 1, "First", {}, "{\\rtf1\\ansi stored example}", kStoredNotes});
    app_test::AddTopic(*tables_.Topics, {0, 2, 2, 1, "Second", {}, "", ""});
    CreateAndShowWindow();
    QFile file(dir_.filePath("memo.rtf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\\rtf1\\ansi loaded memo}");
    // The file is closed when SetUp ends, so its text is on disk before a test loads it by this
    // name.
    memo_ = file.fileName();
  }
  void SelectTopic(int id) { window_->TopicTree->setCurrentItem(window_->TopicTree->FindNode(QString::number(id))); }
  // Reads the stored row and not an edit in progress, so a change shows up here after it has been
  // posted. Rows count from zero: topic 1 is row 0. Null and empty text both come back as an empty
  // string.
  std::string Stored(size_t row, const char* field) const {
    const platform::TVariant value = Topics().StoredValue(row, field);
    return value.IsNull() ? std::string() : value.AsString();
  }
  platform::TDataSetState State() const { return Topics().State(); }

  QTemporaryDir dir_;
  QString memo_;
};

TEST_F(FormatBarWindowTest, LoadMemoOnAReadOnlyPageShowsTheFileButWritesNothingBack) {
  struct {
    app::TFormatBar* Box;
    ui::TRichEdit* Editor;
  } pages[] = {{window_->TutorBar, window_->TutorEditor}, {window_->ExampleBar, window_->ExampleEditor}};
  for (const auto& page : pages) {
    SCOPED_TRACE(Str(page.Box->objectName()));
    EXPECT_FALSE(page.Box->tbtnClear->isVisible());
    dialogs_.FileAnswers = {memo_};
    page.Box->btnLoad->trigger();
    EXPECT_EQ(Str(page.Editor->Text()), "loaded memo");
    // Staying in browse state shows that loading the file started no edit of the topic's row.
    EXPECT_EQ(State(), platform::TDataSetState::dsBrowse);
  }
  // Leaving the topic and coming back gives a wrongly started edit the chance to be posted, and
  // makes the editor show the stored text again.
  SelectTopic(2);
  SelectTopic(1);
  EXPECT_EQ(Stored(0, "Example"), "{\\rtf1\\ansi stored example}");
  EXPECT_EQ(Str(window_->ExampleEditor->Text()), "stored example");
  EXPECT_TRUE(dialogs_.Messages().isEmpty());
}

TEST_F(FormatBarWindowTest, ClearingTheNotesAsksThenPutsTheirTextOnTheClipboardAndPostsThem) {
  // A known text on the clipboard makes it visible if a cancelled clear copied something anyway.
  QApplication::clipboard()->setText("before");
  dialogs_.MessageAnswers = {ui::mbCancel};
  window_->NotesBar->tbtnClear->trigger();
  ASSERT_EQ(dialogs_.Questions().size(), 1u);
  const auto& question = dialogs_.Questions()[0];
  EXPECT_EQ(question.Message, ui::TMessageKind::mkWarning);
  EXPECT_EQ(Str(question.Text), "This will clear your Note. \r\nAre you sure?");
  EXPECT_EQ(question.Buttons, ui::mbYes | ui::mbCancel);
  EXPECT_EQ(Str(QApplication::clipboard()->text()), "before") << "cancelled: nothing happens";
  EXPECT_EQ(Stored(0, "Notes"), kStoredNotes);

  dialogs_.MessageAnswers = {ui::mbYes};
  window_->NotesBar->tbtnClear->trigger();
  const QMimeData* clipboard = QApplication::clipboard()->mimeData();
  EXPECT_EQ(Str(clipboard->text()), "old notes");
  EXPECT_EQ(clipboard->formats(), QStringList{"text/plain"}) << "plain text only";
  EXPECT_EQ(Stored(0, "Notes"), "");
  // Browse state means the clearing was posted and not left as an open edit that could still be
  // cancelled.
  EXPECT_EQ(State(), platform::TDataSetState::dsBrowse);
  EXPECT_TRUE(window_->NotesEditor->Text().isEmpty());
  // Clearing must not turn the editor into a plain-text one, or notes typed afterwards would lose
  // their formatting.
  EXPECT_FALSE(window_->NotesEditor->PlainText());
  EXPECT_EQ(dialogs_.Messages().size(), 2);  // the two questions, no error
}

TEST_F(FormatBarWindowTest, NotesTypedSinceTheLastPostAreClearedWithTheRest) {
  window_->TextPages->setCurrentWidget(window_->NotesPage);
  // "old notes" has nine characters, so typing goes on at its end.
  window_->NotesEditor->SetSelStart(9);
  window_->NotesEditor->setFocus();
  QTest::keyClicks(window_->NotesEditor, " and more");
  dialogs_.MessageAnswers = {ui::mbYes};
  window_->NotesBar->tbtnClear->trigger();
  // The clipboard gets the text as the editor shows it, including what was typed and never posted,
  // so clearing loses none of it.
  EXPECT_EQ(Str(QApplication::clipboard()->text()), "old notes and more");
  EXPECT_EQ(Stored(0, "Notes"), "");
}

TEST_F(FormatBarWindowTest, ClearingNotesThatAreEmptyOrWithoutATableShowsNoError) {
  SelectTopic(2);
  dialogs_.MessageAnswers = {ui::mbYes};
  window_->NotesBar->tbtnClear->trigger();
  EXPECT_EQ(Stored(1, "Notes"), "");
  // With the table closed there is no row to clear, yet the question is still asked and a yes must
  // pass without an error.
  window_->TopicsTable->Close();
  dialogs_.MessageAnswers = {ui::mbYes};
  window_->NotesBar->tbtnClear->trigger();
  EXPECT_EQ(dialogs_.Messages().size(), 2);  // the two questions
}

TEST_F(FormatBarWindowTest, TheRulersStartWithTheWindowsSettings) {
  for (ui::TanlRuler* ruler : {window_->TutorRuler, window_->ExampleRuler, window_->NotesRuler}) {
    SCOPED_TRACE(Str(ruler->objectName()));
    EXPECT_EQ(ruler->height(), 25);
    EXPECT_EQ(ruler->MarginLeft(), 20);
    EXPECT_EQ(Str(ruler->font().family()), "Small Fonts");
    EXPECT_EQ(ruler->font().pointSize(), 7);
    // The frame has put the markers where the caret's paragraph has its indents.
    EXPECT_EQ(ruler->IndentFirst(), 2);
    EXPECT_EQ(ruler->IndentLeft(), 2);
  }
}

}  // namespace
