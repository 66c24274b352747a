/*
 * Checks reading zip archives through TContentZip, mostly on archives built in memory and then
 * damaged at fixed header offsets. An extraction finds the end record, reads the central directory
 * or rebuilds it from local headers, matches the requested name, decodes the matching entries into
 * the output and compares their CRC. Structural damage raises EContentZipError and drops the
 * attached stream, while an entry that can't be decoded or verified just lowers the returned
 * count. The hooks and events must be set before the extraction starts, because they run inside
 * it. The offsets rely on fixed record sizes: 30 bytes for a local header, 46 for a central one
 * and 22 for the end record.
 */
#include "content_zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "content_archive_writer.h"
#include "test_archives.h"

namespace codec {
namespace {

using test::BuildArchive;
using test::Bytes;
using test::Extract;
using test::TBuildOptions;
using test::ToBytes;
using test::TTestEntry;

// Both halves are valid values: the clamping test feeds in the same pair and gets it back
// unchanged.
constexpr TDosDateTime kStamp{0x5000, 0x58B1};

// Leaves the local headers as the sole description of the entries, which forces the rebuild.
TBuildOptions WithoutCentral() {
  TBuildOptions O;
  O.WriteCentral = false;
  return O;
}

// Makes the end record claim Total entries, whatever number the archive really holds.
TBuildOptions Counting(std::uint16_t Total) {
  TBuildOptions O;
  O.TotalEntries = Total;
  return O;
}

TBuildOptions Commented(const std::string& Comment) {
  TBuildOptions O;
  O.Comment = Comment;
  return O;
}

// Turns the outcome into text, so that a missing exception shows up as "no error" in a failed
// comparison. Exceptions of other types pass through and fail the test. The output is thrown away.
std::string ErrorOf(TContentUnZip& Zip, const Bytes& Archive, const std::string& Name = "Test.ddd") {
  try {
    Extract(Zip, Archive, Name);
  } catch (const EContentZipError& E) {
    return E.what();
  }
  return "no error";
}

// Offset of the central directory in an archive made by MakeContentArchive.
std::size_t CentralOf(const Bytes& Archive) { return test::Get32(Archive, Archive.size() - 6); }

// ---- archives made by other tools -------------------------------------------------------

class OtherToolArchive : public ::testing::TestWithParam<const char*> {};

TEST_P(OtherToolArchive, EntryInCapitalsIsRead) {
  const Bytes Archive = test::ReadDataFile(GetParam());
  const Bytes Text = test::ReadDataFile("TEST.DDD.rtf");
  TContentZip Zip;
  auto R = Extract(Zip, Archive);
  EXPECT_EQ(R.Count, 1);
  EXPECT_EQ(R.Output, test::ToString(Text));
  // An assertion rather than an expectation, because the next line would index an empty vector.
  ASSERT_EQ(Zip.Directory().size(), 1u);
  const TZipHeaderInfo& E = Zip.Directory()[0];
  EXPECT_EQ(E.FileName, "TEST.DDD");
  EXPECT_EQ(E.FilePath, "");
  EXPECT_EQ(E.CompressionMethod, 8);
  EXPECT_EQ(E.VersionNeeded, 20);
  EXPECT_EQ(E.UncompressedSize, Text.size());
}

// A further archive can be listed here if its one entry has the same name, method and text as
// these; the test body compares against a single data file.
INSTANTIATE_TEST_SUITE_P(Fixtures, OtherToolArchive, ::testing::Values("python_zipfile.zip", "zip_command.zip"));

// ---- finding the end record ---------------------------------------------------------------

Bytes WithComment(Bytes Archive, std::size_t Length) {
  // Without a comment the archive ends with the end record, whose last two bytes are the comment
  // length. They must be set before the insert, since the position is counted from the end.
  test::Set16(Archive, Archive.size() - 2, static_cast<std::uint16_t>(Length));
  Archive.insert(Archive.end(), Length, 'c');
  return Archive;
}

TEST(ContentZipEndRecord, CommentOfUpTo65506BytesIsStillRead) {
  const Bytes Text = test::SampleRichText(3000);
  TContentZip Zip;
  // With the 22-byte end record, 65506 comment bytes put the signature 65528 bytes before the end
  // of the archive, which is the furthest the search reaches.
  auto R = Extract(Zip, WithComment(MakeContentArchive(Text, kStamp), 65506));
  EXPECT_EQ(R.Count, 1);
  EXPECT_EQ(R.Output, test::ToString(Text));
  EXPECT_EQ(Zip.EndCentral().CommentLength, 65506);
  EXPECT_EQ(Zip.EndCentral().Comment, std::string(65506, 'c'));

  // One more byte moves the signature out of reach, although the 16-bit length field could still
  // hold the number. The limit therefore belongs to the search, not to the format.
  EXPECT_EQ(ErrorOf(Zip, WithComment(MakeContentArchive(Text, kStamp), 65507)), "Incomplete Zip File");
}

TEST(ContentZipEndRecord, TheLastEndSignatureWins) {
  // A comment that carries a second end record pointing to a central
  // directory that does not exist: it is taken, and the directory is rebuilt.
  const Bytes Text = test::SampleRichText(3000);
  Bytes Archive = MakeContentArchive(Text, kStamp);
  // The archive has no comment yet, so its last 22 bytes are the complete end record.
  Bytes Fake(Archive.end() - 22, Archive.end());
  // Offset 16 in the end record holds the start of the central directory.
  test::Set32(Fake, 16, 0x7FFFFFFF);
  // The real record declares the fake one as its comment, so it stays consistent and loses just
  // because it comes earlier in the archive.
  test::Set16(Archive, Archive.size() - 2, 22);
  Archive.insert(Archive.end(), Fake.begin(), Fake.end());
  TContentZip Zip;
  EXPECT_EQ(Extract(Zip, Archive).Count, 1);
  // The end record is kept as it was read: rebuilding the directory does not correct its offset.
  EXPECT_EQ(Zip.EndCentral().CentralOffset, 0x7FFFFFFFu);
}

TEST(ContentZipEndRecord, MissingEndRecordResetsAndFailsAsIncomplete) {
  Bytes NoSignature = MakeContentArchive(test::SampleRichText(1500), kStamp);
  // The record is 22 bytes long, so this position is the first byte of its signature.
  NoSignature[NoSignature.size() - 22] = 'X';
  Bytes EndOnly(22, 0);
  test::Set32(EndOnly, 0, 0x06054B50);
  // The signature is intact, but one byte of the record is missing, so finding the signature alone
  // must not be enough.
  Bytes EndTooShort(EndOnly.begin(), EndOnly.end() - 1);
  struct {
    const char* What;
    Bytes Blob;
  } Cases[] = {
      {"empty", {}},
      {"signature bytes only", {0x50, 0x4B, 0x03, 0x04, 0x14}},
      {"21 bytes", EndTooShort},
      {"end signature broken", NoSignature},
  };
  for (const auto& C : Cases) {
    TContentZip Zip;
    // These fail before the directory is looked at, hence a different message from the one for a
    // bad directory. The blob with a local signature but no end record shows that no rebuild is
    // tried without an end record.
    EXPECT_EQ(ErrorOf(Zip, C.Blob), "Incomplete Zip File") << C.What;
    EXPECT_EQ(Zip.ArchiveStream(), nullptr) << C.What;
  }
}

// ---- central directory and the rebuild from local headers ----------------------------------

TEST(ContentZipDirectory, MissingCentralDirectoryIsRebuiltFromLocalHeaders) {
  const Bytes Text = test::SampleRichText(4000);
  Bytes BrokenSignature = MakeContentArchive(Text, kStamp);
  // Damaging the first central header triggers the rebuild. Damage in a later header is an error
  // instead, as DamagedCentralHeadersAreNotAValidZipFile shows.
  BrokenSignature[CentralOf(BrokenSignature)] = 'X';
  Bytes OffsetOutside = MakeContentArchive(Text, kStamp);
  // Six bytes before the end is the same offset field that CentralOf reads, as 22 - 16 = 6. The
  // new value lies far past the end of the archive.
  test::Set32(OffsetOutside, OffsetOutside.size() - 6, 0xFFFFFFF0);
  Bytes Prefixed = ToBytes("junk before the archive");
  // The 23 bytes in front shift everything, so the recorded offsets point too early. The rebuild
  // has to find the local header behind the junk and use the position where it really is.
  Prefixed.insert(Prefixed.end(), BrokenSignature.begin(), BrokenSignature.end());

  for (const Bytes* Archive : {&BrokenSignature, &OffsetOutside, &Prefixed}) {
    TContentZip Zip;
    std::vector<bool> Cursor;
    Zip.BusyCursorHook = [&](bool On) { Cursor.push_back(On); };
    auto R = Extract(Zip, *Archive);
    EXPECT_EQ(R.Count, 1);
    EXPECT_EQ(R.Output, test::ToString(Text));
    // The cursor hook runs once with true and once with false, so the busy cursor brackets a
    // single rebuild.
    EXPECT_EQ(Cursor, (std::vector<bool>{true, false}));
  }
}

TEST(ContentZipDirectory, RebuildSkipsDataAndDataDescriptors) {
  const Bytes First = test::SampleRichText(1200), Second = test::SampleRichText(1700);
  TTestEntry A = test::DeflatedEntry("first.rtf", First);
  // Bit 3 of the flags announces a data descriptor after the entry's data.
  A.Flag = 0x0008;
  // The filler has the length of a descriptor but none of its content, so the rebuild can't depend
  // on recognising one here.
  A.Trailer = Bytes(16, 0xEE);  // descriptor: signature, CRC and sizes
  TTestEntry B = test::DeflatedEntry("Test.ddd", Second);
  Bytes Archive = BuildArchive({A, B}, WithoutCentral());

  TContentZip Zip;
  auto R = Extract(Zip, Archive);
  EXPECT_EQ(R.Count, 1);
  EXPECT_EQ(R.Output, test::ToString(Second));
  ASSERT_EQ(Zip.Directory().size(), 2u);
  EXPECT_EQ(Zip.Directory()[0].FileName, "first.rtf");
  // The second local header starts after the first one's 30 fixed bytes, the 9 characters of
  // "first.rtf", its data and the 16 trailing bytes. A wrong skip would show up in this sum.
  EXPECT_EQ(Zip.Directory()[1].RelativeOffset, 30 + 9 + A.Data.size() + 16);
}

TEST(ContentZipDirectory, NoLocalHeaderIsNotAValidZipFile) {
  Bytes Archive = ToBytes("this is no archive at all, just an end record: ");
  // Taken before the insert, as it marks where the end record will begin.
  const std::size_t Junk = Archive.size();
  Bytes End = BuildArchive({}, {});
  Archive.insert(Archive.end(), End.begin(), End.end());
  test::Set32(Archive, Junk + 16, 0);  // the directory would start at 0

  // The end record copied after this stub is the unpatched one; line of attack for the rebuild is
  // the signature, which has too few bytes behind it.
  Bytes CutLocal = {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00};  // a signature, but no whole header
  CutLocal.insert(CutLocal.end(), End.begin(), End.end());

  for (const Bytes* Blob : {&Archive, &CutLocal}) {
    TContentZip Zip;
    std::vector<bool> Cursor;
    Zip.BusyCursorHook = [&](bool On) { Cursor.push_back(On); };
    // The end record is found here, so the failure comes from the rebuild finding no usable local
    // header, and the message differs from "Incomplete Zip File".
    EXPECT_EQ(ErrorOf(Zip, *Blob), "Not a valid zip file!");
    EXPECT_EQ(Zip.ArchiveStream(), nullptr);
    EXPECT_EQ(Cursor, (std::vector<bool>{true, false})) << "the cursor comes back on failure too";
  }
}

TEST(ContentZipDirectory, DamagedCentralHeadersAreNotAValidZipFile) {
  const Bytes Text = test::SampleRichText(1500);
  const TTestEntry E = test::DeflatedEntry("Test.ddd", Text);
  // One header is present but three are counted, so the reader meets the end record where the
  // second header should be.
  Bytes TooManyCounted = BuildArchive({E}, Counting(3));
  Bytes SecondBroken = BuildArchive({E, test::DeflatedEntry("b.rtf", Text)});
  // The first central header takes 46 bytes plus the 8 characters of "Test.ddd", so this is the
  // first signature byte of the second one.
  SecondBroken[CentralOf(SecondBroken) + 46 + 8] = 'X';
  Bytes NameOutside = BuildArchive({E});
  // Offset 28 in a central header is the name length. With 0xFFFF the name would run past the end
  // of the archive.
  test::Set16(NameOutside, CentralOf(NameOutside) + 28, 0xFFFF);

  for (const Bytes* Blob : {&TooManyCounted, &SecondBroken, &NameOutside}) {
    TContentZip Zip;
    EXPECT_EQ(ErrorOf(Zip, *Blob), "Not a valid zip file!");
    EXPECT_EQ(Zip.ArchiveStream(), nullptr);
  }
}

TEST(ContentZipDirectory, EntriesKeepArchiveOrderNamesAndComments) {
  const Bytes Text = test::SampleRichText(1100);
  Bytes Archive = BuildArchive({test::DeflatedEntry("docs/Guide.rtf", Text), test::StoredEntry("Test.ddd", Text)},
                               Commented("made for a test"));
  TContentZip Zip;
  EXPECT_EQ(Extract(Zip, Archive).Count, 1);
  const auto& D = Zip.Directory();
  ASSERT_EQ(D.size(), 2u);
  // The stored slash comes back as a backslash, and the folder keeps its trailing separator, so
  // folder and file name can be joined directly.
  EXPECT_EQ(D[0].FilePath, "docs\\");
  EXPECT_EQ(D[0].FileName, "Guide.rtf");
  EXPECT_EQ(D[0].ExternalFileAttributes, 0x20u);
  EXPECT_EQ(D[1].CompressionMethod, 0);
  // The second central header follows the first, which has 46 fixed bytes and the 14 characters of
  // "docs/Guide.rtf".
  EXPECT_EQ(D[1].HeaderOffset, Zip.EndCentral().CentralOffset + 46 + 14);
  EXPECT_EQ(Zip.EndCentral().TotalEntries, 2);
  EXPECT_EQ(Zip.EndCentral().Comment, "made for a test");
}

TEST(ContentZipDirectory, InvalidTimesAndDatesAreClamped) {
  struct {
    // Time packs hour, minute and two-second units; date packs years since 1980, month and day.
    // Each field is limited by itself: 0xFFFF holds hour 31, minute 63 and unit 31 and becomes 23,
    // 59 and 29. A zero date gets month 1 and day 1. The last valid day depends on the corrected
    // month and the year, so month 13 with day 31 becomes 12 and 31, while 31 February becomes 29
    // in year 44 and 28 in year 43.
    std::uint16_t Time, Date, WantTime, WantDate;
  } Cases[] = {
      {0xFFFF, 0x0000, (23 << 11) | (59 << 5) | 29, (0 << 9) | (1 << 5) | 1},
      {(12 << 11) | (60 << 5) | 30, (44 << 9) | (13 << 5) | 31, (12 << 11) | (59 << 5) | 29,
       (44 << 9) | (12 << 5) | 31},
      {0, (44 << 9) | (2 << 5) | 31, 0, (44 << 9) | (2 << 5) | 29},  // 2024 is a leap year
      {0, (43 << 9) | (2 << 5) | 30, 0, (43 << 9) | (2 << 5) | 28},
      {0x5000, 0x58B1, 0x5000, 0x58B1},
  };
  for (const auto& C : Cases) {
    TTestEntry E = test::DeflatedEntry("Test.ddd", test::SampleRichText(1000));
    E.Time = C.Time;
    E.Date = C.Date;
    TContentZip Zip;
    EXPECT_EQ(Extract(Zip, BuildArchive({E})).Count, 1);
    EXPECT_EQ(Zip.Directory()[0].LastModFileTime, C.WantTime);
    EXPECT_EQ(Zip.Directory()[0].LastModFileDate, C.WantDate);
  }
}

// ---- selecting entries --------------------------------------------------------------------

TEST(ContentZipSelection, NameMatchesFolderAndFileInAnyCase) {
  const Bytes Text = test::SampleRichText(1200);
  auto One = [&](const char* Name) { return BuildArchive({test::DeflatedEntry(Name, Text)}); };
  // The pattern is compared with folder and file name together, so a bare name does not find an
  // entry in a folder, while "*" also spans the separator. Case and slash direction are evened out
  // first: "sub\test.DDD" finds "Sub/Test.ddd". In the sets, "t" lies within r-u and is therefore
  // matched by the first and rejected by the negated one.
  struct {
    const char* What;
    Bytes Archive;
    const char* Request;
    int Count;
  } Cases[] = {
      {"same name", One("Test.ddd"), "Test.ddd", 1},
      {"other letter case", One("tEST.DdD"), "Test.ddd", 1},
      {"under a folder", One("sub/Test.ddd"), "Test.ddd", 0},
      {"under a folder, backslash", One("sub\\Test.ddd"), "Test.ddd", 0},
      {"other name", One("Other.rtf"), "Test.ddd", 0},
      {"folder requested", One("Sub/Test.ddd"), "sub\\test.DDD", 1},
      {"wildcard", One("sub/Test.ddd"), "*.ddd", 1},
      {"character set", One("Test.ddd"), "<r-u>est.ddd", 1},
      {"negated set", One("Test.ddd"), "<^t>est.ddd", 0},
  };
  for (const auto& C : Cases) {
    TContentZip Zip;
    auto R = Extract(Zip, C.Archive, C.Request);
    EXPECT_EQ(R.Count, C.Count) << C.What;
    EXPECT_EQ(R.Output.size(), C.Count ? Text.size() : 0u) << C.What << ": nothing written without a match";
  }
}

TEST(ContentZipSelection, EverySelectedEntryIsDecodedInArchiveOrder) {
  // The skipped entry sits between the two matches, so that a position in the directory can be
  // told apart from a running count of matches.
  Bytes Archive =
      BuildArchive({test::DeflatedEntry("a.ddd", ToBytes("first ")), test::StoredEntry("b.txt", ToBytes("skipped ")),
                    test::StoredEntry("dir/c.ddd", ToBytes("second"))});
  TContentZip Zip;
  std::vector<int> Ended;
  Zip.OnEndUnZip = [&](TContentUnZip&, int Index, const std::string& FileName) {
    Ended.push_back(Index);
    EXPECT_EQ(FileName, "") << "no output file in stream mode";
  };
  auto R = Extract(Zip, Archive, "*.DDD");
  EXPECT_EQ(R.Count, 2);
  EXPECT_EQ(R.Output, "first second");
  // The index passed to the event is the position in the directory: 0 and 2, not 0 and 1.
  EXPECT_EQ(Ended, (std::vector<int>{0, 2}));
  // The request is kept as it was given, capitals included, although matching ignores case.
  EXPECT_EQ(Zip.FilesList(), (std::vector<std::string>{"*.DDD"}));
}

// ---- extraction ---------------------------------------------------------------------------

TEST(ContentZipExtract, StoredAndDeflatedEntriesOfAnySize) {
  // 16000 is the input chunk size, so 16000 and 16001 test the step from one chunk to a second for
  // stored data. Size 0 shows that an empty entry still counts as extracted.
  for (std::size_t Size : {0u, 1u, 999u, 1000u, 16000u, 16001u, 100000u}) {
    const Bytes Text = test::SampleRichText(Size);
    for (const TTestEntry& E : {test::DeflatedEntry("Test.ddd", Text), test::StoredEntry("Test.ddd", Text)}) {
      TContentZip Zip;
      auto R = Extract(Zip, BuildArchive({E}));
      EXPECT_EQ(R.Count, 1) << Size << " method " << E.Method;
      EXPECT_EQ(R.Output, test::ToString(Text)) << Size << " method " << E.Method;
    }
  }
}

TEST(ContentZipExtract, WritesAtTheOutputPositionAndCanRepeat) {
  const Bytes Text = test::SampleRichText(2000);
  TContentZip Zip;
  Zip.AttachArchiveStream(std::make_unique<TMemoryStream>(MakeContentArchive(Text, kStamp)));
  TMemoryStream Out;
  Out.WriteBuffer("0123456789", 10);
  // Writing starts in the middle of the ten digits. "0123" must survive, and the longer text
  // overwrites "456789".
  Out.SetPosition(4);
  EXPECT_EQ(Zip.ExtractEntryToStream(Out, "Test.ddd"), 1);
  EXPECT_EQ(Out.ToString(), "0123" + test::ToString(Text));
  EXPECT_EQ(Zip.ExtractEntryToStream(Out, "Test.ddd"), 1) << "the directory read first is reused";
  // The first call leaves the position at the end of its output, so the second one appends: 4 kept
  // bytes plus the text twice.
  EXPECT_EQ(Out.Size(), 4 + 2 * Text.size());
}

TEST(ContentZipExtract, DataAlteredAfterPackingGivesZeroAndNoError) {
  const Bytes Text = test::SampleRichText(6000);
  const Bytes Good = MakeContentArchive(Text, kStamp);
  // The data starts after 30 header bytes and the 8 characters of "Test.ddd", that is at 38, and
  // runs up to the central directory.
  const std::size_t Packed = CentralOf(Good) - 38;
  const std::uint32_t StoredCrc = test::Get32(Good, 14);
  struct {
    const char* What;
    std::size_t At;
  } Cases[] = {{"first data byte", 38},
               {"middle of the data", 38 + Packed / 2},
               {"near the end", 38 + Packed - 3},
               {"CRC in the central header", CentralOf(Good) + 16}};
  for (const auto& C : Cases) {
    Bytes Bad = Good;
    // An XOR with a nonzero value is certain to change the byte, which plain overwriting would not
    // be.
    Bad[C.At] ^= 0xA5;
    TContentZip Zip;
    int Mismatches = 0, Ended = 0;
    Zip.OnCRCError = [&](TContentUnZip& Sender, std::uint32_t Computed, std::uint32_t Stored, int Index) {
      ++Mismatches;
      EXPECT_EQ(&Sender, &Zip);
      EXPECT_EQ(Index, 0);
      EXPECT_NE(Computed, Stored);
    };
    Zip.OnEndUnZip = [&](TContentUnZip&, int, const std::string&) { ++Ended; };
    // Declared outside the macro, so that the result is still there for the checks after it.
    test::TExtractResult R;
    EXPECT_NO_THROW(R = Extract(Zip, Bad)) << C.What;
    EXPECT_EQ(R.Count, 0) << C.What;
    EXPECT_EQ(Mismatches, 1) << C.What;
    // The end event reports success, so it stays silent for an entry whose CRC does not match.
    EXPECT_EQ(Ended, 0) << C.What;
  }
  // With only the CRC altered the data itself decodes whole and stays in the output.
  Bytes BadCrc = Good;
  // The copy in the local header keeps the right value. That the entry still fails shows that the
  // CRC in the central header is the one compared.
  test::Set32(BadCrc, CentralOf(Good) + 16, StoredCrc ^ 1);
  TContentZip Zip;
  auto R = Extract(Zip, BadCrc);
  EXPECT_EQ(R.Count, 0);
  EXPECT_EQ(R.Output, test::ToString(Text));
}

TEST(ContentZipExtract, OutputStopsAtTheCentralUncompressedSize) {
  const Bytes Text = test::SampleRichText(50000);
  for (std::uint16_t Method : {0, 8}) {
    TTestEntry E = Method ? test::DeflatedEntry("Test.ddd", Text) : test::StoredEntry("Test.ddd", Text);
    Bytes Archive = BuildArchive({E});
    // Offset 24 in the central header is the uncompressed size. The local header still states the
    // full size, so the cut at 20000 bytes proves which of the two is followed.
    test::Set32(Archive, CentralOf(Archive) + 24, 20000);
    TContentZip Zip;
    auto R = Extract(Zip, Archive);
    EXPECT_EQ(R.Count, 0) << "the CRC covers the whole text";
    EXPECT_EQ(R.Output, test::ToString(Text).substr(0, 20000)) << "method " << Method;
  }
}

TEST(ContentZipExtract, HugeDeclaredSizesDoNotOutgrowTheData) {
  const Bytes Text = test::SampleRichText(3000);
  Bytes Archive = MakeContentArchive(Text, kStamp);
  // The header field has 32 bits, hence the cast. The limit itself is still allowed; a statement
  // above it would be refused before decoding.
  constexpr auto MostAllowed = static_cast<std::uint32_t>(kDefaultMaxUnpackedSize);
  test::Set32(Archive, CentralOf(Archive) + 24, MostAllowed);  // uncompressed
  test::Set32(Archive, CentralOf(Archive) + 20, 0xFFFFFFFF);   // compressed: the stream ends by itself
  TContentZip Zip;
  auto R = Extract(Zip, Archive);
  // Sizes stated too large do no harm to a deflated entry: the stream marks its own end, and the
  // CRC of the 3000 bytes matches.
  EXPECT_EQ(R.Count, 1);
  EXPECT_EQ(R.Output.size(), Text.size());
}

TEST(ContentZipExtract, EntriesAreBoundedByTheLimitAndTheirStatedSize) {
  constexpr std::uint64_t kLimit = 10000;
  const Bytes Zeros(50000, 0);  // a few dozen bytes deflated
  const Bytes Fits(8000, '{');
  // Two checks are told apart by the output size. A stated size above the limit is refused before
  // a byte is written, so 10001 gives no output. A stated size within it is accepted, and decoding
  // stops there when more data follows: 50000 zeros stated as 3000 leave 3000 bytes and a count of
  // 0.
  struct {
    const char* Case;
    Bytes Text;
    std::uint32_t Stated;  // the entry's uncompressed size, both headers
    int Count;
    std::size_t OutputSize;
    const char* InMessage;  // nothing when no message is expected
  } Cases[] = {
      {"stated past the limit", Zeros, 0xFFFFFFFF, 0, 0, "would unpack to 4294967295 bytes, more than the 10000"},
      {"stated just past the limit", Fits, kLimit + 1, 0, 0, "more than the 10000 allowed"},
      {"data past the limit", Zeros, kLimit, 0, kLimit, "holds more than its stated 10000 bytes"},
      {"data past the stated size", Zeros, 3000, 0, 3000, "holds more than its stated 3000 bytes"},
      {"normal entry", Fits, 8000, 1, 8000, nullptr},
  };
  for (const auto& C : Cases) {
    for (std::uint16_t Method : {0, 8}) {
      TTestEntry E = Method ? test::DeflatedEntry("Test.ddd", C.Text) : test::StoredEntry("Test.ddd", C.Text);
      // Replaces the true size set by the helper, while the data and its CRC stay as they were.
      E.UncompressedSize = C.Stated;
      TContentZip Zip;
      // Checks the default before it is replaced by the small limit of this test.
      EXPECT_EQ(Zip.MaxUnpackedSize(), kDefaultMaxUnpackedSize);
      Zip.SetMaxUnpackedSize(kLimit);
      std::vector<std::string> Messages;
      Zip.ShowMessageHook = [&](const std::string& Message) { Messages.push_back(Message); };
      auto R = Extract(Zip, BuildArchive({E}));
      const std::string Where = std::string(C.Case) + ", method " + std::to_string(Method);
      EXPECT_EQ(R.Count, C.Count) << Where;
      EXPECT_EQ(R.Output.size(), C.OutputSize) << Where;
      if (!C.InMessage) {
        EXPECT_TRUE(Messages.empty()) << Where;
        continue;
      }
      // Exactly one message is expected for an entry, and the checks after it index the first.
      ASSERT_EQ(Messages.size(), 1u) << Where;
      EXPECT_NE(Messages[0].find(C.InMessage), std::string::npos) << Where << ": " << Messages[0];
      EXPECT_NE(Messages[0].find("Test.ddd"), std::string::npos) << Messages[0];
    }
  }
}

TEST(ContentZipExtract, ArchiveEndingInsideTheDataIsPrematureEnd) {
  const Bytes Text = test::SampleRichText(8000);
  // A deflate stream of stored blocks wants every byte it declares, so a cut
  // one runs into the directory and then the end of the archive.
  TTestEntry Deflated = test::DeflatedEntry("Test.ddd", Text, 0);
  // Shortens the data alone; the sizes stated in the entry still describe the whole.
  Deflated.Data.resize(Deflated.Data.size() / 2);
  TTestEntry Stored = test::StoredEntry("Test.ddd", Text);
  Stored.Data.resize(Stored.Data.size() / 2);
  Bytes LocalOutside = MakeContentArchive(Text, kStamp);
  // Offset 42 in the central header is the position of the local header, moved here past the end
  // of the archive.
  test::Set32(LocalOutside, CentralOf(LocalOutside) + 42, 0x00FFFFFF);

  for (const Bytes& Archive : {BuildArchive({Deflated}), BuildArchive({Stored}), LocalOutside}) {
    TContentZip Zip;
    EXPECT_EQ(ErrorOf(Zip, Archive), "Premature end of file reached");
    // The failure must also end the running operation, or later calls would be refused as a second
    // one.
    EXPECT_FALSE(Zip.Busy());
  }
}

TEST(ContentZipExtract, EndlessDeflateStreamStopsAtTheEntryData) {
  // Empty, non-final stored blocks: valid deflate that never reaches its end.
  TTestEntry E;
  // Each block is a header byte, a length of 0 and its complement 0xFFFF, so 5000 of them make
  // 25000 bytes that decode to nothing.
  for (int I = 0; I < 5000; ++I) E.Data.insert(E.Data.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
  // This bound is what stops the decoder, because neither an end mark nor the output size is ever
  // reached.
  E.CompressedSize = static_cast<std::uint32_t>(E.Data.size());
  E.UncompressedSize = 1000;
  E.CRC = 0x12345678;
  TContentZip Zip;
  auto R = Extract(Zip, BuildArchive({E}));
  EXPECT_EQ(R.Count, 0);
  EXPECT_EQ(R.Output, "");
}

TEST(ContentZipExtract, UnknownMethodsAndEncryptionAreReportedAndSkipped) {
  const Bytes Text = test::SampleRichText(1500);
  struct {
    std::uint16_t Method, Flag;
    const char* InMessage;
  } Cases[] = {{1, 0, "method 1"}, {6, 0, "method 6"}, {9, 0, "method 9"}, {12, 0, "method 12"}, {8, 1, "encrypted"}};
  for (const auto& C : Cases) {
    TTestEntry E = test::DeflatedEntry("Test.ddd", Text);
    E.Method = C.Method;
    E.Flag = C.Flag;
    TContentZip Zip;
    std::vector<std::string> Messages;
    Zip.ShowMessageHook = [&](const std::string& Message) { Messages.push_back(Message); };
    auto R = Extract(Zip, BuildArchive({E}));
    EXPECT_EQ(R.Count, 0) << C.InMessage;
    EXPECT_EQ(R.Output, "") << C.InMessage;
    ASSERT_EQ(Messages.size(), 1u) << C.InMessage;
    EXPECT_NE(Messages[0].find(C.InMessage), std::string::npos) << Messages[0];
    EXPECT_NE(Messages[0].find("Test.ddd"), std::string::npos) << Messages[0];
  }
}

TEST(ContentZipExtract, EntriesSharingBytesAreNotAValidZipFile) {
  const Bytes Text = test::SampleRichText(20000);
  TTestEntry Real = test::DeflatedEntry("Test.ddd", Text);
  TTestEntry Copy = Real;
  // Adds a second central header without a local one, and its offset 0 leads to the first entry's
  // header and data.
  Copy.WriteLocal = false;
  Copy.LocalOffset = 0;
  TTestEntry Inside = Real;  // a "local header" inside the first entry's data
  Inside.WriteLocal = false;
  // The first entry's data begins at 38, so 100 lies inside it.
  Inside.LocalOffset = 100;

  // The list holds copies, so renaming Copy after the loop does not affect these cases.
  for (const TTestEntry& Second : {Copy, Inside}) {
    TContentZip Zip;
    EXPECT_EQ(ErrorOf(Zip, BuildArchive({Real, Second})), "Not a valid zip file!");
    EXPECT_EQ(Zip.ArchiveStream(), nullptr);
  }
  // The request now selects one of the two entries, and the same overlap is accepted.
  Copy.Name = "Other.rtf";  // shared bytes matter only when both entries are decoded
  TContentZip Zip;
  EXPECT_EQ(Extract(Zip, BuildArchive({Real, Copy})).Count, 1);
}

// ---- events ---------------------------------------------------------------------------------

TEST(ContentZipEvents, PercentDoneRoundsAndCaps) {
  // Halves round up: 1 of 200 is 0.5 percent and gives 1, while 1 of 201 is just below and gives
  // 0. A total of 0 gives 0 instead of a division by zero, and more done than the total is capped
  // at 100. The ULLONG_MAX rows would go wrong if the count were simply multiplied by 100 in 64
  // bits.
  struct {
    std::uint64_t Done, Total;
    int Percent;
  } Cases[] = {{0, 0, 0},
               {5, 0, 0},
               {0, 10, 0},
               {1, 200, 1},
               {1, 201, 0},
               {1, 3, 33},
               {2, 3, 67},
               {197, 200, 99},
               {199, 200, 100},
               {10, 10, 100},
               {11, 10, 100},
               {ULLONG_MAX / 2, ULLONG_MAX, 50},
               {ULLONG_MAX - 1, ULLONG_MAX, 100}};
  for (const auto& C : Cases) EXPECT_EQ(ZipPercentDone(C.Done, C.Total), C.Percent) << C.Done << "/" << C.Total;
}

TEST(ContentZipEvents, ProgressRisesToHundredThenTheEntryEnds) {
  const Bytes Text = test::SampleRichText(300000);
  TContentZip Zip;
  std::vector<int> Percents;
  std::vector<std::string> Order;
  Zip.OnFilePercentDone = [&](TContentUnZip& Sender, int Percent) {
    EXPECT_EQ(&Sender, &Zip);
    Percents.push_back(Percent);
    // Collapses a run of reports into one item, so that a report arriving after the end event
    // would show as an extra "percent".
    if (Order.empty() || Order.back() != "percent") Order.push_back("percent");
  };
  Zip.OnEndUnZip = [&](TContentUnZip&, int Index, const std::string&) {
    EXPECT_EQ(Index, 0);
    Order.push_back("end");
  };
  EXPECT_EQ(Extract(Zip, MakeContentArchive(Text, kStamp)).Count, 1);
  ASSERT_GE(Percents.size(), 3u);
  EXPECT_TRUE(std::is_sorted(Percents.begin(), Percents.end()));
  // The first report comes after some data is done but well before the end, so this text must be
  // long enough to need several steps.
  EXPECT_GT(Percents.front(), 0);
  EXPECT_LT(Percents.front(), 100);
  EXPECT_EQ(Percents.back(), 100);
  EXPECT_EQ(Order, (std::vector<std::string>{"percent", "end"}));
}

// A stream over an archive that remembers the reads that touch [From, To).
class TRecordingStream : public TStream {
 public:
  TRecordingStream(Bytes Data, std::uint64_t From, std::uint64_t To) : FInner(std::move(Data)), FFrom(From), FTo(To) {}
  std::size_t Read(void* Buffer, std::size_t Count) override {
    // Must be taken before the read, which moves the position.
    std::uint64_t At = FInner.Position();
    std::size_t Got = FInner.Read(Buffer, Count);
    // Two half-open ranges overlap if each starts before the other ends. The requested count is
    // recorded, not the bytes received, since the size of the request is what the test limits.
    if (At < FTo && At + Count > FFrom) DataReads.push_back(Count);
    return Got;
  }
  std::size_t Write(const void* Buffer, std::size_t Count) override { return FInner.Write(Buffer, Count); }
  std::uint64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override { return FInner.Seek(Offset, Origin); }
  std::uint64_t Size() const override { return FInner.Size(); }
  void SetSize(std::uint64_t NewSize) override { FInner.SetSize(NewSize); }
  std::vector<std::size_t> DataReads;

 private:
  TMemoryStream FInner;
  std::uint64_t FFrom, FTo;
};

TEST(ContentZipExtract, InputIsReadInChunksOfAtMost16000Bytes) {
  // Incompressible data, so that the entry itself is large; the end-record
  // search reads the whole 60000-byte tail, so only reads from the data count.
  const Bytes Noise = test::PseudoRandomBytes(60000);
  for (const TTestEntry& E : {test::StoredEntry("Test.ddd", Noise), test::DeflatedEntry("Test.ddd", Noise)}) {
    const Bytes Archive = BuildArchive({E});
    const std::uint64_t DataStart = 30 + 8;
    auto Owned = std::make_unique<TRecordingStream>(Archive, DataStart, DataStart + E.CompressedSize);
    // Taken before ownership moves to the component. It stays valid as long as the component keeps
    // the stream, which a successful extraction does.
    TRecordingStream* Stream = Owned.get();
    TContentZip Zip;
    Zip.AttachArchiveStream(std::move(Owned));
    TMemoryStream Out;
    EXPECT_EQ(Zip.ExtractEntryToStream(Out, "Test.ddd"), 1);
    ASSERT_FALSE(Stream->DataReads.empty());
    // Dropping the first element needs the check above, as an empty list has no begin() + 1.
    std::vector<std::size_t> Reads(Stream->DataReads.begin() + 1,
                                   Stream->DataReads.end());  // past the end-record search
    // 60000 bytes in pieces of at most 16000 need four reads, so fewer would mean that reads were
    // missed.
    ASSERT_GE(Reads.size(), 4u);
    EXPECT_LE(*std::max_element(Reads.begin(), Reads.end()), 16000u);
  }
}

// ---- component state and nesting ------------------------------------------------------------

class TTrackedStream : public TStream {
 public:
  // Keeps a reference to the caller's flag, which must therefore outlive the stream.
  explicit TTrackedStream(bool& Released) : FReleased(Released) {}
  ~TTrackedStream() override { FReleased = true; }
  std::size_t Read(void* B, std::size_t C) override { return FInner.Read(B, C); }
  std::size_t Write(const void* B, std::size_t C) override { return FInner.Write(B, C); }
  std::uint64_t Seek(std::int64_t O, TSeekOrigin Origin) override { return FInner.Seek(O, Origin); }
  std::uint64_t Size() const override { return FInner.Size(); }
  void SetSize(std::uint64_t N) override { FInner.SetSize(N); }

 private:
  bool& FReleased;
  TMemoryStream FInner;
};

TEST(ContentZipState, TheComponentOwnsTheAttachedStreamUntilReset) {
  // Declared outside the inner block, because destroying the component there may still write to
  // them.
  bool First = false, Second = false, Third = false, Fourth = false;
  {
    TContentZip Zip;
    Zip.AttachArchiveStream(std::make_unique<TTrackedStream>(First));
    EXPECT_TRUE(Zip.StreamMode());
    EXPECT_TRUE(Zip.KeepZipOpen());
    Zip.AttachArchiveStream(std::make_unique<TTrackedStream>(Second));
    EXPECT_TRUE(First) << "a new attach releases the old stream";
    Zip.ResetArchive();
    EXPECT_TRUE(Second);
    EXPECT_EQ(Zip.ArchiveStream(), nullptr);

    Zip.AttachArchiveStream(std::make_unique<TTrackedStream>(Third));
    // Attaching null releases the old stream and leaves stream mode.
    Zip.AttachArchiveStream(nullptr);
    EXPECT_TRUE(Third);
    EXPECT_FALSE(Zip.StreamMode());

    Zip.AttachArchiveStream(std::make_unique<TTrackedStream>(Fourth));
    TMemoryStream Out;
    EXPECT_THROW(Zip.ExtractEntryToStream(Out, "Test.ddd"), EContentZipError) << "an empty archive";
    // Checked while the component is still alive, so its destructor can't be what released the
    // stream.
    EXPECT_TRUE(Fourth) << "the failure reset the component";
  }
}

TEST(ContentZipState, ResetClearsTheArchiveNameOnlyOutsideStreamMode) {
  TContentZip Zip;
  Zip.SetZipName("kb.zip");
  Zip.ResetArchive();
  EXPECT_EQ(Zip.ZipName(), "");

  Zip.AttachArchiveStream(std::make_unique<TMemoryStream>());
  // Set after the attach, so that the reset is the one step left that could clear the name.
  Zip.SetZipName("kb.zip");
  Zip.ResetArchive();
  EXPECT_EQ(Zip.ZipName(), "kb.zip");
}

TEST(ContentZipState, UsageErrors) {
  TContentZip Zip;
  TMemoryStream Out;
  try {
    Zip.ExtractEntryToStream(Out, "Test.ddd");
    // Reached if no exception came; it ends the test as failed.
    FAIL();
  } catch (const EContentZipError& E) {
    EXPECT_STREQ(E.what(), kNoArchiveAttached);
  }
  Zip.AttachArchiveStream(std::make_unique<TMemoryStream>(MakeContentArchive(test::SampleRichText(1000))));
  try {
    // Writing into the archive being read would change it during decoding, so the same object is
    // refused as output.
    Zip.ExtractEntryToStream(*Zip.ArchiveStream(), "Test.ddd");
    FAIL();
  } catch (const EContentZipError& E) {
    EXPECT_STREQ(E.what(), kOutputIsArchive);
  }
}

TEST(ContentZipState, NoSecondOperationWhileOneRuns) {
  const Bytes Text = test::SampleRichText(100000);
  TContentZip Zip;
  std::vector<std::string> Refusals;
  TMemoryStream Other;
  auto Try = [&](auto&& Operation) {
    try {
      Operation();
    } catch (const EContentZipError& E) {
      Refusals.push_back(E.what());
    }
  };
  bool Tried = false;
  Zip.OnFilePercentDone = [&](TContentUnZip& Sender, int) {
    // Progress is reported many times. Without this guard each report would add four more refusals
    // and break the comparison below.
    if (Tried) return;
    Tried = true;
    EXPECT_TRUE(Sender.Busy());
    Try([&] { Sender.ExtractEntryToStream(Other, "Test.ddd"); });
    Try([&] { Sender.ResetArchive(); });
    Try([&] { Sender.AttachArchiveStream(std::make_unique<TMemoryStream>()); });
    Try([&] { Sender.SetZipName("x"); });
  };
  auto R = Extract(Zip, MakeContentArchive(Text, kStamp));
  EXPECT_EQ(R.Count, 1) << "the running extraction is not disturbed";
  EXPECT_EQ(R.Output, test::ToString(Text));
  // Parentheses select the constructor for four equal strings, one for each refused call.
  EXPECT_EQ(Refusals, std::vector<std::string>(4, kOperationInProgress));
  EXPECT_EQ(Other.Size(), 0u);
  EXPECT_FALSE(Zip.Busy());
}

TEST(ContentZipState, AHandlerThatThrowsLeavesTheComponentUsable) {
  const Bytes Archive = MakeContentArchive(test::SampleRichText(5000), kStamp);
  TContentZip Zip;
  // Unrelated to EContentZipError or std::exception, so it reaches the test only if the component
  // lets foreign exceptions through.
  struct TStop {};
  Zip.OnFilePercentDone = [](TContentUnZip&, int) { throw TStop{}; };
  EXPECT_THROW(Extract(Zip, Archive), TStop);
  EXPECT_FALSE(Zip.Busy());
  // The handler would otherwise stop the second extraction as well.
  Zip.OnFilePercentDone = nullptr;
  EXPECT_EQ(Extract(Zip, Archive).Count, 1);
}

}  // namespace
}  // namespace codec
