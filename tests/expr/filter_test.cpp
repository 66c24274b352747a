// Expression filters on a data file: which rows conditions select, with and
// without indexes that serve them, which records are read, what happens to
// records written while a filter is on, restarts and the filter limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_test_table.h"

namespace kelmar::filtertest {
namespace {

using platform::foCaseInsensitive;
using platform::foNoPartialCompare;

// a..g: texts in several cases, blank names, quantities and truths.
std::vector<TRow> People() {
  // Buffer writes only the members that are set, so an unset one stays blank in the record: Name
  // in c, Qty in c and f, Active in c and g. The 0 in d is a value, not a blank. The expected row
  // lists in kSelectCases and in the later tests that insert these rows rest on this data.
  return {
      {.Label = "a", .Name = "Smith", .Qty = 5, .Active = true},
      {.Label = "b", .Name = "smythe", .Qty = 7, .Active = false},
      {.Label = "c"},
      {.Label = "d", .Name = "Jones", .Qty = 0, .Active = true},
      {.Label = "e", .Name = "Smalley", .Qty = -3, .Active = false},
      {.Label = "f", .Name = "Brown", .Active = true},
      {.Label = "g", .Name = "SMART", .Qty = 12},
  };
}

// Serving gives Name, Qty and Active an index and leaves Price without one, which is how a case
// gets a partly indexed condition.
enum class TIndexes { None, Serving, CaseInsensitiveName, Descending };

// TFilterTable adds the primary index on ID itself, so None still leaves a table with one index.
std::vector<TIndexDescriptor> IndexesFor(TIndexes set) {
  switch (set) {
    case TIndexes::None: return {};
    case TIndexes::Serving:
      return {Index("ByName", fName), Index("ByNameCI", fName, true), Index("ByQty", fQty), Index("ByActive", fActive)};
    case TIndexes::CaseInsensitiveName: return {Index("ByNameCI", fName, true)};
    case TIndexes::Descending: return {Index("ByNameDown", fName, false, true), Index("ByQtyDown", fQty, false, true)};
  }
  return {};
}

// These words become part of test names, where googletest accepts only letters, digits and
// underscores and refuses duplicates, so each set needs a word of its own.
const char* NameOf(TIndexes set) {
  switch (set) {
    case TIndexes::None: return "NoIndex";
    case TIndexes::Serving: return "Indexed";
    case TIndexes::CaseInsensitiveName: return "CaseInsensitiveNameOnly";
    case TIndexes::Descending: return "Descending";
  }
  return "?";
}

// Rows holds the labels as Visible joins them, in the cursor's order with one blank between, and
// "" when nothing passes.
struct SelectCase {
  const char* Text;
  platform::TFilterOptions Options;
  const char* Rows;
  // The root's answer where every field has a serving index.
  TIndexAnswer Indexed;
};

// googletest finds this by argument-dependent lookup. The test name carries only a number, so the
// text printed here tells which condition failed.
void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.Text; }

// AND needs one indexed side to avoid reading everything, OR needs both, and NOT keeps its
// operand's answer. In the last case the OR with Price answers iaRecords and so does its NOT, but
// the indexed left side lifts the AND to iaPartial. Its rows: the left side gives a d e f, the
// negated part b c d f, and both share d f. NOT inverts the row set, so blanks refused by a
// comparison come back: Qty > 0 selects a b g, its negation c d e f.
const SelectCase kSelectCases[] = {
    // Blanks: a blank value differs from every value and equals only a blank.
    {"Qty <> 5", 0, "b c d e f g", iaIndex},
    {"Qty = 5", 0, "a", iaIndex},
    {"Qty = 99", 0, "", iaIndex},
    {"Qty > -1", 0, "a b d g", iaIndex},
    {"Qty >= 0", 0, "a b d g", iaIndex},
    {"Qty < 1", 0, "d e", iaIndex},
    {"Qty <= 0", 0, "d e", iaIndex},
    {"Qty = NULL", 0, "c f", iaIndex},
    {"Qty <> NULL", 0, "a b d e g", iaIndex},
    {"Name = ''", 0, "c", iaIndex},
    {"Name <> ''", 0, "a b d e f g", iaIndex},
    {"Name > ''", 0, "a b d e f g", iaIndex},
    {"Name < ''", 0, "", iaIndex},
    {"Name = NULL", 0, "c", iaIndex},
    // Booleans by truth; they have no order.
    {"Active", 0, "a d f", iaIndex},
    {"Active = True", 0, "a d f", iaIndex},
    {"Active = False", 0, "b e", iaIndex},
    {"Active <> True", 0, "b c e g", iaIndex},
    {"NOT Active", 0, "b c e g", iaIndex},
    {"Active > False", 0, "", iaRecords},
    // Texts: case, prefixes, order by bytes.
    {"Name = 'Smith'", 0, "a", iaIndex},
    {"Name = 'smith'", foCaseInsensitive, "a", iaIndex},
    {"Name = 'Sm*'", 0, "a e", iaIndex},
    {"Name <> 'Sm*'", 0, "b c d f g", iaIndex},
    {"Name = 'sm*'", foCaseInsensitive, "a b e g", iaIndex},
    {"Name <> 'sm*'", foCaseInsensitive, "c d f", iaIndex},
    {"Name = 'Sm*'", foNoPartialCompare, "", iaIndex},
    {"Name = 'Smithsonian Institution*'", 0, "", iaIndex},
    {"Name > 'S'", 0, "a b e g", iaIndex},
    {"Name < 'M'", 0, "d f", iaIndex},
    {"Name >= 'Smith'", 0, "a b", iaIndex},
    // Fields of different kinds compare to nothing.
    {"Name = Qty", 0, "", iaRecords},
    {"Name <> Qty", 0, "", iaRecords},
    {"Qty = Qty", 0, "a b c d e f g", iaRecords},
    // Combinations.
    {"Qty = 5 OR Name = 'Brown'", 0, "a f", iaIndex},
    {"Qty > 0 AND Name = 'Sm*'", 0, "a", iaIndex},
    {"NOT (Qty > 0)", 0, "c d e f", iaIndex},
    {"NOT Qty = 5 AND Active", 0, "d f", iaIndex},
    {"Qty > 0 AND Price = 1", 0, "", iaPartial},
    {"Price = NULL AND Qty > 0", 0, "a b g", iaPartial},
    {"Qty > 0 OR Price = NULL", 0, "a b c d e f g", iaRecords},
    {"NOT (Price = NULL AND Qty > 0)", 0, "c d e f", iaPartial},
    {"(Active OR Qty < 0) AND NOT (Name = 'S*' OR Price <> NULL)", 0, "d f", iaPartial},
};

class SelectRows : public testing::TestWithParam<std::tuple<TIndexes, SelectCase>> {};

// Select runs the filter through the data file, while RootAnswer only analyses a second filter
// built from the same text. With CaseInsensitiveName and Descending only the rows are compared,
// since Indexed states the answer for the Serving set alone.
TEST_P(SelectRows, SameRowsWhateverTheIndexes) {
  const auto& [indexes, c] = GetParam();
  TFilterTable table(IndexesFor(indexes));
  table.Insert(People());
  EXPECT_EQ(table.Select(c.Text, c.Options), c.Rows);
  // The one index left is on ID, which no condition in the table names, so the root has to answer
  // iaRecords.
  if (indexes == TIndexes::None) {
    EXPECT_EQ(table.RootAnswer(c.Text, c.Options), iaRecords);
  } else if (indexes == TIndexes::Serving) {
    EXPECT_EQ(table.RootAnswer(c.Text, c.Options), c.Indexed);
  }
}

INSTANTIATE_TEST_SUITE_P(Conditions, SelectRows,
                         testing::Combine(testing::Values(TIndexes::None, TIndexes::Serving,
                                                          TIndexes::CaseInsensitiveName, TIndexes::Descending),
                                          testing::ValuesIn(kSelectCases)),
                         [](const auto& info) {
                           // Combine varies its last list fastest, so the index modulo the number
                           // of conditions is the position in kSelectCases from 0: Indexed_1 is
                           // "Qty = 5" with serving indexes. A condition inserted in the middle
                           // renumbers those after it.
                           return std::string(NameOf(std::get<0>(info.param))) + "_" +
                                  std::to_string(info.index % std::size(kSelectCases));
                         });

// The Serving set has both kinds of Name index and would hide a wrong choice, so this table has
// only the case-insensitive one.
TEST(IndexChoice, CaseRuleOfTheIndexMustFit) {
  TFilterTable table(IndexesFor(TIndexes::CaseInsensitiveName));
  table.Insert(People());
  // A case-sensitive comparison cannot use the case-insensitive index...
  EXPECT_EQ(table.RootAnswer("Name = 'Smith'"), iaRecords);
  EXPECT_EQ(table.RootAnswer("Name = 'Sm*'"), iaRecords);
  // ...a case-insensitive one and a blank test can.
  EXPECT_EQ(table.RootAnswer("Name = 'sm*'", foCaseInsensitive), iaIndex);
  EXPECT_EQ(table.RootAnswer("Name = NULL"), iaIndex);
}

TEST(IndexChoice, TableWithoutPrimaryIndexTestsEveryRecord) {
  // The last argument leaves the primary index without fields. ByQty is there for the condition,
  // yet the root answers iaRecords, and the rows stay the same as with a primary index.
  TFilterTable table({Index("ByQty", fQty)}, 0, false);
  table.Insert(People());
  EXPECT_EQ(table.RootAnswer("Qty = 5"), iaRecords);
  EXPECT_EQ(table.Select("Qty <> 5"), "b c d e f g");
}

// --- Which records are read -------------------------------------------------------

class RecordsRead : public testing::Test {
 protected:
  RecordsRead() : table_({Index("ByQty", fQty)}) {
    // Each Qty from 0 to 19 occurs in ten rows. Price cycles through 0, 1.5 and 3 and has no
    // index. Since 20 and 3 share no factor, the rows of one Qty fall on all three prices.
    for (int i = 0; i < 200; ++i) table_.Insert({.Label = std::to_string(i), .Qty = i % 20, .Price = (i % 3) * 1.5});
  }

