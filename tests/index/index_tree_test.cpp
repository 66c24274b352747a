// Tree operations on hand-sized cases: splits and their counts, separators,
// refusals that change nothing, root changes, page reuse, index selection and
// definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors.h"
#include "index_file.h"
#include "index_test_table.h"
#include "index_tree_checker.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using namespace testing_support;
using ::testing_support::TempDir;

// Gives each test a new in-memory, exclusive file without any index. A test defines and selects an
// index before it uses keys, and the helpers below work on whichever index is selected at that
// moment.
class IndexTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeEngine();
    CreateIndexFile(file, "tree/T");
  }
  void TearDown() override {
    file.CloseFile();
    ShutdownEngine();
  }

  // Primary index on the integer field: K = 5.
  void DefineIntegerPrimary() {
    file.DefinePrimaryIndex(MakeIndex("", {kNumberField}, false));
    file.SelectIndex(0);
  }

  // Returns a copy and releases the page at once, so a test can hold several pages without keeping
  // them in use. The copy does not follow later changes: read the page again after an insertion or
  // deletion.
  TIndexPage Page(int32_t offset) {
    bool ok = true;
    TPage* page = file.GetPage(offset, false, ok);
    EXPECT_TRUE(ok);
    if (page == nullptr) {
      // An ASSERT macro cannot be used in a function that returns a value, so the failure is
      // recorded and an empty page is returned.
      ADD_FAILURE() << "no page at " << offset;
      return TIndexPage{};
    }
    TIndexPage copy = *page;
    file.ReleasePage(page);
    return copy;
  }

  // Looks up the root in the descriptor on each call, since a split or a merge can hand the root
  // to another page.
  TIndexPage Root() { return Page(file.GetDescriptor(file.CurrentIndex()).Root); }

  // Returns the checker's description of the first problem, with an empty text meaning that the
  // tree is in order.
  std::string CheckTree() {
    TTreeChecker checker(file);
    TTreeShape shape;
    return checker.Check(shape);
  }

  // For tests that go on to use the keys, record numbers, levels or pages. A problem is reported
  // but does not stop the test.
  TTreeShape Shape() {
    TTreeChecker checker(file);
    TTreeShape shape;
    EXPECT_EQ(checker.Check(shape), "");
    return shape;
  }

  // Nothing dirty and the header unchanged since the last flush.
  void ExpectNothingChanged() {
    // Only meaningful after Settle(), because earlier insertions and definitions would otherwise
    // still count as changes.
    EXPECT_FALSE(file.HasDirtyPages());
    EXPECT_FALSE(file.HeaderModified());
  }

  // Writes pages and header, so that ExpectNothingChanged() sees only what happens afterwards.
  void Settle() {
    file.FlushPages();
    file.WriteHeader(false);
  }

  TIndexFile file;
};

TEST_F(IndexTreeTest, TheLeafOfFiveByteKeysSplitsEvenlyUnderANewRoot) {
  DefineIntegerPrimary();
  EXPECT_EQ(LeafCapacity(5), 371u);
  // The even values 2 to 742 fill the leaf exactly and leave gaps, so the next key can land inside
  // it instead of at the end.
  for (int32_t i = 1; i <= 371; ++i) file.InsertKey(IntegerKey(i * 2), static_cast<uint32_t>(i));
  TIndexPage root = Root();
  EXPECT_EQ(root.Type, ptRootLeaf);
  EXPECT_EQ(root.Count(), 371u);

  // Key 3 belongs between 2 and 4 in the full leaf. The 371 + 1 = 372 entries split into 186 and
  // 186, and the new root counts both halves.
  file.InsertKey(IntegerKey(3), 1000);
  root = Root();
  EXPECT_EQ(root.Type, ptRootInterior);
  ASSERT_EQ(root.Count(), 2u);
  EXPECT_EQ(root.SubtreeCount(0), 186);
  EXPECT_EQ(root.SubtreeCount(1), 186);
  const TIndexPage left = Page(root.Reference(0));
  const TIndexPage right = Page(root.Reference(1));
  EXPECT_EQ(left.Type, ptLeaf);
  EXPECT_EQ(right.Type, ptLeaf);
  EXPECT_EQ(left.Next, root.Reference(1));
  EXPECT_EQ(right.Previous, root.Reference(0));
  EXPECT_EQ(CheckTree(), "");
}

