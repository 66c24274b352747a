/*
 * Makes a chosen file call fail on demand and passes writes, truncations and syncs on to a crash
 * recorder. Arm and FillDisk set a countdown that Take runs down, returning the fault once it is
 * due and nothing before. One mutex guards the countdown and the recorder pointer; the relaxed
 * atomics armed_ and recording_ order no other data, so whatever depends on them is checked again
 * under the lock.
 */
#include "io_faults.h"

#include "crash_recorder.h"

namespace kelmar {

void TIoFaultSwitch::Arm(TIoCall call, uint32_t nth, TIoFault fault) {
  std::lock_guard<std::mutex> guard(lock_);
  call_ = call;
  remaining_ = nth;
  fault_ = fault;
  full_ = false;
  fired_ = false;
  armed_.store(nth > 0, std::memory_order_relaxed);
}

void TIoFaultSwitch::FillDisk(uint32_t nth) {
  std::lock_guard<std::mutex> guard(lock_);
  remaining_ = nth;
  fault_ = TIoFault::NoSpace;
  full_ = true;
  fired_ = false;
  armed_.store(nth > 0, std::memory_order_relaxed);
}

// Leaves fired_ as it was, so Fired still answers for the fault just disarmed.
void TIoFaultSwitch::Disarm() {
  std::lock_guard<std::mutex> guard(lock_);
  remaining_ = 0;
  full_ = false;
  armed_.store(false, std::memory_order_relaxed);
}

bool TIoFaultSwitch::Fired() const {
  std::lock_guard<std::mutex> guard(lock_);
  return fired_;
}

std::optional<TIoFault> TIoFaultSwitch::Take(TIoCall call) {
  std::lock_guard<std::mutex> guard(lock_);
  if (full_) {
    if (call == TIoCall::Read || call == TIoCall::Lock) return std::nullopt;
    // The count stops at 1, so the disk stays full: after FillDisk(2) one call passes and every
    // later one fails until Disarm or Arm, reads and locks excepted.
    if (remaining_ > 1) {
      --remaining_;
      return std::nullopt;
    }
    fired_ = true;
    return fault_;
  }
  // Only calls of the armed kind count down, and the zero test comes first so that the unsigned
  // count cannot wrap. Arm(Read, 3, fault) lets two reads pass, fails the third, then no more.
  if (remaining_ == 0 || call_ != call || --remaining_ > 0) return std::nullopt;
  fired_ = true;
  armed_.store(false, std::memory_order_relaxed);
  return fault_;
}

// The recorder is borrowed and must outlive the recording, until StopRecording returns.
void TIoFaultSwitch::StartRecording(TCrashRecorder& recorder) {
  std::lock_guard<std::mutex> guard(lock_);
  recorder_ = &recorder;
  recording_.store(true, std::memory_order_relaxed);
}

void TIoFaultSwitch::StopRecording() {
  std::lock_guard<std::mutex> guard(lock_);
  recorder_ = nullptr;
  recording_.store(false, std::memory_order_relaxed);
}

// Under the switch's lock, so that StopRecording returns only once no call
// still reaches the recorder.
void TIoFaultSwitch::RecordWrite(int fd, uint64_t offset, const void* bytes, uint32_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  // The pointer may have been cleared while this call waited for the lock.
  if (recorder_) recorder_->NoteWrite(fd, offset, bytes, count);
}

void TIoFaultSwitch::RecordTruncate(int fd, uint64_t size) {
  std::lock_guard<std::mutex> guard(lock_);
  if (recorder_) recorder_->NoteTruncate(fd, size);
}

void TIoFaultSwitch::RecordSync(int fd) {
  std::lock_guard<std::mutex> guard(lock_);
  if (recorder_) recorder_->NoteSync(fd);
}

TIoFaultSwitch& DefaultIoFaults() {
  // Never destroyed: handlers may still run while static objects go at exit.
  static TIoFaultSwitch* const faults = new TIoFaultSwitch;
  return *faults;
}

void ArmIoFault(TIoCall call, uint32_t nth, TIoFault fault) { DefaultIoFaults().Arm(call, nth, fault); }

void FillDiskAt(uint32_t nth) { DefaultIoFaults().FillDisk(nth); }

void DisarmIoFault() { DefaultIoFaults().Disarm(); }

bool IoFaultFired() { return DefaultIoFaults().Fired(); }

}  // namespace kelmar
