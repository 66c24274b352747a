/*
 * Pins down field by field the one-entry ZIP archive that MakeContentArchive builds, then has
 * other code read it back. With an eight-byte entry name, the archive is a 38-byte local header,
 * the data, a 54-byte central header and a 22-byte end record, so fields are reached by fixed
 * offsets plus the data size read at offset 18. Checks on exact bytes pass a fixed stamp, while
 * the round trip and the tool tests let the writer take the time itself. The last group saves the
 * archive in a temporary folder and runs command-line tools on it, skipping a test whose tool is
 * absent.
 */
#include "content_archive_writer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "content_blob.h"
#include "content_zip.h"
#include "temp_dir.h"
#include "test_archives.h"

namespace codec {
namespace {

using test::Bytes;
using test::Get32;

// Low byte first, as ZIP stores its numbers. The at() calls throw on an archive that is too short,
// so the test fails instead of reading past the end.
std::uint16_t Get16(const Bytes& B, std::size_t At) {
  return static_cast<std::uint16_t>(B.at(At) | (B.at(At + 1) << 8));
}

// 10:30:14 on 17 May 2024: DOS time counts seconds in twos (7 is 14 s) and years from 1980 (44 is
// 2024).
constexpr TDosDateTime kStamp{(10 << 11) | (30 << 5) | 7, (44 << 9) | (5 << 5) | 17};

TEST(ContentArchiveWriter, LayoutIsLocalHeaderDataCentralHeaderEndRecord) {
  const Bytes Text = test::SampleRichText(5000);
  const Bytes A = MakeContentArchive(Text, kStamp);
  const std::uint32_t C = Get32(A, 18);
  // The central header starts right after the data: 30 fixed bytes, 8 of name, then C bytes.
  const std::uint32_t D = 38 + C;
  ASSERT_EQ(A.size(), C + 114u);
  // Makes sure the text really was deflated; a stored entry would have C equal to the text size
  // and method 0 below.
  ASSERT_LT(C, Text.size());

  // Local header.
  EXPECT_EQ(Get32(A, 0), 0x04034B50u);
  EXPECT_EQ(Get16(A, 4), 20);
  EXPECT_EQ(Get16(A, 6), 0);
  EXPECT_EQ(Get16(A, 8), 8);
  EXPECT_EQ(Get16(A, 10), kStamp.Time);
  EXPECT_EQ(Get16(A, 12), kStamp.Date);
  EXPECT_EQ(Get32(A, 14), test::Crc(Text));
  EXPECT_EQ(Get32(A, 22), Text.size());
  EXPECT_EQ(Get16(A, 26), 8);
  EXPECT_EQ(Get16(A, 28), 0);
  EXPECT_EQ(std::string(A.begin() + 30, A.begin() + 38), "Test.ddd");

  // Central header: the local fields again, and its own.
  EXPECT_EQ(Get32(A, D), 0x02014B50u);
  EXPECT_EQ(Get16(A, D + 4), 20);
  // These 22 bytes run from the version needed to the uncompressed size; the central header holds
  // them two bytes later because its own "made by" version comes first.
  EXPECT_EQ(std::string(A.begin() + D + 6, A.begin() + D + 28), std::string(A.begin() + 4, A.begin() + 26));
  EXPECT_EQ(Get16(A, D + 28), 8);
  for (std::size_t At : {30, 32, 34}) EXPECT_EQ(Get16(A, D + At), 0) << At;
  EXPECT_EQ(Get16(A, D + 36), 1) << "rich text is judged to be text";
  EXPECT_EQ(Get32(A, D + 38), 0x20u);
  EXPECT_EQ(Get32(A, D + 42), 0u);
  EXPECT_EQ(std::string(A.begin() + D + 46, A.begin() + D + 54), "Test.ddd");

  // End record.
  const std::size_t E = D + 54;
  EXPECT_EQ(Get32(A, E), 0x06054B50u);
  EXPECT_EQ(Get16(A, E + 4), 0);
  EXPECT_EQ(Get16(A, E + 6), 0);
  EXPECT_EQ(Get16(A, E + 8), 1);
  EXPECT_EQ(Get16(A, E + 10), 1);
  // Size of the central directory: 46 fixed bytes and 8 of name.
  EXPECT_EQ(Get32(A, E + 12), 54u);
  EXPECT_EQ(Get32(A, E + 16), D);
  EXPECT_EQ(Get16(A, E + 20), 0);
}

TEST(ContentArchiveWriter, DeflatesLikeOtherToolsAtLevelSix) {
  // The fixture was made by python's zipfile, which deflates at zlib's
  // standard level 6; the same text must give the same bytes.
  const Bytes Fixture = test::ReadDataFile("python_zipfile.zip");
  const Bytes Text = test::ReadDataFile("TEST.DDD.rtf");
  const Bytes Ours = MakeContentArchive(Text, kStamp);
  const std::uint32_t C = Get32(Fixture, 18);
  // Must hold before the comparison below, which reads C bytes from both archives. Headers are
  // left out of it, as the stamps may differ.
  ASSERT_EQ(Get32(Ours, 18), C);
  EXPECT_TRUE(std::equal(Ours.begin() + 38, Ours.begin() + 38 + C, Fixture.begin() + 38));
}

TEST(ContentArchiveWriter, StoresWhatDeflateCannotShrink) {
  for (const Bytes& Input : {Bytes{}, test::PseudoRandomBytes(2000)}) {
    const Bytes A = MakeContentArchive(Input, kStamp);
    ASSERT_EQ(A.size(), Input.size() + 114);
    EXPECT_EQ(Get16(A, 8), 0);
    EXPECT_EQ(Get32(A, 18), Input.size());
    // 38 + size is where the central header starts, and 36 is the field's offset within it. The
    // empty input takes the same path, giving an archive of 114 bytes.
    EXPECT_EQ(Get16(A, 38 + Input.size() + 36), 0) << "internal attributes of a stored entry";
    EXPECT_TRUE(std::equal(Input.begin(), Input.end(), A.begin() + 38));
  }
}

TEST(ContentArchiveWriter, RoundTripsThroughTheReader) {
  // One byte cannot shrink under deflate, so the sizes cover a stored entry as well as deflated
  // ones.
  for (std::size_t Size : {1u, 999u, 1000u, 40000u, 250000u}) {
    const Bytes Text = test::SampleRichText(Size);
    const Bytes A = MakeContentArchive(Text);
    EXPECT_EQ(ClassifyContentBlob(false, A), TContentForm::cfArchive);
    TContentZip Zip;
    auto Unpacked = UnpackContentArchive(Zip, A);
    ASSERT_TRUE(Unpacked.has_value()) << Size;
    EXPECT_EQ(*Unpacked, Text) << Size;
  }
}

TEST(ContentArchiveWriter, StampsTheMomentOfPacking) {
  const TDosDateTime Before = DosDateTimeOf(std::chrono::system_clock::now());
  const Bytes A = MakeContentArchive(test::SampleRichText(1200));
  const TDosDateTime After = DosDateTimeOf(std::chrono::system_clock::now());
  const std::uint16_t Time = Get16(A, 10), Date = Get16(A, 12);
  // The clock may tick over to the next two-second unit while packing, so either reading is
  // accepted. Time and date are compared as a pair, so that a mix of the two readings does not
  // pass.
  EXPECT_TRUE((Time == Before.Time && Date == Before.Date) || (Time == After.Time && Date == After.Date));
}

std::chrono::system_clock::time_point LocalMoment(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  std::tm T{};
  T.tm_year = Year - 1900;
  T.tm_mon = Month - 1;
  T.tm_mday = Day;
  T.tm_hour = Hour;
  T.tm_min = Minute;
  T.tm_sec = Second;
  // A negative value lets mktime work out whether daylight saving applies; 0 would shift summer
  // moments by an hour in zones that observe it.
  T.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&T));
}

