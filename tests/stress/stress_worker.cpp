/*
 * Runs one process's share of the stress load: RunWorker maps the shared counter file, hands a
 * TWorker its slot's entry and lets it loop until the deadline. A pass draws an operation, runs
 * it, and turns a thrown exception into a counter and a recovery that may reopen the tables.
 * Changes go through one table object and are logged as committed after the engine call has
 * returned; range walks use a second, read-only data file. Inserted keys and keys met on range
 * walks form the pool from which updates, deletes and locates draw.
 */
#include "stress_worker.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "data_file.h"
#include "errors.h"
#include "kelmar_cursor_ops.h"
#include "kelmar_session.h"
#include "lock_protocol.h"
#include "stress_table.h"

namespace stress {

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

namespace ops = kelmar::cursor_ops;
using platform::TDataSetState;

constexpr size_t kKeyPoolLimit = 4000;
constexpr int kWalkLimit = 40;

class TWorker {
 public:
  // Seed 1, slot 2 and incarnation 3 start the generator at 1000003 + 15838 + 3 = 1015844, so a
  // restarted worker draws another sequence than its predecessor. The options are kept by
  // reference and must outlive the worker.
  TWorker(const TWorkerOptions& options, TWorkerStats& stats)
      : options_(options), stats_(stats), random_(options.Seed * 1000003 + options.Slot * 7919 + options.Incarnation) {
    nextKey_ = FirstKey(options.Slot, options.Incarnation);
    lastKey_ = nextKey_ + kKeysPerBlock - 1;
  }
  ~TWorker() {
    if (logFd_ >= 0) close(logFd_);
  }

