/*
 * Carries out the dataset's cursor requests on a TDataFile, which itself holds the current
 * position, index and range; no state is kept here. Many functions forward a single call. Those
 * with logic of their own are First and Last, which park the cursor outside the entries,
 * GotoRecordNumber, which goes through a bookmark, and FindKey, which adds matching by text
 * prefix. The two goto functions turn a failing code into an engine error, while Next, Prior and
 * ReadCurrent hand the code back.
 */
#include "kelmar_cursor_ops.h"

#include <algorithm>

#include "byte_order.h"
#include "convert.h"
#include "errors.h"
#include "messages.h"

namespace kelmar::cursor_ops {

// The data file stands on the first (last) entry; one step back (on) puts it
// before (after) it, where the next (prior) fetch finds that entry.
void First(TDataFile& file) {
  file.FirstRecord();
  // The step needs a buffer of record size although its content is dropped. Its code is ignored
  // too, since running off the beginning is the wanted outcome.
  std::vector<uint8_t> spare(file.GetRecordSize(), 0);
  file.PriorRecord(spare);
}
void Last(TDataFile& file) {
  file.LastRecord();
  std::vector<uint8_t> spare(file.GetRecordSize(), 0);
  file.NextRecord(spare);
}
uint16_t Next(TDataFile& file, std::span<uint8_t> record) { return file.NextRecord(record); }
uint16_t Prior(TDataFile& file, std::span<uint8_t> record) { return file.PriorRecord(record); }
uint16_t ReadCurrent(TDataFile& file, std::span<uint8_t> record, bool lock) {
  return file.ReadCurrentRecord(record, lock);
}
uint32_t CurrentRecordNumber(TDataFile& file) { return file.CurrentRecordNumber(); }
int RecordCount(TDataFile& file) { return static_cast<int>(file.GetRecordCount()); }

// The data file positions by place in the current order; a record number is
// reached through the record's own bookmark, so that reading RecNo and
// writing it back lands on the same record in any order.
void GotoRecordNumber(TDataFile& file, uint32_t recordNumber) {
  // Slots count from 1, so 0 and numbers above SlotCount() are refused before a buffer is asked
  // for.
  if (recordNumber == 0 || recordNumber > file.SlotCount()) RaiseEngineError(errRecordNotFound, file.FileName());
  std::vector<uint8_t> copy;
  // A failed fetch is repeated: attempts 0 to 64 may fail, and a failure at attempt 65 raises. The
  // image is copied so that the shared buffer can be released at once.
  for (int attempt = 0; copy.empty(); ++attempt) {
    TRecord* entry = nullptr;
    bool ok = file.GetRecordBuffer(recordNumber, entry);
    file.Locks().EndRead();
    if (ok && entry) {
      copy = entry->Buffer;
      file.ReleaseRecordBuffer(entry);
    } else if (attempt > 64) {
      RaiseEngineError(errRecordBuffersCorrupt, file.FileName());
    }
  }
  // A slot whose first byte is not 0 counts as holding no record, even though its number is in
  // range.
  if (copy[0] != 0) RaiseEngineError(errRecordNotFound, file.FileName());
  std::vector<uint8_t> bookmark(file.GetBookmarkSize(), 0);
  if (file.IndexFile().PhysicalOrder())
    PutU32(bookmark.data(), recordNumber);
  else
    file.IndexFile().BuildKeyFromRecord(copy, bookmark);
  if (uint16_t code = file.GotoBookmark(bookmark); code != errNone) RaiseEngineError(code, file.FileName());
}

size_t BookmarkSize(TDataFile& file) { return file.GetBookmarkSize(); }
void Bookmark(TDataFile& file, std::span<uint8_t> out) { file.GetBookmark(out); }

void GotoBookmark(TDataFile& file, std::span<const uint8_t> bookmark) {
  if (uint16_t code = file.GotoBookmark(bookmark); code != errNone) RaiseEngineError(code, file.FileName());
}

int CompareBookmarks(TDataFile& file, std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return file.CompareBookmarks(a, b);
}

void SelectIndexByName(TDataFile& file, std::string_view name) { file.SelectIndexByName(name); }

bool FindKey(TDataFile& file, std::span<const uint8_t> record, int fieldCount, int partialLength, bool refreshFirst) {
  auto find = [&](int fields, bool nearest) {
    return refreshFirst ? file.RefreshAndFindKey(record, fields, nearest) : file.FindKey(record, fields, nearest);
  };
  if (partialLength <= 0) return find(fieldCount, false);
  // A text prefix: stand on the nearest key at or after it, then see whether
  // that record starts with the values asked for.
  find(fieldCount + 1, true);
  // The result of the nearest search is not used. The record the file now stands on decides, and
  // if none can be read there is no match.
  std::vector<uint8_t> found(file.GetRecordSize(), 0);
  if (file.ReadCurrentRecord(found, false) != errNone) return false;
  TIndexFile& index = file.IndexFile();
  const TIndexDescriptor& descriptor = index.GetDescriptor(index.CurrentIndex());
  const bool caseInsensitive = descriptor.CaseInsensitive;
  // With fieldCount 1 and partialLength 3, field 0 must be equal and field 1 must begin with the
  // first 3 characters asked for; the loop returns there, so later index fields are not looked at.
  for (int i = 0; i <= fieldCount && i < descriptor.FieldCount; ++i) {
    const uint16_t number = descriptor.FieldNumbers[static_cast<size_t>(i)];
    std::optional<TFieldValue> want = file.GetFieldValue(number, record);
    std::optional<TFieldValue> have = file.GetFieldValue(number, found);
    if (i < fieldCount) {
      // Two nulls match; a null against a value does not.
      if (want.has_value() != have.has_value() || (want && !(*want == *have))) return false;
      continue;
    }
    std::string prefix = want ? want->AsString() : std::string();
    // A null is taken as empty text, so it fails the length test below for a non-empty prefix.
    // Longer text is cut first: SMITH against SMI is compared as SMI.
    std::string text = have ? have->AsString() : std::string();
    prefix.resize(std::min(prefix.size(), static_cast<size_t>(partialLength)));
    if (text.size() < prefix.size()) return false;
    text.resize(prefix.size());
    return caseInsensitive ? platform::SameText(text, prefix) : text == prefix;
  }
  return true;
}

void SetRange(TDataFile& file, std::span<const uint8_t> start, int startFields, std::span<const uint8_t> end,
              int endFields, bool hasStart, bool hasEnd) {
  (void)hasStart;
  (void)hasEnd;
  file.SetRange(start, startFields, end, endFields);
}

void CancelRange(TDataFile& file) { file.CancelRange(); }
void Insert(TDataFile& file, std::span<uint8_t> record) { file.InsertRecord(record, true); }
void Update(TDataFile& file, std::span<uint8_t> record, bool unlock) { file.UpdateRecord(record, unlock, true); }
void Delete(TDataFile& file) { file.DeleteRecord(true); }
void UnlockCurrent(TDataFile& file) {
  // Record number 0 means the cursor stands on no record, so there is no lock to give back.
  if (file.CurrentRecordNumber() != 0) file.UnlockRecord(0);
}
void Refresh(TDataFile& file) { file.Refresh(); }
std::unique_ptr<TDataFile> OpenClone(TDataFile& file) { return file.OpenClone(); }
uint16_t GotoCurrent(TDataFile& file, TDataFile& other) { return file.GotoCurrent(other); }

}  // namespace kelmar::cursor_ops
