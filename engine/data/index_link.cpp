// TDataFile: what the record operations ask of the index file and its cursor.
#include "data_file.h"

namespace kelmar {

uint32_t TDataFile::CurrentRecordNumber() const { return currentNumber_; }

TDataFile::TIndexBookmark TDataFile::RememberPosition() const {
  TIndexBookmark bookmark;
  bookmark.RecordNumber = CurrentRecordNumber();
  return bookmark;
}

void TDataFile::RestorePosition(const TIndexBookmark& bookmark) { currentNumber_ = bookmark.RecordNumber; }

uint32_t TDataFile::IndexRunLength(uint32_t limit, bool forward) {
  (void)forward;
  return limit > 0 ? 1 : 0;
}

void TDataFile::WriteIndexChanges(bool forceHeader) { index_.WriteHeader(forceHeader); }

void TDataFile::InvalidateIndexCaches() {}

void TDataFile::TrimIndexCaches() {}

void TDataFile::ResynchronizeCurrentRecord() {
  const uint32_t number = CurrentRecordNumber();
  if (current_ && current_->RecordNumber == number) return;
  ReleaseCurrentRecord();
  if (number == 0) return;
  TRecord* entry = nullptr;
  while (!GetRecordBuffer(number, entry)) {
  }
  current_ = entry;
}

}  // namespace kelmar
