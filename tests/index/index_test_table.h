// Test support: a small table layout for tree tests, its record buffers and
// index descriptors, and an index file in memory or on disk.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "byte_order.h"
#include "engine_error_code.h"
#include "engine_field_types.h"
#include "errors.h"
#include "index_descriptor.h"
#include "index_file.h"

namespace kelmar::testing_support {

// Fields: 1 etInteger at 9, 2 etString(20) at 14, 3 etString(200) at 36.
inline constexpr uint16_t kNumberField = 1;
inline constexpr uint16_t kTextField = 2;
inline constexpr uint16_t kLongTextField = 3;
inline constexpr size_t kTestRecordSize = 36 + 202;

// A field occupies a has-value byte at its offset followed by its data, so the next offset is
// offset + 1 + length: 9 + 1 + 4 = 14, then 14 + 1 + 21 = 36, and 36 + 1 + 201 = 238 is
// kTestRecordSize. Changing a length means moving the offsets behind it and those in Bytes().
inline std::vector<TIndexFieldInfo> TestFields() {
  return {{etInteger, 4, 0, 9}, {etString, 21, 0, 14}, {etString, 201, 0, 36}};
}

struct TTestRecord {
  int32_t RowId = 1;
  std::optional<int32_t> Number;
  std::optional<std::string> Text;
  std::optional<std::string> LongText;

  std::vector<uint8_t> Bytes() const {
    // Starting from zeros is what marks an unset field as having no value and fills the rest of a
    // short string.
    std::vector<uint8_t> record(kTestRecordSize, 0);
    PutI32(&record[5], RowId);
    if (Number) {
      record[9] = 1;
      PutI32(&record[10], *Number);
    }
    auto putText = [&](size_t at, size_t size, const std::optional<std::string>& text) {
      if (!text) return;
      record[at] = 1;
      // Copies at most size - 1 bytes so the last data byte stays zero: 25 characters in the field
      // at 14 are cut to 20, and byte 35 remains 0.
      std::memcpy(&record[at + 1], text->data(), std::min(text->size(), size - 1));
    };
    putText(14, 21, Text);
    putText(36, 201, LongText);
    return record;
  }
};

struct TIndexOptions {
  bool Unique = false;
  uint8_t Compression = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
};

inline TIndexDescriptor MakeIndex(const std::string& name, std::vector<uint16_t> fields, bool secondary,
                                  TIndexOptions options = {}) {
  TIndexDescriptor d;
  d.Name = name;
  d.Unique = options.Unique;
  d.Compression = options.Compression;
  d.Descending = options.Descending;
  d.CaseInsensitive = options.CaseInsensitive;
  d.FieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) d.FieldNumbers[i] = fields[i];
  const std::vector<TIndexFieldInfo> info = TestFields();
  // The key length is computed last because it is derived from the descriptor filled in above. A
  // non-unique secondary index also stores the row id: 1 + 21 + 4 = 26 for the short text, against
  // 5 for an integer primary key.
  d.KeyLength = static_cast<uint16_t>(StoredKeyLength(KeyFieldBytes(d, info), secondary, options.Unique));
  return d;
}

using ::kelmar::CodeOf;

// A new, exclusive index file with the test fields.
inline void CreateIndexFile(TIndexFile& file, const std::string& name, bool inMemory = true) {
  file.SetInMemory(inMemory);
  file.SetExclusive(true);
  file.SetFileName(name);
  file.CreateNewFile();
  file.SetFieldInfo(TestFields());
}

// K-byte key of an etInteger primary index (has-value byte, encoded value).
inline std::vector<uint8_t> IntegerKey(int32_t value) {
  std::vector<uint8_t> key(5);
  key[0] = 1;
  // Flipping the sign bit and writing the high byte first makes byte order equal numeric order: -7
  // becomes 7FFFFFF9, 0 becomes 80000000 and 5 becomes 80000005.
  const uint32_t biased = static_cast<uint32_t>(value) ^ 0x80000000u;
  key[1] = static_cast<uint8_t>(biased >> 24);
  key[2] = static_cast<uint8_t>(biased >> 16);
  key[3] = static_cast<uint8_t>(biased >> 8);
  key[4] = static_cast<uint8_t>(biased);
  return key;
}

}  // namespace kelmar::testing_support
