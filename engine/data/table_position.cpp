#include "table_position.h"

#include "byte_order.h"
#include "index_key.h"

namespace kelmar {

TIndexBookmark TTablePosition::RememberPosition() const {
  const TIndexCursor& cursor = link_.Cursor();
  TIndexBookmark bookmark;
  bookmark.Key = cursor.CurrentKey();
  bookmark.RecordNumber = cursor.CurrentRecordNumber();
  bookmark.AtStart = cursor.AtStart();
  bookmark.AtEnd = cursor.AtEnd();
  return bookmark;
}

void TTablePosition::FindPosition(const TIndexBookmark& bookmark) {
  TIndexCursor& cursor = link_.Cursor();
  if (link_.PhysicalOrder()) {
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

TIndexBookmark TTablePosition::BookmarkOfRecord(int slot, std::span<const uint8_t> record) {
  TIndexBookmark bookmark;
  bookmark.RecordNumber = GetU32(record.data() + 1);
  if (!link_.PhysicalOrder(slot)) {
    TIndexFile& index = link_.Index();
    index.SelectIndex(slot);
    std::vector<uint8_t> key(index.CurrentKeyLength());
    link_.Tree().BuildKeyFromRecord(record, key);
    bookmark.Key = std::move(key);
  }
  return bookmark;
}

void TTablePosition::RefreshAfterChanges(const TIndexBookmark* at) {
  const TIndexBookmark bookmark = at ? *at : RememberPosition();
  ++refreshCount_;
  records_.DiscardRecordCaches();
  link_.InvalidateIndexCaches();
  // Another program's changes: the range bounds and bitmaps are rebuilt
  // from the files before the cursor finds its place again.
  link_.RecomputeRange();
  FindPosition(bookmark);
}

void TTablePosition::PositionAfterChange(const TRecord* onto) {
  if (onto && onto->RecordNumber != 0) {
    TIndexBookmark bookmark = BookmarkOfRecord(link_.Index().CurrentIndex(), onto->Buffer);
    bookmark.AtStart = bookmark.AtEnd = false;
    if (link_.PhysicalOrder()) {
      link_.Cursor().MoveToRecordNumber(bookmark.RecordNumber);
    } else {
      link_.Cursor().SearchKey(*bookmark.Key, true, false);
    }
  } else {
    SyncCursor();
  }
  LoadCurrentRecord();
}

void TTablePosition::PositionAfterDelete(const TIndexBookmark* deletedAt) {
  if (deletedAt) {
    if (link_.PhysicalOrder()) {
      link_.Cursor().MoveToRecordNumber(deletedAt->RecordNumber);
    } else if (deletedAt->Key) {
      link_.Cursor().SearchKey(*deletedAt->Key, true, false);
    }
  } else {
    SyncCursor();
  }
  LoadCurrentRecord();
}

void TTablePosition::LoadCurrentRecord(TReadAhead readAhead, bool forward) {
  // A refresh inside GetRecordBuffer moves the cursor to where it stands in
  // the files now; the record is then looked up again. Once the read is
  // held, no further refresh can happen.
  for (;;) {
    const uint32_t number = CurrentRecordNumber();
    const TRecord* current = records_.Current();
    if (current && current->RecordNumber == number) return;
    records_.ReleaseCurrent();
    if (number == 0) return;
    TRecord* entry = nullptr;
    if (records_.GetRecordBuffer(number, entry, readAhead, forward)) {
      records_.SetCurrent(entry);
      return;
    }
  }
}

}  // namespace kelmar
