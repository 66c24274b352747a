// Key ranges for conditions on the first field of an index: the low and high
// keys whose inclusive range holds exactly the keys satisfying the condition,
// so that a filter can count or mark them instead of reading records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "index_key.h"

namespace kelmar {

class TIndexFile;

// Condition codes, the filter expressions' operator codes.
enum TConditionCode : uint8_t {
  ccIsBlank = 1,
  ccIsNotBlank = 2,
  ccEqual = 3,
  ccNotEqual = 4,
  ccGreater = 5,
  ccLess = 6,
  ccGreaterOrEqual = 7,
  ccLessOrEqual = 8,
  // Text comparisons of a partial value; as 3 and 4 here.
  ccTextEqual = 31,
  ccTextNotEqual = 41,
};

// Both keys are K bytes. The range is inclusive and in index order; low above
// high is an empty range.
struct TRangeKeys {
  std::vector<uint8_t> Low;
  std::vector<uint8_t> High;
};

// The range of a condition comparing the index's first field with value, the
// value given as a record stores it (little-endian, the field's S bytes; a
// text may be shorter, ending at its zero byte). No value means a blank one:
// equal asks for blank keys, not equal for keys with a value. Not equal gives
// the range of equal; the caller inverts what it marks. partialLength > 0
// compares only that many leading characters.
//
// A text longer than the S - 1 characters a field can hold is greater than
// every stored text sharing its first S - 1 characters; without a partial
// length the range reflects that (equal finds nothing, greater or equal acts
// as greater, less as less or equal), so the index answers as testing each
// record would.
//
// Throws std::invalid_argument for a layout without fields, a code outside
// the list above, or a non-text value shorter than S.
TRangeKeys BuildRangeKeysForCondition(const TKeyLayout& layout, uint8_t code, size_t partialLength,
                                      std::optional<std::span<const uint8_t>> value);

// The first index, trying slots 0..n (n the number of secondary indexes),
// whose first key field is field and that serves a comparison of it: any case
// accepted, the index's case rule equal to caseInsensitive, or a field that
// is not a text. -1 when none does, and always for a table without a primary
// index. An index whose first field alone is descending (the index as a whole
// ascending) is not offered: its keys do not order by the field's value, so
// no range of them answers a comparison.
int FindIndexSlotForField(const TIndexFile& file, uint16_t field, bool caseInsensitive, bool anyCase);

}  // namespace kelmar
