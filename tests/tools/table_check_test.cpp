// kbtool check over a table of a few hundred records: a sound table passes,
// every damage made to a copy is found and named, nothing is ever written,
// and a table that other objects hold open can be checked.
#include <gtest/gtest.h>

#include <random>

#include "index_page.h"
#include "kelmar_table.h"
#include "table_check.h"
#include "tools_test_support.h"

namespace kbtool {
namespace {

using namespace testing_tools;
using kelmar::GetI32;
using kelmar::GetU32;
using kelmar::PutI32;
using kelmar::PutU32;

TEST(CheckTest, ASoundTableOfThreeLevelsWithDeletionsHasNoProblems) {
  ItemsCopy copy;
  const std::vector<uint8_t> index = copy.Bytes(".IDX");
  // LeftEdge gives one page for each level, from the root down to the leftmost leaf. These three
  // are assertions because the empty result at the end would prove little about interior pages and
  // free chains if the fixture had none.
  ASSERT_EQ(ItemsCopy::LeftEdge(index, 1, kItemNameKeyLength).size(), 3u)
      << "the fixture's ByName tree has three levels";
  ASSERT_NE(GetU32(copy.Bytes(".DAT").data() + 9), 0u) << "the fixture has deleted records";
  ASSERT_NE(GetU32(copy.Bytes(".BLB").data() + 9), 0u) << "the fixture has free BLOB blocks";
  EXPECT_EQ(copy.Check(), std::vector<std::string>{});
}

// A variation on ItemsDefinition, applied before the table is created, so the table's files are
// written in that layout from the start.
struct Shape {
  const char* Name;
  std::function<void(kelmar::TTableDefinition&)> Change;
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.Name; }

class SoundShapeTest : public ::testing::TestWithParam<Shape> {};

// Keys are built and compared by the layout of each kind of index, leaves
// unpacked by each compression; none of it may look like damage.
TEST_P(SoundShapeTest, ChecksClean) {
  testing_support::TempDir dir;
  kelmar::TTableDefinition definition = ItemsDefinition();
  GetParam().Change(definition);
  CreateTable(dir.File("Items.DAT"), definition);
  FillItems(dir.File("Items.DAT"), kItems);
  EXPECT_EQ(CheckTable(dir.File("Items.DAT")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SoundShapeTest,
    ::testing::Values(Shape{"LeadingCompression", [](auto& d) { d.Indexes[1].Compression = kelmar::kcLeading; }},
                      Shape{"TrailingCompression", [](auto& d) { d.Indexes[1].Compression = kelmar::kcTrailing; }},
                      Shape{"BothCompressions",
                            [](auto& d) { d.Indexes[1].Compression = kelmar::kcLeadingAndTrailing; }},
                      Shape{"UniqueSecondary", [](auto& d) { d.Indexes[1].Unique = true; }},
                      Shape{"DescendingSecondary",
                            [](auto& d) {
                              d.Indexes[1].Descending = true;
                              // The index as a whole and each of its fields are marked descending
                              // here; the DescendingField row marks a single field and leaves the
                              // index flag alone.
                              d.Indexes[1].FieldDescending.fill(true);
                            }},
                      Shape{"DescendingField", [](auto& d) { d.Indexes[1].FieldDescending[0] = true; }},
                      Shape{"LanguageDriverCaseInsensitive",
                            [](auto& d) {
                              d.LanguageId = 0x0407;
                              d.Indexes[1].CaseInsensitive = true;
                            }},
                      Shape{"SmallBlobBlocks", [](auto& d) { d.BlobBlockSize = 64; }},
                      Shape{"NoPrimaryIndexNoBlobFields",
                            [](auto& d) {
                              // These changes belong together: index 0 becomes an index with
                              // neither name nor fields, so the definition must also stop
                              // requiring fields for a primary index. Dropping the last field
                              // takes the BLOB file away as well.
                              d.Fields.pop_back();
                              d.Fields[0].SubType = kelmar::estNone;
                              d.Indexes[0] = Index("", {});
                              d.RequirePrimaryIndexFields = false;
                            }}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.Name); });

// One way to spoil a table. Make works on the files of a private copy, so no damage reaches
// another test.
struct Damage {
  const char* Name;
  std::function<void(const ItemsCopy&)> Make;
  // Every part must turn up in some reported line, but not all in the same one, and further lines
  // are allowed.
  std::vector<const char*> Expected;  // parts of the lines that name it
};

std::vector<Damage> Damages() {
  // The key length of ByName, index 1. The offsets of its leaf and interior entries depend on it,
  // so it is passed to each helper that finds a place in that tree.
  constexpr size_t K = kItemNameKeyLength;
  return {
      {"a byte of a leaf key",
       [](const ItemsCopy& c) {
         // Patch hands over the file's bytes and puts back whatever the function leaves, so a row
         // can shorten a file simply by resizing the vector.
         c.Patch(".IDX", [](std::vector<uint8_t>& b) {
           const int32_t leaf = ItemsCopy::LeftEdge(b, 1, K).back();
           // Exclusive or with a bit that is set changes the byte whatever its value was, so this
           // row cannot turn out to do nothing. The 3 given here is the entry number the report
           // must name.
           b[ItemsCopy::LeafEntry(leaf, 3, K) + 6] ^= 0x01;
         });
       },
       {"index ByName: page", "entry 3: the key of record", "differs from the key built from the record"}},
      {"a broken next sibling link",
       [](const ItemsCopy& c) {
         c.Patch(".IDX", [](std::vector<uint8_t>& b) {
           const int32_t leaf = ItemsCopy::LeftEdge(b, 1, K).back();
           // The leftmost leaf of a tree with three levels has a neighbour to its right, so a link
           // of 0 contradicts the order in which the level above lists its pages.
           PutI32(b.data() + leaf + 7, 0);
         });
       },
       {"index ByName: page", "next sibling link 0, but the page after it on its level is"}},
      {"a broken previous sibling link on an interior level",
       [](const ItemsCopy& c) {
         c.Patch(".IDX", [](std::vector<uint8_t>& b) {
           const int32_t interior = ItemsCopy::LeftEdge(b, 1, K)[1];
           const int32_t next = GetI32(b.data() + interior + 7);
           // The right neighbour of the first page on the middle level now names itself as its
           // previous page. The forward links stay right, so only a check of the backward ones
           // finds this.
           PutI32(b.data() + next + 3, next);
         });
       },
       {"previous sibling link"}},
      {"a subtree count off by one",
       [](const ItemsCopy& c) {
         c.Patch(".IDX", [](std::vector<uint8_t>& b) {
           const int32_t root = ItemsCopy::Root(b, 1);
           // An interior entry has four bytes before its key, then the K bytes of the key, then
           // the subtree count. The same layout puts the separator key of a later row at + 4.
           uint8_t* count = b.data() + ItemsCopy::InteriorEntry(root, 1, K) + K + 4;
           PutI32(count, GetI32(count) + 1);
         });
       },
       {"entry 1: subtree count", "holds"}},
      {"a separator key that is not its child's first key",
       [](const ItemsCopy& c) {
         c.Patch(".IDX", [](std::vector<uint8_t>& b) {
           const int32_t root = ItemsCopy::Root(b, 1);
           b[ItemsCopy::InteriorEntry(root, 1, K) + 4] ^= 0x20;
         });
       },
       {"separator key is not the first key of child page"}},
      {"a BLOB chain pointing beyond the end",
       [](const ItemsCopy& c) {
         // The memo must span several blocks, so that its first block has a link that the chain
         // really depends on.
         const uint32_t first = c.MultiBlockMemo();
         c.Patch(".BLB", [first](std::vector<uint8_t>& b) {
           // The link is set 40 blocks past the end offset held in the file's header, so it points
           // outside the file however large the fixture is.
           PutU32(b.data() + first + 4, GetU32(b.data() + 13) + 40 * kBlock);
         });
       },
       {"BLOB file: record", "field Memo", "points beyond the end of the BLOB file"}},
      {"a truncated data file",
       [](const ItemsCopy& c) { c.Patch(".DAT", [](std::vector<uint8_t>& b) { b.resize(b.size() - 100); }); },
       {"data file: ends", "(truncated or cut short)", "free chain: slot 300 lies beyond the end of the data file",
        "index Sys Deleted: page", "record 300 lies beyond the end of the data file"}},
      {"a data file short of whole slots",
       [](const ItemsCopy& c) {
         // Whole slots are removed, so no partial record gives the loss away and only the number
         // of slots in the header contradicts the file's length.
         c.Patch(".DAT", [](std::vector<uint8_t>& b) { b.resize(b.size() - 3 * ItemsCopy::kRecordSize); });
       },
       {"whole record slots, the header counts", "(truncated)"}},
      {"a data file cut inside its descriptors",
       [](const ItemsCopy& c) { c.Patch(".DAT", [](std::vector<uint8_t>& b) { b.resize(1000); }); },
       {"data file: ends inside its field descriptors (truncated)"}},
      {"a truncated index file",
       [](const ItemsCopy& c) { c.Patch(".IDX", [](std::vector<uint8_t>& b) { b.resize(b.size() - kPage); }); },
       {"index file: end-of-file offset", "(truncated)"}},
      {"a record count off by one",
       [](const ItemsCopy& c) {
         c.Patch(".IDX", [](std::vector<uint8_t>& b) { PutI32(b.data() + 3974, GetI32(b.data() + 3974) + 1); });
       },
       {"index file: record count"}},
      {"a free chain that names an active record",
       [](const ItemsCopy& c) { c.Patch(".DAT", [](std::vector<uint8_t>& b) { PutU32(b.data() + 9, 1); }); },
       {"free chain: slot 1 is not a deleted record"}},
      {"a deleted record left off the free chain",
       [](const ItemsCopy& c) { c.Patch(".DAT", [](std::vector<uint8_t>& b) { PutU32(b.data() + 9, 0); }); },
       {"free chain: deleted slot", "is not on it"}},
      {"a BLOB block of another owner",
       [](const ItemsCopy& c) {
         uint32_t record = 0;
         const uint32_t first = c.MultiBlockMemo(&record);
         c.Patch(".BLB", [first](std::vector<uint8_t>& b) {
           // The second block is found through the first one's link and its owner is changed
           // there. A check that looked only at the first block of each memo would miss it.
           const uint32_t second = GetU32(b.data() + first + 4);
           PutU32(b.data() + second + 10, GetU32(b.data() + second + 10) + 1);
         });
       },
       {"BLOB file: record", "owned by record"}},
      {"a BLOB block in two chains",
       [](const ItemsCopy& c) {
         // Nothing is wrong with the block itself; the overlap shows only if the check remembers
         // which chain has already claimed it.
         c.Patch(".BLB", [](std::vector<uint8_t>& b) {
           // The free list's head joins the first block of the file.
           PutU32(b.data() + 9, 512);
         });
       },
       {"BLOB file: free list: block 512 is shared with record"}},
      {"a lost index tree",
       [](const ItemsCopy& c) {
         // The header describes each index in 120 bytes, and the factor 1 picks ByName. With its
         // root at 0 the tree is gone, so its keys are missing for the records and its pages
         // belong to nobody.
         c.Patch(".IDX", [](std::vector<uint8_t>& b) { PutI32(b.data() + 14 + 120 * 1 + 86, 0); });
       },
       {"index ByName: no key of record", "belongs to no index and to no free list"}},
      {"a record deleted in the data file only",
       [](const ItemsCopy& c) { c.Patch(".DAT", [](std::vector<uint8_t>& b) { b[ItemsCopy::kSlotsAt] = 1; }); },
       {"key of record 1, which is not active", "Sys Deleted", "is not its status and row id"}},
      {"a wrong record size",
       [](const ItemsCopy& c) { c.Patch(".DAT", [](std::vector<uint8_t>& b) { kelmar::PutU16(b.data() + 21, 300); }); },
       {"data file: record size 300, the fields give"}},
      {"an index page of an unknown type",
       [](const ItemsCopy& c) {
         // The type is a page's first byte, and this page is the root of the primary index, so the
         // check meets it before any other page of that tree.
         c.Patch(".IDX", [](std::vector<uint8_t>& b) { b[static_cast<size_t>(ItemsCopy::Root(b, 0))] = 9; });
       },
       {"index Primary: page", "page type 9"}},
      {"a root of the wrong page type",
       [](const ItemsCopy& c) {
         c.Patch(".IDX", [](std::vector<uint8_t>& b) {
           const int32_t root = ItemsCopy::Root(b, 1);
           b[static_cast<size_t>(root)] = kelmar::ptInterior;
         });
       },
       {"the root has the page type of a page below the root"}},
      {"a leaf over its capacity",
       [](const ItemsCopy& c) {
         // At 11 bytes each, the limit of 371 entries comes to 4081 bytes. At the 9 bytes they
         // really take, 400 entries need only 3600, so the bytes would still fit and it is the
         // entry count that must be refused.
         c.Patch(".IDX", [](std::vector<uint8_t>& b) {
           // The primary index's keys take 9 bytes of a leaf and count as 11.
           kelmar::PutU16(b.data() + ItemsCopy::Root(b, 0) + 1, 400);
         });
       },
       {"index Primary: page", "over the page's capacity of 371 entries"}},
      {"a missing BLOB file",
       [](const ItemsCopy& c) { std::filesystem::remove(c.File(".BLB")); },
       {"BLOB file:", "is missing"}},
  };
}

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.Name; }

class CheckDamageTest : public ::testing::TestWithParam<Damage> {};

// The report is first required not to be empty, so a damage that goes unnoticed is told apart from
// one described in other words. All the lines are joined only to be shown when a part is missing.
TEST_P(CheckDamageTest, IsFoundAndNamed) {
  ItemsCopy copy;
  GetParam().Make(copy);
  const std::vector<std::string> problems = copy.Check();
  ASSERT_FALSE(problems.empty());
  std::string all;
  for (const std::string& line : problems) all += line + "\n";
  for (const char* part : GetParam().Expected)
    EXPECT_TRUE(AnyLineHas(problems, part)) << "'" << part << "' in\n" << all;
}

INSTANTIATE_TEST_SUITE_P(Damages, CheckDamageTest, ::testing::ValuesIn(Damages()),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           // googletest accepts only letters, digits and underscores in these
                           // names, so "a byte of a leaf key" becomes a_byte_of_a_leaf_key. Two
                           // damages whose names differ only in punctuation would collide.
                           std::string name;
                           for (char c : std::string(info.param.Name))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// Code 0 comes with no output, 1 means problems were found, and 2 that the table could not be
// checked at all. Problems go to standard output and the summary to standard error, so the output
// can be compared line for line.
TEST(CheckTest, ExitCodesAndLines) {
  ItemsCopy sound;
  TRun run = Kbtool({"check", sound.Path()});
  EXPECT_EQ(run.Code, 0);
  EXPECT_EQ(run.Out, "");

  ItemsCopy damaged;
  // Only the stored count is changed, so exactly one line is expected; any further line would be a
  // false alarm about the rest of the table.
  damaged.Patch(".IDX", [](std::vector<uint8_t>& b) { PutI32(b.data() + 3974, 0); });
  run = Kbtool({"check", damaged.Path()});
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(Lines(run.Out),
            (std::vector<std::string>{"index file: record count 0, the data file has 270 active records"}));
  EXPECT_NE(run.Err.find("1 problem in"), std::string::npos) << run.Err;

  testing_support::TempDir empty;
  run = Kbtool({"check", empty.File("Nothing.DAT")});
  EXPECT_EQ(run.Code, 2);
  EXPECT_NE(run.Err.find("no such table"), std::string::npos) << run.Err;
}

// Refusal ends with code 2 and not 1, so a script can tell a table that needs a password from a
// damaged one.
TEST(CheckTest, AnEncryptedTableIsNotRead) {
  testing_support::TempDir dir;
  CreateEncryptedItems(dir.File("Secret.DAT"));
  const TRun run = Kbtool({"check", dir.File("Secret.DAT")});
  EXPECT_EQ(run.Code, 2);
  EXPECT_NE(run.Err.find("encrypted"), std::string::npos) << run.Err;
}

TEST(CheckTest, WritesNothingAndWorksWhileOthersHoldTheTableOpen) {
  ItemsCopy copy;
  // The time is kept besides the bytes because rewriting the same content would leave the bytes
  // equal and still be a write.
  const auto before = std::filesystem::last_write_time(copy.File(".IDX"));
  std::map<std::string, std::vector<uint8_t>> bytes;
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) bytes[extension] = copy.Bytes(extension);
  {
    auto shared = OpenTable(copy.Path());
    // A second holder of a different kind, a table component standing on its first record, is open
    // together with the plain data file object while both the library call and the command run.
    kelmar::TKELMARTable table;
    table.SetDatabaseName(std::filesystem::path(copy.Path()).parent_path().string() + "/");
    table.SetTableName("Items.DAT");
    table.Open();
    table.MoveFirst();
    EXPECT_EQ(copy.Check(), std::vector<std::string>{});
    EXPECT_EQ(Kbtool({"check", copy.Path()}).Code, 0);
    table.Close();
  }
  // Compared after the block has ended, so a write made when either holder closed would show as
  // well.
  for (const auto& [extension, content] : bytes) EXPECT_EQ(copy.Bytes(extension.c_str()), content) << extension;
  EXPECT_EQ(std::filesystem::last_write_time(copy.File(".IDX")), before);
}

TEST(CheckTest, ATableHeldExclusivelyCannotBeRead) {
  ItemsCopy copy;
  // The object has to stay alive until Kbtool has returned, since its exclusive hold is what
  // causes the refusal.
  auto exclusive = OpenTable(copy.Path(), true);
  const TRun run = Kbtool({"check", copy.Path()});
  EXPECT_EQ(run.Code, 2);
  EXPECT_NE(run.Err.find("cannot be read"), std::string::npos) << run.Err;
}

TEST(CheckTest, AChangeMadeByAnotherObjectIsCheckedAsWritten) {
  ItemsCopy copy;
  // The writer is still open when the check runs, so closing it cannot be what brings the new
  // record, its keys and its memo into the files.
  auto writer = OpenTable(copy.Path());
  InsertRecord(*writer, {{kItemName, kelmar::TFieldValue::FromString("added while open")}},
               {{kItemMemo, std::string(1500, 'z')}});
  EXPECT_EQ(copy.Check(), std::vector<std::string>{}) << "a shared table writes each change through";
}

// Bytes changed at random never make the check crash, hang or fail to
// answer; whatever it reports, it reports as lines.
TEST(CheckTest, RandomDamageGivesAnswersNotCrashes) {
  // The fixed seed gives the same sequence of numbers on every run, so the extension and round
  // named in a failure are enough to repeat it.
  std::mt19937 random(20240301);
  for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
    for (int round = 0; round < 40; ++round) {
      ItemsCopy copy;
      copy.Patch(extension, [&](std::vector<uint8_t>& b) {
        // Between one and eight bytes are changed. Round 10 changes 3 of them within the first
        // 8192 bytes, round 15 changes 8 anywhere in the file.
        for (int k = 0; k < 1 + round % 8; ++k) {
          // Headers and page heads are where damage bites hardest.
          const size_t span = round % 2 ? b.size() : std::min<size_t>(b.size(), 8192);
          // The new value may happen to equal the old one, or fall where no rule is broken, so the
          // test does not demand that problems are reported.
          b[random() % span] = static_cast<uint8_t>(random());
        }
      });
      SCOPED_TRACE(std::string(extension) + " round " + std::to_string(round));
      // Only the refusal to open is accepted here; an exception of another type leaves the test
      // body and fails it.
      try {
        (void)copy.Check();
      } catch (const ECheckOpenError&) {
        // An encrypted flag set by chance is refused, which is an answer too.
      }
    }
  }
}

}  // namespace
}  // namespace kbtool
