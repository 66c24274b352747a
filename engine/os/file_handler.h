// TFileHandler: the one way the engine reaches a file, on disk or in memory.
//
// The handler applies the open and sharing mode a table asked for, maps system
// failures to engine codes (raised with the handler's file name), writes the
// optional I/O trace, and offers non-blocking byte-range locks owned by the
// open handle. TIndexFile and TBlobFile derive from it and override the
// constructor, NormalizeFileName, OpenFile, CloseFile and CreateNewFile; the
// data file holds one (TDataFileHandler) that overrides NormalizeFileName.
//
// What it needs beyond its own file (the memory files, the lock guarding
// them, the fault switch) comes from the context it is made with
// (file_context.h), never from process-wide state.
//
// Invariants: settings (name, in-memory, exclusive, read-only, write-through)
// change only while closed; a disk handler's locks live on its descriptor and
// vanish when it is closed, even when the process dies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_context.h"
#include "memory_file.h"

namespace kelmar {

class TFileHandler {
 public:
  // With the default context (DefaultFileContext in session.h): the memory
  // files of the engine's default session.
  TFileHandler();
  explicit TFileHandler(const TFileContext& context);
  virtual ~TFileHandler();
  TFileHandler(const TFileHandler&) = delete;
  TFileHandler& operator=(const TFileHandler&) = delete;

  // TIndexFile and TBlobFile override the first four: NormalizeFileName to
  // force their extension (SetFileName and RenameFile call it; the data
  // file's handle overrides only this one), OpenFile and CreateNewFile to
  // read or write their header and caches, CloseFile to write back what they
  // cache before the file closes. The
  // transfers and file operations below are virtual so that a test can count
  // or watch the calls that reach the file.
  virtual std::string NormalizeFileName(std::string_view requested);
  virtual void OpenFile();
  virtual void CloseFile();
  virtual void CreateNewFile();
  virtual void EraseFile();
  virtual void RenameFile(std::string_view newName);
  virtual void CopyToFile(std::string_view destination);
  virtual uint32_t ReadBytes(void* buffer, uint32_t count, bool allowShort);
  virtual void WriteBytes(const void* buffer, uint32_t count);
  virtual void FlushFile();
  // Asks the system to start writing what it holds of the file, without
  // waiting: flushing several files, each FlushFile then waits for less.
  void StartFlush();

  void CopyFromFile(std::string_view source);
  // origin 0 begin, 1 current, 2 end.
  uint32_t SeekFile(int32_t offset, int origin);
  // Leaves the position at the end of the file.
  uint32_t GetFileSize();
  // Always succeeds, placing nothing, while exclusive.
  bool LockBytes(uint32_t offset, uint32_t length, bool lock);
  bool FileExists();
  // Records the number in the error context and returns the engine code.
  static uint16_t MapOSError(int osError);

  void SetFileName(std::string_view name);
  void SetInMemory(bool value);
  void SetExclusive(bool value);
  void SetReadOnly(bool value);
  void SetWriteThrough(bool value);
  void SetTraceEnabled(bool value) { traceEnabled_ = value; }

  // The undo of one change of a disk file: between BeginUndo and EndUndo
  // every write and truncation first keeps the bytes it replaces, so that a
  // change that fails half way can put the file back as it was. Bytes the
  // writer knows (KeepKnownBytes) are kept from its copy; only what nobody
  // knows is read back from the file.
  void BeginUndo();
  void EndUndo();
  bool UndoActive() const { return undoOn_; }
  // Within an undo: the file holds bytes at offset now, exactly (as read or
  // written, and changed by no one since). A write over them later in the
  // change keeps this copy instead of reading the file.
  void KeepKnownBytes(uint64_t offset, std::span<const uint8_t> bytes);
  // The same for a copy the writer is about to replace: where all of it is
  // new to the undo, the undo takes the buffer itself instead of copying it,
  // and bytes is left holding a buffer of unspecified content.
  void KeepKnownBuffer(uint64_t offset, std::vector<uint8_t>& bytes);
  // Restores what the writes since BeginUndo replaced, newest first, cuts
  // the file back to its size then, and ends the undo. Never fails: a file
  // that cannot be restored is left as it is (check and repair find it).
  void RollBackWrites();

  // A journaled change (undo_journal.h): within an undo, the handler holds
  // its writes back instead of making them, so that the pre-images of all
  // of them reach the journal in one write before the first table byte
  // changes. Whenever the change needs the file as written (a read, its
  // size, a flush, a copy), release runs first: it commits the journal and
  // calls WriteHeldBytes of every handler of the table. EndUndo and
  // RollBackWrites drop what is still held (it never reached the file).
  // With eachWrite, nothing is held: release runs before every write that
  // reaches the file (the write-back of an exclusive table, whose writes
  // are spread over its whole time open).
  void HoldWrites(std::function<void()> release, bool eachWrite = false);
  bool HasHeldWrites() const { return !held_.empty(); }
  // Makes the held writes, oldest first, and goes on holding the next;
  // those lying wholly below firstEnd go before the others (which never
  // overlap them: the data file's header).
  void WriteHeldBytes(uint64_t firstEnd = 0);
  // Whether a held write lies wholly below end.
  bool HoldsWriteBelow(uint64_t end) const;
  // The held writes, oldest first: visit(offset, bytes), with an empty span
  // and truncate set for a truncation at offset.
  void ForEachHeldWrite(const std::function<void(uint64_t, std::span<const uint8_t>, bool)>& visit) const;
  // Whether the change kept or held anything: only then does its journal
  // need this file's old size and pre-images.
  bool UndoTouched() const { return undoSize_ >= 0 || !undo_.empty(); }
  // The size the file had when the change began (asked of the system if
  // not known yet; call before the first write reaches the file).
  uint64_t UndoStartSize();
  // Hands every pre-image kept since the last call to keep (offset, bytes),
  // oldest first, cut at the size the change began with.
  void TakeNewPreImages(const std::function<void(uint64_t, std::span<const uint8_t>)>& keep);
  // Frees the bytes of the pre-images handed out, still knowing which bytes
  // they covered: for an undo that only the journal can roll back.
  void ForgetPreImages();

