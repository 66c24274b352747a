// Record operations under failing I/O: for each operation and each kind of
// failing call, the first, second, ... call fails in turn until the operation
// runs through without reaching the failure. Each time the operation must
// raise the engine's error, the table object must stay usable (the same
// operation then succeeds) or have closed, a failed post must leave the row
// in its edit state, and the files must pass "kbtool check", or pass it after
// "kbtool repair", holding every row as the operation left it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data_file.h"
#include "errors.h"
#include "io_faults.h"
#include "items_fixture.h"
#include "kbtool_cli.h"
#include "kelmar_table.h"
#include "table_check.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using platform::TDataSetState;
using namespace testing_items;
using testing_support::TempDir;

constexpr int kRows = 12;
constexpr int kTarget = 7;     // the row that is located, edited or deleted
constexpr int kNewKey = 1000;  // the row that is inserted
constexpr int kMaxFailurePoints = 400;

std::string BodyFor(int key, int version) {
  // Sizes from nothing to several blocks of 64 bytes.
  std::string body((key * 37 + version * 101) % 400, 'a');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (key + version + i) % 26);
  return body;
}

std::string NameFor(int key, int version) { return "N" + std::to_string(key) + "v" + std::to_string(version); }

constexpr int kGroups = 4;

void WriteRow(TKELMARTable& table, int key, int version) {
  WriteItemRow(table, key, kGroups, {NameFor(key, version), BodyFor(key, version)});
}

// The table every case starts from, made once; free slots and blocks for
// the operations to reuse.
const TItemsTemplate& Template() {
  static const TItemsTemplate instance({kRows, kGroups, true, {3, 9}, [](int key) {
                                          return TItemRow{NameFor(key, 1), BodyFor(key, 1)};
                                        }});
  return instance;
}

// One operation: what is prepared without failures, the part that runs with
// the failure armed, and the table it leaves when it succeeds.
struct TOperation {
  const char* Name;
  bool Exclusive = false;
  std::function<void(TKELMARTable&)> Prepare;
  std::function<void(TKELMARTable&)> Run;
  std::function<void(TItemRows&)> Effect;
  TDataSetState EditState = TDataSetState::dsInactive;  // the state a failed post keeps
};

void LocateTarget(TKELMARTable& table) {
  if (!table.LocateValues("Key", kTarget, 0)) throw std::runtime_error("the target row is missing");
}

void WalkAll(TKELMARTable& table) {
  for (table.MoveFirst(); !table.AtEnd(); table.MoveNext()) ReadBody(table);
}

void NoEffect(TItemRows&) {}

void UpdateEffect(TItemRows& state) { state[kTarget] = {NameFor(kTarget, 2), BodyFor(kTarget, 2)}; }

