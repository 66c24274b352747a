// TIndexCursor: the position of a table object in its current index, the key
// range that restricts it, and the record bitmaps and filters that restrict
// it further.
//
// Positions. The cursor stands on one leaf entry (or on none: the empty
// state, both end flags set). Its logical position is the 1-based ordinal of
// that key among all keys of the index, found from the subtree counts of one
// root-to-leaf walk; stepping to a neighbouring entry adds or subtracts one.
// A move off either end keeps the cursor on the first or last entry and sets
// at-start or at-end.
//
// Ranges. With a range on, the cursor keeps to the keys in [low, high]
// (index order, inclusive); S and E are the logical positions of the first
// and last of them (0: none). Without one S = 1 and E = the record count.
//
// Bitmaps. Bitmap mode is on while a filter is enabled or the cursor is in
// physical order. The cursor then keeps, over the data file's record slots:
// the active bitmap (records that exist), the range bitmap (records whose key
// lies in the range; only with a range on) and the visible bitmap: active,
// AND range, AND every enabled filter's bitmap. Only visible entries count and
// can become current; positions still count every key passed.
//
// Physical order (index 255, or a table without primary index) walks the
// visible bitmap in record-number order and reads no tree.
//
// Pages. Between calls the cursor holds no pin: it keeps its page offset,
// entry and the current key and record number. A call that goes on from the
// current entry first checks that page still holds that key there, and finds
// it again from the root when not (the tree changed, the cache was dropped or
// invalidated). Every walk restarts from the root when the page cache reports
// another program's changes, at most kMaxCursorRestarts times in a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "index_filter.h"
#include "index_key.h"
#include "index_page.h"
#include "index_range.h"
#include "record_bitmap.h"

namespace kelmar {

inline constexpr int kMaxCursorRestarts = 64;
inline constexpr int kCursorSystemIndex = 31;
inline constexpr int kCursorNoIndex = 255;
inline constexpr int kCursorMaxTreeDepth = 64;
// A data file holds at most this many filters (9482 beyond).
inline constexpr size_t kMaxFilters = 128;

// What the cursor needs of the index file: its current index and page cache.
// Pages are those of the current index's slot.
// Searches within one page as the cursor's walks make them; entries are
// 0-based. A page without entries raises 8965 naming fileName.
//
// First-at-least: at a leaf the first entry >= key (the last when all are
// below); at an interior page the last entry <= key (the first when all are
// above), whose subtree holds the first key >= key or ends just before it.
size_t SearchFirstAtLeast(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout,
                          std::string_view fileName);
// Last-at-most, at every level: the last entry <= key (the first when all are above).
size_t SearchLastAtMost(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout,
                        std::string_view fileName);
// Key search: found only on an equal entry. Otherwise a leaf with nearest
// ends on the first entry >= key (the last when all are below); a leaf
// without nearest and an interior page on the last entry <= key (the first
// when all are above).
size_t SearchForKey(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout, bool nearest,
                    bool& found, std::string_view fileName);
// Range-bounded scan: a linear scan from the first entry that ends at an
// equal entry (found, at a leaf) or at the first entry above key or above
// the range's high key; a leaf with nearest stays on that entry, otherwise
// the scan steps back one (never before the first). A scan that meets no
// such entry ends on the last.
size_t ScanWithinRange(const TIndexPage& page, std::span<const uint8_t> key, std::span<const uint8_t> high,
                       const TKeyLayout& layout, bool nearest, bool& found, std::string_view fileName);

class TCursorTree {
 public:
  virtual ~TCursorTree() = default;
  virtual std::string_view TreeFileName() = 0;
  virtual int CurrentIndex() = 0;
  virtual void SelectIndex(int slot) = 0;
  virtual bool NoPrimaryIndex() = 0;
  // The header's record count: active records of the table.
  virtual uint32_t RecordCount() = 0;
  // Root page of the current index, 0 when it is empty.
  virtual int32_t RootPage() = 0;
  virtual const TKeyLayout& KeyLayout() = 0;
  // Pins and returns the page at offset; ok = false (nothing returned) when
  // another program's changes were found and the walk must restart.
  virtual const TIndexPage* GetPage(int32_t offset, bool& ok) = 0;
  virtual void ReleasePage(const TIndexPage* page) = 0;
  // A leaf for a pass along the chain that reads each leaf once: shown in
  // view, and returned pinned when it is a cached page (nullptr when it was
  // read for the view alone); ok as for GetPage. 8965 for a page that is no
  // leaf with entries.
  virtual const TIndexPage* GetLeafOnce(int32_t offset, TLeafView& view, bool& ok);
  // The current index's key of a record buffer (K bytes into key).
  virtual void BuildKeyFromRecord(std::span<const uint8_t> record, std::span<uint8_t> key) = 0;
  // FindIndexSlotForField over the file's descriptors.
  virtual int FindIndexSlot(uint16_t field, bool caseInsensitive, bool anyCase) = 0;
};

class TIndexCursor final : public TFilterHost {
 public:
  TIndexCursor(TCursorTree& tree, TRecordSource& records);
  ~TIndexCursor() override;
  TIndexCursor(const TIndexCursor&) = delete;
  TIndexCursor& operator=(const TIndexCursor&) = delete;

