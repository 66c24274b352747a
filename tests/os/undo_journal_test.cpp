// The undo journal: what it keeps comes back exactly, a kill at any write of
// a journaled change leaves the table recoverable to its state before the
// change, and a journal that was not wholly written is not there.
#include "undo_journal.h"
#include "engine_error_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "byte_order.h"
#include "crc32.h"
#include "errors.h"
#include "file_context.h"
#include "file_handler.h"
#include "io_faults.h"
#include "memory_file.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using testing_support::TempDir;
using TBytes = std::vector<uint8_t>;

TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

// One write of a change: count 0 with truncate cuts the file at offset.
struct TStep {
  uint8_t File;
  uint32_t Offset;
  std::string Bytes;
  bool Truncate = false;
};

// The kinds of the writes a journaled change makes, in order.
enum class TWrite { Header, Record, Table };

class UndoJournalTest : public ::testing::Test {
 protected:
  TFileContext Context() { return TFileContext(memoryFiles_, lock_, faults_); }
  std::string Table() const { return dir_.File("T"); }
  std::string FileOf(int file) const { return Table() + (file == 0 ? ".DAT" : file == 1 ? ".IDX" : ".BLB"); }

  void Make(const std::string& name, const std::string& content, bool inMemory) {
    TFileHandler h(Context());
    h.SetFileName(name);
    h.SetInMemory(inMemory);
    h.SetExclusive(true);
    h.CreateNewFile();
    if (!content.empty()) h.WriteBytes(content.data(), static_cast<uint32_t>(content.size()));
    h.CloseFile();
  }
  std::string Content(const std::string& name, bool inMemory) {
    TFileHandler h(Context());
    h.SetFileName(name);
    h.SetInMemory(inMemory);
    h.OpenFile();
    std::string bytes(h.GetFileSize(), '\0');
    h.SeekFile(0, 0);
    h.ReadBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    return bytes;
  }

  // The table's three files, made anew with the original content.
  void MakeTable(bool inMemory = false) {
    for (int i = 0; i < TUndoJournal::kFileCount; ++i) Make(FileOf(i), original_[i], inMemory);
  }
  std::vector<std::string> TableContent(bool inMemory = false) {
    std::vector<std::string> content;
    for (int i = 0; i < TUndoJournal::kFileCount; ++i) content.push_back(Content(FileOf(i), inMemory));
    return content;
  }
  struct TOpenTable {
    std::vector<std::unique_ptr<TFileHandler>> Handlers;
    TUndoJournal::TFiles Files{};
  };
  TOpenTable OpenTable(bool inMemory = false) {
    TOpenTable t;
    for (int i = 0; i < TUndoJournal::kFileCount; ++i) {
      auto& h = t.Handlers.emplace_back(std::make_unique<TFileHandler>(Context()));
      h->SetFileName(FileOf(i));
      h->SetInMemory(inMemory);
      h->OpenFile();
      t.Files[i] = h.get();
    }
    return t;
  }

  // Runs the change the way its writer will: each pre-image in the journal
  // before the table bytes it keeps are overwritten. Returns the kinds of the
  // writes made (with the closing Invalidate when invalidate).
  std::vector<TWrite> RunChange(bool inMemory = false, bool invalidate = true) {
    std::vector<TWrite> writes;
    TOpenTable t = OpenTable(inMemory);
    TUndoJournal journal(Context(), Table() + ".DAT", inMemory);
    TUndoJournal::TSizes sizes{};
    for (int i = 0; i < TUndoJournal::kFileCount; ++i) sizes[i] = original_[i].size();
    journal.Begin(sizes);
    writes.push_back(TWrite::Header);
    for (const TStep& step : kSteps) {
      TFileHandler& file = *t.Files[step.File];
      const uint64_t size = file.GetFileSize();
      const uint64_t end = step.Truncate ? size : std::min<uint64_t>(step.Offset + step.Bytes.size(), size);
      if (end > step.Offset) {
        TBytes before(end - step.Offset);
        file.SeekFile(static_cast<int32_t>(step.Offset), 0);
        file.ReadBytes(before.data(), static_cast<uint32_t>(before.size()), false);
        journal.Append(step.File, step.Offset, before);
        writes.insert(writes.end(), {TWrite::Record, TWrite::Header});
      }
      file.SeekFile(static_cast<int32_t>(step.Offset), 0);
      file.WriteBytes(step.Bytes.data(), static_cast<uint32_t>(step.Bytes.size()));
      if (!step.Truncate) writes.push_back(TWrite::Table);
    }
    if (invalidate) {
      journal.Invalidate();
      writes.push_back(TWrite::Header);
    }
    return writes;
  }

  // What the next program does: rolls back from a valid journal, then
  // invalidates it. Returns whether it rolled back.
  bool Recover(bool inMemory = false) {
    TOpenTable t = OpenTable(inMemory);
    TUndoJournal journal(Context(), Table(), inMemory);
    if (!journal.RollBack(t.Files)) return false;
    journal.Invalidate();
    return true;
  }

