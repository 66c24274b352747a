// TDataFile: moving through the current index, bookmarks, key searches,
// ranges, filters, index selection and clones.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "byte_order.h"
#include "data_file.h"
#include "errors.h"
#include "index_key.h"
#include "language.h"
#include "operation_scope.h"
#include "session.h"

namespace kelmar {

namespace {

// Moves cursor_ over the entries of the current index, or over record slots in physical order, and
// keeps current_ on the record it reaches. A typical operation opens a read bracket, moves the
// cursor, calls LoadCurrentRecord and then completes the bracket, so that a failure to end the
// read reaches the caller. Searches by record or by key bytes meet in FindCompletedKey and ranges
// in SetRangeKeys; both pad the unused part of a key through CompleteSearchKey. filterRecipes_
// mirrors the filters held by cursor_, which lets OpenClone build them again for another object.
std::string_view TrimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  // For "  CITY " first is 2 and last is 5, giving 4 characters. The result is a view into the
  // caller's text and lives no longer than it.
  return text.substr(first, last - first + 1);
}

// Room for one search key: on the stack for any key an index can have, so
// that a locate allocates nothing for it.
class TKeyRoom {
 public:
  // n bytes, zero-filled.
  std::span<uint8_t> Take(size_t n) {
    // Both branches return a view into this object, so a span is good until the next Take or the
    // end of the room, whichever comes first.
    if (n > fixed_.size()) {
      large_.assign(n, 0);
      return large_;
    }
    std::fill_n(fixed_.begin(), n, uint8_t{0});
    return {fixed_.data(), n};
  }

 private:
  // Left uninitialised on purpose of cost: Take clears the n bytes it hands out and no more.
  std::array<uint8_t, kMaxKeyLength> fixed_;
  std::vector<uint8_t> large_;
};

}  // namespace

// --- Moving ----------------------------------------------------------------------

void TDataFile::OpenCursor() {
  TReadBracket bracket(*locks_, strictChangeDetection_);
  link_.Cursor().Open();
  position_.LoadCurrentRecord();
  bracket.Complete();
}

void TDataFile::FirstRecord() {
  if (!IsOpen()) Fail(errFileInUse);
  TReadBracket bracket(*locks_, strictChangeDetection_);
  link_.Cursor().MoveToFirst();
  position_.LoadCurrentRecord(TReadAhead::IndexOrder, true);
  bracket.Complete();
}

void TDataFile::LastRecord() {
  if (!IsOpen()) Fail(errFileInUse);
  TReadBracket bracket(*locks_, strictChangeDetection_);
  link_.Cursor().MoveToLast();
  position_.LoadCurrentRecord(TReadAhead::IndexOrder, false);
  bracket.Complete();
}

uint16_t TDataFile::NextRecord(std::span<uint8_t> buffer) {
  if (!IsOpen()) Fail(errFileInUse);
  CheckRecordBuffer(buffer.size());
  TReadBracket bracket(*locks_, strictChangeDetection_);
  // Before the first entry, the next one is the first.
  if (link_.Cursor().AtStart())
    link_.Cursor().MoveToFirst();
  else
    link_.Cursor().MoveBy(1);
  position_.LoadCurrentRecord(TReadAhead::IndexOrder, true);
  uint16_t code = errEndOfFile;
  if (records_.Current()) {
    std::memcpy(buffer.data(), records_.Current()->Buffer.data(), GetRecordSize());
    code = errNone;
  }
  bracket.Complete();
  return code;
}

uint16_t TDataFile::PriorRecord(std::span<uint8_t> buffer) {
  if (!IsOpen()) Fail(errFileInUse);
  CheckRecordBuffer(buffer.size());
  TReadBracket bracket(*locks_, strictChangeDetection_);
  // Past the last entry, the previous one is the last.
  if (link_.Cursor().AtEnd() && !link_.Cursor().AtStart())
    link_.Cursor().MoveToLast();
  else
    link_.Cursor().MoveBy(-1);
  position_.LoadCurrentRecord(TReadAhead::IndexOrder, false);
  uint16_t code = errBeginningOfFile;
  if (records_.Current()) {
    std::memcpy(buffer.data(), records_.Current()->Buffer.data(), GetRecordSize());
    code = errNone;
  }
  bracket.Complete();
  return code;
}

