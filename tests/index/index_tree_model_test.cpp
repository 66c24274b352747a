// Randomized insertions and deletions against an ordered model, for every
// leaf compression and the kinds of index the tables use.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "index_file.h"
#include "index_test_table.h"
#include "index_tree_checker.h"
#include "session.h"

namespace kelmar {
namespace {

using namespace testing_support;

// The kind decides which index is under test and how its keys compare. UniquePrimary works on slot
// 0; the other kinds put the tested index in slot 1, behind an integer primary index that stays
// empty.
enum class TKind { UniquePrimary, NonUnique, Descending, CaseInsensitive, LongKeys };

struct TModelCase {
  const char* Name;
  TKind Kind;
  uint8_t Compression;
};

// One Name is shared by several compression modes, so the mode is appended to keep the test names
// distinct, as in LongKeys_mode3.
std::string CaseName(const testing::TestParamInfo<TModelCase>& info) {
  return std::string(info.param.Name) + "_mode" + std::to_string(info.param.Compression);
}

class TreeModelTest : public testing::TestWithParam<TModelCase> {
 protected:
  void SetUp() override {
    InitializeEngine();
    CreateIndexFile(file, "model/T");
    const TModelCase& c = GetParam();
    TIndexOptions options;
    options.Compression = c.Compression;
    switch (c.Kind) {
      case TKind::UniquePrimary:
        file.DefinePrimaryIndex(MakeIndex("", {kTextField, kNumberField}, false, options));
        slot = 0;
        break;
      case TKind::NonUnique:
        // The compression option goes only to the index under test; this primary index keeps the
        // defaults.
        file.DefinePrimaryIndex(MakeIndex("", {kNumberField}, false));
        file.AddSecondaryIndex(MakeIndex("ByText", {kTextField}, true, options));
        slot = 1;
        break;
      case TKind::Descending:
        options.Unique = true;
        options.Descending = true;
        file.DefinePrimaryIndex(MakeIndex("", {kNumberField}, false));
        file.AddSecondaryIndex(MakeIndex("Down", {kTextField, kNumberField}, true, options));
        slot = 1;
        break;
      case TKind::CaseInsensitive:
        options.Unique = true;
        options.CaseInsensitive = true;
        file.DefinePrimaryIndex(MakeIndex("", {kNumberField}, false));
        file.AddSecondaryIndex(MakeIndex("AnyCase", {kTextField}, true, options));
        slot = 1;
        break;
      case TKind::LongKeys:
        file.DefinePrimaryIndex(MakeIndex("", {kNumberField}, false));
        file.AddSecondaryIndex(MakeIndex("Long", {kLongTextField}, true, options));
        slot = 1;
        break;
    }
    // Must come before the first key is built or compared, since key length, key layout and the
    // model's order are all taken from the selected index.
    file.SelectIndex(slot);
  }
  void TearDown() override {
    file.CloseFile();
    ShutdownEngine();
  }

  // Texts with long shared beginnings and zero tails, so that every
  // compression mode has something to take away; few enough distinct ones
  // that the non-unique index gets many equal field values.
  TTestRecord RandomRecord() {
    // One draw n determines the whole record except RowId, so a repeated n repeats the field
    // values. RowId rises with each record, which keeps keys of the non-unique index distinct even
    // when their texts are equal.
    TTestRecord r;
    r.RowId = ++lastRowId;
    const int n = std::uniform_int_distribution<int>(0, 40000)(random);
    r.Number = n % 97;
    static const char* const kStems[] = {"alpha", "Alphabet", "ALPHA", "beta", "be", "", "gamma ray", "Gamma"};
    std::string text = kStems[n % 8];
    // In the non-unique case two thirds of the draws keep the bare stem: 20 and 28 both give "be",
    // while 12 gives "be1". The other kinds get the number each time, which makes collisions
    // rarer.
    if (GetParam().Kind != TKind::NonUnique || n % 3 == 0) text += std::to_string(n / 8);
    // Every eleventh n has no text. With text and number as the key such records can still
    // collide: n = 0 and n = 1067 both give no text and Number 0, which exercises the duplicate
    // path.
    if (n % 11 == 0) {
      r.Text.reset();
    } else {
      r.Text = text;
    }
    // Built from the local text, so it is present even when Text is not. At most 149 + 13
    // characters, it fits the 200-character field without being cut.
    r.LongText = std::string(static_cast<size_t>(n % 150), 'x') + text;
    return r;
  }

