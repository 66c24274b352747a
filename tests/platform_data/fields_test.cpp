/*
 * Exercises the field classes through an in-memory dataset: range checks, conversions, null
 * values, events, binding to definitions, calculated fields and BLOB streams. A write goes through
 * a field into the record being edited, PostRecord stores that record and CancelRecord drops it,
 * so a test has to open the dataset and start an edit or insert before it writes. The suites built
 * on FieldsTest begin in that state, on one row without values. Most failures are compared as
 * whole message texts, which makes the wording part of what is checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "db_error.h"
#include "test_tables.h"

using namespace platform;
using test::TMemoryDataSet;

namespace {

// Turns the outcome of a call into text, so that one string comparison covers both success and
// failure. A call that returns normally gives "no error"; an exception not derived from
// std::exception passes through.
std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// One column of every kind the base has a field class for.
std::unique_ptr<TMemoryDataSet> MakeTypes() {
  auto ds = std::make_unique<TMemoryDataSet>();
  auto& d = ds->FieldDefs();
  d.Add("I", ftInteger);
  d.Add("S", ftSmallint);
  d.Add("W", ftWord);
  d.Add("A", ftAutoInc);
  d.Add("B", ftBoolean);
  d.Add("F", ftFloat);
  d.Add("C", ftCurrency);
  d.Add("N", ftBCD, 2);
  d.Add("D", ftDate);
  d.Add("T", ftTime);
  d.Add("DT", ftDateTime);
  d.Add("Str", ftString, 10);
  d.Add("By", ftBytes, 4);
  d.Add("VB", ftVarBytes, 6);
  d.Add("M", ftMemo);
  d.Add("G", ftGraphic);
  d.Add("Bl", ftBlob);
  d.Add("FM", ftFmtMemo);
  d.Add("TB", ftTypedBinary);
  // The row gives no values, so fields start out null. Tests that expect a refused write to leave
  // a field null depend on this.
  ds->AddRow({});
  return ds;
}

class FieldsTest : public ::testing::Test {
 protected:
  // The dataset must be open before it can go into edit, and the edit is what lets the test bodies
  // write at once.
  void SetUp() override {
    ds = MakeTypes();
    ds->Open();
    ds->BeginEdit();
  }
  // The fields here are default ones made by Open, so a reference from this lookup is good only
  // until the dataset is closed.
  TField& F(const char* name) { return ds->FieldNamed(name); }
  std::unique_ptr<TMemoryDataSet> ds;
};

TEST(BookmarkTable, TopicIdAbove65535FailsWithTheWordRangeAndTheRowStaysInInsert) {
  auto ds = test::MakeBookmarks();
  ds->Open();
  ds->BeginAppend();
  EXPECT_EQ(ErrorText([&] { ds->FieldNamed("TopicID").SetAsInteger(70000); }),
            "70000 is not a valid value for field 'TopicID'. The allowed range is 0 to 65535");
  // The failed write must not end the insert: the field is still null and the same row then takes
  // 65535, the highest value allowed.
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
  EXPECT_TRUE(ds->FieldNamed("TopicID").IsNull());
  ds->FieldNamed("TopicID").SetAsInteger(65535);
  EXPECT_EQ(ds->FieldNamed("TopicID").AsInteger(), 65535);
}

struct RangeCase {
  const char* field;
  TVariant value;
  const char* error;  // nullptr: accepted
};

class RangeCases : public FieldsTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeCases, IntegerKindsCheckTheirRangeOnEveryWrite) {
  const RangeCase& c = GetParam();
  // Writing through a variant sends integers, floating point numbers and text down one path, so
  // all three must meet the same range check.
  std::string got = ErrorText([&] { F(c.field).SetAsVariant(c.value); });
  if (!c.error) {
    EXPECT_EQ(got, "no error");
    // nearbyint rounds as the field is expected to, by default to the nearest whole number with
    // halves going to the even one: 1.5 is stored as 2.
    EXPECT_EQ(F(c.field).AsFloat(), std::nearbyint(c.value.AsDouble()));
  } else {
    EXPECT_EQ(got, c.error);
    EXPECT_TRUE(F(c.field).IsNull()) << "a refused value is not written";
  }
}

// Rounding comes before the range check: 65535.4 becomes 65535 and passes, 65535.6 becomes 65536
// and is refused with the rounded number in the message. The int64_t cases sit on either side of
// the 32-bit limit and need the wider type to arrive unchanged. 1e300 fits no integer type, so its
// message shows it in exponent form.
INSTANTIATE_TEST_SUITE_P(
    Fields, RangeCases,
    ::testing::Values(
        RangeCase{"W", 0, nullptr}, RangeCase{"W", 65535, nullptr},
        RangeCase{"W", 65536, "65536 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
        RangeCase{"W", -1, "-1 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
        RangeCase{"S", -32768, nullptr}, RangeCase{"S", 32767, nullptr},
        RangeCase{"S", -32769, "-32769 is not a valid value for field 'S'. The allowed range is -32768 to 32767"},
        RangeCase{"I", int64_t{2147483647}, nullptr},
        RangeCase{"I", int64_t{2147483648},
                  "2147483648 is not a valid value for field 'I'. The allowed range is -2147483648 to 2147483647"},
        RangeCase{"I", 3e9,
                  "3000000000 is not a valid value for field 'I'. The allowed range is -2147483648 to 2147483647"},
        RangeCase{"W", 1.5, nullptr},      // rounds to 2
        RangeCase{"W", 65535.4, nullptr},  // rounds to 65535
        RangeCase{"W", 65535.6, "65536 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
        RangeCase{"I", 1e300,
                  "1E300 is not a valid value for field 'I'. The allowed range is -2147483648 to 2147483647"},
        RangeCase{"W", "70000", "70000 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
        RangeCase{"A", 12, nullptr}));

TEST_F(FieldsTest, MinAndMaxValueNarrowTheRange) {
  // The cast is valid because an ftInteger definition gets a TIntegerField; the limits are members
  // of that class and not reachable through TField here.
  auto& i = static_cast<TIntegerField&>(F("I"));
  i.SetMinValue(1);
  i.SetMaxValue(10);
  EXPECT_EQ(ErrorText([&] { i.SetAsInteger(11); }),
            "11 is not a valid value for field 'I'. The allowed range is 1 to 10");
  i.SetDisplayLabel("Count");
  // Text meets the same limits as a number, and once a display label is set the message names the
  // field by it.
  EXPECT_EQ(ErrorText([&] { i.SetAsString("0"); }),
            "0 is not a valid value for field 'Count'. The allowed range is 1 to 10");
  auto& f = static_cast<TFloatField&>(F("F"));
  f.SetMaxValue(2.5);
  // Only the upper limit was set, so the lower one appears in the message as 0.
  EXPECT_EQ(ErrorText([&] { f.SetAsFloat(2.75); }),
            "2.75 is not a valid value for field 'F'. The allowed range is 0 to 2.5");
  // Negative zero compares equal to 0, so it is not below the lower limit and must be accepted; an
  // exception here would fail the test.
  f.SetAsFloat(-0.0);
}

// The write is a stored function, so that each case can pick the setter or getter whose failure it
// wants to see.
struct ConvertCase {
  const char* field;
  std::function<void(TField&)> write;
  const char* error;
};

class ConversionErrors : public FieldsTest, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(ConversionErrors, CarryTheRunTimeTexts) {
  EXPECT_EQ(ErrorText([&] { GetParam().write(F(GetParam().field)); }), GetParam().error);
}

// Three sorts of failure appear here. Text that does not parse is quoted in the message, a variant
// that cannot be converted is reported by its type and the target type, and an accessor that the
// field kind does not support is reported with the field name. The value 1,5 fails because the
// decimal separator in force is a point, and 2/30/2001 because the day does not exist.
INSTANTIATE_TEST_SUITE_P(
    Fields, ConversionErrors,
    ::testing::Values(
        ConvertCase{"I", [](TField& f) { f.SetAsString("12x"); }, "'12x' is not a valid integer value"},
        ConvertCase{"F", [](TField& f) { f.SetAsString("abc"); }, "'abc' is not a valid floating point value"},
        ConvertCase{"N", [](TField& f) { f.SetAsString("1,5"); }, "'1,5' is not a valid floating point value"},
        ConvertCase{"DT", [](TField& f) { f.SetAsString("soon"); }, "'soon' is not a valid date and time"},
        ConvertCase{"D", [](TField& f) { f.SetAsString("2/30/2001"); }, "'2/30/2001' is not a valid date"},
        ConvertCase{"T", [](TField& f) { f.SetAsString("25:00"); }, "'25:00' is not a valid time"},
        ConvertCase{"B", [](TField& f) { f.SetAsString("maybe"); },
                    "'maybe' is not a valid boolean value for field 'B'"},
        ConvertCase{"I", [](TField& f) { f.SetAsVariant("abc"); },
                    "Could not convert variant of type (String) into type (Integer)"},
        ConvertCase{"F", [](TField& f) { f.SetAsVariant("abc"); },
                    "Could not convert variant of type (String) into type (Double)"},
        ConvertCase{"I", [](TField& f) { f.SetAsDateTime(1); }, "Cannot access field 'I' as type DateTime"},
        ConvertCase{"B", [](TField& f) { f.SetAsInteger(1); }, "Cannot access field 'B' as type Integer"},
        ConvertCase{"M", [](TField& f) { (void)f.AsBoolean(); }, "Cannot access field 'M' as type Boolean"}));

struct RoundTrip {
  const char* field;
  TVariant in;
  std::string text;  // AsString after writing
};

class RoundTrips : public FieldsTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTrips, ValuesSurviveTheNativeForm) {
  TField& f = F(GetParam().field);
  f.SetAsVariant(GetParam().in);
  EXPECT_EQ(f.AsString(), GetParam().text);
  // Reading back the variant and writing it again changes nothing.
  TVariant back = f.AsVariant();
  // Writing the field's own variant back shows that AsVariant gives a form SetAsVariant takes
  // without loss.
  f.SetAsVariant(back);
  EXPECT_EQ(f.AsString(), GetParam().text);
  // After the post the value is read from the stored record instead of the edit, so this also
  // covers the way into storage.
  ds->PostRecord();
  EXPECT_EQ(f.AsString(), GetParam().text);
}

// The texts show what each kind keeps. Str holds ten characters and cuts the rest, By is padded
// with zero bytes to its fixed four, and VB keeps the length it was given. D drops the time, so
// 36526.75 reads as 1/1/2000. The memo case has a zero byte inside, which is why its strings are
// built with an explicit length.
INSTANTIATE_TEST_SUITE_P(Fields, RoundTrips,
                         ::testing::Values(RoundTrip{"I", -123456, "-123456"}, RoundTrip{"S", "-5", "-5"},
                                           RoundTrip{"W", 65535, "65535"}, RoundTrip{"B", true, "True"},
                                           RoundTrip{"F", 0.1, "0.1"}, RoundTrip{"C", 12.5, "12.5"},
                                           RoundTrip{"N", "-1234.5678", "-1234.5678"},
                                           RoundTrip{"D", TVariant::FromDateTime(36526.75), "1/1/2000"},
                                           RoundTrip{"T", TVariant::FromDateTime(0.75), "18:00:00"},
                                           RoundTrip{"DT", "7/4/2001 14:05:09", "7/4/2001 14:05:09"},
                                           RoundTrip{"DT", TVariant::FromDateTime(-1.25), "12/29/1899 06:00:00"},
                                           RoundTrip{"Str", "longer than ten", "longer tha"},
                                           RoundTrip{"By", "ab", std::string("ab\0\0", 4)},
                                           RoundTrip{"VB", "abc", "abc"},
                                           RoundTrip{"M", std::string("a\0b", 3), std::string("a\0b", 3)},
                                           RoundTrip{"Bl", std::vector<uint8_t>{1, 2, 3}, "\x01\x02\x03"}));

TEST_F(FieldsTest, NullReadsAsZeroAndEmpty) {
  for (const char* name : {"I", "W", "F", "N", "D", "Str", "M", "Bl"}) {
    TField& f = F(name);
    EXPECT_TRUE(f.IsNull()) << name;
    EXPECT_EQ(f.AsString(), "") << name;
    // The variant keeps the difference between null and zero, which AsInteger and AsDateTime lose
    // below by returning 0 for both.
    EXPECT_TRUE(f.AsVariant().IsNull()) << name;
  }
  EXPECT_EQ(F("I").AsInteger(), 0);
  // A null text field gives 0, although converting an empty text would not be a valid integer.
  EXPECT_EQ(F("Str").AsInteger(), 0);
  EXPECT_EQ(F("D").AsDateTime(), 0);
  F("I").SetAsInteger(5);
  // Blanks count as empty: a number field is cleared by them and does not report a conversion
  // error.
  F("I").SetAsString("  ");
  EXPECT_TRUE(F("I").IsNull()) << "an empty text clears a number";
  F("Str").SetAsString("x");
  // Assigning a null variant clears the field.
  F("Str").SetAsVariant(TVariant());
  EXPECT_TRUE(F("Str").IsNull());
}

TEST_F(FieldsTest, TextFieldsConvertTheirText) {
  TField& s = F("Str");
  // The field stores the text "42"; the number is worked out again from that text on each typed
  // read.
  s.SetAsInteger(42);
  EXPECT_EQ(s.AsInteger(), 42);
  s.SetAsString("4.5");
  EXPECT_EQ(s.AsFloat(), 4.5);
  // The same text that reads as 4.5 is refused as an integer, so text is not rounded the way a
  // floating point variant is.
  EXPECT_EQ(ErrorText([&] { (void)s.AsInteger(); }), "'4.5' is not a valid integer value");
  s.SetAsBoolean(true);
  EXPECT_TRUE(s.AsBoolean());
  // Words such as "no" are understood on reading, not only the text that SetAsBoolean stores.
  s.SetAsString("no");
  EXPECT_FALSE(s.AsBoolean());
}

TEST_F(FieldsTest, DisplayTexts) {
  auto& b = static_cast<TBooleanField&>(F("B"));
  // The text for true comes first, the one for false after the semicolon.
  b.SetDisplayValues("Yes;No");
  // A shortened text in either letter case is enough: "n" is matched with "No".
  b.SetAsString("n");
  EXPECT_FALSE(b.AsBoolean());
  EXPECT_EQ(b.DisplayText(), "No");
  auto& d = static_cast<TDateField&>(F("D"));
  d.SetAsDateTime(EncodeDate(2001, 7, 4));
  d.SetDisplayFormat("dd.mm.yyyy");
  EXPECT_EQ(d.DisplayText(), "04.07.2001");
  // The display format changes DisplayText only; Text stays in the short date form, which is also
  // the form the field parses.
  EXPECT_EQ(d.Text(), "7/4/2001");
  // A memo shows a mark in place of its content, and the letter case tells the two states apart:
  // "(Memo)" for null, "(MEMO)" once there is a value.
  EXPECT_EQ(F("M").DisplayText(), "(Memo)");
  F("M").SetAsString("x");
  EXPECT_EQ(F("M").DisplayText(), "(MEMO)");
  EXPECT_EQ(F("M").Text(), "x");
  F("C").SetAsFloat(2);
  // The two decimals belong to the display text; AsString gives the bare number.
  EXPECT_EQ(F("C").DisplayText(), "2.00");
  EXPECT_EQ(F("C").AsString(), "2");
}

TEST_F(FieldsTest, FieldsFollowTheDatasetsFormatSettings) {
  TFormatSettings s;
  s.DecimalSeparator = ',';
  s.ShortDateFormat = "d.m.yyyy";
  s.DateSeparator = '.';
  // The dataset is already open and in edit here, so its existing fields must pick up the new
  // settings at once, for reading and for writing text.
  ds->SetFormatSettings(s);
  F("F").SetAsString("1,25");
  EXPECT_EQ(F("F").AsFloat(), 1.25);
  EXPECT_EQ(F("F").AsString(), "1,25");
  F("D").SetAsString("4.7.2001");
  EXPECT_EQ(F("D").AsDateTime(), EncodeDate(2001, 7, 4));
}

TEST_F(FieldsTest, OnValidateSeesTheNewValueAndCanRefuseIt) {
  TField& f = F("I");
  f.SetAsInteger(1);
  std::vector<int> seen;
  // While the handler runs, the field already reads as the new value, so the handler can judge it
  // with the usual accessors. Throwing from it refuses the write and brings the previous value
  // back.
  f.OnValidate = [&](TField& field) {
    seen.push_back(field.AsInteger());
    if (field.AsInteger() < 0) DatabaseError("negative");
  };
  // The handlers are attached after the first write, so the value 1 is not counted.
  int changes = 0;
  f.OnChange = [&](TField&) { ++changes; };
  f.SetAsInteger(7);
  EXPECT_THROW(f.SetAsInteger(-3), EDatabaseError);
  EXPECT_EQ(seen, (std::vector<int>{7, -3}));
  EXPECT_EQ(f.AsInteger(), 7) << "a refused value is not written";
  // Only the accepted 7 is announced; the refused -3 reached OnValidate but not OnChange.
  EXPECT_EQ(changes, 1);
}

TEST_F(FieldsTest, ReadOnlyFieldsRefuseWritesByDisplayName) {
  TField& f = F("Str");
  f.SetReadOnly(true);
  f.SetDisplayLabel("Caption");
  EXPECT_EQ(ErrorText([&] { f.SetAsString("x"); }), "Field 'Caption' cannot be modified");
  // The comma expression locks the memo and then writes to it. This field has no display label, so
  // the message falls back to its name.
  EXPECT_EQ(ErrorText([&] { static_cast<TBlobField&>(F("M")).SetReadOnly(true), F("M").SetAsString("x"); }),
            "Field 'M' cannot be modified");
  EXPECT_FALSE(f.CanModify());
  EXPECT_TRUE(F("I").CanModify());
}

TEST_F(FieldsTest, OldValueIsTheStoredValueDuringAnEdit) {
  F("I").SetAsInteger(5);
  // The post makes 5 the stored value, which gives the second edit an old value to differ from.
  ds->PostRecord();
  ds->BeginEdit();
  F("I").SetAsInteger(6);
  EXPECT_EQ(F("I").OldValue(), TVariant(5));
  EXPECT_EQ(F("I").NewValue(), TVariant(6));
  EXPECT_EQ(F("I").AsInteger(), 6);
  // Reading the old value must leave the dataset in the state it was in, with the edit still open
  // and 6 as the current value.
  EXPECT_EQ(ds->State(), TDataSetState::dsEdit);
}

TEST(Fields, ClosedDatasetFieldsReadEmptyAndRefuseWrites) {
  auto ds = test::MakeTopics(3);
  // Fields created before Open belong to the dataset for longer than one opening, so these
  // references may still be used after Close. Default fields would be gone by then.
  auto& id = ds->CreateField<TIntegerField>("ID");
  auto& topic = ds->CreateField<TStringField>("Topic", 50);
  auto& notes = ds->CreateField<TMemoField>("Notes");
  ds->Open();
  EXPECT_EQ(id.AsInteger(), 1);
  ds->Close();
  EXPECT_EQ(id.AsInteger(), 0);
  EXPECT_EQ(id.AsString(), "");
  EXPECT_EQ(topic.AsString(), "");
  EXPECT_TRUE(topic.IsNull());
  EXPECT_EQ(notes.AsString(), "");
  EXPECT_TRUE(notes.IsNull());
  EXPECT_TRUE(id.AsVariant().IsNull());
  EXPECT_TRUE(id.OldValue().IsNull());
  // A closed dataset refuses a write with the same text as one that is only browsing.
  EXPECT_EQ(ErrorText([&] { id.SetAsInteger(1); }), "Dataset not in edit or insert mode");
}

TEST(Fields, BrowseModeRefusesWrites) {
  auto ds = test::MakeTopics(1);
  ds->Open();
  EXPECT_EQ(ErrorText([&] { ds->FieldNamed("Topic").SetAsString("x"); }), "Dataset not in edit or insert mode");
  EXPECT_EQ(ErrorText([&] { ds->FieldNamed("Notes").SetAsString("x"); }), "Dataset not in edit or insert mode");
  // The stored row is read directly, past the fields, to show that the refused write changed
  // nothing.
  EXPECT_EQ(ds->StoredValue(0, "Topic"), TVariant("Topic 1"));
}

// ---- Persistent and default fields ----

TEST(PersistentFields, BindByNameIgnoringCaseAndStayAcrossOpens) {
  auto ds = test::MakeTopics(2);
  auto& parent = ds->CreateField<TIntegerField>("parent");
  auto& topic = ds->CreateField<TStringField>("Topic", 10);  // the definition's size wins
  ds->Open();
  EXPECT_FALSE(ds->DefaultFields());
  EXPECT_EQ(ds->FieldCount(), 2u);
  // FieldNo is the place of the matching definition, counted from 1. Parent is the second
  // definition, although its field was created first.
  EXPECT_EQ(parent.FieldNo(), 2);
  EXPECT_EQ(topic.Size(), 50);
  EXPECT_EQ(&ds->FieldNamed("PARENT"), &parent);
  // With persistent fields present, Open makes no others, so a column without one cannot be found
  // by name.
  EXPECT_EQ(ds->FindField("ID"), nullptr);
  EXPECT_EQ(ErrorText([&] { ds->FieldNamed("ID"); }), "Field 'ID' not found");
  EXPECT_EQ(ErrorText([&] { ds->CreateField<TIntegerField>("Status"); }),
            "Cannot perform this operation on an open dataset");
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 2u);
  // Close undoes the binding and FieldNo goes back to 0, but the field objects stay and bind again
  // at the next Open.
  EXPECT_EQ(parent.FieldNo(), 0);
  ds->Open();
  EXPECT_EQ(topic.AsString(), "Topic 1");
}

TEST(PersistentFields, AMissingDefinitionFailsTheOpenAndLeavesItClosed) {
  auto ds = test::MakeTopics(2);
  ds->CreateField<TIntegerField>("ID");
  ds->CreateField<TMemoField>("Content");
  EXPECT_EQ(ErrorText([&] { ds->Open(); }), "Field 'Content' not found");
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->State(), TDataSetState::dsInactive);
  // The missing name is noticed only after the table was opened, so the failed Open has to close
  // it again before the error leaves.
  EXPECT_EQ(ds->Calls(), (std::vector<std::string>{"InternalOpen", "InternalClose"}));
}

TEST(PersistentFields, ATypeMismatchFailsTheOpen) {
  auto ds = test::MakeTopics(1);
  ds->CreateField<TStringField>("ID", 10);
  // The expected type is that of the field, the actual type that of the definition.
  EXPECT_EQ(ErrorText([&] { ds->Open(); }), "Type mismatch for field 'ID', expecting: String actual: Integer");
  EXPECT_FALSE(ds->Active());
}

TEST(PersistentFields, DuplicateNamesAreRefused) {
  auto ds = test::MakeTopics(1);
  ds->CreateField<TIntegerField>("ID");
  // The clash is found as the field is created, before any Open, and letter case makes no
  // difference.
  EXPECT_EQ(ErrorText([&] { ds->CreateField<TIntegerField>("id"); }), "Duplicate field name 'id'");
}

TEST(DefaultFields, AreMadeFromTheDefinitionsAndDestroyedAtClose) {
  auto ds = test::MakeTopics(1);
  ds->Open();
  ASSERT_TRUE(ds->DefaultFields());
  ASSERT_EQ(ds->FieldCount(), 7u);
  EXPECT_NE(dynamic_cast<TIntegerField*>(&ds->Fields(0)), nullptr);
  EXPECT_NE(dynamic_cast<TStringField*>(&ds->Fields(4)), nullptr);
  EXPECT_NE(dynamic_cast<TMemoField*>(&ds->Fields(5)), nullptr);
  EXPECT_NE(dynamic_cast<TDateField*>(&ds->Fields(6)), nullptr);
  EXPECT_EQ(ds->Fields(4).Size(), 50);
  EXPECT_EQ(ds->Fields(3).Index(), 3);
  // With seven fields the last index is 6, so 7 is the first one out of bounds.
  EXPECT_EQ(ErrorText([&] { ds->Fields(7); }), "List index out of bounds (7)");
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 0u);
  EXPECT_FALSE(ds->DefaultFields());
}

TEST(DefaultFields, EveryTypeGetsItsFieldClass) {
  auto ds = MakeTypes();
  ds->Open();
  std::vector<std::pair<const char*, TFieldType>> expected = {
      {"I", ftInteger},   {"S", ftSmallint}, {"W", ftWord},     {"A", ftAutoInc},     {"B", ftBoolean},
      {"F", ftFloat},     {"C", ftCurrency}, {"N", ftBCD},      {"D", ftDate},        {"T", ftTime},
      {"DT", ftDateTime}, {"Str", ftString}, {"By", ftBytes},   {"VB", ftVarBytes},   {"M", ftMemo},
      {"G", ftGraphic},   {"Bl", ftBlob},    {"FM", ftFmtMemo}, {"TB", ftTypedBinary}};
  // The expected types repeat the list in MakeTypes, so a kind added there should be added here as
  // well.
  for (auto [name, type] : expected) EXPECT_EQ(ds->FieldNamed(name).DataType(), type) << name;
  EXPECT_EQ(ds->FieldNamed("M").DataSize(), 0u);
  // VB was declared with size 6 and takes 2 bytes more; Str was declared with 10 and takes 1 more.
  // A memo reports 0 for its own size.
  EXPECT_EQ(ds->FieldNamed("VB").DataSize(), 8u);
  EXPECT_EQ(ds->FieldNamed("Str").DataSize(), 11u);
  EXPECT_TRUE(ds->FieldNamed("M").Transliterate());
  EXPECT_FALSE(ds->FieldNamed("Bl").Transliterate());
  // A type without a field class gives a null pointer and no exception, so a caller has to test
  // the result.
  EXPECT_EQ(CreateFieldForType(ftLargeint, 0), nullptr);
}

// ---- Calculated fields ----

TEST(CalculatedFields, AreComputedPerRecordAndHaveNoValueWhileAFilterRuns) {
  auto ds = test::MakeTopics(3);
  auto& id = ds->CreateField<TIntegerField>("ID");
  auto& twice = ds->CreateField<TIntegerField>("Twice");
  // The kind has to be set before Open: the table has no definition called Twice, and a data field
  // without one makes Open fail.
  twice.SetFieldKind(TFieldKind::fkCalculated);
  ds->OnCalcFields = [&](TDataSet&) { twice.SetAsInteger(id.AsInteger() * 2); };
  std::vector<bool> seenInFilter;
  ds->SetOnFilterRecord([&](TDataSet&, bool& accept) {
    // The filter decides about a record before its calculated fields are worked out, so a filter
    // cannot depend on them. The value is noted here and checked after the moves.
    seenInFilter.push_back(twice.IsNull());
    accept = id.AsInteger() != 2;
  });
  ds->Open();
  EXPECT_EQ(twice.AsInteger(), 2);
  ds->MoveNext();
  EXPECT_EQ(twice.AsInteger(), 4);
  // Code outside OnCalcFields cannot write the field, although the handler itself fills it by the
  // normal setter.
  EXPECT_FALSE(twice.CanModify());
  ds->SetFiltered(true);
  EXPECT_EQ(id.AsInteger(), 1);
  ds->MoveNext();
  // The record with ID 2 is filtered out, so one move leads from 1 to 3, and the calculated value
  // follows as 3 * 2 = 6.
  EXPECT_EQ(id.AsInteger(), 3);
  EXPECT_EQ(twice.AsInteger(), 6);
  // Without this check the loop below would pass even if the filter had not run at all.
  ASSERT_FALSE(seenInFilter.empty());
  for (bool isNull : seenInFilter) EXPECT_TRUE(isNull);
}

TEST(CalculatedFields, FollowAWriteDuringAnEdit) {
  auto ds = test::MakeTopics(1);
  auto& seq = ds->CreateField<TIntegerField>("Sequence");
  auto& next = ds->CreateField<TIntegerField>("Next");
  next.SetFieldKind(TFieldKind::fkCalculated);
  ds->OnCalcFields = [&](TDataSet&) { next.SetAsInteger(seq.AsInteger() + 1); };
  ds->Open();
  ds->BeginEdit();
  seq.SetAsInteger(41);
  // The write to Sequence alone brings the new result, 41 + 1 = 42, before anything is posted.
  EXPECT_EQ(next.AsInteger(), 42);
  EXPECT_TRUE(ds->Modified());
}

// ---- BLOB streams ----

class BlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds = test::MakeTopics(2);
    ds->Open();
    // The cast holds because Notes is a memo column and TMemoField is a kind of TBlobField. The
    // pointer refers to a default field and is good until the dataset is closed.
    notes = static_cast<TBlobField*>(&ds->FieldNamed("Notes"));
  }
  std::unique_ptr<TMemoryDataSet> ds;
  TBlobField* notes = nullptr;
};

TEST_F(BlobTest, WriteModeEmptiesTheValueAndReadWriteOverwritesFromTheStart) {
  ds->BeginEdit();
  notes->SetAsString("hello world");
  ds->PostRecord();
  EXPECT_EQ(ds->StoredValue(0, "Notes"), TVariant("hello world"));
  ds->BeginEdit();
  {
    // This mode keeps the content and starts at position 0, so one byte replaces the "h" and the
    // rest stays. The block ends the stream's life before the field is read again.
    auto s = notes->OpenStream(TBlobStreamMode::bmReadWrite);
    s->WriteBuffer("J", 1);
  }
  EXPECT_EQ(notes->AsString(), "Jello world");
  {
    auto s = notes->OpenStream(TBlobStreamMode::bmWrite);
    // Opening for writing has already dropped the old value, before the first byte is written.
    EXPECT_EQ(s->Size(), 0u);
    s->WriteBuffer("new", 3);
  }
  EXPECT_EQ(notes->AsString(), "new");
  EXPECT_TRUE(notes->Modified());
  EXPECT_TRUE(ds->Modified()) << "a written stream counts as a field write";
  ds->PostRecord();
  // The post clears the field's own mark, so Modified speaks only of the edit in progress.
  EXPECT_FALSE(notes->Modified());
  EXPECT_EQ(ds->StoredValue(0, "Notes"), TVariant("new"));
}

TEST_F(BlobTest, CancelDiscardsAStreamedValue) {
  ds->BeginEdit();
  notes->SetAsString("draft");
  ds->CancelRecord();
  // The row had no notes before the edit, so cancelling brings the field back to null, not to an
  // empty text.
  EXPECT_TRUE(notes->IsNull());
  EXPECT_TRUE(ds->StoredValue(0, "Notes").IsNull());
}

TEST_F(BlobTest, WritableStreamsNeedAnEditAndAWritableField) {
  // The stream is refused when it is opened, not at the first write.
  EXPECT_EQ(ErrorText([&] { notes->OpenStream(TBlobStreamMode::bmWrite); }), "Dataset not in edit or insert mode");
  notes->SetReadOnly(true);
  ds->BeginEdit();
  EXPECT_EQ(ErrorText([&] { notes->OpenStream(TBlobStreamMode::bmReadWrite); }), "Field 'Notes' cannot be modified");
  // Reading stays allowed on a field that is read-only; the size is 0 because the row has no
  // notes.
  EXPECT_EQ(notes->OpenStream(TBlobStreamMode::bmRead)->Size(), 0u);
}

TEST_F(BlobTest, StreamsToAndFromOtherStreams) {
  ds->BeginEdit();
  TMemoryStream in(std::string_view("{\\rtf1 x}"));
  in.Seek(0, TSeekOrigin::soEnd);  // LoadFromStream takes the whole source
  notes->LoadFromStream(in);
  TMemoryStream out;
  notes->SaveToStream(out);
  EXPECT_EQ(out.ToString(), "{\\rtf1 x}");
  // The text is nine characters long once the doubled backslash counts as one.
  EXPECT_EQ(notes->BlobSize(), 9u);
  notes->Clear();
  EXPECT_TRUE(notes->IsNull());
}

TEST(Blob, AStreamOnAnEmptyDatasetReadsAndWritesNothing) {
  auto ds = test::MakeTopics(0);
  ds->Open();
  auto& notes = static_cast<TBlobField&>(ds->FieldNamed("Notes"));
  auto s = notes.OpenStream(TBlobStreamMode::bmRead);
  char c;
  EXPECT_EQ(s->Read(&c, 1), 0u);
  // There is no current record to hold a value, so reading and writing both report 0 bytes and do
  // not throw.
  EXPECT_EQ(s->Write("x", 1), 0u);
  EXPECT_EQ(notes.AsString(), "");
}

}  // namespace
