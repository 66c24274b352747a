// Defaults of new records, validity checks, and the BLOB fields of a record
// buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <limits>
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
using testing_support::TempDir;

constexpr int16_t kGerman = 0x0407;

// The tm structure counts years from 1900 and months from 0. Local time is used, so a caller
// comparing two results can tell whether local midnight lies between them.
int32_t Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

int32_t NowMilliseconds() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // A leap second may give 60, which is cut to 59. With the milliseconds left at 0 the result is
  // not later than the true time and can serve as a lower bound.
  return EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), 0);
}

class RecordValuesTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeEngine(); }
  void TearDown() override { ShutdownEngine(); }

  // Field 1 is an auto-increment key, the given fields follow from 2 on.
  std::unique_ptr<TDataFile> Table(std::vector<TFieldDescriptor> fields, int16_t languageId = 0) {
    // Callers pass 0 as field number. Numbering runs over the whole list after the key was put in
    // front, so the first field given becomes 2, the next 3.
    fields.insert(fields.begin(), MakeField(1, "ID", etInteger, 0, estAutoInc));
    for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = static_cast<uint16_t>(i + 1);
    TTableDefinition definition = MakeDefinition(std::move(fields));
    definition.LanguageId = languageId;
    const std::string path = dir.File("T" + std::to_string(++tables) + ".DAT");
    CreateTableFile(path, definition);
    return OpenTable(path);
  }

  static TFieldDescriptor WithDefault(TFieldDescriptor field, std::string text) {
    field.DefaultValue = std::move(text);
    return field;
  }
  // Bounds are texts, as defaults are, and are read by field type and table language: DATE means
  // the present day, and 1.005 at a scale of 2 becomes 1.01.
  static TFieldDescriptor Bounded(TFieldDescriptor field, std::string low, std::string high, bool required = false) {
    field.MinValue = std::move(low);
    field.MaxValue = std::move(high);
    field.Required = required;
    return field;
  }

  TempDir dir;
  int tables = 0;
};

// The position in the list gives the field number used below: Text is 2, Money 15, Plain 16. The
// texts try the words for date and time in mixed case, a hexadecimal integer ($10 is 16), an
// exponent, and trailing spaces that are cut off.
TEST_F(RecordValuesTest, DefaultsFillNewRecords) {
  auto table = Table({
      WithDefault(MakeField(0, "Text", etString, 10), "Hello  "),
      WithDefault(MakeField(0, "Day", etDate), "date"),
      WithDefault(MakeField(0, "Fixed", etDate), "12/24/2023"),
      WithDefault(MakeField(0, "Clock", etTime), "TIME"),
      WithDefault(MakeField(0, "Stamp", etTimeStamp), "Now"),
      WithDefault(MakeField(0, "Midnight", etTimeStamp), "DATE"),
      WithDefault(MakeField(0, "TimeOnly", etTimeStamp), "TIME"),
      WithDefault(MakeField(0, "Yes", etBoolean), "True"),
      WithDefault(MakeField(0, "No", etBoolean), "FALSE"),
      WithDefault(MakeField(0, "Small", etSmallInt), "-7"),
      WithDefault(MakeField(0, "Whole", etInteger), "$10"),
      WithDefault(MakeField(0, "Unsigned", etWord), "65535"),
      WithDefault(MakeField(0, "Real", etFloat), "2.5e2"),
      [] {
        TFieldDescriptor money = WithDefault(MakeField(0, "Money", etBCD), "1.005");
        // Two places make 1.005 round up to 1.01, held as 10100 because BCD values carry four
        // decimals.
        money.Scale = 2;
        return money;
      }(),
      MakeField(0, "Plain", etInteger),
  });
  // The date is taken before and after InitRecord, so the default must lie between the two. The
  // time checks run only when both agree: past midnight the clock starts again and msBefore would
  // be no lower bound.
  const int32_t before = Today();
  const int32_t msBefore = NowMilliseconds();
  // The filling makes a byte that InitRecord leaves untouched show up as a wrong value; Plain, for
  // one, would not be null.
  std::vector<uint8_t> record(table->GetRecordSize(), 0xAA);
  table->InitRecord(record);
  const int32_t after = Today();

  auto value = [&](uint16_t n) { return table->GetFieldValue(n, record); };
  // Bytes 5 to 8 hold the key of field 1. InitRecord leaves them zero although the field is an
  // auto-increment one.
  EXPECT_EQ(GetI32(record.data() + 5), 0) << "the row id is the insert's to give";
  EXPECT_EQ(value(2)->AsString(), "Hello");
  EXPECT_GE(value(3)->AsDate(), before);
  EXPECT_LE(value(3)->AsDate(), after);
  EXPECT_EQ(value(4)->AsDate(), EncodeDate(2023, 12, 24));
  if (before == after) {
    EXPECT_GE(value(5)->AsTime(), msBefore);
    EXPECT_LT(value(5)->AsTime(), kMillisecondsPerDay);
    const double stamp = value(6)->AsTimeStamp();
    EXPECT_EQ(static_cast<int32_t>(stamp / kMillisecondsPerDay), before);
    EXPECT_EQ(value(7)->AsTimeStamp(), EncodeTimeStamp(before, 0));
    const double timeOnly = value(8)->AsTimeStamp();
    EXPECT_EQ(static_cast<int32_t>(timeOnly / kMillisecondsPerDay), kDateTimeScaleOrigin)
        << "a time alone lies on 30 December 1899";
  }
  EXPECT_TRUE(value(9)->AsBoolean());
  ASSERT_TRUE(value(10).has_value()) << "FALSE is a value, not a null";
  EXPECT_FALSE(value(10)->AsBoolean());
  EXPECT_EQ(value(11)->AsSmallInt(), -7);
  EXPECT_EQ(value(12)->AsInteger(), 16);
  EXPECT_EQ(value(13)->AsWord(), 65535);
  EXPECT_EQ(value(14)->AsFloat(), 250.0);
  EXPECT_EQ(value(15)->AsBCD(), 10100) << "rounded to the field's two places";
  EXPECT_FALSE(value(16).has_value()) << "no default: null and zero";
}