  // Records tested while text's filter computes its bitmap over all records.
  uint32_t Tested(std::string_view text, uint32_t* passed = nullptr) {
    TFilter filter(table_.Compile(text),
                   [this](std::string_view name) { return table_.File().GetFieldDescriptorByName(name); });
    // The filter runs directly on a host that counts, instead of being added to the file, so that
    // every record its scans test goes through the counter.
    TCountingHost host(table_.File().Cursor());
    const TRecordBitmap start(table_.File().SlotCount(), true);
    // This is an EXPECT because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(filter.ComputeBitmap(host, start));
    if (passed) *passed = filter.Bitmap().Count();
    return host.Tested;
  }

  TFilterTable table_;
};

// The keys alone settle the ten rows 3, 23, 43 and so on up to 183.
TEST_F(RecordsRead, IndexedConditionReadsNothing) {
  uint32_t passed = 0;
  EXPECT_EQ(Tested("Qty = 3", &passed), 0u);
  EXPECT_EQ(passed, 10u);
}

// The indexed side has to be worked out first whichever side it is written on, otherwise the
// swapped text would test all 200 records.
TEST_F(RecordsRead, AndTestsOnlyWhatTheIndexedSideAccepts) {
  uint32_t passed = 0, swapped = 0;
  EXPECT_EQ(Tested("Qty = 3 AND Price > 0", &passed), 10u);
  EXPECT_EQ(Tested("Price > 0 AND Qty = 3", &swapped), 10u);
  EXPECT_EQ(passed, swapped);
  // i % 20 == 3 and i % 3 != 0.
  EXPECT_EQ(passed, 6u);
  // Nested: the unindexed side of the inner and sees only the outer range.
  EXPECT_EQ(Tested("Qty < 2 AND (Price > 0 AND Price < 2)", &passed), 20u);
  // Qty < 2 leaves twenty rows, and Price is 1.5 where i % 3 == 1: rows 40, 100 and 160 with Qty
  // 0, rows 1, 61, 121 and 181 with Qty 1. The 20 tests above also mean one test per record for
  // the whole inner AND, not one for each of its terms.
  EXPECT_EQ(passed, 7u);
}

TEST_F(RecordsRead, OrTestsEveryRecord) {
  uint32_t passed = 0;
  EXPECT_EQ(Tested("Qty = 3 OR Price > 2", &passed), 200u);
  // 66 rows have Price 3. Of the ten rows with Qty 3, three (23, 83 and 143) are among them, so
  // the union is 66 + 7.
  EXPECT_EQ(passed, 73u);
  // The inner AND tests its ten candidates and six pass. The NOT then inverts the bitmap without
  // reading: 200 - 6 = 194.
  EXPECT_EQ(Tested("NOT (Qty = 3 AND Price > 0)", &passed), 10u);
  EXPECT_EQ(passed, 194u);
}

// --- Key ranges -------------------------------------------------------------------

TEST(KeyRanges, MostlyOutsideMarksTheOutsideAndInverts) {
  for (int16_t language : {0, 0x0407}) {
    TFilterTable table({Index("ByQty", fQty)}, language);
    // The range Qty > 2 holds the 92 keys 3 to 94. Outside it are only eight: the five blanks of
    // the last rows and 0, 1 and 2, so marking the outside is far less work.
    for (int i = 0; i < 100; ++i)
      table.Insert({.Label = std::to_string(i), .Qty = i < 95 ? i : std::optional<int32_t>()});
    TFilter filter(table.Compile("Qty > 2"),
                   [&](std::string_view name) { return table.File().GetFieldDescriptorByName(name); });
    TCountingHost host(table.File().Cursor());
    ASSERT_TRUE(filter.ComputeBitmap(host, TRecordBitmap(table.File().SlotCount(), true)));
    EXPECT_EQ(filter.Bitmap().Count(), 92u);
    // This slot belongs to one of the rows without Qty. Its blank key has to be marked as outside,
    // or the inversion would let the row pass.
    EXPECT_FALSE(filter.Bitmap().Test(96));
    // Without a driver: counting, then the keys below and above the range.
    // With one, byte arithmetic does not step over keys: marking only.
    EXPECT_EQ(host.RangeWalks, language == 0 ? 3u : 1u) << language;
  }
}

TEST(KeyRanges, RestartLeavesThePublishedBitmap) {
  TFilterTable table({Index("ByQty", fQty)});
  table.Insert(People());
  TFilter filter(table.Compile("Qty > 0 AND Qty < 10"),
                 [&](std::string_view name) { return table.File().GetFieldDescriptorByName(name); });
  const TRecordBitmap start(table.File().SlotCount(), true);
  TCountingHost good(table.File().Cursor());
  // A first successful run publishes a bitmap with a and b, which the failing runs must leave
  // alone.
  ASSERT_TRUE(filter.ComputeBitmap(good, start));
  const TRecordBitmap before = filter.Bitmap();
  // Evaluation selects other indexes on the cursor, so a run that breaks off has to put this one
  // back.
  const int index = table.File().Cursor().CurrentIndex();
  for (uint32_t walk = 1; walk <= 3; ++walk) {
    TCountingHost failing(table.File().Cursor());
    failing.RestartAtWalk = walk;
    // The start set is empty here, so a result published too early would differ from the two
    // records in before.
    EXPECT_FALSE(filter.ComputeBitmap(failing, TRecordBitmap(start.Slots(), false))) << walk;
    EXPECT_EQ(filter.Bitmap(), before) << walk;
    EXPECT_EQ(table.File().Cursor().CurrentIndex(), index) << walk;
  }
}

// --- Language driver ------------------------------------------------------------------

TEST(LanguageDriver, TextsCompareByTheLocale) {
  // The umlaut is the single byte E4. The hex escape ends at the r, which is no hex digit; a
  // following letter from a to f would become part of it.
  const std::vector<TRow> rows = {{.Label = "apfel", .Name = "Apfel"},
                                  {.Label = "arger", .Name = "\xE4rger"},
                                  {.Label = "bauer", .Name = "Bauer"},
                                  {.Label = "zeta", .Name = "zeta"}};
  for (bool indexed : {false, true}) {
    std::vector<TIndexDescriptor> indexes;
    if (indexed) indexes = {Index("ByName", fName), Index("ByNameCI", fName, true)};
    TFilterTable german(indexes, 0x0407);
    german.Insert(rows);
    // The locale sorts the umlaut with a, and Bauer after a lone b. By bytes, as in the plain
    // table below, B (42 hex) comes before b (62 hex) and E4 after it, so bauer replaces arger.
    EXPECT_EQ(german.Select("Name < 'b'"), "apfel arger") << indexed;
    EXPECT_EQ(german.Select("Name = '\xC4RGER'", foCaseInsensitive), "arger") << indexed;
    TFilterTable plain(indexes);
    plain.Insert(rows);
    EXPECT_EQ(plain.Select("Name < 'b'"), "apfel bauer") << indexed;
  }
}

TEST(LanguageDriver, FarEastTextsOfEitherWidthAreEqualWithOrWithoutAnIndex) {
  // cp932: full-width A and B (82 60, 82 61) share the key of narrow "AB",
  // and the locale's comparison finds them equal too.
  const std::vector<TRow> rows = {{.Label = "wide", .Name = "\x82\x60\x82\x61"},
                                  {.Label = "narrow", .Name = "AB"},
                                  {.Label = "other", .Name = "AC"}};
  for (bool indexed : {false, true}) {
    std::vector<TIndexDescriptor> indexes;
    if (indexed) indexes = {Index("ByName", fName)};
    TFilterTable japanese(indexes, 0x0411);
    japanese.Insert(rows);
    EXPECT_EQ(japanese.Select("Name = 'AB'"), "wide narrow") << indexed;
    // The literal is the wide form, so narrow has to drop out as well as wide.
    EXPECT_EQ(japanese.Select("Name <> '\x82\x60\x82\x61'"), "other") << indexed;
  }
}

// --- Long conditions ---------------------------------------------------------------

TEST(LongConditions, EveryTermOfALongChainCounts) {
  for (bool indexed : {false, true}) {
    TFilterTable table(indexed ? IndexesFor(TIndexes::Serving) : std::vector<TIndexDescriptor>{});
    table.Insert(People());
    std::string chain = "Qty > -100";
    for (int i = 0; i < 1000; ++i) chain += " AND Qty <> " + std::to_string(1000 + i);
    EXPECT_EQ(table.Select(chain), "a b d e g") << indexed;
    // Only the last of the terms excludes b, so its loss shows that the end of the chain is
    // evaluated. The next chain does the same for OR, where only the final term matches a row.
    EXPECT_EQ(table.Select(chain + " AND Qty <> 7"), "a d e g") << indexed;
    std::string alternatives = "Qty = 100";
    for (int i = 0; i < 1000; ++i) alternatives += " OR Name = 'x" + std::to_string(i) + "'";
    EXPECT_EQ(table.Select(alternatives + " OR Name = 'Jones'"), "d") << indexed;
    std::string nested = "Active";
    // An even number of negations restores the original truth, blanks included; an odd number
    // would give b c e g.
    for (int i = 0; i < 150; ++i) nested = "NOT (" + nested + ")";
    EXPECT_EQ(table.Select(nested), "a d f") << indexed;
  }
}

// --- Records written while the filter is on --------------------------------------------

TEST(WrittenRecords, FollowTheFilterAtOnce) {
  for (bool indexed : {false, true}) {
    TFilterTable table(indexed ? IndexesFor(TIndexes::Serving) : std::vector<TIndexDescriptor>{});
    table.Insert(People());
    // The prefix is case-sensitive: b passes because smythe begins with a small s, while a and g
    // are kept out by their capital S.
    table.AddFilter("Qty > 3 AND Name <> 'S*'");
    EXPECT_EQ(table.Visible(), "b");
    table.Insert({.Label = "h", .Name = "Hill", .Qty = 1});
    table.Insert({.Label = "i", .Name = "Ivy", .Qty = 9});
    table.Insert({.Label = "j", .Name = "Sue", .Qty = 9});
    EXPECT_EQ(table.Visible(), "b i") << indexed;

    // b fails after the update and leaves at once.
    std::vector<uint8_t> b(table.File().GetRecordSize());
    // With the filter on, the first record is b, the only visible one before i.
    table.File().FirstRecord();
    ASSERT_EQ(table.File().ReadCurrentRecord(b, true), errNone);
    table.File().SetFieldValue(fQty, TFieldValue::FromInteger(2), false, b);
    table.File().UpdateRecord(b, true, false);
    EXPECT_EQ(table.Visible(), "i") << indexed;
    EXPECT_EQ(table.File().GetRecordCount(), 1u);
  }
}

TEST(WrittenRecords, ClonesMakeTheirOwnFilter) {
  TFilterTable table(IndexesFor(TIndexes::Serving));
  table.Insert(People());
  // f is active but has no Qty, so only a and d pass.
  table.AddFilter("Active AND Qty <> NULL");
  std::unique_ptr<TDataFile> clone = table.File().OpenClone();
  EXPECT_EQ(table.Visible(), "a d");
  EXPECT_EQ(clone->GetRecordCount(), 2u);
  table.Insert({.Label = "h", .Qty = 1, .Active = true});
  clone->Refresh();
  EXPECT_EQ(table.Visible(), "a d h");
  clone->CloseFile();
}

TEST(FilterList, AtMost128FiltersPerTable) {
  TFilterTable table;
  table.Insert(People());
  TFilterHandle handle = 0;
  // None of these filters is enabled, so the limit counts the filters added, not those in use.
  for (int i = 0; i < 128; ++i)
    ASSERT_EQ(table.File().AddFilter(MakeExpressionFilterFactory(table.File(), table.Compile("Qty > 0")), handle),
              errNone);
  EXPECT_EQ(table.File().AddFilter(MakeExpressionFilterFactory(table.File(), table.Compile("Qty > 0")), handle),
            errTooManyFilters);
}

TEST(FilterList, FieldsUnknownToTheTableAreRefusedWhenBuilt) {
  TFilterTable table;
  // The text is compiled against a dataset that does have Colour, so the parser accepts it and the
  // refusal can only come from the factory.
  test::TMemoryDataSet other;
  other.FieldDefs().Add("Colour", platform::ftString, 10);
  other.Open();
  TDataSetExprFields fields(other);
  TExprParser parser(fields, 0, "Colour = 'red'");
  std::vector<uint8_t> compiled(parser.FilterData().begin(), parser.FilterData().end());
  // The factory call alone has to throw, before AddFilter is involved. A catch block is used
  // because the error code is checked too.
  try {
    MakeExpressionFilterFactory(table.File(), compiled);
    FAIL() << "built";
  } catch (const EKELMAREngineError& e) {
    EXPECT_EQ(e.ErrorCode(), errInvalidField);
  }
}

}  // namespace
}  // namespace kelmar::filtertest
