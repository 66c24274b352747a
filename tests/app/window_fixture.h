// A main window over in-memory tables, with scripted dialogs and a settings
// store of its own.
#pragma once

#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include "app_test_support.h"
#include "db_rich_edit.h"
#include "dialog_provider.h"
#include "format_bar.h"
#include "main_window.h"
#include "quillon_application.h"
#include "settings_store.h"
#include "status_panels.h"

namespace app_test {

class WindowFixture : public testing::Test {
 protected:
  // The application object has to exist before Instance() is used. It then holds a plain pointer
  // to dialogs_, which the destructor takes back.
  WindowFixture() {
    EnsureApplication();
    app::TQuillonApplication::Instance()->SetDialogs(&dialogs_);
    tables_.ExistingTables = {"delphi-e.dat", "bookmark.dat"};
  }
  // The window goes first, while the tables, dialogs and settings it was set up with still exist.
  // Only then is the application's pointer to dialogs_ cleared, before that member is destroyed.
  ~WindowFixture() override {
    window_.reset();
    app::TQuillonApplication::Instance()->SetDialogs(nullptr);
  }

  void CreateWindow() {
    app::TMainWindowSetup setup;
    setup.Tables = &tables_;
    setup.Dialogs = &dialogs_;
    setup.Settings = &settings_;
    setup.DataFolder = QStringLiteral("/kb/");
    window_ = std::make_unique<app::TMainWindow>(setup);
  }
  void CreateAndShowWindow() {
    CreateWindow();
    window_->show();
  }
  // An unchecked cast: it holds only while the window's tables are the in-memory ones from
  // tables_.
  test::TMemoryDataSet& Topics() const { return static_cast<test::TMemoryDataSet&>(*window_->TopicsTable); }
  QString Panel(int index) const { return window_->StatusPanels->Text(index); }

  // Declared before settings_, whose initializer takes its path.
  QTemporaryDir settingsDir_;
  ui::TSettingsStore settings_{settingsDir_.path()};
  ui::TScriptedDialogProvider dialogs_;
  TMemoryBackend tables_;
  std::unique_ptr<app::TMainWindow> window_;
};

}  // namespace app_test
