// Index pages: the in-memory form of one B+tree page, its 4096-byte image in
// the index file, and searches within a page.
//
// Image (little-endian):
//
//   offset  width  content
//   0       1      page type: 0 root interior, 1 interior, 2 leaf, 3 root leaf
//   1       2      number of entries
//   3       4      previous page on the same level, 0 none
//   7       4      next page on the same level, 0 none; in a freed page the
//                  next page of the slot's free list
//   11      2      bytes used by the packed entries: compressed leaf pages
//                  only, 0 in every other page
//   13      4083   packed entries, then zero bytes
//
// Entries (K the key length, R a 4-byte reference):
//
//   interior          key (K), R = child page, int32 subtree key count
//   leaf, mode 0      key (K), R = record number
//   leaf, mode 1      uint16 p, key bytes p..K-1, R
//   leaf, mode 2      uint16 t, key bytes 0..K-t-1, R
//   leaf, mode 3      uint8 p, uint8 t, key bytes p..K-t-1, R
//
// p is the prefix shared with the previous entry's key (0 for the first,
// whose stored p is ignored on reading); t is the number of zero bytes cut
// from the end of the key, at most 255 in modes 2 and 3 (p too in mode 3).
// With the row-id suffix (non-unique secondary index) the 4 suffix bytes are
// never cut: t counts the zeros just before them and they are restored there;
// in mode 3 a prefix reaching into the suffix (K - p < 5) leaves t at 0.
//
// A freed page keeps its type byte and previous link, has no entries, and its
// next link chains the free list.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_order.h"
#include "index_key.h"

namespace kelmar {

inline constexpr size_t kPageImageSize = 4096;
inline constexpr size_t kPageHeaderLength = 13;
inline constexpr size_t kPageEntryArea = kPageImageSize - kPageHeaderLength;  // 4083

enum TIndexPageType : uint8_t {
  ptRootInterior = 0,
  ptInterior = 1,
  ptLeaf = 2,
  ptRootLeaf = 3,
};

// Leaf key compression, the index descriptor's compression byte.
enum TKeyCompression : uint8_t {
  kcNone = 0,
  kcLeading = 1,
  kcTrailing = 2,
  kcLeadingAndTrailing = 3,
};

// How the entries of one index's pages are laid out.
struct TPageFormat {
  uint16_t KeyLength = 0;   // K, 1..kMaxKeyLength
  uint8_t Compression = 0;  // TKeyCompression, leaf pages only
  bool RowIdSuffix = false;

  bool operator==(const TPageFormat&) const = default;
};

TPageFormat PageFormatOf(const TKeyLayout& layout, uint8_t compression);

// Entries a page may hold before the tree splits it. Both leave a little
// slack beyond the bytes an entry takes.
constexpr size_t InteriorCapacity(size_t keyLength) { return kPageEntryArea / (keyLength + 10); }
constexpr size_t LeafCapacity(size_t keyLength) { return kPageEntryArea / (keyLength + 6); }

// An allocator whose resize leaves new elements uninitialised: the key bytes
// of an unpacked page are all written right after the resize.
template <class T>
struct TUninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUninitialisedAllocator<U>;
  };
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... TArgs>
  void construct(U* at, TArgs&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<TArgs>(args)...);
  }
};

// One page in memory: header fields and fully expanded entries. Entries are
// indexed from 0. Every key is exactly K bytes; the subtree count is
// meaningful for interior pages only (0 in leaves).
//
// An uncompressed leaf may instead read its entries where they lie in an
// image kept by its owner (ReadEntriesInPlace): a page read for a search is
// then never expanded. Its first change expands it; a copy is expanded.
class TIndexPage {
 public:
  TIndexPage() = default;
  explicit TIndexPage(const TPageFormat& format) : format_(format) {}
  TIndexPage(const TIndexPage& other) { *this = other; }
  TIndexPage(TIndexPage&& other) { *this = std::move(other); }
  TIndexPage& operator=(const TIndexPage& other);
  TIndexPage& operator=(TIndexPage&& other);

  const TPageFormat& Format() const { return format_; }
  size_t KeyLength() const { return format_.KeyLength; }
  // Empties the page for another format: no entries, links 0, type root leaf.
  void Reset(const TPageFormat& format);

  uint8_t Type = ptRootLeaf;
  int32_t Previous = 0;
  int32_t Next = 0;
  // Set once the page is on its slot's free list; it is then written with no
  // entries whatever it still holds.
  bool Freed = false;

  bool IsLeaf() const { return Type == ptLeaf || Type == ptRootLeaf; }
  bool IsRoot() const { return Type == ptRootInterior || Type == ptRootLeaf; }
  // A leaf of an index whose descriptor asks for compression.
  bool IsCompressedLeaf() const { return IsLeaf() && format_.Compression != kcNone; }

  size_t Count() const { return inPlace_ ? inPlaceCount_ : references_.size(); }
  bool Empty() const { return Count() == 0; }

