// Restructuring a table: the choice of path, the three paths with their
// events, backups and clean-up, and failures of the file exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data_file.h"
#include "data_test_support.h"
#include "errors.h"
#include "item_table.h"
#include "restructure.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using namespace testing_data;
using testing_support::TempDir;

// One call of the data loss handler, reduced to its cause and context. The defaulted equality lets
// a whole vector of them be compared at once, so a test checks the number, order and content of
// the calls together.
struct TLoss {
  TDataLossCause Cause;
  std::string Context;
  bool operator==(const TLoss&) const = default;
};

// Gives each test its own directory holding one empty table, Items.DAT, that is not kept open.
// Tests fill it through Fill, run Restructure, and then judge the outcome through the engine
// (Items) or from the raw files (Files, Contents).
class RestructureTest : public ::testing::Test {
 protected:
  // The engine has to be initialised before the table is created through it. TearDown shuts it
  // down while the directory still exists, because dir is destroyed only with the fixture object.
  void SetUp() override {
    InitializeEngine();
    path = dir.File("Items.DAT");
    CreateTableFile(path, ItemTable());
  }
  void TearDown() override { ShutdownEngine(); }

  // Row ids of the items inserted.
  std::vector<int32_t> Fill(const std::vector<TItem>& items) {
    // The handle is local, so it is gone before the ids are returned. That matters to the callers:
    // a restructure needs the table for itself, and many tests read the raw files straight after
    // filling.
    auto table = OpenTable(path, {.Exclusive = true});
    std::vector<int32_t> ids;
    for (const TItem& item : items) ids.push_back(InsertItem(*table, item));
    return ids;
  }

  // Keyed by row id rather than by position, so a test can tell which records survived and not
  // just how many. In a table just filled the ids start at 1, which makes Items().at(1) the first
  // item inserted.
  std::map<int32_t, TItem> Items() {
    auto table = OpenTable(path);
    return ReadItems(*table);
  }

  // What a handler heard, answering with the given decisions.
  TRestructureResult Restructure(TRestructureDefinition d, std::vector<TLoss>* heard = nullptr,
                                 std::function<void(bool&, bool&)> answer = {}) {
    // The definition is taken by value, so the handler is installed in a copy and a test can reuse
    // its own definition for a second run. Without a vector no handler is set here and the answer
    // function is not used.
    if (heard)
      d.OnDataLost = [heard, answer](TDataLossCause cause, const std::string& context, bool& carryOn, bool& stop) {
        // The loss is recorded before the answer is asked for, so an answer that looks at
        // heard.size() already counts the current call. With size() == 2 as its condition it acts
        // on the second call, not on the third.
        heard->push_back({cause, context});
        if (answer) answer(carryOn, stop);
      };
    TDataFile file;
    file.SetFileName(path);
    // A restructure refuses a table that is open or not exclusive, so the object is set to
    // exclusive and handed over without being opened.
    file.SetExclusive(true);
    return RestructureTable(file, d);
  }

  // Lists whatever lies in the directory, so a forgotten temporary file shows up as well as a
  // missing table file. The set puts the names in a fixed order, which the directory iterator does
  // not promise.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Maps each file name to its bytes. Comparing two of these snapshots proves that no byte changed
  // and also that no file appeared or vanished, which is how the tests check that a failed or
  // stopped run left no trace.
  std::map<std::string, std::vector<uint8_t>> Contents() const {
    std::map<std::string, std::vector<uint8_t>> contents;
    for (const std::string& name : Files()) contents[name] = ReadAll(dir.File(name));
    return contents;
  }

  TempDir dir;
  std::string path;
};

// Inserted into a new table these get the row ids 1, 2 and 3, so kThree[n] is found again under id
// n + 1. "beta" has no memo, which keeps a record without BLOB data in the tests that use this
// set.
const std::vector<TItem> kThree = {{"alpha", 1, "first memo"}, {"beta", 2}, {"gamma", 3, "third"}};

// --- Choice of path ----------------------------------------------------------------

TTableShape ShapeOf(const TTableDefinition& d) {
  // Builds the input of the path choice from a definition. The description and the password are
  // not carried over, so a change to those alone reaches the choice as no change.
  TTableShape shape;
  shape.Encrypted = d.Encrypted;
  shape.BlobBlockSize = d.BlobBlockSize;
  shape.LanguageId = d.LanguageId;
  shape.SortId = d.SortId;
  // The fields are validated first because the index validation takes the validated fields, not
  // the ones from the definition.
  shape.Fields = TDataFile::ValidateFieldDescriptors(d.Fields, d.LanguageId, d.SortId);
  shape.Indexes = TDataFile::ValidateIndexDescriptors(d.Indexes, shape.Fields, d.RequirePrimaryIndexFields);
  return shape;
}

// Each case makes one kind of change to the item table and names the path expected. Names and
// descriptions need only new descriptors, changes to the definition of an index need new index
// data, and changes to a field's type, size, number, order or checks need new records. Giving up
// the primary index also needs a full rebuild, though giving it a second field does not.
TEST(RestructurePath, ChosenByWhatChanged) {
  using P = TRestructurePath;
  const struct {
    const char* what;
    std::function<void(TTableDefinition&)> change;
    P path;
  } cases[] = {
      {"nothing", [](auto&) {}, P::DescriptorRewrite},
      {"field renamed", [](auto& d) { d.Fields[1].Name = "Title"; }, P::DescriptorRewrite},
      {"field description", [](auto& d) { d.Fields[1].Description = "what it is"; }, P::DescriptorRewrite},
      {"default in other case", [](auto& d) { d.Fields[1].DefaultValue = "X"; }, P::DescriptorRewrite},
      {"default changed", [](auto& d) { d.Fields[1].DefaultValue = "y"; }, P::FullRebuild},
      {"index renamed", [](auto& d) { d.Indexes[1].Name = "Names"; }, P::DescriptorRewrite},
      {"description and password",
       [](auto& d) {
         d.Description = "new";
         d.Password = "pw";
       },
       P::DescriptorRewrite},
      {"text size", [](auto& d) { d.Fields[1].Size = 10; }, P::FullRebuild},
      {"type", [](auto& d) { d.Fields[2].Type = etSmallInt; }, P::FullRebuild},
      {"subtype", [](auto& d) { d.Fields[3].SubType = estGraphic; }, P::FullRebuild},
      {"required", [](auto& d) { d.Fields[2].Required = true; }, P::FullRebuild},
      {"minimum", [](auto& d) { d.Fields[2].MinValue = "5"; }, P::FullRebuild},
      {"field number", [](auto& d) { d.Fields[2].FieldNumber = 9; }, P::FullRebuild},
      {"field added", [](auto& d) { d.Fields.push_back(MakeField(5, "Extra", etDate)); }, P::FullRebuild},
      {"fields swapped", [](auto& d) { std::swap(d.Fields[1], d.Fields[2]); }, P::FullRebuild},
      {"encrypted",
       [](auto& d) {
         d.Encrypted = true;
         d.Password = "secret";
       },
       P::FullRebuild},
      {"BLOB block size", [](auto& d) { d.BlobBlockSize = 128; }, P::FullRebuild},
      {"primary index given up",
       [](auto& d) {
         // An index over no fields stands for a table without a primary key. ShapeOf passes
         // RequirePrimaryIndexFields to the index validation, so the flag is cleared together with
         // the fields.
         d.Indexes[0] = MakeIndex("", {});
         d.RequirePrimaryIndexFields = false;
       },
       P::FullRebuild},
      {"secondary index added", [](auto& d) { d.Indexes.push_back(MakeIndex("ByCount", {3})); }, P::IndexRebuild},
      {"secondary index dropped", [](auto& d) { d.Indexes.pop_back(); }, P::IndexRebuild},
      {"index made unique", [](auto& d) { d.Indexes[1].Unique = true; }, P::IndexRebuild},
      {"index case-insensitive", [](auto& d) { d.Indexes[1].CaseInsensitive = true; }, P::IndexRebuild},
      {"index descending", [](auto& d) { d.Indexes[1].Descending = true; }, P::IndexRebuild},
      {"one field descending", [](auto& d) { d.Indexes[1].FieldDescending[0] = true; }, P::IndexRebuild},
      {"index on other fields", [](auto& d) { d.Indexes[1].FieldNumbers[0] = 3; }, P::IndexRebuild},
      {"key compression", [](auto& d) { d.Indexes[1].Compression = 1; }, P::IndexRebuild},
      {"primary on two fields", [](auto& d) { d.Indexes[0].FieldNumbers[d.Indexes[0].FieldCount++] = 3; },
       P::IndexRebuild},
  };
  const TTableDefinition before = ItemTable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTableDefinition after = before;
    // Both sides start with the default "x", so that the cases setting "X" and "y" have something
    // to differ from. It has to be set before the change runs, or it would overwrite the default
    // the case puts there.
    after.Fields[1].DefaultValue = "x";
    TTableDefinition base = before;
    base.Fields[1].DefaultValue = "x";
    c.change(after);
    EXPECT_EQ(ChooseRestructurePath(ShapeOf(base), ShapeOf(after)), c.path);
  }
}

