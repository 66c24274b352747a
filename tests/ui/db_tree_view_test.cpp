#include "db_tree_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPixmap>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dialog_provider.h"
#include "image_list.h"
#include "memory_dataset.h"
#include "ui_test_support.h"

namespace {

using platform::TVariant;
using ui::TDBTreeView;

struct TTopic {
  int Id;
  int Parent;
  int Sequence;
  // Serves as the picture index. The image list holds 35 pictures, so 0 to 34 are valid while 40
  // and -1 are not.
  TVariant Status;
  std::string Topic;
};

// In the order of the "Parent;Sequence" index. IDs 7, 8, 11 and 12 never
// reach the root: a missing parent, a row that is its own parent, and two
// rows that are each other's parent.
const std::vector<TTopic> kKnowledgeBase = {
    {1, 0, 1, 1, "Creational"}, {2, 0, 2, 17, "Structural"},       {9, 0, 3, 1, "Lonely"},
    {3, 1, 1, 5, "Factory"},    {4, 1, 2, 40, "Builder"},          {10, 1, 2, -1, "Builder twin"},
    {5, 2, 1, 0, "Adapter"},    {6, 3, 1, 34, "Abstract factory"}, {8, 8, 1, 1, "Own parent"},
    {11, 12, 1, 1, "Cycle A"},  {12, 11, 1, 1, "Cycle B"},         {7, 77, 1, 1, "Orphan"},
};

ui::TImageList Pictures() {
  ui::TImageList list(QSize(16, 16));
  for (int i = 0; i < 35; ++i) {
    QPixmap p(16, 16);
    // The hue must stay below 360; the last picture, 34, gets 340.
    p.fill(QColor::fromHsv(i * 10, 200, 200));
    list.Add(QIcon(p));
  }
  return list;
}

class DBTreeViewTest : public testing::Test {
 protected:
  // The tree gets its fields, pictures and source while the table is still closed, so the Open
  // near the end builds the nodes once with everything in place.
  void SetUp() override {
    auto& defs = topics_.FieldDefs();
    defs.Add("Parent", platform::ftInteger);
    defs.Add("ID", platform::ftInteger);
    defs.Add("Sequence", platform::ftInteger);
    defs.Add("Status", platform::ftInteger);
    defs.Add("Topic", platform::ftString, 250);
    // The values follow the order of the field definitions, Parent before ID, which is not the
    // member order of TTopic.
    for (const TTopic& t : kKnowledgeBase) topics_.AddRow({t.Parent, t.Id, t.Sequence, t.Status, t.Topic});
    source_.SetDataSet(&topics_);
    tree_.SetKeyField("ID");
    tree_.SetParentField("Parent");
    // Rows whose Parent is 0 become top-level nodes. The root value is given as text although the
    // field is an integer.
    tree_.SetRootValue("0");
    tree_.SetDisplayField("Topic");
    tree_.SetImageIndexField("Status");
    tree_.SetImages(&images_);
    tree_.SetDataSource(&source_);
    // Change can carry a null node when the current row has none, and that is logged as "none".
    QObject::connect(&tree_, &TDBTreeView::Change, [this](QTreeWidgetItem* node) {
      changes_.push_back(node ? TDBTreeView::NodeKey(node).toStdString() : "none");
    });
    topics_.Open();
    // Opening selects the first row's node, so the log is emptied to let a test count only its own
    // changes.
    changes_.clear();
  }

  QTreeWidgetItem* Node(int id) const { return tree_.FindNode(QString::number(id)); }
  // Asks the dataset and not the tree, so comparing it with currentItem shows that the two agree.
  int CurrentId() const { return topics_.FieldNamed("ID").AsInteger(); }
  // A null parent means the top level.
  std::vector<std::string> Captions(const QTreeWidgetItem* parent) const {
    std::vector<std::string> out;
    const int n = parent ? parent->childCount() : tree_.topLevelItemCount();
    for (int i = 0; i < n; ++i)
      out.push_back((parent ? parent->child(i) : tree_.topLevelItem(i))->text(0).toStdString());
    return out;
  }

