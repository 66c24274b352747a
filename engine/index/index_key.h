// Index keys: how a record becomes the byte string an index orders, how two
// keys compare, and how partial keys are completed for searches.
//
// A key is K bytes: one segment per field of the index, in key order, then,
// for a secondary index that is not unique, the 4-byte row-id suffix. A
// segment is a has-value byte (the record's null flag, 1 for auto-increment)
// followed by the field's S value bytes, encoded so that plain unsigned byte
// order is the value order:
//
//   etInteger, etDate, etTime   32-bit big-endian, top bit inverted
//   etSmallInt                  16-bit big-endian, top bit inverted
//   etBoolean, etWord           16-bit big-endian
//   etFloat, etTimeStamp        64-bit big-endian; >= 0 (and -0.0): top bit
//                               set; < 0 and NaN: all bits inverted
//   etBCD                       64-bit big-endian, top bit inverted
//   etString                    the characters, zero-padded; the last of the
//                               S bytes is always 0. With a language driver
//                               of a double-byte code page, full-width
//                               characters in their half-width forms
//   anything else               the stored bytes as they are
//
// A descending field of an ascending index, on a table without language
// driver, has its segment inverted (for strings all but the final zero byte),
// so byte order still decides. With a language driver nothing is inverted:
// the comparison reverses the segment and compares strings by the locale.
//
// These are file contracts: other programs sharing the tables build and
// compare keys the same way, so none of this may change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "byte_order.h"

namespace kelmar {

// The row-id suffix of a non-unique secondary index.
inline constexpr size_t kKeySuffixLength = 4;
// The part of a key built from fields is 1..1036 bytes; the suffix follows.
inline constexpr size_t kMaxKeyFieldPart = 1036;
inline constexpr size_t kMaxKeyLength = kMaxKeyFieldPart + kKeySuffixLength;
// The system index key: status byte, then the row id.
inline constexpr size_t kSystemKeyLength = 5;

// Offset of the row id in every record; an auto-increment field lives there.
inline constexpr size_t kRecordRowIdOffset = 5;

// One field of an index as the key code sees it.
struct TKeySegment {
  uint8_t Type = 0;     // et* code
  uint8_t SubType = 0;  // est* code; estAutoInc with etInteger has no null flag
  // Offset in the record of the field's null-flag byte, the value following
  // it; for an auto-increment field 5, where the value itself starts.
  uint32_t RecordOffset = 0;
  uint16_t Size = 0;  // physical size S of the value
  bool Descending = false;

  bool IsAutoIncrement() const;
  // 1 + S: the segment's bytes in the key.
  size_t Length() const { return size_t{Size} + 1; }
};

// Everything key work needs to know of one index and its table. The data file
// fills it from its field descriptors and the index descriptor.
//
// Invariant (checked by ValidateKeyLayout): KeyLength is the sum of the
// segment lengths (1..kMaxKeyFieldPart), plus kKeySuffixLength when RowIdSuffix
// is set; a system index has no segments and KeyLength 5.
struct TKeyLayout {
  std::vector<TKeySegment> Segments;
  bool Descending = false;       // the whole index
  bool CaseInsensitive = false;  // string segments upper-cased
  bool Unique = false;           // unique, or the primary index
  bool RowIdSuffix = false;      // a secondary index that is not unique
  bool SystemIndex = false;
  uint16_t KeyLength = 0;  // K
  int LanguageId = 0;      // 0: no language driver
  int SortId = 0;
  // The driver's code page has full-width characters: string segments hold
  // their half-width forms.
  bool HalfWidthTexts = false;
  // The table's collation table: entry i is the byte value of rank i. Only
  // entries 0 and 255 are used, to fill string segments of partial keys.
  std::array<uint8_t, 256> Collation = IdentityCollation();

  // True when comparisons follow the locale; never for the system index.
  bool UsesLanguageDriver() const { return LanguageId != 0 && !SystemIndex; }
  // Offset of segment i in the key.
  size_t SegmentStart(size_t i) const;
  // Bytes covered by the segments; the suffix, if any, follows.
  size_t FieldBytes() const;

