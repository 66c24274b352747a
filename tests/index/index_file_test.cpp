/*
 * Checks the index file's header page, its descriptors and the rules for creating indexes, by
 * comparing what the file class reports with the raw bytes on disk. A test usually has the fixture
 * create an empty file, then reads its bytes directly or opens it through further file objects,
 * sometimes after patching the image and writing it back. The fixture starts the engine before a
 * test body and shuts it down after it, and a file must be created before its path can be opened.
 * Expected failures are compared as engine error codes.
 */
#include "index_file.h"
#include "engine_error_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "byte_order.h"
#include "engine_field_types.h"
#include "errors.h"
#include "scrambler.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using testing_support::TempDir;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Truncation matters when the new image is shorter than the file, as with the 4095-byte header
  // below; without it the old tail would survive.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeEngine(); }
  void TearDown() override { ShutdownEngine(); }

  std::string Path() const { return dir.File("T.IDX"); }

  // Takes the name without an extension, while Path() ends in .IDX, so the tests also rely on the
  // file class adding the extension. The file object is local, so it is gone before a test reads
  // the bytes or opens the path again.
  void CreateEmpty(bool encrypted = false) {
    TIndexFile file;
    file.SetFileName(dir.File("T"));
    file.SetExclusive(true);
    file.SetEncrypted(encrypted);
    file.CreateNewFile();
  }

  // Makes one open attempt with a fresh object and default settings, and returns its error code,
  // errNone on success.
  uint16_t OpenCode() {
    return CodeOf([&] {
      TIndexFile file;
      file.SetFileName(Path());
      file.OpenFile();
    });
  }

  TempDir dir;
};

// The expected image starts as zeros, so a stray byte anywhere in the page fails the comparison.
// Descriptors take 120 bytes each from offset 14, which puts slot 31 at 14 + 31 * 120 = 3734 and
// its key length at 3765.
TEST_F(IndexFileTest, NewFileIsOneHeaderWithTheSystemIndex) {
  CreateEmpty();
  const std::vector<uint8_t> bytes = ReadAll(Path());
  ASSERT_EQ(bytes.size(), 4096u);
  std::vector<uint8_t> expected(4096, 0);
  expected[8] = 3;
  PutI32(&expected[9], 4096);
  uint8_t* system = &expected[14 + 31 * 120];
  PutShortText(system, 30, "Sys Deleted");
  PutU16(system + 31, 5);
  expected[3979] = 1;  // modified: the first regular write is still due
  EXPECT_EQ(bytes, expected);

  TIndexFile file;
  file.SetFileName(Path());
  file.OpenFile();
  EXPECT_EQ(file.Version(), 3);
  EXPECT_EQ(file.EndOfFile(), 4096);
  EXPECT_EQ(file.RecordCount(), 0);
  EXPECT_EQ(file.GetIndexCount(), 0);
  EXPECT_EQ(file.GetDescriptor(31).Name, "Sys Deleted");
  EXPECT_EQ(file.GetDescriptor(31).KeyLength, 5);
  // Byte 3979 is 1 on disk, yet a freshly opened file has nothing to write, because the flag is
  // not taken over from the page.
  EXPECT_FALSE(file.HeaderModified());
  // The record count sits at 3974 = 14 + 33 * 120, so the slot numbers end at 32 and 33 is out of
  // range.
  EXPECT_EQ(CodeOf([&] { file.GetDescriptor(33); }), errIndexLimits);
}

TEST_F(IndexFileTest, DescriptorBytesAtTheirOffsets) {
  TIndexDescriptor d;
  d.Name = "ByName";
  d.KeyLength = 0x1234;
  d.Descending = true;
  d.CaseInsensitive = true;
  d.Unique = true;
  d.Compression = 3;
  d.FieldCount = 2;
  // The sixteen flags fill bytes 38 to 53 and the sixteen two-byte field numbers bytes 54 to 85,
  // so entry 1 is found at 39 and at 56.
  d.FieldDescending[1] = true;
  d.FieldNumbers[0] = 7;
  d.FieldNumbers[1] = 0x0102;
  d.Root = 8192;
  d.FreePageList = 12288;
  uint8_t bytes[120];
  // The fill pattern shows whether Write clears what it does not use: the byte after the name and
  // the tail from 94 on must become zero even in a dirty buffer.
  std::memset(bytes, 0xAA, sizeof bytes);
  d.Write(bytes);
  EXPECT_EQ(bytes[0], 6);
  EXPECT_EQ(std::memcmp(bytes + 1, "ByName", 6), 0);
  EXPECT_EQ(bytes[7], 0);
  EXPECT_EQ(GetU16(bytes + 31), 0x1234);
  EXPECT_EQ(bytes[33], 1);
  EXPECT_EQ(bytes[34], 1);
  EXPECT_EQ(bytes[35], 1);
  EXPECT_EQ(bytes[36], 3);
  EXPECT_EQ(bytes[37], 2);
  EXPECT_EQ(bytes[38], 0);
  EXPECT_EQ(bytes[39], 1);
  EXPECT_EQ(GetU16(bytes + 54), 7);
  EXPECT_EQ(GetU16(bytes + 56), 0x0102);
  EXPECT_EQ(GetI32(bytes + 86), 8192);
  EXPECT_EQ(GetI32(bytes + 90), 12288);
  for (size_t i = 94; i < 120; ++i) EXPECT_EQ(bytes[i], 0);
  TIndexDescriptor back;
  back.Read(bytes);
  EXPECT_EQ(back, d);
}

