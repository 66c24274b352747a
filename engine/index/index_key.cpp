/*
 * Turns record fields into index keys whose byte order follows the value order, and compares,
 * completes and steps such keys. BuildKey checks the layout, then walks its segments: each value
 * is encoded by type, then case and locale rules are applied, then a descending segment may be
 * inverted, and a row id may end the key. CompareKeys relies on those choices: without a language
 * driver it compares plain bytes, with one it goes segment by segment and does the reversing
 * itself. A change to encoding or inversion therefore has to be matched in the comparison and in
 * the fill functions.
 */
#include "index_key.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "byte_order.h"
#include "engine_field_types.h"
#include "language.h"

namespace kelmar {

namespace {

// The value width a type dictates; nullopt for the types whose width is
// their declared size (strings, byte fields and codes outside the vocabulary).
std::optional<size_t> FixedValueSize(uint8_t type) {
  switch (type) {
    case etDate:
    case etBlob:
    case etBoolean:
    case etSmallInt:
    case etInteger:
    case etFloat:
    case etBCD:
    case etTime:
    case etTimeStamp:
    case etWord:
    case etLongWord:
    case etExtended:
    case etCursor:
    case etLargeInt:
    case etADT:
    case etArray:
    case etReference:
    case etDataSet: return PhysicalSize(type, 0);
    default: return std::nullopt;
  }
}

[[noreturn]] void BadLayout(const std::string& what) { throw std::invalid_argument("index key layout: " + what); }

void RequireKeySpace(std::span<const uint8_t> key, size_t keyLength, const char* what) {
  if (key.size() < keyLength) {
    throw std::invalid_argument(std::string(what) + ": key buffer shorter than the key length");
  }
}

// memcmp promises only the sign of its result, not its size, so results are reduced to -1, 0 or 1
// before callers negate or return them.
int Sign(int v) { return (v > 0) - (v < 0); }

int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n) { return n == 0 ? 0 : Sign(std::memcmp(a, b, n)); }

std::string_view AsText(const uint8_t* p, size_t n) { return std::string_view(reinterpret_cast<const char*>(p), n); }

void FillKey(const TKeyLayout& layout, std::span<uint8_t> key, size_t n, bool high) {
  const size_t k = layout.KeyLength;
  RequireKeySpace(key, k, "FillKey");
  if (n >= k) return;
  const uint8_t plain = high ? 0xFF : 0x00;
  if (!layout.UsesLanguageDriver()) {
    std::fill(key.begin() + n, key.begin() + k, plain);
    return;
  }
  const uint8_t text = high ? layout.Collation[255] : layout.Collation[0];
  size_t start = 0;
  // With a string segment of Size 4, an integer segment and n = 3, the string covers bytes 0 to 4
  // and the integer 5 to 9. Bytes 3 and 4 take the collation byte and 5 to 9 the plain one.
  // Segments that end at or before n are skipped, so the given bytes survive.
  for (const TKeySegment& segment : layout.Segments) {
    const size_t end = std::min(start + segment.Length(), k);
    if (end > n) {
      const uint8_t fill = segment.Type == etString ? text : plain;
      std::fill(key.begin() + std::max(n, start), key.begin() + end, fill);
    }
    start = end;
  }
  // The row-id suffix belongs to no segment and is compared as bytes, so it takes the plain fill
  // even under a language driver.
  if (start < k) std::fill(key.begin() + std::max(n, start), key.begin() + k, plain);
}

}  // namespace

bool TKeySegment::IsAutoIncrement() const { return Type == etInteger && SubType == estAutoInc; }

size_t TKeyLayout::SegmentStart(size_t i) const {
  size_t start = 0;
  // An index past the last segment yields the sum of all lengths, which is what FieldBytes asks
  // for.
  for (size_t j = 0; j < i && j < Segments.size(); ++j) start += Segments[j].Length();
  return start;
}

size_t TKeyLayout::FieldBytes() const { return SegmentStart(Segments.size()); }

std::array<uint8_t, 256> TKeyLayout::IdentityCollation() {
  std::array<uint8_t, 256> table;
  std::iota(table.begin(), table.end(), uint8_t{0});
  return table;
}