  // Members are constructed in the order they are declared, and the pixmaps in images_ and the
  // widget tree_ need an application object to exist. This member therefore has to stay above
  // them; SetUp would be too late.
  struct TApplication {
    TApplication() { ui_test::EnsureApplication(); }
  } application_;
  test::TMemoryDataSet topics_;
  platform::TDataSource source_;
  ui::TImageList images_ = Pictures();
  // Declared after the images, the source and the dataset, so it is destroyed before the objects
  // it was given pointers to.
  TDBTreeView tree_;
  std::vector<std::string> changes_;
};

// ---- The tree model ----

TEST_F(DBTreeViewTest, TopLevelNodesAreTheRootRowsInTableOrder) {
  EXPECT_EQ(Captions(nullptr), (std::vector<std::string>{"Creational", "Structural", "Lonely"}));
}

TEST_F(DBTreeViewTest, ChildrenStandUnderTheirParentInTableOrder) {
  struct {
    int Id;
    std::vector<std::string> Children;
  } cases[] = {
      {1, {"Factory", "Builder", "Builder twin"}},  // equal sequences keep the index's order
      {2, {"Adapter"}},
      {3, {"Abstract factory"}},
      {9, {}},
      {6, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    // Without this check a missing node would reach Captions as null, which lists the top level
    // instead of failing.
    ASSERT_NE(Node(c.Id), nullptr);
    EXPECT_EQ(Captions(Node(c.Id)), c.Children);
  }
}

TEST_F(DBTreeViewTest, RowsThatDoNotReachTheRootAreHidden) {
  for (int id : {7, 8, 11, 12}) EXPECT_EQ(Node(id), nullptr) << id;
  // RowCount includes the hidden rows: 12 were read, four never reach the root, and so 8 nodes are
  // shown.
  EXPECT_EQ(tree_.RowCount(), static_cast<int>(kKnowledgeBase.size()));
  int shown = 0;
  for (QTreeWidgetItemIterator it(&tree_); *it; ++it) ++shown;
  EXPECT_EQ(shown, 8);
}

TEST_F(DBTreeViewTest, ExpandButtonsOnlyWhereChildrenExist) {
  const std::set<int> parents = {1, 2, 3};
  for (QTreeWidgetItemIterator it(&tree_); *it; ++it) {
    const int id = TDBTreeView::NodeKey(*it).toInt();
    EXPECT_EQ((*it)->childCount() > 0, parents.count(id) == 1) << id;
    // ShowIndicator would draw an expand button even on a leaf, so counting children alone would
    // not prove that leaves have none.
    EXPECT_NE((*it)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator) << id;
  }
}

// A status is used unchanged while it is a valid index, up to 34 for the last picture. Values on
// either side of the range are reported as -1 and leave the icon null.
TEST_F(DBTreeViewTest, NodePictureIsTheStatusWithinTheImageList) {
  struct {
    int Id;
    int Image;
  } cases[] = {{1, 1}, {2, 17}, {3, 5}, {5, 0}, {6, 34}, {4, -1} /* 40 */, {10, -1} /* -1 */};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    EXPECT_EQ(TDBTreeView::NodeImageIndex(Node(c.Id)), c.Image);
    EXPECT_EQ(Node(c.Id)->icon(0).isNull(), c.Image < 0);
  }
}

TEST_F(DBTreeViewTest, NullStatusShowsNoPicture) {
  topics_.Close();
  // Parent 0 puts the row at the top level, so it does get a node and only its picture is missing.
  topics_.AddRow({0, 20, 9, TVariant(), "No status"});
  topics_.Open();
  ASSERT_NE(Node(20), nullptr);
  EXPECT_EQ(TDBTreeView::NodeImageIndex(Node(20)), -1);
  EXPECT_TRUE(Node(20)->icon(0).isNull());
}

// Each row is as tall as its own picture and caption need, whether the
// rows are all alike or differ: pictures taller than the text on some rows
// only, no pictures at all, and then one caption posted with a line break.
TEST_F(DBTreeViewTest, EveryRowIsAsTallAsItsPictureAndCaptionNeed) {
  // At 48 pixels the pictures are meant to be taller than a line of text, so rows with and without
  // one differ in height.
  ui::TImageList tall(QSize(16, 48));
  for (int i = 0; i < 35; ++i) {
    QPixmap p(16, 48);
    p.fill(Qt::darkGreen);
    tall.Add(QIcon(p));
  }
  tree_.show();
  // Returns how many different heights the rows have.
  const auto checkRows = [this] {
    // Rows below a collapsed parent have an empty visual rectangle, so everything is opened before
    // measuring.
    tree_.FullExpand();
    std::set<int> heights;
    // The walk calls itself, which a lambda held in a plain auto variable could not do by name.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
      for (int row = 0; row < tree_.model()->rowCount(parent); ++row) {
        const QModelIndex index = tree_.model()->index(row, 0, parent);
        const int height = tree_.visualRect(index).height();
        // Sets the height in the laid-out view against what the row asks for now, so a height kept
        // from earlier pictures or captions is caught.
        EXPECT_EQ(height, tree_.sizeHintForIndex(index).height()) << index.data().toString().toStdString();
        heights.insert(height);
        walk(index);
      }
    };
    walk(QModelIndex());
    return heights.size();
  };
  tree_.SetImages(&tall);
  EXPECT_EQ(checkRows(), 2u);  // 4 and 10 have no picture
  // This also takes the local image list away from the tree before the list goes out of scope.
  tree_.SetImages(nullptr);
  EXPECT_EQ(checkRows(), 1u);
  tree_.setCurrentItem(Node(5));
  topics_.BeginEdit();
  // The line break makes this one caption two lines tall while the others keep one, hence two
  // heights again.
  topics_.FieldNamed("Topic").SetAsString("Adapter\nclass form");
  topics_.PostRecord();
  EXPECT_EQ(checkRows(), 2u);
}

