// TIndexFile: the index file of a table (".IDX"), which holds all of the
// table's indexes and its count of active records.
//
// File layout: a 4096-byte header at offset 0, then 4096-byte pages at offsets
// 4096 * k (k >= 1); a new file is exactly one header long. Header:
//
//   offset  width     content
//   0       4         change counter, incremented by every header write
//   4       4         unused, zero
//   8       1         format version, always 3
//   9       4         end-of-file offset: where the next new page goes
//   13      1         number of secondary indexes, 0..30
//   14      33 * 120  index descriptors; slot i at 14 + 120 * i
//   3974    4         record count (active records of the table)
//   3978    1         no-primary-index flag
//   3979    1         header-modified flag, written as held, ignored on reading
//   3980    116       unused, zero
//
// Slot 0 is the primary index, slots 1..n the n secondary indexes without
// gaps, slot 31 the system index "Sys Deleted" (key length 5, no fields);
// slot 32 is never used. With the table encrypted, the header image passes
// through the scrambler with the data seeds right after reading and right
// before writing, starting afresh for each transfer.
//
// The index layer knows nothing of data-file descriptors: the data file hands
// it the type, subtype, physical size and record offset of every field
// (SetFieldInfo) and the table's language (SetLanguage).
//
// Trees. Every index is a B+tree of 4096-byte pages (index_page.h). Each
// interior entry carries the first key of its child's subtree and the number
// of leaf entries below it; every level is a doubly linked list in key order.
// The operations keep these exact after every insertion and deletion: an
// interior entry's count is its child's key count, its key the child's first
// key. A page that falls below half its capacity (a compressed leaf: once
// empty) merges with or borrows from a sibling under the same parent; a root
// left with one child hands the root to it. Freed pages go onto a free list
// per slot and are reused first.
//
// Page cache. One list per slot, most recently used first, at most 31 page
// objects (growing by 64 inside a batch instead of writing). A walk pins the
// pages it holds; a pinned object is never reassigned, a page is pinned at
// most 64 times. A cache miss first runs OnBeginRead (unless strict change
// detection is on, when the caller checked at the start of its operation);
// when that reports that another program changed the files, GetPage
// invalidates every cached page, answers ok = false, and the caller releases what it
// holds and starts again from the (re-read) root. The tree operations here
// do so themselves; a walk that restarts 64 times in a row fails with 8965.
//
// Changes assume the caller holds the table's write lock (or the file is
// exclusive): once an operation starts changing pages it reads further pages
// without a change check, which could only throw away half-made changes.
//
// Damage. Every page reference (roots, children, links, free lists) must be
// on the page grid inside [4096, end of file); a walk is at most 64 levels
// deep and never meets a page twice; an interior page must have entries and
// its counts must agree with its children. Anything else raises 8965 before
// a page is changed where it can be seen first, and no damage makes the
// engine read or write outside a page.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dirty_list.h"
#include "file_handler.h"
#include "index_cache_page.h"
#include "index_descriptor.h"
#include "index_key.h"

