// kbtool backup: byte copies of a quiet table, a consistent copy of a table
// another object keeps changing, and the destinations it refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "session.h"
#include "table_check.h"
#include "tools_test_support.h"
#include "undo_journal.h"

namespace kbtool {
namespace {

using namespace testing_tools;
namespace fs = std::filesystem;

// One row of the quiet-table tests. The first entry of Copies has to be the data file, because the
// test hands Copies[0] to CheckTable once the bytes have been compared.
struct QuietCase {
  const char* Name;
  std::function<void(const std::string& table)> Make;
  const char* Destination;                                  // inside the destination folder; "" for the folder itself
  std::vector<std::pair<const char*, const char*>> Copies;  // source file, copy
  bool Plain = true;                                        // opened and checked without a password
};

// googletest finds this overload through the parameter's namespace and prints the row's name in
// its messages instead of a dump of the object's bytes.
void PrintTo(const QuietCase& c, std::ostream* out) { *out << c.Name; }

class QuietBackupTest : public ::testing::TestWithParam<QuietCase> {};

// Another object holding the table open does not stand in the way; an
// encrypted table needs no password for it.
TEST_P(QuietBackupTest, CopiesEveryFileByteForByte) {
  const QuietCase& c = GetParam();
  testing_support::TempDir source, target;
  c.Make(source.File("Items.DAT"));
  std::unique_ptr<kelmar::TDataFile> holder;
  // The holder keeps the source open during the whole backup. It stays null for the encrypted row,
  // which OpenTable is not asked to open.
  if (c.Plain) holder = OpenTable(source.File("Items.DAT"));
  const std::string destination = *c.Destination ? target.File(c.Destination) : target.path();
  // The source is named in lower case and without an extension, while the file on disk is
  // Items.DAT, so every row also tests how the tool resolves a table name.
  const TRun run = Kbtool({"backup", source.File("items"), destination});
  ASSERT_EQ(run.Code, 0) << run.Err;
  // The tool prints one line for each file it copies, so a file copied beyond the list fails here,
  // as does a listed one that was skipped.
  EXPECT_EQ(Lines(run.Out).size(), c.Copies.size()) << run.Out;
  for (const auto& [from, to] : c.Copies) {
    EXPECT_TRUE(AnyLineHas(Lines(run.Out), "to " + target.File(to))) << run.Out;
    EXPECT_EQ(ReadFile(target.File(to)), ReadFile(source.File(from))) << to;
  }
  // Counting the folder's entries catches what the loop above cannot see, such as a temporary file
  // left behind or a journal nobody listed.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target.path())) ++files;
  EXPECT_EQ(files, c.Copies.size());
  holder.reset();
  // An encrypted table is refused by the check, so for that row the byte comparison is the whole
  // proof.
  if (c.Plain) {
    EXPECT_EQ(CheckTable(target.File(c.Copies[0].second)), std::vector<std::string>{});
  }
}

// This relies on the memo being the last field of ItemsDefinition. Without it the table gets no
// .BLB file, which is why the row using this definition lists two copies instead of three.
kelmar::TTableDefinition WithoutBlobFields() {
  kelmar::TTableDefinition definition = ItemsDefinition();
  definition.Fields.pop_back();
  return definition;
}

void FilledItems(const std::string& table) {
  CreateTable(table, ItemsDefinition());
  FillItems(table, 120);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, QuietBackupTest,
    ::testing::Values(
        QuietCase{"IntoAFolder",
                  FilledItems,
                  "",
                  {{"Items.DAT", "Items.DAT"}, {"Items.IDX", "Items.IDX"}, {"Items.BLB", "Items.BLB"}}},
        QuietCase{"AsATableName",
                  FilledItems,
                  "Copy.dat",
                  {{"Items.DAT", "Copy.dat"}, {"Items.IDX", "Copy.IDX"}, {"Items.BLB", "Copy.BLB"}}},
        QuietCase{"WithoutBlobFile",
                  [](const std::string& table) {
                    CreateTable(table, WithoutBlobFields());
                    FillItems(table, 50);
                  },
                  "",
                  {{"Items.DAT", "Items.DAT"}, {"Items.IDX", "Items.IDX"}}},
        // A hot journal is found without regard to case and copied as it is.
        QuietCase{"WithAHotJournal",
                  [](const std::string& table) {
                    // The table has to be complete before the journal begins, since the journal is
                    // given the data file's size and its present first 16 bytes.
                    FilledItems(table);
                    kelmar::TUndoJournal journal(kelmar::DefaultFileContext(), table, false);
                    journal.Begin({fs::file_size(table), kelmar::TUndoJournal::kNoFile, kelmar::TUndoJournal::kNoFile});
                    std::vector<uint8_t> head(16);
                    std::ifstream(table, std::ios::binary).read(reinterpret_cast<char*>(head.data()), 16);
                    // The saved bytes are the ones the data file still holds, so the journal is a
                    // real one with a record in it although the table itself has not changed
                    // since.
                    journal.Append(0, 0, head);
                    journal.Close();
                    // The journal file outlives Close. Its new lower-case extension must come back
                    // unchanged in the copy, as Items.jnl, and not be turned into the upper-case
                    // form of the other files.
                    fs::rename(journal.FileName(), kelmar::ForceFileExtension(table, ".jnl"));
                  },
                  "",
                  {{"Items.DAT", "Items.DAT"},
                   {"Items.IDX", "Items.IDX"},
                   {"Items.BLB", "Items.BLB"},
                   {"Items.jnl", "Items.jnl"}}},
        QuietCase{"Encrypted",
                  CreateEncryptedItems,
                  "",
                  {{"Items.DAT", "Items.DAT"}, {"Items.IDX", "Items.IDX"}, {"Items.BLB", "Items.BLB"}},
                  false}),
    [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.Name); });

// The rows run in order over the same two folders, so files left by one run are there for the
// next. Refused destinations end with code 1, a source that does not exist with code 2.
TEST(BackupTest, RefusesDestinationsThatAreTakenOrTheTableItself) {
  testing_support::TempDir source, target;
  FilledItems(source.File("Items.DAT"));
  const std::string table = source.File("Items");
  fs::create_directory(target.File("taken"));
  // The backup would write Items.IDX, so the clash is only seen if names are compared without
  // regard to case. The single byte 9 makes it easy to tell later whether the file was touched.
  WriteFile(target.File("taken/ITEMS.IDX"), {9});
  struct Case {
    std::vector<std::string> Args;
    int Code;
    std::string Message;
  };
  // A file in the folder matters only if the copy would use its name: taken/New.DAT is accepted
  // because its index would be New.IDX, not ITEMS.IDX. The two rows with --force show that the
  // option lifts the first refusal but not the one that protects the table's own files, even when
  // they are spelled in another case.
  for (const Case& c : std::vector<Case>{
           {{table, target.File("taken")}, 1, target.File("taken/ITEMS.IDX") + " exists; --force replaces it"},
           {{table, target.File("taken/New.DAT")}, 0, ""},
           {{table, source.path()}, 1, "is a file of the table itself"},
           {{"--force", table, source.path()}, 1, "is a file of the table itself"},
           {{"--force", table, source.File("ITEMS.dat")}, 1, "is a file of the table itself"},
           {{table, target.File("absent/x.DAT")}, 1, "no such folder"},
           {{table, target.File("plain")}, 1, "not a folder, nor a table name ending in .DAT"},
           {{source.File("Absent"), target.path()}, 2, source.File("Absent.DAT") + ": no such table"},
       }) {
    std::vector<std::string> args{"backup"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRun run = Kbtool(args);
    EXPECT_EQ(run.Code, c.Code) << c.Args.back() << run.Err;
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
  }
  // After all the rows, neither the foreign index file nor the source table may have suffered from
  // a refused run.
  EXPECT_EQ(ReadFile(target.File("taken/ITEMS.IDX")), std::vector<uint8_t>{9});
  EXPECT_EQ(CheckTable(source.File("Items.DAT")), std::vector<std::string>{});

  // Forced, a name the table has is replaced and one it lacks is removed.
  WriteFile(target.File("taken/Items.JNL"), {7});
  // The source has no journal, so Items.JNL would otherwise stay beside a table it was not written
  // for.
  const TRun forced = Kbtool({"backup", "--force", table, target.File("taken")});
  ASSERT_EQ(forced.Code, 0) << forced.Err;
  // The new index is read under the spelling the folder already had. Where file names are
  // case-sensitive, writing Items.IDX next to the old ITEMS.IDX would leave the byte 9 here and
  // fail.
  EXPECT_EQ(ReadFile(target.File("taken/ITEMS.IDX")), ReadFile(source.File("Items.IDX")));
  EXPECT_FALSE(fs::exists(target.File("taken/Items.JNL")));
  EXPECT_TRUE(AnyLineHas(Lines(forced.Out), "removed " + target.File("taken/Items.JNL"))) << forced.Out;
  EXPECT_EQ(CheckTable(target.File("taken/Items.DAT")), std::vector<std::string>{});
}

TEST(BackupTest, TablesItCannotReadAreNamed) {
  testing_support::TempDir source, target;
  FilledItems(source.File("Items.DAT"));
  // The exclusive hold has to last until Kbtool returns; it is dropped only after both
  // expectations on that run.
  auto exclusive = OpenTable(source.File("Items.DAT"), true);
  const TRun held = Kbtool({"backup", source.File("Items"), target.path()});
  EXPECT_EQ(held.Code, 2);
  EXPECT_NE(held.Err.find("the table cannot be read"), std::string::npos) << held.Err;
  exclusive.reset();

  kelmar::DefaultSession().SetActive(true);
  kelmar::TDataFile memory;
  // The table is marked as in memory and exclusive before it is named and created, so CreateTable
  // makes it in memory and puts no BackupMemory.DAT on disk.
  memory.SetInMemory(true);
  memory.SetExclusive(true);
  memory.SetFileName("BackupMemory.DAT");
  memory.CreateTable(ItemsDefinition());
  const TRun inMemory = Kbtool({"backup", "BackupMemory", target.path()});
  EXPECT_EQ(inMemory.Code, 2);
  EXPECT_NE(inMemory.Err.find("BackupMemory.DAT: a memory table; kbtool works on tables on disk"), std::string::npos)
      << inMemory.Err;
  memory.EraseFile();
  // Looked at once after both runs: a source that cannot be read must not leave even an empty file
  // in the destination.
  EXPECT_TRUE(fs::is_empty(target.path()));
}

TEST(BackupTest, ACopyThatCannotBeWrittenLeavesNoPartOfIt) {
  testing_support::TempDir source, target;
  FilledItems(source.File("Items.DAT"));
  // A folder under the name of the BLOB copy cannot be replaced by a file, even with --force. The
  // data and index files come earlier in the order of copying, so the expectations below show that
  // they do not remain as half a table.
  fs::create_directory(target.File("Items.BLB"));  // the last copy cannot be opened
  const TRun run = Kbtool({"backup", "--force", source.File("Items"), target.path()});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("the copy failed: " + target.File("Items.BLB")), std::string::npos) << run.Err;
  EXPECT_FALSE(fs::exists(target.File("Items.DAT")));
  EXPECT_FALSE(fs::exists(target.File("Items.IDX")));
}

TEST(BackupTest, AFailedForcedBackupLeavesTheFilesItWouldReplaceWhole) {
  testing_support::TempDir source, target;
  FilledItems(source.File("Items.DAT"));
  // Three bytes cannot be mistaken for a copied table file, so equality with them below proves
  // that the old files were not replaced.
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  for (const char* name : {"Items.DAT", "Items.IDX"}) WriteFile(target.File(name), old);
  // The copies are written beside their destinations first; the last one cannot be.
  fs::create_directory(target.File("Items.BLB.kbtool-part"));
  const TRun run = Kbtool({"backup", "--force", source.File("Items"), target.path()});
  EXPECT_EQ(run.Code, 1) << run.Err;
  EXPECT_EQ(ReadFile(target.File("Items.DAT")), old);
  EXPECT_EQ(ReadFile(target.File("Items.IDX")), old);
  // The part file of the first copy must go as well. The test depends on the tool's suffix for
  // these names: with another suffix the folder above would block nothing and the backup would
  // succeed.
  EXPECT_FALSE(fs::exists(target.File("Items.DAT.kbtool-part")));
}

// --- A backup while another object writes -----------------------------------

// Change k of the writer: odd k inserts item (k + 1) / 2, even k updates item
// k / 2, so the table after any number of changes is known.
constexpr int kUpdatedCount = 1000000;

// The number at the front makes every memo different, and the filler varies in length from 100 to
// 1499 characters. For change 30, 30 * 53 % 1400 is 190, so 290 letters follow, each 'a' + 4, that
// is 'e'.
std::string MemoOf(int change) {
  return "change " + std::to_string(change) + " " +
         std::string(static_cast<size_t>(100 + change * 53 % 1400), static_cast<char>('a' + change % 26));
}

struct TExpectedItem {
  int Count;
  std::string Memo;
};

// Replays the writer's schedule without a table. StateAfter(3) gives item 1 the count 1000002 and
// the memo of change 2, and item 2 the count 2 and the memo of change 3. A fourth change would
// raise item 2 to 1000004. The keys are item numbers, which ItemsOf reads back as row ids.
std::map<int, TExpectedItem> StateAfter(int changes) {
  std::map<int, TExpectedItem> items;
  for (int k = 1; k <= changes; ++k) {
    if (k % 2)
      items[(k + 1) / 2] = {(k + 1) / 2, MemoOf(k)};
    else
      items[k / 2] = {kUpdatedCount + k, MemoOf(k)};
  }
  return items;
}

// The old memo is cut to nothing before the new one is written, since a shorter text would
// otherwise leave the old one's tail. The caller has to store the record afterwards.
void WriteMemo(kelmar::TDataFile& table, std::vector<uint8_t>& record, const std::string& memo) {
  ThrowIfFailed(table.OpenBlob(kItemMemo, record));
  ThrowIfFailed(table.TruncateBlob(kItemMemo, record, 0));
  ThrowIfFailed(table.WriteBlob(kItemMemo, record, 0, static_cast<uint32_t>(memo.size()), memo.data()));
}

// Changes must be made one after the other from 1, with index 0 selected: an even change looks up
// the item that the change before it inserted. Change 5 inserts item 3, and change 6 finds and
// updates it.
void MakeChange(kelmar::TDataFile& table, int change) {
  std::vector<uint8_t> record(table.GetRecordSize());
  if (change % 2) {
    InsertRecord(table,
                 {{kItemName, kelmar::TFieldValue::FromString(ItemName(change))},
                  {kItemCount, kelmar::TFieldValue::FromInteger((change + 1) / 2)}},
                 {{kItemMemo, MemoOf(change)}});
    return;
  }
  std::vector<uint8_t> probe(table.GetRecordSize(), 0);
  // FindKey takes a buffer shaped like a record; it is zero except for the item number it looks
  // for.
  kelmar::PutI32(probe.data() + 5, change / 2);
  if (!table.FindKey(probe, 0, false)) throw std::runtime_error("no item " + std::to_string(change / 2));
  // The whole current record is read first, so that the update keeps the fields it does not set,
  // such as the name.
  ThrowIfFailed(table.ReadCurrentRecord(record, true));
  table.SetFieldValue(kItemCount, kelmar::TFieldValue::FromInteger(kUpdatedCount + change), false, record);
  // Until UpdateRecord has run, the new memo and the stored count belong to different changes. A
  // copy showing that mixture equals no result of StateAfter, which is how the test below would
  // notice it.
  WriteMemo(table, record, MemoOf(change));
  table.UpdateRecord(record, true, true);
}

// The items of a table as kbtool dump reads them.
std::map<int, TExpectedItem> ItemsOf(const std::string& table) {
  const TRun dump = Kbtool({"dump", "--json", table});
  // Only EXPECT can be used here, because googletest's ASSERT macros return without a value and
  // need a void function.
  EXPECT_EQ(dump.Code, 0) << dump.Err;
  std::map<int, TExpectedItem> items;
  const TJson document = ParseJson(dump.Out);
  for (const TJson& record : document["records"].Items) {
    // The dump carries the memo as Base64, so it is decoded before it can be compared with the
    // text MemoOf made.
    const std::vector<uint8_t> memo = DecodeBase64(record["values"]["Memo"].Text);
    items[static_cast<int>(record["rowId"].Integer())] = {static_cast<int>(record["values"]["Count"].Integer()),
                                                          std::string(memo.begin(), memo.end())};
  }
  return items;
}

// std::map's own comparison needs this operator for its values; without it, comparing the result
// of ItemsOf with that of StateAfter would not compile.
bool operator==(const TExpectedItem& a, const TExpectedItem& b) { return a.Count == b.Count && a.Memo == b.Memo; }

// One thread changes the table without pause while this one takes a backup at 40, 80, 120 and 160
// changes or soon after. The copies are judged only after the writer has stopped. Each must be
// sound as a table and also equal one state of the known schedule, since sound files can still
// hold half a change.
TEST(BackupTest, ACopyTakenWhileAnotherObjectWritesHoldsACommittedPrefix) {
  testing_support::TempDir source, target;
  CreateTable(source.File("Items.DAT"), ItemsDefinition());
  constexpr int kBackups = 4;
  std::atomic<int> committed{0};
  std::atomic<bool> stop{false};
  // A plain string is enough, because this thread reads it only after join, which orders the
  // writer's accesses before its own.
  std::string writerFailure;
  std::thread writer([&] {
    try {
      auto table = OpenTable(source.File("Items.DAT"));
      table->SelectIndexByNumber(0);
      for (int change = 1; !stop; ++change) {
        MakeChange(*table, change);
        // Stored only after MakeChange has returned, so the reading taken before a backup never
        // counts a change that is still under way.
        committed = change;
      }
    } catch (const std::exception& e) {
      // An exception leaving a thread's function would end the whole test program, so its text is
      // kept and reported after the join.
      writerFailure = e.what();
      committed = 1 << 30;  // lets the backups run out
    }
  });
  struct TTaken {
    int Before, After;
    std::string Folder;
  };
  std::vector<TTaken> taken;
  for (int i = 0; i < kBackups; ++i) {
    while (committed < 40 * (i + 1)) std::this_thread::yield();
    const std::string folder = target.File("copy" + std::to_string(i));
    // Each backup gets a folder of its own, which must exist beforehand; a second copy into the
    // same folder would be refused without --force.
    fs::create_directory(folder);
    const int before = committed;
    const TRun run = Kbtool({"backup", source.File("Items.DAT"), folder});
    const int after = committed;
    ASSERT_EQ(run.Code, 0) << run.Err;
    taken.push_back({before, after, folder});
  }
  stop = true;
  writer.join();
  // This has to stop the test before the copies are judged: after a failed writer the readings may
  // be 1 << 30, and the search below would run up to that number.
  ASSERT_EQ(writerFailure, "");

  for (const TTaken& copy : taken) {
    SCOPED_TRACE(copy.Folder);
    const std::string table = copy.Folder + "/Items.DAT";
    EXPECT_EQ(CheckTable(table), std::vector<std::string>{});
    const std::map<int, TExpectedItem> items = ItemsOf(table);
    // Exactly the table after some number of changes, counted between the
    // two readings around the backup.
    int prefix = -1;
    // With readings 40 and 43, the states after 40, 41, 42 and 43 changes are tried in turn. The
    // first has 20 items; the next two both have 21 and differ only in item 21, whose count goes
    // from 21 to 1000042.
    for (int changes = copy.Before; changes <= copy.After && prefix < 0; ++changes)
      if (items == StateAfter(changes)) prefix = changes;
    EXPECT_GE(prefix, 0) << items.size() << " items, not the state after any of changes " << copy.Before << " to "
                         << copy.After;
  }
}

}  // namespace
}  // namespace kbtool
