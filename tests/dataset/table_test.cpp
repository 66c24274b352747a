// TKELMARTable over real table files: what the browser does with its two
// tables, and the edge cases of opening, index choice, searching and BLOBs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dataset_test_support.h"
#include "kelmar_blob_stream.h"
#include "kelmar_messages.h"
#include "kelmar_session.h"
#include "kelmar_table.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using namespace testing_dataset;
using platform::TBlobStreamMode;
using platform::TVariant;

// Brace lists fill the members in declaration order, so {1, 3, 2, "Second child"} is Parent 1, ID
// 3, Sequence 2. ID comes second here but last in the sort order, which is easy to misread.
struct Topic {
  int Parent, ID, Sequence;
  const char* Caption;
};

// Fixture with one topics table file in its own directory and a table object pointed at it but
// still closed, so that a test can change settings an open table refuses before it calls Open. The
// rows come from Fill, called by the test once the table is open.
class TopicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateTable(dir_.File("Delphi-E.DAT"), TopicsDefinition());
    Configure(table_);
  }

  // Works on closed tables: the table name and database name are refused while a table is open.
  // The database name keeps its trailing slash, and tests that look the database up in a session
  // must use the same spelling.
  void Configure(TKELMARTable& table) {
    table.SetDatabaseName(dir_.path() + "/");
    table.SetTableName("Delphi-E.DAT");
    table.SetIndexFieldNames("Parent;Sequence");
  }

  // Appends and posts one record. The table must be open. Status is the same for each row, so no
  // test can tell rows apart by it.
  void Add(TKELMARTable& table, const Topic& t) {
    table.BeginAppend();
    table.FieldNamed("Parent").SetAsInteger(t.Parent);
    table.FieldNamed("ID").SetAsInteger(t.ID);
    table.FieldNamed("Sequence").SetAsInteger(t.Sequence);
    table.FieldNamed("Status").SetAsInteger(1);
    table.FieldNamed("Topic").SetAsString(t.Caption);
    table.PostRecord();
  }

  // Adds the rows in an order that matches neither key: stored order is ID 1, 3, 2, 4, the
  // Parent;Sequence order is 1, 4, 2, 3, and ID order is 1, 2, 3, 4. A walk therefore shows which
  // order the table really follows. Expected lists and record numbers elsewhere depend on this
  // sequence.
  void Fill(TKELMARTable& table) {
    for (const Topic& t : std::vector<Topic>{
             {0, 1, 1, "Root"}, {1, 3, 2, "Second child"}, {1, 2, 1, "First child"}, {0, 4, 2, "Other root"}})
      Add(table, t);
  }

  // Collects one integer field over the rows in the current order, within any active filter or
  // master range. It moves the table and leaves it at the end, so a test that needs a certain row
  // must locate it again afterwards. No rows give an empty vector.
  static std::vector<int> Walk(TKELMARTable& table, const char* field = "ID") {
    std::vector<int> ids;
    table.MoveFirst();
    while (!table.AtEnd()) {
      ids.push_back(table.FieldNamed(field).AsInteger());
      table.MoveNext();
    }
    return ids;
  }

  // Reads the value through a stream on the current record, so during an edit it returns the
  // pending text and after a cancel the stored one.
  static std::string Memo(TKELMARTable& table, const char* field) {
    auto stream = table.OpenBlobStream(table.FieldNamed(field), TBlobStreamMode::bmRead);
    auto bytes = stream->ReadAll();
    return std::string(bytes.begin(), bytes.end());
  }

  // Needs a table in an edit or append state, since opening a write stream in browse raises an
  // error. The stream is destroyed on return, before the caller posts or reads the value back.
  // Posting is left to the caller.
  static void WriteMemo(TKELMARTable& table, const char* field, const std::string& text,
                        TBlobStreamMode mode = TBlobStreamMode::bmWrite) {
    auto stream = table.OpenBlobStream(table.FieldNamed(field), mode);
    stream->WriteBuffer(text.data(), text.size());
  }

  // Declared before table_, so it is destroyed after it: the table object goes while the directory
  // object still exists.
  testing_support::TempDir dir_;
  TKELMARTable table_;
};

// Runs open, search, edit, append, delete and reopen in one sequence. Each part starts from the
// row and the record count the previous one left, so steps can't be reordered on their own.
TEST_F(TopicsTest, TheBrowsersSessionWithItsTopicsTable) {
  table_.Open();
  Fill(table_);
  EXPECT_EQ(Walk(table_), (std::vector<int>{1, 4, 2, 3})) << "ordered by Parent, then Sequence";

  ASSERT_TRUE(table_.LocateValues("ID", 3, platform::loPartialKey));
  EXPECT_EQ(table_.FieldNamed("Topic").AsString(), "Second child");
  TDataFile* cursor = table_.LocateCursor();
  ASSERT_NE(cursor, nullptr) << "ID is served by the primary index, not the current one";
  ASSERT_TRUE(table_.LocateValues("ID", 2, platform::loPartialKey));
  EXPECT_EQ(table_.LocateCursor(), cursor) << "the second search reuses the cursor";
  // The miss has to leave the table on ID 2, because the edit below writes its notes to the
  // current row without locating it again.
  EXPECT_FALSE(table_.LocateValues("ID", 99, platform::loPartialKey));
  EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), 2) << "a failed search leaves the row";

  // Notes typed into the editor, posted by moving on.
  table_.BeginEdit();
  WriteMemo(table_, "Notes", "{\\rtf1 my notes}");
  // No explicit post: leaving the row while it is being edited posts the change and returns the
  // table to browse.
  table_.MoveNext();
  EXPECT_EQ(table_.State(), platform::TDataSetState::dsBrowse);
  ASSERT_TRUE(table_.LocateValues("ID", 2, platform::loPartialKey));
  EXPECT_EQ(Memo(table_, "Notes"), "{\\rtf1 my notes}");

  // The new row has Parent 4 and sorts last. Once ID 4 is deleted the order is 1 (0, 1), 2 (1, 1),
  // 3 (1, 2), 5 (4, 1).
  Add(table_, {4, 5, 1, "Appended"});
  EXPECT_EQ(table_.RecordCount(), 5);
  ASSERT_TRUE(table_.LocateValues("ID", 4, platform::loPartialKey));
  table_.DeleteRecord();
  EXPECT_EQ(table_.RecordCount(), 4);
  EXPECT_FALSE(table_.LocateValues("ID", 4, platform::loPartialKey));
  table_.RefreshRecords();
  EXPECT_EQ(Walk(table_), (std::vector<int>{1, 2, 3, 5}));

  // Closing with a change pending drops it.
  ASSERT_TRUE(table_.LocateValues("ID", 1, platform::loPartialKey));
  table_.BeginEdit();
  table_.FieldNamed("Topic").SetAsString("Changed");
  table_.Close();
  table_.Open();
  // The lower-case name checks that search fields are matched without regard to case.
  ASSERT_TRUE(table_.LocateValues("id", 1, platform::loPartialKey));
  EXPECT_EQ(table_.FieldNamed("Topic").AsString(), "Root");
}

