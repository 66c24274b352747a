#include "scrambler.h"

#include <atomic>

namespace kelmar {

namespace {

// The seeds are part of the table format: every program that shares encrypted
// tables with this one must use these same values, or it reads garbage.
constexpr TScrambleSeeds kDefaultHeaderTextSeeds{0x5A, 0xC3};
constexpr TScrambleSeeds kDefaultDataSeeds{0x3E, 0x91};

constexpr uint32_t Pack(TScrambleSeeds headerText, TScrambleSeeds data) {
  return uint32_t{headerText.A} | uint32_t{headerText.B} << 8 | uint32_t{data.A} << 16 | uint32_t{data.B} << 24;
}

// Both pairs in one word, so that a reader never sees half of a change.
std::atomic<uint32_t> seeds{Pack(kDefaultHeaderTextSeeds, kDefaultDataSeeds)};

}  // namespace

void ScrambleBytes(uint8_t* buffer, size_t length, uint8_t seedA, uint8_t seedB) {
  const size_t count = length & 0xFFFF;
  uint8_t a = seedA;
  uint8_t b = seedB;
  for (size_t i = 0; i < count; ++i) {
    buffer[i] = static_cast<uint8_t>(buffer[i] ^ a ^ b);
    ++a;
    --b;
  }
}

TScrambleSeeds HeaderTextSeeds() {
  uint32_t v = seeds.load();
  return TScrambleSeeds{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

TScrambleSeeds DataSeeds() {
  uint32_t v = seeds.load();
  return TScrambleSeeds{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

void SetScrambleSeeds(TScrambleSeeds headerText, TScrambleSeeds data) { seeds.store(Pack(headerText, data)); }

}  // namespace kelmar
