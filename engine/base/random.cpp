/*
 * Draws the offsets from one generator shared by the process and guarded by its mutex, seeded from
 * the clock.
 */
#include "random.h"

#include <chrono>
#include <mutex>
#include <random>

namespace kelmar {

namespace {

struct LockRandom {
  std::mutex mutex;
  std::minstd_rand generator{
      static_cast<std::minstd_rand::result_type>(
          std::chrono::system_clock::now().time_since_epoch().count())};
  std::uniform_int_distribution<uint32_t> distribution{0, 65534};
};

LockRandom& Random() {
  static LockRandom random;
  return random;
}

// Seed at load rather than on the first lock.
[[maybe_unused]] const bool seededAtLoad = (Random(), true);

}  // namespace

uint16_t RandomLockOffset() {
  LockRandom& random = Random();
  std::lock_guard<std::mutex> guard(random.mutex);
  uint32_t r = random.distribution(random.generator);
  // The range 0..65534 with 0 turned into 1 gives 1..65534, so 1 comes up twice as often.
  return static_cast<uint16_t>(r == 0 ? 1 : r);
}

}  // namespace kelmar
