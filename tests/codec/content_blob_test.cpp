/*
 * Checks how a stored value is told apart as null, plain rich text or archive, and how an archive
 * is unpacked. ClassifyContentBlob looks only at the null flag and the leading bytes, so a value
 * it calls an archive can still fail in UnpackContentArchive. The unpacking tests cover both kinds
 * of failure, an exception and an empty result, and check that the TContentZip is reset after
 * each.
 */
#include "content_blob.h"

#include <gtest/gtest.h>

#include "content_archive_writer.h"
#include "content_zip.h"
#include "test_archives.h"

namespace codec {
namespace {

using test::Bytes;
using test::ToBytes;

TEST(ContentBlob, FormIsTakenFromExactlyFiveBytes) {
  Bytes FromOtherTool = test::ReadDataFile("python_zipfile.zip");
  Bytes Version10 = FromOtherTool;
  // The fifth signature byte is the low byte of this field. Only 20 (0x14) matches, so a valid ZIP
  // file marked 10 counts as plain rich text.
  Version10[4] = 10;  // version needed to extract of the first local header
  struct {
    const char* What;
    bool IsNull;
    Bytes Blob;
    TContentForm Form;
  } Cases[] = {
      {"null, whatever the bytes", true, ToBytes("{\\rtf1}"), TContentForm::cfNull},
      {"empty value", false, {}, TContentForm::cfPlainRichText},
      {"rich text", false, ToBytes("{\\rtf1\\ansi hello}"), TContentForm::cfPlainRichText},
      {"four signature bytes", false, {0x50, 0x4B, 0x03, 0x04}, TContentForm::cfPlainRichText},
      {"five signature bytes", false, {0x50, 0x4B, 0x03, 0x04, 0x14}, TContentForm::cfArchive},
      {"version 2.1", false, {0x50, 0x4B, 0x03, 0x04, 0x15, 0x00}, TContentForm::cfPlainRichText},
      {"other tool, version 20", false, FromOtherTool, TContentForm::cfArchive},
      {"other tool, version 10", false, Version10, TContentForm::cfPlainRichText},
      {"content archive", false, MakeContentArchive(test::SampleRichText(2000)), TContentForm::cfArchive},
  };
  for (const auto& C : Cases) EXPECT_EQ(ClassifyContentBlob(C.IsNull, C.Blob), C.Form) << C.What;
}

TEST(ContentBlob, FiveSignatureBytesAloneFailAsIncomplete) {
  TContentZip Zipper;
  // Just enough to be classified as an archive, but with no end record for the reader to find.
  const Bytes Blob(kContentArchiveSignature.begin(), kContentArchiveSignature.end());
  try {
    UnpackContentArchive(Zipper, Blob);
    FAIL() << "no error";
  } catch (const EContentZipError& E) {
    EXPECT_STREQ(E.what(), "Incomplete Zip File");
  }
  // The component must let go of the stream even when unpacking ends in an exception.
  EXPECT_EQ(Zipper.ArchiveStream(), nullptr);
  EXPECT_FALSE(Zipper.Busy());
}

TEST(ContentBlob, UnpackReturnsTheTextAndLeavesTheComponentReset) {
  TContentZip Zipper;
  const Bytes Text = test::SampleRichText(5000);
  Bytes Blob = MakeContentArchive(Text);

  auto Unpacked = UnpackContentArchive(Zipper, Blob);
  ASSERT_TRUE(Unpacked.has_value());
  EXPECT_EQ(*Unpacked, Text);
  EXPECT_EQ(Zipper.ArchiveStream(), nullptr);
  EXPECT_TRUE(Zipper.Directory().empty());

  // The data starts at 38, so this changes its third byte and leaves the headers whole. Such
  // damage gives an empty result, not the exception a cut-off archive raises. Using the same
  // Zipper again also shows that the first call left it ready for another.
  Blob[40] ^= 0x55;  // inside the deflate data
  EXPECT_FALSE(UnpackContentArchive(Zipper, Blob).has_value());
  EXPECT_EQ(Zipper.ArchiveStream(), nullptr);
}

}  // namespace
}  // namespace codec