uint16_t TDataFile::ReadCurrentRecord(std::span<uint8_t> buffer, bool lock) {
  if (!IsOpen()) Fail(errFileInUse);
  CheckRecordBuffer(buffer.size());
  TReadBracket bracket(*locks_, strictChangeDetection_);
  for (int attempt = 0;; ++attempt) {
    if (link_.Cursor().AtStart() || link_.Cursor().AtEnd()) {
      // No record to lock at either end: the answer is the end, not a lock.
      InitRecord(buffer);
      bracket.Complete();
      return link_.Cursor().AtStart() ? errBeginningOfFile : errEndOfFile;
    }
    if (!lock) break;
    const uint32_t number = CurrentRecordNumber();
    locks_->LockRecord(number);
    // The lock's read may have found the record gone and the cursor moved.
    if (CurrentRecordNumber() == number || attempt > 0) break;
    locks_->UnlockRecord(number);
  }
  position_.LoadCurrentRecord();
  uint16_t code = errEndOfFile;
  if (records_.Current()) {
    std::memcpy(buffer.data(), records_.Current()->Buffer.data(), GetRecordSize());
    code = errNone;
  }
  bracket.Complete();
  return code;
}

void TDataFile::GotoRecordNumber(uint32_t position) {
  if (!IsOpen()) Fail(errFileInUse);
  TReadBracket bracket(*locks_, strictChangeDetection_);
  link_.Cursor().MoveToPosition(position);
  position_.LoadCurrentRecord(TReadAhead::IndexOrder, true);
  bracket.Complete();
}

uint32_t TDataFile::GetRecordPosition() {
  if (!IsOpen()) return 0;
  TReadBracket bracket(*locks_, strictChangeDetection_);
  const uint32_t position = CurrentRecordNumber() != 0 ? link_.Cursor().CurrentPosition() : 0;
  bracket.Complete();
  return position;
}

uint32_t TDataFile::GetRecordCount() {
  if (!IsOpen()) return 0;
  TReadBracket bracket(*locks_, strictChangeDetection_);
  const uint32_t count = link_.Cursor().KeyCount();
  bracket.Complete();
  return count;
}

// --- Bookmarks -------------------------------------------------------------------

uint32_t TDataFile::GetBookmarkSize() { return link_.PhysicalOrder() ? 4 : index_.CurrentKeyLength(); }

// The size and content depend on the current order: 4 bytes of record number, or the whole key of
// the current index. A bookmark therefore has meaning only under the order it was taken in.
std::vector<uint8_t> TDataFile::GetBookmark() {
  std::vector<uint8_t> bookmark(GetBookmarkSize(), 0);
  GetBookmark(bookmark);
  return bookmark;
}

void TDataFile::GetBookmark(std::span<uint8_t> out) {
  std::fill(out.begin(), out.end(), 0);
  const uint32_t number = CurrentRecordNumber();
  if (number == 0) return;
  if (link_.PhysicalOrder()) {
    uint8_t bytes[4];
    PutU32(bytes, number);
    std::copy_n(bytes, std::min<size_t>(4, out.size()), out.begin());
  } else {
    const std::span<const uint8_t> key = link_.Cursor().CurrentKeyBytes();
    std::copy_n(key.begin(), std::min(key.size(), out.size()), out.begin());
  }
}

uint16_t TDataFile::GotoBookmark(std::span<const uint8_t> bookmark) {
  if (!IsOpen()) Fail(errFileInUse);
  const uint32_t size = GetBookmarkSize();
  if (bookmark.size() < size ||
      std::all_of(bookmark.begin(), bookmark.begin() + size, [](uint8_t b) { return b == 0; }))
    return errRecordNotFound;
  TReadBracket bracket(*locks_, strictChangeDetection_);
  bool found = false;
  if (link_.PhysicalOrder()) {
    const uint32_t number = GetU32(bookmark.data());
    link_.Cursor().MoveToRecordNumber(number);
    found = CurrentRecordNumber() == number;
  } else {
    found = link_.Cursor().SearchKey(bookmark.first(size), true, false) && CurrentRecordNumber() != 0;
  }
  position_.LoadCurrentRecord();
  bracket.Complete();
  return found ? errNone : errRecordNotFound;
}

