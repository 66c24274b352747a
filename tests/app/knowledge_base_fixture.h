// The main window on engine tables: a copy of the sample knowledge base in a
// folder of its own, and what the tests need to look at the files behind
// the window's back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db_tree_view.h"
#include "form_fixture.h"
#include "kelmar_backend.h"
#include "kelmar_table.h"
#include "sample_writer.h"
#include "table_check.h"
#include "temp_dir.h"

namespace app_test {

class KnowledgeBaseFixture : public FormFixture {
 protected:
  KnowledgeBaseFixture() { kbtool::WriteSampleKnowledgeBase(dir_.path(), false); }

  QString Folder() const { return QString::fromStdString(dir_.path()) + "/"; }
  std::string File(const std::string& name) const { return dir_.File(name); }

  void OpenWindow() {
    app::TForm1Setup setup;
    setup.Tables = &backend_;
    setup.Dialogs = &dialogs_;
    setup.Settings = &settings_;
    setup.DataFolder = Folder();
    form_ = std::make_unique<app::TForm1>(setup);
    form_->show();
  }
  // As the user closes it: what is pending is posted first.
  void CloseWindow() {
    EXPECT_TRUE(form_->close());
    form_.reset();
  }

  // A table of the folder opened on its own, for reading or changing it.
  void WithTable(const std::string& name, const std::function<void(kelmar::TKELMARTable&)>& use) const {
    kelmar::TKELMARTable table;
    table.SetDatabaseName(dir_.path() + "/");
    table.SetTableName(name);
    table.Open();
    use(table);
    table.Close();
  }

  // Selects the node of a topic, as a click in the tree would.
  void Select(int id) {
    QTreeWidgetItem* node = Node(id);
    ASSERT_NE(node, nullptr) << "topic " << id;
    form_->qvDBTreeView1->setCurrentItem(node);
  }
  QTreeWidgetItem* Node(int id) const { return form_->qvDBTreeView1->FindNode(QString::number(id)); }
  int CurrentTopic() const { return form_->wwTable1->FieldNamed("ID").AsInteger(); }

  // What kbtool check says about a table of the folder: nothing when sound.
  void ExpectSound(const std::string& name) const {
    const std::vector<std::string> problems = kbtool::CheckTable(File(name));
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << name << ":\n" << all;
  }

  testing_support::TempDir dir_;
  app::TKelmarBackend backend_;
};

}  // namespace app_test
