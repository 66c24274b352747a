/*
 * Runs TFileHandler against real files in a temporary folder and against in-memory files, checking
 * results both through the handler and by reading the disk directly. A handler is set up while
 * closed, then created or opened, used at its current position and closed; failures arrive as
 * engine error codes, with details left in the shared error context. The fixture starts and stops
 * the engine around each of its tests, because in-memory files of the default context need it. The
 * later tests cover the undo: BeginUndo starts keeping old bytes, RollBackWrites puts them back
 * and EndUndo drops them.
 */
#include "file_handler.h"
#include "engine_error_code.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "errors.h"
#include "session.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using testing_support::ScopedCurrentDir;
using testing_support::TempDir;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Goes past the handler and replaces the whole file, so old content longer than bytes does not
// survive.
void WriteWhole(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A handler created exclusively on name, holding bytes, left closed.
void MakeFile(const std::string& name, const std::string& bytes) {
  TFileHandler h;
  h.SetFileName(name);
  // CreateNewFile refuses a handler that is not exclusive.
  h.SetExclusive(true);
  h.CreateNewFile();
  h.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  h.CloseFile();
}

// Each test gets a freshly started engine and its own folder, so neither memory files nor disk
// files carry over.
class FileHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeEngine(); }
  void TearDown() override { ShutdownEngine(); }
  // Opens h on a new file of the given content, for the undo tests.
  static void OpenOn(TFileHandler& h, const std::string& path, const std::string& content) {
    // MakeFile closes its exclusive handler before returning; otherwise the shared open below
    // would be refused.
    MakeFile(path, content);
    h.SetFileName(path);
    h.OpenFile();
  }
  static void WriteAt(TFileHandler& h, int32_t offset, const std::string& bytes) {
    // Origin 0 counts from the start of the file; origin 1, used further down, counts from the
    // current position.
    h.SeekFile(offset, 0);
    h.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  TempDir dir;
};

TEST_F(FileHandlerTest, SettingsChangeOnlyWhileClosed) {
  MakeFile(dir.File("a.DAT"), "x");
  TFileHandler h;
  h.SetFileName(dir.File("a.DAT"));
  h.OpenFile();
  h.SetFileName(dir.File("a.DAT"));  // the same text is accepted silently
  // A different name is refused while the file is open, even though the same text was accepted
  // just before.
  EXPECT_EQ(CodeOf([&] { h.SetFileName(dir.File("b.DAT")); }), errFileInUse);
  EXPECT_EQ(CodeOf([&] { h.SetExclusive(true); }), errFileInUse);
  EXPECT_EQ(CodeOf([&] { h.SetReadOnly(true); }), errFileInUse);
  EXPECT_EQ(CodeOf([&] { h.SetInMemory(true); }), errFileInUse);
  h.SetExclusive(false);  // unchanged values are no change
  EXPECT_EQ(CodeOf([&] { h.CreateNewFile(); }), errFileInUse);
  EXPECT_EQ(CodeOf([&] { h.EraseFile(); }), errFileInUse);
  EXPECT_EQ(CodeOf([&] { h.RenameFile(dir.File("c.DAT")); }), errFileInUse);
  // Unlike the other settings, this one does not throw on an open file: the request is ignored,
  // and it takes effect only after the close.
  h.SetWriteThrough(true);
  EXPECT_FALSE(h.WriteThrough());
  // The context names the file of the handler that failed, not the rename target c.DAT that was
  // passed last.
  EXPECT_EQ(ErrorContext().FileName, dir.File("a.DAT"));
  h.CloseFile();
  h.SetWriteThrough(true);
  EXPECT_TRUE(h.WriteThrough());
}

TEST_F(FileHandlerTest, CreateRequiresExclusive) {
  TFileHandler h;
  h.SetFileName(dir.File("t.DAT"));
  EXPECT_EQ(CodeOf([&] { h.CreateNewFile(); }), errMustBeExclusive);
  // The refusal comes before anything is opened, so the handler can still be set up and used.
  EXPECT_FALSE(h.IsOpen());
}

