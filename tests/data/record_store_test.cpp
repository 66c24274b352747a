// The record store of a table object: slots, pins, read runs, write runs,
// replacement, change detection between table objects, and closing. (The
// record cache on its own: record_cache_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "byte_order.h"
#include "data_file.h"
#include "data_test_support.h"
#include "errors.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using namespace testing_data;
using testing_support::ScopedCurrentDir;
using testing_support::TempDir;

// ID auto-increment, Name text 20, Count integer: 9 + 22 + 5 = 36 bytes.
TTableDefinition CountsTable() {
  // Name fills bytes 9 to 30, and Count has its flag at 31 and its value at 32 to 35. StoredCount
  // relies on that last offset, so a change to the fields must be carried over to it and to
  // kCountsRecordSize.
  return MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Name", etString, 20),
                         MakeField(3, "Count", etInteger)});
}
constexpr uint32_t kCountsRecordSize = 36;
constexpr uint32_t kCountsReadAhead = 32767 / kCountsRecordSize;  // 910
constexpr uint32_t kCountsCapacity = 131070 / kCountsRecordSize;  // 3640

class RecordCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeEngine();
    CreateTableFile(Path(), CountsTable());
  }
  void TearDown() override { ShutdownEngine(); }

  std::string Path() const { return dir.File("T.DAT"); }

  // Appends count records through new slots of an exclusive table object;
  // record n has Count = n * 10.
  void Fill(uint32_t count) {
    auto table = OpenTable(Path(), {.Exclusive = true});
    for (uint32_t i = 0; i < count; ++i) {
      TRecord* entry = nullptr;
      // Asking for the slot one past the last appends it, and the count has grown by the next
      // round. A failed ASSERT leaves only this helper, not the calling test.
      ASSERT_TRUE(table->GetRecordBuffer(table->SlotCount() + 1, entry));
      SetCount(*table, *entry, entry->RecordNumber * 10);
      table->ReleaseRecordBuffer(entry);
    }
    table->CloseFile();
  }

  // The caller must hold a pin on the entry. MarkRecordChanged is what makes a later flush pick up
  // the new bytes.
  static void SetCount(TDataFile& table, TRecord& entry, int32_t value) {
    table.SetFieldValue(3, TFieldValue::FromInteger(value), false, entry.Buffer);
    table.MarkRecordChanged(&entry);
  }

  // Goes through the cache. A false result asks for a restart because another table object changed
  // the file, so the call is repeated until it gives an entry. The value is taken before the
  // release, after which the entry may be reused. Count must not be null, as the optional is
  // dereferenced unchecked.
  static int32_t CountOf(TDataFile& table, uint32_t n) {
    TRecord* entry = nullptr;
    while (!table.GetRecordBuffer(n, entry)) {
    }
    int32_t value = table.GetFieldValue(3, entry->Buffer)->AsInteger();
    table.ReleaseRecordBuffer(entry);
    table.Locks().EndRead();
    return value;
  }

  // Count of record n as the file holds it.
  int32_t StoredCount(uint32_t n) const {
    // Reads the file itself, so a change still waiting in a cache does not show. Records begin at
    // 127 + 2304 = 2431; slot 2 begins at 2467 and its Count value at 2499.
    std::vector<uint8_t> bytes = ReadAll(Path());
    size_t at = 127 + 768 * 3 + (n - 1) * kCountsRecordSize;
    return GetI32(bytes.data() + at + 32);
  }

  TempDir dir;
};

TEST_F(RecordCacheTest, NewSlotsCountAndCarryTheirNumberAndReachTheFileAtClose) {
  Fill(5);
  EXPECT_EQ(std::filesystem::file_size(Path()), 127u + 768u * 3 + 5 * kCountsRecordSize);
  auto table = OpenTable(Path());
  EXPECT_EQ(table->Header().NextRecordNumber, 6);
  for (uint32_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(CountOf(*table, n), static_cast<int32_t>(n * 10));
    TRecord* entry = nullptr;
    ASSERT_TRUE(table->GetRecordBuffer(n, entry));
    EXPECT_EQ(entry->Buffer[0], 0) << "active";
    EXPECT_EQ(GetU32(entry->Buffer.data() + 1), n) << "bytes 1-4 hold the slot's own number";
    table->ReleaseRecordBuffer(entry);
  }
}

