/*
 * Moves the main window from topic to topic and checks what follows: the Tutor text, the size and
 * form panels, the gauge, the tab images, the history and the preferred font. Selecting a tree
 * node makes its topic current, and the window's change handler then refreshes the display. Two
 * flags steer that handler: CollapsingAll holds back the text, and TrackHistory decides whether
 * the topic is recorded. The fixtures add their topics before the window is created, so that the
 * first one is on display when a test begins.
 */
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_archive_writer.h"
#include "content_samples.h"
#include "db_rich_edit.h"
#include "db_tree_view.h"
#include "status_panels.h"
#include "window_fixture.h"

namespace {

using app_test::AddTopic;
using app_test::Bytes;
using app_test::RichText;
using app_test::WindowFixture;
using app_test::WithWrongChecksum;

const Bytes kPlain = RichText(500, "Plain words");
// The panels show the unpacked size, 5000, as the size, and the length of the archive itself as
// the zipped figure.
const Bytes kArchived = codec::MakeContentArchive(RichText(5000, "Archived words"));

enum TopicId { kPlainId = 1, kArchivedId = 2, kNullId = 3, kDamagedId = 4, kWrongCrcId = 5, kCyclicId = 6 };

class TopicDisplayTest : public WindowFixture {
 protected:
  void SetUp() override {
    auto& t = *tables_.Topics;
    // The example and notes lengths of the first two topics lie on either side of the limits for
    // the text image: 125 against 124 characters, and 113 against 112.
    AddTopic(t, {0, kPlainId, 1, 1, "Plain", kPlain, std::string(125, 'e'), std::string(113, 'n')});
    AddTopic(t, {0, kArchivedId, 2, 1, "Archived", kArchived, std::string(124, 'e'), std::string(112, 'n')});
    AddTopic(t, {0, kNullId, 3, 1, "Nothing", platform::TVariant(), "", ""});
    // Sixty bytes are enough for the content to be treated as an archive but too few to unpack, so
    // this topic raises an error. The wrong checksum below only changes the panel text.
    AddTopic(t, {0, kDamagedId, 4, 1, "Damaged", Bytes(kArchived.begin(), kArchived.begin() + 60), "", ""});
    AddTopic(t, {0, kWrongCrcId, 5, 1, "Wrong checksum", WithWrongChecksum(kArchived), "", ""});
    CreateAndShowWindow();
  }