TEST_F(IndexFileTest, HeaderWritesCountAndOthersNoticeThem) {
  CreateEmpty();
  TIndexFile a, b;
  a.SetFileName(Path());
  b.SetFileName(Path());
  a.OpenFile();
  b.OpenFile();
  // With false a header is written only if something was modified; with true it is written
  // regardless. The change counter goes up by one per real write, hence 0 here, 1 after the count
  // changes and 2 after the forced write.
  a.WriteHeader(false);  // nothing changed
  EXPECT_EQ(a.ChangeCounter(), 0);
  EXPECT_FALSE(b.HeaderChanged());
  a.AddRecordCount();
  a.AddRecordCount();
  a.SubtractRecordCount();
  EXPECT_TRUE(a.HeaderModified());
  a.WriteHeader(false);
  EXPECT_EQ(a.ChangeCounter(), 1);
  EXPECT_FALSE(a.HeaderModified());
  // HeaderChanged does more than test: when it finds a newer header it also loads it, so b shows
  // the new count (two added, one removed) with no further call.
  EXPECT_TRUE(b.HeaderChanged());
  EXPECT_EQ(b.RecordCount(), 1);
  EXPECT_EQ(b.ChangeCounter(), 1);
  a.WriteHeader(true);
  EXPECT_EQ(a.ChangeCounter(), 2);
  EXPECT_EQ(ReadAll(Path())[3979], 0);  // written as held
}

TEST_F(IndexFileTest, EncryptedHeaderIsScrambledAsAWhole) {
  CreateEmpty(true);
  std::vector<uint8_t> bytes = ReadAll(Path());
  EXPECT_NE(bytes[8], 3);
  TScrambleSeeds seeds = DataSeeds();
  // Scrambling a second time with the same seeds restores the plain bytes. The whole page goes
  // through in one call, since the test expects no plain prefix, not even around the version byte.
  ScrambleBytes(bytes.data(), bytes.size(), seeds.A, seeds.B);
  EXPECT_EQ(bytes[8], 3);
  EXPECT_EQ(GetI32(&bytes[9]), 4096);

  TIndexFile plain;
  plain.SetFileName(Path());
  EXPECT_NE(CodeOf([&] { plain.OpenFile(); }), errNone);
  TIndexFile file;
  file.SetFileName(Path());
  file.SetEncrypted(true);
  file.OpenFile();
  EXPECT_EQ(file.GetDescriptor(31).Name, "Sys Deleted");
  // The encryption setting is fixed while the file is open; changing it then would make later
  // header reads and writes disagree with the bytes on disk.
  EXPECT_EQ(CodeOf([&] { file.SetEncrypted(false); }), errFileInUse);
  file.AddRecordCount();
  file.WriteHeader(false);
  TIndexFile other;
  other.SetFileName(Path());
  other.SetEncrypted(true);
  other.OpenFile();
  EXPECT_EQ(other.RecordCount(), 1);
  file.AddRecordCount();
  file.WriteHeader(false);
  // The reload behind HeaderChanged must unscramble too, otherwise this second update would not
  // give a record count of 2.
  EXPECT_TRUE(other.HeaderChanged());
  EXPECT_EQ(other.RecordCount(), 2);
}

// One patch of a good header: bytes overwrite the image from the absolute offset on, and code is
// the error that opening must then give.
struct DamageCase {
  const char* what;
  size_t offset;
  std::vector<uint8_t> bytes;
  uint16_t code;
};

