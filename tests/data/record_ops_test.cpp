// Inserting, updating and deleting records; navigation over the indexes;
// locks and change detection between table objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "byte_order.h"
#include "data_file.h"
#include "data_test_support.h"
#include "errors.h"
#include "item_table.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using namespace testing_data;
using testing_support::ScopedCurrentDir;
using testing_support::TempDir;

// Base fixture for the tests on real files. Each test gets its own directory and an engine started
// before it and shut down after it, so nothing cached in one test can help or disturb the next.
class RecordOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeEngine(); }
  void TearDown() override { ShutdownEngine(); }

  // One fixed name per test directory. The index and BLOB files lie beside it as I.IDX and I.BLB,
  // and some tests read those two directly by name.
  std::string Path() const { return dir.File("I.DAT"); }
  // Writes the empty table files first and then opens them through a new table object. Called
  // again in one test, it creates the table anew under the same path, so objects from the earlier
  // round have to be closed by then.
  std::unique_ptr<TDataFile> Create(const TTableDefinition& definition, const TTableOptions& options = {}) {
    CreateTableFile(Path(), definition);
    return OpenTable(Path(), options);
  }
  // Reads through ReadForward, so the result follows whatever index, range and enabled filters the
  // table has at that moment. Tests use it to check the order as well as the contents.
  static std::vector<std::string> Names(TDataFile& table) {
    std::vector<std::string> names;
    for (const auto& record : ReadForward(table)) names.push_back(ItemOf(table, record).Name);
    return names;
  }

  TempDir dir;
};

TEST_F(RecordOpsTest, WithAPrimaryIndexTheLastDeletedSlotIsReusedFirst) {
  auto table = Create(ItemTable());
  for (int i = 1; i <= 10; ++i) InsertItem(*table, {"n" + std::to_string(i), i});
  DeleteItem(*table, 3);
  DeleteItem(*table, 7);
  // The free slots work as a stack whose top is in the header. Deleting 3 and then 7 leaves 7 on
  // top with 3 below it, so the two inserts get slot 7 and then slot 3. The top is then 0, meaning
  // no free slot, and the slot count has stayed at 10.
  EXPECT_EQ(table->Header().FirstFreeSlot, 7u);
  InsertItem(*table, {"a", 11});
  EXPECT_EQ(table->CurrentRecordNumber(), 7u);
  InsertItem(*table, {"b", 12});
  EXPECT_EQ(table->CurrentRecordNumber(), 3u);
  EXPECT_EQ(table->Header().FirstFreeSlot, 0u);
  EXPECT_EQ(table->SlotCount(), 10u);
  // The table object is closed before the check, so what is examined is the state left on disk and
  // not anything still held in the object's caches.
  table.reset();
  ExpectConsistent(Path(), 64);
}

TEST_F(RecordOpsTest, WithoutAPrimaryIndexInsertsAlwaysAppend) {
  auto table = Create(ItemTable(20, false));
  for (int i = 1; i <= 5; ++i) InsertItem(*table, {"n" + std::to_string(i), i});
  table->SelectIndexByNumber(0);  // physical order
  table->GotoRecordNumber(2);
  table->DeleteRecord(false);
  table->GotoRecordNumber(4);  // in physical order, positions are slots
  table->DeleteRecord(false);
  // Slots 2 and 4 are both free here, yet the new record goes to slot 6, behind the last one.
  // Physical order therefore stays the order of insertion, which would break if a freed slot were
  // filled again.
  InsertItem(*table, {"x", 6});
  EXPECT_EQ(table->CurrentRecordNumber(), 6u);
  EXPECT_EQ(table->SlotCount(), 6u);
  table->SelectIndexByNumber(0);
  std::vector<uint32_t> order;
  for (const auto& record : ReadForward(*table)) order.push_back(GetU32(record.data() + 1));
  EXPECT_EQ(order, (std::vector<uint32_t>{1, 3, 5, 6})) << "slot order, deleted slots left out";
  EXPECT_EQ(table->GetRecordCount(), 4u);
  table.reset();
  auto reopened = OpenTable(Path());
  EXPECT_EQ(reopened->GetRecordCount(), 4u) << "deleted slots stay out after reopening";
}

TEST_F(RecordOpsTest, RowIdsStartAtOneAndAreNeverReused) {
  auto table = Create(ItemTable());
  EXPECT_EQ(InsertItem(*table, {"a", 1}), 1);
  EXPECT_EQ(InsertItem(*table, {"b", 2}), 2);
  DeleteItem(*table, 2);
  EXPECT_EQ(InsertItem(*table, {"c", 3}), 3) << "slot 2 comes back, row id 2 does not";
  // The header keeps the last id given out, not the highest one present. Deleting record 2 does
  // not lower it, which is why the next insert gets 3.
  EXPECT_EQ(table->Header().LastAutoIncrement, 3);
  const std::map<int32_t, TItem> items = ReadItems(*table);
  EXPECT_EQ(items.size(), 2u);
  EXPECT_TRUE(items.count(1) && items.count(3));
}

TEST_F(RecordOpsTest, RowIdsWrapAfterTheLargestToOne) {
  CreateTableFile(Path(), ItemTable());
  std::vector<uint8_t> bytes = ReadAll(Path());
  // Sets the stored last row id to the largest 32-bit signed value directly in the file, since
  // reaching it by inserting is out of the question. One more would not fit, so the next insert
  // has to start again at 1. The table is opened only after the patch, so that it reads the
  // patched header.
  PutI32(bytes.data() + 17, 2147483647);
  WriteAll(Path(), bytes);
  auto table = OpenTable(Path());
  EXPECT_EQ(InsertItem(*table, {"last", 1}), 1);
  EXPECT_EQ(table->Header().LastAutoIncrement, 1);
}

