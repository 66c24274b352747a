// Filters of an index file's cursor, and the two interfaces they work through.
//
// A filter decides which records the cursor may stand on. Its answer is a
// record bitmap over the data file's slots, computed over the whole table
// (narrowing a start bitmap of the records that exist and lie in the range)
// and then kept current one record at a time as records change. The cursor
// ANDs the bitmaps of its enabled filters into the visible bitmap.
//
// TRecordSource is how the index layer reads records: the data file
// implements it. TFilterHost is what a filter may ask of the cursor while it
// computes its bitmap: scanning records, and the index services that let a
// condition be answered from key ranges without reading records.
//
// Restarts: another program may change the table's files during a
// computation. Every operation that can notice it answers false; the
// computation then stops at once and its caller starts it again from the
// beginning. A bitmap left by a stopped computation is never used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "index_range.h"
#include "record_bitmap.h"

namespace kelmar {

enum class TRecordRead {
  Active,   // the buffer holds the record
  Deleted,  // the slot holds a deleted record
  Restart,  // another program changed the files; the caches were refreshed
};

class TRecordSource {
 public:
  virtual ~TRecordSource() = default;
  // The data file's record slots: its next record number - 1.
  virtual uint32_t SlotCount() = 0;
  // Record recordNumber (1..SlotCount()) into buffer, resized to the record.
  virtual TRecordRead ReadRecord(uint32_t recordNumber, std::vector<uint8_t>& buffer) = 0;
  // The stored bytes of field fieldNumber (from 1) of record into value;
  // false when the field is blank (null).
  virtual bool GetFieldValue(uint16_t fieldNumber, std::span<const uint8_t> record, std::vector<uint8_t>& value) = 0;
  // The table's language driver (0 none) and sort number.
  virtual int LanguageId() { return 0; }
  virtual int SortId() { return 0; }
};

// A record test. It must not change the table.
using TRecordPredicate = std::function<bool(uint32_t recordNumber, std::span<const uint8_t> record)>;

// Reads records through source and clears the bit of every record that fails
// predicate. With onlySetBits, only records whose bits are set are read (a
// deleted one has its bit cleared); otherwise every bit is set first and
// every slot is read, deleted slots keeping their bits. Slots are those of
// the bitmap and of the source, whichever are fewer. False on a restart.
bool ScanRecordsIntoBitmap(TRecordSource& source, TRecordBitmap& bitmap, const TRecordPredicate& predicate,
                           bool onlySetBits);

// Sets the record's bit, then clears it when predicate refuses the record.
void TestRecordAgainstFilter(std::span<const uint8_t> record, uint32_t recordNumber, const TRecordPredicate& predicate,
                             TRecordBitmap& bitmap);

class TFilterHost {
 public:
  virtual ~TFilterHost() = default;

  virtual TRecordSource& Records() = 0;
  virtual uint32_t SlotCount() = 0;
  virtual bool ScanRecordsIntoBitmap(TRecordBitmap& bitmap, const TRecordPredicate& predicate, bool onlySetBits) = 0;

  // The current index, and choosing another; a filter that selects an index
  // puts the previous one back before it returns.
  virtual int CurrentIndex() const = 0;
  virtual void SelectIndex(int slot) = 0;
  // Makes the first index serving a condition on field current (see
  // FindIndexSlotForField); false, changing nothing, when there is none.
  virtual bool FindIndexForField(uint16_t field, bool caseInsensitive, bool anyCase) = 0;
  // On the current index.
  virtual TRangeKeys BuildRangeKeysForCondition(uint8_t code, size_t partialLength,
                                                std::optional<std::span<const uint8_t>> value) = 0;
  // Keys of the current index in [low, high], in one attempt: false on a
  // restart.
  virtual bool CountKeysInRangeOnce(std::span<const uint8_t> low, std::span<const uint8_t> high, uint32_t& count) = 0;
  // Zeroes bitmap, then sets the record of every key in [low, high]; false on
  // a restart.
  virtual bool MarkKeysInRangeOnce(std::span<const uint8_t> low, std::span<const uint8_t> high,
                                   TRecordBitmap& bitmap) = 0;
  // Keys of the current index (its header record count for the system index).
  virtual uint32_t IndexKeyCount() = 0;
  // True when the current index compares by a locale; outside-and-invert
  // shortcuts then do not apply.
  virtual bool UsesLanguageDriver() = 0;
};

// Handles name filters for as long as they are in a list; they are never
// reused, so a stale handle names no filter. 0 means "every filter".
using TFilterHandle = uint32_t;
inline constexpr TFilterHandle kAllFilters = 0;

class TIndexFilter {
 public:
  virtual ~TIndexFilter() = default;
  TIndexFilter() = default;
  TIndexFilter(const TIndexFilter&) = delete;
  TIndexFilter& operator=(const TIndexFilter&) = delete;

  // Copies start into Bitmap() and narrows it to the records that pass. False
  // when the host reported a restart.
  virtual bool ComputeBitmap(TFilterHost& host, const TRecordBitmap& start) = 0;
  // Whether one record (its buffer as the data file holds it) passes.
  virtual bool Accepts(TFilterHost& host, uint32_t recordNumber, std::span<const uint8_t> record) = 0;

  // After an insertion or update: the bitmap grows to slots if it is shorter,
  // the record's bit is set and cleared again when the record fails.
  void TestRecord(TFilterHost& host, uint32_t slots, uint32_t recordNumber, std::span<const uint8_t> record);

  TRecordBitmap& Bitmap() { return bitmap_; }
  const TRecordBitmap& Bitmap() const { return bitmap_; }
  bool Enabled() const { return enabled_; }
  TFilterHandle Handle() const { return handle_; }

 private:
  friend class TFilterList;
  TRecordBitmap bitmap_;
  bool enabled_ = false;
  TFilterHandle handle_ = 0;
};

// A filter whose test is a callback.
class TPredicateFilter final : public TIndexFilter {
 public:
  explicit TPredicateFilter(TRecordPredicate predicate) : predicate_(std::move(predicate)) {}
  bool ComputeBitmap(TFilterHost& host, const TRecordBitmap& start) override;
  bool Accepts(TFilterHost& host, uint32_t recordNumber, std::span<const uint8_t> record) override;

 private:
  TRecordPredicate predicate_;
};

// The ordered filters of one cursor. It owns them; a filter removed from the
// list is destroyed.
class TFilterList {
 public:
  // Appends filter, disabled, and gives it a fresh handle.
  TFilterHandle Add(std::unique_ptr<TIndexFilter> filter);
  // By handle, kAllFilters acting on every filter. False for a handle that
  // names no filter of the list (nothing changes then).
  bool Remove(TFilterHandle handle);
  bool SetEnabled(TFilterHandle handle, bool enabled);

  TIndexFilter* Find(TFilterHandle handle) const;
  size_t Count() const { return filters_.size(); }
  // In list order; nullptr past the end.
  TIndexFilter* At(size_t i) const { return i < filters_.size() ? filters_[i].get() : nullptr; }
  bool AnyEnabled() const;
  void Clear() { filters_.clear(); }

 private:
  std::vector<std::unique_ptr<TIndexFilter>> filters_;
  TFilterHandle lastHandle_ = 0;
};

}  // namespace kelmar
