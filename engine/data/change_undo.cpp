#include "change_undo.h"

#include <algorithm>
#include <tuple>

namespace kelmar {

void TChangeUndo::Open(std::string_view tableFile, bool inMemory, bool readOnly) {
  journal_.reset();
  if (inMemory || readOnly) return;
  journal_.emplace(file_.Context(), tableFile, false);
  journal_->SetDurable(durable_);
}

void TChangeUndo::Close() {
  if (journal_) journal_->Close();
  journal_.reset();
}

void TChangeUndo::SetDurable(bool value) {
  durable_ = value;
  if (journal_) journal_->SetDurable(value);
}

std::array<TFileHandler*, TUndoJournal::kFileCount> TChangeUndo::ChangeFiles() {
  return {&file_, &index_, withBlobs_ ? &blob_ : nullptr};
}

TChangeStart TChangeUndo::Begin(bool withBlobs) {
  TChangeStart start;
  if (file_.Exclusive()) return start;
  start.Index = index_.CurrentIndex();
  start.Position = position_.RememberPosition();
  withBlobs_ = withBlobs;
  file_.BeginUndo();
  index_.BeginUndo();
  if (withBlobs) {
    blob_.BeginUndo();
    start.OpenBlobs = blob_.OpenBlobStates();
  }
  journaling_ = journal_.has_value() && file_.UndoActive();
  if (journaling_) {
    journal_->Begin();
    journalTouched_ = false;
    counterMoved_ = false;
    sizeNoted_.fill(false);
    auto release = [this] { ReleaseWrites(); };
    for (TFileHandler* file : ChangeFiles())
      if (file) file->HoldWrites(release);
  }
  return start;
}

void TChangeUndo::CommitPreImages() {
  const auto files = ChangeFiles();
  for (uint8_t i = 0; i < files.size(); ++i) {
    TFileHandler* file = files[i];
    if (!file || !file->UndoActive() || !file->UndoTouched()) continue;
    if (!sizeNoted_[i]) {
      journal_->NoteOldSize(i, file->UndoStartSize());
      sizeNoted_[i] = true;
    }
    file->TakeNewPreImages([&](uint64_t offset, std::span<const uint8_t> bytes) { journal_->Keep(i, offset, bytes); });
  }
  journalTouched_ = true;
  journal_->Commit();
}

bool TChangeUndo::KeepPostImages() {
  struct TWrite {
    uint8_t File;
    uint64_t Start, End;
    std::span<const uint8_t> Bytes;
  };
  std::vector<TWrite> writes;
  bool truncates = false;
  const auto files = ChangeFiles();
  for (uint8_t i = 0; i < files.size(); ++i) {
    if (!files[i]) continue;
    files[i]->ForEachHeldWrite([&](uint64_t offset, std::span<const uint8_t> bytes, bool truncate) {
      truncates = truncates || truncate;
      writes.push_back({i, offset, offset + bytes.size(), bytes});
    });
  }
  if (truncates) return false;
  // The order of the post-images does not matter: each is checked alone.
  std::sort(writes.begin(), writes.end(),
            [](const TWrite& a, const TWrite& b) { return std::tie(a.File, a.Start) < std::tie(b.File, b.Start); });
  for (size_t i = 1; i < writes.size(); ++i)
    if (writes[i].File == writes[i - 1].File && writes[i].Start < writes[i - 1].End) return false;
  for (const TWrite& write : writes) journal_->KeepPostImage(write.File, write.Start, write.Bytes);
  return true;
}

void TChangeUndo::ReleaseWrites(bool last) {
  const auto files = ChangeFiles();
  if (std::none_of(files.begin(), files.end(), [](TFileHandler* file) { return file && file->HasHeldWrites(); }))
    return;
  if (!counterMoved_ && !file_.HoldsWriteBelow(kTableHeaderSize)) header_.Write(true);
  counterMoved_ = true;
  // Only a change written in one go knows every byte it writes.
  if (last && durable_ && !journal_->Committed()) journal_->SetPostImagesComplete(KeepPostImages());
  CommitPreImages();
  // The data file first, its header first of all: the counter other
  // programs look at moves before any other byte of the change does.
  file_.WriteHeldBytes(kTableHeaderSize);
  for (TFileHandler* file : files)
    if (file != &file_ && file) file->WriteHeldBytes();
}

void TChangeUndo::SyncChangedFiles() {
  const auto files = ChangeFiles();
  for (TFileHandler* file : files)
    if (file && file->UndoTouched()) file->StartFlush();
  for (TFileHandler* file : files)
    if (file && file->UndoTouched()) file->FlushFile();
}

void TChangeUndo::BeginWriteBack() {
  writeBack_ = journal_.has_value() && file_.Exclusive() && file_.IsOpen();
  if (!writeBack_) return;
  withBlobs_ = true;
  journal_->Begin();
  journalTouched_ = false;
  sizeNoted_.fill(false);
  auto release = [this] {
    CommitPreImages();
    for (TFileHandler* file : ChangeFiles())
      if (file && file->UndoActive()) file->ForgetPreImages();
  };
  for (TFileHandler* file : ChangeFiles()) {
    if (!file || !file->IsOpen()) continue;
    file->BeginUndo();
    file->HoldWrites(release, true);
  }
}

void TChangeUndo::EndWriteBack(bool written) {
  if (!writeBack_) return;
  writeBack_ = false;
  const auto files = ChangeFiles();
  if (written) {
    if (journal_->Committed()) {
      if (durable_) SyncChangedFiles();
      journal_->Invalidate();
      // No other program has the table open: nothing is left to undo, and
      // the table's folder keeps only its own files.
      journal_->Erase();
    }
  } else {
    for (TFileHandler* file : files)
      if (file) file->EndUndo();
    if (journal_->Committed()) {
      journal_->Recover(files);
      journal_->Erase();
    }
    // The caches still hold what could not be written: closing must not
    // write it over the files put back.
    if (index_.IsOpen()) {
      index_.InvalidatePages();
      index_.ReadHeader();
    }
    if (blob_.IsOpen()) {
      blob_.InvalidateBlocks();
      blob_.ReadHeader();
    }
  }
  for (TFileHandler* file : files)
    if (file) file->EndUndo();
}

void TChangeUndo::End() {
  // An exclusive table's undo is its write-back's, which goes on.
  if (file_.Exclusive()) return;
  if (journaling_) {
    ReleaseWrites(true);
    if (journal_->Committed()) {
      if (durable_) SyncChangedFiles();
      journal_->Invalidate();
    }
  }
  journaling_ = false;
  file_.EndUndo();
  index_.EndUndo();
  blob_.EndUndo();
}

void TChangeUndo::RollBack(const TChangeStart& start, bool withBlobs) {
  // An exclusive table wrote nothing yet; its caches are the only copy of
  // its earlier changes and must stay.
  if (file_.Exclusive()) return;
  const bool journaled = journaling_ && journalTouched_;
  const auto files = ChangeFiles();
  journaling_ = false;
  blob_.RollBackWrites();
  index_.RollBackWrites();
  file_.RollBackWrites();
  // The rollback above never fails, and may not have put everything back:
  // the journal does it again, reporting what it cannot do. Should that
  // fail too, the journal stays valid and whoever looks next finishes it.
  if (journaled) {
    try {
      // A Commit that failed may still have left a valid header.
      if (journal_->Committed())
        journal_->Recover(files, false);
      else
        journal_->Invalidate();
    } catch (...) {
      recoveryOwed_ = true;
    }
  }
  // Everything is read again as the files now are, and the cursor goes back
  // to where the change found it: its own position may be half way through
  // the change's key updates.
  records_.UnpinAll();
  header_.Read();
  if (index_.IsOpen()) index_.ReadHeader();
  if (withBlobs) {
    blob_.RestoreOpenBlobs(start.OpenBlobs);
    blob_.InvalidateBlocks();
    blob_.ReadHeader();
  }
  index_.SelectIndex(start.Index);
  position_.RefreshAfterChanges(&start.Position);
  if (withBlobs) blob_.CheckForChanges();
  position_.LoadCurrentRecord();
}

bool TChangeUndo::JournalHot() {
  const bool hot = journal_ && journal_->Inspect() == TUndoJournal::TState::Valid;
  // Another program finished the rollback.
  if (!hot) recoveryOwed_ = false;
  return hot;
}

bool TChangeUndo::Recover(TFileHandler* index, TFileHandler* blob) {
  // The change an owed rollback undoes was reported failed: whole or not, it goes.
  const bool recovered = journal_ && journal_->Recover({&file_, index, blob}, !recoveryOwed_);
  recoveryOwed_ = false;
  return recovered;
}

}  // namespace kelmar