// Both a default and a maximum differ here, but only in case: "abc" against "ABC" and "zz" against
// "ZZ". A comparison by exact text would choose a full rebuild and copy every record for nothing.
TEST(RestructurePath, DefaultsMinimaAndMaximaCompareWithoutRegardToCase) {
  TTableDefinition before = ItemTable(), after = ItemTable();
  before.Fields[1].DefaultValue = "abc";
  after.Fields[1].DefaultValue = "ABC";
  before.Fields[1].MaxValue = "zz";
  after.Fields[1].MaxValue = "ZZ";
  EXPECT_EQ(ChooseRestructurePath(ShapeOf(before), ShapeOf(after)), TRestructurePath::DescriptorRewrite);
}

// --- Preconditions and validation --------------------------------------------------

TEST_F(RestructureTest, RefusalsComeBeforeAnyChange) {
  Fill(kThree);
  const auto before = Contents();
  // Runs one refused restructure. It starts from a file object that meets the preconditions, lets
  // prepare break one of them, and returns the error code instead of letting the exception out.
  auto code = [&](std::function<void(TDataFile&)> prepare, TRestructureDefinition d) {
    TDataFile file;
    file.SetFileName(path);
    file.SetExclusive(true);
    prepare(file);
    uint16_t result = CodeOf([&] { RestructureTable(file, d); });
    // The first case leaves the file open on purpose, so it is closed here before the next case
    // works on the same table.
    file.CloseFile();
    return result;
  };
  const TRestructureDefinition same = SameAs(ItemTable());
  EXPECT_EQ(code([](TDataFile& f) { f.OpenFile(); }, same), errFileInUse);
  EXPECT_EQ(code([](TDataFile& f) { f.SetExclusive(false); }, same), errMustBeExclusive);
  EXPECT_EQ(code([](TDataFile& f) { f.SetReadOnly(true); }, same), errAccessDenied);
  TRestructureDefinition bad = same;
  // Differs from the second field, "Name", only in case. It is refused as a field name, so names
  // have to be unique without regard to case.
  bad.Fields[2].Name = "name";
  EXPECT_EQ(code([](TDataFile&) {}, bad), errInvalidFieldName);
  bad = same;
  bad.Encrypted = true;
  // A password made of blanks counts as none, so it cannot be used to encrypt a table.
  bad.Password = "   ";
  EXPECT_EQ(code([](TDataFile&) {}, bad), errInvalidPassword);
  bad = same;
  bad.BlobBlockSize = 63;
  EXPECT_EQ(code([](TDataFile&) {}, bad), errBlobFieldsOrBlockSize);
  bad = same;
  // Field 4 is the memo. A BLOB cannot be part of an index key, and the refusal has to come from
  // validation, before any file is touched.
  bad.Indexes[1].FieldNumbers[0] = 4;
  EXPECT_EQ(code([](TDataFile&) {}, bad), errInvalidIndexFieldType);
  // One check at the end covers all the refusals above, since a change made by any of them would
  // still be visible here.
  EXPECT_EQ(Contents(), before);
}

// --- Descriptor rewrite --------------------------------------------------------------

TEST_F(RestructureTest, RenamingAFieldRewritesDescriptorsOnly) {
  Fill(kThree);
  const auto before = Contents();
  TRestructureDefinition d = SameAs(ItemTable());
  d.Fields[1].Name = "Title";
  d.Fields[1].Description = "the caption";
  d.Indexes[1].Name = "ByTitle";
  d.Description = "items";
  d.FirstUserNumber = 7;
  TRestructureResult result = Restructure(d);
  EXPECT_EQ(result.Path, TRestructurePath::DescriptorRewrite);
  // No backup files appear although NoBackups was not set. The descriptor path rewrites the table
  // in place and keeps no old copy.
  EXPECT_EQ(Files(), (std::set<std::string>{"Items.DAT", "Items.IDX", "Items.BLB"}));
  EXPECT_EQ(Contents()["Items.BLB"], before.at("Items.BLB"));
  // The record slots are not touched.
  const size_t slotsAt = 127 + 768 * 4;
  const std::vector<uint8_t> data = ReadAll(path);
  // Compares from byte 127 + 768 * 4 = 3199 to the end of both files. With both end iterators
  // given, std::equal also fails when the lengths differ and cannot read past the shorter file.
  EXPECT_TRUE(std::equal(data.begin() + slotsAt, data.end(), before.at("Items.DAT").begin() + slotsAt,
                         before.at("Items.DAT").end()));

  auto table = OpenTable(path);
  // Field descriptors are counted from 1 here, so Fields[1] of the definition is field 2 of the
  // table. Index descriptors are counted from 0 with the primary index first, so Indexes[1] stays
  // number 1.
  EXPECT_EQ(table->GetFieldDescriptor(2).Name, "Title");
  EXPECT_EQ(table->GetFieldDescriptor(2).Description, "the caption");
  EXPECT_EQ(table->IndexFile().GetDescriptor(1).Name, "ByTitle");
  EXPECT_EQ(table->Header().Description, "items");
  EXPECT_EQ(table->Header().FirstUserNumber, 7);
  table->SelectIndexByName("ByTitle");
  EXPECT_EQ(ReadForward(*table).size(), 3u);
  table->CloseFile();
  EXPECT_EQ(Items().at(1), kThree[0]);
}

