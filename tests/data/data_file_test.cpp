/*
 * Tests a table stored as a .DAT file with a .IDX file beside it and a .BLB file when it has BLOB
 * fields, from creation and opening to field access, encryption and header changes. Most tests
 * build a table through the fixture, often change its bytes on disk, then open it with a new
 * TDataFile and check values or the error code. The byte offsets used throughout rest on one
 * layout: a 127-byte header, then 768 bytes per field descriptor, then record slots of equal size.
 * Records are plain byte vectors that the tests own, and field calls read or write them in memory
 * without touching the file.
 */
#include "data_file.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_order.h"
#include "data_test_support.h"
#include "errors.h"
#include "field_text.h"
#include "scrambler.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using namespace testing_data;
using testing_support::TempDir;

// GoogleTest builds a new fixture for each test, so each one starts with its own directory and a
// freshly initialized engine. TearDown runs before the members are destroyed, so the engine is
// shut down while dir still exists.
class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeEngine(); }
  void TearDown() override { ShutdownEngine(); }

  std::string Path(const std::string& base = "T") const { return dir.File(base + ".DAT"); }

  // The local TDataFile ends with the call, so a test opens the new table through an object of its
  // own. Calling this again with the same base replaces the earlier table, which the damage test
  // relies on.
  void Create(const TTableDefinition& definition, const std::string& base = "T") {
    TDataFile file;
    file.SetFileName(Path(base));
    file.SetExclusive(true);
    file.CreateTable(definition);
  }

  // Appends one stored record (already scrambled when the table is
  // encrypted) and counts it in the header, as record operations would.
  void AppendRecord(const std::vector<uint8_t>& record, const std::string& base = "T") {
    // The whole file is read and written back, so the record lands right after the last slot.
    // Tests open the table afresh afterwards to see it.
    std::vector<uint8_t> bytes = ReadAll(Path(base));
    bytes.insert(bytes.end(), record.begin(), record.end());
    // Offset 13 holds the next record number, which is one more than the slot count. A new table
    // holds 1, so after one append it holds 2, meaning one slot. Without this step the slot area
    // would disagree with the header and opening would fail.
    PutI32(bytes.data() + 13, GetI32(bytes.data() + 13) + 1);
    WriteAll(Path(base), bytes);
  }

  // Overwrites bytes in place and keeps the file length. The offset counts from the start of the
  // file, and at() throws if a patch would run past the end.
  void Patch(size_t offset, std::initializer_list<uint8_t> values, const std::string& base = "T") {
    std::vector<uint8_t> bytes = ReadAll(Path(base));
    size_t at = offset;
    for (uint8_t v : values) bytes.at(at++) = v;
    WriteAll(Path(base), bytes);
  }

  // Opens with a temporary object and returns only the error code, errNone on success. No handle
  // outlives the call, so a test can rewrite the file and try again.
  uint16_t OpenCode(const std::string& base = "T") {
    return CodeOf([&] {
      TDataFile file;
      file.SetFileName(Path(base));
      file.OpenFile();
    });
  }

  TempDir dir;
};

// One field of every type, numbered by position; field 1 is the
// auto-increment key.
std::vector<TFieldDescriptor> EveryTypeFields() {
  std::vector<TFieldDescriptor> fields = {
      MakeField(1, "ID", etInteger, 0, estAutoInc),
      MakeField(2, "Text", etString, 20),
      MakeField(3, "Day", etDate),
      MakeField(4, "Memo", etBlob, 0, estMemo),
      MakeField(5, "Flag", etBoolean),
      MakeField(6, "Small", etSmallInt),
      MakeField(7, "Whole", etInteger),
      MakeField(8, "Real", etFloat),
      MakeField(9, "Money", etBCD),
      MakeField(10, "Raw", etBytes, 6),
      MakeField(11, "Clock", etTime),
      MakeField(12, "Stamp", etTimeStamp),
      MakeField(13, "Unsigned", etWord),
      MakeField(14, "Long", etLongWord),
      MakeField(15, "Wide", etExtended),
      MakeField(16, "Var", etVarBytes, 8),
      MakeField(17, "Cursor", etCursor),
      MakeField(18, "Large", etLargeInt),
      MakeField(19, "Adt", etADT),
      MakeField(20, "List", etArray),
      MakeField(21, "Ref", etReference),
      MakeField(22, "Nested", etDataSet),
  };
  // Index 8 is field 9, Money. BCD values are held in units of 1/10000, so its test value 1234500
  // is 123.45 and fits two places.
  fields[8].Scale = 2;
  return fields;
}

// A non-null value for each field of EveryTypeFields.
std::vector<TFieldValue> EveryTypeValues() {
  std::array<uint8_t, 10> extended = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};  // 1.0L
  // The zero bytes inside show that byte fields, unlike texts, do not end at the first zero.
  const uint8_t raw[6] = {1, 0, 2, 0, 3, 0xFF};
  // Fills all 8 declared bytes, padding included, so the value read back compares equal without
  // any trimming.
  const uint8_t var[8] = {3, 0, 'a', 'b', 'c', 0, 0, 0};
  // The order must match EveryTypeFields, because tests pair field n with values[n - 1]. The six
  // empty values at the end belong to types that store no data bytes: such a field takes one flag
  // byte in the record and still reads back as non-null. The BLOB reference is 512 and not 0,
  // since 0 would read back as null.
  return {
      TFieldValue::FromInteger(77),
      TFieldValue::FromString("Quillon"),
      TFieldValue::FromDate(EncodeDate(1999, 12, 31)),
      TFieldValue::FromBlob(512),
      TFieldValue::FromBoolean(true),
      TFieldValue::FromSmallInt(-12345),
      TFieldValue::FromInteger(-2000000000),
      TFieldValue::FromFloat(-2.5e-10),
      TFieldValue::FromBCD(1234500),
      TFieldValue::FromBytes(raw),
      TFieldValue::FromTime(EncodeTime(23, 59, 59, 999)),
      TFieldValue::FromTimeStamp(EncodeTimeStamp(EncodeDate(2024, 2, 29), EncodeTime(12, 0, 0, 1))),
      TFieldValue::FromWord(65535),
      TFieldValue::FromLongWord(4000000000u),
      TFieldValue::FromExtended(extended),
      TFieldValue::FromBytes(var),
      TFieldValue(),
      TFieldValue(),
      TFieldValue(),
      TFieldValue(),
      TFieldValue(),
      TFieldValue(),
  };
}

