// TIndexDescriptor: the 120-byte description of one index in the index file
// header.
//
//   offset  width  content
//   0       31     name: length byte + up to 30 characters (empty for the primary)
//   31      2      key length K
//   33      1      descending (whole index)
//   34      1      case-insensitive
//   35      1      unique
//   36      1      leaf key compression: 0 none, 1 leading, 2 trailing, 3 both
//   37      1      number of fields, 0..16
//   38      16     per-field descending flags
//   54      32     16 field numbers (uint16), in key order
//   86      4      root page offset, 0 = empty index
//   90      4      head of the slot's free-page list, 0 = none
//   94      26     reserved, zero
//
// Read() takes the bytes as they are (a damaged field count is kept so that the
// index file can refuse it); Write() stores exactly these 120 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kelmar {

inline constexpr size_t kIndexDescriptorSize = 120;
inline constexpr size_t kMaxIndexNameLength = 30;
inline constexpr int kMaxIndexFields = 16;
// Bounds of the part of a key built from fields.
inline constexpr uint32_t kMinKeyFieldBytes = 1;
inline constexpr uint32_t kMaxKeyFieldBytes = 1036;
// The row id a non-unique secondary index appends to make every key distinct.
inline constexpr uint32_t kRowIdSuffixSize = 4;

struct TIndexDescriptor {
  std::string Name;
  uint16_t KeyLength = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  uint8_t Compression = 0;
  uint8_t FieldCount = 0;
  std::array<bool, kMaxIndexFields> FieldDescending{};
  std::array<uint16_t, kMaxIndexFields> FieldNumbers{};
  int32_t Root = 0;
  int32_t FreePageList = 0;

  void Read(const uint8_t* bytes);
  void Write(uint8_t* bytes) const;

  bool operator==(const TIndexDescriptor&) const = default;
};

// What the index layer needs to know of a field of the table: its engine type
// code, the bytes its value takes in a record, its subtype and where it lies in
// a record buffer (its null-flag byte, the value following; for an
// auto-increment field 5, the row id). Entry i describes field i + 1.
struct TIndexFieldInfo {
  uint8_t Type = 0;
  uint16_t PhysicalSize = 0;
  uint8_t SubType = 0;
  uint32_t RecordOffset = 0;
};

// Sum of (physical size + 1) over the descriptor's fields: the key bytes built
// from fields. Field numbers must already name entries of fields.
uint32_t KeyFieldBytes(const TIndexDescriptor& descriptor, std::span<const TIndexFieldInfo> fields);

// The stored key length: the field part, plus the row-id suffix for a secondary
// index that is not unique.
uint32_t StoredKeyLength(uint32_t keyFieldBytes, bool secondary, bool unique);

// A letter as the first character of an index or field name: A-Z, a-z or a
// byte 129..254.
constexpr bool IsNameLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 129 && c <= 254);
}

}  // namespace kelmar