  // Overwrites, a partial pre-image at the end of a file, an extension, a
  // truncation, and bytes written twice.
  const std::vector<TStep> kSteps = {
      {0, 4, "DATA"},  {1, 10, "index-page"}, {2, 28, "blob-tail-grows"}, {0, 4, "again"}, {1, 6, "", true},
      {2, 40, "more"}, {0, 0, "head"},
  };
  const std::vector<std::string> original_ = {std::string(24, 'd'), std::string(32, 'i'), std::string(32, 'b')};

  TempDir dir_;
  TMemoryFileList memoryFiles_;
  std::recursive_mutex lock_;
  TIoFaultSwitch faults_;
};

TEST_F(UndoJournalTest, FileNameIsTheTablesWithTheJournalExtension) {
  struct Case {
    std::string Table, Journal;
  };
  for (const Case& c : {Case{"a/b.DAT", "a/b.JNL"}, Case{"a.b/c", "a.b/c.JNL"}, Case{"x.idx", "x.JNL"},
                        Case{"  t.BLB ", "t.JNL"}, Case{"/d/t.x.DAT", "/d/t.x.JNL"}})
    EXPECT_EQ(TUndoJournal::FileNameFor(c.Table), c.Journal) << c.Table;
}

TEST_F(UndoJournalTest, WhatIsAppendedIsReadBackUntilInvalidated) {
  TUndoJournal journal(Context(), Table(), false);
  using TState = TUndoJournal::TState;
  EXPECT_FALSE(journal.Read());  // missing
  EXPECT_EQ(journal.Inspect(), TState::Missing);
  journal.Begin({10, 20, TUndoJournal::kNoFile});
  EXPECT_FALSE(journal.Read());  // begun, nothing kept
  EXPECT_EQ(journal.Inspect(), TState::Invalid);
  journal.Append(0, 3, Bytes("abc"));
  journal.Append(1, 7, Bytes("de"));
  journal.Append(0, 0, {});  // nothing to keep
  journal.Sync();
  auto content = journal.Read();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->OldSizes, (TUndoJournal::TSizes{10, 20, TUndoJournal::kNoFile}));
  ASSERT_EQ(content->Records.size(), 2u);
  EXPECT_EQ(content->Records[0].File, 0);
  EXPECT_EQ(content->Records[0].Offset, 3u);
  EXPECT_EQ(content->Records[0].Bytes, Bytes("abc"));
  EXPECT_EQ(content->Records[1].File, 1);
  EXPECT_EQ(content->Records[1].Offset, 7u);
  EXPECT_EQ(content->Records[1].Bytes, Bytes("de"));
  std::optional<TUndoJournal::TContent> inspected;
  EXPECT_EQ(journal.Inspect(&inspected), TState::Valid);
  ASSERT_TRUE(inspected);
  EXPECT_EQ(inspected->Records.size(), 2u);
  journal.Invalidate();
  EXPECT_FALSE(journal.Read());
  EXPECT_EQ(journal.Inspect(&inspected), TState::Invalid);
  EXPECT_FALSE(inspected);

  // The next change reuses the file; the records left from the last one
  // never pass for its own, even under a header that counts them.
  journal.Begin({1, 2, 3});
  journal.Append(2, 5, Bytes("xyz"));
  content = journal.Read();
  ASSERT_TRUE(content);
  ASSERT_EQ(content->Records.size(), 1u);
  EXPECT_EQ(content->Records[0].Bytes, Bytes("xyz"));
  journal.Close();
  std::string bytes = Content(journal.FileName(), false);
  auto* header = reinterpret_cast<uint8_t*>(bytes.data());
  PutU32(header + 40, 2);
  PutU32(header + 60, Crc32(header, 60));
  Make(journal.FileName(), bytes, false);
  EXPECT_FALSE(TUndoJournal(Context(), Table(), false).Read());
  EXPECT_EQ(TUndoJournal(Context(), Table(), false).Inspect(), TState::Torn);
}

TEST_F(UndoJournalTest, AKillAtAnyWriteLeavesTheTableBeforeOrAfterTheChange) {
  MakeTable();
  const std::vector<TWrite> writes = RunChange();
  const std::vector<std::string> after = TableContent();
  ASSERT_NE(after, original_);
  EXPECT_FALSE(Recover());
  // A kill before write n (the write fails and nothing follows), and one
  // in the middle of write n. A header is one write inside the first sector
  // and is never torn but where nothing depends on it yet.
  for (TIoFault fault : {TIoFault::IOError, TIoFault::ShortTransfer}) {
    for (uint32_t n = 1; n <= writes.size(); ++n) {
      const bool last = n == writes.size();
      const bool beforeFirstOverwrite = n <= 3;
      if (fault == TIoFault::ShortTransfer && writes[n - 1] == TWrite::Header && !last && !beforeFirstOverwrite)
        continue;
      MakeTable();
      faults_.Arm(TIoCall::Write, n, fault);
      EXPECT_EQ(CodeOf([&] { RunChange(); }), errWriteFile) << n;
      faults_.Disarm();
      Recover();
      // Torn, the closing Invalidate leaves the completed change in place.
      EXPECT_EQ(TableContent(), fault == TIoFault::ShortTransfer && last ? after : original_)
          << "write " << n << (fault == TIoFault::ShortTransfer ? " torn" : " not made");
      EXPECT_FALSE(Recover()) << n;
    }
  }
}