  std::vector<uint8_t> KeyOf(const TTestRecord& r) {
    std::vector<uint8_t> key(file.CurrentKeyLength());
    file.BuildKeyFromRecord(r.Bytes(), key);
    return key;
  }

  // The assertions here return only from this method, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void ExpectTreeMatchesModel() {
    TTreeChecker checker(file);
    TTreeShape shape;
    const std::string problem = checker.Check(shape);
    ASSERT_EQ(problem, "");
    // The sizes must agree before the loop indexes shape by position. Comparing position by
    // position then checks the order of the keys as well as their presence.
    ASSERT_EQ(shape.Keys.size(), model.size());
    size_t i = 0;
    for (const auto& [key, record] : model) {
      ASSERT_EQ(shape.Keys[i], key) << "entry " << i;
      ASSERT_EQ(shape.RecordNumbers[i], record) << "entry " << i;
      ++i;
    }
    // Every page of the file is in the tree or on the free list.
    const size_t pages = static_cast<size_t>(file.EndOfFile() / 4096 - 1);
    // The first 4096 bytes are the header, so an end of file at 12288 means 12288 / 4096 - 1 = 2
    // pages. The sum works out because only the selected index is ever given keys.
    ASSERT_EQ(shape.Pages.size() + shape.FreePages.size(), pages);
    maxTreePages = std::max(maxTreePages, shape.Pages.size());
  }

  // Runs operations until the model holds about target keys.
  void RunPhase(size_t target, size_t operations) {
    const TKeyLayout& layout = file.CurrentLayout();
    for (size_t op = 0; op < operations; ++op) {
      // Below the target three in four operations insert, otherwise one in four does. Both kinds
      // of operation therefore stay mixed in every phase, also while the tree shrinks.
      const bool grow = model.size() < target ? random() % 4 != 0 : random() % 4 == 0;
      if (grow || keys.empty()) {
        const TTestRecord r = RandomRecord();
        const std::vector<uint8_t> key = KeyOf(r);
        const bool present = model.count(key) != 0;
        // Asked only of a unique layout, since CheckDuplicateKey refuses nothing in a non-unique
        // index.
        if (layout.Unique) {
          ASSERT_EQ(CodeOf([&] { file.CheckDuplicateKey(key); }), present ? errDuplicateKey : errNone);
        }
        if (present) {
          // The record number 7 differs from the stored one in nearly every case, so a refused
          // insertion that overwrote the entry would show up in the next comparison with the
          // model.
          ASSERT_EQ(CodeOf([&] { file.InsertKey(key, 7); }), errDuplicateKey);
          continue;
        }
        const uint32_t record = static_cast<uint32_t>(r.RowId);
        file.InsertKey(key, record);
        // The tree, model and keys must change together: model gives the expected order and record
        // numbers, while keys allows a random pick by position.
        model.emplace(key, record);
        keys.push_back(key);
      } else {
        const size_t at = random() % keys.size();
        // Moving the chosen key to the end makes its removal cheap, and the order of keys does not
        // matter. The key is copied before pop_back destroys the element.
        std::swap(keys[at], keys.back());
        const std::vector<uint8_t> key = keys.back();
        keys.pop_back();
        file.DeleteKey(key);
        model.erase(key);
        // Only a sample of the deletions is probed again, to confirm that the key is gone and that
        // a second deletion is refused.
        if (op % 16 == 0) {
          ASSERT_FALSE(file.KeyExists(key));
          ASSERT_EQ(CodeOf([&] { file.DeleteKey(key); }), errKeyNotFound);
        }
      }
      if ((op + 1) % 1000 == 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectTreeMatchesModel());
        // Written and read back now and then, so that the images are checked
        // as well as the cached pages.
        file.FlushPages();
        // Dropping the cached pages has to follow the flush, so that later operations read back
        // what was just written.
        if ((op + 1) % 3000 == 0) file.InvalidatePages();
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectTreeMatchesModel());
  }

