#include "crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmar {
namespace {

TEST(Crc32Test, KnownValuesAndPiecesChainToTheWhole) {
  struct Case {
    std::string Text;
    uint32_t Crc;
  };
  for (const Case& c : {Case{"", 0}, Case{"a", 0xE8B7BE43u}, Case{"123456789", 0xCBF43926u},
                        Case{"The quick brown fox jumps over the lazy dog", 0x414FA339u}}) {
    EXPECT_EQ(Crc32(c.Text.data(), c.Text.size()), c.Crc) << c.Text;
    for (size_t cut = 0; cut <= c.Text.size(); ++cut) {
      uint32_t first = Crc32(c.Text.data(), cut);
      EXPECT_EQ(Crc32(c.Text.data() + cut, c.Text.size() - cut, first), c.Crc) << c.Text << " cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace kelmar
