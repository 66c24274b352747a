// Injected I/O failures, for tests: the file layer can be told to fail the
// Nth read, write, flush, truncation or lock call from now on, the way a full
// disk, a failing disk or a lost lock server would.
//
// Only disk files are affected. Unarmed, each call of the file layer pays one
// relaxed load of a flag. Nothing in the program arms it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace kelmar {

enum class TIoCall : uint8_t { Read, Write, Flush, Truncate, Lock };
// ShortTransfer: a read or write moves half the bytes asked for (the rest
// fails); NoSpace and IOError: the call fails before moving anything, with
// ENOSPC or EIO as the system's error.
enum class TIoFault : uint8_t { ShortTransfer, NoSpace, IOError };

// The nth call of that kind from now (1 = the next one) fails, once; every
// earlier arming is forgotten.
void ArmIoFault(TIoCall call, uint32_t nth, TIoFault fault);
void DisarmIoFault();
// Whether the armed failure has happened since ArmIoFault.
bool IoFaultFired();

namespace io_faults_detail {
extern std::atomic<bool> armed;
std::optional<TIoFault> Take(TIoCall call);
}  // namespace io_faults_detail

// The failure this call must show, if any.
inline std::optional<TIoFault> InjectedIoFault(TIoCall call) {
  if (!io_faults_detail::armed.load(std::memory_order_relaxed)) [[likely]]
    return std::nullopt;
  return io_faults_detail::Take(call);
}

}  // namespace kelmar
