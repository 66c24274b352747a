// Notes typed since the last move are posted before the topics table closes;
// a post that fails is reported and the user chooses to discard or stay.
#include <QTest>

#include <gtest/gtest.h>

#include "db_rich_edit.h"
#include "db_tree_view.h"
#include "window_fixture.h"

namespace {

using app_test::AddTopic;

// Each test starts with topic 2 in edit and "typed late" not yet posted.
class PendingNotesTest : public app_test::WindowFixture {
 protected:
  void SetUp() override {
    AddTopic(*tables_.Topics, {0, 1, 1, 1, "First", {}, "", ""});
    AddTopic(*tables_.Topics, {0, 2, 2, 1, "Second", {}, "", ""});
    CreateAndShowWindow();
    window_->TopicTree->setCurrentItem(window_->TopicTree->FindNode("2"));
    window_->TextPages->setCurrentWidget(window_->NotesPage);
    window_->NotesEditor->setFocus();
    QTest::keyClicks(window_->NotesEditor, "typed late");
    // Makes sure the typing really began an edit. Without it, the tests would run with nothing
    // pending.
    ASSERT_EQ(Topics().State(), platform::TDataSetState::dsEdit);
  }
  std::string StoredNotes() const {
    // The first argument is a row position counted from zero: 1 is the second row added, the topic
    // with ID 2. This reads the stored row, so text still in edit does not appear.
    const platform::TVariant notes = Topics().StoredValue(1, "Notes");
    return notes.IsNull() ? std::string() : notes.AsString();
  }
  platform::TDataSetState State() const { return Topics().State(); }
};

TEST_F(PendingNotesTest, ClosingTheWindowPostsThem) {
  EXPECT_TRUE(window_->close());
  EXPECT_NE(StoredNotes().find("typed late"), std::string::npos) << StoredNotes();
  EXPECT_TRUE(dialogs_.Questions().empty());
}

// The refused move has to be undone on both sides: the table is still on ID 2 and the tree's
// current item is back on node 2. Exactly one message is expected.
TEST_F(PendingNotesTest, AFailedPostOnAMoveIsReportedAndTheRowStaysInEdit) {
  Topics().FailPost = true;
  window_->TopicTree->setCurrentItem(window_->TopicTree->FindNode("1"));
  EXPECT_EQ(dialogs_.Messages(), QStringList{"Disk full"});
  EXPECT_EQ(Topics().FieldNamed("ID").AsInteger(), 2);
  EXPECT_EQ(window_->TopicTree->currentItem(), window_->TopicTree->FindNode("2"));
  EXPECT_EQ(State(), platform::TDataSetState::dsEdit);
  EXPECT_NE(window_->NotesEditor->Text().indexOf("typed late"), -1);
}

TEST_F(PendingNotesTest, AFailedPostAtExitShowsTheMessageAndLetsTheUserStayOrDiscard) {
  Topics().FailPost = true;
  // Two answers serve each attempt to close: OK for the error box, then No to stay or Yes to
  // discard. FailPost remains set, so the second close can succeed only by discarding.
  dialogs_.MessageAnswers = {ui::mbOK, ui::mbNo, ui::mbOK, ui::mbYes};
  EXPECT_FALSE(window_->close());  // stay
  ASSERT_EQ(dialogs_.Questions().size(), 2u);
  EXPECT_EQ(dialogs_.Questions()[0].Text, "Disk full");
  EXPECT_EQ(dialogs_.Questions()[1].Message, ui::TMessageKind::mkConfirmation);
  EXPECT_EQ(dialogs_.Questions()[1].Buttons, ui::mbYes | ui::mbNo);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(State(), platform::TDataSetState::dsEdit);
  EXPECT_NE(window_->NotesEditor->Text().indexOf("typed late"), -1);

  EXPECT_TRUE(window_->close());  // discard
  // The questions add up over both attempts, two and two.
  EXPECT_EQ(dialogs_.Questions().size(), 4u);
  EXPECT_EQ(State(), platform::TDataSetState::dsBrowse);
  EXPECT_EQ(StoredNotes(), "");
}

TEST_F(PendingNotesTest, OpenPostsThemFirstAndStaysWhenThePostFailsAndTheUserSaysSo) {
  Topics().FailPost = true;
  // Creating the window may have recorded calls already; clearing them lets the test see just what
  // the open command does.
  tables_.Calls.clear();
  dialogs_.FileAnswers = {QStringLiteral("/other/Patterns.dat")};
  dialogs_.MessageAnswers = {ui::mbOK, ui::mbNo};
  window_->FileOpen->trigger();
  EXPECT_TRUE(tables_.Calls.empty());  // the open table was kept
  EXPECT_EQ(State(), platform::TDataSetState::dsEdit);

  // The second attempt can post, so it needs a file answer but no message answers. The path is
  // split after the last slash into "/other/" and "Patterns.dat", and the notes must be stored in
  // the old table.
  Topics().FailPost = false;
  dialogs_.FileAnswers = {QStringLiteral("/other/Patterns.dat")};
  window_->FileOpen->trigger();
  EXPECT_EQ(tables_.Calls, std::vector<std::string>{"SetLocation /other/ Patterns.dat"});
  EXPECT_NE(StoredNotes().find("typed late"), std::string::npos) << StoredNotes();
}

}  // namespace
