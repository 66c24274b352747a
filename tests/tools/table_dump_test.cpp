// kbtool dump and info: every field type in its JSON form, nulls, deleted
// records left out, slot order, code-page conversion, the text form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tools_test_support.h"

namespace kbtool {
namespace {

using namespace testing_tools;
using kelmar::TFieldValue;

// One field of each type that holds a value, and an auto-increment.
kelmar::TTableDefinition AllTypes() {
  using namespace kelmar;
  TTableDefinition d;
  d.Fields = {Field(1, "Key", etInteger, 0, estAutoInc),
              Field(2, "Text", etString, 20),
              Field(3, "Day", etDate),
              Field(4, "Flag", etBoolean),
              Field(5, "Small", etSmallInt),
              Field(6, "Whole", etInteger),
              Field(7, "Real", etFloat),
              Field(8, "Money", etBCD),
              Field(9, "Raw", etBytes, 3),
              Field(10, "Clock", etTime),
              Field(11, "Moment", etTimeStamp),
              Field(12, "Count", etWord),
              Field(13, "Big", etLongWord),
              Field(14, "Ext", etExtended),
              Field(15, "Var", etVarBytes, 6),
              Field(16, "Memo", etBlob, 0, estMemo)};
  // Vector positions run one behind field numbers, so Fields[7] is field 8, Money. With a scale of
  // 4, the stored integer 123400 reads as 12.3400.
  d.Fields[7].Scale = 4;
  // Slot 0 is the unnamed unique index on Key, which SetUp searches by its number; ByText takes
  // slot 1.
  d.Indexes = {Index("", {1}, true), Index("ByText", {2})};
  return d;
}

// gtest builds a new fixture for each test, so the test that cuts the data file short cannot
// disturb the others.
class DumpTest : public ::testing::Test {
 protected:
  // Inserts three records and deletes the second, which leaves slots 1 and 3 active with a gap
  // between them. The counts, slots and row ids the tests expect all follow from this.
  void SetUp() override {
    CreateTable(Path(), AllTypes());
    auto table = OpenTable(Path(), true);
    const int32_t day = kelmar::EncodeDate(2024, 2, 29);
    const int32_t ms = kelmar::EncodeTime(13, 45, 30, 250);
    // Text is in the table's code page: byte E9 is an e with an acute accent and byte 80 the euro
    // sign, and the JSON must give both as UTF-8. Var begins with its length in two bytes, low
    // byte first, so 2, 0 makes CA FE the value and leaves the last two zeros out. Whole is the
    // smallest 32-bit integer, written as a subtraction because 2147483648 does not fit an int.
    TValues full = {
        {2, TFieldValue::FromString("Caf\xE9 \x80 \"q\"")},
        {3, TFieldValue::FromDate(day)},
        {4, TFieldValue::FromBoolean(true)},
        {5, TFieldValue::FromSmallInt(-12)},
        {6, TFieldValue::FromInteger(-2147483647 - 1)},
        {7, TFieldValue::FromFloat(0.1)},
        {8, TFieldValue::FromBCD(123400)},
        {9, TFieldValue::FromBytes(std::vector<uint8_t>{0xAB, 0x00, 0x1F})},
        {10, TFieldValue::FromTime(ms)},
        {11, TFieldValue::FromTimeStamp(kelmar::EncodeTimeStamp(day, ms))},
        {12, TFieldValue::FromWord(65535)},
        {13, TFieldValue::FromLongWord(4000000000u)},
        {14, TFieldValue::FromExtended({1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF})},
        {15, TFieldValue::FromBytes(std::vector<uint8_t>{2, 0, 0xCA, 0xFE, 0, 0})},
    };
    InsertRecord(*table, full, {{16, std::string("\x01\x02hello", 7)}});
    InsertRecord(*table, {{2, TFieldValue::FromString("doomed")}});
    // Only Money is set, so the other fields stay null, except Key, which the engine numbers 3.
    // The negative amount is below one unit, so its text form needs both the sign and a leading
    // zero.
    InsertRecord(*table, {{8, TFieldValue::FromBCD(-5000)}});
    table->SelectIndexByNumber(0);
    std::vector<uint8_t> probe(table->GetRecordSize(), 0);
    // The probe is laid out like a record, with the Key value at offset 5; the value 2 finds the
    // doomed record.
    kelmar::PutI32(probe.data() + 5, 2);
    // DeleteRecord acts on the record found here. A fatal failure in SetUp also keeps gtest from
    // running the test body on a table of the wrong shape.
    ASSERT_TRUE(table->FindKey(probe, 0, false));
    table->DeleteRecord(false);
    table->CloseFile();
  }
  std::string Path() const { return dir_.File("Types.DAT"); }

