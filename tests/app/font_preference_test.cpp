// The display-font preference on a copy of the sample knowledge base: what
// the texts show after a choice, on later topics, in a new window, and after
// "Use original fonts".
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "db_rich_edit.h"
#include "sample_window_fixture.h"
#include "settings_store.h"

namespace {

constexpr int kTopic = 2;  // has a tutorial and an example
constexpr int kLaterTopic = 3;

using TFonts = std::set<std::pair<QString, int>>;

// Every font the editor's text is shown in.
TFonts Fonts(const ui::TRichEdit& editor) {
  TFonts fonts;
  for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.text().trimmed().isEmpty()) continue;
      const QFont font = fragment.charFormat().font().resolve(editor.document()->defaultFont());
      fonts.insert({font.families().value(0, font.family()), font.pointSize()});
    }
  }
  return fonts;
}

const TFonts kArial14 = {{"Arial", 14}};

class FontPreferenceTest : public app_test::SampleWindowFixture {
 protected:
  FontPreferenceTest() { OpenWindow(); }
  TFonts Tutor() const { return Fonts(*window_->TutorEditor); }
  TFonts Example() const { return Fonts(*window_->ExampleEditor); }
  void ChooseArial14() {
    dialogs_.FontAnswers = {QFont("Arial", 14)};
    window_->tbtnNewFont->click();
  }
};

TEST_F(FontPreferenceTest, Arial14ShowsAtOnceOnEveryLaterTopicAndInANewWindow) {
  Select(kTopic);
  ASSERT_FALSE(Tutor().empty());
  ASSERT_NE(Tutor(), kArial14);
  ASSERT_FALSE(Example().empty());
  ChooseArial14();
  EXPECT_EQ(Tutor(), kArial14);
  EXPECT_EQ(Example(), kArial14);
  Select(kLaterTopic);
  EXPECT_EQ(Tutor(), kArial14);
  EXPECT_EQ(window_->NotesEditor->font().family(), "Arial");
  EXPECT_EQ(window_->NotesEditor->font().pointSize(), 14);

  RestartWindow();
  EXPECT_EQ(window_->PrefFontName, "Arial");
  EXPECT_EQ(window_->PrefFontSize, 14);
  EXPECT_EQ(Tutor(), kArial14);  // the first topic shown
  Select(kTopic);
  EXPECT_EQ(Tutor(), kArial14);
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
}

TEST_F(FontPreferenceTest, AfterUseOriginalFontsTheNextTopicShowsItsOwnFonts) {
  Select(kTopic);
  const TFonts own = Tutor();
  ChooseArial14();
  window_->tbtnCancelFont->click();
  const ui::TSettingsKey key = settings_.OpenKey("Fonts", false);
  EXPECT_EQ(key.ReadInteger("Size"), 0);
  EXPECT_EQ(key.ReadString("Name"), "");
  Select(kLaterTopic);
  Select(kTopic);
  EXPECT_EQ(Tutor(), own);
}

}  // namespace
