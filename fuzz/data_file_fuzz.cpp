// Opens arbitrary bytes as a table's data file (an in-memory file of the
// engine session) beside its index and BLOB files, and reads everything the
// open table offers: every record slot as raw bytes, every field of every
// record, and every BLOB value a record refers to. Then it works the table
// as a program does: every index walked with the records and BLOB values it
// leads to, a key search, a record updated, one inserted and one deleted;
// and what was written is read again. Engine errors are expected results;
// anything else (a crash, a sanitizer report, a hang, memory out of
// proportion to the input) is a finding.
//
// The input is the data file, optionally followed by the marker "KQINDEX:"
// and the bytes of the table's index file, and by the marker "KQBLOB::" and
// the bytes of its BLOB file, in this order; a file not given is an empty,
// valid one. The stored password of an encrypted table is put into the
// session, so that damage behind the password check is reached too; bit 0
// of header byte 114 (unused) opens the table shared instead of exclusive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blob_file.h"
#include "data_file.h"
#include "engine_field_types.h"
#include "errors.h"
#include "file_handler.h"
#include "index_file.h"
#include "session.h"
#include "table_header.h"

namespace {

using kelmar::EKELMAREngineError;

const char* const kBaseName = "fuzz/data_file_fuzz";
constexpr std::string_view kIndexMarker = "KQINDEX:";
constexpr std::string_view kBlobMarker = "KQBLOB::";
// Bounds the walks of a damaged index whose chain of entries may not end.
constexpr uint32_t kMaxSteps = 4096;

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
    table.File().SeekFile(static_cast<int32_t>(table.RecordOffset(n)), 0);
    uint32_t got = table.File().ReadBytes(record.data(), static_cast<uint32_t>(record.size()), true);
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

void ReadFields(kelmar::TDataFile& table, std::span<uint8_t> record) {
  for (uint16_t field = 1; field <= table.GetFieldCount(); ++field) {
    try {
      if (!table.GetFieldValue(field, record) || table.GetFieldDescriptor(field).Type != kelmar::etBlob) continue;
      if (table.OpenBlob(field, record) != kelmar::errNone) continue;
      uint32_t length = 0;
      table.GetBlobSize(field, record, length);
      std::vector<uint8_t> bytes(std::min<uint32_t>(length, 1u << 20));
      uint32_t read = 0;
      table.ReadBlob(field, record, 0, static_cast<uint32_t>(bytes.size()), bytes.data(), read);
      table.CloseBlob(field, record);
    } catch (const EKELMAREngineError&) {
      // a damaged value: go on with the next field
    }
  }
}

// Every index in both directions, physical order last; stops at the first
// engine error of an index.
void WalkIndexes(kelmar::TDataFile& table, std::vector<uint8_t>& record) {
  const int indexes = table.IndexFile().GetIndexCount();
  for (int number = 0; number <= indexes + 1; ++number) {
    try {
      table.SelectIndexByNumber(number <= indexes ? number : kelmar::kNoIndex);
      table.FirstRecord();
      for (uint32_t step = 0; step < kMaxSteps && table.NextRecord(record) == kelmar::errNone; ++step)
        ReadFields(table, record);
      table.LastRecord();
      for (uint32_t step = 0; step < kMaxSteps && table.PriorRecord(record) == kelmar::errNone; ++step) {
      }
      table.GetRecordCount();
      table.GotoRecordNumber(1);
      if (table.ReadCurrentRecord(record, false) == kelmar::errNone) table.FindKey(record, 0, true);
    } catch (const EKELMAREngineError&) {
    }
  }
}

// Writes a new value into every BLOB field of record that opens.
void WriteBlobValues(kelmar::TDataFile& table, std::span<uint8_t> record) {
  static constexpr char kText[] = "{\\rtf1 a new value}";
  for (uint16_t field = 1; field <= table.GetFieldCount(); ++field) {
    if (table.GetFieldDescriptor(field).Type != kelmar::etBlob) continue;
    if (table.OpenBlob(field, record) != kelmar::errNone) continue;
    table.WriteBlob(field, record, 0, sizeof kText - 1, kText);
  }
}

// The first record updated with new BLOB values, a blank record inserted
// with new BLOB values, and the first record deleted; each may be refused.
void ChangeRecords(kelmar::TDataFile& table, std::vector<uint8_t>& record) {
  try {
    table.SelectIndexByNumber(0);
    table.FirstRecord();
    if (table.NextRecord(record) == kelmar::errNone && table.ReadCurrentRecord(record, true) == kelmar::errNone) {
      WriteBlobValues(table, record);
      table.UpdateRecord(record, true, true);
    }
  } catch (const EKELMAREngineError&) {
  }
  try {
    table.InitRecord(record);
    WriteBlobValues(table, record);
    table.InsertRecord(record, false);
  } catch (const EKELMAREngineError&) {
  }
  try {
    table.FirstRecord();
    if (table.NextRecord(record) == kelmar::errNone) table.DeleteRecord(true);
  } catch (const EKELMAREngineError&) {
  }
}

void OpenTable(kelmar::TDataFile& table, const std::string& name, bool shared, bool readOnly) {
  table.SetInMemory(true);
  table.SetExclusive(!shared);
  table.SetReadOnly(readOnly);
  table.SetFileName(name);
  table.OpenFile();
}

void RunOne(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t indexMarker = input.find(kIndexMarker);
  const size_t marker = input.find(kBlobMarker, indexMarker == std::string_view::npos ? 0 : indexMarker);
  const size_t dataSize = std::min({size, indexMarker, marker});

  kelmar::TTableHeader header;
  bool shared = false;
  if (dataSize >= kelmar::kTableHeaderSize) {
    header.Read(data);
    shared = (data[114] & 1) != 0;
    if (header.Encrypted) kelmar::GetCurrentSession().Passwords.AddPassword(header.Password);
  }

  const std::string name(kBaseName);
  PutInMemory(name + ".DAT", data, dataSize);
  if (indexMarker != std::string_view::npos) {
    const size_t at = indexMarker + kIndexMarker.size();
    PutInMemory(name + ".IDX", data + at, std::min(size, marker) - at);
  } else {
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
    blob.SetBlockSize(blockSize >= kelmar::kMinBlobBlockSize && blockSize <= 0xFFFF ? static_cast<uint16_t>(blockSize)
                                                                                    : kelmar::kDefaultBlobBlockSize);
    blob.SetFileName(name);
    blob.CreateNewFile();
    blob.CloseFile();
  }

  {
    kelmar::TDataFile table;
    OpenTable(table, name, shared, true);
    ReadTable(table);
    table.CloseFile();
  }
  {
    kelmar::TDataFile table;
    OpenTable(table, name, shared, false);
    std::vector<uint8_t> record(table.GetRecordSize());
    WalkIndexes(table, record);
    ChangeRecords(table, record);
    table.CloseFile();
  }
  kelmar::TDataFile table;
  OpenTable(table, name, shared, true);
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
