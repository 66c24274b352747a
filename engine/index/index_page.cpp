/*
 * Converts index pages between their 4096-byte images and an in-memory form, edits that form entry
 * by entry and searches it. An image comes in through UnpackPageInto, which expands the entries
 * into three parallel arrays, or through ReadEntriesInPlace, which leaves them in the caller's
 * buffer until a change calls Expand. Edits keep a running sum of the subtree counts and note
 * where the page departs from its image, so that PackPage can copy unchanged leading entries.
 * PackedSize and PackPage both take an entry's cuts from CountsFor, whose suffix rule
 * UnpackPageInto has to mirror. The searches halve the entry range and rely on the caller keeping
 * entries in index order.
 */
#include "index_page.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "byte_order.h"
#include "errors.h"
#include "scrambler.h"

namespace kelmar {

namespace {

// The fields are packed without padding, so the 2- and 4-byte ones start at odd offsets. They go
// through the Get and Put helpers rather than through a cast pointer.
constexpr size_t kTypeOffset = 0;
constexpr size_t kCountOffset = 1;
constexpr size_t kPreviousOffset = 3;
constexpr size_t kNextOffset = 7;
constexpr size_t kUsedOffset = 11;

constexpr size_t kReferenceLength = 4;
// Mode 3 stores p and t in one byte each; a larger value would lose its high bits in PackPage's
// cast and the entry would be rebuilt wrongly.
constexpr size_t kMaxCut = 255;  // largest t (modes 2, 3) and p (mode 3)
// Smallest compressed entry: a 2-byte count field and R, no key bytes.
constexpr size_t kMinCompressedEntry = 6;

[[noreturn]] void Corrupt(std::string_view fileName) { RaiseEngineError(errIndexBuffersCorrupt, fileName); }

// Copies a key of k bytes. With Word > 0 (Word <= k <= 2 Word) it is moved
// as a word at its start and a word at its end, which may overlap: keys are
// mostly short, where a call to memcpy per key costs more than the copy.
template <size_t Word>
void CopyKey(uint8_t* to, const uint8_t* from, size_t k) {
  if constexpr (Word == 0) {
    std::memcpy(to, from, k);
  } else {
    // With k = 11 and Word = 8 the first copy moves bytes 0 to 7 and the second bytes 3 to 10;
    // bytes 3 to 7 are written twice with the same values.
    std::memcpy(to, from, Word);
    std::memcpy(to + k - Word, from + k - Word, Word);
  }
}

// Calls work with the word size (a std::integral_constant) that CopyKey
// takes for keys of k bytes, so that a loop over a page's keys is made for it.
template <class TWork>
void WithKeyWord(size_t k, TWork&& work) {
  // The upper bounds matter as much as the lower: two 16-byte words cover at most 32 bytes, so a
  // key of 33 would keep an uncopied byte in the middle. Keys under 4 or over 32 bytes get word
  // size 0, the plain memcpy.
  if (k >= 16 && k <= 32)
    work(std::integral_constant<size_t, 16>{});
  else if (k >= 8 && k < 16)
    work(std::integral_constant<size_t, 8>{});
  else if (k >= 4 && k < 8)
    work(std::integral_constant<size_t, 4>{});
  else
    work(std::integral_constant<size_t, 0>{});
}

// The entries of a page without compression, entry bytes each from in: K key
// bytes into keys, R into references and, in an interior page, the subtree
// count into counts.
template <size_t Word, bool Interior>
void UnpackFixedEntries(const uint8_t* in, size_t entry, size_t k, size_t count, uint8_t* keys, int32_t* references,
                        int32_t* counts) {
  for (int32_t* const end = references + count; references != end; in += entry, keys += k) {
    CopyKey<Word>(keys, in, k);
    *references++ = GetI32(in + k);
    // The test is made at compile time, so a leaf may pass a null counts pointer.
    if constexpr (Interior) *counts++ = GetI32(in + k + kReferenceLength);
  }
}

// The same the other way: the entries of a page without compression into out.
template <size_t Word>
void PackFixedEntries(const uint8_t* keys, size_t k, size_t count, const int32_t* references, const int32_t* counts,
                      uint8_t* out) {
  for (size_t i = 0; i < count; ++i, keys += k) {
    CopyKey<Word>(out, keys, k);
    PutI32(out + k, references[i]);
    out += k + kReferenceLength;
    // A null counts marks a leaf, whose entries end after the reference.
    if (counts) {
      PutI32(out, counts[i]);
      out += 4;
    }
  }
}

// Packing and unpacking both start from this check, since later arithmetic depends on it: with a
// suffix the key must be longer than the suffix, or subtracting the suffix length would leave no
// key bytes before it.
bool ValidFormat(const TPageFormat& format) {
  if (format.KeyLength == 0 || format.KeyLength > kMaxKeyLength) return false;
  if (format.Compression > kcLeadingAndTrailing) return false;
  return !format.RowIdSuffix || format.KeyLength > kKeySuffixLength;
}

size_t SharedPrefix(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t p = 0;
  while (p < n && a[p] == b[p]) ++p;
  return p;
}

// Counts zero bytes backwards from to, never going below from. For the bytes 41 00 42 00 00 with
// from 1 and to 5 the answer is 2: the zero before 42 is not trailing.
size_t TrailingZeros(const uint8_t* key, size_t from, size_t to) {
  size_t t = 0;
  while (to > from + t && key[to - 1 - t] == 0) ++t;
  return t;
}

// The counts of one compressed leaf entry. Stored key bytes are
// [p, K - t) without suffix; with it, [p, K - 4 - t) followed by the suffix.
// Either way K - p - t of them.
struct TEntryCounts {
  size_t P = 0;
  size_t T = 0;
};

// Decides how much of a key is left out, given the full key before it, or null for a page's first
// entry. In mode 3 without suffix, previous 41 42 43 00 00 00 and key 41 42 44 00 00 00 give P = 2
// and T = 3: one key byte is stored and the entry takes 7 bytes.
TEntryCounts CountsFor(const TPageFormat& format, const uint8_t* previous, const uint8_t* key) {
  const size_t k = format.KeyLength;
  TEntryCounts c;
  const bool leading = format.Compression == kcLeading || format.Compression == kcLeadingAndTrailing;
  const bool trailing = format.Compression == kcTrailing || format.Compression == kcLeadingAndTrailing;
  if (leading && previous != nullptr) {
    c.P = SharedPrefix(previous, key, k);
    // Mode 1 has a 16-bit field for p and needs no cap here.
    if (format.Compression == kcLeadingAndTrailing) c.P = std::min(c.P, kMaxCut);
  }
  // The zeros are counted after P and only from P on, so no byte is both shared and cut. This
  // keeps P + T within K, which the unsigned subtractions elsewhere rely on.
  if (trailing) {
    if (format.RowIdSuffix) {
      // At least one byte before the suffix must remain after the prefix. With K = 12 and a 4-byte
      // suffix, P = 7 leaves byte 7 open to cutting, while P = 8 leaves T at 0. UnpackPageInto
      // makes the same test to tell where zeros go back.
      if (k - c.P >= kKeySuffixLength + 1) c.T = TrailingZeros(key, c.P, k - kKeySuffixLength);
    } else {
      c.T = TrailingZeros(key, c.P, k);
    }
    // Zeros beyond the cap are stored as ordinary key bytes, so a longer run costs space but loses
    // nothing.
    c.T = std::min(c.T, kMaxCut);
  }
  return c;
}

size_t CompressedEntrySize(const TPageFormat& format, const TEntryCounts& c) {
  return format.KeyLength - c.P - c.T + kMinCompressedEntry;
}

// Holds for entries of fixed size: with K = 8 a leaf entry takes 12 bytes and an interior one 16.
// Compressed leaves are measured by CompressedEntrySize instead.
size_t EntrySize(const TIndexPage& page) { return page.KeyLength() + kReferenceLength + (page.IsLeaf() ? 0 : 4); }

}  // namespace

// The compression byte is taken over unchecked; an unknown value is refused once a page is packed
// or unpacked with the format.
TPageFormat PageFormatOf(const TKeyLayout& layout, uint8_t compression) {
  TPageFormat format;
  format.KeyLength = layout.KeyLength;
  format.Compression = compression;
  format.RowIdSuffix = layout.RowIdSuffix;
  return format;
}

// ---------------------------------------------------------------------------
// TIndexPage

void TIndexPage::Reset(const TPageFormat& format) {
  format_ = format;
  Type = ptRootLeaf;
  Previous = 0;
  Next = 0;
  Freed = false;
  // Clear empties the arrays but does not give back their capacity, so a page object reused for
  // many images seldom allocates. It also lets go of an in-place image without copying from it.
  Clear();
  imaged_ = false;
}

// The change marks are copied along with the header fields, so the receiving page can still be
// packed over the image the other was marked against.
void TIndexPage::TakeFieldsOf(const TIndexPage& other) {
  Type = other.Type;
  Previous = other.Previous;
  Next = other.Next;
  Freed = other.Freed;
  format_ = other.format_;
  countSum_ = other.countSum_;
  imaged_ = other.imaged_;
  imagedLeaf_ = other.imagedLeaf_;
  sameBefore_ = other.sameBefore_;
  sameFrom_ = other.sameFrom_;
  // The gathered sums in countsBefore_ are not taken over, so they must count as absent; otherwise
  // the sums of this page's former entries would be answered.
  countsGathered_ = 0;
}

TIndexPage& TIndexPage::operator=(const TIndexPage& other) {
  if (this == &other) return *this;
  TakeFieldsOf(other);
  keys_ = other.keys_;
  references_ = other.references_;
  subtreeCounts_ = other.subtreeCounts_;
  // The image belongs to the other page's owner.
  inPlace_ = other.inPlace_;
  inPlaceCount_ = other.inPlaceCount_;
  // The borrowed pointer lives only until here: Expand copies the entries out of the image, so the
  // copy does not depend on how long that buffer lasts.
  Expand();
  return *this;
}

// May throw, since expanding an in-place page allocates.
TIndexPage& TIndexPage::operator=(TIndexPage&& other) {
  if (this == &other) return *this;
  // The image stays with the other page's owner, the entries move.
  other.Expand();
  TakeFieldsOf(other);
  keys_ = std::move(other.keys_);
  references_ = std::move(other.references_);
  subtreeCounts_ = std::move(other.subtreeCounts_);
  inPlace_ = nullptr;
  inPlaceCount_ = 0;
  // Brings the other page's sum and marks back in line with its emptied arrays. It keeps its
  // format, type and links.
  other.Clear();
  return *this;
}

// Leaves the change marks alone: the expanded entries equal those in the image, so a later
// PackPage can still copy unchanged ones from it.
void TIndexPage::ExpandInPlace() {
  const uint8_t* in = inPlace_;
  const size_t count = inPlaceCount_;
  const size_t k = KeyLength();
  inPlace_ = nullptr;
  inPlaceCount_ = 0;
  keys_.resize(count * k);
  references_.resize(count);
  // A leaf has no subtree counts, but the array keeps one zero per entry because insertions,
  // erasures and moves treat the three arrays alike.
  subtreeCounts_.assign(count, 0);
  WithKeyWord(k, [&](auto word) {
    UnpackFixedEntries<word(), false>(in, k + kReferenceLength, k, count, keys_.data(), references_.data(), nullptr);
  });
}

void TIndexPage::MarkImaged() {
  // A freed page's image holds no entries to copy.
  imaged_ = !Freed;
  imagedLeaf_ = IsLeaf();
  // With both marks at Count() no entry counts as changed, and packing over the image copies them
  // all. Must run after the entries and type are set, since it records both.
  sameBefore_ = Count();
  sameFrom_ = Count();
}

// Callers that also accept i == Count() test for i > Count() themselves first, and call this just
// to throw.
void TIndexPage::CheckIndex(size_t i) const {
  if (i >= Count()) {
    throw std::out_of_range("index page entry " + std::to_string(i) + " of " + std::to_string(Count()));
  }
}

void TIndexPage::SetKey(size_t i, std::span<const uint8_t> key) {
  CheckIndex(i);
  Expand();
  if (key.size() < KeyLength()) throw std::invalid_argument("index page: key shorter than the key length");
  std::copy_n(key.begin(), KeyLength(), keys_.begin() + static_cast<std::ptrdiff_t>(i * KeyLength()));
  // The key is not compared with its neighbours; one that breaks index order makes the binary
  // searches miss entries.
  NoteChanged(i, i + 1);
}

void TIndexPage::SetReference(size_t i, int32_t reference) {
  CheckIndex(i);
  Expand();
  references_[i] = reference;
  NoteChanged(i, i + 1);
}

int64_t TIndexPage::SubtreeCountsBefore(size_t end) const {
  // end may equal Count(), which asks for the sum over the whole page.
  if (end > Count()) CheckIndex(end);
  if (inPlace_) return 0;  // a leaf
  if (end >= countsGathered_) GatherCountsBefore(end);
  return countsBefore_[end];
}

// Extends the prefix sums as far as end and no further. For counts 5, 3, 7 and end = 2 it stores
// 0, 5, 8 and sets countsGathered_ to 3. Changing entry 1 then lowers that to 2, so 0 and 5 stay
// valid. Though const, it writes to the page, so threads sharing a page must not run it at the
// same time.
void TIndexPage::GatherCountsBefore(size_t end) const {
  if (countsBefore_.size() <= end) countsBefore_.resize(subtreeCounts_.size() + 1);
  size_t i = countsGathered_;
  if (i == 0) countsBefore_[i++] = 0;
  // -1 (damage) from the first negative count on.
  for (int64_t sum = countsBefore_[i - 1]; i <= end; ++i) {
    const int32_t count = subtreeCounts_[i - 1];
    // Once negative the sum stays at -1, so later positive counts cannot hide the damage.
    sum = sum < 0 || count < 0 ? -1 : sum + count;
    countsBefore_[i] = sum;
  }
  countsGathered_ = end + 1;
}

void TIndexPage::SetSubtreeCount(size_t i, int32_t count) {
  CheckIndex(i);
  Expand();
  // Done before the old count is overwritten, and in 64 bits, because the difference of two int32
  // values may not fit one.
  countSum_ += int64_t{count} - subtreeCounts_[i];
  subtreeCounts_[i] = count;
  NoteChanged(i, i + 1);
}

int64_t TIndexPage::KeyCount() const { return IsLeaf() ? static_cast<int64_t>(Count()) : countSum_; }

// Both checks come before the first change, so a refused call leaves the entries and marks as they
// were.
void TIndexPage::Insert(size_t i, std::span<const uint8_t> key, int32_t reference, int32_t subtreeCount) {
  if (i > Count()) CheckIndex(i);
  if (key.size() < KeyLength()) throw std::invalid_argument("index page: key shorter than the key length");
  Expand();
  // The entries from i on move one place up and no longer lie where the image has them; those
  // before i do.
  NoteShifted(i);
  keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(i * KeyLength()), key.begin(),
               key.begin() + static_cast<std::ptrdiff_t>(KeyLength()));
  references_.insert(references_.begin() + static_cast<std::ptrdiff_t>(i), reference);
  subtreeCounts_.insert(subtreeCounts_.begin() + static_cast<std::ptrdiff_t>(i), subtreeCount);
  countSum_ += subtreeCount;
}

