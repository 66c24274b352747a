/*
 * Turns a comparison on the first field of an index into a low and a high key of full key length,
 * and finds the slot whose index can serve such a comparison. The operand becomes a key segment
 * that is placed on the sides it bounds and stepped by one for a strict comparison; the bytes
 * behind it are then filled so the range takes in every later segment. Not-equal gives the same
 * keys as equal, so the caller has to keep the two apart by the code.
 */
#include "index_range.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "engine_field_types.h"
#include "index_file.h"

namespace kelmar {

namespace {

// A text value is longer than the field holds when no zero byte ends it
// within the field's S - 1 characters.
bool TextOverflows(std::span<const uint8_t> value, size_t size) {
  // The last byte is kept for the terminator: with S = 4, "abc" fits and "abcd" does not. The test
  // for zero keeps the subtraction from wrapping.
  const size_t chars = size == 0 ? 0 : size - 1;
  const size_t length = static_cast<size_t>(std::find(value.begin(), value.end(), uint8_t{0}) - value.begin());
  return length > chars;
}

}  // namespace

TRangeKeys BuildRangeKeysForCondition(const TKeyLayout& layout, uint8_t code, size_t partialLength,
                                      std::optional<std::span<const uint8_t>> value) {
  if (layout.Segments.empty()) throw std::invalid_argument("BuildRangeKeysForCondition: index without fields");
  const TKeySegment& first = layout.Segments[0];
  const size_t k = layout.KeyLength;
  const size_t s = first.Size;
  const bool text = first.Type == etString;

  if (code == ccTextEqual) code = ccEqual;
  if (code == ccTextNotEqual) code = ccNotEqual;
  if (code < ccIsBlank || code > ccLessOrEqual) {
    throw std::invalid_argument("BuildRangeKeysForCondition: unknown condition code");
  }
  // Without a value, equality turns into a blank test, while an ordering has nothing to compare
  // with and is refused.
  if (!value && code == ccEqual) code = ccIsBlank;
  if (!value && code == ccNotEqual) code = ccIsNotBlank;
  if (!value && code >= ccGreater) {
    throw std::invalid_argument("BuildRangeKeysForCondition: comparison without a value");
  }

  // One flag byte, 0 for blank and 1 for a value, comes before the field's S bytes.
  std::vector<uint8_t> v(s + 1, 0);
  bool overflow = false;
  if (value) {
    // The segment builder wants the field's full S bytes.
    std::vector<uint8_t> stored(s, 0);
    if (text) {
      std::copy_n(value->begin(), std::min(value->size(), s), stored.begin());
      overflow = partialLength == 0 && TextOverflows(*value, s);
    } else if (value->size() < s) {
      throw std::invalid_argument("BuildRangeKeysForCondition: value shorter than the field");
    } else {
      std::copy_n(value->begin(), s, stored.begin());
    }
    BuildKeySegment(layout, 0, 1, stored, v);
  }
  // The stored prefix of an overlong text sorts just below the text itself.
  if (overflow) {
    // With S = 4 and the operand "abcd", a stored "abc" must fall outside >= and inside <.
    if (code == ccGreaterOrEqual) code = ccGreater;
    if (code == ccLess) code = ccLessOrEqual;
  }

  std::vector<uint8_t> low(k, 0);
  std::vector<uint8_t> high(k, 0);
  auto put = [&](std::vector<uint8_t>& key, std::span<const uint8_t> segment) {
    std::copy(segment.begin(), segment.end(), key.begin());
  };
  // The open end of an ordering keeps flag 1, so blank entries, whose flag is 0, stay out of the
  // range.
  auto edge = [&](std::vector<uint8_t>& key, uint8_t fill) {
    key[0] = 1;
    std::fill(key.begin() + 1, key.begin() + static_cast<std::ptrdiff_t>(s) + 1, fill);
  };
  // Increments and decrements cover the whole segment, but for a text only
  // its characters: the final zero byte stays.
  const size_t stepLength = text ? s : s + 1;
  switch (code) {
    case ccIsBlank: low[0] = high[0] = 0; break;
    case ccIsNotBlank: low[0] = high[0] = 1; break;
    case ccEqual:
    case ccNotEqual:
    case ccGreaterOrEqual:
    case ccLessOrEqual:
      if (code != ccLessOrEqual) put(low, v);
      if (code != ccGreaterOrEqual) put(high, v);
      if (code == ccGreaterOrEqual) edge(high, 0xFF);
      if (code == ccLessOrEqual) edge(low, 0x00);
      break;
    case ccGreater:
      put(low, v);
      IncrementKey(std::span<uint8_t>(low).first(stepLength));
      edge(high, 0xFF);
      break;
    case ccLess:
      edge(low, 0x00);
      put(high, v);
      DecrementKey(std::span<uint8_t>(high).first(stepLength));
      break;
  }

  // The first byte open to filling: a partial length of 2 keeps bytes 0 to 2, the flag and two
  // characters. A blank test keeps the flag alone.
  const size_t fillFrom = (partialLength > 0)                           ? partialLength + 1
                          : (code == ccIsBlank || code == ccIsNotBlank) ? 1
                                                                        : s + 1;
  TRangeKeys keys;
  if (layout.Descending) {
    // Larger values come first in a descending index, so the bounds of an ordering trade places.
    // The other codes have equal prefixes on both sides and differ only in the fill.
    if (code >= ccGreater) std::swap(low, high);
    FillKeyHigh(layout, low, fillFrom);
    FillKeyLow(layout, high, fillFrom);
  } else {
    FillKeyLow(layout, low, fillFrom);
    FillKeyHigh(layout, high, fillFrom);
  }
  if (overflow && (code == ccEqual || code == ccNotEqual)) {
    // No stored text equals it: an empty range, low above high in index order.
    std::swap(low, high);
  }
  keys.Low = std::move(low);
  keys.High = std::move(high);
  return keys;
}

// Returns the lowest matching slot, or -1.
int FindIndexSlotForField(const TIndexFile& file, uint16_t field, bool caseInsensitive, bool anyCase) {
  if (file.GetNoPrimaryIndex()) return -1;
  const std::vector<TIndexFieldInfo>& fields = file.FieldInfo();
  for (int slot = 0; slot <= file.GetIndexCount(); ++slot) {
    const TIndexDescriptor& d = file.GetDescriptor(slot);
    if (d.KeyLength == 0 || d.FieldCount == 0 || d.FieldNumbers[0] != field) continue;
    // The key builder reverses its bounds only for a layout that is descending as a whole, not for
    // a single descending field.
    if (d.FieldDescending[0] && !d.Descending) continue;
    // Field numbers start at 1; one outside the table counts as non-text, for which case is
    // ignored.
    const bool isText = field >= 1 && field <= fields.size() && fields[field - 1].Type == etString;
    if (anyCase || d.CaseInsensitive == caseInsensitive || !isText) return slot;
  }
  return -1;
}

}  // namespace kelmar
