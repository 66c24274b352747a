// The archive component: reads the directory of a ZIP archive held in a stream
// and extracts selected entries (stored or deflated) into another stream,
// checking each entry's CRC-32.
//
// The component is synchronous. Its events run inside the operation that
// raises them, and any operation started from an event handler (or otherwise
// while one is running) raises EContentZipError instead of touching the
// component's state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory_stream.h"

namespace codec {

// Failures of the archive component; what() is the message shown to the user.
class EContentZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kIncompleteZipFile[] = "Incomplete Zip File";
inline constexpr char kNotAValidZipFile[] = "Not a valid zip file!";
inline constexpr char kPrematureEndOfFile[] = "Premature end of file reached";
inline constexpr char kOperationInProgress[] = "An archive operation is already in progress";
inline constexpr char kNoArchiveAttached[] = "No archive is attached";
inline constexpr char kOutputIsArchive[] = "The archive cannot be extracted into its own stream";

// Largest entry unpacked by default: far above any real tutorial, far below
// what a few hundred kilobytes of deflate data can claim or expand to.
inline constexpr std::uint64_t kDefaultMaxUnpackedSize = 64ull * 1024 * 1024;

// One directory entry: the fields of its central header, and where it came from.
struct TZipHeaderInfo {
  std::uint16_t VersionMadeBy = 0;
  std::uint16_t VersionNeeded = 0;
  std::uint16_t Flag = 0;
  std::uint16_t CompressionMethod = 0;
  std::uint16_t LastModFileTime = 0;  // MS-DOS time, clamped into range
  std::uint16_t LastModFileDate = 0;  // MS-DOS date, clamped into range
  std::uint32_t CRC32 = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t UncompressedSize = 0;
  std::uint16_t FileNameLength = 0;
  std::uint16_t ExtraFieldLength = 0;
  std::uint16_t FileCommentLength = 0;
  std::uint16_t DiskNumberStart = 0;
  std::uint16_t InternalFileAttributes = 0;
  std::uint32_t ExternalFileAttributes = 0;
  std::uint32_t RelativeOffset = 0;  // of the local header

  std::uint64_t HeaderOffset = 0;  // of the central header (of the local one when rebuilt)
  std::string FileName;            // file part, Windows-1252
  std::string FilePath;            // folder part with trailing "\", or empty
  std::string FileComment;
};

struct TEndCentral {
  std::uint32_t Signature = 0;
  std::uint16_t ThisDisk = 0;
  std::uint16_t CentralDisk = 0;
  std::uint16_t EntriesOnDisk = 0;
  std::uint16_t TotalEntries = 0;
  std::uint32_t CentralSize = 0;
  std::uint32_t CentralOffset = 0;
  std::uint16_t CommentLength = 0;
  std::string Comment;  // what of it the archive holds
};

// Percent of an entry done: Done * 100 / Total rounded to nearest, at most
// 100; 0 for an empty entry.
int ZipPercentDone(std::uint64_t Done, std::uint64_t Total);

class TContentUnZip {
 public:
  TContentUnZip() = default;
  virtual ~TContentUnZip() = default;
  TContentUnZip(const TContentUnZip&) = delete;
  TContentUnZip& operator=(const TContentUnZip&) = delete;

  // Resets, then takes ownership of Stream as the archive. Null leaves stream
  // mode. The caller may keep a raw pointer to fill the stream until the
  // next attach or reset (see ArchiveStream()).
  void AttachArchiveStream(std::unique_ptr<TStream> Stream);

  // Reads the directory if needed, decodes every entry whose folder and name
  // match Name (any letter case, wildcards allowed) into Output at its
  // position, and returns the number decoded whose CRC-32 matched.
  int ExtractEntryToStream(TStream& Output, const std::string& Name);

  // Releases the attached stream and drops the directory and end record.
  void ResetArchive();

  TStream* ArchiveStream() const { return FArchiveStream.get(); }
  bool StreamMode() const { return FStreamMode; }
  bool KeepZipOpen() const { return FKeepZipOpen; }
  bool Busy() const { return FBusy; }
  const std::string& ZipName() const { return FZipName; }
  void SetZipName(const std::string& Name);

  // An entry whose stated unpacked size passes this is reported and skipped;
  // one whose data unpacks past its stated size is reported and stopped
  // there, so no entry writes more than this to the output.
  std::uint64_t MaxUnpackedSize() const { return FMaxUnpackedSize; }
  void SetMaxUnpackedSize(std::uint64_t Bytes);

  // Empty until the first extraction reads them.
  const std::vector<TZipHeaderInfo>& Directory() const { return FDirectory; }
  const TEndCentral& EndCentral() const { return FEndCentral; }
  const std::vector<std::string>& FilesList() const { return FFilesList; }

  // Events, raised synchronously.
  std::function<void(TContentUnZip& Sender, int Percent)> OnFilePercentDone;
  std::function<void(TContentUnZip& Sender, int EntryIndex, const std::string& FileName)> OnEndUnZip;
  std::function<void(TContentUnZip& Sender, std::uint32_t ComputedCRC, std::uint32_t StoredCRC, int EntryIndex)>
      OnCRCError;

  // Hooks the application installs: a message box (an entry that cannot be
  // decoded, or is too large), and the busy cursor around a directory rebuild
  // (true on, false off; always paired, also on failure).
  std::function<void(const std::string& Text)> ShowMessageHook;
  std::function<void(bool Busy)> BusyCursorHook;

 private:
  class TOperation;
  struct TDecodeResult;

  void DoReset();
  void ReadDirectory();
  bool FindEndCentral();
  bool ReadCentralDirectory();
  void RebuildFromLocalHeaders();
  TDecodeResult DecodeEntry(const TZipHeaderInfo& Entry, TStream& Output);
  void ShowMessage(const std::string& Text);

  std::unique_ptr<TStream> FArchiveStream;
  bool FStreamMode = false;
  bool FKeepZipOpen = false;
  bool FBusy = false;
  bool FDirectoryRead = false;
  std::string FZipName;
  std::uint64_t FMaxUnpackedSize = kDefaultMaxUnpackedSize;
  std::vector<TZipHeaderInfo> FDirectory;
  TEndCentral FEndCentral;
  std::vector<std::string> FFilesList;
};

// The component the main window owns. Packing is never reached by the browser;
// content archives are made with MakeContentArchive (content_archive_writer.h).
class TContentZip : public TContentUnZip {
 public:
  TContentZip() = default;
};

}  // namespace codec