TEST_F(IndexTreeTest, AnInteriorPageOfFiveByteKeysHolds272Entries) {
  DefineIntegerPrimary();
  EXPECT_EQ(InteriorCapacity(5), 272u);
  size_t largestRoot = 0;
  int32_t value = 1;
  file.InsertKey(IntegerKey(value), 1);
  // Ascending keys fill the rightmost leaf; every split adds one child.
  for (bool twoLevels = true; twoLevels;) {
    // Nothing is deleted here, so there are no free pages to reuse and each new page makes the
    // file longer. An unchanged end therefore means no split, which spares reading the root after
    // every insertion.
    const int32_t end = file.EndOfFile();
    ++value;
    file.InsertKey(IntegerKey(value), static_cast<uint32_t>(value));
    if (file.EndOfFile() == end) continue;  // no split
    const TIndexPage root = Root();
    // The loop ends as soon as the root's first child is itself an interior page, that is, at
    // three levels.
    twoLevels = root.IsLeaf() || Page(root.Reference(0)).IsLeaf();
    // Recorded only while the root's children are leaves, so it ends up as the fullest root just
    // before that root was split.
    if (twoLevels && !root.IsLeaf()) largestRoot = std::max(largestRoot, root.Count());
  }
  EXPECT_EQ(largestRoot, 272u);
  const TIndexPage root = Root();
  ASSERT_EQ(root.Count(), 2u);
  // The split happens when entry 273 arrives at a page that holds 272, and 273 divides into 137
  // and 136.
  EXPECT_EQ(Page(root.Reference(0)).Count(), 137u);
  EXPECT_EQ(Page(root.Reference(1)).Count(), 136u);
  // The values 1 to value were each inserted once, so the subtree counts of the root must add up
  // to value.
  EXPECT_EQ(root.SubtreeCount(0) + root.SubtreeCount(1), value);
  EXPECT_EQ(CheckTree(), "");
}

TEST_F(IndexTreeTest, AKeyBelowAllOthersBecomesTheFirstSeparatorOnEveryLevel) {
  // 200-character texts: 18 entries per interior page, so three levels soon.
  file.DefinePrimaryIndex(MakeIndex("", {kLongTextField}, false));
  file.SelectIndex(0);
  std::vector<uint8_t> key(file.CurrentKeyLength());
  for (int i = 0; i < 800; ++i) {
    TTestRecord r;
    // Adding 100000 gives all numbers six digits, so the text order equals the order of insertion.
    r.LongText = "m" + std::to_string(100000 + i);
    file.BuildKeyFromRecord(r.Bytes(), key);
    file.InsertKey(key, static_cast<uint32_t>(i + 1));
  }
  ASSERT_GE(Shape().Levels.size(), 3u);
  TTestRecord lowest;
  // "a" sorts before every text that starts with "m", so this key goes to the very front of the
  // first leaf.
  lowest.LongText = "a";
  file.BuildKeyFromRecord(lowest.Bytes(), key);
  file.InsertKey(key, 9999);
  TIndexPage page = Root();
  size_t interiorPages = 0;
  // Follows the first child from the root down to the leaf. Each interior page on the way must
  // have taken the new key as its first separator; a stale one would leave a search for the lowest
  // key wrongly guided.
  while (!page.IsLeaf()) {
    EXPECT_EQ(std::vector<uint8_t>(page.Key(0).begin(), page.Key(0).end()), key);
    ++interiorPages;
    page = Page(page.Reference(0));
  }
  // Makes sure that the loop really passed more than one interior level.
  EXPECT_GE(interiorPages, 2u);
  EXPECT_EQ(std::vector<uint8_t>(page.Key(0).begin(), page.Key(0).end()), key);
  EXPECT_EQ(CheckTree(), "");
}