// Slot 3641 finds the cache full and takes over an entry with another record's bytes in it.
// Uncleared, the old Name and Count would turn up in the new record; only bytes 1 to 4 may differ
// from zero.
TEST_F(RecordCacheTest, ANewSlotReusingAnEntryStartsFromZeros) {
  Fill(kCountsCapacity);
  auto table = OpenTable(Path(), {.Exclusive = true});
  for (uint32_t n = 1; n <= kCountsCapacity; ++n) CountOf(*table, n);  // every entry holds a record
  TRecord* entry = nullptr;
  ASSERT_TRUE(table->GetRecordBuffer(kCountsCapacity + 1, entry));
  std::vector<uint8_t> expected(entry->Buffer.size(), 0);
  PutU32(expected.data() + 1, kCountsCapacity + 1);
  EXPECT_EQ(entry->Buffer, expected) << "nothing of the record the entry held before";
  table->ReleaseRecordBuffer(entry);
}

// With two slots, number 3 would append, so 4 is the first one refused. Slot 0 is no error: the
// call succeeds without an entry, and callers have to check the pointer as well.
TEST_F(RecordCacheTest, SlotBeyondTheTableIsRefused) {
  Fill(2);
  auto table = OpenTable(Path());
  TRecord* entry = nullptr;
  EXPECT_EQ(CodeOf([&] { table->GetRecordBuffer(4, entry); }), errReadFile);
  ASSERT_TRUE(table->GetRecordBuffer(0, entry));
  EXPECT_EQ(entry, nullptr);
}

// Each call asks for the same slot, so all pins fall on one entry. The limit counts per entry, not
// per table: EveryEntryPinnedLeavesNoRoom holds 3640 pins at once.
TEST_F(RecordCacheTest, SixtyFifthPinFails) {
  Fill(1);
  auto table = OpenTable(Path());
  std::vector<TRecord*> held;
  for (int i = 0; i < 64; ++i) {
    TRecord* entry = nullptr;
    ASSERT_TRUE(table->GetRecordBuffer(1, entry));
    held.push_back(entry);
  }
  TRecord* entry = nullptr;
  EXPECT_EQ(CodeOf([&] { table->GetRecordBuffer(1, entry); }), errRecordBuffersCorrupt);
  EXPECT_EQ(held.front()->Pins, 64);
  table->ReleaseRecordBuffer(held.front());
  EXPECT_EQ(CodeOf([&] { table->GetRecordBuffer(1, entry); }), errNone);
}