  // Entry i; an entry beyond Count() throws std::out_of_range. In line: the
  // searches read a key at every step.
  std::span<const uint8_t> Key(size_t i) const {
    if (i >= Count()) CheckIndex(i);
    return {KeyData() + i * KeyStride(), KeyLength()};
  }
  // The first entry's key; entry i's starts KeyStride() * i bytes further.
  const uint8_t* KeyData() const { return inPlace_ ? inPlace_ : keys_.data(); }
  size_t KeyStride() const { return inPlace_ ? KeyLength() + kInPlaceReference : KeyLength(); }
  // Copies the first K bytes of key (which must hold at least K).
  void SetKey(size_t i, std::span<const uint8_t> key);
  int32_t Reference(size_t i) const {
    if (i >= Count()) CheckIndex(i);
    if (inPlace_) return GetI32(inPlace_ + i * KeyStride() + KeyLength());
    return references_[i];
  }
  void SetReference(size_t i, int32_t reference);
  int32_t SubtreeCount(size_t i) const {
    if (i >= Count()) CheckIndex(i);
    return inPlace_ ? 0 : subtreeCounts_[i];
  }
  void SetSubtreeCount(size_t i, int32_t count);

  // Keys below this page: the sum of the subtree counts of an interior page,
  // the entry count of a leaf.
  int64_t KeyCount() const;
  // The sum of the subtree counts of entries [0, end); -1 when one of them
  // is negative (damage).
  int64_t SubtreeCountsBefore(size_t end) const;

  // Inserts before entry i (i == Count() appends). key must hold at least K bytes.
  void Insert(size_t i, std::span<const uint8_t> key, int32_t reference, int32_t subtreeCount = 0);
  void Append(std::span<const uint8_t> key, int32_t reference, int32_t subtreeCount = 0);
  // Room for count entries, so that appending them allocates nothing more.
  void Reserve(size_t count) {
    Expand();
    keys_.reserve(count * KeyLength());
    references_.reserve(count);
    subtreeCounts_.reserve(count);
  }
  void Erase(size_t i);
  // Erases entries [first, last).
  void Erase(size_t first, size_t last);
  void Clear();

  // The page now matches the image it was unpacked from or packed into:
  // from here on it notes which entries it changes, so that packing it over
  // that image copies the others (PackPage; uncompressed pages only).
  void MarkImaged();

  // Whether the entries are read in place from an image (see the class).
  bool ReadsInPlace() const { return inPlace_ != nullptr; }
  // Takes the entries into the page's own storage, so that the image may go.
  void Expand() {
    if (inPlace_) ExpandInPlace();
  }

 private:
  friend class TLeafView;
  friend bool ReadEntriesInPlace(std::span<const uint8_t, kPageImageSize> image, const TPageFormat& format,
                                 TIndexPage& page, std::string_view fileName);
  friend void MoveEntries(TIndexPage& from, size_t first, size_t last, TIndexPage& to, size_t at);
  friend void PackPage(const TIndexPage& page, std::span<uint8_t, kPageImageSize> image, std::string_view fileName,
                       const uint8_t* previous);
  friend void UnpackPageInto(std::span<const uint8_t, kPageImageSize> image, const TPageFormat& format,
                             TIndexPage& page, std::string_view fileName);
  void CheckIndex(size_t i) const;
  void ExpandInPlace();
  // The header fields and change marks; the entries are the caller's.
  void TakeFieldsOf(const TIndexPage& other);
  // Entries [first, last) changed in place.
  void NoteChanged(size_t first, size_t last) {
    sameBefore_ = std::min(sameBefore_, first);
    if (sameFrom_ != kNone) sameFrom_ = std::max(sameFrom_, last);
    countsGathered_ = std::min(countsGathered_, first + 1);
  }
  // Entries from first on changed or moved.
  void NoteShifted(size_t first) {
    sameBefore_ = std::min(sameBefore_, first);
    sameFrom_ = kNone;
    countsGathered_ = std::min(countsGathered_, first + 1);
  }
  void GatherCountsBefore(size_t end) const;
  // Whether the entries outside [sameBefore_, sameFrom_) may be copied from
  // the image the page was marked against.
  bool PacksOverImage() const { return imaged_ && imagedLeaf_ == IsLeaf() && !IsCompressedLeaf() && !Freed; }

  static constexpr size_t kNone = SIZE_MAX;
  static constexpr size_t kInPlaceReference = 4;
  TPageFormat format_;
  std::vector<uint8_t, TUninitialisedAllocator<uint8_t>> keys_;  // Count() * K bytes
  std::vector<int32_t> references_;
  std::vector<int32_t> subtreeCounts_;
  // The sum of subtreeCounts_, kept with every change: descents check each
  // interior page's total against its parent's count.
  int64_t countSum_ = 0;
  // Since MarkImaged: entries [0, sameBefore_) and [sameFrom_, Count()) are
  // as in the image, in their places (sameFrom_ kNone: none from there on).
  bool imaged_ = false;
  bool imagedLeaf_ = false;
  size_t sameBefore_ = 0;
  size_t sameFrom_ = kNone;
  // SubtreeCountsBefore(i) for i below countsGathered_, gathered as far as
  // asked: every walk asks it of the same cached interior pages, and a change
  // keeps the sums before the entries it changed.
  mutable std::vector<int64_t> countsBefore_;
  mutable size_t countsGathered_ = 0;
  // Entries read in place: the first entry in the owner's image, and their count.
  const uint8_t* inPlace_ = nullptr;
  size_t inPlaceCount_ = 0;
};

