/*
 * Gathers the old bytes and sizes of a table's files as checksummed records in memory, writes them
 * to the journal file, and reads them back to undo a change. PutRecord builds every record and
 * Inspect parses them, so the two must agree on each field. A change runs Begin, then Keep or
 * NoteOldSize and Commit as often as needed, then Invalidate; recovery runs Read, ChangeWhole,
 * PutBack and Invalidate. salt_ ties the records to one change, while committed_ and recordsEnd_
 * decide where the next Commit writes.
 */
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
constexpr uint16_t kVersion = 2;
constexpr uint16_t kStateInvalid = 0;
constexpr uint16_t kStateValid = 1;
constexpr uint8_t kKindPreImage = 0;
constexpr uint8_t kKindSize = 1;
constexpr uint8_t kKindPostImage = 2;
constexpr uint32_t kPostImageSize = 8;
constexpr uint32_t kHeaderSize = 64;
constexpr uint32_t kHeaderCrcAt = 60;
constexpr uint32_t kRecordHeaderSize = 20;
constexpr uint32_t kRecordCrcAt = 16;
// Table files are addressed with 32-bit offsets.
constexpr uint64_t kFileLimit = uint64_t{1} << 32;

// Adds an odd constant to the state, which therefore passes through all 2^64 values before one
// returns. Each mixing step can be reversed, so two successive results differ, and NextSalt relies
// on that.
uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Runs one CRC on through three pieces: the salt, the first 16 header bytes and the body. The
// checksum's own field at byte 16 is left out, so the writer can fill it in last and the reader
// can check the header just as it was read.
uint32_t RecordCrc(uint64_t salt, const uint8_t* recordHeader, const uint8_t* bytes, uint32_t length) {
  uint8_t saltBytes[8];
  PutU64(saltBytes, salt);
  uint32_t crc = Crc32c(saltBytes, sizeof saltBytes);
  crc = Crc32c(recordHeader, kRecordCrcAt, crc);
  return Crc32c(bytes, length, crc);
}

// The handler takes a signed 32-bit offset, so a position from 2 GB up goes in as the negative
// number with the same bits: 0x80000000 becomes -2147483648.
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
  // A dot counts only after the last slash: data/v1.2/orders has its dot at 7 and its slash at 9
  // and becomes data/v1.2/orders.JNL, while orders.DAT becomes orders.JNL.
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
      // Durable: the new file's entry in the folder must outlive a power
      // cut as its synced bytes do.
      if (durable_ && !journal_.InMemory()) SyncFolderOf(journal_.FileName());
    } catch (const EKELMAREngineError&) {
      // Another program made it first: it is opened below like any other.
    }
    // Reached after a caught failure too, so the exclusive flag does not carry over to the opening
    // below.
    journal_.SetExclusive(false);
  }
  journal_.OpenFile();
  return true;
}

void TUndoJournal::PutHeader(uint8_t* header, uint16_t state) const {
  std::memset(header, 0, kHeaderSize);
  PutU32(header, kMagic);
  PutU16(header + 4, kVersion);
  PutU16(header + 6, state);
  PutU64(header + 8, salt_);
  // Computed last, over the 60 bytes before it: a field set after this line would make Inspect
  // report the header as torn.
  PutU32(header + kHeaderCrcAt, Crc32c(header, kHeaderCrcAt));
}

void TUndoJournal::PutRecord(uint8_t file, uint8_t kind, uint64_t offset, std::span<const uint8_t> bytes) {
  if (file >= kFileCount || offset + bytes.size() > kFileLimit) RaiseEngineError(errWriteFile, FileName());
  const auto length = static_cast<uint32_t>(bytes.size());
  const size_t at = pending_.size();
  // Growing may move the buffer, so the record's address is taken only afterwards, and bytes must
  // not point into pending_.
  pending_.resize(at + kRecordHeaderSize + length);
  uint8_t* record = pending_.data() + at;
  // Bytes 2 and 3 stay zero; Inspect ends the journal at a record where they are not.
  std::memset(record, 0, kRecordHeaderSize);
  record[0] = file;
  record[1] = kind;
  PutU32(record + 4, length);
  PutU64(record + 8, offset);
  if (length != 0) std::memcpy(record + kRecordHeaderSize, bytes.data(), length);
  PutU32(record + kRecordCrcAt, RecordCrc(salt_, record, record + kRecordHeaderSize, length));
}