// The comma is the decimal sign here and the day comes first. In the month-first order of
// DefaultsFillNewRecords, this date would have a month 24.
TEST_F(RecordValuesTest, DefaultsFollowTheTablesLanguage) {
  auto table =
      Table({WithDefault(MakeField(0, "Real", etFloat), "1,5"), WithDefault(MakeField(0, "Day", etDate), "24.12.2023")},
            kGerman);
  std::vector<uint8_t> record(table->GetRecordSize());
  table->InitRecord(record);
  EXPECT_EQ(table->GetFieldValue(2, record)->AsFloat(), 1.5);
  EXPECT_EQ(table->GetFieldValue(3, record)->AsDate(), EncodeDate(2023, 12, 24));
}

TEST_F(RecordValuesTest, WithoutDefaultsTheRecordIsZero) {
  auto table = Table({MakeField(0, "Text", etString, 10)});
  // Every byte starts as 0x55, so the comparison covers the whole record with its leading bytes
  // and not just the one field.
  std::vector<uint8_t> record(table->GetRecordSize(), 0x55);
  table->InitRecord(record);
  EXPECT_EQ(record, std::vector<uint8_t>(table->GetRecordSize(), 0));
}

// One bounded field and the values to post in it.
struct BoundCase {
  const char* name;
  TFieldDescriptor field;
  std::optional<TFieldValue> value;
  uint16_t code;
};

