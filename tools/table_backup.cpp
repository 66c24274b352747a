#include "table_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "errors.h"
#include "file_handler.h"
#include "index_file.h"
#include "kelmar_session.h"
#include "lock_protocol.h"
#include "session.h"
#include "table_header.h"
#include "undo_journal.h"

namespace kbtool {
namespace {

using namespace kelmar;
namespace fs = std::filesystem;

constexpr uint32_t kCopyChunk = 1u << 20;

// The table's files in the order they are copied. The undo journal beside
// the table (undo_journal.h) belongs to the table's state: under the read
// lock no change is in progress, so one found valid there is hot, and it is
// copied with the table so that the copy recovers as the table would.
enum TFileKind { kData, kIndex, kBlob, kJournal, kFileKinds };
constexpr std::array<const char*, kJournal> kExtensions = {".DAT", ".IDX", ".BLB"};

std::string FileNameFor(const std::string& table, int kind) {
  return kind == kJournal ? TUndoJournal::FileNameFor(table) : ForceFileExtension(table, kExtensions[kind]);
}

bool EndsWithDat(const std::string& name) {
  if (name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  for (char& c : end) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return end == ".DAT";
}

std::string SystemMessage(int error) { return std::strerror(error); }

// The destination's name for each of the table's files.
std::array<std::string, kFileKinds> DestinationNames(const std::array<std::string, kFileKinds>& sources,
                                                     const std::string& destination) {
  std::array<std::string, kFileKinds> names;
  std::error_code error;
  if (fs::is_directory(destination, error)) {
    for (int kind = 0; kind < kFileKinds; ++kind)
      names[kind] = (fs::path(destination) / fs::path(sources[kind]).filename()).string();
  } else if (EndsWithDat(destination)) {
    const fs::path folder = fs::path(destination).parent_path();
    if (!folder.empty() && !fs::is_directory(folder, error))
      throw EBackupRefused(destination + ": no such folder " + folder.string());
    names[kData] = destination;
    for (int kind = kIndex; kind < kFileKinds; ++kind) names[kind] = FileNameFor(destination, kind);
  } else {
    throw EBackupRefused(destination + ": not a folder, nor a table name ending in .DAT");
  }
  // An existing file that differs only in letter case is the one the engine
  // would open, so it is the one refused or replaced.
  for (std::string& name : names) name = ResolveFileNameCase(name);
  return names;
}

// A source file opened read-only and shared; the read lock, when taken, is
// released before it closes.
class TSourceFile {
 public:
  explicit TSourceFile(const std::string& name) {
    file_.SetFileName(name);
    file_.SetReadOnly(true);
    file_.OpenFile();
  }
  ~TSourceFile() {
    Unlock();
    try {
      file_.CloseFile();
    } catch (...) {  // nothing was written
    }
  }
  TSourceFile(const TSourceFile&) = delete;
  TSourceFile& operator=(const TSourceFile&) = delete;

  TFileHandler& File() { return file_; }
  const std::string& Name() const { return file_.FileName(); }

  // Waits for writers the way every reader does.
  bool Lock() { return locked_ = AcquireReadLock(file_, &lockOffset_); }
  void Unlock() {
    if (locked_) ReleaseReadLock(file_, lockOffset_);
    locked_ = false;
  }

  TTableHeader ReadHeader() {
    std::array<uint8_t, kTableHeaderSize> image{};
    file_.SeekFile(0, 0);
    if (file_.ReadBytes(image.data(), kTableHeaderSize, true) != kTableHeaderSize)
      throw EBackupUnreadable(Name() + ": the data file is shorter than its header");
    TTableHeader header;
    header.Read(image.data());
    return header;
  }

 private:
  TFileHandler file_;
  uint32_t lockOffset_ = 0;
  bool locked_ = false;
};

// A copy being written. It is written under a temporary name beside its
// destination and takes the destination's name only once it is whole and
// synced, so that a failed backup never leaves a file it replaced cut short;
// the temporary file is removed unless the copy was put in place.
class TCopyFile {
 public:
  explicit TCopyFile(std::string name) : name_(std::move(name)), partName_(name_ + ".kbtool-part") {
    fd_ = open(partName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) Fail(errno);
  }
  ~TCopyFile() {
    if (fd_ >= 0) close(fd_);
    if (!placed_) unlink(partName_.c_str());
  }
  TCopyFile(const TCopyFile&) = delete;
  TCopyFile& operator=(const TCopyFile&) = delete;

  const std::string& Name() const { return name_; }

  uint64_t CopyFrom(TFileHandler& source) {
    const uint32_t size = source.GetFileSize();
    std::vector<uint8_t> buffer(std::min(size, kCopyChunk));
    uint64_t done = 0;
    source.SeekFile(0, 0);
    while (done < size) {
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(size - done, kCopyChunk));
      const uint32_t got = source.ReadBytes(buffer.data(), want, true);
      if (got == 0) throw EBackupUnreadable(source.FileName() + ": the file ended before its size");
      Write(buffer.data(), got);
      done += got;
    }
    return done;
  }

  void Sync() {
    if (fsync(fd_) != 0) Fail(errno);
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) Fail(errno);
  }

