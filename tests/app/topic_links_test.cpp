// Topic links in the Tutor editor, the Prior and Next walk, and the history
// emptied by File > Open.
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_rich_edit.h"
#include "db_tree_view.h"
#include "link_opener.h"
#include "window_fixture.h"

namespace {

using app_test::AddTopic;
using Bytes = std::vector<std::uint8_t>;

// Wraps the text in a minimal RTF document. Nothing is escaped, so the text must not contain
// braces or backslashes.
Bytes Rtf(const std::string& text) {
  const std::string rtf = "{\\rtf1\\ansi " + text + "}";
  return Bytes(rtf.begin(), rtf.end());
}

// Topic 1 links to every other topic, to itself, to a topic that is not
// there, to no number and, in other letter case, to topic 2.
const char kLinks[] =
    "Go to www.quillon/2 or www.quillon/3, stay at www.quillon/1, miss www.quillon/99, "
    "fail at www.quillon/abc or open WWW.Quillon/2.";

// Topic 1 is the only one with links, in its Tutor text, example and notes alike. The desktop's
// opener is replaced by one that records the address, so a test can tell a jump inside the window
// from a link handed outside, and no browser starts.
class TopicLinksTest : public app_test::WindowFixture {
 protected:
  void SetUp() override {
    auto& t = *tables_.Topics;
    AddTopic(t, {0, 1, 1, 1, "Links", Rtf(kLinks), "See www.quillon/2 here", "Mine: www.quillon/3"});
    AddTopic(t, {0, 2, 2, 1, "Second", Rtf("Second words"), "", ""});
    AddTopic(t, {0, 3, 3, 1, "Third", Rtf("Third words"), "", ""});
    previousOpener_ = ui::SetUrlOpener([this](const QUrl& url) {
      opened_.push_back(url.toString().toStdString());
      return true;
    });
    CreateAndShowWindow();
  }
  // The replacement holds a pointer to this fixture, so the previous opener must be back before
  // the fixture is destroyed.
  void TearDown() override { ui::SetUrlOpener(std::move(previousOpener_)); }

  int CurrentId() const { return Topics().FieldNamed("ID").AsInteger(); }
  void Select(int id) { window_->TopicTree->setCurrentItem(window_->TopicTree->FindNode(QString::number(id))); }
  // A press and release on the link with this text, as the user clicks it.
  void ClickLink(ui::TRichEdit& editor, const QString& text) {
    for (const ui::TDocumentLink& link : editor.Links()) {
      if (link.Text != text) continue;
      QTest::mouseClick(editor.viewport(), Qt::LeftButton, Qt::NoModifier, editor.LinkRect(link).center());
      // Leaves at once, because the click may have loaded another topic, and the remaining links
      // would belong to the old text.
      return;
    }
    ADD_FAILURE() << "no link " << text.toStdString();
  }
  void ClickTutorLink(const QString& text) {
    // The other topics have no links, so topic 1 must be on display first.
    Select(1);
    ClickLink(*window_->TutorEditor, text);
  }
  bool PriorEnabled() const { return window_->tbtnLinkPrior->isEnabled(); }
  bool NextEnabled() const { return window_->tbtnLinkNext->isEnabled(); }
  QStringList History() const { return window_->History.Entries(); }