TEST_F(DataFileTest, EmptyTableIsHeaderAndDescriptorsOnly) {
  Create(MakeDefinition(EveryTypeFields()));
  // 127 header bytes plus 22 descriptors of 768 bytes make 17023, with no slots yet.
  EXPECT_EQ(std::filesystem::file_size(Path()), 127u + 768u * 22u);
  EXPECT_EQ(std::filesystem::file_size(dir.File("T.IDX")), 4096u);
  EXPECT_TRUE(std::filesystem::exists(dir.File("T.BLB")));
  TDataFile file;
  file.SetFileName(Path());
  file.OpenFile();
  EXPECT_EQ(file.Header().NextRecordNumber, 1);
  EXPECT_EQ(file.SlotCount(), 0u);
  EXPECT_EQ(file.GetFieldCount(), 22);
  EXPECT_EQ(file.Header().BlobFieldCount, 1);
  // 9 + 22 + 5 + 5 + 3 + 3 + 5 + 9 + 9 + 7 + 5 + 9 + 3 + 5 + 11 + 9 + 6 * 1;
  // the auto-increment field takes no bytes of its own.
  EXPECT_EQ(file.GetRecordSize(), 125u);
  // Both limits are fixed byte budgets divided by the record size, rounded down: 262 records for
  // read-ahead and 1048 for the cache.
  EXPECT_EQ(file.ReadAheadCount(), 32767u / 125u);
  EXPECT_EQ(file.RecordCacheCapacity(), 131070u / 125u);
  EXPECT_TRUE(file.IndexFile().IsOpen());
  EXPECT_TRUE(file.BlobFile().IsOpen());
}

TEST_F(DataFileTest, AutoIncrementAndTenCharacterTextGiveRecordSize21) {
  Create(MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Name", etString, 10)}));
  TDataFile file;
  file.SetFileName(Path());
  file.OpenFile();
  // 9 bytes of record header, 1 flag byte, 10 characters and a terminating zero.
  EXPECT_EQ(file.GetRecordSize(), 21u);
  // The auto-increment value lives in the row id inside the record header, at bytes 5 to 8, and so
  // has no flag byte. The first ordinary field starts at 9.
  EXPECT_EQ(file.GetFieldDescriptor(1).Offset, 5);
  EXPECT_EQ(file.GetFieldDescriptor(2).Offset, 9);
  EXPECT_EQ(file.GetFieldDescriptor(2).PhysicalSize, 11);
  EXPECT_FALSE(file.HasBlobFields());
  EXPECT_FALSE(std::filesystem::exists(dir.File("T.BLB")));
}

TEST_F(DataFileTest, EveryTypeRoundTripsThroughTheRecordAndTheFile) {
  Create(MakeDefinition(EveryTypeFields()));
  const std::vector<TFieldValue> values = EveryTypeValues();
  std::vector<uint8_t> record;
  {
    TDataFile file;
    file.SetFileName(Path());
    file.OpenFile();
    record.assign(file.GetRecordSize(), 0);
    for (uint16_t n = 1; n <= file.GetFieldCount(); ++n) {
      file.SetFieldValue(n, values[n - 1], false, record);
      // Reading back at once tests the record encoding alone. The later pass over the stored bytes
      // adds the trip through the file.
      std::optional<TFieldValue> read = file.GetFieldValue(n, record);
      ASSERT_TRUE(read.has_value()) << "field " << n;
      EXPECT_EQ(*read, values[n - 1]) << "field " << n;
    }
  }
  AppendRecord(record);
  TDataFile file;
  file.SetFileName(Path());
  file.OpenFile();
  ASSERT_EQ(file.SlotCount(), 1u);
  std::vector<uint8_t> stored(file.GetRecordSize());
  // Slots are numbered from 1, and slot 1 starts right behind the last descriptor, here at byte
  // 17023.
  file.File().SeekFile(static_cast<int32_t>(file.RecordOffset(1)), 0);
  file.File().ReadBytes(stored.data(), static_cast<uint32_t>(stored.size()), false);
  EXPECT_EQ(stored, record);
  for (uint16_t n = 1; n <= file.GetFieldCount(); ++n) {
    EXPECT_EQ(file.GetFieldValue(n, stored), values[n - 1]) << "field " << n;
  }
  EXPECT_EQ(file.GetFieldValue(2, stored)->AsString(), "Quillon");
  EXPECT_EQ(file.GetFieldValue(9, stored)->AsBCD(), 1234500);
  EXPECT_EQ(file.GetFieldValue(15, stored)->AsExtended()[9], 0x3F);
}

// Short values sit inside the value object and longer ones beside it: copies,
// moves and comparisons must give the same bytes on either side of that line.
TEST(FieldValueTest, BytesSurviveCopiesAndMovesAtEveryLength) {
  // Values of up to 16 bytes are kept inside the object, so 15, 16 and 17 surround the switch, and
  // 0 covers the empty value.
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 40u, 250u}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
    const TFieldValue original = TFieldValue::FromBytes(bytes);
    ASSERT_EQ(std::vector<uint8_t>(original.Bytes().begin(), original.Bytes().end()), bytes);
    EXPECT_EQ(TFieldValue(bytes), original);

    TFieldValue copy = original;
    EXPECT_EQ(copy, original);
    // A copy must have storage of its own. This is checked for length 0 too, where the two objects
    // must still give different addresses.
    EXPECT_NE(copy.Bytes().data(), original.Bytes().data());
    TFieldValue moved = std::move(copy);
    EXPECT_EQ(moved, original);
    EXPECT_EQ(copy.Size(), 0u);  // NOLINT(bugprone-use-after-move): a moved value is left empty
    EXPECT_TRUE(copy.Bytes().empty());

    // Assigning over a value of the other kind of storage.
    TFieldValue over = TFieldValue::FromString(std::string(length > 16 ? 3 : 100, 'x'));
    // The old content is 3 bytes when the new one is long and 100 when it is short, so assignment
    // has to change the kind of storage and not just overwrite it.
    over = original;
    EXPECT_EQ(over, original);
    // Restores the opposite kind of storage, because the copy assignment above has just replaced
    // it. Move assignment then faces the same switch.
    over = TFieldValue::FromString(std::string(length > 16 ? 3 : 100, 'x'));
    over = std::move(moved);
    EXPECT_EQ(over, original);

    // An empty value has no last byte to change and no shorter prefix to compare with.
    if (length > 0) {
      std::vector<uint8_t> last = bytes;
      // Changes only the last byte, so a comparison that stops early would wrongly report
      // equality. The next check does the same for a value that is one byte shorter but otherwise
      // identical.
      ++last.back();
      EXPECT_FALSE(TFieldValue(last) == original);
      EXPECT_FALSE(TFieldValue(std::span<const uint8_t>(bytes).first(length - 1)) == original);
    }
  }
  // The explicit length carries the zero byte into the value, and AsString then ends the text
  // there.
  EXPECT_EQ(TFieldValue::FromString(std::string_view("ab\0cd", 5)).AsString(), "ab");
  EXPECT_EQ(TFieldValue::FromString(std::string(40, 'q')).AsString(), std::string(40, 'q'));
}