TEST_F(RecordOpsTest, DuplicateKeysAreRefusedBeforeAnythingChanges) {
  TTableDefinition definition = ItemTable();
  definition.Indexes.push_back(MakeIndex("ByCount", {3}, true));
  auto table = Create(definition);
  InsertItem(*table, {"a", 1, "memo"});
  InsertItem(*table, {"b", 2});
  table->SelectIndexByName("ByName");
  const int32_t counter = table->Header().ChangeCounter;
  // Snapshot of the data file taken just before the refused insert. Count 2 already belongs to the
  // second record while the name c is new, so only the check on ByCount can refuse it, although
  // ByName is the selected index.
  const std::vector<uint8_t> before = ReadAll(Path());

  std::string message = MessageOf([&] { InsertItem(*table, {"c", 2, "long memo"}); });
  EXPECT_NE(message.find("9729"), std::string::npos) << message;
  EXPECT_NE(message.find("ByCount"), std::string::npos) << message;
  EXPECT_EQ(ReadAll(Path()), before);
  EXPECT_EQ(table->Header().ChangeCounter, counter);
  EXPECT_EQ(table->CurrentIndexNumber(), 1) << "the index selection is restored";
  // A refused insert has to give back its locks on the way out. A write lock or record lock left
  // behind would block other table objects until this one closed.
  EXPECT_FALSE(table->Locks().HoldsWrite());
  EXPECT_TRUE(table->Locks().LockedRecords().empty());

  // An update onto another record's unique key is refused as well.
  EXPECT_EQ(CodeOf([&] { UpdateItem(*table, 1, {"a", 2}); }), errDuplicateKey);
  table.reset();
  ExpectConsistent(Path(), 64);
}

// With the primary index the only unique one, the insertion into it, the
// first, is what refuses a key it holds: still before anything changes.
TEST_F(RecordOpsTest, ADuplicatePrimaryKeyIsRefusedBeforeAnythingChanges) {
  TTableDefinition definition = ItemTable();
  // Replaces the first field by a plain integer, so the test chooses the primary key itself. With
  // ids handed out by the table, a duplicate primary key could not be provoked.
  definition.Fields[0] = MakeField(1, "ID", etInteger);
  auto table = Create(definition);
  // The memo is written before the record that will refer to it. If the insert is refused, the
  // BLOB opened in this buffer has to be closed with the same buffer, and the error is thrown on
  // so that the caller can look at its code and message.
  auto insert = [&](int32_t id, const TItem& item) {
    std::vector<uint8_t> buffer = ItemBuffer(*table, item);
    table->SetFieldValue(1, TFieldValue::FromInteger(id), false, buffer);
    if (item.Memo) WriteMemo(*table, buffer, item.Memo);
    try {
      table->InsertRecord(buffer, true);
    } catch (...) {
      if (item.Memo) table->CloseBlob(kMemoField, buffer);
      throw;
    }
  };
  // Keys are the even numbers 2 to 600, which leaves 601 free for the insert that must succeed at
  // the end.
  for (int32_t id = 1; id <= 300; ++id) insert(id * 2, {"n" + std::to_string(id), id, "memo"});
  table->SelectIndexByName("ByName");
  const int32_t counter = table->Header().ChangeCounter;
  const std::vector<uint8_t> data = ReadAll(Path());
  const std::vector<uint8_t> index = ReadAll(dir.File("I.IDX"));

  // The lowest key, one in the middle and the highest, so that the duplicate is met at both ends
  // of the index and inside it.
  for (int32_t id : {2, 300, 600}) {
    SCOPED_TRACE(id);
    const std::string message = MessageOf([&] { insert(id, {"again", 1, "long memo"}); });
    EXPECT_NE(message.find("9729"), std::string::npos) << message;
    EXPECT_NE(message.find("Primary"), std::string::npos) << message;
    EXPECT_EQ(ReadAll(Path()), data);
    // The index file is compared as well, because here the refusal comes from the insertion into
    // the index itself. A page already altered when the duplicate is noticed would show up in
    // these bytes.
    EXPECT_EQ(ReadAll(dir.File("I.IDX")), index);
    EXPECT_EQ(table->Header().ChangeCounter, counter);
    EXPECT_EQ(table->CurrentIndexNumber(), kByName) << "the index selection is restored";
    EXPECT_FALSE(table->Locks().HoldsWrite());
    EXPECT_TRUE(table->Locks().LockedRecords().empty());
  }
  insert(601, {"new", 1});
  EXPECT_EQ(table->GetRecordCount(), 301u);
  table.reset();
  ExpectConsistent(Path(), 64);
}

TEST_F(RecordOpsTest, AFarEastTableKeysTextsByTheirHalfWidthForms) {
  TTableDefinition definition = ItemTable();
  definition.LanguageId = 0x0411;  // Japanese, code page 932
  definition.Indexes.push_back(MakeIndex("ByNameUnique", {2}, true));
  auto table = Create(definition);
  // Full-width A, B and katakana ga (82 60, 82 61, 83 4B), and narrow "AB"
  // with half-width ka and the voiced mark.
  const std::string wide = "\x82\x60\x82\x61\x83\x4B", narrow = "AB\xB6\xDE";
  InsertItem(*table, {wide, 1});
  // The two texts share no bytes, but both give the same key once reduced to half-width forms, so
  // the unique index takes the second for a duplicate of the first.
  EXPECT_EQ(CodeOf([&] { InsertItem(*table, {narrow, 2}); }), errDuplicateKey);
  InsertItem(*table, {"AC", 3});

  table->SelectIndexByName("ByNameUnique");
  std::vector<uint8_t> probe = ItemBuffer(*table, {narrow, 0});
  ASSERT_TRUE(table->FindKey(probe, 1, false));
  std::vector<uint8_t> found(table->GetRecordSize());
  ASSERT_EQ(table->ReadCurrentRecord(found, false), errNone);
  EXPECT_EQ(ItemOf(*table, found).Name, wide) << "the record keeps the text as written";
  // The order also shows which form is compared. As stored, the wide text starts with byte 82,
  // which is above the 41 of the letter A, and would sort after "AC". By its half-width form it
  // starts with "AB" and comes first.
  EXPECT_EQ(Names(*table), (std::vector<std::string>{wide, "AC"}));
  table.reset();
  ExpectConsistent(Path(), 64);
}