// The key must not lie in this page's own storage, because the resize may move that storage before
// the copy.
void TIndexPage::Append(std::span<const uint8_t> key, int32_t reference, int32_t subtreeCount) {
  if (key.size() < KeyLength()) throw std::invalid_argument("index page: key shorter than the key length");
  Expand();
  NoteShifted(Count());
  const size_t at = keys_.size();
  keys_.resize(at + KeyLength());
  std::memcpy(keys_.data() + at, key.data(), KeyLength());
  references_.push_back(reference);
  subtreeCounts_.push_back(subtreeCount);
  countSum_ += subtreeCount;
}

void TIndexPage::Erase(size_t i) {
  CheckIndex(i);
  Erase(i, i + 1);
}

void TIndexPage::Erase(size_t first, size_t last) {
  if (first > last || last > Count()) throw std::out_of_range("index page: bad entry range");
  Expand();
  NoteShifted(first);
  const auto k = static_cast<std::ptrdiff_t>(KeyLength());
  const auto f = static_cast<std::ptrdiff_t>(first);
  const auto l = static_cast<std::ptrdiff_t>(last);
  keys_.erase(keys_.begin() + f * k, keys_.begin() + l * k);
  references_.erase(references_.begin() + f, references_.begin() + l);
  // The counts leave the sum while they are still in the array; KeyCount would be wrong if the
  // erase came first.
  for (auto c = subtreeCounts_.begin() + f; c != subtreeCounts_.begin() + l; ++c) countSum_ -= *c;
  subtreeCounts_.erase(subtreeCounts_.begin() + f, subtreeCounts_.begin() + l);
}