// Expand All opens every parent and still reports the nodes it opens (Qt
// reports every node, leaves too) to whoever listens.
TEST_F(DBTreeViewTest, ExpandAllReportsItsNodesToAListener) {
  std::set<int> reported;
  QObject::connect(&tree_, &QTreeWidget::itemExpanded,
                   [&](QTreeWidgetItem* node) { reported.insert(TDBTreeView::NodeKey(node).toInt()); });
  tree_.FullExpand();
  // These are the eight shown nodes. Hidden rows have no node that could be reported.
  EXPECT_EQ(reported, (std::set<int>{1, 2, 3, 4, 5, 6, 9, 10}));
  for (int id : {1, 2, 3}) EXPECT_TRUE(Node(id)->isExpanded()) << id;
}

// ---- Selection and the current row ----

TEST_F(DBTreeViewTest, OpeningSelectsTheFirstRowsNode) { EXPECT_EQ(tree_.currentItem(), Node(1)); }

TEST_F(DBTreeViewTest, SelectingANodeMakesItsRowCurrentWithOneChange) {
  tree_.setCurrentItem(Node(5));
  EXPECT_EQ(CurrentId(), 5);
  // Selecting the node moves the dataset, and the dataset's move comes back to the tree. A single
  // entry shows that this echo raises no second Change.
  EXPECT_EQ(changes_, std::vector<std::string>{"5"});
}

TEST_F(DBTreeViewTest, MovingTheDatasetSelectsTheNodeWithOneChange) {
  ASSERT_TRUE(topics_.LocateValues("ID", 6, 0));
  EXPECT_EQ(tree_.currentItem(), Node(6));
  EXPECT_EQ(changes_, std::vector<std::string>{"6"});
  // The row after 6 in the table is 8, which has no node, so the log gains "none"; stepping back
  // gains "6" again.
  topics_.MoveNext();  // Own parent, hidden
  topics_.MovePrior();
  EXPECT_EQ(changes_, (std::vector<std::string>{"6", "none", "6"}));
}

TEST_F(DBTreeViewTest, StayingOnTheSameRowRaisesNoChange) {
  topics_.RefreshRecords();
  ASSERT_TRUE(topics_.LocateValues("ID", 1, 0));
  EXPECT_TRUE(changes_.empty());
}

TEST_F(DBTreeViewTest, AVetoedChangeKeepsNodeAndRow) {
  // The handler is connected after SetUp, so the selection made on opening was not vetoed and node
  // 1 is there to be kept.
  QObject::connect(&tree_, &TDBTreeView::Changing, [](QTreeWidgetItem*, bool* allow) { *allow = false; });
  tree_.setCurrentItem(Node(5));
  EXPECT_EQ(tree_.currentItem(), Node(1));
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_TRUE(changes_.empty());
}

