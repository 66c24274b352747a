// TChangeUndo: the undo of one change of a shared table across its three
// files. A change stands whole or not at all: Begin keeps what the change's
// writes replace in each file and notes where the change found the cursor
// and the open BLOB values; RollBack, after a failure, puts the files back,
// makes the open BLOB values unsaved again and reads every cache afresh, so
// that the same change can simply be tried again. An exclusive table keeps
// no undo: its caches are the only copy of its earlier changes.
//
// On disk the undo is also a journal beside the table (undo_journal.h): the
// change's writes are held back until the pre-images of all of them are in
// the journal, then made, and the journal is invalidated once the last is
// done. A program killed in the middle leaves a valid journal, which the
// next program to look rolls back (Recover). Durable: the journal is synced
// before the first table byte changes and the table files before the
// journal is invalidated, so that a change that returned survives a power
// cut.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "blob_file.h"
#include "data_file_handler.h"
#include "data_header.h"
#include "index_file.h"
#include "record_store.h"
#include "table_position.h"
#include "undo_journal.h"

namespace kelmar {

// What the rollback of a failed change returns to.
struct TChangeStart {
  int Index = 0;
  TIndexBookmark Position;
  std::vector<TBlobFile::TOpenBlobState> OpenBlobs;
};

class TChangeUndo {
 public:
  TChangeUndo(TDataFileHandler& file, TIndexFile& index, TBlobFile& blob, TDataHeader& header, TRecordStore& records,
              TTablePosition& position)
      : file_(file), index_(index), blob_(blob), header_(header), records_(records), position_(position) {}

  // The invariant other programs rely on (data_file_sync.cpp): the first
  // table byte a change writes is the data header with its counter moved.
  // The header is written first of all the held writes, and a change whose
  // writes reach the files before it wrote its header writes one first.
  TChangeUndo(const TChangeUndo&) = delete;
  TChangeUndo& operator=(const TChangeUndo&) = delete;

  // The journal of the table opened: none for a memory or read-only table.
  void Open(std::string_view tableFile, bool inMemory, bool readOnly);
  void Close();
  void SetDurable(bool value);
  bool Durable() const { return durable_; }

  // Nothing on an exclusive table. withBlobs: the BLOB file takes part.
  TChangeStart Begin(bool withBlobs);
  void End();
  // Nothing on an exclusive table. withBlobs as for Begin.
  void RollBack(const TChangeStart& start, bool withBlobs);

  // An exclusive table's writes reach its files whenever its caches let go
  // of something, and its files are whole again only once everything is
  // written at closing: from opening to then, every write first puts its
  // pre-images in the journal (which keeps only their extent in memory). A
  // crash loses the changes of the time open, never the table.
  void BeginWriteBack();
  // After the closing write-back: written, the journal is invalidated (the
  // files synced first when durable); otherwise the files are rolled back
  // to their state at opening.
  void EndWriteBack(bool written);

  // A valid journal while no change of this table runs (the caller holds a
  // read or write lock): its writer died half way.
  bool JournalHot();
  // A rollback the journal could not finish (a full disk refuses the writes
  // that put the files back): they still hold part of the change, which the
  // caches were read from, and the counter this object knows is theirs. The
  // next look must roll the journal back before anything is read, however
  // unmoved the counter looks, and roll it back even where it is whole.
  bool RecoveryOwed() const { return recoveryOwed_; }
  // A recovery that failed: this object read the half-changed files too.
  void OweRecovery() { recoveryOwed_ = true; }
  // Under the write lock: rolls the table back from a hot journal, syncs
  // the files and invalidates the journal; the caller reads every cache
  // afresh. index and blob are the open handles of those files, or null.
  // Returns whether there was anything to roll back.
  bool Recover(TFileHandler* index, TFileHandler* blob);

 private:
  // Commits the journal of what the files hold back, then lets them write it.
  // last: the change's writes are all held now.
  void ReleaseWrites(bool last = false);
  // Durable, for a change whose writes are all held and none overlaps
  // another: their post-images go in the journal, so that marking it
  // finished needs no sync (undo_journal.h). Returns whether they did.
  bool KeepPostImages();
  // Puts the pre-images of every file in the journal and commits them.
  void CommitPreImages();
  // Durable: syncs the files the change wrote, their writing started together.
  void SyncChangedFiles();
  std::array<TFileHandler*, TUndoJournal::kFileCount> ChangeFiles();

  TDataFileHandler& file_;
  TIndexFile& index_;
  TBlobFile& blob_;
  TDataHeader& header_;
  TRecordStore& records_;
  TTablePosition& position_;
  std::optional<TUndoJournal> journal_;
  bool durable_ = false;
  bool journaling_ = false;  // the change in progress holds its writes for the journal
  bool writeBack_ = false;   // an exclusive table's write-back is journaled
  bool withBlobs_ = false;
  bool journalTouched_ = false;  // the change tried to write its journal
  bool counterMoved_ = false;    // the change wrote the data header
  bool recoveryOwed_ = false;
  std::array<bool, TUndoJournal::kFileCount> sizeNoted_{};
};

}  // namespace kelmar
