// Bookmarks on a copy of the sample knowledge base: the table made on a
// first start, setting, going to and deleting bookmarks, and what the file
// holds afterwards.
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "db_grid.h"
#include "knowledge_base_fixture.h"

namespace {

// Drives the window's bookmark buttons and grid, then compares two views of the result: the live
// bookmark table, with its edit state, and the rows that Stored reads back from the file. The two
// differ because a newly set bookmark stays a pending insert until something posts it, such as
// setting another, moving to another row, posting it directly or closing the window. Tests
// therefore post the pending row or close the window before ExpectSound looks at the file.
constexpr char kBookmarks[] = "Bookmark.DAT";

class BookmarksTest : public app_test::KnowledgeBaseFixture {
 protected:
  // The window's own table, so a pending row shows here before Stored can see it. The window must
  // be open.
  platform::TDataSet& Bookmarks() const { return *window_->BookmarkTable; }

  // The stored bookmarks, read from the file: (TopicID, Topic) by ID.
  std::vector<std::pair<int, std::string>> Stored() const {
    std::vector<std::pair<int, std::string>> rows;
    WithTable(kBookmarks, [&](kelmar::TKELMARTable& t) {
      // An empty table skips the loop and gives an empty vector.
      for (t.MoveFirst(); !t.AtEnd(); t.MoveNext())
        rows.emplace_back(t.FieldNamed("TopicID").AsInteger(), t.FieldNamed("Topic").AsString());
    });
    return rows;
  }

  // Selecting comes first because the button bookmarks the current topic. The new row is left in
  // insert state.
  void SetBookmarkOn(int id) {
    Select(id);
    window_->tbtnSetBookmark->click();
  }

  // A click on a bookmark's line and a double-click on it, as the user does.
  void DoubleClickLine(int line) {
    // The bookmarks page is brought to the front so that the grid is visible and laid out before
    // positions are taken from it.
    window_->NavigatorPages->setCurrentWidget(window_->tsBookmarks);
    ui::TDBGrid& grid = *window_->BookmarkGrid;
    // Keeps grid.item from returning null. A failure here leaves only this helper; the calling
    // test runs on.
    ASSERT_LT(line, grid.rowCount());
    // The rectangle is in viewport coordinates, so the mouse events go to the viewport and not to
    // the grid itself.
    const QPoint at = grid.visualItemRect(grid.item(line, 1)).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, at);
  }
};

TEST_F(BookmarksTest, AFirstStartCreatesAnEmptyBookmarkTableBesideTheTopics) {
  // Without this check, finding the file after the start would not prove that the window made it.
  ASSERT_FALSE(std::filesystem::exists(File(kBookmarks)));
  OpenWindow();
  ASSERT_TRUE(std::filesystem::exists(File(kBookmarks)));
  EXPECT_TRUE(Bookmarks().Active());
  EXPECT_TRUE(Bookmarks().IsEmpty());
  WithTable(kBookmarks, [](kelmar::TKELMARTable& t) {
    const std::vector<std::pair<std::string, platform::TFieldType>> expected = {{"ID", platform::ftAutoInc},
                                                                                {"TopicID", platform::ftWord},
                                                                                {"Topic", platform::ftString},
                                                                                {"Note", platform::ftString}};
    // Stops before the loop could index a field that is not there; the fields are compared in
    // order, not just by name.
    ASSERT_EQ(t.FieldCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(t.Fields(i).FieldName(), expected[i].first);
      EXPECT_EQ(t.Fields(i).DataType(), expected[i].second);
    }
    EXPECT_EQ(t.FieldNamed("Topic").Size(), 100);
  });
  CloseWindow();
  ExpectSound(kBookmarks);
}

TEST_F(BookmarksTest, ABookmarkIsStoredWhenTheNextOneIsSet) {
  OpenWindow();
  SetBookmarkOn(11);
  EXPECT_EQ(Bookmarks().State(), platform::TDataSetState::dsInsert);
  EXPECT_TRUE(Stored().empty());
  // Setting the second bookmark posts the first: the file now holds only 11, while 31 is the
  // pending row.
  SetBookmarkOn(31);
  EXPECT_EQ(Stored(), (std::vector<std::pair<int, std::string>>{{11, "Abstract Factory"}}));
  EXPECT_EQ(Bookmarks().State(), platform::TDataSetState::dsInsert);
  EXPECT_EQ(Bookmarks().FieldNamed("TopicID").AsInteger(), 31);
  EXPECT_EQ(Bookmarks().FieldNamed("Topic").AsString(), "Adapter");
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  Bookmarks().PostRecord();
  ExpectSound(kBookmarks);
}