  const TFileContext& Context() const { return context_; }
  const std::string& FileName() const { return fileName_; }
  bool InMemory() const { return inMemory_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool ForcedReadOnly() const { return forcedReadOnly_; }
  bool IsOpen() const { return open_; }
  bool WriteThrough() const { return writeThrough_; }
  bool TraceEnabled() const { return traceEnabled_; }
  int32_t Handle() const { return handle_; }

 protected:
  // Raises code with this handler's file name in the error context.
  [[noreturn]] void Fail(uint16_t code) const;
  // Raises code (by default the mapped code of the system error), keeping the
  // system's number in the error context for the message.
  [[noreturn]] void FailOS(int osError, uint16_t code = 0) const;
  void WriteTrace(const std::string& line);
  // Another program may have changed the file's size since this handler
  // last knew it: a header read after a change check calls it.
  void ForgetFileSize() { knownSize_ = -1; }

 private:
  void OpenDiskFile();
  void OpenMemory();
  void CreateDiskFile();
  void CreateMemory();
  TMemoryFileList::FilePtr LiveMemoryFile() const;
  bool PlaceShareLock(bool exclusive);
  void CheckClosed() const;

  TFileContext context_;
  bool inMemory_ = false;
  std::weak_ptr<TMemoryFile> memoryFile_;
  std::string fileName_;
  int32_t handle_ = 0;  // descriptor, or the handle number within the memory file
  // A disk file's position, kept here: reads and writes name their offset
  // (pread, pwrite), so a seek costs no system call.
  uint64_t position_ = 0;
  // The descriptor was opened for writing (so it can hold write locks).
  bool writable_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool forcedReadOnly_ = false;
  bool open_ = false;
  bool writeThrough_ = false;
  bool traceEnabled_ = false;
  std::unique_ptr<TFileHandler> traceFile_;
  struct HeldLock {
    uint32_t offset;
    uint32_t length;
  };
  std::vector<HeldLock> heldLocks_;  // disk files; memory files keep their own list
  // Ranges [start, end) of the file in ascending order, none touching another.
  using TRanges = std::vector<std::pair<uint64_t, uint64_t>>;
  void KeepForUndo(uint32_t count);
  void KeepBytes(uint64_t offset, const uint8_t* bytes, uint64_t length);
  // The file's size, asked of the system only when it is not known.
  int64_t CurrentSize();
  struct UndoEntry {
    uint64_t offset;
    size_t at;  // the bytes are undoBytes_[at, at + length), or taken_[at]
    size_t length;
    bool taken = false;
  };
  const uint8_t* UndoData(const UndoEntry& entry) const;
  bool undoOn_ = false;
  // Held writes: bytes, or a truncation at Offset when Truncate.
  struct HeldWrite {
    uint64_t Offset;
    size_t At;  // the bytes are heldBytes_[At, At + Length)
    uint32_t Length;
    bool Truncate;
  };
  std::function<void()> release_;
  bool releaseEachWrite_ = false;
  // While holding, only the bytes below the old size that a held write
  // changes need their pre-images in the journal: a page is written whole
  // but mostly changes in a part. changed_ holds them, journaled_ what of
  // them was handed out; entryAt_ finds the entries of undo_ by offset.
  TRanges changed_;
  TRanges journaled_;
  std::vector<std::pair<uint64_t, size_t>> entryAt_;
  void AddEntry(const UndoEntry& entry);
  // Calls visit(entry, from, to) for the parts [from, to) of the entries
  // that lie within [start, end), in ascending order.
  template <typename Visit>
  void ForEachEntryPart(uint64_t start, uint64_t end, Visit visit) const;
  void NoteChanged(uint64_t offset, const uint8_t* bytes, uint32_t count);
  std::vector<HeldWrite> held_;
  std::vector<uint8_t> heldBytes_;
  size_t handedOut_ = 0;  // entries of undo_ given to TakeNewPreImages
  // Runs the release when writes are held: before anything that needs the file as written.
  void ReleaseHeld() {
    if (!held_.empty()) release_();
  }
  void WriteNow(const uint8_t* bytes, uint32_t count);
  // What the handler's own writes made of the size it last asked for; -1
  // when unknown. Good while nobody else changes the file, which the
  // change counters tell the tables.
  int64_t knownSize_ = -1;
  int64_t undoSize_ = -1;  // the size when the change began, once needed
  std::vector<UndoEntry> undo_;
  std::vector<uint8_t> undoBytes_;
  // Buffers taken whole by KeepKnownBuffer; once the undo ends they are
  // handed back to later writers, so that taking allocates nothing.
  std::vector<std::vector<uint8_t>> taken_;
  std::vector<std::vector<uint8_t>> spareBuffers_;
  TRanges kept_;     // what the entries hold
  TRanges written_;  // what the change wrote: all that is put back
  TRanges gaps_;     // scratch
};

// Finds an existing file whose name differs from path only in letter case, in
// the same folder; returns path itself when it exists or nothing matches.
std::string ResolveFileNameCase(const std::string& path);

// Makes the folder entries of path's folder durable (a file made in it
// survives a power cut once its own bytes are synced). Failures are ignored:
// a folder that cannot be synced is no reason to refuse a change.
void SyncFolderOf(const std::string& path);

}  // namespace kelmar
