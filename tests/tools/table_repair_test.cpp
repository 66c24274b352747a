// kbtool repair over copies of a table of a few hundred records: each kind of
// damage is repaired to a table that kbtool check passes, holding every
// intact record, with the report naming what changed and copies of the old
// files kept; a clean table, a table in use and a table whose index
// definitions are lost are left as they are.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <set>

#include "io_faults.h"
#include "table_repair.h"
#include "tools_test_support.h"

namespace kbtool {
namespace {

using namespace testing_tools;
using kelmar::GetI32;
using kelmar::GetU32;
using kelmar::PutI32;
using kelmar::PutU32;

// What a record holds, as kbtool dump shows it.
struct TRecordSummary {
  long long RowId = 0;
  std::string Name, Count;
  std::optional<std::string> Memo;  // base64, nothing for null
  // Lets the tests compare whole maps of records in one expectation.
  bool operator==(const TRecordSummary&) const = default;
};

// Reads the table through kbtool's own JSON dump and keys the records by slot, so a record that
// moved to another slot counts as a difference. The exit code is checked with EXPECT because
// gtest's fatal assertions cannot be used in a function that returns a value.
std::map<long long, TRecordSummary> RecordsBySlot(const std::string& table) {
  const TRun run = Kbtool({"dump", "--json", table});
  EXPECT_EQ(run.Code, 0) << run.Err;
  std::map<long long, TRecordSummary> records;
  const TJson document = ParseJson(run.Out);
  for (const TJson& r : document["records"].Items) {
    const TJson& values = r["values"];
    TRecordSummary s{r["rowId"].Integer(), values["Name"].Text, values["Count"].Text, std::nullopt};
    // A null memo stays nullopt, so it does not compare equal to an empty one.
    if (values["Memo"].Kind != TJson::Null) s.Memo = values["Memo"].Text;
    records[r["slot"].Integer()] = s;
  }
  return records;
}

// The undamaged shared table is dumped once, on first use, and the result serves every later
// comparison. Tests change only their own ItemsCopy, so callers that need to alter the map copy it
// first.
const std::map<long long, TRecordSummary>& OriginalRecords() {
  static const std::map<long long, TRecordSummary> records =
      RecordsBySlot(ItemsTable::Instance().Folder() + "/Items.DAT");
  return records;
}

constexpr size_t kSlotsAt = ItemsCopy::kSlotsAt;
constexpr uint32_t kRecordSize = ItemsCopy::kRecordSize;
// Slots count from 1: slot 1 lies at kSlotsAt and slot 3 two record sizes further on. A zero would
// wrap around in the unsigned subtraction, so n must be at least 1.
size_t SlotAt(uint32_t n) { return kSlotsAt + (n - 1) * size_t{kRecordSize}; }

// Far above the 300 slots of the test table, so it cannot be mistaken for a record number.
constexpr uint32_t kEveryMemo = 0xFFFFFFFF;

struct RepairCase {
  // Also the source of the gtest name, with everything but letters and digits dropped, so two
  // cases must still differ after that.
  const char* Name;
  // Makes the damage; answers the record whose memo is expected to be
  // cleared (0: none, kEveryMemo: all of them).
  std::function<uint32_t(const ItemsCopy&)> Make;
  std::vector<std::string> Options;   // before the table's name
  std::vector<const char*> Reported;  // parts of the lines that name the changes
  std::set<long long> LostSlots;      // records that cannot survive the damage
};

// gtest finds this by argument-dependent lookup and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.Name; }

// Answers 0 because damage to the index file costs no memo, which lets a case be a single return
// statement.
uint32_t PatchIndex(const ItemsCopy& c, const std::function<void(std::vector<uint8_t>&)>& change) {
  c.Patch(".IDX", change);
  return 0;
}

std::vector<RepairCase> RepairCases() {
  constexpr size_t K = kItemNameKeyLength;
  // For the cases where the index file can no longer tell its own definitions. They match the two
  // indexes of the test table.
  const std::vector<std::string> definition = {"--primary=ID", "--index=ByName:Name"};
  return {
      {"a garbled index leaf",
       [](const ItemsCopy& c) {
         // Follows the left edge of index 1 down to its leaf. XOR with a nonzero value changes
         // each of the 200 bytes whatever it held, and the first 13 bytes of the page stay as they
         // are.
         return PatchIndex(c, [](std::vector<uint8_t>& b) {
           const int32_t leaf = ItemsCopy::LeftEdge(b, 1, K).back();
           for (size_t i = 0; i < 200; ++i) b[static_cast<size_t>(leaf) + 13 + i] ^= 0x5A;
         });
       },
       {},
       {"index file: made anew from the 270 records: Primary, ByName, the system index"},
       {}},
      {"a truncated index file",
       [](const ItemsCopy& c) { return PatchIndex(c, [](std::vector<uint8_t>& b) { b.resize(b.size() / 2 + 100); }); },
       {},
       {"index file: made anew from the 270 records"},
       {}},
      {"a wrong record count",
       [](const ItemsCopy& c) { return PatchIndex(c, [](std::vector<uint8_t>& b) { PutI32(b.data() + 3974, 275); }); },
       {},
       {"index file: record count 275 set to 270"},
       {}},
      {"an index header destroyed, the definition given",
       [](const ItemsCopy& c) {
         // The 4096 bytes cover the index definitions and also the record count at offset 3974,
         // which is why the report calls the count unknown instead of naming a wrong one.
         return PatchIndex(c, [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.begin() + 4096, uint8_t{0xEE}); });
       },
       definition,
       {"the index file's header cannot be read, so the ones given are used", "record count unknown set to 270"},
       {}},
      {"a missing index file, the definition given",
       [](const ItemsCopy& c) {
         std::filesystem::remove(c.File(".IDX"));
         return 0u;
       },
       definition,
       {"the index file is missing, so the ones given are used", "index file: made anew from the 270 records"},
       {}},
      {"a broken free chain",
       [](const ItemsCopy& c) {
         // The four bytes after the status byte of a deleted slot link it to the next deleted one.
         // Slot 40 is among the 30 deleted slots, so no record is lost by this.
         c.Patch(".DAT", [](std::vector<uint8_t>& b) { PutU32(b.data() + SlotAt(40) + 1, 7); });
         return 0u;
       },
       {},
       {"free chain: made anew over the 30 deleted slots"},
       {}},
      {"a free chain head on an active record",
       [](const ItemsCopy& c) {
         // Offset 9 of the data file's header holds the head of the free chain; slot 3 is in use.
         c.Patch(".DAT", [](std::vector<uint8_t>& b) { PutU32(b.data() + 9, 3); });
         return 0u;
       },
       {},
       {"free chain: made anew over the 30 deleted slots"},
       {}},
      {"an unreadable status byte",
       [](const ItemsCopy& c) {
         // The status byte comes first in a slot. The record cannot be kept, so the deleted slots
         // go from 30 to 31 and the records from 270 to 269.
         c.Patch(".DAT", [](std::vector<uint8_t>& b) { b[SlotAt(5)] = 7; });
         return 0u;
       },
       {},
       {"record slot 5: status byte 7, cannot be read: marked deleted",
        "free chain: made anew over the 31 deleted slots", "index file: made anew from the 269 records"},
       {5}},
      {"a garbled null flag",
       [](const ItemsCopy& c) {
         // This byte is the null flag of Count; 0x9C is the 156 in the report.
         c.Patch(".DAT", [](std::vector<uint8_t>& b) { b[SlotAt(9) + 9 + 252] = 0x9C; });
         return 0u;
       },
       {},
       {"record slot 9: field Count: null flag 156, cannot be read: marked deleted"},
       {9}},
      {"a data file cut inside a slot",
       [](const ItemsCopy& c) {
         // Takes away all of slot 300 and the last 10 bytes of slot 299. Slot 300 was already
         // deleted, so 299 is the only record lost, and the next record number falls from 301 to
         // 300.
         c.Patch(".DAT", [](std::vector<uint8_t>& b) { b.resize(b.size() - kRecordSize - 10); });
         return 0u;
       },
       {},
       {"record slot 299: cut short at the end of the file, completed: marked deleted",
        "next record number 301 set to 300"},
       {299}},
      {"a slot the header never counted",
       [](const ItemsCopy& c) {
         // Offset 13 holds the next record number, one more than the slots in use. With 299 the
         // header counts 298 slots, while the file still holds 300; slot 299 names itself
         // correctly and is kept.
         c.Patch(".DAT", [](std::vector<uint8_t>& b) { PutI32(b.data() + 13, 299); });
         return 0u;
       },
       {},
       {"record slot 299: beyond the 298 slots the header counts, a record of its own: kept",
        "next record number 299 set to 301", "index file: made anew from the 270 records"},
       {}},
      {"a slot the header never counted, not a record of its own",
       [](const ItemsCopy& c) {
         c.Patch(".DAT", [](std::vector<uint8_t>& b) {
           PutI32(b.data() + 13, 299);
           // In an active record the four bytes after the status byte hold its own slot number.
           // With 17 in slot 299 the two disagree, so the repair has no ground to take it for a
           // record.
           PutU32(b.data() + SlotAt(299) + 1, 17);
         });
         return 0u;
       },
       {},
       {"record slot 299: beyond the 298 slots the header counts and not a record of this slot: marked deleted"},
       {299}},
      {"a damaged BLOB chain",
       [](const ItemsCopy& c) {
         uint32_t record = 0;
         // The memo must span several blocks, so that there is a link to damage. The call answers
         // the byte position of the first block and stores the number of the owning record.
         const uint32_t first = c.MultiBlockMemo(&record);
         c.Patch(".BLB",
                 [&](std::vector<uint8_t>& b) { PutU32(b.data() + first + 4, GetU32(b.data() + 13) + 40 * 512); });
         // The record itself survives; only its memo is expected to become null.
         return record;
       },
       {},
       {": field Memo: BLOB chain damaged (block reference", "): the value is cleared",
        "BLOB file: free list made anew over the"},
       {}},
      {"a BLOB block owned by another record",
       [](const ItemsCopy& c) {
         uint32_t record = 0;
         const uint32_t first = c.MultiBlockMemo(&record);
         c.Patch(".BLB", [&](std::vector<uint8_t>& b) {
           // Offset 4 of a block refers to the next block by byte position, and offset 10 holds
           // the owning record. The chain stays linked here, and only the owner of its second
           // block is wrong.
           const uint32_t second = GetU32(b.data() + first + 4);
           PutU32(b.data() + second + 10, record + 1);
         });
         return record;
       },
       {},
       {"BLOB chain damaged (block", "owned by record"},
       {}},
      {"a missing BLOB file",
       [](const ItemsCopy& c) {
         std::filesystem::remove(c.File(".BLB"));
         // The records still refer to blocks that are gone, so all memos are cleared while the
         // other fields stay.
         return kEveryMemo;
       },
       {},
       {"BLOB file: missing, made anew", ": field Memo: BLOB chain damaged (block reference"},
       {}},
      {"a BLOB header destroyed",
       [](const ItemsCopy& c) {
         // Only the first 512 bytes are overwritten, so the blocks behind them are whole and no
         // memo is lost. The version in the report is 0xEE read as a number, 238.
         c.Patch(".BLB", [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.begin() + 512, uint8_t{0xEE}); });
         return 0u;
       },
       {},
       {"BLOB file: header of format version 238: made anew", "BLOB file: free list made anew"},
       {}},
      {"two records with one primary key",
       [](const ItemsCopy& c) {
         // The ID lies at offset 5 of a slot. Record 2 now has the ID of record 1; the first one
         // keeps the key and the second is deleted, leaving 269 records.
         c.Patch(".DAT", [](std::vector<uint8_t>& b) { PutI32(b.data() + SlotAt(2) + 5, 1); });
         return 0u;
       },
       {},
       {"record 2: its key is already in index Primary: deleted", "index file: made anew from the 269 records"},
       {2}},
  };
}

