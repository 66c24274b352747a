#include "random.h"

#include <atomic>
#include <chrono>

namespace kelmar {

namespace {

// A counter stepped by an odd constant and mixed (the splitmix sequence):
// one atomic add per draw, so threads share it without a mutex.
std::atomic<uint64_t>& State() {
  static std::atomic<uint64_t> state{
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())};
  return state;
}

// Seed at load rather than on the first lock.
[[maybe_unused]] const bool seededAtLoad = (State(), true);

uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

uint16_t RandomLockOffset() {
  const uint64_t draw = Mix(State().fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed));
  // 0..65534 from the high 32 bits by multiplication, no division per lock.
  const auto r = static_cast<uint32_t>(((draw >> 32) * 65535u) >> 32);
  return static_cast<uint16_t>(r == 0 ? 1 : r);
}

}  // namespace kelmar