TEST_F(FileHandlerTest, ReadWriteSeekSizeAndTruncate) {
  TFileHandler h;
  h.SetFileName(dir.File("t.DAT"));
  h.SetExclusive(true);
  h.CreateNewFile();
  h.WriteBytes("hello world", 11);
  EXPECT_EQ(h.GetFileSize(), 11u);
  // GetFileSize leaves the position at the end: the next write appends.
  h.WriteBytes("!", 1);
  // The file now holds the 12 bytes of "hello world!", so six bytes from 6 end exactly at its end.
  EXPECT_EQ(h.SeekFile(6, 0), 6u);
  char buf[16] = {};
  EXPECT_EQ(h.ReadBytes(buf, 6, false), 6u);
  EXPECT_EQ(std::string(buf, 6), "world!");
  // The read left the position at 12, and 12 - 7 = 5 is just behind "hello", where the truncation
  // then cuts.
  EXPECT_EQ(h.SeekFile(-7, 1), 5u);
  h.WriteBytes(nullptr, 0);  // count 0 truncates at the position
  EXPECT_EQ(h.GetFileSize(), 5u);
  h.SeekFile(2, 0);
  // The last argument allows a short read: from 2 in a 5-byte file only 3 of the 10 bytes exist.
  // With false, the same read is an error.
  EXPECT_EQ(h.ReadBytes(buf, 10, true), 3u);
  h.SeekFile(2, 0);
  EXPECT_EQ(CodeOf([&] { h.ReadBytes(buf, 10, false); }), errReadFile);
  h.CloseFile();
  EXPECT_EQ(ReadWhole(dir.File("t.DAT")), "hello");
}

TEST_F(FileHandlerTest, OpenFindsNameInAnotherCaseAndReportsMissing) {
  MakeFile(dir.File("Topics.DAT"), "abc");
  TFileHandler h;
  // The name on disk is Topics.DAT. Existence check and open both have to find it on a file system
  // that tells upper and lower case apart.
  h.SetFileName(dir.File("TOPICS.dat"));
  EXPECT_TRUE(h.FileExists());
  h.OpenFile();
  char buf[3];
  h.ReadBytes(buf, 3, false);
  EXPECT_EQ(std::string(buf, 3), "abc");
  h.CloseFile();

  TFileHandler missing;
  missing.SetFileName(dir.File("nothing.DAT"));
  EXPECT_FALSE(missing.FileExists());
  EXPECT_EQ(CodeOf([&] { missing.OpenFile(); }), errInvalidPath);
  EXPECT_FALSE(missing.IsOpen());

  TFileHandler folder;
  folder.SetFileName(dir.path());
  // A folder is reported as an invalid path, like a missing file, and not as a denied access.
  EXPECT_EQ(CodeOf([&] { folder.OpenFile(); }), errInvalidPath);
}

TEST_F(FileHandlerTest, ReadOnlyAttributeForcesReadOnly) {
  MakeFile(dir.File("ro.DAT"), "data");
  // Takes away write permission for everybody, which the handler must notice at open without being
  // asked for read-only.
  chmod(dir.File("ro.DAT").c_str(), 0444);
  TFileHandler h;
  h.SetFileName(dir.File("ro.DAT"));
  h.OpenFile();
  EXPECT_TRUE(h.ReadOnly());
  // Tells a read-only state imposed by the file from one the caller chose; SetReadOnly was not
  // called here.
  EXPECT_TRUE(h.ForcedReadOnly());
  EXPECT_EQ(CodeOf([&] { h.WriteBytes("x", 1); }), errWriteFile);
  h.CloseFile();
  EXPECT_EQ(ReadWhole(dir.File("ro.DAT")), "data");
}

