/*
 * Checks the conversion of bar-separated file filters to Qt's form, and the scripted dialogs that
 * replace real ones in tests. Those hand out prepared answers in order, keep a record of what was
 * asked, and cancel whatever has no answer left.
 */
#include "dialog_provider.h"

#include <gtest/gtest.h>

namespace {

using ui::QtFileFilter;
using ui::TScriptedDialogProvider;

// Text and pattern alternate between the bars. A pattern already shown in the text, as in "All
// Files (*.*)", is not repeated, and a text without a pattern gives no filter.
TEST(QtFileFilterTest, BarPairsBecomeQtFilters) {
  struct {
    const char* Bar;
    const char* Qt;
  } cases[] = {
      {"Orba Quillon Files|*.dat|All Files (*.*)|*.*", "Orba Quillon Files (*.dat);;All Files (*.*)"},
      {"Rich-text files|*.rtf", "Rich-text files (*.rtf)"},
      {"Pictures|*.png;*.bmp", "Pictures (*.png *.bmp)"},
      {"Dangling description", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QtFileFilter(c.Bar), c.Qt) << c.Bar;
}

TEST(ScriptedDialogProviderTest, AnswersInOrderAndRecordsTheQuestions) {
  TScriptedDialogProvider dialogs;
  // Open and save questions draw from the same queue, where nullopt plays a cancelled dialog.
  dialogs.FileAnswers = {QString("/kb/Patterns.dat"), std::nullopt};
  EXPECT_EQ(dialogs.OpenFileName(nullptr, {"Open", "A|*.a", "*.dat", ""}), QString("/kb/Patterns.dat"));
  EXPECT_EQ(dialogs.SaveFileName(nullptr, {"New", "B|*.b", "db", ""}), std::nullopt);
  ASSERT_EQ(dialogs.Questions().size(), 2u);
  EXPECT_EQ(dialogs.Questions()[0].Kind, TScriptedDialogProvider::TDialogKind::dkOpen);
  EXPECT_EQ(dialogs.Questions()[0].File.DefaultExt, "*.dat");
  EXPECT_EQ(dialogs.Questions()[1].Kind, TScriptedDialogProvider::TDialogKind::dkSave);
}

TEST(ScriptedDialogProviderTest, UnscriptedQuestionsAreCancelled) {
  TScriptedDialogProvider dialogs;
  EXPECT_EQ(dialogs.OpenFileName(nullptr, {}), std::nullopt);
  EXPECT_EQ(dialogs.ChooseFont(nullptr, QFont()), std::nullopt);
  EXPECT_EQ(dialogs.ChooseColor(nullptr, Qt::red), std::nullopt);
  EXPECT_EQ(dialogs.MessageBox(nullptr, ui::TMessageKind::mkWarning, "c", "Sure?", ui::mbYes | ui::mbCancel),
            ui::mbCancel);
  // With OK as the only button there is no cancel to return, so OK is the answer.
  EXPECT_EQ(dialogs.MessageBox(nullptr, ui::TMessageKind::mkError, "c", "Failed", ui::mbOK), ui::mbOK);
  EXPECT_EQ(dialogs.Messages(), (QStringList{"Sure?", "Failed"}));
}

}  // namespace
