// Random inserts, updates, deletes and moves against an in-memory model, on a
// table many times larger than the record cache, then many processes
// changing one shared table at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data_file.h"
#include "data_test_support.h"
#include "errors.h"
#include "item_table.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using namespace testing_data;
using testing_support::TempDir;

using TModel = std::map<int32_t, TItem>;

// The model's records in ByName order: name bytes, then row id.
std::vector<int32_t> NameOrder(const TModel& model) {
  std::vector<int32_t> ids;
  for (const auto& [id, item] : model) ids.push_back(id);
  std::sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) {
    const std::string& x = model.at(a).Name;
    const std::string& y = model.at(b).Name;
    // std::sort may reorder equal elements, so the id has to be the explicit tie-break: two
    // records named "name7" with ids 12 and 5 come out as 5, 12.
    return x != y ? x < y : a < b;
  });
  return ids;
}

std::string RandomMemo(std::mt19937& rng) {
  std::uniform_int_distribution<int> length(0, 400);
  std::string memo(static_cast<size_t>(length(rng)), ' ');
  for (char& c : memo) c = static_cast<char>('a' + rng() % 26);
  return memo;
}

TItem RandomItem(std::mt19937& rng) {
  // With just 40 different names ByName is full of equal keys, which puts its row id order to the
  // test. The braces draw the name before the count, so the order of draws is fixed.
  TItem item{"name" + std::to_string(rng() % 40), static_cast<int32_t>(rng() % 100000)};
  if (rng() % 3 != 0) item.Memo = RandomMemo(rng);
  // RandomMemo draws a length from 0 to 400, so a memo can come out empty. It is turned into no
  // memo here, and the comparison with the table then does not depend on how an empty value reads
  // back.
  if (item.Memo && item.Memo->empty()) item.Memo.reset();
  return item;
}

class RecordModelTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeEngine(); }
  void TearDown() override { ShutdownEngine(); }
  TempDir dir;
};

TEST_F(RecordModelTest, RandomChangesAndMovesAgreeWithAModel) {
  // Names of 200 characters: about 250-byte records, a cache of 500 of them.
  const std::string path = dir.File("M.DAT");
  CreateTableFile(path, ItemTable(200));
  std::mt19937 rng(20240521);
  TModel model;
  int32_t lastId = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Odd rounds share the table: every change is then written at once.
    auto table = OpenTable(path, {.Exclusive = round % 2 == 0});
    ASSERT_LT(table->RecordCacheCapacity(), 600u);
    // Six draws in ten insert and one deletes, so the table gains about half a record per
    // operation: some 1500 after the first round and 2250 after all 4500 operations. With a cache
    // near 500 records that clears the three cache loads asserted in round 3.
    const int operations = round == 0 ? 3000 : 500;
    for (int op = 0; op < operations; ++op) {
      // Below 50 records an operation can only insert, so pick does not take a remainder by the
      // size of an empty model. Otherwise 0 to 5 insert, 6 and 7 update, 8 deletes and 9 walks.
      const int kind = model.size() < 50 ? 0 : static_cast<int>(rng() % 10);
      auto pick = [&] {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        return it->first;
      };
      if (kind <= 5) {
        TItem item = RandomItem(rng);
        const int32_t id = InsertItem(*table, item);
        ASSERT_EQ(id, ++lastId);
        model[id] = item;
      } else if (kind <= 7) {
        const int32_t id = pick();
        TItem item = RandomItem(rng);
        UpdateItem(*table, id, item);
        model[id] = item;
      } else if (kind == 8) {
        const int32_t id = pick();
        DeleteItem(*table, id);
        model.erase(id);
      } else {
        // A walk of a few steps through ByName from a random record.
        const std::vector<int32_t> order = NameOrder(model);
        const size_t start = rng() % order.size();
        ASSERT_TRUE(GotoId(*table, order[start]));
        table->SelectIndexByName("ByName");
        ASSERT_EQ(table->GetRecordPosition(), start + 1);
        std::vector<uint8_t> buffer(table->GetRecordSize());
        const bool forward = rng() % 2 == 0;
        size_t at = start;
        for (int step = 0; step < 5; ++step) {
          const uint16_t code = forward ? table->NextRecord(buffer) : table->PriorRecord(buffer);
          // The end is judged before at moves. In an order of 60 records, a forward walk from
          // index 58 reaches 59, and its second step must report the end; break leaves just the
          // walk.
          if (forward ? at + 1 >= order.size() : at == 0) {
            ASSERT_EQ(code, forward ? errEndOfFile : errBeginningOfFile);
            break;
          }
          at = forward ? at + 1 : at - 1;
          ASSERT_EQ(code, errNone);
          ASSERT_EQ(RowIdOf(buffer), order[at]);
          ASSERT_EQ(ItemOf(*table, buffer), model.at(order[at]));
        }
      }
      ASSERT_EQ(table->GetRecordCount(), model.size());
    }
    if (round == 3) {
      ASSERT_GT(model.size(), 3 * table->RecordCacheCapacity()) << "the table outgrew the cache";
    }
    EXPECT_EQ(ReadItems(*table), model);
    table->SelectIndexByName("ByName");
    std::vector<int32_t> order;
    for (const auto& record : ReadForward(*table)) order.push_back(RowIdOf(record));
    EXPECT_EQ(order, NameOrder(model));
  }
  ExpectConsistent(path, 64);
}

