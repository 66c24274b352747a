// A failed insert, update or delete on a shared table leaves its three files
// byte for byte as they were: each write the change makes fails in turn, at
// once or half way, and the files are compared with what they held before.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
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

namespace kelmar {
namespace {

using namespace testing_data;
using testing_support::TempDir;

constexpr const char* kExtensions[] = {".DAT", ".IDX", ".BLB"};
constexpr const char* kPassword = "undo";
// The primary index on ID: a root leaf holds 371 keys, and so does the
// system index's.
constexpr int kFullLeaf = 371;

using TFiles = std::vector<std::vector<uint8_t>>;

TFiles ReadFiles(const std::string& dataPath) {
  TFiles files;
  for (const char* ext : kExtensions) files.push_back(ReadAll(ForceFileExtension(dataPath, ext)));
  return files;
}

// Where two states of the files part, for the failure message.
std::string FirstDifference(const TFiles& before, const TFiles& after) {
  for (size_t f = 0; f < before.size(); ++f) {
    const auto& a = before[f];
    const auto& b = after[f];
    if (a == b) continue;
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return std::string(kExtensions[f]) + " differs from byte " + std::to_string(at) + " (" + std::to_string(a.size()) +
           " bytes before, " + std::to_string(b.size()) + " after)";
  }
  return "no difference";
}

std::string Memo(int key, int length) {
  std::string memo(static_cast<size_t>(length), ' ');
  for (int i = 0; i < length; ++i) memo[static_cast<size_t>(i)] = static_cast<char>('a' + (key * 7 + i) % 26);
  return memo;
}

std::string NameOf(int key) { return "item" + std::to_string(1000 + key); }

// rows items, the first dozen with memos of up to four 64-byte blocks; freed
// slots and blocks for the changes to reuse when deleted is set.
void MakeTable(const std::string& path, int rows, bool deleted, bool encrypted) {
  TTableDefinition definition = ItemTable();
  definition.Encrypted = encrypted;
  if (encrypted) definition.Password = kPassword;
  CreateTableFile(path, definition);
  auto table = OpenTable(path, {.Exclusive = true});
  for (int key = 1; key <= rows; ++key) {
    std::optional<std::string> memo;
    if (key <= 12) memo = Memo(key, key * 37 % 200);
    InsertItem(*table, {NameOf(key), key, memo});
  }
  if (deleted)
    for (int id : {3, 9}) DeleteItem(*table, id);
}

struct TCase {
  const char* Name;
  int Rows;
  bool Deleted;
  std::function<void(TDataFile&)> Change;
  bool GrowsIndex = false;  // the change that succeeds must append index pages
};

std::vector<TCase> Cases() {
  return {
      {"insert into a freed slot", 12, true,
       [](TDataFile& t) {
         InsertItem(t, {"new", 99, Memo(99, 150)});
       }},
      {"update of a key, a count and a longer memo", 12, true,
       [](TDataFile& t) {
         UpdateItem(t, 5, {"renamed", -5, Memo(5, 300)});
       }},
      {"update to a shorter memo", 12, true,
       [](TDataFile& t) {
         UpdateItem(t, 6, {NameOf(6), 6, Memo(6, 10)});
       }},
      {"update removing the memo", 12, true,
       [](TDataFile& t) {
         UpdateItem(t, 7, {NameOf(7), 70, std::nullopt});
       }},
      {"delete", 12, true, [](TDataFile& t) { DeleteItem(t, 4); }},
      {"insert appending a slot and splitting full leaves", kFullLeaf, false,
       [](TDataFile& t) {
         InsertItem(t, {"zz", 1, Memo(1, 180)});
       },
       true},
  };
}

class ChangeUndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeEngine();
    GetCurrentSession().Passwords.AddPassword(kPassword);
  }
  void TearDown() override {
    DisarmIoFault();
    ShutdownEngine();
  }

