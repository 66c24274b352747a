// The value of a topic's Content field: null, plain rich text, or a content
// archive that holds the rich text as the entry "Test.ddd".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace codec {

class TContentUnZip;

// "PK" 3 4 and the low byte of version-needed 20.
inline constexpr std::array<std::uint8_t, 5> kContentArchiveSignature = {0x50, 0x4B, 0x03, 0x04, 0x14};

enum class TContentForm { cfNull, cfPlainRichText, cfArchive };

// True when the blob's first five bytes are the archive signature; a shorter
// blob never is.
bool HasArchiveSignature(std::span<const std::uint8_t> Blob);

TContentForm ClassifyContentBlob(bool IsNull, std::span<const std::uint8_t> Blob);

// The browser's unpacking sequence on one component: attach a memory stream
// holding Blob, extract "Test.ddd", reset (also when extraction fails). The
// rich text, or nothing when no entry with a matching CRC was found. Failures
// of the archive propagate as EContentZipError.
std::optional<std::vector<std::uint8_t>> UnpackContentArchive(TContentUnZip& Zipper,
                                                              std::span<const std::uint8_t> Blob);

}  // namespace codec
