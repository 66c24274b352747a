/*
 * Checks how a dataset's events travel through a TDataSource to the TDataLink objects attached to
 * it, and how edits travel back. A recording link turns each notification into a string, so the
 * tests can compare both the events and their order. Further tests destroy dataset, source and
 * link in different orders, and the last group uses a TFieldDataLink the way an edit control
 * would. The fixtures connect everything while the dataset is closed, and each test opens it when
 * it needs to.
 */
#include <gtest/gtest.h>

#include <functional>

#include "data_source.h"
#include "db_error.h"
#include "test_tables.h"

using namespace platform;
using test::TMemoryDataSet;

namespace {

// Returns the message of whatever f throws, or "no error", so one comparison checks both that the
// call failed and why.
std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// A link that writes down what it hears.
class TRecordingLink : public TDataLink {
 public:
  // Tests clear this between steps, so each comparison covers just the events of the latest step.
  std::vector<std::string> heard;

 protected:
  // The state is read while the notification runs, so the entry shows what a control would see at
  // that moment.
  void ActiveChanged() override { heard.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { heard.push_back("changed"); }
  void DataSetScrolled(int distance) override { heard.push_back("scrolled " + std::to_string(distance)); }
  // A null field stands for the whole record and is written as "*".
  void RecordChanged(TField* field) override { heard.push_back("record " + (field ? field->FieldName() : "*")); }
  void EditingChanged() override { heard.push_back(Editing() ? "editing" : "not editing"); }
  void UpdateData() override { heard.push_back("update"); }
  void LayoutChanged() override { heard.push_back("layout"); }
};

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds = test::MakeTopics(10);
    source.SetDataSet(ds.get());
    link.SetDataSource(&source);
  }
  TField& F(const char* name) { return ds->FieldNamed(name); }
  // Members are destroyed in reverse order: the link goes first, then the source, then the
  // dataset. The opposite orders have their own lifetime tests below.
  std::unique_ptr<TMemoryDataSet> ds;
  TDataSource source;
  TRecordingLink link;
};

TEST_F(LinkTest, FollowsOpenEditScrollAndClose) {
  ds->Open();
  EXPECT_EQ(link.heard, (std::vector<std::string>{"active"}));
  EXPECT_TRUE(link.Active());
  link.heard.clear();
  ds->BeginEdit();
  F("Topic").SetAsString("x");
  // Beginning the edit reports the state and then the whole record; the assignment adds an entry
  // for its own field.
  EXPECT_EQ(link.heard, (std::vector<std::string>{"editing", "record *", "record Topic"}));
  link.heard.clear();
  ds->MoveNext();  // posts and re-reads, then moves a ring of one row: all rows change
  EXPECT_EQ(link.heard, (std::vector<std::string>{"update", "not editing", "changed", "changed"}));
  link.heard.clear();
  ds->MoveFirst();
  EXPECT_EQ(link.heard, (std::vector<std::string>{"changed"}));
  link.heard.clear();
  ds->Close();
  EXPECT_EQ(link.heard, (std::vector<std::string>{"inactive"}));
  EXPECT_FALSE(link.Active());
}

TEST_F(LinkTest, AWindowOfRowsScrollsWithTheDataset) {
  link.SetBufferCount(4);
  ds->Open();
  EXPECT_EQ(link.RecordCount(), 4);
  // Three steps reach the last of the four rows, index 3, without scrolling. The next step has no
  // row left in the window, so the window shifts by one and the active index stays 3.
  ds->MoveBy(3);
  EXPECT_EQ(link.ActiveRecord(), 3);
  link.heard.clear();
  ds->MoveNext();
  EXPECT_EQ(link.heard, (std::vector<std::string>{"scrolled 1"}));
  EXPECT_EQ(link.ActiveRecord(), 3);
  // The window now shows records 2 to 5, so three steps back reach index 0 at record 2. MovePrior
  // then has to scroll up to record 1 with the index unchanged.
  ds->MoveBy(-3);
  EXPECT_EQ(link.ActiveRecord(), 0);
  ds->MovePrior();
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_EQ(F("ID").AsInteger(), 1);
}