void ValidateKeyLayout(const TKeyLayout& layout) {
  if (layout.SystemIndex) {
    if (!layout.Segments.empty() || layout.KeyLength != kSystemKeyLength || layout.RowIdSuffix) {
      BadLayout("the system index has no fields and key length 5");
    }
    return;
  }
  for (const TKeySegment& segment : layout.Segments) {
    if (segment.Type == etString && segment.Size == 0) BadLayout("string segment of size 0");
    const std::optional<size_t> fixed = FixedValueSize(segment.Type);
    if (fixed && segment.Size != *fixed) {
      BadLayout("segment size " + std::to_string(segment.Size) + " does not fit type " + std::to_string(segment.Type));
    }
  }
  const size_t fieldBytes = layout.FieldBytes();
  // A layout without segments adds up to 0 and is refused here. For an etInteger of size 4 and a
  // string of size 11 the sum is 5 + 12 = 17, so KeyLength must be 17, or 21 with the suffix.
  if (fieldBytes == 0 || fieldBytes > kMaxKeyFieldPart) {
    BadLayout("fields take " + std::to_string(fieldBytes) + " key bytes");
  }
  const size_t expected = fieldBytes + (layout.RowIdSuffix ? kKeySuffixLength : 0);
  if (layout.KeyLength != expected) {
    BadLayout("key length " + std::to_string(layout.KeyLength) + " does not match its segments (" +
              std::to_string(expected) + ")");
  }
}

void PutBigEndian16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

void PutBigEndian32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void PutBigEndian64(uint8_t* out, uint64_t value) {
  PutBigEndian32(out, static_cast<uint32_t>(value >> 32));
  PutBigEndian32(out + 4, static_cast<uint32_t>(value));
}

// Flipping the sign bit moves negative numbers below the others in unsigned order: -1 becomes 7F
// FF FF FF, 0 becomes 80 00 00 00 and 1 becomes 80 00 00 01.
void EncodeKeyInteger(uint8_t* out, int32_t value) { PutBigEndian32(out, static_cast<uint32_t>(value) ^ 0x80000000u); }

void EncodeKeySmallInt(uint8_t* out, int16_t value) {
  PutBigEndian16(out, static_cast<uint16_t>(static_cast<uint16_t>(value) ^ 0x8000u));
}

void EncodeKeyWord(uint8_t* out, uint16_t value) { PutBigEndian16(out, value); }

void EncodeKeyFloat(uint8_t* out, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  // -0.0 >= 0 holds, so both zeros meet at 0x80 00 ...; NaN fails the test.
  const bool nonNegative = !std::isnan(value) && value >= 0.0;
  // Negative doubles grow as bit patterns while their values fall, so all their bits are inverted:
  // -1.0 starts with 40 0F and -2.0 with 3F FF, which sorts lower. 1.0 only gains the top bit and
  // starts with BF F0, above both.
  PutBigEndian64(out, nonNegative ? bits | 0x8000000000000000ull : ~bits);
}

void EncodeKeyBCD(uint8_t* out, int64_t value) {
  PutBigEndian64(out, static_cast<uint64_t>(value) ^ 0x8000000000000000ull);
}

void EncodeKeyValue(uint8_t type, std::span<const uint8_t> stored, std::span<uint8_t> out) {
  const size_t size = out.size();
  if (stored.size() < size) throw std::invalid_argument("EncodeKeyValue: stored value too short");
  const std::optional<size_t> fixed = FixedValueSize(type);
  if (fixed && size != *fixed) throw std::invalid_argument("EncodeKeyValue: size does not fit type");
  switch (type) {
    case etString: {
      std::fill(out.begin(), out.end(), uint8_t{0});
      // Without this return, size - 1 would wrap around for an empty output.
      if (size == 0) return;
      const auto last = stored.begin() + static_cast<std::ptrdiff_t>(size - 1);
      // The search stops before the last byte, so that byte stays 0 even when the stored text
      // fills the field: with size 4, "abcd" becomes "abc" and a zero. Bytes behind the terminator
      // are not copied, so they cannot make equal texts yield different keys.
      const auto end = std::find(stored.begin(), last, uint8_t{0});
      std::copy(stored.begin(), end, out.begin());
      return;
    }
    case etInteger:
    case etDate:
    case etTime: EncodeKeyInteger(out.data(), GetI32(stored.data())); return;
    case etSmallInt: EncodeKeySmallInt(out.data(), GetI16(stored.data())); return;
    case etBoolean:
    case etWord: EncodeKeyWord(out.data(), GetU16(stored.data())); return;
    case etFloat:
    case etTimeStamp: EncodeKeyFloat(out.data(), GetF64(stored.data())); return;
    case etBCD: EncodeKeyBCD(out.data(), GetI64(stored.data())); return;
    default: std::copy(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(size), out.begin()); return;
  }
}

