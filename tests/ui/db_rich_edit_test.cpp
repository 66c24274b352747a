// The data-aware rich editor over an in-memory topics table: what it shows,
// when it begins the row's edit, and what it writes into the memo field.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFocusEvent>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data_source.h"
#include "db_rich_edit.h"
#include "memory_dataset.h"
#include "rich_edit_dialog.h"
#include "rtf_reader.h"
#include "ui_test_support.h"

namespace {

using platform::TDataSetState;
using platform::TVariant;
using ui::TDBRichEdit;

std::string Str(const QString& s) { return s.toStdString(); }

// The text a stored value shows when read back.
std::string TextOf(const TVariant& stored) {
  // NULL and non-RTF values come back with a marker in front, so comparing with bare text also
  // proves that the value was stored as RTF. A row left as the plain bytes "plain two" gives
  // "<plain>plain two".
  if (stored.IsNull()) return "<null>";
  const QByteArray bytes = QByteArray::fromStdString(stored.AsString());
  if (!rtf::LooksLikeRTF(bytes)) return "<plain>" + bytes.toStdString();
  QTextDocument document;
  rtf::ReadRTF(bytes, document);
  return document.toPlainText().toStdString();
}

// Gives each test three rows whose notes are RTF, plain bytes and NULL, and an editor bound to the
// Notes of the current row, which is the first one.
class DBRichEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::EnsureApplication();
    auto& defs = topics_.FieldDefs();
    defs.Add("ID", platform::ftInteger);
    defs.Add("Notes", platform::ftMemo);
    topics_.AddRow({1, "{\\rtf1\\ansi Notes \\b one\\b0\\par}"});
    topics_.AddRow({2, "plain two"});
    topics_.AddRow({3, TVariant()});
    topics_.Open();
    // The dataset is already open here, so the editor shows the first row as soon as its field is
    // set.
    editor_ = MakeEditor();
  }

  std::unique_ptr<TDBRichEdit> MakeEditor() {
    auto editor = std::make_unique<TDBRichEdit>();
    editor->resize(400, 200);
    editor->show();
    editor->SetDataSource(&source_);
    editor->SetDataField("Notes");
    return editor;
  }

  // Reads the posted value of a row counted from 0, not the buffer of a running edit, so text that
  // is typed but not posted does not show up here.
  std::string Stored(size_t row) { return TextOf(topics_.StoredValue(row, "Notes")); }

  void Type(const char* text) { QTest::keyClicks(editor_.get(), text); }

  void LoseFocus() {
    // The event goes straight to the editor, so its focus-out handling runs without a second
    // widget or an active window.
    QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(editor_.get(), &event);
  }

  // Members are destroyed from the bottom up: the editor goes first, then the source that points
  // to the dataset, then the dataset.
  test::TMemoryDataSet topics_;
  platform::TDataSource source_{&topics_};
  std::unique_ptr<TDBRichEdit> editor_;
};

// ---- What it shows ----

TEST_F(DBRichEditTest, ShowsTheFieldOfTheCurrentRowAndFollowsEveryMove) {
  EXPECT_EQ(Str(editor_->Text()), "Notes one");
  // "Notes " takes six characters, so 7 puts the caret behind the "o" of the bold word. At 6 the
  // character before it would still be the plain space.
  editor_->SetSelStart(7);
  EXPECT_EQ(editor_->SelAttributes().Style(), ui::fsBold) << "the RTF's formatting";
  topics_.MoveNext();
  EXPECT_EQ(Str(editor_->Text()), "plain two") << "bytes that are not RTF show as text";
  topics_.MoveNext();
  EXPECT_EQ(Str(editor_->Text()), "");
  topics_.MoveFirst();
  EXPECT_EQ(Str(editor_->Text()), "Notes one");
  EXPECT_EQ(topics_.State(), TDataSetState::dsBrowse) << "showing is no edit";
}

// The field name survives the close. Field() is null in between, yet opening binds the field again
// without another SetDataField.
TEST_F(DBRichEditTest, EmptiesWhenTheDatasetClosesAndShowsAgainWhenItOpens) {
  topics_.Close();
  EXPECT_TRUE(editor_->Text().isEmpty());
  EXPECT_EQ(editor_->Field(), nullptr);
  topics_.Open();
  EXPECT_EQ(Str(editor_->Text()), "Notes one");
}

TEST_F(DBRichEditTest, AFieldTheDatasetDoesNotHaveIsAnError) {
  EXPECT_THROW(editor_->SetDataField("Nothing"), platform::EDatabaseError);
}

