// TDataFile: writing back and reloading all three files, change detection,
// and the record locks.
#include "data_file.h"
#include "errors.h"
#include "operation_scope.h"

namespace kelmar {

void TDataFile::WriteAllChanges(bool trimCaches, bool forceHeader, bool keysChanged) {
  // The data header goes first: other programs look at its counter first
  // (CheckForChanges), so a change that wrote anything has moved it, and a
  // program that sees it unmoved knows that no change started since its
  // last look (nor died half way, leaving its journal hot). That counter moves with
  // every change; the index and BLOB counters only when their file changed,
  // for they tell others to throw away their cached pages and blocks, which
  // a change of other fields or of no key leaves as they were.
  WriteHeader(forceHeader);
  FlushRecordBuffers();
  if (index_.IsOpen()) link_.WriteIndexChanges(keysChanged, forceHeader);
  if (HasBlobFields() && blob_.IsOpen()) {
    blob_.FlushBlocks();
    blob_.WriteHeader(forceHeader && blob_.BlocksWrittenSinceHeader());
  }
  if (trimCaches) {
    TrimRecordCache();
    link_.TrimIndexCaches();
    if (blob_.IsOpen()) blob_.TrimBlockCache();
  }
}

void TDataFile::ReloadAll(bool trimCaches) {
  countersInStep_ = false;
  ReadHeader();
  if (index_.IsOpen()) index_.ReadHeader();
  if (HasBlobFields() && blob_.IsOpen()) {
    blob_.InvalidateBlocks();
    blob_.ReadHeader();
  }
  if (trimCaches) {
    link_.TrimIndexCaches();
    if (blob_.IsOpen()) blob_.TrimBlockCache();
  }
  // Records and pages go, and the cursor finds its place in what is read.
  RefreshAfterChanges();
  position_.LoadCurrentRecord();
  if (trimCaches) TrimRecordCache();
}

void TDataFile::FlushToDisk() {
  if (!IsOpen() || forceBufferFlush_ || ReadOnly()) return;
  file_.FlushFile();
  if (index_.IsOpen()) index_.FlushFile();
  if (HasBlobFields() && blob_.IsOpen()) blob_.FlushFile();
}

bool TDataFile::CheckForChanges() {
  if (!IsOpen()) return false;
  // Every change of a shared table writes the data header first, its counter
  // moved, and the index and BLOB headers after it inside the same write
  // bracket. So while the data counter stands where the last bracket left
  // all three, neither of the others has moved, and one read answers.
  const bool dataChanged = HeaderChanged();
  // An unmoved counter means no change wrote a byte since the last look:
  // a journal left valid by one that died before its first write covers
  // nothing, and the next change may write over it. A rollback of this
  // object's own that the journal could not finish is the exception: its
  // caches and counters were read from the half-changed files, so they go
  // even when another program finished the rollback (and may since have
  // moved the counters back to what this object last read).
  const bool owed = undo_.RecoveryOwed();
  if ((dataChanged || owed) && (RecoverHotJournal() || owed)) {
    ReloadAll(false);
    countersInStep_ = true;
    return true;
  }
  if (!dataChanged && countersInStep_) return false;
  // In step again only once every counter was compared and every refresh ran.
  countersInStep_ = false;
  bool refreshed = true;
  if (index_.IsOpen() && index_.HeaderChanged()) {
    // The index header decides: its keys are what the cursor stands on.
    if (!dataChanged) ReadHeader();
    RefreshAfterChanges();
  } else if (dataChanged) {
    RefreshAfterChanges();
  } else {
    refreshed = HasBlobFields() && blob_.IsOpen() && blob_.CheckForChanges();
  }
  countersInStep_ = true;
  return refreshed;
}

bool TDataFile::RecoverHotJournal() {
  if (!undo_.JournalHot()) return false;
  bool recovered = false;
  try {
    locks_->RunWithWriteLock(
        [&] { recovered = undo_.Recover(index_.IsOpen() ? &index_ : nullptr, blob_.IsOpen() ? &blob_ : nullptr); });
  } catch (...) {
    // The header taken on the way here is the half-changed one: the next
    // look must try again, whatever the counter says.
    undo_.OweRecovery();
    throw;
  }
  return recovered;
}

void TDataFile::RefreshAfterChanges(const TIndexBookmark* at) {
  position_.RefreshAfterChanges(at);
  if (HasBlobFields() && blob_.IsOpen()) blob_.CheckForChanges();
}

void TDataFile::Refresh() {
  if (!IsOpen()) return;
  TReadBracket bracket(*locks_, true);
  if (!bracket.Refreshed()) position_.SyncCursor();
  position_.LoadCurrentRecord();
  bracket.Complete();
}

// --- Record locks -------------------------------------------------------------

void TDataFile::LockRecord(uint32_t recordNumber) {
  if (!IsOpen()) Fail(errFileInUse);
  // The lock begins a read (unless strict) to see the record as it is now.
  TReadBracket bracket(*locks_, false);
  locks_->LockRecord(recordNumber);
  bracket.Complete();
}

void TDataFile::UnlockRecord(uint32_t recordNumber) {
  if (!IsOpen()) Fail(errFileInUse);
  locks_->UnlockRecord(recordNumber);
}

}  // namespace kelmar