// --- Full rebuild -----------------------------------------------------------------

TEST_F(RestructureTest, AShorterTextCutsLongerValuesAndKeepsBackups) {
  Fill({{"abcdefghij", 1, "memo one"}, {"abc", 2}});
  const auto before = Contents();
  TRestructureDefinition d = SameAs(ItemTable());
  // Ten characters no longer fit, so "abcdefghij" has to come back as "abcde", while "abc" and the
  // memo stay whole.
  d.Fields[1].Size = 5;
  std::vector<TLoss> heard;
  TRestructureResult result = Restructure(d, &heard);
  EXPECT_EQ(result.Path, TRestructurePath::FullRebuild);
  EXPECT_TRUE(result.Completed);
  // Cutting a text to the new size is not reported as data loss. A caller who must not lose
  // characters gets no warning from the handler.
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(Files(),
            (std::set<std::string>{"Items.DAT", "Items.IDX", "Items.BLB", "Items.DBK", "Items.IBK", "Items.BBK"}));
  // The backups are the old files byte for byte, taken as they stood before the run, so they still
  // hold the full ten characters.
  EXPECT_EQ(ReadAll(dir.File("Items.DBK")), before.at("Items.DAT"));
  EXPECT_EQ(ReadAll(dir.File("Items.IBK")), before.at("Items.IDX"));
  EXPECT_EQ(ReadAll(dir.File("Items.BBK")), before.at("Items.BLB"));
  const auto items = Items();
  EXPECT_EQ(items.at(1), TItem("abcde", 1, "memo one"));
  EXPECT_EQ(items.at(2), TItem("abc", 2));
  ExpectConsistent(path, 64);
}

TEST_F(RestructureTest, RecordsMoveUpIntoSlotsOneTwoThreeKeepingRowIdsAndTheLastAutoIncrement) {
  const std::vector<int32_t> ids = Fill({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}});
  {
    auto table = OpenTable(path, {.Exclusive = true});
    // Rows 1, 3 and 5 go, leaving rows 2 and 4 in slots 2 and 4. Deleting the last row matters:
    // the highest id left is then 4, so the counter cannot be worked out again from the records.
    DeleteItem(*table, ids[0]);
    DeleteItem(*table, ids[2]);
    DeleteItem(*table, ids[4]);  // the last value given out stays 5
  }
  TRestructureDefinition d = SameAs(ItemTable());
  d.Fields[2].Type = etSmallInt;
  ASSERT_EQ(Restructure(d).Path, TRestructurePath::FullRebuild);
  {
    auto table = OpenTable(path, {.Exclusive = true});
    EXPECT_EQ(table->SlotCount(), 2u);
    // The rebuild writes only live records, so the gaps are gone and the chain of free slots is
    // empty.
    EXPECT_EQ(table->Header().FirstFreeSlot, 0u);
    EXPECT_EQ(table->Header().LastAutoIncrement, 5);
    const std::vector<uint8_t> bytes = ReadAll(path);
    const size_t slotsAt = 127 + 768 * 4;
    const uint32_t size = table->GetRecordSize();
    for (uint32_t slot = 1; slot <= 2; ++slot) {
      // Slots are numbered from 1 but lie from offset 0, hence slot - 1. The checks below read a
      // status byte of 0 for a live record, then four bytes with the slot number, then four bytes
      // with the row id.
      const uint8_t* record = bytes.data() + slotsAt + (slot - 1) * size;
      EXPECT_EQ(record[0], 0);
      EXPECT_EQ(GetU32(record + 1), slot);
      // Picks the survivors out of the original ids: slot 1 gives ids[1], which is row 2, and slot
      // 2 gives ids[3], which is row 4. The slot number is new but the row id is the old one.
      EXPECT_EQ(GetI32(record + 5), ids[2 * slot - 1]) << "slot " << slot;
    }
    std::vector<uint8_t> buffer(table->GetRecordSize());
    table->InitRecord(buffer);
    table->InsertRecord(buffer, false);
    // The next id is 6, one past the last value ever given out. Were the counter taken from the
    // surviving rows, this insert would give out 5 again, the id of a deleted row.
    EXPECT_EQ(GetI32(buffer.data() + 5), 6);
  }
  ExpectConsistent(path, 64);
}

TEST_F(RestructureTest, FieldsAreMatchedByNumberWhereverTheyStand) {
  Fill(kThree);
  TRestructureDefinition d = SameAs(ItemTable());
  // Count first, then Name, and Name's number kept: the values follow it.
  std::swap(d.Fields[1], d.Fields[2]);
  // After the swap this is the old Count, still carrying field number 3. With both its place and
  // its name changed, only the number links it to the old values.
  d.Fields[1].Name = "Amount";
  ASSERT_EQ(Restructure(d).Path, TRestructurePath::FullRebuild);
  auto table = OpenTable(path);
  EXPECT_EQ(table->GetFieldDescriptor(2).Name, "Amount");
  // The numbers in the definition only serve to find the old fields. In the finished table the
  // fields are numbered by position, so Amount, which came in as 3, is now 2.
  EXPECT_EQ(table->GetFieldDescriptor(2).FieldNumber, 2);
  EXPECT_EQ(table->GetFieldDescriptor(3).Name, "Name");
  // The secondary index named field 2 (Name) and still orders by names.
  EXPECT_EQ(table->IndexFile().GetDescriptor(1).FieldNumbers[0], 3);
  table->SelectIndexByName("ByName");
  std::vector<std::string> names;
  for (const auto& record : ReadForward(*table)) names.push_back(table->GetFieldValue(3, record)->AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  table->SelectIndexByNumber(0);
  table->FirstRecord();
  std::vector<uint8_t> record(table->GetRecordSize());
  table->ReadCurrentRecord(record, false);
  // The first record in primary order is "alpha", whose count of 1 is now read from field 2.
  // Matching by position would have tried to put the name there.
  EXPECT_EQ(table->GetFieldValue(2, record)->AsInteger(), 1);
}

TEST_F(RestructureTest, DroppingAFieldAsksOncePerRecordUntilStopAsking) {
  Fill({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}});
  TRestructureDefinition d = SameAs(ItemTable());
  d.Fields.erase(d.Fields.begin() + 2);  // Count
  std::vector<TLoss> heard;
  // Four records lose their Count, but the handler is silenced on its second call, so it hears two
  // of them. Asking to stop the questions does not stop the run, which goes on as if the rest had
  // been agreed to.
  TRestructureResult result = Restructure(d, &heard, [&](bool&, bool& stop) { stop = heard.size() == 2; });
  EXPECT_TRUE(result.Completed);
  EXPECT_EQ(heard, (std::vector<TLoss>{{dlcFieldDropped, "Count"}, {dlcFieldDropped, "Count"}}));
  auto table = OpenTable(path);
  EXPECT_EQ(table->GetFieldCount(), 3);
  // A dropped field costs each record one value, not the record itself, so all four are still
  // there.
  EXPECT_EQ(ReadForward(*table).size(), 4u);
}