namespace kelmar {

inline constexpr uint32_t kIndexPageSize = 4096;
inline constexpr uint32_t kIndexHeaderSize = 4096;
inline constexpr uint8_t kIndexFileVersion = 3;
inline constexpr int kIndexSlotCount = 33;
inline constexpr int kPrimaryIndexSlot = 0;
inline constexpr int kMaxSecondaryIndexes = 30;
inline constexpr int kSystemIndexSlot = 31;
inline constexpr uint16_t kSystemIndexKeyLength = 5;
inline constexpr const char* kSystemIndexName = "Sys Deleted";
// A program-side index number meaning physical record order.
inline constexpr uint8_t kNoIndex = 255;
// Page objects per slot outside batches, and the growth step inside one.
inline constexpr size_t kPageCacheCapacity = 31;
inline constexpr size_t kPageCacheGrowth = 64;
// No page is appended at an end-of-file offset above this (9479).
inline constexpr int64_t kMaxIndexFileOffset = 2000000000;
// Deepest tree a walk follows; deeper means a cycle or damage (8965).
inline constexpr int kMaxTreeDepth = 64;
// Restarts one walk takes before it gives up (8965).
inline constexpr int kMaxWalkRestarts = 64;

// name trimmed of blanks, any extension after the last "/" removed, extension
// appended (".DAT", ".IDX", ...). A dot in a folder name is not an extension.
std::string ForceFileExtension(std::string_view name, std::string_view extension);

// The name an error gives for an index: "Primary" for slot 0, else its name.
std::string IndexDisplayName(int slot, const TIndexDescriptor& descriptor);

// What an index file header says of the table's indexes, for rebuilding a
// damaged file: Indexes[0] is the primary index (without fields when the
// table has none), then the secondary indexes in slot order.
struct TIndexHeaderSummary {
  std::vector<TIndexDescriptor> Indexes;
  int32_t RecordCount = 0;
};

class TIndexFile : public TFileHandler {
 public:
  // Decodes a header image (not scrambled) as ReadHeader does; nothing when
  // it is no header this engine reads: shorter than 4096 bytes, another
  // version, more than 30 secondary indexes or an index of more than 16
  // fields. The trees the descriptors point to are not looked at.
  static std::optional<TIndexHeaderSummary> SummarizeHeader(std::span<const uint8_t> image);

  // Without a context: the default one (TFileHandler).
  TIndexFile();
  explicit TIndexFile(const TFileContext& context);
  ~TIndexFile() override;

  std::string NormalizeFileName(std::string_view requested) override;
  // Reads and checks the header: version (12035), a file shorter than its
  // header or than its end-of-file offset, or counts no index file can hold
  // (8965). Left closed on failure.
  void OpenFile() override;
  void CloseFile() override;
  // Creates the file and writes the header of an empty index file: version 3,
  // end of file 4096, the system index in slot 31, counter 0, modified flag 1.
  void CreateNewFile() override;

  // Only while closed (10031).
  void SetEncrypted(bool value);
  bool Encrypted() const { return encrypted_; }

  // The table's fields, entry i for field i + 1.
  void SetFieldInfo(std::vector<TIndexFieldInfo> fields);
  const std::vector<TIndexFieldInfo>& FieldInfo() const { return fields_; }
  // The table's language driver (0: none) and collation table (only entries
  // 0 and 255 matter: they fill string segments of partial keys).
  void SetLanguage(int languageId, int sortId, const std::array<uint8_t, 256>& collation);
  void SetLanguage(int languageId, int sortId);

  // --- Hooks and switches the data file sets ----------------------------

  // The table's BeginRead: runs on a page cache miss (not with strict change
  // detection) and answers whether another program's changes were found.
  std::function<bool()> OnBeginRead;
  void SetStrictChangeDetection(bool value) { strictChangeDetection_ = value; }
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  // Inside a batch the caches grow instead of writing pages by replacement,
  // and short page reads are accepted.
  void SetBatchOpen(bool value) { batchOpen_ = value; }
  bool BatchOpen() const { return batchOpen_; }

  // 4096 bytes at offset 0; clears the modified flag.
  void ReadHeader();
  // When modified or forced: counter + 1, 4096 bytes at offset 0, flag cleared.
  void WriteHeader(bool force);
  // Compares the stored counter with the cached one; takes the stored header
  // and answers true when they differ.
  bool HeaderChanged();
  void MarkHeaderModified() { modified_ = true; }
  bool HeaderModified() const { return modified_; }
  // Pages reached the file since the header was last read or written.
  bool PagesWrittenSinceHeader() const { return pagesWritten_; }

  int32_t ChangeCounter() const { return changeCounter_; }
  uint8_t Version() const { return version_; }
  int32_t EndOfFile() const { return endOfFile_; }
  int GetIndexCount() const { return secondaryCount_; }
  bool GetNoPrimaryIndex() const { return noPrimaryIndex_; }
  int32_t RecordCount() const { return recordCount_; }
  void AddRecordCount();
  void SubtractRecordCount();

