/*
 * Checks Crc32 and Crc32c against known values, against a bitwise reference, and for chaining,
 * where the result of one piece is passed as the start value of the next.
 */
#include "crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmar {
namespace {

TEST(Crc32Test, KnownValuesAndPiecesChainToTheWhole) {
  struct Case {
    std::string Text;
    uint32_t Crc, Crc32c;
  };
  for (const Case& c :
       {Case{"", 0, 0}, Case{"a", 0xE8B7BE43u, 0xC1D04330u}, Case{"123456789", 0xCBF43926u, 0xE3069283u},
        Case{"The quick brown fox jumps over the lazy dog", 0x414FA339u, 0x22620404u}}) {
    EXPECT_EQ(Crc32(c.Text.data(), c.Text.size()), c.Crc) << c.Text;
    EXPECT_EQ(Crc32c(c.Text.data(), c.Text.size()), c.Crc32c) << c.Text;
    // Cuts at 0 and at the full size are included, so an empty first or last piece must leave the
    // result unchanged.
    for (size_t cut = 0; cut <= c.Text.size(); ++cut) {
      uint32_t first = Crc32(c.Text.data(), cut);
      EXPECT_EQ(Crc32(c.Text.data() + cut, c.Text.size() - cut, first), c.Crc) << c.Text << " cut at " << cut;
      first = Crc32c(c.Text.data(), cut);
      EXPECT_EQ(Crc32c(c.Text.data() + cut, c.Text.size() - cut, first), c.Crc32c) << c.Text << " cut at " << cut;
    }
  }
}

// Against the bit-by-bit definition, over lengths that exercise every tail.
TEST(Crc32Test, AgreesWithTheDefinitionAtEveryLength) {
  auto definition = [](const std::string& bytes, uint32_t polynomial) {
    // The register starts as all ones and is inverted at the end. Bits leave at the low end, which
    // is why the polynomials are given in reflected form.
    uint32_t c = ~0u;
    for (unsigned char byte : bytes) {
      c ^= byte;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? polynomial ^ (c >> 1) : c >> 1;
    }
    return ~c;
  };
  std::string bytes;
  for (size_t length = 0; length < 70; ++length) {
    EXPECT_EQ(Crc32(bytes.data(), bytes.size()), definition(bytes, 0xEDB88320u)) << length;
    EXPECT_EQ(Crc32c(bytes.data(), bytes.size()), definition(bytes, 0x82F63B78u)) << length;
    // Appended after the checks, so the empty text is tested first.
    bytes.push_back(static_cast<char>(length * 37 + 11));
  }
}

}  // namespace
}  // namespace kelmar
