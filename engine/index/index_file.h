// TIndexFile: the index file of a table (".IDX"), which holds all of the
// table's indexes and its count of active records.
//
// File layout: a 4096-byte header at offset 0, then 4096-byte pages at offsets
// 4096 * k (k >= 1); a new file is exactly one header long. Header:
//
//   offset  width     content
//   0       4         change counter, incremented by every header write
//   4       4         unused, zero
//   8       1         format version, always 3
//   9       4         end-of-file offset: where the next new page goes
//   13      1         number of secondary indexes, 0..30
//   14      33 * 120  index descriptors; slot i at 14 + 120 * i
//   3974    4         record count (active records of the table)
//   3978    1         no-primary-index flag
//   3979    1         header-modified flag, written as held, ignored on reading
//   3980    116       unused, zero
//
// Slot 0 is the primary index, slots 1..n the n secondary indexes without
// gaps, slot 31 the system index "Sys Deleted" (key length 5, no fields);
// slot 32 is never used. With the table encrypted, the header image passes
// through the scrambler with the data seeds right after reading and right
// before writing, starting afresh for each transfer.
//
// The index layer knows nothing of data-file descriptors: the data file hands
// it the type and physical size of every field (SetFieldInfo).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file_handler.h"
#include "index_descriptor.h"

namespace kelmar {

inline constexpr uint32_t kIndexPageSize = 4096;
inline constexpr uint32_t kIndexHeaderSize = 4096;
inline constexpr uint8_t kIndexFileVersion = 3;
inline constexpr int kIndexSlotCount = 33;
inline constexpr int kPrimaryIndexSlot = 0;
inline constexpr int kMaxSecondaryIndexes = 30;
inline constexpr int kSystemIndexSlot = 31;
inline constexpr uint16_t kSystemIndexKeyLength = 5;
inline constexpr const char* kSystemIndexName = "Sys Deleted";
// A program-side index number meaning physical record order.
inline constexpr uint8_t kNoIndex = 255;

// name trimmed of blanks, any extension after the last "/" removed, extension
// appended (".DAT", ".IDX", ...). A dot in a folder name is not an extension.
std::string ForceFileExtension(std::string_view name, std::string_view extension);

// The name an error gives for an index: "Primary" for slot 0, else its name.
std::string IndexDisplayName(int slot, const TIndexDescriptor& descriptor);

class TIndexFile : public TFileHandler {
 public:
  TIndexFile();
  ~TIndexFile() override;

  std::string NormalizeFileName(std::string_view requested) override;
  // Reads and checks the header: version (12035), a file shorter than its
  // header or counts no index file can hold (8965). Left closed on failure.
  void OpenFile() override;
  void CloseFile() override;
  // Creates the file and writes the header of an empty index file: version 3,
  // end of file 4096, the system index in slot 31, counter 0, modified flag 1.
  void CreateNewFile() override;

  // Only while closed (10031).
  void SetEncrypted(bool value);
  bool Encrypted() const { return encrypted_; }

  // The table's fields, entry i for field i + 1.
  void SetFieldInfo(std::vector<TIndexFieldInfo> fields) { fields_ = std::move(fields); }
  const std::vector<TIndexFieldInfo>& FieldInfo() const { return fields_; }

  // 4096 bytes at offset 0; clears the modified flag.
  void ReadHeader();
  // When modified or forced: counter + 1, 4096 bytes at offset 0, flag cleared.
  void WriteHeader(bool force);
  // Compares the stored counter with the cached one; re-reads the header and
  // answers true when they differ.
  bool HeaderChanged();
  void MarkHeaderModified() { modified_ = true; }
  bool HeaderModified() const { return modified_; }

  int32_t ChangeCounter() const { return changeCounter_; }
  uint8_t Version() const { return version_; }
  int32_t EndOfFile() const { return endOfFile_; }
  int GetIndexCount() const { return secondaryCount_; }
  bool GetNoPrimaryIndex() const { return noPrimaryIndex_; }
  int32_t RecordCount() const { return recordCount_; }
  void AddRecordCount();
  void SubtractRecordCount();

  // Slots 0..32; anything else raises 9487.
  const TIndexDescriptor& GetDescriptor(int slot) const;

  // Defines the index of slot (0 primary, 1..30 secondary, appended without
  // gaps) from descriptor: name, key length, options, fields; root 0; the
  // slot's free-page list stays. A primary index without fields sets the
  // no-primary-index flag instead. Refuses more than 16 fields or a slot out
  // of place (9487), a field number that names no field (9985) and a BLOB
  // field (12292). Needs an exclusive file (10253).
  void CreateIndex(int slot, const TIndexDescriptor& descriptor);

 private:
  void ResetHeader();
  void DecodeHeader(const uint8_t* image);
  void EncodeHeader(uint8_t* image) const;
  void CheckHeader() const;
  void WriteHeaderImage();
  [[noreturn]] void FailIndex(uint16_t code, std::string_view fieldName,
                              std::string_view indexName) const;

  bool encrypted_ = false;
  std::vector<TIndexFieldInfo> fields_;

  int32_t changeCounter_ = 0;
  uint8_t version_ = 0;
  int32_t endOfFile_ = 0;
  uint8_t secondaryCount_ = 0;
  std::array<TIndexDescriptor, kIndexSlotCount> slots_{};
  int32_t recordCount_ = 0;
  bool noPrimaryIndex_ = false;
  bool modified_ = false;
};

}  // namespace kelmar
