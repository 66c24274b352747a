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

// The kinds of the writes a journaled change makes, in order: records (the
// first with the header), table bytes, the closing header.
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
    for (const TStep& step : kSteps) {
      TFileHandler& file = *t.Files[step.File];
      const uint64_t size = file.GetFileSize();
      const uint64_t end = step.Truncate ? size : std::min<uint64_t>(step.Offset + step.Bytes.size(), size);
      if (end > step.Offset) {
        TBytes before(end - step.Offset);
        file.SeekFile(static_cast<int32_t>(step.Offset), 0);
        file.ReadBytes(before.data(), static_cast<uint32_t>(before.size()), false);
        journal.Append(step.File, step.Offset, before);
        writes.push_back(TWrite::Record);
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
  EXPECT_FALSE(journal.Read());  // begun: nothing written until the first record
  EXPECT_EQ(journal.Inspect(), TState::Missing);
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
  // never pass for its own.
  journal.Begin({1, 2, 3});
  journal.Append(2, 5, Bytes("xyz"));
  content = journal.Read();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->OldSizes, (TUndoJournal::TSizes{1, 2, 3}));
  ASSERT_EQ(content->Records.size(), 1u);
  EXPECT_EQ(content->Records[0].Bytes, Bytes("xyz"));
}

TEST_F(UndoJournalTest, AKillAtAnyWriteLeavesTheTableBeforeOrAfterTheChange) {
  MakeTable();
  const std::vector<TWrite> writes = RunChange();
  const std::vector<std::string> after = TableContent();
  ASSERT_NE(after, original_);
  EXPECT_FALSE(Recover());
  // A kill before write n (the write fails and nothing follows), and one
  // in the middle of write n (a prefix of it reaches the file).
  EXPECT_EQ(writes.front(), TWrite::Record);
  EXPECT_EQ(writes.back(), TWrite::Header);
  for (TIoFault fault : {TIoFault::IOError, TIoFault::ShortTransfer}) {
    for (uint32_t n = 1; n <= writes.size(); ++n) {
      const bool last = n == writes.size();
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

// In the header, any flipped or missing byte makes the journal torn; in a
// record, the journal ends before it.
TEST_F(UndoJournalTest, AFlippedOrMissingByteTearsTheHeaderOrEndsTheRecords) {
  MakeTable();
  RunChange(false, false);
  const std::string journalFile = TUndoJournal::FileNameFor(Table());
  const std::string whole = Content(journalFile, false);
  const auto full = TUndoJournal(Context(), Table(), false).Read();
  ASSERT_TRUE(full);
  // Where each record ends, and how many pre-images lie wholly before.
  struct TEnd {
    size_t At;
    size_t PreImages;
  };
  std::vector<TEnd> ends;
  size_t preImages = 0;
  for (size_t at = 64; at + 20 <= whole.size();) {
    const uint32_t length = GetU32(reinterpret_cast<const uint8_t*>(whole.data()) + at + 4);
    if (whole[at + 1] == 0) ++preImages;
    at += 20 + length;
    ends.push_back({at, preImages});
  }
  ASSERT_EQ(preImages, full->Records.size());
  auto preImagesBefore = [&](size_t at) {
    size_t count = 0;
    for (const TEnd& end : ends)
      if (end.At <= at) count = end.PreImages;
    return count;
  };
  auto recordStart = [&](size_t at) {
    size_t start = 64;
    for (const TEnd& end : ends)
      if (end.At <= at) start = end.At;
    return start;
  };
  for (size_t at = 0; at < whole.size(); ++at) {
    std::string flipped = whole;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
    for (const std::string& bytes : {flipped, whole.substr(0, at)}) {
      Make(journalFile, bytes, false);
      std::optional<TUndoJournal::TContent> content;
      const auto state = TUndoJournal(Context(), Table(), false).Inspect(&content);
      const bool cut = bytes.size() < whole.size();
      if (at < 64) {
        EXPECT_EQ(state, TUndoJournal::TState::Torn) << (cut ? "cut at " : "flipped at ") << at;
        continue;
      }
      ASSERT_EQ(state, TUndoJournal::TState::Valid) << at;
      EXPECT_EQ(content->Records.size(), preImagesBefore(cut ? at : recordStart(at)))
          << (cut ? "cut at " : "flipped at ") << at;
    }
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
    // A failed Append counts nothing as written: the next writes its record
    // again, over what reached the file.
    journal.Append(2, 4, Bytes("next"));
    auto content = journal.Read();
    ASSERT_TRUE(content);
    std::vector<TBytes> kept;
    for (const auto& record : content->Records) kept.push_back(record.Bytes);
    if (c.Call == TIoCall::Read)
      EXPECT_EQ(kept, (std::vector<TBytes>{Bytes("kept"), Bytes("next")}));
    else
      EXPECT_EQ(kept, (std::vector<TBytes>{Bytes("kept"), Bytes("lost"), Bytes("next")}));
  }
}

}  // namespace
}  // namespace kelmar

namespace kelmar {
namespace {

// A journal with the post-image of every write: Recover keeps a change whose
// writes are all in place, and rolls back one that lacks any of them.
TEST_F(UndoJournalTest, ACompleteChangeWithItsPostImagesIsKept) {
  for (bool allWritten : {true, false}) {
    MakeTable();
    TUndoJournal journal(Context(), Table(), false);
    journal.Begin({24, 32, 32});
    const std::vector<TStep> writes = {{0, 4, "DATA"}, {1, 10, "index-page"}, {2, 28, "grown-tail"}};
    for (const TStep& w : writes) {
      const std::string& old = original_[w.File];
      const size_t kept = std::min(old.size(), w.Offset + w.Bytes.size()) - w.Offset;
      journal.Keep(w.File, w.Offset, std::span(reinterpret_cast<const uint8_t*>(old.data()) + w.Offset, kept));
      journal.KeepPostImage(w.File, w.Offset, Bytes(w.Bytes));
    }
    journal.Commit();
    journal.Close();
    {
      TOpenTable t = OpenTable();
      for (size_t i = 0; i < writes.size(); ++i) {
        if (!allWritten && i == 1) continue;
        t.Files[writes[i].File]->SeekFile(static_cast<int32_t>(writes[i].Offset), 0);
        t.Files[writes[i].File]->WriteBytes(writes[i].Bytes.data(), static_cast<uint32_t>(writes[i].Bytes.size()));
      }
    }
    const std::vector<std::string> written = TableContent();
    {
      TOpenTable t = OpenTable();
      EXPECT_TRUE(TUndoJournal(Context(), Table(), false).Recover(t.Files));
    }
    EXPECT_EQ(TableContent(), allWritten ? written : original_) << allWritten;
    EXPECT_EQ(TUndoJournal(Context(), Table(), false).Inspect(), TUndoJournal::TState::Invalid);
  }
}

}  // namespace
}  // namespace kelmar
