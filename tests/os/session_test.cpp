/*
 * Checks the engine's start and shutdown, the current session with its private directory, the
 * temporary table names built from that directory, and the range of the random lock offset.
 * Session calls work on whichever session is current and raise errNotInitialized while the engine
 * is down, so the fixture restarts the engine for each test. Name tests combine the private
 * directory with files on disk or in the session's memory list.
 */
#include "session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "random.h"

namespace kelmar {
namespace {

namespace fs = std::filesystem;

// Rebuilds the expected name prefix from the first five digits of the thread id: 1234567 gives
// 12345, and 812 stays 812. It has to run on the thread that asks for the name.
std::string Stem() {
  std::string id = std::to_string(std::llabs(static_cast<long long>(gettid())));
  return id.substr(0, 5);
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Initializing a running engine keeps its session, so a shutdown comes first to give each test
    // a new one.
    ShutdownEngine();
    InitializeEngine();
    char pattern[] = "/tmp/kelmar_session_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    ShutdownEngine();
    fs::remove_all(dir_);
  }
  void Touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }

  std::string dir_;
};

TEST_F(SessionTest, ServicesNeedTheEngine) {
  ShutdownEngine();
  EXPECT_FALSE(EngineInitialized());
  // The unary plus turns each lambda into a plain function pointer; without it the list would have
  // no common element type.
  for (auto call : {+[] { GetCurrentSession(); }, +[] { GetPrivateDirectory(); }, +[] { SetPrivateDirectory("/tmp"); },
                    +[] { MakeTemporaryTableName(true); }}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const EKELMAREngineError& e) {
      EXPECT_EQ(e.ErrorCode(), errNotInitialized);
    }
  }
  ShutdownEngine();  // twice is harmless
}

TEST_F(SessionTest, InitializeTwiceKeepsTheDefaultSession) {
  TFileSession* first = &GetCurrentSession();
  first->Passwords.AddPassword("kept");
  InitializeEngine();
  EXPECT_EQ(&GetCurrentSession(), first);
  EXPECT_TRUE(GetCurrentSession().Passwords.HasPassword("kept"));
  ShutdownEngine();
  InitializeEngine();
  // The password is checked and not the address, since a new session may be placed where the old
  // one was.
  EXPECT_FALSE(GetCurrentSession().Passwords.HasPassword("kept"));
}

TEST_F(SessionTest, SwitchingAndFreeingSessions) {
  TFileSession& defaultSession = GetCurrentSession();
  TFileSession* other = CreateFileSession();
  EXPECT_TRUE(other->PrivateDirectory.empty());
  EXPECT_EQ(other->MemoryFiles.Count(), 0u);
  SetCurrentSession(other);
  SetPrivateDirectory("/tmp/other");
  EXPECT_EQ(other->PrivateDirectory, "/tmp/other");
  EXPECT_TRUE(defaultSession.PrivateDirectory.empty());
  FreeFileSession(other);  // the current one: the default comes back
  EXPECT_EQ(&GetCurrentSession(), &defaultSession);
  FreeFileSession(nullptr);
  FreeFileSession(&defaultSession);  // owned by the engine; stays
  EXPECT_EQ(&GetCurrentSession(), &defaultSession);
}

TEST_F(SessionTest, PrivateDirectoryIsNeverCut) {
  SetPrivateDirectory(std::string(255, 'd'));
  EXPECT_EQ(GetPrivateDirectory(), std::string(255, 'd'));
  try {
    SetPrivateDirectory(std::string(256, 'd'));
    FAIL() << "no exception";
  } catch (const EKELMAREngineError& e) {
    EXPECT_EQ(e.ErrorCode(), errInvalidPath);
  }
  // The refused call leaves the earlier directory in force.
  EXPECT_EQ(GetPrivateDirectory(), std::string(255, 'd'));
}

TEST_F(SessionTest, TemporaryNamesSkipExistingFilesWhateverTheirCase) {
  SetPrivateDirectory("  " + dir_ + "  ");
  EXPECT_EQ(MakeTemporaryTableName(false), dir_ + "/" + Stem() + "0.DAT");
  Touch(Stem() + "0.DAT");
  Touch(Stem() + "1.dat");
  // Asking for a name creates no file, so number 2 is still free for the next call.
  EXPECT_EQ(MakeTemporaryTableName(false), dir_ + "/" + Stem() + "2.DAT");
  SetPrivateDirectory(dir_ + "/");
  EXPECT_EQ(MakeTemporaryTableName(false), dir_ + "/" + Stem() + "2.DAT");
}

TEST_F(SessionTest, TemporaryNameOnDiskDefaultsToTheCurrentDirectory) {
  const std::string name = MakeTemporaryTableName(false);
  const std::string cwd = fs::current_path().string();
  // The number is left unchecked because it depends on what the current directory holds.
  ASSERT_EQ(name.rfind(cwd + "/" + Stem(), 0), 0u) << name;
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(name.substr(name.size() - 4), ".DAT");
}

TEST_F(SessionTest, TemporaryNamesInMemory) {
  Touch(Stem() + "0.DAT");  // disk files do not matter in memory
  EXPECT_EQ(MakeTemporaryTableName(true), Stem() + "0.DAT");
  SetPrivateDirectory(dir_);
  const std::string first = dir_ + "/" + Stem() + "0.DAT";
  EXPECT_EQ(MakeTemporaryTableName(true), first);
  {
    // The test reaches into the session's file list directly and so takes the engine lock itself.
    std::lock_guard<std::recursive_mutex> guard(EngineLock());
    ASSERT_GE(GetCurrentSession().MemoryFiles.CreateMemoryFile(first, nullptr), 1);
  }
  EXPECT_EQ(MakeTemporaryTableName(true), dir_ + "/" + Stem() + "1.DAT");
}

TEST(RandomLockOffsetTest, StaysInOneTo65534) {
  bool sawHigh = false;
  for (int i = 0; i < 20000; ++i) {
    uint16_t r = RandomLockOffset();
    ASSERT_GE(r, 1);
    ASSERT_LE(r, 65534);
    // Range checks alone would also pass if results stopped at 32767; one higher value shows the
    // upper half is reached.
    sawHigh |= r > 32767;
  }
  EXPECT_TRUE(sawHigh);
}

}  // namespace
}  // namespace kelmar
