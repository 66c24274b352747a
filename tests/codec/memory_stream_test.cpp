/*
 * Checks that TMemoryStream keeps one position for reading and writing, and how that position
 * moves or stays when a call seeks, resizes, copies or fails. Each test builds its own streams, so
 * their order does not matter.
 */
#include "memory_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace codec {
namespace {

std::string Str(const TMemoryStream& S) { return S.ToString(); }

TEST(MemoryStream, WriteReadAndSeekKeepOnePosition) {
  TMemoryStream S;
  S.WriteBuffer("hello world", 11);
  EXPECT_EQ(S.Size(), 11u);
  EXPECT_EQ(S.Position(), 11u);

  char Buf[16] = {};
  EXPECT_EQ(S.Read(Buf, sizeof Buf), 0u) << "reading at the end gives nothing";
  EXPECT_EQ(S.Seek(-5, TSeekOrigin::soEnd), 6u);
  EXPECT_EQ(S.Read(Buf, sizeof Buf), 5u);
  EXPECT_EQ(std::string(Buf, 5), "world");

  // Writing in the middle replaces bytes and inserts none: J takes the place of h and leaves the
  // position at 1, and a seek of 4 reaches the blank at 5, which becomes the exclamation mark.
  S.SetPosition(0);
  S.WriteBuffer("J", 1);
  EXPECT_EQ(S.Seek(4, TSeekOrigin::soCurrent), 5u);
  S.WriteBuffer("!", 1);
  EXPECT_EQ(Str(S), "Jello!world");
}

TEST(MemoryStream, WritingPastTheEndZeroFillsTheGap) {
  TMemoryStream S;
  S.WriteBuffer("ab", 2);
  S.SetPosition(5);
  EXPECT_EQ(S.Size(), 2u) << "seeking alone does not grow the stream";
  S.WriteBuffer("c", 1);
  EXPECT_EQ(Str(S), std::string("ab\0\0\0c", 6));
}

TEST(MemoryStream, InvalidPositionsAndShortReadsRaise) {
  TMemoryStream S(std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_THROW(S.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  EXPECT_THROW(S.Seek(-4, TSeekOrigin::soEnd), EStreamError);
  // This value does not fit the signed 64-bit offset that Seek takes, so it has to be refused as
  // well.
  EXPECT_THROW(S.SetPosition(~0ull), EStreamError);
  EXPECT_EQ(S.Position(), 0u) << "a refused seek leaves the position";

  std::uint8_t Buf[4];
  // ReadBuffer demands all 4 bytes and raises when only 3 exist, whereas Read returns the smaller
  // count.
  EXPECT_THROW(S.ReadBuffer(Buf, 4), EStreamError);
}

TEST(MemoryStream, SetSizeTruncatesAndClampsThePosition) {
  TMemoryStream S;
  S.WriteBuffer("abcdef", 6);
  S.SetSize(3);
  EXPECT_EQ(S.Position(), 3u);
  EXPECT_EQ(Str(S), "abc");
  // Growing fills the new bytes with zeros; the cut-off d and e must not come back.
  S.SetSize(5);
  EXPECT_EQ(Str(S), std::string("abc\0\0", 5));
  S.Clear();
  EXPECT_EQ(S.Size(), 0u);
  EXPECT_EQ(S.Position(), 0u);
}

TEST(MemoryStream, CopyFrom) {
  TMemoryStream Source(std::vector<std::uint8_t>{'0', '1', '2', '3', '4', '5'});
  Source.SetPosition(4);

  TMemoryStream Whole;
  // Without a count the source position, here 4, is ignored. With a count, copying starts at the
  // current position.
  EXPECT_EQ(Whole.CopyFrom(Source), 6u) << "the whole source, from its beginning";
  EXPECT_EQ(Str(Whole), "012345");

  TMemoryStream Part;
  Source.SetPosition(2);
  EXPECT_EQ(Part.CopyFrom(Source, 3), 3u);
  EXPECT_EQ(Str(Part), "234");
  EXPECT_EQ(Source.Position(), 5u);

  // The source stands at 5 of 6 bytes, so the exact count of 2 cannot be met.
  EXPECT_THROW(Part.CopyFrom(Source, 2), EStreamError) << "only one byte is left";
}

TEST(MemoryStream, LoadFromBytesRewinds) {
  TMemoryStream S;
  S.WriteBuffer("old content", 11);
  const std::uint8_t New[] = {'n', 'e', 'w'};
  S.LoadFromBytes(New);
  EXPECT_EQ(S.Position(), 0u);
  EXPECT_EQ(Str(S), "new");
}

}  // namespace
}  // namespace codec