// When the current index can serve the fields, no second cursor is made, so LocateCursor stays
// null through both searches.
TEST_F(TopicsTest, SearchesOnTheCurrentIndexUseTheTablesOwnCursor) {
  table_.Open();
  Fill(table_);
  ASSERT_TRUE(table_.LocateValues("Parent;Sequence", TVariant(std::vector<TVariant>{1, 2}), 0));
  EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), 3);
  // The leading field of the index is enough. Two rows have Parent 1, and the first in index order
  // wins: ID 2 at (1, 1), before ID 3 at (1, 2).
  ASSERT_TRUE(table_.LocateValues("Parent", 1, 0));
  EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), 2);
  EXPECT_EQ(table_.LocateCursor(), nullptr);
}

TEST_F(TopicsTest, SearchesOnFieldsWithoutAnIndexCompareRecordByRecord) {
  table_.Open();
  Fill(table_);
  // A caption with a real asterisk. With it, "S*" would match if the asterisk acted as a wildcard,
  // while "Star*" must match as plain text.
  Add(table_, {4, 6, 1, "Star*"});
  // Without options the whole text must match in the same case. "Sec" finds ID 3 with loPartialKey
  // and nothing without it, and "second CHILD" needs loCaseInsensitive.
  struct Case {
    const char* value;
    platform::TLocateOptions options;
    int id;  // 0: not found
  } cases[] = {
      {"Second child", 0, 3}, {"second CHILD", platform::loCaseInsensitive, 3},
      {"second CHILD", 0, 0}, {"Sec", platform::loPartialKey, 3},
      {"Sec", 0, 0},          {"S*", 0, 0},
      {"Star*", 0, 6},
  };
  for (const Case& c : cases) {
    // Puts each case on the same starting row, so a result can't depend on where the previous case
    // stopped.
    table_.MoveFirst();
    bool found = table_.LocateValues("Topic", c.value, c.options);
    EXPECT_EQ(found, c.id != 0) << c.value;
    if (found) {
      EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), c.id) << c.value;
    }
  }
}

// Changes the field list from one search to the next, so anything kept from an earlier search must
// be dropped when the fields differ or the table has been reopened.
TEST_F(TopicsTest, SearchesAlternatingTheirFieldsAndAcrossAReopenFindTheirRows) {
  table_.Open();
  Fill(table_);
  // The second round repeats the searches after a close and open, starting with ID, the same field
  // the first round searched last.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(table_.LocateValues("ID", 3, 0));
    EXPECT_EQ(table_.FieldNamed("Topic").AsString(), "Second child");
    ASSERT_TRUE(table_.LocateValues("Parent;Sequence", TVariant(std::vector<TVariant>{1, 1}), 0));
    EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), 2);
    EXPECT_EQ(ErrorOf([&] {
                table_.LocateValues("ID;Nope", TVariant(std::vector<TVariant>{1, 1}), 0);
              }),
              "Field 'Nope' not found");
    // Same call again on purpose: a field list that failed to resolve must fail a second time too,
    // not pass as one already resolved. ID exists and Nope does not, so the list fails halfway
    // through.
    EXPECT_EQ(ErrorOf([&] {
                table_.LocateValues("ID;Nope", TVariant(std::vector<TVariant>{1, 1}), 0);
              }),
              "Field 'Nope' not found");
    ASSERT_TRUE(table_.LocateValues("ID", 4, 0));
    EXPECT_EQ(table_.FieldNamed("Topic").AsString(), "Other root");
    // The fields are made anew by the open: a search must not use the old ones.
    table_.Close();
    table_.Open();
  }
}

// The table stands on ID 1 while values are looked up from other rows, and it is checked at the
// end to be there still.
TEST_F(TopicsTest, LookupGivesValuesWithoutMoving) {
  table_.Open();
  Fill(table_);
  ASSERT_TRUE(table_.LocateValues("ID", 1, 0));
  EXPECT_EQ(table_.LookupValues("ID", 3, "Topic").AsString(), "Second child");
  // Several result fields come back as an array in the order they were named, so element 0 is
  // Parent, which is 1 for ID 2. A single field gives a plain value, and a row that is not found
  // gives null.
  TVariant both = table_.LookupValues("ID", 2, "Parent;Sequence");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.Element(0).AsInteger(), 1);
  EXPECT_TRUE(table_.LookupValues("ID", 42, "Topic").IsNull());
  EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), 1);
  EXPECT_EQ(ErrorOf([&] { table_.LocateValues("Nope", 1, 0); }), "Field 'Nope' not found");
}

