/*
 * Turns a Content field into the text to show and its two panel texts. The value is copied to
 * memory first, and its signature decides whether it is used as it stands or unpacked through the
 * shared zipper_, which is reset after each use.
 */
#include "topic_loader.h"

#include "content_archive_writer.h"
#include "content_blob.h"
#include "fields.h"
#include "memory_stream.h"
#include "stream_adapter.h"

namespace app {

namespace {

QString Latin(const char* text) { return QString::fromLatin1(text); }

QByteArray ToByteArray(std::span<const std::uint8_t> bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

TLoadedTopic TTopicLoader::Load(platform::TField* content) {
  using TKind = TLoadedTopic::TKind;
  if (!content || content->IsNull()) return {TKind::tkNone, {}, Latin(kNoSizeText), Latin(kNoFormText)};
  codec::TMemoryStream value;
  CopyBlobToStream(*content, value);
  if (!codec::HasArchiveSignature(value.Bytes()))
    return {TKind::tkPlain, ToByteArray(value.Bytes()), Latin(kSizeText) + QString::number(value.Size()),
            Latin(kUnzippedText)};
  // The component owns the archive stream until it is reset, whatever happens.
  struct TResetZipper {
    codec::TContentZip& Zip;
    ~TResetZipper() { Zip.ResetArchive(); }
  } reset{zipper_};
  zipper_.AttachArchiveStream(std::make_unique<codec::TMemoryStream>());
  codec::TStream& archive = *zipper_.ArchiveStream();
  archive.WriteBytes(value.Bytes());
  codec::TMemoryStream text;
  // A result of zero or less counts as not unpacked, and anything already written to text is
  // dropped.
  if (zipper_.ExtractEntryToStream(text, codec::kContentEntryName) <= 0)
    return {TKind::tkNotUnpacked, {}, Latin(kNoSizeText), Latin(kNotUnpackedText)};
  // The result is built before reset's destructor runs, so archive is still valid when its size is
  // read.
  return {TKind::tkArchived, ToByteArray(text.Bytes()), Latin(kSizeText) + QString::number(text.Size()),
          Latin(kZippedText) + QString::number(archive.Size())};
}

}  // namespace app