TEST_F(DataFileTest, NullValuesClearFlagAndBytesExceptAutoIncrement) {
  Create(MakeDefinition(EveryTypeFields()));
  TDataFile file;
  file.SetFileName(Path());
  file.OpenFile();
  const std::vector<TFieldValue> values = EveryTypeValues();
  std::vector<uint8_t> record(file.GetRecordSize(), 0);
  for (uint16_t n = 1; n <= file.GetFieldCount(); ++n) file.SetFieldValue(n, values[n - 1], false, record);
  // Starts at 2 because field 1 is the auto-increment field, which treats null differently and is
  // checked last.
  for (uint16_t n = 2; n <= file.GetFieldCount(); ++n) {
    file.SetFieldValue(n, std::nullopt, false, record);
    EXPECT_FALSE(file.GetFieldValue(n, record).has_value()) << "field " << n;
  }
  // Only the record header and the auto-increment row id keep bytes.
  for (size_t i = 9; i < record.size(); ++i) EXPECT_EQ(record[i], 0) << "byte " << i;
  // Writing null to the auto-increment field changes nothing: the row id at bytes 5 to 8 keeps its
  // 77, so a record cannot lose its key this way.
  file.SetFieldValue(1, std::nullopt, false, record);
  EXPECT_EQ(file.GetFieldValue(1, record)->AsInteger(), 77);
  EXPECT_EQ(GetI32(record.data() + 5), 77);
}

TEST_F(DataFileTest, TextsLoseTrailingBlanksAndBlankTextsAreNull) {
  Create(MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Name", etString, 10)}));
  TDataFile file;
  file.SetFileName(Path());
  file.OpenFile();
  std::vector<uint8_t> record(file.GetRecordSize(), 0);
  struct Case {
    std::string_view given;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"Ab  ", "Ab"},
      {"  lead", "  lead"},
      {"", std::nullopt},
      {"     ", std::nullopt},
      {"abcdefghij", "abcdefghij"},
      {"abcdefghijKLM", "abcdefghij"},         // cut to the declared size
      {"abcdefghi   X", "abcdefghi"},          // cut first, then trimmed
      {std::string_view("ab \0cd", 6), "ab"},  // the value ends at a zero byte
      {std::string_view("\0abc", 4), std::nullopt},
  };
  for (const Case& c : cases) {
    // Stale 0xEE bytes make sure that SetFieldValue writes the flag, the terminator and, for null,
    // the entire text area itself and does not rely on a zeroed record.
    std::fill(record.begin(), record.end(), 0xEE);
    file.SetFieldValue(2, TFieldValue::FromString(c.given), false, record);
    std::optional<TFieldValue> read = file.GetFieldValue(2, record);
    if (!c.stored) {
      EXPECT_FALSE(read.has_value()) << '"' << c.given << '"';
      // The text field covers bytes 9 to 20: the flag at 9, characters from 10, and the terminator
      // at 20 at the latest. A null must clear all twelve.
      EXPECT_EQ(record[9], 0);
      for (size_t i = 10; i < 21; ++i) EXPECT_EQ(record[i], 0);
    } else {
      ASSERT_TRUE(read.has_value()) << '"' << c.given << '"';
      EXPECT_EQ(read->AsString(), *c.stored);
      EXPECT_EQ(record[9], 1);
      // For "Ab" the terminator is at byte 12. For the full ten characters it is at byte 20, the
      // last byte of the record.
      EXPECT_EQ(record[10 + c.stored->size()], 0) << "terminator";
    }
  }
}

