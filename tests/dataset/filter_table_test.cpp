// A table's filters: Filter, FilterOptions, Filtered and OnFilterRecord on
// open and closed tables, records written while filtered, a handler that
// raises, and searches on fields that no index serves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset_test_support.h"
#include "db_error.h"
#include "kelmar_table.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using namespace testing_dataset;
using platform::foCaseInsensitive;
using platform::TDataSet;
using platform::TVariant;

// Drives a table's filter settings and searches against a fresh six-row table for each test, and
// checks the outcome by what the table then shows. The fixture creates and opens the table, adds
// the rows through Add and returns to the first one. Rows() walks the table into one string of
// names, Current() reads the name at the position, and FiltersHeld() counts the filters on the
// underlying cursor, which shows whether a filter was replaced, removed or left behind.
// Unfiltered, the order is Smith, smythe, blank, Jones, Sm*th, Brown, and the expected strings
// depend on it.
struct Item {
  const char* Name;  // nullptr: blank
  int Qty;           // -1: blank
  bool Active;
};

// ID (auto-increment, primary), Name, Qty, Active; "ByQty" on Qty. Name has
// no index.
TTableDefinition ItemsDefinition() {
  TTableDefinition d;
  d.Fields = {Field(1, "ID", etInteger, 0, estAutoInc), Field(2, "Name", etString, 20), Field(3, "Qty", etInteger),
              Field(4, "Active", etBoolean)};
  // The primary index on the auto-increment ID keeps rows in the order they were added, so a new
  // row shows up last.
  d.Indexes = {Index("", {1}, true), Index("ByQty", {3})};
  return d;
}

class FilterTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file has to exist before the table component opens it; CreateTable also starts the
    // engine.
    CreateTable(dir_.File("Items.DAT"), ItemsDefinition());
    table_.SetDatabaseName(dir_.path() + "/");
    table_.SetTableName("Items.DAT");
    table_.Open();
    for (const Item& item : std::vector<Item>{{"Smith", 5, true},
                                              {"smythe", 7, false},
                                              {nullptr, -1, false},
                                              {"Jones", 0, true},
                                              {"Sm*th", 2, true},
                                              {"Brown", 9, true}})
      Add(item);
    table_.MoveFirst();
  }
  // A handler set by a test may capture that test's locals by reference, so it is removed here,
  // even when an assertion ended the test early.
  void TearDown() override { platform::SetApplicationExceptionHandler(nullptr); }

  // Fields that are skipped stay blank. Zero is a real quantity: Jones gets Qty 0, while -1 leaves
  // the field unset.
  void Add(const Item& item) {
    table_.BeginAppend();
    if (item.Name) table_.FieldNamed("Name").SetAsString(item.Name);
    if (item.Qty >= 0) table_.FieldNamed("Qty").SetAsInteger(item.Qty);
    table_.FieldNamed("Active").SetAsBoolean(item.Active);
    table_.PostRecord();
  }

  // A blank name reads as "-", so that the row remains visible in the joined string of Rows().
  std::string Current() {
    platform::TField& name = table_.FieldNamed("Name");
    return name.IsNull() ? "-" : name.AsString();
  }

  // The names the table shows, in its order; it ends on the first one.
  std::string Rows() {
    std::string out;
    // The separator is left out only before the first name, so an empty result means that no row
    // passed. The walk moves the table, so a test that checks its position must do so before
    // calling Rows().
    for (table_.MoveFirst(); !table_.AtEnd(); table_.MoveNext()) out += (out.empty() ? "" : " ") + Current();
    table_.MoveFirst();
    return out;
  }

  size_t FiltersHeld() { return table_.Handle()->Cursor().FilterCount(); }

  // Declared before the table so that it is destroyed after it: the table goes before the
  // directory holding its files.
  testing_support::TempDir dir_;
  TKELMARTable table_;
};

