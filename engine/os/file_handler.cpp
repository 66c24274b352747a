#include "file_handler.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "errors.h"
#include "io_faults.h"
#include "session.h"

namespace kelmar {

namespace {

constexpr uint32_t kCopyChunk = 65535;
constexpr size_t kMaxTraceLine = 255;
const char* const kTraceFileName = "kelmario.log";

// Sharing modes are built on the same per-handle locks as everything else, on
// a byte beyond the 31-bit range the lock map uses: a shared open holds it for
// reading, an exclusive open for writing, so the two exclude each other.
constexpr off_t kShareLockOffset = 0x80000000LL;

bool SetOFDLock(int fd, short type, off_t offset, off_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fl.l_pid = 0;  // required for open-file-description locks
  while (fcntl(fd, F_OFD_SETLK, &fl) == -1) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool DescriptorWritable(int fd) {
  int mode = fcntl(fd, F_GETFL);
  return mode != -1 && (mode & O_ACCMODE) != O_RDONLY;
}

// Reads or writes exactly count bytes at the descriptor's position unless the
// file ends (reads) or the system refuses; returns the bytes moved. *error
// receives the system's error when it refused (0 when the file just ended).
template <typename Op>
uint32_t TransferAll(Op op, uint32_t count, int* error) {
  uint32_t done = 0;
  if (error) *error = 0;
  while (done < count) {
    ssize_t n = op(done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

uint32_t ReadAt(int fd, uint8_t* buffer, uint32_t count, off_t offset, int* error = nullptr) {
  return TransferAll([&](uint32_t at, uint32_t n) { return pread(fd, buffer + at, n, offset + at); }, count, error);
}

uint32_t WriteAt(int fd, const uint8_t* buffer, uint32_t count, off_t offset, int* error = nullptr) {
  return TransferAll([&](uint32_t at, uint32_t n) { return pwrite(fd, buffer + at, n, offset + at); }, count, error);
}

// An injected failure: how many of count bytes still move, and the error.
uint32_t InjectedTransfer(TIoFault fault, uint32_t count, int* error) {
  *error = fault == TIoFault::NoSpace ? ENOSPC : EIO;
  return fault == TIoFault::ShortTransfer ? count / 2 : 0;
}

using TRanges = std::vector<std::pair<uint64_t, uint64_t>>;

// Adds [start, end) to ranges, merging the ranges it overlaps or touches.
void AddRange(TRanges& ranges, uint64_t start, uint64_t end) {
  if (start >= end) return;
  // A change mostly writes upwards: past every range, the new one goes last.
  if (ranges.empty() || ranges.back().second < start) {
    ranges.push_back({start, end});
    return;
  }
  auto first = std::lower_bound(ranges.begin(), ranges.end(), start,
                                [](const auto& range, uint64_t at) { return range.second < at; });
  auto last = first;
  for (; last != ranges.end() && last->first <= end; ++last) {
    start = std::min(start, last->first);
    end = std::max(end, last->second);
  }
  if (first == last) {
    ranges.insert(first, {start, end});
  } else {
    *first = {start, end};
    ranges.erase(first + 1, last);
  }
}

// The parts of [start, end) outside ranges, in ascending order.
void FindGaps(const TRanges& ranges, uint64_t start, uint64_t end, TRanges& gaps) {
  gaps.clear();
  if (ranges.empty() || ranges.back().second <= start) {
    if (start < end) gaps.push_back({start, end});
    return;
  }
  auto it = std::lower_bound(ranges.begin(), ranges.end(), start,
                             [](const auto& range, uint64_t at) { return range.second <= at; });
  for (; it != ranges.end() && it->first < end && start < end; ++it) {
    if (it->first > start) gaps.push_back({start, it->first});
    start = std::max(start, it->second);
  }
  if (start < end) gaps.push_back({start, end});
}

struct ScopedFd {
  int fd = -1;
  explicit ScopedFd(int f) : fd(f) {}
  ~ScopedFd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string ResolveFileNameCase(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) == 0) return path;
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return path;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return path;
  std::string found = path;
  while (dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = slash == std::string::npos ? std::string(entry->d_name) : path.substr(0, slash + 1) + entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

void SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  ScopedFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return;
  [[maybe_unused]] const int synced = fsync(dir.fd);
}

TFileHandler::TFileHandler() : TFileHandler(DefaultFileContext()) {}

TFileHandler::TFileHandler(const TFileContext& context) : context_(context) {}

TFileHandler::~TFileHandler() {
  CloseFile();
  if (traceFile_) traceFile_->CloseFile();
}

std::string TFileHandler::NormalizeFileName(std::string_view requested) { return std::string(requested); }

void TFileHandler::Fail(uint16_t code) const { RaiseEngineError(code, fileName_); }

void TFileHandler::FailOS(int osError, uint16_t code) const {
  if (code == errNone) code = MapOSError(osError);
  ClearErrorContext();
  TErrorContext& context = ErrorContext();
  context.Code = code;
  context.OSError = static_cast<uint16_t>(osError);
  context.FileName = fileName_.substr(0, 255);
  throw EKELMAREngineError(code);
}

uint16_t TFileHandler::MapOSError(int osError) {
  ErrorContext().OSError = static_cast<uint16_t>(osError);
  switch (osError) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return errInvalidPath;
    case EMFILE:
    case ENFILE: return errTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EAGAIN: return errAccessDenied;
    case EBADF: return errInvalidHandle;
    case ENOMEM: return errOutOfMemory;
    case ENODEV:
    case ENXIO: return errInvalidDrive;
    case EXDEV: return errFileMoved;
    default: return errUnknownOSError;
  }
}

void TFileHandler::CheckClosed() const {
  if (open_) Fail(errFileInUse);
}

void TFileHandler::SetFileName(std::string_view name) {
  if (name == fileName_) return;
  CheckClosed();
  fileName_ = NormalizeFileName(name);
}

void TFileHandler::SetInMemory(bool value) {
  if (value == inMemory_) return;
  CheckClosed();
  inMemory_ = value;
}

void TFileHandler::SetExclusive(bool value) {
  if (value == exclusive_) return;
  CheckClosed();
  exclusive_ = value;
}

void TFileHandler::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  CheckClosed();
  readOnly_ = value;
}

void TFileHandler::SetWriteThrough(bool value) {
  if (!open_) writeThrough_ = value;
}

TMemoryFileList::FilePtr TFileHandler::LiveMemoryFile() const { return memoryFile_.lock(); }

bool TFileHandler::PlaceShareLock(bool exclusive) {
  // A descriptor opened for reading cannot hold a write lock; an exclusive
  // read-only open then keeps writers out but cannot keep readers out.
  short type = exclusive && DescriptorWritable(handle_) ? F_WRLCK : F_RDLCK;
  return SetOFDLock(handle_, type, kShareLockOffset, 1);
}

void TFileHandler::OpenFile() {
  if (open_) return;
  if (inMemory_)
    OpenMemory();
  else
    OpenDiskFile();
  position_ = 0;
  knownSize_ = -1;
  open_ = true;
  if (traceEnabled_) WriteTrace("Open of file " + fileName_);
}

void TFileHandler::OpenDiskFile() {
  std::string path = ResolveFileNameCase(fileName_);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) FailOS(errno);
  if (!S_ISREG(st.st_mode)) Fail(errInvalidPath);
  forcedReadOnly_ = false;
  // The read-only attribute: no write permission for anyone, or none for us.
  if ((st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0) {
    forcedReadOnly_ = true;
    readOnly_ = true;
  }
  int flags = (readOnly_ ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (writeThrough_) flags |= O_DSYNC;
  int fd = open(path.c_str(), flags);
  if (fd < 0) FailOS(errno);
  handle_ = fd;
  writable_ = !readOnly_;
  if (!PlaceShareLock(exclusive_)) {
    close(fd);
    handle_ = 0;
    Fail(errAccessDenied);
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
}

void TFileHandler::OpenMemory() {
  forcedReadOnly_ = false;
  std::lock_guard<std::recursive_mutex> guard(context_.Lock());
  TMemoryFileList::FilePtr file;
  int32_t result = context_.MemoryFiles().OpenMemoryFile(fileName_, exclusive_, &file);
  if (result < 0) Fail(static_cast<uint16_t>(-result));
  memoryFile_ = file;
  handle_ = result;
}

void TFileHandler::CloseFile() {
  if (!open_) return;
  if (inMemory_) {
    std::lock_guard<std::recursive_mutex> guard(context_.Lock());
    if (auto file = LiveMemoryFile()) file->CloseMemoryHandle(handle_);
    memoryFile_.reset();
  } else {
    close(handle_);  // drops every lock this handle placed
    heldLocks_.clear();
    held_.clear();  // a change cut short: what it held never reached the file
    heldBytes_.clear();
  }
  handle_ = 0;
  open_ = false;
  if (traceEnabled_) WriteTrace("Close of file " + fileName_);
}

void TFileHandler::CreateNewFile() {
  CheckClosed();
  if (!exclusive_) Fail(errMustBeExclusive);
  if (inMemory_)
    CreateMemory();
  else
    CreateDiskFile();
  position_ = 0;
  knownSize_ = -1;
  open_ = true;
  if (traceEnabled_) WriteTrace("Creation of file " + fileName_);
}

void TFileHandler::CreateDiskFile() {
  // An existing file of this name in another letter case is the one replaced.
  std::string path = ResolveFileNameCase(fileName_);
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (writeThrough_) flags |= O_DSYNC;
  int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) FailOS(errno);
  handle_ = fd;
  writable_ = true;
  // Truncate only once no other handle has the file open, so that replacing a
  // file in use cannot destroy another program's data.
  if (!PlaceShareLock(true)) {
    close(fd);
    handle_ = 0;
    Fail(errAccessDenied);
  }
  if (ftruncate(fd, 0) != 0) {
    int err = errno;
    close(fd);
    handle_ = 0;
    FailOS(err);
  }
  context_.Faults().NoteTruncate(fd, 0);
  forcedReadOnly_ = false;
  posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
}

void TFileHandler::CreateMemory() {
  forcedReadOnly_ = false;
  std::lock_guard<std::recursive_mutex> guard(context_.Lock());
  TMemoryFileList::FilePtr file;
  int32_t result = context_.MemoryFiles().CreateMemoryFile(fileName_, &file);
  if (result < 0) Fail(static_cast<uint16_t>(-result));
  memoryFile_ = file;
  handle_ = result;
}

void TFileHandler::EraseFile() {
  CheckClosed();
  if (traceEnabled_) WriteTrace("Deletion of file " + fileName_);
  if (inMemory_) {
    std::lock_guard<std::recursive_mutex> guard(context_.Lock());
    if (!context_.MemoryFiles().EraseMemoryFile(fileName_)) Fail(errDeleteFile);
    return;
  }
  if (unlink(ResolveFileNameCase(fileName_).c_str()) != 0) FailOS(errno, errDeleteFile);
}

void TFileHandler::RenameFile(std::string_view newName) {
  CheckClosed();
  std::string target = NormalizeFileName(newName);
  if (traceEnabled_) WriteTrace("Rename of file " + fileName_ + " to " + target);
  if (inMemory_) {
    std::lock_guard<std::recursive_mutex> guard(context_.Lock());
    if (!context_.MemoryFiles().RenameMemoryFile(fileName_, target)) Fail(errUnknownOSError);
  } else {
    // Never replaces an existing file: a rename that would overwrite another
    // table's file fails instead.
    std::string source = ResolveFileNameCase(fileName_);
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      FailOS(errno, errUnknownOSError);
    }
  }
  fileName_ = target;
}

void TFileHandler::CopyToFile(std::string_view destination) {
  if (!open_) return;
  std::string dest(destination);
  if (traceEnabled_) WriteTrace("Copy of file " + fileName_ + " to " + dest);
  if (inMemory_) {
    std::lock_guard<std::recursive_mutex> guard(context_.Lock());
    auto file = LiveMemoryFile();
    if (!file) Fail(errReadFile);
    int32_t result = context_.MemoryFiles().CopyToMemoryFile(*file, dest);
    if (result < 0) Fail(static_cast<uint16_t>(-result));
    return;
  }
  ReleaseHeld();
  ScopedFd out(open(ResolveFileNameCase(dest).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) FailOS(errno);
  std::vector<uint8_t> chunk(kCopyChunk);
  for (off_t offset = 0;; offset += kCopyChunk) {
    uint32_t n = ReadAt(handle_, chunk.data(), kCopyChunk, offset);
    if (n > 0 && WriteAt(out.fd, chunk.data(), n, offset) != n) Fail(errWriteFile);
    if (n < kCopyChunk) break;
  }
}

void TFileHandler::CopyFromFile(std::string_view source) {
  if (!open_) return;
  std::string src(source);
  if (traceEnabled_) WriteTrace("Copy of file " + fileName_ + " from " + src);
  if (inMemory_) {
    std::lock_guard<std::recursive_mutex> guard(context_.Lock());
    auto file = LiveMemoryFile();
    if (!file) Fail(errWriteFile);
    int32_t result = context_.MemoryFiles().CopyFromMemoryFile(src, *file, handle_);
    if (result < 0) Fail(static_cast<uint16_t>(-result));
    return;
  }
  ScopedFd in(open(ResolveFileNameCase(src).c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) FailOS(errno);
  std::vector<uint8_t> chunk(kCopyChunk);
  for (off_t offset = 0;; offset += kCopyChunk) {
    uint32_t n = ReadAt(in.fd, chunk.data(), kCopyChunk, offset);
    if (n > 0 && WriteAt(handle_, chunk.data(), n, offset) != n) Fail(errWriteFile);
    if (n < kCopyChunk) break;
  }
  knownSize_ = -1;
}

uint32_t TFileHandler::ReadBytes(void* buffer, uint32_t count, bool allowShort) {
  if (traceEnabled_) WriteTrace("Read from file " + fileName_ + " of " + std::to_string(count));
  uint32_t done = 0;
  if (inMemory_) {
    std::lock_guard<std::recursive_mutex> guard(context_.Lock());
    auto file = LiveMemoryFile();
    if (!open_ || !file) Fail(errReadFile);
    done = file->ReadMemory(handle_, buffer, count);
  } else {
    if (!open_) Fail(errReadFile);
    ReleaseHeld();
    auto* bytes = static_cast<uint8_t*>(buffer);
    int error = 0;
    if (auto fault = context_.Faults().Inject(TIoCall::Read)) {
      done = ReadAt(handle_, bytes, InjectedTransfer(*fault, count, &error), static_cast<off_t>(position_));
    } else {
      done = ReadAt(handle_, bytes, count, static_cast<off_t>(position_), &error);
    }
    position_ += done;
    // A short read is allowed where the file ends, never where the system
    // failed: the caller would take the missing bytes for the end of file.
    if (error != 0 && done < count) FailOS(error, errReadFile);
  }
  if (done < count && !allowShort) Fail(errReadFile);
  return done;
}

void TFileHandler::WriteBytes(const void* buffer, uint32_t count) {
  if (traceEnabled_) WriteTrace("Write to file " + fileName_ + " of " + std::to_string(count));
  if (inMemory_) {
    std::lock_guard<std::recursive_mutex> guard(context_.Lock());
    auto file = LiveMemoryFile();
    if (!open_ || !file) Fail(errWriteFile);
    if (file->WriteMemory(handle_, buffer, count) != count) Fail(errWriteFile);
    return;
  }
  if (!open_) Fail(errWriteFile);
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (undoOn_) {
    KeepForUndo(count);
    if (release_ && releaseEachWrite_) {
      if (undoSize_ < 0) undoSize_ = CurrentSize();
      release_();
    } else if (release_) {
      // The size is known from here on: held writes are all that moves it.
      if (undoSize_ < 0) undoSize_ = CurrentSize();
      NoteChanged(position_, bytes, count);
      held_.push_back({position_, heldBytes_.size(), count, count == 0});
      if (count != 0) heldBytes_.insert(heldBytes_.end(), bytes, bytes + count);
      position_ += count;
      knownSize_ = count == 0 ? static_cast<int64_t>(position_) : std::max(knownSize_, static_cast<int64_t>(position_));
      return;
    }
    AddRange(written_, position_, count == 0 ? UINT64_MAX : position_ + count);
  }
  WriteNow(bytes, count);
}

void TFileHandler::WriteNow(const uint8_t* bytes, uint32_t count) {
  if (count == 0) {
    knownSize_ = -1;
    if (auto fault = context_.Faults().Inject(TIoCall::Truncate))
      FailOS(*fault == TIoFault::NoSpace ? ENOSPC : EIO, errWriteFile);
    if (ftruncate(handle_, static_cast<off_t>(position_)) != 0) FailOS(errno, errWriteFile);
    context_.Faults().NoteTruncate(handle_, position_);
    knownSize_ = static_cast<int64_t>(position_);
    return;
  }
  int error = 0;
  uint32_t done = 0;
  if (auto fault = context_.Faults().Inject(TIoCall::Write)) {
    done = WriteAt(handle_, bytes, InjectedTransfer(*fault, count, &error), static_cast<off_t>(position_));
  } else {
    done = WriteAt(handle_, bytes, count, static_cast<off_t>(position_), &error);
  }
  context_.Faults().NoteWrite(handle_, position_, bytes, done);
  position_ += done;
  if (done != count) {
    knownSize_ = -1;
    FailOS(error, errWriteFile);
  }
  if (knownSize_ >= 0) knownSize_ = std::max(knownSize_, static_cast<int64_t>(position_));
}

void TFileHandler::HoldWrites(std::function<void()> release, bool eachWrite) {
  if (!undoOn_) return;
  release_ = std::move(release);
  releaseEachWrite_ = eachWrite;
}

bool TFileHandler::HoldsWriteBelow(uint64_t end) const {
  return std::any_of(held_.begin(), held_.end(),
                     [&](const HeldWrite& write) { return !write.Truncate && write.Offset + write.Length <= end; });
}

void TFileHandler::ForEachHeldWrite(const std::function<void(uint64_t, std::span<const uint8_t>, bool)>& visit) const {
  for (const HeldWrite& write : held_)
    visit(write.Offset, {heldBytes_.data() + write.At, write.Truncate ? 0 : write.Length}, write.Truncate);
}

void TFileHandler::WriteHeldBytes(uint64_t firstEnd) {
  if (held_.empty()) return;
  const uint64_t position = position_;
  const int64_t size = knownSize_;
  auto first = [&](const HeldWrite& write) { return !write.Truncate && write.Offset + write.Length <= firstEnd; };
  try {
    for (int pass = 0; pass < 2; ++pass) {
      for (const HeldWrite& write : held_) {
        if (first(write) != (pass == 0)) continue;
        AddRange(written_, write.Offset, write.Truncate ? UINT64_MAX : write.Offset + write.Length);
        position_ = write.Offset;
        WriteNow(heldBytes_.data() + write.At, write.Truncate ? 0 : write.Length);
      }
    }
  } catch (...) {
    held_.clear();
    heldBytes_.clear();
    position_ = position;
    throw;
  }
  held_.clear();
  heldBytes_.clear();
  position_ = position;
  knownSize_ = size;
}

uint64_t TFileHandler::UndoStartSize() {
  if (undoSize_ < 0) undoSize_ = CurrentSize();
  return static_cast<uint64_t>(undoSize_);
}

void TFileHandler::AddEntry(const UndoEntry& entry) {
  const auto place = std::upper_bound(entryAt_.begin(), entryAt_.end(), std::make_pair(entry.offset, SIZE_MAX));
  entryAt_.insert(place, {entry.offset, undo_.size()});
  undo_.push_back(entry);
}

template <typename Visit>
void TFileHandler::ForEachEntryPart(uint64_t start, uint64_t end, Visit visit) const {
  // Entries never overlap: the one before start may reach into the range.
  auto it = std::upper_bound(entryAt_.begin(), entryAt_.end(), std::make_pair(start, SIZE_MAX));
  if (it != entryAt_.begin()) --it;
  for (; it != entryAt_.end() && it->first < end; ++it) {
    const UndoEntry& entry = undo_[it->second];
    const uint64_t from = std::max(start, entry.offset), to = std::min(end, entry.offset + entry.length);
    if (from < to) visit(entry, from, to);
  }
}

void TFileHandler::NoteChanged(uint64_t offset, const uint8_t* bytes, uint32_t count) {
  const auto size = static_cast<uint64_t>(undoSize_);
  if (offset >= size) return;
  if (count == 0) {
    AddRange(changed_, offset, size);
    return;
  }
  // Compared in blocks of 64 bytes: a journal record costs more than the
  // few equal bytes a block may carry along, and a compare of a constant
  // 64 bytes is a few wide instructions.
  constexpr uint64_t kBlock = 64;
  ForEachEntryPart(offset, std::min(offset + count, size), [&](const UndoEntry& entry, uint64_t from, uint64_t to) {
    const uint8_t* before = UndoData(entry) + (from - entry.offset);
    const uint8_t* after = bytes + (from - offset);
    // Differing blocks next to each other make one range.
    uint64_t start = 0, end = 0;
    auto differ = [&](uint64_t at, uint64_t n) {
      if (at != end) {
        if (start < end) AddRange(changed_, from + start, from + end);
        start = at;
      }
      end = at + n;
    };
    const uint64_t length = to - from;
    uint64_t at = 0;
    for (; at + kBlock <= length; at += kBlock)
      if (std::memcmp(before + at, after + at, kBlock) != 0) differ(at, kBlock);
    if (at < length && std::memcmp(before + at, after + at, length - at) != 0) differ(at, length - at);
    if (start < end) AddRange(changed_, from + start, from + end);
  });
}

void TFileHandler::ForgetPreImages() {
  undo_.erase(undo_.begin(), undo_.begin() + static_cast<std::ptrdiff_t>(handedOut_));
  handedOut_ = 0;
  entryAt_.clear();
  for (size_t i = 0; i < undo_.size(); ++i) entryAt_.push_back({undo_[i].offset, i});
  std::sort(entryAt_.begin(), entryAt_.end());
  if (undo_.empty()) {
    undoBytes_.clear();
    undoBytes_.shrink_to_fit();
    for (auto& buffer : taken_)
      if (spareBuffers_.size() < 32) spareBuffers_.push_back(std::move(buffer));
    taken_.clear();
  }
}

void TFileHandler::TakeNewPreImages(const std::function<void(uint64_t, std::span<const uint8_t>)>& keep) {
  const uint64_t size = UndoStartSize();
  if (release_ && !releaseEachWrite_) {
    // Holding: what the held writes change and was not handed out yet.
    for (const auto& [start, end] : changed_) {
      FindGaps(journaled_, start, end, gaps_);
      for (const auto& [from, to] : gaps_) {
        ForEachEntryPart(from, to, [&](const UndoEntry& entry, uint64_t partFrom, uint64_t partTo) {
          keep(partFrom, {UndoData(entry) + (partFrom - entry.offset), static_cast<size_t>(partTo - partFrom)});
        });
      }
      AddRange(journaled_, start, end);
    }
    return;
  }
  for (; handedOut_ < undo_.size(); ++handedOut_) {
    const UndoEntry& entry = undo_[handedOut_];
    if (entry.offset >= size) continue;
    keep(entry.offset, {UndoData(entry), static_cast<size_t>(std::min<uint64_t>(entry.length, size - entry.offset))});
  }
}

void TFileHandler::BeginUndo() {
  EndUndo();
  undoOn_ = open_ && !inMemory_;
}

void TFileHandler::EndUndo() {
  undoOn_ = false;
  undoSize_ = -1;
  release_ = nullptr;
  releaseEachWrite_ = false;
  held_.clear();
  heldBytes_.clear();
  handedOut_ = 0;
  undo_.clear();
  entryAt_.clear();
  changed_.clear();
  journaled_.clear();
  undoBytes_.clear();
  // A few spares cover a change's pages; the rest are freed.
  constexpr size_t kSpareLimit = 32;
  for (auto& buffer : taken_)
    if (spareBuffers_.size() < kSpareLimit) spareBuffers_.push_back(std::move(buffer));
  taken_.clear();
  kept_.clear();
  written_.clear();
}

int64_t TFileHandler::CurrentSize() {
  if (knownSize_ < 0) {
    struct stat st {};
    // Without the size nothing tells the bytes a write replaces from those
    // it adds: the write is refused before it changes anything.
    if (fstat(handle_, &st) != 0) FailOS(errno, errWriteFile);
    knownSize_ = st.st_size;
  }
  return knownSize_;
}

void TFileHandler::KeepBytes(uint64_t offset, const uint8_t* bytes, uint64_t length) {
  const size_t at = undoBytes_.size();
  undoBytes_.insert(undoBytes_.end(), bytes, bytes + length);
  AddEntry({offset, at, static_cast<size_t>(length)});
  AddRange(kept_, offset, offset + length);
}

void TFileHandler::KeepKnownBytes(uint64_t offset, std::span<const uint8_t> bytes) {
  if (!undoOn_ || bytes.empty()) return;
  uint64_t end = offset + bytes.size();
  // Bytes past the size the change began with are the change's own.
  if (undoSize_ >= 0) end = std::min(end, static_cast<uint64_t>(undoSize_));
  // What is kept already is older: the first bytes kept are the ones put back last.
  FindGaps(kept_, offset, end, gaps_);
  for (const auto& [start, stop] : gaps_) KeepBytes(start, bytes.data() + (start - offset), stop - start);
}

void TFileHandler::KeepKnownBuffer(uint64_t offset, std::vector<uint8_t>& bytes) {
  if (!undoOn_ || bytes.empty()) return;
  const uint64_t end = offset + bytes.size();
  // Bytes past the size the change began with are the change's own, and
  // bytes kept already are older: either way the copy is cut, not taken.
  FindGaps(kept_, offset, end, gaps_);
  const bool whole = (undoSize_ < 0 || end <= static_cast<uint64_t>(undoSize_)) && gaps_.size() == 1 &&
                     gaps_[0].first == offset && gaps_[0].second == end;
  if (!whole) {
    KeepKnownBytes(offset, bytes);
    return;
  }
  AddEntry({offset, taken_.size(), bytes.size(), true});
  taken_.push_back(std::move(bytes));
  AddRange(kept_, offset, end);
  bytes.clear();
  if (!spareBuffers_.empty()) {
    bytes = std::move(spareBuffers_.back());
    spareBuffers_.pop_back();
  }
}

const uint8_t* TFileHandler::UndoData(const UndoEntry& entry) const {
  return entry.taken ? taken_[entry.at].data() : undoBytes_.data() + entry.at;
}

void TFileHandler::KeepForUndo(uint32_t count) {
  // A truncation replaces everything after the position.
  const uint64_t end = count == 0 ? UINT64_MAX : position_ + count;
  FindGaps(kept_, position_, end, gaps_);
  if (gaps_.empty()) return;
  if (undoSize_ < 0) undoSize_ = CurrentSize();
  const auto size = static_cast<uint64_t>(undoSize_);
  for (const auto& [start, gapEnd] : gaps_) {
    const uint64_t stop = std::min(gapEnd, size);
    if (start >= stop) continue;
    // Bytes nobody knows: read back before they are replaced.
    const size_t at = undoBytes_.size();
    undoBytes_.resize(at + (stop - start));
    const uint32_t got =
        ReadAt(handle_, undoBytes_.data() + at, static_cast<uint32_t>(stop - start), static_cast<off_t>(start));
    undoBytes_.resize(at + got);
    if (got == 0) continue;
    AddEntry({start, at, got});
    AddRange(kept_, start, start + got);
  }
}

void TFileHandler::RollBackWrites() {
  // What is still held never reached the file.
  held_.clear();
  heldBytes_.clear();
  if (undoOn_ && open_) {
    // Only what the change wrote is put back (the parts of each entry
    // between the gaps in what it wrote); what was kept but never written
    // over is left alone.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
      FindGaps(written_, it->offset, it->offset + it->length, gaps_);
      uint64_t from = it->offset;
      auto restore = [&](uint64_t to) {
        if (to <= from) return;
        const uint8_t* bytes = UndoData(*it) + (from - it->offset);
        // A disk that refuses every write refuses these too.
        const uint32_t done = context_.Faults().Inject(TIoCall::Write)
                                  ? 0
                                  : WriteAt(handle_, bytes, static_cast<uint32_t>(to - from), static_cast<off_t>(from));
        context_.Faults().NoteWrite(handle_, from, bytes, done);
      };
      for (const auto& [start, stop] : gaps_) {
        restore(start);
        from = stop;
      }
      restore(it->offset + it->length);
    }
    // A file that cannot be cut back keeps slots or blocks past what its
    // header counts, which check reports and repair removes.
    struct stat st {};
    if (undoSize_ >= 0 && fstat(handle_, &st) == 0 && st.st_size > undoSize_) {
      if (!context_.Faults().Inject(TIoCall::Truncate) && ftruncate(handle_, undoSize_) == 0)
        context_.Faults().NoteTruncate(handle_, undoSize_);
    }
  }
  knownSize_ = -1;
  EndUndo();
}

void TFileHandler::FlushFile() {
  if (traceEnabled_) WriteTrace("Flush to disk for file " + fileName_);
  if (!open_ || inMemory_) return;
  ReleaseHeld();
  // Buffers the system could not write are data the caller believes stored.
  if (auto fault = context_.Faults().Inject(TIoCall::Flush))
    FailOS(*fault == TIoFault::NoSpace ? ENOSPC : EIO, errWriteFile);
  if (fdatasync(handle_) != 0) FailOS(errno, errWriteFile);
  context_.Faults().NoteSync(handle_);
}

void TFileHandler::StartFlush() {
  if (!open_ || inMemory_) return;
  ReleaseHeld();
  // Only a hint: FlushFile reports what could not be written.
  [[maybe_unused]] const int started = sync_file_range(handle_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

uint32_t TFileHandler::SeekFile(int32_t offset, int origin) {
  if (traceEnabled_)
    WriteTrace("Seek in file " + fileName_ + " from " + std::to_string(origin) + " to position " +
               std::to_string(offset));
  if (inMemory_) {
    std::lock_guard<std::recursive_mutex> guard(context_.Lock());
    auto file = LiveMemoryFile();
    if (!open_ || !file) return 0;
    return static_cast<uint32_t>(file->SeekMemory(handle_, offset, origin));
  }
  if (!open_) Fail(errInvalidHandle);
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  // Offsets are unsigned 32-bit on disk; a signed argument from the beginning
  // is read as such so that positions beyond 2 GB stay reachable.
  off_t target = origin == 0 ? static_cast<off_t>(static_cast<uint32_t>(offset)) : offset;
  if (whence == SEEK_END && !held_.empty()) {
    // Held writes made the size: it is known.
    position_ = static_cast<uint64_t>(knownSize_ + target);
  } else if (whence == SEEK_END) {
    off_t position = lseek(handle_, target, whence);
    if (position < 0) FailOS(errno);
    position_ = static_cast<uint64_t>(position);
  } else {
    if (whence == SEEK_CUR) target += static_cast<off_t>(position_);
    if (target < 0) FailOS(EINVAL);
    position_ = static_cast<uint64_t>(target);
  }
  return static_cast<uint32_t>(position_);
}

uint32_t TFileHandler::GetFileSize() {
  if (traceEnabled_) WriteTrace("Get size of file " + fileName_);
  return SeekFile(0, 2);
}

bool TFileHandler::LockBytes(uint32_t offset, uint32_t length, bool lock) {
  if (exclusive_) return true;
  if (traceEnabled_)
    WriteTrace((lock ? "Lock in file " : "Unlock in file ") + fileName_ + " from position " + std::to_string(offset) +
               " for " + std::to_string(length));
  if (!open_) return false;
  if (inMemory_) {
    std::lock_guard<std::recursive_mutex> guard(context_.Lock());
    auto file = LiveMemoryFile();
    if (!file) return false;
    return lock ? file->LockMemory(offset, length, handle_) : file->UnlockMemory(offset, length);
  }
  if (context_.Faults().Inject(TIoCall::Lock)) return false;
  // The system merges overlapping locks of one descriptor; the engine's locks
  // must refuse them like any other holder's, and unlock only what was locked.
  auto held = std::find_if(heldLocks_.begin(), heldLocks_.end(), [&](const HeldLock& h) {
    return lock ? offset < uint64_t{h.offset} + h.length && h.offset < uint64_t{offset} + length
                : h.offset == offset && h.length == length;
  });
  if (lock) {
    if (length == 0 || held != heldLocks_.end()) return false;
    short type = writable_ ? F_WRLCK : F_RDLCK;
    if (!SetOFDLock(handle_, type, offset, length)) return false;
    heldLocks_.push_back({offset, length});
    return true;
  }
  if (held == heldLocks_.end() || !SetOFDLock(handle_, F_UNLCK, offset, length)) return false;
  heldLocks_.erase(held);
  return true;
}

bool TFileHandler::FileExists() {
  if (traceEnabled_) WriteTrace("File exists test for file " + fileName_);
  if (inMemory_) {
    std::lock_guard<std::recursive_mutex> guard(context_.Lock());
    return context_.MemoryFiles().MemoryFileExists(fileName_);
  }
  struct stat st {};
  return stat(ResolveFileNameCase(fileName_).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void TFileHandler::WriteTrace(const std::string& line) {
  if (!traceEnabled_) return;
  // The trace is a diagnostic aid: a trace file that cannot be written never
  // makes the traced operation fail.
  try {
    if (!traceFile_) {
      auto trace = std::make_unique<TFileHandler>(context_);
      trace->SetFileName(kTraceFileName);
      if (!trace->FileExists()) {
        trace->SetExclusive(true);
        try {
          trace->CreateNewFile();
          trace->CloseFile();
        } catch (const EKELMAREngineError&) {
          // another program created it first
        }
        trace->SetExclusive(false);
      }
      trace->OpenFile();
      traceFile_ = std::move(trace);
    }
    std::string text = line.substr(0, kMaxTraceLine - 2) + "\r\n";
    traceFile_->SeekFile(0, 2);
    traceFile_->WriteBytes(text.data(), static_cast<uint32_t>(text.size()));
  } catch (const EKELMAREngineError&) {
    traceFile_.reset();
  }
}

}  // namespace kelmar
