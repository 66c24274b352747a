// The start-up on a damaged data folder, as the program starts: the splash
// window first, the Qt dialogs, a person answering every box with Escape.
// Each failure shows its own message, in a box that outlives the splash
// going, and leaves a window whose File commands work.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "app_paths.h"
#include "app_test_support.h"
#include "db_tree_view.h"
#include "kelmar_backend.h"
#include "main_window.h"
#include "quillon_application.h"
#include "sample_writer.h"
#include "settings_store.h"
#include "splash.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the person at the screen: a box is recorded and answered
// with Escape's button (Cancel, or a lone OK), or with its default button
// when it has one and PressDefault is set; a file dialog is given
// FileAnswer.
class TUser {
 public:
  TUser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start(10);
  }

  QStringList Boxes;
  // Boxes that ran while the splash window was still up or was their parent.
  int BoxesOverTheSplash = 0;
  QString FileAnswer;
  bool PressDefault = false;

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      Boxes << box->text();
      bool splashUp = app::SplashWindow != nullptr;
      for (QWidget* widget : QApplication::topLevelWidgets())
        splashUp |= qobject_cast<app::TSplash*>(widget) != nullptr;
      for (QWidget* p = box->parentWidget(); p; p = p->parentWidget())
        splashUp |= qobject_cast<app::TSplash*>(p) != nullptr;
      if (splashUp) ++BoxesOverTheSplash;
      if (QAbstractButton* answer = Choice(*box)) return answer->click();
      return box->reject();
    }
    if (auto* files = qobject_cast<QFileDialog*>(modal)) {
      files->selectFile(FileAnswer);
      static_cast<QDialog*>(files)->accept();  // as the Open button does
    }
  }

  // Never the box's Show Details button, which answers nothing.
  QAbstractButton* Choice(QMessageBox& box) const {
    QPushButton* chosen = box.defaultButton();
    if (PressDefault && chosen && box.buttonRole(chosen) == QMessageBox::AcceptRole) return chosen;
    if (box.escapeButton()) return box.escapeButton();
    for (QAbstractButton* button : box.buttons())
      if (box.buttonRole(button) != QMessageBox::ActionRole) return button;
    return nullptr;
  }

  QTimer timer_;
};