void TIndexPage::Clear() {
  // Leaves at most the sum before entry 0 as gathered, which is 0 for an empty page too.
  NoteShifted(0);
  inPlace_ = nullptr;
  inPlaceCount_ = 0;
  keys_.clear();
  references_.clear();
  subtreeCounts_.clear();
  countSum_ = 0;
}

// Checks the arguments before touching either page. Moving [3, 5) to at = 0 makes entries 3 and 4
// the first two of to, ahead of its old ones, and closes the gap in from. Neither page is tested
// against its capacity; ExceedsCapacity answers that.
void MoveEntries(TIndexPage& from, size_t first, size_t last, TIndexPage& to, size_t at) {
  if (&from == &to) throw std::invalid_argument("MoveEntries: pages must be distinct");
  if (!(from.format_ == to.format_)) throw std::invalid_argument("MoveEntries: pages of different formats");
  if (first > last || last > from.Count() || at > to.Count()) {
    throw std::out_of_range("MoveEntries: bad entry range");
  }
  // The iterators below work on the arrays, which are empty while a page reads in place.
  from.Expand();
  to.Expand();
  to.NoteShifted(at);
  const auto k = static_cast<std::ptrdiff_t>(from.KeyLength());
  const auto f = static_cast<std::ptrdiff_t>(first);
  const auto l = static_cast<std::ptrdiff_t>(last);
  const auto a = static_cast<std::ptrdiff_t>(at);
  to.keys_.insert(to.keys_.begin() + a * k, from.keys_.begin() + f * k, from.keys_.begin() + l * k);
  to.references_.insert(to.references_.begin() + a, from.references_.begin() + f, from.references_.begin() + l);
  to.subtreeCounts_.insert(to.subtreeCounts_.begin() + a, from.subtreeCounts_.begin() + f,
                           from.subtreeCounts_.begin() + l);
  for (auto c = from.subtreeCounts_.begin() + f; c != from.subtreeCounts_.begin() + l; ++c) to.countSum_ += *c;
  // Comes last, since the inserts read from these entries, and takes their counts out of from's
  // sum.
  from.Erase(first, last);
}