TEST_F(FilterTableTest, FilteredDecidesWhetherTheFilterActs) {
  table_.SetFilter("Qty > 4");
  EXPECT_EQ(Rows(), "Smith smythe - Jones Sm*th Brown");
  // With Qty 5, 7 and 9, Smith, smythe and Brown pass "Qty > 4"; the blank, 0 and 2 do not.
  table_.SetFiltered(true);
  EXPECT_EQ(Rows(), "Smith smythe Brown");
  EXPECT_EQ(table_.RecordCount(), 3);
  table_.SetFiltered(false);
  EXPECT_EQ(table_.RecordCount(), 6);
  // Both filters stay on the data file until replaced or closed.
  EXPECT_EQ(FiltersHeld(), 1u);
}

TEST_F(FilterTableTest, FilteredAgainLandsOnTheFirstRecordThatPasses) {
  table_.SetFilter("Active");
  table_.SetFiltered(true);
  table_.MoveLast();
  EXPECT_EQ(Current(), "Brown");
  // Setting the same value again is not a no-op: it moves the table from Brown back to the first
  // row that passes.
  table_.SetFiltered(true);
  EXPECT_EQ(Current(), "Smith");
  EXPECT_TRUE(table_.AtStart());
}

TEST_F(FilterTableTest, ReplacingTheTextReplacesTheFilter) {
  // Filtered is switched on before there is any text, so each text set below acts at once.
  table_.SetFiltered(true);
  table_.SetFilter("Qty < 3");
  EXPECT_EQ(Rows(), "Jones Sm*th");
  // A trailing '*' in the text asks for a partial match: Smith and Sm*th begin with "Sm", while
  // smythe differs in case.
  table_.SetFilter("Name = 'Sm*'");
  EXPECT_EQ(Rows(), "Smith Sm*th");
  EXPECT_EQ(FiltersHeld(), 1u);
  // Without partial comparison the '*' is an ordinary character, and no name is exactly "Sm*".
  table_.SetFilterOptions(platform::foNoPartialCompare);
  EXPECT_EQ(Rows(), "");
  // The options are replaced, not added to, so partial comparison is back and smythe now matches
  // too.
  table_.SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(Rows(), "Smith smythe Sm*th");
  table_.SetFilter("");
  EXPECT_EQ(FiltersHeld(), 0u);
  EXPECT_EQ(table_.RecordCount(), 6);
}

TEST_F(FilterTableTest, TextThatDoesNotCompileLeavesThePreviousFilter) {
  table_.SetFilter("Qty > 4");
  table_.SetFiltered(true);
  struct Refusal {
    const char* Text;
    const char* Message;
  };
  // The texts fail for different reasons: a missing operand, an unknown field, a value of the
  // wrong type, a result that is not Boolean and an unclosed string. After each one the old text,
  // rows and filter count must all be intact.
  for (const Refusal& r :
       {Refusal{"Qty >", "Expression expected but nothing found"}, Refusal{"Nope = 1", "Field 'Nope' not found"},
        Refusal{"Qty > 'x'", "'x' is not a valid integer value"},
        Refusal{"Name", "Field 'Name' is not of type Boolean"}, Refusal{"'abc", "Unterminated string constant"}}) {
    EXPECT_EQ(ErrorOf([&] { table_.SetFilter(r.Text); }), r.Message) << r.Text;
    EXPECT_EQ(table_.Filter(), "Qty > 4");
    EXPECT_EQ(Rows(), "Smith smythe Brown") << r.Text;
    EXPECT_EQ(FiltersHeld(), 1u);
  }
  // New options rebuild the text that held.
  table_.SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(Rows(), "Smith smythe Brown");
}

TEST_F(FilterTableTest, AClosedTableStoresTheSettingsAndOpeningBuildsThem) {
  table_.Close();
  table_.SetFilter("Qty <> 5");
  table_.SetFiltered(true);
  table_.Open();
  // A blank Qty differs from 5.
  EXPECT_EQ(Rows(), "smythe - Jones Sm*th Brown");
  table_.Close();
  // A closed table takes the text unchecked. The error comes from Open(), which then leaves the
  // table closed.
  table_.SetFilter("Qty >");
  EXPECT_EQ(table_.Filter(), "Qty >");
  EXPECT_EQ(ErrorOf([&] { table_.Open(); }), "Expression expected but nothing found");
  EXPECT_FALSE(table_.Active());
}

