// TDataFile: the BLOB fields of a record buffer, through the BLOB file.
//
// A field holds the first-block offset of its value while closed and the
// negated handle of the value while it is open in memory. A negative value
// never reaches the file: posting stores the references back first. One read
// from a damaged file is therefore no handle, even when its number is that
// of a value open for another field.
#include <limits>

#include "byte_order.h"
#include "data_file.h"
#include "errors.h"
#include "operation_scope.h"

namespace kelmar {

namespace {

int32_t StoredReference(std::span<const uint8_t> record, const TFieldDescriptor& field) {
  return GetI32(record.data() + field.Offset + 1);
}

// The handle of the value open in the field, or 0 when the field holds none.
TBlobHandle OpenHandle(const TBlobFile& blob, std::span<const uint8_t> record, const TFieldDescriptor& field,
                       uint16_t fieldNumber) {
  const int32_t reference = StoredReference(record, field);
  if (reference >= 0 || reference == std::numeric_limits<int32_t>::min() || !blob.IsOpen()) return 0;
  return blob.IsOpenBlob(-reference, fieldNumber) ? -reference : 0;
}

}  // namespace

uint16_t TDataFile::OpenBlob(uint16_t fieldNumber, std::span<uint8_t> record, uint8_t mode) {
  const TFieldDescriptor& field = Field(fieldNumber);
  if (field.Type != etBlob) return errInvalidBlobField;
  CheckRecordBuffer(record.size());
  if (!blob_.IsOpen()) return errInvalidBlobHandle;
  const int32_t reference = StoredReference(record, field);
  if (reference < 0) return OpenHandle(blob_, record, field, fieldNumber) ? errNone : errInvalidBlobHandle;
  const uint32_t first = record[field.Offset] == 1 ? static_cast<uint32_t>(reference) : 0;
  const uint32_t owner = GetU32(record.data() + 1);

  TReadBracket bracket(*locks_, strictChangeDetection_);
  TBlobHandle handle = 0;
  uint16_t code = blob_.OpenBlob(first, fieldNumber, owner, mode, handle);
  bracket.Complete();
  if (code != errNone) return code;
  uint32_t length = 0;
  blob_.GetBlobSize(handle, length);
  PutI32(record.data() + field.Offset + 1, -handle);
  record[field.Offset] = length > 0 ? 1 : 0;
  return errNone;
}

uint16_t TDataFile::CloseBlob(uint16_t fieldNumber, std::span<uint8_t> record) {
  const TFieldDescriptor& field = Field(fieldNumber);
  if (field.Type != etBlob) return errInvalidBlobField;
  CheckRecordBuffer(record.size());
  const TBlobHandle handle = OpenHandle(blob_, record, field, fieldNumber);
  if (!handle) return errInvalidBlobHandle;
  uint32_t first = 0;
  uint16_t code = blob_.CloseBlob(handle, first);
  if (code != errNone) return code;
  SetFieldValue(fieldNumber, TFieldValue::FromBlob(static_cast<int32_t>(first)), false, record);
  return errNone;
}

uint16_t TDataFile::ReadBlob(uint16_t fieldNumber, std::span<const uint8_t> record, uint32_t offset, uint32_t count,
                             void* destination, uint32_t& bytesRead) {
  bytesRead = 0;
  const TFieldDescriptor& field = Field(fieldNumber);
  if (field.Type != etBlob) return errInvalidBlobField;
  CheckRecordBuffer(record.size());
  const TBlobHandle handle = OpenHandle(blob_, record, field, fieldNumber);
  if (!handle) return errInvalidBlobHandle;
  return blob_.ReadBlob(handle, offset, count, destination, bytesRead);
}

uint16_t TDataFile::WriteBlob(uint16_t fieldNumber, std::span<uint8_t> record, uint32_t offset, uint32_t count,
                              const void* source) {
  const TFieldDescriptor& field = Field(fieldNumber);
  if (field.Type != etBlob) return errInvalidBlobField;
  CheckRecordBuffer(record.size());
  const TBlobHandle handle = OpenHandle(blob_, record, field, fieldNumber);
  if (!handle) return errInvalidBlobHandle;
  uint16_t code = blob_.WriteBlob(handle, offset, count, source);
  if (code != errNone) return code;
  uint32_t length = 0;
  blob_.GetBlobSize(handle, length);
  record[field.Offset] = length > 0 ? 1 : 0;
  return errNone;
}

uint16_t TDataFile::TruncateBlob(uint16_t fieldNumber, std::span<uint8_t> record, uint32_t length) {
  const TFieldDescriptor& field = Field(fieldNumber);
  if (field.Type != etBlob) return errInvalidBlobField;
  CheckRecordBuffer(record.size());
  const TBlobHandle handle = OpenHandle(blob_, record, field, fieldNumber);
  if (!handle) return errInvalidBlobHandle;
  uint16_t code = blob_.TruncateBlob(handle, length);
  if (code != errNone) return code;
  record[field.Offset] = length > 0 ? 1 : 0;
  return errNone;
}

uint16_t TDataFile::GetBlobSize(uint16_t fieldNumber, std::span<const uint8_t> record, uint32_t& length) {
  length = 0;
  const TFieldDescriptor& field = Field(fieldNumber);
  if (field.Type != etBlob) return errInvalidBlobField;
  CheckRecordBuffer(record.size());
  const TBlobHandle handle = OpenHandle(blob_, record, field, fieldNumber);
  if (!handle) return errInvalidBlobHandle;
  return blob_.GetBlobSize(handle, length);
}

}  // namespace kelmar
