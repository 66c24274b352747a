// Creating and restructuring tables through TKELMARTable: the browser's
// bookmark and topics tables, the definition lists and their checks, the
// type mapping, and the table's hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "data_file.h"
#include "dataset_test_support.h"
#include "fields.h"
#include "kelmar_session.h"
#include "kelmar_table.h"
#include "session.h"
#include "table_creation.h"
#include "temp_dir.h"
#include "undo_journal.h"

namespace kelmar {
namespace {

using namespace testing_dataset;
using namespace platform;

// A file that cannot be opened reads as an empty vector, so a missing file shows up later as a
// mismatch of bytes. Binary mode keeps line-end translation out of the comparison.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncating first makes the file exactly as long as bytes, with no tail of a longer predecessor
// left behind.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Google Test builds a new fixture for each test, so folder and table start fresh every time.
// DefaultSession() is shared by the tests, so a test that sets handlers or passwords on it has to
// take them off again.
class TableCreationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefaultSession().SetActive(true);
    table_.SetDatabaseName(dir_.path());
  }

  // Returns a set, so the order in which the directory is listed does not matter. Comparing the
  // whole set also proves that nothing else, such as a backup or a journal, was left in the
  // folder.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  // The four fields and the index of the bookmark window, as it fills them.
  void BookmarkDefs(TKELMARTable& table) {
    table.FieldDefs().Clear();
    table.FieldDefs().Add("ID", ftAutoInc);
    table.FieldDefs().Add("TopicID", ftWord);
    table.FieldDefs().Add("Topic", ftString, 100);
    table.FieldDefs().Add("Note", ftString, 100);
    table.IndexDefs().Clear();
    table.IndexDefs().Add("", "ID", ixPrimary | ixUnique);
  }

  // The last argument of each field is its number in the existing table, and values follow that
  // number rather than the name: a field defined under another name with number 3 receives what
  // Topic held.
  void BookmarkRestructureDefs(TKELMARTable& table) {
    TRestructureFieldDefs& fields = table.RestructureFieldDefs();
    // Clearing first allows a second call on the same table. Without it the names already in the
    // list would be refused as duplicates.
    fields.ClearDefinitions();
    fields.AddDefinition("ID", ftAutoInc, 0, false, "", "", "", "", 1);
    fields.AddDefinition("TopicID", ftWord, 0, false, "", "", "", "", 2);
    fields.AddDefinition("Topic", ftString, 100, false, "", "", "", "", 3);
    fields.AddDefinition("Note", ftString, 100, false, "", "", "", "", 4);
    table.RestructureIndexDefs().ClearDefinitions();
    table.RestructureIndexDefs().AddDefinition("", "ID", ixPrimary | ixUnique, 0);
  }

  // The ten fields of a knowledge base and its two indexes.
  void TopicsDefs(TKELMARTable& table) {
    TFieldDefs& f = table.FieldDefs();
    f.Clear();
    f.Add("Parent", ftInteger);
    f.Add("ID", ftInteger);
    f.Add("Sequence", ftInteger);
    f.Add("Status", ftInteger);
    f.Add("Topic", ftString, 250);
    f.Add("Notes", ftMemo);
    f.Add("Modified", ftDate);
    f.Add("Content", ftMemo);
    f.Add("Example", ftMemo);
    f.Add("Code", ftMemo);
    table.IndexDefs().Clear();
    table.IndexDefs().Add("", "ID", ixPrimary | ixUnique);
    // Not unique, so records may share a Parent and a Sequence; only ID has to differ from record
    // to record.
    table.IndexDefs().Add("ParentTopic", "Parent;Sequence", ixCaseInsensitive);
  }

  // Members are destroyed in reverse order, so table_ goes before the folder object its files
  // belong to. Keep dir_ declared first.
  testing_support::TempDir dir_;
  TKELMARTable table_;
};

