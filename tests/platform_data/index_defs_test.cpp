/*
 * Checks the lists that describe a table's indexes and fields, and the splitting of the semicolon
 * lists they are searched with. Index lookup works on a field list and a wish for case-insensitive
 * order, while names are compared without regard to case and may not repeat, except for unnamed
 * indexes. An index list can also be refilled on demand by an updater that its owner supplies.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db_error.h"
#include "field_defs.h"
#include "index_defs.h"

using namespace platform;

namespace {

struct LookupCase {
  const char* fields;
  bool caseInsensitive;
  const char* expected;  // index name, or nullptr for none
};

class IndexLookup : public ::testing::TestWithParam<LookupCase> {
 protected:
  // The order matters: Long stands before ParentTopic and also begins with Parent;Sequence, so a
  // search that took the first fitting index would return the wrong one.
  void SetUp() override {
    defs.Add("", "ID", ixPrimary | ixUnique);
    defs.Add("ByDate", "Modified", ixDescending);
    defs.Add("Long", "Parent;Sequence;ID", 0);
    defs.Add("ParentTopic", "Parent;Sequence", ixCaseInsensitive);
    defs.Add("TopicCI", "Topic", ixCaseInsensitive);
    defs.Add("Expr", "Status", ixExpression);
    defs.Add("Name", "Name;First", 0);
  }
  TIndexDefs defs;
};

TEST_P(IndexLookup, FindsExactListFirstThenAListThatBeginsWithIt) {
  const TIndexDef* d = defs.GetIndexForFields(GetParam().fields, GetParam().caseInsensitive);
  if (!GetParam().expected) {
    EXPECT_EQ(d, nullptr) << GetParam().fields;
  } else {
    ASSERT_NE(d, nullptr) << GetParam().fields;
    EXPECT_EQ(d->Name, GetParam().expected);
  }
}

// An empty expected name is the unnamed primary index, which is a find, unlike nullptr. Asking for
// case-insensitive order leaves only indexes with that flag, so ID finds nothing and Parent passes
// over Long to reach ParentTopic. Without the wish, an index with the flag is still accepted.
INSTANTIATE_TEST_SUITE_P(IndexDefs, IndexLookup,
                         ::testing::Values(LookupCase{"ID", false, ""}, LookupCase{"id", false, ""},
                                           // The exact list wins over an earlier index that only begins with it.
                                           LookupCase{"Parent;Sequence", false, "ParentTopic"},
                                           LookupCase{"parent;sequence", false, "ParentTopic"},
                                           LookupCase{"Parent", false, "Long"},
                                           LookupCase{"Parent;Seq", false, nullptr},  // a cut name matches nothing
                                           LookupCase{"Modified", false, nullptr},    // descending indexes are skipped
                                           LookupCase{"Status", false, nullptr},      // so are expression indexes
                                           LookupCase{"Name", false, "Name"}, LookupCase{"Nam", false, nullptr},
                                           LookupCase{"Topic", true, "TopicCI"}, LookupCase{"ID", true, nullptr},
                                           LookupCase{"Parent", true, "ParentTopic"}, LookupCase{"", false, nullptr}));

TEST(IndexDefs, MissingIndexRaisesWithTheFieldList) {
  TIndexDefs defs;
  defs.Add("", "ID", ixPrimary);
  try {
    // Where GetIndexForFields returns a null pointer, this call throws, so its result can be used
    // as a reference without a test.
    defs.FindIndexForFields("Parent;Sequence");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "No index for fields 'Parent;Sequence'");
  }
  EXPECT_EQ(defs.FindIndexForFields("ID").Fields, "ID");
}

TEST(IndexDefs, NamesAreUniqueIgnoringCaseButUnnamedIndexesMayRepeat) {
  TIndexDefs defs;
  defs.Add("", "ID", ixPrimary);
  defs.Add("", "Topic");
  defs.Add("ByTopic", "Topic");
  EXPECT_THROW(defs.Add("BYTOPIC", "ID"), EDatabaseError);
  EXPECT_EQ(defs.IndexOf("bytopic"), 2);
  EXPECT_THROW(defs.Find("missing"), EDatabaseError);
  // The refused BYTOPIC was not added, so the list still holds three entries and 3 is past the
  // end.
  EXPECT_THROW(defs[3], EDatabaseError);
}

TEST(IndexDefs, UpdateAsksTheOwnerOnlyWhenOutOfDate) {
  TIndexDefs defs;
  int calls = 0;
  defs.SetUpdater([&] {
    ++calls;
    // The updater fills the list from the start, so it has to empty it first. Unnamed indexes may
    // repeat, and without this step the second run would leave two entries where the count below
    // expects one.
    defs.Clear();
    defs.Add("", "ID", ixPrimary);
  });
  defs.Update();
  defs.Update();
  EXPECT_EQ(calls, 1);
  // Marking the list as out of date is what makes the next Update call the owner again.
  defs.SetUpdated(false);
  defs.Update();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(defs.Count(), 1u);
}

TEST(IndexDefs, FieldListsSplitAtSemicolons) {
  EXPECT_EQ(SplitFieldNames("Parent; Sequence ;;ID"), (std::vector<std::string>{"Parent", "Sequence", "ID"}));
  EXPECT_TRUE(SplitFieldNames("").empty());
  // One name at a time gives the same names, whatever the blanks and empties.
  const std::vector<std::pair<std::string_view, std::vector<std::string>>> cases = {
      {"ID", {"ID"}}, {" ID ;", {"ID"}}, {";;ID", {"ID"}}, {" ; ; ", {}}, {"A;B C; D", {"A", "B C", "D"}}};
  for (const auto& [list, names] : cases) {
    EXPECT_EQ(SplitFieldNames(list), names) << list;
    std::vector<std::string> stepped;
    std::string_view rest = list;
    // An empty name means the end of the list, so NextFieldName must pass over empty entries by
    // itself; otherwise ";;ID" would stop before ID. Each call also shortens rest by what it has
    // read.
    for (std::string_view name = NextFieldName(rest); !name.empty(); name = NextFieldName(rest))
      stepped.emplace_back(name);
    EXPECT_EQ(stepped, names) << list;
    EXPECT_TRUE(rest.empty()) << list;
  }
}

TEST(FieldDefs, NumbersDefinitionsAndRefusesBadNames) {
  TFieldDefs defs;
  defs.Add("ID", ftAutoInc);
  defs.Add("Topic", ftString, 100, true);
  // Field numbers start at 1, so the definition at index 1 has number 2.
  EXPECT_EQ(defs[1].FieldNo, 2);
  EXPECT_TRUE(defs[1].Required);
  EXPECT_EQ(defs.Find("topic"), &defs[1]);
  try {
    defs.Add("TOPIC", ftString, 10);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Duplicate field name 'TOPIC'");
  }
  EXPECT_THROW(defs.Add("", ftInteger), EDatabaseError);
  try {
    defs.FieldNamed("Note");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Note' not found");
  }
}

}  // namespace
