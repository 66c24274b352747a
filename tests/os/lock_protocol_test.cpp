/*
 * Checks how table objects and other programs keep each other out through byte-range locks on
 * shared files. The tests drive TTableLocks through read and write brackets and record locks, and
 * probe the result with plain LockBytes calls on separate handles, which conflict even within one
 * process. One test forks a child to show that locks end with their process, another sets the
 * brackets against a peer that takes locks on more files. Where a file is opened exclusively, the
 * brackets place no locks at all.
 */
#include "lock_protocol.h"
#include "engine_error_code.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "errors.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using testing_support::ScopedCurrentDir;
using testing_support::TempDir;

// Creating needs an exclusive handler, and that setting changes only while closed, so a missing
// file is created, closed and then opened again in the mode asked for. An existing file keeps its
// content.
std::unique_ptr<TFileHandler> Open(const std::string& name, bool exclusive = false) {
  auto h = std::make_unique<TFileHandler>();
  h->SetFileName(name);
  if (!h->FileExists()) {
    h->SetExclusive(true);
    h->CreateNewFile();
    h->CloseFile();
  }
  h->SetExclusive(exclusive);
  h->OpenFile();
  return h;
}

size_t CountLines(const std::string& path, const std::string& prefix) {
  std::ifstream in(path);
  size_t n = 0;
  // rfind with position 0 can match only at the start of the line, so this counts lines that begin
  // with prefix. A missing file gives 0.
  for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

// One table object's files and locks.
struct Table {
  Table(const TempDir& dir, bool exclusive = false)
      : data(Open(dir.File("t.DAT"), exclusive)),
        index(Open(dir.File("t.IDX"), exclusive)),
        blob(Open(dir.File("t.BLB"), exclusive)),
        locks(*data, *index) {}
  // The handlers stand before locks because locks is built from data and index, and they are
  // destroyed after it. The BLOB file is opened too but not handed to the locks.
  std::unique_ptr<TFileHandler> data, index, blob;
  TTableLocks locks;
};

// Another program on the same table that takes every lock of a bracket in
// the full order (update semaphore, index, BLOB file), one try each; what a
// failed bracket took stays held until End.
struct FullOrderPeer {
  explicit FullOrderPeer(const TempDir& dir) : files(dir) {}
  bool Begin(bool write) {
    // && stops at the first refusal, so held lists just the locks granted up to then. A reader
    // takes one byte in each of two files, inside the range that a writer locks whole.
    if (write)
      return Take(*files.data, kUpdateSemaphoreOffset, 1) && Take(*files.index, kWriteLockOffset, kWriteLockLength) &&
             Take(*files.blob, kWriteLockOffset, kWriteLockLength);
    return Take(*files.index, kReadLockBase - 1000, 1) && Take(*files.blob, kReadLockBase - 2000, 1);
  }
  void End() {
    // Releases in the reverse order of taking and leaves held empty, so the peer can begin again.
    for (; !held.empty(); held.pop_back()) {
      auto [file, range] = held.back();
      EXPECT_TRUE(file->LockBytes(range.first, range.second, false));
    }
  }
  bool Take(TFileHandler& file, uint32_t offset, uint32_t length) {
    if (!file.LockBytes(offset, length, true)) return false;
    // Recorded only after success, so End does not try to unlock a range that was refused.
    held.push_back({&file, {offset, length}});
    return true;
  }
  Table files;
  std::vector<std::pair<TFileHandler*, std::pair<uint32_t, uint32_t>>> held;
};

void Begin(TTableLocks& locks, bool write) { write ? locks.BeginWrite() : locks.BeginRead(); }
void End(TTableLocks& locks, bool write) { write ? locks.EndWrite() : locks.EndRead(); }

class LockProtocolTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(LockProtocolTest, HandlesOfOneProcessConflictAndLocksVanishOnClose) {
  auto a = Open(dir.File("x.DAT"));
  auto b = Open(dir.File("x.DAT"));
  EXPECT_TRUE(a->LockBytes(RecordLockOffset(5), 1, true));
  // Locks are not counted or merged: even the handle that holds the byte cannot take it a second
  // time.
  EXPECT_FALSE(a->LockBytes(RecordLockOffset(5), 1, true)) << "a second lock of the same handle";
  EXPECT_FALSE(b->LockBytes(RecordLockOffset(5), 1, true));
  EXPECT_TRUE(b->LockBytes(RecordLockOffset(6), 1, true));
  EXPECT_FALSE(b->LockBytes(RecordLockOffset(9), 1, false)) << "unlocking what was never locked";
  a->CloseFile();
  // Handle a did not unlock byte 5; closing it was enough to free it.
  EXPECT_TRUE(b->LockBytes(RecordLockOffset(5), 1, true));
}

TEST_F(LockProtocolTest, AnotherProcessIsRefusedUntilTheHolderDiesEvenWhenKilled) {
  const std::string name = dir.File("x.DAT");
  // Creates the file before the fork, so parent and child both just open it.
  Open(name)->CloseFile();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    // Opened after the fork, so the lock belongs to the child alone. A handle inherited from the
    // parent would share its open file.
    auto h = Open(name);
    char ok = h->LockBytes(kUpdateSemaphoreOffset, 1, true) ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    // Holds the lock without ever releasing it, so that only the death of the process can free it.
    for (;;) pause();
  }
  // With the parent's writing end closed, the read below returns 0 if the child dies early,
  // instead of waiting forever.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  auto h = Open(name);
  EXPECT_FALSE(h->LockBytes(kUpdateSemaphoreOffset, 1, true));
  kill(child, SIGKILL);
  int status = 0;
  // Waits until the child has really ended; kill only sends the signal, and the lock might still
  // be held just after it.
  waitpid(child, &status, 0);
  EXPECT_TRUE(h->LockBytes(kUpdateSemaphoreOffset, 1, true));
}

