/*
 * Changes in a dataset reach its controls here: a source forwards the dataset's events to its
 * links, and a link keeps its own window of rows and turns events into virtual notifications,
 * which the field link passes to callbacks. State decides what else is heard, since inactive
 * sources and links drop the other events. The two sides hold plain pointers and own nothing, so a
 * change of connection passes through the inactive state before the new side is registered.
 */
#include "data_source.h"

#include <algorithm>

namespace platform {

// ---- TDataSource ----

TDataSource::TDataSource(TDataSet* dataset) { SetDataSet(dataset); }

TDataSource::~TDataSource() {
  // Links first, so they hear the source go inactive while it still exists.
  auto links = links_;
  for (TDataLink* link : links) link->SetDataSource(nullptr);
  if (dataset_) dataset_->RemoveDataSource(this);
  dataset_ = nullptr;
}

bool TDataSource::IsLinkedTo(const TDataSet* dataset) const {
  // Walk the master chain of dataset; a chain that leads back here is a cycle.
  for (int guard = 0; dataset && guard < 1000; ++guard) {
    TDataSource* master = dataset->MasterDataSource();
    if (!master) return false;
    if (master == this) return true;
    dataset = master->DataSet();
  }
  // Reached with dataset still set only after 1000 steps: such a chain is taken for a cycle. A
  // chain that simply ends gives false.
  return dataset != nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  // Checked before anything changes, so a refused dataset leaves the old connection in place.
  if (dataset && IsLinkedTo(dataset)) DatabaseError(SCircularDataLink);
  // The links see the old dataset go before the new one comes (see above).
  SetState(TDataSetState::dsInactive);
  if (dataset_) dataset_->RemoveDataSource(this);
  dataset_ = dataset;
  if (dataset_) dataset_->AddDataSource(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  if (autoEdit_ && state_ == TDataSetState::dsBrowse && dataset_) dataset_->BeginEdit();
}

void TDataSource::AddLink(TDataLink* link) {
  if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
  if (dataset_) dataset_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  std::erase(links_, link);
  if (dataset_) dataset_->UpdateBufferCount();
}

int TDataSource::MaxBufferCount() const {
  int count = 1;
  for (const TDataLink* link : links_) count = std::max(count, link->BufferCount());
  return count;
}

void TDataSource::UpdateState() { SetState(enabled_ && dataset_ ? dataset_->State() : TDataSetState::dsInactive); }

void TDataSource::SetState(TDataSetState state) {
  if (state_ == state) return;
  TDataSetState prior = state_;
  state_ = state;
  // A callback may remove or destroy other links, so each link of the copy is looked up in the
  // live list before it is touched.
  auto links = links_;
  for (TDataLink* link : links)
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->UpdateState();
  if (OnStateChange) OnStateChange(*this);
  // Coming out of the inactive state counts as a data change, so a listener that only watches
  // OnDataChange loads the first record.
  if (prior == TDataSetState::dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::DataSetClosedWhileSuspended() { SetState(TDataSetState::dsInactive); }

void TDataSource::DataSetDestroyed() {
  dataset_ = nullptr;
  SetState(TDataSetState::dsInactive);
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int distance) {
  // Handled before the inactive test, because this is the event that wakes an inactive source.
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == TDataSetState::dsInactive) return;
  auto links = links_;
  for (TDataLink* link : links)
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, field, distance);
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
    case TDataEvent::deFieldListChange:
      if (OnDataChange) OnDataChange(*this, event == TDataEvent::deFieldChange ? field : nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default: break;
  }
}

// ---- TDataLink ----

TDataLink::~TDataLink() {
  if (source_) source_->RemoveLink(this);
  source_ = nullptr;
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_) source_->RemoveLink(this);
  // Pass through the inactive state, so that a link holding fields of the old
  // dataset lets go of them before it sees the new one.
  source_ = nullptr;
  UpdateState();
  source_ = source;
  if (source_) source_->AddLink(this);
  UpdateState();
}

void TDataLink::SetReadOnly(bool value) {
  if (readOnly_ == value) return;
  readOnly_ = value;
  UpdateState();
}

void TDataLink::SetBufferCount(int value) {
  value = std::max(value, 1);
  if (value == bufferCount_) return;
  bufferCount_ = value;
  if (TDataSet* ds = DataSet()) ds->UpdateBufferCount();
  UpdateRange();
}

void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (!ds || !active_) {
    firstRecord_ = 0;
    return;
  }
  int active = ds->activeRecord_;
  // The window must contain the active row. With 5 rows shown and active row 7, lowest is 3, so a
  // window starting at 0 moves to 3 and the active row is at position 4 in it; a start of 5 stays.
  int lowest = std::max(0, active - bufferCount_ + 1);
  firstRecord_ = std::clamp(firstRecord_, lowest, std::max(lowest, active));
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (!ds || !active_) return 0;
  return ds->activeRecord_ - firstRecord_;
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!ds || !active_) return 0;
  return std::clamp(ds->recordCount_ - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Edit() {
  if (!readOnly_ && source_) source_->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
  // The guard below clears the flag even if UpdateData throws; left set, the link would ignore
  // later field and record changes.
  updating_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{updating_};
  UpdateData();
}

void TDataLink::UpdateState() {
  bool active = source_ && source_->State() != TDataSetState::dsInactive;
  SetActive(active);
  SetEditing(active && !readOnly_ && IsEditState(source_->State()));
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  firstRecord_ = 0;
  // The window is placed before ActiveChanged, so an override can already ask for ActiveRecord and
  // RecordCount.
  if (value) UpdateRange();
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (editing_ == value) return;
  editing_ = value;
  EditingChanged();
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int distance) {
  if (!active_) return;
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!updating_) RecordChanged(field);
      break;
    case TDataEvent::deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case TDataEvent::deDataSetScroll:
      // The ring's rows moved by distance, so the window start moves the other way to keep showing
      // the same records; UpdateRange then pulls it to the active row. With 3 rows shown, start 2,
      // active row 4 and distance 1, the start becomes 1 and is clamped back to 2.
      firstRecord_ -= distance;
      UpdateRange();
      DataSetScrolled(distance);
      break;
    case TDataEvent::deLayoutChange:
    case TDataEvent::deFieldListChange:
      UpdateRange();
      LayoutChanged();
      break;
    case TDataEvent::deUpdateRecord: UpdateRecord(); break;
    case TDataEvent::deCheckBrowseMode: CheckBrowseMode(); break;
    default: break;
  }
}

