// The window on damaged copies of the sample knowledge base: the engine's
// message is shown, every command still works, a sound knowledge base can
// be opened afterwards, and browsing writes nothing to the damaged files.
// A damaged bookmark table leaves the topics to browse.
#include <QAction>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "format_bar.h"
#include "kelmar_table.h"
#include "sample_window_fixture.h"

namespace {

namespace fs = std::filesystem;

void Overwrite(const fs::path& file, std::streamoff at, std::size_t count) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.is_open()) << file;
  f.seekp(at);
  const std::string junk(count, '\x5A');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

std::string FileBytes(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// What the engine says about the table on its own, without the window:
// the open's failure, or the messages of the memo fields of each topic that
// cannot be read.
struct TEngineView {
  std::string OpenError;                            // empty: the table opens
  std::map<int, std::set<std::string>> MemoErrors;  // topic ID -> messages
  std::vector<int> Ids;
};

TEngineView ReadThroughEngine(const std::string& folder) {
  TEngineView view;
  kelmar::TKELMARTable table;
  table.SetDatabaseName(folder);
  table.SetTableName(kbtool::kSampleTableName);
  table.SetReadOnly(true);
  try {
    table.Open();
  } catch (const std::exception& e) {
    view.OpenError = e.what();
    return view;
  }
  for (table.MoveFirst(); !table.AtEnd(); table.MoveNext()) {
    const int id = table.FieldNamed("ID").AsInteger();
    view.Ids.push_back(id);
    for (const char* memo : {"Content", "Example", "Notes"}) {
      try {
        platform::TField& field = table.FieldNamed(memo);
        if (!field.IsNull()) (void)field.AsString();
      } catch (const std::exception& e) {
        view.MemoErrors[id].insert(e.what());
      }
    }
  }
  table.Close();
  return view;
}

// Every command of the window and its toolbars, as a user might try them
// one after another; the dialogs answer Cancel. The About box is modal and
// has tests of its own. The Notes toolbar's formatting and clipboard buttons
// change the notes, which is writing, not browsing; they have tests of their
// own.
void TryEveryCommand(app::TMainWindow& form) {
  const QList<QAction*> notesToolbar = form.NotesBar->findChildren<QAction*>();
  for (QAction* action : form.findChildren<QAction*>()) {
    if (action == form.FileExit || action == form.HelpAbout || !action->isEnabled()) continue;
    const bool asks = action == form.NotesBar->btnLoad || action == form.NotesBar->btnSave ||
                      action == form.NotesBar->btnPrint || action == form.NotesBar->tbtnClear;
    if (notesToolbar.contains(action) && !asks) continue;
    action->trigger();
  }
  for (QToolButton* button : form.findChildren<QToolButton*>())
    if (button->isEnabled() && !button->defaultAction() && !button->objectName().startsWith("qt_")) button->click();
}

struct TDamage {
  const char* Name;
  std::function<void(const fs::path& base)> Apply;  // base: folder/Delphi-E
  bool TableOpens;
};

const TDamage kDamages[] = {
    {"GarbledDataHeader", [](const fs::path& b) { Overwrite(fs::path(b).replace_extension(".DAT"), 0, 128); }, false},
    {"TruncatedIndex", [](const fs::path& b) { fs::resize_file(fs::path(b).replace_extension(".IDX"), 5000); }, false},
    {"GarbledIndexPages", [](const fs::path& b) { Overwrite(fs::path(b).replace_extension(".IDX"), 2048, 4096); },
     false},
    {"GarbledBlobHeader", [](const fs::path& b) { Overwrite(fs::path(b).replace_extension(".BLB"), 0, 64); }, false},
    {"TruncatedBlobFile", [](const fs::path& b) { fs::resize_file(fs::path(b).replace_extension(".BLB"), 30000); },
     false},
    {"GarbledRecords", [](const fs::path& b) { Overwrite(fs::path(b).replace_extension(".DAT"), 6000, 3000); }, false},
    {"DamagedBlobBlocks", [](const fs::path& b) { Overwrite(fs::path(b).replace_extension(".BLB"), 4096, 60000); },
     true},
};

class DamagedKnowledgeBaseTest : public app_test::SampleWindowFixture, public testing::WithParamInterface<TDamage> {
 protected:
  DamagedKnowledgeBaseTest() {
    GetParam().Apply(fs::path(dir_.path()) / "Delphi-E");
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) before_[ext] = FileBytes(TableFile(ext));
    engine_ = ReadThroughEngine(Folder().toStdString());
  }

  fs::path TableFile(const char* ext) const { return (fs::path(dir_.path()) / "Delphi-E").replace_extension(ext); }

  std::map<std::string, std::string> before_;
  TEngineView engine_;
};

