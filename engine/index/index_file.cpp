#include "index_file.h"

#include <cstring>

#include "byte_order.h"
#include "errors.h"
#include "field_types.h"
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

TIndexFile::~TIndexFile() { CloseFile(); }

std::string TIndexFile::NormalizeFileName(std::string_view requested) {
  return ForceFileExtension(requested, ".IDX");
}

void TIndexFile::SetEncrypted(bool value) {
  if (value == encrypted_) return;
  if (IsOpen()) Fail(errFileInUse);
  encrypted_ = value;
}

void TIndexFile::FailIndex(uint16_t code, std::string_view fieldName,
                           std::string_view indexName) const {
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
  TFileHandler::CloseFile();
  ResetHeader();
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
  for (int i = 0; i < kIndexSlotCount; ++i)
    slots_[i].Read(image + kDescriptorsAt + kIndexDescriptorSize * i);
  recordCount_ = GetI32(image + kRecordCountAt);
  noPrimaryIndex_ = image[kNoPrimaryIndexAt] != 0;
}

void TIndexFile::EncodeHeader(uint8_t* image) const {
  std::memset(image, 0, kIndexHeaderSize);
  PutI32(image + kChangeCounterAt, changeCounter_);
  image[kVersionAt] = version_;
  PutI32(image + kEndOfFileAt, endOfFile_);
  image[kSecondaryCountAt] = secondaryCount_;
  for (int i = 0; i < kIndexSlotCount; ++i)
    slots_[i].Write(image + kDescriptorsAt + kIndexDescriptorSize * i);
  PutI32(image + kRecordCountAt, recordCount_);
  image[kNoPrimaryIndexAt] = noPrimaryIndex_ ? 1 : 0;
  image[kModifiedAt] = modified_ ? 1 : 0;
}

void TIndexFile::ReadHeader() {
  std::vector<uint8_t> image(kIndexHeaderSize);
  SeekFile(0, 0);
  ReadBytes(image.data(), kIndexHeaderSize, false);
  if (encrypted_) Scramble(image.data(), image.size());
  DecodeHeader(image.data());
  modified_ = false;
}

void TIndexFile::WriteHeaderImage() {
  std::vector<uint8_t> image(kIndexHeaderSize);
  EncodeHeader(image.data());
  if (encrypted_) Scramble(image.data(), image.size());
  SeekFile(0, 0);
  WriteBytes(image.data(), kIndexHeaderSize);
}

void TIndexFile::WriteHeader(bool force) {
  if (!modified_ && !force) return;
  ++changeCounter_;
  WriteHeaderImage();
  modified_ = false;
}

bool TIndexFile::HeaderChanged() {
  uint8_t counter[4];
  SeekFile(0, 0);
  ReadBytes(counter, sizeof counter, false);
  if (encrypted_) Scramble(counter, sizeof counter);
  if (GetI32(counter) == changeCounter_) return false;
  ReadHeader();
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

void TIndexFile::CreateIndex(int slot, const TIndexDescriptor& descriptor) {
  if (!Exclusive()) Fail(errMustBeExclusive);
  bool primary = slot == kPrimaryIndexSlot;
  if (slot < 0 || slot > kMaxSecondaryIndexes || (!primary && slot > secondaryCount_ + 1) ||
      descriptor.FieldCount > kMaxIndexFields) {
    Fail(errIndexLimits);
  }
  std::string indexName = IndexDisplayName(slot, descriptor);
  for (int i = 0; i < descriptor.FieldCount; ++i) {
    uint16_t number = descriptor.FieldNumbers[i];
    if (number < 1 || number > fields_.size())
      FailIndex(errInvalidField, std::to_string(number), indexName);
    if (fields_[number - 1].Type == etBlob) FailIndex(errInvalidIndexFieldType, {}, indexName);
  }

  TIndexDescriptor& target = slots_[slot];
  int32_t freePages = target.FreePageList;
  if (primary && descriptor.FieldCount == 0) {
    target = TIndexDescriptor{};
    noPrimaryIndex_ = true;
  } else {
    target = descriptor;
    if (primary) {
      target.Name.clear();
      noPrimaryIndex_ = false;
    } else if (target.Name.size() > kMaxIndexNameLength) {
      target.Name.resize(kMaxIndexNameLength);
    }
    for (int i = target.FieldCount; i < kMaxIndexFields; ++i) {
      target.FieldNumbers[i] = 0;
      target.FieldDescending[i] = false;
    }
  }
  target.Root = 0;
  target.FreePageList = freePages;
  if (!primary && slot > secondaryCount_) secondaryCount_ = static_cast<uint8_t>(slot);
  modified_ = true;
}

}  // namespace kelmar
