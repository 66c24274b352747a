/*
 * Exercises TDataSet through in-memory tables: the browse, edit and insert states, the events, the
 * ring of fetched records, bookmarks, searches, filters and whole-record inserts. The tests
 * compare the current record seen through its fields, the stored rows read with StoredValue, and
 * the internal calls listed by Calls(). A written field reaches the table only through a post,
 * which a move performs by itself before it leaves the record. TopicsTest starts on the first of
 * five rows, while RingTest watches ten rows through a data link with three buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "data_source.h"
#include "db_error.h"
#include "test_tables.h"

using namespace platform;
using test::TMemoryDataSet;

namespace {

// Returns the message of the exception f throws. If nothing is thrown, "no error" comes back, so a
// missing exception shows up as a readable mismatch.
std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

int Count(const std::vector<std::string>& calls, const std::string& what) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), what));
}

// Writes the name of every dataset event into a log.
void LogEvents(TDataSet& ds, std::vector<std::string>& log) {
  // Each handler keeps the log by reference and its own name by value, so the vector must live as
  // long as the dataset can fire events. The assignments replace earlier handlers, so a test that
  // needs its own has to set it after LogEvents.
  auto note = [&log](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
  ds.BeforeOpen = note("BeforeOpen");
  ds.AfterOpen = note("AfterOpen");
  ds.BeforeClose = note("BeforeClose");
  ds.AfterClose = note("AfterClose");
  ds.BeforeInsert = note("BeforeInsert");
  ds.AfterInsert = note("AfterInsert");
  ds.BeforeEdit = note("BeforeEdit");
  ds.AfterEdit = note("AfterEdit");
  ds.BeforePost = note("BeforePost");
  ds.AfterPost = note("AfterPost");
  ds.BeforeCancel = note("BeforeCancel");
  ds.AfterCancel = note("AfterCancel");
  ds.BeforeDelete = note("BeforeDelete");
  ds.AfterDelete = note("AfterDelete");
  ds.BeforeScroll = note("BeforeScroll");
  ds.AfterScroll = note("AfterScroll");
  ds.OnNewRecord = note("OnNewRecord");
}

// Starts each test on the first of five records. The call list is emptied after Open, so counts
// cover just what the test does itself.
class TopicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds = test::MakeTopics(5);
    ds->Open();
    ds->Calls().clear();
  }
  TField& F(const char* name) { return ds->FieldNamed(name); }
  int Id() { return F("ID").AsInteger(); }
  std::vector<std::string> log;  // outlives ds, whose close may still log
  std::unique_ptr<TMemoryDataSet> ds;
};

// ---- Edit-state rules ----

struct Move {
  // Becomes the suffix of the generated test name, where GoogleTest accepts only letters, digits
  // and underscores.
  const char* name;
  std::function<void(TDataSet&)> run;
};

// Takes its parameter through WithParamInterface because TopicsTest already derives from Test, and
// TestWithParam would bring in that base a second time.
class BrowseModeBeforeMoves : public TopicsTest, public ::testing::WithParamInterface<Move> {
 protected:
  void StartEditOnSecondRow() {
    // From the second row, MoveFirst and MovePrior have somewhere to go as well. This row has ID 2
    // and is index 1 for StoredValue, which counts from zero.
    ds->MoveNext();
    ds->BeginEdit();
    ds->Calls().clear();
  }
};

TEST_P(BrowseModeBeforeMoves, PostsARecordWithAWrittenField) {
  StartEditOnSecondRow();
  F("Topic").SetAsString("changed");
  GetParam().run(*ds);
  EXPECT_EQ(ds->StoredValue(1, "Topic"), TVariant("changed"));
  EXPECT_EQ(Count(ds->Calls(), "InternalPost"), 1);
  EXPECT_EQ(Count(ds->Calls(), "InternalCancel"), 0);
  // The check is not for dsBrowse because BeginInsert and BeginAppend post the edit and then leave
  // the dataset in dsInsert.
  EXPECT_NE(ds->State(), TDataSetState::dsEdit);
}

// With no field written there is nothing to store, so the move ends the edit by cancelling it and
// the row is not rewritten.
TEST_P(BrowseModeBeforeMoves, CancelsARecordWithNoFieldWritten) {
  StartEditOnSecondRow();
  GetParam().run(*ds);
  EXPECT_EQ(Count(ds->Calls(), "InternalPost"), 0);
  EXPECT_EQ(Count(ds->Calls(), "InternalCancel"), 1);
  EXPECT_EQ(ds->LockedId(), 0) << "the edit's lock is released";
}

TEST_P(BrowseModeBeforeMoves, PostsOrAbandonsAPendingInsert) {
  ds->BeginAppend();
  F("ID").SetAsInteger(99);
  F("Topic").SetAsString("new");
  GetParam().run(*ds);
  ASSERT_EQ(ds->Rows().size(), 6u);
  EXPECT_EQ(ds->StoredValue(5, "ID"), TVariant(99));
  // BeginInsert and BeginAppend leave a new insert open here, which must go before the second half
  // starts. After the other moves the dataset is no longer inserting, and the call has to be
  // harmless.
  ds->CancelRecord();
  ds->BeginAppend();
  GetParam().run(*ds);
  EXPECT_EQ(ds->Rows().size(), 6u) << "an untouched insert leaves nothing behind";
}

INSTANTIATE_TEST_SUITE_P(Dataset, BrowseModeBeforeMoves,
                         ::testing::Values(Move{"MoveFirst", [](TDataSet& d) { d.MoveFirst(); }},
                                           Move{"MoveLast", [](TDataSet& d) { d.MoveLast(); }},
                                           Move{"MoveNext", [](TDataSet& d) { d.MoveNext(); }},
                                           Move{"MovePrior", [](TDataSet& d) { d.MovePrior(); }},
                                           Move{"MoveBy", [](TDataSet& d) { d.MoveBy(2); }},
                                           Move{"LocateValues",
                                                [](TDataSet& d) { d.LocateValues("ID", 4, loPartialKey); }},
                                           Move{"SetRecNo", [](TDataSet& d) { d.SetRecNo(4); }},
                                           Move{"FindFirst", [](TDataSet& d) { d.FindFirst(); }},
                                           Move{"BeginInsert", [](TDataSet& d) { d.BeginInsert(); }},
                                           Move{"BeginAppend", [](TDataSet& d) { d.BeginAppend(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A jump to a bookmark obeys the same rule as the other moves: the Status written on the fifth row
// is stored before the first row becomes current.
TEST_F(TopicsTest, GotoBookmarkPostsFirst) {
  TBookmark first = ds->GetBookmark();
  ds->MoveLast();
  ds->BeginEdit();
  F("Status").SetAsInteger(3);
  ds->GotoBookmark(first);
  EXPECT_EQ(ds->StoredValue(4, "Status"), TVariant(3));
  EXPECT_EQ(Id(), 1);
}

TEST_F(TopicsTest, BeginEditInEditOrInsertDoesNothing) {
  LogEvents(*ds, log);
  ds->BeginEdit();
  F("Topic").SetAsString("x");
  // The second call must not begin the edit again, or the text just written would be lost and
  // BeforeEdit would fire twice.
  ds->BeginEdit();
  EXPECT_EQ(Count(ds->Calls(), "InternalEdit"), 1);
  EXPECT_EQ(Count(log, "BeforeEdit"), 1);
  EXPECT_TRUE(ds->Modified()) << "the pending change is kept";
  ds->CancelRecord();
  ds->BeginInsert();
  ds->BeginEdit();
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
}

// With no record to edit, BeginEdit starts an insert instead, so callers cannot assume that dsEdit
// follows.
TEST(Dataset, BeginEditOnAnEmptyDatasetBeginsAnInsert) {
  auto ds = test::MakeTopics(0);
  ds->Open();
  ds->BeginEdit();
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
}

// The new record was never stored, so deleting it just drops the pending values: InternalDelete is
// not called, all five rows remain and ID 1 is current again.
TEST_F(TopicsTest, DeleteInInsertCancelsTheInsert) {
  ds->BeginInsert();
  F("ID").SetAsInteger(77);
  ds->DeleteRecord();
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds->Rows().size(), 5u);
  EXPECT_EQ(Count(ds->Calls(), "InternalDelete"), 0);
  EXPECT_EQ(Id(), 1);
}

TEST(Dataset, DeleteOnAnEmptyDatasetRaises) {
  auto ds = test::MakeBookmarks();
  ds->Open();
  EXPECT_EQ(ErrorText([&] { ds->DeleteRecord(); }), "Cannot perform this operation on an empty dataset");
}

TEST_F(TopicsTest, DeleteRemovesTheCurrentRecordAndLandsOnTheNext) {
  LogEvents(*ds, log);
  ds->MoveNext();
  // Drops the scroll events of the MoveNext above, so that the log holds the deletion alone.
  log.clear();
  ds->DeleteRecord();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(ds->Rows().size(), 4u);
  // Deleting ID 2 makes ID 3 current. Deleting ID 5 afterwards leaves 1, 3 and 4, with no next
  // record to land on, so the dataset falls back to 4.
  EXPECT_EQ(Id(), 3);
  ds->MoveLast();
  ds->DeleteRecord();
  EXPECT_EQ(Id(), 4) << "after the last record goes, the new last is current";
  EXPECT_EQ(ds->RecordCount(), 3);
}

// Close neither posts nor fires the cancel events, so typed text is lost without notice to
// BeforeCancel handlers. Code that wants to keep a change must post it before closing.
TEST_F(TopicsTest, ClosingDiscardsAPendingChange) {
  LogEvents(*ds, log);
  ds->BeginEdit();
  F("Topic").SetAsString("typed");
  ds->Close();
  EXPECT_EQ(ds->StoredValue(0, "Topic"), TVariant("Topic 1"));
  EXPECT_EQ(Count(ds->Calls(), "InternalPost"), 0);
  EXPECT_EQ(Count(log, "BeforeCancel"), 0);
  ds->Open();
  ds->BeginAppend();
  F("ID").SetAsInteger(50);
  ds->Close();
  EXPECT_EQ(ds->Rows().size(), 5u);
}

TEST_F(TopicsTest, AFailedPostKeepsTheEditAndTheMoveDoesNotHappen) {
  ds->MoveNext();
  ds->BeginEdit();
  F("Topic").SetAsString("unsaved");
  ds->FailPost = true;
  // The move posts first, and a failing post throws before the position changes. State, current
  // record and typed text all survive, so the same MoveNext succeeds once the cause is gone.
  EXPECT_EQ(ErrorText([&] { ds->MoveNext(); }), "Disk full");
  EXPECT_EQ(ds->State(), TDataSetState::dsEdit);
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(F("Topic").AsString(), "unsaved");
  ds->FailPost = false;
  ds->MoveNext();
  EXPECT_EQ(ds->StoredValue(1, "Topic"), TVariant("unsaved"));
  EXPECT_EQ(Id(), 3);
}

TEST_F(TopicsTest, AFailedEditLeavesBrowseMode) {
  ds->FailEdit = true;
  EXPECT_EQ(ErrorText([&] { ds->BeginEdit(); }), "Record locked by another user");
  // After a refused edit there is nothing to cancel, because the dataset is still in dsBrowse.
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
}

TEST_F(TopicsTest, ErrorHandlersMayRetryOrAbort) {
  ds->BeginEdit();
  F("Topic").SetAsString("retry");
  ds->FailPost = true;
  int calls = 0;
  ds->OnPostError = [&](TDataSet&, const EDatabaseError& e, TDataAction& action) {
    ++calls;
    EXPECT_STREQ(e.what(), "Disk full");
    // Removes the cause before asking for daRetry, so the second attempt succeeds and the handler
    // runs just once.
    ds->FailPost = false;
    action = TDataAction::daRetry;
  };
  ds->PostRecord();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ds->StoredValue(0, "Topic"), TVariant("retry"));

  ds->FailDelete = true;
  // With daAbort the caller gets EAbort in place of the database error, and the row stays.
  ds->OnDeleteError = [](TDataSet&, const EDatabaseError&, TDataAction& action) { action = TDataAction::daAbort; };
  EXPECT_THROW(ds->DeleteRecord(), EAbort);
  EXPECT_EQ(ds->Rows().size(), 5u);
}

TEST_F(TopicsTest, RequiredFieldsMustHaveAValue) {
  F("Topic").SetRequired(true);
  ds->BeginAppend();
  F("ID").SetAsInteger(6);
  EXPECT_EQ(ErrorText([&] { ds->PostRecord(); }), "Field 'Topic' must have a value");
  // The check runs at the post and leaves the insert open, so the missing value can be filled in
  // and the same record posted again.
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
  F("Topic").SetAsString("six");
  ds->PostRecord();
  EXPECT_EQ(ds->Rows().size(), 6u);
}

TEST_F(TopicsTest, PostingOutsideAnEditRaises) {
  EXPECT_EQ(ErrorText([&] { ds->PostRecord(); }), "Dataset not in edit or insert mode");
}

TEST_F(TopicsTest, AReadOnlyDatasetRefusesEdits) {
  ds->ReadOnlyData = true;
  EXPECT_EQ(ErrorText([&] { ds->BeginEdit(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(ErrorText([&] { ds->BeginAppend(); }), "Cannot modify a read-only dataset");
}

TEST(Dataset, AClosedDatasetRefusesNavigation) {
  auto ds = test::MakeTopics(2);
  EXPECT_EQ(ErrorText([&] { ds->MoveFirst(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorText([&] { ds->RecordCount(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorText([&] { ds->BeginEdit(); }), "Cannot perform this operation on a closed dataset");
  // The two end tests answer true on a closed dataset instead of raising, so a loop that runs
  // until AtEnd() stops at once.
  EXPECT_TRUE(ds->AtStart() && ds->AtEnd());
}

TEST_F(TopicsTest, ClearingNewMarkersPostsOnlyTheChangedRows) {
  ds->Close();
  ds = test::MakeTopics(0);
  // Status becomes 17, 1, 17, 1 for the four rows, so just rows 1 and 3 get a field written below.
  for (int i = 1; i <= 4; ++i) ds->AddRow({i, 0, i, i % 2 ? 17 : 1, "T", TVariant(), TVariant()});
  ds->Open();
  ds->MoveFirst();
  // Stepping onto row 4 must leave AtEnd() false. It turns true when the next MoveNext finds no
  // further record; otherwise the last row would be skipped and only one cancel counted.
  while (!ds->AtEnd()) {
    ds->BeginEdit();
    if (F("Status").AsInteger() == 17) F("Status").SetAsInteger(1);
    // Ends the edit without an explicit post: rows 1 and 3 are posted, rows 2 and 4 cancelled. On
    // the last row this happens even though there is no record to move to.
    ds->MoveNext();
  }
  EXPECT_EQ(Count(ds->Calls(), "InternalPost"), 2);
  EXPECT_EQ(Count(ds->Calls(), "InternalCancel"), 2);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ds->StoredValue(i, "Status"), TVariant(1));
}

// Starting another append posts the pending one, so one row is stored while the second record is
// still open in dsInsert.
TEST(Dataset, ASecondAppendStoresTheFirst) {
  auto ds = test::MakeBookmarks();
  ds->Open();
  ds->BeginAppend();
  ds->FieldNamed("TopicID").SetAsInteger(10);
  ds->FieldNamed("Topic").SetAsString("ten");
  ds->BeginAppend();
  ASSERT_EQ(ds->Rows().size(), 1u);
  EXPECT_EQ(ds->StoredValue(0, "TopicID"), TVariant(10));
  EXPECT_EQ(ds->StoredValue(0, "ID"), TVariant(1)) << "the auto-increment value comes with the post";
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
}

TEST_F(TopicsTest, NewRecordDefaultsAloneDoNotMakeARecordModified) {
  // Values set in OnNewRecord count as defaults, not as user input. Modified() stays false, so the
  // move below drops the record although Status was written.
  ds->OnNewRecord = [&](TDataSet&) { F("Status").SetAsInteger(1); };
  ds->BeginAppend();
  EXPECT_EQ(F("Status").AsInteger(), 1);
  EXPECT_FALSE(ds->Modified());
  ds->MoveFirst();
  EXPECT_EQ(ds->Rows().size(), 5u);
}

// ---- Events ----

TEST(Dataset, EventsRunInOrder) {
  std::vector<std::string> log;
  auto ds = test::MakeTopics(3);
  LogEvents(*ds, log);
  ds->Open();
  // Nothing is current before the first open, so AfterScroll comes without a BeforeScroll.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen", "AfterOpen", "AfterScroll"}));
  log.clear();
  ds->BeginEdit();
  ds->FieldNamed("Topic").SetAsString("x");
  ds->MoveNext();
  // The post is complete before BeforeScroll fires, so a post that fails stops the move before any
  // scroll event.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeScroll",
                                           "AfterScroll"}));
  log.clear();
  ds->BeginInsert();
  // Beginning an insert counts as a scroll, because another record becomes current. OnNewRecord
  // runs before AfterInsert, so AfterInsert handlers already see the defaults.
  EXPECT_EQ(log,
            (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}));
  log.clear();
  ds->CancelRecord();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeCancel", "AfterCancel"}));
  log.clear();
  ds->Close();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeClose", "AfterClose"}));
}

TEST(Dataset, AnEventThatRaisesStopsTheOperation) {
  auto ds = test::MakeTopics(3);
  ds->BeforeOpen = [](TDataSet&) { DatabaseError("not now"); };
  EXPECT_THROW(ds->Open(), EDatabaseError);
  EXPECT_FALSE(ds->Active());
  ds->BeforeOpen = nullptr;
  ds->Open();
  ds->BeforePost = [](TDataSet&) { Abort(); };
  ds->BeginEdit();
  ds->FieldNamed("Topic").SetAsString("x");
  EXPECT_THROW(ds->PostRecord(), EAbort);
  // An abort in BeforePost keeps the edit open, and one in BeforeClose below keeps the dataset
  // active.
  EXPECT_EQ(ds->State(), TDataSetState::dsEdit);
  ds->BeforeClose = [](TDataSet&) { Abort(); };
  EXPECT_THROW(ds->Close(), EAbort);
  EXPECT_TRUE(ds->Active());
  // Removed before ds goes out of scope, so that a close during destruction does not run into the
  // Abort.
  ds->BeforeClose = nullptr;
}

// ---- Navigation and the buffer ring ----

class RingTest : public ::testing::Test {
 protected:
  // The link is connected before Open and asks for three buffers, so the ring holds up to three
  // neighbouring records, like a grid with three visible rows.
  void SetUp() override {
    ds = test::MakeTopics(10);
    source.SetDataSet(ds.get());
    grid.SetDataSource(&source);
    grid.SetBufferCount(3);
    ds->Open();
  }
  int Id() { return ds->FieldNamed("ID").AsInteger(); }
  // Declared first and therefore destroyed last, after the source and the link that depend on it.
  std::unique_ptr<TMemoryDataSet> ds;
  TDataSource source;
  TDataLink grid;
};

TEST_F(RingTest, MovingWithinTheRingAndPastItsEnd) {
  EXPECT_EQ(ds->RingIds(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_TRUE(ds->AtStart());
  EXPECT_FALSE(ds->AtEnd());
  ds->MoveNext();
  ds->MoveNext();
  EXPECT_EQ(ds->RingActive(), 2);
  EXPECT_EQ(grid.ActiveRecord(), 2);
  ds->MoveNext();
  // The window holds three records, so fetching ID 4 pushes out ID 1, and the active slot stays at
  // 2, the last one.
  EXPECT_EQ(ds->RingIds(), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(Id(), 4);
  EXPECT_EQ(grid.ActiveRecord(), 2);
  // MoveBy returns the signed number of steps really made. Three steps back from ID 4 run through
  // the ring and then fetch ID 1 in front of it.
  EXPECT_EQ(ds->MoveBy(-3), -3);
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(ds->RingIds(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(grid.ActiveRecord(), 0);
}

TEST_F(RingTest, EndsAreReachedWhenAFetchFindsNothing) {
  ds->MoveLast();
  EXPECT_TRUE(ds->AtEnd());
  EXPECT_EQ(ds->RingIds(), (std::vector<int32_t>{8, 9, 10}));
  EXPECT_EQ(Id(), 10);
  EXPECT_EQ(ds->MoveBy(1), 0);
  EXPECT_EQ(Id(), 10);
  ds->MovePrior();
  EXPECT_FALSE(ds->AtEnd());
  // MovePrior went to ID 9, so one of the twenty steps succeeds. Asking for more than there is
  // raises nothing and sets AtEnd().
  EXPECT_EQ(ds->MoveBy(20), 1);
  EXPECT_TRUE(ds->AtEnd());
  ds->MoveFirst();
  EXPECT_EQ(ds->MoveBy(-1), 0);
  EXPECT_TRUE(ds->AtStart());
  EXPECT_EQ(ds->MoveBy(100), 9);
  EXPECT_EQ(Id(), 10);
}

TEST_F(RingTest, RecNoAndRecordCount) {
  EXPECT_EQ(ds->RecordCount(), 10);
  // Record numbers count from 1, so number 7 is ID 7 here.
  ds->SetRecNo(7);
  EXPECT_EQ(ds->RecNo(), 7);
  EXPECT_EQ(Id(), 7);
  ds->SetRecNo(2);
  EXPECT_EQ(Id(), 2);
}

TEST_F(RingTest, FewerRowsThanBuffers) {
  ds->Close();
  ds = test::MakeTopics(2);
  source.SetDataSet(ds.get());
  ds->Open();
  // The ring could hold three records but is filled with the two that exist, without blank slots.
  // The last record therefore sits in slot 1.
  EXPECT_EQ(ds->RingIds(), (std::vector<int32_t>{1, 2}));
  ds->MoveLast();
  EXPECT_EQ(ds->RingIds(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(ds->RingActive(), 1);
}

TEST(Dataset, AnEmptyDatasetIsAtBothEnds) {
  auto ds = test::MakeTopics(0);
  ds->Open();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->AtStart());
  EXPECT_TRUE(ds->AtEnd());
  // Unlike on a closed dataset, moves on an empty one are allowed and do nothing.
  ds->MoveNext();
  ds->MoveLast();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->GetBookmark().empty());
  EXPECT_EQ(ds->FieldNamed("ID").AsInteger(), 0);
}

TEST_F(RingTest, InsertPutsTheNewRecordBeforeTheCurrentOne) {
  ds->MoveNext();
  ds->MoveNext();  // ID 3
  ds->BeginInsert();
  EXPECT_TRUE(ds->FieldNamed("ID").IsNull());
  ds->FieldNamed("ID").SetAsInteger(100);
  ds->PostRecord();
  EXPECT_EQ(Id(), 100);
  // The new record takes index 2, where ID 3 stood, and pushes that one back. The next MoveNext
  // therefore reaches ID 3 again.
  EXPECT_EQ(ds->StoredValue(2, "ID"), TVariant(100));
  ds->MoveNext();
  EXPECT_EQ(Id(), 3);
}

TEST_F(RingTest, CancelledInsertReturnsToTheRecordItStartedOn) {
  ds->MoveBy(4);  // ID 5
  ds->BeginInsert();
  ds->FieldNamed("ID").SetAsInteger(100);
  ds->CancelRecord();
  EXPECT_EQ(Id(), 5);
  // An append leaves the starting record for the end of the table, and cancelling does not go back
  // to ID 5. Code that needs the old place has to keep a bookmark.
  ds->BeginAppend();
  ds->CancelRecord();
  EXPECT_EQ(Id(), 10) << "an abandoned append leaves the dataset on the last record";
}

TEST_F(RingTest, GrowingAndShrinkingTheRingKeepsTheActiveRecord) {
  // The ring now holds IDs 4, 5 and 6 with the active record in slot 2. Shrinking to two buffers
  // later removes that slot number, so the record has to move to slot 0 or 1 while staying
  // current.
  ds->MoveBy(5);  // ID 6
  grid.SetBufferCount(6);
  EXPECT_EQ(ds->RingCapacity(), 6);
  EXPECT_EQ(Id(), 6);
  EXPECT_EQ(ds->RingSize(), 6);
  grid.SetBufferCount(2);
  EXPECT_EQ(ds->RingCapacity(), 2);
  EXPECT_EQ(Id(), 6);
  EXPECT_LE(grid.ActiveRecord(), 1);
  ds->MoveNext();
  EXPECT_EQ(Id(), 7);
}

TEST_F(RingTest, RefreshSeesRowsAddedElsewhere) {
  // Adds the row straight to the table, past the dataset's insert path. RecordCount sees it at
  // once, and the refresh comes before the move that has to reach it.
  ds->AddRow({11, 0, 11, 1, "late", TVariant(), TVariant()});
  EXPECT_EQ(ds->RecordCount(), 11);
  ds->RefreshRecords();
  ds->MoveLast();
  EXPECT_EQ(Id(), 11);
  EXPECT_EQ(Count(ds->Calls(), "InternalRefresh"), 1);
}

TEST_F(RingTest, AFailedFetchRaisesAndTheDatasetStaysUsable) {
  ds->MoveLast();
  // The flag is not reset here, yet the second MoveFirst succeeds, so it fails a single fetch.
  // FailPost, in contrast, stays on until a test clears it.
  ds->FailFetch = true;
  EXPECT_EQ(ErrorText([&] { ds->MoveFirst(); }), "Fetch failed");
  ds->MoveFirst();
  EXPECT_EQ(Id(), 1);
}

// ---- Bookmarks ----

TEST_F(TopicsTest, BookmarksReturnToTheirRecord) {
  ds->MoveBy(3);
  TBookmark b = ds->GetBookmark();
  ASSERT_FALSE(b.empty());
  ds->MoveFirst();
  EXPECT_TRUE(ds->BookmarkValid(b));
  ds->GotoBookmark(b);
  EXPECT_EQ(Id(), 4);
  ds->DeleteRecord();
  // A bookmark belongs to its record, not to a position: after the delete it does not slide to the
  // neighbour but turns invalid, and using it raises.
  EXPECT_FALSE(ds->BookmarkValid(b));
  EXPECT_EQ(ErrorText([&] { ds->GotoBookmark(b); }), "Record not found");
  ds->BeginInsert();
  EXPECT_TRUE(ds->GetBookmark().empty()) << "a record being inserted has no bookmark";
}

TEST_F(TopicsTest, ComparingBookmarks) {
  TBookmark first = ds->GetBookmark();
  ds->MoveNext();
  TBookmark second = ds->GetBookmark();
  EXPECT_EQ(ds->CompareBookmarks(first, second), -1);
  EXPECT_EQ(ds->CompareBookmarks(second, first), 1);
  EXPECT_EQ(ds->CompareBookmarks(first, first), 0);
  EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);
  // An empty bookmark sorts after every real one, and two empty ones are equal.
  EXPECT_EQ(ds->CompareBookmarks(first, {}), -1);
  EXPECT_EQ(ds->CompareBookmarks({}, second), 1);
}

// ---- Searching ----

TEST_F(TopicsTest, LocateMovesToTheFirstMatch) {
  LogEvents(*ds, log);
  // The lower-case name finds the field "ID", so field names are matched without regard to case.
  EXPECT_TRUE(ds->LocateValues("id", 4, loPartialKey));
  EXPECT_EQ(Id(), 4);
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeScroll", "AfterScroll"}));
  log.clear();
  EXPECT_FALSE(ds->LocateValues("ID", 99, loPartialKey));
  EXPECT_EQ(Id(), 4) << "the current record stays";
  // BeforeScroll fires before the search knows whether it will succeed, and a miss brings no
  // AfterScroll. Handlers must not count on the two coming in pairs.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeScroll"}));
  ds->MoveNext();
  EXPECT_EQ(Id(), 5) << "the cursor came back to the current record";
}

TEST_F(TopicsTest, LocateOptionsAndSeveralFields) {
  EXPECT_FALSE(ds->LocateValues("Topic", "topic 3", 0));
  EXPECT_TRUE(ds->LocateValues("Topic", "topic 3", loCaseInsensitive));
  EXPECT_EQ(Id(), 3);
  EXPECT_TRUE(ds->LocateValues("Topic", "Topic 5", loPartialKey));
  // All five topics begin with "Topic". The search runs from the first record and not from the
  // current ID 5, so it lands on ID 1.
  EXPECT_TRUE(ds->LocateValues("Topic", "Topic", loPartialKey));
  EXPECT_EQ(Id(), 1);
  EXPECT_FALSE(ds->LocateValues("Topic", "Topic*", 0)) << "a star is compared literally";
  // Field names are separated by semicolons, and the array gives their values in the same order:
  // Parent 0 and Sequence 2 are the second row.
  EXPECT_TRUE(ds->LocateValues("Parent;Sequence", TVariant(std::vector<TVariant>{0, 2}), 0));
  EXPECT_EQ(Id(), 2);
  EXPECT_TRUE(ds->LocateValues("Notes", TVariant(), 0)) << "Null finds a record without a value";
  EXPECT_EQ(ErrorText([&] { ds->LocateValues("Nope", 1, 0); }), "Field 'Nope' not found");
  // The value is converted to the field's type first, so text that is no number raises instead of
  // just finding nothing.
  EXPECT_EQ(ErrorText([&] { ds->LocateValues("ID", "abc", 0); }),
            "Could not convert variant of type (String) into type (Int64)");
}

TEST_F(TopicsTest, LookupReadsWithoutMoving) {
  ds->MoveNext();
  EXPECT_EQ(ds->LookupValues("ID", 4, "Topic"), TVariant("Topic 4"));
  // One result field gives a plain value, several give an array in the order of the names. A key
  // that is not found gives Null.
  TVariant both = ds->LookupValues("ID", 5, "Topic;Sequence");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.Element(0), TVariant("Topic 5"));
  EXPECT_EQ(both.Element(1), TVariant(5));
  EXPECT_TRUE(ds->LookupValues("ID", 42, "Topic").IsNull());
  EXPECT_EQ(Id(), 2);
  ds->MoveNext();
  // Reaching ID 3 from ID 2 shows that the lookups put the cursor back as well as the visible
  // record.
  EXPECT_EQ(Id(), 3);
}

// ---- Filters ----

TEST_F(TopicsTest, FilteredDatasetsShowOnlyAcceptedRecords) {
  // The handler reads the ID through the normal field, so during a scan the fields must show the
  // candidate row and not the current one.
  ds->SetOnFilterRecord([&](TDataSet&, bool& accept) { accept = F("ID").AsInteger() % 2 == 0; });
  ds->MoveLast();
  ds->SetFiltered(true);
  EXPECT_EQ(Id(), 2) << "turning the filter on lands on the first record that passes";
  EXPECT_EQ(ds->RecordCount(), 2);
  ds->MoveNext();
  EXPECT_EQ(Id(), 4);
  ds->MoveNext();
  EXPECT_TRUE(ds->AtEnd());
  // Switching the filter off also goes to the first record, so the position on ID 4 is lost.
  ds->SetFiltered(false);
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(ds->RecordCount(), 5);
}

TEST_F(TopicsTest, FindGoesThroughTheFilterEvenWhenNotFiltered) {
  // Filtered stays off: the Find calls use this handler while ordinary moves ignore it. IDs 3, 4
  // and 5 are accepted.
  ds->SetOnFilterRecord([&](TDataSet&, bool& accept) { accept = F("ID").AsInteger() >= 3; });
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(Id(), 3);
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(Id(), 4);
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(Id(), 5);
  EXPECT_FALSE(ds->FindNext());
  EXPECT_FALSE(ds->Found());
  EXPECT_EQ(Id(), 5);
  // The failed FindNext left ID 5 current, so one ordinary step now runs past the end.
  ds->MoveNext();
  EXPECT_TRUE(ds->AtEnd());
}

TEST_F(TopicsTest, AFilterHandlerThatRaisesIsReportedAndTheScanGoesOn) {
  std::vector<std::string> reported;
  SetApplicationExceptionHandler([&](const std::exception& e) { reported.push_back(e.what()); });
  ds->SetOnFilterRecord([&](TDataSet&, bool& accept) {
    int id = F("ID").AsInteger();
    if (id == 2) DatabaseError("bad row");  // Accept still true: the row passes
    if (id == 3) {
      accept = false;
      DatabaseError("worse row");  // Accept was cleared: the row is refused
    }
  });
  ds->SetFiltered(true);
  // Rows 1, 2, 4 and 5 pass. Row 2 counts because accept was still true when its handler threw, so
  // the value at the moment of the throw decides.
  EXPECT_EQ(ds->RecordCount(), 4);
  // Cleared before the ASSERT, which can leave the test early while the handler still refers to
  // the local vector.
  SetApplicationExceptionHandler(nullptr);
  // A row may be tested more than once, by SetFiltered and again for the count, so only the first
  // two reports are fixed.
  ASSERT_GE(reported.size(), 2u);
  EXPECT_EQ(reported[0], "bad row");
  EXPECT_EQ(reported[1], "worse row");
}

// ---- Whole records ----

TEST_F(TopicsTest, AppendAndInsertWholeRecords) {
  // Values are assigned by field order: ID, Parent, Sequence, Status, Topic. The list may be
  // shorter than the record.
  ds->AppendRecord({6, 0, 6, 1, "six"});
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds->StoredValue(5, "Topic"), TVariant("six"));
  EXPECT_EQ(Id(), 6);
  ds->MoveFirst();
  ds->InsertRecord({0, 0, 0, 1, "zero"});
  EXPECT_EQ(ds->StoredValue(0, "Topic"), TVariant("zero"));
  EXPECT_EQ(Id(), 0);
  F("Topic").SetRequired(true);
  EXPECT_EQ(ErrorText([&] { ds->AppendRecord({7}); }), "Field 'Topic' must have a value");
  // Unlike a failed PostRecord, a failed AppendRecord does not leave the insert open. It returns
  // to dsBrowse on the record that was current before, here ID 0, and adds no row.
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds->Rows().size(), 7u);
  EXPECT_EQ(Id(), 0);
}

}  // namespace