TEST_F(BookmarksTest, GoToBookmarkAndADoubleClickMoveToTheSameTopic) {
  OpenWindow();
  SetBookmarkOn(57);
  SetBookmarkOn(12);
  Bookmarks().MoveFirst();  // posts the second; the first is the selected one
  // Moves away from both bookmarked topics, so that arriving at 57 can only come from the jump.
  Select(40);
  window_->tbtnGoBookmark->click();
  EXPECT_EQ(CurrentId(), 57);
  EXPECT_EQ(window_->TopicTree->currentItem(), Node(57));
  const QString tutor = window_->TutorEditor->Text();

  Select(40);
  DoubleClickLine(0);
  EXPECT_EQ(CurrentId(), 57);
  EXPECT_EQ(window_->TopicTree->currentItem(), Node(57));
  EXPECT_EQ(window_->TutorEditor->Text(), tutor);
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  CloseWindow();
  ExpectSound(kBookmarks);
}

TEST_F(BookmarksTest, DeletingRemovesTheSelectedBookmarkOrAbandonsANewOne) {
  OpenWindow();
  SetBookmarkOn(11);
  SetBookmarkOn(31);
  window_->tbtnDeleteBookmark->click();  // the pending one: abandoned
  EXPECT_EQ(Bookmarks().State(), platform::TDataSetState::dsBrowse);
  EXPECT_EQ(Stored(), (std::vector<std::pair<int, std::string>>{{11, "Abstract Factory"}}));
  // With the pending row gone, the selected row is the stored 11, so this click deletes from the
  // file.
  window_->tbtnDeleteBookmark->click();
  EXPECT_TRUE(Stored().empty());
  EXPECT_TRUE(Bookmarks().IsEmpty());
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();

  window_->tbtnDeleteBookmark->click();
  EXPECT_EQ(dialogs_.Messages(), QStringList{"Cannot perform this operation on an empty dataset"});
  CloseWindow();
  ExpectSound(kBookmarks);
}

TEST_F(BookmarksTest, ABookmarkSetJustBeforeClosingSurvivesARestart) {
  OpenWindow();
  SetBookmarkOn(64);
  // Nothing has posted the row by now, so closing has to do it.
  CloseWindow();
  EXPECT_EQ(Stored(), (std::vector<std::pair<int, std::string>>{{64, "State"}}));
  ExpectSound(kBookmarks);
  OpenWindow();
  ASSERT_EQ(Bookmarks().RecordCount(), 1);
  EXPECT_EQ(Bookmarks().FieldNamed("TopicID").AsInteger(), 64);
  EXPECT_EQ(window_->BookmarkGrid->rowCount(), 1);
}

TEST_F(BookmarksTest, ATopicIdAboveTheWordRangeIsRefusedAndTheNewRowWaits) {
  // TopicID is a word field, which ends at 65535, while the topics table accepts 70000 as an ID.
  WithTable("Delphi-E.DAT", [](kelmar::TKELMARTable& t) { t.AppendRecord({0, 70000, 9, 1, "Far away"}); });
  OpenWindow();
  SetBookmarkOn(70000);
  EXPECT_EQ(dialogs_.Messages(),
            QStringList{"70000 is not a valid value for field 'TopicID'. The allowed range is 0 to 65535"});
  EXPECT_EQ(Bookmarks().State(), platform::TDataSetState::dsInsert);
  EXPECT_TRUE(Bookmarks().FieldNamed("TopicID").IsNull());
  CloseWindow();  // nothing was written into the row: nothing is stored
  EXPECT_TRUE(Stored().empty());
  ExpectSound("Delphi-E.DAT");
  ExpectSound(kBookmarks);
}

TEST_F(BookmarksTest, AMissingTopicLeavesTheCurrentOneAndAClosedTopicsTableGivesNoTopic) {
  WithTable("Delphi-E.DAT", [](kelmar::TKELMARTable& t) { t.AppendRecord({0, 90, 9, 1, "Soon gone"}); });
  OpenWindow();
  SetBookmarkOn(90);
  // Stored before its topic is deleted, so that the bookmark outlives the topic it points to.
  Bookmarks().PostRecord();
  // DeleteRecord removes the current record, so the table must stand on 90 first.
  ASSERT_TRUE(window_->TopicsTable->LocateValues("ID", 90, 0));
  window_->TopicsTable->DeleteRecord();
  Select(36);
  window_->tbtnGoBookmark->click();
  EXPECT_EQ(CurrentId(), 36);

  window_->TopicsTable->Close();
  // With no topic to read, the row gets ID 0 and an empty name, and no message appears.
  window_->tbtnSetBookmark->click();
  EXPECT_EQ(Bookmarks().FieldNamed("TopicID").AsInteger(), 0);
  EXPECT_EQ(Bookmarks().FieldNamed("Topic").AsString(), "");
  Bookmarks().PostRecord();
  EXPECT_EQ(Stored(), (std::vector<std::pair<int, std::string>>{{90, "Soon gone"}, {0, ""}}));
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  CloseWindow();
  ExpectSound("Delphi-E.DAT");
  ExpectSound(kBookmarks);
}

}  // namespace