TEST_F(DBTreeViewTest, CollapsingHandsAHiddenSelectionToItsTopLevelAncestor) {
  tree_.FullExpand();
  tree_.setCurrentItem(Node(6));
  // Node 6 lies under 3, which lies under 1. Collapsing hides 3 as well, so the selection goes to
  // 1, and clearing the log leaves just that step to count.
  changes_.clear();
  tree_.FullCollapse();
  EXPECT_EQ(tree_.currentItem(), Node(1));
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_EQ(changes_, std::vector<std::string>{"1"});
}

TEST_F(DBTreeViewTest, SelectingANodeWhoseRowWentAwayReadsTheRowsAgain) {
  // One row deleted and one added while the controls heard nothing, so the
  // number of rows is what the tree read.
  topics_.SuspendControls();
  ASSERT_TRUE(topics_.LocateValues("ID", 5, 0));
  topics_.DeleteRecord();
  // Parent 77 does not exist, so the new row gets no node. With one row deleted and one added
  // there are 12 again, and the count gives no hint that node 5 has lost its row.
  topics_.AppendRecord({77, 40, 1, 1, "Hidden newcomer"});
  ASSERT_TRUE(topics_.LocateValues("ID", 1, 0));
  topics_.ResumeControls();
  changes_.clear();
  // The node outlives its row because the tree has not read the rows since the deletion.
  QTreeWidgetItem* stale = Node(5);
  ASSERT_NE(stale, nullptr);
  tree_.setCurrentItem(stale);
  EXPECT_EQ(Node(5), nullptr);
  // Once the rows are read again there is no node 5 left to select, so the selection falls back to
  // the row that is current, ID 1.
  EXPECT_EQ(tree_.currentItem(), Node(1));
  EXPECT_EQ(CurrentId(), 1);
}

// ---- Following the table ----

TEST_F(DBTreeViewTest, APostedCaptionAndPictureShowInTheNode) {
  tree_.setCurrentItem(Node(5));
  topics_.BeginEdit();
  topics_.FieldNamed("Topic").SetAsString("Adapter, class form");
  topics_.FieldNamed("Status").SetAsInteger(7);
  topics_.PostRecord();
  EXPECT_EQ(Node(5)->text(0), "Adapter, class form");
  EXPECT_EQ(TDBTreeView::NodeImageIndex(Node(5)), 7);
}

TEST_F(DBTreeViewTest, ANewParentMovesTheNodeWithItsSubtree) {
  tree_.setCurrentItem(Node(3));
  topics_.BeginEdit();
  topics_.FieldNamed("Parent").SetAsInteger(9);
  topics_.PostRecord();
  EXPECT_EQ(Node(3)->parent(), Node(9));
  // Only row 3 was posted. Row 6 still names 3 as its parent and moves along with it.
  EXPECT_EQ(Node(6)->parent(), Node(3));
  EXPECT_EQ(Captions(Node(1)), (std::vector<std::string>{"Builder", "Builder twin"}));
}

TEST_F(DBTreeViewTest, ANewParentThatIsHiddenHidesTheSubtree) {
  tree_.setCurrentItem(Node(3));
  topics_.BeginEdit();
  topics_.FieldNamed("Parent").SetAsInteger(77);
  topics_.PostRecord();
  EXPECT_EQ(Node(3), nullptr);
  EXPECT_EQ(Node(6), nullptr);
  // Row 3 is still the current row of the table but has no node any more, so nothing is selected.
  EXPECT_EQ(tree_.currentItem(), nullptr);
}

TEST_F(DBTreeViewTest, AnAppendedRowAppearsAndADeletedOneGoes) {
  topics_.AppendRecord({9, 30, 1, 3, "Appended"});
  ASSERT_NE(Node(30), nullptr);
  EXPECT_EQ(Node(30)->parent(), Node(9));
  // The appended row becomes the current one, which is also why the DeleteRecord that follows
  // removes exactly this row.
  EXPECT_EQ(tree_.currentItem(), Node(30));
  topics_.DeleteRecord();
  EXPECT_EQ(Node(30), nullptr);
  EXPECT_EQ(Node(9)->childCount(), 0);
}