// ---------------------------------------------------------------------------
// Sizes and capacity

size_t PackedSize(const TIndexPage& page) {
  if (page.Freed) return 0;
  if (!page.IsCompressedLeaf()) return page.Count() * EntrySize(page);
  size_t total = 0;
  const uint8_t* previous = nullptr;
  for (size_t i = 0; i < page.Count(); ++i) {
    const uint8_t* key = page.Key(i).data();
    total += CompressedEntrySize(page.Format(), CountsFor(page.Format(), previous, key));
    previous = key;
  }
  return total;
}

bool ExceedsCapacity(const TIndexPage& page) {
  if (page.IsCompressedLeaf()) return PackedSize(page) > kPageEntryArea;
  // With K = 8 a leaf may hold 4083 / 14 = 291 entries and an interior page 4083 / 18 = 226,
  // taking 3492 and 3616 bytes, so both still fit when at the limit.
  const size_t capacity = page.IsLeaf() ? LeafCapacity(page.KeyLength()) : InteriorCapacity(page.KeyLength());
  return page.Count() > capacity;
}

// ---------------------------------------------------------------------------
// Images

void PackPage(const TIndexPage& page, std::span<uint8_t, kPageImageSize> image, std::string_view fileName,
              const uint8_t* previous) {
  const TPageFormat& format = page.Format();
  if (!ValidFormat(format) || page.Type > ptRootLeaf) Corrupt(fileName);
  uint8_t* out = image.data();
  // Clearing the header first gives 0 to the fields not written below: the count of a freed page
  // and the used bytes of an uncompressed one.
  std::fill(out, out + kPageHeaderLength, uint8_t{0});
  out[kTypeOffset] = page.Type;
  PutI32(out + kPreviousOffset, page.Previous);
  PutI32(out + kNextOffset, page.Next);
  if (page.Freed) {
    std::fill(out + kPageHeaderLength, out + kPageImageSize, uint8_t{0});
    return;
  }

  const size_t k = format.KeyLength;
  const size_t used = PackedSize(page);
  // Also keeps the 16-bit casts of the count and the used bytes exact, as neither can exceed 4083
  // from here on.
  if (used > kPageEntryArea) Corrupt(fileName);
  PutU16(out + kCountOffset, static_cast<uint16_t>(page.Count()));
  uint8_t* p = out + kPageHeaderLength;
  std::fill(p + used, out + kPageImageSize, uint8_t{0});

  if (!page.IsCompressedLeaf()) {
    // Entries of fixed size: those the page kept unchanged since it was
    // marked come from the previous image, the others are packed.
    const size_t entry = EntrySize(page);
    const size_t count = page.Count();
    if (page.inPlace_) {
      // Entries read in place are those of a leaf image; a page whose type
      // no longer says leaf is packed as such from an expanded copy.
      if (page.IsLeaf()) {
        // The stride in memory is that of the file, key and then reference, so the entries go over
        // as one block.
        std::memcpy(p, page.inPlace_, count * entry);
      } else {
        // Recurses once: a copy is expanded, so the inner call does not come back here. Its
        // subtree counts are zeros.
        PackPage(TIndexPage(page), image, fileName);
      }
      return;
    }
    size_t first = 0, last = count;
    // PacksOverImage also refuses a page that changed between leaf and interior since it was
    // marked, as its entries then have another size. After an Append to a page marked with 10
    // entries, first is 10 and last 11, so ten are copied and one is packed.
    if (previous != nullptr && page.PacksOverImage()) {
      first = std::min(page.sameBefore_, count);
      last = page.sameFrom_ == TIndexPage::kNone ? count : std::clamp(page.sameFrom_, first, count);
      const uint8_t* from = previous + kPageHeaderLength;
      std::memcpy(p, from, first * entry);
      std::memcpy(p + last * entry, from + last * entry, (count - last) * entry);
    }
    const int32_t* counts = page.IsLeaf() ? nullptr : page.subtreeCounts_.data() + first;
    WithKeyWord(k, [&](auto word) {
      PackFixedEntries<word()>(page.keys_.data() + first * k, k, last - first, page.references_.data() + first, counts,
                               p + first * entry);
    });
    return;
  }

  PutU16(out + kUsedOffset, static_cast<uint16_t>(used));
  const uint8_t* prior = nullptr;
  for (size_t i = 0; i < page.Count(); ++i) {
    const uint8_t* key = page.Key(i).data();
    const TEntryCounts c = CountsFor(format, prior, key);
    switch (format.Compression) {
      case kcLeading:
        PutU16(p, static_cast<uint16_t>(c.P));
        p += 2;
        break;
      case kcTrailing:
        PutU16(p, static_cast<uint16_t>(c.T));
        p += 2;
        break;
      // Reached for mode 3 alone: ValidFormat has refused larger values and an uncompressed page
      // has returned above.
      default:
        p[0] = static_cast<uint8_t>(c.P);
        p[1] = static_cast<uint8_t>(c.T);
        p += 2;
        break;
    }
    const size_t stored = k - c.P - c.T;
    // For K = 10 and key 41 42 00 00 00 00 followed by the suffix 00 00 01 2C, P = 1 gives T = 4
    // and stored = 5: the byte 42, then the suffix. T > 0 implies that the suffix lies wholly past
    // the prefix, so before cannot wrap. With T = 0 the bytes are contiguous and one copy does.
    if (format.RowIdSuffix && c.T > 0) {
      // The cut zeros sit just before the suffix, which is kept.
      const size_t before = stored - kKeySuffixLength;
      std::memcpy(p, key + c.P, before);
      std::memcpy(p + before, key + k - kKeySuffixLength, kKeySuffixLength);
    } else {
      std::memcpy(p, key + c.P, stored);
    }
    p += stored;
    PutI32(p, page.Reference(i));
    p += kReferenceLength;
    prior = key;
  }
}

