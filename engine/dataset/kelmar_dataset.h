// TKELMARDataSet: the platform dataset over one engine data file, and
// TKELMARDBDataSet, which binds it to a database of a session by name.
//
// Record buffer (every buffer the base allocates, and the scratch buffer):
//   0                     record image, GetRecordSize() bytes of the data
//                         file's own layout, null flags included
//   record size           calculation area: per calculated field a has-value
//                         byte and its native value, at the field's Offset()
//   + calc size           record information, 8 bytes: record number (int32),
//                         bookmark flag (1 byte), 3 bytes unused
//   + 8                   bookmark: the record's key in the current index, or
//                         its 4-byte record number in record-number order
// The bookmark area is as long as the longest bookmark any index of the
// table gives, so an index change keeps the buffers and only the bookmark
// size in use changes.
//
// Key buffers (range start, range end, and the copies last given to the data
// file): an 8-byte header (byte 0 modified flag, bytes 4..7 the number of key
// fields given) followed by a record image.
//
// Field values cross to the platform in its native layout (fields.h): the
// engine encodings (field_value.h) are the same bytes except for texts
// (zero-terminated here), BCD values (rounded to the field's decimals) and
// variable-length bytes (the engine keeps the 2-byte length and the data in
// the declared size; the platform's form has Size data bytes after it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data_file.h"
#include "dataset.h"
#include "kelmar_blob_stream.h"
#include "kelmar_component.h"
#include "kelmar_session.h"

namespace kelmar {

// Field definitions of a data file, in field-number order: names made
// unique with "%s_%d", types by the engine's codes; fields of types the
// platform has no counterpart for get no definition.
void FillFieldDefs(platform::TFieldDefs& defs, const std::vector<TFieldDescriptor>& descriptors);
// The platform type for an engine type code and subtype; ftUnknown when none.
platform::TFieldType PlatformFieldType(uint8_t type, uint8_t subType);

class TKELMARDataSet : public platform::TDataSet, public TComponent, private TKELMARBlobRecord {
 public:
  explicit TKELMARDataSet(TComponent* owner = nullptr);
  ~TKELMARDataSet() override;

  // The open data file, nullptr while closed.
  TDataFile* Handle() const { return handle_.get(); }

  // The search of LocateValues and LookupValues. Options: loCaseInsensitive,
  // loPartialKey.
  bool LocateValues(std::string_view fieldNames, const platform::TVariant& values,
                    platform::TLocateOptions options) override;
  platform::TVariant LookupValues(std::string_view keyFields, const platform::TVariant& keyValues,
                                  std::string_view resultFields) override;
  void SetRecNo(int value) override;

  // A stream over a BLOB field in the buffer the state gives.
  std::unique_ptr<platform::TStream> OpenBlobStream(platform::TField& field, platform::TBlobStreamMode mode);

  // Properties of the current index.
  bool IndexCaseInsensitive() const { return indexCaseInsensitive_; }
  int IndexFieldCount() const { return keyFieldCount_; }
  uint16_t IndexFieldNumber(int i) const { return keyFields_.at(static_cast<size_t>(i)); }
  uint16_t KeyLength() const { return keyLength_; }
  size_t BookmarkSize() const { return bookmarkSize_; }

 protected:
  // ---- Engine hooks of the derived datasets ----
  virtual std::unique_ptr<TDataFile> OpenTableHandle() { return nullptr; }
  virtual void CloseTableHandle();
  virtual void DropLocateCursor() {}
  // A cursor ordered by an index serving fieldNames, or nullptr.
  virtual TDataFile* LocateCursorFor(std::string_view fieldNames, bool caseInsensitive) {
    (void)fieldNames;
    (void)caseInsensitive;
    return nullptr;
  }
  virtual void FinishCursorOpen() {}
  // Attaching the database for the cursor (TKELMARDBDataSet).
  virtual void AttachCursor() {}
  virtual void DetachCursor() {}

