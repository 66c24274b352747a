// In-memory files of an engine session.
//
// Every call here runs under the lock of the file context the list belongs to
// (for an engine session, the engine lock); callers take it.
// Results >= 1 are handle numbers; negative results are negated engine codes
// (-11010 no such file or empty name, -11013 in use or exclusivity conflict).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar {

class TMemoryFile {
 public:
  explicit TMemoryFile(std::string name);

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  uint32_t Size() const { return size_; }
  uint32_t Capacity() const { return static_cast<uint32_t>(data_.size()); }
  uint32_t OpenCount() const { return static_cast<uint32_t>(handles_.size()); }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }

  // A handle number that no other open handle holds, at position 0.
  int32_t OpenHandle();
  void CloseMemoryHandle(int32_t handle);
  bool IsOpenHandle(int32_t handle) const;

  // An unknown handle reads and writes 0 bytes and seeks to 0.
  uint32_t ReadMemory(int32_t handle, void* buffer, uint32_t count);
  // count 0 truncates at the handle's position.
  uint32_t WriteMemory(int32_t handle, const void* buffer, uint32_t count);
  // origin 0 begin, 1 current, 2 end; returns the new position.
  int64_t SeekMemory(int32_t handle, int64_t offset, int origin);
  // Capacity becomes size rounded up to a multiple of 65535, grown zero-filled.
  void SetMemorySize(uint32_t size);

  // [offset, offset + length - 1] is refused when it overlaps any held range,
  // whoever holds it. A range of length 0 or past 4 GiB is refused. The owner
  // handle, when given, loses its locks when it closes; every lock goes when
  // the last handle closes, as no holder can remain.
  bool LockMemory(uint32_t offset, uint32_t length, int32_t owner = 0);
  // Removes the entry with the same offset and length; none -> false.
  bool UnlockMemory(uint32_t offset, uint32_t length);

 private:
  struct Handle {
    int32_t number;
    int64_t position;
  };
  struct Lock {
    uint32_t first;
    uint32_t last;
    uint32_t length;
    int32_t owner;
  };
  Handle* FindHandle(int32_t handle);

  bool exclusive_ = false;
  std::string name_;
  uint32_t size_ = 0;
  std::vector<uint8_t> data_;  // capacity bytes
  std::vector<Lock> locks_;
  std::vector<Handle> handles_;
};

// Owns the memory files of a session. Files are shared so that a handler whose
// file has gone away (its session ended) can tell instead of dangling.
class TMemoryFileList {
 public:
  using FilePtr = std::shared_ptr<TMemoryFile>;

  // Names match trimmed of blanks and without regard to case; they include the path.
  FilePtr Find(std::string_view name) const;

  // Creates or empties-and-reuses the named file, marks it exclusive, opens a handle.
  int32_t CreateMemoryFile(std::string_view name, FilePtr* file);
  int32_t OpenMemoryFile(std::string_view name, bool exclusive, FilePtr* file);

  // Refused while the file has open handles or when it does not exist.
  bool EraseMemoryFile(std::string_view name);
  bool RenameMemoryFile(std::string_view oldName, std::string_view newName);
  bool MemoryFileExists(std::string_view name) const { return Find(name) != nullptr; }

  // Copies the whole content of source into a (created or reused) file named
  // destination; 0 or -code.
  int32_t CopyToMemoryFile(TMemoryFile& source, std::string_view destination);
  // Copies the whole content of the file named source over target from offset
  // 0 (target is not shortened); the source must not be open elsewhere; 0 or -code.
  int32_t CopyFromMemoryFile(std::string_view source, TMemoryFile& target, int32_t targetHandle);

  size_t Count() const { return files_.size(); }

 private:
  std::vector<FilePtr> files_;
};

}  // namespace kelmar