  static std::array<uint8_t, 256> IdentityCollation();
};

// Throws std::invalid_argument when the layout breaks its invariant or a
// segment's size does not fit its type. Key builders call it; a layout made
// from checked descriptors always passes.
void ValidateKeyLayout(const TKeyLayout& layout);

// Big-endian value encoders, shared with the filter code that builds range
// keys from literal values. Each writes exactly the value's width.
void PutBigEndian16(uint8_t* out, uint16_t value);
void PutBigEndian32(uint8_t* out, uint32_t value);
void PutBigEndian64(uint8_t* out, uint64_t value);
void EncodeKeyInteger(uint8_t* out, int32_t value);  // etInteger, etDate, etTime, row ids
void EncodeKeySmallInt(uint8_t* out, int16_t value);
void EncodeKeyWord(uint8_t* out, uint16_t value);  // etWord, etBoolean
void EncodeKeyFloat(uint8_t* out, double value);   // etFloat, etTimeStamp
void EncodeKeyBCD(uint8_t* out, int64_t value);

// Encodes a stored value (the S bytes a record holds for a field, little-
// endian) into its S key bytes by the field type. Strings are copied up to
// their terminator, at most S - 1 characters; no case rule is applied here.
void EncodeKeyValue(uint8_t type, std::span<const uint8_t> stored, std::span<uint8_t> out);

// Segment i of the layout (1 + S bytes into out) from a has-value byte and
// the stored value bytes: encoding, case rule, locale mapping and descending
// inversion as BuildKey applies them.
void BuildKeySegment(const TKeyLayout& layout, size_t i, uint8_t hasValue, std::span<const uint8_t> stored,
                     std::span<uint8_t> out);

// The key of a record: K bytes into key (which must hold at least K), zero-
// filled first. The record must hold every field of the layout and the row id.
void BuildKey(const TKeyLayout& layout, std::span<const uint8_t> record, std::span<uint8_t> key);
// The same for a layout ValidateKeyLayout accepted: the index file keeps the
// layouts it built and checked, and every record change builds a key with one.
void BuildKeyOfValidLayout(const TKeyLayout& layout, std::span<const uint8_t> record, std::span<uint8_t> key);

// The system index key of a record: its status byte, then its row id encoded
// like an etInteger. out must hold 5 bytes.
void BuildSystemKey(uint8_t status, int32_t rowId, std::span<uint8_t> out);
inline std::array<uint8_t, kSystemKeyLength> SystemKey(uint8_t status, int32_t rowId) {
  std::array<uint8_t, kSystemKeyLength> key;
  BuildSystemKey(status, rowId, key);
  return key;
}

// -1, 0 or 1 for a below, equal to or above b in index order over the first
// keyLength bytes of each (both must hold that many). descending is the whole
// index's direction; per-field directions come from the layout. Without a
// language driver (and for the system index) the bytes decide as unsigned
// bytes. With one, the segments decide in field order: strings by the locale's
// comparison after their has-value bytes, everything else by bytes, each
// reversed when its field or the index is descending; the suffix after the
// last segment reversed only with the index.
int CompareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b, const TKeyLayout& layout, bool descending,
                size_t keyLength);
// -1, 0 or 1 as the k bytes at a compare with those at b, unsigned, the
// first difference deciding: memcmp's order a word at a time, in line (keys
// are a few bytes, and a descent compares one at every step). Words that
// overlap at the end compare the bytes they share twice, equal by then.
inline int CompareKeyBytes(const uint8_t* a, const uint8_t* b, size_t k) {
  auto order = [](auto x, auto y) { return x == y ? 0 : (x < y ? -1 : 1); };
  if (k >= 8) {
    size_t i = 0;
    for (; i + 8 <= k; i += 8)
      if (const uint64_t x = GetBigU64(a + i), y = GetBigU64(b + i); x != y) return order(x, y);
    return i == k ? 0 : order(GetBigU64(a + k - 8), GetBigU64(b + k - 8));
  }
  if (k >= 4) {
    if (const uint32_t x = GetBigU32(a), y = GetBigU32(b); x != y) return order(x, y);
    return order(GetBigU32(a + k - 4), GetBigU32(b + k - 4));
  }
  for (size_t i = 0; i < k; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}
// The same with the layout's own direction and key length. Where bytes
// decide, which is nearly always, the comparison is made here in line: a
// descent compares a key with every page it passes.
inline int CompareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b, const TKeyLayout& layout) {
  const size_t k = layout.KeyLength;
  if (layout.UsesLanguageDriver() || a.size() < k || b.size() < k || k == 0) {
    return CompareKeys(a, b, layout, layout.Descending, k);
  }
  const int r = CompareKeyBytes(a.data(), b.data(), k);
  return layout.Descending ? -r : r;
}

// Complete a key whose first n bytes are given, to the lowest / highest key
// with that beginning: bytes n..K-1 become 0x00 / 0xFF; with a language
// driver, string segments take the byte that sorts first / last under the
// locale (Collation[0] / Collation[255]) instead. n >= K leaves the key alone.
void FillKeyLow(const TKeyLayout& layout, std::span<uint8_t> key, size_t n);
void FillKeyHigh(const TKeyLayout& layout, std::span<uint8_t> key, size_t n);

// The bytes as one big-endian unsigned number, plus / minus one with carry.
// They saturate: all 0xFF stays all 0xFF on increment, all 0x00 stays all
// 0x00 on decrement. They turn strict range bounds into inclusive ones.
void IncrementKey(std::span<uint8_t> key);
void DecrementKey(std::span<uint8_t> key);

}  // namespace kelmar