std::vector<TOperation> Operations() {
  return {
      {"Open", false, [](TKELMARTable&) {}, [](TKELMARTable& t) { t.Open(); }, NoEffect},
      {"Walk", false, [](TKELMARTable& t) { t.Open(); }, WalkAll, NoEffect},
      {"Locate", false, [](TKELMARTable& t) { t.Open(); },
       [](TKELMARTable& t) {
         LocateTarget(t);
         ReadBody(t);
       },
       NoEffect},
      {"IndexChange", false, [](TKELMARTable& t) { t.Open(); },
       [](TKELMARTable& t) {
         t.SetIndexName(t.IndexName() == "ByGroup" ? "" : "ByGroup");
         t.MoveLast();
         ReadBody(t);
       },
       NoEffect},
      {"Filter", false, [](TKELMARTable& t) { t.Open(); },
       [](TKELMARTable& t) {
         t.SetFiltered(false);
         t.SetFilter("Grp = 1");
         t.SetFiltered(true);
         WalkAll(t);
       },
       NoEffect},
      {"Refresh", false, [](TKELMARTable& t) { t.Open(); }, [](TKELMARTable& t) { t.RefreshRecords(); }, NoEffect},
      // A second data file on the table, walking one group's range.
      {"CloneRange", false, [](TKELMARTable& t) { t.Open(); },
       [](TKELMARTable& t) {
         std::unique_ptr<TDataFile> clone = t.Handle()->OpenClone();
         clone->SelectIndexByName("ByGroup");
         std::vector<uint8_t> bound(clone->GetRecordSize()), record(clone->GetRecordSize());
         clone->SetFieldValue(2, TFieldValue::FromInteger(1), false, bound);
         clone->SetRange(bound, 1, bound, 1);
         clone->FirstRecord();
         while (clone->NextRecord(record) == errNone) {
         }
       },
       NoEffect},
      {"BeginEdit", false,
       [](TKELMARTable& t) {
         t.Open();
         LocateTarget(t);
       },
       [](TKELMARTable& t) {
         t.BeginEdit();
         t.CancelRecord();
       },
       NoEffect},
      {"Insert", false,
       [](TKELMARTable& t) {
         t.Open();
         t.BeginAppend();
         WriteRow(t, kNewKey, 1);
       },
       [](TKELMARTable& t) { t.PostRecord(); },
       [](TItemRows& s) {
         s[kNewKey] = {NameFor(kNewKey, 1), BodyFor(kNewKey, 1)};
       },
       TDataSetState::dsInsert},
      {"Update", false,
       [](TKELMARTable& t) {
         t.Open();
         LocateTarget(t);
         t.BeginEdit();
         WriteRow(t, kTarget, 2);
       },
       [](TKELMARTable& t) { t.PostRecord(); }, UpdateEffect, TDataSetState::dsEdit},
      {"Delete", false,
       [](TKELMARTable& t) {
         t.Open();
         LocateTarget(t);
       },
       [](TKELMARTable& t) { t.DeleteRecord(); }, [](TItemRows& s) { s.erase(kTarget); }},
      {"FlushToDisk", false, [](TKELMARTable& t) { t.Open(); }, [](TKELMARTable& t) { t.Handle()->FlushToDisk(); },
       NoEffect},
      // An exclusive table writes its changes when it closes.
      {"ExclusiveClose", true,
       [](TKELMARTable& t) {
         t.Open();
         LocateTarget(t);
         t.BeginEdit();
         WriteRow(t, kTarget, 2);
         t.PostRecord();
       },
       [](TKELMARTable& t) { t.Close(); }, UpdateEffect},
  };
}

void PrintTo(const TOperation& op, std::ostream* out) { *out << op.Name; }

struct TFaultKind {
  TIoCall Call;
  TIoFault Fault;
  const char* Name;
};

const std::vector<TFaultKind>& FaultKinds() {
  static const std::vector<TFaultKind> kinds = {
      {TIoCall::Read, TIoFault::ShortTransfer, "short read"},   {TIoCall::Read, TIoFault::IOError, "read EIO"},
      {TIoCall::Write, TIoFault::ShortTransfer, "short write"}, {TIoCall::Write, TIoFault::NoSpace, "write ENOSPC"},
      {TIoCall::Write, TIoFault::IOError, "write EIO"},         {TIoCall::Flush, TIoFault::IOError, "flush EIO"},
      {TIoCall::Truncate, TIoFault::IOError, "truncate EIO"},   {TIoCall::Lock, TIoFault::IOError, "lock failure"},
  };
  return kinds;
}

// The engine codes a failure of this kind of call may surface as.
bool ExpectedCode(TIoCall call, uint16_t code) {
  switch (call) {
    case TIoCall::Read: return code == errReadFile;
    case TIoCall::Write:
    case TIoCall::Flush:
    case TIoCall::Truncate: return code == errWriteFile;
    case TIoCall::Lock: return code == errLockFailure || code == errRecordLocked || code == errCannotUnlock;
  }
  return false;
}

std::vector<std::string> CheckFiles(const std::string& folder) {
  try {
    return kbtool::CheckTable(folder + "/Items.DAT");
  } catch (const std::exception& e) {
    return {e.what()};
  }
}

class IoFaultTest : public ::testing::TestWithParam<TOperation> {
 protected:
  void TearDown() override { DisarmIoFault(); }