TEST_F(IndexTreeTest, ADuplicateInAUniqueIndexIsRefusedBeforeAnythingChanges) {
  DefineIntegerPrimary();
  // 500 keys are more than the 371 one leaf holds, so the refusals below have to work through a
  // root with several leaves.
  for (int32_t i = 1; i <= 500; ++i) file.InsertKey(IntegerKey(i), static_cast<uint32_t>(i));
  // Needed so that ExpectNothingChanged() judges the refused calls alone and not these 500
  // insertions.
  Settle();
  EXPECT_EQ(CodeOf([&] { file.CheckDuplicateKey(IntegerKey(371)); }), errDuplicateKey);
  // The primary index was defined without a name and is reported as "Primary".
  EXPECT_EQ(GetLastErrorName(2), "Primary");
  EXPECT_EQ(CodeOf([&] { file.InsertKey(IntegerKey(371), 77); }), errDuplicateKey);
  // Key 1 is the lowest in the tree, the place where an insertion could also touch separators.
  EXPECT_EQ(CodeOf([&] { file.InsertKey(IntegerKey(1), 77); }), errDuplicateKey);
  ExpectNothingChanged();
  EXPECT_EQ(CodeOf([&] { file.CheckDuplicateKey(IntegerKey(501)); }), errNone);
  EXPECT_EQ(Shape().Keys.size(), 500u);
}

TEST_F(IndexTreeTest, EqualFieldValuesDifferByRowIdInANonUniqueIndex) {
  DefineIntegerPrimary();
  file.AddSecondaryIndex(MakeIndex("ByText", {kTextField}, true));
  file.AddSecondaryIndex(MakeIndex("Unique", {kTextField}, true, {.Unique = true}));
  TTestRecord a;
  a.RowId = 1;
  a.Text = "same";
  TTestRecord b = a;
  b.RowId = 2;
  // 1 has-value byte + 21 text bytes + 4 row id bytes = 26, the key length of the non-unique
  // index.
  std::vector<uint8_t> keyA(26), keyB(26);

  file.SelectIndexByName("ByText");
  file.BuildKeyFromRecord(a.Bytes(), keyA);
  file.BuildKeyFromRecord(b.Bytes(), keyB);
  // The texts are equal, so the keys differ only in the row id at their end, which also decides
  // that record 1 comes before record 2.
  EXPECT_NE(keyA, keyB);
  file.InsertKey(keyA, 1);
  file.CheckDuplicateKey(keyB);  // never refuses in a non-unique index
  file.InsertKey(keyB, 2);
  EXPECT_EQ(Shape().RecordNumbers, (std::vector<uint32_t>{1, 2}));

  // Names are matched without regard to case: "unique" finds "Unique" in slot 2.
  file.SelectIndexByName("unique");
  EXPECT_EQ(file.CurrentIndex(), 2);
  // Built again because the bytes of a key depend on the selected index.
  file.BuildKeyFromRecord(a.Bytes(), keyA);
  file.InsertKey(keyA, 1);
  EXPECT_EQ(CodeOf([&] { file.CheckDuplicateKey(keyA); }), errDuplicateKey);
  EXPECT_EQ(GetLastErrorName(2), "Unique");
}