// A run starts at the wanted slot and covers up to 910 slots in the given direction, cut off at
// the ends of the table. Backward from 2000 it is 1091 to 2000, or 32760 bytes; forward from 1995
// it is six records, or 216 bytes.
TEST_F(RecordCacheTest, ReadRunsTakeOneReadAndStayInsideTheSlots) {
  Fill(2000);
  struct Case {
    const char* name;
    uint32_t record;
    bool forward;
    uint32_t first, last;  // the run placed in the cache
  };
  const Case cases[] = {
      {"forward from the first slot", 1, true, 1, kCountsReadAhead},
      {"forward near the end", 1995, true, 1995, 2000},
      {"backward from the last slot", 2000, false, 2000 - kCountsReadAhead + 1, 2000},
      {"backward near the start", 3, false, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCurrentDir cwd(dir.path());
    // The log lies in the current directory and outlasts a case, so it goes first to let the count
    // start at zero. A missing log is no error for remove.
    std::filesystem::remove("kelmario.log");
    auto table = OpenTable(Path());
    table->SetTraceEnabled(true);
    TRecord* entry = nullptr;
    ASSERT_TRUE(table->GetRecordBuffer(c.record, entry, TDataFile::TReadAhead::Physical, c.forward));
    table->ReleaseRecordBuffer(entry);
    table->SetTraceEnabled(false);
    EXPECT_EQ(table->RecordCounters().ReadCalls, 1u);
    const uint32_t runBytes = (c.last - c.first + 1) * kCountsRecordSize;
    EXPECT_EQ(CountTraceLines("kelmario.log", "Read from file " + Path() + " of " + std::to_string(runBytes)), 1u);
    for (uint32_t n = c.first; n <= c.last; ++n) ASSERT_EQ(CountOf(*table, n), static_cast<int32_t>(n * 10));
    EXPECT_EQ(table->RecordCounters().ReadCalls, 1u) << "the whole run came from the cache";
    // The slot before the run must cost a second read, which shows that the run did not begin too
    // early. A run from slot 1 has no such neighbour.
    if (c.first > 1) {
      CountOf(*table, c.first - 1);
      EXPECT_EQ(table->RecordCounters().ReadCalls, 2u);
    }
    table->Locks().EndRead();
  }
}

// The changes make three runs: 3 to 5 with 108 bytes, 9 with 36, and 20 to 21 with 72. They are
// touched out of order, so the flush has to go by slot number to find them.
TEST_F(RecordCacheTest, FlushWritesOneCallPerRunOfConsecutiveSlots) {
  Fill(40);
  ScopedCurrentDir cwd(dir.path());
  auto table = OpenTable(Path(), {.Exclusive = true});
  // Slots 3, 4, 5, then 9, then 20 and 21, touched out of order.
  for (uint32_t n : {21u, 4u, 9u, 3u, 20u, 5u}) {
    TRecord* entry = nullptr;
    ASSERT_TRUE(table->GetRecordBuffer(n, entry));
    // The cast comes before the minus, since negating the unsigned n would wrap around.
    SetCount(*table, *entry, -static_cast<int32_t>(n));
    table->ReleaseRecordBuffer(entry);
  }
  // A pinned changed buffer waits for its holder.
  TRecord* pinned = nullptr;
  ASSERT_TRUE(table->GetRecordBuffer(30, pinned));
  SetCount(*table, *pinned, -30);

  table->SetTraceEnabled(true);
  EXPECT_TRUE(table->FlushRecordBuffers());
  table->SetTraceEnabled(false);
  EXPECT_EQ(table->RecordCounters().WriteCalls, 3u);
  EXPECT_EQ(CountTraceLines("kelmario.log", "Write to file "), 3u);
  EXPECT_EQ(CountTraceLines("kelmario.log", "Write to file " + Path() + " of " + std::to_string(3 * kCountsRecordSize)),
            1u);
  EXPECT_EQ(CountTraceLines("kelmario.log", "Write to file " + Path() + " of " + std::to_string(2 * kCountsRecordSize)),
            1u);
  for (uint32_t n : {3u, 4u, 5u, 9u, 20u, 21u}) EXPECT_EQ(StoredCount(n), -static_cast<int32_t>(n));
  EXPECT_EQ(StoredCount(30), 300);
  EXPECT_EQ(StoredCount(6), 60);
  EXPECT_FALSE(table->FlushRecordBuffers()) << "nothing left but the pinned buffer";

  table->ReleaseRecordBuffer(pinned);
  EXPECT_TRUE(table->FlushRecordBuffers());
  EXPECT_EQ(StoredCount(30), -30);
}

// After the loop slot 1 is the oldest entry. Reading it again leaves 2 as the oldest, so 3641
// pushes out 2; replacement by order of loading would drop 1 instead.
TEST_F(RecordCacheTest, ReplacementTakesTheLeastRecentlyUsedCleanEntry) {
  Fill(kCountsCapacity + 10);
  auto table = OpenTable(Path());
  for (uint32_t n = 1; n <= kCountsCapacity; ++n) CountOf(*table, n);
  EXPECT_EQ(table->RecordCache().Size(), kCountsCapacity);
  CountOf(*table, 1);  // now the most recent
  CountOf(*table, kCountsCapacity + 1);
  EXPECT_EQ(table->RecordCache().Size(), kCountsCapacity);
  EXPECT_NE(table->RecordCache().Find(1), nullptr);
  EXPECT_EQ(table->RecordCache().Find(2), nullptr) << "the least recently used went";
  EXPECT_NE(table->RecordCache().Find(kCountsCapacity + 1), nullptr);
}

// The 7283 new slots overflow 3640 entries, so Fill itself forces entries with unwritten changes
// to be reused. The slots checked are both ends of the table and both sides of the point where the
// cache is first full.
TEST_F(RecordCacheTest, ChangedBuffersAreWrittenBeforeTheirEntriesAreReused) {
  // Twice the cache in new slots, never flushed by hand.
  Fill(2 * kCountsCapacity + 3);
  auto table = OpenTable(Path());
  EXPECT_EQ(table->SlotCount(), 2 * kCountsCapacity + 3);
  for (uint32_t n : {1u, kCountsCapacity, kCountsCapacity + 1, 2 * kCountsCapacity + 3})
    EXPECT_EQ(CountOf(*table, n), static_cast<int32_t>(n * 10));
}

// A pinned entry cannot be taken over and the cache does not grow past its capacity, so the next
// slot ends in an error.
TEST_F(RecordCacheTest, EveryEntryPinnedLeavesNoRoom) {
  Fill(kCountsCapacity + 1);
  auto table = OpenTable(Path(), {.Exclusive = true});
  for (uint32_t n = 1; n <= kCountsCapacity; ++n) {
    TRecord* entry = nullptr;
    ASSERT_TRUE(table->GetRecordBuffer(n, entry));
  }
  TRecord* entry = nullptr;
  EXPECT_EQ(CodeOf([&] { table->GetRecordBuffer(kCountsCapacity + 1, entry); }), errRecordBuffersCorrupt);
}

TEST_F(RecordCacheTest, TrimKeepsTheCapacityAndTheCurrentRecord) {
  Fill(100);
  auto table = OpenTable(Path());
  for (uint32_t n = 1; n <= 100; ++n) CountOf(*table, n);
  table->TrimRecordCache();
  EXPECT_EQ(table->RecordCache().Size(), 100u) << "within capacity nothing goes";
  EXPECT_EQ(table->RecordCache().Capacity(), kCountsCapacity);
}

// --- Two table objects on one shared table -----------------------------------

class SharedTableTest : public RecordCacheTest {
 protected:
  // Changes record n's Count through writer as a record operation would:
  // under the write lock, ending with every change written.
  static void WriteCount(TDataFile& writer, uint32_t n, int32_t value) {
    // The buffer is released before WriteAllChanges because a flush passes over pinned buffers,
    // and the write is done before EndWrite so that the lock covers it.
    writer.Locks().BeginWrite();
    TRecord* entry = nullptr;
    ASSERT_TRUE(writer.GetRecordBuffer(n, entry));
    SetCount(writer, *entry, value);
    writer.ReleaseRecordBuffer(entry);
    writer.WriteAllChanges(false, true, false);
    writer.Locks().EndWrite();
  }
};

// Slot 2500 lies outside slots 1 to 910, so even a full read run from slot 1 would not have cached
// it and the later request must go to the file.
TEST_F(SharedTableTest, AChangeIsSeenAtTheNextCacheMiss) {
  Fill(3000);
  auto reader = OpenTable(Path());
  auto writer = OpenTable(Path());
  EXPECT_EQ(CountOf(*reader, 1), 10);
  WriteCount(*writer, 1, 111);
  EXPECT_EQ(CountOf(*reader, 1), 10) << "a hit does not look at the file";

  // The miss finds the other object's change and asks for a restart.
  TRecord* entry = nullptr;
  EXPECT_FALSE(reader->GetRecordBuffer(2500, entry));
  EXPECT_EQ(entry, nullptr);
  // Ends the read that the refused call began, instead of repeating the call as CountOf does. The
  // cached record 1 has been dropped by now, so 111 comes from the file.
  reader->Locks().EndRead();
  EXPECT_EQ(CountOf(*reader, 1), 111);
  EXPECT_EQ(CountOf(*reader, 2500), 25000);
}

TEST_F(SharedTableTest, StrictChangeDetectionSeesAChangeAtOnce) {
  Fill(10);
  auto reader = OpenTable(Path(), {.Strict = true});
  auto writer = OpenTable(Path());
  EXPECT_EQ(CountOf(*reader, 1), 10);
  WriteCount(*writer, 1, 222);
  reader->Refresh();
  EXPECT_EQ(CountOf(*reader, 1), 222);
}

TEST_F(SharedTableTest, RefreshWithoutChangesKeepsTheCache) {
  Fill(10);
  auto reader = OpenTable(Path());
  CountOf(*reader, 1);
  reader->Refresh();
  EXPECT_NE(reader->RecordCache().Find(1), nullptr);
  EXPECT_FALSE(reader->Locks().HoldsRead());
}

TEST_F(SharedTableTest, ReloadAllReadsEverythingAgain) {
  Fill(10);
  auto reader = OpenTable(Path());
  auto writer = OpenTable(Path());
  CountOf(*reader, 4);
  WriteCount(*writer, 4, 444);
  // Takes in the header as well, so both objects agree on the change counter, and 444 replaces the
  // cached 40.
  reader->ReloadAll(true);
  EXPECT_EQ(reader->Header().ChangeCounter, writer->Header().ChangeCounter);
  EXPECT_EQ(CountOf(*reader, 4), 444);
}

TEST_F(SharedTableTest, EveryWriteOfASharedTableMovesTheCounter) {
  Fill(2);
  auto writer = OpenTable(Path());
  const int32_t before = writer->Header().ChangeCounter;
  WriteCount(*writer, 1, 5);
  WriteCount(*writer, 2, 6);
  // The counter is the first integer of the file and is checked there, where other table objects
  // find it. Each WriteCount moves it by one.
  std::vector<uint8_t> bytes = ReadAll(Path());
  EXPECT_EQ(GetI32(bytes.data()), before + 2);
}

// --- Locks, closing and flushing ---------------------------------------------

TEST_F(RecordCacheTest, RecordLockedElsewhereFailsAfterRetryCountPlusOneAttempts) {
  Fill(3);
  ScopedCurrentDir cwd(dir.path());
  auto holder = OpenTable(Path());
  // Three retries after the first attempt make four lock calls at the same offset.
  auto waiter = OpenTable(Path(), {.LockRetryCount = 3, .LockWaitTime = 1});
  holder->LockRecord(2);
  waiter->SetTraceEnabled(true);
  EXPECT_EQ(CodeOf([&] { waiter->LockRecord(2); }), errRecordLocked);
  waiter->SetTraceEnabled(false);
  const std::string lockLine = "Lock in file " + Path() + " from position " + std::to_string(RecordLockOffset(2));
  EXPECT_EQ(CountTraceLines("kelmario.log", lockLine), 4u);
  EXPECT_FALSE(waiter->Locks().HoldsRead()) << "the read begun for the lock ended";
  holder->UnlockRecord(2);
  EXPECT_EQ(CodeOf([&] { waiter->LockRecord(2); }), errNone);
  EXPECT_TRUE(waiter->Locks().IsRecordLocked(2));
}

// Number 0 means the current record. A table just opened has none, so both calls fail, each with
// its own code.
TEST_F(RecordCacheTest, CurrentRecordIsNeededForRecordZero) {
  Fill(1);
  auto table = OpenTable(Path());
  EXPECT_EQ(CodeOf([&] { table->LockRecord(0); }), errRecordLocked);
  EXPECT_EQ(CodeOf([&] { table->UnlockRecord(0); }), errCannotUnlock);
}

TEST_F(RecordCacheTest, ClosingReleasesRecordLocks) {
  Fill(2);
  auto holder = OpenTable(Path());
  // Without retries the request fails after one attempt. Once the holder is closed it succeeds,
  // though UnlockRecord was not called.
  auto other = OpenTable(Path(), {.LockRetryCount = 0, .LockWaitTime = 1});
  holder->LockRecord(1);
  EXPECT_EQ(CodeOf([&] { other->LockRecord(1); }), errRecordLocked);
  holder->CloseFile();
  EXPECT_EQ(CodeOf([&] { other->LockRecord(1); }), errNone);
}

TEST_F(RecordCacheTest, ExclusiveTableWritesNothingUntilClose) {
  Fill(4);
  const std::vector<uint8_t> before = ReadAll(Path());
  auto table = OpenTable(Path(), {.Exclusive = true});
  TRecord* entry = nullptr;
  ASSERT_TRUE(table->GetRecordBuffer(2, entry));
  SetCount(*table, *entry, 77);
  table->ReleaseRecordBuffer(entry);
  ASSERT_TRUE(table->GetRecordBuffer(5, entry));  // a new slot
  SetCount(*table, *entry, 55);
  EXPECT_EQ(ReadAll(Path()), before);
  table->CloseFile();  // unpins the new slot, writes records and header
  EXPECT_EQ(StoredCount(2), 77);
  EXPECT_EQ(StoredCount(5), 55);
  auto reopened = OpenTable(Path());
  EXPECT_EQ(reopened->SlotCount(), 5u);
}

TEST_F(RecordCacheTest, FlushToDiskSkipsWriteThroughAndReadOnlyTables) {
  // The memo field adds a BLOB file to the record and index files, hence three flushes for an
  // ordinary table.
  const TTableDefinition withMemo = [] {
    TTableDefinition d = CountsTable();
    d.Fields.push_back(MakeField(4, "Memo", etBlob, 0, estMemo));
    return d;
  }();
  CreateTableFile(dir.File("M.DAT"), withMemo);
  ScopedCurrentDir cwd(dir.path());
  struct Case {
    const char* name;
    TTableOptions options;
    size_t flushes;
  };
  const Case cases[] = {
      {"ordinary", {}, 3},
      {"write-through", {.ForceBufferFlush = true}, 0},
      {"read-only", {.ReadOnly = true}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("kelmario.log");
    auto table = OpenTable(dir.File("M.DAT"), c.options);
    EXPECT_EQ(table->WriteThrough(), c.options.ForceBufferFlush);
    EXPECT_EQ(table->IndexFile().WriteThrough(), c.options.ForceBufferFlush);
    EXPECT_EQ(table->BlobFile().WriteThrough(), c.options.ForceBufferFlush);
    // Tracing is switched per file object; a file left out would flush without being counted.
    table->SetTraceEnabled(true);
    table->IndexFile().SetTraceEnabled(true);
    table->BlobFile().SetTraceEnabled(true);
    table->FlushToDisk();
    EXPECT_EQ(CountTraceLines("kelmario.log", "Flush to disk for file "), c.flushes);
    table->SetTraceEnabled(false);
    table->IndexFile().SetTraceEnabled(false);
    table->BlobFile().SetTraceEnabled(false);
  }
}

TEST_F(RecordCacheTest, SettingsChangeOnlyWhileClosed) {
  auto table = OpenTable(Path());
  EXPECT_EQ(CodeOf([&] { table->SetStrictChangeDetection(true); }), errFileInUse);
  EXPECT_EQ(CodeOf([&] { table->SetForceBufferFlush(true); }), errFileInUse);
}

}  // namespace
}  // namespace kelmar