TIndexPage UnpackPage(std::span<const uint8_t, kPageImageSize> image, const TPageFormat& format,
                      std::string_view fileName) {
  TIndexPage page;
  UnpackPageInto(image, format, page, fileName);
  return page;
}

void UnpackPageInto(std::span<const uint8_t, kPageImageSize> image, const TPageFormat& format, TIndexPage& page,
                    std::string_view fileName) {
  if (!ValidFormat(format)) Corrupt(fileName);
  const uint8_t* in = image.data();
  // Must precede the header fields, which it sets to defaults, and IsCompressedLeaf below, which
  // reads the format. The image has no mark for a freed page: one reads back with Freed false, no
  // entries and its Next link.
  page.Reset(format);
  page.Type = in[kTypeOffset];
  if (page.Type > ptRootLeaf) Corrupt(fileName);
  page.Previous = GetI32(in + kPreviousOffset);
  page.Next = GetI32(in + kNextOffset);
  const size_t count = GetU16(in + kCountOffset);
  if (count == 0) return page.MarkImaged();

  const size_t k = format.KeyLength;
  const uint8_t* p = in + kPageHeaderLength;
  const size_t used = page.IsCompressedLeaf() ? GetU16(in + kUsedOffset) : count * EntrySize(page);
  // Counts that overrun the entry area are damage; within it every entry
  // takes some bytes, so the entries fit a page's worth of memory.
  if (used > kPageEntryArea) Corrupt(fileName);
  // Bounds the count before memory is taken for it: with used = 60 at most 10 entries are
  // possible.
  if (page.IsCompressedLeaf() && count * kMinCompressedEntry > used) Corrupt(fileName);
  page.keys_.resize(count * k);
  page.references_.resize(count);
  page.subtreeCounts_.assign(count, 0);
  uint8_t* keys = page.keys_.data();

  if (!page.IsCompressedLeaf()) {
    const size_t entry = EntrySize(page);
    int32_t* references = page.references_.data();
    int32_t* counts = page.IsLeaf() ? nullptr : page.subtreeCounts_.data();
    // Short keys, the usual ones, are copied as two fixed-size words rather
    // than by a call per key.
    WithKeyWord(k, [&](auto word) {
      if (counts)
        UnpackFixedEntries<word(), true>(p, entry, k, count, keys, references, counts);
      else
        UnpackFixedEntries<word(), false>(p, entry, k, count, keys, references, counts);
    });
    if (counts) {
      // Builds on the 0 that Reset left in the sum.
      for (size_t i = 0; i < count; ++i) page.countSum_ += counts[i];
    }
    return page.MarkImaged();
  }

  const uint8_t* const end = p + used;
  for (size_t i = 0; i < count; ++i) {
    if (end - p < static_cast<std::ptrdiff_t>(kMinCompressedEntry)) Corrupt(fileName);
    size_t prefix = 0;
    size_t cut = 0;
    switch (format.Compression) {
      case kcLeading: prefix = GetU16(p); break;
      case kcTrailing: cut = GetU16(p); break;
      default:
        prefix = p[0];
        cut = p[1];
        break;
    }
    p += 2;
    // The first entry has no key before it to copy from.
    if (i == 0) prefix = 0;
    // Must come before the subtractions from k below, which are unsigned and would wrap.
    if (prefix > k) Corrupt(fileName);
    // Where the cut zeros go back: before the suffix when it is kept whole.
    size_t tail = 0;
    if (format.RowIdSuffix && k - prefix >= kKeySuffixLength + 1) tail = kKeySuffixLength;
    if (cut > k - prefix - tail) Corrupt(fileName);
    // A prefix that reaches into the suffix leaves no zeros before it to restore, so a cut here is
    // damage.
    if (format.RowIdSuffix && tail == 0 && cut != 0) Corrupt(fileName);
    const size_t stored = k - prefix - cut;
    if (static_cast<size_t>(end - p) < stored + kReferenceLength) Corrupt(fileName);
    // The first `prefix` bytes come from the previous entry's key.
    uint8_t* key = keys + i * k;
    // The entries are rebuilt in order, so the key before this one is already complete, its own
    // shared bytes and zeros included.
    if (prefix > 0) std::memcpy(key, key - k, prefix);
    const size_t body = stored - tail;
    std::memcpy(key + prefix, p, body);
    // Undoes the example in PackPage: prefix 1, cut 4 and tail 4 give body 1, so byte 1 is read
    // from the entry, bytes 2 to 5 become zero and bytes 6 to 9 take the suffix.
    std::memset(key + prefix + body, 0, cut);
    std::memcpy(key + k - tail, p + body, tail);
    p += stored;
    page.references_[i] = GetI32(p);
    p += kReferenceLength;
  }
  page.MarkImaged();
}

