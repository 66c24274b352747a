/*
 * Converts a field descriptor between its in-memory members and a fixed-layout byte record. Read
 * and Write share one table of byte offsets, so a record written by one can be loaded by the
 * other. Neither gets a buffer length, so the caller must supply a whole record.
 */
#include "field_descriptor.h"

#include <cstring>

#include "byte_order.h"

namespace kelmar {

namespace {
constexpr size_t kFieldNumberAt = 0;
// Offsets run without gaps, so each one fixes the room of the item before it: the name has 33 - 2
// = 31 bytes. Moving one entry shifts the limits of its neighbours.
constexpr size_t kNameAt = 2;
constexpr size_t kDescriptionAt = 33;
constexpr size_t kTypeAt = 84;
constexpr size_t kSubTypeAt = 85;
constexpr size_t kSizeAt = 86;
constexpr size_t kScaleAt = 87;
constexpr size_t kPhysicalSizeAt = 88;
constexpr size_t kScaleCopyAt = 89;
constexpr size_t kOffsetAt = 90;
constexpr size_t kRequiredAt = 92;
constexpr size_t kReservedAt = 93;
constexpr size_t kMinValueAt = 94;
constexpr size_t kMaxValueAt = 145;
constexpr size_t kDefaultValueAt = 196;
constexpr size_t kComputedAt = 247;
constexpr size_t kExpressionAt = 248;
}  // namespace

void TFieldDescriptor::Read(const uint8_t* bytes) {
  FieldNumber = GetU16(bytes + kFieldNumberAt);
  Name = GetShortText(bytes + kNameAt, kMaxFieldNameLength);
  Description = GetShortText(bytes + kDescriptionAt, kMaxFieldDescriptionLength);
  Type = bytes[kTypeAt];
  SubType = bytes[kSubTypeAt];
  Size = bytes[kSizeAt];
  Scale = bytes[kScaleAt];
  PhysicalSize = bytes[kPhysicalSizeAt];
  ScaleCopy = bytes[kScaleCopyAt];
  Offset = GetU16(bytes + kOffsetAt);
  // Any nonzero byte counts as true, and Write stores 1, so a 7 here comes back as 1 after a round
  // trip.
  Required = bytes[kRequiredAt] != 0;
  Reserved = bytes[kReservedAt];
  MinValue = GetShortText(bytes + kMinValueAt, kMaxValueTextLength);
  MaxValue = GetShortText(bytes + kMaxValueAt, kMaxValueTextLength);
  DefaultValue = GetShortText(bytes + kDefaultValueAt, kMaxValueTextLength);
  Computed = bytes[kComputedAt] != 0;
  Expression = GetShortText(bytes + kExpressionAt, kMaxExpressionLength);
}

void TFieldDescriptor::Write(uint8_t* bytes) const {
  // Clearing comes first so that bytes no later store touches end up zero instead of keeping old
  // buffer contents.
  std::memset(bytes, 0, kFieldDescriptorSize);
  PutU16(bytes + kFieldNumberAt, FieldNumber);
  PutShortText(bytes + kNameAt, kMaxFieldNameLength, Name);
  PutShortText(bytes + kDescriptionAt, kMaxFieldDescriptionLength, Description);
  bytes[kTypeAt] = Type;
  bytes[kSubTypeAt] = SubType;
  bytes[kSizeAt] = Size;
  bytes[kScaleAt] = Scale;
  bytes[kPhysicalSizeAt] = PhysicalSize;
  // Taken from its own member, so changing Scale alone leaves this byte as it was.
  bytes[kScaleCopyAt] = ScaleCopy;
  PutU16(bytes + kOffsetAt, Offset);
  bytes[kRequiredAt] = Required ? 1 : 0;
  bytes[kReservedAt] = Reserved;
  PutShortText(bytes + kMinValueAt, kMaxValueTextLength, MinValue);
  PutShortText(bytes + kMaxValueAt, kMaxValueTextLength, MaxValue);
  PutShortText(bytes + kDefaultValueAt, kMaxValueTextLength, DefaultValue);
  bytes[kComputedAt] = Computed ? 1 : 0;
  PutShortText(bytes + kExpressionAt, kMaxExpressionLength, Expression);
}

}  // namespace kelmar
