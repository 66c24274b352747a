#include "undo_journal.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "byte_order.h"
#include "crc32.h"
#include "errors.h"

namespace kelmar {

namespace {

constexpr uint32_t kMagic = 0x4C4E4A4Bu;  // "KJNL"
constexpr uint16_t kVersion = 1;
constexpr uint16_t kStateInvalid = 0;
constexpr uint16_t kStateValid = 1;
constexpr uint32_t kHeaderSize = 64;
constexpr uint32_t kHeaderCrcAt = 60;
constexpr uint32_t kRecordHeaderSize = 20;
constexpr uint32_t kRecordCrcAt = 16;
// Table files are addressed with 32-bit offsets.
constexpr uint64_t kFileLimit = uint64_t{1} << 32;

uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t RecordCrc(uint64_t salt, const uint8_t* recordHeader, const uint8_t* bytes, uint32_t length) {
  uint8_t saltBytes[8];
  PutU64(saltBytes, salt);
  uint32_t crc = Crc32(saltBytes, sizeof saltBytes);
  crc = Crc32(recordHeader, kRecordCrcAt, crc);
  return Crc32(bytes, length, crc);
}

void Seek(TFileHandler& file, uint64_t offset) {
  file.SeekFile(static_cast<int32_t>(static_cast<uint32_t>(offset)), 0);
}

}  // namespace

TUndoJournal::TUndoJournal(const TFileContext& context, std::string_view tableFile, bool inMemory) : journal_(context) {
  journal_.SetFileName(FileNameFor(tableFile));
  journal_.SetInMemory(inMemory);
  std::random_device device;
  saltState_ = (uint64_t{device()} << 32) ^ device();
}

std::string TUndoJournal::FileNameFor(std::string_view tableFile) {
  const size_t first = tableFile.find_first_not_of(' ');
  if (first == std::string_view::npos) return ".JNL";
  std::string_view name = tableFile.substr(first, tableFile.find_last_not_of(' ') + 1 - first);
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) name = name.substr(0, dot);
  return std::string(name) + ".JNL";
}

uint64_t TUndoJournal::NextSalt() {
  uint64_t salt = SplitMix64(saltState_);
  // A new salt must differ from the last: stale records must never pass.
  return salt == salt_ ? SplitMix64(saltState_) : salt;
}

bool TUndoJournal::OpenJournal(bool create) {
  if (journal_.IsOpen()) return true;
  if (!journal_.FileExists()) {
    if (!create) return false;
    journal_.SetExclusive(true);
    try {
      journal_.CreateNewFile();
      journal_.CloseFile();
    } catch (const EKELMAREngineError&) {
      // Another program made it first: it is opened below like any other.
    }
    journal_.SetExclusive(false);
  }
  journal_.OpenFile();
  return true;
}

void TUndoJournal::WriteHeader(uint16_t state, uint32_t count) {
  uint8_t header[kHeaderSize] = {};
  PutU32(header, kMagic);
  PutU16(header + 4, kVersion);
  PutU16(header + 6, state);
  PutU64(header + 8, salt_);
  for (int i = 0; i < kFileCount; ++i) PutU64(header + 16 + 8 * i, oldSizes_[i]);
  PutU32(header + 40, count);
  PutU32(header + kHeaderCrcAt, Crc32(header, kHeaderCrcAt));
  journal_.SeekFile(0, 0);
  journal_.WriteBytes(header, kHeaderSize);
}

void TUndoJournal::Begin(const TSizes& oldSizes) {
  OpenJournal(true);
  salt_ = NextSalt();
  oldSizes_ = oldSizes;
  count_ = 0;
  recordsEnd_ = kHeaderSize;
  WriteHeader(kStateInvalid, 0);
}

void TUndoJournal::Append(uint8_t file, uint64_t offset, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (file >= kFileCount || offset + bytes.size() > kFileLimit ||
      recordsEnd_ + kRecordHeaderSize + bytes.size() > kFileLimit)
    RaiseEngineError(errWriteFile, FileName());
  const auto length = static_cast<uint32_t>(bytes.size());
  record_.resize(kRecordHeaderSize + length);
  uint8_t* record = record_.data();
  std::memset(record, 0, kRecordHeaderSize);
  record[0] = file;
  PutU32(record + 4, length);
  PutU64(record + 8, offset);
  std::memcpy(record + kRecordHeaderSize, bytes.data(), length);
  PutU32(record + kRecordCrcAt, RecordCrc(salt_, record, record + kRecordHeaderSize, length));
  Seek(journal_, recordsEnd_);
  journal_.WriteBytes(record, static_cast<uint32_t>(record_.size()));
  if (durable_) journal_.FlushFile();
  WriteHeader(kStateValid, count_ + 1);
  // Only a record the header counts is taken: after a failure the next
  // Append writes over the one that failed.
  ++count_;
  recordsEnd_ += record_.size();
}

