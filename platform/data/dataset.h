// TDataSet: the base of every dataset. It owns the field objects, the record
// buffers and the dataset state, runs the events, and keeps the data-aware
// controls informed through data sources. A derived dataset supplies the
// records through the protected hooks below.
//
// Buffer ring. BufferCount buffers hold the rows the controls show, in
// order; one more spare buffer takes fetches and searches (TempBuffer). The
// active record is the current row; the cursor of the derived dataset stands
// on one buffered record at a time (CurrentRecord), or on none after
// CursorPosChanged, in which case UpdateCursorPos puts it back on the active
// record before any operation that needs it.
//
// Edit-state rules:
//  - Before every move (MoveFirst, MoveLast, MoveNext, MovePrior, MoveBy,
//    LocateValues, writing RecNo, GotoBookmark, the Find operations) and at
//    the start of BeginInsert and BeginAppend, the dataset goes to browse
//    mode: in edit or insert, a record with at least one field written since
//    the edit began is posted (with all its checks), one with none written is
//    cancelled.
//  - BeginEdit in edit or insert does nothing; on a dataset without records
//    it begins an insert.
//  - DeleteRecord in insert cancels the insert; without records it raises
//    "Cannot perform this operation on an empty dataset".
//  - Closing in edit or insert discards the pending change: nothing is
//    posted and no cancel events run; closing the cursor releases whatever
//    the edit held.
//  - A field of a closed dataset reads as having no value.
//  - A failed post leaves the dataset in edit or insert with the buffer
//    unchanged; a failed edit leaves it in browse.
//
// A derived class must call Close() in its own destructor: the base cannot
// reach the derived hooks once the derived part is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db_error.h"
#include "field_defs.h"
#include "fields.h"
#include "format_settings.h"
#include "stream.h"
#include "variant.h"

namespace platform {

class TDataSource;
class TDataLink;

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,      // key entry: fields write the key buffer
  dsCalcFields,  // OnCalcFields runs on CalcBuffer
  dsFilter,      // a filter tests FilterBuffer
  dsNewValue,
  dsOldValue,
  dsInternalCalc,
};

// A row being edited or inserted: what a post or a cancel acts on.
inline bool IsEditState(TDataSetState state) {
  return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };

// Where a record buffer stands: on a stored record, before the first or
// after the last (a position only), or on a record being inserted.
enum class TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

enum class TDataAction { daFail, daAbort, daRetry };

enum class TDataEvent {
  deFieldChange,    // field: the field written
  deRecordChange,   // field: nullptr for the whole record
  deDataSetChange,  // the buffered rows changed
  deDataSetScroll,  // distance: buffers the ring moved, positive forward
  deLayoutChange,
  deUpdateRecord,  // controls write their pending values
  deUpdateState,
  deCheckBrowseMode,
  deFieldListChange,
};

using TBookmark = std::vector<uint8_t>;
using TRecordBuffer = uint8_t*;

enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;
enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;

// Resync modes, combined as bits.
inline constexpr unsigned rmExact = 1;   // the cursor's record must still exist
inline constexpr unsigned rmCenter = 2;  // put it in the middle of the ring

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, const EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

