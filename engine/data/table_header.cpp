#include "table_header.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "byte_order.h"
#include "field_value.h"
#include "scrambler.h"

namespace kelmar {

namespace {

// Several numbers lie at odd offsets, such as the 4 bytes at 9, so the image is read through byte
// helpers and not laid over a struct.
constexpr size_t kChangeCounterAt = 0;
constexpr size_t kBlobBlockSizeAt = 4;
constexpr size_t kVersionAt = 8;
constexpr size_t kFirstFreeSlotAt = 9;
constexpr size_t kNextRecordNumberAt = 13;
constexpr size_t kLastAutoIncrementAt = 17;
constexpr size_t kRecordSizeAt = 21;
constexpr size_t kFieldCountAt = 23;
constexpr size_t kBlobFieldCountAt = 25;
constexpr size_t kLastWriteTimeAt = 27;
constexpr size_t kDescriptionAt = 35;
constexpr size_t kEncryptedAt = 86;
constexpr size_t kPasswordAt = 87;
constexpr size_t kLanguageIdAt = 103;
constexpr size_t kSortIdAt = 105;
constexpr size_t kFirstUserNumberAt = 107;
constexpr size_t kSecondUserNumberAt = 109;
constexpr size_t kComputedAreaSizeAt = 111;

// Scrambles the characters of a short text in place, leaving its length byte.
void ScrambleShortText(uint8_t* text, size_t n) {
  // The length byte is capped at n, so a damaged one can't carry the scrambling past the text's n
  // characters.
  size_t length = text[0] < n ? text[0] : n;
  TScrambleSeeds seeds = HeaderTextSeeds();
  ScrambleBytes(text + 1, length, seeds.A, seeds.B);
}

std::string ReadText(const uint8_t* image, size_t at, size_t n, bool scrambled) {
  uint8_t copy[256];
  // n + 1 takes in the length byte. Working on a copy leaves the caller's image as it was; n must
  // stay below 256.
  std::memcpy(copy, image + at, n + 1);
  if (scrambled) ScrambleShortText(copy, n);
  return GetShortText(copy, n);
}

void WriteText(uint8_t* image, size_t at, size_t n, const std::string& text, bool scrambled) {
  PutShortText(image + at, n, text);
  if (scrambled) ScrambleShortText(image + at, n);
}

}  // namespace

void TTableHeader::Read(const uint8_t* image) {
  ChangeCounter = GetI32(image + kChangeCounterAt);
  BlobBlockSize = GetU32(image + kBlobBlockSizeAt);
  Version = image[kVersionAt];
  FirstFreeSlot = GetU32(image + kFirstFreeSlotAt);
  NextRecordNumber = GetI32(image + kNextRecordNumberAt);
  LastAutoIncrement = GetI32(image + kLastAutoIncrementAt);
  RecordSize = GetU16(image + kRecordSizeAt);
  FieldCount = GetU16(image + kFieldCountAt);
  BlobFieldCount = GetI16(image + kBlobFieldCountAt);
  LastWriteTime = GetF64(image + kLastWriteTimeAt);
  // Has to be known before the two texts below are read, as it decides whether they are
  // unscrambled.
  Encrypted = image[kEncryptedAt] != 0;
  Description = ReadText(image, kDescriptionAt, kMaxTableDescriptionLength, Encrypted);
  Password = ReadText(image, kPasswordAt, kMaxPasswordLength, Encrypted);
  LanguageId = GetI16(image + kLanguageIdAt);
  SortId = GetU16(image + kSortIdAt);
  FirstUserNumber = GetU16(image + kFirstUserNumberAt);
  SecondUserNumber = GetI16(image + kSecondUserNumberAt);
  ComputedAreaSize = GetI16(image + kComputedAreaSizeAt);
}

void TTableHeader::Write(uint8_t* image, bool changedMarker) const {
  // Clears the unused tail and whatever the buffer held before, so no old bytes reach the file
  // through the gaps.
  std::memset(image, 0, kTableHeaderSize);
  PutI32(image + kChangeCounterAt, ChangeCounter);
  PutU32(image + kBlobBlockSizeAt, BlobBlockSize);
  image[kVersionAt] = Version;
  PutU32(image + kFirstFreeSlotAt, FirstFreeSlot);
  PutI32(image + kNextRecordNumberAt, NextRecordNumber);
  PutI32(image + kLastAutoIncrementAt, LastAutoIncrement);
  PutU16(image + kRecordSizeAt, RecordSize);
  PutU16(image + kFieldCountAt, FieldCount);
  PutI16(image + kBlobFieldCountAt, BlobFieldCount);
  PutF64(image + kLastWriteTimeAt, LastWriteTime);
  WriteText(image, kDescriptionAt, kMaxTableDescriptionLength, Description, Encrypted);
  image[kEncryptedAt] = Encrypted ? 1 : 0;
  // A password held for an unencrypted table is dropped here: the image gets an empty text, and
  // reading it back gives none.
  WriteText(image, kPasswordAt, kMaxPasswordLength, Encrypted ? Password : std::string(), Encrypted);
  PutI16(image + kLanguageIdAt, LanguageId);
  PutU16(image + kSortIdAt, SortId);
  PutU16(image + kFirstUserNumberAt, FirstUserNumber);
  PutI16(image + kSecondUserNumberAt, SecondUserNumber);
  PutI16(image + kComputedAreaSizeAt, ComputedAreaSize);
  image[kHeaderChangedMarkerAt] = changedMarker ? 1 : 0;
}

double CurrentHeaderWriteTime() {
  using namespace std::chrono;
  system_clock::time_point now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  // Every shared change stamps the header: the local calendar time is
  // worked out once a second, which is all it can change by.
  thread_local std::time_t lastSeconds = -1;
  thread_local std::tm local{};
  if (seconds != lastSeconds) {
    lastSeconds = -1;
    local = std::tm{};
    localtime_r(&seconds, &local);
    lastSeconds = seconds;
  }
  int32_t day = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) - kDateTimeScaleOrigin;
  int millis = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  double fraction = static_cast<double>(EncodeTime(local.tm_hour, local.tm_min, local.tm_sec < 60 ? local.tm_sec : 59,
                                                   millis < 0 ? 0 : millis)) /
                    kMillisecondsPerDay;
  return static_cast<double>(day) + fraction - static_cast<double>(kDateTimeScaleOrigin);
}

}  // namespace kelmar