void BuildKeySegment(const TKeyLayout& layout, size_t i, uint8_t hasValue, std::span<const uint8_t> stored,
                     std::span<uint8_t> out) {
  if (i >= layout.Segments.size()) throw std::invalid_argument("BuildKeySegment: no such segment");
  const TKeySegment& segment = layout.Segments[i];
  const size_t size = segment.Size;
  if (out.size() < size + 1) throw std::invalid_argument("BuildKeySegment: output too short");
  out[0] = hasValue;
  const std::span<uint8_t> value = out.subspan(1, size);
  // The value is encoded whatever hasValue says. A blank field's segment thus carries the bytes
  // stored behind its flag, and stored must hold size bytes for it too.
  EncodeKeyValue(segment.Type, stored, value);

  if (segment.Type == etString && size > 1) {
    const size_t chars = size - 1;
    const size_t length = static_cast<size_t>(
        std::find(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(chars), uint8_t{0}) - value.begin());
    if (layout.LanguageId != 0) {
      // Single-byte code pages have no full-width forms: only the case rule
      // may change their texts.
      if ((layout.HalfWidthTexts || layout.CaseInsensitive) && length > 0) {
        std::string text(AsText(value.data(), length));
        if (layout.HalfWidthTexts) text = HalfWidthByLanguage(layout.LanguageId, layout.SortId, text);
        if (layout.CaseInsensitive) text = UpperByLanguage(layout.LanguageId, layout.SortId, text);
        // The mapped text may be shorter than the original, so the old characters are wiped first.
        // A longer one is cut to chars bytes, which keeps the final zero.
        std::fill(value.begin(), value.end(), uint8_t{0});
        std::memcpy(value.data(), text.data(), std::min(text.size(), chars));
      }
    } else if (layout.CaseInsensitive) {
      for (size_t c = 0; c < length; ++c) {
        // Only ASCII letters change, 'a' (97) to 'A' (65) for instance; without a language driver,
        // bytes above 127 stay as they are.
        if (value[c] >= 'a' && value[c] <= 'z') value[c] = static_cast<uint8_t>(value[c] - 32);
      }
    }
  }

  // This must come after the case rule, which needs the real characters. In a descending index the
  // comparison reverses the whole key, so a segment is not inverted as well.
  if (segment.Descending && !layout.Descending && layout.LanguageId == 0) {
    // A string keeps its final zero byte, so every inverted string still
    // ends in 0 as a stored string does.
    const size_t inverted = segment.Type == etString ? size : size + 1;
    // The has-value byte is inverted too. An etWord 5 with flag 1 goes from 01 00 05 to FE FF FA
    // and a 6 to FE FF F9, so the 6 sorts first; a flag of 0 becomes FF and sorts behind both.
    for (size_t b = 0; b < inverted; ++b) out[b] = static_cast<uint8_t>(~out[b]);
  }
}

void BuildKey(const TKeyLayout& layout, std::span<const uint8_t> record, std::span<uint8_t> key) {
  ValidateKeyLayout(layout);
  BuildKeyOfValidLayout(layout, record, key);
}

