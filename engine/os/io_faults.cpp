#include "io_faults.h"

#include <mutex>

namespace kelmar {

namespace io_faults_detail {
std::atomic<bool> armed{false};
}  // namespace io_faults_detail

namespace {

struct TArmedFault {
  TIoCall Call = TIoCall::Read;
  uint32_t Remaining = 0;
  TIoFault Fault = TIoFault::IOError;
  bool Fired = false;
};

std::mutex faultLock;
TArmedFault armedFault;

}  // namespace

void ArmIoFault(TIoCall call, uint32_t nth, TIoFault fault) {
  std::lock_guard<std::mutex> guard(faultLock);
  armedFault = {call, nth, fault, false};
  io_faults_detail::armed.store(nth > 0, std::memory_order_relaxed);
}

void DisarmIoFault() {
  std::lock_guard<std::mutex> guard(faultLock);
  armedFault.Remaining = 0;
  io_faults_detail::armed.store(false, std::memory_order_relaxed);
}

bool IoFaultFired() {
  std::lock_guard<std::mutex> guard(faultLock);
  return armedFault.Fired;
}

std::optional<TIoFault> io_faults_detail::Take(TIoCall call) {
  std::lock_guard<std::mutex> guard(faultLock);
  if (armedFault.Remaining == 0 || armedFault.Call != call || --armedFault.Remaining > 0) return std::nullopt;
  armedFault.Fired = true;
  armed.store(false, std::memory_order_relaxed);
  return armedFault.Fault;
}

}  // namespace kelmar
