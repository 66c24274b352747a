/*
 * Checks that a grid bound to a dataset through a data source follows it and steers it. The
 * fixture puts two rows into a dataset in memory, gives the grid its columns and connects the two
 * before the dataset is opened, so the grid has to fill itself on opening. The tests then change
 * one side and look at the other: moving, appending, deleting or closing in the dataset must show
 * in the lines, while choosing or double-clicking a line must move the dataset.
 */
#include "db_grid.h"

#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "memory_dataset.h"
#include "ui_test_support.h"

namespace {

class DBGridTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& defs = bookmarks_.FieldDefs();
    defs.Add("ID", platform::ftAutoInc);
    defs.Add("TopicID", platform::ftWord);
    defs.Add("Topic", platform::ftString, 100);
    // ID is left empty for the auto-increment to fill, which gives these rows 1 and 2 and the next
    // one 3.
    bookmarks_.AddRow({platform::TVariant(), 3, "Factory"});
    bookmarks_.AddRow({platform::TVariant(), 5, "Adapter"});
    source_.SetDataSet(&bookmarks_);
    grid_.SetColumns({{"ID", "ID", Qt::AlignCenter, 34}, {"Topic", "Topic", Qt::AlignLeft | Qt::AlignVCenter, 363}});
    grid_.SetDataSource(&source_);
    bookmarks_.Open();
  }

  QString Cell(int row, int column) const {
    const QTableWidgetItem* item = grid_.item(row, column);
    return item ? item->text() : QString();
  }

  // Members are constructed in the order of declaration, so this one must stay ahead of grid_: a
  // widget cannot be made before the application exists.
  struct TApplication {
    TApplication() { ui_test::EnsureApplication(); }
  } application_;
  test::TMemoryDataSet bookmarks_;
  platform::TDataSource source_;
  ui::TDBGrid grid_;
};

TEST_F(DBGridTest, ColumnsHaveTitleWidthAndAlignment) {
  ASSERT_EQ(grid_.columnCount(), 2);
  EXPECT_EQ(grid_.horizontalHeaderItem(0)->text(), "ID");
  EXPECT_EQ(grid_.horizontalHeaderItem(1)->text(), "Topic");
  EXPECT_EQ(grid_.columnWidth(0), 34);
  EXPECT_EQ(grid_.columnWidth(1), 363);
  EXPECT_EQ(grid_.item(0, 0)->textAlignment(), static_cast<int>(Qt::AlignCenter));
}

TEST_F(DBGridTest, OneLinePerRowInDatasetOrder) {
  ASSERT_EQ(grid_.rowCount(), 2);
  EXPECT_EQ(Cell(0, 0), "1");
  EXPECT_EQ(Cell(0, 1), "Factory");
  EXPECT_EQ(Cell(1, 0), "2");
  EXPECT_EQ(Cell(1, 1), "Adapter");
}

TEST_F(DBGridTest, CurrentLineAndRowFollowEachOther) {
  EXPECT_EQ(grid_.currentRow(), 0);
  bookmarks_.MoveNext();
  EXPECT_EQ(grid_.currentRow(), 1);
  grid_.setCurrentCell(0, 1);
  EXPECT_EQ(bookmarks_.FieldNamed("Topic").AsString(), "Factory");
}

TEST_F(DBGridTest, ARowBeingInsertedShowsAsALastLineUntilPosted) {
  bookmarks_.BeginAppend();
  bookmarks_.FieldNamed("TopicID").SetAsInteger(9);
  bookmarks_.FieldNamed("Topic").SetAsString("Lonely");
  ASSERT_EQ(grid_.rowCount(), 3);
  EXPECT_EQ(grid_.currentRow(), 2);
  EXPECT_EQ(Cell(2, 1), "Lonely");
  // Moving to another line posts the new row, which then has its number.
  grid_.setCurrentCell(0, 0);
  ASSERT_EQ(grid_.rowCount(), 3);
  EXPECT_EQ(Cell(2, 0), "3");
  EXPECT_EQ(bookmarks_.RecordCount(), 3);
}

TEST_F(DBGridTest, DeletingARowRemovesItsLine) {
  bookmarks_.DeleteRecord();
  ASSERT_EQ(grid_.rowCount(), 1);
  EXPECT_EQ(Cell(0, 1), "Adapter");
}

TEST_F(DBGridTest, ADoubleClickIsReported) {
  int clicks = 0;
  QObject::connect(&grid_, &ui::TDBGrid::DblClick, [&] { ++clicks; });
  grid_.resize(400, 200);
  grid_.show();
  QTest::mouseDClick(grid_.viewport(), Qt::LeftButton, {}, grid_.visualItemRect(grid_.item(1, 1)).center());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(bookmarks_.FieldNamed("Topic").AsString(), "Adapter");
}

TEST_F(DBGridTest, AClosedDatasetShowsNoLines) {
  bookmarks_.Close();
  EXPECT_EQ(grid_.rowCount(), 0);
}

}  // namespace
