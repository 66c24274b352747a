// TKELMARTable: one table of a database folder, the object the application
// reaches the engine through.
//
// The table owns its TDataFile while open (and a second one, the locate
// cursor, while searches need it). Its file is the database's Directory,
// blanks trimmed, with a '/' after it unless it ends in one (a '\' in the
// folder counts as '/': the design-time ".\" is the current folder), then
// TableName; the data file adds the extensions.
//
// The index selector is one text shared by IndexName and IndexFieldNames,
// with a flag telling which it holds. IndexFieldNames finds its index by the
// field list, ignoring case: an index whose fields are exactly the list, else
// one whose fields begin with the list on a name boundary; descending and
// expression indexes are skipped.
//
// Settings that shape the open file (Exclusive, ReadOnly, InMemory,
// StrictChangeDetection, ForceBufferFlush, TableName, DatabaseName,
// SessionName) change only while closed; LockRetryCount, LockWaitTime and
// Durable reach an open table at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data_source.h"
#include "index_defs.h"
#include "kelmar_dataset.h"
#include "table_creation.h"

namespace kelmar {

class TKELMARTable;

// Follows a master dataset for a detail table: its current record's
// MasterFields values bound the detail's current index as a key range.
class TKELMARMasterDataLink final : public platform::TDataLink {
 public:
  explicit TKELMARMasterDataLink(TKELMARTable& detail) : detail_(detail) {}

  const std::string& FieldNames() const { return fieldNames_; }
  void SetFieldNames(std::string names);
  // The master's fields, resolved while the link is active.
  const std::vector<platform::TField*>& Fields() const { return fields_; }
  bool HasFields() const { return Active() && !fields_.empty(); }

 protected:
  void ActiveChanged() override;
  void LayoutChanged() override;
  void RecordChanged(platform::TField* field) override;
  void CheckBrowseMode() override;

 private:
  void Relink();

  TKELMARTable& detail_;
  std::string fieldNames_;
  std::vector<platform::TField*> fields_;
};

using TProgressEvent = std::function<void(TKELMARTable& sender, int32_t currentRecord, uint16_t percentDone)>;
using TLogEvent = std::function<void(TKELMARTable& sender, const std::string& logMessage)>;
using TDataLostEvent = std::function<void(TKELMARTable& sender, TDataLossCause cause, const std::string& contextInfo,
                                          bool& continueRestructure, bool& stopAsking)>;

class TKELMARTable : public TKELMARDBDataSet {
 public:
  explicit TKELMARTable(TComponent* owner = nullptr);
  ~TKELMARTable() override;

  static const char* EngineVersion() { return "1.21"; }

  const std::string& TableName() const { return tableName_; }
  void SetTableName(std::string name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  // After opening, also true when the engine had to open the file read-only.
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool value);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value);
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value);
  // A post that returned survives a power cut, not only a crash
  // (TDataFile::SetDurable).
  bool Durable() const { return durable_; }
  void SetDurable(bool value);
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t count);
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t milliseconds);

  // Each reads the shared selector only when it holds that kind.
  std::string IndexName() const { return selectorIsFields_ ? std::string() : selector_; }
  void SetIndexName(std::string name);
  std::string IndexFieldNames() const { return selectorIsFields_ ? selector_ : std::string(); }
  void SetIndexFieldNames(std::string fieldNames);

  // The table's indexes, read from its files when out of date.
  platform::TIndexDefs& IndexDefs();
  void UpdateIndexDefs();
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool value) { storeDefs_ = value; }

  platform::TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  // "Circular datalinks are not allowed" for a source that follows this table.
  void SetMasterSource(platform::TDataSource* source);
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(std::string fieldNames);
  platform::TDataSource* MasterDataSource() const override { return masterLink_.DataSource(); }

  // The file the table opens (without extension), by the database it uses.
  std::string TablePath() const;
  // True while open; false without TableName; otherwise whether the data
  // file is there. Does not open it.
  bool TableExists();

  // The second cursor of searches on fields the current index does not
  // serve, while kept.
  TDataFile* LocateCursor() const { return locate_.get(); }

  TProgressEvent OnRepairProgress, OnIndexProgress, OnRestructureProgress;
  TLogEvent OnRepairLog;
  TDataLostEvent OnDataLost;

  // Creation and restructuring of the closed table's files (table_creation.h).
  void CreateTableFromDefs();
  TRestructureResult RestructureTable(int16_t languageId, uint16_t sortId, uint16_t firstUserNumber,
                                      int16_t secondUserNumber, bool encrypted, const std::string& password,
                                      const std::string& description, uint16_t blobBlockSize, bool noBackups);
  TRestructureFieldDefs& RestructureFieldDefs() { return restructureFieldDefs_; }
  TRestructureIndexDefs& RestructureIndexDefs() { return restructureIndexDefs_; }

 protected:
  std::unique_ptr<TDataFile> OpenTableHandle() override;
  void CloseTableHandle() override;
  void DropLocateCursor() override;
  TDataFile* LocateCursorFor(std::string_view fieldNames, bool caseInsensitive) override;
  void FinishCursorOpen() override;
  void PropertyChanged() override;
  void InternalInitFieldDefs() override;
  void DoOnNewRecord() override;
  void SetFilterText(std::string text) override;
  void SetFilteredState(bool value) override;
  void SetFilterOptionsValue(platform::TFilterOptions options) override;
  void SetFilterHandler(platform::TFilterRecordEvent handler) override;

 private:
  friend class TKELMARMasterDataLink;

  std::string ResolveIndexName(const std::string& text, bool isFieldNames);
  void ChangeIndex(std::string text, bool isFieldNames);
  // Opens the table's data file briefly, not exclusive, for reason.
  void VisitClosedTable(TDatabaseUse reason, const std::function<void(TDataFile&)>& visit);
  void ConfigureFile(TDataFile& file) const;
  void OpenWithPasswordHook(TDataFile& file);
  // The session of the table's database, or the one it names.
  TKELMARSession& TableSession() const;
  // Its engine session, which the table's data files are made for (the
  // session started when it is not active).
  TFileSession* TableFileSession() const;
  void FillIndexDefs(TDataFile& file);
  // Master/detail steps.
  void SetKeyFromMaster();
  void MasterChanged();
  void MasterDisabled();

  bool storeDefs_ = false;
  platform::TIndexDefs indexDefs_;
  TKELMARMasterDataLink masterLink_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool inMemory_ = false;
  bool strictChangeDetection_ = false;
  std::string selector_;
  bool selectorIsFields_ = false;
  std::string tableName_;
  std::unique_ptr<TDataFile> locate_;
  std::string locateFields_;
  bool locateCaseInsensitive_ = false;
  bool locateKept_ = false;
  bool forceBufferFlush_ = false;
  bool durable_ = false;
  uint8_t lockRetryCount_ = 15;
  uint16_t lockWaitTime_ = 100;
  TRestructureFieldDefs restructureFieldDefs_{*this};
  TRestructureIndexDefs restructureIndexDefs_{*this};
};

}  // namespace kelmar
