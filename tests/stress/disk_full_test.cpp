// A disk that fills up and stays full: from the nth write, truncation or
// flush on, every one fails with ENOSPC. Each change tried then must raise
// the write error (a retry too, never a duplicate key or any other code),
// the table object must stay usable, and once space returns the files must
// pass "kbtool check" (or be repaired) holding exactly the changes that
// returned.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

constexpr int kRows = 40;
constexpr int kSteps = 12;  // changes after the disk may have filled
constexpr int kMaxFillPoints = 2000;

constexpr int kGroups = 3;

TItemRow RowFor(int key, int version) {
  std::string body((key * 37 + version * 101) % 300, 'a');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (key + version + i) % 26);
  return {"N" + std::to_string(key) + "v" + std::to_string(version), body};
}

// The table every run starts from, made once, with free slots and blocks.
const TItemsTemplate& Template() {
  static const TItemsTemplate instance({kRows, kGroups, false, {2, 5, 21}, [](int key) { return RowFor(key, 1); }});
  return instance;
}

// One change of the run: step i inserts a new key, updates or deletes a row.
struct TChange {
  enum { Insert, Update, Delete } Kind = Insert;
  int Key = 0;
  TItemRow Row;
};

TChange ChangeAt(int step) {
  switch (step % 3) {
    case 0: return {TChange::Insert, 1000 + step, RowFor(1000 + step, 1)};
    case 1: return {TChange::Update, 1 + (step * 3) % kRows, RowFor(1 + (step * 3) % kRows, 2 + step)};
    default: return {TChange::Delete, 1 + (step * 7) % kRows, {}};
  }
}

void Apply(const TChange& change, TItemRows& rows) {
  if (change.Kind == TChange::Delete)
    rows.erase(change.Key);
  else
    rows[change.Key] = change.Row;
}

// Tries the change; errNone, or the code it raised. A post that fails is
// tried once more on the row still in its edit state, then given up; should
// the retry stand, the change did. found: the row to update or delete was
// there.
uint16_t Try(TKELMARTable& table, const TChange& change, std::string& message, bool& found) {
  found = true;
  auto codeOf = [&](const std::function<void()>& run) -> uint16_t {
    try {
      run();
      return errNone;
    } catch (const EKELMAREngineError& e) {
      message = e.what();
      return e.ErrorCode();
    } catch (const std::exception& e) {
      message = e.what();
      return 0xFFFF;
    }
  };
  uint16_t code = codeOf([&] {
    // The cancel of an earlier change the full disk refused goes first.
    table.CancelRecord();
    if (change.Kind != TChange::Insert && !(found = table.LocateValues("Key", change.Key, 0))) return;
    if (change.Kind == TChange::Delete) return table.DeleteRecord();
    if (change.Kind == TChange::Insert)
      table.BeginAppend();
    else
      table.BeginEdit();
    WriteItemRow(table, change.Key, kGroups, change.Row);
    table.PostRecord();
  });
  if (code != errWriteFile || !table.Active()) return code;
  if (table.State() == TDataSetState::dsInsert || table.State() == TDataSetState::dsEdit) {
    const uint16_t again = codeOf([&] { table.PostRecord(); });
    if (again != errWriteFile) return again;
    const uint16_t cancelled = codeOf([&] { table.CancelRecord(); });
    if (cancelled != errNone) return cancelled;
  }
  return code;
}

// The keys whose rows differ, for the failure message.
std::string Differences(const TItemRows& rows, const TItemRows& expected) {
  std::string keys;
  for (const auto& [key, row] : rows)
    if (!expected.count(key) || expected.at(key) != row) keys += " " + std::to_string(key);
  for (const auto& [key, row] : expected)
    if (!rows.count(key)) keys += " " + std::to_string(key) + "(missing)";
  return keys;
}

std::vector<std::string> CheckFiles(const std::string& folder) {
  try {
    return kbtool::CheckTable(folder + "/Items.DAT");
  } catch (const std::exception& e) {
    return {e.what()};
  }
}

class DiskFullTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { DisarmIoFault(); }

  // The run with the disk full from the nth write on; false once the run no
  // longer reaches it.
  bool RunFillPoint(int n) {
    TempDir dir;
    Template().CopyTo(dir.path());
    const std::string where = "disk full at write " + std::to_string(n);
    TItemRows expected = Template().Rows();
    bool fired = false;
    {
      // Two objects on the shared table, changing it in turn: each must see
      // the files as the other's failed changes left them.
      std::array<TKELMARTable, 2> tables;
      for (TKELMARTable& table : tables) {
        ConfigureItems(table, dir.path());
        table.SetDurable(GetParam());
        table.Open();
      }
      FillDiskAt(static_cast<uint32_t>(n));
      std::vector<TChange> refused(2);  // by each object, its first insert the full disk refused
      int lastRefused = 0;              // the object whose change failed last
      for (int step = 0; step < kSteps; ++step) {
        TKELMARTable& table = tables[step % 2];
        const TChange change = ChangeAt(step);
        std::string message;
        bool found = true;
        const uint16_t code = Try(table, change, message, found);
        EXPECT_EQ(found, change.Kind == TChange::Insert || expected.count(change.Key) > 0)
            << where << ", step " << step;
        if (code == errNone) {
          if (found) Apply(change, expected);
          continue;
        }
        ++failures_;
        EXPECT_TRUE(table.Active()) << where << ", step " << step << ": the table closed";
        lastRefused = step % 2;
        if (change.Kind == TChange::Insert && refused[step % 2].Key == 0) refused[step % 2] = change;
        EXPECT_EQ(code, errWriteFile) << where << ", step " << step << ": raised " << message;
        if (code != errWriteFile) break;
      }
      fired = IoFaultFired();
      DisarmIoFault();
      // With space again, the same objects go on: an insert the full disk
      // refused now stands. The object refused last looks first: a durable
      // change whose writes all landed before a sync failed is whole in the
      // files, and only the object told it failed rolls it back rather than
      // forward.
      for (int i : {lastRefused, 1 - lastRefused}) {
        TChange change = refused[i];
        if (change.Key == 0) change = {TChange::Insert, 2000 + i, RowFor(2000 + i, 1)};
        std::string message;
        bool found = true;
        try {
          if (!tables[i].Active()) tables[i].Open();
          EXPECT_EQ(Try(tables[i], change, message, found), errNone)
              << where << ", object " << i << ": insert of " << change.Key << ": " << message;
          Apply(change, expected);
          tables[i].Close();
        } catch (const std::exception& e) {
          ADD_FAILURE() << where << ", object " << i << ": not usable after the disk was full: " << e.what();
        }
      }
    }
    TItemRows rows;
    try {
      rows = ReadItemRows(dir.path());  // a new opener rolls back what is left hot
    } catch (const std::exception& e) {
      ADD_FAILURE() << where << ": the table cannot be read: " << e.what();
      return fired;
    }
    if (const std::vector<std::string> problems = CheckFiles(dir.path()); !problems.empty()) {
      ++repairs_;
      std::ostringstream out, err;
      const int repaired = kbtool::RunKbtool({"repair", dir.path() + "/Items.DAT"}, out, err);
      EXPECT_TRUE(repaired == kbtool::kExitOk && CheckFiles(dir.path()).empty())
          << where << ": check found " << problems.front() << "; repair gave " << repaired << ": " << out.str()
          << err.str();
      rows = ReadItemRows(dir.path());
    }
    EXPECT_TRUE(rows == expected) << where << ": the rows differ from the changes that returned at"
                                  << Differences(rows, expected);
    return fired;
  }

  int failures_ = 0, repairs_ = 0;
};

TEST_P(DiskFullTest, EveryChangeOnAFullDiskRaisesTheWriteErrorAndTheTableHoldsThoseThatReturned) {
  Template();
  int n = 1;
  while (n <= kMaxFillPoints && RunFillPoint(n) && !HasFailure()) ++n;
  EXPECT_LE(n, kMaxFillPoints) << "the run never ran through";
  RecordProperty("fill_points", n);
  RecordProperty("failed_changes", failures_);
  RecordProperty("repairs", repairs_);
}

INSTANTIATE_TEST_SUITE_P(Changes, DiskFullTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Durable" : "Plain"; });

}  // namespace
}  // namespace kelmar