TEST_F(TopicsTest, IndexNameEmptySwitchesAnOpenTableToThePrimaryIndex) {
  table_.Open();
  Fill(table_);
  // This search goes through the separate locate cursor, so the switch below happens with that
  // cursor already in place.
  ASSERT_TRUE(table_.LocateValues("ID", 2, 0));
  table_.SetIndexName("");
  // The two ways of choosing an index replace each other: setting the index name clears the field
  // names.
  EXPECT_EQ(table_.IndexFieldNames(), "");
  EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), 2) << "the current row stays";
  EXPECT_EQ(Walk(table_), (std::vector<int>{1, 2, 3, 4}));
  table_.SetIndexFieldNames("Parent;Sequence");
  EXPECT_EQ(Walk(table_), (std::vector<int>{1, 4, 2, 3}));
}

// Two groups of settings: those that need a closed table raise the dataset-open error, while the
// lock settings may change at any time.
TEST_F(TopicsTest, SettingsThatShapeTheFileRefuseAnOpenTable) {
  table_.Open();
  const char* open = platform::SDataSetOpen;
  EXPECT_EQ(ErrorOf([&] { table_.SetExclusive(true); }), open);
  EXPECT_EQ(ErrorOf([&] { table_.SetReadOnly(true); }), open);
  EXPECT_EQ(ErrorOf([&] { table_.SetInMemory(true); }), open);
  EXPECT_EQ(ErrorOf([&] { table_.SetStrictChangeDetection(true); }), open);
  EXPECT_EQ(ErrorOf([&] { table_.SetForceBufferFlush(true); }), open);
  EXPECT_EQ(ErrorOf([&] { table_.SetTableName("Other"); }), open);
  EXPECT_EQ(ErrorOf([&] { table_.SetDatabaseName("/tmp"); }), open);
  EXPECT_EQ(ErrorOf([&] { table_.SetSessionName("Default"); }), open);
  // Checked on the open handle rather than on the table's own properties, which shows that the new
  // values reach the engine at once.
  table_.SetLockWaitTime(7);
  table_.SetLockRetryCount(2);
  EXPECT_EQ(table_.Handle()->Locks().Settings.LockWaitTime, 7u);
  EXPECT_EQ(table_.Handle()->Locks().Settings.LockRetryCount, 2u);
}

// Covers two points of failure, a missing table name and a file that can't be opened. In both, the
// table must end inactive and hold no database.
TEST_F(TopicsTest, AFailedOpenLeavesTheTableClosedAndDetached) {
  TKELMARTable nameless;
  nameless.SetDatabaseName(dir_.path());
  EXPECT_EQ(ErrorOf([&] { nameless.Open(); }), STableNameMissing);
  EXPECT_FALSE(nameless.Active());
  EXPECT_EQ(nameless.Database(), nullptr);

  TKELMARTable missing;
  missing.SetDatabaseName(dir_.path());
  // The name is set this time, so the open gets as far as the engine and fails with the engine's
  // own exception type.
  missing.SetTableName("Absent.DAT");
  EXPECT_THROW(missing.Open(), EKELMAREngineError);
  EXPECT_FALSE(missing.Active());
  EXPECT_EQ(missing.Database(), nullptr);
  // TableExists answers for closed tables, and it runs here after a failed open without raising an
  // error.
  EXPECT_FALSE(missing.TableExists());
  EXPECT_TRUE(table_.TableExists());
}

// Field names select an index when they equal its leading fields, name by name. "Parent;Sequence"
// fits an index on Parent, Sequence, ID. "Parent;Seq" is a prefix of that text too, but Seq is not
// a whole field name, so it is refused.
TEST_F(TopicsTest, IndexFieldNamesMatchIgnoringCaseAndByWholeNamePrefix) {
  struct Case {
    const char* what;
    std::vector<TIndexDescriptor> secondaries;
    const char* fieldNames;
    std::string error;  // empty: opens in Parent, Sequence order
  } cases[] = {
      {"lower case", {Index("ParentTopic", {1, 3}, false, true)}, "parent;sequence", ""},
      {"prefix of a longer index", {Index("Tree", {1, 3, 2})}, "Parent;Sequence", ""},
      {"cut name", {Index("Tree", {1, 3, 2})}, "Parent;Seq", "No index for fields 'Parent;Seq'"},
      {"no such index", {Index("BySequence", {3})}, "Parent;Sequence", "No index for fields 'Parent;Sequence'"},
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    TTableDefinition definition = TopicsDefinition();
    // Keeps just the first index of the definition and drops the rest. Otherwise an index already
    // on Parent and Sequence would satisfy the cases that expect an error.
    definition.Indexes.resize(1);
    for (const TIndexDescriptor& s : c.secondaries) definition.Indexes.push_back(s);
    CreateTable(dir.File("Kb.DAT"), definition);
    TKELMARTable table;
    table.SetDatabaseName(dir.path());
    table.SetTableName("Kb.DAT");
    table.SetIndexFieldNames(c.fieldNames);
    std::string error = ErrorOf([&] { table.Open(); });
    EXPECT_EQ(error, c.error) << c.what;
    // ErrorOf gives an empty string when nothing was thrown, so a text here means the open failed
    // and there are no rows to walk.
    if (!error.empty()) {
      EXPECT_FALSE(table.Active()) << c.what;
      continue;
    }
    Fill(table);
    // The walk proves the right index was taken: another one could open without an error and still
    // give another order.
    EXPECT_EQ(Walk(table), (std::vector<int>{1, 4, 2, 3})) << c.what;
  }
}

TEST_F(TopicsTest, DatabaseNameDotBackslashIsTheCurrentFolder) {
  // The relative names below resolve against the current folder, so it has to be the one that
  // holds the table file.
  testing_support::ScopedCurrentDir here(dir_.path());
  for (const char* name : {".\\", "./", "."}) {
    TKELMARTable table;
    table.SetDatabaseName(name);
    table.SetTableName("Delphi-E.DAT");
    table.Open();
    // A backslash in the name becomes a forward slash, so the first two names give
    // "./Delphi-E.DAT". A lone dot adds no folder part and gives "Delphi-E.DAT".
    EXPECT_EQ(table.TablePath(), std::string(std::strcmp(name, ".") == 0 ? "" : "./") + "Delphi-E.DAT") << name;
    // No database object carries these names, so the table gets a temporary one made for it.
    EXPECT_TRUE(table.Database()->Temporary()) << name;
  }
}

