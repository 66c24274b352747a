// Topic contents for the display tests: rich text of an exact size and
// content archives, sound or with checksums that no longer fit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app_test {

using Bytes = std::vector<std::uint8_t>;

// A rich text of exactly size bytes whose text begins with words.
inline Bytes RichText(size_t size, const std::string& words) {
  std::string s = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 " + words;
  for (int n = 0; s.size() + 1 < size; ++n) s += n % 7 ? " filler" : "\\par ";
  s.resize(size - 1);
  s += '}';
  return Bytes(s.begin(), s.end());
}

// The archive's stored checksums no longer fit its entry.
inline Bytes WithWrongChecksum(Bytes archive) {
  archive[14] ^= 0xFF;  // local header
  for (size_t i = 0; i + 4 <= archive.size(); ++i)
    if (archive[i] == 0x50 && archive[i + 1] == 0x4B && archive[i + 2] == 1 && archive[i + 3] == 2)
      archive[i + 16] ^= 0xFF;  // central header
  return archive;
}

}  // namespace app_test