  // --- Lifecycle ------------------------------------------------------------

  // The state of a freshly opened file: no range, no bitmaps (unless the
  // table has no primary index, which is physical order), on the first key.
  void Open();
  // Removes every filter, frees bitmaps and range keys, empties the cursor.
  void Close();
  // The index file made another index current: the position belongs to the
  // old one and is forgotten (flags kept); bitmap mode follows physical order.
  void IndexChanged();
  // The page objects were reset or freed: the current page is forgotten.
  void ForgetCurrentPage();

  // --- Movement ---------------------------------------------------------------

  void MoveToFirst();
  void MoveToLast();
  // n > 0 forward, n < 0 backward, 0 nothing.
  void MoveBy(int32_t n);
  // n relative to the range, 1-based.
  void MoveToPosition(uint32_t n);
  // Physical order only: the first visible record >= n, else the last <= n.
  void MoveToRecordNumber(uint32_t n);
  // Not in physical order. keepFlags keeps a start or end state that still
  // holds after the search. Returns whether key was found.
  bool SearchKey(std::span<const uint8_t> key, bool nearest, bool keepFlags);
  // Stands on the entry of key (K bytes) and record, which the caller knows
  // the index holds (another cursor on the same files found the record),
  // without a walk: the entry is looked up from the root only when a move,
  // a run or the position first needs it, with the result SearchKey would
  // have given. Refused (false, nothing changed) in physical order, for a
  // key outside the range or a record that is not visible: SearchKey decides
  // those.
  bool StandOnKnownEntry(std::span<const uint8_t> key, uint32_t record);
  void SetEmpty();

  uint32_t KeyCount();
  // Logical position relative to the range (0 when empty).
  uint32_t CurrentPosition();
  // 0 when there is no current entry.
  uint32_t CurrentRecordNumber() const;
  // K bytes, or nothing when there is no current entry (or in physical order).
  std::optional<std::vector<uint8_t>> CurrentKey() const;
  // The same without a copy; empty when there is no current entry.
  std::span<const uint8_t> CurrentKeyBytes() const {
    return page_ == 0 ? std::span<const uint8_t>() : std::span<const uint8_t>(key_);
  }
  // Entries from the current one onward (or backward) whose record numbers
  // follow one another, at most max, within the current page (physical order:
  // consecutive visible records). 0 when there is no current entry.
  uint32_t CountRun(uint32_t max, bool forward);
  // Not in physical order: the record numbers of the entries after the
  // current one (before it, backward) within the current page, nearest
  // first, at most max, appended to out. Only entries the cursor may still
  // land on count: visible ones in bitmap mode, with a range those inside it.
  // For reading records ahead in index order; nothing without a current entry.
  void RecordsAhead(uint32_t max, bool forward, std::vector<uint32_t>& out);
  bool AtStart() const { return atStart_; }
  bool AtEnd() const { return atEnd_; }
  uint32_t LogicalPosition();
  bool PhysicalOrder();
  bool BitmapMode() const { return bitmapMode_; }