TEST_F(DataFileTest, BooleansAndBlobReferencesFollowTheirStorageRules) {
  Create(MakeDefinition(EveryTypeFields()));
  TDataFile file;
  file.SetFileName(Path());
  file.OpenFile();
  std::vector<uint8_t> record(file.GetRecordSize(), 0);
  // A word has the same two-byte width as a boolean, so it is accepted, and the nonzero value 7 is
  // stored as 1.
  file.SetFieldValue(5, TFieldValue::FromWord(7), false, record);
  EXPECT_EQ(file.GetFieldValue(5, record)->AsWord(), 1);
  file.SetFieldValue(5, TFieldValue::FromBoolean(false), false, record);
  EXPECT_EQ(file.GetFieldValue(5, record)->AsWord(), 0);  // false is a value, not null
  // Block number 0 stands for no BLOB and so reads as null, while a negative number is kept
  // unchanged as a value.
  file.SetFieldValue(4, TFieldValue::FromBlob(0), false, record);
  EXPECT_FALSE(file.GetFieldValue(4, record).has_value());
  file.SetFieldValue(4, TFieldValue::FromBlob(-3), false, record);
  EXPECT_EQ(file.GetFieldValue(4, record)->AsBlob(), -3);
  // Byte fields take shorter values zero-padded.
  const uint8_t two[2] = {9, 9};
  file.SetFieldValue(10, TFieldValue::FromBytes(two), false, record);
  const uint8_t padded[6] = {9, 9, 0, 0, 0, 0};
  EXPECT_EQ(*file.GetFieldValue(10, record), TFieldValue::FromBytes(padded));
}

TEST_F(DataFileTest, FieldAccessErrors) {
  Create(MakeDefinition(EveryTypeFields()));
  TDataFile file;
  file.SetFileName(Path());
  file.OpenFile();
  std::vector<uint8_t> record(file.GetRecordSize(), 0);
  // Field numbers run from 1 to 22 here, so 0 and 23 are the nearest invalid ones on either side.
  EXPECT_EQ(CodeOf([&] { file.GetFieldValue(0, record); }), errInvalidField);
  EXPECT_EQ(CodeOf([&] { file.GetFieldDescriptor(23); }), errInvalidField);
  EXPECT_NE(MessageOf([&] { file.GetFieldDescriptor(23); }).find(" 23 "), std::string::npos);
  // Lookup by name ignores case.
  EXPECT_EQ(file.GetFieldDescriptorByName("mONEY").FieldNumber, 9);
  EXPECT_EQ(CodeOf([&] { file.GetFieldDescriptorByName("Nope"); }), errInvalidField);
  EXPECT_NE(MessageOf([&] { file.GetFieldDescriptorByName("Nope"); }).find("Nope"), std::string::npos);
  std::vector<uint8_t> shortRecord(file.GetRecordSize() - 1, 0);
  // Field 2 lies within bytes 9 to 30 and would fit in the 124 bytes given, yet the call is
  // refused: the length of the whole record is checked, not just the bytes of the field.
  EXPECT_EQ(CodeOf([&] { file.GetFieldValue(2, shortRecord); }), errRecordBuffersCorrupt);
  // Field 22 is the single flag byte at offset 124, exactly the byte that is missing, so even
  // writing a null must fail before it touches the buffer.
  EXPECT_EQ(CodeOf([&] { file.SetFieldValue(22, std::nullopt, false, shortRecord); }), errRecordBuffersCorrupt);
  // A two-byte value does not fit a four-byte integer field. Numeric values are not widened,
  // whereas byte fields pad shorter values with zeros.
  EXPECT_EQ(CodeOf([&] { file.SetFieldValue(7, TFieldValue::FromSmallInt(1), false, record); }),
            errInvalidFieldDefinition);
}