TEST_F(RecordOpsTest, ValidityFailuresChangeNothingAndReleaseEverything) {
  TTableDefinition definition = ItemTable();
  definition.Fields[2].MinValue = "5";
  auto table = Create(definition);
  // With no retries, the second object fails at once if the first still holds the write lock after
  // its failed insert, instead of waiting for it.
  auto other = OpenTable(Path(), {.LockRetryCount = 0, .LockWaitTime = 1});
  std::vector<uint8_t> record(table->GetRecordSize());
  table->InitRecord(record);
  EXPECT_EQ(CodeOf([&] { table->InsertRecord(record, true); }), errBelowMinimum) << "null Count is below 5";
  EXPECT_EQ(table->SlotCount(), 0u);
  // The row id counter must not move either: the record was refused before an id was used up. The
  // slot count above shows the same for the slots.
  EXPECT_EQ(table->Header().LastAutoIncrement, 0);
  EXPECT_EQ(CodeOf([&] { InsertItem(*other, {"ok", 5}); }), errNone) << "the write lock was released";
  EXPECT_EQ(other->CurrentRecordNumber(), 1u);
}

TEST_F(RecordOpsTest, ReadOnlyTablesRefuseChanges) {
  CreateTableFile(Path(), ItemTable());
  auto table = OpenTable(Path(), {.ReadOnly = true});
  std::vector<uint8_t> record = ItemBuffer(*table, {"a", 1});
  EXPECT_EQ(CodeOf([&] { table->InsertRecord(record, true); }), errAccessDenied);
  // The table is empty, so there is no current record to delete or update. Getting the access
  // error all the same shows that the open mode is checked before the record is looked for.
  EXPECT_EQ(CodeOf([&] { table->DeleteRecord(false); }), errAccessDenied);
  EXPECT_EQ(CodeOf([&] { table->UpdateRecord(record, false, false); }), errAccessDenied);
}

TEST_F(RecordOpsTest, UpdatesMoveKeysAndKeepTheRowId) {
  auto table = Create(ItemTable());
  InsertItem(*table, {"m", 1, "first"});
  InsertItem(*table, {"z", 2});
  InsertItem(*table, {"a", 3});
  // Changes the name, the count and the memo in one go. The new memo has 56 characters and no
  // longer fits the single block that "first" needed, so its chain has to grow, while the name key
  // moves from the front half of the index to its end.
  UpdateItem(*table, 1, {"zz", 10, "second, longer than one block of fifty-six bytes of data"});
  EXPECT_FALSE(table->Locks().IsRecordLocked(1)) << "unlock released the edit lock";
  // Spelled in lower case on purpose of the check: index names are matched without regard to case,
  // as the index is called ByName elsewhere.
  table->SelectIndexByName("byname");
  EXPECT_EQ(Names(*table), (std::vector<std::string>{"a", "z", "zz"}));
  const std::map<int32_t, TItem> items = ReadItems(*table);
  EXPECT_EQ(items.at(1), (TItem{"zz", 10, "second, longer than one block of fifty-six bytes of data"}));
  EXPECT_EQ(items.at(2), (TItem{"z", 2, std::nullopt}));
  table.reset();
  ExpectConsistent(Path(), 64);
}

