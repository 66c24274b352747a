// A shared change cut off by a kill leaves its undo journal valid and some
// of its writes made: whoever comes next (opening the table, or a table
// object already open at its next bracket) rolls it back, without a word,
// and a recovery that fails half way is finished by the next try.
//
// The interrupted change is made exactly: the files before and after an
// update, and a journal holding the old bytes of every range that differs,
// with the ranges written in order up to the kill.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "data_file.h"
#include "data_test_support.h"
#include "errors.h"
#include "index_file.h"
#include "io_faults.h"
#include "item_table.h"
#include "session.h"
#include "temp_dir.h"
#include "undo_journal.h"

namespace kelmar {
namespace {

using namespace testing_data;
using testing_support::TempDir;

constexpr const char* kExtensions[] = {".DAT", ".IDX", ".BLB"};
using TFiles = std::vector<std::vector<uint8_t>>;

struct TRange {
  uint8_t File;
  size_t Start, End;
};

class JournalRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeEngine();
    path_ = dir_.File("I.DAT");
    CreateTableFile(path_, ItemTable());
    {
      auto table = OpenTable(path_);
      for (int key = 1; key <= 30; ++key) InsertItem(*table, {"item" + std::to_string(key), key, std::string(90, 'm')});
      items_ = ReadItems(*table);
    }
    before_ = Files();
    {
      auto table = OpenTable(path_);
      UpdateItem(*table, 7, {"renamed", -7, std::string(300, 'n')});
    }
    after_ = Files();
    {
      auto table = OpenTable(path_);
      afterItems_ = ReadItems(*table);
    }
    // The ranges the update changed, the data header first, as it writes.
    for (uint8_t f = 0; f < 3; ++f) {
      const std::vector<uint8_t>& a = before_[f];
      const std::vector<uint8_t>& b = after_[f];
      for (size_t at = 0; at < std::min(a.size(), b.size());) {
        if (a[at] == b[at]) {
          ++at;
          continue;
        }
        size_t end = at;
        while (end < std::min(a.size(), b.size()) && a[end] != b[end]) ++end;
        ranges_.push_back({f, at, end});
        at = end;
      }
      if (b.size() > a.size()) ranges_.push_back({f, a.size(), b.size()});
    }
    ASSERT_GT(ranges_.size(), 2u);
    std::filesystem::remove(TUndoJournal::FileNameFor(path_));
    for (int f = 0; f < 3; ++f) WriteAll(FileOf(f), before_[f]);
  }
  void TearDown() override {
    DisarmIoFault();
    ShutdownEngine();
  }

  std::string FileOf(int f) const { return ForceFileExtension(path_, kExtensions[f]); }
  TFiles Files() const {
    TFiles files;
    for (int f = 0; f < 3; ++f) files.push_back(ReadAll(FileOf(f)));
    return files;
  }
  TUndoJournal::TState JournalState() const { return TUndoJournal(DefaultFileContext(), path_, false).Inspect(); }

  // The files as a kill after the first written ranges leaves them, with
  // the journal of the whole change.
  void Interrupt(size_t written) {
    TUndoJournal journal(DefaultFileContext(), path_, false);
    journal.Begin({before_[0].size(), before_[1].size(), before_[2].size()});
    TFiles files = before_;
    for (size_t i = 0; i < ranges_.size(); ++i) {
      const TRange& r = ranges_[i];
      const std::vector<uint8_t>& old = before_[r.File];
      if (r.Start < old.size()) journal.Keep(r.File, r.Start, std::span(old).subspan(r.Start, r.End - r.Start));
      if (i >= written) continue;
      std::vector<uint8_t>& file = files[r.File];
      if (file.size() < r.End) file.resize(r.End);
      std::copy(after_[r.File].begin() + r.Start, after_[r.File].begin() + r.End, file.begin() + r.Start);
    }
    journal.Commit();
    journal.Close();
    for (int f = 0; f < 3; ++f) WriteAll(FileOf(f), files[f]);
  }

  TempDir dir_;
  std::string path_;
  std::map<int32_t, TItem> items_, afterItems_;
  TFiles before_, after_;
  std::vector<TRange> ranges_;
};

