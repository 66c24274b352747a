#include "data_header.h"

#include <cstring>

#include "byte_order.h"
#include "errors.h"

namespace kelmar {

namespace {

bool SameLayout(const TTableHeader& a, const TTableHeader& b) {
  return a.Version == b.Version && a.Encrypted == b.Encrypted && a.FieldCount == b.FieldCount &&
         a.RecordSize == b.RecordSize && a.ComputedAreaSize == b.ComputedAreaSize &&
         a.BlobFieldCount == b.BlobFieldCount && a.LanguageId == b.LanguageId && a.SortId == b.SortId;
}

}  // namespace

void TDataHeader::Read() {
  uint8_t image[kTableHeaderSize];
  file_.SeekFile(0, 0);
  file_.ReadBytes(image, kTableHeaderSize, false);
  Adopt(image);
}

void TDataHeader::Adopt(const uint8_t* image) {
  // The header is read again when another program changed the file.
  file_.ForgetFileSize();
  storedKnown_ = false;
  TTableHeader read;
  read.Read(image);
  if (layoutFixed_ && !SameLayout(read, header_)) file_.Fail(errHeaderCorrupt);
  header_ = std::move(read);
  changed_ = false;
  std::memcpy(stored_.data(), image, kTableHeaderSize);
  storedKnown_ = true;
}

void TDataHeader::Write(bool force) {
  if (!force && !changed_) return;
  ++header_.ChangeCounter;
  header_.LastWriteTime = CurrentHeaderWriteTime();
  uint8_t image[kTableHeaderSize];
  header_.Write(image, changed_);
  if (storedKnown_) file_.KeepKnownBytes(0, stored_);
  storedKnown_ = false;
  file_.SeekFile(0, 0);
  file_.WriteBytes(image, kTableHeaderSize);
  changed_ = false;
  std::memcpy(stored_.data(), image, kTableHeaderSize);
  storedKnown_ = true;
}

bool TDataHeader::CheckChanged() {
  // The whole header comes with the counter, so a change needs no second read.
  uint8_t image[kTableHeaderSize];
  file_.SeekFile(0, 0);
  const uint32_t got = file_.ReadBytes(image, kTableHeaderSize, true);
  if (got < 4) file_.Fail(errReadFile);
  if (GetI32(image) == header_.ChangeCounter) return false;
  if (got < kTableHeaderSize) file_.Fail(errReadFile);
  Adopt(image);
  return true;
}

}  // namespace kelmar