  // --- Ranges (ignored in physical order) -----------------------------------

  // Copies K bytes of key (shorter keys are zero-padded).
  void SetRangeStart(std::span<const uint8_t> key);
  void SetRangeEnd(std::span<const uint8_t> key);
  void ApplyRange();
  void ClearRange();
  void ComputeRangeBounds();
  bool RangeOn() const { return rangeOn_; }
  uint32_t RangeStart() const { return rangeS_; }
  uint32_t RangeEnd() const { return rangeE_; }
  std::span<const uint8_t> RangeLowKey() const { return rangeLow_; }
  std::span<const uint8_t> RangeHighKey() const { return rangeHigh_; }

  // Keys of the current index in [low, high]; the cursor does not move.
  uint32_t CountKeysInRange(std::span<const uint8_t> low, std::span<const uint8_t> high);
  // Zeroes bitmap, then marks the record of every key in [low, high].
  void MarkKeysInRange(std::span<const uint8_t> low, std::span<const uint8_t> high, TRecordBitmap& bitmap);

  // --- Filters and bitmaps ----------------------------------------------------

  // 0, or 10051 for no filter / an empty predicate; 9482 beyond 128 filters.
  // The filter is appended disabled.
  uint16_t AddFilter(std::unique_ptr<TIndexFilter> filter, TFilterHandle* handle = nullptr);
  uint16_t AddFilter(TRecordPredicate predicate, TFilterHandle* handle = nullptr);
  // By handle, kAllFilters for all; 10050 for a handle not in the list. Each
  // recomputes bitmap mode and brings the visible bitmap up to date.
  uint16_t RemoveFilter(TFilterHandle handle);
  uint16_t EnableFilter(TFilterHandle handle);
  uint16_t DisableFilter(TFilterHandle handle);
  // Recomputes an enabled filter's bitmap; 0 always.
  uint16_t RefreshFilter(TFilterHandle handle);
  size_t FilterCount() const { return filters_.Count(); }
  TIndexFilter* GetFilter(size_t i) const { return filters_.At(i); }

  void RebuildBitmaps();
  void RecountVisible();
  // After an insertion or update of record n (bitmap mode only).
  void NoteRecordChanged(uint32_t recordNumber, std::span<const uint8_t> record);
  void NoteRecordDeleted(uint32_t recordNumber);
  uint32_t VisibleCount() const { return visibleCount_; }
  const TRecordBitmap& ActiveBitmap() const { return active_; }
  const TRecordBitmap& RangeBitmap() const { return rangeBitmap_; }
  const TRecordBitmap& VisibleBitmap() const { return visible_; }

  // --- Condition support ------------------------------------------------------

  uint32_t CountRecordsForCondition(uint8_t code, size_t partialLength, std::optional<std::span<const uint8_t>> value);

  // --- TFilterHost --------------------------------------------------------------

  TRecordSource& Records() override { return records_; }
  uint32_t SlotCount() override { return records_.SlotCount(); }
  bool ScanRecordsIntoBitmap(TRecordBitmap& bitmap, const TRecordPredicate& predicate, bool onlySetBits) override;
  int CurrentIndex() const override;
  // A temporary choice for a filter's work: the cursor's position is kept.
  void SelectIndex(int slot) override;
  bool FindIndexForField(uint16_t field, bool caseInsensitive, bool anyCase) override;
  TRangeKeys BuildRangeKeysForCondition(uint8_t code, size_t partialLength,
                                        std::optional<std::span<const uint8_t>> value) override;
  bool CountKeysInRangeOnce(std::span<const uint8_t> low, std::span<const uint8_t> high, uint32_t& count) override;
  bool MarkKeysInRangeOnce(std::span<const uint8_t> low, std::span<const uint8_t> high, TRecordBitmap& bitmap) override;
  uint32_t IndexKeyCount() override;
  bool UsesLanguageDriver() override;