  void Select(int id) {
    QTreeWidgetItem* node = window_->TopicTree->FindNode(QString::number(id));
    // A failed ASSERT leaves this helper only; the calling test goes on with the old topic still
    // selected.
    ASSERT_NE(node, nullptr);
    window_->TopicTree->setCurrentItem(node);
  }
  QString Tutor() const { return window_->TutorEditor->Text(); }
  int ExampleImage() const { return window_->TabImage(window_->ExamplePage); }
  int NotesImage() const { return window_->TabImage(window_->NotesPage); }
};

TEST_F(TopicDisplayTest, ShowingTheWindowDisplaysTheCurrentTopic) {
  EXPECT_TRUE(Tutor().startsWith("Plain words"));
  EXPECT_EQ(Panel(2), " Size: 500");
  EXPECT_EQ(Panel(3), " UnZipped: ");
}

TEST_F(TopicDisplayTest, EachContentFormShowsItsTextAndPanels) {
  struct {
    int Id;
    const char* TutorStart;  // nullptr: empty
    std::string Size;
    // The order of the cases matters. The plain topic is already current when the window opens, so
    // selecting it first would change nothing. Coming after it, the null topic has to clear the
    // plain words and figures. Blank panels hold 14 and 12 spaces, not empty strings.
    std::string Form;
  } cases[] = {
      {kArchivedId, "Archived words", " Size: 5000", " Zipped: " + std::to_string(kArchived.size())},
      {kPlainId, "Plain words", " Size: 500", " UnZipped: "},
      {kNullId, nullptr, std::string(14, ' '), std::string(12, ' ')},
      {kWrongCrcId, nullptr, std::string(14, ' '), app::kNotUnpackedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    Select(c.Id);
    if (c.TutorStart) {
      EXPECT_TRUE(Tutor().startsWith(c.TutorStart)) << Tutor().left(40).toStdString();
    } else {
      EXPECT_TRUE(Tutor().isEmpty()) << Tutor().left(40).toStdString();
    }
    EXPECT_EQ(Panel(2).toStdString(), c.Size);
    EXPECT_EQ(Panel(3).toStdString(), c.Form);
  }
  // A wrong checksum is told in the form panel alone, without a message box.
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join("; ").toStdString();
}

TEST_F(TopicDisplayTest, TabImagesTellWhetherExampleAndNotesHoldText) {
  struct {
    int Id;
    int Example;
    int Notes;
  } cases[] = {
      {kArchivedId, app::kTabImageEmpty, app::kTabImageEmpty},  // 124 and 112 characters
      {kPlainId, app::kTabImageText, app::kTabImageText},       // 125 and 113 characters
      {kNullId, app::kTabImageEmpty, app::kTabImageEmpty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    Select(c.Id);
    EXPECT_EQ(ExampleImage(), c.Example);
    EXPECT_EQ(NotesImage(), c.Notes);
    // The Tutor tab keeps the text image even for the null topic, whose editor is empty.
    EXPECT_EQ(window_->TabImage(window_->TutorPage), app::kTabImageText);
  }
}

TEST_F(TopicDisplayTest, ADamagedArchiveIsReportedAndTheOldTextStays) {
  // Puts known text and panel values in place, so that the checks after the failure can tell old
  // content from cleared content.
  Select(kPlainId);
  Select(kDamagedId);
  ASSERT_EQ(dialogs_.Messages().size(), 1);
  EXPECT_FALSE(dialogs_.Messages()[0].isEmpty());
  EXPECT_EQ(dialogs_.Questions()[0].Message, ui::TMessageKind::mkError);
  EXPECT_TRUE(Tutor().startsWith("Plain words"));
  EXPECT_EQ(Panel(2), " Size: 500");
  EXPECT_EQ(Panel(3), " UnZipped: ");
  // The rest of the change handler is skipped: the tab images are the plain topic's.
  EXPECT_EQ(ExampleImage(), app::kTabImageText);
  EXPECT_EQ(window_->Zipper.ArchiveStream(), nullptr);  // the component was reset
  // The next topic displays as usual.
  Select(kArchivedId);
  EXPECT_TRUE(Tutor().startsWith("Archived words"));
}

TEST_F(TopicDisplayTest, TheGaugeFollowsTheUnpackingAndEndsAtZero) {
  std::vector<int> positions;
  auto* gauge = qobject_cast<QProgressBar*>(window_->StatusPanels->Widget(1));
  ASSERT_NE(gauge, nullptr);
  // Connected after the window is shown, so the first topic's display is not in the list. The
  // signal comes only when the value changes.
  QObject::connect(gauge, &QProgressBar::valueChanged, [&](int v) { positions.push_back(v); });
  Select(kArchivedId);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), 0);
  // The number of steps in between is left open; the gauge must reach 100 at some point and finish
  // at 0.
  EXPECT_NE(std::find(positions.begin(), positions.end(), 100), positions.end());
  EXPECT_EQ(window_->StatusPanels->GaugePosition(1), 0);
}

TEST_F(TopicDisplayTest, WhileCollapsingAllTheTextStaysButTabImagesFollow) {
  Select(kPlainId);
  // The flag is set by hand to test the change handler without the collapse command. The null
  // topic would normally empty the editor, so text that stays proves the flag was obeyed.
  window_->CollapsingAll = true;
  Select(kNullId);
  window_->CollapsingAll = false;
  EXPECT_TRUE(Tutor().startsWith("Plain words"));
  EXPECT_EQ(Panel(2), " Size: 500");
  EXPECT_EQ(ExampleImage(), app::kTabImageEmpty);
}

TEST_F(TopicDisplayTest, TheFirstClickInTheTreeStartsTheHistoryWithoutRecordingItsTopic) {
  ui::TDBTreeView& tree = *window_->TopicTree;
  auto click = [&](int id) {
    QTreeWidgetItem* node = tree.FindNode(QString::number(id));
    // The tree takes mouse events on its viewport, and visualItemRect gives viewport coordinates,
    // so the two fit without conversion.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(node).center());
  };
  click(kArchivedId);
  EXPECT_EQ(Topics().FieldNamed("ID").AsInteger(), kArchivedId);
  // Tracking is on after the click, yet the topic the click itself displayed is not in the
  // history. The second click is the first to be recorded.
  EXPECT_TRUE(window_->TrackHistory);
  EXPECT_TRUE(window_->History.Entries().isEmpty());
  click(kNullId);
  EXPECT_EQ(window_->History.Entries(), QStringList{"3"});
}

TEST_F(TopicDisplayTest, TrackingHistoryRecordsEveryDisplayedTopic) {
  window_->TrackHistory = true;
  Select(kArchivedId);
  Select(kNullId);
  EXPECT_EQ(window_->History.Entries(), (QStringList{"2", "3"}));
  EXPECT_EQ(window_->History.Index(), 1);
  EXPECT_TRUE(window_->tbtnLinkPrior->isEnabled());
  EXPECT_FALSE(window_->tbtnLinkNext->isEnabled());
}

TEST_F(TopicDisplayTest, PriorAndNextWalkTheHistoryWithoutRecording) {
  window_->TrackHistory = true;
  Select(kArchivedId);
  Select(kNullId);
  window_->actPrior->trigger();
  EXPECT_EQ(Topics().FieldNamed("ID").AsInteger(), kArchivedId);
  // The walk displays topics while tracking is on, but must not add them: the list keeps its two
  // entries and only the index moves.
  EXPECT_EQ(window_->History.Entries().size(), 2);
  EXPECT_FALSE(window_->tbtnLinkPrior->isEnabled());
  EXPECT_TRUE(window_->tbtnLinkNext->isEnabled());
  window_->actNext->trigger();
  EXPECT_EQ(Topics().FieldNamed("ID").AsInteger(), kNullId);
  EXPECT_FALSE(window_->tbtnLinkNext->isEnabled());
  // Tracking has to be on again after the walk, or later topics would go unrecorded.
  EXPECT_TRUE(window_->TrackHistory);
}

TEST_F(TopicDisplayTest, TheHistoryKeepsTheLatestHundredEntries) {
  window_->TrackHistory = true;
  // Each added topic is displayed and so recorded. The 101st entry pushes out the oldest, which
  // leaves 100 entries and a last index of 99.
  for (int i = 0; i < 101; ++i) window_->actAdd->trigger();
  EXPECT_EQ(window_->History.Entries().size(), 100);
  EXPECT_EQ(window_->History.Index(), 99);
}

TEST_F(TopicDisplayTest, APreferredFontAppliesToTutorAndNotesOnEveryChange) {
  // Setting the fields changes nothing on screen by itself; the font is applied with the next
  // topic change.
  window_->PrefFontName = "DejaVu Serif";
  window_->PrefFontSize = 14;
  Select(kArchivedId);
  window_->TutorEditor->SetSelStart(3);
  EXPECT_EQ(window_->TutorEditor->SelAttributes().Size(), 14);
  EXPECT_EQ(window_->TutorEditor->SelAttributes().Name(), "DejaVu Serif");
  EXPECT_EQ(window_->TutorEditor->SelLength(), 0);
  EXPECT_EQ(window_->NotesEditor->font().pointSize(), 14);
  EXPECT_EQ(window_->NotesBar->FontSize->text(), "14");
}

// Kept apart from TopicDisplayTest, whose SetUp has already created the window before a test body
// could empty ExistingTables.
class TopicDisplayClosedTest : public WindowFixture {};

TEST_F(TopicDisplayClosedTest, WithoutATopicsFileThePagesAreEmptyAndPanelsBlank) {
  tables_.ExistingTables = {};
  CreateAndShowWindow();
  EXPECT_FALSE(window_->TopicsTable->Active());
  EXPECT_EQ(window_->TopicTree->topLevelItemCount(), 0);
  EXPECT_TRUE(window_->TutorEditor->Text().isEmpty());
  EXPECT_EQ(Panel(2), QString(14, ' '));
  EXPECT_EQ(Panel(3), QString(12, ' '));
  EXPECT_TRUE(dialogs_.Messages().isEmpty());
}

}  // namespace

