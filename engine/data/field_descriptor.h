// TFieldDescriptor: the 768-byte description of one field in a data file.
//
//   offset  width  content
//   0       2      field number, 1-based, equal to the descriptor's position
//   2       31     name: short text of 30
//   33      51     description: short text of 50
//   84      1      type code (engine_field_types.h)
//   85      1      subtype code
//   86      1      declared size (texts and byte fields, at most 250; else 0)
//   87      1      scale: decimal places of an etBCD field, else 0
//   88      1      physical size of the value in a record
//   89      1      copy of the scale
//   90      2      offset in the record of the null flag, the value following;
//                  5 for an auto-increment field (its value itself), 0 computed
//   92      1      required (1 = a value must be given)
//   93      1      reserved, 0
//   94      51     minimum value as text, empty = none
//   145     51     maximum value as text
//   196     51     default value as text
//   247     1      computed field flag
//   248     256    expression of a computed field: short text of 255
//   504     264    zero on disk
//
// A short text of n is a length byte and up to n characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine_field_types.h"

namespace kelmar {

inline constexpr size_t kFieldDescriptorSize = 768;
inline constexpr size_t kMaxFieldNameLength = 30;
inline constexpr size_t kMaxFieldDescriptionLength = 50;
inline constexpr size_t kMaxValueTextLength = 50;
inline constexpr size_t kMaxExpressionLength = 255;
// Where an auto-increment field's value lives: the record's row id.
inline constexpr uint16_t kAutoIncOffset = 5;

struct TFieldDescriptor {
  uint16_t FieldNumber = 0;
  std::string Name;
  std::string Description;
  uint8_t Type = etUnknown;
  uint8_t SubType = estNone;
  uint8_t Size = 0;
  uint8_t Scale = 0;
  uint8_t PhysicalSize = 0;
  uint8_t ScaleCopy = 0;
  uint16_t Offset = 0;
  bool Required = false;
  uint8_t Reserved = 0;
  std::string MinValue;
  std::string MaxValue;
  std::string DefaultValue;
  bool Computed = false;
  std::string Expression;

  bool IsAutoInc() const { return Type == etInteger && SubType == estAutoInc; }
  // Neither auto-increment nor computed: a null flag and value bytes of its own.
  bool IsStored() const { return !IsAutoInc() && !Computed; }

  void Read(const uint8_t* bytes);
  void Write(uint8_t* bytes) const;

  bool operator==(const TFieldDescriptor&) const = default;
};

}  // namespace kelmar
