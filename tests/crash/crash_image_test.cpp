// A table survives any crash: a run of changes to a shared table (inserts,
// updates that move keys and resize memos, deletes) is recorded at the file
// layer, and every state a kill or a power cut could have left its files in
// is opened afresh. Opening rolls back what a change left half done; the
// table must then hold exactly the state after some prefix of the changes,
// pass kbtool check, and — after a kill in any mode, after a power cut in
// durable mode — hold every change that returned before the crash and
// nothing past the one in progress.
//
// A power cut without durable mode is not promised anything (nothing is
// synced): those images are counted and shown, not checked.
//
// An exclusive table writes its changes back at closing: for it the whole
// time open is one change, and a crash before the closing returned leaves it
// as it was opened.
//
// QUILLON_CRASH_LONG=1 runs the long form (many more changes and subsets),
// QUILLON_CRASH_SEED=<number> another run than the usual one;
// QUILLON_CRASH_KEEP=<folder> keeps each failing image there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "crash_images.h"
#include "crash_recorder.h"
#include "data_file.h"
#include "errors.h"
#include "io_faults.h"
#include "item_table.h"
#include "session.h"
#include "table_check.h"
#include "temp_dir.h"
#include "undo_journal.h"

namespace kelmar {
namespace {

using testing_data::TItem;
using testing_support::TempDir;
using TContent = std::map<int32_t, TItem>;
using TKind = TCrashImage::TKind;

constexpr uint16_t kBlockSize = 64;
const char* const kTableName = "ITEMS.DAT";

struct TMode {
  bool Durable;
  bool Exclusive;
};

void PrintTo(const TMode& mode, std::ostream* out) {
  *out << (mode.Durable ? "durable" : "plain") << (mode.Exclusive ? " exclusive" : " shared");
}

struct TForm {
  int Changes;
  uint32_t Seed;  // of the changes and of the power cuts' subsets
  TCrashImageOptions Images;
};

TForm FormOfRun() {
  const char* longForm = std::getenv("QUILLON_CRASH_LONG");
  const char* seed = std::getenv("QUILLON_CRASH_SEED");
  TForm form{24, seed && *seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20270105u, {}};
  form.Images.Seed = form.Seed;
  form.Images.AllSubsetsUpTo = 4;
  form.Images.RandomSubsets = 6;
  if (longForm && *longForm && std::string(longForm) != "0") {
    form.Changes = 240;
    form.Images.AllSubsetsUpTo = 8;
    form.Images.RandomSubsets = 48;
  }
  return form;
}

// The recorded run: the states after each change (States[0] before any) and
// the operations each change issued, [Begin[i], End[i]) for change i + 1.
struct TRun {
  std::vector<TFileSnapshot> Files;
  std::vector<TDiskOperation> Operations;
  std::vector<TContent> States;
  std::vector<size_t> Begin, End;
  std::vector<std::string> Changes;  // what each change did, for messages
};

std::optional<std::string> MemoOfSize(std::mt19937& random) {
  // None, one block, a few blocks, many blocks (the block holds 46 bytes).
  static const size_t kSizes[] = {0, 7, 46, 120, 300, 700};
  const size_t size = kSizes[random() % std::size(kSizes)];
  if (size == 0) return std::nullopt;
  std::string memo(size, ' ');
  for (char& c : memo) c = static_cast<char>('a' + random() % 26);
  return memo;
}

TItem RandomItem(std::mt19937& random) {
  return TItem("N" + std::to_string(random() % 1000), static_cast<int32_t>(random() % 100000), MemoOfSize(random));
}

TRun RecordRun(const std::string& folder, TMode mode, int changes, uint32_t seed) {
  const std::string path = folder + "/" + kTableName;
  testing_data::CreateTableFile(path, testing_data::ItemTable(20, true, kBlockSize));
  TRun run;
  std::mt19937 random(seed);
  // From the new table on: the opening and the journal's creation are crashed in too.
  TCrashRecorder recorder({folder});
  DefaultIoFaults().StartRecording(recorder);
  testing_data::TTableOptions options;
  options.Exclusive = mode.Exclusive;
  auto table = testing_data::OpenTable(path, options);
  table->SetDurable(mode.Durable);
  TContent content;
  run.States.push_back(content);
  for (int n = 0; n < changes; ++n) {
    run.Begin.push_back(recorder.OperationCount());
    const uint32_t roll = random() % 10;
    if (content.empty() || roll < 4) {
      TItem item = RandomItem(random);
      const int32_t id = testing_data::InsertItem(*table, item);
      content[id] = item;
      run.Changes.push_back("insert " + std::to_string(id));
    } else {
      auto it = std::next(content.begin(), static_cast<ptrdiff_t>(random() % content.size()));
      if (roll < 8) {
        TItem item = RandomItem(random);
        testing_data::UpdateItem(*table, it->first, item);
        it->second = item;
        run.Changes.push_back("update " + std::to_string(it->first));
      } else {
        testing_data::DeleteItem(*table, it->first);
        run.Changes.push_back("delete " + std::to_string(it->first));
        content.erase(it);
      }
    }
    run.End.push_back(recorder.OperationCount());
    run.States.push_back(content);
  }
  EXPECT_EQ(testing_data::ReadItems(*table), content) << "the table holds what the run did";
  table.reset();  // the closing is crashed in too
  DefaultIoFaults().StopRecording();
  if (mode.Exclusive) {
    // The files are whole again only once the closing wrote everything
    // back: until then a crash takes the table back to its opening.
    run.Begin = {0};
    run.End = {recorder.OperationCount()};
    run.States = {run.States.front(), content};
    run.Changes = {"the time open"};
  }
  run.Files = recorder.Files();
  run.Operations = recorder.Operations();
  return run;
}

std::string OperationText(const TRun& run, size_t index) {
  if (index >= run.Operations.size()) return "the end";
  const TDiskOperation& operation = run.Operations[index];
  const std::string name = std::filesystem::path(run.Files.at(operation.File).Path).filename().string();
  switch (operation.Kind) {
    case TDiskOperation::TKind::Write:
      return "write " + name + " at " + std::to_string(operation.Offset) + " of " +
             std::to_string(operation.Bytes.size());
    case TDiskOperation::TKind::Truncate: return "truncation of " + name + " to " + std::to_string(operation.Offset);
    case TDiskOperation::TKind::Sync: return "sync of " + name;
  }
  return {};
}

struct TTally {
  size_t Tried = 0, Recovered = 0, Damaged = 0, Lost = 0;
  size_t Kinds[4] = {};  // tried, by kind of crash
};

class TCrashCheck {
 public:
  TCrashCheck(const TRun& run, TMode mode, const std::string& scratch)
      : run_(run), durable_(mode.Durable), name_(NameOf(mode)), scratch_(scratch) {}