// Here the database name belongs to an existing database object, so the table attaches to that
// object and takes its folder from there. The path also shows that a slash is put between folder
// and file when the folder has none.
TEST_F(TopicsTest, ADatabaseDirectoryIsTrimmedOfBlanks) {
  TKELMARDatabase database;
  database.SetDatabaseName("Knowledge");
  database.SetDirectory("  " + dir_.path() + "  ");
  TKELMARTable table;
  table.SetDatabaseName("Knowledge");
  table.SetTableName("Delphi-E.DAT");
  table.Open();
  EXPECT_EQ(table.Database(), &database);
  EXPECT_EQ(table.TablePath(), dir_.path() + "/Delphi-E.DAT");
  table.Close();
}

// Tables with the same session and database name use one database object, counted by reference.
// Whether it outlives its last table depends on the session's KeepConnections, so both settings
// are run.
TEST_F(TopicsTest, TwoTablesShareATemporaryDatabase) {
  for (bool keep : {true, false}) {
    TKELMARSession session;
    session.SetSessionName(keep ? "Keeping" : "Releasing");
    session.SetKeepConnections(keep);
    TKELMARTable first, second;
    // Each table joins the session before it opens, since an open table refuses a new session
    // name.
    for (TKELMARTable* t : {&first, &second}) {
      Configure(*t);
      t->SetSessionName(session.SessionName());
      t->Open();
    }
    TKELMARDatabase* database = first.Database();
    ASSERT_EQ(database, second.Database());
    EXPECT_EQ(database->ReferenceCount(), 2);
    first.Close();
    EXPECT_TRUE(database->Connected());
    second.Close();
    // Looked up by name instead of through the database pointer, because without KeepConnections
    // the object is gone once the second table closes.
    EXPECT_EQ(session.FindDatabase(dir_.path() + "/") != nullptr, keep);
    // Deactivating the session also releases a database that was kept, so the lookup finds nothing
    // in either round.
    session.SetActive(false);
    EXPECT_EQ(session.FindDatabase(dir_.path() + "/"), nullptr);
  }
}

// Here the close comes from the database side: table_ becomes inactive and detached although
// nothing calls its own Close.
TEST_F(TopicsTest, DisconnectingADatabaseClosesItsTables) {
  table_.Open();
  TKELMARDatabase* database = table_.Database();
  database->SetConnected(false);
  EXPECT_FALSE(table_.Active());
  EXPECT_EQ(table_.Database(), nullptr);
}

TEST_F(TopicsTest, BlobStreamsFollowTheRecordAndTheState) {
  table_.Open();
  // An empty table in browse: nothing to read or write.
  {
    // With no current record the stream still opens. It transfers nothing and reports zero bytes
    // instead of raising an error.
    auto stream = table_.OpenBlobStream(table_.FieldNamed("Notes"), TBlobStreamMode::bmRead);
    char c;
    EXPECT_EQ(stream->Read(&c, 1), 0u);
    EXPECT_EQ(stream->Write("x", 1), 0u);
  }
  Fill(table_);
  ASSERT_TRUE(table_.LocateValues("ID", 1, 0));
  // Now there is a current row but no edit in progress, so asking for a write stream fails when it
  // is opened, before a byte is written.
  EXPECT_EQ(ErrorOf([&] { table_.OpenBlobStream(table_.FieldNamed("Notes"), TBlobStreamMode::bmWrite); }),
            platform::SNotEditing);
  table_.BeginEdit();
  WriteMemo(table_, "Notes", "original text");
  table_.PostRecord();
  table_.BeginEdit();
  // "NEW" replaces the first three of the 13 characters of "original text" and the other ten stay,
  // which gives "NEWginal text".
  WriteMemo(table_, "Notes", "NEW", TBlobStreamMode::bmReadWrite);
  EXPECT_EQ(Memo(table_, "Notes"), "NEWginal text") << "read-write keeps the text and writes from 0";
  {
    auto stream = table_.OpenBlobStream(table_.FieldNamed("Notes"), TBlobStreamMode::bmReadWrite);
    // Four back from the end of 13 is position 9, and Truncate cuts there, leaving "NEWginal "
    // with its trailing blank. The cast is needed because Truncate is called on the concrete
    // stream class.
    stream->Seek(-4, platform::TSeekOrigin::soEnd);
    static_cast<TKELMARBlobStream&>(*stream).Truncate();
    EXPECT_EQ(stream->Size(), 9u);
    EXPECT_EQ(ErrorOf([&] { stream->Seek(-1, platform::TSeekOrigin::soBeginning); }), platform::SSeekError);
  }
  EXPECT_EQ(Memo(table_, "Notes"), "NEWginal ");
  WriteMemo(table_, "Notes", "short");
  EXPECT_EQ(Memo(table_, "Notes"), "short") << "write mode empties the value first";
  // Drops the three stream writes made since the last post together, not just the latest one.
  table_.CancelRecord();
  EXPECT_EQ(Memo(table_, "Notes"), "original text") << "a cancelled edit keeps the stored value";
  // A read-only field refuses a write stream even while the record is being edited, with an error
  // that names the field.
  table_.FieldNamed("Notes").SetReadOnly(true);
  table_.BeginEdit();
  EXPECT_EQ(ErrorOf([&] { table_.OpenBlobStream(table_.FieldNamed("Notes"), TBlobStreamMode::bmWrite); }),
            "Field 'Notes' cannot be modified");
  table_.CancelRecord();
}

