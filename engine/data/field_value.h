// TFieldValue: the bytes of one field value as a record stores them, without
// the null flag, with typed constructors and accessors. A null value is the
// absence of a TFieldValue (std::optional).
//
// Encodings, all little-endian:
//   etString      the characters (no terminator; the record adds it)
//   etDate        int32 day number, 1 January of year 1 = day 1
//   etBlob        int32 BLOB reference (negative: a BLOB open for editing)
//   etBoolean     uint16 0 or 1
//   etSmallInt    int16          etWord      uint16
//   etInteger     int32          etLongWord  uint32
//   etFloat       IEEE double
//   etBCD         int64 = value * 10000, rounded to the field's scale
//   etTime        int32 milliseconds since midnight
//   etTimeStamp   IEEE double: day number * 86400000 + milliseconds
//   etExtended    10 bytes of an 80-bit float, carried as bytes
//   etBytes, etVarBytes  raw bytes
//   no-value types (etCursor, etLargeInt, ...)  no bytes
//
// Accessors read a value shorter than their type as if zero-padded, so they
// never read past the value's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmar {

inline constexpr int32_t kMillisecondsPerDay = 86400000;
// Day number of 30 December 1899, day 0 of the date-time scale.
inline constexpr int32_t kDateTimeScaleOrigin = 693594;
inline constexpr int kMaxBCDScale = 4;

class TFieldValue {
 public:
  TFieldValue() = default;
  TFieldValue(const TFieldValue&) = default;
  TFieldValue& operator=(const TFieldValue&) = default;
  // A value moved from is left empty, never with a size its storage lacks.
  TFieldValue(TFieldValue&& other) noexcept : size_(other.size_), in_(other.in_), out_(std::move(other.out_)) {
    other.size_ = 0;
  }
  TFieldValue& operator=(TFieldValue&& other) noexcept {
    size_ = other.size_;
    in_ = other.in_;
    out_ = std::move(other.out_);
    other.size_ = 0;
    return *this;
  }
  explicit TFieldValue(std::vector<uint8_t> bytes);
  explicit TFieldValue(std::span<const uint8_t> bytes);

  static TFieldValue FromBytes(std::span<const uint8_t> bytes);
  static TFieldValue FromString(std::string_view text);
  static TFieldValue FromDate(int32_t dayNumber);
  static TFieldValue FromBlob(int32_t reference);
  static TFieldValue FromBoolean(bool value);
  static TFieldValue FromSmallInt(int16_t value);
  static TFieldValue FromInteger(int32_t value);
  static TFieldValue FromFloat(double value);
  static TFieldValue FromBCD(int64_t units);
  static TFieldValue FromTime(int32_t milliseconds);
  static TFieldValue FromTimeStamp(double value);
  static TFieldValue FromWord(uint16_t value);
  static TFieldValue FromLongWord(uint32_t value);
  static TFieldValue FromExtended(const std::array<uint8_t, 10>& bytes);

  std::span<const uint8_t> Bytes() const { return {size_ <= kInBytes ? in_.data() : out_.data(), size_}; }
  size_t Size() const { return size_; }

  // The characters up to the first zero byte.
  std::string AsString() const;
  int32_t AsDate() const { return static_cast<int32_t>(Unsigned(4)); }
  int32_t AsBlob() const { return static_cast<int32_t>(Unsigned(4)); }
  bool AsBoolean() const { return Unsigned(2) != 0; }
  int16_t AsSmallInt() const { return static_cast<int16_t>(Unsigned(2)); }
  int32_t AsInteger() const { return static_cast<int32_t>(Unsigned(4)); }
  double AsFloat() const;
  int64_t AsBCD() const { return static_cast<int64_t>(Unsigned(8)); }
  int32_t AsTime() const { return static_cast<int32_t>(Unsigned(4)); }
  double AsTimeStamp() const { return AsFloat(); }
  uint16_t AsWord() const { return static_cast<uint16_t>(Unsigned(2)); }
  uint32_t AsLongWord() const { return static_cast<uint32_t>(Unsigned(4)); }
  std::array<uint8_t, 10> AsExtended() const;

  bool operator==(const TFieldValue& other) const;

 private:
  // The first width bytes as a little-endian number, missing bytes as zero.
  uint64_t Unsigned(size_t width) const;

  // Values of up to kInBytes bytes (every number, date and reference) are
  // held in place: a record built field by field allocates nothing for them.
  static constexpr size_t kInBytes = 16;
  size_t size_ = 0;
  std::array<uint8_t, kInBytes> in_{};
  std::vector<uint8_t> out_;  // longer values
};

// Calendar dates on the proleptic Gregorian calendar, years 1..9999.
bool IsValidDate(int year, int month, int day);
// The day number of a valid date (1 January of year 1 = 1).
int32_t EncodeDate(int year, int month, int day);
struct TCalendarDate {
  int Year;
  int Month;
  int Day;
};
TCalendarDate DecodeDate(int32_t dayNumber);

bool IsValidTime(int hour, int minute, int second, int millisecond);
int32_t EncodeTime(int hour, int minute, int second, int millisecond);
double EncodeTimeStamp(int32_t dayNumber, int32_t milliseconds);

// Rounds a stored BCD integer (value * 10000) to scale decimal places, a
// scale above 4 being taken as 4: the nearest multiple of 10^(4 - scale),
// halves away from zero. Where that multiple is not representable the value
// is rounded toward zero instead.
int64_t RoundBCD(int64_t units, int scale);

}  // namespace kelmar
