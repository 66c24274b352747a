// TDataFile: the data file of a table (".DAT"), and the owner of the table's
// index file and BLOB file.
//
// File layout: the 127-byte table header (table_header.h) at offset 0, the
// field descriptors (field_descriptor.h) at offset 127, 768 bytes each in
// field order, then the record slots: slot N (N >= 1) at
// 127 + 768 * field count + (N - 1) * record size. Nothing follows the last
// slot.
//
// Record slot (record size bytes):
//   0   1  status: 0 active, 1 deleted
//   1   4  active: the slot's own number; deleted: next slot of the free chain
//   5   4  row id (signed): the auto-increment number; an auto-increment field
//          lives here and has no null flag
//   9   .. the stored fields in descriptor order: a null flag (1 = value,
//          0 = null) and the physical-size value bytes, zero when null
// Record size = 9 + sum of (physical size + 1) over stored fields.
//
// Encrypted tables scramble the descriptor block as one run and each record
// as one run with the data seeds (lengths taken modulo 65536, so beyond 85
// fields only the first 768 * count mod 65536 descriptor bytes change).
//
// Invariants while open: the descriptors passed the layout check, so every
// stored field's flag and value bytes lie inside GetRecordSize() bytes of a
// record buffer; the record size is at least 9; the slot area is a whole
// number of slots and agrees with the next record number.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blob_file.h"
#include "field_descriptor.h"
#include "field_value.h"
#include "file_handler.h"
#include "index_descriptor.h"
#include "index_file.h"
#include "lock_protocol.h"
#include "table_header.h"

namespace kelmar {

inline constexpr uint16_t kMaxFields = 1024;
inline constexpr uint16_t kMaxBlobFields = 32;
inline constexpr uint32_t kMaxRecordSize = 65535;
inline constexpr uint32_t kRecordHeaderSize = 9;
// Bytes of records read in one run, and of record buffers cached per table.
inline constexpr uint32_t kReadAheadBytes = 32767;
inline constexpr uint32_t kRecordCacheBytes = 131070;
inline constexpr uint32_t kMaxRecordCacheEntries = 65535;

// Everything CreateTable needs. Indexes[0] is the primary index, the others
// are the secondary indexes in order.
struct TTableDefinition {
  int16_t LanguageId = 0;
  uint16_t SortId = 0;
  std::vector<TIndexDescriptor> Indexes;
  std::vector<TFieldDescriptor> Fields;
  uint16_t BlobBlockSize = kDefaultBlobBlockSize;
  std::string Description;
  std::string Password;
  bool Encrypted = false;
  uint16_t FirstUserNumber = 1;
  int16_t SecondUserNumber = 0;
  // Refuse a primary index without fields (tables made by the dataset layer).
  bool RequirePrimaryIndexFields = true;
};

class TDataFile : public TFileHandler {
 public:
  // Asked while an encrypted table opens and the session holds none of its
  // passwords; answers whether the user supplied a new one (then the session's
  // list is tried again).
  using TPasswordEvent = std::function<bool()>;

  TDataFile();
  ~TDataFile() override;

  // name trimmed, its extension (after the last "/") replaced by ".DAT".
  std::string NormalizeFileName(std::string_view requested) override;
  // Opens and checks the data file, then opens the index file and, with BLOB
  // fields, the BLOB file: 12035 version, 15878 language driver, 10498
  // password, 8961 any layout inconsistency. Left closed on failure.
  void OpenFile() override;
  // Writes a changed header of an exclusive, writable table, closes the BLOB,
  // index and data files. Always closes, even when the write fails.
  void CloseFile() override;
  // Creates the data file, the index file and (with BLOB fields in the header)
  // the BLOB file, with this file's name and settings.
  void CreateNewFile() override;

  // Validates the definition (nothing is created when it fails), creates the
  // three files, writes the descriptors, reopens with every check and defines
  // the indexes; leaves the table closed. Needs a closed (10031), exclusive
  // (10253), writable (11013) file. Files created before a failure are erased.
  void CreateTable(const TTableDefinition& definition);

  // Definition checks of CreateTable, usable on their own. Both return the
  // descriptors as they will be stored: names trimmed and cut, sizes, scales,
  // physical sizes, offsets and key lengths filled in.
  static std::vector<TFieldDescriptor> ValidateFieldDescriptors(
      std::span<const TFieldDescriptor> fields, int16_t languageId, uint16_t sortId,
      std::string_view fileName = {});
  static std::vector<TIndexDescriptor> ValidateIndexDescriptors(
      std::span<const TIndexDescriptor> indexes, std::span<const TFieldDescriptor> fields,
      bool requirePrimaryIndexFields, std::string_view fileName = {});

  // 127 bytes at offset 0; clears the changed marker. While open, a header
  // whose layout (version, encryption, field count, record size, computed
  // area, BLOB field count, language) differs from the one opened is refused
  // with 8961 and the cached header stays.
  void ReadHeader();
  // When forced or changed: counter + 1, last-write time, 127 bytes, marker cleared.
  void WriteHeader(bool force);
  // Compares the stored counter with the cached one; re-reads the header and
  // answers true when they differ.
  bool HeaderChanged();
  void MarkHeaderChanged() { headerChanged_ = true; }
  bool IsHeaderChanged() const { return headerChanged_; }
  const TTableHeader& Header() const { return header_; }

