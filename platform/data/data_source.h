// Data sources and data links: how data-aware controls follow a dataset.
//
// A dataset tells each of its data sources about every change; a source
// passes it on to each of its links. A link is the control's side: it
// overrides the notifications it cares about. Registration is symmetric and
// undone by whichever side is destroyed first, so no side is left pointing
// at a destroyed object. A link whose dataset closes or disappears hears
// ActiveChanged before the dataset's fields go away.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dataset.h"

namespace platform {

class TDataLink;

class TDataSource {
 public:
  explicit TDataSource(TDataSet* dataset = nullptr);
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return dataset_; }
  // A dataset that follows this source (directly or through its masters)
  // raises "Circular datalinks are not allowed".
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // When set, Edit() begins an edit of the dataset; controls call it on the
  // user's first change.
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool value) { autoEdit_ = value; }
  // The dataset's state as the links see it; inactive when disabled.
  TDataSetState State() const { return state_; }
  void Edit();
  // Whether dataset follows this source through its master links.
  bool IsLinkedTo(const TDataSet* dataset) const;

  std::function<void(TDataSource&)> OnStateChange;
  std::function<void(TDataSource&, TField* field)> OnDataChange;
  std::function<void(TDataSource&)> OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  void DataEvent(TDataEvent event, TField* field, int distance);
  // The dataset closed while its controls were suspended.
  void DataSetClosedWhileSuspended();
  void UpdateState();
  void SetState(TDataSetState state);
  void DataSetDestroyed();
  int MaxBufferCount() const;

  TDataSet* dataset_ = nullptr;
  std::vector<TDataLink*> links_;
  TDataSetState state_ = TDataSetState::dsInactive;
  bool enabled_ = true;
  bool autoEdit_ = true;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return source_ ? source_->DataSet() : nullptr; }
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);

  // The rows this link shows at once; the dataset buffers as many rows as
  // its largest link needs.
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int value);
  // Position of the dataset's active record within this link's rows.
  int ActiveRecord() const;
  // Rows available to this link (at most BufferCount).
  int RecordCount() const;

  // Begins an edit through the data source when allowed; returns Editing().
  bool Edit();
  // Writes this link's pending value now (UpdateData), without hearing the
  // change back as a record change.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  // The rows changed; by default the whole record changed.
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // The ring moved by distance rows; by default the rows changed.
  virtual void DataSetScrolled(int distance) {
    (void)distance;
    DataSetChanged();
  }
  // One field (or, for nullptr, the whole record) changed.
  virtual void RecordChanged(TField* field) { (void)field; }
  virtual void EditingChanged() {}
  // Write the control's pending value into its field.
  virtual void UpdateData() {}
  // Fields or their layout changed; by default the rows changed.
  virtual void LayoutChanged() { DataSetChanged(); }
  // The dataset is about to leave edit mode or move.
  virtual void CheckBrowseMode() {}

 private:
  friend class TDataSource;

  void DataEvent(TDataEvent event, TField* field, int distance);
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  void UpdateRange();

  TDataSource* source_ = nullptr;
  int bufferCount_ = 1;
  int firstRecord_ = 0;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
};

// The link of a control that shows one field.
class TFieldDataLink : public TDataLink {
 public:
  const std::string& FieldName() const { return fieldName_; }
  // On an open dataset a name that is not there raises "Field '%s' not found".
  void SetFieldName(std::string name);
  // The field while the dataset is open and has it; otherwise nullptr.
  TField* Field() const { return field_; }
  // Editing is allowed: the link, the field and the dataset all permit it.
  bool CanModify() const;
  bool Edit();
  // The control's value differs from the field's; UpdateData will write it.
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  // Throws away the control's change: the control reloads the field.
  void Reset() { RecordChanged(nullptr); }

  std::function<void()> OnDataChange;
  std::function<void()> OnUpdateData;
  std::function<void()> OnEditingChange;
  std::function<void()> OnActiveChange;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void EditingChanged() override;
  void UpdateData() override;
  void LayoutChanged() override;

 private:
  void UpdateField();
  void SetField(TField* field);

  std::string fieldName_;
  TField* field_ = nullptr;
  bool modified_ = false;
};

}  // namespace platform
