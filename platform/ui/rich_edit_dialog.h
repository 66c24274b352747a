// The full-window editor "Edit Rich Text": a second rich editor in a dialog
// of its own, with OK and Cancel. TRichEdit::ExecuteEditor fills it and takes
// the text back on OK.
#pragma once

#include <QDialog>

namespace ui {

class TRichEdit;

class TRichEditDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TRichEditDialog(QWidget* parent = nullptr);

  TRichEdit& Editor() const { return *editor_; }

 private:
  TRichEdit* editor_;
};

}  // namespace ui