  // The whole descriptor block at offset 127 in one transfer.
  void ReadFieldDescriptors();
  void WriteFieldDescriptors();

  // The value of field fieldNumber in record, or nothing for null. An
  // auto-increment field is never null; a computed field has no stored value
  // and reads as null. record must hold GetRecordSize() bytes (else 8962).
  std::optional<TFieldValue> GetFieldValue(uint16_t fieldNumber, std::span<const uint8_t> record) const;
  // Stores value (nothing = null) into record. Texts: at most the declared
  // size, trailing blanks removed, empty stored as null. Booleans as 0 or 1.
  // BLOB references: a value when non-zero. Byte fields: shorter values are
  // zero-padded, longer ones cut. Other types need exactly their physical size
  // (else 10000). Computed fields are never written, forced or not: they have
  // no bytes in a stored record.
  void SetFieldValue(uint16_t fieldNumber, const std::optional<TFieldValue>& value, bool force,
                     std::span<uint8_t> record) const;

  // Record size plus the computed-field area (empty after opening).
  uint32_t GetRecordSize() const { return recordSize_ + computedArea_; }
  uint16_t GetFieldCount() const { return static_cast<uint16_t>(fields_.size()); }
  // 9985 naming the number outside 1..field count.
  TFieldDescriptor GetFieldDescriptor(uint16_t fieldNumber) const;
  // Without regard to case; 9985 naming the name.
  TFieldDescriptor GetFieldDescriptorByName(std::string_view name) const;
  const std::vector<TFieldDescriptor>& FieldDescriptors() const { return fields_; }

  // Record slots.
  uint32_t DescriptorBlockEnd() const { return kTableHeaderSize + kFieldDescriptorSize * fields_.size(); }
  uint32_t RecordOffset(uint32_t recordNumber) const {
    return DescriptorBlockEnd() + (recordNumber - 1) * recordSize_;
  }
  uint32_t SlotCount() const {
    return header_.NextRecordNumber > 0 ? static_cast<uint32_t>(header_.NextRecordNumber - 1) : 0;
  }
  // Scrambles (or, applied again, restores) the stored part of a record of an
  // encrypted table; nothing otherwise.
  void ScrambleRecord(std::span<uint8_t> record) const;

  // The table's companion files and locks.
  TIndexFile& IndexFile() { return index_; }
  TBlobFile& BlobFile() { return blob_; }
  bool HasBlobFields() const { return header_.BlobFieldCount > 0; }
  TTableLocks& Locks() { return *locks_; }

  void SetPasswordEvent(TPasswordEvent event) { passwordEvent_ = std::move(event); }

  // Settings, changed only while closed (10031).
  void SetLockRetryCount(uint8_t count);
  void SetLockWaitTime(uint16_t milliseconds);
  void SetForceBufferFlush(bool value);
  void SetStrictChangeDetection(bool value);
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  bool StrictChangeDetection() const { return strictChangeDetection_; }

  // State derived while opening.
  uint32_t ReadAheadCount() const { return readAheadCount_; }
  uint32_t RecordCacheCapacity() const { return recordCacheCapacity_; }
  const std::array<uint8_t, 256>& CollationTable() const { return collation_; }
  bool HasValidityChecks() const { return hasValidityChecks_; }
  bool HasDefaults() const { return hasDefaults_; }
  bool HasComputedFields() const { return hasComputedFields_; }

  // What the read lock runs once held: re-reads a header another program
  // changed. Record operations extend it with their caches.
  bool CheckForChanges();

 private:
  void ResetLocks();
  void ResetState();
  void CheckPassword();
  void CheckFieldLayout();
  void DeriveFieldFlags();
  void OpenCompanionFiles();
  void CheckSlotArea();
  void ConfigureCompanion(TFileHandler& file);
  // The index and BLOB files take the table's settings, encryption and block size.
  void ConfigureIndexFile();
  void ConfigureBlobFile();
  void CloseAll(bool writeChanges);
  void EraseCreatedFiles();
  const TFieldDescriptor& Field(uint16_t fieldNumber) const;
  void CheckRecordBuffer(size_t size) const;
  [[noreturn]] void FailField(uint16_t code, std::string_view fieldName) const;

  TTableHeader header_;
  bool headerChanged_ = false;
  // Set once the descriptors passed the layout check of opening.
  bool layoutFixed_ = false;
  std::vector<TFieldDescriptor> fields_;
  uint32_t recordSize_ = 0;
  uint32_t computedArea_ = 0;
  uint32_t readAheadCount_ = 0;
  uint32_t recordCacheCapacity_ = 0;
  std::array<uint8_t, 256> collation_{};
  bool hasValidityChecks_ = false;
  bool hasDefaults_ = false;
  bool hasComputedFields_ = false;

  uint8_t lockRetryCount_ = 15;
  uint16_t lockWaitTime_ = 100;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  TPasswordEvent passwordEvent_;

  // The files the last CreateNewFile made, erased when the creation fails.
  static constexpr uint8_t kCreatedData = 1, kCreatedIndex = 2, kCreatedBlob = 4;
  uint8_t createdFiles_ = 0;

  TIndexFile index_;
  TBlobFile blob_;
  // Re-made at every open, which clears its flags.
  std::optional<TTableLocks> locks_;
};

}  // namespace kelmar