TEST_F(RestructureTest, ClearingContinueOnTheFirstCallLeavesTheTableAsItWas) {
  Fill(kThree);
  const auto before = Contents();
  TRestructureDefinition d = SameAs(ItemTable());
  d.Fields.erase(d.Fields.begin() + 2);
  std::vector<TLoss> heard;
  // Refusing to continue is an ordinary result with Completed false, not an exception. The
  // matching snapshot also shows that the new files begun by then are gone and that no backups
  // were made.
  TRestructureResult result = Restructure(d, &heard, [](bool& carryOn, bool&) { carryOn = false; });
  EXPECT_FALSE(result.Completed);
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(Contents(), before);
}

TEST_F(RestructureTest, CausesOfRecordsThatCannotBeCopied) {
  Fill({{"12", 1}, {"x", 2}, {"", 3}});
  TRestructureDefinition d = SameAs(ItemTable());
  // Name becomes a required integer: "x" does not convert, and then, like the
  // empty name, has no value for the required field.
  d.Fields[1].Type = etInteger;
  d.Fields[1].Size = 0;
  d.Fields[1].Required = true;
  // The index on Name goes too, so the primary index is the only one left and key violations in
  // ByName play no part in the losses.
  d.Indexes.pop_back();
  std::vector<TLoss> heard;
  TRestructureResult result = Restructure(d, &heard);
  EXPECT_EQ(heard, (std::vector<TLoss>{
                       {dlcConversionFailed, "Name"}, {dlcValidityCheck, "Name"}, {dlcValidityCheck, "Name"}}));
  // Three calls but two records lost. The record with "x" is reported twice, once for the
  // conversion and once for the missing value it leaves behind, while the empty name is reported
  // only for the missing value.
  EXPECT_EQ(result.RecordsLost, 2u);
  auto table = OpenTable(path);
  const auto records = ReadForward(*table);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(table->GetFieldValue(2, records[0])->AsInteger(), 12);
}

TEST_F(RestructureTest, ADuplicateInANewUniquePrimaryIndexIsLeftOut) {
  Fill({{"a", 7}, {"b", 7}, {"c", 8}});
  TRestructureDefinition d = SameAs(ItemTable());
  d.Fields[0] = MakeField(1, "ID", etInteger);  // no longer auto-increment: a copy of the row id
  // The primary index moves from the row id to Count, where the value 7 occurs twice. Changing the
  // index fields alone would take the index path; the changed field types make it a full rebuild,
  // so the duplicate is left out during the copy.
  d.Indexes[0] = MakeIndex("", {3});
  d.Fields[2].Type = etSmallInt;
  std::vector<TLoss> heard;
  Restructure(d, &heard);
  // The primary index has an empty name, so the handler gets "Primary" as its context. Secondary
  // indexes are reported by their own names.
  EXPECT_EQ(heard, (std::vector<TLoss>{{dlcKeyViolation, "Primary"}}));
  auto table = OpenTable(path);
  EXPECT_EQ(ReadForward(*table).size(), 2u);
}

TEST_F(RestructureTest, ProgressReportsEveryOldSlot) {
  const auto ids = Fill({{"a", 1}, {"b", 2}, {"c", 3}});
  {
    auto table = OpenTable(path, {.Exclusive = true});
    DeleteItem(*table, ids[1]);
  }
  TRestructureDefinition d = SameAs(ItemTable());
  d.Fields[2].Type = etSmallInt;
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full rebuild" : "index rebuild");
    // The table on disk already has the small integer from the first pass, and d keeps that
    // change. The index option is therefore the only difference left, which selects the index
    // path.
    if (!full) d.Indexes[1].CaseInsensitive = true;
    std::vector<std::pair<uint32_t, uint16_t>> progress;
    // The handler holds a reference to the vector of this pass, so it has to be set again in each
    // pass. The old one would refer to a vector that no longer exists.
    d.OnProgress = [&](uint32_t slot, uint16_t percent) { progress.emplace_back(slot, percent); };
    d.NoBackups = true;
    Restructure(d);
    // The percentage is rounded to the nearest whole number: one slot of three is 33 and two of
    // three are 67. Slot 2 is deleted but still reported, since progress counts slots and not
    // records.
    const std::vector<std::pair<uint32_t, uint16_t>> expected =
        full ? std::vector<std::pair<uint32_t, uint16_t>>{{1, 33}, {2, 67}, {3, 100}}
             : std::vector<std::pair<uint32_t, uint16_t>>{{1, 50}, {2, 100}};  // the rebuilt table has 2 slots
    EXPECT_EQ(progress, expected);
  }
}

TEST_F(RestructureTest, RestructuringTwiceReplacesTheEarlierBackups) {
  Fill(kThree);
  TRestructureDefinition d = SameAs(ItemTable());
  d.Fields[2].Type = etSmallInt;
  Restructure(d);
  const auto between = Contents();
  // Changing the type back makes the definition differ from the table again, so the second run is
  // also a full rebuild and writes its own backups. Its old files are the ones in the snapshot
  // taken between the runs.
  d.Fields[2].Type = etInteger;
  Restructure(d);
  EXPECT_EQ(ReadAll(dir.File("Items.DBK")), between.at("Items.DAT"));
  EXPECT_EQ(ReadAll(dir.File("Items.IBK")), between.at("Items.IDX"));
  EXPECT_EQ(ReadAll(dir.File("Items.BBK")), between.at("Items.BLB"));
  EXPECT_EQ(Files().size(), 6u);
  EXPECT_EQ(Items().at(3), kThree[2]);
}

TEST_F(RestructureTest, WithoutBackupsOnlyTheTablesFilesRemain) {
  Fill(kThree);
  TRestructureDefinition d = SameAs(ItemTable());
  d.Fields.pop_back();  // the memo goes, and with it the BLOB file
  d.NoBackups = true;
  std::vector<TLoss> heard;
  Restructure(d, &heard, [](bool&, bool& stop) { stop = true; });
  // "alpha" brings the first question and silences the rest. All three records remain, and the
  // table no longer has a BLOB file.
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(Files(), (std::set<std::string>{"Items.DAT", "Items.IDX"}));
  auto table = OpenTable(path);
  EXPECT_EQ(ReadForward(*table).size(), 3u);
}

TEST_F(RestructureTest, EncryptionIsAddedAndRemovedWithThePasswordOnlyForTheRun) {
  Fill(kThree);
  TRestructureDefinition d = SameAs(ItemTable());
  d.Encrypted = true;
  d.Password = "secret";
  d.NoBackups = true;
  Restructure(d);
  // The run needs the password to work on the encrypted table but does not leave it in the
  // session. Opening the table afterwards therefore fails until the password is added by hand.
  EXPECT_FALSE(GetCurrentSession().Passwords.HasPassword("secret"));
  EXPECT_EQ(CodeOf([&] { OpenTable(path); }), errPasswordRequired);
  GetCurrentSession().Passwords.AddPassword("secret");
  EXPECT_EQ(Items().at(1), kThree[0]);
  EXPECT_TRUE(OpenTable(path)->Header().Encrypted);

  d.Encrypted = false;
  // With the password cleared in the definition, the session is the only place that still has the
  // one the old files were encrypted with. It was added above and is removed only after this run.
  d.Password.clear();
  Restructure(d);
  // Removed before the table is opened, so the open succeeds only if the table really is no longer
  // encrypted.
  GetCurrentSession().Passwords.RemoveAllPasswords();
  auto table = OpenTable(path);
  EXPECT_FALSE(table->Header().Encrypted);
  EXPECT_EQ(ReadItems(*table).at(3), kThree[2]);
}