  // Slots 0..32; anything else raises 9487.
  const TIndexDescriptor& GetDescriptor(int slot) const;
  // The 16 field numbers of slot n, unused ones 0.
  std::array<uint16_t, kMaxIndexFields> GetFieldNumbers(int slot) const;
  int GetIndexFieldCount(int slot) const;
  // The primary index is always unique.
  bool IsUniqueIndex(int slot) const;

  // --- Current index -------------------------------------------------------

  // 0..31, or kNoIndex for physical order (also 0 while the table has no
  // primary index). Other numbers raise 9487.
  void SelectIndex(int n);
  // When name differs (ignoring case) from the current index's, the primary
  // index becomes current; then the first secondary index of that name, if
  // any. An unknown name leaves the primary index current.
  void SelectIndexByName(std::string_view name);
  int CurrentIndex() const { return current_; }
  // Physical order: no tree is current.
  bool PhysicalOrder() const { return current_ == kNoIndex || (current_ == 0 && noPrimaryIndex_); }
  // The key layout of the current index, built from its descriptor, the
  // field info and the language. 9487 in physical order or for an undefined
  // slot; 8965 when the descriptor does not fit the fields (damage).
  const TKeyLayout& CurrentLayout() {
    // Asked for by every key comparison of the cursor: the built layout is
    // returned in line.
    if (current_ >= 0 && current_ < kIndexSlotCount && layoutValid_[static_cast<size_t>(current_)])
      return layouts_[static_cast<size_t>(current_)];
    return BuildCurrentLayout();
  }
  uint16_t CurrentKeyLength() { return CurrentLayout().KeyLength; }
  // The key of the current index for a record buffer (the system index
  // cannot build one this way: use BuildSystemKey). key holds at least K
  // bytes; the record must hold every field of the key (else 8962).
  void BuildKeyFromRecord(std::span<const uint8_t> record, std::span<uint8_t> key);

  // --- Keys of the current index ---------------------------------------
  // Keys are K bytes (K the current key length; longer spans are cut).

  // Adds key with its record number. A key equal to one present is refused
  // in a unique index (9729), a file that cannot take the pages the splits
  // may need with 9479; nothing is changed then.
  void InsertKey(std::span<const uint8_t> key, uint32_t recordNumber);
  // 8708 naming the index when key is absent; nothing changed then.
  void DeleteKey(std::span<const uint8_t> key);
  // 8708 when oldKey is absent, else DeleteKey(oldKey), InsertKey(newKey).
  void ReplaceKey(std::span<const uint8_t> oldKey, std::span<const uint8_t> newKey, uint32_t recordNumber);
  bool KeyExists(std::span<const uint8_t> key);
  // For the primary index or a unique index: 9729 naming the index when key
  // exists. Record operations call it for every index before changing any.
  void CheckDuplicateKey(std::span<const uint8_t> key);

  // --- Index definitions (exclusive file, else 10253) -------------------
  // Each one is checked completely before the header changes, and marks the
  // header modified; it reaches the disk with the next WriteHeader.

