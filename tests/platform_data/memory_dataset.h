// An in-memory dataset for testing the data-access base without the engine:
// rows in a vector in physical order, record buffers laid out as
//   [0..3] row id   [4] bookmark flag   [8..11] bookmark (row id)
//   then one slot per non-BLOB definition: has-value byte, native value
//   then the calculation area.
// BLOB values live in the rows; an edit keeps its BLOB changes aside until
// it is posted. Every hook call is written to Calls() so that tests can check
// what the base asked for.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dataset.h"

namespace test {

using platform::TBookmark;
using platform::TBookmarkFlag;
using platform::TField;
using platform::TGetMode;
using platform::TGetResult;
using platform::TRecordBuffer;

class TMemoryDataSet : public platform::TDataSet {
 public:
  using Value = std::optional<std::vector<uint8_t>>;
  struct Row {
    int32_t Id = 0;
    std::vector<Value> Values;  // one per definition, native form (BLOBs: the bytes)
  };

  TMemoryDataSet() = default;
  ~TMemoryDataSet() override { Close(); }

  // Rows are added while the dataset is closed or open; an open dataset
  // sees them after RefreshRecords.
  void AddRow(const std::vector<platform::TVariant>& values);
  const std::vector<Row>& Rows() const { return rows_; }
  // The stored value of a column as a variant, by row position.
  platform::TVariant StoredValue(size_t row, std::string_view field) const;

  std::vector<std::string>& Calls() { return calls_; }
  // Makes the next InternalEdit / InternalPost / InternalDelete / fetch fail.
  bool FailEdit = false;
  bool FailPost = false;
  bool FailDelete = false;
  bool FailFetch = false;
  bool ReadOnlyData = false;
  // Values of this column must be unique ("Key violation").
  std::string UniqueField;
  // The record the lock is held on, 0 for none.
  int32_t LockedId() const { return lockedId_; }

  // Access for tests of the buffer ring.
  int RingSize() const { return BufferedRecordCount(); }
  int RingActive() const { return ActiveRecordIndex(); }
  int RingCapacity() const { return BufferCount(); }
  // The row id each buffered record shows, in ring order.
  std::vector<int32_t> RingIds() const;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  size_t RecordBufferSize() const override { return recordSize_; }
  void InternalInitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalRefresh() override;
  TBookmark GetBookmarkData(TRecordBuffer buffer) const override;
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  int CompareBookmarkData(const TBookmark& a, const TBookmark& b) override;
  int GetRecordCount() const override;
  int GetRecNo() const override;
  bool IsSequenced() const override { return !Filtered(); }
  bool GetCanModify() const override { return !ReadOnlyData; }
  bool GetFieldData(const TField& field, void* dest) const override;
  void SetFieldData(TField& field, const void* value) override;
  std::unique_ptr<platform::TStream> CreateBlobStream(TField& field, platform::TBlobStreamMode mode) override;
  TRecordBuffer GetActiveRecordBuffer() const override;

 private:
  class BlobStream;
  friend class BlobStream;

  struct Slot {
    size_t Offset = 0;  // has-value byte
    size_t Size = 0;
    bool Blob = false;
  };

  int32_t BufferId(TRecordBuffer buffer) const;
  int IndexOfId(int32_t id) const;
  void FillBuffer(TRecordBuffer buffer, const Row& row);
  void StoreBuffer(TRecordBuffer buffer, Row& row);
  void InsertBuffer(TRecordBuffer buffer, int position);
  void CheckUnique(TRecordBuffer buffer, int32_t ownId) const;
  int DefIndex(const TField& field) const { return field.FieldNo() - 1; }
  uint8_t* CalcArea(TRecordBuffer buffer) const { return buffer + calcOffset_; }
  bool Accepts(TRecordBuffer buffer);
  Value BlobValue(const TField& field, TRecordBuffer buffer) const;

  std::vector<Row> rows_;
  std::vector<Slot> slots_;
  size_t calcOffset_ = 0;
  size_t recordSize_ = 0;
  int pos_ = -1;  // -1 before the first row, rows_.size() after the last
  int32_t nextId_ = 1;
  int32_t lockedId_ = 0;
  std::map<int, Value> pendingBlobs_;  // by definition index, during an edit
  std::vector<uint8_t> oldValueBuffer_;
  std::vector<std::string> calls_;
};

}  // namespace test
