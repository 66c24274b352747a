// The page cache of TIndexFile: one list of page objects per index slot, most
// recently used first, with an offset map for the lookups.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "byte_order.h"
#include "errors.h"
#include "index_file.h"

namespace kelmar {

namespace {

constexpr size_t kImageCountAt = 1;
constexpr size_t kImagePreviousAt = 3;
constexpr size_t kImageNextAt = 7;
constexpr size_t kKeptRunBytes = 16 * kPageImageSize;

}  // namespace

void TIndexFile::FailCorrupt() const { Fail(errIndexBuffersCorrupt); }

size_t TIndexFile::CachedPageCount(int slot) const {
  if (slot < 0 || slot >= kIndexSlotCount) return 0;
  return caches_[static_cast<size_t>(slot)].Pages.size();
}

bool TIndexFile::HasDirtyPages() const {
  for (const TPageCache& cache : caches_)
    for (const TPage& page : cache.Pages)
      if (page.Dirty && page.Offset != 0) return true;
  return false;
}

void TIndexFile::MoveToFront(TPageCache& cache, TPage& page) {
  auto it = cache.ByOffset.find(page.Offset);
  if (page.Offset != 0 && it != cache.ByOffset.end()) {
    cache.Pages.splice(cache.Pages.begin(), cache.Pages, it->second);
    return;
  }
  for (auto at = cache.Pages.begin(); at != cache.Pages.end(); ++at) {
    if (&*at == &page) {
      cache.Pages.splice(cache.Pages.begin(), cache.Pages, at);
      return;
    }
  }
}

void TIndexFile::Pin(TPage& page) {
  if (page.Pins >= kMaxPagePins) FailCorrupt();
  ++page.Pins;
}

void TIndexFile::ReleasePage(TPage* page) {
  if (page != nullptr && page->Pins > 0) --page->Pins;
}

// A page object at the front of the list, holding no page: a new one while
// the list is below its capacity, else the least recently used object that is
// neither dirty nor pinned. Outside a batch a dirty one is written to make
// room; inside a batch the list grows instead.
TPage& TIndexFile::ObtainPageObject(TPageCache& cache) {
  if (cache.Pages.size() < cache.Capacity) {
    cache.Pages.emplace_front();
    return cache.Pages.front();
  }
  for (;;) {
    for (auto it = cache.Pages.rbegin(); it != cache.Pages.rend(); ++it) {
      TPage& page = *it;
      if (page.Dirty || page.Pins != 0) continue;
      if (page.Offset != 0) {
        if (auto entry = cache.ByOffset.extract(page.Offset)) cache.Spare = std::move(entry);
      }
      if (&page == cursorPage_) ForgetCursorPage();
      page.Forget(page.Format());
      cache.Pages.splice(cache.Pages.begin(), cache.Pages, std::next(it).base());
      return cache.Pages.front();
    }
    TPage* victim = nullptr;
    if (!batchOpen_) {
      for (auto it = cache.Pages.rbegin(); it != cache.Pages.rend(); ++it) {
        if (it->Dirty && it->Pins == 0) {
          victim = &*it;
          break;
        }
      }
    }
    if (victim == nullptr) {
      if (!batchOpen_) FailCorrupt();
      cache.Capacity += kPageCacheGrowth;
      cache.Pages.emplace_front();
      return cache.Pages.front();
    }
    TPage* one[] = {victim};
    WritePages(one);
  }
}

// The object must be the front of the list, where ObtainPageObject puts it.
void TIndexFile::AssignPage(TPageCache& cache, TPage& page, int32_t offset) {
  page.Offset = offset;
  page.Slot = current_;
  if (!cache.Spare) {
    cache.ByOffset[offset] = cache.Pages.begin();
    return;
  }
  cache.Spare.key() = offset;
  cache.Spare.mapped() = cache.Pages.begin();
  auto placed = cache.ByOffset.insert(std::move(cache.Spare));
  if (!placed.inserted) {
    placed.position->second = cache.Pages.begin();
    cache.Spare = std::move(placed.node);
  }
}

// Reads, unscrambles and unpacks the page the object was given. A fresh page
// (taken from a free list) keeps only its header: it must have no entries.
// Where the stored bytes are kept unscrambled they are the image: the page is
// read into them, and a leaf then searched where its entries lie.
void TIndexFile::ReadPage(TPage& page, bool fresh) {
  const bool keep = KeepsStoredPages();
  const bool inStored = keep && !encrypted_;
  // Not zero-filled first: ReadImage fills every byte.
  std::array<uint8_t, kPageImageSize> own;
  if (inStored) page.Stored.resize(kPageImageSize);
  const std::span<uint8_t, kPageImageSize> image(inStored ? page.Stored.data() : own.data(), kPageImageSize);
  const bool complete = ReadImage(page.Offset, image, keep && !inStored ? &page.Stored : nullptr);
  const TPageFormat format = page.Format();
  if (fresh) {
    if (GetU16(image.data() + kImageCountAt) != 0 || image[0] > ptRootLeaf) FailCorrupt();
    page.Reset(format);
    page.Type = image[0];
    page.Previous = GetI32(image.data() + kImagePreviousAt);
    page.Next = GetI32(image.data() + kImageNextAt);
    page.Freed = true;
  } else if (!inStored || !ReadEntriesInPlace(image, format, page, FileName())) {
    UnpackPageInto(image, format, page, FileName());
  }
  page.StoredKnown = keep && complete;
}

bool TIndexFile::ReadImage(int32_t offset, std::span<uint8_t, kPageImageSize> image, std::vector<uint8_t>* stored) {
  SeekFile(offset, 0);
  // A short read (allowed only where the file ends) is completed with zeros.
  const uint32_t got = ReadBytes(image.data(), kPageImageSize, Exclusive() || batchOpen_);
  std::memset(image.data() + got, 0, kPageImageSize - got);
  ++counters_.PagesRead;
  if (stored) stored->assign(image.begin(), image.end());
  if (encrypted_) UnscramblePageImage(image);
  return got == kPageImageSize;
}

// Run before a page is read from the file: whether another program changed
// the files, in which case every cached page is forgotten.
bool TIndexFile::MissFindsChanges() {
  if (strictChangeDetection_ || modifying_ || !OnBeginRead || !OnBeginRead()) return false;
  // The caches are stale; make sure of it whatever the hook did.
  InvalidatePages();
  return true;
}

const TPage* TIndexFile::ReadLeafOnce(int32_t offset, TLeafView& view, bool& ok) {
  ok = true;
  if (offset < static_cast<int32_t>(kIndexHeaderSize) || offset % static_cast<int32_t>(kIndexPageSize) != 0 ||
      offset >= endOfFile_) {
    FailCorrupt();
  }
  const TPageFormat format = CurrentPageFormat();
  TPageCache& cache = CacheOf(current_);
  if (auto it = cache.ByOffset.find(offset); it != cache.ByOffset.end() && it->second->Format() == format) {
    ++counters_.CacheHits;
    TPage& page = *it->second;
    if (page.Empty() || !page.IsLeaf()) FailCorrupt();
    Pin(page);
    view.Show(page);
    return &page;
  }
  ++counters_.CacheMisses;
  if (MissFindsChanges()) {
    ok = false;
    return nullptr;
  }
  ReadImage(offset, view.Image());
  view.DecodeImage(format, FileName());
  return nullptr;
}

TPage* TIndexFile::GetPage(int32_t offset, bool fresh, bool& ok) {
  ok = true;
  if (offset == 0) return nullptr;
  const TPageFormat format = CurrentPageFormat();
  TPageCache& cache = CacheOf(current_);
  // Only an allocation appends: a reference to the end of the file met on a
  // walk is damage like any other reference beyond it.
  if (offset == endOfFile_ && allocating_) {
    if (int64_t{offset} > kMaxIndexFileOffset) Fail(errDataFileFull);
    TPage* page;
    auto stale = cache.ByOffset.find(offset);
    if (stale != cache.ByOffset.end()) {
      // Left from before the header was re-read with a shorter file.
      page = &*stale->second;
      if (page->Pins != 0) FailCorrupt();
      page->Forget(format);
      page->Offset = offset;
      MoveToFront(cache, *page);
    } else {
      page = &ObtainPageObject(cache);
      page->Reset(format);
      AssignPage(cache, *page, offset);
    }
    Pin(*page);
    MarkDirty(page);  // its bytes exist only here until written
    endOfFile_ += static_cast<int32_t>(kIndexPageSize);
    modified_ = true;
    return page;
  }
  if (offset < static_cast<int32_t>(kIndexHeaderSize) || offset % static_cast<int32_t>(kIndexPageSize) != 0 ||
      offset >= endOfFile_) {
    FailCorrupt();
  }
  auto it = cache.ByOffset.find(offset);
  if (it != cache.ByOffset.end() && it->second->Format() != format) {
    // Cached under a definition the header no longer has: read it again.
    TPage& stale = *it->second;
    if (stale.Dirty || stale.Pins != 0) FailCorrupt();
    cache.ByOffset.erase(it);
    if (&stale == cursorPage_) ForgetCursorPage();
    stale.Forget(format);
    it = cache.ByOffset.end();
  }
  if (it != cache.ByOffset.end()) {
    ++counters_.CacheHits;
    TPage* page = &*it->second;
    Pin(*page);
    cache.Pages.splice(cache.Pages.begin(), cache.Pages, it->second);
    return page;
  }
  ++counters_.CacheMisses;
  if (MissFindsChanges()) {
    ok = false;
    return nullptr;
  }
  TPage& page = ObtainPageObject(cache);
  page.Reset(format);
  page.Offset = offset;
  try {
    ReadPage(page, fresh);
  } catch (...) {
    page.Forget(format);
    throw;
  }
  AssignPage(cache, page, offset);
  Pin(page);
  return &page;
}

void TIndexFile::WritePages(std::span<TPage*> pages) {
  std::sort(pages.begin(), pages.end(), [](const TPage* a, const TPage* b) { return a->Offset < b->Offset; });
  const bool keep = KeepsStoredPages();
  size_t first = 0;
  while (first < pages.size()) {
    size_t last = first + 1;
    while (last < pages.size() &&
           int64_t{pages[last]->Offset} == int64_t{pages[last - 1]->Offset} + int64_t{kIndexPageSize}) {
      ++last;
    }
    // Not zero-filled here: PackPage writes every byte of each image.
    const size_t bytes = (last - first) * kPageImageSize;
    // Runs of a few pages, what a change writes, reuse one kept buffer.
    std::unique_ptr<uint8_t[]> large;
    uint8_t* run = writeRun_.get();
    // A lone page, what most changes write, is packed into a buffer that
    // then becomes its stored image without a copy.
    const bool lone = keep && last - first == 1;
    if (lone) {
      spareImage_.resize(kPageImageSize);
      run = spareImage_.data();
    } else if (bytes > kKeptRunBytes) {
      large = std::make_unique_for_overwrite<uint8_t[]>(bytes);
      run = large.get();
    } else if (!run) {
      writeRun_ = std::make_unique_for_overwrite<uint8_t[]>(kKeptRunBytes);
      run = writeRun_.get();
    }
    auto imageOf = [&](size_t i) { return run + (i - first) * kPageImageSize; };
    for (size_t i = first; i < last; ++i) {
      std::span<uint8_t, kPageImageSize> image(imageOf(i), kPageImageSize);
      // The stored image of an unscrambled page gives the entries it kept.
      const bool over = pages[i]->StoredKnown && !encrypted_;
      PackPage(*pages[i], image, FileName(), over ? pages[i]->Stored.data() : nullptr);
      if (encrypted_) ScramblePageImage(image);
    }
    // A page marked changed whose image is what the file holds needs no
    // write: such pages at the ends of the run are left out.
    auto unchanged = [&](size_t i) {
      return pages[i]->StoredKnown && std::memcmp(imageOf(i), pages[i]->Stored.data(), kPageImageSize) == 0;
    };
    size_t from = first, to = last;
    while (from < to && unchanged(from)) ++from;
    while (to > from && unchanged(to - 1)) --to;
    if (from < to) {
      for (size_t i = from; i < to; ++i) {
        if (pages[i]->StoredKnown) {
          if (keep) {
            // The stored image is replaced below: the undo may take it
            // whole, once no entry is read from it in place.
            pages[i]->Expand();
            KeepKnownBuffer(static_cast<uint32_t>(pages[i]->Offset), pages[i]->Stored);
          } else {
            KeepKnownBytes(static_cast<uint32_t>(pages[i]->Offset), pages[i]->Stored);
          }
        }
        pages[i]->StoredKnown = false;
      }
      SeekFile(pages[from]->Offset, 0);
      WriteBytes(imageOf(from), static_cast<uint32_t>((to - from) * kPageImageSize));
      counters_.PagesWritten += to - from;
      pagesWritten_ = true;
      if (keep) {
        for (size_t i = from; i < to; ++i) {
          pages[i]->Expand();  // its entries may lie in the bytes replaced here
          if (lone) {
            pages[i]->Stored.swap(spareImage_);
          } else {
            pages[i]->Stored.assign(imageOf(i), imageOf(i) + kPageImageSize);
          }
          pages[i]->StoredKnown = true;
        }
      }
    }
    for (size_t i = first; i < last; ++i) {
      pages[i]->Dirty = false;
      pages[i]->MarkImaged();
    }
    first = last;
  }
}

void TIndexFile::MarkDirty(TPage* page) { dirtyPages_.Mark(page); }

bool TIndexFile::FlushPages() {
  dirtyPages_.Compact();
  if (dirtyPages_.Empty()) return false;
  std::vector<TPage*> dirty(dirtyPages_.begin(), dirtyPages_.end());
  WritePages(dirty);
  dirtyPages_.DropClean();
  return true;
}

void TIndexFile::DropPages() {
  dirtyPages_.Clear();
  for (TPageCache& cache : caches_) {
    cache.ByOffset.clear();
    cache.Pages.clear();
  }
  ForgetCursorPage();
  TrimPageCaches();
}

void TIndexFile::InvalidatePages() {
  dirtyPages_.Clear();
  for (TPageCache& cache : caches_) {
    cache.ByOffset.clear();
    for (TPage& page : cache.Pages) page.Forget(page.Format());
  }
  ForgetCursorPage();
}

void TIndexFile::UnpinPages() {
  for (TPageCache& cache : caches_)
    for (TPage& page : cache.Pages) page.Pins = 0;
}

void TIndexFile::TrimPageCaches() {
  // Only clean pages are freed: none may stay listed.
  dirtyPages_.DropClean();
  for (TPageCache& cache : caches_) {
    // Least recently used first; a dirty or pinned object stays, or its page
    // would be lost or pulled from under its user.
    auto it = cache.Pages.end();
    while (cache.Pages.size() > kPageCacheCapacity && it != cache.Pages.begin()) {
      --it;
      if (it->Dirty || it->Pins != 0) continue;
      if (it->Offset != 0) cache.ByOffset.erase(it->Offset);
      if (&*it == cursorPage_) ForgetCursorPage();
      it = cache.Pages.erase(it);
    }
    cache.Capacity = kPageCacheCapacity;
  }
}

TPage* TIndexFile::AllocatePage() {
  TModifyingScope modifying(*this);

  TIndexDescriptor& slot = slots_[static_cast<size_t>(current_)];
  bool ok = true;
  TPage* page;
  if (slot.FreePageList != 0) {
    page = GetPage(slot.FreePageList, true, ok);
    // A free page that is in use, or still holds entries: the free list runs
    // into a tree.
    if (page->Pins > 1 || (!page->Freed && !page->Empty())) {
      ReleasePage(page);
      FailCorrupt();
    }
    slot.FreePageList = page->Next;
  } else {
    allocating_ = true;
    try {
      page = GetPage(endOfFile_, false, ok);
    } catch (...) {
      allocating_ = false;
      throw;
    }
    allocating_ = false;
  }
  page->Reset(CurrentPageFormat());
  page->Type = ptRootInterior;
  MarkDirty(page);
  page->Parent = 0;
  page->Position = 0;
  page->SearchPosition = 0;
  modified_ = true;
  return page;
}

void TIndexFile::FreePage(TPage* page) {
  if (page == nullptr) return;
  if (page->Freed) FailCorrupt();
  TIndexDescriptor& slot = slots_[static_cast<size_t>(page->Slot)];
  page->Clear();
  page->Next = slot.FreePageList;
  page->Freed = true;
  MarkDirty(page);
  slot.FreePageList = page->Offset;
  modified_ = true;
}

}  // namespace kelmar
