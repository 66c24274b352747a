// File > Open on copies of the sample knowledge base: another knowledge base
// replaces the shown one, notes typed before are kept, and a file that is no
// table leaves the window empty until a good one is opened.
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "db_rich_edit.h"
#include "kelmar_table.h"
#include "sample_window_fixture.h"

namespace {

class FileOpenTest : public app_test::SampleWindowFixture {
 protected:
  FileOpenTest() {
    kbtool::WriteSampleKnowledgeBase(other_.path(), false);
    OpenWindow();
  }
  void Open(const std::string& file) {
    dialogs_.FileAnswers = {QString::fromStdString(file)};
    window_->FileOpen->trigger();
  }

  testing_support::TempDir other_;
};

TEST_F(FileOpenTest, AnotherKnowledgeBaseIsShownAndNotesTypedBeforeAreKept) {
  Select(2);
  window_->NotesEditor->setFocus();
  QTest::keyClicks(window_->NotesEditor, "before the switch");
  Open(other_.File("Delphi-E.DAT"));
  ASSERT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  EXPECT_TRUE(window_->TopicsTable->Active());
  EXPECT_GT(window_->TopicTree->topLevelItemCount(), 0);
  EXPECT_FALSE(window_->TutorEditor->Text().isEmpty());

  kelmar::TKELMARTable first;
  first.SetDatabaseName(dir_.path());
  first.SetTableName("Delphi-E.DAT");
  first.Open();
  ASSERT_TRUE(first.LocateValues("ID", platform::TVariant(2), {}));
  EXPECT_NE(first.FieldNamed("Notes").AsString().find("before the switch"), std::string::npos);
  Select(2);
  EXPECT_FALSE(window_->NotesEditor->Text().contains("before the switch"));  // the other copy's row
}

// A file the engine cannot open, a table with neither the topics' fields nor
// their order, and one that lacks a field of theirs.
TEST_F(FileOpenTest, AFileThatIsNoTopicsTableIsReportedAndLeavesTheWindowEmpty) {
  std::ofstream(other_.File("Broken.dat")) << "not a table at all";
  CreateTopicsTableWithoutCode(other_.path(), "NoCode.DAT");
  struct {
    std::string File;
    QString Message;  // the beginning of it
  } cases[] = {
      {other_.File("Broken.dat"), "KELMAR Engine Error # "},
      {dir_.File("Bookmark.DAT"), "No index for fields 'Parent;Sequence'"},
      {other_.File("NoCode.DAT"), "Field 'Code' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    dialogs_.Clear();
    Open(c.File);
    ASSERT_EQ(dialogs_.Messages().size(), 1) << NoMessages();
    EXPECT_TRUE(dialogs_.Messages()[0].startsWith(c.Message)) << NoMessages();
    EXPECT_FALSE(window_->TopicsTable->Active());
    EXPECT_EQ(window_->TopicTree->topLevelItemCount(), 0);
    EXPECT_TRUE(window_->TutorEditor->Text().isEmpty());
    EXPECT_TRUE(window_->NotesEditor->Text().isEmpty());

    dialogs_.Clear();
    Open(other_.File("Delphi-E.DAT"));
    EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
    EXPECT_TRUE(window_->TopicsTable->Active());
    EXPECT_GT(window_->TopicTree->topLevelItemCount(), 0);
  }
}

}  // namespace
