// The file layer's injected failures: each kind of call fails as armed, the
// way the system's own failure would, and only once.
#include "io_faults.h"
#include "engine_error_code.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "errors.h"
#include "file_handler.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using testing_support::TempDir;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The handler uses the default context, which is why the global arming functions reach it. Each
// test starts with 100 bytes of 'a' in an open file.
class IoFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.File("f.bin"), std::ios::binary) << std::string(100, 'a');
    file_.SetFileName(dir_.File("f.bin"));
    file_.OpenFile();
  }
  // The default switch outlives a test, so a fault left armed by a failed check would otherwise
  // fire in the next one.
  void TearDown() override { DisarmIoFault(); }

  void WriteAt(uint32_t offset, const std::string& bytes) {
    file_.SeekFile(static_cast<int32_t>(offset), 0);
    file_.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }

  // Declared before the handler so that it is destroyed after it: the file is closed before its
  // folder goes.
  TempDir dir_;
  TFileHandler file_;
};

TEST_F(IoFaultTest, TheArmedWriteFailsAsTheSystemWouldAndOnlyOnce) {
  struct Case {
    TIoFault Fault;
    uint16_t OSError;
    std::string After;  // the file after the failed write of ten 'b' at 0
  };
  for (const Case& c :
       {Case{TIoFault::ShortTransfer, 5, "bbbbb" + std::string(95, 'a')},
        Case{TIoFault::NoSpace, 28, std::string(100, 'a')}, Case{TIoFault::IOError, 5, std::string(100, 'a')}}) {
    // Removes what the round before wrote. It runs before the arming, so it does not count as one
    // of the two writes.
    WriteAt(0, std::string(100, 'a'));
    ArmIoFault(TIoCall::Write, 2, c.Fault);
    WriteAt(50, "c");  // the first write passes
    EXPECT_FALSE(IoFaultFired());
    // The short transfer puts five of the ten bytes on disk and still reports an error, while the
    // other two faults leave the file unchanged.
    EXPECT_EQ(CodeOf([&] { WriteAt(0, std::string(10, 'b')); }), errWriteFile);
    EXPECT_TRUE(IoFaultFired());
    EXPECT_EQ(ErrorContext().OSError, c.OSError);
    std::string after = c.After;
    // The write that was let through put a 'c' at 50, and it must survive the failure of the one
    // after it.
    after[50] = 'c';
    EXPECT_EQ(ReadWhole(dir_.File("f.bin")), after);
    EXPECT_EQ(CodeOf([&] { WriteAt(0, "d"); }), errNone);  // once only
  }
}

TEST_F(IoFaultTest, AFailedReadIsAnErrorEvenWhereShortReadsAreAllowed) {
  for (TIoFault fault : {TIoFault::ShortTransfer, TIoFault::IOError}) {
    char buffer[40];
    // Armed anew in each round, because a fault is used up once it has fired.
    ArmIoFault(TIoCall::Read, 1, fault);
    file_.SeekFile(0, 0);
    EXPECT_EQ(CodeOf([&] { file_.ReadBytes(buffer, sizeof buffer, true); }), errReadFile);
    file_.SeekFile(90, 0);
    // Only 10 bytes remain from 90 in a file of 100. The same short result that was an error as a
    // fault is normal here.
    EXPECT_EQ(file_.ReadBytes(buffer, sizeof buffer, true), 10u);  // the end of file is no failure
  }
}

TEST_F(IoFaultTest, FlushTruncateAndLockFailuresReachTheCaller) {
  ArmIoFault(TIoCall::Flush, 1, TIoFault::IOError);
  EXPECT_EQ(CodeOf([&] { file_.FlushFile(); }), errWriteFile);
  // The fault is spent, so the same call now has to pass; an exception here would fail the test.
  file_.FlushFile();

  ArmIoFault(TIoCall::Truncate, 1, TIoFault::IOError);
  file_.SeekFile(10, 0);
  EXPECT_EQ(CodeOf([&] { file_.WriteBytes(nullptr, 0); }), errWriteFile);
  // The failed truncation must not have cut the file to 10 bytes.
  EXPECT_EQ(file_.GetFileSize(), 100u);

  // Locking and unlocking are counted together, so the second call is the unlock.
  ArmIoFault(TIoCall::Lock, 2, TIoFault::IOError);
  EXPECT_TRUE(file_.LockBytes(0x7FFFFFF0, 1, true));
  EXPECT_FALSE(file_.LockBytes(0x7FFFFFF0, 1, false));  // the unlock fails, the lock stays
  // Refused because the byte is still held from the first call. The last unlock then succeeds,
  // which shows that the lock had really stayed.
  EXPECT_FALSE(file_.LockBytes(0x7FFFFFF0, 1, true));
  EXPECT_TRUE(file_.LockBytes(0x7FFFFFF0, 1, false));
}

TEST_F(IoFaultTest, AFullDiskFailsEveryWriteTruncationAndFlushFromTheNthOnUntilDisarmed) {
  char buffer[10];
  // Writes, truncations and flushes share one count: the write is the first, the flush the second,
  // and the third call and those after it fail.
  FillDiskAt(3);
  WriteAt(0, "b");
  file_.FlushFile();  // the second of the three kinds counted together
  EXPECT_FALSE(IoFaultFired());
  // A second round shows that the state lasts, unlike the single faults above, which fire once.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(CodeOf([&] { WriteAt(1, "c"); }), errWriteFile);
    EXPECT_EQ(ErrorContext().OSError, ENOSPC);
    EXPECT_EQ(CodeOf([&] { file_.FlushFile(); }), errWriteFile);
    file_.SeekFile(10, 0);
    EXPECT_EQ(CodeOf([&] { file_.WriteBytes(nullptr, 0); }), errWriteFile);
  }
  EXPECT_TRUE(IoFaultFired());
  file_.SeekFile(0, 0);
  EXPECT_EQ(file_.ReadBytes(buffer, sizeof buffer, false), 10u);  // reads still work
  // Locks, like reads, need no disk space and keep working while the disk is full.
  EXPECT_TRUE(file_.LockBytes(0x7FFFFFF0, 1, true));
  EXPECT_TRUE(file_.LockBytes(0x7FFFFFF0, 1, false));
  DisarmIoFault();
  WriteAt(1, "c");
  // Only the write before the disk filled and the one after disarming are there. With 100 bytes
  // left, the failed truncations at 10 cut nothing.
  EXPECT_EQ(ReadWhole(dir_.File("f.bin")), "bc" + std::string(98, 'a'));
}

}  // namespace
}  // namespace kelmar
