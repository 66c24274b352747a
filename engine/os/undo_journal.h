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
//     4  u16  version (2)
//     6  u16  state: 1 valid (the change may have overwritten table bytes),
//             0 invalid (nothing to undo)
//     8  u64  salt, new for each change
//    16  44 bytes, zero
//    60  u32  CRC-32C of bytes 0..59
//   records, one after another from offset 64
//     0  u8   file: 0 .DAT, 1 .IDX, 2 .BLB
//     1  u8   kind: 0 a pre-image, 1 the file's size before the change,
//             2 a post-image: the CRC-32C (u32) of the bytes the change
//             writes at offset, and their length (u32), as the record's 8 bytes
//     2  2 bytes, zero
//     4  u32  length of the pre-image (0 for a size)
//     8  u64  offset of the pre-image in its file, or the size
//    16  u32  CRC-32C of the salt (8 bytes), bytes 0..15 and the pre-image
//    20  the pre-image
// The journal's records are those from offset 64 up to the first that fails
// its check: records left from earlier changes carry another salt, and a
// record torn by a kill is where the journal ends. A file without a size
// record was not written by the change.
//
// A journal is valid when its header passes its check and its state is
// valid; otherwise (torn, invalid, missing) it is not there.
//
// Write order: Begin writes nothing; Keep and NoteOldSize gather records in
// memory; Commit writes them in one write past those already written (the
// first Commit of a change writes the valid header and its records together
// from offset 0); the caller overwrites table bytes only once the Commit
// covering them has returned; Invalidate rewrites the header, invalid, once
// the change's last write is done (or the table is rolled back). The
// invariant, at a kill between any two writes: the journal is either not
// there and the table is as before the change (or, once Invalidate is
// written, wholly changed), or valid and holding the old sizes and the
// pre-image of every table byte overwritten so far (with, perhaps, some not
// yet overwritten: putting those back changes nothing). A write torn by a
// kill is a prefix of it: a torn first Commit leaves at most a header whose
// records end early, which covers every table byte changed so far — none.
//
// Against a power cut the system may keep the writes in any order: with
// SetDurable, Commit syncs what it wrote (the caller overwrites nothing it
// covers before), the caller syncs the table files before Invalidate, and
// Invalidate syncs the header, so that a change that returned is not undone
// by a journal the disk still holds as valid. A torn Invalidate is
// harmless: by then the table is whole either way. A journal that holds the
// post-image of every byte its change writes needs no sync of Invalidate:
// Recover finds every post-image in place once the change's writes reached
// the disk, and then keeps the change instead of rolling it back.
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
  struct TPostImage {
    uint8_t File = 0;
    uint64_t Offset = 0;
    uint32_t Length = 0;
    uint32_t Crc = 0;
  };
  struct TContent {
    TSizes OldSizes{};
    std::vector<TRecord> Records;  // oldest first
    std::vector<TPostImage> PostImages;
  };

  // tableFile names the table with or without an extension.
  TUndoJournal(const TFileContext& context, std::string_view tableFile, bool inMemory);
  TUndoJournal(const TUndoJournal&) = delete;
  TUndoJournal& operator=(const TUndoJournal&) = delete;

  // The table's name, trimmed of blanks, with its extension replaced by ".JNL".
  static std::string FileNameFor(std::string_view tableFile);
  const std::string& FileName() const { return journal_.FileName(); }

  void SetDurable(bool value) { durable_ = value; }

  // Starts the journal of a change in memory: nothing is written until the
  // first Commit, which drops whatever the file held (a hot journal is
  // rolled back first). Old sizes of kNoFile are left out.
  void Begin(const TSizes& oldSizes = {kNoFile, kNoFile, kNoFile});
  // After Begin: the size of file when the change began, once, before its
  // first write; the bytes at offset of file before the caller overwrites
  // them (only bytes below the old size need keeping). Both only gather:
  // Commit writes them. Bytes beyond the 32-bit range of the table files
  // are refused (errWriteFile).
  void NoteOldSize(uint8_t file, uint64_t size);
  void Keep(uint8_t file, uint64_t offset, std::span<const uint8_t> bytes);
  // The bytes the change will write at offset of file: given for every
  // write of a change, with none overlapping another, they let Invalidate
  // go without a sync (SetPostImagesComplete).
  void KeepPostImage(uint8_t file, uint64_t offset, std::span<const uint8_t> bytes);
  // Durable: whether the post-images given cover the whole change, so that
  // Invalidate needs no sync. Cleared by Begin.
  void SetPostImagesComplete(bool value) { postImagesComplete_ = value; }
  // Writes what was gathered (one write), synced when durable. A Commit that
  // fails counts nothing as written: the next one writes it all again.
  void Commit();
  // Whether this change wrote the journal: only then is there anything to
  // invalidate.
  bool Committed() const { return committed_; }
  // Keep and Commit at once.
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

  // Whether content holds post-images and every one is in place in files:
  // the change was written whole, and stands.
  static bool ChangeWhole(const TContent& content, const TFiles& files);
  // What the next program does with a hot journal: RollBack (unless the
  // journal holds post-images and every one is in place: the change was
  // whole), then the files synced, then the journal invalidated and synced.
  // Returns whether there was a valid journal. keepWhole false: rolled back
  // even when whole, for a change its caller was told had failed.
  bool Recover(const TFiles& files, bool keepWhole = true);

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
  void PutHeader(uint8_t* header, uint16_t state) const;
  // The pre-images of content written back, newest first; files cut back.
  static void PutBack(const TContent& content, const TFiles& files);
  void PutRecord(uint8_t file, uint8_t kind, uint64_t offset, std::span<const uint8_t> bytes);
  uint64_t NextSalt();

  TFileHandler journal_;
  bool durable_ = false;
  bool committed_ = false;
  bool postImagesComplete_ = false;
  uint64_t saltState_;
  uint64_t salt_ = 0;
  uint64_t recordsEnd_ = 0;
  std::vector<uint8_t> pending_;  // records gathered since the last Commit
};

}  // namespace kelmar