  // Runs change on a copy of the template with the nth write failing, for
  // every n until the change runs through. prepare opens the table object
  // the change runs on and may first change the files through another one.
  void ExpectEveryFailedWriteUndone(const std::string& what, const std::string& templatePath,
                                    const std::function<std::unique_ptr<TDataFile>(const std::string&)>& prepare,
                                    const std::function<void(TDataFile&)>& change, bool growsIndex) {
    for (TIoFault fault : {TIoFault::IOError, TIoFault::ShortTransfer}) {
      for (uint32_t n = 1;; ++n) {
        ASSERT_LT(n, 100u) << what << ": never ran through";
        TempDir copy;
        const std::string path = copy.File("I.DAT");
        for (const char* ext : kExtensions)
          std::filesystem::copy_file(ForceFileExtension(templatePath, ext), ForceFileExtension(path, ext));
        const std::string where =
            what + (fault == TIoFault::IOError ? ", write " : ", half write ") + std::to_string(n) + " failing";
        TFiles before;
        bool fired = false;
        {
          std::unique_ptr<TDataFile> table = prepare(path);
          before = ReadFiles(path);
          ArmIoFault(TIoCall::Write, n, fault);
          uint16_t code = errNone;
          try {
            change(*table);
          } catch (const EKELMAREngineError& e) {
            code = e.ErrorCode();
          }
          fired = IoFaultFired();
          DisarmIoFault();
          EXPECT_EQ(code, fired ? errWriteFile : errNone) << where;
        }
        const TFiles after = ReadFiles(path);
        if (fired) {
          EXPECT_TRUE(after == before) << where << ": " << FirstDifference(before, after);
          if (HasFailure()) return;
          continue;
        }
        EXPECT_FALSE(after == before) << what << ": the change wrote nothing";
        if (growsIndex) {
          EXPECT_GT(after[1].size(), before[1].size()) << what << ": no index page appended";
        }
        break;
      }
    }
  }

  TempDir dir;
};

class ChangeUndoCaseTest : public ChangeUndoTest, public ::testing::WithParamInterface<TCase> {};

void PrintTo(const TCase& c, std::ostream* out) { *out << c.Name; }

TEST_P(ChangeUndoCaseTest, AFailedChangeLeavesEveryFileAsItWas) {
  const TCase& c = GetParam();
  for (bool encrypted : {false, true}) {
    TempDir made;
    const std::string templatePath = made.File("I.DAT");
    MakeTable(templatePath, c.Rows, c.Deleted, encrypted);
    ExpectEveryFailedWriteUndone(
        std::string(c.Name) + (encrypted ? ", encrypted" : ""), templatePath,
        [](const std::string& path) { return OpenTable(path); }, c.Change, c.GrowsIndex);
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangeUndoCaseTest, ::testing::ValuesIn(Cases()), [](const auto& info) {
  std::string name;
  for (const char* at = info.param.Name; *at; ++at)
    if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
  return name;
});

// The object that fails has written before and holds records, pages and
// blocks from before another object changed them and grew the files: what
// is put back is what that other object wrote, never the copies it held, and
// the files are cut back to the sizes the other object left.
TEST_F(ChangeUndoTest, AFailedChangeAfterAnotherObjectsChangesPutsBackTheirBytes) {
  const std::string templatePath = dir.File("I.DAT");
  MakeTable(templatePath, 12, true, false);
  auto prepare = [](const std::string& path) {
    auto table = OpenTable(path);
    // Into the freed slots and blocks, then appended.
    for (int key : {31, 32, 33}) InsertItem(*table, {NameOf(key), key, Memo(key, 200)});
    ReadItems(*table);
    auto other = OpenTable(path);
    UpdateItem(*other, 6, {"other", 60, Memo(60, 250)});
    DeleteItem(*other, 8);
    for (int key : {21, 22}) InsertItem(*other, {NameOf(key), key, Memo(key, 90)});
    return table;
  };
  ExpectEveryFailedWriteUndone(
      "update after another object's changes", templatePath, prepare,
      [](TDataFile& t) {
        UpdateItem(t, 6, {"mine", 61, Memo(61, 120)});
      },
      false);
  ExpectEveryFailedWriteUndone(
      "insert after another object's changes", templatePath, prepare,
      [](TDataFile& t) {
        InsertItem(t, {"mine", 4, Memo(4, 300)});
      },
      false);
}

}  // namespace
}  // namespace kelmar