void TUndoJournal::Begin(const TSizes& oldSizes) {
  // The salt comes first because NoteOldSize below already puts it into its records' checksums.
  salt_ = NextSalt();
  committed_ = false;
  postImagesComplete_ = false;
  recordsEnd_ = kHeaderSize;
  pending_.clear();
  for (int i = 0; i < kFileCount; ++i)
    if (oldSizes[i] != kNoFile) NoteOldSize(static_cast<uint8_t>(i), oldSizes[i]);
}

void TUndoJournal::NoteOldSize(uint8_t file, uint64_t size) {
  if (size > kFileLimit) RaiseEngineError(errWriteFile, FileName());
  PutRecord(file, kKindSize, size, {});
}

void TUndoJournal::Keep(uint8_t file, uint64_t offset, std::span<const uint8_t> bytes) {
  if (!bytes.empty()) PutRecord(file, kKindPreImage, offset, bytes);
}

// Stores only a checksum and a length, so the record takes 28 bytes however much the change writes
// there.
void TUndoJournal::KeepPostImage(uint8_t file, uint64_t offset, std::span<const uint8_t> bytes) {
  uint8_t body[kPostImageSize];
  PutU32(body, Crc32c(bytes.data(), bytes.size()));
  PutU32(body + 4, static_cast<uint32_t>(bytes.size()));
  PutRecord(file, kKindPostImage, offset, body);
}

void TUndoJournal::Commit() {
  // With nothing gathered, no file is made and committed_ stays as it is.
  if (pending_.empty()) return;
  if (recordsEnd_ + pending_.size() > kFileLimit) RaiseEngineError(errWriteFile, FileName());
  OpenJournal(true);
  if (!committed_) {
    // The header and the first records in one write: torn, it is a header
    // whose records end early, or not a header at all.
    pending_.insert(pending_.begin(), kHeaderSize, 0);
    PutHeader(pending_.data(), kStateValid);
    journal_.SeekFile(0, 0);
  } else {
    Seek(journal_, recordsEnd_);
  }
  // Only record bytes count, since recordsEnd_ already starts past the header. A first Commit of
  // one size record (20 bytes) and a 100-byte pre-image (120 bytes) writes 204 bytes from offset
  // 0; written is 140 and recordsEnd_ goes from 64 to 204, where the next Commit starts.
  const size_t written = pending_.size() - (committed_ ? 0 : kHeaderSize);
  try {
    journal_.WriteBytes(pending_.data(), static_cast<uint32_t>(pending_.size()));
    if (durable_) journal_.FlushFile();
  } catch (...) {
    // Nothing counts as written: the next Commit writes it all again, over
    // whatever part of it reached the file.
    if (!committed_) pending_.erase(pending_.begin(), pending_.begin() + kHeaderSize);
    throw;
  }
  // Changed only after the write and the sync have returned: the catch block needs the old
  // committed_ to know whether a header was put in front.
  committed_ = true;
  recordsEnd_ += written;
  pending_.clear();
}

void TUndoJournal::Append(uint8_t file, uint64_t offset, std::span<const uint8_t> bytes) {
  Keep(file, offset, bytes);
  Commit();
}

void TUndoJournal::Sync() {
  if (journal_.IsOpen()) journal_.FlushFile();
}

