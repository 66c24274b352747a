// The undo journal beside a table through the operations that rebuild or
// erase the table's files: a valid one is rolled back before the files are
// rebuilt, so that what is rebuilt is the table as it was before the
// interrupted change, and no journal is left beside files it does not
// describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data_file.h"
#include "data_test_support.h"
#include "errors.h"
#include "file_handler.h"
#include "item_table.h"
#include "restructure.h"
#include "session.h"
#include "table_files.h"
#include "temp_dir.h"
#include "undo_journal.h"

namespace kelmar {
namespace {

using namespace testing_data;
using testing_support::TempDir;
using TBytes = std::vector<uint8_t>;
using TImage = std::array<TBytes, 3>;  // .DAT, .IDX, .BLB

enum class TJournal { None, Invalid, Valid };
const char* NameOf(TJournal kind) {
  return kind == TJournal::None ? "no journal" : kind == TJournal::Invalid ? "an invalid journal" : "a valid journal";
}

const std::vector<TItem> kThree = {{"alpha", 1, "first memo"}, {"beta", 2}, {"gamma", 3, "third"}};
const TItem kFourth = {"delta", 4, "the fourth memo, which the interrupted change added"};

// A table of three items, then a fourth added by a change whose journal
// (when there is one) holds the files as they were before it: a valid one
// puts the three items back.
class TableFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeEngine(); }
  void TearDown() override { ShutdownEngine(); }

  void Prepare(TJournal kind) {
    dir_ = std::make_unique<TempDir>();
    path_ = dir_->File("Items.DAT");
    CreateTableFile(path_, ItemTable());
    Insert(kThree);
    before_ = Image();
    Insert({kFourth});
    after_ = Image();
    if (kind == TJournal::None) return;
    TUndoJournal journal(DefaultFileContext(), path_, false);
    journal.Begin({before_[0].size(), before_[1].size(), before_[2].size()});
    for (uint8_t file = 0; file < 3; ++file) journal.Append(file, 0, before_[file]);
    if (kind == TJournal::Invalid) journal.Invalidate();
    journal.Close();
    // Found without regard to case.
    std::filesystem::rename(journal.FileName(), dir_->File("Items.jnl"));
  }

  void Insert(const std::vector<TItem>& items) {
    auto table = OpenTable(path_, {.Exclusive = true});
    for (const TItem& item : items) InsertItem(*table, item);
  }
  TImage Image() const { return {ReadAll(path_), ReadAll(dir_->File("Items.IDX")), ReadAll(dir_->File("Items.BLB"))}; }
  std::map<int32_t, TItem> Items() const {
    auto table = OpenTable(path_);
    return ReadItems(*table);
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_->path())) {
      std::string name = entry.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      names.insert(name);
    }
    return names;
  }
  TUndoJournal::TState JournalState() {
    TUndoJournal journal(DefaultFileContext(), ResolveFileNameCase(dir_->File("Items.JNL")), false);
    return journal.Inspect();
  }
  void MakeExclusive(TDataFile& file) const {
    file.SetFileName(path_);
    file.SetExclusive(true);
  }

  std::unique_ptr<TempDir> dir_;
  std::string path_;
  TImage before_, after_;
};

TEST_F(TableFilesTest, RestructuringRollsAValidJournalBackFirstAndLeavesNone) {
  const struct {
    const char* what;
    std::function<void(TRestructureDefinition&)> change;
    TRestructurePath path;
    // The backups the path keeps, by the file they were: the old files as
    // they were restructured.
    std::map<std::string, int> backups;
  } cases[] = {
      {"descriptor rewrite", [](auto& d) { d.Fields[1].Name = "Title"; }, TRestructurePath::DescriptorRewrite, {}},
      {"index rebuild",
       [](auto& d) { d.Indexes[1].Unique = true; },
       TRestructurePath::IndexRebuild,
       {{"Items.IBK", 1}}},
      {"full rebuild",
       [](auto& d) { d.Fields[1].Size = 10; },
       TRestructurePath::FullRebuild,
       {{"Items.DBK", 0}, {"Items.IBK", 1}, {"Items.BBK", 2}}},
  };
  for (const auto& c : cases) {
    for (TJournal kind : {TJournal::None, TJournal::Invalid, TJournal::Valid}) {
      SCOPED_TRACE(std::string(c.what) + " with " + NameOf(kind));
      Prepare(kind);
      TRestructureDefinition d = SameAs(ItemTable());
      c.change(d);
      TDataFile file;
      MakeExclusive(file);
      EXPECT_EQ(RestructureTable(file, d).Path, c.path);
      EXPECT_EQ(Files().count("ITEMS.JNL"), 0u);
      const TImage& restructured = kind == TJournal::Valid ? before_ : after_;
      for (const auto& [backup, from] : c.backups)
        EXPECT_EQ(ReadAll(dir_->File(backup)), restructured[static_cast<size_t>(from)]) << backup;
      std::map<int32_t, TItem> items = Items();
      ASSERT_EQ(items.size(), kind == TJournal::Valid ? 3u : 4u);
      EXPECT_EQ(items.at(3).Count, 3);
      if (kind != TJournal::Valid) {
        EXPECT_EQ(items.at(4).Memo, kFourth.Memo);
      }
      ExpectConsistent(path_, 64);
    }
  }
}