TEST_F(TableCreationTest, TheBookmarkWindowsSequenceOnAnEmptyFolder) {
  table_.SetTableName("Bookmark.dat");
  table_.SetExclusive(true);
  BookmarkDefs(table_);
  ASSERT_FALSE(table_.TableExists());
  table_.CreateTableFromDefs();
  BookmarkRestructureDefs(table_);
  // The last argument suppresses backups: with true only the table's own files remain, with false
  // the replaced files stay as .DBK or .IBK. The fifth and sixth turn encryption on and give its
  // password, and the 512 is the block size.
  TRestructureResult result = table_.RestructureTable(0, 0, 1, 0, false, "", "", 512, true);
  EXPECT_TRUE(result.Completed);
  EXPECT_FALSE(table_.Active());
  // The extension given in the table name is not used for the files: "Bookmark.dat" still produces
  // Bookmark.DAT and Bookmark.IDX. There is no .BLB because none of the four fields is a memo.
  EXPECT_EQ(Files(), (std::set<std::string>{"Bookmark.DAT", "Bookmark.IDX"}));
  EXPECT_TRUE(table_.TableExists());

  // A second table object reads the definitions back from the files, so the checks do not merely
  // see what was put into the lists of table_.
  TKELMARTable bookmarks;
  bookmarks.SetDatabaseName(dir_.path());
  bookmarks.SetTableName("Bookmark.DAT");
  bookmarks.Open();
  ASSERT_EQ(bookmarks.FieldDefs().Count(), 4u);
  const struct {
    const char* name;
    TFieldType type;
    int size;
  } expected[] = {{"ID", ftAutoInc, 0}, {"TopicID", ftWord, 0}, {"Topic", ftString, 100}, {"Note", ftString, 100}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(bookmarks.FieldDefs()[i].Name, expected[i].name);
    EXPECT_EQ(bookmarks.FieldDefs()[i].DataType, expected[i].type);
    EXPECT_EQ(bookmarks.FieldDefs()[i].Size, expected[i].size);
    EXPECT_FALSE(bookmarks.FieldDefs()[i].Required);
  }
  EXPECT_TRUE(bookmarks.IsEmpty());
  bookmarks.BeginAppend();
  bookmarks.FieldNamed("TopicID").SetAsInteger(12);
  bookmarks.FieldNamed("Topic").SetAsString("Observer");
  bookmarks.PostRecord();
  // ID was never assigned. The engine fills it while posting, and the first record of the empty
  // table gets 1.
  EXPECT_EQ(bookmarks.FieldNamed("ID").AsInteger(), 1);
  bookmarks.Close();
  // Goes below the table layer to look at the stored header and index descriptors directly, after
  // the table has been closed.
  TDataFile file;
  file.SetFileName(dir_.File("Bookmark.DAT"));
  file.OpenFile();
  EXPECT_EQ(file.Header().FirstUserNumber, 1);
  EXPECT_EQ(file.Header().SecondUserNumber, 0);
  EXPECT_TRUE(file.IndexFile().IsUniqueIndex(0));
}

TEST_F(TableCreationTest, AMemoryTableBelongsToTheSessionItWasMadeIn) {
  TKELMARSession left, right;
  left.SetSessionName("Left");
  right.SetSessionName("Right");
  // Every table made here has the same database and table name and differs only in its session, so
  // a different answer from TableExists can only come from the session.
  auto memoryTable = [this](const char* session) {
    auto table = std::make_unique<TKELMARTable>();
    table->SetSessionName(session);
    table->SetDatabaseName(dir_.path());
    table->SetTableName("Bookmark.DAT");
    table->SetInMemory(true);
    return table;
  };
  auto made = memoryTable("Left");
  made->SetExclusive(true);
  BookmarkDefs(*made);
  made->CreateTableFromDefs();
  EXPECT_TRUE(memoryTable("Left")->TableExists());
  EXPECT_FALSE(memoryTable("Right")->TableExists());
  auto opened = memoryTable("Left");
  opened->Open();
  EXPECT_EQ(opened->FieldDefs().Count(), 4u);
  opened->Close();
  // The folder serves only as part of the name; a table in memory writes no file into it.
  EXPECT_TRUE(Files().empty());
}

TEST_F(TableCreationTest, ANewKnowledgeBaseOpensInParentAndSequenceOrder) {
  table_.SetTableName("Patterns.db");
  TopicsDefs(table_);
  table_.CreateTableFromDefs();
  // The memo fields bring the third file, .BLB, and the extension .db of the table name is
  // replaced just as .dat is.
  EXPECT_EQ(Files(), (std::set<std::string>{"Patterns.DAT", "Patterns.IDX", "Patterns.BLB"}));

  TKELMARTable topics;
  topics.SetDatabaseName(dir_.path());
  topics.SetTableName("Patterns.db");
  // Selects the index by its fields instead of by its name, ParentTopic.
  topics.SetIndexFieldNames("Parent;Sequence");
  topics.Open();
  // Posted in an order that fits neither index. By Parent, then Sequence, parent 0 gives IDs 1 and
  // 4, and parent 1 gives 2 and 3, hence 1, 4, 2, 3. Posting order would read 1, 3, 2, 4 and the
  // primary index 1, 2, 3, 4, so the result tells the three apart.
  const struct { int parent, id, sequence; } rows[] = {{0, 1, 1}, {1, 3, 2}, {1, 2, 1}, {0, 4, 2}};
  for (const auto& row : rows) {
    topics.BeginAppend();
    topics.FieldNamed("Parent").SetAsInteger(row.parent);
    topics.FieldNamed("ID").SetAsInteger(row.id);
    topics.FieldNamed("Sequence").SetAsInteger(row.sequence);
    topics.FieldNamed("Status").SetAsInteger(1);
    topics.FieldNamed("Topic").SetAsString("Patterns.db");
    topics.PostRecord();
  }
  std::vector<int> ids;
  for (topics.MoveFirst(); !topics.AtEnd(); topics.MoveNext()) ids.push_back(topics.FieldNamed("ID").AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 4, 2, 3}));

  TIndexDefs& indexes = topics.IndexDefs();
  // Update fills the list from the table; this object never had index definitions added by hand.
  // The primary index comes first, followed by the secondary one.
  indexes.Update();
  ASSERT_EQ(indexes.Count(), 2u);
  EXPECT_EQ(indexes[0].Fields, "ID");
  EXPECT_EQ(indexes[0].Options, ixPrimary | ixUnique);
  EXPECT_EQ(indexes[1].Name, "ParentTopic");
  EXPECT_EQ(indexes[1].Fields, "Parent;Sequence");
  EXPECT_EQ(indexes[1].Options, ixCaseInsensitive);
  EXPECT_EQ(topics.FieldNamed("Notes").DataType(), ftMemo);
  EXPECT_EQ(topics.FieldNamed("Modified").DataType(), ftDate);
  EXPECT_EQ(topics.FieldNamed("Topic").Size(), 250);
}

