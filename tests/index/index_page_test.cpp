/*
 * Checks how an index page becomes its fixed-size file image and back, and how entries are changed
 * and searched in memory. Pages are built with MakePage, packed by Pack and read back by
 * UnpackPage; some expected images are spelled out by hand, others come from random pages that
 * must survive the trip. Leaves are also read through a view and in place, and these readings must
 * agree with the unpacked page. For damaged images ExpectCorrupt demands one error code and the
 * file's name with it. Random data comes from fixed seeds, so a failure repeats.
 */
#include "index_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_order.h"
#include "engine_field_types.h"
#include "errors.h"
#include "index_key.h"
#include "scrambler.h"

namespace kelmar {
namespace {

using Bytes = std::vector<uint8_t>;
using Image = std::array<uint8_t, kPageImageSize>;

// Never opened here. It is handed to the packing and reading calls so that ExpectCorrupt can find
// it again in the error raised.
constexpr const char* kFile = "/kb/Delphi-E.IDX";

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Rep(size_t n, uint8_t b) { return Bytes(n, b); }
// Goes through PutI32, so expected images use the same low-byte-first order as the page: 0x109
// gives 09 01 00 00.
Bytes Le32(int32_t v) {
  Bytes b(4);
  PutI32(b.data(), v);
  return b;
}

// The key length counts everything in the key, including the four row-id bytes at its end when
// suffix is set.
TPageFormat Format(uint16_t k, uint8_t compression, bool suffix = false) {
  TPageFormat f;
  f.KeyLength = k;
  f.Compression = compression;
  f.RowIdSuffix = suffix;
  return f;
}

// refs needs an entry for each key, and so does counts unless it is empty, which stands for zeros.
// Keys are appended as given, so the caller supplies them in index order where order matters.
TIndexPage MakePage(const TPageFormat& format, uint8_t type, const std::vector<Bytes>& keys,
                    const std::vector<int32_t>& refs, const std::vector<int32_t>& counts = {}) {
  TIndexPage page(format);
  page.Type = type;
  for (size_t i = 0; i < keys.size(); ++i) page.Append(keys[i], refs[i], counts.empty() ? 0 : counts[i]);
  return page;
}

Image Pack(const TIndexPage& page) {
  Image image;
  // The filler makes any byte that packing leaves unwritten show up as 0xCC where a test expects
  // zero.
  image.fill(0xCC);
  PackPage(page, image, kFile);
  return image;
}

// Compares what a page says, not how it stores it, so an unpacked page and one read in place can
// be equal.
void ExpectSamePage(const TIndexPage& actual, const TIndexPage& expected) {
  EXPECT_EQ(actual.Type, expected.Type);
  EXPECT_EQ(actual.Previous, expected.Previous);
  EXPECT_EQ(actual.Next, expected.Next);
  // A fatal check, since the loop indexes both pages by the same count. It leaves just this
  // function; a caller that must stop as well wraps the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(actual.Count(), expected.Count());
  for (size_t i = 0; i < actual.Count(); ++i) {
    const auto a = actual.Key(i);
    const auto e = expected.Key(i);
    ASSERT_TRUE(std::equal(a.begin(), a.end(), e.begin(), e.end())) << "key of entry " << i;
    EXPECT_EQ(actual.Reference(i), expected.Reference(i)) << "entry " << i;
    EXPECT_EQ(actual.SubtreeCount(i), expected.SubtreeCount(i)) << "entry " << i;
  }
}

// An exception of another type is not caught here and fails the test on its own.
void ExpectCorrupt(const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no error raised";
  } catch (const EKELMAREngineError& e) {
    EXPECT_EQ(e.ErrorCode(), errIndexBuffersCorrupt);
    // The error must also carry the name of the file the page came from, not just the code.
    EXPECT_EQ(GetLastErrorName(1), kFile);
  }
}

// ---------------------------------------------------------------------------
// Exact images, worked out by hand

// One string field of size 5 (K = 6), two keys sharing "01 41".
const Bytes kKey1 = {0x01, 'A', 'B', 0, 0, 0};
// Ends in two zeros, where kKey1 ends in three. With the shared prefix of two bytes, the pair
// gives different counts in every compression mode.
const Bytes kKey2 = {0x01, 'A', 'C', 'D', 0, 0};

// For two 6-byte keys sharing two bytes, leading compression stores 2 + 6 + 4 bytes for the first
// entry (count, key, reference) and 2 + 4 + 4 for the second, so used is 22.
struct ImageCase {
  const char* name;
  TPageFormat format;
  uint8_t type;
  std::vector<Bytes> keys;
  std::vector<int32_t> refs;
  // Left empty for leaves, whose entries have no subtree count in the image.
  std::vector<int32_t> counts;
  Bytes entries;  // the image from offset 13
  // Covers the packed entries without the 13-byte header; 0 where the entries are not compressed,
  // which includes interior pages in any mode.
  uint16_t used;  // offset 11
};

class PackedImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(PackedImageTest, PacksToTheseBytesAndBack) {
  const ImageCase& c = GetParam();
  TIndexPage page = MakePage(c.format, c.type, c.keys, c.refs, c.counts);
  page.Previous = 0x1000;
  // The bytes of this offset differ from one another, so a swapped byte order cannot pass.
  page.Next = 0x12345000;
  const Image image = Pack(page);

  // The header is 13 bytes: type (1), entry count (2), previous (4), next (4) and used (2).
  const Bytes header = Cat({{c.type},
                            {uint8_t(c.keys.size()), 0},
                            {0x00, 0x10, 0x00, 0x00},
                            {0x00, 0x50, 0x34, 0x12},
                            {uint8_t(c.used), uint8_t(c.used >> 8)}});
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 13), header);
  EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 13 + static_cast<std::ptrdiff_t>(c.entries.size())), c.entries);
  // The rest of the page has to be zero, so stale memory never reaches the file and equal pages
  // give equal images.
  EXPECT_TRUE(std::all_of(image.begin() + 13 + static_cast<std::ptrdiff_t>(c.entries.size()), image.end(),
                          [](uint8_t b) { return b == 0; }));
  if (page.IsCompressedLeaf()) {
    // PackedSize works out the size without packing. Capacity checks rely on it, so it must match
    // the bytes really written.
    EXPECT_EQ(PackedSize(page), c.used);
  }
  ExpectSamePage(UnpackPage(image, c.format, kFile), page);
}

