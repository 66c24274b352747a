/*
 * Keeps a list of watched files and a log of operations that name them by index. Each Note call
 * builds one operation and hands it to Append, which finds the file through FileOf and drops the
 * operation when nothing watched matches. Matching compares path strings, so watched names are
 * first resolved to the absolute form the system reports for an open descriptor. Files are only
 * added at the end of the list, so indexes already logged stay valid.
 */
#include "crash_recorder.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kelmar {

namespace {

namespace fs = std::filesystem;

// The absolute path without links; a missing file's folder must exist.
std::string CanonicalPath(const std::string& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) throw std::runtime_error("crash recorder: cannot resolve " + path + ": " + error.message());
  return canonical.string();
}

// An empty file gives an empty vector; nothing stands for a path that is missing or not a regular
// file.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("crash recorder: cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string PathOfDescriptor(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

TCrashRecorder::TCrashRecorder(const std::vector<std::string>& watched) {
  for (const std::string& name : watched) {
    const std::string path = CanonicalPath(name);
    std::error_code error;
    if (fs::is_directory(path, error)) {
      // The closing slash makes the prefix test in FileOf stop at a whole name: "/t/db/" does not
      // match "/t/db2/x".
      folders_.push_back(path + "/");
      for (const auto& entry : fs::directory_iterator(path, error))
        if (entry.is_regular_file()) files_.push_back({entry.path().string(), ReadFile(entry.path().string())});
    } else {
      files_.push_back({path, ReadFile(path)});
    }
  }
}

// Runs under lock_, held by Append, because it may add to files_.
std::optional<uint32_t> TCrashRecorder::FileOf(int fd) {
  const std::string path = PathOfDescriptor(fd);
  if (path.empty()) return std::nullopt;
  for (uint32_t n = 0; n < files_.size(); ++n)
    if (files_[n].Path == path) return n;
  for (const std::string& folder : folders_) {
    // Only the folder's own files, not those of folders inside it.
    if (path.compare(0, folder.size(), folder) == 0 && path.find('/', folder.size()) == std::string::npos) {
      // Not there when recording began: it was created since.
      files_.push_back({path, std::nullopt});
      return static_cast<uint32_t>(files_.size() - 1);
    }
  }
  return std::nullopt;
}

void TCrashRecorder::Append(int fd, TDiskOperation operation) {
  // Held across the lookup and both insertions, so no other thread's operation lands between a
  // synchronous write and its sync.
  std::lock_guard<std::mutex> guard(lock_);
  const std::optional<uint32_t> file = FileOf(fd);
  if (!file) return;
  operation.File = *file;
  const bool sync = operation.Kind == TDiskOperation::TKind::Sync;
  operations_.push_back(std::move(operation));
  // What goes through a descriptor opened for synchronous writes is durable
  // once the call returns.
  const int mode = sync ? -1 : fcntl(fd, F_GETFL);
  // An explicit sync leaves mode at -1 and is logged once.
  if (mode != -1 && (mode & O_DSYNC) != 0) operations_.push_back({TDiskOperation::TKind::Sync, *file, 0, {}});
}

void TCrashRecorder::NoteWrite(int fd, uint64_t offset, const void* bytes, uint32_t count) {
  // A write that failed before moving a byte changed nothing and leaves no operation.
  if (count == 0) return;
  const auto* first = static_cast<const uint8_t*>(bytes);
  Append(fd, {TDiskOperation::TKind::Write, 0, offset, std::vector<uint8_t>(first, first + count)});
}

void TCrashRecorder::NoteTruncate(int fd, uint64_t size) { Append(fd, {TDiskOperation::TKind::Truncate, 0, size, {}}); }

void TCrashRecorder::NoteSync(int fd) { Append(fd, {TDiskOperation::TKind::Sync, 0, 0, {}}); }

// The two lists are copied under separate locks. While recording goes on, copy Operations first
// and Files second: then every index has its file.
std::vector<TFileSnapshot> TCrashRecorder::Files() const {
  std::lock_guard<std::mutex> guard(lock_);
  return files_;
}

std::vector<TDiskOperation> TCrashRecorder::Operations() const {
  std::lock_guard<std::mutex> guard(lock_);
  return operations_;
}

size_t TCrashRecorder::OperationCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return operations_.size();
}

}  // namespace kelmar
