// Notes typed in the window, on a copy of the sample knowledge base: stored
// on the next move or when the window closes, never with a new Modified
// date, and not at all when another program holds the row.
#include <QTest>

#include <gtest/gtest.h>

#include "db_rich_edit.h"
#include "kelmar_table.h"
#include "sample_window_fixture.h"

namespace {

// A topic without notes at the start, which the first test asserts before it types.
constexpr int kTopic = 2;
constexpr int kOtherTopic = 3;

class NotesEditingTest : public app_test::SampleWindowFixture {
 protected:
  // The base class constructor has already written the sample files, so the window can open here.
  // The date is read before any typing and serves as the reference for the later comparisons.
  NotesEditingTest() {
    OpenWindow();
    modifiedBefore_ = Stored(kTopic, "Modified");
  }

  // The field as another program reads it from the files.
  std::string Stored(int id, const char* field) const {
    // A fresh read-only table for each call reads the files and not the window's own edit buffer.
    // That is how the tests tell typed text from stored text.
    kelmar::TKELMARTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName("Delphi-E.DAT");
    table.SetReadOnly(true);
    table.Open();
    EXPECT_TRUE(table.LocateValues("ID", platform::TVariant(id), {}));
    // Null becomes an empty string, so callers can search the result without a null check.
    return table.FieldNamed(field).IsNull() ? std::string() : table.FieldNamed(field).AsString();
  }
  // Selecting comes first because it moves the table to the row that the keys will edit. If
  // another topic had unsaved notes, this move would store them.
  void TypeNotes(int id, const char* text) {
    Select(id);
    window_->TextPages->setCurrentWidget(window_->NotesPage);
    window_->NotesEditor->setFocus();
    QTest::keyClicks(window_->NotesEditor, text);
  }
  bool NotesShow(const char* text) const { return window_->NotesEditor->Text().contains(QString::fromLatin1(text)); }

  std::string modifiedBefore_;
};

// Follows one note through its states: typed, the row is in edit and the files are unchanged;
// after a move, the files hold it and the editor shows the other topic; back again, the text
// returns and the tab image is now the one for text.
TEST_F(NotesEditingTest, NotesAreStoredWhenAnotherTopicIsSelectedAndShownAgainLater) {
  Select(kTopic);
  ASSERT_EQ(window_->TabImage(window_->NotesPage), app::kTabImageEmpty);  // no notes yet
  TypeNotes(kTopic, "remember this");
  EXPECT_EQ(window_->TabImage(window_->NotesPage), app::kTabImageEmpty);  // an edit leaves the image
  EXPECT_EQ(window_->TopicsTable->State(), platform::TDataSetState::dsEdit);
  EXPECT_TRUE(Stored(kTopic, "Notes").find("remember this") == std::string::npos);  // not yet

  Select(kOtherTopic);
  EXPECT_NE(Stored(kTopic, "Notes").find("remember this"), std::string::npos);
  EXPECT_FALSE(NotesShow("remember this"));
  Select(kTopic);
  EXPECT_TRUE(NotesShow("remember this"));
  EXPECT_EQ(window_->TabImage(window_->NotesPage), app::kTabImageText);
  EXPECT_EQ(Stored(kTopic, "Modified"), modifiedBefore_);
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
}

// The new window is built from the same folder after the old one is destroyed, so the text it
// shows must come from the files. RestartWindow closes the window a second time, and that call has
// to succeed too.
TEST_F(NotesEditingTest, NotesTypedJustBeforeExitAreKeptAcrossARestart) {
  TypeNotes(kTopic, "typed at the end");
  window_->FileExit->trigger();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_NE(Stored(kTopic, "Notes").find("typed at the end"), std::string::npos);
  EXPECT_EQ(Stored(kTopic, "Modified"), modifiedBefore_);

  RestartWindow();
  Select(kTopic);
  EXPECT_TRUE(NotesShow("typed at the end"));
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
}

TEST_F(NotesEditingTest, ARowLockedByAnotherProgramShowsTheEngineMessageAndStoresNothing) {
  kelmar::TKELMARTable other;
  other.SetDatabaseName(dir_.path());
  other.SetTableName("Delphi-E.DAT");
  other.Open();
  ASSERT_TRUE(other.LocateValues("ID", platform::TVariant(kTopic), {}));
  other.BeginEdit();  // holds the row's lock
  const std::string notesBefore = Stored(kTopic, "Notes");
  // Selected before the snapshot, so that shownBefore is this topic's text and not that of the
  // topic shown at start.
  Select(kTopic);
  const QString shownBefore = window_->NotesEditor->Text();

  // One key is enough: it makes the window try to edit the row, and the lock refuses that. The key
  // must leave no trace in the editor, and the table must stay in browse.
  TypeNotes(kTopic, "x");
  ASSERT_FALSE(dialogs_.Messages().isEmpty());
  const QString message = dialogs_.Messages().front();
  EXPECT_TRUE(message.startsWith("KELMAR Engine Error # ")) << message.toStdString();
  EXPECT_TRUE(message.contains("in use by another user")) << message.toStdString();
  EXPECT_EQ(window_->NotesEditor->Text(), shownBefore);
  EXPECT_EQ(window_->TopicsTable->State(), platform::TDataSetState::dsBrowse);

  // With the lock gone a leftover edit could now be stored, so moving away and comparing the notes
  // proves that nothing was kept back.
  other.CancelRecord();
  dialogs_.Clear();
  Select(kOtherTopic);
  EXPECT_EQ(Stored(kTopic, "Notes"), notesBefore);
  EXPECT_TRUE(window_->close());
  EXPECT_TRUE(dialogs_.Questions().empty());
}

}  // namespace
