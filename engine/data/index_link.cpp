// TDataFile: what the record operations ask of the index file and its cursor.
#include <algorithm>

#include "byte_order.h"
#include "data_file.h"
#include "index_key.h"
#include "operation_scope.h"

namespace kelmar {

bool TDataFile::PhysicalOrder() const {
  const int index = index_.CurrentIndex();
  return index == kNoIndex || (index == kPrimaryIndexSlot && index_.GetNoPrimaryIndex());
}

uint32_t TDataFile::CurrentRecordNumber() const {
  if (!IsOpen() || cursor_->AtStart() || cursor_->AtEnd()) return 0;
  return cursor_->CurrentRecordNumber();
}

TDataFile::TIndexBookmark TDataFile::RememberPosition() const {
  TIndexBookmark bookmark;
  bookmark.Key = cursor_->CurrentKey();
  bookmark.RecordNumber = cursor_->CurrentRecordNumber();
  bookmark.AtStart = cursor_->AtStart();
  bookmark.AtEnd = cursor_->AtEnd();
  return bookmark;
}

void TDataFile::FindPosition(const TIndexBookmark& bookmark) {
  TIndexCursor& cursor = *cursor_;
  if (PhysicalOrder()) {
    if (bookmark.RecordNumber != 0) {
      cursor.MoveToRecordNumber(bookmark.RecordNumber);
    } else {
      cursor.MoveToFirst();
      if (bookmark.AtStart) cursor.MoveBy(-1);
    }
    return;
  }
  if (bookmark.Key) {
    // The end flags in force before the search are kept where they still hold.
    cursor.SearchKey(*bookmark.Key, true, true);
  } else {
    cursor.MoveToFirst();
    cursor.MoveBy(-1);
  }
}

TDataFile::TIndexBookmark TDataFile::BookmarkOfRecord(int slot, std::span<const uint8_t> record) {
  TIndexBookmark bookmark;
  bookmark.RecordNumber = GetU32(record.data() + 1);
  const bool physical = slot == kNoIndex || (slot == kPrimaryIndexSlot && index_.GetNoPrimaryIndex());
  if (!physical) {
    index_.SelectIndex(slot);
    std::vector<uint8_t> key(index_.CurrentKeyLength());
    tree_.BuildKeyFromRecord(record, key);
    bookmark.Key = std::move(key);
  }
  return bookmark;
}

uint32_t TDataFile::IndexRunLength(uint32_t limit, bool forward) {
  return std::max<uint32_t>(1, cursor_->CountRun(limit, forward));
}

void TDataFile::IndexRecordsAhead(uint32_t limit, bool forward, std::vector<uint32_t>& out) {
  cursor_->RecordsAhead(limit, forward, out);
}

void TDataFile::WriteIndexChanges(bool keysChanged, bool shared) {
  index_.FlushPages();
  // Others keep index pages while the counter stands: on a shared table any
  // page written moves it.
  index_.WriteHeader(keysChanged || (shared && index_.PagesWrittenSinceHeader()));
}

void TDataFile::InvalidateIndexCaches() {
  index_.InvalidatePages();
  cursor_->ForgetCurrentPage();
}

void TDataFile::TrimIndexCaches() { index_.TrimPageCaches(); }

void TDataFile::RefreshAfterChanges(const TIndexBookmark* at) {
  const TIndexBookmark bookmark = at ? *at : RememberPosition();
  ++refreshCount_;
  DiscardRecordCaches();
  InvalidateIndexCaches();
  // Another program's changes: the range bounds and bitmaps are rebuilt
  // from the files before the cursor finds its place again.
  cursor_->ComputeRangeBounds();
  if (cursor_->BitmapMode()) {
    cursor_->RebuildBitmaps();
    cursor_->RecountVisible();
  }
  FindPosition(bookmark);
  if (HasBlobFields() && blob_.IsOpen()) blob_.CheckForChanges();
}

void TDataFile::SyncCursor() { FindPosition(RememberPosition()); }

void TDataFile::RestoreIndexSelection(int slot) { index_.SelectIndex(slot); }

void TDataFile::NoteRecordWritten(uint32_t record, std::span<const uint8_t> buffer) {
  cursor_->ComputeRangeBounds();
  if (cursor_->BitmapMode()) {
    cursor_->NoteRecordChanged(record, buffer);
    cursor_->RecountVisible();
  }
}

void TDataFile::NoteRecordRemoved(uint32_t record) {
  cursor_->ComputeRangeBounds();
  if (cursor_->BitmapMode()) cursor_->NoteRecordDeleted(record);
}

void TDataFile::PositionAfterChange(const TRecord* onto) {
  if (onto && onto->RecordNumber != 0) {
    TIndexBookmark bookmark = BookmarkOfRecord(index_.CurrentIndex(), onto->Buffer);
    bookmark.AtStart = bookmark.AtEnd = false;
    if (PhysicalOrder()) {
      cursor_->MoveToRecordNumber(bookmark.RecordNumber);
    } else {
      cursor_->SearchKey(*bookmark.Key, true, false);
    }
  } else {
    SyncCursor();
  }
  LoadCurrentRecord();
}

void TDataFile::PositionAfterDelete(const TIndexBookmark* deletedAt) {
  if (deletedAt) {
    if (PhysicalOrder()) {
      cursor_->MoveToRecordNumber(deletedAt->RecordNumber);
    } else if (deletedAt->Key) {
      cursor_->SearchKey(*deletedAt->Key, true, false);
    }
  } else {
    SyncCursor();
  }
  LoadCurrentRecord();
}

void TDataFile::LoadCurrentRecord(TReadAhead readAhead, bool forward) {
  // A refresh inside GetRecordBuffer moves the cursor to where it stands in
  // the files now; the record is then looked up again. Once the read is
  // held, no further refresh can happen.
  for (;;) {
    const uint32_t number = CurrentRecordNumber();
    if (current_ && current_->RecordNumber == number) return;
    ReleaseCurrentRecord();
    if (number == 0) return;
    TRecord* entry = nullptr;
    if (GetRecordBuffer(number, entry, readAhead, forward)) {
      current_ = entry;
      return;
    }
  }
}

void TDataFile::ResynchronizeCurrentRecord() { LoadCurrentRecord(); }

void TDataFile::OpenCursor() {
  TReadBracket bracket(*locks_, strictChangeDetection_);
  cursor_->Open();
  LoadCurrentRecord();
  bracket.Complete();
}

}  // namespace kelmar
