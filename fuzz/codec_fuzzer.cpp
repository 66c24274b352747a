// Feeds arbitrary bytes to the content codec the way the browser does (as the
// value of a Content field) and checks that the archive component ends with
// one of its results, within bounds, and never with anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "content_blob.h"
#include "content_zip.h"
#include "memory_stream.h"
#include "zip_names.h"

namespace {

// Entries never share input bytes and raw deflate expands at most about
// 1032:1, so the output stays proportional to the archive.
constexpr std::uint64_t kMaxExpansion = 1040;

void ExtractAll(codec::TContentZip& Zip, const char* Name, std::size_t InputSize) {
  codec::TMemoryStream Out;
  try {
    int Count = Zip.ExtractEntryToStream(Out, Name);
    if (Count < 0 || static_cast<std::size_t>(Count) > Zip.Directory().size()) std::abort();
  } catch (const codec::EContentZipError&) {
    // one of the component's results
  }
  if (Out.Size() > kMaxExpansion * InputSize + 1024) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::span<const std::uint8_t> Blob(Data, Size);
  (void)codec::ClassifyContentBlob(false, Blob);

  codec::TContentZip Zip;
  Zip.OnFilePercentDone = [](codec::TContentUnZip&, int Percent) {
    if (Percent < 0 || Percent > 100) std::abort();
  };
  Zip.AttachArchiveStream(std::make_unique<codec::TMemoryStream>(Blob));
  ExtractAll(Zip, "Test.ddd", Size);
  if (Zip.ArchiveStream() == nullptr)  // a failed directory read resets the component
    Zip.AttachArchiveStream(std::make_unique<codec::TMemoryStream>(Blob));
  ExtractAll(Zip, "*", Size);
  Zip.ResetArchive();

  // The selection patterns: the first bytes against the rest.
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  const std::size_t Split = Size < 16 ? Size / 2 : 16;
  (void)codec::MatchZipPattern(Text.substr(0, Split), Text.substr(Split, 512));
  return 0;
}