// ---- Typing ----

TEST_F(DBRichEditTest, TheFirstKeystrokeBeginsTheEditWhereTheCaretIs) {
  // Beginning the edit makes the editor read the row again before the key is inserted. Were the
  // caret lost in that step, the X would not land behind the five letters of "Notes".
  editor_->SetSelStart(5);
  Type("X");
  EXPECT_EQ(topics_.State(), TDataSetState::dsEdit);
  EXPECT_EQ(Str(editor_->Text()), "NotesX one") << "the caret stays where it was as the row is read again";
  EXPECT_EQ(editor_->SelStart(), 6);
}

// There is no explicit post: leaving an edited row posts it, and the editor has to hand over its
// text on the way.
TEST_F(DBRichEditTest, MovingOnStoresTheTypedTextAsRtf) {
  editor_->SetSelStart(0);
  Type("Edited ");
  topics_.MoveNext();
  const TVariant stored = topics_.StoredValue(0, "Notes");
  EXPECT_TRUE(rtf::LooksLikeRTF(QByteArray::fromStdString(stored.AsString())));
  EXPECT_EQ(TextOf(stored), "Edited Notes one");
  topics_.MovePrior();
  EXPECT_EQ(Str(editor_->Text()), "Edited Notes one");
}

// The second row holds plain bytes and the third NULL. Stored would answer with a "<plain>" or
// "<null>" marker if either had kept its old form.
TEST_F(DBRichEditTest, PlainAndEmptyValuesAreStoredAsRtfOnceEdited) {
  topics_.MoveNext();
  editor_->SetSelStart(0);
  Type("still ");
  topics_.MoveNext();
  Type("new");
  topics_.MoveFirst();
  EXPECT_EQ(Stored(1), "still plain two");
  EXPECT_EQ(Stored(2), "new");
}

TEST_F(DBRichEditTest, LosingTheFocusWritesTheFieldBeforeAnyPost) {
  Type("A");
  LoseFocus();
  EXPECT_EQ(topics_.State(), TDataSetState::dsEdit);
  // FieldNamed reads the row buffer while Stored reads the posted row. The pair shows that losing
  // the focus fills the buffer and leaves the post to others.
  EXPECT_EQ(TextOf(TVariant(topics_.FieldNamed("Notes").AsString())), "ANotes one");
  EXPECT_EQ(Stored(0), "Notes one") << "nothing posted yet";
  topics_.PostRecord();
  EXPECT_EQ(Stored(0), "ANotes one");
}

// The focus is never lost here, so the text can reach the row only because the post itself asks
// for it.
TEST_F(DBRichEditTest, PostingTheRowAsksTheEditorForItsText) {
  Type("B");
  topics_.PostRecord();
  EXPECT_EQ(Stored(0), "BNotes one");
  EXPECT_EQ(Str(editor_->Text()), "BNotes one");
}

TEST_F(DBRichEditTest, CancellingTheEditShowsTheStoredTextAgain) {
  Type("thrown away ");
  topics_.CancelRecord();
  EXPECT_EQ(Str(editor_->Text()), "Notes one");
  EXPECT_EQ(Stored(0), "Notes one");
}