  // The order is read from the file at each comparison because the model is constructed before
  // SetUp selects an index. Selecting another index while the model holds keys would change its
  // order and break the map.
  struct TKeyOrder {
    TIndexFile* File;
    bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
      return CompareKeys(a, b, File->CurrentLayout()) < 0;
    }
  };

  TIndexFile file;
  int slot = 0;
  // The fixed seed makes each run repeatable, and each case starts the same sequence anew because
  // it has its own fixture.
  std::mt19937 random{20261222};
  int32_t lastRowId = 0;
  std::map<std::vector<uint8_t>, uint32_t, TKeyOrder> model{TKeyOrder{&file}};
  std::vector<std::vector<uint8_t>> keys;
  size_t maxTreePages = 0;
};

TEST_P(TreeModelTest, HoldsExactlyTheModelsKeysThroughGrowthAndShrinking) {
  const size_t big = GetParam().Kind == TKind::LongKeys ? 1200 : 4000;
  ASSERT_NO_FATAL_FAILURE(RunPhase(big, 7000));
  // Saved before the shrinking; it is the largest tree seen at a check, not the current size.
  const size_t grown = maxTreePages;
  const int32_t endAfterGrowth = file.EndOfFile();
  ASSERT_NO_FATAL_FAILURE(RunPhase(50, 7000));
  ASSERT_NO_FATAL_FAILURE(RunPhase(big, 7000));
  // The second growth lives on the pages the shrinking freed.
  EXPECT_LE(file.EndOfFile(), endAfterGrowth + static_cast<int32_t>(4096 * (grown / 4 + 2)));
  // No size is below a target of 0, so three in four operations delete for the whole phase. The
  // loop after it removes whatever is left.
  ASSERT_NO_FATAL_FAILURE(RunPhase(0, big + 1000));
  while (!keys.empty()) {
    file.DeleteKey(keys.back());
    model.erase(keys.back());
    keys.pop_back();
  }
  ASSERT_NO_FATAL_FAILURE(ExpectTreeMatchesModel());
  // An index without keys has no root page, which its descriptor shows as 0.
  EXPECT_EQ(file.GetDescriptor(slot).Root, 0);
}

const TModelCase kModelCases[] = {
    {"UniquePrimary", TKind::UniquePrimary, 0},
    {"UniquePrimary", TKind::UniquePrimary, 1},
    {"UniquePrimary", TKind::UniquePrimary, 2},
    {"UniquePrimary", TKind::UniquePrimary, 3},
    {"NonUnique", TKind::NonUnique, 0},
    {"NonUnique", TKind::NonUnique, 1},
    {"NonUnique", TKind::NonUnique, 2},
    {"NonUnique", TKind::NonUnique, 3},
    {"Descending", TKind::Descending, 0},
    {"Descending", TKind::Descending, 1},
    {"Descending", TKind::Descending, 2},
    {"Descending", TKind::Descending, 3},
    {"CaseInsensitive", TKind::CaseInsensitive, 0},
    {"CaseInsensitive", TKind::CaseInsensitive, 1},
    {"CaseInsensitive", TKind::CaseInsensitive, 2},
    {"CaseInsensitive", TKind::CaseInsensitive, 3},
    {"LongKeys", TKind::LongKeys, 0},
    {"LongKeys", TKind::LongKeys, 3},
};

INSTANTIATE_TEST_SUITE_P(Trees, TreeModelTest, testing::ValuesIn(kModelCases), CaseName);

}  // namespace
}  // namespace kelmar
