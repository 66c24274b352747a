// TTableHeader: the 127 bytes at offset 0 of a data file.
//
//   offset  width  content
//   0       4      change counter (signed), incremented by every header write
//   4       4      BLOB block size, a 16-bit value; 0 is read as 512
//   8       1      format version, always 3
//   9       4      first slot of the free chain, 0 = none
//   13      4      next record number (signed): number of slots + 1
//   17      4      last auto-increment value given out (signed)
//   21      2      record size: the stored part of a record
//   23      2      number of fields
//   25      2      number of etBlob fields (signed), 0..32
//   27      8      time of the last header write: double, local days since
//                  30 December 1899 (fraction = time of day) minus 693594.0
//   35      51     description: short text of 50
//   86      1      encrypted flag
//   87      16     password: short text of 15; empty when not encrypted
//   103     2      language id of the language driver (signed), 0 = none
//   105     2      sort id of the language driver
//   107     2      first user number
//   109     2      second user number (signed)
//   111     2      computed-field area: sum of physical size + 1 (signed)
//   113     1      header-changed marker, written as held, ignored on reading
//   114     13     unused, zero
//
// Encrypted tables scramble the characters (not the length bytes) of the
// description and the password with the header-text seeds, each run starting
// afresh; nothing else in the header is ever scrambled. The struct holds both
// texts in plain form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "blob_file.h"  // kDefaultBlobBlockSize, kMinBlobBlockSize

namespace kelmar {

inline constexpr size_t kTableHeaderSize = 127;
inline constexpr uint8_t kDataFileVersion = 3;
inline constexpr size_t kMaxTableDescriptionLength = 50;
inline constexpr size_t kMaxPasswordLength = 15;
// Offset of the header-changed marker, the one byte a reader ignores.
inline constexpr size_t kHeaderChangedMarkerAt = 113;

struct TTableHeader {
  int32_t ChangeCounter = 0;
  uint32_t BlobBlockSize = 0;  // as stored; see EffectiveBlobBlockSize
  uint8_t Version = 0;
  uint32_t FirstFreeSlot = 0;
  int32_t NextRecordNumber = 0;
  int32_t LastAutoIncrement = 0;
  uint16_t RecordSize = 0;
  uint16_t FieldCount = 0;
  int16_t BlobFieldCount = 0;
  double LastWriteTime = 0;
  std::string Description;
  bool Encrypted = false;
  std::string Password;
  int16_t LanguageId = 0;
  uint16_t SortId = 0;
  uint16_t FirstUserNumber = 0;
  int16_t SecondUserNumber = 0;
  int16_t ComputedAreaSize = 0;

  uint32_t EffectiveBlobBlockSize() const { return BlobBlockSize == 0 ? kDefaultBlobBlockSize : BlobBlockSize; }

  void Read(const uint8_t* image);
  // changedMarker is the value stored at offset 113.
  void Write(uint8_t* image, bool changedMarker) const;
};

// The value stored at offset 27 for the current local date and time.
double CurrentHeaderWriteTime();

}  // namespace kelmar
