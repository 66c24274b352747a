#include "io_faults.h"

namespace kelmar {

void TIoFaultSwitch::Arm(TIoCall call, uint32_t nth, TIoFault fault) {
  std::lock_guard<std::mutex> guard(lock_);
  call_ = call;
  remaining_ = nth;
  fault_ = fault;
  fired_ = false;
  armed_.store(nth > 0, std::memory_order_relaxed);
}

void TIoFaultSwitch::Disarm() {
  std::lock_guard<std::mutex> guard(lock_);
  remaining_ = 0;
  armed_.store(false, std::memory_order_relaxed);
}

bool TIoFaultSwitch::Fired() const {
  std::lock_guard<std::mutex> guard(lock_);
  return fired_;
}

std::optional<TIoFault> TIoFaultSwitch::Take(TIoCall call) {
  std::lock_guard<std::mutex> guard(lock_);
  if (remaining_ == 0 || call_ != call || --remaining_ > 0) return std::nullopt;
  fired_ = true;
  armed_.store(false, std::memory_order_relaxed);
  return fault_;
}

TIoFaultSwitch& DefaultIoFaults() {
  // Never destroyed: handlers may still run while static objects go at exit.
  static TIoFaultSwitch* const faults = new TIoFaultSwitch;
  return *faults;
}

void ArmIoFault(TIoCall call, uint32_t nth, TIoFault fault) { DefaultIoFaults().Arm(call, nth, fault); }

void DisarmIoFault() { DefaultIoFaults().Disarm(); }

bool IoFaultFired() { return DefaultIoFaults().Fired(); }

}  // namespace kelmar