TEST_F(FilterTableTest, PostedRecordsFollowTheFilterAtOnce) {
  table_.SetFilter("Qty > 4");
  table_.SetFiltered(true);
  Add({"Low", 1, true});
  EXPECT_EQ(Rows(), "Smith smythe Brown");
  Add({"High", 10, false});
  EXPECT_EQ(Rows(), "Smith smythe Brown High");

  // The search works under the filter because smythe's Qty of 7 still passes.
  ASSERT_TRUE(table_.LocateValues("Name", "smythe", 0));
  table_.BeginEdit();
  // Going from 7 to 3 takes the row out of the filter as soon as it is posted, leaving Smith,
  // Brown and High.
  table_.FieldNamed("Qty").SetAsInteger(3);
  table_.PostRecord();
  EXPECT_EQ(Rows(), "Smith Brown High");
  EXPECT_EQ(table_.RecordCount(), 3);
}

TEST_F(FilterTableTest, CallbackAndExpressionFiltersBothApply) {
  table_.SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldNamed("Active").AsBoolean(); });
  table_.SetFiltered(true);
  EXPECT_EQ(Rows(), "Smith Jones Sm*th Brown");
  // A row must pass both filters: of the four active rows, Jones with 0 and Sm*th with 2 now drop
  // out.
  table_.SetFilter("Qty > 4");
  EXPECT_EQ(Rows(), "Smith Brown");
  EXPECT_EQ(FiltersHeld(), 2u);
  // Another handler brings its own filter.
  table_.SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = !ds.FieldNamed("Active").AsBoolean(); });
  // The blank row is inactive as well, but its blank Qty fails the expression, so only smythe
  // remains.
  EXPECT_EQ(Rows(), "smythe");
  table_.SetOnFilterRecord(nullptr);
  EXPECT_EQ(Rows(), "Smith smythe Brown");
  EXPECT_EQ(FiltersHeld(), 1u);
}

TEST_F(FilterTableTest, FindsUseBothFiltersWhileFilteredIsOff) {
  table_.SetFilter("Qty > 4");
  table_.SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldNamed("Active").AsBoolean(); });
  struct Step {
    bool (TDataSet::*find)();
    bool found;
    const char* current;
  };
  // Only Smith and Brown pass both filters. A find that fails returns false and leaves the
  // position alone, as the second FindNext does on Brown.
  for (const Step& step : {Step{&TDataSet::FindFirst, true, "Smith"}, Step{&TDataSet::FindNext, true, "Brown"},
                           Step{&TDataSet::FindNext, false, "Brown"}, Step{&TDataSet::FindPrior, true, "Smith"},
                           Step{&TDataSet::FindPrior, false, "Smith"}, Step{&TDataSet::FindLast, true, "Brown"}}) {
    EXPECT_EQ((table_.*step.find)(), step.found);
    EXPECT_EQ(table_.Found(), step.found);
    EXPECT_EQ(Current(), step.current);
  }
  // The filters acted only for the finds.
  EXPECT_EQ(Rows(), "Smith smythe - Jones Sm*th Brown");
  EXPECT_EQ(table_.RecordCount(), 6);

  // From a record the filter hides, the next and prior ones that pass.
  table_.SetOnFilterRecord(nullptr);
  table_.SetFilter("Qty >= 2");
  // A null value locates the row with the blank Qty, which the filter would hide. The next find
  // skips Jones with 0 and stops on Sm*th with 2.
  ASSERT_TRUE(table_.LocateValues("Qty", TVariant(), 0));
  EXPECT_TRUE(table_.FindNext());
  EXPECT_EQ(Current(), "Sm*th");
  ASSERT_TRUE(table_.LocateValues("Name", "Jones", 0));
  EXPECT_TRUE(table_.FindPrior());
  EXPECT_EQ(Current(), "smythe");
  // Brown's 9 fails this filter and nothing follows it, so FindNext stays there, while FindPrior
  // goes back to Sm*th.
  table_.SetFilter("Qty < 9");
  table_.MoveLast();
  EXPECT_FALSE(table_.FindNext());
  EXPECT_EQ(Current(), "Brown");
  EXPECT_TRUE(table_.FindPrior());
  EXPECT_EQ(Current(), "Sm*th");

  // While Filtered is on they move among the records shown.
  table_.SetFilter("Qty >= 2");
  table_.SetFiltered(true);
  EXPECT_TRUE(table_.FindLast());
  EXPECT_TRUE(table_.FindPrior());
  EXPECT_EQ(Current(), "Sm*th");
  EXPECT_EQ(Rows(), "Smith smythe Sm*th Brown");
}