// --- Several processes on one table ----------------------------------------------

// One committed change per line: "I id name count memo-length seed",
// "U id name count memo-length seed" or "D id". A memo is rebuilt from its
// length and seed.
std::string MemoOf(size_t length, unsigned seed) {
  std::string memo(length, ' ');
  // Since 7 and 26 share no factor, 26 successive characters are all different: seed 0 gives A, H,
  // O, V, C and so on.
  for (size_t i = 0; i < length; ++i) memo[i] = static_cast<char>('A' + (seed + i * 7) % 26);
  return memo;
}

void LogLine(int fd, const std::string& line) {
  std::string text = line + "\n";
  // The line goes out in one write without a stdio buffer, so it is in the file even if the
  // process is killed later or leaves through _exit. A short write ends the worker with 3, which
  // the parent reports as a failure.
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
}

// The work of one process: a few hundred changes to records of its own.
void Worker(const std::string& path, int worker, int logFd) {
  alarm(60);  // a stuck process ends itself
  auto table = OpenTable(path);
  std::mt19937 rng(static_cast<unsigned>(1000 + worker));
  std::vector<int32_t> mine;
  auto item = [&](const char* kind, int32_t id, TItem& out) {
    const size_t length = rng() % 3 == 0 ? 0 : rng() % 300;
    // Drawn even when the length is 0, so that insert and update lines have the same six fields
    // for the replay to read.
    const unsigned seed = static_cast<unsigned>(rng());
    out = TItem{"w" + std::to_string(worker) + "-" + std::to_string(rng() % 20), static_cast<int32_t>(rng() % 1000)};
    if (length > 0) out.Memo = MemoOf(length, seed);
    std::ostringstream line;
    line << kind << ' ' << id << ' ' << out.Name << ' ' << out.Count << ' ' << length << ' ' << seed;
    return line.str();
  };
  for (int op = 0; op < 200; ++op) {
    // A worker changes just the records it inserted itself, so no two workers touch the same row
    // id and the logs can be replayed one after another. Fewer than five records force an insert,
    // which keeps mine from running empty.
    const int kind = mine.size() < 5 ? 0 : static_cast<int>(rng() % 4);
    TItem value;
    if (kind <= 1) {
      std::string line = item("I", 0, value);
      const int32_t id = InsertItem(*table, value);
      mine.push_back(id);
      // The row id is known only after the insert, so the line is made with a 0 at index 2 and
      // that one character is replaced: "I 0 w1-3" becomes "I 57 w1-3" for id 57.
      line.replace(2, 1, std::to_string(id));
      LogLine(logFd, line);
    } else if (kind == 2) {
      const int32_t id = mine[rng() % mine.size()];
      const std::string line = item("U", id, value);
      UpdateItem(*table, id, value);
      LogLine(logFd, line);
    } else {
      const size_t at = rng() % mine.size();
      const int32_t id = mine[at];
      DeleteItem(*table, id);
      mine.erase(mine.begin() + static_cast<long>(at));
      LogLine(logFd, "D " + std::to_string(id));
    }
  }
  table->CloseFile();
}

TEST_F(RecordModelTest, ProcessesSharingATableLoseAndInventNothing) {
  const std::string path = dir.File("S.DAT");
  CreateTableFile(path, ItemTable());
  constexpr int kWorkers = 4;
  std::vector<pid_t> children;
  for (int w = 0; w < kWorkers; ++w) {
    const std::string log = dir.File("log" + std::to_string(w));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 0;
      try {
        FILE* file = std::fopen(log.c_str(), "w");
        if (!file) _exit(4);
        Worker(path, w, fileno(file));
        std::fclose(file);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "worker %d: %s\n", w, e.what());
        status = 1;
      }
      // _exit keeps the child from returning into the test runner and running the remaining tests,
      // and skips the destructors of objects copied from the parent, dir among them.
      _exit(status);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A worker killed by its alarm has not exited normally, so WIFEXITED is false and it counts as
    // a failure too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
  }

  // Replay what each process says it committed.
  TModel expected;
  size_t changes = 0;
  for (int w = 0; w < kWorkers; ++w) {
    std::ifstream in(dir.File("log" + std::to_string(w)));
    // changes is counted in the loop header, so a delete line that leaves through continue is
    // counted as well.
    for (std::string line; std::getline(in, line); ++changes) {
      std::istringstream fields(line);
      std::string kind;
      int32_t id = 0;
      fields >> kind >> id;
      if (kind == "D") {
        ASSERT_EQ(expected.erase(id), 1u) << line;
        continue;
      }
      TItem item;
      size_t length = 0;
      unsigned seed = 0;
      fields >> item.Name >> item.Count >> length >> seed;
      if (length > 0) item.Memo = MemoOf(length, seed);
      if (kind == "I") {
        ASSERT_TRUE(expected.emplace(id, item).second) << "row id given twice: " << line;
      }
      if (kind == "U") expected.at(id) = item;
    }
  }
  EXPECT_EQ(changes, size_t{kWorkers} * 200);
  auto table = OpenTable(path);
  EXPECT_EQ(ReadItems(*table), expected);
  table.reset();
  ExpectConsistent(path, 64);
}

}  // namespace
}  // namespace kelmar