// Uses the BLOB file's read counter and end offset to check how a value is replaced: the old
// content is not read first, and blocks already in the file are used again before it grows.
TEST_F(TopicsTest, AWriteStreamReplacesTheStoredValueWithoutReadingIt) {
  table_.Open();
  Fill(table_);
  ASSERT_TRUE(table_.LocateValues("ID", 1, 0));
  table_.BeginEdit();
  WriteMemo(table_, "Notes", std::string(3000, 'a'));  // several blocks
  table_.PostRecord();
  table_.Close();

  table_.Open();  // nothing of the value cached
  ASSERT_TRUE(table_.LocateValues("ID", 1, 0));
  TBlobFile& blobs = table_.Handle()->BlobFile();
  // The file size with one 3000-byte value stored. Later values that fit into those blocks must
  // leave it unchanged.
  const uint32_t end = blobs.EndOfFileOffset();
  table_.BeginEdit();
  // Taken after BeginEdit, so the count covers the opening of the stream alone and not reads made
  // by the search or the edit.
  const uint64_t readsBefore = blobs.Counters().ReadCalls;
  {
    auto stream = table_.OpenBlobStream(table_.FieldNamed("Notes"), TBlobStreamMode::bmWrite);
    EXPECT_EQ(blobs.Counters().ReadCalls, readsBefore) << "the old value is not read";
    EXPECT_EQ(stream->Size(), 0u);
    stream->WriteBuffer("short", 5);
  }
  table_.PostRecord();
  EXPECT_EQ(Memo(table_, "Notes"), "short");
  EXPECT_EQ(blobs.EndOfFileOffset(), end) << "written over the old chain";

  // Writing nothing through the stream still replaces the value: by an empty one.
  table_.BeginEdit();
  // The returned stream is a temporary and is destroyed at the end of this statement, so nothing
  // is written to it. Opening it in write mode is already enough to empty the value.
  table_.OpenBlobStream(table_.FieldNamed("Notes"), TBlobStreamMode::bmWrite);
  table_.PostRecord();
  EXPECT_TRUE(table_.FieldNamed("Notes").IsNull());
  table_.Close();
  table_.Open();
  ASSERT_TRUE(table_.LocateValues("ID", 1, 0));
  EXPECT_EQ(Memo(table_, "Notes"), "");
  // The freed blocks are taken again by the next value.
  table_.BeginEdit();
  WriteMemo(table_, "Notes", std::string(3000, 'b'));
  table_.PostRecord();
  // Asks the handle for the BLOB file again, because the table was closed and opened since the
  // blobs reference was taken. The new value is as long as the first one, so the freed blocks hold
  // it and the end stays put.
  EXPECT_EQ(table_.Handle()->BlobFile().EndOfFileOffset(), end);
  EXPECT_EQ(Memo(table_, "Notes"), std::string(3000, 'b'));
}

TEST_F(TopicsTest, FieldsOfAClosedTableHaveNoValue) {
  table_.Open();
  Fill(table_);
  table_.MoveFirst();
  EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), 1);
  table_.Close();
  // Default fields go with the cursor; a declared one stays and reads empty.
  TKELMARTable declared;
  Configure(declared);
  // Created on a table that was never opened, so the field has no record behind it. It reads as
  // null, and as 0 or an empty text when a type is asked for.
  platform::TIntegerField& field = declared.CreateField<platform::TIntegerField>("ID");
  EXPECT_TRUE(field.IsNull());
  EXPECT_EQ(field.AsInteger(), 0);
  EXPECT_EQ(field.AsString(), "");
}

// MasterFields names a field of the master, and its value limits the detail to rows whose first
// index field equals it. The master's ID is thus matched with Parent: ID 1 shows IDs 2 and 3, ID 2
// shows 7, and ID 4 shows none.
TEST_F(TopicsTest, ADetailTableShowsTheChildrenOfTheMastersRow) {
  table_.Open();
  Fill(table_);
  Add(table_, {2, 7, 1, "Grandchild"});
  table_.SetIndexName("");
  TKELMARTable children;
  Configure(children);
  platform::TDataSource source(&table_);
  children.SetMasterSource(&source);
  children.SetMasterFields("ID");
  children.Open();
  ASSERT_TRUE(table_.LocateValues("ID", 1, 0));
  EXPECT_EQ(Walk(children), (std::vector<int>{2, 3}));
  ASSERT_TRUE(table_.LocateValues("ID", 2, 0));
  EXPECT_EQ(Walk(children), (std::vector<int>{7}));
  ASSERT_TRUE(table_.LocateValues("ID", 4, 0));
  EXPECT_TRUE(Walk(children).empty());

  // A new child takes the master's value in its key field.
  children.BeginAppend();
  EXPECT_EQ(children.FieldNamed("Parent").AsInteger(), 4);
  // Parent is not set here: the append already filled it from the master. That is why the posted
  // row falls inside the range and the next walk finds it.
  children.FieldNamed("ID").SetAsInteger(8);
  children.PostRecord();
  EXPECT_EQ(Walk(children), (std::vector<int>{8}));

  // Another order on the detail keeps the master's range on its first field.
  children.SetIndexFieldNames("Parent");
  EXPECT_EQ(Walk(children), (std::vector<int>{8}));
  // children already follows table_, so making table_ follow children would close a loop, and this
  // is refused.
  platform::TDataSource back(&children);
  EXPECT_EQ(ErrorOf([&] { table_.SetMasterSource(&back); }), platform::SCircularDataLink);
  // With the range gone all rows count: four from Fill, the grandchild and the new child make 6.
  children.SetMasterFields("");
  EXPECT_EQ(children.RecordCount(), 6) << "without master fields the range goes";
}