void TUndoJournal::Invalidate() {
  pending_.clear();
  if (!OpenJournal(false)) return;
  uint8_t header[kHeaderSize];
  // Only these 64 bytes change. The old records stay behind the header, and a later change's salt
  // makes them fail their check.
  PutHeader(header, kStateInvalid);
  journal_.SeekFile(0, 0);
  journal_.WriteBytes(header, kHeaderSize);
  if (durable_ && !postImagesComplete_) journal_.FlushFile();
  committed_ = false;
  postImagesComplete_ = false;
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
      GetU32(header + kHeaderCrcAt) != Crc32c(header, kHeaderCrcAt))
    return TState::Torn;
  if (GetU16(header + 6) != kStateValid) return TState::Invalid;
  const uint64_t salt = GetU64(header + 8);
  const uint64_t size = journal_.GetFileSize();
  TContent content;
  content.OldSizes.fill(kNoFile);
  // Records up to the first that fails its check: that is where the change's
  // journal ends.
  for (uint64_t at = kHeaderSize; at + kRecordHeaderSize <= size;) {
    uint8_t head[kRecordHeaderSize];
    Seek(journal_, at);
    journal_.ReadBytes(head, kRecordHeaderSize, false);
    const uint8_t file = head[0], kind = head[1];
    const uint32_t length = GetU32(head + 4);
    const uint64_t offset = GetU64(head + 8);
    // Tested before the body is read: a damaged length that runs past the end of the file stops
    // the loop here instead of sizing the buffer below.
    const bool sane = file < kFileCount && head[2] == 0 && head[3] == 0 &&
                      ((kind == kKindPreImage && length != 0) || (kind == kKindSize && length == 0) ||
                       (kind == kKindPostImage && length == kPostImageSize)) &&
                      offset + length <= kFileLimit && at + kRecordHeaderSize + length <= size;
    if (!sane) break;
    std::vector<uint8_t> bytes(length);
    if (length != 0) journal_.ReadBytes(bytes.data(), length, false);
    if (GetU32(head + kRecordCrcAt) != RecordCrc(salt, head, bytes.data(), length)) break;
    if (kind == kKindPostImage) {
      content.PostImages.push_back({file, offset, GetU32(bytes.data() + 4), GetU32(bytes.data())});
    } else if (kind == kKindSize) {
      // The first size of a file is the one before the change.
      if (content.OldSizes[file] == kNoFile) content.OldSizes[file] = offset;
    } else {
      content.Records.push_back({file, offset, std::move(bytes)});
    }
    at += kRecordHeaderSize + length;
  }
  // A journal cut off right after its header is still Valid, with no records and every old size
  // kNoFile; PutBack then changes nothing.
  if (valid) *valid = std::move(content);
  return TState::Valid;
}

bool TUndoJournal::RollBack(const TFiles& files) {
  std::optional<TContent> content = Read();
  if (!content) return false;
  PutBack(*content, files);
  return true;
}

void TUndoJournal::PutBack(const TContent& content, const TFiles& files) {
  // Newest first matters when a byte was kept twice. If it was A, was overwritten with B and then
  // kept again, the records hold A and B; going backwards writes B, then A, and the oldest value
  // remains.
  for (auto it = content.Records.rbegin(); it != content.Records.rend(); ++it) {
    TFileHandler* file = files[it->File];
    if (!file) continue;
    Seek(*file, it->Offset);
    file->WriteBytes(it->Bytes.data(), static_cast<uint32_t>(it->Bytes.size()));
  }
  for (int i = 0; i < kFileCount; ++i) {
    const uint64_t oldSize = content.OldSizes[i];
    if (!files[i] || oldSize == kNoFile || files[i]->GetFileSize() <= oldSize) continue;
    // For a file of 5000 bytes that had 4096 before the change, this seeks to 4096 and the
    // zero-length write ends the file there.
    Seek(*files[i], oldSize);
    files[i]->WriteBytes(nullptr, 0);
  }
}

bool TUndoJournal::Erase() {
  journal_.CloseFile();
  // A Commit after this must write a header again, as the file it would have continued is gone.
  committed_ = false;
  if (!journal_.FileExists()) return false;
  journal_.EraseFile();
  return true;
}

bool TUndoJournal::ChangeWhole(const TContent& content, const TFiles& files) {
  auto inPlace = [&](const TPostImage& image) {
    TFileHandler* file = files[image.File];
    if (!file) return false;
    std::vector<uint8_t> bytes(image.Length);
    Seek(*file, image.Offset);
    // A file too short for the image yields fewer bytes, which counts as not written.
    return file->ReadBytes(bytes.data(), image.Length, true) == image.Length &&
           Crc32c(bytes.data(), bytes.size()) == image.Crc;
  };
  // all_of is true for an empty list, so the emptiness test is what sends a journal without
  // post-images to the rollback.
  return !content.PostImages.empty() && std::all_of(content.PostImages.begin(), content.PostImages.end(), inPlace);
}

bool TUndoJournal::Recover(const TFiles& files, bool keepWhole) {
  std::optional<TContent> content = Read();
  if (!content) return false;
  if (!keepWhole || !ChangeWhole(*content, files)) PutBack(*content, files);
  // The table files are flushed while the journal is still valid. In the other order, a power cut
  // in between could leave a half-restored table and no journal to finish the work.
  for (TFileHandler* file : files)
    if (file) file->FlushFile();
  Invalidate();
  // Invalidate flushes only when durable_ is set, so the sync is asked for here in either case.
  Sync();
  return true;
}

}  // namespace kelmar
