// kbtool backup: a consistent copy of a table that other programs may have
// open and be changing.
//
// A plain copy of the files while a writer runs mixes halves of changes. The
// backup opens the files read-only and shared, takes the table's read lock
// (the one every writer's bracket excludes) and copies each file byte for
// byte under it, so the copies hold the state between two changes. The
// copies are synced once the lock is released.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kbtool {

// The backup was not made because of its destination.
class EBackupRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writing or syncing a copy failed; the copies not yet complete are removed.
class EBackupWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The table cannot be read: missing, held exclusively by another program, a
// memory table, or no read lock granted.
class EBackupUnreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TBackupCopy {
  std::string Source, Destination;
  uint64_t Bytes = 0;
};

struct TBackupReport {
  std::vector<TBackupCopy> Copies;
  // Files of the destination's name that the table does not have (with
  // force), removed so that the copy is not read together with them.
  std::vector<std::string> Removed;
};

// destination is a folder (the copies keep the table's file names) or a
// table name ending in .DAT (the companions take its stem). Existing files
// there are refused unless force; the table itself always is.
TBackupReport BackupTable(const std::string& dataPath, const std::string& destination, bool force);

}  // namespace kbtool