TEST_F(FilterTableTest, AHandlerThatRaisesIsReportedAndTheScanFinishes) {
  std::vector<std::string> reported;
  platform::SetApplicationExceptionHandler([&](const std::exception& e) { reported.push_back(e.what()); });
  int asked = 0;
  table_.SetOnFilterRecord([&](TDataSet& ds, bool& accept) {
    // Counted before anything can throw, so calls that raise are included.
    ++asked;
    const std::string name = ds.FieldNamed("Name").AsString();
    // Accept is not touched before this throw, and Jones stays in the rows; smythe sets it to
    // false first and is hidden.
    if (name == "Jones") throw std::runtime_error("no Jones");
    if (name == "smythe") {
      accept = false;
      throw std::runtime_error("no smythe");
    }
  });
  table_.SetFiltered(true);
  // Read before Rows(), so the count covers only switching the filter on, which asks once for each
  // of the six rows.
  EXPECT_EQ(asked, 6);
  EXPECT_EQ(reported, (std::vector<std::string>{"no smythe", "no Jones"}));
  // The verdict is what Accept held when the handler raised.
  EXPECT_EQ(Rows(), "Smith - Jones Sm*th Brown");
}

TEST_F(FilterTableTest, SearchesOnFieldsWithoutAnIndexGoThroughAFilter) {
  struct Search {
    const char* Value;
    platform::TLocateOptions Options;
    const char* Found;  // nullptr: not found
  };
  for (const Search& s :
       {Search{"Jones", 0, "Jones"}, Search{"jones", 0, nullptr}, Search{"jones", platform::loCaseInsensitive, "Jones"},
        Search{"Sm", platform::loPartialKey, "Smith"},
        Search{"SM", platform::loPartialKey | platform::loCaseInsensitive, "Smith"},
        // '*' belongs to the value.
        Search{"Sm*", platform::loPartialKey, "Sm*th"}, Search{"Sm*", 0, nullptr}, Search{"Smi", 0, nullptr}}) {
    // Starting on Brown shows that a successful search really moved, and that a failed one left
    // the position where it was.
    table_.MoveLast();
    const bool found = table_.LocateValues("Name", s.Value, s.Options);
    EXPECT_EQ(found, s.Found != nullptr) << s.Value;
    EXPECT_EQ(Current(), s.Found ? s.Found : "Brown") << s.Value;
    // The filter a search uses is gone when the search returns, whether or not it found a row.
    EXPECT_EQ(FiltersHeld(), 0u);
  }
  EXPECT_TRUE(table_.LocateValues("Name", TVariant(), 0));
  EXPECT_EQ(Current(), "-");
  // Several fields are separated by semicolons and take an array with one value for each, in the
  // same order.
  EXPECT_TRUE(table_.LocateValues("Name;Active", TVariant(std::vector<TVariant>{"Sm*th", true}), 0));
  EXPECT_EQ(table_.LookupValues("Name", "Brown", "Qty").AsInteger(), 9);
  EXPECT_TRUE(table_.LookupValues("Name", "Nobody", "Qty").IsNull());
}

TEST_F(FilterTableTest, SearchesWhileFilteredSeeOnlyTheRecordsShown) {
  table_.SetFilter("Active");
  table_.SetFiltered(true);
  EXPECT_FALSE(table_.LocateValues("Name", "smythe", 0));
  EXPECT_TRUE(table_.LocateValues("Name", "Brown", 0));
  // Only the table's own filter remains; the two searches left none of theirs behind.
  EXPECT_EQ(FiltersHeld(), 1u);
  EXPECT_EQ(Rows(), "Smith Jones Sm*th Brown");
}

}  // namespace
}  // namespace kelmar