bool ReadEntriesInPlace(std::span<const uint8_t, kPageImageSize> image, const TPageFormat& format, TIndexPage& page,
                        std::string_view fileName) {
  if (!ValidFormat(format)) Corrupt(fileName);
  const uint8_t* in = image.data();
  const uint8_t type = in[kTypeOffset];
  if (format.Compression != kcNone || (type != ptLeaf && type != ptRootLeaf)) return false;
  const size_t count = GetU16(in + kCountOffset);
  // Checked before Reset, so on damage the page still holds what it had.
  if (count * (format.KeyLength + kReferenceLength) > kPageEntryArea) Corrupt(fileName);
  page.Reset(format);
  page.Type = type;
  page.Previous = GetI32(in + kPreviousOffset);
  page.Next = GetI32(in + kNextOffset);
  // An empty leaf does not hold on to the image; inPlace_ being set thus implies at least one
  // entry.
  if (count > 0) {
    page.inPlace_ = in + kPageHeaderLength;
    page.inPlaceCount_ = count;
  }
  page.MarkImaged();
  return true;
}

// ---------------------------------------------------------------------------
// TLeafView

void TLeafView::Show(const TIndexPage& page) {
  // The view borrows the page's memory, so changing the page may leave these pointers dangling, as
  // well as destroying it.
  keys_ = page.KeyData();
  keyStride_ = page.KeyStride();
  keyLength_ = page.KeyLength();
  next_ = page.Next;
  if (!page.inPlace_) {
    references_ = page.references_;
    return;
  }
  // In an image the references lie between the keys, while the view offers them as one contiguous
  // span, so they are gathered first.
  decoded_.resize(page.Count());
  for (size_t i = 0; i < decoded_.size(); ++i) decoded_[i] = page.Reference(i);
  references_ = decoded_;
}

