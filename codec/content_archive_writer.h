// Packs a rich text into a content archive: a one-entry ZIP archive whose
// entry "Test.ddd" holds the text as a raw deflate stream at level 6 (or
// stored, when deflating would not make it smaller). The browser only reads
// such archives; the sample knowledge base and the tests make them.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace codec {

inline constexpr char kContentEntryName[] = "Test.ddd";
// Fixed parts of a content archive: local header with name (38), central
// header with name (54), end record (22).
inline constexpr std::size_t kContentArchiveOverhead = 114;

struct TDosDateTime {
  std::uint16_t Time = 0;  // hour * 2048 + minute * 32 + second / 2
  std::uint16_t Date = 0;  // (year - 1980) * 512 + month * 32 + day
};

// Local time of the moment, clamped to the years MS-DOS stamps can hold
// (1980 to 2107).
TDosDateTime DosDateTimeOf(std::chrono::system_clock::time_point Moment);

// Stamped with the moment of packing.
std::vector<std::uint8_t> MakeContentArchive(std::span<const std::uint8_t> RichText);
std::vector<std::uint8_t> MakeContentArchive(std::span<const std::uint8_t> RichText, TDosDateTime Stamp);

}  // namespace codec