TEST_F(DBTreeViewTest, ClosingEmptiesTheTreeAndReopeningReadsItAgain) {
  topics_.Close();
  EXPECT_EQ(tree_.topLevelItemCount(), 0);
  EXPECT_EQ(changes_, std::vector<std::string>{"none"});
  topics_.Open();
  EXPECT_EQ(Captions(nullptr).size(), 3u);
  EXPECT_EQ(tree_.currentItem(), Node(1));
}

// ---- Drag and drop ----

TEST_F(DBTreeViewTest, MovingDropWritesTheTargetAsParent) {
  // The last argument chooses copying; false moves the row by writing the key of node 9 into its
  // parent field.
  ASSERT_TRUE(tree_.DropNode(Node(5), Node(9), false));
  ASSERT_TRUE(topics_.LocateValues("ID", 5, 0));
  EXPECT_EQ(topics_.FieldNamed("Parent").AsInteger(), 9);
  EXPECT_EQ(Node(5)->parent(), Node(9));
  EXPECT_EQ(Node(2)->childCount(), 0);
}

TEST_F(DBTreeViewTest, DropOnItselfOrBelowItselfIsRefused) {
  EXPECT_FALSE(tree_.DropNode(Node(1), Node(1), false));
  // Node 6 is a grandchild of 1. With 6 as the parent of 1 the branch would form a circle and no
  // longer reach the root.
  EXPECT_FALSE(tree_.DropNode(Node(1), Node(6), false));
  EXPECT_FALSE(tree_.DropNode(Node(1), Node(6), true));
  ASSERT_TRUE(topics_.LocateValues("ID", 1, 0));
  EXPECT_EQ(topics_.FieldNamed("Parent").AsInteger(), 0);
  EXPECT_EQ(tree_.RowCount(), static_cast<int>(kKnowledgeBase.size()));
}

TEST_F(DBTreeViewTest, ADropTheHandlerRefusesChangesNothing) {
  QObject::connect(&tree_, &TDBTreeView::DragDropTreeNode,
                   [](QTreeWidgetItem*, QTreeWidgetItem*, bool* accept) { *accept = false; });
  EXPECT_FALSE(tree_.DropNode(Node(5), Node(9), false));
  EXPECT_EQ(Node(5)->parent(), Node(2));
}

TEST_F(DBTreeViewTest, CopyingDropCopiesTheSubtreeWithNewKeys) {
  tree_.SetOptions(tree_.Options() | ui::trSmartRecordCopy);
  ASSERT_TRUE(tree_.DropNode(Node(3), Node(9), true));
  ASSERT_EQ(Node(9)->childCount(), 1);
  QTreeWidgetItem* copy = Node(9)->child(0);
  EXPECT_EQ(copy->text(0), "Factory");
  ASSERT_EQ(copy->childCount(), 1);
  EXPECT_EQ(copy->child(0)->text(0), "Abstract factory");
  // Keys follow the largest key of all rows, hidden ones included.
  EXPECT_EQ(TDBTreeView::NodeKey(copy), "13");
  EXPECT_EQ(TDBTreeView::NodeKey(copy->child(0)), "14");
  EXPECT_EQ(TDBTreeView::NodeImageIndex(copy->child(0)), 34);
  EXPECT_EQ(Node(3)->parent(), Node(1));  // the original stays
}

TEST_F(DBTreeViewTest, WithASequenceFieldADroppedRowIsNumberedAfterItsNewSiblings) {
  tree_.SetSequenceField("Sequence");
  tree_.SetOptions(tree_.Options() | ui::trSmartRecordCopy);
  auto sequenceOf = [this](int id) {
    // ASSERT_TRUE needs a function returning void, so a failed search is only recorded here. The
    // search also moves the current row and with it the selection.
    EXPECT_TRUE(topics_.LocateValues("ID", id, 0));
    return topics_.FieldNamed("Sequence").AsInteger();
  };
  // Under Creational: Factory 1, Builder 2, Builder twin 2.
  ASSERT_TRUE(tree_.DropNode(Node(5), Node(1), false));
  // The largest sequence under Creational is 2, so Adapter gets 3.
  EXPECT_EQ(sequenceOf(5), 3);
  // Moving a child onto its own parent puts it after its siblings.
  ASSERT_TRUE(tree_.DropNode(Node(3), Node(1), false));
  // Adapter now holds 3, so Factory moves from 1 to 4 and stands last.
  EXPECT_EQ(sequenceOf(3), 4);
  EXPECT_EQ(Captions(Node(1)), (std::vector<std::string>{"Builder", "Builder twin", "Adapter", "Factory"}));
  // A copy of Factory and its child under Structural, which is now empty.
  ASSERT_TRUE(tree_.DropNode(Node(3), Node(2), true));
  // Adapter has left Structural, so the copy starts at 1 although the Factory it was made from
  // holds 4.
  EXPECT_EQ(sequenceOf(13), 1);
  EXPECT_EQ(sequenceOf(14), 1);  // the rows below keep theirs
}

