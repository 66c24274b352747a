/*
 * Checks that ScrambleBytes XORs a buffer with two running bytes, one stepping up and one down
 * from the given seeds, so that a second pass with the same seeds restores it. Long buffers come
 * from Sample and are compared with an untouched copy. The seed pairs are state shared between
 * tests.
 */
#include "scrambler.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace kelmar {
namespace {

std::vector<uint8_t> Sample(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), uint8_t{7});
  return bytes;
}

TEST(ScramblerTest, RunningBytesStepUpAndDown) {
  uint8_t bytes[4] = {0, 0, 0, 0xFF};
  ScrambleBytes(bytes, 4, 0xFE, 0x01);
  // A: FE FF 00 01, B: 01 00 FF FE
  EXPECT_EQ(bytes[0], 0xFE ^ 0x01);
  EXPECT_EQ(bytes[1], 0xFF ^ 0x00);
  EXPECT_EQ(bytes[2], 0x00 ^ 0xFF);
  EXPECT_EQ(bytes[3], 0xFF ^ 0x01 ^ 0xFE);
}

TEST(ScramblerTest, TwiceRestores) {
  const auto original = Sample(1000);
  auto bytes = original;
  ScrambleBytes(bytes.data(), bytes.size(), 0x3E, 0x91);
  EXPECT_NE(bytes, original);
  ScrambleBytes(bytes.data(), bytes.size(), 0x3E, 0x91);
  EXPECT_EQ(bytes, original);
}

TEST(ScramblerTest, LengthIsTakenModulo65536) {
  // 70000 modulo 65536 is 4464, so bytes from index 4464 on must stay untouched.
  const auto original = Sample(70000);
  auto bytes = original;
  ScrambleBytes(bytes.data(), bytes.size(), 0x12, 0x34);
  size_t changed = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != original[i]) changed = i + 1;
  EXPECT_LE(changed, 4464u);
  // Where both running bytes are equal the XOR changes nothing, hence a range and not an exact
  // end.
  EXPECT_GT(changed, 4400u);
  EXPECT_TRUE(std::equal(bytes.begin() + 4464, bytes.end(), original.begin() + 4464));
}

TEST(ScramblerTest, SeedPairsAreDistinctAndSettable) {
  const TScrambleSeeds header = HeaderTextSeeds();
  const TScrambleSeeds data = DataSeeds();
  EXPECT_FALSE(header.A == data.A && header.B == data.B);
  SetScrambleSeeds({1, 2}, {3, 4});
  EXPECT_EQ(HeaderTextSeeds().A, 1);
  EXPECT_EQ(HeaderTextSeeds().B, 2);
  EXPECT_EQ(DataSeeds().A, 3);
  EXPECT_EQ(DataSeeds().B, 4);
  // Puts the earlier pairs back for whatever runs next in this process.
  SetScrambleSeeds(header, data);
}

}  // namespace
}  // namespace kelmar