TEST_F(TableFilesTest, AnIndexFileRebuildRollsAValidJournalBackFirstAndLeavesNone) {
  for (TJournal kind : {TJournal::None, TJournal::Invalid, TJournal::Valid}) {
    SCOPED_TRACE(NameOf(kind));
    Prepare(kind);
    TIndexFileRebuild rebuild;
    rebuild.Indexes = ItemTable().Indexes;
    TDataFile file;
    MakeExclusive(file);
    EXPECT_TRUE(RebuildIndexFile(file, rebuild).Completed);
    EXPECT_EQ(Files(), (std::set<std::string>{"ITEMS.DAT", "ITEMS.IDX", "ITEMS.BLB"}));
    EXPECT_EQ(ReadAll(path_), kind == TJournal::Valid ? before_[0] : after_[0]);
    EXPECT_EQ(Items().size(), kind == TJournal::Valid ? 3u : 4u);
    ExpectConsistent(path_, 64);
  }
}

TEST_F(TableFilesTest, ErasingATableTakesItsJournalWithIt) {
  for (TJournal kind : {TJournal::None, TJournal::Invalid, TJournal::Valid}) {
    SCOPED_TRACE(NameOf(kind));
    Prepare(kind);
    EraseTableFiles(DefaultFileContext(), dir_->File("Items"), false);
    EXPECT_TRUE(Files().empty());
  }
}

// A memory table's journal is a memory file beside its memory files.
TEST_F(TableFilesTest, AMemoryTablesJournalIsRecoveredAndErasedInMemory) {
  const std::string name = "JournalItems.DAT";
  const auto make = [&](const std::string& file, const std::string& content) {
    TFileHandler h(DefaultFileContext());
    h.SetInMemory(true);
    h.SetFileName(file);
    h.SetExclusive(true);
    h.CreateNewFile();
    h.WriteBytes(content.data(), static_cast<uint32_t>(content.size()));
    h.CloseFile();
  };
  const auto content = [&](const std::string& file) {
    TFileHandler h(DefaultFileContext());
    h.SetInMemory(true);
    h.SetFileName(file);
    h.OpenFile();
    std::string bytes(h.GetFileSize(), '\0');
    h.SeekFile(0, 0);
    h.ReadBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    return bytes;
  };
  const std::array<std::string, 4> files = TableFileNames(name);
  for (size_t i = 0; i < 3; ++i) make(files[i], "changed " + std::to_string(i));
  {
    TUndoJournal journal(DefaultFileContext(), name, true);
    journal.Begin({3, 3, 3});
    for (uint8_t i = 0; i < 3; ++i) journal.Append(i, 0, TBytes{'o', 'l', 'd'});
  }
  EXPECT_TRUE(RecoverJournal(DefaultFileContext(), name, true));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(content(files[i]), "old");
  TUndoJournal journal(DefaultFileContext(), name, true);
  EXPECT_FALSE(journal.Exists());
  journal.Begin({3, 3, 3});
  journal.Close();
  EraseTableFiles(DefaultFileContext(), name, true);
  for (const std::string& file : files) {
    TFileHandler h(DefaultFileContext());
    h.SetInMemory(true);
    h.SetFileName(file);
    EXPECT_FALSE(h.FileExists()) << file;
  }
}

// While another user has the table open the journal may be that user's (a
// change in progress): it is neither rolled back nor dropped, and the files
// stay as they are. The other user holds the data file as a table does.
TEST_F(TableFilesTest, AJournalOfATableOpenElsewhereIsLeftAlone) {
  Prepare(TJournal::Valid);
  auto other = std::make_unique<TFileHandler>(DefaultFileContext());
  other->SetFileName(path_);
  other->OpenFile();
  EXPECT_EQ(CodeOf([&] { RecoverJournal(DefaultFileContext(), path_, false); }), errAccessDenied);
  EXPECT_FALSE(DropJournal(DefaultFileContext(), path_, false));
  TDataFile file;
  MakeExclusive(file);
  EXPECT_NE(CodeOf([&] { RestructureTable(file, SameAs(ItemTable())); }), errNone);
  other->CloseFile();
  EXPECT_EQ(JournalState(), TUndoJournal::TState::Valid);
  EXPECT_EQ(Image(), after_);
}

}  // namespace
}  // namespace kelmar
