#include "content_blob.h"

#include <algorithm>
#include <memory>

#include "content_archive_writer.h"
#include "content_zip.h"
#include "memory_stream.h"

namespace codec {

bool HasArchiveSignature(std::span<const std::uint8_t> Blob) {
  return Blob.size() >= kContentArchiveSignature.size() &&
         std::equal(kContentArchiveSignature.begin(), kContentArchiveSignature.end(), Blob.begin());
}

TContentForm ClassifyContentBlob(bool IsNull, std::span<const std::uint8_t> Blob) {
  if (IsNull) return TContentForm::cfNull;
  return HasArchiveSignature(Blob) ? TContentForm::cfArchive : TContentForm::cfPlainRichText;
}

std::optional<std::vector<std::uint8_t>> UnpackContentArchive(TContentUnZip& Zipper,
                                                              std::span<const std::uint8_t> Blob) {
  // Resets the component on every way out, so the attached stream never
  // outlives this call. A reset refused because the component was already
  // busy cannot happen here: the attach below would have been refused first.
  struct TResetGuard {
    TContentUnZip& Z;
    bool Armed = false;
    ~TResetGuard() {
      if (Armed && !Z.Busy()) Z.ResetArchive();
    }
  } Guard{Zipper};

  Zipper.AttachArchiveStream(std::make_unique<TMemoryStream>());
  Guard.Armed = true;
  Zipper.ArchiveStream()->WriteBytes(Blob);
  TMemoryStream Text;
  int Count = Zipper.ExtractEntryToStream(Text, kContentEntryName);
  if (Count <= 0) return std::nullopt;
  return Text.ToVector();
}

}  // namespace codec
