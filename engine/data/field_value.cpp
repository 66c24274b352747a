/*
 * Packs typed values into little-endian bytes, reads them back, and converts calendar dates and
 * times to the counts that are stored. The typed factories end in a constructor that places the
 * bytes in the object or in a vector by their length, and the numeric accessors read them through
 * Unsigned. Date functions count days from 1970 internally and shift the result so that 1 January
 * of year 1 is day 1. The encoders do not check their input; the IsValid functions are there to be
 * called first.
 */
#include "field_value.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "byte_order.h"

namespace kelmar {

namespace {

// Shifts make the byte order independent of the machine: 0x0102 in two bytes is 02 01. Signed
// callers cast to the unsigned type of the same width, so -1 is stored as FF in every byte.
template <size_t N>
TFieldValue Little(uint64_t value) {
  std::array<uint8_t, N> bytes;
  for (size_t i = 0; i < N; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return TFieldValue(std::span<const uint8_t>(bytes));
}

// Days from 1 January 1970 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March; the fraction reproduces the month lengths. April is month 1: (153 + 2) / 5
  // = 31, the days of March.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year cycle has 146097 days, and 719468 days lie between 1 March of year 0 and 1 January
  // 1970, for which the result is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Day number of 1 January 1970.
constexpr int64_t kUnixEpochDayNumber = 719163;

}  // namespace

TFieldValue::TFieldValue(std::vector<uint8_t> bytes) : size_(bytes.size()) {
  // Must use the same test as Bytes(), which picks the storage by size alone.
  if (size_ <= kInBytes)
    std::copy(bytes.begin(), bytes.end(), in_.begin());
  else
    out_ = std::move(bytes);
}

TFieldValue::TFieldValue(std::span<const uint8_t> bytes) : size_(bytes.size()) {
  if (size_ <= kInBytes)
    std::copy(bytes.begin(), bytes.end(), in_.begin());
  else
    out_.assign(bytes.begin(), bytes.end());
}

// Compares stored bytes, not numbers: 0.0 and -0.0 differ, and a NaN equals one with the same
// bits.
bool TFieldValue::operator==(const TFieldValue& other) const {
  const std::span<const uint8_t> a = Bytes(), b = other.Bytes();
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

TFieldValue TFieldValue::FromBytes(std::span<const uint8_t> bytes) { return TFieldValue(bytes); }

TFieldValue TFieldValue::FromString(std::string_view text) {
  return TFieldValue(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TFieldValue TFieldValue::FromDate(int32_t dayNumber) { return Little<4>(static_cast<uint32_t>(dayNumber)); }
TFieldValue TFieldValue::FromBlob(int32_t reference) { return Little<4>(static_cast<uint32_t>(reference)); }
TFieldValue TFieldValue::FromBoolean(bool value) { return Little<2>(value ? 1 : 0); }
TFieldValue TFieldValue::FromSmallInt(int16_t value) { return Little<2>(static_cast<uint16_t>(value)); }
TFieldValue TFieldValue::FromInteger(int32_t value) { return Little<4>(static_cast<uint32_t>(value)); }
TFieldValue TFieldValue::FromFloat(double value) { return Little<8>(std::bit_cast<uint64_t>(value)); }
TFieldValue TFieldValue::FromBCD(int64_t units) { return Little<8>(static_cast<uint64_t>(units)); }
TFieldValue TFieldValue::FromTime(int32_t milliseconds) { return Little<4>(static_cast<uint32_t>(milliseconds)); }
TFieldValue TFieldValue::FromTimeStamp(double value) { return FromFloat(value); }
TFieldValue TFieldValue::FromWord(uint16_t value) { return Little<2>(value); }
TFieldValue TFieldValue::FromLongWord(uint32_t value) { return Little<4>(value); }
TFieldValue TFieldValue::FromExtended(const std::array<uint8_t, 10>& bytes) { return FromBytes(bytes); }

// width is at most 8, or the shift would exceed 64 bits. Missing bytes are not sign-extended: a
// single FF read as an integer is 255, not -1.
uint64_t TFieldValue::Unsigned(size_t width) const {
  const std::span<const uint8_t> bytes = Bytes();
  uint64_t value = 0;
  size_t n = bytes.size() < width ? bytes.size() : width;
  for (size_t i = 0; i < n; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

std::string TFieldValue::AsString() const {
  const std::span<const uint8_t> bytes = Bytes();
  // For an empty value Bytes() still points into the object, so memchr gets a valid pointer and
  // finds nothing.
  const void* end = std::memchr(bytes.data(), 0, bytes.size());
  const size_t length = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes.data()) : bytes.size();
  return std::string(reinterpret_cast<const char*>(bytes.data()), length);
}

double TFieldValue::AsFloat() const { return std::bit_cast<double>(Unsigned(8)); }

std::array<uint8_t, 10> TFieldValue::AsExtended() const {
  const std::span<const uint8_t> stored = Bytes();
  std::array<uint8_t, 10> bytes{};
  std::copy_n(stored.begin(), stored.size() < 10 ? stored.size() : 10, bytes.begin());
  return bytes;
}

bool IsValidDate(int year, int month, int day) {
  // The month must be checked before it indexes the table below.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int limit = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= limit;
}

// Takes a date IsValidDate has accepted. 30 December 1899 gives 693594.
int32_t EncodeDate(int year, int month, int day) {
  return static_cast<int32_t>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                              kUnixEpochDayNumber);
}

TCalendarDate DecodeDate(int32_t dayNumber) {
  // Inverse of DaysFromCivil.
  int64_t z = int64_t{dayNumber} - kUnixEpochDayNumber + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days before dividing by 365. The last term matters on the final day of a
  // cycle: 146096 - 100 + 4 - 1 gives year 399, where 400 would come out without it.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Reverses the month formula: day 31 gives (155 + 2) / 153 = 1, April, and then day 1 of it.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Months 10 and 11 are January and February, which moves the year on by one in the result.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return TCalendarDate{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

bool IsValidTime(int hour, int minute, int second, int millisecond) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && millisecond >= 0 &&
         millisecond < 1000;
}

int32_t EncodeTime(int hour, int minute, int second, int millisecond) {
  // The last moment of a day gives 86399999, well within an int32.
  return ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
}

double EncodeTimeStamp(int32_t dayNumber, int32_t milliseconds) {
  // Multiplies as double because an int32 product would overflow from day 25 on. Dates up to year
  // 9999 stay exact.
  return static_cast<double>(dayNumber) * kMillisecondsPerDay + milliseconds;
}

int64_t RoundBCD(int64_t units, int scale) {
  if (scale < 0) scale = 0;
  if (scale > kMaxBCDScale) scale = kMaxBCDScale;
  int64_t quantum = 1;
  // The step between representable values: 100 at scale 2, 1 at scale 4, where nothing needs
  // rounding.
  for (int i = scale; i < kMaxBCDScale; ++i) quantum *= 10;
  if (quantum == 1) return units;
  int64_t remainder = units % quantum;  // takes the sign of units
  int64_t result = units - remainder;
  int64_t magnitude = remainder < 0 ? -remainder : remainder;
  // At scale 2, 12345 leaves 45 and becomes 12300, 12350 leaves 50 and becomes 12400, and -12350
  // becomes -12400. The remainder is below 10000, so doubling it cannot overflow.
  if (magnitude * 2 >= quantum) {
    int64_t away = units < 0 ? -quantum : quantum;
    int64_t rounded;
    if (!__builtin_add_overflow(result, away, &rounded)) result = rounded;
  }
  return result;
}

}  // namespace kelmar