void TUndoJournal::Sync() {
  if (journal_.IsOpen()) journal_.FlushFile();
}

void TUndoJournal::Invalidate() {
  if (!OpenJournal(false)) return;
  WriteHeader(kStateInvalid, count_);
  if (durable_) journal_.FlushFile();
}

std::optional<TUndoJournal::TContent> TUndoJournal::Read() {
  std::optional<TContent> content;
  Inspect(&content);
  return content;
}

TUndoJournal::TState TUndoJournal::Inspect(std::optional<TContent>* valid) {
  if (valid) valid->reset();
  if (!OpenJournal(false)) return TState::Missing;
  uint8_t header[kHeaderSize];
  journal_.SeekFile(0, 0);
  if (journal_.ReadBytes(header, kHeaderSize, true) < kHeaderSize) return TState::Torn;
  if (GetU32(header) != kMagic || GetU16(header + 4) != kVersion ||
      GetU32(header + kHeaderCrcAt) != Crc32(header, kHeaderCrcAt))
    return TState::Torn;
  if (GetU16(header + 6) != kStateValid) return TState::Invalid;
  const uint64_t salt = GetU64(header + 8);
  const uint32_t count = GetU32(header + 40);
  const uint64_t size = journal_.GetFileSize();
  TContent content;
  for (int i = 0; i < kFileCount; ++i) {
    content.OldSizes[i] = GetU64(header + 16 + 8 * i);
    if (content.OldSizes[i] != kNoFile && content.OldSizes[i] > kFileLimit) return TState::Torn;
  }
  content.Records.reserve(std::min<uint64_t>(count, (size - kHeaderSize) / kRecordHeaderSize));
  uint64_t at = kHeaderSize;
  for (uint32_t n = 0; n < count; ++n) {
    uint8_t head[kRecordHeaderSize];
    if (at + kRecordHeaderSize > size) return TState::Torn;
    Seek(journal_, at);
    journal_.ReadBytes(head, kRecordHeaderSize, false);
    const uint32_t length = GetU32(head + 4);
    const uint64_t offset = GetU64(head + 8);
    if (head[0] >= kFileCount || head[1] != 0 || head[2] != 0 || head[3] != 0 || length == 0 ||
        offset + length > kFileLimit || at + kRecordHeaderSize + length > size)
      return TState::Torn;
    TRecord& record = content.Records.emplace_back();
    record.File = head[0];
    record.Offset = offset;
    record.Bytes.resize(length);
    journal_.ReadBytes(record.Bytes.data(), length, false);
    if (GetU32(head + kRecordCrcAt) != RecordCrc(salt, head, record.Bytes.data(), length)) return TState::Torn;
    at += kRecordHeaderSize + length;
  }
  if (valid) *valid = std::move(content);
  return TState::Valid;
}

bool TUndoJournal::RollBack(const TFiles& files) {
  std::optional<TContent> content = Read();
  if (!content) return false;
  for (auto it = content->Records.rbegin(); it != content->Records.rend(); ++it) {
    TFileHandler* file = files[it->File];
    if (!file) continue;
    Seek(*file, it->Offset);
    file->WriteBytes(it->Bytes.data(), static_cast<uint32_t>(it->Bytes.size()));
  }
  for (int i = 0; i < kFileCount; ++i) {
    const uint64_t oldSize = content->OldSizes[i];
    if (!files[i] || oldSize == kNoFile || files[i]->GetFileSize() <= oldSize) continue;
    Seek(*files[i], oldSize);
    files[i]->WriteBytes(nullptr, 0);
  }
  return true;
}

bool TUndoJournal::Erase() {
  journal_.CloseFile();
  if (!journal_.FileExists()) return false;
  journal_.EraseFile();
  count_ = 0;
  return true;
}

}  // namespace kelmar
