// Whether filter texts are read as double-byte text. Linux has no system code
// page to tell, so this is a process-wide setting, single-byte unless the
// program says otherwise; each parser may also be given its own.
#pragma once

#include <cstdint>

namespace kelmar {

struct TMultiByteLocale {
  bool FarEast = false;   // the system's locale uses a double-byte code page
  bool Japanese = false;  // its primary language is Japanese (with FarEast)
  bool operator==(const TMultiByteLocale&) const = default;
};

TMultiByteLocale SystemMultiByteLocale();
void SetSystemMultiByteLocale(TMultiByteLocale locale);

// A byte that starts a two-byte character: 0x81..0x9F and 0xE0..0xFC for
// Japanese, 0x81..0xFE for the other far-east code pages; none when single-byte.
bool IsLeadByte(uint8_t c, TMultiByteLocale locale);

}  // namespace kelmar
