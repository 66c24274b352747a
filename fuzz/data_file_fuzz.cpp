// Opens arbitrary bytes as a table's data file (an in-memory file of the
// engine session) beside an empty, valid index file, and reads everything the
// open table offers: every record slot as raw bytes, every field of every
// record, and every BLOB value a record refers to. Engine errors are expected
// results; anything else (a crash, a sanitizer report, a hang, memory out of
// proportion to the input) is a finding.
//
// The input is the data file, optionally followed by the marker "KQBLOB::"
// and the bytes of the table's BLOB file; without it the BLOB file is an
// empty, valid one. The stored password of an encrypted table is put into
// the session, so that damage behind the password check is reached too; bit 0
// of header byte 114 (unused) opens the table shared instead of exclusive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "blob_file.h"
#include "data_file.h"
#include "errors.h"
#include "engine_field_types.h"
#include "file_handler.h"
#include "index_file.h"
#include "session.h"
#include "table_header.h"

namespace {

using kelmar::EKELMAREngineError;

const char* const kBaseName = "fuzz/data_file_fuzz";
constexpr std::string_view kBlobMarker = "KQBLOB::";

void PutInMemory(std::string_view name, const uint8_t* data, size_t size) {
  kelmar::TFileHandler raw;
  raw.SetInMemory(true);
  raw.SetExclusive(true);
  raw.SetFileName(name);
  raw.CreateNewFile();
  if (size > 0) raw.WriteBytes(data, static_cast<uint32_t>(size));
  raw.CloseFile();
}

void ReadBlobValue(kelmar::TBlobFile& blob, int32_t reference, uint16_t field, uint32_t record) {
  if (reference <= 0) return;
  kelmar::TBlobHandle handle = 0;
  if (blob.OpenBlob(static_cast<uint32_t>(reference), field, record, kelmar::kBlobOpenStrict, handle) !=
      kelmar::errNone) {
    return;
  }
  uint32_t length = 0;
  blob.GetBlobSize(handle, length);
  std::vector<uint8_t> bytes(std::min<uint32_t>(length, 1u << 20));
  uint32_t read = 0;
  blob.ReadBlob(handle, 0, static_cast<uint32_t>(bytes.size()), bytes.data(), read);
  uint32_t first = 0;
  blob.CloseBlob(handle, first);
}

void ReadTable(kelmar::TDataFile& table) {
  std::vector<uint8_t> record(table.GetRecordSize());
  const uint32_t slots = table.SlotCount();
  for (uint32_t n = 1; n <= slots; ++n) {
    table.SeekFile(static_cast<int32_t>(table.RecordOffset(n)), 0);
    uint32_t got = table.ReadBytes(record.data(), static_cast<uint32_t>(record.size()), true);
    std::fill(record.begin() + got, record.end(), 0);
    table.ScrambleRecord(record);
    for (uint16_t field = 1; field <= table.GetFieldCount(); ++field) {
      try {
        std::optional<kelmar::TFieldValue> value = table.GetFieldValue(field, record);
        if (value && table.HasBlobFields() && table.GetFieldDescriptor(field).Type == kelmar::etBlob)
          ReadBlobValue(table.BlobFile(), value->AsBlob(), field, n);
      } catch (const EKELMAREngineError&) {
        // a damaged value: go on with the next field
      }
    }
  }
}

void RunOne(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t marker = input.find(kBlobMarker);
  size_t dataSize = marker == std::string_view::npos ? size : marker;

  kelmar::TTableHeader header;
  bool shared = false;
  if (dataSize >= kelmar::kTableHeaderSize) {
    header.Read(data);
    shared = (data[114] & 1) != 0;
    if (header.Encrypted) kelmar::GetCurrentSession().Passwords.AddPassword(header.Password);
  }

  const std::string name(kBaseName);
  PutInMemory(name + ".DAT", data, dataSize);
  {
    kelmar::TIndexFile index;
    index.SetInMemory(true);
    index.SetExclusive(true);
    index.SetEncrypted(header.Encrypted);
    index.SetFileName(name);
    index.CreateNewFile();
    index.WriteHeader(false);
    index.CloseFile();
  }
  if (marker != std::string_view::npos) {
    size_t at = marker + kBlobMarker.size();
    PutInMemory(name + ".BLB", data + at, size - at);
  } else {
    kelmar::TBlobFile blob;
    blob.SetInMemory(true);
    blob.SetExclusive(true);
    blob.SetEncrypted(header.Encrypted);
    uint32_t blockSize = header.EffectiveBlobBlockSize();
    blob.SetBlockSize(blockSize >= kelmar::kMinBlobBlockSize && blockSize <= 0xFFFF
                          ? static_cast<uint16_t>(blockSize)
                          : kelmar::kDefaultBlobBlockSize);
    blob.SetFileName(name);
    blob.CreateNewFile();
    blob.CloseFile();
  }

  kelmar::TDataFile table;
  table.SetInMemory(true);
  table.SetExclusive(!shared);
  table.SetReadOnly(true);
  table.SetFileName(name);
  table.OpenFile();
  ReadTable(table);
  table.CloseFile();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelmar::InitializeEngine();
  try {
    RunOne(data, size);
  } catch (const EKELMAREngineError&) {
    // the expected outcome for most inputs
  }
  kelmar::ShutdownEngine();
  return 0;
}
