// A main window over engine tables on a fresh copy of the sample knowledge
// base, with scripted dialogs and a settings store of its own; the window
// can be closed and started again on the same folder and settings.
#pragma once

#include <gtest/gtest.h>

#include "db_tree_view.h"
#include "kelmar_backend.h"
#include "kelmar_table.h"
#include "sample_writer.h"
#include "temp_dir.h"
#include "window_fixture.h"

namespace app_test {

class SampleWindowFixture : public WindowFixture {
 protected:
  SampleWindowFixture() { kbtool::WriteSampleKnowledgeBase(dir_.path(), false); }

  QString Folder() const { return QString::fromStdString(dir_.path()) + "/"; }
  void OpenWindow() {
    app::TMainWindowSetup setup;
    setup.Tables = &backend_;
    setup.Dialogs = &dialogs_;
    setup.Settings = &settings_;
    setup.DataFolder = Folder();
    window_ = std::make_unique<app::TMainWindow>(setup);
    window_->show();
  }
  // Closes the window as the user does, then starts a new one.
  void RestartWindow() {
    ASSERT_TRUE(window_->close());
    window_.reset();
    OpenWindow();
  }
  void Select(int id) {
    QTreeWidgetItem* node = window_->TopicTree->FindNode(QString::number(id));
    ASSERT_NE(node, nullptr) << "topic " << id;
    window_->TopicTree->setCurrentItem(node);
  }
  int CurrentId() const { return window_->TopicsTable->FieldNamed("ID").AsInteger(); }
  // An empty table in folder shaped like the topics table, with its indexes,
  // but without its Code field.
  static void CreateTopicsTableWithoutCode(const std::string& folder, const std::string& name) {
    kelmar::TKELMARTable t;
    t.SetDatabaseName(folder + "/");
    t.SetTableName(name);
    platform::TFieldDefs& defs = t.FieldDefs();
    for (const char* field : {"Parent", "ID", "Sequence", "Status"}) defs.Add(field, platform::ftInteger);
    defs.Add("Topic", platform::ftString, 250);
    defs.Add("Notes", platform::ftMemo);
    defs.Add("Modified", platform::ftDate);
    defs.Add("Content", platform::ftMemo);
    defs.Add("Example", platform::ftMemo);
    t.IndexDefs().Add("", "ID", platform::ixPrimary | platform::ixUnique);
    t.IndexDefs().Add("ParentTopic", "Parent;Sequence", platform::ixCaseInsensitive);
    t.CreateTableFromDefs();
  }
  std::string NoMessages() const { return dialogs_.Messages().join("; ").toStdString(); }

  testing_support::TempDir dir_;
  app::TKelmarBackend backend_;
};

}  // namespace app_test
