// TTablePosition: where a table object stands. The cursor's place as a
// bookmark that survives a refresh (its key and record), finding it again,
// where the cursor goes after a change, and the current record's pinned
// buffer, which follows the cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "file_handler.h"
#include "index_link.h"
#include "record_store.h"

namespace kelmar {

// Where the cursor stands: its key (none in physical order or when empty)
// and record, and its end flags.
struct TIndexBookmark {
  std::optional<std::vector<uint8_t>> Key;
  uint32_t RecordNumber = 0;
  bool AtStart = false;
  bool AtEnd = false;
};

class TTablePosition {
 public:
  TTablePosition(const TFileHandler& file, TIndexLink& link, TRecordStore& records)
      : file_(file), link_(link), records_(records) {}
  TTablePosition(const TTablePosition&) = delete;
  TTablePosition& operator=(const TTablePosition&) = delete;

  // The cursor's record; 0 at either end or while closed.
  uint32_t CurrentRecordNumber() const {
    const TIndexCursor& cursor = link_.Cursor();
    if (!file_.IsOpen() || cursor.AtStart() || cursor.AtEnd()) return 0;
    return cursor.CurrentRecordNumber();
  }
  TIndexBookmark RememberPosition() const;
  // The cursor stands on the bookmark's entry again, or the nearest one.
  void FindPosition(const TIndexBookmark& bookmark);
  // Where record would stand in index slot (physical order: its number);
  // selects slot.
  TIndexBookmark BookmarkOfRecord(int slot, std::span<const uint8_t> record);
  // The cursor finds its own entry again (positions and flags recomputed).
  void SyncCursor() { FindPosition(RememberPosition()); }

  // The current record follows the cursor, reading ahead as asked; restarts
  // itself after a refresh.
  void LoadCurrentRecord(TReadAhead readAhead = TReadAhead::None, bool forward = true);
  // After an insertion or update: onto the record in entry (nullptr: the
  // cursor's own record, found again); the current record follows.
  void PositionAfterChange(const TRecord* onto);
  // After a deletion: to the entry after deletedAt, or (nullptr) the
  // cursor's record found again.
  void PositionAfterDelete(const TIndexBookmark* deletedAt);

  // What another program changed: every cached record and page goes, the
  // range bounds and bitmaps are rebuilt from the files, and the cursor
  // finds its place (at, or where it stands now) in what is read.
  void RefreshAfterChanges(const TIndexBookmark* at = nullptr);
  // Caches refreshed from the files so far, for searches to notice.
  uint64_t RefreshCount() const { return refreshCount_; }

 private:
  const TFileHandler& file_;
  TIndexLink& link_;
  TRecordStore& records_;
  uint64_t refreshCount_ = 0;
};

}  // namespace kelmar