  static std::string NameOf(TMode mode) {
    return std::string(mode.Durable ? "durable" : "plain") + (mode.Exclusive ? "-exclusive" : "-shared");
  }

  void Check(const TCrashImageBuilder& builder, const TCrashImage& image) {
    const bool promised = IsKill(image.Kind) || durable_;
    TTally& tally = promised ? checked_ : unpromised_;
    ++tally.Tried;
    ++tally.Kinds[static_cast<int>(image.Kind)];
    builder.WriteImage(image, scratch_);
    const std::string path = scratch_ + "/" + kTableName;
    const bool hot = TUndoJournal(DefaultFileContext(), path, false).Inspect() == TUndoJournal::TState::Valid;

    std::string damage;
    TContent content;
    try {
      auto table = testing_data::OpenTable(path);
      content = testing_data::ReadItems(*table);
    } catch (const std::exception& e) {
      damage = std::string("the table does not open: ") + e.what();
    }
    if (damage.empty()) {
      try {
        const std::vector<std::string> problems = kbtool::CheckTable(path);
        if (!problems.empty()) damage = "kbtool check: " + problems.front();
      } catch (const std::exception& e) {
        damage = std::string("kbtool check cannot read it: ") + e.what();
      }
    }
    std::vector<size_t> matches;
    for (size_t j = 0; j < run_.States.size(); ++j)
      if (run_.States[j] == content) matches.push_back(j);
    if (damage.empty() && matches.empty()) damage = "the content is no prefix of the changes";

    const auto [lo, hi] = Allowed(image);
    std::string loss;
    if (damage.empty() && std::none_of(matches.begin(), matches.end(), [&](size_t j) { return j >= lo && j <= hi; })) {
      loss = "holds the state after change " + std::to_string(matches.front()) + ", expected " + std::to_string(lo) +
             (hi > lo ? " or " + std::to_string(hi) : std::string());
    }
    if (!damage.empty()) {
      ++tally.Damaged;
    } else if (!loss.empty()) {
      ++tally.Lost;
    } else if (hot) {
      ++tally.Recovered;
    }
    if (promised && (!damage.empty() || !loss.empty())) Report(builder, image, damage.empty() ? loss : damage);
  }

  const TTally& Checked() const { return checked_; }
  const TTally& Unpromised() const { return unpromised_; }
  const std::vector<std::string>& Failures() const { return failures_; }

 private:
  static bool IsKill(TKind kind) { return kind == TKind::Kill || kind == TKind::TornKill; }