  int Run() {
    logFd_ = open(LogPath(options_.Folder, options_.Slot).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (logFd_ < 0) return 3;
    if (!OpenTables()) return 0;  // the deadline passed while the files were refused
    while (MonotonicMs() < options_.DeadlineMs) {
      const int op = PickOperation();
      // Counted before the operation runs, so an attempt cut off by a kill or ended early by a
      // missing key is in the total too.
      ++stats_.Attempted[op];
      try {
        RunOperation(op);
      } catch (const kelmar::EKELMAREngineError& e) {
        CountError(e.ErrorCode(), e.what());
      } catch (const std::exception& e) {
        CountError(0, e.what());
      }
      // Adds the growth since the last pass; assigning the total would wipe what an earlier
      // incarnation left in the slot.
      stats_.LockRetries += kelmar::LockRetryTotal() - retriesSeen_;
      retriesSeen_ = kelmar::LockRetryTotal();
    }
    CloseTables();
    return 0;
  }

 private:
  int PickOperation() {
    // Percentages: insert 20, update 25, delete 10, locate 20, range 15, filter 10.
    static constexpr int kCumulative[opCount] = {20, 45, 55, 75, 90, 100};
    // A roll of 47 passes 20 and 45 and stops at 55, giving opDelete. The table has to follow the
    // order of TOperation.
    const int roll = static_cast<int>(random_() % 100);
    int op = 0;
    while (roll >= kCumulative[op]) ++op;
    // With an empty pool LocateRemembered would take a remainder by zero. The range walk run
    // instead also fills the pool.
    if (keys_.empty() && (op == opUpdate || op == opDelete || op == opLocate)) return opRange;
    return op;
  }

  void RunOperation(int op) {
    switch (op) {
      case opInsert: Insert(); break;
      case opUpdate: Update(); break;
      case opDelete: Delete(); break;
      case opLocate: Locate(); break;
      case opRange: RangeWalk(); break;
      case opFilter: FilteredWalk(); break;
    }
  }

  bool OpenTables() {
    while (true) {
      try {
        kelmar::DefaultSession().SetActive(true);
        table_ = std::make_unique<kelmar::TKELMARTable>();
        table_->SetDatabaseName(options_.Folder + "/");
        table_->SetTableName(kTableName);
        table_->Open();
        ranges_ = std::make_unique<kelmar::TDataFile>();
        ranges_->SetFileName(TablePath(options_.Folder));
        ranges_->SetReadOnly(true);
        ranges_->OpenFile();
        ops::SelectIndexByName(*ranges_, "ByGroup");
        return true;
      } catch (const std::exception& e) {
        // A writer killed between its record and header writes leaves a
        // file whose size disagrees with its header until the next append.
        CloseTables();
        ++stats_.OpenRetries;
        Note(e.what());
        if (MonotonicMs() >= options_.DeadlineMs) return false;
        usleep(20000);
      }
    }
  }

  void CloseTables() {
    // The two closes are guarded apart, so a failure in one does not skip the other, and both
    // objects are dropped either way.
    try {
      if (table_) table_->Close();
    } catch (const std::exception&) {
    }
    try {
      if (ranges_) ranges_->CloseFile();
    } catch (const std::exception&) {
    }
    table_.reset();
    ranges_.reset();
  }

  void CountError(uint16_t code, const char* message) {
    if (code == kelmar::errRecordLocked) {
      ++stats_.RecordLocked;
    } else if (code == kelmar::errLockFailure) {
      ++stats_.LockFailure;
    } else {
      ++stats_.OtherErrors;
      for (auto& entry : stats_.Codes) {
        // Entries fill from the front, so a known code is met before a free entry. With 5 and 7
        // stored, a 9 takes the third; once all eight are taken, a new code adds to OtherErrors
        // alone.
        if (entry.Count == 0) entry.Code = code;
        if (entry.Code != code) continue;
        ++entry.Count;
        break;
      }
      Note(message);
    }
    Recover(code == kelmar::errRecordLocked || code == kelmar::errLockFailure);
  }

  // A lock that could not be had leaves the table as it was; anything else
  // may have left stale caches behind, so the table is opened afresh.
  void Recover(bool lockOnly) {
    try {
      if (table_ && table_->Active()) {
        if (table_->State() == TDataSetState::dsEdit || table_->State() == TDataSetState::dsInsert)
          table_->CancelRecord();
        // A walk ended by an exception skips its own SetFiltered(false), and the filter would
        // carry over into the next operations.
        if (table_->Filtered()) table_->SetFiltered(false);
      }
      if (lockOnly && table_ && table_->Active()) return;
    } catch (const std::exception&) {
    }
    CloseTables();
    // The result can be ignored: false means the deadline has passed, so the loop in Run ends
    // before the missing tables are used.
    OpenTables();
  }

  // The last byte is left untouched, so the text ends properly as long as that byte was zero when
  // the file was mapped.
  void Note(const char* message) { std::strncpy(stats_.LastProblem, message, sizeof stats_.LastProblem - 1); }

  void Log(TLogOp op, int32_t key, int32_t version) {
    const std::string line = LogLine(op, key, version);
    // One write per line: a kill leaves a line whole or absent.
    if (write(logFd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) Note("commit log write failed");
    if (op != TLogOp::DeleteAttempt) ++stats_.Committed;
  }

  void Remember(int32_t key) {
    if (keys_.size() < kKeyPoolLimit)
      keys_.push_back(key);
    else
      keys_[random_() % keys_.size()] = key;
  }

  void Forget(size_t at) {
    // The last key fills the gap: 5, 8, 9 without index 1 becomes 5, 9. A second copy of a deleted
    // key may stay in the pool until a locate misses it.
    keys_[at] = keys_.back();
    keys_.pop_back();
  }

  // Finds a remembered key; forgets it when it is gone.
  bool LocateRemembered(size_t& at, int32_t& key) {
    at = random_() % keys_.size();
    key = keys_[at];
    if (table_->LocateValues("Key", key, 0)) return true;
    Forget(at);
    return false;
  }

  void Insert() {
    if (nextKey_ > lastKey_) return;
    const int32_t key = nextKey_++;  // never tried twice, whatever happens
    table_->BeginAppend();
    table_->FieldNamed("Key").SetAsInteger(key);
    table_->FieldNamed("Owner").SetAsInteger(options_.Slot);
    WriteRowContent(*table_, key, 1);
    table_->PostRecord();
    Log(TLogOp::Insert, key, 1);
    Remember(key);
  }

  // Takes the record lock (BeginEdit reads the record afresh under it) and
  // answers the version found, or 0 when the slot now holds another key.
  int32_t EditRemembered(size_t& at, int32_t& key) {
    if (!LocateRemembered(at, key)) return 0;
    table_->BeginEdit();
    const TRow row = ReadRow(*table_, false);
    // Rows start at version 1, which leaves 0 free to mean that no row is being edited.
    if (row.Key == key) return row.Version;
    table_->CancelRecord();
    return 0;
  }

  void Update() {
    size_t at = 0;
    int32_t key = 0;
    const int32_t version = EditRemembered(at, key);
    if (version == 0) return;
    WriteRowContent(*table_, key, version + 1);
    table_->PostRecord();
    Log(TLogOp::Update, key, version + 1);
  }

  void Delete() {
    size_t at = 0;
    int32_t key = 0;
    const int32_t version = EditRemembered(at, key);
    if (version == 0) return;
    // A row found at version 3 is logged as deleted at 4, so the delete outranks the update that
    // wrote 3.
    Log(TLogOp::DeleteAttempt, key, version + 1);
    table_->DeleteRecord();
    Log(TLogOp::Delete, key, version + 1);
    Forget(at);
  }

  void CheckRead(const TRow& row, bool blobs) {
    const std::string problem = RowProblem(row, blobs);
    if (problem.empty()) return;
    ++stats_.TornReads;
    Note(problem.c_str());
  }

  void Locate() {
    size_t at = 0;
    int32_t key = 0;
    if (!LocateRemembered(at, key)) return;
    const TRow row = ReadRow(*table_, true);
    // RowProblem judges a row by its own key and version, so a whole row of another key would pass
    // CheckRead and has to be caught here.
    if (row.Key != key) {
      ++stats_.TornReads;
      Note("a locate found another key");
    }
    CheckRead(row, true);
  }

  // A range of one group on "ByGroup", walked through a data file of its own.
  void RangeWalk() {
    const int32_t group = static_cast<int32_t>(random_() % kGroups);
    std::vector<uint8_t> bounds(ranges_->GetRecordSize());
    ranges_->SetFieldValue(fGroup, kelmar::TFieldValue::FromInteger(group), false, bounds);
    // One buffer serves as both ends, and the counts of 1 compare the group alone, leaving the
    // name, the index's second field, open.
    ops::SetRange(*ranges_, bounds, 1, bounds, 1, true, true);
    ops::First(*ranges_);
    std::vector<uint8_t> record(ranges_->GetRecordSize());
    for (int i = 0; i < kWalkLimit && ops::Next(*ranges_, record) == kelmar::errNone; ++i) {
      auto integer = [&](uint16_t field) {
        auto value = ranges_->GetFieldValue(field, record);
        return value ? value->AsInteger() : 0;
      };
      TRow row;
      row.Key = integer(fKey);
      row.Version = integer(fVersion);
      row.Group = integer(fGroup);
      auto name = ranges_->GetFieldValue(fName, record);
      row.Name = name ? name->AsString() : std::string();
      if (row.Group != group) {
        ++stats_.TornReads;
        Note("a range walk left its group");
      }
      CheckRead(row, false);
      // Brings in keys inserted by other workers, so that updates and deletes of different
      // processes meet on the same rows.
      Remember(row.Key);
    }
    ops::CancelRange(*ranges_);
  }

  void FilteredWalk() {
    const int owner = static_cast<int>(random_() % options_.Processes);
    table_->SetFilter("Owner = " + std::to_string(owner));
    table_->SetFiltered(true);
    int seen = 0;
    for (table_->MoveFirst(); !table_->AtEnd() && seen < kWalkLimit; table_->MoveNext(), ++seen) {
      const TRow row = ReadRow(*table_, false);
      if (row.Owner != owner) {
        ++stats_.TornReads;
        Note("a filtered walk showed another owner");
      }
      CheckRead(row, false);
    }
    table_->SetFiltered(false);
  }

  const TWorkerOptions& options_;
  TWorkerStats& stats_;
  std::mt19937_64 random_;
  std::unique_ptr<kelmar::TKELMARTable> table_;
  std::unique_ptr<kelmar::TDataFile> ranges_;
  int logFd_ = -1;
  int32_t nextKey_ = 0, lastKey_ = 0;
  std::vector<int32_t> keys_;
  uint64_t retriesSeen_ = 0;
};

}  // namespace

int RunWorker(const TWorkerOptions& options) {
  // The file is not created here: it must exist and hold one entry per process, with Slot below
  // Processes.
  const int fd = open(options.StatsPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 3;
  const size_t size = sizeof(TWorkerStats) * static_cast<size_t>(options.Processes);
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return 3;
  auto* stats = static_cast<TWorkerStats*>(mapped) + options.Slot;
  int result = 0;
  {
    // The inner scope destroys the worker, which refers to the mapped counters, before they are
    // unmapped.
    TWorker worker(options, *stats);
    result = worker.Run();
  }
  munmap(mapped, size);
  return result;
}

}  // namespace stress