TEST_F(RecordValuesTest, BoundsAndRequiredFields) {
  TFieldDescriptor money = Bounded(MakeField(0, "Money", etBCD), "1.005", "");
  money.Scale = 2;
  const TFieldDescriptor count = Bounded(MakeField(0, "Count", etInteger), "5", "10");
  // A null number is compared as zero: it falls below a minimum of 5 but passes one of -3. Both
  // bounds belong to the range. Texts go by byte value, so "a" (97) lies above "Bz", which starts
  // with 66. The word 60000 must be compared unsigned; as a signed 16-bit number it would be -5536
  // and pass the maximum of 100. Should midnight pass after the list is built, today only moves
  // further from the date below it.
  const BoundCase cases[] = {
      {"null below a minimum of 5", count, std::nullopt, errBelowMinimum},
      {"below", count, TFieldValue::FromInteger(4), errBelowMinimum},
      {"the minimum itself", count, TFieldValue::FromInteger(5), errNone},
      {"the maximum itself", count, TFieldValue::FromInteger(10), errNone},
      {"above", count, TFieldValue::FromInteger(11), errAboveMaximum},
      {"required and null", Bounded(MakeField(0, "Name", etString, 5), "", "", true), std::nullopt, errValueRequired},
      {"required with a value", Bounded(MakeField(0, "Name", etString, 5), "", "", true), TFieldValue::FromString("x"),
       errNone},
      {"negative minimum, null is zero", Bounded(MakeField(0, "Small", etSmallInt), "-3", ""), std::nullopt, errNone},
      {"texts bytewise, case significant", Bounded(MakeField(0, "Code", etString, 5), "B", "Bz"),
       TFieldValue::FromString("a"), errAboveMaximum},
      {"texts below", Bounded(MakeField(0, "Code", etString, 5), "B", "Bz"), TFieldValue::FromString("A"),
       errBelowMinimum},
      {"null text below a minimum", Bounded(MakeField(0, "Code", etString, 5), "B", ""), std::nullopt, errBelowMinimum},
      {"money bound rounded to the scale", money, TFieldValue::FromBCD(10100), errNone},
      {"money below the rounded bound", money, TFieldValue::FromBCD(10000), errBelowMinimum},
      {"date below today", Bounded(MakeField(0, "Day", etDate), "DATE", ""), TFieldValue::FromDate(Today() - 1),
       errBelowMinimum},
      {"date not after a fixed date", Bounded(MakeField(0, "Day", etDate), "", "1/2/2000"),
       TFieldValue::FromDate(EncodeDate(2000, 1, 3)), errAboveMaximum},
      {"float", Bounded(MakeField(0, "Real", etFloat), "-0.5", "0.5"), TFieldValue::FromFloat(0.5), errNone},
      {"word", Bounded(MakeField(0, "Unsigned", etWord), "", "100"), TFieldValue::FromWord(60000), errAboveMaximum},
      {"time", Bounded(MakeField(0, "Clock", etTime), "8:00", "17:00"), TFieldValue::FromTime(EncodeTime(17, 0, 0, 1)),
       errAboveMaximum},
      {"booleans have no bounds", Bounded(MakeField(0, "Flag", etBoolean), "TRUE", "TRUE"),
       TFieldValue::FromBoolean(false), errNone},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Bounds belong to the definition a table is created with, so each case needs a table of its
    // own.
    auto table = Table({c.field});
    std::vector<uint8_t> record(table->GetRecordSize());
    table->SetFieldValue(2, c.value, false, record);
    std::string message;
    // CodeOf yields just the error code, so the inner handler copies the text and throws the same
    // exception on for CodeOf to catch.
    uint16_t code = CodeOf([&] {
      try {
        table->ValidateRecord(record);
      } catch (const EKELMAREngineError& e) {
        message = e.what();
        throw;
      }
    });
    EXPECT_EQ(code, c.code);
    if (code != errNone) {
      EXPECT_NE(message.find(c.field.Name), std::string::npos) << message;
    }
  }
}

TEST_F(RecordValuesTest, TextBoundsFollowTheLanguageDriver) {
  // Under the German locale "a" sorts before "B"; bytewise it would not.
  auto table = Table({Bounded(MakeField(0, "Code", etString, 5), "", "B")}, kGerman);
  // One maximum, "B", has to let "a" pass and stop "c", so the order must be a, B, c. By bytes
  // both letters lie above 66 and the first would be refused too.
  std::vector<uint8_t> record(table->GetRecordSize());
  table->SetFieldValue(2, TFieldValue::FromString("a"), false, record);
  EXPECT_EQ(CodeOf([&] { table->ValidateRecord(record); }), errNone);
  table->SetFieldValue(2, TFieldValue::FromString("c"), false, record);
  EXPECT_EQ(CodeOf([&] { table->ValidateRecord(record); }), errAboveMaximum);
}

// --- BLOB fields -------------------------------------------------------------