// Record numbers and bookmarks are both taken on ID 3 and used after moving to the first row, so a
// call that did nothing would leave the table on ID 1 and be noticed.
TEST_F(TopicsTest, RecordNumbersAndBookmarksFindTheirRecordsAgain) {
  table_.Open();
  Fill(table_);
  ASSERT_TRUE(table_.LocateValues("ID", 3, 0));
  const int recNo = table_.RecNo();
  platform::TBookmark mark = table_.GetBookmark();
  table_.MoveFirst();
  table_.SetRecNo(recNo);
  EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), 3);
  table_.MoveFirst();
  platform::TBookmark first = table_.GetBookmark();
  table_.GotoBookmark(mark);
  EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), 3);
  EXPECT_LT(table_.CompareBookmarks(first, mark), 0) << "Parent 0 sorts before Parent 1";
  EXPECT_EQ(table_.CompareBookmarks({}, {}), 0);
  // An empty bookmark compares as greater than a real one, whichever side it is on, and two empty
  // ones are equal.
  EXPECT_EQ(table_.CompareBookmarks({}, mark), 1);
  EXPECT_EQ(table_.CompareBookmarks(mark, {}), -1);
  EXPECT_TRUE(table_.BookmarkValid(mark));
}

// ---- Values of every stored kind ----

// What a field set through the table stores is what it reads back after a
// post and a fresh open, blanks and nulls included, and a text or number key
// set the same way finds its record.
TEST(StoredValues, EachKindReadsBackAsSetAndFindsItsRecord) {
  testing_support::TempDir dir;
  TTableDefinition d;
  d.Fields = {Field(1, "Whole", etInteger), Field(2, "Name", etString, 10), Field(3, "Small", etSmallInt),
              Field(4, "Count", etWord),    Field(5, "Flag", etBoolean),    Field(6, "Amount", etFloat),
              Field(7, "Price", etBCD),     Field(8, "Raw", etBytes, 4),    Field(9, "Var", etVarBytes, 6)};
  // Fields[6] is Price, here with two decimals. The currency units are ten-thousandths: 123456 is
  // 12.3456, stored as 12.35 and read back as 123500. The negative case, -12.345, lies exactly
  // halfway and goes away from zero to -12.35.
  d.Fields[6].Scale = 2;
  d.Indexes = {Index("", {1}, true), Index("ByName", {2})};
  CreateTable(dir.File("VALUES.DAT"), d);
  auto configure = [&](TKELMARTable& table) {
    table.SetDatabaseName(dir.path() + "/");
    table.SetTableName("VALUES.DAT");
  };
  // raw fills its four-byte field and var uses three of its six bytes. The zeros inside show that
  // the values are not cut at a zero byte, and var must come back without padding.
  const std::vector<uint8_t> raw{1, 0, 255, 7}, var{9, 0, 8};
  // One record per case. For Name, trailing blanks are dropped, an empty text reads as null, and
  // text beyond the declared ten characters is cut.
  const struct Case {
    const char* field;
    TVariant set;     // null: cleared
    TVariant expect;  // null: reads as null
  } cases[] = {
      {"Name", "ab  ", "ab"},
      {"Name", "", TVariant()},
      {"Name", "0123456789xyz", "0123456789"},
      {"Small", -2, -2},
      {"Count", 65535, 65535},
      {"Flag", true, true},
      {"Flag", false, false},
      {"Amount", -1.5, -1.5},
      {"Price", platform::TCurrency::FromUnits(123456), platform::TCurrency::FromUnits(123500)},
      {"Price", platform::TCurrency::FromUnits(-123450), platform::TCurrency::FromUnits(-123500)},
      {"Raw", TVariant(raw), TVariant(raw)},
      {"Var", TVariant(var), TVariant(var)},
      {"Var", TVariant(), TVariant()},
  };
  {
    // This table lives just for the block, so the checks below go through a new object and read
    // what was really stored.
    TKELMARTable table;
    configure(table);
    table.Open();
    int id = 0;
    for (const Case& c : cases) {
      table.BeginAppend();
      // Numbers the records from 1 in the order of the cases. The second loop counts the same way
      // to find each record, so both must run over the cases in the same order.
      table.FieldNamed("Whole").SetAsInteger(++id);
      if (c.set.IsNull())
        table.FieldNamed(c.field).Clear();
      else
        table.FieldNamed(c.field).SetAsVariant(c.set);
      table.PostRecord();
    }
  }
  TKELMARTable table;
  configure(table);
  table.Open();
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << " #" << id + 1);
    ASSERT_TRUE(table.LocateValues("Whole", ++id, 0));
    platform::TField& field = table.FieldNamed(c.field);
    EXPECT_EQ(field.IsNull(), c.expect.IsNull());
    if (!c.expect.IsNull()) {
      EXPECT_EQ(field.AsVariant(), c.expect);
    }
  }
  table.SetIndexName("ByName");
  // The keys are the values as stored, not as set: the cut name finds case 3 and "ab" without its
  // blanks finds case 1. "abc" must not match the shorter "ab".
  ASSERT_TRUE(table.LocateValues("Name", "0123456789", 0));
  EXPECT_EQ(table.FieldNamed("Whole").AsInteger(), 3);
  ASSERT_TRUE(table.LocateValues("Name", "ab", 0));
  EXPECT_EQ(table.FieldNamed("Whole").AsInteger(), 1);
  EXPECT_FALSE(table.LocateValues("Name", "abc", 0));
}

// ---- The bookmark table ----

TEST(BookmarkTable, TopicIDOutsideTheWordRangeIsRefusedByName) {
  testing_support::TempDir dir;
  CreateTable(dir.File("Bookmark.DAT"), BookmarkDefinition());
  TKELMARTable bookmarks;
  bookmarks.SetDatabaseName(dir.path());
  // The file was created as "Bookmark.DAT". The open has to find it although the name is written
  // in another case.
  bookmarks.SetTableName("Bookmark.dat");
  bookmarks.Open();
  bookmarks.BeginAppend();
  bookmarks.FieldNamed("TopicID").SetAsInteger(65535);
  // One above the limit is refused at the assignment, not at the post. The append stays in
  // progress, and the record is still completed and posted below.
  EXPECT_EQ(ErrorOf([&] { bookmarks.FieldNamed("TopicID").SetAsInteger(65536); }),
            "65536 is not a valid value for field 'TopicID'. The allowed range is 0 to 65535");
  bookmarks.FieldNamed("Topic").SetAsString("Singleton");
  bookmarks.PostRecord();
  bookmarks.BeginAppend();
  bookmarks.FieldNamed("TopicID").SetAsInteger(7);
  bookmarks.PostRecord();
  std::vector<int> ids;
  bookmarks.MoveFirst();
  while (!bookmarks.AtEnd()) {
    // ID was never assigned by the test, so 1 and 2 come from the engine as the records are added.
    ids.push_back(bookmarks.FieldNamed("ID").AsInteger());
    bookmarks.MoveNext();
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2})) << "the engine numbers the bookmarks";
  bookmarks.MoveFirst();
  bookmarks.DeleteRecord();
  EXPECT_EQ(bookmarks.RecordCount(), 1);
}