  // ---- Platform hooks ----
  void InternalOpen() override;
  void InternalClose() override;
  size_t RecordBufferSize() const override { return bufferSize_; }
  void InternalInitRecord(platform::TRecordBuffer buffer) override;
  void ClearCalcFields(platform::TRecordBuffer buffer) override;
  platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode, bool doCheck) override;
  bool GetCurrentRecord(platform::TRecordBuffer buffer) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(platform::TRecordBuffer buffer, bool append) override;
  void InternalRefresh() override;
  void DoOnNewRecord() override;
  platform::TBookmark GetBookmarkData(platform::TRecordBuffer buffer) const override;
  void SetBookmarkData(platform::TRecordBuffer buffer, const platform::TBookmark& bookmark) override;
  platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer buffer) const override;
  void SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag flag) override;
  void InternalGotoBookmark(const platform::TBookmark& bookmark) override;
  void InternalSetToRecord(platform::TRecordBuffer buffer) override;
  int CompareBookmarkData(const platform::TBookmark& a, const platform::TBookmark& b) override;
  int GetRecordCount() const override;
  int GetRecNo() const override;
  bool IsSequenced() const override { return !Filtered(); }
  bool GetCanModify() const override { return canModify_; }
  bool GetFieldData(const platform::TField& field, void* dest) const override;
  void SetFieldData(platform::TField& field, const void* value) override;
  std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField& field, platform::TBlobStreamMode mode) override;
  void CloseBlob(platform::TField& field) override;
  platform::TRecordBuffer GetActiveRecordBuffer() const final;
  bool IsIndexField(const platform::TField& field) const override;

  // ---- Services for the derived datasets ----

  // Re-reads the current index's properties and the bookmark size.
  void ReadIndexProperties();
  std::span<uint8_t> RecordImage(platform::TRecordBuffer buffer) const { return {buffer, recordSize_}; }

  // Key buffers.
  enum TKeyIndex { kiRangeStart, kiRangeEnd, kiAppliedStart, kiAppliedEnd, kiCount };
  uint8_t* KeyBuffer(TKeyIndex index) { return keyBuffers_[index].data(); }
  std::span<uint8_t> KeyRecord(TKeyIndex index) { return {keyBuffers_[index].data() + 8, recordSize_}; }
  bool KeyModified(TKeyIndex index) const { return keyBuffers_[index][0] != 0; }
  int32_t KeyFieldsGiven(TKeyIndex index) const;
  void ClearKeyBuffer(TKeyIndex index);
  void CopyKeyBuffer(TKeyIndex from, TKeyIndex to) { keyBuffers_[to] = keyBuffers_[from]; }
  // Key entry writes this buffer's record image.
  void SetCurrentKeyBuffer(TKeyIndex index) { currentKey_ = index; }
  // Applies the range start / end to the data file when they differ from
  // what it was last given; true when the range changed.
  bool ApplyRange();
  // Cancels the data file's range if one is set; true when it changed.
  bool CancelRange();

  // The scan behind a search on fields no index serves: leaves the table's
  // own cursor on the first record of the current order whose fields equal
  // the values, that record read into buffer. Texts compare case-insensitively
  // with loCaseInsensitive, and with loPartialKey the last text compares only
  // as far as its value goes; '*' is an ordinary character.
  bool SearchWithoutIndex(const std::vector<platform::TField*>& fields, const platform::TVariant& values,
                          platform::TLocateOptions options, platform::TRecordBuffer buffer);

  // Filters on the data file (table_filters.cpp). A text that does not
  // parse raises and leaves the previous filter in force.
  void SetFilterText(std::string text) override;
  void SetFilteredState(bool value) override;
  void SetFilterOptionsValue(platform::TFilterOptions options) override;
  void SetFilterHandler(platform::TFilterRecordEvent handler) override;
  // Reads through both filters of the data file, which act just for the
  // search while Filtered is off.
  bool FindThroughFilters(bool restart, bool goForward) override;

 private:
  // Filters: handles on the data file, 0 for none.
  void BuildOpenFilters();
  TFilterHandle BuildExpressionFilter(std::string_view text, platform::TFilterOptions options);
  TFilterHandle BuildCallbackFilter(const platform::TFilterRecordEvent& handler);
  bool TestCallbackRecord(const platform::TFilterRecordEvent& handler, std::span<const uint8_t> record);
  void EnableFilters();
  void DisableFilters();
  void ReplaceFilter(TFilterHandle& held, TFilterHandle replacement);
  bool FetchFoundRecord(bool restart, bool goForward, const platform::TBookmark& from);
  TFilterHandle expressionFilter_ = 0;
  TFilterHandle callbackFilter_ = 0;

  struct RecordInfo;
  bool LocateRecord(std::string_view fieldNames, const platform::TVariant& values, platform::TLocateOptions options,
                    bool moveCursor);
  bool IndexServes(const std::vector<platform::TField*>& fields, bool caseInsensitive) const;
  bool ValueMatches(platform::TField& field, const platform::TVariant& value, bool caseInsensitive, bool partial) const;
  void FreeCursorBuffers();
  uint8_t* Info(platform::TRecordBuffer buffer) const { return buffer + infoOffset_; }

  // The record of the BLOB streams.
  std::span<uint8_t> BlobRecord() const override;
  TDataFile* BlobFile() const override { return handle_.get(); }
  bool BlobEditing() const override;
  void BlobChanged(platform::TField& field) override;

  std::unique_ptr<TDataFile> handle_;
  uint32_t recordSize_ = 0;
  size_t calcOffset_ = 0;
  size_t infoOffset_ = 0;
  size_t bookmarkOffset_ = 0;
  size_t bookmarkSize_ = 0;
  size_t maxBookmarkSize_ = 0;
  size_t bufferSize_ = 0;
  bool canModify_ = false;

  bool indexCaseInsensitive_ = false;
  int keyFieldCount_ = 0;
  std::array<uint16_t, kMaxIndexFields> keyFields_{};
  uint16_t keyLength_ = 0;

  // The stored record as the old-value view shows it.
  mutable std::vector<uint8_t> scratch_;
  // The fields the last locate named, and its names (LocateRecord).
  std::vector<platform::TField*> locateFields_;
  std::string locateNames_;
  std::array<std::vector<uint8_t>, kiCount> keyBuffers_;
  TKeyIndex currentKey_ = kiRangeStart;
  // The buffer a lookup reads its results from, in the calculated-fields state.
  platform::TRecordBuffer calcOverride_ = nullptr;
};