class TDataSet {
 public:
  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // Opening and closing.
  bool Active() const { return active_; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  // "Cannot perform this operation on a closed dataset" / "... on an open dataset".
  void CheckActive() const;
  void CheckInactive() const;

  // Navigation.
  void MoveFirst();
  void MoveLast();
  void MoveNext() { MoveBy(1); }
  void MovePrior() { MoveBy(-1); }
  // Moves up to distance records; returns how many it moved.
  int MoveBy(int distance);
  bool AtStart() const { return bof_; }
  bool AtEnd() const { return eof_; }
  bool IsEmpty() const;
  int RecNo() const;
  virtual void SetRecNo(int value);
  int RecordCount() const;

  // Editing.
  void BeginEdit();
  void BeginInsert();
  void BeginAppend();
  void PostRecord();
  void CancelRecord();
  void DeleteRecord();
  void RefreshRecords();
  // A whole record in one call: the values go to the fields in order
  // (a Null value leaves the field blank), then the record is added.
  void InsertRecord(const std::vector<TVariant>& values) { AddRecord(values, false); }
  void AppendRecord(const std::vector<TVariant>& values) { AddRecord(values, true); }
  // Puts the dataset in browse mode by the edit-state rules.
  void CheckBrowseMode();
  // Lets the controls write their pending values ("Dataset not in edit or
  // insert mode" outside edit, insert and key entry).
  void UpdateRecord();
  // A field was written since the edit began.
  bool Modified() const { return modified_; }
  bool CanModify() const { return GetCanModify(); }

  // Bookmarks: an empty bookmark stands for none.
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // Both given: compared by the dataset's order; only the first given -1,
  // only the second 1, neither 0.
  int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // Searching. Field names are separated by ';'; values is one value for
  // one field, otherwise an array with one element per field.
  virtual bool LocateValues(std::string_view fieldNames, const TVariant& values, TLocateOptions options);
  // The result fields' values (one value or an array) of the first record
  // that matches, Null when none; the current record does not change.
  virtual TVariant LookupValues(std::string_view keyFields, const TVariant& keyValues, std::string_view resultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }

  // Fields.
  size_t FieldCount() const { return fields_.size(); }
  // "List index out of bounds (%d)" outside the list.
  TField& Fields(size_t index) const;
  // Names compare ignoring case. FieldNamed raises "Field '%s' not found".
  TField& FieldNamed(std::string_view name) const;
  TField* FindField(std::string_view name) const;
  // The fields of a ';'-separated list, in its order.
  std::vector<TField*> GetFieldList(std::string_view fieldNames) const;
  // The same into list (emptied first), whose room a caller can keep.
  void GetFieldList(std::string_view fieldNames, std::vector<TField*>& list) const;
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  const TFieldDefs& FieldDefs() const { return fieldDefs_; }
  // Declares a persistent field; only while closed. The dataset owns it and
  // binds it by name at open. A duplicate name raises "Duplicate field name '%s'".
  template <class T, class... Args>
  T& CreateField(std::string name, Args&&... args) {
    auto field = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *field;
    AddField(std::move(field), std::move(name));
    return ref;
  }
  void RemoveField(TField& field);
  // The fields were made from the definitions (no persistent fields).
  bool DefaultFields() const { return defaultFields_; }

  // Controls: while suspended (nested), controls hear of nothing except the
  // dataset closing; on the last ResumeControls they catch up at once.
  void SuspendControls();
  void ResumeControls();
  bool ControlsSuspended() const { return suspendCount_ > 0; }

  // Filters. The base stores these; a derived dataset applies them.
  const std::string& Filter() const { return filterText_; }
  void SetFilter(std::string text) { SetFilterText(std::move(text)); }
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool value) { SetFilteredState(value); }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(TFilterOptions options) { SetFilterOptionsValue(options); }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  void SetOnFilterRecord(TFilterRecordEvent handler) { SetFilterHandler(std::move(handler)); }

  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }
  const TFormatSettings& FormatSettings() const { return formatSettings_; }
  void SetFormatSettings(const TFormatSettings& settings) { formatSettings_ = settings; }

  // The data source of a master dataset this one follows, if any.
  virtual TDataSource* MasterDataSource() const { return nullptr; }

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

 protected:
  // ---- Hooks for the derived dataset ----

  // Opens the cursor: fills FieldDefs, calls InitFieldObjects() (the base
  // calls it after InternalOpen when the derived did not), sets the bookmark
  // size and positions before the first record. InternalClose closes it and
  // must accept any partly opened state: the base calls it after a failed
  // InternalOpen too.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  // Refills FieldDefs while closed, when the program asks for them.
  virtual void InternalInitFieldDefs() {}

  // Record buffers: the base allocates them after InternalOpen, once per
  // open and per BufferCount change, and owns them. The default gives
  // RecordBufferSize() zero bytes from new[]; an override must also use new[].
  virtual size_t RecordBufferSize() const = 0;
  virtual std::unique_ptr<uint8_t[]> AllocRecordBuffer();
  // A blank new record (defaults applied) in buffer.
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // Clears the calculation area of buffer.
  virtual void ClearCalcFields(TRecordBuffer buffer) = 0;

  // Fetches into buffer: the cursor's record (gmCurrent), or moves one record
  // and reads it. grBOF / grEOF at the ends; grError for a failure, which
  // raises instead when doCheck is set. On success the buffer's bookmark and
  // flag (bfCurrent) are set and the derived calls GetCalcFields(buffer).
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  // Re-reads the active record into buffer without moving; false when the
  // dataset is empty or the active buffer holds no stored record.
  virtual bool GetCurrentRecord(TRecordBuffer buffer) = 0;
  // Positions before the first / after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;

  // Editing. The cursor stands on the active record when InternalEdit,
  // InternalPost (for an edit), InternalCancel (for an edit) and
  // InternalDelete run. InternalPost writes the active buffer: an update in
  // dsEdit, a new record in dsInsert, and leaves the cursor on that record.
  // InternalDelete leaves the cursor where the next or prior record can be
  // fetched. InternalCancel runs for an edit only.
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  // Adds buffer as a new record (InsertRecord / AppendRecord).
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  // Lets the cursor see changes made elsewhere.
  virtual void InternalRefresh() {}
  // Called with the new record's fields writable; the default fires OnNewRecord.
  virtual void DoOnNewRecord();

  // Bookmarks.
  virtual TBookmark GetBookmarkData(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  // Puts the cursor on the record whose bookmark buffer holds.
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  // Compares two present bookmarks in the dataset's order.
  virtual int CompareBookmarkData(const TBookmark& a, const TBookmark& b) = 0;

  // Counting and position.
  virtual int GetRecordCount() const = 0;
  virtual int GetRecNo() const = 0;
  virtual bool IsSequenced() const { return true; }
  virtual bool GetCanModify() const { return true; }

  // Field values in the buffer the state gives (GetActiveRecordBuffer), in
  // the field's native form. GetFieldData returns false for no value; dest
  // may be nullptr to ask only. SetFieldData writes DataSize bytes, nullptr
  // for no value; it checks the state (CheckFieldWrite), validates
  // (TField::Validate) and announces the change (NotifyFieldChange).
  virtual bool GetFieldData(const TField& field, void* dest) const = 0;
  virtual void SetFieldData(TField& field, const void* value) = 0;
  // A stream over a BLOB field's value in the buffer the state gives.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) = 0;
  // Releases the BLOBs the active record holds open.
  virtual void CloseBlob(TField& field) { (void)field; }
  // The buffer fields use in the current state. The default covers browse
  // (none when empty), edit, insert, new value (the active buffer),
  // calculated fields and internal calculation (CalcBuffer), filter
  // (FilterBuffer); key entry and old value give none.
  virtual TRecordBuffer GetActiveRecordBuffer() const;
  virtual bool IsIndexField(const TField& field) const {
    (void)field;
    return false;
  }
  // Text passing between the program and the dataset; unchanged by default.
  virtual std::string Translate(std::string_view text, bool toNative) const;
  // The search of FindRecord: moves from the start / end (restart) or the
  // current record to the next (goForward) or prior record that passes the
  // filters, whether or not Filtered is set; true when there is one. The
  // default tests records with OnFilterRecord.
  virtual bool FindThroughFilters(bool restart, bool goForward);
  // Filter settings; the defaults store them and, on an open dataset,
  // return to the first record when the filter is in force.
  virtual void SetFilterText(std::string text);
  virtual void SetFilteredState(bool value);
  virtual void SetFilterOptionsValue(TFilterOptions options);
  virtual void SetFilterHandler(TFilterRecordEvent handler);
  // Computes the calculated fields; the default fires OnCalcFields.
  virtual void CalculateFields(TRecordBuffer buffer);

  // ---- Services for the derived dataset ----

  // Creates the default fields when none are declared, then binds every
  // data field to its definition ("Field '%s' not found", "Type mismatch
  // for field ...") and lays out the calculated fields.
  void InitFieldObjects();
  size_t CalcFieldsSize() const { return calcFieldsSize_; }
  // The has-value byte and the native value of a calculated field in a
  // calculation area (the derived knows where that area is in a buffer).
  static bool ReadCalcField(const TField& field, const uint8_t* calcArea, void* dest);
  static void WriteCalcField(const TField& field, uint8_t* calcArea, const void* value);

  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer TempBuffer() const;
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  TRecordBuffer FilterBuffer() const { return filterBuffer_; }
  int BufferCount() const { return bufferCount_; }
  int BufferedRecordCount() const { return recordCount_; }
  // The index-th buffered record (0 .. BufferedRecordCount() - 1).
  TRecordBuffer Buffer(int index) const { return buffers_.at(static_cast<size_t>(index)).get(); }
  int ActiveRecordIndex() const { return activeRecord_; }

  // Temporary states (calculated fields, filter, old and new values, key
  // entry, internal calculation) do not reach the controls, keep Modified
  // and are left with RestoreState.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  void SetFilterBuffer(TRecordBuffer buffer) { filterBuffer_ = buffer; }

  void CursorPosChanged() { currentRecord_ = -1; }
  void UpdateCursorPos();
  void Resync(unsigned mode);
  void GetCalcFields(TRecordBuffer buffer);
  void DataEvent(TDataEvent event, TField* field = nullptr, int distance = 0);

  // "Dataset not in edit or insert mode" unless the state lets fields be
  // written; "Field '%s' cannot be modified" in the old-value view and, for a
  // read-only field, outside key entry and filter.
  void CheckFieldWrite(const TField& field) const;
  // Announces a field write (not in the calculated-fields, filter and
  // new-value states).
  void NotifyFieldChange(TField& field);
  // Runs OnFilterRecord on buffer in the filter state; an exception from the
  // handler goes to the application's handler and the verdict is what Accept
  // held then.
  bool TestFilterRecord(TRecordBuffer buffer);
  // Whether buffer passes while Filtered is set (true when not filtered).
  bool FilterAccepts(TRecordBuffer buffer);

 private:
  friend class TField;
  friend class TBlobField;
  friend class TDataSource;
  friend class TDataLink;

  void AddField(std::unique_ptr<TField> field, std::string name);
  void ReleaseFieldObjects();
  void CloseCursorQuietly() noexcept;
  void FreeBuffers();
  void SetState(TDataSetState state);
  void SetBufferCount(int count);
  void UpdateBufferCount();
  void ClearBuffers();
  void ActivateBuffers();
  void MoveBuffer(int from, int to);
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void InitRecord(TRecordBuffer buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void EndEdit();
  // Posts without asking the controls for their values again.
  void PostPending();
  void AddRecord(const std::vector<TVariant>& values, bool append);
  void CheckCanModify() const;
  void CheckRequiredFields() const;
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError);
  void UpdateCalcFields();
  void DoBeforeScroll();
  void DoAfterScroll();
  // Find through the filters from the start / end (restart) or the current record.
  bool FindRecord(bool restart, bool goForward);
  bool RecordMatches(TRecordBuffer buffer, const std::vector<TField*>& fields, const TVariant& values,
                     TLocateOptions options);
  bool SearchRecord(std::string_view fieldNames, const TVariant& values, TLocateOptions options);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);

  std::vector<std::unique_ptr<TField>> fields_;
  TFieldDefs fieldDefs_;
  bool defaultFields_ = false;
  bool fieldsBound_ = false;
  size_t calcFieldsSize_ = 0;

  std::vector<std::unique_ptr<uint8_t[]>> buffers_;  // bufferCount_ + 1 while active
  int bufferCount_ = 1;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  TRecordBuffer calcBuffer_ = nullptr;
  TRecordBuffer filterBuffer_ = nullptr;

  TDataSetState state_ = TDataSetState::dsInactive;
  bool active_ = false;
  bool opening_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  bool autoCalcFields_ = true;
  int tempStateDepth_ = 0;

  std::vector<TDataSource*> dataSources_;
  int suspendCount_ = 0;
  TDataSetState stateAtSuspend_ = TDataSetState::dsInactive;
  TDataEvent eventOnResume_ = TDataEvent::deDataSetChange;

  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_ = 0;
  TFilterRecordEvent onFilterRecord_;
  TFormatSettings formatSettings_;
};

}  // namespace platform