TEST_F(JournalRecoveryTest, TheNextOpenerRollsBackAChangeCutOffAfterAnyWrite) {
  for (size_t written = 0; written <= ranges_.size(); ++written) {
    Interrupt(written);
    ASSERT_EQ(JournalState(), TUndoJournal::TState::Valid);
    {
      auto table = OpenTable(path_);
      EXPECT_EQ(ReadItems(*table), items_) << written << " ranges written";
    }
    EXPECT_EQ(Files(), before_) << written << " ranges written";
    EXPECT_EQ(JournalState(), TUndoJournal::TState::Invalid);
  }
}

TEST_F(JournalRecoveryTest, AnOpenTableRollsBackAtItsNextBracketAfterTheCounterMoved) {
  auto table = OpenTable(path_);
  EXPECT_EQ(ReadItems(*table), items_);
  Interrupt(ranges_.size());
  table->Refresh();
  EXPECT_EQ(ReadItems(*table), items_);
  EXPECT_EQ(Files(), before_);
  EXPECT_EQ(JournalState(), TUndoJournal::TState::Invalid);
  // The table goes on: a change of its own after the rollback.
  UpdateItem(*table, 7, {"renamed", -7, std::string(300, 'n')});
  EXPECT_EQ(ReadItems(*table), afterItems_);
}

TEST_F(JournalRecoveryTest, ARecoveryThatFailsHalfWayIsFinishedByTheNextOpen) {
  for (TIoCall call : {TIoCall::Write, TIoCall::Truncate, TIoCall::Flush}) {
    for (uint32_t n = 1;; ++n) {
      ASSERT_LT(n, 50u);
      Interrupt(ranges_.size());
      ArmIoFault(call, n, TIoFault::IOError);
      const uint16_t code = CodeOf([&] { OpenTable(path_); });
      const bool fired = IoFaultFired();
      DisarmIoFault();
      if (!fired) {
        EXPECT_EQ(code, errNone);
        EXPECT_EQ(Files(), before_);
        break;
      }
      EXPECT_EQ(code, errWriteFile) << "call " << static_cast<int>(call) << ", " << n;
      // Until the table is whole again the journal stays valid (a sync
      // failing after it was marked finished fails the open all the same).
      if (JournalState() != TUndoJournal::TState::Valid) {
        EXPECT_EQ(Files(), before_) << n;
      }
      {
        auto table = OpenTable(path_);
        EXPECT_EQ(ReadItems(*table), items_) << n;
      }
      EXPECT_EQ(Files(), before_) << n;
    }
  }
}

}  // namespace
}  // namespace kelmar

namespace kelmar {
namespace {

// An exclusive table writes whenever its caches let go of something; a
// write-back at closing that fails puts the files back as they were at
// opening instead of leaving them half written (or, when marking the
// journal finished failed, leaves that to the next program).
TEST_F(JournalRecoveryTest, AnExclusiveWriteBackThatFailsLeavesTheFilesAsAtOpening) {
  for (uint32_t n = 1;; ++n) {
    ASSERT_LT(n, 200u);
    for (int f = 0; f < 3; ++f) WriteAll(FileOf(f), before_[f]);
    uint16_t code = errNone;
    bool fired = false;
    {
      auto table = OpenTable(path_, {.Exclusive = true});
      for (int key = 100; key < 400; ++key)
        InsertItem(*table, {"more" + std::to_string(key), key, std::string(70, 'x')});
      UpdateItem(*table, 7, {"renamed", -7, std::string(300, 'n')});
      ArmIoFault(TIoCall::Write, n, TIoFault::IOError);
      code = CodeOf([&] { table->CloseFile(); });
      fired = IoFaultFired();
      DisarmIoFault();
    }
    if (!fired) {
      EXPECT_FALSE(std::filesystem::exists(TUndoJournal::FileNameFor(path_)));
      EXPECT_EQ(code, errNone);
      auto table = OpenTable(path_);
      EXPECT_EQ(ReadItems(*table).size(), items_.size() + 300);
      break;
    }
    EXPECT_EQ(code, errWriteFile) << n;
    if (JournalState() == TUndoJournal::TState::Valid) {
      EXPECT_EQ(ReadItems(*OpenTable(path_)), items_) << n;
    }
    const TFiles files = Files();
    for (int f = 0; f < 3; ++f) {
      const auto& a = before_[f];
      const auto& b = files[f];
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      EXPECT_TRUE(a == b) << "write " << n << " failing: " << kExtensions[f] << " differs at " << at << " (" << a.size()
                          << " bytes before, " << b.size() << " after)";
    }
  }
}

}  // namespace
}  // namespace kelmar