TEST_F(TableCreationTest, PersistentFieldsStandInForEmptyFieldDefs) {
  table_.SetTableName("Items");
  table_.CreateField<TAutoIncField>("ID");
  table_.CreateField<TStringField>("Name", 30);
  table_.IndexDefs().Add("", "ID", ixPrimary);
  // Guards the case under test: with anything in FieldDefs the creation would not have to fall
  // back on the field objects.
  ASSERT_TRUE(table_.FieldDefs().Empty());
  table_.CreateTableFromDefs();
  TDataFile file;
  file.SetFileName(dir_.File("Items.DAT"));
  file.OpenFile();
  ASSERT_EQ(file.GetFieldCount(), 2);
  // Field descriptors are numbered from 1, whereas the FieldDefs list counts from 0.
  EXPECT_TRUE(file.GetFieldDescriptor(1).IsAutoInc());
  EXPECT_EQ(file.GetFieldDescriptor(2).Type, etString);
  EXPECT_EQ(file.GetFieldDescriptor(2).Size, 30);
}

TEST_F(TableCreationTest, IndexDefinitionsBecomeDescriptorsInListOrder) {
  table_.SetTableName("Many");
  // Seventeen fields, one more than an index descriptor can hold, so that the index over all of
  // them has to be cut.
  for (int i = 1; i <= 17; ++i) table_.FieldDefs().Add("F" + std::to_string(i), ftInteger);
  std::string all;
  // Builds "f1;f2;...;f17" in lower case while the fields are named in upper case, so the lookup
  // has to ignore case as well.
  for (int i = 1; i <= 17; ++i) all += (i > 1 ? ";" : "") + std::string("f") + std::to_string(i);
  // A unique index with a name, listed first, is the primary index all the same.
  table_.IndexDefs().Add("ByTwo", "F2", ixUnique);
  table_.IndexDefs().Add("All", all, ixDescending);
  table_.CreateTableFromDefs();
  TDataFile file;
  file.SetFileName(dir_.File("Many.DAT"));
  file.OpenFile();
  TIndexFile& index = file.IndexFile();
  EXPECT_EQ(index.GetDescriptor(0).FieldNumbers[0], 2);
  // Becoming the primary index costs the definition its name: "ByTwo" is not stored.
  EXPECT_EQ(index.GetDescriptor(0).Name, "");
  EXPECT_FALSE(index.GetNoPrimaryIndex());
  // The count covers secondary indexes only. Two definitions give 1, and the primary index sits
  // apart in descriptor 0.
  ASSERT_EQ(index.GetIndexCount(), 1);
  EXPECT_EQ(index.GetDescriptor(1).FieldCount, 16);
  // The slots count from 0, so slot 15 is the sixteenth and last one and holds field 16. The
  // seventeenth field is dropped without an error.
  EXPECT_EQ(index.GetDescriptor(1).FieldNumbers[15], 16);
  EXPECT_TRUE(index.GetDescriptor(1).Descending);
}