// The layout worked out by hand for: ID auto-increment, Name text of 10,
// Amount BCD with 2 places, Flag boolean; description "Kb"; primary index on ID.
TEST_F(DataFileTest, ByteLayoutMatchesTheTables) {
  TTableDefinition d = MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Name", etString, 10),
                                       MakeField(3, "Amount", etBCD), MakeField(4, "Flag", etBoolean)});
  d.Fields[2].Scale = 2;
  d.Fields[1].Description = "the name";
  d.Fields[3].DefaultValue = "TRUE";
  d.Fields[3].Required = true;
  d.Description = "Kb";
  Create(d);

  const std::vector<uint8_t> bytes = ReadAll(Path());
  ASSERT_EQ(bytes.size(), 127u + 4u * 768u);
  EXPECT_EQ(GetI32(&bytes[0]), 1);     // written once, at the first close
  EXPECT_EQ(GetU32(&bytes[4]), 512u);  // BLOB block size
  EXPECT_EQ(bytes[8], 3);              // version
  EXPECT_EQ(GetU32(&bytes[9]), 0u);    // no free chain
  EXPECT_EQ(GetI32(&bytes[13]), 1);    // next record number
  EXPECT_EQ(GetI32(&bytes[17]), 0);    // last auto-increment
  EXPECT_EQ(GetU16(&bytes[21]), 33);   // 9 + 12 + 9 + 3
  EXPECT_EQ(GetU16(&bytes[23]), 4);
  EXPECT_EQ(GetI16(&bytes[25]), 0);
  EXPECT_EQ(bytes[35], 2);
  EXPECT_EQ(bytes[36], 'K');
  EXPECT_EQ(bytes[37], 'b');
  EXPECT_EQ(bytes[86], 0);  // not encrypted
  EXPECT_EQ(bytes[87], 0);  // no password
  EXPECT_EQ(GetI16(&bytes[103]), 0);
  EXPECT_EQ(GetU16(&bytes[107]), 1);  // first user number
  EXPECT_EQ(GetI16(&bytes[109]), 0);
  EXPECT_EQ(GetI16(&bytes[111]), 0);  // no computed fields
  EXPECT_EQ(bytes[113], 1);           // changed marker as held when written
  for (size_t i = 114; i < 127; ++i) EXPECT_EQ(bytes[i], 0);
  // The last write time: local days since 30 December 1899 minus 693594.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // EncodeDate already includes 693594 days on top of the count from 30 December 1899, so
  // subtracting it twice gives the stored form. For 29 February 2024 the count is 45351 and the
  // stored day is 45351 - 693594 = -648243.
  double today = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) - 2.0 * 693594;
  // The stored value also has a time of day as its fraction. The margins allow for that and for
  // midnight passing between the write and this check.
  EXPECT_GE(GetF64(&bytes[27]), today - 1);
  EXPECT_LE(GetF64(&bytes[27]), today + 2);

  // Texts in a descriptor are a length byte followed by the characters, in an area of fixed size:
  // the name length is at 2 with the characters from 3, and the description length is at 33 with
  // the characters from 34.
  const uint8_t* name = &bytes[127 + 768];  // descriptor 2
  EXPECT_EQ(GetU16(name + 0), 2);
  EXPECT_EQ(name[2], 4);
  EXPECT_EQ(std::memcmp(name + 3, "Name", 4), 0);
  EXPECT_EQ(name[33], 8);
  EXPECT_EQ(std::memcmp(name + 34, "the name", 8), 0);
  EXPECT_EQ(name[84], etString);
  EXPECT_EQ(name[85], 0);
  EXPECT_EQ(name[86], 10);
  EXPECT_EQ(name[88], 11);
  EXPECT_EQ(GetU16(name + 90), 9);
  EXPECT_EQ(name[92], 0);
  // From byte 247 on come the computed flag and the expression, which stay zero for an ordinary
  // field.
  for (size_t i = 247; i < 768; ++i) EXPECT_EQ(name[i], 0) << "descriptor byte " << i;
  const uint8_t* id = &bytes[127];
  EXPECT_EQ(id[84], etInteger);
  EXPECT_EQ(id[85], estAutoInc);
  EXPECT_EQ(id[88], 4);
  EXPECT_EQ(GetU16(id + 90), 5);
  const uint8_t* amount = &bytes[127 + 2 * 768];
  EXPECT_EQ(amount[84], etBCD);
  EXPECT_EQ(amount[86], 0);
  EXPECT_EQ(amount[87], 2);
  EXPECT_EQ(amount[88], 8);
  EXPECT_EQ(amount[89], 2);
  // Offsets add up from the record header: Name at 9 takes 12 bytes, Amount at 21 takes 9 and Flag
  // at 30 takes 3, which ends at the record size of 33.
  EXPECT_EQ(GetU16(amount + 90), 21);
  const uint8_t* flag = &bytes[127 + 3 * 768];
  EXPECT_EQ(GetU16(flag + 90), 30);
  EXPECT_EQ(flag[92], 1);
  EXPECT_EQ(flag[196], 4);
  EXPECT_EQ(std::memcmp(flag + 197, "TRUE", 4), 0);

  const std::vector<uint8_t> index = ReadAll(dir.File("T.IDX"));
  ASSERT_EQ(index.size(), 4096u);
  EXPECT_EQ(index[8], 3);
  EXPECT_EQ(GetI32(&index[9]), 4096);
  EXPECT_EQ(index[13], 0);                // no secondary indexes
  EXPECT_EQ(index[14], 0);                // primary: no name
  EXPECT_EQ(GetU16(&index[14 + 31]), 5);  // ID: 4 + 1
  EXPECT_EQ(index[14 + 37], 1);
  EXPECT_EQ(GetU16(&index[14 + 54]), 1);
  EXPECT_EQ(GetI32(&index[14 + 86]), 0);  // empty
  // Index descriptors start at byte 14 and are 120 bytes apart, with the primary index in entry 0.
  // Entry 31 therefore starts at 3734 and still ends within the 4096 bytes.
  const uint8_t* system = &index[14 + 31 * 120];
  EXPECT_EQ(system[0], 11);
  EXPECT_EQ(std::memcmp(system + 1, "Sys Deleted", 11), 0);
  EXPECT_EQ(GetU16(system + 31), 5);

  TDataFile file;
  file.SetFileName(Path());
  file.OpenFile();
  // The required Flag field accounts for the validity check, and its default "TRUE" for the
  // defaults.
  EXPECT_TRUE(file.HasValidityChecks());
  EXPECT_TRUE(file.HasDefaults());
  EXPECT_FALSE(file.HasComputedFields());
  std::vector<uint8_t> record(file.GetRecordSize(), 0);
  file.SetFieldValue(1, TFieldValue::FromInteger(7), false, record);
  file.SetFieldValue(2, TFieldValue::FromString("Ab  "), false, record);
  int64_t units = 0;
  // 12.345 is rounded to two places before scaling, giving 12.35 or 123500 units. In hexadecimal
  // that is 0x1E26C, which appears lowest byte first in the expected record below.
  ASSERT_TRUE(EncodeBCD(12.345, 2, units));
  file.SetFieldValue(3, TFieldValue::FromBCD(units), false, record);
  file.SetFieldValue(4, TFieldValue::FromBoolean(true), false, record);
  const std::vector<uint8_t> expected = {
      0, 0,    0,    0,    0,                       // status, slot (set by record operations)
      7, 0,    0,    0,                             // row id = the auto-increment value
      1, 'A',  'b',  0,    0, 0, 0, 0, 0, 0, 0, 0,  // Name
      1, 0x6C, 0xE2, 0x01, 0, 0, 0, 0, 0,           // Amount: 12.35 * 10000 = 123500
      1, 1,    0,                                   // Flag
  };
  EXPECT_EQ(record, expected);
}

TEST_F(DataFileTest, NormalizeFileName) {
  struct Case {
    const char* given;
    const char* data;
    const char* index;
  };
  // Only a dot after the last slash starts an extension, so the dots in "kb.v2" and "dir.d"
  // survive. Only the last extension is replaced, and surrounding blanks are dropped.
  const Case cases[] = {
      {"tables/Topics.txt", "tables/Topics.DAT", "tables/Topics.IDX"},
      {"tables/Topics", "tables/Topics.DAT", "tables/Topics.IDX"},
      {"kb.v2/Topics", "kb.v2/Topics.DAT", "kb.v2/Topics.IDX"},
      {"  Topics.dat  ", "Topics.DAT", "Topics.IDX"},
      {"a.b.c", "a.b.DAT", "a.b.IDX"},
      {"/abs/dir.d/x.y", "/abs/dir.d/x.DAT", "/abs/dir.d/x.IDX"},
  };
  TDataFile data;
  TIndexFile index;
  for (const Case& c : cases) {
    EXPECT_EQ(data.NormalizeFileName(c.given), c.data);
    EXPECT_EQ(index.NormalizeFileName(c.given), c.index);
  }
  data.SetFileName("dir/Book.old");
  EXPECT_EQ(data.FileName(), "dir/Book.DAT");
}