TEST_F(IndexTreeTest, DeletingAnAbsentKeyChangesNothing) {
  DefineIntegerPrimary();
  EXPECT_EQ(CodeOf([&] { file.DeleteKey(IntegerKey(5)); }), errKeyNotFound);  // empty index
  // The 400 odd values 1 to 799 are more than one leaf can hold, so the search for an absent key
  // passes through an interior root.
  for (int32_t i = 1; i <= 800; i += 2) file.InsertKey(IntegerKey(i), static_cast<uint32_t>(i));
  Settle();
  // 0 and -7 lie below all keys, 801 above them, and 2 and 400 between two present ones.
  for (int32_t absent : {0, 2, 400, 801, -7}) {
    EXPECT_EQ(CodeOf([&] { file.DeleteKey(IntegerKey(absent)); }), errKeyNotFound) << absent;
    EXPECT_EQ(GetLastErrorName(2), "Primary");
  }
  EXPECT_EQ(CodeOf([&] { file.ReplaceKey(IntegerKey(2), IntegerKey(4), 4); }), errKeyNotFound);
  // No duplicate check: the removal's own search refuses the absent key.
  EXPECT_EQ(CodeOf([&] { file.ReplaceKey(IntegerKey(2), IntegerKey(2), 4); }), errKeyNotFound);
  // A replacement that would collide keeps the old key.
  EXPECT_EQ(CodeOf([&] { file.ReplaceKey(IntegerKey(1), IntegerKey(3), 1); }), errDuplicateKey);
  ExpectNothingChanged();
  EXPECT_EQ(Shape().Keys.size(), 400u);
  // Key 1 is present and 2 is free, so this replacement succeeds, unlike the three above.
  file.ReplaceKey(IntegerKey(1), IntegerKey(2), 1);
  EXPECT_FALSE(file.KeyExists(IntegerKey(1)));
  EXPECT_TRUE(file.KeyExists(IntegerKey(2)));
}

TEST_F(IndexTreeTest, ARootWithOneChildLeftHandsTheRootToIt) {
  DefineIntegerPrimary();
  // The first 371 keys fill the root leaf and number 372 splits it, which gives the smallest tree
  // with an interior root.
  for (int32_t i = 1; i <= 372; ++i) file.InsertKey(IntegerKey(i), static_cast<uint32_t>(i));
  const int32_t oldRoot = file.GetDescriptor(0).Root;
  ASSERT_EQ(Root().Type, ptRootInterior);
  // The right leaf falls below half its capacity and is merged into the left.
  int32_t value = 372;
  while (file.GetDescriptor(0).Root == oldRoot) file.DeleteKey(IntegerKey(value--));
  const TIndexPage root = Root();
  EXPECT_EQ(root.Type, ptRootLeaf);
  EXPECT_EQ(root.Previous, 0);
  EXPECT_EQ(root.Next, 0);
  // The deletions ran downwards from 372 and value-- steps past each deleted key, so exactly the
  // keys 1 to value are left.
  EXPECT_EQ(root.Count(), static_cast<size_t>(value));
  // A single deletion would leave value at 371, so this shows that the root did not change at the
  // first one.
  EXPECT_LT(value, 371);
  const TTreeShape shape = Shape();
  EXPECT_EQ(shape.Pages.size(), 1u);
  EXPECT_EQ(shape.FreePages.size(), 2u);  // the old root and the merged leaf
  EXPECT_EQ(shape.FreePages.front(), oldRoot);
}

TEST_F(IndexTreeTest, AnEmptiedIndexFreesItsRootLeafAndReusesIt) {
  DefineIntegerPrimary();
  // Looking up a key in an index without a root answers false instead of raising an error.
  EXPECT_FALSE(file.KeyExists(IntegerKey(1)));
  file.InsertKey(IntegerKey(1), 1);
  const int32_t leaf = file.GetDescriptor(0).Root;
  // The header takes the first 4096 bytes, so the first page of the file starts right behind it.
  EXPECT_EQ(leaf, 4096);
  EXPECT_EQ(Root().Type, ptRootLeaf);
  file.DeleteKey(IntegerKey(1));
  EXPECT_EQ(file.GetDescriptor(0).Root, 0);
  EXPECT_EQ(file.GetDescriptor(0).FreePageList, leaf);
  // The freed page has to be written before the cached pages are dropped, or its place in the free
  // list could not be read back.
  Settle();
  file.InvalidatePages();  // the next insertion finds the freed page on disk
  file.InsertKey(IntegerKey(2), 2);
  EXPECT_EQ(file.GetDescriptor(0).Root, leaf);
  EXPECT_EQ(file.GetDescriptor(0).FreePageList, 0);
  // Still the header plus one page, 2 * 4096: the insertion took the freed page and did not extend
  // the file.
  EXPECT_EQ(file.EndOfFile(), 8192);
  EXPECT_EQ(Shape().RecordNumbers, (std::vector<uint32_t>{2}));
}