TEST_F(LockProtocolTest, RecordLockHeldElsewhereRetriesThenFails) {
  ScopedCurrentDir cwd(dir.path());
  Table holder(dir);
  holder.locks.LockRecord(7);
  for (uint32_t retries : {0u, 3u}) {
    SCOPED_TRACE(retries);
    // The log is removed in each round, so the count below covers this waiter's tries alone.
    std::remove("kelmario.log");
    Table waiter(dir);
    waiter.data->SetTraceEnabled(true);
    waiter.locks.Settings.LockRetryCount = retries;
    waiter.locks.Settings.LockWaitTime = 20;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CodeOf([&] { waiter.locks.LockRecord(7); }), errRecordLocked);
    auto waited = std::chrono::steady_clock::now() - start;
    // Three retries of 20 ms make at least 60 ms and four tries in the log. With no retries there
    // is one try and no least waiting time.
    EXPECT_GE(waited, std::chrono::milliseconds(20 * retries));
    EXPECT_EQ(CountLines("kelmario.log", "Lock in file"), retries + 1);
    EXPECT_EQ(ErrorContext().FileName, dir.File("t.DAT"));
  }
  holder.locks.UnlockRecord(7);
  Table after(dir);
  after.locks.LockRecord(7);
  // After the holder has unlocked, a new table gets the same record, so the failed waiters left
  // nothing behind.
  EXPECT_TRUE(after.locks.IsRecordLocked(7));
}

TEST_F(LockProtocolTest, LockingAHeldRecordPlacesNoSecondLock) {
  ScopedCurrentDir cwd(dir.path());
  Table t(dir);
  t.data->SetTraceEnabled(true);
  t.locks.Settings.StrictChangeDetection = true;
  t.locks.LockRecord(3);
  t.locks.LockRecord(3);
  // The second LockRecord finds the record in the table's own list. A second request to the file
  // would be refused, as the same handle already holds that byte.
  EXPECT_EQ(CountLines("kelmario.log", "Lock in file"), 1u);
  EXPECT_EQ(t.locks.LockedRecords(), std::vector<uint32_t>{3});
  EXPECT_FALSE(t.locks.HoldsRead()) << "strict change detection skips the read lock";
}

TEST_F(LockProtocolTest, CurrentRecordAndUnlockAll) {
  Table t(dir);
  // Record 0 stands for the current record. Without OnCurrentRecord there is none, so locking and
  // unlocking each fail with their own code.
  EXPECT_EQ(CodeOf([&] { t.locks.LockRecord(0); }), errRecordLocked);
  EXPECT_EQ(CodeOf([&] { t.locks.UnlockRecord(0); }), errCannotUnlock);
  uint32_t current = 9;
  t.locks.OnCurrentRecord = [&] { return current; };
  t.locks.LockRecord(0);
  EXPECT_TRUE(t.locks.HoldsRead()) << "a record lock first takes the read lock";
  t.locks.LockRecord(2);
  t.locks.LockRecord(4);
  // Resolves 0 through the callback again and so frees record 9, leaving 2 and 4.
  t.locks.UnlockRecord(0);
  EXPECT_EQ(t.locks.LockedRecords(), (std::vector<uint32_t>{2, 4}));
  t.locks.UnlockRecord(11);  // not held: nothing happens
  t.locks.UnlockAllRecords();
  EXPECT_TRUE(t.locks.LockedRecords().empty());
  Table other(dir);
  // With no retries, a lock left behind by UnlockAllRecords would make the loop below throw at
  // once.
  other.locks.Settings.LockRetryCount = 0;
  for (uint32_t n : {2u, 4u, 9u}) other.locks.LockRecord(n);
}