void BuildKeyOfValidLayout(const TKeyLayout& layout, std::span<const uint8_t> record, std::span<uint8_t> key) {
  const size_t k = layout.KeyLength;
  RequireKeySpace(key, k, "BuildKey");
  if (layout.SystemIndex) throw std::invalid_argument("BuildKey: use BuildSystemKey for the system index");
  std::fill(key.begin(), key.begin() + k, uint8_t{0});

  size_t start = 0;
  for (size_t i = 0; i < layout.Segments.size(); ++i) {
    const TKeySegment& segment = layout.Segments[i];
    // An ordinary field at offset 9 with size 4 has its flag in byte 9 and its value in 10 to 13.
    // An auto-increment field at offset 5 has its value in 5 to 8 and gets a constant flag of 1
    // below.
    const size_t valueOffset = segment.IsAutoIncrement() ? segment.RecordOffset : segment.RecordOffset + 1;
    // This has to precede the flag read and the subspan calls, which do no bounds check of their
    // own.
    if (valueOffset + segment.Size > record.size()) {
      throw std::invalid_argument("BuildKey: record too short for field at offset " +
                                  std::to_string(segment.RecordOffset));
    }
    const uint8_t hasValue = segment.IsAutoIncrement() ? uint8_t{1} : record[segment.RecordOffset];
    BuildKeySegment(layout, i, hasValue, record.subspan(valueOffset, segment.Size),
                    key.subspan(start, segment.Length()));
    start += segment.Length();
  }
  if (layout.RowIdSuffix) {
    if (record.size() < kRecordRowIdOffset + 4) throw std::invalid_argument("BuildKey: record without row id");
    // Records with equal fields get different keys through their row ids, and the integer encoding
    // orders them by row id.
    EncodeKeyInteger(key.data() + start, GetI32(record.data() + kRecordRowIdOffset));
  }
}

void BuildSystemKey(uint8_t status, int32_t rowId, std::span<uint8_t> out) {
  RequireKeySpace(out, kSystemKeyLength, "BuildSystemKey");
  out[0] = status;
  EncodeKeyInteger(out.data() + 1, rowId);
}

int CompareKeys(std::span<const uint8_t> a, std::span<const uint8_t> b, const TKeyLayout& layout, bool descending,
                size_t keyLength) {
  RequireKeySpace(a, keyLength, "CompareKeys");
  RequireKeySpace(b, keyLength, "CompareKeys");
  const uint8_t* pa = a.data();
  const uint8_t* pb = b.data();
  if (!layout.UsesLanguageDriver()) {
    const int r = CompareBytes(pa, pb, keyLength);
    return descending ? -r : r;
  }
  size_t pos = 0;
  for (const TKeySegment& segment : layout.Segments) {
    // keyLength may be shorter than the layout's key, as when only a beginning is compared. Keys
    // that agree up to there count as equal.
    if (pos >= keyLength) return 0;
    // A descending field in a descending index is reversed once, not twice, which matches the
    // single reversal BuildKeySegment leaves to the plain byte path.
    const bool reversed = descending || segment.Descending;
    const size_t left = keyLength - pos;
    int r;
    if (segment.Type == etString) {
      r = Sign(int{pa[pos]} - int{pb[pos]});
      if (r == 0) {
        // One of the remaining bytes is the has-value byte. If a string of Size 10 starts at 0 and
        // keyLength is 4, 3 characters are compared; with keyLength 1 none are left and the flags
        // alone decide.
        const size_t n = std::min<size_t>(segment.Size, left - 1);
        if (n > 0) {
          r = CompareByLanguage(layout.LanguageId, layout.SortId, AsText(pa + pos + 1, n), false, n,
                                AsText(pb + pos + 1, n));
        }
      }
    } else {
      r = CompareBytes(pa + pos, pb + pos, std::min(segment.Length(), left));
    }
    if (r != 0) return reversed ? -r : r;
    pos += segment.Length();
  }
  if (pos >= keyLength) return 0;
  const int r = CompareBytes(pa + pos, pb + pos, keyLength - pos);
  return descending ? -r : r;
}

void FillKeyLow(const TKeyLayout& layout, std::span<uint8_t> key, size_t n) { FillKey(layout, key, n, false); }

void FillKeyHigh(const TKeyLayout& layout, std::span<uint8_t> key, size_t n) { FillKey(layout, key, n, true); }

void IncrementKey(std::span<uint8_t> key) {
  // Without this test the carry would run through the whole key and turn the highest value into
  // all zeros. An empty key also returns here.
  if (std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0xFF; })) return;
  for (size_t i = key.size(); i-- > 0;) {
    if (key[i] != 0xFF) {
      ++key[i];
      return;
    }
    // The carry moves on to the byte before: 01 FF becomes 02 00.
    key[i] = 0x00;
  }
}

void DecrementKey(std::span<uint8_t> key) {
  if (std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0x00; })) return;
  for (size_t i = key.size(); i-- > 0;) {
    if (key[i] != 0x00) {
      --key[i];
      return;
    }
    // The borrow works the other way round: 02 00 becomes 01 FF.
    key[i] = 0xFF;
  }
}

}  // namespace kelmar
