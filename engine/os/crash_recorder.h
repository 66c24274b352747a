// TCrashRecorder: for crash tests, every write, truncation and sync that
// reaches a watched disk file, in the order the system saw them, and the
// files' content when recording began — all that is needed to rebuild the
// files as a crash at any moment would have left them (crash_images.h).
//
// The test names what to watch: files, or folders (every file in them, now
// or later). Each is snapshotted when the recorder is made; one that does not
// exist yet is snapshotted as missing and exists from its first recorded
// operation on. Calls on other files are not recorded.
//
// The file layer notes each call after the system has done it, with what it
// did (a write cut short is recorded as far as it went): a recorder attached
// to a file context's fault switch (TIoFaultSwitch::StartRecording) hears the
// handlers made with that context. A write through a descriptor opened for
// synchronous writes is followed by a sync of its file, as the system treats
// it. Creating or deleting a file is not an operation here.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelmar {

struct TDiskOperation {
  enum class TKind : uint8_t { Write, Truncate, Sync };
  TKind Kind = TKind::Write;
  uint32_t File = 0;           // index into the recorder's files
  uint64_t Offset = 0;         // a write's offset; a truncation's new size
  std::vector<uint8_t> Bytes;  // a write's bytes
};

struct TFileSnapshot {
  std::string Path;                             // absolute
  std::optional<std::vector<uint8_t>> Content;  // nothing: the file did not exist
};

class TCrashRecorder {
 public:
  // Raises std::runtime_error when a watched file exists and cannot be read.
  explicit TCrashRecorder(const std::vector<std::string>& watched);
  TCrashRecorder(const TCrashRecorder&) = delete;
  TCrashRecorder& operator=(const TCrashRecorder&) = delete;

  // Called by the file layer with the descriptor the call went through.
  void NoteWrite(int fd, uint64_t offset, const void* bytes, uint32_t count);
  void NoteTruncate(int fd, uint64_t size);
  void NoteSync(int fd);

  // Copies, safe while recording goes on.
  std::vector<TFileSnapshot> Files() const;
  std::vector<TDiskOperation> Operations() const;
  size_t OperationCount() const;

 private:
  // The watched file behind fd, added on its first touch when it lies in a
  // watched folder; nothing for a file not watched.
  std::optional<uint32_t> FileOf(int fd);
  // Adds operation on the file behind fd, if watched.
  void Append(int fd, TDiskOperation operation);

  mutable std::mutex lock_;
  std::vector<std::string> folders_;  // absolute, each ending in '/'
  std::vector<TFileSnapshot> files_;
  std::vector<TDiskOperation> operations_;
};

}  // namespace kelmar
