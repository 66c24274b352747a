// The window on a copy of the sample knowledge base, with what the tests of
// commands that change tables need: the tables read behind the window's
// back and kbtool's check of them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kelmar_table.h"
#include "sample_window_fixture.h"
#include "table_check.h"

namespace app_test {

class KnowledgeBaseFixture : public SampleWindowFixture {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  // As the user closes it: what is pending is posted first.
  void CloseWindow() {
    EXPECT_TRUE(window_->close());
    window_.reset();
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

  QTreeWidgetItem* Node(int id) const { return window_->TopicTree->FindNode(QString::number(id)); }

  // What kbtool check says about a table of the folder: nothing when sound.
  void ExpectSound(const std::string& name) const {
    const std::vector<std::string> problems = kbtool::CheckTable(File(name));
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << name << ":\n" << all;
  }
};

}  // namespace app_test