// ---- Passwords ----

TEST(EncryptedTable, AHandlerThatLeavesContinueFalseFailsWithoutADialog) {
  testing_support::TempDir dir;
  TTableDefinition definition = BookmarkDefinition();
  definition.Encrypted = true;
  definition.Password = "letmein";
  CreateTable(dir.File("Secret.DAT"), definition);
  int dialogs = 0;
  // The hook is set on the shared Sessions() object, not on this test's session, and it captures a
  // local by reference. It therefore has to be removed before the test ends.
  Sessions().SetPasswordDialogHook([&](TKELMARSession&) {
    ++dialogs;
    return false;
  });
  TKELMARSession session;
  session.SetSessionName("Locked");
  int asked = 0;
  // The handler counts the call and leaves its bool argument as it came, so the open gives up with
  // the password error. Having a handler also keeps the dialog hook from being called.
  session.OnPassword = [&](TKELMARSession&, bool&) { ++asked; };
  TKELMARTable table;
  // The table reaches its session, and with it the handler, by name, so both names must agree.
  table.SetSessionName("Locked");
  table.SetDatabaseName(dir.path());
  table.SetTableName("Secret.DAT");
  EXPECT_EQ(CodeOf([&] { table.Open(); }), errPasswordRequired);
  EXPECT_FALSE(table.Active());
  EXPECT_GE(asked, 1);
  EXPECT_EQ(dialogs, 0);

  // Adding the password is not enough on its own: setting the argument to true asks the engine to
  // try again, now with the password known to the session.
  session.OnPassword = [&](TKELMARSession& s, bool& again) {
    s.AddSessionPassword("letmein");
    again = true;
  };
  table.Open();
  EXPECT_TRUE(table.Active());
  table.Close();
  Sessions().SetPasswordDialogHook(nullptr);
}

// ---- Two table objects on one table ----

class SharedTableTest : public TopicsTest {
 protected:
  // Fills the file and closes the table again, so each test decides when its table objects open,
  // and the one that forks does so with no table open.
  void SetUp() override {
    TopicsTest::SetUp();
    table_.Open();
    Fill(table_);
    table_.Close();
  }

  // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper alone. The
  // failure is recorded, but the calling test goes on with its next line.
  static void LocateID(TKELMARTable& table, int id) { ASSERT_TRUE(table.LocateValues("ID", id, 0)); }
};

TEST_F(SharedTableTest, AnEditInOneObjectIsSeenByTheOther) {
  TKELMARTable other;
  Configure(other);
  table_.Open();
  other.Open();
  LocateID(table_, 3);
  LocateID(other, 3);
  table_.BeginEdit();
  table_.FieldNamed("Topic").SetAsString("Edited here");
  table_.PostRecord();
  // other already stands on the edited row and holds its old values, so it needs a refresh to see
  // the change.
  other.RefreshRecords();
  EXPECT_EQ(other.FieldNamed("Topic").AsString(), "Edited here");

  LocateID(table_, 4);
  table_.BeginEdit();
  table_.FieldNamed("Topic").SetAsString("Edited again");
  table_.PostRecord();
  // No refresh this time. The order starts 1, 4, so one step from the first row reaches ID 4 and
  // reads it with the new caption.
  other.MoveFirst();
  other.MoveNext();
  EXPECT_EQ(other.FieldNamed("ID").AsInteger(), 4);
  EXPECT_EQ(other.FieldNamed("Topic").AsString(), "Edited again") << "the next move reads the change";
}

// The search runs on the second cursor, the table's own cursor then stands on
// what it found: moves go on in the Parent;Sequence order from there.
TEST_F(SharedTableTest, ALocatedRecordIsWhereMovesGoOnFrom) {
  table_.Open();
  // Sets the condition without turning it on: SetFiltered does that step by step below. It leaves
  // the rows with Parent 1, IDs 2 and 3.
  table_.SetFilter("Parent = 1");
  struct Step {
    int locate;
    bool filtered;
    const char* moves;     // n next, p prior
    std::vector<int> ids;  // ID after each move
    bool atEnd, atStart;
  };
  // The full order is 1, 4, 2, 3. From 4, "ppp" reaches 1, then stays there with AtStart set. With
  // the filter on, "pp" from 3 stops at 2, as the rows before it are hidden. A move past either
  // end keeps the last row, so its ID repeats.
  for (const Step& s : std::vector<Step>{{4, false, "np", {2, 4}, false, false},
                                         {4, false, "ppp", {1, 1, 1}, false, true},
                                         {3, false, "nn", {3, 3}, true, false},
                                         {2, true, "nn", {3, 3}, true, false},
                                         {3, true, "pp", {2, 2}, false, true}}) {
    table_.SetFiltered(s.filtered);
    ASSERT_TRUE(table_.LocateValues("ID", s.locate, 0)) << s.locate;
    EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), s.locate);
    // Record numbers are slots: the records were added as IDs 1, 3, 2, 4.
    const std::vector<int> slotOfId{0, 1, 3, 2, 4};
    EXPECT_EQ(table_.RecNo(), slotOfId[static_cast<size_t>(s.locate)]);
    std::vector<int> ids;
    for (const char* m = s.moves; *m; ++m) {
      *m == 'n' ? table_.MoveNext() : table_.MovePrior();
      ids.push_back(table_.FieldNamed("ID").AsInteger());
    }
    EXPECT_EQ(ids, s.ids) << s.locate << " " << s.moves;
    EXPECT_EQ(table_.AtEnd(), s.atEnd);
    EXPECT_EQ(table_.AtStart(), s.atStart);
  }
  // The last step left the filter on and the table on ID 2. The failed search must keep that row.
  EXPECT_FALSE(table_.LocateValues("ID", 1, 0)) << "the filter hides Parent 0";
  EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), 2);
}