TEST_F(LockProtocolTest, ReadersShareAndExcludeTheWriter) {
  Table reader1(dir), reader2(dir), writer(dir);
  int checks = 0;
  // Returns true on the first call only, and the count shows that the nested BeginRead does not
  // ask again.
  reader1.locks.OnCheckForChanges = [&] { return ++checks == 1; };
  EXPECT_TRUE(reader1.locks.BeginRead()) << "reports what the change check found";
  EXPECT_FALSE(reader1.locks.BeginRead()) << "already held: skipped";
  EXPECT_EQ(checks, 1);
  reader2.locks.BeginRead();
  EXPECT_TRUE(reader1.locks.HoldsRead() && reader2.locks.HoldsRead());
  // The writer's range covers every reader byte.
  EXPECT_FALSE(writer.index->LockBytes(kWriteLockOffset, kWriteLockLength, true));
  reader1.locks.EndRead();
  reader2.locks.EndRead();
  EXPECT_FALSE(reader1.locks.HoldsRead());

  // Both readers have ended by now; a read lock still held would keep this bracket waiting.
  writer.locks.BeginWrite();
  EXPECT_TRUE(writer.locks.HoldsWrite());
  EXPECT_FALSE(writer.locks.BeginRead()) << "the write lock includes reading";
  Table other(dir);
  // Two single bytes from far ends of the readers' range, both refused while the write lock is
  // held.
  EXPECT_FALSE(other.index->LockBytes(kReadLockBase - 1, 1, true));
  EXPECT_FALSE(other.index->LockBytes(kReadLockBase - 65534, 1, true));
  writer.locks.EndWrite();
  EXPECT_TRUE(other.index->LockBytes(kWriteLockOffset, kWriteLockLength, true));
}

// The brackets take the index lock alone; a program taking the full order
// is kept out while one is held, and keeps it out while its own is.
TEST_F(LockProtocolTest, AProgramTakingTheFullOrderIsExcludedBothWays) {
  using namespace std::chrono_literals;
  struct Case {
    bool oursWrites, peerWrites;
  };
  // Reader against reader is left out here, because those two share; it is checked after the loop.
  for (Case c : {Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.oursWrites ? "writer" : "reader") + " against a full-order " +
                 (c.peerWrites ? "writer" : "reader"));
    Table ours(dir);
    FullOrderPeer peer(dir);
    Begin(ours.locks, c.oursWrites);
    EXPECT_FALSE(peer.Begin(c.peerWrites));
    // A writing peer gets the update semaphore in the data file first and is stopped at the index,
    // so it holds one lock. A reading peer starts at the index and holds none.
    EXPECT_EQ(peer.held.size(), c.peerWrites ? 1u : 0u) << "refused at the index lock";
    // Frees the semaphore byte that a refused writer still holds, before the roles are changed.
    peer.End();
    End(ours.locks, c.oursWrites);

    ASSERT_TRUE(peer.Begin(c.peerWrites));
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
      // An exception that leaves a thread ends the whole program. Caught here, it leaves entered
      // false, and the check after the join reports it.
      try {
        Begin(ours.locks, c.oursWrites);
        entered = true;
      } catch (...) {
      }
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(entered) << "got in while the peer held its bracket";
    // Releases the peer while the waiter is still trying; its retries have to last longer than the
    // 100 ms pause for it to get in.
    peer.End();
    waiter.join();
    EXPECT_TRUE(entered);
    End(ours.locks, c.oursWrites);
  }
  Table ours(dir);
  FullOrderPeer peer(dir);
  ours.locks.BeginRead();
  EXPECT_TRUE(peer.Begin(false)) << "readers share";
  peer.End();
  ours.locks.EndRead();
}

TEST_F(LockProtocolTest, ExclusiveTableLocksNothing) {
  ScopedCurrentDir cwd(dir.path());
  Table t(dir, /*exclusive=*/true);
  t.data->SetTraceEnabled(true);
  t.index->SetTraceEnabled(true);
  bool checked = false;
  // Sets checked as it returns true, so a single call of the change check would be noticed below.
  t.locks.OnCheckForChanges = [&] { return checked = true; };
  EXPECT_FALSE(t.locks.BeginRead());
  EXPECT_FALSE(t.locks.BeginWrite());
  t.locks.LockRecord(1);
  t.locks.UnlockRecord(1);
  t.locks.EndWrite();
  t.locks.EndRead();
  EXPECT_TRUE(t.data->LockBytes(RecordLockOffset(1), 1, true));
  EXPECT_FALSE(checked);
  EXPECT_TRUE(t.locks.LockedRecords().empty());
  // Even the direct LockBytes call above left no line in the log, although it succeeded on the
  // exclusive handle.
  EXPECT_EQ(CountLines("kelmario.log", "Lock in file"), 0u);
}

TEST(WaitTest, WaitsAtLeastTheGivenTime) {
  auto start = std::chrono::steady_clock::now();
  WaitMilliseconds(15);
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
}

}  // namespace
}  // namespace kelmar
