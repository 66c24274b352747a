// A main window over in-memory tables, with scripted dialogs and a settings
// store of its own.
#pragma once

#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include "app_test_support.h"
#include "format_bar.h"
#include "db_rich_edit.h"
#include "dialog_provider.h"
#include "main_window.h"
#include "quillon_application.h"
#include "settings_store.h"
#include "status_panels.h"

namespace app_test {

// Sets up the application, scripted dialogs and in-memory tables, and leaves it to the test to
// call CreateForm, so that tables and answers can be prepared first. The form works with pointers
// to the fixture's members, so the destructor destroys it before it takes the dialogs away from
// the application.
class FormFixture : public testing::Test {
 protected:
  FormFixture() {
    EnsureApplication();
    app::TQuillonApplication::Instance()->SetDialogs(&dialogs_);
    tables_.ExistingTables = {"delphi-e.dat", "bookmark.dat"};
  }
  ~FormFixture() override {
    form_.reset();
    app::TQuillonApplication::Instance()->SetDialogs(nullptr);
  }

  void CreateForm() {
    app::TMainWindowSetup setup;
    setup.Tables = &tables_;
    setup.Dialogs = &dialogs_;
    setup.Settings = &settings_;
    setup.DataFolder = QStringLiteral("/kb/");
    form_ = std::make_unique<app::TMainWindow>(setup);
  }
  void CreateAndShowForm() {
    CreateForm();
    form_->show();
  }
  // Needs a created form. The cast is unchecked and relies on the form's tables coming from
  // tables_.
  test::TMemoryDataSet& Topics() const { return static_cast<test::TMemoryDataSet&>(*form_->TopicsTable); }
  QString Panel(int index) const { return form_->StatusPanels->Text(index); }

  QTemporaryDir settingsDir_;
  // Initialised from settingsDir_, which therefore has to stay declared above it.
  ui::TSettingsStore settings_{settingsDir_.path()};
  ui::TScriptedDialogProvider dialogs_;
  TMemoryBackend tables_;
  std::unique_ptr<app::TMainWindow> form_;
};

}  // namespace app_test