  // The files pass check, or pass it after repair; false when they do not.
  bool CheckOrRepair(const std::string& folder, const std::string& where) {
    const std::vector<std::string> problems = CheckFiles(folder);
    if (problems.empty()) return true;
    ++repairs_;
    std::ostringstream out, err;
    const int repaired = kbtool::RunKbtool({"repair", folder + "/Items.DAT"}, out, err);
    const bool passes = repaired == kbtool::kExitOk && CheckFiles(folder).empty();
    EXPECT_TRUE(passes) << where << ": check found " << problems.front() << "; repair gave " << repaired << ": "
                        << out.str() << err.str();
    return passes;
  }

  // Runs the operation with the nth call of the kind failing; false once the
  // operation no longer reaches it. Problems go to the test's failures.
  bool RunFailurePoint(const TOperation& op, const TFaultKind& kind, int n) {
    TempDir dir;
    Template().CopyTo(dir.path());
    const std::string where = std::string(op.Name) + ", " + kind.Name + " at call " + std::to_string(n);
    TItemRows expected = Template().Rows();
    bool fired = false;
    {
      TKELMARTable table;
      ConfigureItems(table, dir.path());
      table.SetExclusive(op.Exclusive);
      op.Prepare(table);
      uint16_t code = errNone;
      std::string message;
      ArmIoFault(kind.Call, static_cast<uint32_t>(n), kind.Fault);
      try {
        op.Run(table);
      } catch (const EKELMAREngineError& e) {
        code = e.ErrorCode();
        message = e.what();
      } catch (const std::exception& e) {
        code = 0xFFFF;
        message = e.what();
      }
      fired = IoFaultFired();
      DisarmIoFault();
      if (!fired) {
        EXPECT_EQ(code, errNone) << where << ": failed without a failing call: " << message;
      } else if (code == errNone) {
        // A lock refused once is taken by its retry, and a change that stands
        // does not fail for the read of the cursor's new place; whether the
        // change really stands, the rows below tell.
      } else {
        EXPECT_TRUE(ExpectedCode(kind.Call, code)) << where << ": raised " << message;
        // The same operation again: on the same object when it stayed open,
        // else on a new one once the files pass check.
        try {
          if (table.Active()) {
            if (op.EditState != TDataSetState::dsInactive) {
              EXPECT_EQ(table.State(), op.EditState) << where << ": the failed post left its edit state";
            }
            op.Run(table);
          } else if (CheckOrRepair(dir.path(), where + ", after closing")) {
            TKELMARTable fresh;
            ConfigureItems(fresh, dir.path());
            fresh.SetExclusive(op.Exclusive);
            op.Prepare(fresh);
            op.Run(fresh);
            fresh.Close();
          }
        } catch (const std::exception& e) {
          ADD_FAILURE() << where << ": the table object is not usable after the failure: " << e.what();
        }
      }
      op.Effect(expected);
      try {
        table.Close();
      } catch (const std::exception& e) {
        ADD_FAILURE() << where << ": closing failed: " << e.what();
      }
    }
    if (!CheckOrRepair(dir.path(), where)) return fired;
    try {
      EXPECT_TRUE(ReadItemRows(dir.path()) == expected) << where << ": the rows differ from what the operation left";
    } catch (const std::exception& e) {
      ADD_FAILURE() << where << ": the table cannot be read: " << e.what();
    }
    return fired;
  }

  int repairs_ = 0;
};

TEST_P(IoFaultTest, EveryFailurePointRaisesAndLeavesATableThatChecksOrIsRepaired) {
  const TOperation& op = GetParam();
  Template();
  for (const TFaultKind& kind : FaultKinds()) {
    int n = 1;
    while (n <= kMaxFailurePoints && RunFailurePoint(op, kind, n) && !HasFailure()) ++n;
    EXPECT_LE(n, kMaxFailurePoints) << op.Name << ", " << kind.Name << ": never ran through";
    if (HasFailure()) break;  // one clear report, not hundreds of followers
  }
  RecordProperty("repairs", repairs_);
}

INSTANTIATE_TEST_SUITE_P(RecordOperations, IoFaultTest, ::testing::ValuesIn(Operations()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace kelmar
