// The multi-user lock protocol of a table, built on TFileHandler::LockBytes.
//
// All locks sit at the top of the 31-bit range, far beyond any data, and are
// owned by the open handle: two table objects of one process exclude each
// other exactly like two processes. The lock call never waits; the retry
// policies below do.
//
//   data file         record N (N >= 1)   0x7FFFFFFE - N, 1 byte
//                     update semaphore    0x7FFFFFFF, 1 byte
//   index, BLOB file  read lock           0x7FFFFFFF - r, r random in 1..65534
//                     write lock          0x7FFF0000, 0xFFFF bytes
//
// The write lock covers every read-lock byte, so a writer gets in only when no
// reader holds one and a reader fails while a writer holds the range.
//
// The update semaphore and the BLOB file's read and write locks belong to the
// full order of a bracket: a writer takes the semaphore, the index write lock,
// then the BLOB write lock; a reader the index read lock, then the BLOB read
// lock. Every reader and writer takes the index lock inside its bracket, so
// no program ever holds the semaphore or a BLOB lock without it, and the
// other three exclude nothing the index lock does not. A table object here
// takes the index lock alone: a program that still takes the full order is
// kept out by it, and keeps this one out, exactly as before, and each bracket
// makes two to four lock calls fewer.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "file_handler.h"

namespace kelmar {

// Taken first in the full order of a write bracket (see above).
constexpr uint32_t kUpdateSemaphoreOffset = 0x7FFFFFFF;
constexpr uint32_t kReadLockBase = 0x7FFFFFFF;
constexpr uint32_t kWriteLockOffset = 0x7FFF0000;
constexpr uint32_t kWriteLockLength = 0xFFFF;
// Covers the record locks of records 1 to 100000001; reserved, never taken.
constexpr uint32_t kWholeTableLockOffset = 2047483645;
constexpr uint32_t kWholeTableLockLength = 100000001;
// Attempts of the read and write locks, 3 ms apart.
constexpr int kLockAttempts = 8193;
constexpr int kLockRetryWaitMs = 3;

constexpr uint32_t RecordLockOffset(uint32_t record) { return 0x7FFFFFFE - record; }

// Waits until more than ms milliseconds have passed on the tick counter.
void WaitMilliseconds(uint32_t ms);

// How many lock attempts of this process failed and were tried again, over
// every kind of lock: a measure of contention for load tests and diagnostics.
uint64_t LockRetryTotal();

// One try per attempt, waitMs apart: retryCount + 1 attempts in all.
bool LockRecordByte(TFileHandler& data, uint32_t record, uint32_t retryCount, uint32_t waitMs);
bool UnlockRecordByte(TFileHandler& data, uint32_t record);
// On success *offset holds the byte taken, for the matching release.
bool AcquireReadLock(TFileHandler& file, uint32_t* offset);
bool ReleaseReadLock(TFileHandler& file, uint32_t offset);
bool AcquireWriteLock(TFileHandler& file);
bool ReleaseWriteLock(TFileHandler& file);

struct TLockSettings {
  uint32_t LockRetryCount = 15;
  uint32_t LockWaitTime = 100;  // milliseconds
  bool StrictChangeDetection = false;
};

// The composite locks of one table object over its data and index file (the
// record locks on the first, the read and write brackets on the second).
// Every operation is idempotent: taking a lock already held does nothing. On
// an exclusive or forced read-only table nothing is ever locked.
class TTableLocks {
 public:
  TTableLocks(TFileHandler& data, TFileHandler& index);

  TLockSettings Settings;
  // Runs once the read or write locks are held; returns whether caches were refreshed.
  std::function<bool()> OnCheckForChanges;
  // The current record number, 0 for none.
  std::function<uint32_t()> OnCurrentRecord;

  bool BeginRead();
  void EndRead();
  bool BeginWrite();
  void EndWrite();
  // Runs step under the write lock: at once when it is held (or nothing is
  // ever locked); from inside a read, the read lock is let go, the write
  // lock taken for the step, and the read lock taken again.
  void RunWithWriteLock(const std::function<void()>& step);
  // record 0 = the current record.
  void LockRecord(uint32_t record);
  void UnlockRecord(uint32_t record);
  void UnlockAllRecords();

  bool HoldsRead() const { return readHeld_; }
  bool HoldsWrite() const { return writeHeld_; }
  bool IsRecordLocked(uint32_t record) const;
  const std::vector<uint32_t>& LockedRecords() const { return lockedRecords_; }

 private:
  bool Bypassed() const;
  bool CheckForChanges();
  // CheckForChanges after a Begin took its lock; release undoes the Begin when it fails.
  bool CheckedAfterLocking(const std::function<void()>& release);
  [[noreturn]] void Fail(uint16_t code) const;
  uint32_t ResolveRecord(uint32_t record, uint16_t missingCode) const;

  TFileHandler& data_;
  TFileHandler& index_;
  bool readHeld_ = false;
  bool writeHeld_ = false;
  uint32_t readOffset_ = 0;
  std::vector<uint32_t> lockedRecords_;
};

}  // namespace kelmar