TEST(ContentArchiveWriter, DosDateTimeOfLocalTime) {
  struct {
    std::chrono::system_clock::time_point Moment;
    std::uint16_t Time, Date;
  } Cases[] = {
      {LocalMoment(2024, 5, 17, 10, 30, 59), (10 << 11) | (30 << 5) | 29, (44 << 9) | (5 << 5) | 17},
      {LocalMoment(1980, 1, 1, 0, 0, 0), 0, (1 << 5) | 1},
      {LocalMoment(1975, 6, 1, 12, 0, 0), 0, (1 << 5) | 1},
      {LocalMoment(2200, 6, 1, 12, 0, 0), (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},
  };
  for (const auto& C : Cases) {
    TDosDateTime D = DosDateTimeOf(C.Moment);
    EXPECT_EQ(D.Time, C.Time);
    EXPECT_EQ(D.Date, C.Date);
  }
}

// ---- other ZIP tools read what the writer makes -------------------------------------------

bool HaveTool(const std::string& Name) { return std::system(("command -v " + Name + " >/dev/null 2>&1").c_str()) == 0; }

// Gives the command's exit code, or -1 if it did not exit normally, so a crashed tool cannot pass
// for a 0.
int RunCommand(const std::string& Command) {
  int Status = std::system(Command.c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

class WriterInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    Text = test::SampleRichText(20000);
    Archive = Dir.File("interop.zip");
    Extracted = Dir.File("interop.out");
    const Bytes A = MakeContentArchive(Text);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a tool opens it.
    std::ofstream(Archive, std::ios::binary).write(reinterpret_cast<const char*>(A.data()), A.size());
  }
  // A file that is missing gives empty Bytes, which differ from Text and so fail the comparison.
  Bytes ReadExtracted() {
    std::ifstream In(Extracted, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  testing_support::TempDir Dir;  // one per test: the tests run in parallel
  Bytes Text;
  std::string Archive, Extracted;
};

TEST_F(WriterInterop, PythonZipfileReadsIt) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  // The script is passed inside double quotes to the shell, so it must keep to single quotes and
  // avoid characters such as $ that the shell would expand. A failed assert makes python exit with
  // a nonzero code.
  const std::string Script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "assert z.namelist() == ['Test.ddd'], z.namelist()\n"
      "i = z.getinfo('Test.ddd')\n"
      "assert i.compress_type == zipfile.ZIP_DEFLATED and i.extract_version == 20\n"
      "open(sys.argv[2], 'wb').write(z.read('Test.ddd'))\n";
  ASSERT_EQ(RunCommand("python3 -c \"" + Script + "\" '" + Archive + "' '" + Extracted + "'"), 0);
  EXPECT_EQ(ReadExtracted(), Text);
}

TEST_F(WriterInterop, UnzipTestsAndExtractsIt) {
  if (!HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  // unzip returns 1 even for mere warnings, so 0 means it accepted the archive without complaint.
  ASSERT_EQ(RunCommand("unzip -tqq '" + Archive + "'"), 0);
  ASSERT_EQ(RunCommand("unzip -p '" + Archive + "' Test.ddd > '" + Extracted + "'"), 0);
  EXPECT_EQ(ReadExtracted(), Text);
}

}  // namespace
}  // namespace codec