  // 9993 when slot 0 has a key length; 9487 above 16 fields. Without fields
  // the no-primary-index flag is set and slot 0 cleared. Field numbers must
  // name fields (9985) that are not BLOBs (12292).
  void DefinePrimaryIndex(const TIndexDescriptor& descriptor);
  // Appends to slot n + 1: 9487 with 30 secondary indexes or above 16
  // fields; 10010 empty name, 10022 name not starting with a letter, 10027
  // name taken (ignoring case, blanks trimmed); 9985, 12292 as above.
  // The slot's free-page list stays, so pages parked there are reused.
  void AddSecondaryIndex(const TIndexDescriptor& descriptor);
  // The earlier entry point of table creation: slot 0 defines the primary
  // index, slot n + 1 adds a secondary one; any other slot is 9487.
  void CreateIndex(int slot, const TIndexDescriptor& descriptor);
  // Slot n takes the descriptor's name, key length, options and fields; its
  // root becomes 0 and its free-page list stays.
  void RedefineIndex(int slot, const TIndexDescriptor& descriptor);
  // Only the name and the field numbers.
  void UpdateIndexNameAndFields(int slot, const TIndexDescriptor& descriptor);
  // Removes the current index: its pages go onto its slot's free list. The
  // primary index leaves the no-primary-index flag set. With removeSlot a
  // secondary index's descriptor is parked in slot n (its free list waiting
  // for the next AddSecondaryIndex) and slots b+1..n move down one; without,
  // the descriptor is cleared but for its free list. The primary index (or
  // physical order) is current afterwards. Flushes and drops the caches.
  void DropIndex(bool removeSlot);

  // --- Page cache -------------------------------------------------------
  // Used by the tree operations and the cursor; pages are of the current
  // index's slot.

  // Pins and returns the page at offset (nullptr for 0); an offset off the
  // page grid or outside [4096, end of file) is damage (8965). Pages are
  // appended only by AllocatePage (9479 beyond 2,000,000,000). ok = false: another
  // program's changes were found, nothing was returned, restart the walk.
  // fresh: the page comes from a free list; its entries are not read.
  TPage* GetPage(int32_t offset, bool fresh, bool& ok);
  // For a pass that reads each leaf of a chain once: a leaf the cache holds
  // is pinned, shown in view and returned; any other is read into view
  // (nullptr returned) without taking a place in the cache, so that the pass
  // leaves the cached pages of the tree where they were. Offsets, the change
  // check of a miss and ok are those of GetPage; a page that is no leaf with
  // entries raises 8965.
  const TPage* ReadLeafOnce(int32_t offset, TLeafView& view, bool& ok);
  // Unpins (never below 0); nullptr is ignored.
  void ReleasePage(TPage* page);
  // A page of the current slot: its free list's head, else a new page at the
  // end of the file. Type root interior, no entries, no links, dirty, pinned.
  TPage* AllocatePage();
  // Puts the page onto the current slot's free list; it keeps its type and
  // previous link and is written with no entries.
  void FreePage(TPage* page);
  // Writes every dirty page, runs of consecutive offsets with one write
  // each; answers whether anything was written. Pins do not hold a page
  // back: pinning keeps the object, not the bytes, from changing hands.
  bool FlushPages();
  // Frees every page object (dirty ones are lost) and trims the caches.
  void DropPages();
  // Every page object forgets its page (dirty ones are lost): clean, unpinned.
  void InvalidatePages();
  void UnpinPages();
  // Back to 31 page objects per slot; only clean, unpinned objects go.
  void TrimPageCaches();
  const TPageCacheCounters& Counters() const { return counters_; }
  void ResetCounters() { counters_ = TPageCacheCounters{}; }
  size_t CachedPageCount(int slot) const;
  bool HasDirtyPages() const;
  // Every page is made dirty here, so that writing back looks at those
  // alone, not at every cached page.
  void MarkDirty(TPage* page);

 private:
  struct TPageCache {
    std::list<TPage> Pages;  // most recently used first
    std::unordered_map<int32_t, std::list<TPage>::iterator> ByOffset;
    // The map entry of the page object last given up, for the next page
    // read: a miss then allocates and frees nothing.
    std::unordered_map<int32_t, std::list<TPage>::iterator>::node_type Spare;
    size_t Capacity = kPageCacheCapacity;
  };

  // Marks an operation that changes pages, for as long as it lives.
  class TModifyingScope {
   public:
    explicit TModifyingScope(TIndexFile& file) : file_(file), was_(file.modifying_) { file.modifying_ = true; }
    ~TModifyingScope() { file_.modifying_ = was_; }
    TModifyingScope(const TModifyingScope&) = delete;
    TModifyingScope& operator=(const TModifyingScope&) = delete;

