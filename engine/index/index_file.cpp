#include "index_file.h"

#include <cstring>
#include <exception>

#include "byte_order.h"
#include "engine_field_types.h"
#include "errors.h"
#include "scrambler.h"

namespace kelmar {

namespace {

constexpr size_t kChangeCounterAt = 0;
constexpr size_t kVersionAt = 8;
constexpr size_t kEndOfFileAt = 9;
constexpr size_t kSecondaryCountAt = 13;
constexpr size_t kDescriptorsAt = 14;
constexpr size_t kRecordCountAt = 3974;
constexpr size_t kNoPrimaryIndexAt = 3978;
constexpr size_t kModifiedAt = 3979;

void Scramble(uint8_t* bytes, size_t length) {
  TScrambleSeeds seeds = DataSeeds();
  ScrambleBytes(bytes, length, seeds.A, seeds.B);
}

std::string_view TrimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Every field at its default, so the slot encodes to zeros. Tested field by
// field with no string or array comparison: the header is encoded at every
// shared change and most slots are unused.
bool UnusedSlot(const TIndexDescriptor& d) {
  if (!d.Name.empty() || d.KeyLength != 0 || d.FieldCount != 0 || d.Root != 0 || d.FreePageList != 0) return false;
  if (d.Descending || d.CaseInsensitive || d.Unique || d.Compression != 0) return false;
  // The field arrays are zero when every word of their bytes is.
  static_assert(sizeof d.FieldDescending % 8 == 0 && sizeof d.FieldNumbers % 8 == 0);
  uint64_t any = 0;
  auto orWords = [&any](const void* bytes, size_t size) {
    for (size_t at = 0; at < size; at += 8) {
      uint64_t word;
      std::memcpy(&word, static_cast<const uint8_t*>(bytes) + at, 8);
      any |= word;
    }
  };
  orWords(d.FieldDescending.data(), sizeof d.FieldDescending);
  orWords(d.FieldNumbers.data(), sizeof d.FieldNumbers);
  return any == 0;
}

}  // namespace

std::string ForceFileExtension(std::string_view name, std::string_view extension) {
  std::string_view trimmed = TrimBlanks(name);
  size_t slash = trimmed.rfind('/');
  size_t fileStart = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = trimmed.rfind('.');
  if (dot != std::string_view::npos && dot >= fileStart) trimmed = trimmed.substr(0, dot);
  std::string result(trimmed);
  result += extension;
  return result;
}

std::string IndexDisplayName(int slot, const TIndexDescriptor& descriptor) {
  return slot == kPrimaryIndexSlot ? std::string("Primary") : descriptor.Name;
}

TIndexFile::TIndexFile() = default;

TIndexFile::TIndexFile(const TFileContext& context) : TFileHandler(context) {}

TIndexFile::~TIndexFile() {
  try {
    CloseFile();
  } catch (...) {
    // A destructor cannot report a failed final write; the file is closed.
  }
}

std::string TIndexFile::NormalizeFileName(std::string_view requested) { return ForceFileExtension(requested, ".IDX"); }

void TIndexFile::SetEncrypted(bool value) {
  if (value == encrypted_) return;
  if (IsOpen()) Fail(errFileInUse);
  encrypted_ = value;
}

void TIndexFile::FailIndex(uint16_t code, std::string_view fieldName, std::string_view indexName) const {
  RaiseEngineError(code, FileName(), fieldName, indexName);
}

void TIndexFile::ResetHeader() {
  changeCounter_ = 0;
  version_ = 0;
  endOfFile_ = 0;
  secondaryCount_ = 0;
  slots_.fill(TIndexDescriptor{});
  recordCount_ = 0;
  noPrimaryIndex_ = false;
  modified_ = false;
  pagesWritten_ = false;
  current_ = kPrimaryIndexSlot;
  InvalidateLayout();
}

void TIndexFile::OpenFile() {
  if (IsOpen()) return;
  TFileHandler::OpenFile();
  try {
    // A file shorter than its header cannot be an index file; refuse it
    // before reading rather than reporting a failed read.
    if (GetFileSize() < kIndexHeaderSize) Fail(errIndexBuffersCorrupt);
    ReadHeader();
    if (version_ != kIndexFileVersion) Fail(errWrongVersion);
    CheckHeader();
    // Pages reach the file before the header that counts them, so a header
    // claiming more pages than the file holds is damage, not a file to grow.
    if (static_cast<uint64_t>(endOfFile_) > GetFileSize()) Fail(errIndexBuffersCorrupt);
    counters_ = TPageCacheCounters{};
    current_ = kPrimaryIndexSlot;
    InvalidateLayout();
  } catch (...) {
    CloseFile();
    throw;
  }
}

void TIndexFile::CheckHeader() const {
  bool sound = secondaryCount_ <= kMaxSecondaryIndexes && recordCount_ >= 0 &&
               endOfFile_ >= static_cast<int32_t>(kIndexHeaderSize) &&
               endOfFile_ % static_cast<int32_t>(kIndexPageSize) == 0;
  for (const TIndexDescriptor& slot : slots_) {
    if (slot.FieldCount > kMaxIndexFields) sound = false;
  }
  if (!sound) Fail(errIndexBuffersCorrupt);
}

void TIndexFile::CloseFile() {
  if (!IsOpen()) return;
  std::exception_ptr failure;
  // Pages changed outside a batch belong to the file; a batch that was not
  // committed is thrown away.
  if (!ReadOnly() && !batchOpen_) {
    try {
      FlushPages();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  DropPages();
  counters_ = TPageCacheCounters{};
  TFileHandler::CloseFile();
  ResetHeader();
  current_ = kPrimaryIndexSlot;
  InvalidateLayout();
  if (failure) std::rethrow_exception(failure);
}

void TIndexFile::CreateNewFile() {
  TFileHandler::CreateNewFile();
  try {
    ResetHeader();
    version_ = kIndexFileVersion;
    endOfFile_ = static_cast<int32_t>(kIndexHeaderSize);
    TIndexDescriptor& system = slots_[kSystemIndexSlot];
    system.Name = kSystemIndexName;
    system.KeyLength = kSystemIndexKeyLength;
    modified_ = true;
    // The counter stays 0 in the image of a new file; the first regular header
    // write makes it 1.
    WriteHeaderImage();
  } catch (...) {
    CloseFile();
    throw;
  }
}

void TIndexFile::DecodeHeader(const uint8_t* image) {
  changeCounter_ = GetI32(image + kChangeCounterAt);
  version_ = image[kVersionAt];
  endOfFile_ = GetI32(image + kEndOfFileAt);
  secondaryCount_ = image[kSecondaryCountAt];
  for (int i = 0; i < kIndexSlotCount; ++i) slots_[i].Read(image + kDescriptorsAt + kIndexDescriptorSize * i);
  recordCount_ = GetI32(image + kRecordCountAt);
  noPrimaryIndex_ = image[kNoPrimaryIndexAt] != 0;
  InvalidateLayout();
}

std::optional<TIndexHeaderSummary> TIndexFile::SummarizeHeader(std::span<const uint8_t> image) {
  if (image.size() < kIndexHeaderSize) return std::nullopt;
  TIndexFile file;
  file.DecodeHeader(image.data());
  if (file.version_ != kIndexFileVersion || file.secondaryCount_ > kMaxSecondaryIndexes) return std::nullopt;
  TIndexHeaderSummary summary;
  summary.RecordCount = file.recordCount_;
  for (int slot = 0; slot <= file.secondaryCount_; ++slot) {
    const TIndexDescriptor& d = file.slots_[static_cast<size_t>(slot)];
    if (d.FieldCount > kMaxIndexFields) return std::nullopt;
    summary.Indexes.push_back(slot == kPrimaryIndexSlot && file.noPrimaryIndex_ ? TIndexDescriptor{} : d);
  }
  return summary;
}

void TIndexFile::EncodeHeader(uint8_t* image) const {
  std::memset(image, 0, kIndexHeaderSize);
  PutI32(image + kChangeCounterAt, changeCounter_);
  image[kVersionAt] = version_;
  PutI32(image + kEndOfFileAt, endOfFile_);
  image[kSecondaryCountAt] = secondaryCount_;
  // An unused slot is all zeros, as the image already is: most of the 33
  // are, and the header is written with every shared change.
  for (int i = 0; i < kIndexSlotCount; ++i)
    if (!UnusedSlot(slots_[i])) slots_[i].Write(image + kDescriptorsAt + kIndexDescriptorSize * i);
  PutI32(image + kRecordCountAt, recordCount_);
  image[kNoPrimaryIndexAt] = noPrimaryIndex_ ? 1 : 0;
  image[kModifiedAt] = modified_ ? 1 : 0;
}

void TIndexFile::ReadHeader() {
  std::vector<uint8_t> image(kIndexHeaderSize);
  SeekFile(0, 0);
  ReadBytes(image.data(), kIndexHeaderSize, false);
  AdoptHeader(std::move(image));
}

void TIndexFile::AdoptHeader(std::vector<uint8_t> image) {
  // The header is read again when another program changed the file.
  ForgetFileSize();
  storedHeaderKnown_ = false;
  storedHeader_ = image;
  if (encrypted_) Scramble(image.data(), image.size());
  DecodeHeader(image.data());
  modified_ = false;
  pagesWritten_ = false;
  storedHeaderKnown_ = true;
}

void TIndexFile::WriteHeaderImage() {
  // The buffer of the image this one replaces, when the undo did not take
  // it: EncodeHeader sets every byte.
  std::vector<uint8_t> image = std::move(spareHeader_);
  image.resize(kIndexHeaderSize);
  EncodeHeader(image.data());
  if (encrypted_) Scramble(image.data(), image.size());
  if (storedHeaderKnown_) KeepKnownBuffer(0, storedHeader_);
  storedHeaderKnown_ = false;
  SeekFile(0, 0);
  WriteBytes(image.data(), kIndexHeaderSize);
  storedHeader_.swap(image);
  storedHeaderKnown_ = true;
  spareHeader_ = std::move(image);
}

void TIndexFile::WriteHeader(bool force) {
  if (!modified_ && !force) return;
  ++changeCounter_;
  WriteHeaderImage();
  modified_ = false;
  pagesWritten_ = false;
}

bool TIndexFile::HeaderChanged() {
  // The whole header comes with the counter, so a change needs no second read.
  std::vector<uint8_t> image(kIndexHeaderSize);
  SeekFile(0, 0);
  const uint32_t got = ReadBytes(image.data(), kIndexHeaderSize, true);
  uint8_t counter[4];
  if (got < kChangeCounterAt + sizeof counter) Fail(errReadFile);
  std::memcpy(counter, image.data() + kChangeCounterAt, sizeof counter);
  if (encrypted_) Scramble(counter, sizeof counter);
  if (GetI32(counter) == changeCounter_) return false;
  if (got < kIndexHeaderSize) Fail(errReadFile);
  AdoptHeader(std::move(image));
  return true;
}

void TIndexFile::AddRecordCount() {
  ++recordCount_;
  modified_ = true;
}

void TIndexFile::SubtractRecordCount() {
  --recordCount_;
  modified_ = true;
}

const TIndexDescriptor& TIndexFile::GetDescriptor(int slot) const {
  if (slot < 0 || slot >= kIndexSlotCount) Fail(errIndexLimits);
  return slots_[slot];
}

}  // namespace kelmar