// One leaf as a pass along the leaf chain reads it, wanting every record
// number and keys only where the pass ends: either a page object, or a leaf's
// image read without making a page object of it. An uncompressed image is
// read where it lies (its record numbers gathered, its keys left in place); a
// compressed one, whose keys build on one another, is unpacked into the
// view's own page. The view is valid until it is shown or given another page.
class TLeafView {
 public:
  TLeafView() = default;
  TLeafView(const TLeafView&) = delete;
  TLeafView& operator=(const TLeafView&) = delete;

  // The page must outlive the view's use of it.
  void Show(const TIndexPage& page);
  // The buffer a leaf's image is read into before DecodeImage.
  std::span<uint8_t, kPageImageSize> Image() { return image_; }
  // Shows the image in Image(). A page that is no leaf, has no entries, or
  // whose entries overrun the image raises 8965 naming fileName, as does
  // anything UnpackPage refuses.
  void DecodeImage(const TPageFormat& format, std::string_view fileName = {});

  size_t Count() const { return references_.size(); }
  int32_t Next() const { return next_; }
  std::span<const uint8_t> Key(size_t i) const { return {keys_ + i * keyStride_, keyLength_}; }
  std::span<const int32_t> References() const { return references_; }

 private:
  std::span<const int32_t> references_;
  const uint8_t* keys_ = nullptr;
  size_t keyStride_ = 0;
  size_t keyLength_ = 0;
  int32_t next_ = 0;
  std::array<uint8_t, kPageImageSize> image_;
  std::vector<int32_t> decoded_;  // the record numbers of an uncompressed image
  TIndexPage unpacked_;           // a compressed image
};

// Moves entries [first, last) of from into to before its entry at, in order;
// splits, merges and redistribution are made of this. Both pages must have
// the same format and be distinct.
void MoveEntries(TIndexPage& from, size_t first, size_t last, TIndexPage& to, size_t at);

// Bytes the page's entries take when packed (0 for a freed page).
size_t PackedSize(const TIndexPage& page);

// True when the tree must split the page: an interior or uncompressed leaf
// page holding more entries than its capacity, or a compressed leaf whose
// packed entries exceed 4083 bytes.
bool ExceedsCapacity(const TIndexPage& page);

// Writes the page's image into image (zero-filled first). A page whose
// entries need more than 4083 bytes, or whose format or type no image can
// hold, raises 8965 naming fileName. previous, when given, is the image the
// page was last marked against (MarkImaged), unscrambled: the entries the
// page has not changed since are copied from it, which gives the same bytes.
void PackPage(const TIndexPage& page, std::span<uint8_t, kPageImageSize> image, std::string_view fileName = {},
              const uint8_t* previous = nullptr);

// Rebuilds a page from its image. Never reads outside the image: entry
// counts or used sizes that overrun the entry area, counts p or t beyond the
// key, an unknown type or compression byte, or a key length no page can hold
// raise 8965 naming fileName.
TIndexPage UnpackPage(std::span<const uint8_t, kPageImageSize> image, const TPageFormat& format,
                      std::string_view fileName = {});
// The same into an existing page object, whose storage is reused. After a
// failure the page holds part of the entries and must be reset.
void UnpackPageInto(std::span<const uint8_t, kPageImageSize> image, const TPageFormat& format, TIndexPage& page,
                    std::string_view fileName = {});
// For an uncompressed leaf: the page reads its entries from image, which must
// stay unchanged until the page is reset or expanded, and true is answered.
// Any other page is left as it was and false answered; damage as for
// UnpackPage.
bool ReadEntriesInPlace(std::span<const uint8_t, kPageImageSize> image, const TPageFormat& format, TIndexPage& page,
                        std::string_view fileName = {});

// The images of an encrypted table pass through the scrambler with the data
// seeds, starting afresh for each page: right after reading, right before
// writing. The scrambler is its own inverse; the two names say which way.
void ScramblePageImage(std::span<uint8_t, kPageImageSize> image);
void UnscramblePageImage(std::span<uint8_t, kPageImageSize> image);

// Searches within one page by CompareKeys under the layout (its direction and
// key length, which must be the page's). Entries are in index order. An empty
// page finds nothing; the tree code treats a search on one as damage.
inline constexpr size_t kNoEntry = static_cast<size_t>(-1);

// The first entry >= key; Count() when every entry is below it.
size_t FindFirstAtLeast(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout);
// The last entry <= key; kNoEntry when every entry is above it.
size_t FindLastAtMost(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout);
// The first entry equal to key; kNoEntry when there is none.
size_t FindEqual(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout);

}  // namespace kelmar
