// One stress worker: a process with its own table object on the shared table,
// doing random inserts, updates, deletes, locates, range walks and filtered
// walks until its deadline, and logging every commit once it has returned.
//
// Its counters live in a file mapped shared (one TWorkerStats per slot), so
// that what a killed worker counted survives it.
#pragma once

#include <cstdint>
#include <string>

namespace stress {

enum TOperation { opInsert, opUpdate, opDelete, opLocate, opRange, opFilter, opCount };

struct TWorkerStats {
  uint64_t Attempted[opCount];
  uint64_t Committed;  // inserts, updates and deletes that returned
  uint64_t LockRetries;
  uint64_t RecordLocked;  // 10258
  uint64_t LockFailure;   // 10249
  uint64_t OtherErrors;   // any other engine error
  uint64_t OpenRetries;   // opens refused, tried again
  uint64_t TornReads;     // rows read that were not whole
  // The first few codes of OtherErrors with their counts.
  struct {
    uint16_t Code;
    uint64_t Count;
  } Codes[8];
  char LastProblem[160];
};

struct TWorkerOptions {
  std::string Folder;
  std::string StatsPath;
  int Slot = 0;
  int Incarnation = 0;
  int Processes = 1;
  int64_t DeadlineMs = 0;  // steady clock since the epoch of CLOCK_MONOTONIC
  uint64_t Seed = 1;
};

int64_t MonotonicMs();

// The worker's main; returns the process exit code.
int RunWorker(const TWorkerOptions& options);

}  // namespace stress
