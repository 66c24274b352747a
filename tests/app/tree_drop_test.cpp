// The topic tree's drag and drop on a copy of the sample knowledge base: a
// drop moves a topic under another, Ctrl copies it with everything below it,
// and a drop onto itself or below itself is refused.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "knowledge_base_fixture.h"

namespace {

constexpr char kTopics[] = "Delphi-E.DAT";

class TreeDropTest : public app_test::KnowledgeBaseFixture {
 protected:
  void SetUp() override { OpenWindow(); }

  struct TRow {
    int Parent = 0, Sequence = 0;
    std::string Topic, Content;
  };
  std::map<int, TRow> Stored() const {
    std::map<int, TRow> rows;
    WithTable(kTopics, [&](kelmar::TKELMARTable& t) {
      for (t.MoveFirst(); !t.AtEnd(); t.MoveNext())
        rows[t.FieldNamed("ID").AsInteger()] = {t.FieldNamed("Parent").AsInteger(),
                                                t.FieldNamed("Sequence").AsInteger(), t.FieldNamed("Topic").AsString(),
                                                t.FieldNamed("Content").AsString()};
    });
    return rows;
  }
  bool Drop(int source, int target, bool copy) {
    return window_->TopicTree->DropNode(Node(source), Node(target), copy);
  }
  QTreeWidgetItem* LastChild(int id) const { return Node(id)->child(Node(id)->childCount() - 1); }
};

TEST_F(TreeDropTest, ADroppedTopicBecomesTheLastChildOfTheTargetAndStaysSoWhenReadAgain) {
  ASSERT_TRUE(Drop(13, 30, false));  // Builder, with its child, onto Structural Patterns
  EXPECT_EQ(Node(13)->parent(), Node(30));
  EXPECT_EQ(LastChild(30), Node(13));
  EXPECT_EQ(Node(14)->parent(), Node(13));
  const int current = CurrentId();
  window_->btnRebuildTreeClick();
  EXPECT_EQ(CurrentId(), current);
  EXPECT_EQ(LastChild(30), Node(13));
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  CloseWindow();
  const std::map<int, TRow> rows = Stored();
  EXPECT_EQ(rows.at(13).Parent, 30);
  EXPECT_EQ(rows.at(13).Sequence, 8);  // after Proxy, the seventh
  EXPECT_EQ(rows.at(14).Parent, 13);
  ExpectSound(kTopics);
}

TEST_F(TreeDropTest, ACopyingDropCopiesTheSubtreeWithNewIdsAboveTheLargest) {
  const std::map<int, TRow> before = Stored();
  const int largest = before.rbegin()->first;
  ASSERT_TRUE(Drop(11, 30, true));  // Abstract Factory and its child
  const int copy = largest + 1, copiedChild = largest + 2;
  ASSERT_NE(Node(copy), nullptr);
  EXPECT_EQ(LastChild(30), Node(copy));
  EXPECT_EQ(Node(copiedChild)->parent(), Node(copy));
  EXPECT_EQ(Node(11)->parent(), Node(10));  // the original stays
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  CloseWindow();
  const std::map<int, TRow> rows = Stored();
  ASSERT_EQ(rows.size(), before.size() + 2);
  EXPECT_EQ(rows.at(copy).Parent, 30);
  EXPECT_EQ(rows.at(copy).Sequence, 8);
  EXPECT_EQ(rows.at(copy).Topic, before.at(11).Topic);
  EXPECT_EQ(rows.at(copy).Content, before.at(11).Content);
  EXPECT_EQ(rows.at(copiedChild).Parent, copy);
  EXPECT_EQ(rows.at(copiedChild).Sequence, before.at(12).Sequence);
  EXPECT_EQ(rows.at(copiedChild).Topic, before.at(12).Topic);
  EXPECT_EQ(rows.at(11).Parent, 10);
  ExpectSound(kTopics);
}

// With the history on: a copy leaves the shown topic and records nothing,
// not even the rows being made; a move shows the moved topic, recorded once.
TEST_F(TreeDropTest, ACopyRecordsNoHistoryAndAMoveTheMovedTopicOnce) {
  window_->TrackHistory = true;
  Select(11);
  ASSERT_TRUE(Drop(11, 30, true));
  EXPECT_EQ(CurrentId(), 11);
  EXPECT_EQ(window_->History.Entries(), QStringList{"11"});
  ASSERT_TRUE(Drop(13, 30, false));
  EXPECT_EQ(CurrentId(), 13);
  EXPECT_EQ(window_->TopicTree->currentItem(), Node(13));
  EXPECT_EQ(window_->History.Entries(), (QStringList{"11", "13"}));
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  CloseWindow();
  ExpectSound(kTopics);
}

TEST_F(TreeDropTest, ADropOntoItselfOrBelowItselfIsRefused) {
  const std::map<int, TRow> before = Stored();
  struct {
    int Source, Target;
    bool Copy;
  } cases[] = {{10, 10, false}, {10, 12, false}, {10, 11, true}, {11, 11, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Source) + " onto " + std::to_string(c.Target));
    EXPECT_FALSE(Drop(c.Source, c.Target, c.Copy));
  }
  EXPECT_EQ(Node(10)->parent(), nullptr);
  CloseWindow();
  const std::map<int, TRow> after = Stored();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [id, row] : before) EXPECT_EQ(after.at(id).Parent, row.Parent) << id;
}

}  // namespace