TEST_F(DBRichEditTest, NavigationKeysBeginNoEdit) {
  for (Qt::Key key : {Qt::Key_Right, Qt::Key_End, Qt::Key_Home, Qt::Key_Shift, Qt::Key_Control}) {
    QTest::keyClick(editor_.get(), key);
    EXPECT_EQ(topics_.State(), TDataSetState::dsBrowse) << key;
  }
  // Copy and select all come from letter keys but change no text, so telling typing from
  // navigation by the key alone would not be enough.
  QTest::keyClick(editor_.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(topics_.State(), TDataSetState::dsBrowse) << "copy";
  QTest::keyClick(editor_.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(topics_.State(), TDataSetState::dsBrowse) << "select all";
}

TEST_F(DBRichEditTest, ARowThatCannotBeEditedKeepsTheKeystrokeOut) {
  // Exceptions must not travel out through Qt's event delivery, so the refusal is looked up among
  // the collected messages instead of being expected from Type.
  ui_test::TCaughtExceptions caught;
  topics_.FailEdit = true;
  Type("X");
  EXPECT_EQ(Str(editor_->Text()), "Notes one");
  EXPECT_EQ(topics_.State(), TDataSetState::dsBrowse);
  ASSERT_FALSE(caught.Messages().empty());
  EXPECT_EQ(caught.Messages().front(), "Record locked by another user");

  // The lock is lifted before the second half, which leaves ReadOnlyData as the only reason to
  // keep the Y out.
  topics_.FailEdit = false;
  topics_.Close();
  topics_.ReadOnlyData = true;
  topics_.Open();
  Type("Y");
  EXPECT_EQ(Str(editor_->Text()), "Notes one") << "a dataset that cannot be modified";
}

// With no row to edit, the first key has to insert one, hence dsInsert and not dsEdit.
TEST_F(DBRichEditTest, TypingIntoAnEmptyTableBeginsANewRow) {
  test::TMemoryDataSet empty;
  empty.FieldDefs().Add("ID", platform::ftInteger);
  empty.FieldDefs().Add("Notes", platform::ftMemo);
  empty.Open();
  platform::TDataSource source(&empty);
  editor_->SetDataSource(&source);
  Type("first");
  EXPECT_EQ(empty.State(), TDataSetState::dsInsert);
  empty.PostRecord();
  ASSERT_EQ(empty.Rows().size(), 1u);
  EXPECT_EQ(TextOf(empty.StoredValue(0, "Notes")), "first");
  // The local source and dataset end with this body while editor_ lives until the fixture is torn
  // down, so it is unbound first.
  editor_->SetDataSource(nullptr);
}

TEST_F(DBRichEditTest, ChangesFromTheContextMenuBeginTheEditToo) {
  // The standard context menu cuts and deletes through QTextEdit directly.
  editor_->SetSelStart(0);
  editor_->SetSelLength(6);
  // QTextEdit::cut is not virtual, so the call through the base bypasses the editor's own methods.
  // The edit can begin only after the text has changed, and reading the row again at that point
  // must not bring "Notes " back.
  static_cast<QTextEdit&>(*editor_).cut();
  EXPECT_EQ(topics_.State(), TDataSetState::dsEdit);
  EXPECT_EQ(Str(editor_->Text()), "one") << "the change stays as the edit begins";
  topics_.MoveNext();
  EXPECT_EQ(Stored(0), "one");
}

TEST_F(DBRichEditTest, WithoutADataSourceItIsAnOrdinaryEditor) {
  TDBRichEdit unbound;
  unbound.show();
  QTest::keyClicks(&unbound, "free text");
  EXPECT_EQ(Str(unbound.Text()), "free text");
  unbound.SetSelStart(0);
  unbound.SetSelLength(4);
  unbound.SelAttributes().SetStyle(ui::fsBold);
  EXPECT_EQ(unbound.SelAttributes().Style(), ui::fsBold);
}

// The dataset goes first, while the source still stands, and the source second. Each step must
// clear what the editor knew about it, and the keys typed afterwards go into an unbound editor.
TEST_F(DBRichEditTest, TheEditorOutlivesItsDataSourceAndDataset) {
  auto dataset = std::make_unique<test::TMemoryDataSet>();
  dataset->FieldDefs().Add("Notes", platform::ftMemo);
  dataset->AddRow({"{\\rtf1 gone soon}"});
  dataset->Open();
  auto source = std::make_unique<platform::TDataSource>(dataset.get());
  editor_->SetDataSource(source.get());
  EXPECT_EQ(Str(editor_->Text()), "gone soon");
  dataset.reset();
  EXPECT_TRUE(editor_->Text().isEmpty());
  EXPECT_EQ(editor_->Field(), nullptr);
  source.reset();
  EXPECT_EQ(editor_->DataSource(), nullptr);
  Type("still works");
  EXPECT_EQ(Str(editor_->Text()), "still works");
}

// ---- Formatting ----

TEST_F(DBRichEditTest, AFormattingChangeBeginsTheEditAndIsStored) {
  // The italic style goes to the selected "Notes". Beginning the edit reads the row again, and if
  // that dropped the selection the style would have no text to change.
  editor_->SetSelStart(0);
  editor_->SetSelLength(5);
  editor_->SelAttributes().SetStyle(ui::fsItalic);
  EXPECT_EQ(topics_.State(), TDataSetState::dsEdit);
  EXPECT_EQ(editor_->SelLength(), 5) << "the selection survives the edit's start";
  topics_.MoveNext();
  const QByteArray stored = QByteArray::fromStdString(topics_.StoredValue(0, "Notes").AsString());
  EXPECT_TRUE(stored.contains("\\i")) << stored.toStdString();
}

TEST_F(DBRichEditTest, ParagraphChangesBeginTheEditToo) {
  // Nothing needs to be selected: alignment applies to the paragraph of the caret, so this already
  // changes the text.
  editor_->Paragraph().SetAlignment(ui::TAlignment::taCenter);
  EXPECT_EQ(topics_.State(), TDataSetState::dsEdit);
}

// Without a selection a style only waits for the next typed character, and the default attributes
// are no part of the row. The text stays as it is, so no edit may begin.
TEST_F(DBRichEditTest, AttributesForTheTextTypedNextChangeNoRow) {
  editor_->SetSelStart(3);
  editor_->SelAttributes().SetStyle(ui::fsBold);
  editor_->DefAttributes().SetSize(14);
  EXPECT_EQ(topics_.State(), TDataSetState::dsBrowse);
}

// ---- Read-only ----

TEST_F(DBRichEditTest, AReadOnlyEditorNeverWrites) {
  editor_->SetReadOnly(true);
  Type("typed");
  EXPECT_EQ(Str(editor_->Text()), "Notes one");
  // The browser reformats read-only pages to the preferred font.
  editor_->SelectAll();
  editor_->SelAttributes().SetName("Courier New");
  EXPECT_EQ(topics_.State(), TDataSetState::dsBrowse);
  // Someone else edits and posts the row: the editor writes nothing into it.
  topics_.BeginEdit();
  // The row is in edit state through another field, so both the focus loss and the post find an
  // edit they could write into.
  topics_.FieldNamed("ID").SetAsInteger(10);
  LoseFocus();
  topics_.PostRecord();
  // Compares the raw bytes, because RTF written anew could show the same text and still differ
  // from what was stored.
  EXPECT_EQ(topics_.StoredValue(0, "Notes").AsString(), "{\\rtf1\\ansi Notes \\b one\\b0\\par}");
}

TEST_F(DBRichEditTest, TwoEditorsOnOneFieldSeeEachOthersPostedText) {
  // Both editors share source_ but not their text, so the second one can learn of the change only
  // through the dataset.
  auto other = MakeEditor();
  Type("shared ");
  topics_.PostRecord();
  EXPECT_EQ(Str(other->Text()), "shared Notes one");
}

// ---- Clearing the notes, as the toolbar does it ----

TEST_F(DBRichEditTest, ClearingInPlainTextModePutsTheOldTextOnTheClipboard) {
  // The mode is on before the rows are refreshed and goes off only after the post, so the cut and
  // the store both happen in plain text mode.
  editor_->SetPlainText(true);
  topics_.RefreshRecords();
  editor_->SelectAll();
  editor_->CutToClipboard();
  topics_.PostRecord();
  editor_->SetPlainText(false);
  const QMimeData* clipboard = QApplication::clipboard()->mimeData();
  EXPECT_EQ(Str(clipboard->text()), "Notes one");
  EXPECT_FALSE(clipboard->hasFormat("text/rtf"));
  // An emptied note is stored as NULL. For an empty RTF document TextOf would return "" and not
  // "<null>".
  EXPECT_EQ(Stored(0), "<null>");
  EXPECT_TRUE(editor_->Text().isEmpty());
}

// ---- The full-window editor ----

TEST_F(DBRichEditTest, TheFullWindowEditorsTextReachesTheField) {
  // RunDialog stands in for running the window: the callback works on the dialog's own editor and
  // returns the result a user would have chosen, so the test never waits for input.
  editor_->RunDialog = [](QDialog& dialog) {
    // The cast is unchecked and relies on ExecuteEditor passing a TRichEditDialog.
    auto& copy = static_cast<ui::TRichEditDialog&>(dialog).Editor();
    copy.SetSelStart(copy.Text().size());
    QTest::keyClicks(&copy, " and more");
    return QDialog::Accepted;
  };
  EXPECT_TRUE(editor_->ExecuteEditor());
  EXPECT_EQ(topics_.State(), TDataSetState::dsEdit);
  topics_.MoveNext();
  EXPECT_EQ(Stored(0), "Notes one and more");
}

TEST_F(DBRichEditTest, ACancelledFullWindowEditChangesNoRow) {
  editor_->RunDialog = [](QDialog& dialog) {
    // The new text goes only into the dialog's own editor, and the rejected result must keep it
    // from editor_ and from the row.
    static_cast<ui::TRichEditDialog&>(dialog).Editor().SetText("nope");
    return QDialog::Rejected;
  };
  EXPECT_FALSE(editor_->ExecuteEditor());
  EXPECT_EQ(topics_.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Str(editor_->Text()), "Notes one");
}

}  // namespace
