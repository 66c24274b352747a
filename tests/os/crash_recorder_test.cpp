// The crash recorder hears what the file layer did to the watched files, in
// order, from the files' content when it began; the images it leads to end
// with the files as they are.
#include "crash_recorder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "crash_images.h"
#include "file_handler.h"
#include "temp_dir.h"

namespace kelmar {
namespace {

using testing_support::TempDir;
using TKind = TDiskOperation::TKind;

// Context is built from the three members above it, and members are constructed in declaration
// order, so it has to stay last. Keeping Faults here lets each test start and stop its own
// recording.
struct TOwnContext {
  TMemoryFileList MemoryFiles;
  std::recursive_mutex Lock;
  TIoFaultSwitch Faults;
  TFileContext Context{MemoryFiles, Lock, Faults};
};

std::string ReadWhole(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// "W a 1 EY", "T a 3", "S a": an operation with its file's name.
std::string Line(const TDiskOperation& operation, const std::vector<TFileSnapshot>& files) {
  // at() throws when an operation names a file without a snapshot, so a wrong index fails the test
  // instead of reading stray memory.
  const std::string path = files.at(operation.File).Path;
  const std::string name = path.substr(path.rfind('/') + 1);
  switch (operation.Kind) {
    // For a write Offset is where the bytes start, while for a truncation it is the new size: "T
    // a.bin 3" leaves three bytes.
    case TKind::Write: return "W " + name + " " + std::to_string(operation.Offset) + " " + Text(operation.Bytes);
    case TKind::Truncate: return "T " + name + " " + std::to_string(operation.Offset);
    case TKind::Sync: return "S " + name;
  }
  return {};
}

void WriteAt(TFileHandler& file, uint32_t offset, const std::string& bytes) {
  file.SeekFile(static_cast<int32_t>(offset), 0);
  file.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(CrashRecorderTest, RecordsWhatReachesTheWatchedFilesInOrder) {
  TempDir dir, elsewhere;
  std::ofstream(dir.File("a.bin")) << "hello";
  std::ofstream(elsewhere.File("x.bin")) << "x";
  TOwnContext own;
  TFileHandler a(own.Context), b(own.Context), x(own.Context), through(own.Context);
  a.SetFileName(dir.File("a.bin"));
  a.OpenFile();
  x.SetFileName(elsewhere.File("x.bin"));
  x.OpenFile();

  WriteAt(a, 0, "before");  // not recorded yet
  // Built after the write of "before", so that text and not "hello" is the starting content.
  // Watching the folder also covers b.bin, which does not exist yet.
  TCrashRecorder recorder({dir.path()});
  own.Faults.StartRecording(recorder);
  WriteAt(a, 1, "EY");
  a.SeekFile(3, 0);
  // The write of "EY" made "bEYore", and cutting at 3 leaves "bEY", which is what the undo below
  // has to bring back.
  a.WriteBytes(nullptr, 0);  // truncation
  a.FlushFile();
  WriteAt(x, 0, "y");  // not watched
  b.SetFileName(dir.File("b.bin"));
  b.SetExclusive(true);
  // Creating a file is recorded as a truncation to 0, hence "T b.bin 0" ahead of its first write.
  b.CreateNewFile();
  WriteAt(b, 0, "b");
  // The undo of a change puts back what it overwrote, and cuts the file.
  a.BeginUndo();
  // Four bytes at 2 replace the "Y" and grow the file from 3 to 6. The rollback is recorded like
  // other changes: "W a.bin 2 Y", then "T a.bin 3".
  WriteAt(a, 2, "long");
  a.RollBackWrites();
  through.SetFileName(dir.File("a.bin"));
  // Write-through must be set before the open, and it makes the single write of "Z" show up as a
  // write followed by a sync.
  through.SetWriteThrough(true);
  through.OpenFile();
  WriteAt(through, 0, "Z");
  own.Faults.StopRecording();
  WriteAt(a, 0, "after");  // no more

  const std::vector<TFileSnapshot> files = recorder.Files();
  // Two handlers worked on a.bin, yet it has one entry, and x.bin has none. This is an ASSERT
  // because files[0] and files[1] are read next.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(Text(files[0].Content.value()), "before");
  EXPECT_FALSE(files[1].Content.has_value()) << "b.bin was created since";
  std::vector<std::string> lines;
  for (const TDiskOperation& operation : recorder.Operations()) lines.push_back(Line(operation, files));
  EXPECT_EQ(lines, (std::vector<std::string>{"W a.bin 1 EY", "T a.bin 3", "S a.bin", "T b.bin 0", "W b.bin 0 b",
                                             "W a.bin 2 long", "W a.bin 2 Y", "T a.bin 3", "W a.bin 0 Z", "S a.bin"}));
}

TEST(CrashRecorderTest, TheLastKillImageIsTheFilesAsTheyAre) {
  TempDir dir;
  std::ofstream(dir.File("t.bin")) << std::string(700, 'o');
  TOwnContext own;
  TFileHandler file(own.Context);
  file.SetFileName(dir.File("t.bin"));
  file.OpenFile();
  TCrashRecorder recorder({dir.File("t.bin")});
  own.Faults.StartRecording(recorder);
  // The file grows from 700 to 900 bytes here and is later cut to 800, so the images must follow
  // both growth and shrinking.
  WriteAt(file, 600, std::string(300, 'n'));
  WriteAt(file, 10, "abc");
  file.SeekFile(800, 0);
  file.WriteBytes(nullptr, 0);
  own.Faults.StopRecording();

  TCrashImageBuilder builder(recorder.Files(), recorder.Operations());
  std::string last;
  size_t kills = 0;
  builder.ForEachImage([&](const TCrashImage& image) {
    // Images of other kinds are skipped, since only the kill images are expected to end with the
    // files' present state.
    if (image.Kind != TCrashImage::TKind::Kill) return;
    ++kills;
    // Overwritten on each kill image, so after the loop it holds the one the builder delivered
    // last.
    last = Text(image.Files.at(0).value());
  });
  // Two writes and one truncation make three operations, and the four images fit one for the start
  // and one after each operation.
  EXPECT_EQ(kills, 4u);
  EXPECT_EQ(last, ReadWhole(dir.File("t.bin")));
}

}  // namespace
}  // namespace kelmar