void Settle() {
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Which step of the start-up fails, and so what the engine has to say.
enum class TFailingStep { fsOpenTopics, fsOpenBookmarks, fsCreateBookmarks };

std::string EngineMessage(TFailingStep step, const QString& folder) {
  app::TKelmarBackend backend;
  try {
    if (step == TFailingStep::fsCreateBookmarks) {
      backend.CreateBookmarkTable(folder);
    } else {
      const bool topics = step == TFailingStep::fsOpenTopics;
      std::unique_ptr<platform::TDataSet> table = topics ? backend.MakeTopicsTable() : backend.MakeBookmarkTable();
      backend.SetLocation(*table, folder, topics ? "Delphi-E.DAT" : "Bookmark.DAT");
      table->Open();
      table->Close();
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

struct TStartupFailure {
  const char* Name;
  std::function<void(const fs::path& folder)> Damage;
  TFailingStep Step;
  // The first box's text starts with this when the repair is offered;
  // else it is the engine's message.
  const char* Offer;
  // The offer accepted: how the second box, the repair's report, starts.
  const char* Report;
  bool TopicsOpen;
};

const TStartupFailure kFailures[] = {
    {"MissingIndex", [](const fs::path& f) { fs::remove(f / "Delphi-E.IDX"); }, TFailingStep::fsOpenTopics, nullptr,
     nullptr, false},
    {"MissingBlobFile", [](const fs::path& f) { fs::remove(f / "Delphi-E.BLB"); }, TFailingStep::fsOpenTopics, nullptr,
     nullptr, false},
    {"EmptyDataFile", [](const fs::path& f) { fs::resize_file(f / "Delphi-E.DAT", 0); }, TFailingStep::fsOpenTopics,
     nullptr, nullptr, false},
    {"TruncatedIndex", [](const fs::path& f) { fs::resize_file(f / "Delphi-E.IDX", 5000); }, TFailingStep::fsOpenTopics,
     "The knowledge base Delphi-E.DAT is damaged", nullptr, false},
    {"TruncatedIndexRepaired", [](const fs::path& f) { fs::resize_file(f / "Delphi-E.IDX", 5000); },
     TFailingStep::fsOpenTopics, "The knowledge base Delphi-E.DAT is damaged", "Delphi-E.DAT has been repaired.", true},
    {"UnreadableFolder", [](const fs::path& f) { fs::permissions(f, fs::perms::none); },
     TFailingStep::fsCreateBookmarks, nullptr, nullptr, false},
    {"DamagedBookmarkTable",
     [](const fs::path& f) { std::ofstream(f / "Bookmark.DAT", std::ios::binary) << std::string(3000, '\x5A'); },
     TFailingStep::fsOpenBookmarks, nullptr, nullptr, true},
};

TEST(StartupErrorsTest, EachFailureShowsItsMessageOverNoSplashAndLeavesAWorkingWindow) {
  app_test::EnsureApplication();
  app::TQuillonApplication::Instance()->SetDialogs(nullptr);  // the Qt dialogs
  for (const TStartupFailure& failure : kFailures) {
    SCOPED_TRACE(failure.Name);
    testing_support::TempDir dir;
    const fs::path folder(dir.path());
    kbtool::WriteSampleKnowledgeBase(dir.path(), false);
    failure.Damage(folder);
    struct TReadableAgain {
      fs::path Folder;
      ~TReadableAgain() { fs::permissions(Folder, fs::perms::owner_all); }
    } readableAgain{folder};
    if (failure.Step == TFailingStep::fsCreateBookmarks && geteuid() == 0) {
      std::cout << "[ SKIPPED  ] " << failure.Name << ": an unreadable folder is readable to root\n";
      continue;
    }
    const QString kbFolder = QString::fromStdString(dir.path()) + "/";
    const std::string engineMessage = EngineMessage(failure.Step, kbFolder);
    ASSERT_FALSE(engineMessage.empty());

    // As the program starts.
    TUser user;
    user.PressDefault = failure.Report != nullptr;
    QTemporaryDir settingsDir;
    ui::TSettingsStore settings(settingsDir.path());
    app::TKelmarBackend tables;
    app::TMainWindowSetup setup;
    setup.Tables = &tables;
    setup.Settings = &settings;
    app::SetExecutableFolderOverride(kbFolder);
    QPointer<app::TSplash> splash = new app::TSplash;
    app::SplashWindow = splash;
    splash->ShowNow();
    {
      app::TMainWindow window(setup);
      window.showMaximized();
      window.activateWindow();
      Settle();
      app::SetExecutableFolderOverride("");

      ASSERT_EQ(user.Boxes.size(), failure.Report ? 2 : 1) << user.Boxes.join("; ").toStdString();
      if (failure.Offer) {
        EXPECT_TRUE(user.Boxes[0].startsWith(failure.Offer)) << user.Boxes[0].toStdString();
      } else {
        EXPECT_EQ(user.Boxes[0].toStdString(), engineMessage);
      }
      if (failure.Report) {
        EXPECT_TRUE(user.Boxes[1].startsWith(failure.Report)) << user.Boxes[1].toStdString();
      }
      user.PressDefault = false;
      EXPECT_EQ(user.BoxesOverTheSplash, 0);
      EXPECT_TRUE(splash.isNull());
      EXPECT_TRUE(window.isVisible());
      EXPECT_EQ(window.TopicsTable->Active(), failure.TopicsOpen);

      // The window works: New makes a knowledge base, Open shows a sound one.
      EXPECT_TRUE(window.FileNew->isEnabled());
      EXPECT_TRUE(window.FileOpen->isEnabled());
      testing_support::TempDir fresh, sound;
      user.Boxes.clear();
      user.FileAnswer = QString::fromStdString(fresh.File("Fresh.dat"));
      window.FileNew->trigger();
      EXPECT_TRUE(user.Boxes.isEmpty()) << user.Boxes.join("; ").toStdString();
      ASSERT_TRUE(window.TopicsTable->Active());
      EXPECT_EQ(window.TopicsTable->RecordCount(), 1);
      kbtool::WriteSampleKnowledgeBase(sound.path(), false);
      user.FileAnswer = QString::fromStdString(sound.File("Delphi-E.DAT"));
      window.FileOpen->trigger();
      EXPECT_TRUE(user.Boxes.isEmpty()) << user.Boxes.join("; ").toStdString();
      ASSERT_TRUE(window.TopicsTable->Active());
      EXPECT_GT(window.TopicTree->topLevelItemCount(), 0);
      EXPECT_TRUE(window.close());
    }
    delete splash.data();
    app::SplashWindow = nullptr;
  }
}

}  // namespace