TEST_F(RestructureTest, AnInMemoryTableIsRebuiltInMemoryWithoutBackups) {
  const std::string name = "mem/Items.DAT";
  const auto onDisk = Contents();
  {
    // This object ends with the block, while the table in memory stays in the session's list. The
    // second object below finds it again by name, and the restructure gets a table that nobody has
    // open.
    TDataFile file;
    file.SetFileName(name);
    file.SetInMemory(true);
    file.SetExclusive(true);
    file.CreateTable(ItemTable());
    file.OpenFile();
    for (const TItem& item : kThree) InsertItem(file, item);
  }
  TRestructureDefinition d = SameAs(ItemTable());
  d.Fields[1].Size = 3;
  TDataFile file;
  file.SetFileName(name);
  file.SetInMemory(true);
  file.SetExclusive(true);
  EXPECT_EQ(RestructureTable(file, d).Path, TRestructurePath::FullRebuild);
  TMemoryFileList& memory = GetCurrentSession().MemoryFiles;
  // Backups were not switched off, yet none are made for a table in memory. The comparison at the
  // end shows that none were written to disk either.
  EXPECT_FALSE(memory.MemoryFileExists("mem/Items.DBK"));
  EXPECT_FALSE(memory.MemoryFileExists("mem/Items.IBK"));
  file.SetExclusive(false);
  file.OpenFile();
  const auto items = ReadItems(file);
  EXPECT_EQ(items.at(1), TItem("alp", 1, "first memo"));
  EXPECT_EQ(Contents(), onDisk);
}

// --- Index rebuild -----------------------------------------------------------------

TEST_F(RestructureTest, AUniqueIndexOverDuplicatesDeletesTheLaterOnesWhenContinued) {
  Fill({{"same", 1, "kept memo"}, {"other", 2}, {"same", 3, "deleted memo"}, {"same", 4}});
  TRestructureDefinition d = SameAs(ItemTable());
  d.Indexes[1].Unique = true;
  std::vector<TLoss> heard;
  TRestructureResult result = Restructure(d, &heard);
  EXPECT_EQ(result.Path, TRestructurePath::IndexRebuild);
  // "same" occurs in rows 1, 3 and 4. The first one met is kept and the two later ones are
  // deleted, so two records are lost and the memo of row 1 survives.
  EXPECT_EQ(result.RecordsLost, 2u);
  EXPECT_EQ(heard, (std::vector<TLoss>{{dlcKeyViolation, "ByName"}, {dlcKeyViolation, "ByName"}}));
  // Only the index file gets a backup on this path. The deletions are made in the data file
  // itself, so the deleted records are not kept in any backup.
  EXPECT_EQ(Files(), (std::set<std::string>{"Items.DAT", "Items.IDX", "Items.BLB", "Items.IBK"}));
  const auto items = Items();
  EXPECT_EQ(items, (std::map<int32_t, TItem>{{1, {"same", 1, "kept memo"}}, {2, {"other", 2}}}));
  ExpectConsistent(path, 64);
  // The deleted slots are reused, the duplicate refused.
  auto table = OpenTable(path, {.Exclusive = true});
  EXPECT_EQ(CodeOf([&] { InsertItem(*table, {"same", 5}); }), errDuplicateKey);
  InsertItem(*table, {"new", 5});
  // The refused "same" took no slot and "new" went into one that had been freed, so the table
  // still has its four slots.
  EXPECT_EQ(table->SlotCount(), 4u);
}

TEST_F(RestructureTest, DuplicatesAfterStopAskingAreDeletedWithoutAsking) {
  Fill({{"x", 1}, {"x", 2}, {"x", 3}});
  TRestructureDefinition d = SameAs(ItemTable());
  d.Indexes[1].Unique = true;
  d.NoBackups = true;
  std::vector<TLoss> heard;
  TRestructureResult result = Restructure(d, &heard, [](bool&, bool& stop) { stop = true; });
  EXPECT_EQ(heard.size(), 1u);
  // Silencing the handler on the first duplicate counts as consent to the rest: one question, but
  // two records deleted.
  EXPECT_EQ(result.RecordsLost, 2u);
  EXPECT_EQ(Items().size(), 1u);
  EXPECT_EQ(Files(), (std::set<std::string>{"Items.DAT", "Items.IDX", "Items.BLB"}));
  ExpectConsistent(path, 64);
}

TEST_F(RestructureTest, StoppingAnIndexRebuildPutsTheIndexFileBackFromItsCopy) {
  Fill({{"dup", 1}, {"a", 2}, {"dup", 3}, {"b", 4}, {"dup", 5}});
  const auto before = Contents();
  TRestructureDefinition d = SameAs(ItemTable());
  d.Indexes[1].Unique = true;
  d.Indexes.push_back(MakeIndex("ByCount", {3}, true));
  std::vector<TLoss> heard;
  // The first duplicate is let go, the second stops the run.
  TRestructureResult result = Restructure(d, &heard, [&](bool& carryOn, bool&) { carryOn = heard.size() < 2; });
  EXPECT_FALSE(result.Completed);
  EXPECT_EQ(heard.size(), 2u);
  // The first duplicate had already been given up when the second stopped the run, and yet its
  // record must still be there. Deletions agreed to along the way may not reach the data file of a
  // run that is stopped.
  EXPECT_EQ(Contents(), before);
}