// The ring is sized for the link that asks for the most rows: 1 for the fixture's link, 5 once the
// wide one is attached, and 1 again after it leaves.
TEST_F(LinkTest, TheLargestLinkSetsTheRing) {
  TRecordingLink wide;
  wide.SetBufferCount(5);
  ds->Open();
  EXPECT_EQ(ds->RingCapacity(), 1);
  wide.SetDataSource(&source);
  EXPECT_EQ(ds->RingCapacity(), 5);
  EXPECT_EQ(ds->RingSize(), 5);
  wide.SetDataSource(nullptr);
  EXPECT_EQ(ds->RingCapacity(), 1);
}

// Suspensions are counted, so the first of two resumes still leaves the links silent.
TEST_F(LinkTest, SuspendedControlsHearNothingUntilTheLastResume) {
  ds->Open();
  link.heard.clear();
  ds->SuspendControls();
  ds->SuspendControls();
  ds->MoveNext();
  ds->BeginEdit();
  F("Status").SetAsInteger(2);
  ds->PostRecord();
  ds->MoveLast();
  ds->ResumeControls();
  EXPECT_TRUE(ds->ControlsSuspended());
  EXPECT_TRUE(link.heard.empty());
  ds->ResumeControls();
  EXPECT_FALSE(ds->ControlsSuspended());
  // The move, the edit, the post and the jump to the end collapse into a single general change.
  EXPECT_EQ(link.heard, (std::vector<std::string>{"changed"}));
  ds->ResumeControls();  // one too many does nothing
  EXPECT_EQ(link.heard.size(), 1u);
}

TEST_F(LinkTest, ClosingWhileSuspendedStillTellsTheControls) {
  TFieldDataLink topic;
  topic.SetDataSource(&source);
  ds->Open();
  topic.SetFieldName("Topic");
  ASSERT_NE(topic.Field(), nullptr);
  link.heard.clear();
  ds->SuspendControls();
  // This event cannot wait for the resume: a link that kept its field pointer would be left with a
  // destroyed object.
  ds->Close();  // the default fields go away now
  EXPECT_EQ(link.heard, (std::vector<std::string>{"inactive"}));
  EXPECT_EQ(topic.Field(), nullptr);
  ds->Open();
  // Moving to the first row while still suspended must not reach the link either.
  ds->MoveFirst();
  EXPECT_FALSE(link.Active()) << "reopening is told only when the controls resume";
  ds->ResumeControls();
  EXPECT_TRUE(link.Active());
  ASSERT_NE(topic.Field(), nullptr);
  // The link kept the field name over the close, so it binds the newly created field without
  // another SetFieldName.
  EXPECT_EQ(topic.Field()->AsString(), "Topic 1");
}

TEST_F(LinkTest, MovingBetweenOpenDatasetsLetsGoOfTheOldFields) {
  auto other = test::MakeTopics(3);
  ds->Open();
  other->Open();
  TDataSource otherSource;
  otherSource.SetDataSet(other.get());
  TFieldDataLink topic;
  topic.SetDataSource(&source);
  topic.SetFieldName("Topic");
  // Comparing addresses tells the two datasets apart, since both have a field called Topic.
  ASSERT_EQ(topic.Field(), &ds->FieldNamed("Topic"));

  topic.SetDataSource(&otherSource);  // a link moves between two active sources
  EXPECT_EQ(topic.Field(), &other->FieldNamed("Topic"));
  link.heard.clear();
  source.SetDataSet(other.get());  // a source moves between two open datasets
  // Both datasets are open, yet the link must hear "inactive" in between; that is its cue to let
  // go of fields belonging to the old dataset.
  EXPECT_EQ(link.heard, (std::vector<std::string>{"inactive", "active"}));
  TFieldDataLink second;
  second.SetDataSource(&source);
  second.SetFieldName("Topic");
  source.SetDataSet(ds.get());
  EXPECT_EQ(second.Field(), &ds->FieldNamed("Topic"));
  other->Close();
  ds->Close();
  // After both datasets are closed the link must hold no field, neither from the one it left nor
  // from its current one.
  EXPECT_EQ(second.Field(), nullptr);
}