// Why a dataset holds its database.
enum TDatabaseUse : uint16_t {
  duOpenCursor = 1,
  duReadFieldDefs = 2,
  duReadIndexDefs = 4,
  duFileMaintenance = 8,
};

class TKELMARDBDataSet : public TKELMARDataSet, public TKELMARSessionDataSet {
 public:
  explicit TKELMARDBDataSet(TComponent* owner = nullptr);
  ~TKELMARDBDataSet() override;

  const std::string& DatabaseName() const { return databaseName_; }
  // "Cannot perform this operation on an open dataset" while open,
  // "Cannot perform this operation on an open database." while attached.
  void SetDatabaseName(std::string name);
  const std::string& SessionName() const override { return sessionName_; }
  void SetSessionName(std::string name) override;

  TKELMARDatabase* Database() const { return database_; }
  // The session the dataset names (not necessarily active).
  TKELMARSession& DBSession() const;
  uint16_t DatabaseUses() const { return uses_; }

  void CloseDataSet() override { Close(); }
  // Adds or removes a reason for holding the database: the first acquires
  // it, the last releases it.
  virtual void UseDatabase(TDatabaseUse reason, bool on);

 protected:
  // After DatabaseName or SessionName changed.
  virtual void PropertyChanged() {}
  void AttachCursor() override { UseDatabase(duOpenCursor, true); }
  void DetachCursor() override { UseDatabase(duOpenCursor, false); }

 private:
  void Attach();
  void Detach();
  void DetachFromDatabase() override;

  uint16_t uses_ = 0;
  TKELMARDatabase* database_ = nullptr;
  std::string databaseName_;
  std::string sessionName_;
};

// Holds a database use for the lifetime of the scope.
class TDatabaseUseScope {
 public:
  TDatabaseUseScope(TKELMARDBDataSet& dataset, TDatabaseUse reason) : dataset_(dataset), reason_(reason) {
    dataset_.UseDatabase(reason_, true);
  }
  ~TDatabaseUseScope() { dataset_.UseDatabase(reason_, false); }
  TDatabaseUseScope(const TDatabaseUseScope&) = delete;
  TDatabaseUseScope& operator=(const TDatabaseUseScope&) = delete;

 private:
  TKELMARDBDataSet& dataset_;
  TDatabaseUse reason_;
};

}  // namespace kelmar
