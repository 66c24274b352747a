// Injected I/O failures, for tests: the file layer can be told to fail the
// Nth read, write, flush, truncation or lock call from now on, or every write,
// flush and truncation from the Nth on (a disk that stays full), the way a full
// disk, a failing disk or a lost lock server would.
//
// A switch belongs to the file context its handlers were made with, so that a
// test arms only the handlers it made; the handlers made with the default
// context share the process-wide switch the free functions below arm.
//
// A switch also carries the crash recorder of a test (crash_recorder.h): while
// one is attached, the file layer notes in it each write, truncation and sync
// of a disk file once the system has done it.
//
// Only disk files are affected. Unarmed and not recording, each call of the
// file layer pays one relaxed load of a flag for each. Nothing in the program
// arms it or records.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kelmar {

class TCrashRecorder;

enum class TIoCall : uint8_t { Read, Write, Flush, Truncate, Lock };
// ShortTransfer: a read or write moves half the bytes asked for (the rest
// fails); NoSpace and IOError: the call fails before moving anything, with
// ENOSPC or EIO as the system's error.
enum class TIoFault : uint8_t { ShortTransfer, NoSpace, IOError };

class TIoFaultSwitch {
 public:
  // The nth call of that kind from now (1 = the next one) fails, once; every
  // earlier arming is forgotten.
  void Arm(TIoCall call, uint32_t nth, TIoFault fault);
  // A disk that stays full: the nth write, truncation or flush from now (the
  // three counted together) and every one after it fails with ENOSPC, until
  // Disarm; every earlier arming is forgotten.
  void FillDisk(uint32_t nth);
  void Disarm();
  // Whether the armed failure has happened since Arm or FillDisk.
  bool Fired() const;

  // The failure this call must show, if any.
  std::optional<TIoFault> Inject(TIoCall call) {
    if (!armed_.load(std::memory_order_relaxed)) [[likely]]
      return std::nullopt;
    return Take(call);
  }

  // The recorder hears every call noted from now until StopRecording (or
  // another StartRecording); it must outlive that.
  void StartRecording(TCrashRecorder& recorder);
  void StopRecording();

  // What a disk file's descriptor has just done.
  void NoteWrite(int fd, uint64_t offset, const void* bytes, uint32_t count) {
    if (recording_.load(std::memory_order_relaxed)) [[unlikely]]
      RecordWrite(fd, offset, bytes, count);
  }
  void NoteTruncate(int fd, uint64_t size) {
    if (recording_.load(std::memory_order_relaxed)) [[unlikely]]
      RecordTruncate(fd, size);
  }
  void NoteSync(int fd) {
    if (recording_.load(std::memory_order_relaxed)) [[unlikely]]
      RecordSync(fd);
  }

 private:
  std::optional<TIoFault> Take(TIoCall call);
  void RecordWrite(int fd, uint64_t offset, const void* bytes, uint32_t count);
  void RecordTruncate(int fd, uint64_t size);
  void RecordSync(int fd);

  std::atomic<bool> armed_{false};
  mutable std::mutex lock_;
  TIoCall call_ = TIoCall::Read;
  uint32_t remaining_ = 0;
  TIoFault fault_ = TIoFault::IOError;
  bool full_ = false;  // FillDisk: remaining_ counts the calls that still pass, plus one
  bool fired_ = false;
  std::atomic<bool> recording_{false};
  TCrashRecorder* recorder_ = nullptr;  // under lock_
};

// The switch of the default file context.
TIoFaultSwitch& DefaultIoFaults();

// Arm, FillDisk, Disarm and Fired of the default switch.
void ArmIoFault(TIoCall call, uint32_t nth, TIoFault fault);
void FillDiskAt(uint32_t nth);
void DisarmIoFault();
bool IoFaultFired();

}  // namespace kelmar