TEST_F(LinkTest, UpdateDataRunsBeforeEveryPost) {
  ds->Open();
  ds->BeginEdit();
  link.heard.clear();
  // Nothing was assigned to a field, but a control may still hold typed text, so the links are
  // asked before the record is posted.
  ds->PostRecord();
  // An empty list must stop the test here, because the next check reads its first entry.
  ASSERT_FALSE(link.heard.empty());
  EXPECT_EQ(link.heard[0], "update");
}

TEST_F(LinkTest, DisabledSourcesAndMissingDatasetsMakeLinksInactive) {
  ds->Open();
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  source.SetEnabled(true);
  EXPECT_TRUE(link.Active());
  source.SetDataSet(nullptr);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(link.DataSet(), nullptr);
}

TEST_F(LinkTest, SourceEditBeginsAnEditOnlyWithAutoEdit) {
  ds->Open();
  source.SetAutoEdit(false);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  source.SetAutoEdit(true);
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(ds->State(), TDataSetState::dsEdit);
  // The link stops reporting an edit although nothing here posts or cancels the one in the
  // dataset.
  link.SetReadOnly(true);
  EXPECT_FALSE(link.Editing());
}

TEST_F(LinkTest, SourceEventsReportStateAndData) {
  std::vector<std::string> seen;
  // The state is logged as its enum number, 1 for dsBrowse and 2 for dsEdit, so reordering the
  // enum changes the expected strings.
  source.OnStateChange = [&](TDataSource& s) { seen.push_back("state " + std::to_string(int(s.State()))); };
  source.OnDataChange = [&](TDataSource&, TField* f) { seen.push_back(f ? "data " + f->FieldName() : "data"); };
  ds->Open();
  ds->BeginEdit();
  F("ID").SetAsInteger(3);
  EXPECT_EQ(seen, (std::vector<std::string>{"state 1", "data", "state 2", "data", "data ID"}));
}

// ---- Lifetimes ----

TEST(LinkLifetime, ALinkOutlivingItsSourceIsDetached) {
  auto ds = test::MakeTopics(2);
  TRecordingLink link;
  {
    // The inner block ends the source's life while both its neighbours live on, so its destructor
    // has to detach it on each side.
    TDataSource source(ds.get());
    link.SetDataSource(&source);
    ds->Open();
    EXPECT_TRUE(link.Active());
  }
  EXPECT_EQ(link.DataSource(), nullptr);
  EXPECT_FALSE(link.Active());
  ds->MoveNext();  // the dataset no longer reaches the gone source
}

TEST(LinkLifetime, ASourceOutlivingItsDatasetIsDetached) {
  TDataSource source;
  TRecordingLink link;
  link.SetDataSource(&source);
  {
    // The dataset dies first here: the source must drop its pointer and make its link inactive.
    auto ds = test::MakeTopics(2);
    source.SetDataSet(ds.get());
    ds->Open();
    EXPECT_TRUE(link.Active());
  }
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
}

TEST(LinkLifetime, ALinkDestroyedFirstLeavesNothingBehind) {
  auto ds = test::MakeTopics(3);
  TDataSource source(ds.get());
  {
    TRecordingLink link;
    link.SetBufferCount(3);
    link.SetDataSource(&source);
    ds->Open();
    EXPECT_EQ(ds->RingCapacity(), 3);
  }
  // The destroyed link no longer counts towards the ring, and the move that follows must work with
  // the smaller one.
  EXPECT_EQ(ds->RingCapacity(), 1);
  ds->MoveLast();
}

// A dataset that follows a master through a data source.
class TDetailDataSet : public TMemoryDataSet {
 public:
  // Not owned. The override below hands it to the dataset code, which can then follow the chain of
  // masters.
  TDataSource* Master = nullptr;
  TDataSource* MasterDataSource() const override { return Master; }
};

TEST(LinkLifetime, CircularLinksAreRefused) {
  TDetailDataSet a, b;
  TDataSource sourceOfA(&a), sourceOfB;
  b.Master = &sourceOfA;  // b follows a
  a.Master = &sourceOfB;  // a follows whatever sourceOfB shows
  // Showing b here would close the loop b, sourceOfA, a, sourceOfB, b. The refused assignment must
  // leave the source without a dataset.
  EXPECT_EQ(ErrorText([&] { sourceOfB.SetDataSet(&b); }), "Circular datalinks are not allowed");
  EXPECT_EQ(sourceOfB.DataSet(), nullptr);
}

