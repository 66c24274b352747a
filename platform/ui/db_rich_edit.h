// TDBRichEdit: the rich editor bound to a memo field through a data link.
//
// It shows the field of the current row (RTF, or plain text when the bytes
// are not RTF) and follows every row change. The first keystroke or
// formatting change begins the edit of the row (the link's Edit); a change
// the row cannot take (the dataset refuses the edit, the field is read-only)
// is not made when the user makes it. Before the row is posted, and when the
// editor loses the focus, the whole text is written into the field as RTF
// (plain text in plain-text mode). A read-only editor never writes; the
// program may still reformat or reload what it shows.
//
// Without a data source the editor is an ordinary rich editor.
#pragma once

#include <QByteArray>

#include <string>

#include "data_source.h"
#include "rich_edit.h"

namespace ui {

class TDBRichEdit : public TRichEdit {
  Q_OBJECT

 public:
  explicit TDBRichEdit(QWidget* parent = nullptr);
  ~TDBRichEdit() override;

  platform::TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(platform::TDataSource* source);
  const std::string& DataField() const { return link_.FieldName(); }
  // On an open dataset a name it does not have raises "Field '%s' not found".
  void SetDataField(std::string name);
  // The bound field while the dataset is open; otherwise nullptr.
  platform::TField* Field() const { return link_.Field(); }

  void SetReadOnly(bool value) override;

 protected:
  bool PrepareChange() override;
  void ContentChanged() override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // While the row's edit begins the dataset reads the row again; the editor
  // keeps its text then unless the stored value changed, or in any case when
  // the change is already made.
  enum class TKeepText { Never, WhenUnchanged, Always };

  bool BeginEdit(TKeepText keep);
  void DataChange();
  void UpdateData();

  platform::TFieldDataLink link_;
  // The field's bytes the editor last showed or wrote, and whether its text
  // changed since.
  QByteArray fieldBytes_;
  bool textChanged_ = false;
  TKeepText keepText_ = TKeepText::Never;
};

}  // namespace ui