TEST_F(DataFileTest, OpeningIgnoresTheChangedMarker) {
  Create(MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc)}));
  for (uint8_t marker : {0, 7, 255}) {
    Patch(kHeaderChangedMarkerAt, {marker});
    EXPECT_EQ(OpenCode(), errNone) << int(marker);
  }
}

TEST_F(DataFileTest, SlotAreaMustAgreeWithTheHeader) {
  Create(MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Name", etString, 10)}));
  // 21 bytes is the record size of this table. After both appends the header holds 3 as next
  // record number, and 42 bytes follow the descriptors.
  AppendRecord(std::vector<uint8_t>(21, 0));
  AppendRecord(std::vector<uint8_t>(21, 0));
  EXPECT_EQ(OpenCode(), errNone);

  std::vector<uint8_t> whole = ReadAll(Path());
  std::vector<uint8_t> shortBy1(whole.begin(), whole.end() - 1);
  WriteAll(Path(), shortBy1);
  EXPECT_EQ(OpenCode(), errHeaderCorrupt);

  WriteAll(Path(), whole);
  Patch(13, {4, 0, 0, 0});  // three slots claimed, two present
  EXPECT_EQ(OpenCode(), errHeaderCorrupt);
  // Surplus bytes are refused as well as missing ones: the slot area must have exactly the length
  // that the header implies.
  Patch(13, {2, 0, 0, 0});  // one claimed
  EXPECT_EQ(OpenCode(), errHeaderCorrupt);
  Patch(13, {3, 0, 0, 0});
  EXPECT_EQ(OpenCode(), errNone);
}

// One way to spoil a file: bytes are written over the file at the absolute offset, and code is the
// error that opening must then give.
struct DamageCase {
  const char* what;
  size_t offset;
  std::vector<uint8_t> bytes;
  uint16_t code;
};

// Every damage to one good file (ID auto-increment, Name text 10, Memo BLOB;
// two records) gives its engine error and leaves nothing open.
TEST_F(DataFileTest, DamagedHeadersAndDescriptorsAreRefused) {
  const size_t d1 = 127, d2 = 127 + 768, d3 = 127 + 2 * 768;
  // Each case breaks one rule and leaves the rest intact. The good file has record size 9 + 12 + 5
  // = 26, so a stored 22 contradicts the fields. A field count of 4 needs 3199 bytes where the
  // file has 2483, and a count of 2 would turn the third descriptor into slot data. A text size of
  // 255 needs 256 bytes with its terminator, too many for the one-byte physical size.
  const DamageCase cases[] = {
      {"version", 8, {4}, errWrongVersion},
      {"language driver", 103, {0x77, 0x77}, errLanguageDriver},
      {"field count beyond the file", 23, {0xFF, 0xFF}, errHeaderCorrupt},
      {"field count one more", 23, {4, 0}, errHeaderCorrupt},
      {"field count one less", 23, {2, 0}, errHeaderCorrupt},
      {"record size", 21, {22, 0}, errHeaderCorrupt},
      {"record size zero", 21, {0, 0}, errHeaderCorrupt},
      {"BLOB field count", 25, {0, 0}, errHeaderCorrupt},
      {"negative BLOB field count", 25, {0xFF, 0xFF}, errHeaderCorrupt},
      {"BLOB block size below 64", 4, {63, 0, 0, 0}, errHeaderCorrupt},
      {"free chain beyond the slots", 9, {3, 0, 0, 0}, errHeaderCorrupt},
      {"next record number negative", 13, {0xFF, 0xFF, 0xFF, 0xFF}, errHeaderCorrupt},
      {"field number", d2, {3, 0}, errHeaderCorrupt},
      {"auto-increment offset", d1 + 90, {9, 0}, errHeaderCorrupt},
      {"field offset", d2 + 90, {10, 0}, errHeaderCorrupt},
      {"field offset far outside", d3 + 90, {0xFF, 0xFF}, errHeaderCorrupt},
      {"declared size", d2 + 86, {11}, errHeaderCorrupt},
      {"text size beyond a byte", d2 + 86, {255}, errHeaderCorrupt},
      {"type", d2 + 84, {etInteger}, errHeaderCorrupt},
      {"computed flag with an offset", d2 + 247, {1}, errHeaderCorrupt},
  };
  TTableDefinition d = MakeDefinition(
      {MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Name", etString, 10), MakeField(3, "Memo", etBlob)});
  for (const DamageCase& c : cases) {
    // Rebuilding the table for each case keeps one damage from hiding the next.
    Create(d);
    AppendRecord(std::vector<uint8_t>(26, 0));
    AppendRecord(std::vector<uint8_t>(26, 0));
    // Proves that the undamaged file opens, so the error below can only come from the bytes
    // changed.
    ASSERT_EQ(OpenCode(), errNone);
    std::vector<uint8_t> bytes = ReadAll(Path());
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    WriteAll(Path(), bytes);
    TDataFile file;
    file.SetFileName(Path());
    EXPECT_EQ(CodeOf([&] { file.OpenFile(); }), c.code) << c.what;
    // A failed open must also close the index and BLOB files, whichever check refused the table.
    EXPECT_FALSE(file.IsOpen()) << c.what;
    EXPECT_FALSE(file.IndexFile().IsOpen()) << c.what;
    EXPECT_FALSE(file.BlobFile().IsOpen()) << c.what;
  }
}

TEST_F(DataFileTest, TruncatedAndForeignFilesAreRefused) {
  Create(MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Name", etString, 10)}));
  const std::vector<uint8_t> whole = ReadAll(Path());
  // The lengths cover an empty file, one byte short of the header, the header alone, one
  // descriptor of two, and one byte short of complete.
  for (size_t length : {size_t{0}, size_t{1}, size_t{126}, size_t{127}, size_t{127 + 768}, whole.size() - 1}) {
    WriteAll(Path(), std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    EXPECT_EQ(OpenCode(), errHeaderCorrupt) << length << " bytes";
  }
  std::vector<uint8_t> noise(5000);
  // A fixed start value makes the noise the same in each run, so a failure can be repeated.
  uint32_t state = 12345;
  for (uint8_t& b : noise) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 16);
  }
  // A valid version byte gets the noise past the version check, so the other checks have to refuse
  // it. Which of them does is left open, hence the test for any error.
  noise[8] = 3;
  WriteAll(Path(), noise);
  EXPECT_NE(OpenCode(), errNone);
  EXPECT_EQ(OpenCode("Missing"), errInvalidPath);
}

TEST_F(DataFileTest, AComputedFieldInAFileIsAcceptedWithoutAValue) {
  Create(MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Name", etString, 10),
                         MakeField(3, "Twice", etInteger)}));
  // Mark field 3 computed the way another program would store it: offset 0,
  // no bytes in the record, its size in the computed area.
  Patch(127 + 2 * 768 + 90, {0, 0});
  // Sets the computed flag, then the expression as a length byte of 4 and its characters.
  Patch(127 + 2 * 768 + 247, {1, 4, 'I', 'D', '*', '2'});
  // The header has to follow the descriptor or opening would refuse the file. Without its 5 bytes
  // the record shrinks from 26 to 21, and the next patch records those 5 bytes as the computed
  // size.
  Patch(21, {21, 0});
  Patch(111, {5, 0});
  TDataFile file;
  file.SetFileName(Path());
  file.OpenFile();
  EXPECT_TRUE(file.HasComputedFields());
  EXPECT_EQ(file.GetRecordSize(), 21u);
  EXPECT_EQ(file.GetFieldDescriptor(3).Expression, "ID*2");
  std::vector<uint8_t> record(file.GetRecordSize(), 0);
  // Offset 0 of a computed field is also the position of the status byte. The marker value would
  // reveal a write that went through the field offset by mistake.
  record[0] = 0x5A;
  file.SetFieldValue(3, TFieldValue::FromInteger(-1), true, record);
  EXPECT_FALSE(file.GetFieldValue(3, record).has_value());
  EXPECT_EQ(record[0], 0x5A);  // the status byte at offset 0 is untouched
}

TEST_F(DataFileTest, EncryptedTableScramblesOnlyTheFirst512DescriptorBytesOf86Fields) {
  std::vector<TFieldDescriptor> fields;
  // 86 is the smallest count whose descriptors exceed 65536 bytes: 85 take 65280 and 86 take
  // 66048.
  for (uint16_t n = 1; n <= 86; ++n) fields.push_back(MakeField(n, "F" + std::to_string(n), etInteger));
  TTableDefinition d = MakeDefinition(fields);
  d.Encrypted = true;
  d.Password = "Secret";
  d.Description = "hidden";
  Create(d);
  EXPECT_FALSE(GetCurrentSession().Passwords.HasPassword("Secret"));  // only for the creation

  GetCurrentSession().Passwords.AddPassword("Secret");
  TDataFile file;
  file.SetFileName(Path());
  file.OpenFile();
  EXPECT_EQ(file.Header().Password, "Secret");
  EXPECT_EQ(file.Header().Description, "hidden");
  std::vector<uint8_t> plain(768 * 86);
  // Writing the opened descriptors back out gives the plain form that the stored bytes are
  // compared with.
  for (uint16_t n = 1; n <= 86; ++n) file.GetFieldDescriptor(n).Write(&plain[768 * (n - 1)]);
  file.CloseFile();

  const std::vector<uint8_t> bytes = ReadAll(Path());
  std::vector<uint8_t> stored(bytes.begin() + 127, bytes.begin() + 127 + 768 * 86);
  std::vector<uint8_t> expected = plain;
  TScrambleSeeds data = DataSeeds();
  // The run length counts modulo 65536, so the bytes after the first 512 stay as they are. This is
  // part of the file format, and changing it would make existing encrypted tables with that many
  // fields unreadable.
  ScrambleBytes(expected.data(), expected.size(), data.A, data.B);  // 66048 mod 65536 = 512 bytes
  EXPECT_EQ(stored, expected);
  EXPECT_NE(std::vector<uint8_t>(stored.begin(), stored.begin() + 512),
            std::vector<uint8_t>(plain.begin(), plain.begin() + 512));
  EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 512, stored.end()),
            std::vector<uint8_t>(plain.begin() + 512, plain.end()));

  // Header texts: plain length bytes, scrambled characters.
  EXPECT_EQ(bytes[86], 1);
  EXPECT_EQ(bytes[87], 6);
  EXPECT_NE(std::memcmp(&bytes[88], "Secret", 6), 0);
  std::vector<uint8_t> password(bytes.begin() + 88, bytes.begin() + 94);
  // Header texts use seeds of their own, different from those for descriptors and the index
  // header. Scrambling a second time with the same seeds restores the text.
  TScrambleSeeds text = HeaderTextSeeds();
  ScrambleBytes(password.data(), password.size(), text.A, text.B);
  EXPECT_EQ(std::string(password.begin(), password.end()), "Secret");
  EXPECT_EQ(bytes[35], 6);
  EXPECT_NE(std::memcmp(&bytes[36], "hidden", 6), 0);

  // The index header is scrambled as a whole.
  std::vector<uint8_t> index = ReadAll(dir.File("T.IDX"));
  // The version byte of the index is scrambled with the rest, so the header must be unscrambled
  // before its version can be checked.
  EXPECT_NE(index[8], 3);
  ScrambleBytes(index.data(), index.size(), data.A, data.B);
  EXPECT_EQ(index[8], 3);
  EXPECT_EQ(GetU16(&index[14 + 31]), 5);
}

