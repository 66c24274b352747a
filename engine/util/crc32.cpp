/*
 * Computes CRC-32 through look-up tables built at compile time, and CRC-32C through the SSE4.2
 * instruction or, where that is not available, the same table code. Both ways invert the running
 * value on entry and on return, so a result can be passed back in as previous to continue.
 */
#include "crc32.h"

#include <array>
#include <cstring>

#include "byte_order.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace kelmar {

namespace {

using TCrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Table k gives the CRC of a byte followed by k zero bytes, so that eight
// bytes are folded in with eight look-ups and no dependency between them.
constexpr TCrcTables MakeCrcTables(uint32_t polynomial) {
  TCrcTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // One bit a step, lowest first: n = 128 is shifted seven times down to 1, and the eighth step
    // then yields the polynomial itself.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? polynomial ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  // Each table extends the one before by a zero byte, so table 0 must be complete first.
  for (uint32_t n = 0; n < 256; ++n)
    for (size_t k = 1; k < tables.size(); ++k)
      tables[k][n] = tables[0][tables[k - 1][n] & 0xFF] ^ (tables[k - 1][n] >> 8);
  return tables;
}

constexpr TCrcTables kCrc32Tables = MakeCrcTables(0xEDB88320u);
constexpr TCrcTables kCrc32cTables = MakeCrcTables(0x82F63B78u);

uint32_t TableCrc(const TCrcTables& t, const uint8_t* p, size_t length, uint32_t previous) {
  uint32_t c = ~previous;
  for (; length >= 8; length -= 8, p += 8) {
    const uint32_t low = GetU32(p) ^ c;
    const uint32_t high = GetU32(p + 4);
    // The first byte has seven more after it in this step, hence table 7; the last has none, hence
    // table 0.
    c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][high & 0xFF] ^
        t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; length > 0; --length) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t InstructionCrc32c(const uint8_t* p, size_t length, uint32_t previous) {
  uint64_t c = ~previous;
  for (; length >= 8; length -= 8, p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);  // the instruction takes the bytes in memory order
    c = _mm_crc32_u64(c, word);
  }
  auto c32 = static_cast<uint32_t>(c);
  for (; length > 0; --length) c32 = _mm_crc32_u8(c32, *p++);
  return ~c32;
}

// Set during start-up; a call made earlier reads false and takes the table path, with the same
// result.
const bool kHasCrcInstruction = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

uint32_t Crc32(const void* data, size_t length, uint32_t previous) {
  return TableCrc(kCrc32Tables, static_cast<const uint8_t*>(data), length, previous);
}

uint32_t Crc32c(const void* data, size_t length, uint32_t previous) {
  const auto* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (kHasCrcInstruction) return InstructionCrc32c(p, length, previous);
#endif
  return TableCrc(kCrc32cTables, p, length, previous);
}

}  // namespace kelmar
