/*
 * Streams one BLOB value of a record by passing reads, writes and cuts to the data file, keeping
 * its own 64-bit position and clamping it to the file's 32-bit offsets. The constructor fixes the
 * record, checks the mode and opens the value; while opened_ is false, Read, Write, Size and
 * SetSize do nothing. Write and SetSize set modified_, from which the destructor decides whether
 * the value stays open and the dataset is told.
 */
#include "kelmar_blob_stream.h"

#include <limits>

#include "data_file.h"
#include "db_error.h"
#include "kelmar_messages.h"

namespace kelmar {

using namespace platform;

namespace {

// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0
// and address the start of the value.
uint32_t Clamp32(std::uint64_t value) {
  return static_cast<uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

TKELMARBlobStream::TKELMARBlobStream(TKELMARBlobRecord& dataset, TBlobField& field, TBlobStreamMode mode)
    : dataset_(dataset), field_(field) {
  record_ = dataset_.BlobRecord();
  TDataFile* file = dataset_.BlobFile();
  if (!record_.data() || !file || field_.FieldNo() <= 0) {
    record_ = {};
    return;
  }
  fieldNumber_ = static_cast<uint16_t>(field_.FieldNo());
  if (mode != TBlobStreamMode::bmRead) {
    if (field_.ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {field_.DisplayName()});
    if (!dataset_.BlobEditing()) DatabaseError(SNotEditing);
  }
  // A value this edit already wrote is open and stays so. Write mode
  // replaces the value: the stored one need not be read.
  if (!field_.Modified()) {
    const uint8_t open = mode == TBlobStreamMode::bmWrite ? kBlobOpenToReplace : kBlobOpenStrict;
    CheckEngineResult(file->OpenBlob(fieldNumber_, record_, open));
  }
  opened_ = true;
  if (mode == TBlobStreamMode::bmWrite) {
    CheckEngineResult(file->TruncateBlob(fieldNumber_, record_, 0));
    modified_ = true;
  }
}

TKELMARBlobStream::~TKELMARBlobStream() {
  if (!opened_) return;
  // Marked before the test below, so that a value written here stays open.
  if (modified_) field_.SetModified(true);
  if (!field_.Modified())
    if (TDataFile* file = dataset_.BlobFile()) (void)file->CloseBlob(fieldNumber_, record_);
  if (!modified_) return;
  // BlobChanged runs field-change events that may throw, and an exception leaving a destructor
  // would end the program.
  try {
    dataset_.BlobChanged(field_);
  } catch (...) {
    HandleApplicationException();
  }
}

std::size_t TKELMARBlobStream::Read(void* buffer, std::size_t count) {
  if (!opened_ || count == 0) return 0;
  uint32_t read = 0;
  uint16_t code =
      dataset_.BlobFile()->ReadBlob(fieldNumber_, record_, Clamp32(position_), Clamp32(count), buffer, read);
  // Reaching the end is a short read, not a failure: the position moves by the bytes delivered,
  // not by count.
  if (code != errNone && code != errEndOfBlob) CheckEngineResult(code);
  position_ += read;
  return read;
}

std::size_t TKELMARBlobStream::Write(const void* buffer, std::size_t count) {
  if (!opened_ || count == 0) return 0;
  CheckEngineResult(dataset_.BlobFile()->WriteBlob(fieldNumber_, record_, Clamp32(position_), Clamp32(count), buffer));
  position_ += count;
  modified_ = true;
  return count;
}

std::uint64_t TKELMARBlobStream::Size() {
  if (!opened_) return 0;
  uint32_t length = 0;
  CheckEngineResult(dataset_.BlobFile()->GetBlobSize(fieldNumber_, record_, length));
  return length;
}

std::uint64_t TKELMARBlobStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = static_cast<std::int64_t>(position_); break;
    case TSeekOrigin::soEnd: base = static_cast<std::int64_t>(Size()); break;
  }
  std::int64_t target = base + offset;
  if (target < 0) DatabaseError(SSeekError);
  position_ = static_cast<std::uint64_t>(target);
  return position_;
}

void TKELMARBlobStream::SetSize(std::uint64_t newSize) {
  if (!opened_) return;
  CheckEngineResult(dataset_.BlobFile()->TruncateBlob(fieldNumber_, record_, Clamp32(newSize)));
  // At position 100, SetSize(40) pulls the position back to 40, while SetSize(200) leaves it at
  // 100.
  position_ = std::min(position_, newSize);
  modified_ = true;
}

}  // namespace kelmar
