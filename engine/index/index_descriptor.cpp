/*
 * Converts an index descriptor between memory and its fixed 120-byte image, and works out how long
 * the index's keys are. Read and Write share one set of offsets, so that each finds what the other
 * stored. The field part of a key from KeyFieldBytes is the input StoredKeyLength expects.
 */
#include "index_descriptor.h"

#include <cstring>

#include "byte_order.h"

namespace kelmar {

namespace {
constexpr size_t kNameAt = 0;
constexpr size_t kKeyLengthAt = 31;
constexpr size_t kDescendingAt = 33;
constexpr size_t kCaseInsensitiveAt = 34;
constexpr size_t kUniqueAt = 35;
constexpr size_t kCompressionAt = 36;
constexpr size_t kFieldCountAt = 37;
constexpr size_t kFieldDescendingAt = 38;
constexpr size_t kFieldNumbersAt = 54;
// Sixteen two-byte field numbers from 54 end at 86, where the root begins.
constexpr size_t kRootAt = 86;
constexpr size_t kFreePageListAt = 90;
}  // namespace

void TIndexDescriptor::Read(const uint8_t* bytes) {
  Name = GetShortText(bytes + kNameAt, kMaxIndexNameLength);
  KeyLength = GetU16(bytes + kKeyLengthAt);
  Descending = bytes[kDescendingAt] != 0;
  CaseInsensitive = bytes[kCaseInsensitiveAt] != 0;
  Unique = bytes[kUniqueAt] != 0;
  Compression = bytes[kCompressionAt];
  FieldCount = bytes[kFieldCountAt];
  for (int i = 0; i < kMaxIndexFields; ++i) {
    FieldDescending[i] = bytes[kFieldDescendingAt + i] != 0;
    FieldNumbers[i] = GetU16(bytes + kFieldNumbersAt + 2 * i);
  }
  Root = GetI32(bytes + kRootAt);
  FreePageList = GetI32(bytes + kFreePageListAt);
}

void TIndexDescriptor::Write(uint8_t* bytes) const {
  // Clears the reserved tail from 94 on as well, so bytes must have room for all 120.
  std::memset(bytes, 0, kIndexDescriptorSize);
  PutShortText(bytes + kNameAt, kMaxIndexNameLength, Name);
  PutU16(bytes + kKeyLengthAt, KeyLength);
  bytes[kDescendingAt] = Descending ? 1 : 0;
  bytes[kCaseInsensitiveAt] = CaseInsensitive ? 1 : 0;
  bytes[kUniqueAt] = Unique ? 1 : 0;
  bytes[kCompressionAt] = Compression;
  bytes[kFieldCountAt] = FieldCount;
  for (int i = 0; i < kMaxIndexFields; ++i) {
    bytes[kFieldDescendingAt + i] = FieldDescending[i] ? 1 : 0;
    PutU16(bytes + kFieldNumbersAt + 2 * i, FieldNumbers[i]);
  }
  PutI32(bytes + kRootAt, Root);
  PutI32(bytes + kFreePageListAt, FreePageList);
}

uint32_t KeyFieldBytes(const TIndexDescriptor& descriptor, std::span<const TIndexFieldInfo> fields) {
  uint32_t total = 0;
  int count = descriptor.FieldCount < kMaxIndexFields ? descriptor.FieldCount : kMaxIndexFields;
  for (int i = 0; i < count; ++i) {
    uint16_t number = descriptor.FieldNumbers[i];
    // Numbers outside the table add nothing. Fields of 10 and 4 bytes give 11 + 5 = 16, one extra
    // byte for each.
    if (number >= 1 && number <= fields.size()) total += fields[number - 1].PhysicalSize + 1u;
  }
  return total;
}

uint32_t StoredKeyLength(uint32_t keyFieldBytes, bool secondary, bool unique) {
  // With 16 field bytes, a non-unique secondary index stores 20 and a primary index 16, whatever
  // its unique flag.
  return keyFieldBytes + (secondary && !unique ? kRowIdSuffixSize : 0);
}

}  // namespace kelmar