TEST_F(IndexTreeTest, TheTreeSurvivesTheDiskAndAReopening) {
  // The fixture has already opened its in-memory file, and the same object is used here for one on
  // disk.
  file.CloseFile();
  TempDir dir;
  CreateIndexFile(file, dir.File("Disk"), false);
  file.DefinePrimaryIndex(MakeIndex("", {kNumberField}, false, {.Compression = 3}));
  file.SelectIndex(0);
  // 7 and 3001 have no common factor, so the 3000 values are all different, and they arrive in
  // ascending runs: 0, 7, 14 up to 2996, then 2, 9 and so on. Keys thus go into the middle of
  // existing leaves too.
  for (int32_t i = 0; i < 3000; ++i) file.InsertKey(IntegerKey(i * 7 % 3001), static_cast<uint32_t>(i + 1));
  Settle();
  file.CloseFile();
  file.OpenFile();
  // The field list is supplied again after opening, as it is after creating a file.
  file.SetFieldInfo(TestFields());
  const TTreeShape shape = Shape();
  ASSERT_EQ(shape.Keys.size(), 3000u);
  // i * 7 mod 3001 for i < 3000 misses only 3000 * 7 mod 3001 = 2994.
  for (int32_t v : {0, 7, 21, 3000}) EXPECT_TRUE(file.KeyExists(IntegerKey(v))) << v;
  EXPECT_FALSE(file.KeyExists(IntegerKey(2994)));
}

// --- Selection and definitions ----------------------------------------------

class IndexDefinitionTest : public IndexTreeTest {
 protected:
  // The primary index takes slot 0 and the four names slots 1 to 4. GetIndexCount() leaves out the
  // primary index and gives 4.
  void DefineFour() {
    DefineIntegerPrimary();
    for (const char* name : {"One", "Two", "Three", "Four"})
      file.AddSecondaryIndex(MakeIndex(name, {kTextField}, true));
  }
};

TEST_F(IndexDefinitionTest, SelectingByNameFallsBackToThePrimaryIndex) {
  DefineFour();
  file.SelectIndexByName("three");
  EXPECT_EQ(file.CurrentIndex(), 3);
  file.SelectIndexByName("No such index");
  EXPECT_EQ(file.CurrentIndex(), 0);
  // Moves away from slot 0 first, so that the next call's return to it can be seen.
  file.SelectIndexByName("Two");
  file.SelectIndexByName("");
  EXPECT_EQ(file.CurrentIndex(), 0);
  // Descriptor 31 is the highest that these tests read; 32 is refused.
  EXPECT_EQ(CodeOf([&] { file.SelectIndex(32); }), errIndexLimits);
  // Without an index the file is in physical order, and a key lookup has nothing to search, so it
  // is refused.
  file.SelectIndex(kNoIndex);
  EXPECT_TRUE(file.PhysicalOrder());
  EXPECT_EQ(CodeOf([&] { file.KeyExists(IntegerKey(1)); }), errIndexLimits);
}

