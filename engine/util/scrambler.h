// The byte scrambler of encrypted tables, and its two seed pairs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmar {

struct TScrambleSeeds {
  uint8_t A;
  uint8_t B;
};

// byte ^= A ^ B, then A += 1, B -= 1, for each byte. The length is a 16-bit
// count: only length modulo 65536 bytes pass through. Applying it twice with
// the same seeds restores the data.
void ScrambleBytes(uint8_t* buffer, size_t length, uint8_t seedA, uint8_t seedB);

// The pair for a table header's stored password and description, and the pair
// for field descriptors and records. Every program sharing encrypted tables
// must use the same values; an embedding program may set others before it
// opens any table.
TScrambleSeeds HeaderTextSeeds();
TScrambleSeeds DataSeeds();
void SetScrambleSeeds(TScrambleSeeds headerText, TScrambleSeeds data);

}  // namespace kelmar
