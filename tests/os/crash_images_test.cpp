// The crash images of a few recorded operations on small plain files are
// exactly the states a kill or a power cut could leave, each once.
#include "crash_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace kelmar {
namespace {

using TKind = TCrashImage::TKind;
using TFiles = std::vector<std::optional<std::string>>;

// The file number is the position in the list given to Builder(). T() passes the new size in the
// place where W() passes the offset, and S() needs neither offset nor bytes.
TDiskOperation W(uint32_t file, uint64_t offset, const std::string& bytes) {
  return {TDiskOperation::TKind::Write, file, offset, std::vector<uint8_t>(bytes.begin(), bytes.end())};
}
TDiskOperation T(uint32_t file, uint64_t size) { return {TDiskOperation::TKind::Truncate, file, size, {}}; }
TDiskOperation S(uint32_t file) { return {TDiskOperation::TKind::Sync, file, 0, {}}; }

// Names the files /f0, /f1 and so on by position. An entry without a value is a file that does not
// exist at the start, which is different from an empty one.
TCrashImageBuilder Builder(const TFiles& files, std::vector<TDiskOperation> operations, TCrashImageOptions options) {
  std::vector<TFileSnapshot> snapshots;
  for (size_t n = 0; n < files.size(); ++n) {
    TFileSnapshot snapshot{"/f" + std::to_string(n), std::nullopt};
    if (files[n]) snapshot.Content.emplace(files[n]->begin(), files[n]->end());
    snapshots.push_back(std::move(snapshot));
  }
  return TCrashImageBuilder(std::move(snapshots), std::move(operations), options);
}

// A crash image reduced to its kind and its contents as text, so that whole lists can be compared
// and printed by the test library.
struct TImage {
  TKind Kind;
  TFiles Files;
  bool operator==(const TImage&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TImage& image) {
  // Indexed by the numeric value of the kind, so the names must stay in the order of the
  // enumeration.
  static const char* const kKinds[] = {"Kill", "TornKill", "PowerCut", "TornPowerCut"};
  out << kKinds[static_cast<int>(image.Kind)] << "{";
  for (const auto& file : image.Files) out << (file ? "\"" + *file + "\"" : std::string("missing")) << ",";
  return out << "}";
}

// Keeps the order in which the builder visits the images, so the comparisons in the tests check
// that order too.
std::vector<TImage> ImagesOf(const TCrashImageBuilder& builder) {
  std::vector<TImage> images;
  builder.ForEachImage([&](const TCrashImage& image) {
    TFiles files;
    for (const auto& file : image.Files)
      files.push_back(file ? std::optional<std::string>(std::string(file->begin(), file->end())) : std::nullopt);
    images.push_back({image.Kind, files});
  });
  return images;
}

TEST(CrashImagesTest, EachImageIsAStateAKillOrAPowerCutCanLeave) {
  struct Case {
    std::string Name;
    TFiles Start;
    std::vector<TDiskOperation> Operations;
    std::vector<TImage> Images;
  };
  // The length is given because a literal that starts with a zero byte would otherwise be read as
  // an empty text.
  const std::string z2("\0\0", 2);
  const std::vector<Case> cases = {
      {"kills stop between calls; a power cut keeps any subset of what was not synced",
       {"abc"},
       {W(0, 0, "x"), W(0, 1, "y")},
       {{TKind::Kill, {"abc"}}, {TKind::Kill, {"xbc"}}, {TKind::Kill, {"xyc"}}, {TKind::PowerCut, {"ayc"}}}},
      {"a sync makes its own file's earlier writes durable, not another file's",
       {"aa", "bb"},
       {W(0, 0, "x"), W(1, 0, "y"), S(0), W(0, 1, "z")},
       {{TKind::Kill, {"aa", "bb"}},
        {TKind::Kill, {"xa", "bb"}},
        {TKind::Kill, {"xa", "yb"}},
        {TKind::Kill, {"xz", "yb"}},
        {TKind::PowerCut, {"aa", "yb"}},  // cut before the sync returned
        {TKind::PowerCut, {"xz", "bb"}}}},
      {"a truncation counts as a write; a write past the end fills with zeros",
       {"abcdef"},
       {T(0, 2), W(0, 4, "z")},
       {{TKind::Kill, {"abcdef"}},
        {TKind::Kill, {"ab"}},
        {TKind::Kill, {"ab" + z2 + "z"}},
        {TKind::PowerCut, {"abcdzf"}}}},
      {"a write across sectors is torn at their boundaries, the other pending writes there or not",
       {"........", "--"},
       {W(0, 2, "ABCDEF"), W(1, 0, "y")},
       {{TKind::Kill, {"........", "--"}},
        {TKind::TornKill, {"..AB....", "--"}},
        {TKind::Kill, {"..ABCDEF", "--"}},
        {TKind::Kill, {"..ABCDEF", "y-"}},
        {TKind::PowerCut, {"........", "y-"}},
        {TKind::TornPowerCut, {"..AB....", "y-"}}}},
      {"a file missing at the start exists from its first operation",
       {std::nullopt},
       {T(0, 0), W(0, 0, "hi"), S(0)},
       {{TKind::Kill, {std::nullopt}}, {TKind::Kill, {""}}, {TKind::Kill, {"hi"}}}},
  };
  TCrashImageOptions options;
  // With sectors of 4 bytes, the six bytes written at offset 2 cover 2 to 7 and cross one boundary
  // at 4. The torn image therefore has only "AB"; writes inside one sector give no torn image.
  options.SectorSize = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A power cut that leaves the same contents as a kill is not listed again. In the first case
    // the subsets "none", "x" and "x and y" are already kills, so only "y" alone, "ayc", is added.
    EXPECT_EQ(ImagesOf(Builder(c.Start, c.Operations, options)), c.Images);
  }
}

TEST(CrashImagesTest, ManyPendingWritesGiveAllSubsetsOrAFixedNumberOfSeededOnes) {
  std::vector<TDiskOperation> operations;
  // Each write changes a byte of its own, so different subsets give different contents and none of
  // the 2^10 = 1024 collapse into one.
  for (uint64_t n = 0; n < 10; ++n) operations.push_back(W(0, n, "1"));
  TCrashImageOptions options;
  options.AllSubsetsUpTo = 10;
  // Ten writes to ten bytes: every one of the 1024 combinations, once.
  EXPECT_EQ(ImagesOf(Builder({"0000000000"}, operations, options)).size(), 1024u);

  // Ten pending writes are now above the limit, so the builder draws random subsets instead of
  // listing all.
  options.AllSubsetsUpTo = 3;
  options.RandomSubsets = 5;
  const std::vector<TImage> images = ImagesOf(Builder({"0000000000"}, operations, options));
  // Ten writes give 11 kills, after 0 to 10 of them. A drawn subset that equals an earlier image
  // adds nothing, so the five draws add between one and five images.
  EXPECT_GE(images.size(), 11u + 1);  // the kills, and some random subset unlike a prefix
  EXPECT_LE(images.size(), 11u + 5);  // none and all are kills already
  // The same seed must give the same images in the same order, so that a failing image can be
  // produced again; another seed draws other subsets.
  EXPECT_EQ(ImagesOf(Builder({"0000000000"}, operations, options)), images);
  options.Seed = 2;
  EXPECT_NE(ImagesOf(Builder({"0000000000"}, operations, options)), images);
}

TEST(CrashImagesTest, ImagesAreWrittenIntoFoldersOfTheirOwnWithTheirDescription) {
  testing_support::TempDir dir;
  // One write gives two states, before and after it. The possible power cuts leave the same
  // contents as these two kills, hence 2 images.
  TCrashImageBuilder builder = Builder({"ab", std::nullopt}, {W(1, 0, "new")}, {});
  ASSERT_EQ(builder.WriteImages(dir.path()), 2u);
  // Reads in binary mode, so that the bytes are compared without any line end conversion.
  auto read = [](const std::filesystem::path& path) {
    std::stringstream s;
    s << std::ifstream(path, std::ios::binary).rdbuf();
    return s.str();
  };
  const std::filesystem::path first = std::filesystem::path(dir.path()) / "00000";
  const std::filesystem::path second = std::filesystem::path(dir.path()) / "00001";
  EXPECT_EQ(read(first / "f0"), "ab");
  EXPECT_FALSE(std::filesystem::exists(first / "f1"));
  // The description counts the operations issued before the kill, matching the Issued value used
  // below.
  EXPECT_EQ(read(first / "CRASH.TXT"), "kill after 0\n");
  EXPECT_EQ(read(second / "f1"), "new");
  EXPECT_EQ(read(second / "CRASH.TXT"), "kill after 1\n");

  // Laying an image over another removes what it lacks.
  builder.ForEachImage([&](const TCrashImage& image) { builder.WriteImage(image, second.string()); });
  // The images are laid into one folder in turn and the last is the state after the write, so f1
  // must be there.
  EXPECT_EQ(read(second / "f1"), "new");
  builder.ForEachImage([&](const TCrashImage& image) {
    // Picks the state before the only write, in which f1 does not exist, so writing it must delete
    // the f1 left in the folder.
    if (image.Issued == 0) builder.WriteImage(image, second.string());
  });
  EXPECT_FALSE(std::filesystem::exists(second / "f1"));
}

}  // namespace
}  // namespace kelmar
