// A handler works with the context it was made with: the memory files, lock
// and fault switch of one context are not those of another, whichever
// session is current.
#include "file_context.h"
#include "engine_error_code.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "errors.h"
#include "file_handler.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using testing_support::TempDir;

// Two contexts that share nothing.
struct TOwnContext {
  TMemoryFileList MemoryFiles;
  std::recursive_mutex Lock;
  TIoFaultSwitch Faults;
  // Has to follow the members it is built from, because construction goes in declaration order.
  TFileContext Context{MemoryFiles, Lock, Faults};
};

// Leaves h closed but still set to in-memory and exclusive, so a test can go on using it. The file
// outlives the close and stays in the memory files of h's context.
void CreateInMemory(TFileHandler& h, const std::string& name) {
  h.SetInMemory(true);
  h.SetExclusive(true);
  h.SetFileName(name);
  h.CreateNewFile();
  h.WriteBytes("abc", 3);
  h.CloseFile();
}

// A new handler is made for each question, so the answer depends on the context and the name
// alone.
bool SeesInMemory(const TFileContext& context, const std::string& name) {
  TFileHandler h(context);
  h.SetInMemory(true);
  h.SetFileName(name);
  return h.FileExists();
}

TEST(FileContextTest, MemoryFilesBelongToTheContextTheHandlerWasMadeWith) {
  TOwnContext first, second;
  TFileHandler maker(first.Context);
  CreateInMemory(maker, "T.DAT");
  EXPECT_TRUE(SeesInMemory(first.Context, "T.DAT"));
  EXPECT_FALSE(SeesInMemory(second.Context, "T.DAT"));
  EXPECT_EQ(first.MemoryFiles.Count(), 1u);
  EXPECT_EQ(second.MemoryFiles.Count(), 0u);

  TFileHandler other(second.Context);
  other.SetInMemory(true);
  other.SetFileName("T.DAT");
  // A name known only to the first context fails in the second with the same code as a file
  // missing from disk.
  EXPECT_EQ(CodeOf([&] { other.OpenFile(); }), errInvalidPath);
}

TEST(FileContextTest, AFaultFiresOnlyInHandlersOfItsContext) {
  TempDir dir;
  std::ofstream(dir.File("f.bin"), std::ios::binary) << std::string(10, 'a');
  TOwnContext armed, quiet;
  TFileHandler calm(quiet.Context);
  TFileHandler failing(armed.Context);
  // Both handlers open the same disk file shared, so the context is the only thing that tells them
  // apart.
  for (TFileHandler* h : {&calm, &failing}) {
    h->SetFileName(dir.File("f.bin"));
    h->OpenFile();
  }
  armed.Faults.Arm(TIoCall::Write, 1, TIoFault::IOError);
  // The calm handler writes first on purpose: with a shared switch this write would use up the
  // armed count of 1 and fail here.
  calm.WriteBytes("b", 1);
  EXPECT_FALSE(armed.Faults.Fired());
  EXPECT_EQ(CodeOf([&] { failing.WriteBytes("c", 1); }), errWriteFile);
  EXPECT_TRUE(armed.Faults.Fired());
  EXPECT_FALSE(quiet.Faults.Fired());
  // Asks the process-wide switch, which neither of the two contexts uses.
  EXPECT_FALSE(IoFaultFired()) << "the default switch stays unarmed";
}

TEST(FileContextTest, SessionsKeepTheirMemoryFilesWhicheverIsCurrent) {
  InitializeEngine();
  TFileSession* other = CreateFileSession();
  // The other session is current while the next handler is made, which shows that the default
  // context follows the default session and not the current one.
  SetCurrentSession(other);
  TFileHandler made;  // the default context: the default session
  CreateInMemory(made, "D.DAT");
  TFileHandler madeInOther(other->FileContext());
  CreateInMemory(madeInOther, "O.DAT");
  // Changing back before the lookups shows that the files stay with their sessions. It also means
  // that other is no longer current when it is freed.
  SetCurrentSession(&DefaultFileSession());
  EXPECT_TRUE(SeesInMemory(DefaultFileContext(), "D.DAT"));
  EXPECT_FALSE(SeesInMemory(DefaultFileContext(), "O.DAT"));
  EXPECT_TRUE(SeesInMemory(other->FileContext(), "O.DAT"));
  EXPECT_FALSE(SeesInMemory(other->FileContext(), "D.DAT"));
  FreeFileSession(other);
  ShutdownEngine();
}

TEST(FileContextTest, TheDefaultContextNeedsTheEngineWhenItsMemoryFilesAreUsed) {
  // Puts the engine in a known stopped state, whatever ran before in this process.
  ShutdownEngine();
  TFileHandler h;  // made before the engine starts
  h.SetInMemory(true);
  h.SetFileName("M.DAT");
  // The default context finds its memory files at the time of use, not when the handler is made.
  // That is why the same h fails here, works once the engine runs and fails again after the
  // shutdown.
  EXPECT_EQ(CodeOf([&] { h.FileExists(); }), errNotInitialized);
  InitializeEngine();
  CreateInMemory(h, "M.DAT");
  EXPECT_TRUE(h.FileExists());
  ShutdownEngine();
  EXPECT_EQ(CodeOf([&] { h.OpenFile(); }), errNotInitialized);
}

}  // namespace
}  // namespace kelmar