// ---- TFieldDataLink ----

void TFieldDataLink::SetFieldName(std::string name) {
  if (name == fieldName_) return;
  fieldName_ = std::move(name);
  TField* field = nullptr;
  // FieldNamed raises for an unknown name, while UpdateField uses FindField and quietly leaves the
  // link without a field when a reopened dataset lacks it.
  if (Active() && !fieldName_.empty()) field = &DataSet()->FieldNamed(fieldName_);
  SetField(field);
}

void TFieldDataLink::UpdateField() {
  TField* field = nullptr;
  if (Active() && !fieldName_.empty()) field = DataSet()->FindField(fieldName_);
  SetField(field);
}

void TFieldDataLink::SetField(TField* field) {
  if (field == field_) return;
  field_ = field;
  EditingChanged();
  RecordChanged(nullptr);
}

bool TFieldDataLink::CanModify() const { return !ReadOnly() && field_ && field_->CanModify(); }

bool TFieldDataLink::Edit() {
  if (CanModify()) TDataLink::Edit();
  return Editing();
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* field) {
  if (field && field != field_) return;
  if (OnDataChange) OnDataChange();
  // Cleared after the callback, so a control that calls Modified while it reloads does not end up
  // marked as changed.
  modified_ = false;
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  if (field_ && OnUpdateData) OnUpdateData();
  // Not reached when OnUpdateData throws: the value stays pending and is offered again at the next
  // update.
  modified_ = false;
}

}  // namespace platform