// Another table object moved a record in the Parent;Sequence order and
// deleted another: the search sees both, and moves follow the new order.
TEST_F(SharedTableTest, ALocatedRecordStandsWhereAnotherObjectMovedIt) {
  TKELMARTable other;
  Configure(other);
  table_.Open();
  other.Open();
  // Reading all rows first matters: the later checks then show that the search and the moves don't
  // rely on this older state.
  EXPECT_EQ(Walk(table_), (std::vector<int>{1, 4, 2, 3})) << "every page and record cached";
  LocateID(table_, 2);
  LocateID(other, 3);
  other.BeginEdit();
  // Changes both key fields, so ID 3 moves in the index from (1, 2), the last place, to (0, 3),
  // ahead of ID 2.
  other.FieldNamed("Parent").SetAsInteger(0);
  other.FieldNamed("Sequence").SetAsInteger(3);
  other.PostRecord();
  LocateID(other, 1);
  other.DeleteRecord();
  // Now 4 (0, 2), 3 (0, 3), 2 (1, 1).
  LocateID(table_, 3);
  EXPECT_EQ(table_.FieldNamed("Parent").AsInteger(), 0);
  table_.MoveNext();
  EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), 2);
  // Back from 2 over 3 to 4. One more step finds no earlier row, since ID 1 was deleted by the
  // other object.
  table_.MovePrior();
  table_.MovePrior();
  EXPECT_EQ(table_.FieldNamed("ID").AsInteger(), 4);
  table_.MovePrior();
  EXPECT_TRUE(table_.AtStart());
  EXPECT_FALSE(table_.LocateValues("ID", 1, 0));
  EXPECT_EQ(table_.RecordCount(), 3);
}

TEST_F(SharedTableTest, AnEditOnARowTheOtherHoldsFailsWithTheRecordLockError) {
  TKELMARTable other;
  Configure(other);
  // No retries, and below a short wait, so the refused edit fails quickly. The retry count is set
  // before the open and the wait time after it, so both ways are used.
  other.SetLockRetryCount(0);
  table_.Open();
  other.Open();
  other.SetLockWaitTime(1);  // while open: the next attempt uses it
  LocateID(table_, 2);
  LocateID(other, 2);
  table_.BeginEdit();
  std::string message = ErrorOf([&] { other.BeginEdit(); });
  // rfind with position 0 can match at the start alone, so this checks the beginning of the
  // message and leaves its remaining text free.
  EXPECT_EQ(message.rfind("KELMAR Engine Error # 10258 ", 0), 0u) << message;
  EXPECT_EQ(other.State(), platform::TDataSetState::dsBrowse);
  // Cancelling gives up the row lock as well as the edit, so the same BeginEdit that just failed
  // now works.
  table_.CancelRecord();
  other.BeginEdit();
  EXPECT_EQ(other.State(), platform::TDataSetState::dsEdit);
  other.CancelRecord();
}

// The child process edits through its own table object; the parent sees it.
TEST_F(SharedTableTest, AnotherProcessEditsAndLocksRows) {
  // One pipe for each direction, with [0] for reading and [1] for writing. The bytes set the
  // order: 'e' from the child means edited and holding the lock, 'g' from the parent lets it go
  // on, 'u' reports the lock released.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  // Forked while table_ is closed, so parent and child each open the files for themselves and
  // share no open table.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 1;
    try {
      TKELMARTable mine;
      Configure(mine);
      mine.Open();
      // The child leaves through _exit, which runs no destructors of the fixture, so it doesn't
      // tear down the directory the parent still uses. Each step has its own exit code, which
      // tells the parent where the child stopped.
      if (!mine.LocateValues("ID", 1, 0)) _exit(2);
      mine.BeginEdit();
      mine.FieldNamed("Topic").SetAsString("From the child");
      mine.PostRecord();
      if (!mine.LocateValues("ID", 2, 0)) _exit(3);
      mine.BeginEdit();  // holds the lock on ID 2
      char c = 'e';
      if (write(toParent[1], &c, 1) != 1) _exit(4);
      // Blocks here with the edit open, which keeps the row locked until the parent has tried it.
      if (read(toChild[0], &c, 1) != 1) _exit(5);
      mine.CancelRecord();
      c = 'u';
      if (write(toParent[1], &c, 1) != 1) _exit(6);
      mine.Close();
      status = 0;
    } catch (...) {
      status = 7;
    }
    _exit(status);
  }
  char c = 0;
  // Waits until the child has posted ID 1 and locked ID 2. Without this the parent could read the
  // old caption or get the lock first.
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  table_.SetLockRetryCount(0);
  table_.SetLockWaitTime(1);
  table_.Open();
  LocateID(table_, 1);
  EXPECT_EQ(table_.FieldNamed("Topic").AsString(), "From the child");
  LocateID(table_, 2);
  EXPECT_EQ(CodeOf([&] { table_.BeginEdit(); }), errRecordLocked);
  c = 'g';
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  // The second wait is needed because after 'g' the child still has to cancel. Editing straight
  // away could run into the lock before it is gone.
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  table_.BeginEdit();
  EXPECT_EQ(table_.State(), platform::TDataSetState::dsEdit);
  table_.CancelRecord();
  int status = 0;
  // Collects the child's exit code, so a failure on its side, which it can't report through the
  // test framework, fails this test.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace
}  // namespace kelmar
