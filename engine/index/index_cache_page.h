// TPage: one page of an index as the index file's page cache holds it.
//
// A TPage is a TIndexPage (header fields and unpacked entries) plus what the
// cache and the tree walks need: the file offset it holds, whether it differs
// from the disk image, how many users have it pinned, and the positions the
// last walk left in it. Page objects live in the cache lists of TIndexFile and
// are never owned by their users: a user pins a page with GetPage and unpins
// it with ReleasePage, and a pinned page object is never reassigned.
//
// Positions are 1-based entry numbers, 0 meaning "before the first entry".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index_page.h"

namespace kelmar {

inline constexpr uint8_t kMaxPagePins = 64;

class TPage : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;

  int32_t Offset = 0;  // 0: the object holds no page
  // The page through which the current walk reached this one; memory only.
  int32_t Parent = 0;
  bool Dirty = false;
  uint8_t Pins = 0;
  // Entry chosen by the last update or lookup walk, and the cursor's entry.
  size_t Position = 0;
  // Entry reached by the last search or cursor move; the cursor copies it
  // into Position when it commits a move.
  size_t SearchPosition = 0;
  // The index slot whose cache list holds the object.
  int Slot = 0;
  // The page's bytes in the file (scrambled as stored) as last read or
  // written; kept on shared tables only, for the undo of a failed change.
  // Unscrambled, a leaf may read its entries from it (ReadEntriesInPlace):
  // the page is expanded before these bytes are replaced.
  std::vector<uint8_t> Stored;
  bool StoredKnown = false;

  // Forgets the page: no offset, no entries, clean, unpinned.
  void Forget(const TPageFormat& format) {
    Reset(format);
    Offset = 0;
    Parent = 0;
    Dirty = false;
    Pins = 0;
    Position = 0;
    SearchPosition = 0;
    StoredKnown = false;
  }
};

// Diagnostic counters of the page cache, reset when the file opens or closes.
struct TPageCacheCounters {
  uint64_t CacheHits = 0;
  uint64_t CacheMisses = 0;
  uint64_t PagesRead = 0;
  uint64_t PagesWritten = 0;
};

}  // namespace kelmar
