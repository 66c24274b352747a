/*
 * Checks how bar-separated file filters are converted to Qt's form, and how two dialog providers
 * answer: one from queues filled by the test, one by running real Qt dialogs. The scripted tests
 * fill the queues, ask, then read back the questions and messages that were recorded. A modal Qt
 * dialog blocks its caller in an event loop of its own, so those tests queue a zero-delay timer
 * before the call, and the timer acts on the dialog from inside that loop. The Qt tests call
 * EnsureApplication first, since widgets need a QApplication.
 */
#include "dialog_provider.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

#include "ui_test_support.h"

namespace {

using ui::QtFileFilter;
using ui::TScriptedDialogProvider;

// The input alternates description and pattern, split at bars. Qt reads the patterns from the
// parentheses and separates them by spaces, so "*.png;*.bmp" becomes "(*.png *.bmp)". A
// description that already ends in its pattern, such as "All Files (*.*)", gets no second pair of
// parentheses, and one without a pattern yields no filter.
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
  // Open and save questions draw on this one queue: the path goes to OpenFileName, the nullopt, a
  // cancelled dialog, to SaveFileName.
  dialogs.FileAnswers = {QString("/kb/Patterns.dat"), std::nullopt};
  EXPECT_EQ(dialogs.OpenFileName(nullptr, {"Open", "A|*.a", "*.dat", ""}), QString("/kb/Patterns.dat"));
  EXPECT_EQ(dialogs.SaveFileName(nullptr, {"New", "B|*.b", "db", ""}), std::nullopt);
  // Fatal on purpose, because the checks below index into the list.
  ASSERT_EQ(dialogs.Questions().size(), 2u);
  EXPECT_EQ(dialogs.Questions()[0].Kind, TScriptedDialogProvider::TDialogKind::dkOpen);
  // The extension is recorded as it was passed, with its "*." still on.
  EXPECT_EQ(dialogs.Questions()[0].File.DefaultExt, "*.dat");
  EXPECT_EQ(dialogs.Questions()[1].Kind, TScriptedDialogProvider::TDialogKind::dkSave);
}

TEST(ScriptedDialogProviderTest, UnscriptedQuestionsAreCancelled) {
  TScriptedDialogProvider dialogs;
  EXPECT_EQ(dialogs.OpenFileName(nullptr, {}), std::nullopt);
  EXPECT_EQ(dialogs.ChooseFont(nullptr, QFont()), std::nullopt);
  EXPECT_EQ(dialogs.ChooseColor(nullptr, Qt::red), std::nullopt);
  // With nothing queued, a message box answers Cancel if that button is offered; the next one
  // offers only OK and so gets OK.
  EXPECT_EQ(dialogs.MessageBox(nullptr, ui::TMessageKind::mkWarning, "c", "Sure?", ui::mbYes | ui::mbCancel),
            ui::mbCancel);
  EXPECT_EQ(dialogs.MessageBox(nullptr, ui::TMessageKind::mkError, "c", "Failed", ui::mbOK), ui::mbOK);
  // The file, font and colour questions above leave no entry among the messages.
  EXPECT_EQ(dialogs.Messages(), (QStringList{"Sure?", "Failed"}));
}

TEST(ScriptedDialogProviderTest, AskAnswersButtonIndexesAndProgressIsRecorded) {
  TScriptedDialogProvider dialogs;
  // Index 0 fits the three buttons below, 7 does not; the third question finds the queue empty.
  dialogs.AskAnswers = {0, 7};
  const ui::TMessageRequest offer{ui::TMessageKind::mkWarning, "c", "Mend it?", "why", {"Mend", "Later", "Cancel"}};
  EXPECT_EQ(dialogs.Ask(nullptr, offer), 0);
  EXPECT_EQ(dialogs.Ask(nullptr, offer), 2);  // out of range: the last
  EXPECT_EQ(dialogs.Ask(nullptr, offer), 2);  // none queued: the last
  // With no buttons listed the answer is 0, not the -1 that "last index" would give for an empty
  // list.
  EXPECT_EQ(dialogs.Ask(nullptr, {ui::TMessageKind::mkInformation, "c", "Done", "", {}}), 0);
  {
    // The percentages are kept by the provider, so they can still be read after the progress
    // object is destroyed at the end of this block.
    const std::unique_ptr<ui::TProgressDialog> progress = dialogs.ShowProgress(nullptr, "Mending", "Mending a...");
    progress->SetPercent(40);
    progress->SetPercent(100);
  }
  EXPECT_EQ(dialogs.ProgressPercents, (std::vector<int>{40, 100}));
  // Four Ask calls and one ShowProgress make five, which puts the progress entry at index 4.
  ASSERT_EQ(dialogs.Questions().size(), 5u);
  EXPECT_EQ(dialogs.Questions()[0].Details, "why");
  EXPECT_EQ(dialogs.Questions()[0].ButtonCaptions, (QStringList{"Mend", "Later", "Cancel"}));
  EXPECT_EQ(dialogs.Questions()[4].Kind, TScriptedDialogProvider::TDialogKind::dkProgress);
  EXPECT_EQ(dialogs.Questions()[4].Text, "Mending a...");
  EXPECT_EQ(dialogs.Messages(), (QStringList{"Mend it?", "Mend it?", "Mend it?", "Done"}));
}