TEST_F(FileHandlerTest, ExclusiveAndSharedOpensExcludeEachOther) {
  MakeFile(dir.File("s.DAT"), "data");
  // Returns a closed handler that is ready to open. Where the tests use it as a temporary, it is
  // destroyed at the end of the statement, so it does not hold the file for the next check.
  auto handler = [&](bool exclusive) {
    auto h = std::make_unique<TFileHandler>();
    h->SetFileName(dir.File("s.DAT"));
    h->SetExclusive(exclusive);
    return h;
  };
  auto exclusive = handler(true);
  exclusive->OpenFile();
  EXPECT_EQ(CodeOf([&] { handler(true)->OpenFile(); }), errAccessDenied);
  EXPECT_EQ(CodeOf([&] { handler(false)->OpenFile(); }), errAccessDenied);
  exclusive->CloseFile();

  auto shared1 = handler(false);
  auto shared2 = handler(false);
  shared1->OpenFile();
  shared2->OpenFile();
  // Two shared opens live side by side, but either one is enough to keep an exclusive open out.
  EXPECT_EQ(CodeOf([&] { handler(true)->OpenFile(); }), errAccessDenied);
  // Creating over a file in use is refused and leaves its content alone.
  EXPECT_EQ(CodeOf([&] { handler(true)->CreateNewFile(); }), errAccessDenied);
  // Creation would normally empty the file, so the refusal has to come before the content is cut.
  EXPECT_EQ(ReadWhole(dir.File("s.DAT")), "data");
  shared1->CloseFile();
  shared2->CloseFile();
  // With both shared handlers closed nothing holds the file any more, so the exclusive open
  // succeeds.
  EXPECT_EQ(CodeOf([&] { handler(true)->OpenFile(); }), errNone);
}

TEST_F(FileHandlerTest, EraseAndRename) {
  MakeFile(dir.File("a.DAT"), "A");
  MakeFile(dir.File("b.DAT"), "B");
  TFileHandler h;
  h.SetFileName(dir.File("a.DAT"));
  // A rename never replaces another file.
  EXPECT_EQ(CodeOf([&] { h.RenameFile(dir.File("b.DAT")); }), errUnknownOSError);
  EXPECT_EQ(ReadWhole(dir.File("b.DAT")), "B");
  // A failed rename leaves the handler on its old name, so the next rename still starts from
  // a.DAT.
  EXPECT_EQ(h.FileName(), dir.File("a.DAT"));
  h.RenameFile(dir.File("c.DAT"));
  EXPECT_EQ(h.FileName(), dir.File("c.DAT"));
  EXPECT_EQ(ReadWhole(dir.File("c.DAT")), "A");
  h.EraseFile();
  EXPECT_FALSE(h.FileExists());
  EXPECT_EQ(CodeOf([&] { h.EraseFile(); }), errDeleteFile);
  // The engine code says which operation failed, and the system's number kept beside it says why:
  // the file was already gone.
  EXPECT_EQ(ErrorContext().OSError, ENOENT);
}

