// CRC-32 (the reflected polynomial 0xEDB88320, as in zip and PNG) and
// CRC-32C (the reflected Castagnoli polynomial 0x82F63B78), for the
// checksums of the engine's own files. CRC-32 is table driven, eight bytes a
// step; CRC-32C uses the processor's instruction where there is one, which
// makes it the one for large amounts of bytes (the undo journal's).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmar {

// The CRC of length bytes at data, continuing from previous: the CRC of
// several pieces is that of their concatenation when each call is given the
// result of the one before (start with 0).
uint32_t Crc32(const void* data, size_t length, uint32_t previous = 0);
uint32_t Crc32c(const void* data, size_t length, uint32_t previous = 0);

}  // namespace kelmar