 private:
  class TPin;
  struct TSpot;
  struct TRestart {};

  template <typename Op>
  auto Retry(Op&& op);

  TPin Pin(int32_t offset);
  // choose(page, leaf) picks the entry to go on from at each level.
  template <typename Choose>
  bool Descend(TSpot& spot, Choose&& choose);
  bool DescendToPosition(TSpot& spot, uint64_t target);
  // Counts a crossing to another leaf page (8965 when there are more than keys).
  void CountCrossing(TSpot& spot);
  bool StepNext(TSpot& spot);
  bool StepPrevious(TSpot& spot);
  bool ForwardToVisible(TSpot& spot);
  bool BackwardToVisible(TSpot& spot);
  bool Visible(const TSpot& spot) const;
  bool ResumeCurrent(TSpot& spot);
  // The walk StandOnKnownEntry left for later: the entry becomes the
  // cursor's place, or (not there after all) where SearchKey would have
  // left the cursor.
  void PlaceKnownEntry();
  bool FindCurrentAgain(TSpot& spot, std::span<const uint8_t> key, uint32_t record);
  void Commit(const TSpot& spot, bool atStart, bool atEnd);
  // The key of the spot's entry, valid while the spot holds its page.
  std::span<const uint8_t> KeyAt(const TSpot& spot) const;

  int Compare(std::span<const uint8_t> a, std::span<const uint8_t> b);
  size_t KeyLength();
  bool FirstAtLeast(TSpot& spot, std::span<const uint8_t> low, std::span<const uint8_t> high);
  bool LastAtMost(TSpot& spot, std::span<const uint8_t> low, std::span<const uint8_t> high);
  uint32_t CountKeysWalk(std::span<const uint8_t> low, std::span<const uint8_t> high);
  void MarkKeysWalk(std::span<const uint8_t> low, std::span<const uint8_t> high, TRecordBitmap& bitmap);
  void BuildActiveBitmap();
  void BuildRangeBitmap();
  void RebuildBitmapsOnce();
  void StartBitmap(TRecordBitmap& start) const;
  void SizeBitmaps(uint32_t slots);
  void FreeBitmaps();
  void UpdateBitmapMode();
  void AfterFilterChange();

  void MoveToFirstTree();
  void MoveToLastTree();
  void MoveByTree(int32_t n);
  void MoveToPositionTree(uint32_t n);
  bool SearchKeyTree(std::span<const uint8_t> key, bool nearest);
  void MoveByPhysical(int32_t n);

  [[noreturn]] void Corrupt();

  TCursorTree& tree_;
  TRecordSource& records_;

  // Current entry: page offset and 0-based entry, with copies of its key and
  // record number. page_ 0: no current entry; kUnplaced: key and record are
  // known, the page, entry and logical position not yet (StandOnKnownEntry).
  static constexpr int32_t kUnplaced = -1;
  int32_t page_ = 0;
  size_t entry_ = 0;
  std::vector<uint8_t> key_;
  uint32_t record_ = 0;
  uint32_t logical_ = 0;
  bool atStart_ = true;
  bool atEnd_ = true;
  uint32_t physical_ = 0;

  bool rangeOn_ = false;
  std::vector<uint8_t> rangeLow_;
  std::vector<uint8_t> rangeHigh_;
  uint32_t rangeS_ = 1;
  uint32_t rangeE_ = 0;
  bool computingBounds_ = false;

  bool bitmapMode_ = false;
  bool rebuilding_ = false;
  TRecordBitmap active_;
  TRecordBitmap rangeBitmap_;
  TRecordBitmap visible_;
  uint32_t visibleCount_ = 0;
  TFilterList filters_;
};

}  // namespace kelmar
