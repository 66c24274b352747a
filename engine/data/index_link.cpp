#include "index_link.h"

#include "errors.h"

namespace kelmar {

TKeySlots TIndexLink::KeySlots() const {
  TKeySlots slots;
  // A header another program damaged could claim more than the slots hold.
  if (index_.GetIndexCount() > kMaxSecondaryIndexes) RaiseEngineError(errIndexBuffersCorrupt, index_.FileName());
  if (!index_.GetNoPrimaryIndex()) slots.Slots[slots.Count++] = kPrimaryIndexSlot;
  for (int slot = 1; slot <= index_.GetIndexCount(); ++slot) slots.Slots[slots.Count++] = slot;
  return slots;
}

std::vector<uint8_t> TIndexLink::IndexKeyOf(int slot, std::span<const uint8_t> record) {
  index_.SelectIndex(slot);
  std::vector<uint8_t> key(index_.CurrentKeyLength());
  index_.BuildKeyFromRecord(record, key);
  return key;
}

void TIndexLink::NoteRecordWritten(uint32_t record, std::span<const uint8_t> buffer) {
  cursor_->ComputeRangeBounds();
  if (cursor_->BitmapMode()) {
    cursor_->NoteRecordChanged(record, buffer);
    cursor_->RecountVisible();
  }
}

void TIndexLink::NoteRecordRemoved(uint32_t record) {
  cursor_->ComputeRangeBounds();
  if (cursor_->BitmapMode()) cursor_->NoteRecordDeleted(record);
}

void TIndexLink::RecomputeRange() {
  cursor_->ComputeRangeBounds();
  if (cursor_->BitmapMode()) {
    cursor_->RebuildBitmaps();
    cursor_->RecountVisible();
  }
}

void TIndexLink::WriteIndexChanges(bool keysChanged, bool shared) {
  index_.FlushPages();
  // Others keep index pages while the counter stands: on a shared table any
  // page written moves it.
  index_.WriteHeader(keysChanged || (shared && index_.PagesWrittenSinceHeader()));
}

void TIndexLink::InvalidateIndexCaches() {
  index_.InvalidatePages();
  cursor_->ForgetCurrentPage();
}

}  // namespace kelmar
