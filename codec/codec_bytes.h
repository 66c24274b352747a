// Little-endian field access for ZIP records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codec {

// Reads P[0] and P[1] unchecked, so the caller must guarantee two bytes; 50 4B gives 0x4B50.
inline std::uint16_t GetLE16(const std::uint8_t* P) { return static_cast<std::uint16_t>(P[0] | (P[1] << 8)); }

// Needs four readable bytes at P.
inline std::uint32_t GetLE32(const std::uint8_t* P) {
  // Each byte is widened before shifting, since P[3] << 24 as a plain int would reach the sign bit
  // from 0x80 up.
  return static_cast<std::uint32_t>(P[0]) | (static_cast<std::uint32_t>(P[1]) << 8) |
         (static_cast<std::uint32_t>(P[2]) << 16) | (static_cast<std::uint32_t>(P[3]) << 24);
}

inline void PutLE16(std::vector<std::uint8_t>& Out, std::uint16_t V) {
  Out.push_back(static_cast<std::uint8_t>(V));
  Out.push_back(static_cast<std::uint8_t>(V >> 8));
}

inline void PutLE32(std::vector<std::uint8_t>& Out, std::uint32_t V) {
  for (int I = 0; I < 4; ++I) Out.push_back(static_cast<std::uint8_t>(V >> (8 * I)));
}

// PutLE32 writes this as 50 4B 03 04.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kEndCentralSignature = 0x06054B50;

// Sizes without the variable fields; an 8-byte name makes this 38.
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndCentralSize = 22;

}  // namespace codec
