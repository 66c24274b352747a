/*
 * Stacks a rich editor above OK and Cancel, and leaves moving text in or out to the caller.
 */
#include "rich_edit_dialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "rich_edit.h"

namespace ui {

TRichEditDialog::TRichEditDialog(QWidget* parent) : QDialog(parent), editor_(new TRichEdit(this)) {
  setWindowTitle(QStringLiteral("Edit Rich Text"));
  setWindowState(windowState() | Qt::WindowMaximized);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // Either button only hides the dialog and sets its result; the editor, its child, keeps its text
  // until the dialog is destroyed.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(editor_);
  layout->addWidget(buttons);
}

}  // namespace ui
