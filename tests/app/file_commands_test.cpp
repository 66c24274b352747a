// New and Open on engine tables: a new knowledge base with its root topic,
// opened again like any other, and a new one over an existing one.
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "knowledge_base_fixture.h"

namespace {

using app::TMainWindow;
using ui::TScriptedDialogProvider;

// Drives New, Open and Import of the main window the way a user does: a test queues file names and
// button answers in the scripted dialogs, triggers the action, then checks the window, its history
// and the files in the folder. Answers must be queued before the command that asks for them runs,
// and a file dialog that finds none counts as cancelled. Checks on what a table holds come after
// CloseWindow and open the files again through the engine, so they see what was stored and not
// what the window shows.
class FileCommandsTest : public app_test::KnowledgeBaseFixture {
 protected:
  // Assigning replaces the queue, so an answer left over from an earlier command cannot reach the
  // next dialog.
  void Answer(const std::string& name) { dialogs_.FileAnswers = {Folder() + QString::fromStdString(name)}; }
  static int SampleSize() { return static_cast<int>(kbtool::LoadSampleTopics().size()); }
  QStringList TopLevelCaptions() const {
    QStringList captions;
    for (int i = 0; i < window_->TopicTree->topLevelItemCount(); ++i)
      captions << window_->TopicTree->topLevelItem(i)->text(0);
    return captions;
  }
};

TEST_F(FileCommandsTest, NewGivesOneRootTopicInADataFileOfItsOwnThatOpenShowsAgain) {
  OpenWindow();
  window_->TrackHistory = true;
  // Two visits give the history entries that New could wrongly add to or drop.
  Select(11);
  Select(31);
  const QStringList history = window_->History.Entries();
  ASSERT_EQ(history.size(), 2);

  Answer("Patterns.db");
  window_->FileNew->trigger();
  ASSERT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  const TScriptedDialogProvider::TQuestion& asked = dialogs_.Questions().at(0);
  EXPECT_EQ(asked.Kind, TScriptedDialogProvider::TDialogKind::dkSave);
  EXPECT_EQ(asked.File.DefaultExt, "db");
  EXPECT_EQ(asked.File.Filter, "Rich Text Files (*.RTF)|*.RTF|Text Files (*.TXT)|*.TXT|Tessaly Files|*.db");
  for (const char* file : {"Patterns.DAT", "Patterns.IDX", "Patterns.BLB"})
    EXPECT_TRUE(std::filesystem::exists(File(file))) << file;
  // The chosen name ends in .db, but the engine stores under extensions of its own. No file of the
  // chosen name may appear, while the root topic's caption keeps that name.
  EXPECT_FALSE(std::filesystem::exists(File("Patterns.db")));
  EXPECT_EQ(TopLevelCaptions(), QStringList{"Patterns.db"});
  EXPECT_EQ(window_->TopicTree->RowCount(), 1);
  EXPECT_EQ(window_->TopicsTable->State(), platform::TDataSetState::dsBrowse);
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_EQ(window_->TopicsTable->FieldNamed("Parent").AsInteger(), 0);
  EXPECT_EQ(window_->TopicsTable->FieldNamed("Status").AsInteger(), 1);
  EXPECT_EQ(window_->History.Entries(), history);  // New changes no history

  // Opening the sample in between makes the next Open a real change of table; otherwise the tree
  // could still be showing what New put there.
  Answer("Delphi-E.DAT");
  window_->FileOpen->trigger();
  EXPECT_EQ(window_->TopicTree->RowCount(), SampleSize());
  Answer("Patterns.db");
  window_->FileOpen->trigger();
  EXPECT_EQ(TopLevelCaptions(), QStringList{"Patterns.db"});
  EXPECT_TRUE(window_->History.Entries().isEmpty());
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  CloseWindow();

  ExpectSound("Patterns.DAT");
  WithTable("Patterns.db", [](kelmar::TKELMARTable& t) {
    const char* const names[] = {"Parent", "ID",       "Sequence", "Status",  "Topic",
                                 "Notes",  "Modified", "Content",  "Example", "Code"};
    const platform::TFieldType types[] = {
        platform::ftInteger, platform::ftInteger, platform::ftInteger, platform::ftInteger, platform::ftString,
        platform::ftMemo,    platform::ftDate,    platform::ftMemo,    platform::ftMemo,    platform::ftMemo};
    // A wrong count has to stop the check here, because the loop reads fields 0 to 9.
    ASSERT_EQ(t.FieldCount(), 10u);
    for (size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(t.Fields(i).FieldName(), names[i]);
      EXPECT_EQ(t.Fields(i).DataType(), types[i]) << names[i];
    }
    EXPECT_EQ(t.FieldNamed("Topic").Size(), 250);
    t.UpdateIndexDefs();
    const platform::TIndexDefs& indexes = t.IndexDefs();
    ASSERT_EQ(indexes.Count(), 2u);
    EXPECT_EQ(indexes[0].Fields, "ID");
    EXPECT_TRUE(indexes[0].Has(platform::ixPrimary) && indexes[0].Has(platform::ixUnique));
    EXPECT_EQ(indexes[1].Name, "ParentTopic");
    EXPECT_EQ(indexes[1].Fields, "Parent;Sequence");
    EXPECT_TRUE(indexes[1].Has(platform::ixCaseInsensitive));
    EXPECT_EQ(t.RecordCount(), 1);
    t.MoveFirst();
    EXPECT_EQ(t.FieldNamed("ID").AsInteger(), 1);
    EXPECT_EQ(t.FieldNamed("Topic").AsString(), "Patterns.db");
  });
}

TEST_F(FileCommandsTest, NotesTypedBeforeNewAreStoredInTheKnowledgeBaseTheyBelongTo) {
  OpenWindow();
  Select(2);
  window_->TextPages->setCurrentWidget(window_->NotesPage);
  window_->NotesEditor->setFocus();
  // The test does not post the typed text, so New has to store it before leaving the old table.
  // Closing the window later cannot make up for it, as the window then stands on Patterns.DAT.
  QTest::keyClicks(window_->NotesEditor, "typed before New");
  Answer("Patterns.db");
  window_->FileNew->trigger();
  ASSERT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  CloseWindow();
  WithTable("Delphi-E.DAT", [](kelmar::TKELMARTable& t) {
    ASSERT_TRUE(t.LocateValues("ID", 2, 0));
    EXPECT_NE(t.FieldNamed("Notes").AsString().find("typed before New"), std::string::npos);
  });
  ExpectSound("Delphi-E.DAT");
  ExpectSound("Patterns.DAT");
}

TEST_F(FileCommandsTest, NewOverAnExistingKnowledgeBaseReplacesItOnlyWhenTheUserSaysSo) {
  OpenWindow();
  window_->FileNew->trigger();  // cancelled
  Answer("Delphi-E.db");
  dialogs_.MessageAnswers = {ui::mbNo};
  window_->FileNew->trigger();
  // Two file dialogs, the cancelled one and the answered one, and the confirmation make three,
  // which puts the confirmation at index 2. Its text names the .DAT file although .db was chosen.
  ASSERT_EQ(dialogs_.Questions().size(), 3u);
  EXPECT_EQ(dialogs_.Questions()[2].Message, ui::TMessageKind::mkConfirmation);
  EXPECT_EQ(dialogs_.Questions()[2].Text, "Delphi-E.DAT already exists.\nDo you want to replace it?");
  EXPECT_TRUE(window_->TopicsTable->Active());
  EXPECT_EQ(window_->TopicTree->RowCount(), SampleSize());

  Answer("Delphi-E.db");
  dialogs_.MessageAnswers = {ui::mbYes};
  window_->FileNew->trigger();
  EXPECT_EQ(TopLevelCaptions(), QStringList{"Delphi-E.db"});
  CloseWindow();
  // One record shows that the old table was replaced, not that a root topic was added to its
  // topics.
  WithTable("Delphi-E.DAT", [](kelmar::TKELMARTable& t) { EXPECT_EQ(t.RecordCount(), 1); });
  ExpectSound("Delphi-E.DAT");
}

// The topics that come and go while the topics table closes and opens
// again are no visits: New and Import leave the history as it was, Open
// empties it, and the user's next move is recorded as before.
TEST_F(FileCommandsTest, ClosingAndReopeningTheTopicsTableRecordsNoHistory) {
  struct {
    std::function<void(TMainWindow&)> Command;  // as the user gives it
    const char* File;
    bool Emptied;
  } cases[] = {
      {[](TMainWindow& f) { f.FileNew->trigger(); }, "Patterns.db", false},
      {[](TMainWindow& f) { f.btnImport->click(); }, "Delphi-E.DAT", false},
      {[](TMainWindow& f) { f.FileOpen->trigger(); }, "Delphi-E.DAT", true},
      {[](TMainWindow& f) { f.FileOpen->trigger(); }, "NotThere.DAT", true},  // closed, not opened again
  };
  OpenWindow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    // Each round opens the sample again, which also empties the history, so the entries are
    // exactly 11 and 31 whatever the previous command left behind.
    Answer("Delphi-E.DAT");
    window_->FileOpen->trigger();
    window_->TrackHistory = true;
    Select(11);
    Select(31);
    ASSERT_EQ(window_->History.Entries(), (QStringList{"11", "31"}));
    Answer(c.File);
    c.Command(*window_);
    EXPECT_EQ(window_->History.Entries(), c.Emptied ? QStringList() : (QStringList{"11", "31"}));
    // The index counts from zero: with 11 and 31 kept it is 1, the last entry, so going back is
    // possible and going forward is not. An emptied history has index 0 and neither way to go.
    EXPECT_EQ(window_->History.Index(), c.Emptied ? 0 : 1);
    EXPECT_EQ(window_->tbtnLinkPrior->isEnabled(), !c.Emptied);
    EXPECT_FALSE(window_->tbtnLinkNext->isEnabled());
    EXPECT_TRUE(window_->TrackHistory);
    // New leaves one topic and the failed Open none, so those rounds have no topic 40 to move to.
    if (window_->TopicTree->RowCount() < 2) continue;
    Select(40);
    EXPECT_EQ(window_->History.Entries().back(), "40");
  }
  EXPECT_EQ(dialogs_.Messages().size(), 1) << NoMessages();  // the file that is not there
}

}  // namespace