TEST_F(FileHandlerTest, CopiesWholeContentAcrossChunkBoundaries) {
  // An empty file, one of 65535 bytes and one of 131077, which is two such chunks and 7 bytes
  // more.
  for (size_t size : {size_t{0}, size_t{65535}, size_t{65535 * 2 + 7}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // Bytes that lie 65535 apart differ by 254 or 255 modulo 256 in this pattern, so a chunk
    // copied twice or to the wrong place shows up.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    MakeFile(dir.File("src.DAT"), bytes);
    TFileHandler h;
    h.SetFileName(dir.File("src.DAT"));
    h.OpenFile();
    // The old destination is 100 bytes longer than the source, so a copy that failed to shorten it
    // would leave a tail of 'z'.
    WriteWhole(dir.File("dst.DAT"), std::string(size + 100, 'z'));
    h.CopyToFile(dir.File("dst.DAT"));  // replaces the existing destination
    EXPECT_EQ(ReadWhole(dir.File("dst.DAT")), bytes);

    // CopyFromFile writes over this file from offset 0 without shortening it.
    WriteWhole(dir.File("other.DAT"), "XY");
    h.CopyFromFile(dir.File("other.DAT"));
    // Closed before src.DAT is read back, and before the next round creates it again exclusively.
    h.CloseFile();
    // Two bytes replace the first two of the source. The empty source has none to replace and
    // grows to "XY".
    std::string expected = size >= 2 ? "XY" + bytes.substr(2) : std::string("XY");
    EXPECT_EQ(ReadWhole(dir.File("src.DAT")), expected);
  }
  TFileHandler h;
  h.SetFileName(dir.File("src.DAT"));
  h.OpenFile();
  EXPECT_EQ(CodeOf([&] { h.CopyFromFile(dir.File("missing.DAT")); }), errInvalidPath);
  // The folder part of the destination does not exist, which gives the same code as a missing
  // source.
  EXPECT_EQ(CodeOf([&] { h.CopyToFile(dir.File("no/such/folder.DAT")); }), errInvalidPath);
}

TEST_F(FileHandlerTest, InMemoryFilesBehaveLikeDiskFiles) {
  const std::string name = dir.File("mem.DAT");
  TFileHandler h;
  h.SetInMemory(true);
  h.SetFileName(name);
  EXPECT_FALSE(h.FileExists());
  EXPECT_EQ(CodeOf([&] { h.OpenFile(); }), errInvalidPath);
  h.SetExclusive(true);
  // The file did not exist for the failed open above; creating it is what enters the name among
  // the memory files.
  h.CreateNewFile();
  h.WriteBytes("memory", 6);
  EXPECT_EQ(h.GetFileSize(), 6u);
  h.CloseFile();
  // The name looks like a disk path, but nothing may appear on disk under it.
  EXPECT_FALSE(std::filesystem::exists(name));

  // Allowed because h is closed, and needed because an exclusive open would keep the second
  // handler out.
  h.SetExclusive(false);
  h.OpenFile();
  TFileHandler second;
  second.SetInMemory(true);
  second.SetFileName(name);
  second.OpenFile();  // two shared opens
  char buf[6];
  EXPECT_EQ(second.ReadBytes(buf, 6, false), 6u);
  EXPECT_EQ(std::string(buf, 6), "memory");
  // Locks bytes 100 to 109, far behind the six bytes of content, so a lock needs no data under it.
  // Byte 105 falls inside and is refused to the other handler.
  EXPECT_TRUE(h.LockBytes(100, 10, true));
  EXPECT_FALSE(second.LockBytes(105, 1, true));
  EXPECT_TRUE(h.LockBytes(100, 10, false));
  EXPECT_TRUE(second.LockBytes(200, 1, true));
  second.CloseFile();
  EXPECT_TRUE(h.LockBytes(200, 1, true)) << "a closed handle's locks are gone";
  EXPECT_TRUE(h.LockBytes(200, 1, false));

  TFileHandler third;
  third.SetInMemory(true);
  third.SetExclusive(true);
  third.SetFileName(name);
  // The file is still open shared through h, and that keeps an exclusive open out just as it does
  // on disk.
  EXPECT_EQ(CodeOf([&] { third.OpenFile(); }), errAccessDenied);
  // The copy of an in-memory file is itself in memory, so only a handler set to in-memory is used
  // to open it.
  h.CopyToFile(dir.File("copy.DAT"));
  h.CloseFile();
  TFileHandler copy;
  copy.SetInMemory(true);
  copy.SetFileName(dir.File("copy.DAT"));
  copy.OpenFile();
  EXPECT_EQ(copy.ReadBytes(buf, 6, false), 6u);
  EXPECT_EQ(std::string(buf, 6), "memory");
  copy.CloseFile();
  h.RenameFile(dir.File("renamed.DAT"));
  EXPECT_TRUE(h.FileExists());
  h.EraseFile();
  EXPECT_FALSE(h.FileExists());
  EXPECT_EQ(CodeOf([&] { h.EraseFile(); }), errDeleteFile);
}

TEST_F(FileHandlerTest, InMemoryFileThatWentAwayFailsReadsAndWrites) {
  TFileSession* session = CreateFileSession();
  TFileHandler h(session->FileContext());
  h.SetInMemory(true);
  h.SetExclusive(true);
  h.SetFileName(dir.File("gone.DAT"));
  h.CreateNewFile();
  h.WriteBytes("x", 1);
  // The session goes away while h is still open on one of its memory files; the calls below must
  // fail with a code instead of touching freed content.
  FreeFileSession(session);
  char c;
  // Moving the position raises no error here; the loss is reported by the read and the write that
  // follow.
  h.SeekFile(0, 0);
  // Short reads are allowed by the last argument, yet the lost file is an error and not an end of
  // file.
  EXPECT_EQ(CodeOf([&] { h.ReadBytes(&c, 1, true); }), errReadFile);
  EXPECT_EQ(CodeOf([&] { h.WriteBytes("y", 1); }), errWriteFile);
  // Closing must still work without an exception, since it is how the handler lets go of the lost
  // file.
  h.CloseFile();
}

// Uses no fixture: the mapping is a static function and works without a started engine.
TEST(MapOSErrorTest, MapsSystemErrorsAndKeepsTheNumber) {
  const struct {
    int error;
    uint16_t code;
  } cases[] = {
      {ENOENT, errInvalidPath},  {ENOTDIR, errInvalidPath}, {EMFILE, errTooManyFiles}, {ENFILE, errTooManyFiles},
      {EACCES, errAccessDenied}, {EPERM, errAccessDenied},  {EROFS, errAccessDenied},  {EBADF, errInvalidHandle},
      {ENOMEM, errOutOfMemory},  {EXDEV, errFileMoved},     {EIO, errUnknownOSError},  {ENOSPC, errUnknownOSError},
  };
  // EIO and ENOSPC have no code of their own and share errUnknownOSError, so the number kept in
  // the error context is what tells them apart.
  for (const auto& c : cases) {
    EXPECT_EQ(TFileHandler::MapOSError(c.error), c.code) << c.error;
    EXPECT_EQ(ErrorContext().OSError, c.error);
  }
}

TEST_F(FileHandlerTest, UnknownSystemErrorNamesItsNumber) {
  MakeFile(dir.File("a.DAT"), "A");
  MakeFile(dir.File("b.DAT"), "B");
  TFileHandler h;
  h.SetFileName(dir.File("a.DAT"));
  try {
    h.RenameFile(dir.File("b.DAT"));
    // Reached only when the rename did not throw, in which case there would be no message to
    // check.
    FAIL();
  } catch (const EKELMAREngineError& e) {
    // The number in the text lets a reader tell which system error lies behind the general code.
    EXPECT_NE(std::string(e.what()).find("#" + std::to_string(EEXIST) + " occurred"), std::string::npos) << e.what();
  }
}

TEST_F(FileHandlerTest, TraceWritesOneLinePerOperation) {
  // The log goes to the current folder, so the test moves into its own; this also lets the
  // handlers use short relative names in the expected lines.
  ScopedCurrentDir cwd(dir.path());
  {
    TFileHandler h;
    h.SetTraceEnabled(true);
    h.SetFileName("t.DAT");
    h.SetExclusive(true);
    h.CreateNewFile();
    h.WriteBytes("abc", 3);
    h.SeekFile(1, 0);
    h.CloseFile();
    TFileHandler longName;
    longName.SetTraceEnabled(true);
    // Long enough that the trace line would pass its limit and has to be cut.
    longName.SetFileName(std::string(300, 'n'));
    longName.FileExists();
  }
  std::string log = ReadWhole(dir.File("kelmario.log"));
  // Compares everything before the second handler's line, so an extra, missing or reordered
  // operation fails. The lines end in \r\n on this platform too.
  EXPECT_EQ(log.substr(0, log.find("File exists")),
            "Creation of file t.DAT\r\n"
            "Write to file t.DAT of 3\r\n"
            "Seek in file t.DAT from 0 to position 1\r\n"
            "Close of file t.DAT\r\n");
  std::string last = log.substr(log.find("File exists"));
  // The cut line keeps 253 characters of text and its two-character line end, so the next entry
  // would still start on a new line.
  EXPECT_EQ(last.size(), 255u);
  EXPECT_EQ(last.substr(253), "\r\n");
}

// The undo of a change: overlapping writes, a write past the end and a
// truncation are all put back, the file cut back to its size.
TEST_F(FileHandlerTest, RollingBackRestoresWhatTheWritesReplacedAndCutsWhatTheyAdded) {
  const std::string path = dir.File("u.DAT");
  TFileHandler h;
  OpenOn(h, path, "0123456789");
  auto writeAt = [&](int32_t offset, const std::string& bytes) { WriteAt(h, offset, bytes); };
  h.BeginUndo();
  writeAt(2, "ab");
  writeAt(3, "XYZ");
  writeAt(12, "tail");
  // "ab" at 2 gives 01ab456789 and "XYZ" at 3 turns that into 01aXYZ6789. The write at 12 leaves a
  // gap of two zero bytes, and the length 16 is given because the text would otherwise end at the
  // first of them.
  EXPECT_EQ(ReadWhole(path), std::string("01aXYZ6789\0\0tail", 16));
  h.RollBackWrites();
  // Byte 3 was written twice and must come back as '3', the value before the undo began, not as
  // the 'b' between the two writes.
  EXPECT_EQ(ReadWhole(path), "0123456789");

  h.BeginUndo();
  // Replaces bytes 8 and 9 and adds one at 10. The cut at 4 then removes those new bytes together
  // with old ones, and the rollback must restore the old ones only.
  writeAt(8, "end");
  h.SeekFile(4, 0);
  h.WriteBytes(nullptr, 0);
  EXPECT_EQ(ReadWhole(path), "0123");
  h.RollBackWrites();
  EXPECT_EQ(ReadWhole(path), "0123456789");

  // Once ended, nothing is kept.
  h.BeginUndo();
  h.EndUndo();
  writeAt(0, "z");
  // No undo is running any more, so this changes nothing and the 'z' stays.
  h.RollBackWrites();
  EXPECT_EQ(ReadWhole(path), "z123456789");
}

// The writer's own copy of what the file holds is what comes back (the bytes
// are not read again), and only where the change wrote.
TEST_F(FileHandlerTest, RollingBackPutsBackTheBytesTheWriterKnewWhereTheChangeWrote) {
  const std::string path = dir.File("k.DAT");
  TFileHandler h;
  OpenOn(h, path, "0123456789");
  // These letters differ from the digits on disk on purpose: the result shows whether a byte came
  // from the writer's copy or was read from the file.
  const std::vector<uint8_t> known{'a', 'b', 'c', 'd'}, never{'Q', 'R'};
  h.KeepKnownBytes(0, never);  // outside an undo: nothing
  h.BeginUndo();
  h.KeepKnownBytes(2, known);
  // Bytes 8 and 9 are announced but not written afterwards, so "QR" must not reach the file.
  h.KeepKnownBytes(8, never);
  h.SeekFile(3, 0);
  h.WriteBytes("xxxx", 4);  // 3..5 known, 6 read back
  h.RollBackWrites();
  // Byte 2 was known but not written and stays '2'. Bytes 3 to 5 come from the known "bcd", and 6,
  // which was not announced, was read from the file before the write.
  EXPECT_EQ(ReadWhole(path), "012bcd6789");
}

// A buffer new to the undo is taken whole and one overlapping kept bytes is
// copied where it is new; what the writer is left with, or given back later,
// may be reused at once without touching what the undo puts back.
TEST_F(FileHandlerTest, RollingBackPutsBackBuffersTheUndoTookOrCopied) {
  const std::string path = dir.File("b.DAT");
  TFileHandler h;
  OpenOn(h, path, "0123456789");
  auto writeAt = [&](int32_t offset, const std::string& bytes) { WriteAt(h, offset, bytes); };
  auto bytesOf = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };

  h.BeginUndo();
  std::vector<uint8_t> first = bytesOf("abc"), overlap = bytesOf("XYZW");
  h.KeepKnownBuffer(1, first);
  // The buffer covers 2 to 5, of which only 4 and 5 are new, so just "ZW" is added to the "abc"
  // kept for 1 to 3.
  h.KeepKnownBuffer(2, overlap);  // 2..3 kept already: the older copy stays
  EXPECT_EQ(overlap, bytesOf("XYZW"));
  // Reusing the handed-over buffer must not reach the kept bytes; if the undo still shared it, '!'
  // would appear after the rollback.
  first = bytesOf("!!!");
  writeAt(0, "------");
  h.RollBackWrites();
  // Byte 0 was read from the file, 1 to 3 are "abc", 4 and 5 are "ZW", and the rest was not
  // written.
  EXPECT_EQ(ReadWhole(path), "0abcZW6789");

  h.BeginUndo();
  std::vector<uint8_t> second = bytesOf("pq");
  h.KeepKnownBuffer(8, second);  // given the first undo's buffer in exchange
  // Checks the same independence for a buffer handed over in a second undo, after storage has
  // changed hands once.
  second = bytesOf("ss");
  writeAt(7, "+++");
  // Byte 7 returns as the '7' read from the file, and 8 and 9 as the "pq" the writer announced.
  h.RollBackWrites();
  EXPECT_EQ(ReadWhole(path), "0abcZW67pq");
}

}  // namespace
}  // namespace kelmar