TEST_F(TableCreationTest, FixedWideAndGuidTextsKeepWhatIsWrittenThroughCreateAndRestructure) {
  // The GUID text with its braces is 38 characters long, which is the size the field gets although
  // its definition names none.
  const std::string guid = "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}";
  table_.SetTableName("Texts.DAT");
  TFieldDefs& f = table_.FieldDefs();
  f.Add("ID", ftAutoInc);
  f.Add("Code", ftFixedChar, 10);
  f.Add("Title", ftWideString, 20);
  f.Add("Key", ftGuid);
  table_.IndexDefs().Add("", "ID", ixPrimary | ixUnique);
  table_.CreateTableFromDefs();

  TKELMARTable texts;
  texts.SetDatabaseName(dir_.path());
  texts.SetTableName("Texts.DAT");
  // Runs once after the creation and once after the restructure, with the same expectations. It
  // opens and closes the table itself, so texts holds no files open while RestructureTable works
  // on them.
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    texts.Open();
    const struct {
      const char* name;
      int size;
      std::string value;
    } expected[] = {{"Code", 10, "ABCDEFGHIJ"}, {"Title", 20, "a title of twenty ch"}, {"Key", 38, guid}};
    for (const auto& e : expected) {
      // All three types read back as ftString: the platform type of the definition does not
      // survive, only the text and its size.
      EXPECT_EQ(texts.FieldDefs().Find(e.name)->DataType, ftString);
      EXPECT_EQ(texts.FieldDefs().Find(e.name)->Size, e.size);
      EXPECT_EQ(texts.FieldNamed(e.name).AsString(), e.value);
    }
    texts.Close();
  };
  texts.Open();
  texts.BeginAppend();
  texts.FieldNamed("Code").SetAsString("ABCDEFGHIJ");
  texts.FieldNamed("Title").SetAsString("a title of twenty ch");
  texts.FieldNamed("Key").SetAsString(guid);
  texts.PostRecord();
  texts.Close();
  check("created");

  TRestructureFieldDefs& r = table_.RestructureFieldDefs();
  r.AddDefinition("ID", ftAutoInc, 0, false, "", "", "", "", 1);
  r.AddDefinition("Code", ftFixedChar, 10, false, "", "", "", "", 2);
  r.AddDefinition("Title", ftWideString, 20, false, "", "", "", "", 3);
  r.AddDefinition("Key", ftGuid, 0, false, "", "", "", "", 4);
  table_.RestructureIndexDefs().AddDefinition("", "ID", ixPrimary | ixUnique, 0);
  int lost = 0;
  // Counts every report of lost data. The new definitions match the stored fields, so the count
  // has to stay at 0.
  table_.OnDataLost = [&](TDataSet&, TDataLossCause, const std::string&, bool&, bool&) { ++lost; };
  EXPECT_TRUE(table_.RestructureTable(0, 0, 1, 0, false, "", "", 512, true).Completed);
  EXPECT_EQ(lost, 0);
  check("restructured");
}

TEST(TableCreationDescriptors, ADescendingDefinitionMarksAllSixteenFieldFlags) {
  // Stands in for the lookup of field numbers and answers 1 for any name, so no table is needed
  // and "A" and "B" both resolve to field 1.
  const auto number = [](const std::string&) -> uint16_t { return 1; };
  TIndexDescriptor descending = MakeIndexDescriptor("D", "A", ixDescending | ixCaseInsensitive, 3, number);
  // The index has one field, yet the flag is set in all the slots, including those that no field
  // uses.
  for (bool flag : descending.FieldDescending) EXPECT_TRUE(flag);
  EXPECT_TRUE(descending.CaseInsensitive);
  EXPECT_FALSE(descending.Unique);
  EXPECT_EQ(descending.Compression, 3);
  TIndexDescriptor ascending = MakeIndexDescriptor(std::string(40, 'N'), "A;B", ixUnique, 0, number);
  for (bool flag : ascending.FieldDescending) EXPECT_FALSE(flag);
  // A name of 40 characters is cut to 30 rather than refused.
  EXPECT_EQ(ascending.Name.size(), 30u);
  EXPECT_EQ(ascending.FieldCount, 2);
}