// The rows a drop passes through and posts raise no Change of their own: a
// move makes the dropped row current with one Change, unless it was current
// already; a copy leaves the current row where it was.
TEST_F(DBTreeViewTest, ADropRaisesOneChangeAtTheMostAndOnlyForAnotherRow) {
  tree_.SetOptions(tree_.Options() | ui::trSmartRecordCopy);
  tree_.setCurrentItem(Node(5));
  changes_.clear();
  ASSERT_TRUE(tree_.DropNode(Node(5), Node(9), false));
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(tree_.currentItem(), Node(5));

  // Copying inserts two rows, 3 and its child 6, and has to pass over other rows to do so. The
  // current row must be back on 5 afterwards without a logged change.
  ASSERT_TRUE(tree_.DropNode(Node(3), Node(9), true));
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(tree_.currentItem(), Node(5));
  EXPECT_EQ(CurrentId(), 5);

  ASSERT_TRUE(tree_.DropNode(Node(3), Node(2), false));
  EXPECT_EQ(changes_, std::vector<std::string>{"3"});
  EXPECT_EQ(tree_.currentItem(), Node(3));
  EXPECT_EQ(CurrentId(), 3);
}

TEST_F(DBTreeViewTest, CopyingDropNeedsTheCopyOption) {
  // SetOptions replaces the whole set, so only navigation stays on and copying is off.
  tree_.SetOptions(ui::trCanDBNavigate);
  EXPECT_FALSE(tree_.DropNode(Node(3), Node(9), true));
  EXPECT_EQ(Node(9)->childCount(), 0);
}

// ---- The Delete key ----

class DBTreeViewDeleteTest : public DBTreeViewTest {
 protected:
  void PressDelete() {
    // The key event is sent straight to the tree, so the widget needs no focus.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(&tree_, &press);
  }
  ui::TScriptedDialogProvider dialogs_;
};

TEST_F(DBTreeViewDeleteTest, WithoutTheDeleteOptionTheKeyDeletesNothing) {
  // Confirmation is on but deleting is not, so the key must not even ask.
  tree_.SetOptions(ui::trDBConfirmDelete | ui::trCanDBNavigate);
  tree_.SetDialogs(&dialogs_);
  tree_.setCurrentItem(Node(6));
  PressDelete();
  EXPECT_EQ(topics_.RecordCount(), static_cast<int>(kKnowledgeBase.size()));
  EXPECT_TRUE(dialogs_.Questions().empty());
}

TEST_F(DBTreeViewDeleteTest, ConfirmedDeleteRemovesTheSubtreeRows) {
  tree_.SetOptions(ui::trDBCanDelete | ui::trDBConfirmDelete | ui::trCanDBNavigate);
  tree_.SetDialogs(&dialogs_);
  tree_.setCurrentItem(Node(3));
  // One answer for each key press: the first refuses and keeps all 12 rows, the second deletes
  // rows 3 and 6 and leaves 10.
  dialogs_.MessageAnswers = {ui::mbNo, ui::mbYes};
  PressDelete();
  EXPECT_EQ(topics_.RecordCount(), static_cast<int>(kKnowledgeBase.size()));
  PressDelete();
  EXPECT_EQ(topics_.RecordCount(), static_cast<int>(kKnowledgeBase.size()) - 2);
  EXPECT_EQ(Node(3), nullptr);
  EXPECT_EQ(Node(6), nullptr);
  // A missing node 6 could just mean that its parent is gone, so the table itself is searched for
  // the row.
  EXPECT_FALSE(topics_.LocateValues("ID", 6, 0));
}

}  // namespace