TEST_F(IndexFileTest, DamagedHeadersAreRefused) {
  // The end-of-file values are little-endian: 256 lies inside the 4096-byte header, 8193 is no
  // multiple of 4096, and 8192 is well aligned but the file has only one page. In the slot case,
  // 37 is the position of the field count within a descriptor.
  const DamageCase cases[] = {
      {"version", 8, {2}, errWrongVersion},
      {"31 secondary indexes", 13, {31}, errIndexBuffersCorrupt},
      {"17 fields in a slot", 14 + 5 * 120 + 37, {17}, errIndexBuffersCorrupt},
      {"end of file inside the header", 9, {0, 1, 0, 0}, errIndexBuffersCorrupt},
      {"end of file off the page grid", 9, {1, 0x20, 0, 0}, errIndexBuffersCorrupt},
      {"end of file beyond the file's pages", 9, {0, 0x20, 0, 0}, errIndexBuffersCorrupt},
      {"negative record count", 3974, {0xFF, 0xFF, 0xFF, 0xFF}, errIndexBuffersCorrupt},
  };
  // The file is created anew for each case, so one case's damage cannot cause the next one's
  // error.
  for (const DamageCase& c : cases) {
    CreateEmpty();
    std::vector<uint8_t> bytes = ReadAll(Path());
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    WriteAll(Path(), bytes);
    TIndexFile file;
    file.SetFileName(Path());
    EXPECT_EQ(CodeOf([&] { file.OpenFile(); }), c.code) << c.what;
    EXPECT_FALSE(file.IsOpen()) << c.what;
  }
  CreateEmpty();
  std::vector<uint8_t> bytes = ReadAll(Path());
  bytes.resize(4095);
  WriteAll(Path(), bytes);
  EXPECT_EQ(OpenCode(), errIndexBuffersCorrupt);
  // The modified flag is ignored on reading.
  CreateEmpty();
  bytes = ReadAll(Path());
  bytes[3979] = 0x5C;
  WriteAll(Path(), bytes);
  EXPECT_EQ(OpenCode(), errNone);
}

TEST_F(IndexFileTest, CreateIndexRecordsTheDescriptorWithAnEmptyRoot) {
  CreateEmpty();
  TIndexFile file;
  file.SetFileName(Path());
  file.SetExclusive(true);
  file.OpenFile();
  // Field numbers in descriptors are one-based positions in this list: 1 is the integer, 2 the
  // string, 3 the blob.
  file.SetFieldInfo({{etInteger, 4}, {etString, 21}, {etBlob, 4}});

  TIndexDescriptor primary;
  primary.Name = "dropped";
  // A has-value byte plus the 4-byte integer gives 5. The secondary index below needs 1 + 21 for
  // the string and 4 more for the row id, which makes 26.
  primary.KeyLength = 5;
  primary.FieldCount = 1;
  primary.FieldNumbers[0] = 1;
  primary.Root = 4096;  // a caller's stale root is not kept
  file.CreateIndex(0, primary);
  // The primary index keeps no name; the one given by the caller is discarded.
  EXPECT_EQ(file.GetDescriptor(0).Name, "");
  EXPECT_EQ(file.GetDescriptor(0).KeyLength, 5);
  EXPECT_EQ(file.GetDescriptor(0).Root, 0);
  EXPECT_TRUE(file.HeaderModified());

  TIndexDescriptor secondary;
  secondary.Name = "ByName";
  secondary.KeyLength = 26;
  secondary.FieldCount = 1;
  secondary.FieldNumbers[0] = 2;
  EXPECT_EQ(CodeOf([&] { file.CreateIndex(2, secondary); }), errIndexLimits);  // no gaps
  file.CreateIndex(1, secondary);
  EXPECT_EQ(file.GetIndexCount(), 1);
  // Slot 31 belongs to the system index, so it is refused whatever the number of secondary indexes
  // in use.
  EXPECT_EQ(CodeOf([&] { file.CreateIndex(31, secondary); }), errIndexLimits);

  // Slot 2 is now the next free one, so the slot check passes and the duplicate name is what stops
  // the call.
  EXPECT_EQ(CodeOf([&] { file.CreateIndex(2, secondary); }), errSecondaryIndexExists);
  TIndexDescriptor bad = secondary;
  bad.Name = "Other";
  bad.FieldNumbers[0] = 3;
  EXPECT_EQ(CodeOf([&] { file.CreateIndex(2, bad); }), errInvalidIndexFieldType);
  bad.FieldNumbers[0] = 4;
  EXPECT_EQ(CodeOf([&] { file.CreateIndex(2, bad); }), errInvalidField);
  // Field number 4 is still set here, so the limit on the field count has to be tested before the
  // field numbers are looked up.
  bad.FieldCount = 17;
  EXPECT_EQ(CodeOf([&] { file.CreateIndex(2, bad); }), errIndexLimits);
  EXPECT_EQ(file.GetIndexCount(), 1);

  // A primary index is defined once; a table without one can get one later.
  TIndexDescriptor none;
  EXPECT_EQ(CodeOf([&] { file.CreateIndex(0, none); }), errPrimaryIndexExists);
  EXPECT_FALSE(file.GetNoPrimaryIndex());
  file.SelectIndex(0);
  file.DropIndex(false);
  EXPECT_TRUE(file.GetNoPrimaryIndex());
  file.CreateIndex(0, none);
  EXPECT_TRUE(file.GetNoPrimaryIndex());
  file.CreateIndex(0, primary);
  EXPECT_FALSE(file.GetNoPrimaryIndex());

  // The descriptors must be written before closing, because the checks after reopening read them
  // back from disk.
  file.WriteHeader(false);
  file.CloseFile();
  file.SetExclusive(false);
  file.OpenFile();
  EXPECT_EQ(file.GetDescriptor(1).Name, "ByName");
  EXPECT_EQ(file.GetDescriptor(1).FieldNumbers[0], 2);
  EXPECT_EQ(file.GetIndexCount(), 1);
  EXPECT_EQ(CodeOf([&] { file.CreateIndex(2, secondary); }), errMustBeExclusive);
}

