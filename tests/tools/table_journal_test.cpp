// The undo journal beside a table as kbtool sees it: info names its state,
// check reports a hot one without counting it as damage, and repair rolls the
// interrupted change back (finishing a rollback cut short) to the table as it
// was before the change, byte for byte. The journals are written with
// TUndoJournal itself, the way a change interrupted after its writes leaves
// them.
#include <gtest/gtest.h>

#include "io_faults.h"
#include "session.h"
#include "table_journal.h"
#include "tools_test_support.h"
#include "undo_journal.h"

namespace kbtool {
namespace {

using namespace testing_tools;
using kelmar::TUndoJournal;
namespace fs = std::filesystem;

// The bytes the crafted change overwrites: a stretch of the first record's
// name and the start of the first index page.
constexpr size_t kDataAt = ItemsCopy::kSlotsAt + 10, kDataLength = 20;
constexpr size_t kIndexAt = kPage, kIndexLength = 64;

struct TTableFiles {
  std::vector<uint8_t> Data, Index, Blob;
  bool operator==(const TTableFiles&) const = default;
};

TTableFiles FilesOf(const ItemsCopy& c) { return {c.Bytes(".DAT"), c.Bytes(".IDX"), c.Bytes(".BLB")}; }

enum class TWrites { None, Overwritten };

// Begins a change and keeps its two pre-images; with Overwritten the table
// bytes are then overwritten and the data file grown by a slot, as the
// change's own writes would.
void JournalChange(const ItemsCopy& c, TWrites writes) {
  const TTableFiles before = FilesOf(c);
  TUndoJournal journal(kelmar::DefaultFileContext(), c.Path(), false);
  journal.Begin({before.Data.size(), before.Index.size(), before.Blob.size()});
  journal.Append(0, kDataAt, std::span(before.Data).subspan(kDataAt, kDataLength));
  journal.Append(1, kIndexAt, std::span(before.Index).subspan(kIndexAt, kIndexLength));
  journal.Close();
  if (writes == TWrites::None) return;
  c.Patch(".DAT", [](std::vector<uint8_t>& bytes) {
    std::fill_n(bytes.begin() + kDataAt, kDataLength, uint8_t{0xEE});
    bytes.resize(bytes.size() + ItemsCopy::kRecordSize, 0x5A);
  });
  c.Patch(".IDX", [](std::vector<uint8_t>& bytes) { std::fill_n(bytes.begin() + kIndexAt, kIndexLength, 0xEE); });
}

struct JournalCase {
  const char* Name;
  std::function<void(const ItemsCopy&)> Make;
  TJournalState::TKind Kind;  // before the repair
  const char* InfoSays;
  int CheckCode;
};

void PrintTo(const JournalCase& c, std::ostream* out) { *out << c.Name; }

class JournalTest : public ::testing::TestWithParam<JournalCase> {};

TEST_P(JournalTest, InfoCheckAndRepair) {
  const JournalCase& p = GetParam();
  ItemsCopy c;
  const TTableFiles original = FilesOf(c);
  p.Make(c);
  const TTableFiles made = FilesOf(c);
  const std::string journal = TUndoJournal::FileNameFor(c.Path());
  const bool hot = p.Kind == TJournalState::Hot;

  const TRun info = Kbtool({"info", c.Path()});
  // Files the change left inconsistent may not open, but the journal is named.
  EXPECT_EQ(info.Code, p.CheckCode) << info.Err;
  EXPECT_TRUE(AnyLineHas(Lines(info.Out), std::string("undo journal              ") + p.InfoSays)) << info.Out;
  if (hot) {
    EXPECT_TRUE(AnyLineHas(Lines(info.Out), "2 pre-images; old sizes .DAT " + std::to_string(original.Data.size()) +
                                                ", .IDX " + std::to_string(original.Index.size()) + ", .BLB " +
                                                std::to_string(original.Blob.size())))
        << info.Out;
  }

  const TRun check = Kbtool({"check", c.Path()});
  EXPECT_EQ(check.Code, p.CheckCode) << check.Out << check.Err;
  EXPECT_EQ(AnyLineHas(Lines(check.Out), "a change was interrupted"), hot) << check.Out;
  // The journal is not one of the problems counted.
  if (p.CheckCode == 1) {
    EXPECT_TRUE(AnyLineHas(Lines(check.Err), std::to_string(Lines(check.Out).size() - 1) + " problem")) << check.Err;
  }
  EXPECT_EQ(FilesOf(c), made);

  const std::vector<uint8_t> journalBefore = fs::exists(journal) ? ReadFile(journal) : std::vector<uint8_t>{};
  const TRun repair = Kbtool({"repair", c.Path()});
  EXPECT_EQ(repair.Code, 0) << repair.Out << repair.Err;
  EXPECT_TRUE(c.Check().empty());
  EXPECT_EQ(ReadJournalState(c.Path()).Kind, hot ? TJournalState::Invalid : p.Kind);
  if (!hot) {
    EXPECT_TRUE(AnyLineHas(Lines(repair.Out), "nothing to repair")) << repair.Out;
    EXPECT_EQ(FilesOf(c), made);
    return;
  }
  EXPECT_EQ(FilesOf(c), original);
  EXPECT_TRUE(AnyLineHas(Lines(repair.Out), "nothing else to repair")) << repair.Out;
  // Copies of what the repair found, the journal with them.
  EXPECT_EQ(ReadFile(c.File(".DAT.bak")), made.Data);
  EXPECT_EQ(ReadFile(c.File(".IDX.bak")), made.Index);
  EXPECT_EQ(ReadFile(c.File(".BLB.bak")), made.Blob);
  EXPECT_EQ(ReadFile(journal + ".bak"), journalBefore);
  if (made.Data != original.Data) {
    for (const std::string line : {"Items.DAT: 1 pre-image put back (20 bytes)", "Items.IDX: 1 pre-image put back",
                                   "Items.DAT: cut from ", "Items.JNL: marked invalid"})
      EXPECT_TRUE(AnyLineHas(Lines(repair.Out), line)) << line << "\n" << repair.Out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalTest,
    ::testing::Values(JournalCase{"NoJournal", [](const ItemsCopy&) {}, TJournalState::None, "none", 0},
                      // A change that finished: its journal holds nothing to undo.
                      JournalCase{"InvalidJournal",
                                  [](const ItemsCopy& c) {
                                    JournalChange(c, TWrites::None);
                                    TUndoJournal journal(kelmar::DefaultFileContext(), c.Path(), false);
                                    journal.Invalidate();
                                  },
                                  TJournalState::Invalid, "invalid", 0},
                      // A flipped byte in the header: a first write torn, which no
                      // table byte counted on.
                      JournalCase{"TornJournal",
                                  [](const ItemsCopy& c) {
                                    JournalChange(c, TWrites::None);
                                    const std::string name = TUndoJournal::FileNameFor(c.Path());
                                    std::vector<uint8_t> bytes = ReadFile(name);
                                    bytes[9] ^= 0x01;
                                    WriteFile(name, bytes);
                                  },
                                  TJournalState::Torn, "torn", 0},
                      // Interrupted before its first write: the files are consistent.
                      JournalCase{"HotJournalBeforeTheWrites",
                                  [](const ItemsCopy& c) { JournalChange(c, TWrites::None); }, TJournalState::Hot,
                                  "hot: an interrupted change", 0},
                      JournalCase{"HotJournalAfterTheWrites",
                                  [](const ItemsCopy& c) { JournalChange(c, TWrites::Overwritten); },
                                  TJournalState::Hot, "hot: an interrupted change", 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// A rollback that failed after putting back the newest pre-image leaves the
// journal valid; the next repair finishes it.
TEST(JournalRecovery, ARollbackCutShortIsFinishedByTheNextRepair) {
  ItemsCopy c;
  const TTableFiles original = FilesOf(c);
  JournalChange(c, TWrites::Overwritten);
  {
    std::array<kelmar::TFileHandler, 3> files;
    const char* extensions[] = {".DAT", ".IDX", ".BLB"};
    TUndoJournal::TFiles handlers{};
    for (size_t i = 0; i < files.size(); ++i) {
      files[i].SetFileName(c.File(extensions[i]));
      files[i].OpenFile();
      handlers[i] = &files[i];
    }
    TUndoJournal journal(kelmar::DefaultFileContext(), c.Path(), false);
    kelmar::ArmIoFault(kelmar::TIoCall::Write, 2, kelmar::TIoFault::IOError);
    EXPECT_ANY_THROW(journal.RollBack(handlers));
    EXPECT_TRUE(kelmar::IoFaultFired());
    kelmar::DisarmIoFault();
  }
  ASSERT_EQ(c.Bytes(".IDX"), original.Index);  // the newest pre-image is back
  ASSERT_NE(c.Bytes(".DAT"), original.Data);
  ASSERT_EQ(ReadJournalState(c.Path()).Kind, TJournalState::Hot);

  const TRun repair = Kbtool({"repair", c.Path()});
  EXPECT_EQ(repair.Code, 0) << repair.Out << repair.Err;
  EXPECT_EQ(FilesOf(c), original);
  EXPECT_TRUE(c.Check().empty());
  EXPECT_EQ(ReadJournalState(c.Path()).Kind, TJournalState::Invalid);
}

// A table that needs more than the rollback: the journal is copied with its
// files (the last set of copies holds it as the repair found it once rolled
// back), and goes with the index file that the repair makes anew.
TEST(JournalRecovery, ADamagedTableKeepsItsJournalWithTheCopiesAndEndsWithoutOne) {
  const struct {
    const char* what;
    TWrites writes;
    bool valid;
    const char* copy;  // the journal's copy of the damage repair
  } cases[] = {{"an invalid journal", TWrites::None, false, ".JNL.bak"},
               {"a hot journal", TWrites::Overwritten, true, ".JNL.bak2"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ItemsCopy c;
    // Damage the rollback does not undo: a wrong record count.
    c.Patch(".IDX", [](std::vector<uint8_t>& bytes) { kelmar::PutI32(bytes.data() + 3974, 99); });
    JournalChange(c, k.writes);
    if (!k.valid) {
      TUndoJournal journal(kelmar::DefaultFileContext(), c.Path(), false);
      journal.Invalidate();
    }
    const std::string journal = TUndoJournal::FileNameFor(c.Path());
    const TRun repair = Kbtool({"repair", c.Path()});
    EXPECT_EQ(repair.Code, 0) << repair.Out << repair.Err;
    EXPECT_TRUE(c.Check().empty());
    ASSERT_TRUE(fs::exists(c.File(k.copy))) << repair.Out;
    // Read as a journal under a journal's name.
    fs::copy_file(c.File(k.copy), c.File(".copy.JNL"));
    TUndoJournal copy(kelmar::DefaultFileContext(), c.File(".copy.JNL"), false);
    EXPECT_EQ(copy.Inspect(), TUndoJournal::TState::Invalid);
    EXPECT_FALSE(fs::exists(journal));
  }
}

}  // namespace
}  // namespace kbtool

namespace kbtool {
namespace {

// A journal whose post-images are all in place describes a change that was
// written whole (a durable one, whose journal a power cut left valid): the
// repair keeps it and only marks the journal finished.
TEST(JournalRecovery, AChangeWrittenWholeIsKept) {
  ItemsCopy c;
  const std::vector<uint8_t> before = c.Bytes(".DAT");
  std::vector<uint8_t> after = before;
  std::fill_n(after.begin() + kDataAt, kDataLength, uint8_t{'q'});
  {
    TUndoJournal journal(kelmar::DefaultFileContext(), c.Path(), false);
    journal.Begin({before.size(), TUndoJournal::kNoFile, TUndoJournal::kNoFile});
    journal.Keep(0, kDataAt, std::span(before).subspan(kDataAt, kDataLength));
    journal.KeepPostImage(0, kDataAt, std::span(after).subspan(kDataAt, kDataLength));
    journal.Commit();
  }
  c.Patch(".DAT", [&](std::vector<uint8_t>& bytes) { bytes = after; });
  const TRun repair = Kbtool({"repair", c.Path()});
  EXPECT_EQ(repair.Code, 0) << repair.Out << repair.Err;
  EXPECT_TRUE(AnyLineHas(Lines(repair.Out), "the change was written whole")) << repair.Out;
  // The record keeps its new name (the repair then makes the index anew,
  // since the crafted change wrote no keys).
  const std::vector<uint8_t> repaired = c.Bytes(".DAT");
  EXPECT_TRUE(std::equal(after.begin() + kDataAt, after.begin() + kDataAt + kDataLength, repaired.begin() + kDataAt))
      << repair.Out;
  EXPECT_NE(ReadJournalState(c.Path()).Kind, TJournalState::Hot);
}

}  // namespace
}  // namespace kbtool
