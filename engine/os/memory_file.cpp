/*
 * Keeps whole files as byte vectors, each with its own numbered handles, handle positions and
 * byte-range locks. TMemoryFileList finds a file by name and sets its exclusive flag before it
 * hands out a handle, and reads, writes and seeks then go through that handle number. Failures of
 * the list come back as negated codes, while running out of memory is raised. The two copy methods
 * are built from the same handle calls and move the content in chunks.
 */
#include "memory_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "errors.h"

namespace kelmar {

namespace {

constexpr uint64_t kCapacityStep = 65535;
constexpr uint32_t kCopyChunk = 65535;
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFu;
constexpr size_t kMaxNameLength = 255;

// The casts matter where char is signed: a byte above 127 would otherwise be negative and be
// trimmed as a blank.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  a = TrimBlanks(a);
  b = TrimBlanks(b);
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

// A name is usable when its file part without extension is not blank. Names
// longer than the stored limit are refused rather than cut, so that two
// different long names never end up as one file.
bool ValidName(std::string_view name) {
  if (name.size() > kMaxNameLength) return false;
  std::string_view file = name.substr(name.find_last_of('/') + 1);  // npos + 1 == 0
  // Only the last dot starts the extension: "dir/a.b.DAT" leaves "a.b", while "dir/.DAT" leaves
  // nothing and is refused.
  size_t dot = file.find_last_of('.');
  if (dot != std::string_view::npos) file = file.substr(0, dot);
  return !TrimBlanks(file).empty();
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  // A sum can only overflow when both terms have the same sign, so the sign of b tells which limit
  // was passed.
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

// Closes a memory-file handle when a copy leaves early, by failure or exception.
class HandleCloser {
 public:
  HandleCloser(TMemoryFile& file, int32_t handle) : file_(file), handle_(handle) {}
  ~HandleCloser() { file_.CloseMemoryHandle(handle_); }
  // A copied closer would close the number twice, and by then OpenHandle may have given it to
  // someone else.
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  TMemoryFile& file_;
  int32_t handle_;
};

std::vector<uint8_t> CopyBuffer(std::string_view name) {
  try {
    return std::vector<uint8_t>(kCopyChunk);
  } catch (const std::bad_alloc&) {
    RaiseEngineError(errOutOfMemory, name);
  }
}

}  // namespace

TMemoryFile::TMemoryFile(std::string name) : name_(std::move(name)) {}

// The pointer reaches into handles_, so it must not be kept across an OpenHandle or
// CloseMemoryHandle.
TMemoryFile::Handle* TMemoryFile::FindHandle(int32_t handle) {
  auto it = std::find_if(handles_.begin(), handles_.end(), [handle](const Handle& h) { return h.number == handle; });
  return it == handles_.end() ? nullptr : &*it;
}

bool TMemoryFile::IsOpenHandle(int32_t handle) const {
  return std::any_of(handles_.begin(), handles_.end(), [handle](const Handle& h) { return h.number == handle; });
}

int32_t TMemoryFile::OpenHandle() {
  // Takes the lowest free number: with 1 and 3 open the next is 2. Starting at 1 keeps 0 free as
  // the owner of locks that belong to no handle.
  int32_t number = 1;
  while (IsOpenHandle(number)) ++number;
  handles_.push_back(Handle{number, 0});
  return number;
}

void TMemoryFile::CloseMemoryHandle(int32_t handle) {
  auto it = std::find_if(handles_.begin(), handles_.end(), [handle](const Handle& h) { return h.number == handle; });
  if (it == handles_.end()) return;
  handles_.erase(it);
  // Locks with owner 0 match no handle number, so they stay until the last handle closes.
  if (handles_.empty())
    locks_.clear();
  else
    std::erase_if(locks_, [handle](const Lock& l) { return l.owner == handle; });
}

uint32_t TMemoryFile::ReadMemory(int32_t handle, void* buffer, uint32_t count) {
  Handle* h = FindHandle(handle);
  // A seek may leave the position negative or past the end. Ruling both out here keeps the
  // unsigned subtraction below from wrapping; with size 10 and position 8, a read of 5 returns 2.
  if (h == nullptr || h->position < 0 || h->position >= static_cast<int64_t>(size_)) return 0;
  uint32_t available = size_ - static_cast<uint32_t>(h->position);
  uint32_t done = std::min(count, available);
  if (done > 0) std::memcpy(buffer, data_.data() + h->position, done);
  h->position += done;
  return done;
}

uint32_t TMemoryFile::WriteMemory(int32_t handle, const void* buffer, uint32_t count) {
  Handle* h = FindHandle(handle);
  // A position outside the 32-bit file range can be neither written nor
  // truncated at; the caller sees a short write.
  if (h == nullptr || h->position < 0 || static_cast<uint64_t>(h->position) > kMaxFileSize) return 0;
  // Also lengthens the file, with zeros, when the position lies past the end.
  if (count == 0) {
    SetMemorySize(static_cast<uint32_t>(h->position));
    return 0;
  }
  uint64_t end = static_cast<uint64_t>(h->position) + count;
  if (end > kMaxFileSize) return 0;
  // Growing comes before the copy, so a failed allocation leaves content and position as they
  // were. A write that starts past the end leaves a gap that reads as zeros.
  if (end > size_) SetMemorySize(static_cast<uint32_t>(end));
  std::memcpy(data_.data() + h->position, buffer, count);
  h->position = static_cast<int64_t>(end);
  return count;
}

int64_t TMemoryFile::SeekMemory(int32_t handle, int64_t offset, int origin) {
  Handle* h = FindHandle(handle);
  if (h == nullptr) return 0;
  switch (origin) {
    case 0: h->position = offset; break;
    case 1: h->position = SaturatingAdd(h->position, offset); break;
    case 2: h->position = SaturatingAdd(size_, offset); break;
    default: break;
  }
  return h->position;
}

void TMemoryFile::SetMemorySize(uint32_t size) {
  if (size == 0) {
    std::vector<uint8_t>().swap(data_);
    size_ = 0;
    return;
  }
  // Rounds up in 64 bits: 65535 stays 65535 and 70000 becomes 131070. The largest size,
  // 0xFFFFFFFF, is itself a multiple of 65535, so the capacity still fits the 32 bits Capacity
  // returns.
  size_t capacity = static_cast<size_t>((size + kCapacityStep - 1) / kCapacityStep * kCapacityStep);
  try {
    if (capacity > data_.size()) {
      data_.resize(capacity);  // zero-filled
    } else if (capacity < data_.size()) {
      data_.resize(capacity);
      data_.shrink_to_fit();
    }
  } catch (const std::bad_alloc&) {
    RaiseEngineError(errOutOfMemory, name_);
  } catch (const std::length_error&) {
    RaiseEngineError(errOutOfMemory, name_);
  }
  // Bytes past the end stay zero, so that growing again reads zeros and not
  // what was cut off.
  if (size < size_) std::fill(data_.begin() + size, data_.begin() + std::min<size_t>(size_, capacity), 0);
  // Set last: a growth that runs out of memory raises before this, and size_ still fits the old
  // content.
  size_ = size;
}

bool TMemoryFile::LockMemory(uint32_t offset, uint32_t length, int32_t owner) {
  if (length == 0) return false;
  uint64_t last = static_cast<uint64_t>(offset) + length - 1;
  if (last > kMaxFileSize) return false;
  // Two ranges overlap when each starts no later than the other ends. With 10 to 14 held, a
  // request at 14 is refused and one at 15 passes, even for the same owner.
  for (const Lock& l : locks_)
    if (offset <= l.last && last >= l.first) return false;
  locks_.push_back(Lock{offset, static_cast<uint32_t>(last), length, owner});
  return true;
}

bool TMemoryFile::UnlockMemory(uint32_t offset, uint32_t length) {
  // Held ranges never overlap, so at most one entry can match; part of a range cannot be released.
  auto it = std::find_if(locks_.begin(), locks_.end(),
                         [&](const Lock& l) { return l.first == offset && l.length == length; });
  if (it == locks_.end()) return false;
  locks_.erase(it);
  return true;
}

TMemoryFileList::FilePtr TMemoryFileList::Find(std::string_view name) const {
  for (const FilePtr& file : files_)
    if (SameName(file->Name(), name)) return file;
  return nullptr;
}

int32_t TMemoryFileList::CreateMemoryFile(std::string_view name, FilePtr* file) {
  if (!ValidName(name)) return -errInvalidPath;
  FilePtr found = Find(name);
  if (found) {
    // Must come before the emptying, or open handles would lose their content. A reused file keeps
    // the spelling of its old name.
    if (found->OpenCount() > 0) return -errAccessDenied;
    found->SetMemorySize(0);
  } else {
    try {
      found = std::make_shared<TMemoryFile>(std::string(name));
      files_.push_back(found);
    } catch (const std::bad_alloc&) {
      RaiseEngineError(errOutOfMemory, name);
    }
  }
  found->SetExclusive(true);
  if (file) *file = found;
  return found->OpenHandle();
}

int32_t TMemoryFileList::OpenMemoryFile(std::string_view name, bool exclusive, FilePtr* file) {
  FilePtr found = Find(name);
  if (!found) return -errInvalidPath;
  // The first opener decides the mode; later ones get in only when both the file and the request
  // are shared.
  if (found->OpenCount() == 0)
    found->SetExclusive(exclusive);
  else if (found->Exclusive() || exclusive)
    return -errAccessDenied;
  if (file) *file = found;
  return found->OpenHandle();
}

bool TMemoryFileList::EraseMemoryFile(std::string_view name) {
  auto it = std::find_if(files_.begin(), files_.end(), [name](const FilePtr& f) { return SameName(f->Name(), name); });
  if (it == files_.end() || (*it)->OpenCount() > 0) return false;
  files_.erase(it);
  return true;
}

bool TMemoryFileList::RenameMemoryFile(std::string_view oldName, std::string_view newName) {
  FilePtr file = Find(oldName);
  if (!file || file->OpenCount() > 0 || !ValidName(newName)) return false;
  // Taking another file's name would leave two files answering to it.
  FilePtr other = Find(newName);
  // Finding the file itself is allowed, so a rename may change just the case or surrounding
  // blanks.
  if (other && other != file) return false;
  file->SetName(std::string(newName));
  return true;
}

int32_t TMemoryFileList::CopyToMemoryFile(TMemoryFile& source, std::string_view destination) {
  // Creating the destination would empty the source when both are one file.
  if (Find(destination).get() == &source) return -errAccessDenied;
  FilePtr target;
  int32_t handle = CreateMemoryFile(destination, &target);
  if (handle < 0) return handle;
  HandleCloser closer(*target, handle);
  // A handle of its own starts at 0 and leaves the positions of the source's other handles alone.
  // OpenHandle does not look at the exclusive flag, so a source held exclusively can be copied
  // too.
  int32_t sourceHandle = source.OpenHandle();
  HandleCloser sourceCloser(source, sourceHandle);
  std::vector<uint8_t> chunk = CopyBuffer(destination);
  for (;;) {
    uint32_t got = source.ReadMemory(sourceHandle, chunk.data(), kCopyChunk);
    if (got > 0 && target->WriteMemory(handle, chunk.data(), got) != got) return -errWriteFile;
    // A short read means the end: 130000 bytes take reads of 65535 and 64465, while exactly 65535
    // bytes take a second read that returns 0.
    if (got < kCopyChunk) break;
  }
  return 0;
}

int32_t TMemoryFileList::CopyFromMemoryFile(std::string_view source, TMemoryFile& target, int32_t targetHandle) {
  FilePtr from;
  if (Find(source).get() == &target) return -errAccessDenied;
  int32_t handle = OpenMemoryFile(source, true, &from);
  if (handle < 0) return handle;
  HandleCloser closer(*from, handle);
  // Without this check an empty source would report success for a handle that is not open.
  if (!target.IsOpenHandle(targetHandle)) return -errInvalidHandle;
  target.SeekMemory(targetHandle, 0, 0);
  std::vector<uint8_t> chunk = CopyBuffer(target.Name());
  for (;;) {
    uint32_t got = from->ReadMemory(handle, chunk.data(), kCopyChunk);
    // The test for got > 0 is essential: a write of 0 bytes truncates, and would cut a longer
    // target after a source that is empty or a multiple of 65535.
    if (got > 0 && target.WriteMemory(targetHandle, chunk.data(), got) != got) return -errWriteFile;
    if (got < kCopyChunk) break;
  }
  return 0;
}

}  // namespace kelmar