  testing_support::TempDir dir_;
};

TEST_F(DumpTest, JsonHoldsStructureAndEveryTypeInItsForm) {
  const TRun run = Kbtool({"dump", "--json", Path()});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const TJson doc = ParseJson(run.Out);

  const TJson& fields = doc["fields"];
  // Fatal, because the checks below index up to fields[15].
  ASSERT_EQ(fields.Items.size(), 16u);
  EXPECT_EQ(fields[0]["name"].Text, "Key");
  EXPECT_EQ(fields[0]["subtype"].Integer(), kelmar::estAutoInc);
  EXPECT_EQ(fields[1]["type"].Integer(), kelmar::etString);
  EXPECT_EQ(fields[1]["size"].Integer(), 20);
  EXPECT_FALSE(fields[1]["required"].BooleanValue);
  EXPECT_EQ(fields[15]["number"].Integer(), 16);

  const TJson& indexes = doc["indexes"];
  ASSERT_EQ(indexes.Items.size(), 2u) << "the system index is the engine's own";
  EXPECT_EQ(indexes[0]["slot"].Integer(), 0);
  EXPECT_EQ(indexes[0]["name"].Text, "");
  EXPECT_TRUE(indexes[0]["unique"].BooleanValue);
  EXPECT_EQ(indexes[1]["name"].Text, "ByText");
  EXPECT_EQ(indexes[1]["fields"][0].Integer(), 2);
  EXPECT_FALSE(indexes[1]["unique"].BooleanValue);
  EXPECT_EQ(indexes[1]["compression"].Integer(), 0);

  const TJson& records = doc["records"];
  // Slots are not renumbered over the gap: the second record listed still has slot 3 and row id 3.
  ASSERT_EQ(records.Items.size(), 2u) << "the deleted record is left out";
  EXPECT_EQ(records[0]["slot"].Integer(), 1);
  EXPECT_EQ(records[1]["slot"].Integer(), 3);
  EXPECT_EQ(records[1]["rowId"].Integer(), 3);

  const TJson& v = records[0]["values"];
  // Kind is compared along with Text, because a number and a string can have the same text: Count
  // must be a JSON number, while Money is a string that keeps its trailing zeros.
  struct Expected {
    const char* Field;
    TJson::TKind Kind;
    const char* Text;
  };
  // Flag and Memo are missing here because they are checked below, one through BooleanValue and
  // the other after decoding its base64.
  for (const Expected& e : std::vector<Expected>{
           {"Key", TJson::Number, "1"},
           {"Text", TJson::String, "Caf\xC3\xA9 \xE2\x82\xAC \"q\""},
           {"Day", TJson::String, "2024-02-29"},
           {"Small", TJson::Number, "-12"},
           {"Whole", TJson::Number, "-2147483648"},
           {"Real", TJson::Number, "0.1"},
           {"Money", TJson::String, "12.3400"},
           {"Raw", TJson::String, "ab001f"},
           {"Clock", TJson::String, "13:45:30.250"},
           {"Moment", TJson::String, "2024-02-29T13:45:30.250"},
           {"Count", TJson::Number, "65535"},
           {"Big", TJson::Number, "4000000000"},
           {"Ext", TJson::String, "010203040506070809ff"},
           {"Var", TJson::String, "cafe"},
       }) {
    EXPECT_EQ(v[e.Field].Kind, e.Kind) << e.Field;
    EXPECT_EQ(v[e.Field].Text, e.Text) << e.Field;
  }
  EXPECT_EQ(v["Flag"].Kind, TJson::Boolean);
  EXPECT_TRUE(v["Flag"].BooleanValue);
  const std::vector<uint8_t> memo = DecodeBase64(v["Memo"].Text);
  EXPECT_EQ(std::string(memo.begin(), memo.end()), std::string("\x01\x02hello", 7));

  const TJson& nulls = records[1]["values"];
  for (const char* field : {"Text", "Day", "Flag", "Whole", "Real", "Raw", "Moment", "Ext", "Var", "Memo"})
    EXPECT_EQ(nulls[field].Kind, TJson::Null) << field;
  // -5000 at scale 4.
  EXPECT_EQ(nulls["Money"].Text, "-0.5000");
  EXPECT_EQ(nulls["Key"].Text, "3") << "an auto-increment field is never null";
}

TEST_F(DumpTest, TextFormListsFieldsIndexesAndRecords) {
  const TRun run = Kbtool({"dump", Path()});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const std::vector<std::string> lines = Lines(run.Out);
  EXPECT_TRUE(AnyLineHas(lines, "  2  Text  type 1  subtype 0  size 20"));
  EXPECT_TRUE(AnyLineHas(lines, "  1  ByText  fields 2"));
  EXPECT_TRUE(AnyLineHas(lines, "Records (2):"));
  EXPECT_TRUE(AnyLineHas(lines, "  slot 3  row id 3"));
  // The text form gives only the length of a memo, where the JSON form carries its content.
  EXPECT_TRUE(AnyLineHas(lines, "    Memo = <7 bytes>"));
  EXPECT_TRUE(AnyLineHas(lines, "    Money = \"-0.5000\""));
}

TEST_F(DumpTest, InfoShowsHeaderCountsSizesAndCaches) {
  const TRun run = Kbtool({"info", Path()});
  ASSERT_EQ(run.Code, 0) << run.Err;
  const std::vector<std::string> lines = Lines(run.Out);
  // Three slots were used, so the next record number is 4 although two records are active. Index
  // 31 is the system index that dump leaves out.
  for (const char* part :
       {"format version            3", "fields                    16", "next record number        4",
        "active records            2", "deleted slots             1", "BLOB block size           512",
        "31  Sys Deleted  key 5", "record cache", "BLOB block cache          511 blocks"})
    EXPECT_TRUE(AnyLineHas(lines, part)) << part << "\n" << run.Out;
}

TEST_F(DumpTest, ADamagedTableGivesTheEnginesMessage) {
  std::vector<uint8_t> bytes = ReadFile(Path());
  // Five bytes less leave the last slot incomplete, which the engine refuses when it opens the
  // table.
  bytes.resize(bytes.size() - 5);
  WriteFile(Path(), bytes);
  for (const char* verb : {"dump", "info"}) {
    const TRun run = Kbtool({verb, Path()});
    EXPECT_EQ(run.Code, 1) << verb;
    EXPECT_NE(run.Err.find("KELMAR Engine Error # 8961"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "") << "nothing half-printed";
  }
}

}  // namespace
}  // namespace kbtool