void TLeafView::DecodeImage(const TPageFormat& format, std::string_view fileName) {
  if (!ValidFormat(format)) Corrupt(fileName);
  const uint8_t* in = image_.data();
  const uint8_t type = in[kTypeOffset];
  if (type != ptLeaf && type != ptRootLeaf) Corrupt(fileName);
  const size_t count = GetU16(in + kCountOffset);
  if (count == 0) Corrupt(fileName);
  if (format.Compression != kcNone) {
    // The unpacked page owns its arrays, so Show can point at its references directly.
    UnpackPageInto(image_, format, unpacked_, fileName);
    Show(unpacked_);
    return;
  }
  const size_t k = format.KeyLength;
  const size_t entry = k + kReferenceLength;
  if (count * entry > kPageEntryArea) Corrupt(fileName);
  const uint8_t* entries = in + kPageHeaderLength;
  decoded_.resize(count);
  for (size_t i = 0; i < count; ++i) decoded_[i] = GetI32(entries + i * entry + k);
  references_ = decoded_;
  // The keys stay in image_, so reading another image into that buffer changes what Key answers
  // even before the next DecodeImage.
  keys_ = entries;
  keyStride_ = entry;
  keyLength_ = k;
  next_ = GetI32(in + kNextOffset);
}

void ScramblePageImage(std::span<uint8_t, kPageImageSize> image) {
  const TScrambleSeeds seeds = DataSeeds();
  ScrambleBytes(image.data(), image.size(), seeds.A, seeds.B);
}