namespace {

// Three topics nested one in the other; the first number of a row is the parent's ID, 0 at the top
// level, and the second its own. Only the deepest has Tutor text and only the top one has an
// example, so the checks can tell which topic each part of the display came from.
class CollapseAllTest : public WindowFixture {
 protected:
  void SetUp() override {
    const std::string nested = "{\\rtf1\\ansi Nested words}";
    AddTopic(*tables_.Topics, {0, 1, 1, 1, "Top", platform::TVariant(), std::string(130, 'e'), ""});
    AddTopic(*tables_.Topics, {1, 2, 1, 1, "Middle", platform::TVariant(), "", ""});
    AddTopic(*tables_.Topics, {2, 3, 1, 1, "Nested", Bytes(nested.begin(), nested.end()), "", ""});
    CreateAndShowWindow();
  }
};

TEST_F(CollapseAllTest, TheTopLevelAncestorBecomesCurrentWhileTheTutorKeepsItsText) {
  window_->AllExpand->trigger();
  window_->TopicTree->setCurrentItem(window_->TopicTree->FindNode("3"));
  ASSERT_TRUE(window_->TutorEditor->Text().startsWith("Nested words"));
  // Tracking must be on here, or the empty history below would prove nothing about the collapse.
  window_->TrackHistory = true;
  window_->AllCollapse->trigger();
  EXPECT_FALSE(window_->CollapsingAll);
  EXPECT_TRUE(window_->History.Entries().isEmpty());  // the change is not recorded
  EXPECT_EQ(Topics().FieldNamed("ID").AsInteger(), 1);
  EXPECT_EQ(window_->TopicTree->currentItem(), window_->TopicTree->FindNode("1"));
  // Topic 1 has no content, so a refreshed editor would be empty; the tab image below does follow
  // topic 1.
  EXPECT_TRUE(window_->TutorEditor->Text().startsWith("Nested words"));
  EXPECT_EQ(window_->TabImage(window_->ExamplePage), app::kTabImageText);  // the top topic's example
  EXPECT_FALSE(window_->TopicTree->FindNode("1")->isExpanded());
}

TEST_F(CollapseAllTest, ExpandAllOpensEveryLevel) {
  window_->AllExpand->trigger();
  EXPECT_TRUE(window_->TopicTree->FindNode("1")->isExpanded());
  EXPECT_TRUE(window_->TopicTree->FindNode("2")->isExpanded());
}

}  // namespace