// ---- Field data links ----

class FieldLinkTest : public LinkTest {
 protected:
  // The base set-up has to run first, as it creates the dataset and connects the source. The
  // callbacks are in place before the field is named, so they also catch changes caused by the
  // binding.
  void SetUp() override {
    LinkTest::SetUp();
    notes.SetDataSource(&source);
    notes.OnDataChange = [&] {
      ++dataChanges;
      // This is the direction from field to control, and shows empty text while no field is bound.
      control = notes.Field() ? notes.Field()->AsString() : "";
    };
    // This is the way back, from control to field. It expects a bound field, since it does not
    // test the pointer.
    notes.OnUpdateData = [&] { notes.Field()->SetAsString(control); };
    notes.OnEditingChange = [&] { ++editingChanges; };
    notes.SetFieldName("Notes");
  }
  TFieldDataLink notes;
  std::string control;  // what the control shows
  int dataChanges = 0;
  int editingChanges = 0;
};

TEST_F(FieldLinkTest, BindsItsFieldWhileTheDatasetIsOpen) {
  EXPECT_EQ(notes.Field(), nullptr);
  ds->Open();
  ASSERT_NE(notes.Field(), nullptr);
  EXPECT_EQ(notes.Field()->FieldName(), "Notes");
  ds->Close();
  EXPECT_EQ(notes.Field(), nullptr) << "the default field is gone";
  ds->Open();
  // With the dataset open, an unknown name fails at once in SetFieldName.
  EXPECT_EQ(ErrorText([&] { notes.SetFieldName("Nope"); }), "Field 'Nope' not found");
}

TEST_F(FieldLinkTest, TypedNotesAreWrittenBeforeTheMoveAndStored) {
  ds->Open();
  ASSERT_TRUE(notes.Edit());
  control = "my notes";
  // Until now the text exists only in the control. The mark makes the post inside MoveNext call
  // OnUpdateData, which writes the text to the field before the row is stored.
  notes.Modified();
  ds->MoveNext();
  EXPECT_EQ(ds->StoredValue(0, "Notes"), TVariant("my notes"));
  EXPECT_EQ(control, "") << "the control shows the next row";
  ds->MovePrior();
  EXPECT_EQ(control, "my notes");
}

TEST_F(FieldLinkTest, HearsChangesOfItsOwnFieldOnly) {
  ds->Open();
  ds->BeginEdit();
  // Beginning the edit announces the whole record, so the count starts after it.
  dataChanges = 0;
  F("Topic").SetAsString("other field");
  EXPECT_EQ(dataChanges, 0);
  F("Notes").SetAsString("mine");
  EXPECT_EQ(dataChanges, 1);
  EXPECT_EQ(control, "mine");
}

TEST_F(FieldLinkTest, ResetDropsTheControlsChange) {
  ds->Open();
  notes.Edit();
  control = "typed";
  notes.Modified();
  // Resetting drops the mark and reads the field again through OnDataChange, which empties the
  // control. The post then finds nothing to write and the stored value stays null.
  notes.Reset();
  EXPECT_FALSE(notes.IsModified());
  EXPECT_EQ(control, "");
  ds->PostRecord();
  EXPECT_TRUE(ds->StoredValue(0, "Notes").IsNull());
}

TEST_F(FieldLinkTest, EditIsRefusedForReadOnlyFields) {
  ds->Open();
  notes.Field()->SetReadOnly(true);
  EXPECT_FALSE(notes.CanModify());
  EXPECT_FALSE(notes.Edit());
  // A refused edit must leave the dataset in browse state, not in an edit that the control cannot
  // use.
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  notes.Field()->SetReadOnly(false);
  // Clearing the counter here leaves only the successful Edit to be counted.
  editingChanges = 0;
  EXPECT_TRUE(notes.Edit());
  EXPECT_EQ(editingChanges, 1);
}

}  // namespace