// The index file rebuilt from nothing but the records: its old bytes are
// never read, a duplicate in a unique index is deleted, and no backup is made.
TEST_F(RestructureTest, AnIndexFileOfGarbageIsRebuiltFromTheRecords) {
  Fill({{"same", 1, "kept memo"}, {"other", 2}, {"same", 3, "deleted memo"}, {"same", 4}});
  WriteAll(dir.File("Items.IDX"), std::vector<uint8_t>(3 * 4096 + 17, 0xA5));
  TIndexFileRebuild rebuild;
  // The index definitions have to come from the caller, since the old index file can no longer
  // supply them.
  rebuild.Indexes = ItemTable().Indexes;
  rebuild.Indexes[1].Unique = true;
  std::vector<TLoss> heard;
  // The handler leaves both answers as they come. As the run completes and deletes the duplicates,
  // the preset answer is to carry on.
  rebuild.OnDataLost = [&](TDataLossCause cause, const std::string& context, bool&, bool&) {
    heard.push_back({cause, context});
  };
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  const TRestructureResult result = RebuildIndexFile(file, rebuild);
  EXPECT_TRUE(result.Completed);
  // These are slot numbers, not row ids. Here they happen to be equal, because the table was
  // filled without gaps.
  EXPECT_EQ(result.DeletedSlots, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(heard, (std::vector<TLoss>{{dlcKeyViolation, "ByName"}, {dlcKeyViolation, "ByName"}}));
  EXPECT_EQ(Items(), (std::map<int32_t, TItem>{{1, {"same", 1, "kept memo"}}, {2, {"other", 2}}}));
  EXPECT_EQ(Files(), (std::set<std::string>{"Items.DAT", "Items.IDX", "Items.BLB"}));
  ExpectConsistent(path, 64);
  auto table = OpenTable(path);
  EXPECT_EQ(table->IndexFile().RecordCount(), 2);
  EXPECT_TRUE(table->IndexFile().IsUniqueIndex(1));
}

TEST_F(RestructureTest, AnIndexFileRebuildNeedsAClosedExclusiveTable) {
  TIndexFileRebuild rebuild;
  rebuild.Indexes = ItemTable().Indexes;
  const auto before = Contents();
  TDataFile shared;
  // Exclusive use is left unset, and that is the only thing wrong with this object. The second one
  // has it set but is already open, so each object meets exactly one refusal.
  shared.SetFileName(path);
  EXPECT_EQ(CodeOf([&] { RebuildIndexFile(shared, rebuild); }), errMustBeExclusive);
  TDataFile open;
  open.SetFileName(path);
  open.SetExclusive(true);
  open.OpenFile();
  EXPECT_EQ(CodeOf([&] { RebuildIndexFile(open, rebuild); }), errFileInUse);
  // Closed before the snapshot, because this object holds the table exclusively while it is open.
  open.CloseFile();
  EXPECT_EQ(Contents(), before);
}

TEST_F(RestructureTest, AddingAndDroppingSecondaryIndexesKeepsTheOthers) {
  Fill(kThree);
  TRestructureDefinition d = SameAs(ItemTable());
  d.Indexes[1].Name = "ByCount";  // the name moves to an index on Count
  d.Indexes[1].FieldNumbers[0] = 3;
  // The old index on Name comes back under its old name but in another place, while its former
  // place now describes an index on Count. Neither the name nor the position alone tells which old
  // index data can be kept.
  d.Indexes.push_back(MakeIndex("ByName", {2}));
  d.Indexes.push_back(MakeIndex("Both", {3, 2}, true));
  ASSERT_EQ(Restructure(d).Path, TRestructurePath::IndexRebuild);
  ExpectConsistent(path, 64);
  d.Indexes.erase(d.Indexes.begin() + 1);
  d.NoBackups = true;
  ASSERT_EQ(Restructure(d).Path, TRestructurePath::IndexRebuild);
  // The first run left an index backup. The second one runs without backups, and the earlier file
  // must not stay behind, as it would no longer match the table.
  EXPECT_FALSE(std::filesystem::exists(dir.File("Items.IBK")));
  auto table = OpenTable(path);
  // The primary index is not counted. After the erase the definition holds it together with ByName
  // and Both, and the count is 2.
  EXPECT_EQ(table->IndexFile().GetIndexCount(), 2);
  table->SelectIndexByName("Both");
  EXPECT_EQ(ReadForward(*table).size(), 3u);
  table->CloseFile();
  ExpectConsistent(path, 64);
}

TEST_F(RestructureTest, AnIndexFileThatFailsEndsTheRunWithItsCopyPutBack) {
  Fill(kThree);
  // A free page named past the end of the file for the slot the new index
  // takes: the first key added there meets damage.
  {
    std::vector<uint8_t> index = ReadAll(dir.File("Items.IDX"));
    // The position works out to 14 + 240 + 90 = 344, inside the entry of the third index. The
    // primary index and ByName hold the first two entries, so their data stays usable and the
    // damage shows only when ByCount is built.
    PutU32(index.data() + 14 + 120 * 2 + 90, 4096 * 50);
    WriteAll(dir.File("Items.IDX"), index);
  }
  // Taken after the damage was written, so the comparison at the end expects the damaged index
  // file back exactly, not a repaired one.
  const auto before = Contents();
  TRestructureDefinition d = SameAs(ItemTable());
  d.Indexes.push_back(MakeIndex("ByCount", {3}));
  std::vector<TLoss> heard;
  const uint16_t code = CodeOf([&] { Restructure(d, &heard); });
  EXPECT_EQ(code, errIndexBuffersCorrupt);
  // The handler is told which index failed, but it has no say in the matter. It leaves the answer
  // at carry on, and the error still ends the run.
  EXPECT_EQ(heard, (std::vector<TLoss>{{dlcOtherFailure, "ByCount"}}));
  EXPECT_EQ(Contents(), before);
}

// --- Failures of the file exchange --------------------------------------------------

TEST_F(RestructureTest, AFailedRenameInTheExchangeIsUndone) {
  Fill(kThree);
  const auto before = Contents();
  // Three old files go aside, then three new ones take their names.
  for (int failing = 1; failing <= 6; ++failing) {
    SCOPED_TRACE(failing);
    TRestructureDefinition d = SameAs(ItemTable());
    d.Fields[1].Size = 5;
    int renames = 0;
    d.OnFileStep = [&](const std::string& step) {
      // Only renames are counted, because the second condition is not evaluated for other steps.
      // The equality holds once per run, so the renames that undo the exchange get through.
      if (step.rfind("rename", 0) == 0 && ++renames == failing) RaiseEngineError(errUnknownOSError, "injected");
    };
    EXPECT_EQ(CodeOf([&] { Restructure(d); }), errUnknownOSError);
    // Undoing the exchange also renames files and reports those steps here, so the count can go
    // beyond the one that failed.
    EXPECT_GE(renames, failing);
    // Each pass needs the table as the first one found it, so this check also guards the starting
    // point of the next pass.
    EXPECT_EQ(Contents(), before);
  }
}

TEST_F(RestructureTest, AnExchangeThatCannotBeUndoneSaysWhereTheOriginalIs) {
  Fill(kThree);
  const auto before = Contents();
  TRestructureDefinition d = SameAs(ItemTable());
  d.Fields[1].Size = 5;
  std::vector<std::string> steps;
  d.OnFileStep = [&](const std::string& step) {
    steps.push_back(step);
    // The new index file cannot take the table's name, and the old data file
    // cannot come back from its backup.
    const bool newIndexIn =
        step.find("rename") == 0 && step.find(".IDX to " + dir.File("Items.IDX")) != std::string::npos;
    // This is the step that undoes the first rename. The index condition above asks for a source
    // ending in .IDX, so it matches the new file going in but not the old one coming back from
    // Items.IBK, which is let through.
    const bool oldDataBack = step == "rename " + dir.File("Items.DBK") + " to " + dir.File("Items.DAT");
    if (newIndexIn || oldDataBack) RaiseEngineError(errUnknownOSError, "injected");
  };
  try {
    Restructure(d);
    FAIL() << "the restructure succeeded";
  } catch (const ERestructureFilesError& e) {
    EXPECT_EQ(e.State(), ERestructureFilesError::TState::OriginalInOtherFiles);
    // The error keeps the code of the failure that started the trouble, and the state adds how far
    // the files could be put back.
    EXPECT_EQ(e.ErrorCode(), errUnknownOSError);
    EXPECT_NE(std::string(e.what()).find(dir.File("Items.DAT") + " is in " + dir.File("Items.DBK")), std::string::npos)
        << e.what();
  }
  // Nothing of the original is lost: the data sits in its backup, the index
  // and BLOB files are back, and no temporary file remains.
  EXPECT_EQ(ReadAll(dir.File("Items.DBK")), before.at("Items.DAT"));
  EXPECT_EQ(ReadAll(dir.File("Items.IDX")), before.at("Items.IDX"));
  EXPECT_EQ(ReadAll(dir.File("Items.BLB")), before.at("Items.BLB"));
  // Nothing is left under the name Items.DAT. A new data file that stayed there would look like
  // the table while the original sits in the backup.
  EXPECT_EQ(Files(), (std::set<std::string>{"Items.DBK", "Items.IDX", "Items.BLB"}));
}

TEST_F(RestructureTest, OldFilesThatCannotBeErasedAfterwardsAreNamed) {
  Fill(kThree);
  TRestructureDefinition d = SameAs(ItemTable());
  d.Fields[1].Size = 5;
  d.NoBackups = true;
  d.OnFileStep = [](const std::string& step) {
    // With backups off, the old files are put aside for the exchange and erased at the end. Only
    // the erasing of an index file fails here, after the new files have taken their names.
    if (step.rfind("erase", 0) == 0 && step.find(".IDX") != std::string::npos)
      RaiseEngineError(errDeleteFile, "injected");
  };
  try {
    Restructure(d);
    FAIL() << "the leftover went unreported";
  } catch (const ERestructureFilesError& e) {
    // The exception does not mean that the restructure failed. The new table is in place and
    // readable, as the checks below show, and only an old file is left over.
    EXPECT_EQ(e.State(), ERestructureFilesError::TState::RestructuredWithLeftovers);
  }
  EXPECT_EQ(Files().size(), 4u);  // the table's three files and the old index file
  EXPECT_EQ(Items().at(1), TItem("alpha", 1, "first memo"));
}

TEST_F(RestructureTest, AFailingCopyOfTheIndexFileStopsAnIndexRebuildBeforeAnyChange) {
  Fill(kThree);
  const auto before = Contents();
  TRestructureDefinition d = SameAs(ItemTable());
  d.Indexes[1].Unique = true;
  d.OnFileStep = [](const std::string& step) {
    // The index path starts by copying the index file, the copy it would need to undo its work. If
    // that copy cannot be made, the run has to end there, with no partial copy left either.
    if (step.rfind("copy", 0) == 0) RaiseEngineError(errWriteFile, "injected");
  };
  EXPECT_EQ(CodeOf([&] { Restructure(d); }), errWriteFile);
  EXPECT_EQ(Contents(), before);
}

// --- Value conversions ------------------------------------------------------------

TFieldDescriptor Validated(TFieldDescriptor field) {
  // Sends a single field through the same validation as the fields of a table, so the conversions
  // work with descriptors in the form that validation returns.
  return TDataFile::ValidateFieldDescriptors(std::vector<TFieldDescriptor>{field}, 0, 0)[0];
}

// Runs ConvertFieldValue directly, without a table. The expected values fix the rules of the
// conversion: which digits are rounded, which bits are cut off, and how dates and amounts of money
// are written.
TEST(RestructureValues, EveryListedPairConverts) {
  // These settings write dates as month/day/year, times on a twelve-hour clock and negative
  // amounts in parentheses. The expected texts below depend on it.
  const TFormatSettings s = BuildFormatSettings(0, 0);
  const int32_t day = EncodeDate(2001, 2, 3);
  const int32_t ms = EncodeTime(13, 4, 5, 0);
  // Time stamps count in milliseconds, so midnight of a day is day * 86400000. Such a stamp is
  // written as a date alone, while this one, at 13:04:05, is written with its time.
  const double stamp = EncodeTimeStamp(day, ms);
  using V = TFieldValue;
  const struct {
    uint8_t from;
    // BCD values are given in ten-thousandths, so 25000 means 2.5 and a Boolean true becomes
    // 10000.
    V value;
    uint8_t to;
    // The length of a text or byte field, but the number of decimals when the target is BCD. With
    // 2 decimals, 1.2345 is stored as 12300.
    uint8_t size;
    // Integers too large for the target keep their low 16 bits: 70000 - 65536 gives 4464. Halves
    // go to the even neighbour when a number becomes an integer, so 2.5 gives 2 and 3.5 gives 4,
    // but 1.005 with two decimals goes up to 1.01. A long word is not converted to a float by
    // value; its bytes are copied and filled up with zeros.
    V expected;
  } cases[] = {
      {etString, V::FromString("2/3/2001"), etDate, 0, V::FromDate(day)},
      {etString, V::FromString("1:04:05 PM"), etTime, 0, V::FromTime(ms)},
      {etString, V::FromString("2/3/2001 13:04:05"), etTimeStamp, 0, V::FromTimeStamp(stamp)},
      {etString, V::FromString("true"), etBoolean, 0, V::FromBoolean(true)},
      {etString, V::FromString("False"), etBoolean, 0, V::FromBoolean(false)},
      {etString, V::FromString("70000"), etSmallInt, 0, V::FromSmallInt(4464)},
      {etString, V::FromString("-1"), etWord, 0, V::FromWord(65535)},
      {etString, V::FromString("123456"), etInteger, 0, V::FromInteger(123456)},
      {etString, V::FromString("2.5"), etFloat, 0, V::FromFloat(2.5)},
      {etString, V::FromString("1.23456"), etBCD, 2, V::FromBCD(12300)},
      {etString, V::FromString("abcdef"), etBytes, 3, V::FromString("abc")},
      {etString, V::FromString("abcdef"), etString, 4, V::FromString("abcd")},
      {etDate, V::FromDate(day), etString, 20, V::FromString("2/3/2001")},
      {etDate, V::FromDate(day), etTimeStamp, 0, V::FromTimeStamp(day * 86400000.0)},
      {etDate, V::FromDate(day), etBytes, 2,
       V::FromBytes(std::vector<uint8_t>{static_cast<uint8_t>(day), static_cast<uint8_t>(day >> 8)})},
      {etBoolean, V::FromBoolean(true), etString, 10, V::FromString("True")},
      {etBoolean, V::FromBoolean(false), etString, 10, V::FromString("False")},
      {etBoolean, V::FromBoolean(true), etSmallInt, 0, V::FromSmallInt(1)},
      {etBoolean, V::FromBoolean(true), etInteger, 0, V::FromInteger(1)},
      {etBoolean, V::FromBoolean(true), etWord, 0, V::FromWord(1)},
      {etBoolean, V::FromBoolean(true), etBCD, 0, V::FromBCD(10000)},
      {etSmallInt, V::FromSmallInt(-5), etString, 10, V::FromString("-5")},
      {etSmallInt, V::FromSmallInt(2), etBoolean, 0, V::FromBoolean(true)},
      {etSmallInt, V::FromSmallInt(0), etBoolean, 0, V::FromBoolean(false)},
      {etSmallInt, V::FromSmallInt(-5), etInteger, 0, V::FromInteger(-5)},
      {etSmallInt, V::FromSmallInt(-5), etFloat, 0, V::FromFloat(-5)},
      {etSmallInt, V::FromSmallInt(-5), etBCD, 0, V::FromBCD(-50000)},
      {etSmallInt, V::FromSmallInt(-1), etWord, 0, V::FromWord(65535)},
      {etInteger, V::FromInteger(70000), etSmallInt, 0, V::FromSmallInt(4464)},
      {etInteger, V::FromInteger(70000), etWord, 0, V::FromWord(4464)},
      {etInteger, V::FromInteger(42), etString, 10, V::FromString("42")},
      {etInteger, V::FromInteger(42), etFloat, 0, V::FromFloat(42)},
      {etInteger, V::FromInteger(42), etBCD, 0, V::FromBCD(420000)},
      {etFloat, V::FromFloat(2.5), etInteger, 0, V::FromInteger(2)},
      {etFloat, V::FromFloat(3.5), etSmallInt, 0, V::FromSmallInt(4)},
      {etFloat, V::FromFloat(-2.5), etInteger, 0, V::FromInteger(-2)},
      {etFloat, V::FromFloat(65537.4), etWord, 0, V::FromWord(1)},
      {etFloat, V::FromFloat(0.1), etString, 20, V::FromString("0.1")},
      {etFloat, V::FromFloat(1e20), etString, 20, V::FromString("1E20")},
      {etFloat, V::FromFloat(1.005), etBCD, 2, V::FromBCD(10100)},
      {etBCD, V::FromBCD(12345678), etString, 20, V::FromString("$1,234.57")},
      {etBCD, V::FromBCD(-25000), etString, 20, V::FromString("($2.50)")},
      {etBCD, V::FromBCD(25000), etInteger, 0, V::FromInteger(2)},
      {etBCD, V::FromBCD(35000), etWord, 0, V::FromWord(4)},
      {etBCD, V::FromBCD(25000), etFloat, 0, V::FromFloat(2.5)},
      {etBCD, V::FromBCD(12345), etBCD, 2, V::FromBCD(12300)},
      {etTime, V::FromTime(ms), etString, 20, V::FromString("1:04:05 PM")},
      {etTime, V::FromTime(ms), etTimeStamp, 0, V::FromTimeStamp(EncodeTimeStamp(kDateTimeScaleOrigin, ms))},
      {etTimeStamp, V::FromTimeStamp(stamp), etString, 30, V::FromString("2/3/2001 1:04:05 PM")},
      {etTimeStamp, V::FromTimeStamp(day * 86400000.0), etString, 30, V::FromString("2/3/2001")},
      {etTimeStamp, V::FromTimeStamp(stamp), etDate, 0, V::FromDate(day)},
      {etTimeStamp, V::FromTimeStamp(stamp), etTime, 0, V::FromTime(ms)},
      {etWord, V::FromWord(65535), etSmallInt, 0, V::FromSmallInt(-1)},
      {etWord, V::FromWord(7), etBoolean, 0, V::FromBoolean(true)},
      {etWord, V::FromWord(65535), etInteger, 0, V::FromInteger(65535)},
      {etWord, V::FromWord(7), etString, 5, V::FromString("7")},
      {etWord, V::FromWord(7), etBCD, 0, V::FromBCD(70000)},
      {etLongWord, V::FromLongWord(0x01020304), etSmallInt, 0, V::FromSmallInt(0x0304)},
      {etLongWord, V::FromLongWord(0x01020304), etFloat, 0, V::FromBytes(std::vector<uint8_t>{4, 3, 2, 1, 0, 0, 0, 0})},
      {etBytes, V::FromString("abcd"), etBytes, 2, V::FromString("ab")},
      {etBytes, V::FromString("ab"), etBytes, 4, V::FromBytes(std::vector<uint8_t>{'a', 'b', 0, 0})},
  };
  for (const auto& c : cases) {
    // The types are stored as uint8_t, which a stream would print as characters. The casts make
    // the trace show numbers.
    SCOPED_TRACE(testing::Message() << int(c.from) << " -> " << int(c.to));
    const TFieldDescriptor from =
        Validated(MakeField(1, "F", c.from, c.from == etString || c.from == etBytes ? 20 : 0));
    TFieldDescriptor to = MakeField(1, "G", c.to, c.to == etBCD ? 0 : c.size);
    // For BCD the size column of the case holds the scale, so it is moved there and the size stays
    // 0. This has to happen before the validation, which returns the descriptor that is used.
    to.Scale = c.to == etBCD ? c.size : 0;
    to = Validated(to);
    TFieldValue result;
    // Stops the test at the first pair that does not convert, since the result would have nothing
    // to compare.
    ASSERT_TRUE(ConvertFieldValue(from, c.value, to, s, result));
    EXPECT_EQ(result, c.expected);
  }
}

TEST(RestructureValues, UnlistedPairsAndTextsThatDoNotParseFail) {
  const TFormatSettings s = BuildFormatSettings(0, 0);
  using V = TFieldValue;
  // Text is parsed as a 32-bit integer before it is narrowed, so "9999999999" fails although
  // "70000" fits a small integer by wrapping. Only "true" and "false" read as Boolean, and a comma
  // is not taken as the decimal point. Small integers and words convert to Boolean, but integers
  // do not.
  const struct {
    uint8_t from;
    V value;
    uint8_t to;
  } cases[] = {
      {etString, V::FromString("soon"), etDate},
      {etString, V::FromString("25:00"), etTime},
      {etString, V::FromString("yes"), etBoolean},
      {etString, V::FromString("12a"), etInteger},
      {etString, V::FromString("9999999999"), etInteger},
      {etString, V::FromString("x"), etFloat},
      {etString, V::FromString("1,5"), etBCD},
      {etString, V::FromString("a"), etVarBytes},
      {etString, V::FromString("a"), etLongWord},
      {etInteger, V::FromInteger(1), etBoolean},
      {etInteger, V::FromInteger(1), etDate},
      {etDate, V::FromDate(5), etTime},
      {etDate, V::FromDate(5), etInteger},
      {etTime, V::FromTime(5), etDate},
      {etBoolean, V::FromBoolean(true), etFloat},
      {etFloat, V::FromFloat(1e300), etInteger},
      {etFloat, V::FromFloat(1e300), etBCD},
      {etBCD, V::FromBCD(1), etBoolean},
      {etTimeStamp, V::FromTimeStamp(1), etInteger},
      {etWord, V::FromWord(1), etTime},
      {etBytes, V::FromString("abcd"), etBlob},
      {etInteger, V::FromInteger(1), etBlob},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.from) << " -> " << int(c.to));
    const TFieldDescriptor from =
        Validated(MakeField(1, "F", c.from, c.from == etString || c.from == etBytes ? 20 : 0));
    // A variable byte field gets a size of 10, so the target itself is valid and the failure comes
    // from the conversion.
    const TFieldDescriptor to = Validated(MakeField(1, "G", c.to, c.to == etVarBytes ? 10 : 0));
    TFieldValue result;
    EXPECT_FALSE(ConvertFieldValue(from, c.value, to, s, result));
  }
}

}  // namespace
}  // namespace kelmar