// Not formatted: a case a line or two, laid out as the bytes read.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Modes, PackedImageTest,
    ::testing::Values(
        ImageCase{"Uncompressed", Format(6, kcNone), ptLeaf, {kKey1, kKey2}, {7, 0x109}, {},
                  Cat({kKey1, Le32(7), kKey2, Le32(0x109)}), 0},
        ImageCase{"Leading", Format(6, kcLeading), ptLeaf, {kKey1, kKey2}, {7, 0x109}, {},
                  Cat({{0, 0}, kKey1, Le32(7), {2, 0}, {'C', 'D', 0, 0}, Le32(0x109)}), 22},
        ImageCase{"Trailing", Format(6, kcTrailing), ptRootLeaf, {kKey1, kKey2}, {7, 0x109}, {},
                  Cat({{3, 0}, {0x01, 'A', 'B'}, Le32(7), {2, 0}, {0x01, 'A', 'C', 'D'}, Le32(0x109)}), 19},
        ImageCase{"LeadingAndTrailing", Format(6, kcLeadingAndTrailing), ptLeaf, {kKey1, kKey2}, {7, 0x109}, {},
                  Cat({{0, 3}, {0x01, 'A', 'B'}, Le32(7), {2, 2}, {'C', 'D'}, Le32(0x109)}), 17},
        ImageCase{"InteriorIsNeverCompressed", Format(6, kcLeadingAndTrailing), ptInterior, {kKey1, kKey2},
                  {0x2000, 0x3000}, {5, 0x10000},
                  Cat({kKey1, Le32(0x2000), Le32(5), kKey2, Le32(0x3000), Le32(0x10000)}), 0},
        // Non-unique secondary index: string of size 5 plus the row id, K = 10.
        ImageCase{"TrailingKeepsAZeroSuffix", Format(10, kcTrailing, true), ptLeaf,
                  {Cat({{0x01, 'A'}, Rep(8, 0)})}, {5}, {}, Cat({{4, 0}, {0x01, 'A'}, Rep(4, 0), Le32(5)}), 12},
        ImageCase{"BothKeepAZeroSuffix", Format(10, kcLeadingAndTrailing, true), ptLeaf,
                  {Cat({{0x01, 'A'}, Rep(8, 0)})}, {5}, {}, Cat({{0, 4}, {0x01, 'A'}, Rep(4, 0), Le32(5)}), 12},
        ImageCase{"TrailingZerosRestoredBeforeSuffix", Format(10, kcTrailing, true), ptLeaf,
                  {Cat({{0x01, 'A', 'B', 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0x00}})}, {5}, {},
                  Cat({{3, 0}, {0x01, 'A', 'B'}, {0xFF, 0xFF, 0xFF, 0x00}, Le32(5)}), 13},
        ImageCase{"PrefixReachingIntoTheSuffix", Format(10, kcLeadingAndTrailing, true), ptLeaf,
                  {Cat({{0x01, 'A'}, Rep(4, 0), {0x80, 0, 0, 1}}), Cat({{0x01, 'A'}, Rep(4, 0), {0x80, 0, 0, 2}})},
                  {1, 2}, {},
                  Cat({{0, 4}, {0x01, 'A'}, {0x80, 0, 0, 1}, Le32(1), {9, 0}, {0x02}, Le32(2)}), 19},
        // Integer field plus row id (K = 9), descending: K - p is exactly 5, so
        // the one field byte left may still be cut.
        ImageCase{"PrefixEndingAtTheSuffix", Format(9, kcLeadingAndTrailing, true), ptLeaf,
                  {{0x01, 0x80, 0, 0, 5, 0x80, 0, 0, 1}, {0x01, 0x80, 0, 0, 0, 0, 0, 0, 0}}, {1, 2}, {},
                  Cat({{0, 0}, {0x01, 0x80, 0, 0, 5, 0x80, 0, 0, 1}, Le32(1), {4, 1}, Rep(4, 0), Le32(2)}), 25},
        ImageCase{"LeadingIgnoresTheSuffix", Format(10, kcLeading, true), ptLeaf,
                  {Cat({{0x01, 'A'}, Rep(4, 0), {0x80, 0, 0, 1}}), Cat({{0x01, 'A'}, Rep(4, 0), {0x80, 0, 0, 2}})},
                  {1, 2}, {},
                  Cat({{0, 0}, {0x01, 'A'}, Rep(4, 0), {0x80, 0, 0, 1}, Le32(1), {9, 0}, {0x02}, Le32(2)}), 23},
        // Counts of mode 3 and t of mode 2 stop at 255.
        ImageCase{"BothCountsStopAt255", Format(300, kcLeadingAndTrailing), ptLeaf,
                  {Cat({{1}, Rep(299, 0)}), Cat({{1}, Rep(298, 0), {1}})}, {1, 2}, {},
                  Cat({{0, 255}, {1}, Rep(44, 0), Le32(1), {255, 0}, Rep(44, 0), {1}, Le32(2)}), 102},
        ImageCase{"TrailingStopsAt255", Format(300, kcTrailing), ptLeaf, {Cat({{1}, Rep(299, 0)})}, {1}, {},
                  Cat({{255, 0}, {1}, Rep(44, 0), Le32(1)}), 51},
        ImageCase{"LeadingIsNotCapped", Format(300, kcLeading), ptLeaf,
                  {Cat({{1}, Rep(299, 0)}), Cat({{1}, Rep(298, 0), {1}})}, {1, 2}, {},
                  Cat({{0, 0}, {1}, Rep(299, 0), Le32(1), {0x2B, 0x01}, {1}, Le32(2)}), 313}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(PackPageTest, FreedPageKeepsTypeAndPreviousAndLinksTheFreeList) {
  TIndexPage page = MakePage(Format(6, kcLeading), ptLeaf, {kKey1, kKey2}, {1, 2});
  page.Previous = 0x3000;
  page.Next = 0x7000;  // the next free page
  // Packing drops the entries of a freed page: the count and the entry area become zero, although
  // the page object still holds two entries.
  page.Freed = true;
  const Image image = Pack(page);
  Image expected{};
  expected[0] = ptLeaf;
  // Offsets 3 and 7 are the previous and next links; everything else past the type byte stays
  // zero.
  PutI32(expected.data() + 3, 0x3000);
  PutI32(expected.data() + 7, 0x7000);
  EXPECT_EQ(image, expected);
  EXPECT_EQ(PackedSize(page), 0u);

  const TIndexPage read = UnpackPage(image, page.Format(), kFile);
  // The image alone reads back as a page without entries whose links are intact, which is enough
  // to follow the free list.
  EXPECT_TRUE(read.Empty());
  EXPECT_EQ(read.Type, ptLeaf);
  EXPECT_EQ(read.Previous, 0x3000);
  EXPECT_EQ(read.Next, 0x7000);
}

TEST(PackPageTest, FirstEntryPrefixIsIgnoredWhenReading) {
  TIndexPage page = MakePage(Format(6, kcLeading), ptLeaf, {kKey1, kKey2}, {1, 2});
  Image image = Pack(page);
  // Another writer may leave a stale count in the first entry; it is read as 0.
  PutU16(image.data() + 13, 3);
  ExpectSamePage(UnpackPage(image, page.Format(), kFile), page);
}

// ---------------------------------------------------------------------------
// Round trips on random keys

struct RoundTripCase {
  uint16_t keyLength;
  uint8_t compression;
  // When set, the last four bytes of keyLength are the row id and the rest are field bytes.
  bool suffix;
};

// Builds names such as K10Mode3Suffix. Test names must be unique within a suite, so all three
// parameters go into them.
std::string RoundTripName(const ::testing::TestParamInfo<RoundTripCase>& info) {
  return "K" + std::to_string(info.param.keyLength) + "Mode" + std::to_string(info.param.compression) +
         (info.param.suffix ? "Suffix" : "");
}

// Sorted distinct keys built to exercise every count: stems give long shared
// prefixes, values are followed by runs of zeros, and suffixes are often zero
// or end in zeros.
std::vector<Bytes> RandomKeys(std::mt19937& rng, size_t k, bool suffix, size_t n) {
  // The distribution is over int because the standard does not allow it for 8-bit types; the
  // callers narrow the result.
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<Bytes> stems(6, Bytes(k));
  for (Bytes& stem : stems) {
    // Setting the lowest bit keeps zeros out of the stems, so the runs of zeros come from the
    // steps below.
    for (uint8_t& b : stem) b = static_cast<uint8_t>(byte(rng) | 1);
  }
  // The field bytes. The shared prefix and the zero fill are confined to them, and the suffix is
  // treated separately.
  const size_t body = suffix ? k - 4 : k;
  std::vector<Bytes> keys;
  for (size_t i = 0; i < n; ++i) {
    Bytes key = stems[rng() % stems.size()];
    const size_t shared = rng() % (body + 1);
    // Up to three fresh bytes, cut short at the end of the field part: with body 6 and shared 5,
    // at most one.
    const size_t changed = std::min(body - shared, size_t(rng() % 4));
    for (size_t j = shared; j < shared + changed; ++j) key[j] = static_cast<uint8_t>(byte(rng));
    // Zeros from here to the end of the field part are what trailing compression cuts.
    std::fill(key.begin() + static_cast<std::ptrdiff_t>(shared + changed),
              key.begin() + static_cast<std::ptrdiff_t>(body), uint8_t{0});
    if (suffix) {
      // A third of the suffixes are all zero, a third end in a zero byte, and the rest keep the
      // stem's bytes. Zeros in a suffix must be stored, not cut.
      switch (rng() % 3) {
        case 0: std::fill(key.end() - 4, key.end(), uint8_t{0}); break;
        case 1: key[k - 1] = 0; break;
        default: break;
      }
    }
    keys.push_back(std::move(key));
  }
  std::sort(keys.begin(), keys.end());
  // Works on neighbours, so it has to follow the sort. The result can be shorter than n; one-byte
  // keys give at most 256.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// A leaf's image seen without a page object gives the page's entries.
void ExpectLeafViewShows(const Image& image, const TPageFormat& format, const TIndexPage& page) {
  TLeafView view;
  // The view decodes from its own buffer, so the image is copied in before DecodeImage is called.
  std::copy(image.begin(), image.end(), view.Image().begin());
  view.DecodeImage(format, kFile);
  ASSERT_EQ(view.Count(), page.Count());
  EXPECT_EQ(view.Next(), page.Next);
  for (size_t i = 0; i < page.Count(); ++i) {
    ASSERT_EQ(view.References()[i], page.Reference(i)) << i;
    ASSERT_TRUE(std::ranges::equal(view.Key(i), page.Key(i))) << i;
  }
}

class PageRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PageRoundTripTest, FullPagesSurvivePackAndUnpack) {
  const RoundTripCase& c = GetParam();
  const TPageFormat format = Format(c.keyLength, c.compression, c.suffix);
  // Mode and suffix together add at most 7, less than the 8 that one more key byte adds, so no two
  // cases share a seed. K = 5, mode 3 with suffix gives 0x5EED + 40 + 6 + 1.
  std::mt19937 rng(0x5EED + c.keyLength * 8 + c.compression * 2 + c.suffix);
  for (int round = 0; round < 8; ++round) {
    for (uint8_t type : {ptLeaf, ptRootInterior}) {
      const std::vector<Bytes> keys = RandomKeys(rng, c.keyLength, c.suffix, 800);
      TIndexPage page(format);
      page.Type = type;
      // Any 32-bit value will do, negative ones too: packing and unpacking carry the links without
      // judging them.
      page.Previous = static_cast<int32_t>(rng());
      page.Next = static_cast<int32_t>(rng());
      for (const Bytes& key : keys) {
        page.Append(key, static_cast<int32_t>(rng()), type == ptLeaf ? 0 : static_cast<int32_t>(rng()));
        // Entries go in until one is too many, and that one is taken out again. This leaves the
        // fullest page allowed, or all the keys if they never reach the limit.
        if (ExceedsCapacity(page)) {
          page.Erase(page.Count() - 1);
          break;
        }
      }
      ASSERT_GT(page.Count(), 0u);
      const Image image = Pack(page);
      if (page.IsCompressedLeaf()) {
        // Offset 11 is the used field. For pages that are not compressed it must be 0, as checked
        // in the other branch.
        EXPECT_EQ(GetU16(image.data() + 11), PackedSize(page));
        EXPECT_LE(PackedSize(page), kPageEntryArea);
      } else {
        EXPECT_EQ(GetU16(image.data() + 11), 0);
      }
      const TIndexPage read = UnpackPage(image, format, kFile);
      ExpectSamePage(read, page);
      // Packing has one result for given entries: a page that is read and written back unchanged
      // keeps its bytes.
      EXPECT_EQ(Pack(read), image);
      // The view refuses interior pages, so just the leaf image is shown to it.
      if (type == ptLeaf) ExpectLeafViewShows(image, format, page);
    }
  }
}

// The 21 key lengths in four modes give 84 cases; the 17 lengths from 5 up add 68 with a suffix,
// 152 in all.
std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  // Short keys are unpacked as two words: each word size's bounds are here.
  for (uint16_t k : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 32, 33, 37, 255, 259, 260, 300, 700, 1040}) {
    for (uint8_t mode = 0; mode <= 3; ++mode) {
      cases.push_back({k, mode, false});
      // Four bytes go to the suffix and at least one must be left for a field.
      if (k >= 5) cases.push_back({k, mode, true});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, PageRoundTripTest, ::testing::ValuesIn(RoundTripCases()), RoundTripName);

// ---------------------------------------------------------------------------
// Capacity

TEST(CapacityTest, EntryCountsFollowTheKeyLength) {
  // A leaf entry with a 5-byte key takes 9 bytes, an interior one 13. The limits agree with 4083
  // bytes divided by two more than that: 4083 / 11 = 371 and 4083 / 15 = 272.
  EXPECT_EQ(LeafCapacity(5), 371u);
  EXPECT_EQ(InteriorCapacity(5), 272u);
  EXPECT_EQ(LeafCapacity(1040), 3u);
  EXPECT_EQ(InteriorCapacity(1040), 3u);
}

TEST(CapacityTest, LargestKeysFitThreeToAPage) {
  // 1036 field bytes and the row-id suffix.
  TKeyLayout layout;
  // Every segment takes one byte beyond its size: 4 * 252 + 28 = 1036, and the row id brings the
  // key to 1040.
  for (int i = 0; i < 4; ++i) layout.Segments.push_back({etString, estNone, 0, 251, false});
  layout.Segments.push_back({etBytes, estNone, 0, 27, false});
  layout.RowIdSuffix = true;
  layout.KeyLength = 1040;
  ASSERT_NO_THROW(ValidateKeyLayout(layout));

  for (uint8_t type : {ptInterior, ptLeaf}) {
    TIndexPage page(PageFormatOf(layout, kcNone));
    page.Type = type;
    const int32_t count = page.IsLeaf() ? 0 : 1;
    // Three leaf entries take 3 * 1044 = 3132 bytes, three interior ones 3 * 1048 = 3144. A fourth
    // brings them to 4176 and 4192.
    for (int i = 0; i < 3; ++i) page.Append(Bytes(1040, uint8_t(i)), i, count);
    EXPECT_FALSE(ExceedsCapacity(page));
    ExpectSamePage(UnpackPage(Pack(page), page.Format(), kFile), page);
    page.Append(Bytes(1040, 9), 9, count);
    // Append itself does not enforce the capacity. A page may hold one entry too many in memory,
    // and its owner must split it before packing.
    EXPECT_TRUE(ExceedsCapacity(page));
    // Four of them need more than the 4083 bytes of a page.
    ExpectCorrupt([&] { Pack(page); });
  }
}

TEST(CapacityTest, CapacityLeavesSlackUncompressed) {
  // K = 5: 371 leaf entries take 3339 bytes; one more is a split, though 372
  // would still pack.
  TIndexPage page(Format(5, kcNone));
  page.Type = ptLeaf;
  // The index is spread over the last two key bytes, so all 372 keys are distinct and ascending.
  for (int i = 0; i < 372; ++i) page.Append(Bytes{1, 0x80, 0, uint8_t(i >> 8), uint8_t(i)}, i);
  EXPECT_TRUE(ExceedsCapacity(page));
  EXPECT_NO_THROW(Pack(page));
  // Removing the last entry, at index 371, brings the page back to exactly its capacity.
  page.Erase(371);
  EXPECT_FALSE(ExceedsCapacity(page));
}

TEST(CapacityTest, CompressedLeafIsLimitedByPackedBytes) {
  // No shared prefixes, no zeros: every mode-1 entry of K = 10 takes 16 bytes.
  TIndexPage page(Format(10, kcLeading));
  page.Type = ptLeaf;
  // Each key repeats one byte from 1 to 255, so neighbours differ from the first byte on. An entry
  // is 2 count bytes, 10 key bytes and 4 for the reference.
  for (int i = 0; i < 255; ++i) page.Append(Bytes(10, uint8_t(i + 1)), i);
  EXPECT_EQ(PackedSize(page), 4080u);
  EXPECT_FALSE(ExceedsCapacity(page));
  EXPECT_NO_THROW(Pack(page));
  // Sorts before all the others and differs from the next key in its first byte, so it too costs
  // 16 bytes. 256 * 16 = 4096 is more than the 4083 available.
  page.Insert(0, Bytes{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 99);
  EXPECT_EQ(PackedSize(page), 4096u);
  EXPECT_TRUE(ExceedsCapacity(page));
  ExpectCorrupt([&] { Pack(page); });
}

// ---------------------------------------------------------------------------
// Damaged images

// A valid two-entry image of the format, then one change.
struct DamageCase {
  const char* name;
  TPageFormat format;
  uint8_t type;
  // Gets the start of the packed image and changes it in place, before any of the readers sees it.
  std::function<void(uint8_t*)> damage;
};

// The keys are 01 00 00... and 01 01 00..., which share one byte and end in zeros, so both kinds
// of compression have something to cut. The offsets in the damage cases are computed from this
// layout and must follow any change to it.
Image ValidImage(const TPageFormat& format, uint8_t type) {
  const size_t k = format.KeyLength;
  Bytes a(k, 0);
  Bytes b(k, 0);
  a[0] = b[0] = 1;
  // A one-byte key has no second byte to tell the two entries apart; both are then 01.
  if (k > 1) b[1] = 1;
  TIndexPage page = MakePage(format, type, {a, b}, {1, 2}, {3, 4});
  return Pack(page);
}

class DamagedImageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedImageTest, RaisesIndexBuffersCorrupt) {
  const DamageCase& c = GetParam();
  Image image = ValidImage(c.format, c.type);
  // The untouched image has to be readable, or an error below would not prove that the damage
  // caused it.
  ASSERT_NO_THROW(UnpackPage(image, c.format, kFile));
  c.damage(image.data());
  ExpectCorrupt([&] { UnpackPage(image, c.format, kFile); });
  // The same image goes to the leaf view, which has its own decoding and so its own checks.
  // Interior images are refused there by their type alone.
  TLeafView view;
  std::copy(image.begin(), image.end(), view.Image().begin());
  ExpectCorrupt([&] { view.DecodeImage(c.format, kFile); });
  // As the page cache reads a page: in place where it can, else unpacked.
  ExpectCorrupt([&] {
    TIndexPage page;
    // False means that the page is not of a kind that can be read in place, and the image is then
    // unpacked. Either route has to raise the error.
    if (!ReadEntriesInPlace(image, c.format, page, kFile)) UnpackPageInto(image, c.format, page, kFile);
  });
}

TEST(LeafViewTest, OnlyALeafWithEntriesIsShown) {
  for (const TPageFormat& format : {Format(6, kcNone), Format(6, kcLeading)}) {
    for (uint8_t type : {ptRootInterior, ptInterior}) {
      TLeafView view;
      // The image is valid as an interior page; what the view rejects is its type.
      const Image image = ValidImage(format, type);
      std::copy(image.begin(), image.end(), view.Image().begin());
      ExpectCorrupt([&] { view.DecodeImage(format, kFile); });
    }
    TLeafView view;
    // A page without entries packs without error but gives the view nothing to show.
    const Image empty = Pack(TIndexPage(format));
    std::copy(empty.begin(), empty.end(), view.Image().begin());
    ExpectCorrupt([&] { view.DecodeImage(format, kFile); });
  }
}

// Not formatted: a case a line or two, laid out as the bytes read.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Images, DamagedImageTest,
    ::testing::Values(
        DamageCase{"UnknownPageType", Format(6, kcNone), ptLeaf, [](uint8_t* p) { p[0] = 4; }},
        DamageCase{"LeafCountOverruns", Format(6, kcNone), ptLeaf,
                   [](uint8_t* p) { PutU16(p + 1, 4083 / 10 + 1); }},
        DamageCase{"InteriorCountOverruns", Format(6, kcNone), ptInterior,
                   [](uint8_t* p) { PutU16(p + 1, 4083 / 14 + 1); }},
        DamageCase{"HugeCount", Format(1040, kcNone), ptRootInterior, [](uint8_t* p) { PutU16(p + 1, 0xFFFF); }},
        DamageCase{"UsedBeyondThePage", Format(6, kcLeading), ptLeaf, [](uint8_t* p) { PutU16(p + 11, 4084); }},
        DamageCase{"EntriesBeyondUsed", Format(6, kcLeading), ptLeaf, [](uint8_t* p) { PutU16(p + 11, 20); }},
        DamageCase{"CountBeyondUsed", Format(6, kcTrailing), ptLeaf, [](uint8_t* p) { PutU16(p + 1, 3); }},
        DamageCase{"LeadingBeyondKey", Format(6, kcLeading), ptLeaf,
                   [](uint8_t* p) { PutU16(p + 13 + 12, 7); }},  // second entry's p
        DamageCase{"TrailingBeyondKey", Format(6, kcTrailing), ptLeaf, [](uint8_t* p) { PutU16(p + 13, 7); }},
        DamageCase{"TrailingIntoSuffix", Format(10, kcTrailing, true), ptLeaf,
                   [](uint8_t* p) { PutU16(p + 13, 7); }},
        DamageCase{"BothBeyondKey", Format(6, kcLeadingAndTrailing), ptLeaf,
                   [](uint8_t* p) {
                     // second entry: p = 2 stored after the first entry (2 + 1 + 4 bytes)
                     p[13 + 7] = 2;
                     // 2 leading and 5 trailing bytes claim 7 of a 6-byte key, which would leave
                     // -1 bytes stored.
                     p[13 + 7 + 1] = 5;
                   }},
        DamageCase{"TrailingWhenPrefixReachesSuffix", Format(10, kcLeadingAndTrailing, true), ptLeaf,
                   [](uint8_t* p) {
                     // First entry: p 0, t 5, 5 stored bytes and R, 11 bytes.
                     // Second entry (01 01 0...): claim p 6, which reaches
                     // into the suffix, together with t 1.
                     p[13 + 11] = 6;
                     // After a prefix of 6, just the four suffix bytes of the 10 are left, and
                     // none of these may be counted as cut zeros.
                     p[13 + 11 + 1] = 1;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ImpossibleFormatTest, FormatsNoPageCanHoldAreRefused) {
  Image image{};
  // No key at all, one byte over the largest key of 1040, a mode past the last one, and a 4-byte
  // key that is all suffix with no field byte. Packing refuses them even for an empty page.
  for (const TPageFormat& format :
       {Format(0, kcNone), Format(1041, kcNone), Format(6, 4), Format(4, kcTrailing, true)}) {
    ExpectCorrupt([&] { UnpackPage(image, format, kFile); });
    TIndexPage page(format);
    ExpectCorrupt([&] { Pack(page); });
  }
}

// Random damage may still give a readable page, so there are two good outcomes: a page, or
// errIndexBuffersCorrupt. An exception of another type fails the test.
TEST(RandomImageTest, NeverReadsOutsideThePage) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  const TPageFormat formats[] = {Format(6, kcNone),
                                 Format(6, kcLeading),
                                 Format(10, kcTrailing, true),
                                 Format(10, kcLeadingAndTrailing, true),
                                 Format(1040, kcLeading),
                                 Format(300, kcLeadingAndTrailing)};
  for (const TPageFormat& format : formats) {
    for (int round = 0; round < 400; ++round) {
      Image image;
      // Even rounds start from a valid image, a leaf and an interior page in turn, and change up
      // to three bytes among the first 64, where the header and the first entries lie.
      if (round % 2 == 0) {
        image = ValidImage(format, round % 4 == 0 ? ptLeaf : ptInterior);
        for (int flips = 0; flips < 3; ++flips) image[rng() % 64] = static_cast<uint8_t>(byte(rng));
      } else {
        for (uint8_t& b : image) b = static_cast<uint8_t>(byte(rng));
        // Random header fields would mostly be turned down at once. Keeping type, count and used
        // near their valid ranges lets more images reach the decoding of entries; used goes up to
        // 4199, past the limit of 4083.
        image[0] = static_cast<uint8_t>(rng() % 4);
        PutU16(image.data() + 1, static_cast<uint16_t>(rng() % 700));
        PutU16(image.data() + 11, static_cast<uint16_t>(rng() % 4200));
      }
      try {
        const TIndexPage page = UnpackPage(image, format, kFile);
        // An entry takes more than one byte, so a count above the entry area would mean that
        // entries were made up.
        EXPECT_LE(page.Count(), kPageEntryArea);
      } catch (const EKELMAREngineError& e) {
        EXPECT_EQ(e.ErrorCode(), errIndexBuffersCorrupt);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Entries in memory

TEST(PageEntriesTest, SplitAndMergeMoveEntriesInOrder) {
  const TPageFormat format = Format(2, kcNone);
  TIndexPage p =
      MakePage(format, ptInterior, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}, {10, 20, 30, 40, 50}, {1, 2, 3, 4, 5});
  TIndexPage n(format);
  n.Type = ptInterior;
  // Moves the entries from index 3 up to but not including 5 and puts them at index 0 of the other
  // page. They leave the source page.
  MoveEntries(p, 3, 5, n, 0);  // P keeps ceil(5/2)
  ASSERT_EQ(p.Count(), 3u);
  ASSERT_EQ(n.Count(), 2u);
  // An interior page counts the keys below it, so the moved entries take their subtree counts with
  // them.
  EXPECT_EQ(p.KeyCount(), 1 + 2 + 3);
  EXPECT_EQ(n.KeyCount(), 4 + 5);
  EXPECT_EQ(n.Key(0)[1], 4);
  EXPECT_EQ(n.Reference(1), 50);

  // The entry goes in front of those already there and pushes them back, so key order holds across
  // the two pages.
  MoveEntries(p, 2, 3, n, 0);  // P's last to the front of N
  EXPECT_EQ(n.Key(0)[1], 3);
  EXPECT_EQ(n.SubtreeCount(0), 3);
  // Inserting at Count() appends, which is how a right neighbour is merged into its left one.
  MoveEntries(n, 0, n.Count(), p, p.Count());  // merge back
  ASSERT_EQ(p.Count(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(p.Key(i)[1], i + 1);
  EXPECT_TRUE(n.Empty());
}

TEST(PageEntriesTest, AnInteriorKeyCountIsTheSumOfItsCountsThroughEveryChange) {
  // Random changes of two interior pages against the plain sum, and the sums
  // before each entry (-1 from a negative count on) against a plain count.
  const TPageFormat format = Format(2, kcNone);
  std::mt19937 rng(7);
  TIndexPage a(format);
  TIndexPage b(format);
  a.Type = b.Type = ptInterior;
  // Adds the counts afresh each time, so it shows at once when a sum kept by the page misses a
  // change.
  const auto sum = [](const TIndexPage& p) {
    int64_t total = 0;
    for (size_t i = 0; i < p.Count(); ++i) total += p.SubtreeCount(i);
    return total;
  };
  const auto expectSumsBefore = [&](const TIndexPage& p) {
    // One end asked first, as far as it reaches, then every end in turn.
    const size_t first = rng() % (p.Count() + 1);
    int64_t total = 0;
    bool negative = false;
    for (size_t i = 0; i < first; ++i) {
      total += p.SubtreeCount(i);
      negative = negative || p.SubtreeCount(i) < 0;
    }
    // With counts 5, -3, 7 the sums before entries 0 and 1 are 0 and 5, and from there on the
    // answer is -1. KeyCount still gives the plain sum, 9.
    ASSERT_EQ(p.SubtreeCountsBefore(first), negative ? -1 : total) << "before entry " << first;
    total = 0;
    negative = false;
    for (size_t end = 0; end <= p.Count(); ++end) {
      ASSERT_EQ(p.SubtreeCountsBefore(end), negative ? -1 : total) << "before entry " << end;
      // At the last end there is no entry left to add, and reading one would throw.
      if (end == p.Count()) break;
      total += p.SubtreeCount(end);
      negative = negative || p.SubtreeCount(end) < 0;
    }
  };
  for (int step = 0; step < 2000; ++step) {
    TIndexPage& p = rng() % 2 ? a : b;
    TIndexPage& other = &p == &a ? b : a;
    const int32_t count = static_cast<int32_t>(rng() % 1000) - 100;  // damage may leave negatives
    // The last byte wraps after 256 steps, so keys repeat and are out of order. That is fine here:
    // Append and Insert do not check the order.
    const Bytes key = {0, static_cast<uint8_t>(step)};
    switch (rng() % 6) {
      case 0: p.Append(key, 1, count); break;
      case 1: p.Insert(rng() % (p.Count() + 1), key, 1, count); break;
      case 2:
        if (!p.Empty()) p.SetSubtreeCount(rng() % p.Count(), count);
        break;
      case 3:
        if (!p.Empty()) p.Erase(rng() % p.Count());
        break;
      case 4: {
        const size_t first = rng() % (p.Count() + 1);
        // The range may be empty and may reach to the end; the target position may be one past the
        // last entry. These are the edges of what MoveEntries accepts.
        MoveEntries(p, first, first + rng() % (p.Count() - first + 1), other, rng() % (other.Count() + 1));
        break;
      }
      default:
        // Swaps the page for its own image read back, so the sums must also be right on a freshly
        // unpacked page. A page above its capacity is left alone, as it might not pack.
        if (p.Count() > 0 && p.Count() <= InteriorCapacity(2) && rng() % 8 == 0) p = UnpackPage(Pack(p), format, kFile);
        if (rng() % 50 == 0) p.Clear();
        // A copied page must answer with the sums of its new entries, not with those it had
        // before.
        if (rng() % 40 == 0) p = other;
        break;
    }
    // Both pages are checked after each step because a move changes two at once.
    ASSERT_EQ(a.KeyCount(), sum(a)) << step;
    ASSERT_EQ(b.KeyCount(), sum(b)) << step;
    // The lambda's fatal checks leave just the lambda; this wrapper is what stops the test.
    ASSERT_NO_FATAL_FAILURE(expectSumsBefore(a)) << step;
    ASSERT_NO_FATAL_FAILURE(expectSumsBefore(b)) << step;
  }
}

TEST(PageEntriesTest, LeafKeyCountIsItsEntryCount) {
  // No subtree counts are given, so the answer of 2 comes from the number of entries.
  TIndexPage leaf = MakePage(Format(2, kcNone), ptLeaf, {{0, 1}, {0, 2}}, {7, 8});
  EXPECT_EQ(leaf.KeyCount(), 2);
}

TEST(PageEntriesTest, MisuseThrowsInsteadOfTouchingMemory) {
  TIndexPage page = MakePage(Format(2, kcNone), ptLeaf, {{0, 1}}, {7});
  EXPECT_THROW(page.Key(1), std::out_of_range);
  EXPECT_THROW(page.Erase(1), std::out_of_range);
  // With one entry, positions 0 and 1 are valid for an insert, the latter as an append; 2 would
  // leave a gap.
  EXPECT_THROW(page.Insert(2, Bytes{0, 2}, 1), std::out_of_range);
  // Keys have a fixed length per page, so a one-byte key does not fit a page of two-byte keys.
  EXPECT_THROW(page.Append(Bytes{0}, 1), std::invalid_argument);
  TIndexPage other(Format(3, kcNone));
  EXPECT_THROW(MoveEntries(page, 0, 1, other, 0), std::invalid_argument);
  // Source and target must be different pages, even when the move would change nothing.
  EXPECT_THROW(MoveEntries(page, 0, 1, page, 0), std::invalid_argument);
  // The refused calls, the two moves included, leave the page's single entry in place.
  EXPECT_EQ(page.Count(), 1u);
}

// Packing over the image a page was last marked against copies the entries
// the page kept: the bytes are those of a full packing, whatever changed in
// between (compressed leaves and a change of level are packed in full).
TEST(PackOverImageTest, GivesTheBytesOfAFullPackingWhateverChanged) {
  std::mt19937 random(17);
  // n must not be 0, which is why the cases below test the page for entries before they pick one.
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (const TPageFormat& format : {Format(5, kcNone), Format(9, kcNone, true), Format(6, kcLeading)}) {
    for (uint8_t type : {ptLeaf, ptInterior}) {
      SCOPED_TRACE(std::to_string(format.KeyLength) + (type == ptLeaf ? " leaf" : " interior"));
      auto someKey = [&] {
        Bytes key(format.KeyLength);
        // With three byte values, equal keys and shared prefixes turn up often.
        for (uint8_t& b : key) b = static_cast<uint8_t>(below(3));
        return key;
      };
      TIndexPage page(format), other(format);
      page.Type = other.Type = type;
      for (int i = 0; i < 40; ++i) page.Append(someKey(), static_cast<int32_t>(i), i);
      Image previous = Pack(page);
      // Reading the image ties the page to it: from here on the page tracks what differs from
      // previous.
      UnpackPageInto(previous, format, page);
      for (int step = 0; step < 600; ++step) {
        const size_t n = page.Count();
        switch (below(10)) {
          case 0:
            if (n) page.SetSubtreeCount(below(n), static_cast<int32_t>(random() % 1000));
            break;
          case 1:
            if (n) page.SetKey(below(n), someKey());
            break;
          case 2:
            if (n) page.SetReference(below(n), static_cast<int32_t>(random()));
            break;
          case 3:
            // The cap holds back inserts and appends, so that random growth does not push the page
            // past what an image can hold.
            if (n < 120) page.Insert(below(n + 1), someKey(), 1, 1);
            break;
          case 4:
            if (n) page.Erase(below(n));
            break;
          case 5:
            if (n < 120) page.Append(someKey(), 2, 2);
            break;
          case 6:
            if (n > 2) page.Erase(n - 2, n);
            break;
          case 7:
            if (n > 4)
              MoveEntries(page, n - 3, n, other, 0);
            else if (other.Count() > 0)
              MoveEntries(other, 0, other.Count(), page, below(n + 1));
            break;
          // One time in eight the type is drawn at random, which can turn a leaf into an interior
          // page. Entries then have another size in the image, and nothing of the old one can be
          // reused.
          case 8: page.Type = below(8) == 0 ? static_cast<uint8_t>(below(4)) : type; break;
          default:
            if (n) page.SetSubtreeCount(n - 1, 5);
            break;
        }
        Image full, over;
        PackPage(page, full, kFile);
        // previous must be the image the page was last marked against. With another image, entries
        // taken as unchanged would be copied from the wrong bytes.
        PackPage(page, over, kFile, previous.data());
        ASSERT_EQ(over, full) << "after step " << step;
        // The image and the mark move together, on average every fourth step, so changes from
        // several steps also pile up before the next mark.
        if (below(4) == 0) {
          previous = full;
          page.MarkImaged();
        }
      }
    }
  }
}

// A leaf read in place answers, changes, packs and copies as the same leaf
// unpacked; its image is never written, and a copy or a moved page keeps its
// entries after the image is gone. Other pages are not read in place.
TEST(InPlaceLeafTest, BehavesAsTheUnpackedLeafThroughEveryChange) {
  std::mt19937 random(23);
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (const TPageFormat& format : {Format(5, kcNone), Format(9, kcNone, true), Format(20, kcNone)}) {
    for (uint8_t type : {ptLeaf, ptRootLeaf}) {
      SCOPED_TRACE(std::to_string(format.KeyLength) + (type == ptLeaf ? " leaf" : " root leaf"));
      auto someKey = [&] {
        Bytes key(format.KeyLength);
        for (uint8_t& b : key) b = static_cast<uint8_t>(below(3));
        return key;
      };
      TIndexPage built(format);
      built.Type = type;
      built.Previous = 0x3000;
      built.Next = 0x5000;
      for (int i = 0; i < 40; ++i) built.Append(someKey(), static_cast<int32_t>(i * 7));
      const Image image = Pack(built);
      // The page reads its entries from source, while image stays apart as the reference, so a
      // write into source would be seen at the end.
      Image source = image;
      TIndexPage page, expected = UnpackPage(image, format, kFile);
      // From here on source has to stay alive and unchanged for as long as page reads from it.
      ASSERT_TRUE(ReadEntriesInPlace(source, format, page, kFile));
      EXPECT_TRUE(page.ReadsInPlace());
      ExpectSamePage(page, expected);
      EXPECT_EQ(Pack(page), image);
      // Packing an unchanged page over its own image has to give that image back, also when the
      // entries still lie in it.
      Image over;
      PackPage(page, over, kFile, image.data());
      EXPECT_EQ(over, image);
      TLeafView view, expectedView;
      // A view can be filled from a page as well as from an image, and must show the same entries
      // for both ways of holding them.
      view.Show(page);
      expectedView.Show(expected);
      ASSERT_EQ(view.Count(), expectedView.Count());
      for (size_t i = 0; i < view.Count(); ++i) {
        EXPECT_TRUE(std::ranges::equal(view.Key(i), expectedView.Key(i)));
        EXPECT_EQ(view.References()[i], expectedView.References()[i]);
      }
      // A copy takes its own entries, so it does not depend on how long source lives.
      TIndexPage copy = page;
      EXPECT_FALSE(copy.ReadsInPlace());
      TIndexPage moved;
      {
        TIndexPage reading;
        ASSERT_TRUE(ReadEntriesInPlace(source, format, reading, kFile));
        // The page moved from goes out of scope right after. The target must own its entries and
        // not point to the source image.
        moved = std::move(reading);
      }
      EXPECT_FALSE(moved.ReadsInPlace());

      TIndexPage other(format), expectedOther(format);
      // Never goes back to false: a page that has taken its entries out of the image does not
      // return to reading in place.
      bool entriesChanged = false;
      for (int step = 0; step < 200; ++step) {
        const size_t n = page.Count();
        // Key, position and value are drawn once before the switch, so that both pages receive the
        // same change.
        const Bytes key = someKey();
        const size_t at = below(n + 1);
        const auto value = static_cast<int32_t>(random());
        // Applies a change to both pages.
        auto both = [&](const std::function<void(TIndexPage&, TIndexPage&)>& change) {
          change(page, other);
          change(expected, expectedOther);
          entriesChanged = true;
        };
        switch (below(7)) {
          case 0:
            if (n) both([&](TIndexPage& p, TIndexPage&) { p.SetKey(at % n, key); });
            break;
          case 1:
            if (n) both([&](TIndexPage& p, TIndexPage&) { p.SetReference(at % n, value); });
            break;
          case 2:
            if (n < 120) both([&](TIndexPage& p, TIndexPage&) { p.Insert(at, key, value); });
            break;
          case 3:
            if (n) both([&](TIndexPage& p, TIndexPage&) { p.Erase(at % n); });
            break;
          case 4:
            // Moving entries away is a change to the source page too, so it must take its entries
            // out of the image first.
            if (n > 4) both([&](TIndexPage& p, TIndexPage& o) { MoveEntries(p, n - 3, n, o, 0); });
            break;
          case 5: page.Next = expected.Next = value; break;
          default:
            if (n < 120) both([&](TIndexPage& p, TIndexPage&) { p.Append(key, value); });
            break;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSamePage(page, expected)) << "after step " << step;
        ASSERT_EQ(Pack(page), Pack(expected)) << "after step " << step;
        // A change of links alone leaves the entries where they lie.
        ASSERT_EQ(page.ReadsInPlace(), !entriesChanged) << "after step " << step;
      }
      EXPECT_FALSE(page.ReadsInPlace());
      // Compared before the fill below overwrites source: none of the changes may have been
      // written through to it.
      EXPECT_EQ(source, image);
      // The image is now ruined. The copy and the moved page still have to show the original
      // entries.
      source.fill(0xEE);
      ExpectSamePage(copy, UnpackPage(image, format, kFile));
      ExpectSamePage(moved, UnpackPage(image, format, kFile));
    }
  }
  for (const TPageFormat& format : {Format(6, kcNone), Format(6, kcLeading)}) {
    for (uint8_t type : {ptRootInterior, ptInterior, ptLeaf}) {
      // An uncompressed leaf is the one kind in this list that can be read in place, so it is left
      // out.
      if (type == ptLeaf && format.Compression == kcNone) continue;
      const Image image = ValidImage(format, type);
      TIndexPage page(format);
      page.Append(Rep(6, 1), 9);
      EXPECT_FALSE(ReadEntriesInPlace(image, format, page, kFile));
      EXPECT_FALSE(page.ReadsInPlace());
      // False also promises that the page was not touched: the entry added before the call is
      // still there for the caller.
      EXPECT_EQ(page.Count(), 1u);
    }
  }
}

// ---------------------------------------------------------------------------
// Searches within a page

TKeyLayout IntegerLayout(bool descending) {
  TKeyLayout layout;
  layout.Segments.push_back({etInteger, estNone, 9, 4, false});
  // One byte in front of the 4-byte integer, hence 5.
  layout.KeyLength = 5;
  layout.Descending = descending;
  return layout;
}

// The value is encoded so that comparing bytes gives numeric order, negative numbers included; the
// searches for -1 and from -605 up depend on it.
Bytes IntKey(int32_t v) {
  Bytes key(5);
  key[0] = 1;
  EncodeKeyInteger(key.data() + 1, v);
  return key;
}

// Positions, not keys. firstAtLeast is the entry count when all entries come before the sought
// key, whereas the other two give kNoEntry when nothing fits.
struct SearchCase {
  int32_t sought;
  size_t firstAtLeast;
  size_t lastAtMost;
  size_t equal;
};

TEST(PageSearchTest, AscendingPage) {
  const TKeyLayout layout = IntegerLayout(false);
  const TIndexPage page =
      MakePage(PageFormatOf(layout, kcNone), ptLeaf, {IntKey(10), IntKey(20), IntKey(30)}, {1, 2, 3});
  // On 10, 20, 30 the sought 15 falls between entries 0 and 1: first at least is 1, last at most
  // is 0, and there is no equal. 35 lies past the end and gives 3, the place to append at.
  const SearchCase cases[] = {{5, 0, kNoEntry, kNoEntry},
                              {10, 0, 0, 0},
                              {15, 1, 0, kNoEntry},
                              {20, 1, 1, 1},
                              {30, 2, 2, 2},
                              {35, 3, 2, kNoEntry},
                              {-1, 0, kNoEntry, kNoEntry}};
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.sought);
    EXPECT_EQ(FindFirstAtLeast(page, IntKey(c.sought), layout), c.firstAtLeast);
    EXPECT_EQ(FindLastAtMost(page, IntKey(c.sought), layout), c.lastAtMost);
    EXPECT_EQ(FindEqual(page, IntKey(c.sought), layout), c.equal);
  }
}

TEST(PageSearchTest, DescendingPageIsOrderedHighToLow) {
  const TKeyLayout layout = IntegerLayout(true);
  // The keys are encoded as on an ascending page and the page holds them from high to low; the
  // layout's flag is what turns the comparison round.
  const TIndexPage page =
      MakePage(PageFormatOf(layout, kcNone), ptLeaf, {IntKey(30), IntKey(20), IntKey(10)}, {1, 2, 3});
  // "At least" is in index order: 25 comes after 30 and before 20.
  const SearchCase cases[] = {
      {35, 0, kNoEntry, kNoEntry}, {30, 0, 0, 0}, {25, 1, 0, kNoEntry}, {10, 2, 2, 2}, {5, 3, 2, kNoEntry}};
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.sought);
    EXPECT_EQ(FindFirstAtLeast(page, IntKey(c.sought), layout), c.firstAtLeast);
    EXPECT_EQ(FindLastAtMost(page, IntKey(c.sought), layout), c.lastAtMost);
    EXPECT_EQ(FindEqual(page, IntKey(c.sought), layout), c.equal);
  }
}

TEST(PageSearchTest, ManyEntriesAgreeWithALinearScan) {
  const TKeyLayout layout = IntegerLayout(false);
  TIndexPage page(PageFormatOf(layout, kcNone));
  page.Type = ptLeaf;
  // The reference repeats the key's value, so the linear scan can compare numbers without decoding
  // keys. These are 400 entries, more than a leaf of 5-byte keys may keep, but the page is never
  // packed.
  for (int32_t v = -600; v < 600; v += 3) page.Append(IntKey(v), v);
  // Runs past both ends of the page and hits the two values between neighbouring keys as well.
  for (int32_t sought = -605; sought < 605; ++sought) {
    size_t linear = 0;
    while (linear < page.Count() && page.Reference(linear) < sought) ++linear;
    ASSERT_EQ(FindFirstAtLeast(page, IntKey(sought), layout), linear) << sought;
    const bool hit = linear < page.Count() && page.Reference(linear) == sought;
    ASSERT_EQ(FindEqual(page, IntKey(sought), layout), hit ? linear : kNoEntry) << sought;
    // Without a hit, the entry before the insertion point is the answer. For -599 the scan stops
    // at 1, so it is 0; for -605 it stops at 0 and there is none.
    const size_t atMost = hit ? linear : (linear == 0 ? kNoEntry : linear - 1);
    ASSERT_EQ(FindLastAtMost(page, IntKey(sought), layout), atMost) << sought;
  }
}

TEST(PageSearchTest, EmptyPageFindsNothing) {
  const TKeyLayout layout = IntegerLayout(false);
  const TIndexPage page(PageFormatOf(layout, kcNone));
  // 0 is also the entry count here, so an insert into an empty page can use the result as its
  // position.
  EXPECT_EQ(FindFirstAtLeast(page, IntKey(1), layout), 0u);
  EXPECT_EQ(FindLastAtMost(page, IntKey(1), layout), kNoEntry);
  EXPECT_EQ(FindEqual(page, IntKey(1), layout), kNoEntry);
}

TEST(PageSearchTest, LayoutMustMatchThePage) {
  const TKeyLayout layout = IntegerLayout(false);
  const TIndexPage page(Format(6, kcNone));
  // The layout asks for 5-byte keys and the page holds 6-byte ones. This is a caller's mistake and
  // not file damage, hence invalid_argument and not an engine error.
  EXPECT_THROW(FindFirstAtLeast(page, IntKey(1), layout), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Encryption

TEST(ScramblePageTest, WholeImageWithDataSeedsAndBack) {
  TIndexPage page = MakePage(Format(6, kcLeading), ptLeaf, {kKey1, kKey2}, {1, 2});
  const Image plain = Pack(page);
  Image image = plain;
  // Works in place on the whole image, header included, so the type and links of a page cannot be
  // read until it is unscrambled.
  ScramblePageImage(image);
  Image expected = plain;
  // Scrambling the plain copy directly with the data seeds must give the same bytes, which ties
  // the page routine to the shared one.
  ScrambleBytes(expected.data(), expected.size(), DataSeeds().A, DataSeeds().B);
  EXPECT_EQ(image, expected);
  UnscramblePageImage(image);
  EXPECT_EQ(image, plain);
}

}  // namespace
}  // namespace kelmar
