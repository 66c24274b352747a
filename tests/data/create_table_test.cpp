/*
 * Checks which table definitions TDataFile::CreateTable refuses, what it stores from those it
 * accepts and what a failure leaves behind. The tests take the valid definition from Base(), alter
 * it where needed and hand it to a TDataFile that is exclusive, except where sharing is the point.
 * Refusals are read as a code through CodeOf or as text through MessageOf; accepted definitions
 * are read back after OpenFile, since creation leaves the object closed. In-memory files and
 * passwords belong to the current session, not to the table object.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data_file.h"
#include "data_test_support.h"
#include "errors.h"
#include "language.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using namespace testing_data;
using testing_support::TempDir;

// googletest builds a new fixture object for each test, so the name T never meets files from
// another test. The folder goes with the object, after TearDown has shut the engine down.
class CreateTableTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeEngine(); }
  void TearDown() override { ShutdownEngine(); }

  // Looks on disk only; in-memory tables have to be asked for through the session's MemoryFiles.
  // One leftover file is enough for true.
  bool AnyFileExists() const {
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
      if (std::filesystem::exists(dir.File(std::string("T") + ext))) return true;
    }
    return false;
  }

  TempDir dir;
};

// ID auto-increment, Name text 20, Count integer, Memo BLOB; primary on ID,
// secondary "ByName" on Name.
TTableDefinition Base() {
  TTableDefinition d = MakeDefinition({MakeField(1, "ID", etInteger, 0, estAutoInc), MakeField(2, "Name", etString, 20),
                                       MakeField(3, "Count", etInteger), MakeField(4, "Memo", etBlob, 0, estMemo)});
  // MakeDefinition has already supplied the primary index as Indexes[0], so this one becomes
  // Indexes[1]; the tests rely on these positions.
  d.Indexes.push_back(MakeIndex("ByName", {2}));
  return d;
}

// Numbers the fields from 1 in step with their positions, because a number that differs from its
// position is refused by itself and would hide the limit under test.
std::vector<TFieldDescriptor> ManyFields(size_t count, uint8_t type, uint8_t size = 0) {
  std::vector<TFieldDescriptor> fields;
  for (size_t n = 1; n <= count; ++n)
    fields.push_back(MakeField(static_cast<uint16_t>(n), "F" + std::to_string(n), type, size));
  return fields;
}

// change edits a fresh Base(), code is the error that must follow, and what labels the case in a
// failure message.
struct InvalidCase {
  const char* what;
  std::function<void(TTableDefinition&)> change;
  uint16_t code;
};

TEST_F(CreateTableTest, InvalidDefinitionsAreRefusedBeforeAnyFileExists) {
  // Positions count from 0 but field numbers from 1: Fields[2] is Count, field number 3. The names
  // " nAME " and " BYNAME" clash with Name and ByName only if outer blanks and case are ignored.
  const InvalidCase cases[] = {
      {"empty name", [](auto& d) { d.Fields[1].Name = "   "; }, errInvalidFieldName},
      {"name not starting with a letter", [](auto& d) { d.Fields[1].Name = "1st"; }, errInvalidFieldName},
      {"duplicate name in other case", [](auto& d) { d.Fields[2].Name = " nAME "; }, errInvalidFieldName},
      {"duplicate field number", [](auto& d) { d.Fields[2].FieldNumber = 2; }, errInvalidFieldDefinition},
      {"field number not its position", [](auto& d) { d.Fields[3].FieldNumber = 9; }, errInvalidFieldDefinition},
      {"type 0", [](auto& d) { d.Fields[2].Type = etUnknown; }, errInvalidFieldDefinition},
      {"text of 251", [](auto& d) { d.Fields[1].Size = 251; }, errInvalidFieldDefinition},
      {"bytes of 251", [](auto& d) { d.Fields[2] = MakeField(3, "B", etBytes, 251); }, errInvalidFieldDefinition},
      {"integer default", [](auto& d) { d.Fields[2].DefaultValue = "abc"; }, errInvalidValidityCheck},
      {"small integer minimum",
       [](auto& d) {
         d.Fields[2] = MakeField(3, "S", etSmallInt);
         // A valid integer, but above 32767, the top of a signed 16-bit value: the range is
         // checked as well as the digits.
         d.Fields[2].MinValue = "40000";
       },
       errInvalidValidityCheck},
      {"date maximum",
       [](auto& d) {
         d.Fields[2] = MakeField(3, "D", etDate);
         d.Fields[2].MaxValue = "13/1/2000";
       },
       errInvalidValidityCheck},
      {"boolean default",
       [](auto& d) {
         d.Fields[2] = MakeField(3, "B", etBoolean);
         d.Fields[2].DefaultValue = "yes";
       },
       errInvalidValidityCheck},
      {"index on a missing field", [](auto& d) { d.Indexes[1].FieldNumbers[0] = 99; }, errInvalidIndexFieldNumber},
      {"index on field 0", [](auto& d) { d.Indexes[0].FieldNumbers[0] = 0; }, errInvalidIndexFieldNumber},
      {"index on a BLOB", [](auto& d) { d.Indexes[1].FieldNumbers[0] = 4; }, errInvalidIndexFieldType},
      {"primary without fields", [](auto& d) { d.Indexes[0].FieldCount = 0; }, errInvalidKeySize},
      {"no indexes at all", [](auto& d) { d.Indexes.clear(); }, errInvalidKeySize},
      {"secondary without fields", [](auto& d) { d.Indexes[1].FieldCount = 0; }, errInvalidKeySize},
      {"key over 1036 bytes",
       [](auto& d) {
         // Four such fields would give 4 * 252 = 1008 bytes and still fit in 1036; the fifth takes
         // the key over.
         d.Fields = ManyFields(5, etString, 250);  // 5 * 252 = 1260
         d.Indexes = {MakeIndex("", {1, 2, 3, 4, 5})};
       },
       errInvalidKeySize},
      {"17 index fields", [](auto& d) { d.Indexes[1].FieldCount = 17; }, errIndexLimits},
      {"secondary name not a letter", [](auto& d) { d.Indexes[1].Name = "_x"; }, errInvalidSecondaryIndexName},
      {"secondary name missing", [](auto& d) { d.Indexes[1].Name = " "; }, errSecondaryIndexNameMissing},
      {"duplicate secondary name", [](auto& d) { d.Indexes.push_back(MakeIndex(" BYNAME", {3})); },
       errSecondaryIndexExists},
      {"1025 fields", [](auto& d) { d.Fields = ManyFields(1025, etBoolean); }, errFieldLimits},
      {"31 secondary indexes",
       [](auto& d) {
         // ByName is already the first secondary index, so the 30 added here, I2 to I31, make 31.
         for (int i = 2; i <= 31; ++i) d.Indexes.push_back(MakeIndex("I" + std::to_string(i), {3}));
       },
       errIndexLimits},
      {"33 BLOB fields",
       [](auto& d) {
         // One field more than the 33 wanted: the first becomes an integer to carry the primary
         // index, which cannot be on a BLOB.
         d.Fields = ManyFields(34, etBlob);
         d.Fields[0].Type = etInteger;
         d.Indexes = {MakeIndex("", {1})};
       },
       errBlobFieldsOrBlockSize},
      {"BLOB block size 63", [](auto& d) { d.BlobBlockSize = 63; }, errBlobFieldsOrBlockSize},
      {"record over 65535 bytes",
       [](auto& d) {
         // The smallest count that goes over: 260 fields give 9 + 260 * 252 = 65529 bytes, 261
         // give 65781.
         d.Fields = ManyFields(261, etString, 250);  // 9 + 261 * 252
         d.Indexes = {MakeIndex("", {1})};
       },
       errMaxRecordSize},
      {"blank password",
       [](auto& d) {
         d.Encrypted = true;
         d.Password = "   ";
       },
       errInvalidPassword},
      {"password of 16",
       [](auto& d) {
         d.Encrypted = true;
         d.Password = "0123456789abcdef";
       },
       errInvalidPassword},
      {"language driver", [](auto& d) { d.LanguageId = 0x7777; }, errLanguageDriver},
  };
  for (const InvalidCase& c : cases) {
    // A new definition and a new file object for each case, so that no edit or state carries over
    // into the next.
    TTableDefinition d = Base();
    c.change(d);
    TDataFile file;
    file.SetFileName(dir.File("T"));
    // A shared object is refused with errMustBeExclusive even for a valid definition, which would
    // mask the expected code.
    file.SetExclusive(true);
    EXPECT_EQ(CodeOf([&] { file.CreateTable(d); }), c.code) << c.what;
    EXPECT_FALSE(AnyFileExists()) << c.what;
    EXPECT_FALSE(file.IsOpen()) << c.what;
  }
}

TEST_F(CreateTableTest, ErrorsNameTheFieldOrIndex) {
  TTableDefinition d = Base();
  d.Indexes[1].FieldNumbers[0] = 42;
  TDataFile file;
  file.SetFileName(dir.File("T"));
  file.SetExclusive(true);
  std::string message = MessageOf([&] { file.CreateTable(d); });
  // The blank after the number is part of the search, so that a longer number such as 420 would
  // not match.
  EXPECT_NE(message.find("field number 42 "), std::string::npos) << message;
  EXPECT_NE(message.find("index ByName "), std::string::npos) << message;

  d = Base();
  d.Indexes[0].FieldCount = 0;
  message = MessageOf([&] { file.CreateTable(d); });
  // The primary index is stored without a name; messages call it Primary. The same object serves
  // again here because a refused creation leaves it closed.
  EXPECT_NE(message.find("index Primary "), std::string::npos) << message;

  d = Base();
  d.Fields[2].DefaultValue = "x";
  message = MessageOf([&] { file.CreateTable(d); });
  EXPECT_NE(message.find("for Count "), std::string::npos) << message;
}

TEST_F(CreateTableTest, NeedsAnExclusiveWritableClosedFile) {
  TDataFile shared;
  shared.SetFileName(dir.File("T"));
  EXPECT_EQ(CodeOf([&] { shared.CreateTable(Base()); }), errMustBeExclusive);
  TDataFile readOnly;
  readOnly.SetFileName(dir.File("T"));
  // Exclusive as well, so that read-only is the one reason left for the refusal.
  readOnly.SetExclusive(true);
  readOnly.SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { readOnly.CreateTable(Base()); }), errAccessDenied);
  EXPECT_FALSE(AnyFileExists());

  TDataFile file;
  file.SetFileName(dir.File("T"));
  file.SetExclusive(true);
  file.CreateTable(Base());
  // Creation does not leave the table open, so the object must be opened before the next call can
  // find it in use.
  file.OpenFile();
  EXPECT_EQ(CodeOf([&] { file.CreateTable(Base()); }), errFileInUse);
}

TEST_F(CreateTableTest, StoresTheDefinitionAsValidated) {
  TTableDefinition d = Base();
  // Blanks are trimmed before the cut to 30 characters. Cutting first would spend two of them on
  // the leading blanks and lose the final "lo" expected below.
  d.Fields[1].Name = "  Name of a field that is far longer than thirty  ";
  d.Fields[2].Size = 40;  // ignored for integers
  d.Fields[2].Scale = 3;  // only BCD fields keep a scale
  d.Fields[2].MinValue = "-5";
  d.Indexes[0].Name = "ignored";
  d.Indexes[1].Name = " ByName ";
  d.Indexes.push_back(MakeIndex("Counts", {3, 2}, true));
  d.Description = std::string(60, 'd');
  d.FirstUserNumber = 7;
  d.SecondUserNumber = -2;
  d.BlobBlockSize = 1024;
  TDataFile file;
  file.SetFileName(dir.File("T"));
  file.SetExclusive(true);
  file.CreateTable(d);
  EXPECT_FALSE(file.IsOpen());

  file.OpenFile();
  EXPECT_EQ(file.GetFieldDescriptor(2).Name, "Name of a field that is far lo");
  EXPECT_EQ(file.GetFieldDescriptor(3).Size, 0);
  EXPECT_EQ(file.GetFieldDescriptor(3).Scale, 0);
  EXPECT_EQ(file.GetFieldDescriptor(3).MinValue, "-5");
  EXPECT_TRUE(file.HasValidityChecks());
  EXPECT_EQ(file.Header().Description, std::string(50, 'd'));
  EXPECT_EQ(file.Header().FirstUserNumber, 7);
  EXPECT_EQ(file.Header().SecondUserNumber, -2);
  EXPECT_EQ(file.Header().BlobBlockSize, 1024u);
  EXPECT_EQ(file.BlobFile().BlockSize(), 1024);
  EXPECT_EQ(file.Header().ChangeCounter, 1);
  const TIndexFile& index = file.IndexFile();
  // Counts the secondary indexes only, ByName and Counts; the primary is descriptor 0.
  EXPECT_EQ(index.GetIndexCount(), 2);
  EXPECT_FALSE(index.GetNoPrimaryIndex());
  EXPECT_EQ(index.GetDescriptor(0).Name, "");
  // Four bytes of integer and one flag byte.
  EXPECT_EQ(index.GetDescriptor(0).KeyLength, 5);
  EXPECT_EQ(index.GetDescriptor(1).Name, "ByName");
  // An index that is not unique appends the four-byte row id to its key, which keeps equal names
  // apart: 20 + 2 + 4 = 26.
  EXPECT_EQ(index.GetDescriptor(1).KeyLength, 22 + 4);  // text 20 + flag, row-id suffix
  EXPECT_EQ(index.GetDescriptor(2).KeyLength, 5 + 22);  // unique: no suffix
  // Counts was given fields 3 and 2, and that order is kept rather than sorted by number.
  EXPECT_EQ(index.GetDescriptor(2).FieldNumbers[1], 2);
  // The system index sits in the last descriptor, 31, whatever the number of secondary indexes.
  // With the primary at 0, descriptors 1 to 30 remain, in line with the refusal of a 31st
  // secondary index.
  EXPECT_EQ(index.GetDescriptor(31).Name, "Sys Deleted");
}

TEST_F(CreateTableTest, DefaultTextsFollowTheTableLanguage) {
  TTableDefinition d = Base();
  d.Fields[2] = MakeField(3, "When", etDate);
  d.Fields[2].DefaultValue = "31.12.1999";
  TDataFile file;
  file.SetFileName(dir.File("T"));
  file.SetExclusive(true);
  // The same text is refused under the language Base() leaves set and accepted once the table is
  // German, so the table's language decides how a default is read.
  EXPECT_EQ(CodeOf([&] { file.CreateTable(d); }), errInvalidValidityCheck);
  d.LanguageId = 0x0407;  // German: day.month.year
  file.CreateTable(d);
  file.OpenFile();
  EXPECT_EQ(file.Header().LanguageId, 0x0407);
  EXPECT_EQ(file.CollationTable(), BuildCollationTable(0x0407, 0));
}

TEST_F(CreateTableTest, FieldlessPrimaryOnRequestAndCleanUpAfterAFailedCreation) {
  // A primary index without fields is allowed on request; the index file
  // then marks the table as having none.
  TTableDefinition d = Base();
  d.Indexes[0].FieldCount = 0;
  // With this flag left as Base() has it, the same empty primary index is refused with
  // errInvalidKeySize.
  d.RequirePrimaryIndexFields = false;
  TDataFile file;
  file.SetFileName(dir.File("T"));
  file.SetExclusive(true);
  file.CreateTable(d);
  file.OpenFile();
  EXPECT_TRUE(file.IndexFile().GetNoPrimaryIndex());
  file.CloseFile();

  // The BLOB file cannot be made while someone holds it open: the data and
  // index files made before are erased, the held file is left alone.
  TFileHandler held;
  held.SetInMemory(true);
  held.SetExclusive(true);
  // This is the name CreateTable derives for the BLOB file of mem/T below, so the two collide on
  // it.
  held.SetFileName("mem/T.BLB");
  held.CreateNewFile();
  TDataFile memory;
  memory.SetInMemory(true);
  memory.SetExclusive(true);
  memory.SetFileName("mem/T");
  EXPECT_EQ(CodeOf([&] { memory.CreateTable(Base()); }), errAccessDenied);
  EXPECT_FALSE(memory.IsOpen());
  // The table was to be made in memory, so AnyFileExists would see nothing; the session's list
  // shows what is left.
  TMemoryFileList& files = GetCurrentSession().MemoryFiles;
  EXPECT_FALSE(files.MemoryFileExists("mem/T.DAT"));
  EXPECT_FALSE(files.MemoryFileExists("mem/T.IDX"));
  EXPECT_TRUE(files.MemoryFileExists("mem/T.BLB"));
  EXPECT_TRUE(held.IsOpen());
}

TEST_F(CreateTableTest, EncryptedCreationHoldsThePasswordOnlyMeanwhile) {
  GetCurrentSession().Passwords.AddPassword("kept");
  TTableDefinition d = Base();
  d.Encrypted = true;
  d.Password = "kept";
  TDataFile file;
  file.SetFileName(dir.File("T"));
  file.SetExclusive(true);
  file.CreateTable(d);
  // Creation may take back only a password it added itself; one the session already held must
  // stay.
  EXPECT_TRUE(GetCurrentSession().Passwords.HasPassword("kept"));  // it was there before
  d.Password = "fresh";
  // Creates the table again over the closed one from above, this time with a password the session
  // does not know.
  file.CreateTable(d);
  EXPECT_FALSE(GetCurrentSession().Passwords.HasPassword("fresh"));
}

}  // namespace
}  // namespace kelmar
