/*
 * Packs the process-wide double-byte setting into one atomic byte, so a reader gets both flags
 * from the same store, and classifies lead bytes for whatever setting the caller passes in.
 */
#include "multibyte_locale.h"

#include <atomic>

namespace kelmar {

namespace {

constexpr uint8_t kFarEastBit = 1;
constexpr uint8_t kJapaneseBit = 2;
std::atomic<uint8_t> systemLocale{0};

}  // namespace

TMultiByteLocale SystemMultiByteLocale() {
  uint8_t bits = systemLocale.load(std::memory_order_relaxed);
  return TMultiByteLocale{(bits & kFarEastBit) != 0, (bits & kJapaneseBit) != 0};
}

void SetSystemMultiByteLocale(TMultiByteLocale locale) {
  uint8_t bits = static_cast<uint8_t>((locale.FarEast ? kFarEastBit : 0) | (locale.Japanese ? kJapaneseBit : 0));
  systemLocale.store(bits, std::memory_order_relaxed);
}

bool IsLeadByte(uint8_t c, TMultiByteLocale locale) {
  // Japanese without FarEast counts as single-byte.
  if (!locale.FarEast) return false;
  if (locale.Japanese) return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
  return c >= 0x81 && c <= 0xFE;
}

}  // namespace kelmar