TEST_P(DamagedKnowledgeBaseTest, ShowsTheEngineMessageAndStaysUsable) {
  ASSERT_EQ(engine_.OpenError.empty(), GetParam().TableOpens) << engine_.OpenError;
  OpenWindow();

  if (!GetParam().TableOpens) {
    // The start-up stops at the topics table with the engine's own text.
    EXPECT_EQ(dialogs_.Messages(), QStringList{QString::fromStdString(engine_.OpenError)});
    EXPECT_FALSE(window_->TopicsTable->Active());
    EXPECT_EQ(window_->TopicTree->topLevelItemCount(), 0);
    EXPECT_EQ(Panel(2), app::kNoSizeText);
    EXPECT_TRUE(window_->TutorEditor->Text().isEmpty());
  } else {
    // Moving to a topic with a damaged text shows what the engine says
    // about it; the other topics show theirs without a word, and the tree
    // follows every move.
    ASSERT_FALSE(engine_.MemoErrors.empty());
    ASSERT_LT(engine_.MemoErrors.size(), engine_.Ids.size());
    dialogs_.Clear();
    for (int id : engine_.Ids) {
      const qsizetype before = dialogs_.Messages().size();
      Select(id);
      EXPECT_EQ(CurrentId(), id);
      const QStringList shown = dialogs_.Messages().mid(before);
      auto errors = engine_.MemoErrors.find(id);
      if (errors == engine_.MemoErrors.end()) {
        EXPECT_TRUE(shown.isEmpty()) << "topic " << id << ": " << shown.join("; ").toStdString();
        continue;
      }
      EXPECT_FALSE(shown.isEmpty()) << "topic " << id;
      for (const QString& message : shown)
        EXPECT_TRUE(errors->second.contains(message.toStdString())) << message.toStdString();
    }
  }

  TryEveryCommand(*window_);
  EXPECT_TRUE(window_->isVisible());

  // A sound knowledge base opened afterwards is shown as usual.
  testing_support::TempDir sound;
  kbtool::WriteSampleKnowledgeBase(sound.path(), false);
  dialogs_.Clear();
  dialogs_.FileAnswers = {QString::fromStdString(sound.File("Delphi-E.DAT"))};
  window_->FileOpen->trigger();
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << NoMessages();
  EXPECT_TRUE(window_->TopicsTable->Active());
  EXPECT_GT(window_->TopicTree->topLevelItemCount(), 0);
  EXPECT_FALSE(window_->TutorEditor->Text().isEmpty());
  window_.reset();
  for (const char* ext : {".DAT", ".IDX", ".BLB"})
    EXPECT_TRUE(FileBytes(TableFile(ext)) == before_[ext]) << "the browser wrote to " << ext;
}

// A bookmark file that is no table: the start-up stops there with the
// engine's message, after the topics table has opened; the topics are
// browsed as usual and the bookmark commands report the closed table.
class DamagedBookmarkTableTest : public app_test::SampleWindowFixture {};

TEST_F(DamagedBookmarkTableTest, TheTopicsAreShownAndTheBookmarkCommandsReportTheClosedTable) {
  std::ofstream(dir_.File("Bookmark.DAT"), std::ios::binary) << std::string(3000, '\x5A');
  std::string engineMessage;
  try {
    kelmar::TKELMARTable bookmarks;
    bookmarks.SetDatabaseName(dir_.path() + "/");
    bookmarks.SetTableName("Bookmark.DAT");
    bookmarks.Open();
  } catch (const std::exception& e) {
    engineMessage = e.what();
  }
  ASSERT_FALSE(engineMessage.empty());

  OpenWindow();
  EXPECT_EQ(dialogs_.Messages(), QStringList{QString::fromStdString(engineMessage)});
  EXPECT_TRUE(window_->TopicsTable->Active());
  EXPECT_FALSE(window_->BookmarkTable->Active());
  Select(2);
  EXPECT_EQ(CurrentId(), 2);
  EXPECT_FALSE(window_->TutorEditor->Text().isEmpty());

  dialogs_.Clear();
  window_->tbtnSetBookmark->click();
  ASSERT_EQ(dialogs_.Messages().size(), 1) << NoMessages();
  TryEveryCommand(*window_);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(window_->close());
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedKnowledgeBaseTest, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<TDamage>& info) { return std::string(info.param.Name); });

}  // namespace