int TDataFile::CompareBookmarks(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const uint32_t size = GetBookmarkSize();
  if (a.size() < size || b.size() < size) Fail(errInvalidField);
  if (link_.PhysicalOrder()) {
    const uint32_t x = GetU32(a.data()), y = GetU32(b.data());
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return CompareKeys(a.first(size), b.first(size), index_.CurrentLayout());
}

uint16_t TDataFile::GotoCurrent(TDataFile& other) {
  if (!IsOpen() || !other.IsOpen()) Fail(errFileInUse);
  other.position_.LoadCurrentRecord();
  if (!other.records_.Current()) return errRecordNotFound;
  const uint32_t number = other.records_.Current()->RecordNumber;
  // Other's record stays pinned, and so unchanged, while this object moves.
  TKeyRoom room;
  std::span<uint8_t> key;
  if (!link_.PhysicalOrder()) {
    key = room.Take(index_.CurrentKeyLength());
    link_.Tree().BuildKeyFromRecord(other.records_.Current()->Buffer, key);
  }
  const bool sameFiles = FileName() == other.FileName();
  // Both objects see the files as one version (equal change counters): this
  // index holds the key of the record other stands on, and other's copy of
  // the record is what a read would give. The cursor stands on the entry
  // without a walk, and the record joins this cache as if read, until the
  // next move or change check.
  if (sameFiles && !strictChangeDetection_ && index_.ChangeCounter() == other.index_.ChangeCounter() &&
      header_.Get().ChangeCounter == other.header_.Get().ChangeCounter && !link_.PhysicalOrder() &&
      link_.Cursor().StandOnKnownEntry(key, number)) {
    records_.CacheRecordCopy(*other.records_.Current());
    position_.LoadCurrentRecord();
    return errNone;
  }
  // Other may have seen changes of another program that this object has not
  // looked for yet (its change counters are ahead): this object then looks
  // first, or it would search its older pages for the record as it is now.
  const auto ahead = [](int32_t theirs, int32_t ours) {
    return static_cast<int32_t>(static_cast<uint32_t>(theirs) - static_cast<uint32_t>(ours)) > 0;
  };
  const bool behind = sameFiles && (ahead(other.index_.ChangeCounter(), index_.ChangeCounter()) ||
                                    ahead(other.header_.Get().ChangeCounter, header_.Get().ChangeCounter));
  TReadBracket bracket(*locks_, strictChangeDetection_ || behind);
  bool found = false;
  if (link_.PhysicalOrder()) {
    link_.Cursor().MoveToRecordNumber(number);
    found = CurrentRecordNumber() == number;
  } else {
    found = link_.Cursor().SearchKey(key, true, false) && CurrentRecordNumber() == number;
  }
  position_.LoadCurrentRecord();
  bracket.Complete();
  return found ? errNone : errRecordNotFound;
}

// --- Index selection -------------------------------------------------------------

void TDataFile::SelectIndexByName(std::string_view name) {
  if (!IsOpen()) Fail(errFileInUse);
  const std::string_view trimmed = TrimBlanks(name);
  if (trimmed.empty()) {
    SelectIndexByNumber(kPrimaryIndexSlot);
    return;
  }
  for (int slot = 1; slot <= index_.GetIndexCount(); ++slot) {
    if (CompareByLanguage(header_.Get().LanguageId, header_.Get().SortId, TrimBlanks(index_.GetDescriptor(slot).Name),
                          true, 0, trimmed) == 0) {
      SelectIndexByNumber(slot);
      return;
    }
  }
  RaiseEngineError(errInvalidSecondaryIndexName, FileName(), {}, name);
}

void TDataFile::SelectIndexByNumber(int number) {
  if (!IsOpen()) Fail(errFileInUse);
  if (number != kNoIndex && (number < 0 || number > index_.GetIndexCount()))
    RaiseEngineError(errInvalidSecondaryIndexName, FileName(), {}, std::to_string(number));
  TReadBracket bracket(*locks_, true);
  position_.LoadCurrentRecord();
  std::optional<std::vector<uint8_t>> record;
  if (records_.Current()) record = records_.Current()->Buffer;
  if (number != index_.CurrentIndex()) {
    if (!link_.PhysicalOrder() && link_.Cursor().RangeOn()) link_.Cursor().ClearRange();
    index_.SelectIndex(number);
    link_.Cursor().IndexChanged();
    link_.Cursor().ComputeRangeBounds();
    if (record) {
      TIndexBookmark bookmark = position_.BookmarkOfRecord(number, *record);
      if (link_.PhysicalOrder())
        link_.Cursor().MoveToRecordNumber(bookmark.RecordNumber);
      else
        link_.Cursor().SearchKey(*bookmark.Key, true, false);
    } else {
      link_.Cursor().MoveToFirst();
    }
  }
  position_.LoadCurrentRecord();
  bracket.Complete();
}

// --- Keys and ranges ---------------------------------------------------------------

size_t TDataFile::CompleteSearchKey(std::vector<uint8_t>& key, int fieldsUsed, bool high) {
  // Brings the key to the full length that the span version fills: a shorter one is extended with
  // zeros, a longer one is cut.
  key.resize(index_.CurrentLayout().KeyLength, 0);
  return CompleteSearchKey(std::span<uint8_t>(key), fieldsUsed, high);
}

// Keeps the leading fields the caller gave and overwrites the rest, so that the key sorts before
// (high false) or after (high true) the entries sharing those fields. The result is the number of
// leading bytes kept, which FindCompletedKey uses as its comparison length.
size_t TDataFile::CompleteSearchKey(std::span<uint8_t> key, int fieldsUsed, bool high) {
  const TKeyLayout& layout = index_.CurrentLayout();
  const size_t segments = layout.Segments.size();
  // Zero, a negative count or more fields than exist means all of them. With 3 segments, 0 gives
  // 3, 2 gives 2 and 5 gives 3.
  const size_t used =
      fieldsUsed <= 0 || static_cast<size_t>(fieldsUsed) > segments ? segments : static_cast<size_t>(fieldsUsed);
  // If 2 of 3 fields are used and the third starts at byte 12, the first 12 bytes are kept. With
  // all fields used the length ends at the fields, so what follows them, such as a row id suffix,
  // is still filled.
  const size_t length = used < segments ? layout.SegmentStart(used) : layout.FieldBytes();
  // A descending index keeps its lowest keys last.
  if (high != layout.Descending)
    FillKeyHigh(layout, key, length);
  else
    FillKeyLow(layout, key, length);
  return length;
}

bool TDataFile::FindCompletedKey(std::span<uint8_t> key, int fieldsUsed, bool nearest) {
  TReadBracket bracket(*locks_, strictChangeDetection_);
  const TKeyLayout& layout = index_.CurrentLayout();
  const size_t segments = layout.Segments.size();
  const bool partial = (fieldsUsed > 0 && static_cast<size_t>(fieldsUsed) < segments) || layout.RowIdSuffix;
  size_t length = 0;
  if (partial) length = CompleteSearchKey(key, fieldsUsed, false);
  // Where an unsuccessful partial search puts the cursor back.
  TIndexBookmark before;
  if (partial && !nearest) before = position_.RememberPosition();
  bool found = false;
  // Without strict change detection the search runs on the cached index and
  // the record's cache miss may then find the files changed by another
  // program; the cursor has then moved, and the search is made again on the
  // index as it is now (the read lock, held from then on, keeps it so).
  for (int pass = 0; pass < 2; ++pass) {
    const uint64_t refreshes = position_.RefreshCount();
    if (partial) {
      link_.Cursor().SearchKey(key, true, false);
      const std::optional<std::vector<uint8_t>> reached = link_.Cursor().CurrentKey();
      found =
          CurrentRecordNumber() != 0 && reached && CompareKeys(*reached, key, layout, layout.Descending, length) == 0;
      if (!found && !nearest) position_.FindPosition(before);
    } else {
      found = link_.Cursor().SearchKey(key, nearest, false);
    }
    position_.LoadCurrentRecord();
    if (position_.RefreshCount() == refreshes) break;
  }
  bracket.Complete();
  return found;
}

bool TDataFile::FindKey(std::span<const uint8_t> record, int fieldsUsed, bool nearest) {
  if (!IsOpen()) Fail(errFileInUse);
  if (link_.PhysicalOrder()) return false;
  CheckRecordBuffer(record.size());
  TKeyRoom room;
  const std::span<uint8_t> key = room.Take(index_.CurrentKeyLength());
  link_.Tree().BuildKeyFromRecord(record, key);
  return FindCompletedKey(key, fieldsUsed, nearest);
}

bool TDataFile::RefreshAndFindKey(std::span<const uint8_t> record, int fieldsUsed, bool nearest) {
  if (!IsOpen()) Fail(errFileInUse);
  // Begins the read before the search even without strict change detection, so that changes by
  // other programs are picked up first.
  TReadBracket bracket(*locks_, true);
  // FindKey's own bracket ends the read.
  const bool found = FindKey(record, fieldsUsed, nearest);
  bracket.Complete();
  return found;
}

bool TDataFile::FindKeyBytes(std::span<const uint8_t> key, int fieldsUsed, bool nearest) {
  if (!IsOpen()) Fail(errFileInUse);
  if (link_.PhysicalOrder()) return false;
  TKeyRoom room;
  const std::span<uint8_t> search = room.Take(index_.CurrentKeyLength());
  std::copy_n(key.begin(), std::min(key.size(), search.size()), search.begin());
  return FindCompletedKey(search, fieldsUsed, nearest);
}

void TDataFile::SetRange(std::span<const uint8_t> startRecord, int startFields, std::span<const uint8_t> endRecord,
                         int endFields) {
  if (!IsOpen()) Fail(errFileInUse);
  if (link_.PhysicalOrder()) return;
  CheckRecordBuffer(startRecord.size());
  CheckRecordBuffer(endRecord.size());
  std::vector<uint8_t> start(index_.CurrentKeyLength()), end(index_.CurrentKeyLength());
  link_.Tree().BuildKeyFromRecord(startRecord, start);
  link_.Tree().BuildKeyFromRecord(endRecord, end);
  SetRangeKeys(start, startFields, end, endFields);
}

void TDataFile::SetRangeKeys(std::span<const uint8_t> startKey, int startFields, std::span<const uint8_t> endKey,
                             int endFields) {
  if (!IsOpen()) Fail(errFileInUse);
  if (link_.PhysicalOrder()) return;
  TReadBracket bracket(*locks_, strictChangeDetection_);
  std::vector<uint8_t> start(startKey.begin(), startKey.end());
  std::vector<uint8_t> end(endKey.begin(), endKey.end());
  CompleteSearchKey(start, startFields, false);
  CompleteSearchKey(end, endFields, true);
  link_.Cursor().SetRangeStart(start);
  link_.Cursor().SetRangeEnd(end);
  link_.Cursor().ApplyRange();
  link_.Cursor().ComputeRangeBounds();
  if (link_.Cursor().BitmapMode()) {
    link_.Cursor().RebuildBitmaps();
    link_.Cursor().RecountVisible();
  }
  AfterRangeOrFilterChange();
  bracket.Complete();
}

void TDataFile::CancelRange() {
  if (!IsOpen()) Fail(errFileInUse);
  TReadBracket bracket(*locks_, strictChangeDetection_);
  link_.Cursor().ClearRange();
  link_.Cursor().ComputeRangeBounds();
  if (link_.Cursor().BitmapMode()) {
    link_.Cursor().RebuildBitmaps();
    link_.Cursor().RecountVisible();
  }
  AfterRangeOrFilterChange();
  bracket.Complete();
}

void TDataFile::AfterRangeOrFilterChange() {
  position_.SyncCursor();
  position_.LoadCurrentRecord();
}

// --- Filters -----------------------------------------------------------------------

uint16_t TDataFile::AddFilter(TFilterFactory factory, TFilterHandle& handle) {
  handle = 0;
  if (!IsOpen()) Fail(errFileInUse);
  if (!factory) return errInvalidFilterExpression;
  if (filterRecipes_.size() >= kMaxFilters) return errTooManyFilters;
  std::unique_ptr<TIndexFilter> filter = factory();
  if (!filter) return errInvalidFilterExpression;
  TReadBracket bracket(*locks_, strictChangeDetection_);
  uint16_t code = link_.Cursor().AddFilter(std::move(filter), &handle);
  if (code == errNone) filterRecipes_.push_back({handle, std::move(factory), false});
  bracket.Complete();
  return code;
}

uint16_t TDataFile::AddFilter(TRecordPredicate predicate, TFilterHandle& handle) {
  // Tested here because the lambda below is a valid factory even around an empty predicate, and
  // would pass the other overload's check.
  if (!predicate) {
    handle = 0;
    return errInvalidFilterExpression;
  }
  return AddFilter([predicate] { return std::make_unique<TPredicateFilter>(predicate); }, handle);
}

uint16_t TDataFile::EnableFilter(TFilterHandle handle) { return SetFilterEnabled(handle, true); }

uint16_t TDataFile::DisableFilter(TFilterHandle handle) { return SetFilterEnabled(handle, false); }

uint16_t TDataFile::SetFilterEnabled(TFilterHandle handle, bool enabled) {
  if (!IsOpen()) Fail(errFileInUse);
  TReadBracket bracket(*locks_, strictChangeDetection_);
  const uint16_t code = enabled ? link_.Cursor().EnableFilter(handle) : link_.Cursor().DisableFilter(handle);
  if (code == errNone) {
    for (TFilterRecipe& recipe : filterRecipes_)
      if (handle == kAllFilters || recipe.Handle == handle) recipe.Enabled = enabled;
  }
  AfterRangeOrFilterChange();
  bracket.Complete();
  return code;
}

uint16_t TDataFile::RemoveFilter(TFilterHandle handle) {
  if (!IsOpen()) Fail(errFileInUse);
  TReadBracket bracket(*locks_, strictChangeDetection_);
  const uint16_t code = link_.Cursor().RemoveFilter(handle);
  if (code == errNone) {
    std::erase_if(filterRecipes_,
                  [&](const TFilterRecipe& recipe) { return handle == kAllFilters || recipe.Handle == handle; });
  }
  AfterRangeOrFilterChange();
  bracket.Complete();
  return code;
}

// --- Clones ---------------------------------------------------------------------------

std::unique_ptr<TDataFile> TDataFile::OpenClone() {
  if (!IsOpen()) Fail(errFileInUse);
  if (Exclusive()) Fail(errAccessDenied);
  auto clone = std::make_unique<TDataFile>(session_);
  clone->SetFileName(FileName());
  clone->SetExclusive(false);
  clone->SetReadOnly(ReadOnly());
  clone->SetInMemory(InMemory());
  clone->SetLockRetryCount(lockRetryCount_);
  clone->SetLockWaitTime(lockWaitTime_);
  clone->SetForceBufferFlush(forceBufferFlush_);
  clone->SetStrictChangeDetection(strictChangeDetection_);
  clone->SetPasswordEvent(passwordEvent_);
  {
    TSessionPasswordScope password(Session(), header_.Get().Encrypted ? header_.Get().Password : std::string());
    clone->OpenFile();
  }
  clone->SelectIndexByNumber(index_.CurrentIndex());
  if (!link_.PhysicalOrder() && link_.Cursor().RangeOn()) {
    const size_t k = index_.CurrentKeyLength();
    clone->SetRangeKeys(link_.Cursor().RangeLowKey().first(k), 0, link_.Cursor().RangeHighKey().first(k), 0);
  }
  for (const TFilterRecipe& recipe : filterRecipes_) {
    TFilterHandle handle = 0;
    uint16_t code = clone->AddFilter(recipe.Factory, handle);
    if (code == errNone && recipe.Enabled) code = clone->EnableFilter(handle);
    if (code != errNone) RaiseEngineError(code, FileName());
  }
  if (CurrentRecordNumber() != 0) clone->GotoCurrent(*this);
  return clone;
}

}  // namespace kelmar