// Keys are rebuilt only for indexes whose fields' bytes changed: a change of
// a field's null flag alone moves its key too.
TEST_F(RecordOpsTest, AnUpdateMovesTheKeysOfTheIndexesWhoseFieldsChanged) {
  auto table = Create(ItemTable());
  InsertItem(*table, {"m", 1});
  InsertItem(*table, {"z", 2});
  InsertItem(*table, {"a", 3});
  // The field's offset is that of its null flag, the byte in front of the value. Clearing that
  // byte alone makes the name null while the old text stays in the record.
  const uint16_t nameFlag = table->GetFieldDescriptor(kNameField).Offset;
  struct TCase {
    const char* change;
    std::function<void(std::vector<uint8_t>&)> apply;
    std::vector<std::string> byName;
  };
  // The cases build on each other, as all of them change record 1. The third makes its name null,
  // which sorts before every text and reads as empty, and the fourth gives it a name again. Each
  // expected list is therefore the state after all cases so far.
  const TCase cases[] = {
      {"the count",
       [&](auto& r) { table->SetFieldValue(kCountField, TFieldValue::FromInteger(9), false, r); },
       {"a", "m", "z"}},
      {"the memo", [&](auto& r) { WriteMemo(*table, r, "a memo"); }, {"a", "m", "z"}},
      {"the name's null flag alone", [&](auto& r) { r[nameFlag] = 0; }, {"", "a", "z"}},
      {"the name",
       [&](auto& r) { table->SetFieldValue(kNameField, TFieldValue::FromString("b"), false, r); },
       {"a", "b", "z"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.change);
    // The update is made with the primary index selected, so the name index has to be brought up
    // to date although it is not the current one.
    table->SelectIndexByNumber(0);
    ASSERT_TRUE(GotoId(*table, 1));
    std::vector<uint8_t> record(table->GetRecordSize());
    ASSERT_EQ(table->ReadCurrentRecord(record, true), errNone);
    c.apply(record);
    table->UpdateRecord(record, true, true);
    table->SelectIndexByName("byname");
    EXPECT_EQ(Names(*table), c.byName);
  }
  table.reset();
  ExpectConsistent(Path(), 64);
}

TEST_F(RecordOpsTest, DeletingFreesBlobChainsForTheNextValues) {
  auto table = Create(ItemTable());
  const std::string memo(300, 'm');  // 7 blocks of 46 bytes
  InsertItem(*table, {"a", 1, memo});
  InsertItem(*table, {"b", 2, "x"});
  // Taken after the second memo is stored, so the end of the file lies behind both. The third memo
  // is as long as the deleted one and needs exactly the seven blocks that were freed, since six
  // would hold only 276 of its 300 bytes. The end must not move.
  const uint32_t endOfFile = table->BlobFile().EndOfFileOffset();
  DeleteItem(*table, 1);
  EXPECT_NE(table->BlobFile().FreeListHead(), 0u);
  InsertItem(*table, {"c", 3, memo});
  EXPECT_EQ(table->BlobFile().EndOfFileOffset(), endOfFile) << "the freed blocks were taken back";
  EXPECT_EQ(ReadItems(*table).at(3).Memo, memo);
  table.reset();
  ExpectConsistent(Path(), 64);
}

TEST_F(RecordOpsTest, ExclusiveTablesWriteAtClose) {
  CreateTableFile(Path(), ItemTable());
  const std::vector<uint8_t> before = ReadAll(Path());
  {
    auto table = OpenTable(Path(), {.Exclusive = true});
    // The names repeat with period 7, so the name index gets many equal names, and memo lengths
    // run from 1 to 50 characters. All of this stays in memory until the object is destroyed at
    // the end of the block.
    for (int i = 1; i <= 50; ++i) InsertItem(*table, {"n" + std::to_string(i % 7), i, std::string(i, 'q')});
    DeleteItem(*table, 10);
    UpdateItem(*table, 20, {"changed", -20, "short"});
    EXPECT_EQ(ReadAll(Path()), before) << "nothing before closing";
  }
  ExpectConsistent(Path(), 64);
  auto table = OpenTable(Path());
  const std::map<int32_t, TItem> items = ReadItems(*table);
  EXPECT_EQ(items.size(), 49u);
  EXPECT_EQ(items.at(20), (TItem{"changed", -20, "short"}));
  EXPECT_EQ(items.at(50).Memo, std::string(50, 'q'));
}

TEST_F(RecordOpsTest, ReadingInIndexOrderReadsRunsOfConsecutiveSlots) {
  CreateTableFile(Path(), ItemTable());
  {
    auto table = OpenTable(Path(), {.Exclusive = true});
    // Ids and slots both count up from 1, so going through the primary index also goes through the
    // slots in order. That is what makes long runs possible.
    for (int i = 1; i <= 2000; ++i) InsertItem(*table, {"n", i});
  }
  auto table = OpenTable(Path());
  EXPECT_EQ(ReadForward(*table).size(), 2000u);
  // Runs end at leaf pages (a few hundred keys each), not at every record.
  EXPECT_LE(table->RecordCounters().ReadCalls, 20u);
  // The lower bound holds because one read brings in at most a read-ahead count of records. Fewer
  // calls would mean that the counter misses some of them.
  EXPECT_GE(table->RecordCounters().ReadCalls, 2000u / table->ReadAheadCount());
}

TEST_F(RecordOpsTest, ReadingInIndexOrderReadsAheadWhatTheIndexGivesNext) {
  // Names in an order unrelated to the slots: neighbouring keys name slots
  // far apart, so no run of consecutive slots is longer than one.
  CreateTableFile(Path(), ItemTable());
  constexpr int kItems = 2000;
  // Pads the number to four digits, so that names sort like their numbers: 7 becomes n0007 and
  // comes before n0010. The later comparison by position and the range limits rely on this.
  auto name = [](int i) {
    const std::string digits = std::to_string(i);
    return "n" + std::string(4 - digits.size(), '0') + digits;
  };
  {
    auto table = OpenTable(Path(), {.Exclusive = true});
    // 7919 has no common factor with 2000, so the remainders take each value from 0 to 1999
    // exactly once. Slot 1 gets n0000, slot 2 gets n1919 and slot 3 gets n1838, which scatters
    // neighbouring names over the file.
    for (int i = 0; i < kItems; ++i) InsertItem(*table, {name((i * 7919) % kItems), i});
  }
  auto table = OpenTable(Path());
  table->SelectIndexByNumber(kByName);
  // Opening the table and changing the index may already have caused misses. Only those of the
  // full read are to count, so the value so far is subtracted.
  const uint64_t missesBefore = table->RecordCounters().CacheMisses;
  std::vector<std::string> names = Names(*table);
  ASSERT_EQ(names.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(names[static_cast<size_t>(i)], name(i));
  // One miss (one read lock and change check) per leaf page or read-ahead
  // count, not one per record.
  EXPECT_LE(table->RecordCounters().CacheMisses - missesBefore, 60u);

  // Within a range, nothing beyond its end is read ahead (opening has read
  // the first record of the table, which lies before the range).
  table = OpenTable(Path());
  table->SelectIndexByNumber(kByName);
  std::vector<uint8_t> low = ItemBuffer(*table, {name(100), 0});
  std::vector<uint8_t> high = ItemBuffer(*table, {name(149), 0});
  // Both limits belong to the range, which gives the 50 names from 100 to 149.
  table->SetRange(low, 0, high, 0);
  EXPECT_EQ(Names(*table).size(), 50u);
  for (const TRecord& entry : table->RecordCache().Entries()) {
    // An entry with record number 0 holds no record, so its buffer has no name worth comparing.
    if (entry.RecordNumber == 0) continue;
    const std::string cached = ItemOf(*table, entry.Buffer).Name;
    EXPECT_LE(cached, name(149)) << "read ahead past the range";
  }
}

// --- Navigation ----------------------------------------------------------------

class NavigationTest : public RecordOpsTest {
 protected:
  // The base part has to run first, as it starts the engine that creating the table needs. Row
  // ids, slots and counts all run from 1 to 6 in the order of the names given. By name the records
  // then follow as 4, 2, 6, 5, 1, 3, and the numbers expected in the tests below come from that
  // list.
  void SetUp() override {
    RecordOpsTest::SetUp();
    table = Create(ItemTable());
    for (const char* name : {"d", "b", "e", "a", "c", "b"}) InsertItem(*table, {name, ++count});
    table->SelectIndexByName("ByName");
  }
  // Being a member of the derived class, it is destroyed before the base's directory object, so
  // the files are closed by the time the directory goes.
  std::unique_ptr<TDataFile> table;
  int count = 0;
};

TEST_F(NavigationTest, MovesFollowTheIndexAndReportTheEnds) {
  EXPECT_EQ(Names(*table), (std::vector<std::string>{"a", "b", "b", "c", "d", "e"}));
  std::vector<uint8_t> buffer(table->GetRecordSize());
  table->FirstRecord();
  // The cursor can stand before the first and behind the last record. Moving there reports the
  // end, reading there reports it again, and one step back inward lands on the outermost record
  // instead of skipping it.
  EXPECT_EQ(table->PriorRecord(buffer), errBeginningOfFile);
  EXPECT_EQ(table->ReadCurrentRecord(buffer, false), errBeginningOfFile);
  EXPECT_EQ(table->NextRecord(buffer), errNone) << "after the start comes the first";
  EXPECT_EQ(ItemOf(*table, buffer).Name, "a");
  table->LastRecord();
  EXPECT_EQ(table->NextRecord(buffer), errEndOfFile);
  EXPECT_EQ(table->ReadCurrentRecord(buffer, true), errEndOfFile);
  EXPECT_TRUE(table->Locks().LockedRecords().empty()) << "nothing to lock at the end";
  EXPECT_EQ(table->PriorRecord(buffer), errNone);
  EXPECT_EQ(ItemOf(*table, buffer).Name, "e");
  // With an index selected the number is a position in that order and not a slot: the third entry
  // by name is the second b, which is record 6.
  table->GotoRecordNumber(3);
  EXPECT_EQ(table->GetRecordPosition(), 3u);
  EXPECT_EQ(table->GetRecordCount(), 6u);
  EXPECT_EQ(table->ReadCurrentRecord(buffer, false), errNone);
  EXPECT_EQ(ItemOf(*table, buffer).Name, "b");
  EXPECT_EQ(RowIdOf(buffer), 6) << "equal names in row id order";
}

TEST_F(NavigationTest, BookmarksFindTheirRecordInEveryOrder) {
  for (int index : {0, kByName, int{kNoIndex}}) {
    SCOPED_TRACE(index);
    table->SelectIndexByNumber(index);
    // The index is selected once more after this call, so the bookmark is taken in the order under
    // test whichever order the helper leaves selected.
    GotoId(*table, 5);
    table->SelectIndexByNumber(index);
    EXPECT_EQ(table->CurrentRecordNumber(), 5u) << "changing the index keeps the record";
    const std::vector<uint8_t> mark = table->GetBookmark();
    EXPECT_EQ(mark.size(), table->GetBookmarkSize());
    // The size depends on the selected index, so a bookmark is only good in the order it was taken
    // in. This is why each one is used before the loop goes on to the next index.
    EXPECT_EQ(table->GetBookmarkSize(), index == kNoIndex ? 4u : (index == 0 ? 5u : 26u));
    table->FirstRecord();
    const std::vector<uint8_t> first = table->GetBookmark();
    EXPECT_EQ(table->GotoBookmark(mark), errNone);
    EXPECT_EQ(table->CurrentRecordNumber(), 5u);
    // Record 5 comes first in none of the three orders: by slot and by id the first is record 1,
    // by name it is record 4. The two bookmarks must therefore differ each time.
    EXPECT_NE(table->CompareBookmarks(first, mark), 0);
    EXPECT_EQ(table->CompareBookmarks(mark, mark), 0);
  }
  table->SelectIndexByNumber(0);
  GotoId(*table, 2);
  const std::vector<uint8_t> gone = table->GetBookmark();
  table->DeleteRecord(false);
  EXPECT_EQ(table->GotoBookmark(gone), errRecordNotFound);
  EXPECT_EQ(table->GotoBookmark(std::vector<uint8_t>(5, 0)), errRecordNotFound);
}

TEST_F(NavigationTest, UnknownIndexesAreRefusedByNameAndNumber) {
  EXPECT_NE(MessageOf([&] { table->SelectIndexByName("Nothing"); }).find("Nothing"), std::string::npos);
  EXPECT_EQ(CodeOf([&] { table->SelectIndexByName("Nothing"); }), errInvalidSecondaryIndexName);
  EXPECT_EQ(CodeOf([&] { table->SelectIndexByNumber(2); }), errInvalidSecondaryIndexName);
  // Neither refused call may leave the table without an index or on another one: the selection
  // made in SetUp still holds.
  EXPECT_EQ(table->CurrentIndexNumber(), kByName);
}

TEST_F(NavigationTest, FindKeySearchesWholeAndPartialKeys) {
  std::vector<uint8_t> probe = ItemBuffer(*table, {"b", 0});
  // A non-unique index: the nearest entry that begins with the name.
  EXPECT_TRUE(table->FindKey(probe, 0, false));
  EXPECT_EQ(table->CurrentRecordNumber(), 2u);
  // "bb" sorts behind both b records and before c, so it has no exact match but a clear next
  // neighbour. Record 1, the d, is made current first because it is neither of these, so any
  // movement of the cursor would show.
  probe = ItemBuffer(*table, {"bb", 0});
  GotoId(*table, 1);
  table->SelectIndexByName("ByName");
  EXPECT_FALSE(table->FindKey(probe, 0, false));
  EXPECT_EQ(table->CurrentRecordNumber(), 1u) << "not found without nearest: the cursor stays";
  EXPECT_FALSE(table->FindKey(probe, 0, true));
  EXPECT_EQ(table->CurrentRecordNumber(), 5u) << "nearest: the next name, c";

  table->SelectIndexByNumber(0);
  std::vector<uint8_t> id(table->GetRecordSize(), 0);
  PutI32(id.data() + 5, 4);
  EXPECT_TRUE(table->FindKey(id, 0, false));
  EXPECT_EQ(table->CurrentRecordNumber(), 4u);
  PutI32(id.data() + 5, 99);
  // A nearest search beyond the largest id finds no neighbour. It leaves the cursor behind the
  // last record, so the read that follows reports the end of the file.
  EXPECT_FALSE(table->FindKey(id, 0, true));
  std::vector<uint8_t> buffer(table->GetRecordSize());
  EXPECT_EQ(table->ReadCurrentRecord(buffer, false), errEndOfFile) << "nothing at or after 99";
}

TEST_F(NavigationTest, RangesAndFiltersNarrowWhatIsVisible) {
  std::vector<uint8_t> low = ItemBuffer(*table, {"b", 0});
  std::vector<uint8_t> high = ItemBuffer(*table, {"c", 0});
  table->SetRange(low, 0, high, 0);
  EXPECT_EQ(Names(*table), (std::vector<std::string>{"b", "b", "c"}));
  EXPECT_EQ(table->GetRecordCount(), 3u);

  // The predicate added below lets even counts through. Of the range's records 2, 6 and 5 it keeps
  // the two b records and drops the c.
  TFilterHandle odd = 0;
  ASSERT_EQ(table->AddFilter(
                [&](uint32_t, std::span<const uint8_t> record) {
                  return table->GetFieldValue(kCountField, record)->AsInteger() % 2 == 0;
                },
                odd),
            errNone);
  EXPECT_EQ(table->GetRecordCount(), 3u) << "added disabled";
  ASSERT_EQ(table->EnableFilter(odd), errNone);
  EXPECT_EQ(Names(*table), (std::vector<std::string>{"b", "b"})) << "counts 2 and 6";
  // The clone gets a range and filter of its own, not a view of this table's. After both are taken
  // off the original it sees all 6 records, while the clone still counts 2.
  auto clone = table->OpenClone();
  EXPECT_EQ(Names(*clone), (std::vector<std::string>{"b", "b"})) << "the clone has the range and the filter";
  EXPECT_EQ(table->RemoveFilter(odd), errNone);
  EXPECT_EQ(table->RemoveFilter(odd), errInvalidFilterHandle);
  table->CancelRange();
  EXPECT_EQ(table->GetRecordCount(), 6u);
  EXPECT_EQ(clone->GetRecordCount(), 2u);
}

TEST_F(NavigationTest, FiltersAreLimitedPerTableObject) {
  TFilterHandle handle = 0;
  // None of these filters is ever enabled, so the limit of 128 counts those added and not those in
  // effect.
  for (int i = 0; i < 128; ++i)
    ASSERT_EQ(table->AddFilter([](uint32_t, std::span<const uint8_t>) { return true; }, handle), errNone);
  EXPECT_EQ(table->AddFilter([](uint32_t, std::span<const uint8_t>) { return true; }, handle), errTooManyFilters);
  // The limit is already reached here, yet the error is the one for an empty predicate. That check
  // therefore comes before the one on the number of filters.
  EXPECT_EQ(table->AddFilter(TRecordPredicate{}, handle), errInvalidFilterExpression);
}

TEST_F(NavigationTest, GotoCurrentFollowsAnotherTableObject) {
  auto other = OpenTable(Path());
  GotoId(*table, 3);
  EXPECT_EQ(other->GotoCurrent(*table), errNone);
  EXPECT_EQ(other->CurrentRecordNumber(), 3u);
}

// --- Between table objects -------------------------------------------------------

TEST_F(RecordOpsTest, ARecordLockedByAnotherObjectRefusesAnEditAfterEveryRetry) {
  auto holder = Create(ItemTable());
  InsertItem(*holder, {"a", 1});
  // The trace is read below by its bare file name, so the working directory has to be the test's
  // own before tracing is switched on.
  ScopedCurrentDir cwd(dir.path());
  auto editor = OpenTable(Path(), {.LockRetryCount = 2, .LockWaitTime = 1});
  std::vector<uint8_t> buffer(holder->GetRecordSize());
  GotoId(*holder, 1);
  ASSERT_EQ(holder->ReadCurrentRecord(buffer, true), errNone);
  GotoId(*editor, 1);
  // Tracing covers just this one attempt to lock. The delete further down also runs into the lock,
  // and its attempts would otherwise add to the count.
  editor->SetTraceEnabled(true);
  EXPECT_EQ(CodeOf([&] { editor->ReadCurrentRecord(buffer, true); }), errRecordLocked);
  editor->SetTraceEnabled(false);
  // One first attempt and two retries make three lines for the byte position that stands for
  // record 1.
  EXPECT_EQ(CountTraceLines("kelmario.log",
                            "Lock in file " + Path() + " from position " + std::to_string(RecordLockOffset(1))),
            3u);
  EXPECT_EQ(CodeOf([&] { editor->DeleteRecord(false); }), errRecordLocked);
  // Called with 0, this releases the lock the holder has on record 1, as the editor's success
  // right after it shows.
  holder->UnlockRecord(0);
  EXPECT_EQ(editor->ReadCurrentRecord(buffer, true), errNone);
}

TEST_F(RecordOpsTest, AChangeIsSeenAtTheNextMissOrAtOnceWhenStrict) {
  auto writer = Create(ItemTable());
  // Enough records that the reader's cache cannot hold them all.
  for (int i = 1; i <= 400; ++i) InsertItem(*writer, {"n", i});
  // The shared object has to go before the exclusive one can open the same file.
  writer.reset();
  {
    auto exclusive = OpenTable(Path(), {.Exclusive = true});
    for (int i = 401; i <= 4000; ++i) InsertItem(*exclusive, {"n", i});
  }
  writer = OpenTable(Path());
  auto lazy = OpenTable(Path());
  auto strict = OpenTable(Path(), {.Strict = true});
  std::vector<uint8_t> buffer(writer->GetRecordSize());
  // Both readers get record 1 into their caches before it is changed. Without this the lazy one
  // would have to read it from the file later and would see the new name at once.
  for (TDataFile* reader : {lazy.get(), strict.get()}) {
    GotoId(*reader, 1);
    ASSERT_EQ(reader->ReadCurrentRecord(buffer, false), errNone);
  }
  UpdateItem(*writer, 1, {"changed", -1});
  InsertItem(*writer, {"new", 4001});

  ASSERT_EQ(lazy->ReadCurrentRecord(buffer, false), errNone);
  EXPECT_EQ(ItemOf(*lazy, buffer).Name, "n") << "a cached record: the change is not seen yet";
  ASSERT_EQ(strict->ReadCurrentRecord(buffer, false), errNone);
  EXPECT_EQ(ItemOf(*strict, buffer).Name, "changed");
  EXPECT_EQ(strict->GetRecordCount(), 4001u);

  GotoId(*lazy, 3999);  // not cached: the miss finds the change
  ASSERT_EQ(lazy->ReadCurrentRecord(buffer, false), errNone);
  // Back on the record that was stale before. The miss on 3999 made the object notice the change
  // and drop what it held, so record 1 is read afresh, and the record count is right again too.
  GotoId(*lazy, 1);
  ASSERT_EQ(lazy->ReadCurrentRecord(buffer, false), errNone);
  EXPECT_EQ(ItemOf(*lazy, buffer).Name, "changed");
  EXPECT_EQ(lazy->GetRecordCount(), 4001u);
}

TEST_F(RecordOpsTest, ASearchOnAStaleIndexIsMadeAgainWhenTheRecordShowsTheFilesChanged) {
  auto writer = Create(ItemTable());
  char name[8];
  for (int i = 1; i <= 400; ++i) {
    std::snprintf(name, sizeof name, "k%04d", i);
    InsertItem(*writer, {name, i});
  }
  auto reader = OpenTable(Path());
  reader->SelectIndexByName("ByName");
  // The leaf with k0101 is cached; its record is not.
  ASSERT_TRUE(reader->FindKey(ItemBuffer(*reader, {"k0100", 0}), 0, false));
  DeleteItem(*writer, 101);
  // The freed slot is taken first, so slot 101 now holds "z" while the reader's cached leaf still
  // leads from k0101 to that slot.
  InsertItem(*writer, {"z", 401});  // into the slot k0101 had
  // Trusting the cached leaf would report a hit on a record with another name. Fetching the record
  // shows that the files have changed, the search runs again on fresh pages, and the key is gone.
  EXPECT_FALSE(reader->FindKey(ItemBuffer(*reader, {"k0101", 0}), 0, false));
  std::vector<uint8_t> buffer(reader->GetRecordSize());
  ASSERT_EQ(reader->ReadCurrentRecord(buffer, false), errNone);
  EXPECT_NE(ItemOf(*reader, buffer).Name, "k0101");
  ASSERT_TRUE(reader->FindKey(ItemBuffer(*reader, {"k0102", 0}), 0, false));
  ASSERT_EQ(reader->ReadCurrentRecord(buffer, false), errNone);
  EXPECT_EQ(ItemOf(*reader, buffer).Name, "k0102");
}

TEST_F(RecordOpsTest, ARecordDeletedByAnotherObjectIsNotChangedInItsPlace) {
  auto first = Create(ItemTable());
  for (int i = 1; i <= 3; ++i) InsertItem(*first, {"n", i});
  auto second = OpenTable(Path());
  GotoId(*first, 2);
  std::vector<uint8_t> buffer(first->GetRecordSize());
  ASSERT_EQ(first->ReadCurrentRecord(buffer, false), errNone);
  DeleteItem(*second, 2);
  // The update must fail for the record it was read from. If the object merely looked for the
  // nearest entry after refreshing its index, it would land on record 3 and overwrite that one.
  EXPECT_EQ(CodeOf([&] { first->UpdateRecord(buffer, false, true); }), errRecordNotFound);
  EXPECT_EQ(ReadItems(*first).count(3), 1u);
  EXPECT_EQ(ReadItems(*first).at(3).Count, 3) << "the record after it is untouched";
}

// Two objects take turns changing one table: each sees every kind of change
// the other made (a key, a plain field, a memo alone), and each change starts
// from what the other left, its BLOB blocks and free list included. The same
// with the files scrambled.
TEST_F(RecordOpsTest, ObjectsTakingTurnsSeeEachKindOfTheOthersChange) {
  // The table is opened below without a password being passed, so the session has to know it
  // before the encrypted round starts.
  GetCurrentSession().Passwords.AddPassword("turns");
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    TTableDefinition definition = ItemTable();
    definition.Encrypted = encrypted;
    definition.Password = encrypted ? "turns" : "";
    auto first = Create(definition);
    for (int i = 1; i <= 6; ++i) InsertItem(*first, {"n" + std::to_string(i), i, std::string(40 * i, 'a')});
    auto second = OpenTable(Path());
    std::map<int32_t, TItem> model = ReadItems(*first);
    ASSERT_EQ(ReadItems(*second), model);  // both hold records, pages and blocks
    TDataFile* objects[] = {first.get(), second.get()};
    for (int turn = 0; turn < 24; ++turn) {
      SCOPED_TRACE("turn " + std::to_string(turn));
      TDataFile& writer = *objects[turn % 2];
      TDataFile& reader = *objects[1 - turn % 2];
      // Six records and three kinds of change go round together: memos change in records 1 and 4,
      // counts in 2 and 5, names in 3 and 6. Turn 0 makes the memo of record 1 grow from 40 to 300
      // characters, and turn 3 makes that of record 4 shrink from 160 to 20.
      const int32_t id = 1 + turn % 6;
      TItem item = model.at(id);
      if (turn % 3 == 0) {
        item.Memo = std::string(turn % 2 == 0 ? 300 : 20, static_cast<char>('b' + turn));  // takes or frees blocks
      } else if (turn % 3 == 1) {
        item.Count += 100;
      } else {
        item.Name = "k" + std::to_string(turn);
      }
      UpdateItem(writer, id, item);
      model[id] = item;
      EXPECT_EQ(ReadItems(reader), model);
    }
    first.reset();
    second.reset();
    // A newly opened object has nothing cached, so this compares the model with the files alone.
    EXPECT_EQ(ReadItems(*OpenTable(Path())), model);
    if (!encrypted) ExpectConsistent(Path(), 64);  // reads the bytes as stored
  }
}

// Every kind of change one object makes is seen by the others, which hold
// every record, page and block in their caches, lazy or strict; the objects
// take turns, so each change starts from what another left. Each of the
// three files whose bytes changed has its counter moved (the data file's at
// every change): others keep whatever a counter still vouches for.
TEST_F(RecordOpsTest, EachChangeMovesTheCounterOfEveryFileItChanged) {
  auto first = Create(ItemTable());
  for (int i = 1; i <= 6; ++i) InsertItem(*first, {"n" + std::to_string(i), i, std::string(40 * i, 'a')});
  auto lazy = OpenTable(Path());
  auto strict = OpenTable(Path(), {.Strict = true});
  std::map<int32_t, TItem> model = ReadItems(*first);
  TDataFile* objects[] = {first.get(), lazy.get(), strict.get()};
  for (TDataFile* object : objects) ASSERT_EQ(ReadItems(*object), model);

  using TChange = void (*)(TDataFile&, std::map<int32_t, TItem>&);
  // Each entry makes the same change to the table and to the model. Records are chosen by their
  // place in the model rather than by a fixed id, so a choice still names an existing record after
  // earlier rounds have added and deleted some.
  const struct {
    const char* Kind;
    TChange Make;
  } changes[] = {
      {"memo alone",
       [](TDataFile& t, std::map<int32_t, TItem>& m) {
         auto& [id, item] = *m.begin();
         item.Memo = std::string(item.Memo ? 20 : 300, 'm');
         UpdateItem(t, id, item);
       }},
      {"plain field",
       [](TDataFile& t, std::map<int32_t, TItem>& m) {
         auto& [id, item] = *m.rbegin();
         item.Count += 100;
         UpdateItem(t, id, item);
       }},
      {"key",
       [](TDataFile& t, std::map<int32_t, TItem>& m) {
         auto& [id, item] = *std::next(m.begin());
         item.Name += "k";
         UpdateItem(t, id, item);
       }},
      {"insert with memo",
       [](TDataFile& t, std::map<int32_t, TItem>& m) {
         const TItem item{"new", 7, std::string(200, 'i')};
         // Filed under the row id the insert returns, as ids go on counting and are not those of
         // deleted records.
         m[InsertItem(t, item)] = item;
       }},
      {"insert without memo",
       [](TDataFile& t, std::map<int32_t, TItem>& m) {
         const TItem item{"bare", 8};
         m[InsertItem(t, item)] = item;
       }},
      {"delete",
       [](TDataFile& t, std::map<int32_t, TItem>& m) {
         // The third record still present: 3 in the first round, then 4, then 5. The first two,
         // which the memo and key changes use, are never deleted.
         const int32_t id = std::next(m.begin(), 2)->first;
         DeleteItem(t, id);
         m.erase(id);
       }},
  };
  const std::string files[] = {Path(), dir.File("I.IDX"), dir.File("I.BLB")};
  for (int round = 0; round < 3; ++round) {
    for (const auto& change : changes) {
      // Shifts the writer by one for each kind and each round, so over the three rounds every
      // object makes every kind of change once. The memo change, for example, falls to the first,
      // then the lazy, then the strict object.
      TDataFile& writer = *objects[(round + (&change - changes)) % 3];
      SCOPED_TRACE(std::string(change.Kind) + ", round " + std::to_string(round));
      std::vector<std::vector<uint8_t>> before;
      for (const std::string& file : files) before.push_back(ReadAll(file));
      change.Make(writer, model);
      for (size_t f = 0; f < 3; ++f) {
        const std::vector<uint8_t> after = ReadAll(files[f]);
        // The data file is held to a new counter at every change. The index and BLOB files need
        // one only if their bytes differ, as a change of a plain field may leave both alone.
        if (f > 0 && after == before[f]) continue;
        // The counter compared is the first four bytes of each file.
        EXPECT_NE(GetI32(after.data()), GetI32(before[f].data())) << files[f] << " changed, its counter stood";
      }
      // The writer is checked along with the others. The full read also fills the caches again, so
      // that the next change meets objects that hold everything.
      for (TDataFile* object : objects) {
        EXPECT_EQ(ReadItems(*object), model);
        EXPECT_EQ(object->GetRecordCount(), model.size());
      }
    }
  }
  first.reset();
  lazy.reset();
  strict.reset();
  ExpectConsistent(Path(), 64);
}

}  // namespace
}  // namespace kelmar