  // The changes the image may hold: all that returned before the crash, and
  // perhaps the one in progress; any prefix after an unpromised power cut.
  std::pair<size_t, size_t> Allowed(const TCrashImage& image) const {
    // Operations wholly done: a torn kill is inside operation Issued.
    const size_t done = image.Issued;
    size_t returned = 0;
    while (returned < run_.End.size() && run_.End[returned] <= done) ++returned;
    const bool started =
        returned < run_.Begin.size() &&
        (run_.Begin[returned] < done || (image.Kind == TKind::TornKill && run_.Begin[returned] <= done));
    const size_t hi = returned + (started ? 1 : 0);
    if (!IsKill(image.Kind) && !durable_) return {0, hi};
    return {returned, hi};
  }

  void Report(const TCrashImageBuilder& builder, const TCrashImage& image, const std::string& what) {
    const size_t at = image.Issued;
    size_t change = 0;
    while (change < run_.End.size() && run_.End[change] <= at) ++change;
    std::string line =
        image.Description + " (operation " + std::to_string(at) + ": " + OperationText(run_, at) +
        (change < run_.Changes.size() ? ", in change " + std::to_string(change + 1) + " " + run_.Changes[change]
                                      : std::string()) +
        "): " + what;
    failures_.push_back(line);
    if (const char* keep = std::getenv("QUILLON_CRASH_KEEP"); keep && *keep) {
      char name[16];
      snprintf(name, sizeof name, "%05zu", failures_.size() - 1);
      const std::string folder = std::string(keep) + "/" + name_ + "-" + name;
      std::filesystem::create_directories(folder);
      builder.WriteImage(image, folder);
      FILE* text = fopen((folder + "/CRASH.TXT").c_str(), "w");
      if (text) {
        fprintf(text, "%s\n", line.c_str());
        fclose(text);
      }
    }
  }

  const TRun& run_;
  bool durable_;
  std::string name_;
  std::string scratch_;
  TTally checked_, unpromised_;
  std::vector<std::string> failures_;
};

std::string TallyText(const TTally& tally) {
  return "tried " + std::to_string(tally.Tried) + ", recovered " + std::to_string(tally.Recovered) + ", damaged " +
         std::to_string(tally.Damaged) + ", lost " + std::to_string(tally.Lost) + " (kills " +
         std::to_string(tally.Kinds[0]) + ", torn kills " + std::to_string(tally.Kinds[1]) + ", power cuts " +
         std::to_string(tally.Kinds[2]) + ", torn power cuts " + std::to_string(tally.Kinds[3]) + ")";
}

class CrashImageTest : public ::testing::TestWithParam<TMode> {
 protected:
  void SetUp() override { InitializeEngine(); }
};

TEST_P(CrashImageTest, EveryCrashLeavesTheTableAtAPrefixOfItsChanges) {
  const TMode mode = GetParam();
  const TForm form = FormOfRun();
  TempDir recorded, scratch;
  const TRun run = RecordRun(recorded.path(), mode, form.Changes, form.Seed);
  ASSERT_EQ(run.States.size(), mode.Exclusive ? 2u : static_cast<size_t>(form.Changes) + 1);

  TCrashImageBuilder builder(run.Files, run.Operations, form.Images);
  TCrashCheck check(run, mode, scratch.path());
  builder.ForEachImage([&](const TCrashImage& image) { check.Check(builder, image); });

  printf("crash images, %s, %d changes, %zu operations: %s\n", TCrashCheck::NameOf(mode).c_str(), form.Changes,
         run.Operations.size(), TallyText(check.Checked()).c_str());
  if (check.Unpromised().Tried > 0)
    printf("power cuts without durable mode (not promised): %s\n", TallyText(check.Unpromised()).c_str());
  constexpr size_t kShown = 12;
  for (size_t n = 0; n < check.Failures().size() && n < kShown; ++n) printf("  %s\n", check.Failures()[n].c_str());
  EXPECT_GT(check.Checked().Tried, run.States.size());
  EXPECT_EQ(check.Checked().Damaged, 0u);
  EXPECT_EQ(check.Checked().Lost, 0u);
}

std::string ModeName(const ::testing::TestParamInfo<TMode>& info) { return info.param.Durable ? "Durable" : "Plain"; }

INSTANTIATE_TEST_SUITE_P(Shared, CrashImageTest, ::testing::Values(TMode{false, false}, TMode{true, false}), ModeName);
INSTANTIATE_TEST_SUITE_P(Exclusive, CrashImageTest, ::testing::Values(TMode{false, true}, TMode{true, true}), ModeName);

}  // namespace
}  // namespace kelmar