TEST_F(RecordValuesTest, BlobFieldsOpenAsNegativeHandlesAndCloseBackToTheirReference) {
  // The memo starts at byte 9 with its flag, and its reference follows at 10 to 13. While the
  // value is open, these four bytes hold the handle that the calls below look up.
  auto table = Table({MakeField(0, "Memo", etBlob, 0, estMemo), MakeField(0, "Count", etInteger)});
  std::vector<uint8_t> record(table->GetRecordSize());
  table->InitRecord(record);

  EXPECT_EQ(table->OpenBlob(3, record), errInvalidBlobField) << "not a BLOB field";
  EXPECT_EQ(table->CloseBlob(2, record), errInvalidBlobHandle) << "nothing open";
  uint32_t length = 7;
  EXPECT_EQ(table->GetBlobSize(2, record, length), errInvalidBlobHandle);

  ASSERT_EQ(table->OpenBlob(2, record), errNone);
  const int32_t handle = GetI32(record.data() + 10);
  EXPECT_LT(handle, 0);
  EXPECT_EQ(record[9], 0) << "an empty open value is null";
  EXPECT_EQ(table->OpenBlob(2, record), errNone) << "already open";
  EXPECT_EQ(GetI32(record.data() + 10), handle);

  const std::string text = "rich text";
  EXPECT_EQ(table->WriteBlob(2, record, 0, static_cast<uint32_t>(text.size()), text.data()), errNone);
  EXPECT_EQ(record[9], 1);
  EXPECT_EQ(table->GetBlobSize(2, record, length), errNone);
  EXPECT_EQ(length, text.size());
  std::string back(4, '\0');
  uint32_t got = 0;
  // Offset 5 of the nine bytes leaves four. The request for ten then gives these four, as much as
  // the string has room for, together with errEndOfBlob.
  EXPECT_EQ(table->ReadBlob(2, record, 5, 4, back.data(), got), errNone);
  EXPECT_EQ(back, "text");
  EXPECT_EQ(table->ReadBlob(2, record, 5, 10, back.data(), got), errEndOfBlob);
  EXPECT_EQ(got, 4u);

  EXPECT_EQ(table->TruncateBlob(2, record, 0), errNone);
  EXPECT_EQ(record[9], 0);

  // One close is enough although OpenBlob was called twice, since the second call took no further
  // handle.
  EXPECT_EQ(table->CloseBlob(2, record), errNone);
  EXPECT_EQ(GetI32(record.data() + 10), 0) << "nothing was saved: still no value";
  EXPECT_EQ(record[9], 0);
  EXPECT_EQ(table->BlobFile().OpenBlobCount(), 0u);
}

// A damaged file may hold a negative reference, which a buffer only holds
// for an open value: it is no handle, neither when its number is that of a
// value open for another field nor when it cannot be negated.
TEST_F(RecordValuesTest, ANegativeReferenceFromADamagedFileIsNoHandle) {
  auto table = Table({MakeField(0, "Memo", etBlob, 0, estMemo), MakeField(0, "Other", etBlob, 0, estMemo)});
  std::vector<uint8_t> record(table->GetRecordSize());
  table->InitRecord(record);
  ASSERT_EQ(table->OpenBlob(2, record), errNone);
  const std::string text = "the memo";
  ASSERT_EQ(table->WriteBlob(2, record, 0, static_cast<uint32_t>(text.size()), text.data()), errNone);
  const int32_t memoHandle = GetI32(record.data() + table->GetFieldDescriptor(2).Offset + 1);
  const uint32_t other = table->GetFieldDescriptor(3).Offset;

  // The first number belongs to a value that is open, but for field 2; the second has no positive
  // counterpart in 32 bits; the third was not given out. A handle must therefore be checked for
  // its range, for being open, and for the field that opened it.
  for (const int32_t damaged : {memoHandle, std::numeric_limits<int32_t>::min(), -12345}) {
    SCOPED_TRACE(damaged);
    record[other] = 1;
    PutI32(record.data() + other + 1, damaged);
    uint32_t length = 0, got = 0;
    char byte = 0;
    // OpenBlob has to refuse as well: it may not take the negative number for a value already open
    // and return errNone, as it does for a real second open.
    EXPECT_EQ(table->OpenBlob(3, record), errInvalidBlobHandle);
    EXPECT_EQ(table->WriteBlob(3, record, 0, 1, "x"), errInvalidBlobHandle);
    EXPECT_EQ(table->TruncateBlob(3, record, 0), errInvalidBlobHandle);
    EXPECT_EQ(table->ReadBlob(3, record, 0, 1, &byte, got), errInvalidBlobHandle);
    EXPECT_EQ(table->GetBlobSize(3, record, length), errInvalidBlobHandle);
    EXPECT_EQ(table->CloseBlob(3, record), errInvalidBlobHandle);
  }
  // A write or truncation that had got through with the memo's own handle would show here, as "xhe
  // memo" or as an empty text.
  std::string back(text.size(), '\0');
  uint32_t got = 0;
  EXPECT_EQ(table->ReadBlob(2, record, 0, static_cast<uint32_t>(back.size()), back.data(), got), errNone);
  EXPECT_EQ(back, text) << "the open value stays the memo's";
  EXPECT_EQ(table->CloseBlob(2, record), errNone);
}

