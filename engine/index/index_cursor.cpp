/*
 * Moves over the keys of an index tree, or over record slots when no index gives an order, and
 * keeps a current entry, a key range and a list of record filters. A walk descends from the root,
 * holds its leaf pinned in a TSpot, and a finished move is stored by Commit. A page that cannot be
 * had throws TRestart, on which Retry runs the whole walk again. With a filter enabled or in
 * physical order the cursor is in bitmap mode: range, active records and filters each have a
 * bitmap, and RecountVisible joins them into visible_ after any rebuild.
 */
#include "index_cursor.h"

#include <algorithm>
#include <utility>

#include "errors.h"

namespace kelmar {

namespace {

// The searches compute Count() - 1, which would wrap round on an empty page, so this has to run
// before them.
void RequireEntries(const TIndexPage& page, std::string_view fileName) {
  if (page.Empty()) RaiseEngineError(errIndexBuffersCorrupt, fileName);
}

int Cmp(const TIndexPage& page, size_t i, std::span<const uint8_t> key, const TKeyLayout& layout) {
  return CompareKeys(page.Key(i), key, layout);
}

// The first entry >= key; Count() when every entry is below.
size_t LowerBound(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout) {
  if (page.KeyLength() == layout.KeyLength && key.size() >= layout.KeyLength)
    return FindFirstAtLeast(page, key, layout);
  // A page of another key length (damage) is searched entry by entry.
  size_t lo = 0;
  size_t hi = page.Count();
  // Entries before lo are below key and entries from hi on are not, so among equal keys the search
  // ends on the first.
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (Cmp(page, mid, key, layout) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The last entry <= key, or the first when every entry is above.
size_t LastAtMostOrFirst(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout) {
  // With entries 10, 20, 30 the key 25 has lower bound 2 and yields entry 1; the key 5 has lower
  // bound 0 and yields entry 0 although that lies above it.
  const size_t lower = LowerBound(page, key, layout);
  if (lower < page.Count() && Cmp(page, lower, key, layout) == 0) return lower;
  return lower == 0 ? 0 : lower - 1;
}

}  // namespace

// On an inner page the wanted subtree is the last one that starts at or below key. On a leaf the
// result is held to the last entry, which may still be below key, so the caller has to compare it;
// FirstAtLeast does and steps on.
size_t SearchFirstAtLeast(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout,
                          std::string_view fileName) {
  RequireEntries(page, fileName);
  if (!page.IsLeaf()) return LastAtMostOrFirst(page, key, layout);
  return std::min(LowerBound(page, key, layout), page.Count() - 1);
}

// When all entries are above key this returns entry 0, which is not at most key; LastAtMost
// compares it and steps back.
size_t SearchLastAtMost(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout,
                        std::string_view fileName) {
  RequireEntries(page, fileName);
  return LastAtMostOrFirst(page, key, layout);
}

// For a key missing from a leaf, nearest picks the entry above it and otherwise the one below.
// With 10, 20, 30 and key 25 that is entry 2 or entry 1; with key 35 it is entry 2 either way.
size_t SearchForKey(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout, bool nearest,
                    bool& found, std::string_view fileName) {
  RequireEntries(page, fileName);
  const size_t lower = LowerBound(page, key, layout);
  found = lower < page.Count() && Cmp(page, lower, key, layout) == 0;
  if (!page.IsLeaf()) {
    // The last entry <= key, or the first when all are above.
    const size_t chosen = found || lower == 0 ? lower : lower - 1;
    // A match on an inner page does not prove that the leaf holds the key, so only the leaf's
    // answer may survive the descent.
    found = false;
    return chosen;
  }
  if (found) return lower;
  if (nearest) return std::min(lower, page.Count() - 1);
  return lower == 0 ? 0 : lower - 1;
}

// Reads the entries in order and stops at the first one equal to or above key. A leaf returns that
// entry for nearest; otherwise the one before it is taken, which on an inner page is the subtree
// that may hold key.
size_t ScanWithinRange(const TIndexPage& page, std::span<const uint8_t> key, std::span<const uint8_t> high,
                       const TKeyLayout& layout, bool nearest, bool& found, std::string_view fileName) {
  RequireEntries(page, fileName);
  found = false;
  const bool leaf = page.IsLeaf();
  for (size_t i = 0; i < page.Count(); ++i) {
    const int c = Cmp(page, i, key, layout);
    if (c == 0) {
      found = leaf;
      return i;
    }
    if (c > 0 || Cmp(page, i, high, layout) > 0) {
      if (leaf && nearest) return i;
      return i == 0 ? 0 : i - 1;
    }
  }
  return page.Count() - 1;
}

// Reads the leaf through the cache and returns it pinned, so the caller has to release it. With ok
// false there is no page and the caller must restart; a page that is not a filled leaf is released
// before the error is raised.
const TIndexPage* TCursorTree::GetLeafOnce(int32_t offset, TLeafView& view, bool& ok) {
  const TIndexPage* page = GetPage(offset, ok);
  if (!ok) return nullptr;
  if (!page || page->Empty() || !page->IsLeaf()) {
    if (page) ReleasePage(page);
    RaiseEngineError(errIndexBuffersCorrupt, TreeFileName());
  }
  view.Show(*page);
  return page;
}

// --- Pins and spots --------------------------------------------------------------

class TIndexCursor::TPin {
 public:
  TPin() = default;
  TPin(TCursorTree* tree, const TIndexPage* page, int32_t offset) : tree_(tree), page_(page), offset_(offset) {}
  TPin(TPin&& other) noexcept { *this = std::move(other); }
  // The pin held so far is given back before the other one is taken over, and the source is
  // emptied so that its destructor does not release the same pin again.
  TPin& operator=(TPin&& other) noexcept {
    if (this != &other) {
      Release();
      tree_ = std::exchange(other.tree_, nullptr);
      page_ = std::exchange(other.page_, nullptr);
      offset_ = std::exchange(other.offset_, 0);
    }
    return *this;
  }
  TPin(const TPin&) = delete;
  TPin& operator=(const TPin&) = delete;
  ~TPin() { Release(); }

  // Clearing page_ makes a second call, or the destructor after an early release, do nothing. The
  // offset stays readable.
  void Release() {
    if (page_) tree_->ReleasePage(page_);
    page_ = nullptr;
  }
  const TIndexPage* operator->() const { return page_; }
  const TIndexPage& operator*() const { return *page_; }
  int32_t Offset() const { return offset_; }
  explicit operator bool() const { return page_ != nullptr; }

 private:
  TCursorTree* tree_ = nullptr;
  const TIndexPage* page_ = nullptr;
  int32_t offset_ = 0;
};

// A leaf entry reached by a walk, its page pinned while the walk goes on.
struct TIndexCursor::TSpot {
  TPin pin;
  size_t entry = 0;
  uint64_t logical = 0;
  // Leaf pages crossed; more than the tree has keys means a cycle in the chain.
  uint64_t crossings = 0;
  uint64_t crossingLimit = 0;  // 0: not known yet, taken from the root when a page is crossed
};

template <typename Op>
auto TIndexCursor::Retry(Op&& op) {
  // Runs op at most kMaxCursorRestarts times and then reports the index as damaged. Since op
  // starts again from its first line, it must reset whatever an interrupted attempt has already
  // written.
  for (int attempt = 1;; ++attempt) {
    try {
      return op();
    } catch (const TRestart&) {
      if (attempt >= kMaxCursorRestarts) Corrupt();
    }
  }
}

void TIndexCursor::Corrupt() { RaiseEngineError(errIndexBuffersCorrupt, tree_.TreeFileName()); }

// Tells two failures apart: ok false means the walk has to begin again, while a missing page with
// ok true is damage.
TIndexCursor::TPin TIndexCursor::Pin(int32_t offset) {
  bool ok = true;
  const TIndexPage* page = tree_.GetPage(offset, ok);
  if (!ok) throw TRestart{};
  if (!page) Corrupt();
  return TPin(&tree_, page, offset);
}

size_t TIndexCursor::KeyLength() { return tree_.KeyLayout().KeyLength; }

int TIndexCursor::Compare(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return CompareKeys(a, b, tree_.KeyLayout());
}

std::span<const uint8_t> TIndexCursor::KeyAt(const TSpot& spot) const { return spot.pin->Key(spot.entry); }

namespace {

// Brings a key to exactly length bytes: a shorter one is filled with zeros, a longer one loses its
// tail.
std::vector<uint8_t> Padded(std::span<const uint8_t> key, size_t length) {
  std::vector<uint8_t> out(length, 0);
  std::copy_n(key.begin(), std::min(key.size(), length), out.begin());
  return out;
}

}  // namespace

template <typename Choose>
bool TIndexCursor::Descend(TSpot& spot, Choose&& choose) {
  // Logical positions start at 1 and add up the keys in the subtrees passed on the left. If the
  // root's children hold 40, 35 and 50 keys, choosing entry 2 adds 75, and entry 4 of the leaf
  // below gets 1 + 75 + 4 = 80. False means that the tree has no root; spot is then untouched.
  int32_t offset = tree_.RootPage();
  if (offset == 0) return false;
  TPin pin = Pin(offset);
  if (pin->Empty()) Corrupt();
  uint64_t logical = 1;
  for (int depth = 0;; ++depth) {
    if (pin->Empty()) Corrupt();
    const bool leaf = pin->IsLeaf();
    const size_t e = choose(*pin, leaf);
    if (leaf) {
      spot.pin = std::move(pin);
      spot.entry = e;
      spot.logical = logical + e;
      spot.crossings = 0;
      spot.crossingLimit = 0;  // counted from the root when the walk goes on to other pages
      return true;
    }
    // Ends the descent when damaged references lead in a circle.
    if (depth >= kCursorMaxTreeDepth) Corrupt();
    const int64_t before = pin->SubtreeCountsBefore(e);
    if (before < 0) Corrupt();
    logical += static_cast<uint64_t>(before);
    offset = pin->Reference(e);
    // The child is pinned while its parent still is; the move then releases the parent.
    TPin child = Pin(offset);
    pin = std::move(child);
  }
}

bool TIndexCursor::DescendToPosition(TSpot& spot, uint64_t target) {
  // Uses the subtree counts in reverse. With children of 40, 35 and 50 keys and target 80, base
  // goes from 1 to 41 to 76; 80 is below 76 + 50, so entry 2 is taken, and in the leaf 80 - 76
  // gives entry 4.
  uint64_t base = 1;  // the logical position of the current page's first key
  const bool descended = Descend(spot, [&](const TIndexPage& page, bool leaf) -> size_t {
    if (leaf) {
      const uint64_t wanted = target >= base ? target - base : 0;
      return static_cast<size_t>(std::min<uint64_t>(wanted, page.Count() - 1));
    }
    for (size_t i = 0; i < page.Count(); ++i) {
      const uint64_t count = static_cast<uint64_t>(std::max<int32_t>(page.SubtreeCount(i), 0));
      if (target < base + count || i + 1 == page.Count()) return i;
      base += count;
    }
    return page.Count() - 1;
  });
  if (!descended) return false;
  // Counts that disagree with the leaves leave the target beyond the page:
  // go on along the chain (the caller sees a spot short of the target).
  while (spot.logical < target && StepNext(spot)) {
  }
  return true;
}

void TIndexCursor::CountCrossing(TSpot& spot) {
  // The root is read once per walk, at its first crossing, and the limit is one more than its key
  // count: a tree of 3 keys allows 4 crossings. Each leaf holds at least one key, so a sound chain
  // stays within that.
  if (spot.crossingLimit == 0) {
    const int32_t rootOffset = tree_.RootPage();
    if (rootOffset == 0) Corrupt();
    const TPin root = Pin(rootOffset);
    spot.crossingLimit = static_cast<uint64_t>(std::max<int64_t>(root->KeyCount(), 0)) + 1;
  }
  if (++spot.crossings > spot.crossingLimit) Corrupt();
}

// False means the end of the leaf chain and leaves spot where it was, which lets callers turn
// round or commit the last entry. A restart or damage is thrown instead.
bool TIndexCursor::StepNext(TSpot& spot) {
  if (spot.entry + 1 < spot.pin->Count()) {
    ++spot.entry;
    ++spot.logical;
    return true;
  }
  const int32_t next = spot.pin->Next;
  if (next == 0) return false;
  CountCrossing(spot);
  TPin pin = Pin(next);
  if (pin->Empty() || !pin->IsLeaf()) Corrupt();
  spot.pin = std::move(pin);
  spot.entry = 0;
  ++spot.logical;
  return true;
}

bool TIndexCursor::StepPrevious(TSpot& spot) {
  if (spot.entry > 0) {
    --spot.entry;
    // Held at 0, because subtree counts that disagree with the leaves can make the position too
    // small for the steps taken back.
    if (spot.logical > 0) --spot.logical;
    return true;
  }
  const int32_t previous = spot.pin->Previous;
  if (previous == 0) return false;
  CountCrossing(spot);
  TPin pin = Pin(previous);
  if (pin->Empty() || !pin->IsLeaf()) Corrupt();
  spot.pin = std::move(pin);
  spot.entry = spot.pin->Count() - 1;
  if (spot.logical > 0) --spot.logical;
  return true;
}

bool TIndexCursor::Visible(const TSpot& spot) const {
  if (!bitmapMode_) return true;
  // The bitmap is indexed by record number, which in a leaf is the entry's reference.
  return visible_.Test(static_cast<uint32_t>(spot.pin->Reference(spot.entry)));
}

bool TIndexCursor::ForwardToVisible(TSpot& spot) {
  // The entry spot stands on is tested first, so one that is already visible does not move. On
  // false, spot is left on the last entry of the chain.
  while (!Visible(spot)) {
    if (!StepNext(spot)) return false;
  }
  return true;
}

bool TIndexCursor::BackwardToVisible(TSpot& spot) {
  while (!Visible(spot)) {
    if (!StepPrevious(spot)) return false;
  }
  return true;
}

// No pin outlives the move. Instead the key and the record number are copied, by which
// ResumeCurrent later recognises the entry or finds it again. Clearing physical_ marks the
// position as one in the tree.
void TIndexCursor::Commit(const TSpot& spot, bool atStart, bool atEnd) {
  page_ = spot.pin.Offset();
  entry_ = spot.entry;
  const std::span<const uint8_t> key = KeyAt(spot);
  key_.assign(key.begin(), key.end());
  record_ = static_cast<uint32_t>(spot.pin->Reference(spot.entry));
  logical_ = static_cast<uint32_t>(std::min<uint64_t>(spot.logical, UINT32_MAX));
  atStart_ = atStart;
  atEnd_ = atEnd;
  physical_ = 0;
}

bool TIndexCursor::ResumeCurrent(TSpot& spot) {
  if (page_ == kUnplaced) PlaceKnownEntry();
  if (page_ == 0) return false;
  {
    // The page may have changed since Commit, so its entry counts as the current one only if key
    // and record number both still match. Otherwise the block ends, the pin is released and the
    // entry is searched from the root.
    TPin pin = Pin(page_);
    const size_t k = key_.size();
    if (pin->IsLeaf() && entry_ < pin->Count() && pin->KeyLength() == k &&
        std::equal(key_.begin(), key_.end(), pin->Key(entry_).begin()) &&
        static_cast<uint32_t>(pin->Reference(entry_)) == record_) {
      if (tree_.RootPage() == 0) return false;
      // Most steps stay on this page: the root is read only when one crosses.
      spot.crossingLimit = 0;
      spot.pin = std::move(pin);
      spot.entry = entry_;
      spot.logical = logical_;
      spot.crossings = 0;
      return true;
    }
  }
  const std::vector<uint8_t> key = key_;
  return FindCurrentAgain(spot, key, record_);
}

// Besides the key the record number must match: a key that now belongs to another record is not
// the old entry, and the caller then gets false.
bool TIndexCursor::FindCurrentAgain(TSpot& spot, std::span<const uint8_t> key, uint32_t record) {
  if (key.size() != KeyLength()) return false;
  const TKeyLayout& layout = tree_.KeyLayout();
  const std::string_view name = tree_.TreeFileName();
  bool found = false;
  if (!Descend(spot,
               [&](const TIndexPage& page, bool) { return SearchForKey(page, key, layout, false, found, name); })) {
    return false;
  }
  return found && static_cast<uint32_t>(spot.pin->Reference(spot.entry)) == record;
}

// --- Lifecycle -----------------------------------------------------------------

TIndexCursor::TIndexCursor(TCursorTree& tree, TRecordSource& records)
    : tree_(tree), records_(records), rangeLow_(kMaxKeyLength, 0x00), rangeHigh_(kMaxKeyLength, 0xFF) {}

TIndexCursor::~TIndexCursor() = default;

void TIndexCursor::Open() {
  filters_.Clear();
  FreeBitmaps();
  rangeOn_ = false;
  rangeLow_.assign(kMaxKeyLength, 0x00);
  rangeHigh_.assign(kMaxKeyLength, 0xFF);
  rangeS_ = 1;
  rangeE_ = tree_.RecordCount();
  bitmapMode_ = false;
  visibleCount_ = 0;
  SetEmpty();
  logical_ = 1;
  atStart_ = atEnd_ = false;
  tree_.SelectIndex(0);
  // Without a primary index the order is physical and is read from visible_, so the bitmaps have
  // to be built before MoveToFirst can find a record.
  if (tree_.NoPrimaryIndex()) {
    bitmapMode_ = true;
    ComputeRangeBounds();
    RebuildBitmaps();
    RecountVisible();
  }
  MoveToFirst();
}

void TIndexCursor::Close() {
  filters_.Clear();
  FreeBitmaps();
  rangeOn_ = false;
  rangeLow_.assign(kMaxKeyLength, 0x00);
  rangeHigh_.assign(kMaxKeyLength, 0xFF);
  rangeS_ = 1;
  rangeE_ = 0;
  bitmapMode_ = false;
  SetEmpty();
}

void TIndexCursor::IndexChanged() {
  page_ = 0;
  entry_ = 0;
  key_.clear();
  record_ = 0;
  physical_ = 0;
  // Bitmaps are built here only when the new index switches bitmap mode on. A cursor already in
  // that mode keeps its bitmaps, which are indexed by record number and not by key order.
  const bool was = bitmapMode_;
  UpdateBitmapMode();
  if (bitmapMode_ && !was) {
    RebuildBitmaps();
    RecountVisible();
  }
}

void TIndexCursor::ForgetCurrentPage() {
  page_ = 0;
  entry_ = 0;
  key_.clear();
  record_ = 0;
}

bool TIndexCursor::PhysicalOrder() {
  // True also for the primary slot of a table that has no primary index; the moves then step
  // through visible_ and leave the tree alone.
  const int index = tree_.CurrentIndex();
  return index == kCursorNoIndex || (index == 0 && tree_.NoPrimaryIndex());
}

void TIndexCursor::SetEmpty() {
  page_ = 0;
  entry_ = 0;
  key_.clear();
  record_ = 0;
  logical_ = 0;
  // An empty cursor stands at the start and at the end at once, so loops in either direction stop
  // immediately.
  atStart_ = atEnd_ = true;
  physical_ = 0;
}

// --- Counts and the current entry ------------------------------------------------

uint32_t TIndexCursor::KeyCount() {
  if (bitmapMode_) return visibleCount_;
  if (PhysicalOrder() || !rangeOn_) return tree_.RecordCount();
  // S and E are the logical positions of the first and last key in the range: 5 and 9 make 5 keys.
  // Zero marks a bound that was not found, and E below S a range that falls between two keys.
  if (rangeS_ == 0 || rangeE_ == 0 || rangeE_ < rangeS_) return 0;
  return rangeE_ - rangeS_ + 1;
}

// Completes what StandOnKnownEntry put off: finds page, entry and logical position for the key and
// record already stored. It may throw TRestart, so callers wrap it in Retry or call it from within
// one.
void TIndexCursor::PlaceKnownEntry() {
  TSpot spot;
  if (FindCurrentAgain(spot, key_, record_)) {
    page_ = spot.pin.Offset();
    entry_ = spot.entry;
    logical_ = static_cast<uint32_t>(std::min<uint64_t>(spot.logical, UINT32_MAX));
    return;
  }
  spot.pin.Release();
  // Only a damaged index lacks the key of a record it holds.
  const std::vector<uint8_t> key = key_;
  SearchKeyTree(key, true);
}

uint32_t TIndexCursor::LogicalPosition() {
  if (page_ == kUnplaced) Retry([&] { PlaceKnownEntry(); });
  return logical_;
}

uint32_t TIndexCursor::CurrentPosition() {
  if (physical_ != 0) return logical_;
  if (page_ == kUnplaced) Retry([&] { PlaceKnownEntry(); });
  if (page_ == 0) return 0;
  // Counts from the start of the range: with S = 11, logical position 15 is reported as 5. An
  // entry before the range gives 0, not a wrapped number.
  const int64_t s = rangeOn_ ? rangeS_ : 1;
  return static_cast<uint32_t>(std::max<int64_t>(int64_t{logical_} - s + 1, 0));
}

uint32_t TIndexCursor::CurrentRecordNumber() const { return physical_ != 0 ? physical_ : (page_ ? record_ : 0); }

// Needs no tree access even for an entry still unplaced, because StandOnKnownEntry has stored the
// key.
std::optional<std::vector<uint8_t>> TIndexCursor::CurrentKey() const {
  if (page_ == 0) return std::nullopt;
  return key_;
}

// Counts how many entries from the current one on have record numbers rising, or falling, by
// exactly one, the current entry included. References 7, 8, 9, 12 read forward from 7 give 3. In
// index order the count ends at the edge of the leaf, so a run may be reported shorter than it is.
uint32_t TIndexCursor::CountRun(uint32_t max, bool forward) {
  if (max == 0) return 0;
  if (PhysicalOrder()) {
    if (physical_ == 0) return 0;
    uint32_t count = 1;
    for (uint32_t r = physical_; count < max; ++count) {
      const uint32_t n = forward ? r + 1 : r - 1;
      if (n == 0 || !visible_.Test(n)) break;
      r = n;
    }
    return count;
  }
  if (page_ == 0) return 0;
  return Retry([&]() -> uint32_t {
    TSpot spot;
    if (!ResumeCurrent(spot)) return 0;
    const TIndexPage& page = *spot.pin;
    uint32_t count = 1;
    for (size_t i = spot.entry; count < max; ++count) {
      if (forward ? i + 1 >= page.Count() : i == 0) break;
      const size_t j = forward ? i + 1 : i - 1;
      const int64_t step = forward ? 1 : -1;
      if (int64_t{page.Reference(j)} != int64_t{page.Reference(i)} + step) break;
      i = j;
    }
    return count;
  });
}

// Collects record numbers after or before the current entry for use ahead of a move, without
// moving the cursor. It looks at the current leaf only, so fewer than max may come back.
void TIndexCursor::RecordsAhead(uint32_t max, bool forward, std::vector<uint32_t>& out) {
  if (max == 0 || page_ == 0 || PhysicalOrder()) return;
  const size_t start = out.size();
  Retry([&] {
    // Drops what an interrupted attempt appended while keeping the entries the caller already had
    // in out.
    out.resize(start);
    TSpot spot;
    if (!ResumeCurrent(spot)) return;
    const TIndexPage& page = *spot.pin;
    const bool range = rangeOn_ && !bitmapMode_;
    const TKeyLayout& layout = tree_.KeyLayout();
    for (size_t i = spot.entry, taken = 0; taken < max;) {
      if (forward ? i + 1 >= page.Count() : i == 0) break;
      i = forward ? i + 1 : i - 1;
      if (range && (forward ? CompareKeys(page.Key(i), rangeHigh_, layout) > 0
                            : CompareKeys(page.Key(i), rangeLow_, layout) < 0))
        break;
      const uint32_t record = static_cast<uint32_t>(page.Reference(i));
      if (bitmapMode_ && !visible_.Test(record)) continue;
      out.push_back(record);
      ++taken;
    }
  });
}

// --- Movement ----------------------------------------------------------------

void TIndexCursor::MoveToFirst() {
  // Also protects the walks below, which could otherwise look for a visible key through the entire
  // index.
  if (KeyCount() == 0) {
    SetEmpty();
    return;
  }
  if (PhysicalOrder()) {
    const uint32_t r = visible_.First();
    if (r == 0) {
      SetEmpty();
      return;
    }
    page_ = 0;
    physical_ = r;
    logical_ = 1;
    atStart_ = atEnd_ = false;
    return;
  }
  Retry([&] { MoveToFirstTree(); });
}

void TIndexCursor::MoveToFirstTree() {
  TSpot spot;
  bool ok;
  // In bitmap mode the range is already part of visible_, so the walk starts at the first key of
  // the tree and skips what is hidden.
  if (bitmapMode_) {
    ok = Descend(spot, [](const TIndexPage&, bool) { return size_t{0}; }) && ForwardToVisible(spot);
  } else if (rangeOn_) {
    ok = FirstAtLeast(spot, rangeLow_, rangeHigh_);
  } else {
    ok = Descend(spot, [](const TIndexPage&, bool) { return size_t{0}; });
  }
  if (!ok) {
    SetEmpty();
    return;
  }
  Commit(spot, false, false);
}

void TIndexCursor::MoveToLast() {
  if (KeyCount() == 0) {
    SetEmpty();
    return;
  }
  if (PhysicalOrder()) {
    const uint32_t r = visible_.Last();
    if (r == 0) {
      SetEmpty();
      return;
    }
    page_ = 0;
    physical_ = r;
    // The ordinal of the last visible record, as every other move counts.
    logical_ = visibleCount_;
    atStart_ = atEnd_ = false;
    return;
  }
  Retry([&] { MoveToLastTree(); });
}

void TIndexCursor::MoveToLastTree() {
  TSpot spot;
  bool ok;
  auto last = [](const TIndexPage& page, bool) { return page.Count() - 1; };
  if (bitmapMode_) {
    ok = Descend(spot, last) && BackwardToVisible(spot);
  } else if (rangeOn_) {
    // Passing the low bound as well makes a range without keys fail here, where the last key at or
    // below its end lies before its start.
    ok = LastAtMost(spot, rangeLow_, rangeHigh_);
  } else {
    ok = Descend(spot, last);
  }
  if (!ok) {
    SetEmpty();
    return;
  }
  Commit(spot, false, false);
}

// A move from an empty tree position leaves the cursor empty; MoveToFirst or a search is needed to
// place it again.
void TIndexCursor::MoveBy(int32_t n) {
  if (n == 0) return;
  if (PhysicalOrder()) {
    MoveByPhysical(n);
    return;
  }
  if (page_ == 0) {
    SetEmpty();
    return;
  }
  Retry([&] { MoveByTree(n); });
}

void TIndexCursor::MoveByTree(int32_t n) {
  TSpot spot;
  if (!ResumeCurrent(spot)) {
    SetEmpty();
    return;
  }
  const bool forward = n > 0;
  // Negated in 64 bits, since the smallest 32-bit number has no positive counterpart in 32 bits.
  uint64_t steps = forward ? static_cast<uint64_t>(n) : static_cast<uint64_t>(-int64_t{n});
  bool atStart = false;
  bool atEnd = false;
  if (!bitmapMode_) {
    const bool range = rangeOn_;
    // Only the end lying in the direction of travel is tested. With range 10 to 20 and keys 10,
    // 20, 30, a step forward from 20 lands on 30 and sets atEnd; another step stays on 30, and a
    // step back returns to 20.
    auto outside = [&] {
      return range && (forward ? Compare(KeyAt(spot), rangeHigh_) > 0 : Compare(KeyAt(spot), rangeLow_) < 0);
    };
    for (; steps > 0; --steps) {
      // An entry already past the range end stays the cursor's: repeated
      // moves must not wander further outside.
      if (outside() || !(forward ? StepNext(spot) : StepPrevious(spot)) || outside()) {
        (forward ? atEnd : atStart) = true;
        break;
      }
    }
  } else {
    // Hidden entries are crossed without using up a step, so n counts visible ones only.
    while (steps > 0) {
      if (!(forward ? StepNext(spot) : StepPrevious(spot))) {
        (forward ? atEnd : atStart) = true;
        // The walk ran off the tree, possibly over hidden entries, so it turns round to the last
        // visible entry it passed. From the last visible entry this comes back to the same one
        // with atEnd set.
        if (!(forward ? BackwardToVisible(spot) : ForwardToVisible(spot))) {
          SetEmpty();
          return;
        }
        break;
      }
      if (Visible(spot)) --steps;
    }
  }
  Commit(spot, atStart, atEnd);
}

// Follows the set bits of visible_. When the records run out, the cursor stays on the last one
// reached and only the flags change, with logical_ counting the steps that succeeded.
void TIndexCursor::MoveByPhysical(int32_t n) {
  if (physical_ == 0) {
    SetEmpty();
    return;
  }
  const bool forward = n > 0;
  uint64_t steps = forward ? static_cast<uint64_t>(n) : static_cast<uint64_t>(-int64_t{n});
  for (; steps > 0; --steps) {
    const uint32_t r = forward ? visible_.Next(physical_) : visible_.Previous(physical_);
    if (r == 0) {
      atEnd_ = forward;
      atStart_ = !forward;
      return;
    }
    physical_ = r;
    // A successful move leaves the end it moved away from.
    if (forward) {
      ++logical_;
      atStart_ = false;
    } else {
      if (logical_ > 1) --logical_;
      atEnd_ = false;
    }
  }
}

void TIndexCursor::MoveToPosition(uint32_t n) {
  if (PhysicalOrder()) {
    MoveToRecordNumber(n);
    return;
  }
  // Both ends are visited first, so a number outside them leaves the cursor on the nearer end with
  // its flag set: with 5 keys, 0 ends on the first and 9 on the last.
  MoveToFirst();
  if (page_ == 0) return;
  if (n < CurrentPosition()) {
    atStart_ = true;
    return;
  }
  MoveToLast();
  if (page_ == 0) return;
  if (n > CurrentPosition()) {
    atEnd_ = true;
    return;
  }
  Retry([&] { MoveToPositionTree(n); });
}

void TIndexCursor::MoveToPositionTree(uint32_t n) {
  const uint64_t s = rangeOn_ ? rangeS_ : 1;
  // n counts from the start of the range, the tree from its first key: n = 5 with S = 11 looks for
  // logical position 15. Entries hidden in bitmap mode are counted as well, so a hidden target
  // moves on to the next visible one.
  const uint64_t target = uint64_t{n} + s - 1;
  TSpot spot;
  if (!DescendToPosition(spot, target)) {
    SetEmpty();
    return;
  }
  bool atEnd = spot.logical < target;
  if (bitmapMode_ && !Visible(spot)) {
    if (!ForwardToVisible(spot)) {
      atEnd = true;
      if (!BackwardToVisible(spot)) {
        SetEmpty();
        return;
      }
    }
  }
  Commit(spot, false, atEnd);
}

void TIndexCursor::MoveToRecordNumber(uint32_t n) {
  if (!PhysicalOrder()) return;
  // Takes the first visible record at or above n, else the last one below. With records 2, 5 and
  // 9, n = 6 gives 9 and n = 12 gives 9 too. The two conditions keep n - 1 and n + 1 from
  // wrapping.
  uint32_t r = visible_.Next(n == 0 ? 0 : n - 1);
  if (r == 0) r = visible_.Previous(n == UINT32_MAX ? n : n + 1);
  if (r == 0) {
    SetEmpty();
    return;
  }
  page_ = 0;
  physical_ = r;
  logical_ = visible_.Ordinal(r);
  atStart_ = atEnd_ = false;
}

bool TIndexCursor::SearchKey(std::span<const uint8_t> key, bool nearest, bool keepFlags) {
  if (PhysicalOrder()) return false;
  if (KeyCount() == 0) {
    SetEmpty();
    return false;
  }
  const bool wasStart = atStart_;
  const bool wasEnd = atEnd_;
  // Only the first K bytes count; a shorter key is completed with zeros.
  const size_t k = KeyLength();
  std::vector<uint8_t> padded;
  if (key.size() < k) padded = Padded(key, k);
  const std::span<const uint8_t> sought = key.size() < k ? std::span<const uint8_t>(padded) : key.first(k);
  const bool found = Retry([&] { return SearchKeyTree(sought, nearest); });
  // The search has cleared both flags. A flag that was set before is tested anew by a trial step:
  // if the step fails, the move sets the flag again, and if it succeeds, the step back restores
  // the found entry.
  if (keepFlags) {
    if (wasStart) {
      MoveBy(-1);
      if (!atStart_) MoveBy(1);
    } else {
      atStart_ = false;
    }
    if (wasEnd) {
      MoveBy(1);
      if (!atEnd_) MoveBy(-1);
    } else {
      atEnd_ = false;
    }
  }
  return found;
}

// Stands on an entry the caller already knows, without reading the tree: that key and record
// belong together in the current index is taken on trust. Page and logical position are filled in
// when first asked for, and key and record number are available at once. On false the cursor has
// not moved.
bool TIndexCursor::StandOnKnownEntry(std::span<const uint8_t> key, uint32_t record) {
  if (PhysicalOrder() || record == 0) return false;
  const size_t k = KeyLength();
  if (key.size() < k || KeyCount() == 0) return false;
  // The same conditions under which SearchKey finds an existing entry.
  if (rangeOn_ && !bitmapMode_ && (Compare(key, rangeLow_) < 0 || Compare(key, rangeHigh_) > 0)) return false;
  if (bitmapMode_ && !visible_.Test(record)) return false;
  page_ = kUnplaced;
  entry_ = 0;
  key_.assign(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(k));
  record_ = record;
  logical_ = 0;
  atStart_ = atEnd_ = false;
  physical_ = 0;
  return true;
}

// Must run inside Retry. A key outside an active range goes straight to the first or last entry of
// the range.
bool TIndexCursor::SearchKeyTree(std::span<const uint8_t> key, bool nearest) {
  const TKeyLayout& layout = tree_.KeyLayout();
  const std::string_view name = tree_.TreeFileName();
  const bool rangeScan = rangeOn_ && !bitmapMode_;
  if (rangeScan) {
    if (Compare(key, rangeLow_) < 0) {
      MoveToFirstTree();
      return false;
    }
    if (Compare(key, rangeHigh_) > 0) {
      MoveToLastTree();
      return false;
    }
  }
  TSpot spot;
  bool found = false;
  const bool descended = Descend(spot, [&](const TIndexPage& page, bool) {
    return rangeScan ? ScanWithinRange(page, key, rangeHigh_, layout, nearest, found, name)
                     : SearchForKey(page, key, layout, nearest, found, name);
  });
  if (!descended) {
    SetEmpty();
    return false;
  }
  if (found && !Visible(spot)) found = false;
  if (found) {
    Commit(spot, false, false);
    return true;
  }
  // Without nearest a missing key leaves the cursor where it was; nothing has been committed yet.
  if (!nearest) return false;

  bool atEnd = false;
  // The descent can end on a leaf whose last key is still below the sought one, and the nearest
  // entry above is then the first of the next leaf. If there is none, the cursor takes the last
  // entry and atEnd.
  if (Compare(KeyAt(spot), key) < 0 && !StepNext(spot)) atEnd = true;
  if (bitmapMode_ && !atEnd && !ForwardToVisible(spot)) atEnd = true;
  if (bitmapMode_ && atEnd && !BackwardToVisible(spot)) {
    SetEmpty();
    return false;
  }
  if (rangeScan && Compare(KeyAt(spot), rangeHigh_) > 0) {
    // Nothing in the range lies at or above key: as for a key above the range.
    MoveToLastTree();
    return false;
  }
  Commit(spot, false, atEnd);
  return false;
}

// --- Ranges -------------------------------------------------------------------

void TIndexCursor::SetRangeStart(std::span<const uint8_t> key) {
  if (PhysicalOrder()) return;
  const size_t k = std::min(KeyLength(), kMaxKeyLength);
  std::fill(rangeLow_.begin(), rangeLow_.end(), uint8_t{0});
  std::copy_n(key.begin(), std::min(key.size(), k), rangeLow_.begin());
}

// A short end key is filled with zeros like a start key. In byte order AB therefore ends the range
// before ABC, so a caller who wants every key beginning with AB has to pass the filled key itself.
// S and E do not change until ApplyRange.
void TIndexCursor::SetRangeEnd(std::span<const uint8_t> key) {
  if (PhysicalOrder()) return;
  const size_t k = std::min(KeyLength(), kMaxKeyLength);
  std::fill(rangeHigh_.begin(), rangeHigh_.end(), uint8_t{0});
  std::copy_n(key.begin(), std::min(key.size(), k), rangeHigh_.begin());
}

void TIndexCursor::ApplyRange() {
  if (PhysicalOrder()) return;
  rangeOn_ = true;
  ComputeRangeBounds();
  // In bitmap mode the range acts only through its bitmap.
  if (bitmapMode_) {
    RebuildBitmaps();
    RecountVisible();
  }
}

void TIndexCursor::ClearRange() {
  if (PhysicalOrder()) return;
  const bool was = rangeOn_;
  std::fill(rangeLow_.begin(), rangeLow_.end(), uint8_t{0x00});
  std::fill(rangeHigh_.begin(), rangeHigh_.end(), uint8_t{0xFF});
  // The opened bounds, all 0x00 and all 0xFF, go with S and E covering every record, and the
  // bitmaps are rebuilt only if a range had really been part of them.
  rangeS_ = 1;
  rangeE_ = tree_.RecordCount();
  rangeOn_ = false;
  if (was && bitmapMode_) {
    RebuildBitmaps();
    RecountVisible();
  }
}

void TIndexCursor::ComputeRangeBounds() {
  // The flag turns a nested call into a no-op, and the small struct clears it even when a walk
  // raises.
  if (computingBounds_) return;
  computingBounds_ = true;
  struct TReset {
    bool& flag;
    ~TReset() { flag = false; }
  } reset{computingBounds_};
  if (!rangeOn_ || PhysicalOrder()) {
    rangeS_ = 1;
    rangeE_ = tree_.RecordCount();
    return;
  }
  // Crossed bounds hold no key; S and E both 0 is the form KeyCount reads as empty.
  if (Compare(rangeLow_, rangeHigh_) > 0) {
    rangeS_ = rangeE_ = 0;
    return;
  }
  Retry([&] {
    TSpot first;
    TSpot last;
    // Each bound is searched without regard to the other. For a range between two neighbouring
    // keys S becomes the position of the upper one and E that of the lower, so E < S shows that it
    // is empty.
    const uint64_t s = FirstAtLeast(first, rangeLow_, {}) ? first.logical : 0;
    const uint64_t e = LastAtMost(last, {}, rangeHigh_) ? last.logical : 0;
    rangeS_ = static_cast<uint32_t>(std::min<uint64_t>(s, UINT32_MAX));
    rangeE_ = static_cast<uint32_t>(std::min<uint64_t>(e, UINT32_MAX));
  });
}

bool TIndexCursor::FirstAtLeast(TSpot& spot, std::span<const uint8_t> low, std::span<const uint8_t> high) {
  const TKeyLayout& layout = tree_.KeyLayout();
  const std::string_view name = tree_.TreeFileName();
  if (!Descend(spot, [&](const TIndexPage& page, bool) { return SearchFirstAtLeast(page, low, layout, name); })) {
    return false;
  }
  // One step is enough: the descent chose the last subtree starting at or below low, so the next
  // leaf begins above it. Anything else means that no key qualifies.
  if (Compare(KeyAt(spot), low) < 0) {
    if (!StepNext(spot) || Compare(KeyAt(spot), low) < 0) return false;
  }
  return high.empty() || Compare(KeyAt(spot), high) <= 0;
}

bool TIndexCursor::LastAtMost(TSpot& spot, std::span<const uint8_t> low, std::span<const uint8_t> high) {
  const TKeyLayout& layout = tree_.KeyLayout();
  const std::string_view name = tree_.TreeFileName();
  if (!Descend(spot, [&](const TIndexPage& page, bool) { return SearchLastAtMost(page, high, layout, name); })) {
    return false;
  }
  // Entry 0 above high means that the qualifying key, if there is one, ends the previous leaf.
  if (Compare(KeyAt(spot), high) > 0) {
    if (!StepPrevious(spot) || Compare(KeyAt(spot), high) > 0) return false;
  }
  return low.empty() || Compare(KeyAt(spot), low) >= 0;
}

// Takes the count from two descents, whatever the number of keys between them: first at 5 and last
// at 9 give 5 keys. With 5 keys below the range and the next one above it, first is 6 and last is
// 5, hence 0.
uint32_t TIndexCursor::CountKeysWalk(std::span<const uint8_t> low, std::span<const uint8_t> high) {
  if (Compare(low, high) > 0) return 0;
  TSpot first;
  TSpot last;
  if (!FirstAtLeast(first, low, {})) return 0;
  const uint64_t s = first.logical;
  first.pin.Release();
  if (!LastAtMost(last, {}, high)) return 0;
  const uint64_t e = last.logical;
  if (s == 0 || e == 0 || e < s) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(e - s + 1, UINT32_MAX));
}

void TIndexCursor::MarkKeysWalk(std::span<const uint8_t> low, std::span<const uint8_t> high, TRecordBitmap& bitmap) {
  // Clearing first makes the walk repeatable after a restart, and a range without keys gives an
  // empty bitmap.
  bitmap.Fill(false);
  if (Compare(low, high) > 0) return;
  TSpot spot;
  if (!FirstAtLeast(spot, low, {})) return;
  // The leaves after the first are passed once: those the cache does not
  // hold are read without displacing the pages the next walk will want.
  TLeafView leaf;
  leaf.Show(*spot.pin);
  for (size_t from = spot.entry;; from = 0) {
    // A leaf whose last key is in the range is marked whole from the spot;
    // only the leaf where the range ends is searched for its end.
    const size_t count = leaf.Count();
    size_t end = count;
    // If the first entry at or above low is already beyond high, end comes down to from, nothing
    // is marked and the walk stops. For a leaf of 10 entries wholly in range and a start at 3, the
    // 7 references from 3 to 9 are marked.
    if (Compare(leaf.Key(end - 1), high) > 0) {
      for (size_t lo = from; lo < end;) {
        const size_t mid = lo + (end - lo) / 2;
        if (Compare(leaf.Key(mid), high) > 0)
          end = mid;
        else
          lo = mid + 1;
      }
    }
    bitmap.SetEach(leaf.References().subspan(from, end - from));
    const int32_t next = leaf.Next();
    if (end < count || next == 0) return;
    CountCrossing(spot);
    bool ok = true;
    const TIndexPage* cached = tree_.GetLeafOnce(next, leaf, ok);
    if (!ok) throw TRestart{};
    // leaf already shows the new page when the old pin goes. With no cached page returned there is
    // nothing to pin, and the walk relies on leaf alone.
    spot.pin = cached ? TPin(&tree_, cached, next) : TPin();
  }
}

// Repeats by itself after a restart. The variants ending in Once return false instead, for filters
// that run within a larger rebuild.
uint32_t TIndexCursor::CountKeysInRange(std::span<const uint8_t> low, std::span<const uint8_t> high) {
  const size_t k = KeyLength();
  const std::vector<uint8_t> lo = Padded(low, k);
  const std::vector<uint8_t> hi = Padded(high, k);
  return Retry([&] { return CountKeysWalk(lo, hi); });
}

void TIndexCursor::MarkKeysInRange(std::span<const uint8_t> low, std::span<const uint8_t> high, TRecordBitmap& bitmap) {
  const size_t k = KeyLength();
  const std::vector<uint8_t> lo = Padded(low, k);
  const std::vector<uint8_t> hi = Padded(high, k);
  Retry([&] { MarkKeysWalk(lo, hi, bitmap); });
}

// --- Bitmaps --------------------------------------------------------------------

void TIndexCursor::SizeBitmaps(uint32_t slots) {
  active_.Resize(slots);
  visible_.Resize(slots);
  // Whether the range bitmap is allocated tells the other methods if the range takes part, so it
  // exists only for a range in index order.
  if (rangeOn_ && !PhysicalOrder()) {
    rangeBitmap_.Resize(slots);
  } else {
    rangeBitmap_.Free();
  }
}

void TIndexCursor::FreeBitmaps() {
  active_.Free();
  rangeBitmap_.Free();
  visible_.Free();
  visibleCount_ = 0;
}

// The start set for a filter: records that are active and, if there is a range bitmap, in the
// range. A filter need not look at any other.
void TIndexCursor::StartBitmap(TRecordBitmap& start) const {
  start = active_;
  if (rangeBitmap_.Allocated()) start.And(rangeBitmap_);
}

namespace {

// Puts the cursor's index back however the work ends.
struct TIndexRestore {
  TCursorTree& tree;
  int saved;
  // Being a destructor, this also runs when a walk throws TRestart, so the next attempt starts on
  // the cursor's own index.
  ~TIndexRestore() {
    if (tree.CurrentIndex() != saved) tree.SelectIndex(saved);
  }
};

}  // namespace

void TIndexCursor::BuildActiveBitmap() {
  if (tree_.NoPrimaryIndex()) {
    // No system index keeps the deleted slots: the records tell.
    active_.Fill(true);
    if (!kelmar::ScanRecordsIntoBitmap(
            records_, active_, [](uint32_t, std::span<const uint8_t>) { return true; }, true)) {
      throw TRestart{};
    }
    return;
  }
  const uint32_t records = tree_.RecordCount();
  TIndexRestore restore{tree_, tree_.CurrentIndex()};
  tree_.SelectIndex(kCursorSystemIndex);
  std::vector<uint8_t> low(kSystemKeyLength, 0x00);
  std::vector<uint8_t> high(kSystemKeyLength, 0xFF);
  low[0] = high[0] = 1;
  // In this index a first key byte of 1 marks deleted slots and 0 the records. With 1000 records
  // and 20 deleted slots the 20 keys are marked and the bitmap inverted; with 5 records and 200
  // deleted slots the 5 are marked directly.
  const uint32_t deleted = CountKeysWalk(low, high);
  // Walk whichever side holds fewer keys.
  if (records < deleted) {
    low[0] = high[0] = 0;
    MarkKeysWalk(low, high, active_);
  } else {
    MarkKeysWalk(low, high, active_);
    active_.Invert();
  }
}

void TIndexCursor::BuildRangeBitmap() {
  // With 100 records of which 90 are in the range, walking the 10 outside and inverting is cheaper
  // than walking the 90. At 50 inside the two sides are equal and the range itself is walked.
  const uint32_t inside = (rangeS_ && rangeE_ && rangeE_ >= rangeS_) ? rangeE_ - rangeS_ + 1 : 0;
  const uint32_t records = tree_.RecordCount();
  const TKeyLayout& layout = tree_.KeyLayout();
  const size_t k = layout.KeyLength;
  const std::span<const uint8_t> low(rangeLow_.data(), k);
  const std::span<const uint8_t> high(rangeHigh_.data(), k);
  // The keys just outside the range come from byte arithmetic, which only
  // follows the index order when bytes decide it.
  if (records >= inside && records - inside < inside && !layout.UsesLanguageDriver()) {
    const bool descending = layout.Descending;
    const std::vector<uint8_t> lowest(k, descending ? 0xFF : 0x00);
    const std::vector<uint8_t> highest(k, descending ? 0x00 : 0xFF);
    // Keys before and after the range need separate bitmaps because MarkKeysWalk clears the one it
    // is given.
    TRecordBitmap below(active_.Slots());
    TRecordBitmap above(active_.Slots());
    // A bound already at the end of the key space has nothing beyond it; the
    // saturating step would otherwise mark the bound itself.
    if (!std::equal(low.begin(), low.end(), lowest.begin())) {
      std::vector<uint8_t> belowLow(low.begin(), low.end());
      // In a descending index the key just before low in index order has the larger bytes, so the
      // step goes the opposite way.
      descending ? IncrementKey(belowLow) : DecrementKey(belowLow);
      MarkKeysWalk(lowest, belowLow, below);
    }
    if (!std::equal(high.begin(), high.end(), highest.begin())) {
      std::vector<uint8_t> aboveHigh(high.begin(), high.end());
      descending ? DecrementKey(aboveHigh) : IncrementKey(aboveHigh);
      MarkKeysWalk(aboveHigh, highest, above);
    }
    below.Or(above);
    // Inverting also sets the bits of slots without a key, such as deleted ones; StartBitmap
    // removes them by starting from active_.
    below.Invert();
    rangeBitmap_ = std::move(below);
  } else {
    MarkKeysWalk(low, high, rangeBitmap_);
  }
}

// The order matters: the range and active bitmaps must be complete before StartBitmap hands them
// to the filters. A filter that reports a restart makes the whole rebuild start again, since the
// bitmaps made before it may be out of date.
void TIndexCursor::RebuildBitmapsOnce() {
  const uint32_t slots = records_.SlotCount();
  if (slots == 0) {
    FreeBitmaps();
    return;
  }
  SizeBitmaps(slots);
  if (rangeBitmap_.Allocated()) BuildRangeBitmap();
  BuildActiveBitmap();
  for (size_t i = 0; i < filters_.Count(); ++i) {
    TIndexFilter* filter = filters_.At(i);
    if (!filter->Enabled()) continue;
    TRecordBitmap start;
    StartBitmap(start);
    if (!filter->ComputeBitmap(*this, start)) throw TRestart{};
  }
}

void TIndexCursor::RebuildBitmaps() {
  // Filters are handed this cursor while they compute, so the flag keeps a call that comes back
  // here from starting a second rebuild inside the first.
  if (!bitmapMode_ || rebuilding_) return;
  rebuilding_ = true;
  struct TReset {
    bool& flag;
    ~TReset() { flag = false; }
  } reset{rebuilding_};
  Retry([&] {
    // S and E are measured within the retried part, so that a restart measures them again together
    // with the bitmaps they belong to.
    if (rangeOn_ && !PhysicalOrder()) {
      // S and E decide which side of the range is walked.
      if (Compare(rangeLow_, rangeHigh_) > 0) {
        rangeS_ = rangeE_ = 0;
      } else {
        TSpot first;
        TSpot last;
        rangeS_ = FirstAtLeast(first, rangeLow_, {}) ? static_cast<uint32_t>(first.logical) : 0;
        first.pin.Release();
        rangeE_ = LastAtMost(last, {}, rangeHigh_) ? static_cast<uint32_t>(last.logical) : 0;
      }
    }
    RebuildBitmapsOnce();
  });
}

// Joins the existing bitmaps without reading any record, which is why enabling or removing one
// filter does not cost a full rebuild. Every enabled filter must have a bitmap for the current
// slots by now.
void TIndexCursor::RecountVisible() {
  if (!bitmapMode_) return;
  if (!active_.Allocated()) {
    visible_.Free();
    visibleCount_ = 0;
    return;
  }
  StartBitmap(visible_);
  for (size_t i = 0; i < filters_.Count(); ++i) {
    const TIndexFilter* filter = filters_.At(i);
    if (filter->Enabled()) visible_.And(filter->Bitmap());
  }
  visibleCount_ = visible_.Count();
}

// Updates the bit of one record in the range, active and filter bitmaps instead of rebuilding
// them; a new record may first enlarge them. The record's bit in visible_ and the count are left
// to RecountVisible.
void TIndexCursor::NoteRecordChanged(uint32_t recordNumber, std::span<const uint8_t> record) {
  if (!bitmapMode_ || recordNumber == 0) return;
  const uint32_t slots = std::max(records_.SlotCount(), recordNumber);
  SizeBitmaps(slots);
  if (rangeBitmap_.Allocated()) {
    std::vector<uint8_t> key(KeyLength(), 0);
    tree_.BuildKeyFromRecord(record, key);
    rangeBitmap_.Assign(recordNumber, Compare(rangeLow_, key) <= 0 && Compare(key, rangeHigh_) <= 0);
  }
  active_.Set(recordNumber);
  for (size_t i = 0; i < filters_.Count(); ++i) {
    TIndexFilter* filter = filters_.At(i);
    if (filter->Enabled()) filter->TestRecord(*this, slots, recordNumber, record);
  }
}

// Clears the record in every bitmap in use. Disabled filters are passed over, as their bitmaps are
// discarded when they are enabled again.
void TIndexCursor::NoteRecordDeleted(uint32_t recordNumber) {
  if (!bitmapMode_) return;
  rangeBitmap_.Clear(recordNumber);
  active_.Clear(recordNumber);
  for (size_t i = 0; i < filters_.Count(); ++i) {
    TIndexFilter* filter = filters_.At(i);
    if (filter->Enabled()) filter->Bitmap().Clear(recordNumber);
  }
  // Only a record that was visible leaves the visible count.
  if (visible_.Test(recordNumber)) {
    visible_.Clear(recordNumber);
    --visibleCount_;
  }
}

// --- Filters ---------------------------------------------------------------------

void TIndexCursor::UpdateBitmapMode() {
  // Leaving bitmap mode frees the bitmaps, so an unallocated visible_ later shows that a full
  // rebuild is needed.
  bitmapMode_ = filters_.AnyEnabled() || PhysicalOrder();
  if (!bitmapMode_) FreeBitmaps();
}

void TIndexCursor::AfterFilterChange() {
  // Run after filters were enabled. If the cursor has just entered bitmap mode everything is
  // built; otherwise only the filters lacking a bitmap of the right size are computed.
  UpdateBitmapMode();
  if (!bitmapMode_) return;
  if (!visible_.Allocated()) {
    RebuildBitmaps();
  } else {
    // Bring every enabled filter that has no bitmap for the current slots up
    // to date; the others are current already.
    const uint32_t slots = active_.Slots();
    for (size_t i = 0; i < filters_.Count(); ++i) {
      TIndexFilter* filter = filters_.At(i);
      if (!filter->Enabled() || (filter->Bitmap().Allocated() && filter->Bitmap().Slots() == slots)) continue;
      TRecordBitmap start;
      StartBitmap(start);
      if (!filter->ComputeBitmap(*this, start)) {
        // The full rebuild computes the remaining enabled filters as well, so the loop has nothing
        // left to do.
        RebuildBitmaps();
        break;
      }
    }
  }
  RecountVisible();
}

// A missing filter gives an error code, while one too many raises. Adding alone touches neither
// the bitmaps nor the position.
uint16_t TIndexCursor::AddFilter(std::unique_ptr<TIndexFilter> filter, TFilterHandle* handle) {
  if (!filter) return errInvalidFilterExpression;
  if (filters_.Count() >= kMaxFilters) RaiseEngineError(errTooManyFilters, tree_.TreeFileName());
  const TFilterHandle h = filters_.Add(std::move(filter));
  if (handle) *handle = h;
  return errNone;
}

uint16_t TIndexCursor::AddFilter(TRecordPredicate predicate, TFilterHandle* handle) {
  if (!predicate) return errInvalidFilterExpression;
  return AddFilter(std::make_unique<TPredicateFilter>(std::move(predicate)), handle);
}

// Dropping a condition can only reveal records, so the remaining bitmaps are joined again without
// computing any of them.
uint16_t TIndexCursor::RemoveFilter(TFilterHandle handle) {
  const bool known = filters_.Remove(handle);
  UpdateBitmapMode();
  if (bitmapMode_) {
    if (!visible_.Allocated()) RebuildBitmaps();
    RecountVisible();
  }
  return known ? errNone : errInvalidFilterHandle;
}

uint16_t TIndexCursor::EnableFilter(TFilterHandle handle) {
  // While disabled, a filter is skipped by NoteRecordChanged and its bitmap may have gone stale.
  // Freeing it makes AfterFilterChange compute it afresh; a filter already enabled keeps its own.
  if (TIndexFilter* f = filters_.Find(handle); f && !f->Enabled()) f->Bitmap().Free();
  if (handle == kAllFilters) {
    for (size_t i = 0; i < filters_.Count(); ++i) {
      if (!filters_.At(i)->Enabled()) filters_.At(i)->Bitmap().Free();
    }
  }
  const bool known = filters_.SetEnabled(handle, true);
  AfterFilterChange();
  return known ? errNone : errInvalidFilterHandle;
}

// The filter's bitmap is not freed here, and changes made from now on do not reach it;
// EnableFilter discards it.
uint16_t TIndexCursor::DisableFilter(TFilterHandle handle) {
  const bool known = filters_.SetEnabled(handle, false);
  UpdateBitmapMode();
  if (bitmapMode_) {
    if (!visible_.Allocated()) RebuildBitmaps();
    RecountVisible();
  }
  return known ? errNone : errInvalidFilterHandle;
}

// For a filter whose condition gives other results although no record changed. An unknown or
// disabled handle is no error and does nothing.
uint16_t TIndexCursor::RefreshFilter(TFilterHandle handle) {
  TIndexFilter* filter = filters_.Find(handle);
  if (!filter || !filter->Enabled()) return errNone;
  bool done = false;
  if (visible_.Allocated()) {
    TRecordBitmap start;
    StartBitmap(start);
    done = filter->ComputeBitmap(*this, start);
  }
  // A restart means the files changed: everything is rebuilt, not just this.
  if (!done) RebuildBitmaps();
  RecountVisible();
  return errNone;
}

// --- Condition support and the filter host ------------------------------------------

uint32_t TIndexCursor::CountRecordsForCondition(uint8_t code, size_t partialLength,
                                                std::optional<std::span<const uint8_t>> value) {
  const TRangeKeys keys = BuildRangeKeysForCondition(code, partialLength, value);
  return CountKeysInRange(keys.Low, keys.High);
}

bool TIndexCursor::ScanRecordsIntoBitmap(TRecordBitmap& bitmap, const TRecordPredicate& predicate, bool onlySetBits) {
  return kelmar::ScanRecordsIntoBitmap(records_, bitmap, predicate, onlySetBits);
}

int TIndexCursor::CurrentIndex() const { return tree_.CurrentIndex(); }

void TIndexCursor::SelectIndex(int slot) { tree_.SelectIndex(slot); }

// On success the found index stays selected and the caller has to put the earlier one back; on
// failure the selection does not change.
bool TIndexCursor::FindIndexForField(uint16_t field, bool caseInsensitive, bool anyCase) {
  const int slot = tree_.FindIndexSlot(field, caseInsensitive, anyCase);
  if (slot < 0) return false;
  tree_.SelectIndex(slot);
  return true;
}

TRangeKeys TIndexCursor::BuildRangeKeysForCondition(uint8_t code, size_t partialLength,
                                                    std::optional<std::span<const uint8_t>> value) {
  return kelmar::BuildRangeKeysForCondition(tree_.KeyLayout(), code, partialLength, value);
}

// Reports a restart as false, so the exception does not pass through the filter. The filter hands
// the false on from ComputeBitmap, and RebuildBitmapsOnce turns it into a TRestart for the
// outermost Retry. Damage still raises.
bool TIndexCursor::CountKeysInRangeOnce(std::span<const uint8_t> low, std::span<const uint8_t> high, uint32_t& count) {
  const size_t k = KeyLength();
  try {
    count = CountKeysWalk(Padded(low, k), Padded(high, k));
    return true;
  } catch (const TRestart&) {
    return false;
  }
}

bool TIndexCursor::MarkKeysInRangeOnce(std::span<const uint8_t> low, std::span<const uint8_t> high,
                                       TRecordBitmap& bitmap) {
  const size_t k = KeyLength();
  try {
    // The padded keys are temporaries that live until the call returns, which is long enough for
    // the spans the walk takes of them.
    MarkKeysWalk(Padded(low, k), Padded(high, k), bitmap);
    return true;
  } catch (const TRestart&) {
    return false;
  }
}

// Read from the root page's own count, so no leaf is visited; a negative count on a damaged page
// is taken as 0.
uint32_t TIndexCursor::IndexKeyCount() {
  return Retry([&]() -> uint32_t {
    const int32_t root = tree_.RootPage();
    if (root == 0) return 0;
    TPin pin = Pin(root);
    return static_cast<uint32_t>(std::clamp<int64_t>(pin->KeyCount(), 0, UINT32_MAX));
  });
}

bool TIndexCursor::UsesLanguageDriver() { return tree_.KeyLayout().UsesLanguageDriver(); }

}  // namespace kelmar