TEST(TableCreationDescriptors, SizeGoesIntoTheSizeByteOnlyForTextsAndBytes) {
  // Texts and byte fields keep their size, up to the fixed 38 of a GUID whose definition says 0.
  // For ftBCD the size is the number of decimals and goes into Scale, so 2 gives size 0 and scale
  // 2. The 4 of the integer and the 5 of the memo are ignored.
  const struct {
    TFieldType type;
    int size;
    uint8_t sizeByte, scale;
  } cases[] = {{ftString, 100, 100, 0},   {ftBytes, 16, 16, 0}, {ftVarBytes, 20, 20, 0},
               {ftBCD, 2, 0, 2},          {ftInteger, 4, 0, 0}, {ftFixedChar, 10, 10, 0},
               {ftWideString, 30, 30, 0}, {ftGuid, 0, 38, 0},   {ftMemo, 5, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(FieldTypeName(c.type));
    TFieldDescriptor field = MakeFieldDescriptor("F", c.type, c.size, true, 3);
    EXPECT_EQ(field.Size, c.sizeByte);
    EXPECT_EQ(field.Scale, c.scale);
    EXPECT_EQ(field.FieldNumber, 3);
    EXPECT_TRUE(field.Required);
  }
  EXPECT_EQ(MakeFieldDescriptor(std::string(31, 'x'), ftString, 1, false, 1).Name.size(), 30u);
}

TEST(TableCreationDescriptors, PlatformTypesMapToEngineCodes) {
  // Several platform types share an engine code and differ only in the subtype: ftFloat and
  // ftCurrency are both 7, with subtypes 0 and 21. Types without an engine counterpart, such as
  // ftVariant, give 0 for both.
  const struct {
    TFieldType type;
    uint8_t code, subType;
  } cases[] = {
      {ftString, 1, 0},       {ftSmallint, 5, 0},  {ftInteger, 6, 0},    {ftWord, 12, 0},       {ftBoolean, 4, 0},
      {ftFloat, 7, 0},        {ftCurrency, 7, 21}, {ftBCD, 8, 0},        {ftDate, 2, 0},        {ftTime, 10, 0},
      {ftDateTime, 11, 0},    {ftBytes, 9, 0},     {ftVarBytes, 15, 0},  {ftAutoInc, 6, 29},    {ftBlob, 3, 0},
      {ftMemo, 3, 22},        {ftGraphic, 3, 26},  {ftFmtMemo, 3, 24},   {ftParadoxOle, 3, 0},  {ftDBaseOle, 3, 0},
      {ftTypedBinary, 3, 28}, {ftCursor, 17, 0},   {ftFixedChar, 1, 31}, {ftWideString, 1, 32}, {ftLargeint, 18, 0},
      {ftADT, 20, 0},         {ftArray, 21, 0},    {ftReference, 22, 0}, {ftDataSet, 23, 0},    {ftOraBlob, 3, 0},
      {ftOraClob, 3, 0},      {ftGuid, 1, 0},      {ftUnknown, 0, 0},    {ftVariant, 0, 0},     {ftInterface, 0, 0},
      {ftIDispatch, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FieldTypeName(c.type));
    EXPECT_EQ(EngineFieldType(c.type).Code, c.code);
    EXPECT_EQ(EngineFieldType(c.type).SubType, c.subType);
  }
}

// ---- Restructure definitions ----

TEST(RestructureDefinitions, FieldSizesAreCheckedByType) {
  TKELMARTable table;
  // Texts and byte fields take 1 to 250, ftBCD takes 0 to 8, and a GUID either 0 or its full 38.
  // The integer, memo and counter types have a fixed size, so anything but 0 is refused.
  const struct {
    TFieldType type;
    uint16_t size;
    bool valid;
  } cases[] = {{ftString, 250, true},    {ftString, 251, false},  {ftString, 0, false},       {ftBytes, 1, true},
               {ftVarBytes, 251, false}, {ftBCD, 8, true},        {ftBCD, 0, true},           {ftBCD, 9, false},
               {ftInteger, 4, false},    {ftInteger, 0, true},    {ftMemo, 1, false},         {ftAutoInc, 0, true},
               {ftFixedChar, 250, true}, {ftFixedChar, 0, false}, {ftWideString, 251, false}, {ftGuid, 0, true},
               {ftGuid, 38, true},       {ftGuid, 10, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << FieldTypeName(c.type) << " " << c.size);
    // A new name for each case keeps the duplicate check out of the way, so only the size can
    // cause a refusal.
    const std::string name = "F" + std::to_string(++n);
    const std::string error =
        ErrorOf([&] { table.RestructureFieldDefs().AddDefinition(name, c.type, c.size, false, "", "", "", "", n); });
    EXPECT_EQ(error, c.valid ? "" : "Invalid field size");
    // A refused definition must not stay in the list, so its presence has to agree with the
    // validity of the size.
    EXPECT_EQ(table.RestructureFieldDefs().IndexOf(name) >= 0, c.valid);
  }
}

TEST(RestructureDefinitions, NamesAreRequiredAndUniqueIgnoringCase) {
  TKELMARTable table;
  TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  EXPECT_EQ(ErrorOf([&] { fields.AddDefinition("", ftInteger, 0, false, "", "", "", "", 1); }), "Field name missing");
  fields.AddDefinition("Topic", ftString, 10, false, "", "", "", "", 1);
  EXPECT_EQ(ErrorOf([&] { fields.AddDefinition("TOPIC", ftInteger, 0, false, "", "", "", "", 2); }),
            "Duplicate field name 'TOPIC'");
  EXPECT_EQ(fields.DefinitionCount(), 1u);
  EXPECT_EQ(fields.FindDefinition("topic").FieldNo, 1);
  EXPECT_EQ(ErrorOf([&] { fields.FindDefinition("Note"); }), "Field 'Note' not found");
  EXPECT_EQ(fields.IndexOf("Note"), -1);
  EXPECT_EQ(&fields[0].Owner->Table(), &table);

  TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  indexes.AddDefinition("", "ID", ixPrimary, 0);
  // The empty name counts as a name like any other, so a list can hold only one unnamed index.
  EXPECT_EQ(ErrorOf([&] { indexes.AddDefinition("", "Topic", 0, 0); }), "Duplicate index name ''");
  indexes.AddDefinition("ByTopic", "Topic", 0, 0);
  EXPECT_EQ(ErrorOf([&] { indexes.AddDefinition("bytopic", "Topic", 0, 0); }), "Duplicate index name 'bytopic'");
  EXPECT_EQ(indexes.DefinitionCount(), 2u);
  EXPECT_EQ(indexes.IndexOf("BYTOPIC"), 1);
  indexes.ClearDefinitions();
  fields.ClearDefinitions();
  EXPECT_EQ(indexes.DefinitionCount() + fields.DefinitionCount(), 0u);
}

// ---- Restructuring through the table ----

class TableRestructureTest : public TableCreationTest {
 protected:
  // Leaves a closed table with three records and restructure definitions that match it, so that
  // each test changes only what it is about.
  void SetUp() override {
    TableCreationTest::SetUp();
    table_.SetTableName("Bookmark.dat");
    table_.SetExclusive(true);
    BookmarkDefs(table_);
    table_.CreateTableFromDefs();
    TKELMARTable writer;
    writer.SetDatabaseName(dir_.path());
    writer.SetTableName("Bookmark.dat");
    writer.Open();
    for (const char* topic : {"Observer", "Visitor", "Composite"}) {
      writer.BeginAppend();
      writer.FieldNamed("Topic").SetAsString(topic);
      // The same TopicID in all three records is deliberate: a unique index over this field has to
      // meet duplicates.
      writer.FieldNamed("TopicID").SetAsInteger(7);
      writer.PostRecord();
    }
    BookmarkRestructureDefs(table_);
  }

  // Reads through a table of its own, which is closed when it goes out of scope, so table_ stays
  // closed and can be restructured again. The parameter allows for a field that was renamed on the
  // way.
  std::vector<std::string> Topics(const char* field = "Topic") {
    TKELMARTable reader;
    reader.SetDatabaseName(dir_.path());
    reader.SetTableName("Bookmark.dat");
    reader.Open();
    std::vector<std::string> topics;
    for (reader.MoveFirst(); !reader.AtEnd(); reader.MoveNext()) topics.push_back(reader.FieldNamed(field).AsString());
    return topics;
  }
};

TEST_F(TableRestructureTest, TheHooksReportToTheTablesEvents) {
  // Note is dropped, Topic shortened.
  TRestructureFieldDefs& fields = table_.RestructureFieldDefs();
  fields.ClearDefinitions();
  fields.AddDefinition("ID", ftAutoInc, 0, false, "", "", "", "", 1);
  fields.AddDefinition("TopicID", ftWord, 0, false, "", "", "", "", 2);
  // Number 3 was Topic, so Caption takes over its texts and cuts them to five characters:
  // "Observer" becomes "Obser".
  fields.AddDefinition("Caption", ftString, 5, false, "", "", "", "Topic, cut", 3);
  std::vector<int32_t> progress;
  table_.OnRestructureProgress = [&](TKELMARTable& sender, int32_t current, uint16_t percent) {
    EXPECT_EQ(&sender, &table_);
    progress.push_back(current);
    EXPECT_LE(percent, 100);
  };
  std::vector<std::pair<TDataLossCause, std::string>> lost;
  table_.OnDataLost = [&](TKELMARTable& sender, TDataLossCause cause, const std::string& context, bool&,
                          bool& stopAsking) {
    EXPECT_EQ(&sender, &table_);
    lost.emplace_back(cause, context);
    // Dropping Note is reported once for each record. Setting the flag on the second report
    // silences the third, so three records leave two entries.
    stopAsking = lost.size() == 2;
  };
  TRestructureResult result = table_.RestructureTable(0, 0, 1, 0, false, "", "", 512, false);
  EXPECT_EQ(result.Path, TRestructurePath::FullRebuild);
  // Progress comes once per record, with the number of the record reached.
  EXPECT_EQ(progress, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(lost, (std::vector<std::pair<TDataLossCause, std::string>>{{dlcFieldDropped, "Note"},
                                                                       {dlcFieldDropped, "Note"}}));
  EXPECT_EQ(Topics("Caption"), (std::vector<std::string>{"Obser", "Visit", "Compo"}));
  EXPECT_EQ(Files(), (std::set<std::string>{"Bookmark.DAT", "Bookmark.IDX", "Bookmark.DBK", "Bookmark.IBK"}));
}

TEST_F(TableRestructureTest, WithoutAHandlerTheRunGoesOn) {
  table_.RestructureFieldDefs().ClearDefinitions();
  table_.RestructureFieldDefs().AddDefinition("ID", ftAutoInc, 0, false, "", "", "", "", 1);
  table_.RestructureFieldDefs().AddDefinition("Topic", ftString, 100, false, "", "", "", "", 3);
  // TopicID and Note are dropped with nobody to ask. Without a handler a loss counts as accepted
  // and the run completes.
  EXPECT_TRUE(table_.RestructureTable(0, 0, 1, 0, false, "", "", 512, true).Completed);
  EXPECT_EQ(Topics(), (std::vector<std::string>{"Observer", "Visitor", "Composite"}));
  EXPECT_EQ(Files(), (std::set<std::string>{"Bookmark.DAT", "Bookmark.IDX"}));
}

TEST_F(TableRestructureTest, AUniqueIndexAddedOverDuplicatesFollowsTheHandler) {
  table_.RestructureIndexDefs().AddDefinition("ByTopicID", "TopicID", ixUnique, 0);
  table_.OnDataLost = [](TKELMARTable&, TDataLossCause cause, const std::string& context, bool& carryOn, bool&) {
    EXPECT_EQ(cause, dlcKeyViolation);
    EXPECT_EQ(context, "ByTopicID");
    // Refusing to carry on ends the run with Completed false instead of an exception, and the
    // files stay as they were, without backups.
    carryOn = false;
  };
  EXPECT_FALSE(table_.RestructureTable(0, 0, 1, 0, false, "", "", 512, false).Completed);
  EXPECT_EQ(Files(), (std::set<std::string>{"Bookmark.DAT", "Bookmark.IDX"}));
  table_.OnDataLost = nullptr;
  // The definitions survive the cancelled run and serve again. Now the duplicates are removed
  // silently: all three records have TopicID 7, so only the first, Observer, remains.
  EXPECT_TRUE(table_.RestructureTable(0, 0, 1, 0, false, "", "", 512, false).Completed);
  EXPECT_EQ(Topics(), (std::vector<std::string>{"Observer"}));
  // Only the index file has a backup here, in contrast to a full rebuild, which leaves a .DBK as
  // well.
  EXPECT_EQ(Files(), (std::set<std::string>{"Bookmark.DAT", "Bookmark.IDX", "Bookmark.IBK"}));
}

TEST_F(TableRestructureTest, RefusalsNameWhatIsWrong) {
  table_.RestructureIndexDefs().AddDefinition("ByNote", "Note;Remark", 0, 0);
  EXPECT_EQ(ErrorOf([&] { table_.RestructureTable(0, 0, 1, 0, false, "", "", 512, true); }),
            "Field 'Remark' not found");
  // Puts the definitions back in order, because the faulty index would otherwise be refused again
  // before the next check is reached.
  BookmarkRestructureDefs(table_);
  // Definition 1 is TopicID, a number field, so a minimum that is not a number cannot be
  // converted.
  table_.RestructureFieldDefs()[1].MinValue = "many";
  EXPECT_EQ(CodeOf([&] { table_.RestructureTable(0, 0, 1, 0, false, "", "", 512, true); }), errInvalidValidityCheck);
  BookmarkRestructureDefs(table_);
  // Encryption is requested with a password of blanks only, which counts as no password.
  EXPECT_EQ(CodeOf([&] { table_.RestructureTable(0, 0, 1, 0, true, "  ", "", 512, true); }), errInvalidPassword);
  EXPECT_EQ(CodeOf([&] { table_.RestructureTable(0, 0, 1, 0, false, "", "", 32, true); }), errBlobFieldsOrBlockSize);
  EXPECT_EQ(Topics().size(), 3u);
  // Every refused call has to give its attachment to the database back, otherwise the count would
  // rise with each error.
  EXPECT_EQ(table_.DatabaseUses(), 0);

  table_.SetExclusive(false);
  table_.Open();
  EXPECT_EQ(ErrorOf([&] { table_.RestructureTable(0, 0, 1, 0, false, "", "", 512, true); }),
            "Cannot perform this operation on an open dataset");
  EXPECT_EQ(ErrorOf([&] { table_.CreateTableFromDefs(); }), "Cannot perform this operation on an open dataset");
}

TEST_F(TableRestructureTest, AnEncryptedTableAsksTheSessionForItsPassword) {
  ASSERT_TRUE(table_.RestructureTable(0, 0, 1, 0, true, "bookmarks", "My marks", 512, true).Completed);
  int asked = 0;
  // Called because the table is encrypted and the session does not know the password yet. Setting
  // again makes the engine retry with the password just added, so one question is enough.
  DefaultSession().OnPassword = [&](TKELMARSession& session, bool& again) {
    ++asked;
    session.AddSessionPassword("bookmarks");
    again = true;
  };
  table_.RestructureTable(0, 0, 1, 0, false, "", "", 512, true);
  EXPECT_EQ(asked, 1);
  // The session outlives this test, while the handler refers to the local variable asked, so it
  // has to be removed before the test returns.
  DefaultSession().OnPassword = nullptr;
  // With the passwords forgotten, reading the three records proves that the second restructure
  // really removed the encryption.
  DefaultSession().ClearSessionPasswords();
  EXPECT_EQ(Topics().size(), 3u);
}

// ---- Existence and definitions of a closed table ----

TEST_F(TableCreationTest, ExistenceOfAClosedAndAnOpenTable) {
  EXPECT_FALSE(table_.TableExists()) << "no TableName";
  table_.SetTableName("Bookmark");
  EXPECT_FALSE(table_.TableExists());
  BookmarkDefs(table_);
  table_.CreateTableFromDefs();
  EXPECT_TRUE(table_.TableExists());
  table_.Open();
  std::filesystem::remove(dir_.File("Bookmark.DAT"));
  EXPECT_TRUE(table_.TableExists()) << "an open table does not look at the disk";
  table_.Close();
  // Once the table is closed the answer comes from the disk again, where the data file is gone.
  EXPECT_FALSE(table_.TableExists());
}

TEST_F(TableCreationTest, DefinitionsOfAClosedTableAreReadFromItsFiles) {
  EXPECT_EQ(ErrorOf([&] { table_.FieldDefs().Update(); }), "Missing table name.");
  TKELMARTable creator;
  creator.SetDatabaseName(dir_.path());
  creator.SetTableName("Topics");
  TopicsDefs(creator);
  creator.CreateTableFromDefs();

  table_.SetTableName("Topics");
  // Reads the definitions without making the table active, so a browser can list fields before it
  // opens anything.
  table_.FieldDefs().Update();
  ASSERT_EQ(table_.FieldDefs().Count(), 10u);
  EXPECT_EQ(table_.FieldDefs()[4].Name, "Topic");
  EXPECT_EQ(table_.FieldDefs()[4].Size, 250);
  table_.IndexDefs().Update();
  ASSERT_EQ(table_.IndexDefs().Count(), 2u);
  EXPECT_EQ(table_.IndexDefs().FindIndexForFields("parent;sequence").Name, "ParentTopic");
  EXPECT_EQ(table_.DatabaseUses(), 0) << "each visit detaches again";
}

// ---- The undo journal of the name ----

// A journal of the name describes the files a creation replaces: rolled back
// first, as an opener would, so that a creation that fails leaves the old
// table whole, and gone afterwards either way.
TEST_F(TableCreationTest, CreatingOverATableLeavesNoJournalOfTheOldOne) {
  // In the first case the journal must be discarded unused, in the second the new table replaces
  // the old one anyway, and only the third shows whether the rollback took place. Each round after
  // the first creates over the table the previous one left.
  const struct {
    const char* what;
    bool valid;
    bool fails;
  } cases[] = {{"an invalid journal", false, false},
               {"a valid journal", true, false},
               {"a valid journal, the creation failing", true, true}};
  const std::string data = dir_.File("Bookmark.DAT");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TKELMARTable table;
    table.SetDatabaseName(dir_.path());
    table.SetTableName("Bookmark");
    BookmarkDefs(table);
    table.CreateTableFromDefs();
    // The bytes of the intact table, taken before any damage, serve both as content for the
    // journal and as the expected result of the rollback.
    const std::vector<uint8_t> old = ReadAll(data);
    // The interrupted change overwrote the header.
    TUndoJournal journal(DefaultFileContext(), data, false);
    // Records the old length of the data file and marks the other two files as not covered by this
    // journal.
    journal.Begin({old.size(), TUndoJournal::kNoFile, TUndoJournal::kNoFile});
    // Saves exactly the 16 bytes that are overwritten below, so a rollback restores the file
    // completely.
    journal.Append(0, 0, std::span(old).first(16));
    if (!c.valid) journal.Invalidate();
    journal.Close();
    std::vector<uint8_t> changed = old;
    std::fill_n(changed.begin(), 16, uint8_t{0xA5});
    WriteAll(data, changed);

    if (c.fails) {
      // A memo cannot be indexed: refused once the files are looked at.
      table.FieldDefs().Add("Memo", ftMemo);
      table.IndexDefs().Add("ByMemo", "Memo", 0);
      EXPECT_NE(ErrorOf([&] { table.CreateTableFromDefs(); }), "");
      // The file equals its old content only if the journal was rolled back before the creation
      // failed; otherwise the 16 overwritten bytes would still be there.
      EXPECT_EQ(ReadAll(data), old);
    } else {
      table.CreateTableFromDefs();
    }
    EXPECT_EQ(Files(), (std::set<std::string>{"Bookmark.DAT", "Bookmark.IDX"}));
    TKELMARTable reopened;
    reopened.SetDatabaseName(dir_.path());
    reopened.SetTableName("Bookmark");
    reopened.Open();
    // Four fields even after the failed creation, whose definitions had five: the table opened
    // here is the old one.
    EXPECT_EQ(reopened.FieldDefs().Count(), 4u);
    EXPECT_TRUE(reopened.IsEmpty());
  }
}

}  // namespace
}  // namespace kelmar