  ui::TUrlOpener previousOpener_;
  std::vector<std::string> opened_;
};

TEST_F(TopicLinksTest, FollowingALinkJumpsToTheTargetAndRecordsItOnce) {
  ClickTutorLink("www.quillon/3");
  EXPECT_EQ(CurrentId(), 3);
  EXPECT_TRUE(window_->TutorEditor->Text().startsWith("Third words"));
  // Only the target is recorded, not the topic the link was followed from. Prior is nevertheless
  // enabled with this single entry.
  EXPECT_EQ(History(), QStringList{"3"});
  EXPECT_EQ(window_->History.Index(), 0);
  EXPECT_TRUE(PriorEnabled());
  EXPECT_FALSE(NextEnabled());
  EXPECT_TRUE(window_->TrackHistory);
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join("; ").toStdString();
}

TEST_F(TopicLinksTest, ALinkToTheShownTopicOrToNoTopicRecordsTheShownTopic) {
  ClickTutorLink("www.quillon/1");
  ClickLink(*window_->TutorEditor, "www.quillon/1");
  // The topic does not change, but each click still adds an entry; repeated entries are not
  // merged.
  EXPECT_EQ(History(), (QStringList{"1", "1"}));
  ClickLink(*window_->TutorEditor, "www.quillon/99");
  EXPECT_EQ(CurrentId(), 1);
  // The missing topic 99 leaves topic 1 current, and it is the shown topic that is recorded, not
  // the number in the link.
  EXPECT_EQ(History(), (QStringList{"1", "1", "1"}));
  EXPECT_EQ(window_->History.Index(), 2);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(TopicLinksTest, ANonNumericLinkShowsTheIntegerMessageAndMovesNothing) {
  ClickTutorLink("www.quillon/abc");
  // The number is converted before anything else takes effect, so a failure leaves topic, history
  // and tracking as they were.
  EXPECT_EQ(dialogs_.Messages(), QStringList{"'abc' is not a valid integer value"});
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_TRUE(History().isEmpty());
  EXPECT_FALSE(PriorEnabled());
  EXPECT_FALSE(window_->TrackHistory);  // until the next click in the tree
  EXPECT_TRUE(opened_.empty());
}

TEST_F(TopicLinksTest, OtherLinksGoToTheDesktopsOpener) {
  Select(1);
  struct {
    ui::TRichEdit* Editor;
    QWidget* Page;
    const char* Link;
    const char* Url;
  } cases[] = {
      {window_->TutorEditor, window_->TutorPage, "WWW.Quillon/2", "http://www.quillon/2"},
      {window_->ExampleEditor, window_->ExamplePage, "www.quillon/2", "http://www.quillon/2"},
      {window_->NotesEditor, window_->NotesPage, "www.quillon/3", "http://www.quillon/3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Link);
    opened_.clear();
    // The editor's page must be in front, or the click would go to an editor that is not visible.
    window_->TextPages->setCurrentWidget(c.Page);
    ClickLink(*c.Editor, c.Link);
    EXPECT_EQ(opened_, std::vector<std::string>{c.Url});
    EXPECT_EQ(CurrentId(), 1);
  }
  EXPECT_TRUE(History().isEmpty());
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join("; ").toStdString();
}

TEST_F(TopicLinksTest, WithOneEntryPriorAndNextStayOnItAndDisableThemselves) {
  ClickTutorLink("www.quillon/2");
  // There is nowhere to go back to, so the index stays 0; the step only turns Prior off and Next
  // on.
  window_->actPrior->trigger();
  EXPECT_EQ(CurrentId(), 2);
  EXPECT_EQ(window_->History.Index(), 0);
  EXPECT_FALSE(PriorEnabled());
  EXPECT_TRUE(NextEnabled());
  window_->actNext->trigger();
  EXPECT_EQ(CurrentId(), 2);
  EXPECT_EQ(window_->History.Index(), 0);
  EXPECT_TRUE(PriorEnabled());
  EXPECT_FALSE(NextEnabled());
  EXPECT_EQ(History(), QStringList{"2"});
}

TEST_F(TopicLinksTest, ANewTopicAfterPriorPriorIsAddedAtTheEnd) {
  window_->TrackHistory = true;
  Select(2);
  Select(3);
  Select(1);  // history 2, 3, 1
  window_->actPrior->trigger();
  window_->actPrior->trigger();
  EXPECT_EQ(CurrentId(), 2);
  EXPECT_FALSE(PriorEnabled());
  EXPECT_TRUE(NextEnabled());
  // The index stands at 0 of 2, 3, 1. The new entry goes to the end and the index jumps to 3; the
  // entries ahead of the old position are not cut off.
  Select(3);
  EXPECT_EQ(History(), (QStringList{"2", "3", "1", "3"}));
  EXPECT_EQ(window_->History.Index(), 3);
  EXPECT_TRUE(PriorEnabled());
  EXPECT_FALSE(NextEnabled());
}

TEST_F(TopicLinksTest, AfterTheFirstClickInTheTreeKeyboardMovesAreRecorded) {
  ui::TDBTreeView& tree = *window_->TopicTree;
  // The key press below needs the tree to have the focus.
  tree.setFocus();
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(tree.FindNode("2")).center());
  // The click switched tracking on without recording topic 2, so the key press gives the first
  // entry.
  EXPECT_TRUE(History().isEmpty());
  QTest::keyClick(&tree, Qt::Key_Down);
  EXPECT_EQ(CurrentId(), 3);
  EXPECT_EQ(History(), QStringList{"3"});
}

// Open empties the history whether a file is chosen or not; neither button
// is left pointing outside the empty list.
TEST_F(TopicLinksTest, OpenEmptiesTheHistoryAndDisablesBothButtons) {
  // The first round cancels the file dialog and the second chooses a file.
  for (const std::optional<QString>& answer :
       {std::optional<QString>(), std::optional<QString>("/other/Patterns.dat")}) {
    SCOPED_TRACE(answer.value_or("cancelled").toStdString());
    window_->TrackHistory = true;
    Select(2);
    Select(3);
    Select(1);
    // From 2, 3, 1 one step back gives index 1, the middle entry. Both buttons are then enabled,
    // so finding them disabled afterwards must be the work of Open.
    window_->actPrior->trigger();
    ASSERT_TRUE(PriorEnabled() && NextEnabled());
    dialogs_.FileAnswers = {answer};
    window_->FileOpen->trigger();
    EXPECT_TRUE(History().isEmpty());
    EXPECT_EQ(window_->History.Index(), 0);
    EXPECT_FALSE(PriorEnabled());
    EXPECT_FALSE(NextEnabled());
    window_->tbtnLinkPrior->click();  // a disabled button does nothing
    EXPECT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join("; ").toStdString();
  }
  const ui::TScriptedDialogProvider::TQuestion& open = dialogs_.Questions().back();
  EXPECT_EQ(open.File.Filter, "Orba Quillon Files|*.dat|All Files (*.*)|*.*");
  // The chosen path is split into folder, with its closing slash, and file name.
  EXPECT_EQ(tables_.Calls.back(), "SetLocation /other/ Patterns.dat");
  EXPECT_TRUE(window_->TopicsTable->Active());
  // Topic 3 was current before Open, so topic 1 here comes from the reopening.
  EXPECT_EQ(CurrentId(), 1);  // the reopened table shows its first topic
}

}  // namespace