TEST_F(DataFileTest, EncryptedRecordsAreScrambledAsOneRun) {
  TTableDefinition d =
      MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Name", etString, 10)});
  d.Encrypted = true;
  d.Password = "pw";
  Create(d);
  GetCurrentSession().Passwords.AddPassword("pw");
  std::vector<uint8_t> record;
  {
    TDataFile file;
    file.SetFileName(Path());
    file.OpenFile();
    record.assign(file.GetRecordSize(), 0);
    file.SetFieldValue(2, TFieldValue::FromString("plain"), false, record);
    std::vector<uint8_t> scrambled = record;
    // Works in place on the whole record, including the status, slot and row id bytes, hence the
    // copy that keeps the plain record for comparison.
    file.ScrambleRecord(scrambled);
    EXPECT_NE(scrambled, record);
    AppendRecord(scrambled);
  }
  TDataFile file;
  file.SetFileName(Path());
  file.OpenFile();
  std::vector<uint8_t> stored(file.GetRecordSize());
  file.File().SeekFile(static_cast<int32_t>(file.RecordOffset(1)), 0);
  file.File().ReadBytes(stored.data(), static_cast<uint32_t>(stored.size()), false);
  // The same call unscrambles, since scrambling twice gives back the original bytes.
  file.ScrambleRecord(stored);
  EXPECT_EQ(file.GetFieldValue(2, stored)->AsString(), "plain");
}