TEST_F(RecordValuesTest, PostingReleasesTheRecordsOpenBlobsAndLeavesTheStoredReferences) {
  TTableDefinition definition =
      MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Memo", etBlob, 0, estMemo),
                      MakeField(3, "Count", etInteger)});
  // The unique index serves the refused insert near the end; up to there each row gets a Count of
  // its own.
  definition.Indexes.push_back(MakeIndex("ByCount", {3}, true));
  CreateTableFile(dir.File("Posted.DAT"), definition);
  auto table = OpenTable(dir.File("Posted.DAT"));
  const size_t memo = table->GetFieldDescriptor(2).Offset;
  // Takes the record by value, because OpenBlob overwrites the reference with a handle and the
  // caller's buffer must keep it. The value is closed again so that it does not count as open in
  // later checks.
  const auto read = [&](std::vector<uint8_t> record) {
    std::string text;
    if (table->OpenBlob(2, record) != errNone) return std::string("unreadable");
    uint32_t length = 0, got = 0;
    table->GetBlobSize(2, record, length);
    text.resize(length);
    table->ReadBlob(2, record, 0, length, text.data(), got);
    table->CloseBlob(2, record);
    return text;
  };
  const auto current = [&] {
    std::vector<uint8_t> record(table->GetRecordSize());
    EXPECT_EQ(table->ReadCurrentRecord(record, false), errNone);
    return record;
  };

  // More rows than BLOB values may be open at once, none closed by the caller.
  std::vector<uint8_t> record(table->GetRecordSize());
  // If inserts left their values open, OpenBlob would fail before the loop ends. The open count is
  // checked before the row is read back, since reading opens a value too.
  for (int i = 1; i <= 70; ++i) {
    SCOPED_TRACE(i);
    // Also clears the reference that the previous insert left in the buffer; otherwise OpenBlob
    // would start from that row's memo.
    table->InitRecord(record);
    table->SetFieldValue(3, TFieldValue::FromInteger(i), false, record);
    const std::string text = "memo " + std::to_string(i);
    ASSERT_EQ(table->OpenBlob(2, record), errNone);
    ASSERT_EQ(table->WriteBlob(2, record, 0, static_cast<uint32_t>(text.size()), text.data()), errNone);
    table->InsertRecord(record, true);
    EXPECT_EQ(table->BlobFile().OpenBlobCount(), 0u);
    EXPECT_GT(GetI32(record.data() + memo + 1), 0) << "the caller's buffer holds the stored reference";
    EXPECT_EQ(table->CloseBlob(2, record), errInvalidBlobHandle) << "nothing is left to close";
    EXPECT_EQ(read(current()), text);
  }

  // A row without a memo gets none from an earlier row.
  table->InitRecord(record);
  table->SetFieldValue(3, TFieldValue::FromInteger(100), false, record);
  table->InsertRecord(record, true);
  EXPECT_EQ(current()[memo], 0);

  // An update releases its values the same way.
  record = current();
  // The current row is the one with Count 100 and no memo, so the update gives it its first value.
  table->ReadCurrentRecord(record, true);
  ASSERT_EQ(table->OpenBlob(2, record), errNone);
  ASSERT_EQ(table->WriteBlob(2, record, 0, 7, "changed"), errNone);
  table->UpdateRecord(record, true, true);
  EXPECT_EQ(table->BlobFile().OpenBlobCount(), 0u);
  EXPECT_EQ(read(current()), "changed");

  // A refused insert keeps the value open in the buffer, so the caller can
  // mend the record and post it again.
  table->InitRecord(record);
  table->SetFieldValue(3, TFieldValue::FromInteger(5), false, record);
  ASSERT_EQ(table->OpenBlob(2, record), errNone);
  ASSERT_EQ(table->WriteBlob(2, record, 0, 5, "again"), errNone);
  // Count 5 is taken by the fifth row of the loop. The handle in the buffer survives the refusal,
  // so after the change to 200 the same buffer can be inserted without writing the text again.
  EXPECT_EQ(CodeOf([&] { table->InsertRecord(record, true); }), errDuplicateKey);
  EXPECT_LT(GetI32(record.data() + memo + 1), 0);
  table->SetFieldValue(3, TFieldValue::FromInteger(200), false, record);
  table->InsertRecord(record, true);
  EXPECT_EQ(read(current()), "again");
  EXPECT_EQ(table->BlobFile().OpenBlobCount(), 0u);
}

}  // namespace
}  // namespace kelmar