class RepairDamageTest : public ::testing::TestWithParam<RepairCase> {};

// Damages a copy, repairs it and compares the outcome with the original records, less what the
// case says cannot survive. At the end it writes to the table, since structures that pass the
// check must also work.
TEST_P(RepairDamageTest, GivesATableThatPassesCheckWithEveryIntactRecord) {
  const RepairCase& c = GetParam();
  ItemsCopy copy;
  const uint32_t clearedMemo = c.Make(copy);
  // Fatal, because a case whose damage goes unnoticed would pass without testing the repair.
  ASSERT_FALSE(copy.Check().empty()) << "the damage is there to be found";
  // Taken after the damage, as the copies must hold what the repair found. A file that the case
  // removed has no entry, so no copy of it is expected.
  std::map<std::string, std::vector<uint8_t>> damaged;
  for (const char* extension : {".DAT", ".IDX", ".BLB"})
    if (std::filesystem::exists(copy.File(extension))) damaged[extension] = copy.Bytes(extension);

  std::vector<std::string> args{"repair"};
  args.insert(args.end(), c.Options.begin(), c.Options.end());
  args.push_back(copy.Path());
  const TRun run = Kbtool(args);
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("repaired: the table passes kbtool check"), std::string::npos) << run.Out;
  for (const char* part : c.Reported) EXPECT_TRUE(AnyLineHas(Lines(run.Out), part)) << part << "\n" << run.Out;
  EXPECT_EQ(copy.Check(), std::vector<std::string>{});

  if (clearedMemo != 0 && clearedMemo != kEveryMemo) {
    // If the chosen record had no memo to begin with, clearing it would prove nothing.
    ASSERT_TRUE(OriginalRecords().at(clearedMemo).Memo);
  }
  for (const auto& [extension, bytes] : damaged)
    EXPECT_EQ(ReadFile(copy.File(extension.c_str()) + ".bak"), bytes)
        << "the copy of " << extension << " is the file as it was";
  EXPECT_FALSE(std::filesystem::exists(copy.File(".IBK"))) << "the restructuring backups are not used";

  std::map<long long, TRecordSummary> expected = OriginalRecords();
  for (long long slot : c.LostSlots) expected.erase(slot);
  // Slots start at 1, so a clearedMemo of 0 matches none of them.
  for (auto& [slot, record] : expected)
    if (clearedMemo == kEveryMemo || slot == clearedMemo) record.Memo.reset();
  EXPECT_EQ(RecordsBySlot(copy.Path()), expected);

  // The repaired table works: a record goes in and out again.
  auto table = OpenTable(copy.Path());
  // 900 bytes need more than one 512-byte block, so the insert draws on the remade BLOB free list
  // as well as the free chain and the indexes.
  InsertRecord(*table, {{kItemName, kelmar::TFieldValue::FromString("after the repair")}},
               {{kItemMemo, std::string(900, 'r')}});
  table->CloseFile();
  EXPECT_EQ(copy.Check(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Damages, RepairDamageTest, ::testing::ValuesIn(RepairCases()),
                         [](const ::testing::TestParamInfo<RepairCase>& info) {
                           std::string name;
                           // gtest accepts only letters, digits and underscores here: "a garbled
                           // index leaf" becomes "agarbledindexleaf". The cast is needed because
                           // isalnum is undefined for a negative char.
                           for (const char* p = info.param.Name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// Cases where nothing may change: the files stay byte for byte, and no copy
// is made.
struct UntouchedCase {
  const char* Name;
  // Make and Hold may both be null, and the test checks each before calling it.
  std::function<void(const ItemsCopy&)> Make;
  // Another program's handle on the table, opened before the damage is made.
  std::function<std::unique_ptr<kelmar::TDataFile>(const ItemsCopy&)> Hold;
  int Code;
  // Looked for in the standard and error output together, because a clean table is reported on a
  // different path from a refusal.
  const char* Said;
};

void PrintTo(const UntouchedCase& c, std::ostream* out) { *out << c.Name; }

class RepairUntouchedTest : public ::testing::TestWithParam<UntouchedCase> {};

TEST_P(RepairUntouchedTest, LeavesTheFilesAsTheyAre) {
  const UntouchedCase& c = GetParam();
  ItemsCopy copy;
  std::unique_ptr<kelmar::TDataFile> held = c.Hold ? c.Hold(copy) : nullptr;
  if (c.Make) c.Make(copy);
  // Read after the damage, so unchanged means that the damaged bytes are still there too.
  const auto before = std::vector{copy.Bytes(".DAT"), copy.Bytes(".IDX"), copy.Bytes(".BLB")};
  const TRun run = Kbtool({"repair", copy.Path()});
  EXPECT_EQ(run.Code, c.Code) << run.Out << run.Err;
  EXPECT_NE((run.Out + run.Err).find(c.Said), std::string::npos) << run.Out << run.Err;
  // The other handle is closed first, so the comparison also covers whatever closing it does to
  // the files.
  held.reset();
  EXPECT_EQ((std::vector{copy.Bytes(".DAT"), copy.Bytes(".IDX"), copy.Bytes(".BLB")}), before);
  for (const char* extension : {".DAT", ".IDX", ".BLB"})
    EXPECT_FALSE(std::filesystem::exists(copy.File(extension) + ".bak")) << extension;
}

// Wipes the index definitions with the rest of the header. Nothing else in the table's files can
// replace them, so a repair depends on the options given.
void DestroyIndexHeader(const ItemsCopy& c) {
  c.Patch(".IDX", [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.begin() + 4096, uint8_t{0xEE}); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairUntouchedTest,
    ::testing::Values(UntouchedCase{"Clean", nullptr, nullptr, 0, "nothing to repair, the table passes kbtool check"},
                      UntouchedCase{"IndexHeaderDestroyedWithoutDefinition", DestroyIndexHeader, nullptr, 1,
                                    "the index file's header cannot be read; give the index definitions"},
                      UntouchedCase{"OpenInAnotherHandle",
                                    [](const ItemsCopy& c) {
                                      // The wrong record count gives the repair something to do,
                                      // so the refusal comes from the open handle.
                                      c.Patch(".IDX",
                                              [](std::vector<uint8_t>& b) { kelmar::PutI32(b.data() + 3974, 1); });
                                    },
                                    [](const ItemsCopy& c) { return OpenTable(c.Path()); }, 1,
                                    "is open in another program; close it there first"}),
    [](const ::testing::TestParamInfo<UntouchedCase>& info) { return std::string(info.param.Name); });

// Bytes changed at random: the repair never crashes; it refuses (nothing
// derived can stand in for damaged descriptors) or ends with a table that
// passes the check. RepairObstacle, asked first, tells the two apart.
TEST(RepairTest, RandomDamageIsRepairedOrRefused) {
  // The same definitions as the options passed to kbtool below; otherwise RepairObstacle and the
  // run could judge the same files differently.
  const TGivenIndexDefinitions definitions{{"ID"}, {ParseGivenIndex("ByName:Name")}};
  // The seed is fixed and the standard defines the generator's sequence, so a failing round can be
  // run again with the same damage.
  std::mt19937 random(20261222);
  int repaired = 0;
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
    for (int round = 0; round < 16; ++round) {
      ItemsCopy copy;
      copy.Patch(extension, [&](std::vector<uint8_t>& b) {
        // From 1 byte in round 0 to 31 in round 15.
        for (int k = 0; k < 1 + round * 2; ++k) {
          // Odd rounds spread the damage over the whole file; even rounds keep it within the first
          // 8192 bytes, where it is more likely to hit a header.
          const size_t span = round % 2 ? b.size() : std::min<size_t>(b.size(), 8192);
          // Since C++17 the right side of an assignment is evaluated first, so the order of the
          // two draws is fixed: the value, then the position.
          b[random() % span] = static_cast<uint8_t>(random());
        }
      });
      SCOPED_TRACE(std::string(extension) + " round " + std::to_string(round));
      // Asked before the run, because a successful repair removes the very damage that is to be
      // judged.
      const std::optional<std::string> obstacle = RepairObstacle(copy.Path(), definitions);
      const TRun run = Kbtool({"repair", "--primary=ID", "--index=ByName:Name", copy.Path()});
      if (run.Code == 0) {
        ++repaired;
        EXPECT_EQ(copy.Check(), std::vector<std::string>{}) << run.Out;
        EXPECT_EQ(obstacle, std::nullopt);
      } else {
        EXPECT_NE(run.Err.find("refused: "), std::string::npos) << run.Out << run.Err;
        ASSERT_TRUE(obstacle.has_value()) << run.Err;
        EXPECT_NE(run.Err.find(*obstacle), std::string::npos) << *obstacle << "\n" << run.Err;
      }
    }
  }
  // There are 48 rounds, 16 for each of three files, so more than half must end in a repair.
  // Without this bound, refusing everything would pass.
  EXPECT_GT(repaired, 24) << "most damage can be repaired";
}

TEST(RepairTest, AnEncryptedTableIsRefused) {
  testing_support::TempDir dir;
  // The refusal has to come before any copy is made, as the last expectation shows.
  CreateEncryptedItems(dir.File("Secret.DAT"));
  const TRun run = Kbtool({"repair", dir.File("Secret.DAT")});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("refused: "), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("encrypted"), std::string::npos) << run.Err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("Secret.DAT.bak")));
}

// A write that fails anywhere in the repair: the run stops with what it
// changed printed and the copies kept, or fails before changing anything, and
// running the repair again finishes it with every record.
TEST(RepairTest, AWriteFailingAnywhereLeavesATableTheNextRunRepairs) {
  // A small table of its own, because the whole repair runs again for each write that is made to
  // fail.
  testing_support::TempDir source;
  CreateTable(source.File("Items.DAT"), ItemsDefinition());
  FillItems(source.File("Items.DAT"), 40);
  const auto records = RecordsBySlot(source.File("Items.DAT"));
  // Given in both runs, so the second does not depend on what the interrupted one left of the
  // index header.
  const std::vector<std::string> definition = {"--primary=ID", "--index=ByName:Name"};
  bool finished = false;
  int stopped = 0;
  uint32_t n = 1;
  // Fails the first write, then the second, and so on. The loop ends at the first n beyond the
  // number of writes a full repair makes: the fault does not fire and the run must succeed.
  for (; !finished; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    testing_support::TempDir dir;
    CopyTable(source.path(), dir.path(), "Items");
    std::vector<uint8_t> index = ReadFile(dir.File("Items.IDX"));
    // The wrong record count is there so that each run has something to repair.
    PutI32(index.data() + 3974, 3);
    WriteFile(dir.File("Items.IDX"), index);

    std::vector<std::string> args{"repair"};
    args.insert(args.end(), definition.begin(), definition.end());
    args.push_back(dir.File("Items.DAT"));
    kelmar::ArmIoFault(kelmar::TIoCall::Write, n, kelmar::TIoFault::NoSpace);
    const TRun run = Kbtool(args);
    finished = !kelmar::IoFaultFired();
    // Disarmed before anything else touches the files, since in the last round the fault is still
    // waiting and would hit a later write.
    kelmar::DisarmIoFault();
    if (finished) {
      EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    } else {
      EXPECT_EQ(run.Code, 1) << run.Out << run.Err;
      // The message marks a failure after the copies were complete. Without it the failure came
      // earlier, so no .bak may remain that could pass for a full copy.
      if (run.Err.find("the repair stopped: ") != std::string::npos) {
        ++stopped;
        EXPECT_NE(run.Err.find("the copies hold the files as they were"), std::string::npos) << run.Err;
      } else {
        EXPECT_FALSE(std::filesystem::exists(dir.File("Items.DAT.bak"))) << "a copy that failed is not left";
      }
      const TRun again = Kbtool(args);
      EXPECT_EQ(again.Code, 0) << again.Out << again.Err;
    }
    EXPECT_EQ(CheckTable(dir.File("Items.DAT")), std::vector<std::string>{});
    EXPECT_EQ(RecordsBySlot(dir.File("Items.DAT")), records);
    // Keeps the test from running forever if the fault were to fire for every n.
    ASSERT_LT(n, 500u);
  }
  // At least five failures must fall after the copying, or the loop would hardly have tested an
  // interrupted repair.
  EXPECT_GE(stopped, 5) << "writes fail in every part of the repair";
}

// A second repair keeps the copies of the first: its own go to ".bak2".
TEST(RepairTest, CopiesOfAnEarlierRepairAreKept) {
  ItemsCopy copy;
  // Each call brings back damage that one run can repair, and the number marks which run's copy is
  // being looked at.
  auto countRecords = [&](int32_t count) {
    copy.Patch(".IDX", [&](std::vector<uint8_t>& b) { PutI32(b.data() + 3974, count); });
  };
  countRecords(1);
  // Read before the first repair, to be compared with .bak after the second one.
  const std::vector<uint8_t> first = copy.Bytes(".IDX");
  ASSERT_EQ(Kbtool({"repair", copy.Path()}).Code, 0);
  countRecords(2);
  const TRun run = Kbtool({"repair", copy.Path()});
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  EXPECT_EQ(ReadFile(copy.File(".IDX") + ".bak"), first);
  // The vector that ReadFile returns lives until the end of the full expression, so the pointer
  // into it is still valid when GetI32 reads the count.
  EXPECT_EQ(GetI32(ReadFile(copy.File(".IDX") + ".bak2").data() + 3974), 2);
  // The data file was not damaged, but it is copied with the set.
  EXPECT_TRUE(std::filesystem::exists(copy.File(".DAT") + ".bak2"));
}

TEST(RepairTest, DefinitionsThatCannotBeUsedAreRefused) {
  struct Given {
    std::vector<std::string> Options;
    int Code;
    const char* Said;
  };
  // Exit code 2 stands for options that cannot be understood by themselves, before the table
  // matters. Code 1 stands for well-formed options that do not fit this table: an unknown field, a
  // memo as key, or an index name that is not accepted.
  const std::vector<Given> cases = {
      {{"--index=ByName"}, 2, "expected NAME:FIELD,FIELD"},
      {{"--index=ByName:Name:sorted"}, 2, "unknown option sorted"},
      {{"--primary=ID,,Name"}, 2, "an empty field name"},
      {{"--index=ByName:Name"}, 2, "--index needs --primary as well"},
      {{"--primary=ID", "--index=ByName:Colour"}, 1, "the table has no field Colour"},
      {{"--primary=Memo"}, 1, "the index definitions given cannot be used"},
      {{"--primary=ID", "--index=9Lives:Name"}, 1, "the index definitions given cannot be used"},
  };
  for (const Given& given : cases) {
    ItemsCopy copy;
    // With a readable header the given definitions might not be needed, so it is destroyed first.
    DestroyIndexHeader(copy);
    std::vector<std::string> args{"repair"};
    args.insert(args.end(), given.Options.begin(), given.Options.end());
    args.push_back(copy.Path());
    const TRun run = Kbtool(args);
    EXPECT_EQ(run.Code, given.Code) << given.Said;
    EXPECT_NE(run.Err.find(given.Said), std::string::npos) << run.Err;
    EXPECT_FALSE(std::filesystem::exists(copy.File(".DAT") + ".bak")) << given.Said;
  }
}

// A table without a primary index keeps its deleted slots out of reuse: the
// free chain is only its head, and no system index is kept.
TEST(RepairTest, ATableWithoutPrimaryIndex) {
  testing_support::TempDir dir;
  kelmar::TTableDefinition definition = ItemsDefinition();
  definition.Fields[0].SubType = kelmar::estNone;
  // Slot 0 remains in the definition but has no fields, and ID no longer numbers itself.
  definition.Indexes[0] = Index("", {});
  definition.RequirePrimaryIndexFields = false;
  CreateTable(dir.File("Items.DAT"), definition);
  FillItems(dir.File("Items.DAT"), 60);
  const auto before = RecordsBySlot(dir.File("Items.DAT"));
  std::vector<uint8_t> index = ReadFile(dir.File("Items.IDX"));
  // Makes the definitions unreadable, so the repair has to take from the options that there is no
  // primary index.
  std::fill(index.begin(), index.begin() + 4096, uint8_t{0});
  WriteFile(dir.File("Items.IDX"), index);
  // An empty --primary= says outright that the table has none. Leaving the option out would be an
  // error, as --index requires it.
  const TRun run = Kbtool({"repair", "--primary=", "--index=ByName:Name", dir.File("Items.DAT")});
  EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  // 54 of the 60 records are left, because FillItems deletes some of those it inserts; the deleted
  // ones must not come back.
  EXPECT_TRUE(AnyLineHas(Lines(run.Out), "made anew from the 54 records: ByName, no system index")) << run.Out;
  EXPECT_EQ(CheckTable(dir.File("Items.DAT")), std::vector<std::string>{});
  EXPECT_EQ(RecordsBySlot(dir.File("Items.DAT")), before);
}

}  // namespace
}  // namespace kbtool