   private:
    TIndexFile& file_;
    bool was_;
  };

  // The pages one operation holds pinned, released together.
  class TPinSet {
   public:
    explicit TPinSet(TIndexFile& file) : file_(file) {}
    ~TPinSet() { ReleaseAll(); }
    TPinSet(const TPinSet&) = delete;
    TPinSet& operator=(const TPinSet&) = delete;
    TPage* Add(TPage* page) {
      if (page == nullptr) return page;
      // A walk holds a few pages: those go in place, without an allocation.
      if (held_ < near_.size())
        near_[held_++] = page;
      else
        more_.push_back(page);
      return page;
    }
    void ReleaseAll() {
      for (size_t i = 0; i < held_; ++i) file_.ReleasePage(near_[i]);
      for (TPage* page : more_) file_.ReleasePage(page);
      held_ = 0;
      more_.clear();
    }

   private:
    TIndexFile& file_;
    std::array<TPage*, 8> near_{};
    size_t held_ = 0;
    std::vector<TPage*> more_;
  };

  // Tree operations (index_tree.cpp).
  struct TPathStep {
    TPage* Page;
    // The entry chosen (0-based). At an interior page a key below every
    // entry enters entry 0 and sets Below.
    size_t Entry;
    bool Below;
  };
  // A walk's steps, root first. A descent goes at most kMaxTreeDepth deep,
  // so they sit in place, without an allocation per walk; only the steps
  // pushed are ever read.
  class TPath {
   public:
    void push_back(const TPathStep& step) { steps_[size_++] = step; }
    void clear() { size_ = 0; }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    TPathStep& operator[](size_t i) { return steps_[i]; }
    const TPathStep& operator[](size_t i) const { return steps_[i]; }
    TPathStep& back() { return steps_[size_ - 1]; }
    const TPathStep& back() const { return steps_[size_ - 1]; }
    const TPathStep* begin() const { return steps_; }
    const TPathStep* end() const { return steps_ + size_; }

   private:
    TPathStep steps_[kMaxTreeDepth];
    size_t size_ = 0;
  };
  template <class TAction>
  auto WalkToLeaf(std::span<const uint8_t> key, TAction&& action);
  // Root to leaf for key, pinning the path (empty for an empty index);
  // false when a restart is due.
  bool Descend(std::span<const uint8_t> key, TPath& path, TPinSet& pins);
  TPage* ModifyPage(int32_t offset, TPinSet& pins);
  TPage* ModifySibling(int32_t offset, const TPage& of, TPinSet& pins);
  void SetSeparator(TPath& path, size_t level, std::span<const uint8_t> key);
  void CheckRoomForSplits(const TPath& path, size_t keyLength);
  void SplitUpward(TPath& path, size_t level, TPinSet& pins);
  void Rebalance(TPath& path, size_t level, TPinSet& pins);
  void RemoveEmptyPage(TPath& path, size_t level, TPinSet& pins);
  void CollapseRoot(TPage* root, TPinSet& pins);
  void LinkAround(const TPage& page, TPinSet& pins);
  size_t PageCapacity(const TPage& page) const;
  bool IsShort(const TPage& page) const;
  int32_t& CurrentRoot();
  std::span<const uint8_t> KeyPart(std::span<const uint8_t> key);
  std::vector<int32_t> CollectTreePages(int32_t root);
  [[noreturn]] void FailIndex(uint16_t code) const;
  [[noreturn]] void FailCorrupt() const;

