// The random source for the byte of a read lock.
#pragma once

#include <cstdint>

namespace kelmar {

// Uniform in 0..65534 with 0 taken as 1, so 1..65534 with 1 twice as likely.
// Seeded from the clock when the engine is loaded; safe from any thread.
uint16_t RandomLockOffset();

}  // namespace kelmar
