// The window on the sample knowledge base, as the run command shows it.
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <vector>

#include "content_blob.h"
#include "db_rich_edit.h"
#include "db_tree_view.h"
#include "kelmar_table.h"
#include "sample_window_fixture.h"

namespace {

// What the topics table says, read on its own: the children of each parent
// in sequence order, and the form of each topic's content.
struct TTopicsOnDisk {
  std::map<int, std::vector<std::pair<int, std::string>>> Children;  // parent -> (sequence, caption)
  std::map<int, codec::TContentForm> Content;                        // ID -> form
};

// Reads the files through its own table object, so the expected values do not depend on the window
// under test. Opened read-only, as the window has the same table open.
TTopicsOnDisk ReadTopics(const std::string& folder) {
  kelmar::TKELMARTable table;
  table.SetDatabaseName(folder);
  table.SetTableName(kbtool::kSampleTableName);
  table.SetReadOnly(true);
  table.Open();
  TTopicsOnDisk topics;
  for (table.MoveFirst(); !table.AtEnd(); table.MoveNext()) {
    const int id = table.FieldNamed("ID").AsInteger();
    topics.Children[table.FieldNamed("Parent").AsInteger()].push_back(
        {table.FieldNamed("Sequence").AsInteger(), table.FieldNamed("Topic").AsString()});
    platform::TField& content = table.FieldNamed("Content");
    const std::string bytes = content.IsNull() ? std::string() : content.AsString();
    // Null is passed as a separate flag because a null field and an empty one both give zero bytes
    // here. The span only views the local string, so it must not be kept beyond this call.
    topics.Content[id] = codec::ClassifyContentBlob(
        content.IsNull(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  // Pairs compare by sequence first and then by caption: (2, B), (1, Z), (2, A) becomes (1, Z),
  // (2, A), (2, B). Siblings with equal sequence numbers are thus expected in caption order.
  for (auto& [parent, list] : topics.Children) std::stable_sort(list.begin(), list.end());
  table.Close();
  return topics;
}

class SampleKnowledgeBaseTest : public app_test::SampleWindowFixture {
 protected:
  SampleKnowledgeBaseTest() { OpenWindow(); }
};

// Compares the roots by count, order and caption, then visits each topic in ID order, checking its
// number of children and what the window shows once it is selected.
TEST_F(SampleKnowledgeBaseTest, TheTreeHoldsTheTableAndEveryTopicShowsItsText) {
  ASSERT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join("; ").toStdString();
  const TTopicsOnDisk disk = ReadTopics(dir_.path());
  ui::TDBTreeView& tree = *window_->TopicTree;

  // Parent 0 marks a root topic. A table without roots makes at() throw, which fails the test.
  const auto& roots = disk.Children.at(0);
  ASSERT_EQ(tree.topLevelItemCount(), static_cast<int>(roots.size()));
  for (int i = 0; i < tree.topLevelItemCount(); ++i) {
    QTreeWidgetItem* node = tree.topLevelItem(i);
    EXPECT_EQ(node->text(0).toStdString(), roots[i].second);
  }

  bool sawArchive = false, sawPlain = false;
  for (const auto& [id, form] : disk.Content) {
    QTreeWidgetItem* node = tree.FindNode(QString::number(id));
    ASSERT_NE(node, nullptr) << "topic " << id;
    auto children = disk.Children.find(id);
    // A topic without children has no entry in the map, so a missing entry counts as zero.
    EXPECT_EQ(node->childCount(), children == disk.Children.end() ? 0 : static_cast<int>(children->second.size()))
        << "topic " << id;
    tree.setCurrentItem(node);
    // Selecting a node must move the table to the same topic; the panel and editor checks below
    // rely on that.
    EXPECT_EQ(window_->TopicsTable->FieldNamed("ID").AsInteger(), id);
    switch (form) {
      case codec::TContentForm::cfArchive:
        sawArchive = true;
        // Only the beginning is compared for archives, since more text may follow the label. For
        // plain content the panel must match exactly.
        EXPECT_TRUE(Panel(3).startsWith(app::kZippedText)) << "topic " << id;
        EXPECT_TRUE(Panel(2).startsWith(app::kSizeText)) << "topic " << id;
        EXPECT_FALSE(window_->TutorEditor->Text().isEmpty()) << "topic " << id;
        break;
      case codec::TContentForm::cfPlainRichText:
        sawPlain = true;
        EXPECT_EQ(Panel(3), app::kUnzippedText) << "topic " << id;
        EXPECT_FALSE(window_->TutorEditor->Text().isEmpty()) << "topic " << id;
        break;
      case codec::TContentForm::cfNull: EXPECT_EQ(Panel(2), app::kNoSizeText) << "topic " << id; break;
    }
  }
  // Guards against an empty success: if the sample lacked one of the two forms, its branch above
  // would never run and nothing would report it.
  EXPECT_TRUE(sawArchive && sawPlain);
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join("; ").toStdString();
}

}  // namespace

namespace {

// The first topic's tutorial begins with links to the others.
TEST_F(SampleKnowledgeBaseTest, ALinkInTheTutorJumpsToItsTargetAndIsRecorded) {
  Select(1);
  ui::TDBRichEdit& tutor = *window_->TutorEditor;
  const auto link = std::find_if(tutor.Links().begin(), tutor.Links().end(),
                                 [](const ui::TDocumentLink& l) { return l.Text == "www.quillon/2"; });
  // Ends the test when the link is absent, because the iterator is dereferenced in the click
  // below.
  ASSERT_NE(link, tutor.Links().end());
  // The click goes to the viewport, the child widget that receives the mouse in a Qt scroll area,
  // so the link's rectangle is used in viewport coordinates.
  QTest::mouseClick(tutor.viewport(), Qt::LeftButton, Qt::NoModifier, tutor.LinkRect(*link).center());
  EXPECT_EQ(CurrentId(), 2);
  // The history holds just the target of the link. Selecting topic 1 in the tree beforehand left
  // no entry.
  EXPECT_EQ(window_->History.Entries(), QStringList{"2"});
  EXPECT_TRUE(window_->tbtnLinkPrior->isEnabled());
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
}

}  // namespace