  // After Sync: the copy takes its destination's name.
  void Place() {
    if (rename(partName_.c_str(), name_.c_str()) != 0) Fail(errno);
    placed_ = true;
  }

 private:
  void Write(const uint8_t* bytes, size_t count) {
    while (count > 0) {
      const ssize_t written = write(fd_, bytes, count);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) Fail(errno);
      bytes += written;
      count -= static_cast<size_t>(written);
    }
  }
  [[noreturn]] void Fail(int error) const { throw EBackupWriteError(name_ + ": " + SystemMessage(error)); }

  std::string name_;
  std::string partName_;
  int fd_ = -1;
  bool placed_ = false;
};

bool IsMemoryTable(const std::string& dataName) {
  std::lock_guard<std::recursive_mutex> guard(EngineLock());
  return DefaultFileSession().MemoryFiles.MemoryFileExists(dataName);
}

void SyncFolder(const std::string& fileName) {
  const fs::path folder = fs::path(fileName).parent_path();
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the copies themselves are synced; the folder entry is a courtesy
  fsync(fd);
  close(fd);
}

}  // namespace

TBackupReport BackupTable(const std::string& dataPath, const std::string& destination, bool force) {
  DefaultSession().SetActive(true);
  std::array<std::string, kFileKinds> sources;
  for (int kind = 0; kind < kFileKinds; ++kind) sources[kind] = ResolveFileNameCase(FileNameFor(dataPath, kind));
  std::error_code error;
  if (!fs::exists(sources[kData], error)) {
    if (IsMemoryTable(ForceFileExtension(dataPath, ".DAT")))
      throw EBackupUnreadable(sources[kData] + ": a memory table; kbtool works on tables on disk");
    throw EBackupUnreadable(sources[kData] + ": no such table");
  }

  const std::array<std::string, kFileKinds> targets = DestinationNames(sources, destination);
  for (const std::string& target : targets) {
    for (const std::string& source : sources)
      if (fs::equivalent(target, source, error)) throw EBackupRefused(target + " is a file of the table itself");
  }
  for (const std::string& target : targets) {
    if (!fs::exists(target, error)) continue;
    if (!force) throw EBackupRefused(target + " exists; --force replaces it");
    // The copies take their names by renaming, which nothing but a file
    // may stand in the way of; find that out before anything is written.
    if (!fs::is_regular_file(target, error)) throw EBackupWriteError(target + ": not a file, cannot be replaced");
  }

  TBackupReport report;
  std::vector<std::unique_ptr<TCopyFile>> copies;
  try {
    TSourceFile data(sources[kData]);
    const bool hasBlob = data.ReadHeader().BlobFieldCount > 0;
    if (!fs::exists(sources[kIndex], error)) throw EBackupUnreadable(sources[kIndex] + ": the index file is missing");
    if (hasBlob && !fs::exists(sources[kBlob], error))
      throw EBackupUnreadable(sources[kBlob] + ": the BLOB file is missing");
    TSourceFile index(sources[kIndex]);
    std::optional<TSourceFile> blob, journal;
    if (hasBlob) blob.emplace(sources[kBlob]);
    if (fs::exists(sources[kJournal], error)) journal.emplace(sources[kJournal]);

    // The lock of every reader's bracket: no writer of this engine is
    // halfway through a change while it is held.
    if (!index.Lock())
      throw EBackupUnreadable(sources[kIndex] + ": another program keeps writing; no read lock was granted");
    TSourceFile* ordered[kFileKinds] = {&data, &index, blob ? &*blob : nullptr, journal ? &*journal : nullptr};
    for (int kind = 0; kind < kFileKinds; ++kind) {
      if (!ordered[kind]) continue;
      copies.push_back(std::make_unique<TCopyFile>(targets[kind]));
      report.Copies.push_back({ordered[kind]->Name(), targets[kind], copies.back()->CopyFrom(ordered[kind]->File())});
    }
    index.Unlock();
  } catch (const EKELMAREngineError& e) {
    throw EBackupUnreadable(std::string("the table cannot be read: ") + e.what());
  }

  for (auto& copy : copies) copy->Sync();
  // A journal at the destination describes the files being replaced: gone
  // before the first copy takes its place, so that it is never found valid
  // beside copies it does not describe; the table's own journal is placed
  // last (the order of copies).
  for (const std::string& target : targets) {
    const bool copied = std::any_of(report.Copies.begin(), report.Copies.end(),
                                    [&](const TBackupCopy& copy) { return copy.Destination == target; });
    if (copied && target != targets[kJournal]) continue;
    if (fs::remove(target, error) && !copied) report.Removed.push_back(target);
  }
  for (auto& copy : copies) copy->Place();
  SyncFolder(targets[kData]);
  return report;
}

}  // namespace kbtool
