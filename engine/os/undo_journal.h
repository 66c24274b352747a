// TUndoJournal: the durable undo of one change of a table — the bytes its
// writes replace in the .DAT, .IDX and .BLB and their sizes before it — in a
// file beside the table, so that whoever comes after a crash can put the
// table back as it was before the change.
//
// The journal is the table's name with the extension ".JNL", found without
// regard to case; programs of the same file format that do not know it leave
// it alone. It is written through a TFileHandler of the table's context: a
// memory table gets a memory journal, and the fault switch applies.
//
// Layout, little-endian:
//   header, 64 bytes at offset 0
//     0  u32  magic "KJNL"
//     4  u16  version (1)
//     6  u16  state: 1 valid (the change may have overwritten table bytes),
//             0 invalid (nothing to undo)
//     8  u64  salt, new for each change
//    16  u64  old size of the .DAT, .IDX, .BLB (three, in that order);
//             all ones for a file the table does not have
//    40  u32  record count
//    44  16 bytes, zero
//    60  u32  CRC-32 of bytes 0..59
//   records, one after another from offset 64
//     0  u8   file: 0 .DAT, 1 .IDX, 2 .BLB
//     1  3 bytes, zero
//     4  u32  length of the pre-image
//     8  u64  offset of the pre-image in its file
//    16  u32  CRC-32 of the salt (8 bytes), bytes 0..15 and the pre-image
//    20  the pre-image
// Bytes after the counted records are left over from earlier changes and
// mean nothing; the salt keeps them from passing for this change's.
//
// A journal is valid when its header and every record it counts pass their
// checks and its state is valid; otherwise (torn, invalid, missing) it is
// not there.
//
// Write order: Begin writes the header, invalid; Append writes the record
// past those counted, then the header counting it, valid; the caller
// overwrites the table bytes only once Append has returned; Invalidate
// rewrites the header, invalid, once the change's last write is done (or
// the table is rolled back). The invariant, at a kill between any two
// writes: the journal is either not there and the table is as before the
// change (or, once Invalidate is written, wholly changed), or valid and
// holding the old sizes and the pre-image of every table byte overwritten
// so far (with, perhaps, some not yet overwritten: putting those back
// changes nothing). A header is one write of 64 bytes inside the file's
// first sector, which a disk writes whole.
//
// Against a power cut the system may keep the writes in any order: with
// SetDurable, Append syncs the record before the header counts it, the
// caller syncs (Sync) before overwriting the bytes it covers and syncs the
// table files before Invalidate, and Invalidate syncs the header, so that a
// change that returned is not undone by a journal the disk still holds as
// valid. A torn Invalidate is harmless: by then the table is whole either
// way. A failed Append may leave the header torn: the caller then rolls the
// table back itself before going on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_context.h"
#include "file_handler.h"

namespace kelmar {

class TUndoJournal {
 public:
  static constexpr int kFileCount = 3;  // files by number: 0 .DAT, 1 .IDX, 2 .BLB
  static constexpr uint64_t kNoFile = UINT64_MAX;
  using TSizes = std::array<uint64_t, kFileCount>;
  using TFiles = std::array<TFileHandler*, kFileCount>;

  struct TRecord {
    uint8_t File = 0;
    uint64_t Offset = 0;
    std::vector<uint8_t> Bytes;
  };
  struct TContent {
    TSizes OldSizes{};
    std::vector<TRecord> Records;  // oldest first
  };

  // tableFile names the table with or without an extension.
  TUndoJournal(const TFileContext& context, std::string_view tableFile, bool inMemory);
  TUndoJournal(const TUndoJournal&) = delete;
  TUndoJournal& operator=(const TUndoJournal&) = delete;

  // The table's name, trimmed of blanks, with its extension replaced by ".JNL".
  static std::string FileNameFor(std::string_view tableFile);
  const std::string& FileName() const { return journal_.FileName(); }

  void SetDurable(bool value) { durable_ = value; }

  // Starts the journal of a change, creating the file if needed. Whatever
  // the journal held is dropped: a hot journal is rolled back first.
  void Begin(const TSizes& oldSizes);
  // After Begin: keeps the bytes at offset of file before the caller
  // overwrites them (two writes: the record, then the header); only bytes
  // below the file's old size need keeping. Bytes beyond the 32-bit range of
  // the table files are refused (errWriteFile).
  void Append(uint8_t file, uint64_t offset, std::span<const uint8_t> bytes);
  // Makes what was written durable.
  void Sync();
  // One header write (and a sync when durable): the journal is no longer
  // there. Nothing when there is no journal file.
  void Invalidate();

  // The valid content, or nothing. Raises only when the file cannot be read.
  std::optional<TContent> Read();
  // What the file holds: no journal file, a whole header marked invalid (a
  // change that finished), a header or counted record failing its check, or
  // a valid journal, whose content goes to *valid when asked for.
  enum class TState : uint8_t { Missing, Invalid, Torn, Valid };
  TState Inspect(std::optional<TContent>* valid = nullptr);
  // Puts back every pre-image of a valid journal, newest first, and cuts each
  // file longer than its old size back to it; files without a handler are
  // left alone. Leaves the journal valid (the caller syncs the files, then
  // invalidates), so that a rollback cut short is finished by the next one.
  // Returns whether there was a valid journal.
  bool RollBack(const TFiles& files);

  void Close() { journal_.CloseFile(); }
  // Whether the journal file is there, in whatever state.
  bool Exists() { return journal_.IsOpen() || journal_.FileExists(); }
  // Closes and deletes the journal file; false when there was none. Only for
  // a journal no other program may be writing: its table held exclusively,
  // or gone.
  bool Erase();

 private:
  // Opens the journal file, creating it if asked; false when it is missing.
  bool OpenJournal(bool create);
  void WriteHeader(uint16_t state, uint32_t count);
  uint64_t NextSalt();

  TFileHandler journal_;
  bool durable_ = false;
  uint64_t saltState_;
  uint64_t salt_ = 0;
  TSizes oldSizes_{kNoFile, kNoFile, kNoFile};
  uint32_t count_ = 0;
  uint64_t recordsEnd_ = 0;
  std::vector<uint8_t> record_;  // the record being appended, reused
};

}  // namespace kelmar