TEST_F(IndexFileTest, EachSlotsLayoutFollowsEveryChangeMadeWhileAnotherIsCurrent) {
  CreateEmpty();
  TIndexFile file;
  file.SetFileName(Path());
  file.SetExclusive(true);
  file.OpenFile();
  file.SetFieldInfo({{etInteger, 4}, {etString, 21}});
  TIndexDescriptor primary;
  primary.KeyLength = 5;
  primary.FieldCount = 1;
  primary.FieldNumbers[0] = 1;
  file.CreateIndex(0, primary);
  TIndexDescriptor byName;
  byName.Name = "ByName";
  byName.KeyLength = 26;
  byName.FieldCount = 1;
  byName.FieldNumbers[0] = 2;
  file.CreateIndex(1, byName);

  // Selects the slot and returns a copy of its layout, so a result stays valid after another slot
  // is selected. The selection itself remains, which is why the steps below select slot 0 again
  // before changing something.
  const auto layoutOf = [&](int slot) {
    file.SelectIndex(slot);
    return file.CurrentLayout();
  };
  ASSERT_EQ(layoutOf(1).Segments.at(0).Type, etString);
  EXPECT_EQ(layoutOf(0).Segments.at(0).Type, etInteger);

  // Slot 0 is current while slot 1 changes, each time.
  TIndexDescriptor byNumber = byName;
  byNumber.KeyLength = 9;
  byNumber.FieldNumbers[0] = 1;
  file.RedefineIndex(1, byNumber);
  EXPECT_EQ(layoutOf(1).Segments.at(0).Type, etInteger);
  EXPECT_EQ(layoutOf(1).KeyLength, 9);
  file.SelectIndex(0);
  // Field 1 turns from integer to date while slot 0 is current. Slot 1 also uses field 1, so a
  // layout kept from before the change would still report etInteger.
  file.SetFieldInfo({{etDate, 4}, {etString, 21}});
  EXPECT_EQ(layoutOf(1).Segments.at(0).Type, etDate);
  file.SelectIndex(0);
  file.SetLanguage(0, 0);
  EXPECT_EQ(layoutOf(1).LanguageId, 0);
  file.SelectIndex(kSystemIndexSlot);
  EXPECT_TRUE(file.CurrentLayout().SystemIndex);
  // With no index selected there is no layout to return, and asking for one is an error rather
  // than an empty result.
  file.SelectIndex(kNoIndex);
  EXPECT_EQ(CodeOf([&] { file.CurrentLayout(); }), errIndexLimits);
}

// Surrounding blanks are trimmed, and only a dot after the last slash counts as the start of an
// extension, so the one in directory b.c is left alone.
TEST(IndexFileNames, ForceFileExtension) {
  EXPECT_EQ(ForceFileExtension(" a/b.c/d.e ", ".IDX"), "a/b.c/d.IDX");
  EXPECT_EQ(ForceFileExtension("a/b.c/d", ".IDX"), "a/b.c/d.IDX");
  EXPECT_EQ(ForceFileExtension("d.DAT", ".IDX"), "d.IDX");
  EXPECT_EQ(IndexDisplayName(0, TIndexDescriptor{}), "Primary");
}

}  // namespace
}  // namespace kelmar