TEST_F(IndexDefinitionTest, DroppingTheSecondOfFourParksItAndItsPagesAreReused) {
  DefineFour();
  // Kept for comparison: dropping an index moves other descriptors, and this one must stay as it
  // is.
  const TIndexDescriptor system = file.GetDescriptor(31);
  file.SelectIndex(2);
  std::vector<uint8_t> key(26);
  for (int i = 0; i < 600; ++i) {
    TTestRecord r;
    r.RowId = i + 1;
    r.Text = "text " + std::to_string(i);
    file.BuildKeyFromRecord(r.Bytes(), key);
    file.InsertKey(key, static_cast<uint32_t>(i + 1));
  }
  // Only the index in slot 2 has been given keys, so these are the pages that the drop must make
  // available again.
  const std::vector<int32_t> pages = Shape().Pages;
  ASSERT_GE(pages.size(), 3u);
  const int32_t end = file.EndOfFile();

  // Drops the selected index, "Two". "Three" and "Four" move down one slot, and the dropped
  // descriptor is parked in slot 4 without a root but with its pages on its free list.
  file.DropIndex(true);
  EXPECT_EQ(file.GetIndexCount(), 3);
  EXPECT_EQ(file.GetDescriptor(1).Name, "One");
  EXPECT_EQ(file.GetDescriptor(2).Name, "Three");
  EXPECT_EQ(file.GetDescriptor(3).Name, "Four");
  EXPECT_EQ(file.GetDescriptor(4).Name, "Two");
  EXPECT_EQ(file.GetDescriptor(4).Root, 0);
  EXPECT_NE(file.GetDescriptor(4).FreePageList, 0);
  EXPECT_EQ(file.GetDescriptor(31), system);
  EXPECT_EQ(file.CurrentIndex(), 0);

  // Takes slot 4, where the dropped descriptor was parked, and so gets that free list.
  file.AddSecondaryIndex(MakeIndex("Five", {kTextField}, true));
  EXPECT_EQ(file.GetIndexCount(), 4);
  file.SelectIndexByName("Five");
  EXPECT_EQ(file.CurrentIndex(), 4);
  for (int i = 0; i < 600; ++i) {
    TTestRecord r;
    r.RowId = i + 1;
    // The numbers and their order match the first round and only the common beginning differs, so
    // the tree needs as many pages as before.
    r.Text = "again " + std::to_string(i);
    file.BuildKeyFromRecord(r.Bytes(), key);
    file.InsertKey(key, static_cast<uint32_t>(i + 1));
  }
  // An unchanged end proves that no page was added; the sorted comparison below then proves that
  // the same pages are in use, whatever order they were taken in.
  EXPECT_EQ(file.EndOfFile(), end);
  std::vector<int32_t> reused = Shape().Pages;
  std::vector<int32_t> original = pages;
  std::sort(reused.begin(), reused.end());
  std::sort(original.begin(), original.end());
  EXPECT_EQ(reused, original);
}

TEST_F(IndexDefinitionTest, DefinitionsAreCheckedBeforeTheHeaderChanges) {
  DefineFour();
  // Clears the header's modified state left by DefineFour(), so that the checks in the loop see
  // only the refused definitions.
  Settle();
  const TIndexDescriptor good = MakeIndex("Fine", {kTextField}, true);
  struct Case {
    const char* what;
    TIndexDescriptor descriptor;
    uint16_t code;
  };
  TIndexDescriptor noName = good;
  // A name of nothing but blanks counts as missing.
  noName.Name = "  ";
  TIndexDescriptor digit = good;
  digit.Name = "5th";
  TIndexDescriptor taken = good;
  // Matches "Two" because surrounding blanks and case are ignored in the comparison.
  taken.Name = " tWo ";
  TIndexDescriptor unknownField = good;
  // The test table has fields 1 to 3 only.
  unknownField.FieldNumbers[0] = 9;
  TIndexDescriptor tooMany = good;
  tooMany.FieldCount = 17;
  const Case cases[] = {
      {"empty name", noName, errSecondaryIndexNameMissing},
      {"name not starting with a letter", digit, errInvalidSecondaryIndexName},
      {"name taken", taken, errSecondaryIndexExists},
      {"unknown field", unknownField, errInvalidField},
      {"17 fields", tooMany, errIndexLimits},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf([&] { file.AddSecondaryIndex(c.descriptor); }), c.code) << c.what;
    EXPECT_EQ(file.GetIndexCount(), 4) << c.what;
    EXPECT_FALSE(file.HeaderModified()) << c.what;
  }
  EXPECT_EQ(CodeOf([&] { file.DefinePrimaryIndex(MakeIndex("", {kNumberField}, false)); }), errPrimaryIndexExists);
  EXPECT_FALSE(file.HeaderModified());
}

