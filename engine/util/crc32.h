// CRC-32 (the reflected polynomial 0xEDB88320, as in zip and PNG), for the
// checksums of the engine's own files. Table driven, one byte a step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmar {

// The CRC of length bytes at data, continuing from previous: the CRC of
// several pieces is that of their concatenation when each call is given the
// result of the one before (start with 0).
uint32_t Crc32(const void* data, size_t length, uint32_t previous = 0);

}  // namespace kelmar