void UnscramblePageImage(std::span<uint8_t, kPageImageSize> image) { ScramblePageImage(image); }

// ---------------------------------------------------------------------------
// Searches

namespace {

// The searches compare K bytes without further bounds checks and depend on this. A longer key is
// accepted.
void CheckSearch(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout) {
  if (page.KeyLength() != layout.KeyLength)
    throw std::invalid_argument("page search: key length differs from the page's");
  if (key.size() < layout.KeyLength) throw std::invalid_argument("page search: key shorter than the key length");
}

// The first of count keys of k bytes (W <= k <= 2W), stride bytes apart,
// above key (Strict) or not below it in byte order, reversed when
// descending. A key is compared as its first and its last W bytes read as
// big-endian words: where the first words agree so do the bytes they share
// with the last, which then decides.
template <bool Strict, size_t W>
size_t BoundByWords(const uint8_t* keys, size_t stride, size_t k, size_t count, const uint8_t* key, bool descending) {
  auto word = [](const uint8_t* p) -> uint64_t {
    if constexpr (W == 8) return GetBigU64(p);
    return GetBigU32(p);
  };
  const uint64_t first = word(key);
  const uint64_t last = word(key + k - W);
  size_t lo = 0;
  size_t hi = count;
  // Entries before lo are known to lie before the bound and those from hi on at or past it; the
  // range shrinks at each step until both meet.
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const uint8_t* entry = keys + mid * stride;
    uint64_t a = word(entry);
    uint64_t b = first;
    // With k = 12 and W = 8 the first words cover bytes 0 to 7 and the last words bytes 4 to 11.
    // When the first agree, bytes 4 to 7 are equal too, so the last words differ only in bytes 8
    // to 11.
    if (a == first) {
      a = word(entry + k - W);
      b = last;
    }
    if (descending) std::swap(a, b);
    // Strict passes over equal entries and ends after a run of duplicates; otherwise the search
    // ends at the run's first entry.
    if (Strict ? a <= b : a < b) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Where bytes alone decide (no language driver: CompareKeys' own rule), the
// first entry above key (Strict) or not below it, comparing in line: a
// descent searches every page it passes.
template <bool Strict>
size_t ByteOrderBound(const TIndexPage& page, const uint8_t* key, bool descending) {
  const size_t k = page.KeyLength();
  const uint8_t* keys = page.KeyData();
  const size_t stride = page.KeyStride();
  // The limit is 2 W: at k = 17 two 8-byte words would leave byte 8 uncompared.
  if (k >= 8 && k <= 16) return BoundByWords<Strict, 8>(keys, stride, k, page.Count(), key, descending);
  if (k >= 4 && k < 8) return BoundByWords<Strict, 4>(keys, stride, k, page.Count(), key, descending);
  size_t lo = 0;
  size_t hi = page.Count();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    // The stride, not k, steps between keys, because in a page read in place a reference follows
    // each key.
    int c = CompareKeyBytes(keys + mid * stride, key, k);
    if (descending) c = -c;
    if (Strict ? c <= 0 : c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

bool BytesDecide(const TKeyLayout& layout) { return !layout.UsesLanguageDriver() && layout.KeyLength > 0; }

}  // namespace

// For ascending keys 10, 20, 20, 30 a search for 20 gives 1, for 25 gives 3, and for 40 gives 4,
// which is Count() and no valid entry.
size_t FindFirstAtLeast(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout) {
  CheckSearch(page, key, layout);
  if (BytesDecide(layout)) return ByteOrderBound<false>(page, key.data(), layout.Descending);
  size_t lo = 0;
  size_t hi = page.Count();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (CompareKeys(page.Key(mid), key, layout) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

size_t FindLastAtMost(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout) {
  CheckSearch(page, key, layout);
  // The first entry above the key, then one back.
  if (BytesDecide(layout)) {
    const size_t above = ByteOrderBound<true>(page, key.data(), layout.Descending);
    // With the keys 10, 20, 20, 30 a search for 20 finds 30 at 3 and answers 2, the last
    // duplicate; a search for 5 finds entry 0 above it and answers kNoEntry.
    return above == 0 ? kNoEntry : above - 1;
  }
  size_t lo = 0;
  size_t hi = page.Count();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (CompareKeys(page.Key(mid), key, layout) <= 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo == 0 ? kNoEntry : lo - 1;
}

size_t FindEqual(const TIndexPage& page, std::span<const uint8_t> key, const TKeyLayout& layout) {
  const size_t i = FindFirstAtLeast(page, key, layout);
  // The bound may be Count(), so it is tested before the key is read. The entry found may also be
  // a later key, hence the comparison.
  if (i < page.Count() && CompareKeys(page.Key(i), key, layout) == 0) return i;
  return kNoEntry;
}

}  // namespace kelmar