TEST_F(UndoJournalTest, AnyFlippedOrMissingByteMakesTheJournalTorn) {
  MakeTable();
  RunChange(false, false);
  const std::string journalFile = TUndoJournal::FileNameFor(Table());
  const std::string whole = Content(journalFile, false);
  ASSERT_TRUE(TUndoJournal(Context(), Table(), false).Read());
  for (size_t at = 0; at < whole.size(); ++at) {
    std::string flipped = whole;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
    Make(journalFile, flipped, false);
    EXPECT_FALSE(TUndoJournal(Context(), Table(), false).Read()) << "flipped at " << at;
    EXPECT_EQ(TUndoJournal(Context(), Table(), false).Inspect(), TUndoJournal::TState::Torn) << "flipped at " << at;
    Make(journalFile, whole.substr(0, at), false);
    EXPECT_FALSE(TUndoJournal(Context(), Table(), false).Read()) << "cut at " << at;
    EXPECT_EQ(TUndoJournal(Context(), Table(), false).Inspect(), TUndoJournal::TState::Torn) << "cut at " << at;
  }
}

TEST_F(UndoJournalTest, ARollBackCutShortIsFinishedByTheNextAndTwiceIsOnce) {
  MakeTable();
  RunChange(false, false);
  const std::string journalFile = TUndoJournal::FileNameFor(Table());
  const std::string hot = Content(journalFile, false);
  const std::vector<std::string> after = TableContent();
  for (uint32_t n = 1;; ++n) {
    for (int i = 0; i < TUndoJournal::kFileCount; ++i) Make(FileOf(i), after[i], false);
    Make(journalFile, hot, false);
    {
      TOpenTable t = OpenTable();
      TUndoJournal journal(Context(), Table(), false);
      faults_.Arm(TIoCall::Write, n, TIoFault::ShortTransfer);
      CodeOf([&] { journal.RollBack(t.Files); });
      faults_.Disarm();
    }
    const bool cutShort = faults_.Fired();
    {
      TOpenTable t = OpenTable();
      TUndoJournal journal(Context(), Table(), false);
      EXPECT_TRUE(journal.RollBack(t.Files));
    }
    EXPECT_EQ(TableContent(), original_) << n;
    if (!cutShort) break;
  }
  EXPECT_TRUE(Recover());
  EXPECT_FALSE(Recover());
  EXPECT_EQ(TableContent(), original_);
}

TEST_F(UndoJournalTest, AMemoryTableHasAMemoryJournal) {
  MakeTable(true);
  RunChange(true, false);
  EXPECT_TRUE(memoryFiles_.MemoryFileExists(dir_.File("t.jnl")));
  EXPECT_FALSE(TUndoJournal(Context(), Table(), false).Read());  // nothing on disk
  EXPECT_TRUE(Recover(true));
  EXPECT_EQ(TableContent(true), original_);
  EXPECT_FALSE(Recover(true));
}

TEST_F(UndoJournalTest, AJournalIsFoundWithoutRegardToCase) {
  MakeTable();
  RunChange(false, false);
  std::filesystem::rename(TUndoJournal::FileNameFor(Table()), dir_.File("t.jnl"));
  EXPECT_TRUE(Recover());
  EXPECT_EQ(TableContent(), original_);
}

TEST_F(UndoJournalTest, IoFaultsRaiseTheFileLayersErrors) {
  struct Case {
    TIoCall Call;
    TIoFault Fault;
    uint16_t Code;
    uint16_t OSError;
  };
  for (const Case& c : {Case{TIoCall::Write, TIoFault::NoSpace, errWriteFile, 28},
                        Case{TIoCall::Write, TIoFault::IOError, errWriteFile, 5},
                        Case{TIoCall::Flush, TIoFault::IOError, errWriteFile, 5},
                        Case{TIoCall::Read, TIoFault::IOError, errReadFile, 5}}) {
    TUndoJournal journal(Context(), Table(), false);
    journal.SetDurable(true);  // an Append syncs, so that a flush fault reaches it
    journal.Begin({8, 8, 8});
    journal.Append(0, 0, Bytes("kept"));
    faults_.Arm(c.Call, 1, c.Fault);
    uint16_t code =
        CodeOf([&] { c.Call == TIoCall::Read ? void(journal.Read()) : journal.Append(1, 2, Bytes("lost")); });
    faults_.Disarm();
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(ErrorContext().OSError, c.OSError);
    EXPECT_EQ(ErrorContext().FileName, journal.FileName());
    // A failed Append counts nothing: the journal still holds what it held.
    auto content = journal.Read();
    ASSERT_TRUE(content);
    ASSERT_EQ(content->Records.size(), 1u);
    EXPECT_EQ(content->Records[0].Bytes, Bytes("kept"));
  }
}

}  // namespace
}  // namespace kelmar