  // Page cache (index_page_cache.cpp).
  TPageCache& CacheOf(int slot) { return caches_[static_cast<size_t>(slot)]; }
  TPage& ObtainPageObject(TPageCache& cache);
  void AssignPage(TPageCache& cache, TPage& page, int32_t offset);
  void MoveToFront(TPageCache& cache, TPage& page);
  void Pin(TPage& page);
  void ReadPage(TPage& page, bool fresh);
  // The page at offset into image, unscrambled; stored, when given, takes
  // the bytes as the file holds them. Answers whether the page was whole.
  bool ReadImage(int32_t offset, std::span<uint8_t, kPageImageSize> image, std::vector<uint8_t>* stored = nullptr);
  bool MissFindsChanges();
  void WritePages(std::span<TPage*> pages);
  void ForgetCursorPage() { cursorPage_ = nullptr; }
  // Pages keep their stored images where a change may have to be undone.
  bool KeepsStoredPages() const { return !Exclusive() && !InMemory() && !ReadOnly(); }
  // Every page met is checked against it: kept with the built layout.
  TPageFormat CurrentPageFormat() {
    CurrentLayout();
    return formats_[static_cast<size_t>(current_)];
  }
  int CacheSlot() const;

  // Definitions (index_definition.cpp).
  void RequireExclusive() const;
  void CheckIndexFields(const TIndexDescriptor& descriptor, bool primary, const std::string& name) const;
  void CopyDefinition(TIndexDescriptor& target, const TIndexDescriptor& source, bool primary) const;
  bool SameIndexName(std::string_view a, std::string_view b) const;
  // Every slot's layout is built again when next asked for.
  void InvalidateLayout() { layoutValid_.reset(); }
  const TKeyLayout& BuildCurrentLayout();

  void ResetHeader();
  void DecodeHeader(const uint8_t* image);
  // Takes a header image as the file holds it (scrambled on an encrypted table).
  void AdoptHeader(std::vector<uint8_t> image);
  void EncodeHeader(uint8_t* image) const;
  void CheckHeader() const;
  void WriteHeaderImage();
  [[noreturn]] void FailIndex(uint16_t code, std::string_view fieldName, std::string_view indexName) const;

  bool encrypted_ = false;
  std::vector<TIndexFieldInfo> fields_;
  int languageId_ = 0;
  int sortId_ = 0;
  bool halfWidthTexts_ = false;
  std::array<uint8_t, 256> collation_ = TKeyLayout::IdentityCollation();
  bool strictChangeDetection_ = false;
  bool batchOpen_ = false;
  // Set while an operation changes pages: misses then skip the change check.
  bool modifying_ = false;
  // Set while AllocatePage asks for the page at the end of the file.
  bool allocating_ = false;

  int current_ = 0;
  // The key layout of each slot, built when CurrentLayout first asks for it
  // and kept until a definition, the fields or the language change.
  std::array<TKeyLayout, kIndexSlotCount> layouts_;
  std::array<TPageFormat, kIndexSlotCount> formats_;  // the page format of each built layout
  std::bitset<kIndexSlotCount> layoutValid_;

  std::array<TPageCache, kIndexSlotCount> caches_;
  TDirtyList<TPage> dirtyPages_;
  TPageCacheCounters counters_;
  // The cursor's current leaf, forgotten whenever page objects are reset.
  TPage* cursorPage_ = nullptr;

  int32_t changeCounter_ = 0;
  uint8_t version_ = 0;
  int32_t endOfFile_ = 0;
  uint8_t secondaryCount_ = 0;
  std::array<TIndexDescriptor, kIndexSlotCount> slots_{};
  int32_t recordCount_ = 0;
  bool noPrimaryIndex_ = false;
  bool modified_ = false;
  bool pagesWritten_ = false;
  // Where short runs of pages are packed for writing, kept between writes.
  std::unique_ptr<uint8_t[]> writeRun_;
  // The image of a lone page being written; it then trades places with the
  // page's stored image.
  std::vector<uint8_t> spareImage_;
  // The header's bytes in the file as last read or written, for the undo.
  std::vector<uint8_t> storedHeader_;
  std::vector<uint8_t> spareHeader_;  // a buffer for the next header image
  bool storedHeaderKnown_ = false;
};

}  // namespace kelmar
