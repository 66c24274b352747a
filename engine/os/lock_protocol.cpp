#include "lock_protocol.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "errors.h"
#include "random.h"

namespace kelmar {

namespace {

std::atomic<uint64_t> retryTotal{0};

// Repeats attempt until it succeeds or attempts run out, waiting between tries.
template <typename Attempt>
bool Retry(int attempts, uint32_t waitMs, Attempt attempt) {
  for (int i = 0; i < attempts; ++i) {
    if (attempt()) return true;
    if (i + 1 < attempts) {
      retryTotal.fetch_add(1, std::memory_order_relaxed);
      WaitMilliseconds(waitMs);
    }
  }
  return false;
}

// A release that fails is tried again: a lock left behind would shut every
// other program out until this one closes the table, and a change it ended
// has already been written.
constexpr int kReleaseAttempts = 3;

bool Release(TFileHandler& file, uint32_t offset, uint32_t length) {
  return Retry(kReleaseAttempts, kLockRetryWaitMs, [&] { return file.LockBytes(offset, length, false); });
}

}  // namespace

uint64_t LockRetryTotal() { return retryTotal.load(std::memory_order_relaxed); }

void WaitMilliseconds(uint32_t ms) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto limit = std::chrono::milliseconds(ms);
  // One sleep to just past the limit instead of spinning or waking in
  // slices: each wake-up is a system call. A sleep that ends early (a
  // signal) is made again.
  while (Clock::now() - start <= limit) std::this_thread::sleep_until(start + limit + std::chrono::microseconds(1));
}

bool LockRecordByte(TFileHandler& data, uint32_t record, uint32_t retryCount, uint32_t waitMs) {
  const int attempts = static_cast<int>(std::min<uint32_t>(retryCount, 1u << 30)) + 1;
  return Retry(attempts, waitMs, [&] { return data.LockBytes(RecordLockOffset(record), 1, true); });
}

bool UnlockRecordByte(TFileHandler& data, uint32_t record) { return Release(data, RecordLockOffset(record), 1); }

bool AcquireReadLock(TFileHandler& file, uint32_t* offset) {
  // A reader whose byte another reader holds tries again on a new random byte.
  return Retry(kLockAttempts, kLockRetryWaitMs, [&] {
    uint32_t candidate = kReadLockBase - RandomLockOffset();
    if (!file.LockBytes(candidate, 1, true)) return false;
    *offset = candidate;
    return true;
  });
}

bool ReleaseReadLock(TFileHandler& file, uint32_t offset) { return Release(file, offset, 1); }

bool AcquireWriteLock(TFileHandler& file) {
  return Retry(kLockAttempts, kLockRetryWaitMs,
               [&] { return file.LockBytes(kWriteLockOffset, kWriteLockLength, true); });
}

bool ReleaseWriteLock(TFileHandler& file) { return Release(file, kWriteLockOffset, kWriteLockLength); }

TTableLocks::TTableLocks(TFileHandler& data, TFileHandler& index) : data_(data), index_(index) {}

bool TTableLocks::Bypassed() const { return data_.Exclusive() || data_.ForcedReadOnly(); }

bool TTableLocks::CheckForChanges() { return OnCheckForChanges ? OnCheckForChanges() : false; }

void TTableLocks::Fail(uint16_t code) const { RaiseEngineError(code, data_.FileName()); }

// A look that fails (a rollback it must finish refused by a full disk)
// lets go of the lock just taken: the caller's bracket has not begun, and
// no end of it will come.
bool TTableLocks::CheckedAfterLocking(const std::function<void()>& release) {
  try {
    return CheckForChanges();
  } catch (...) {
    try {
      release();
    } catch (...) {
    }
    throw;
  }
}

bool TTableLocks::BeginRead() {
  if (Bypassed() || readHeld_ || writeHeld_) return false;
  if (!AcquireReadLock(index_, &readOffset_)) Fail(errLockFailure);
  readHeld_ = true;
  return CheckedAfterLocking([this] { EndRead(); });
}

void TTableLocks::EndRead() {
  if (!readHeld_ || Bypassed()) return;
  if (!ReleaseReadLock(index_, readOffset_)) Fail(errLockFailure);
  readHeld_ = false;
}

bool TTableLocks::BeginWrite() {
  if (Bypassed() || writeHeld_) return false;
  if (!AcquireWriteLock(index_)) Fail(errLockFailure);
  writeHeld_ = true;
  return CheckedAfterLocking([this] { EndWrite(); });
}

void TTableLocks::EndWrite() {
  if (!writeHeld_ || Bypassed()) return;
  if (!ReleaseWriteLock(index_)) Fail(errLockFailure);
  writeHeld_ = false;
}

void TTableLocks::RunWithWriteLock(const std::function<void()>& step) {
  if (Bypassed() || writeHeld_) {
    step();
    return;
  }
  const bool reading = readHeld_;
  if (reading) EndRead();
  auto retakeRead = [&] {
    if (reading && !readHeld_) {
      if (!AcquireReadLock(index_, &readOffset_)) Fail(errLockFailure);
      readHeld_ = true;
    }
  };
  if (!AcquireWriteLock(index_)) {
    retakeRead();
    Fail(errLockFailure);
  }
  try {
    step();
  } catch (...) {
    ReleaseWriteLock(index_);
    try {
      retakeRead();
    } catch (...) {
    }
    throw;
  }
  if (!ReleaseWriteLock(index_)) Fail(errLockFailure);
  retakeRead();
}

uint32_t TTableLocks::ResolveRecord(uint32_t record, uint16_t missingCode) const {
  if (record != 0) return record;
  uint32_t current = OnCurrentRecord ? OnCurrentRecord() : 0;
  if (current == 0) Fail(missingCode);
  return current;
}

bool TTableLocks::IsRecordLocked(uint32_t record) const {
  return std::find(lockedRecords_.begin(), lockedRecords_.end(), record) != lockedRecords_.end();
}

void TTableLocks::LockRecord(uint32_t record) {
  if (Bypassed()) return;
  if (!Settings.StrictChangeDetection) BeginRead();  // the caller ends it
  record = ResolveRecord(record, errRecordLocked);
  if (IsRecordLocked(record)) return;
  if (!LockRecordByte(data_, record, Settings.LockRetryCount, Settings.LockWaitTime)) Fail(errRecordLocked);
  lockedRecords_.push_back(record);
}

void TTableLocks::UnlockRecord(uint32_t record) {
  if (Bypassed()) return;
  record = ResolveRecord(record, errCannotUnlock);
  auto it = std::find(lockedRecords_.begin(), lockedRecords_.end(), record);
  if (it == lockedRecords_.end()) return;
  if (!UnlockRecordByte(data_, record)) Fail(errCannotUnlock);
  lockedRecords_.erase(it);
}

void TTableLocks::UnlockAllRecords() {
  while (!lockedRecords_.empty()) UnlockRecord(lockedRecords_.back());
}

}  // namespace kelmar