// Runs act on the first message box on screen once the box runs.
void WhenTheBoxRuns(std::function<void(QMessageBox&)> act) {
  // The timer fires only once an event loop runs, so this must be called before the blocking call.
  // The lambda holds its own copy of act because this function has returned by then.
  QTimer::singleShot(0, [act] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return act(*box);
    ADD_FAILURE() << "no message box on screen";
  });
}

// A parent that goes while its dialog runs (the splash window closes itself
// when a dialog takes the activation from it) takes the dialog with it; the
// provider answers as for a dialog closed without a choice.
TEST(QtDialogProviderTest, ADialogWhoseParentGoesWhileItRunsAnswersCancel) {
  ui_test::EnsureApplication();
  ui::TQtDialogProvider dialogs;
  using TCancelled = std::function<bool(QWidget*)>;
  // Each entry runs one dialog on the given parent and returns true if the answer was that of a
  // cancelled dialog.
  const struct {
    const char* Dialog;
    TCancelled Cancelled;
  } cases[] = {
      {"message box",
       [&](QWidget* p) {
         return dialogs.MessageBox(p, ui::TMessageKind::mkError, "c", "Failed", ui::mbOK | ui::mbCancel) ==
                ui::mbCancel;
       }},
      {"ask",
       [&](QWidget* p) {
         // Index 1 is "No", the last button, which stands for closing without a choice.
         return dialogs.Ask(p, {ui::TMessageKind::mkWarning, "c", "Mend?", "", {"Mend", "No"}}) == 1;
       }},
      {"open",
       [&](QWidget* p) {
         return !dialogs.OpenFileName(p, {"Open", "A|*.a", "", ""});
       }},
      {"save",
       [&](QWidget* p) {
         return !dialogs.SaveFileName(p, {"Save", "A|*.a", "a", "x.a"});
       }},
      {"font", [&](QWidget* p) { return !dialogs.ChooseFont(p, QFont()); }},
      {"color", [&](QWidget* p) { return !dialogs.ChooseColor(p, Qt::red); }},
      {"print",
       [&](QWidget* p) {
         QPrinter printer;
         return !dialogs.SetUpPrinter(p, printer);
       }},
  };
  for (const auto& c : cases) {
    // The QPointer turns null when the widget is deleted, which the last check of the loop relies
    // on.
    QPointer<QWidget> parent = new QWidget;
    parent->show();
    // Holding c by reference works because the timer fires inside the Cancelled call of the same
    // round.
    QTimer::singleShot(0, [parent, &c] {
      EXPECT_NE(QApplication::activeModalWidget(), nullptr) << c.Dialog;
      delete parent.data();
    });
    EXPECT_TRUE(c.Cancelled(parent)) << c.Dialog;
    EXPECT_TRUE(parent.isNull()) << c.Dialog;
  }
}

TEST(QtDialogProviderTest, AskAnswersTheIndexOfTheButtonPressed) {
  ui_test::EnsureApplication();
  ui::TQtDialogProvider dialogs;
  const ui::TMessageRequest offer{ui::TMessageKind::mkWarning, "c", "Mend it?", "why", {"Mend", "Later", "Cancel"}};
  for (int pressed = 0; pressed < 3; ++pressed) {
    WhenTheBoxRuns([&offer, pressed](QMessageBox& box) {
      EXPECT_EQ(box.text(), offer.Text);
      EXPECT_EQ(box.detailedText(), offer.Details);
      // The button is found by its caption, so the test does not depend on the order in which the
      // box lists its buttons.
      for (QAbstractButton* button : box.buttons())
        if (button->text() == offer.Buttons[pressed]) return button->click();
      ADD_FAILURE() << "no button " << offer.Buttons[pressed].toStdString();
    });
    EXPECT_EQ(dialogs.Ask(nullptr, offer), pressed);
  }
}

TEST(QtDialogProviderTest, TheProgressDialogIsOnScreenUntilDestroyed) {
  ui_test::EnsureApplication();
  ui::TQtDialogProvider dialogs;
  auto shown = [] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    // The cast gives both return statements the same type, which a lambda with a deduced return
    // type requires.
    return static_cast<QProgressDialog*>(nullptr);
  };
  {
    const std::unique_ptr<ui::TProgressDialog> progress = dialogs.ShowProgress(nullptr, "Mending", "Mending a...");
    QProgressDialog* dialog = shown();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Mending");
    EXPECT_EQ(dialog->labelText(), "Mending a...");
    progress->SetPercent(40);
    EXPECT_EQ(dialog->value(), 40);
  }
  EXPECT_EQ(shown(), nullptr);
}

}  // namespace