TEST_F(IndexDefinitionTest, RedefiningKeepsTheFreeListAndEmptiesTheTree) {
  DefineFour();
  file.SelectIndex(1);
  // A key made by hand in the 26-byte layout: the text has a value but no characters, and the row
  // id bytes are zero.
  std::vector<uint8_t> key(26, 0);
  key[0] = 1;
  file.InsertKey(key, 1);
  TIndexDescriptor renamed = MakeIndex("Renamed", {kNumberField}, true, {.Unique = true});
  // Changes name and fields in the descriptor but leaves the tree alone, so the root is still
  // there. RedefineIndex() below is what empties the tree.
  file.UpdateIndexNameAndFields(1, renamed);
  EXPECT_EQ(file.GetDescriptor(1).Name, "Renamed");
  EXPECT_EQ(file.GetDescriptor(1).FieldNumbers[0], kNumberField);
  EXPECT_NE(file.GetDescriptor(1).Root, 0);
  file.RedefineIndex(1, renamed);
  EXPECT_EQ(file.GetDescriptor(1).Root, 0);
  EXPECT_TRUE(file.GetDescriptor(1).Unique);
  // A has-value byte and four value bytes; a unique index adds no row id. That is why IntegerKey()
  // fits this secondary index.
  EXPECT_EQ(file.CurrentKeyLength(), 5);
  file.InsertKey(IntegerKey(4), 4);
  // Only the new key is counted; the one in the old layout went with the old tree.
  EXPECT_EQ(Shape().Keys.size(), 1u);
}

TEST_F(IndexDefinitionTest, DefinitionsNeedAnExclusiveFile) {
  file.CloseFile();
  CreateIndexFile(file, "tree/Shared");
  // The header is written before closing so that OpenFile() finds a complete file. Exclusive
  // access is given up while the file is closed, because it is chosen for the opening.
  file.WriteHeader(false);
  file.CloseFile();
  file.SetExclusive(false);
  file.OpenFile();
  file.SetFieldInfo(TestFields());
  EXPECT_EQ(CodeOf([&] { file.DefinePrimaryIndex(MakeIndex("", {kNumberField}, false)); }), errMustBeExclusive);
  EXPECT_EQ(CodeOf([&] { file.AddSecondaryIndex(MakeIndex("A", {kNumberField}, true)); }), errMustBeExclusive);
  EXPECT_EQ(CodeOf([&] { file.DropIndex(false); }), errMustBeExclusive);
}

TEST_F(IndexDefinitionTest, KeysAreBuiltFromRecordBuffersByTheCurrentIndex) {
  DefineFour();
  file.SelectIndex(1);
  TTestRecord r;
  // Four different bytes show the byte order of the row id in the key.
  r.RowId = 0x01020304;
  r.Text = "ab";
  std::vector<uint8_t> key(26);
  file.BuildKeyFromRecord(r.Bytes(), key);
  std::vector<uint8_t> expected(26, 0);
  expected[0] = 1;
  expected[1] = 'a';
  expected[2] = 'b';
  // The row id follows the has-value byte and 21 text bytes, at 1 + 21 = 22. It is stored high
  // byte first with the sign bit flipped, so 01 becomes 81.
  expected[22] = 0x81;
  expected[23] = 0x02;
  expected[24] = 0x03;
  expected[25] = 0x04;
  EXPECT_EQ(key, expected);
  // The text field runs from byte 14 to byte 35, so a record of 20 bytes ends inside it and must
  // be refused.
  std::vector<uint8_t> shortRecord(20, 0);
  EXPECT_EQ(CodeOf([&] { file.BuildKeyFromRecord(shortRecord, key); }), errRecordBuffersCorrupt);
}

}  // namespace
}  // namespace kelmar