TEST_F(DataFileTest, EncryptedTableNeedsItsPassword) {
  TTableDefinition d = MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc)});
  d.Encrypted = true;
  d.Password = " Open Sesame ";  // stored as given, checked as stored
  Create(d);

  EXPECT_EQ(OpenCode(), errPasswordRequired);

  int asked = 0;
  TDataFile refusing;
  refusing.SetFileName(Path());
  // Returning false gives up: the event is asked once and opening fails with the same error as
  // without an event.
  refusing.SetPasswordEvent([&] {
    ++asked;
    return false;
  });
  EXPECT_EQ(CodeOf([&] { refusing.OpenFile(); }), errPasswordRequired);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(refusing.IsOpen());

  asked = 0;
  TDataFile file;
  file.SetFileName(Path());
  // Returning true means try again, so the event is called until a password in the session
  // matches. The first guess lacks only the outer blanks, which shows that they count.
  file.SetPasswordEvent([&] {
    // First a wrong guess, then the right one.
    GetCurrentSession().Passwords.AddPassword(++asked == 1 ? "Open Sesame" : " Open Sesame ");
    return true;
  });
  file.OpenFile();
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(asked, 2);
}

TEST_F(DataFileTest, HeaderChangesByAnotherUserAreNoticed) {
  Create(MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc)}));
  TDataFile a, b;
  a.SetFileName(Path());
  b.SetFileName(Path());
  a.OpenFile();
  b.OpenFile();
  // Creation leaves the change counter at 1, and both objects have read that value.
  EXPECT_FALSE(b.HeaderChanged());
  // Raises the counter to 2 on disk. The other object still holds 1 until it next checks.
  a.WriteHeader(true);
  EXPECT_EQ(a.Header().ChangeCounter, 2);
  EXPECT_TRUE(b.Locks().BeginRead());  // the read lock runs the change check
  b.Locks().EndRead();
  EXPECT_EQ(b.Header().ChangeCounter, 2);
  EXPECT_FALSE(b.HeaderChanged());
}

TEST_F(DataFileTest, AReReadHeaderMustKeepTheLayoutTheTableOpenedWith) {
  Create(MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Name", etString, 10)}));
  TDataFile file;
  file.SetFileName(Path());
  file.OpenFile();
  {
    TFileHandler other;
    other.SetFileName(Path());
    other.OpenFile();
    uint8_t patch[4];
    PutI32(patch, 5);
    other.SeekFile(0, 0);
    // The counter has to move first, since an unchanged counter would give the open table no
    // reason to read the header again.
    other.WriteBytes(patch, 4);  // counter moved
    PutU16(patch, 999);
    other.SeekFile(21, 0);
    other.WriteBytes(patch, 2);  // record size changed under the open table
  }
  EXPECT_EQ(CodeOf([&] { file.HeaderChanged(); }), errHeaderCorrupt);
  // The refused header is not taken over, not even in part: both the old record size and the old
  // counter stay in force.
  EXPECT_EQ(file.GetRecordSize(), 21u);
  EXPECT_EQ(file.Header().ChangeCounter, 1);
}

TEST_F(DataFileTest, InMemoryTablesAreCreatedAndOpened) {
  TDataFile file;
  file.SetInMemory(true);
  file.SetExclusive(true);
  file.SetFileName("mem/Book");
  file.CreateTable(MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Memo", etBlob)}));
  // Nothing reaches the disk. The same object then opens the table it created.
  EXPECT_FALSE(std::filesystem::exists("mem/Book.DAT"));
  file.SetExclusive(false);
  file.OpenFile();
  EXPECT_EQ(file.GetFieldCount(), 2);
  EXPECT_EQ(file.File().GetFileSize(), 127u + 2 * 768u);
  EXPECT_TRUE(file.BlobFile().IsOpen());
  // The key is the four-byte integer plus one byte, as in a table on disk.
  EXPECT_EQ(file.IndexFile().GetDescriptor(0).KeyLength, 5);
}

TEST_F(DataFileTest, SettingsChangeOnlyWhileClosed) {
  Create(MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc)}));
  TDataFile file;
  file.SetFileName(Path());
  file.SetLockRetryCount(3);
  file.OpenFile();
  // The refused calls must leave the earlier setting alone: the 3 given before opening is still
  // what the lock manager uses.
  EXPECT_EQ(CodeOf([&] { file.SetLockRetryCount(4); }), errFileInUse);
  EXPECT_EQ(CodeOf([&] { file.SetStrictChangeDetection(true); }), errFileInUse);
  EXPECT_EQ(file.Locks().Settings.LockRetryCount, 3u);
  EXPECT_EQ(file.LockRetryCount(), 3);
}

}  // namespace
}  // namespace kelmar
