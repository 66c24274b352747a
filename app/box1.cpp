/*
 * Builds a toolbar of named actions with a font name box and a font size box, and keeps the
 * pointer to the editor they serve. The constructor lays everything out in display order and
 * leaves it disabled; SetRichEditor enables it when an editor is given and disables it again for
 * null. A change of the size box runs FontSizeChange, which passes the number to the selected text
 * or, with nothing selected, to the editor's defaults. Other code reaches single items through
 * Control by their object names.
 */
#include "box1.h"

#include <QAction>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolBar>

#include "db_error.h"
#include "rich_edit.h"

namespace app {

TBox1::TBox1(QWidget* parent) : QFrame(parent) {
  setFixedHeight(22);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar->setIconSize(QSize(16, 16));
  ToolBar->setMovable(false);
  layout->addWidget(ToolBar);

  AddButton("btnLoad", QStringLiteral("Load &memo"), QStringLiteral("Load"), false);
  AddButton("btnSave", QStringLiteral("&Save memo"), QStringLiteral("Save"), false);
  AddSeparator("btnSeparator1");
  AddButton("btnPrint", QStringLiteral("&Print memo"), QStringLiteral("Print"), false);
  AddSeparator("btnSeparator2");
  AddButton("tbtnClear", QStringLiteral("Delete Content"), QStringLiteral("Clear Note Content"), false);
  AddSeparator("btnSeparator5");
  AddButton("btnCut", QStringLiteral("Cu&t"), QStringLiteral("Cut"), false);
  AddButton("btnCopy", QStringLiteral("&Copy"), QStringLiteral("Copy"), false);
  AddButton("btnPaste", QStringLiteral("&Paste"), QStringLiteral("Paste"), false);
  AddSeparator("btnSeparator3");
  AddButton("btnUndo", QStringLiteral("&Undo"), QStringLiteral("Undo"), false);

  FontName = new QComboBox(ToolBar);
  FontName->setObjectName(QStringLiteral("FontName"));
  FontName->setEditable(true);
  FontName->setFixedWidth(107);
  FontName->setMaxVisibleItems(10);
  FontName->setFont(QFont(QStringLiteral("Arial"), 8));
  FontName->setToolTip(QStringLiteral("Font Name"));
  FontName->setStatusTip(QStringLiteral("Select font name"));
  QStringList families = QFontDatabase::families();
  families.sort();
  FontName->addItems(families);
  // addWidget wraps the box in an action of its own. That action gets a separate name, so Control
  // finds it as "FontNameItem", while "FontName" is the box itself.
  ToolBar->addWidget(FontName)->setObjectName(QStringLiteral("FontNameItem"));

  FontSize = new QLineEdit(QStringLiteral("8"), ToolBar);
  FontSize->setObjectName(QStringLiteral("FontSize"));
  FontSize->setFixedWidth(26);
  FontSize->setToolTip(QStringLiteral("Font Size"));
  FontSize->setStatusTip(QStringLiteral("Select font size"));
  ToolBar->addWidget(FontSize)->setObjectName(QStringLiteral("FontSizeItem"));
  // textChanged fires for typing and for setText alike. It is connected after the box got its
  // initial "8", so building the bar sets no size.
  connect(FontSize, &QLineEdit::textChanged, this, [this] {
    try {
      FontSizeChange();
    } catch (...) {
      // The exception is dealt with here because it must not travel back through Qt's signal
      // delivery.
      platform::HandleApplicationException();
    }
  });

  AddSeparator("btnSeparator4");
  AddButton("BoldButton", QStringLiteral("&Bold"), QStringLiteral("Bold"), true);
  AddButton("UnderlineButton", QStringLiteral("&Underline"), QStringLiteral("Underline"), true);
  AddButton("ItalicButton", QStringLiteral("&Italic"), QStringLiteral("Italic"), true);
  AddSeparator("btnSeparator6");
  AddButton("LeftAlignButton", QStringLiteral("&Left justify"), QStringLiteral("Left"), true);
  AddButton("CenterAlignButton", QStringLiteral("&Centre"), QStringLiteral("Centre"), true);
  AddButton("RightAlignButton", QStringLiteral("&Right justify"), QStringLiteral("Right"), true);
  AddSeparator("btnSeparator7");
  AddButton("BulletButton", QStringLiteral("&Toggle bullets"), QStringLiteral("Bullets"), true);
  AddButton("btnFontColor", QStringLiteral("Font colour"), QStringLiteral("Font colour"), true);
  AddButton("btnHighlight", QStringLiteral("Change &font"), QStringLiteral("Font"), true);
  AddButton("btnFontIncrease", QStringLiteral("Bigger"), QStringLiteral("Bigger"), true);
  AddButton("btnFontDecrease", QStringLiteral("Smaller"), QStringLiteral("Smaller"), true);
  AddButton("btnWrap", QStringLiteral("Toggle &word wrap"), QStringLiteral("Word wrap"), true);
  // Runs last, when all the items exist, because it reaches only the actions already on the
  // toolbar.
  EnableButtons(false);
}

// The toolbar owns the action. The name is what Control searches for, so it should be unique on
// the bar.
QAction* TBox1::AddButton(const char* name, const QString& caption, const QString& hint, bool checkable) {
  QAction* action = ToolBar->addAction(caption);
  action->setObjectName(QString::fromLatin1(name));
  action->setToolTip(hint);
  action->setCheckable(checkable);
  return action;
}

QAction* TBox1::AddSeparator(const char* name) {
  QAction* separator = ToolBar->addSeparator();
  separator->setObjectName(QString::fromLatin1(name));
  return separator;
}

// Goes through the actions in display order and returns the first of that name, or null when there
// is none. Names are compared with regard to case.
QAction* TBox1::Control(const QString& name) const {
  for (QAction* action : ToolBar->actions())
    if (action->objectName() == name) return action;
  return nullptr;
}

// The font boxes are switched too, because their wrapping actions are no separators and pass the
// state on to the boxes.
void TBox1::EnableButtons(bool enabled) {
  for (QAction* action : ToolBar->actions())
    if (!action->isSeparator()) action->setEnabled(enabled);
}

void TBox1::SetRichEditor(ui::TRichEdit* editor) {
  // Setting the same editor again changes nothing, so buttons switched singly in the meantime keep
  // their state.
  if (editor == richEditor_) return;
  richEditor_ = editor;
  EnableButtons(editor != nullptr);
}

void TBox1::FontSizeChange() {
  if (!richEditor_) return;
  bool ok = false;
  // toInt gives 0 and clears ok for a text that is no integer, such as the empty box while the
  // user retypes a size.
  const int size = FontSize->text().toInt(&ok);
  if (!ok) platform::ConvertErrorFmt("'%s' is not a valid integer value", {FontSize->text().toStdString()});
  if (size <= 0) return;  // no such font size; the text keeps its size
  // The current text attributes: the selection's, else the editor's defaults.
  if (richEditor_->SelLength() > 0) richEditor_->SelAttributes().SetSize(size);
  else richEditor_->DefAttributes().SetSize(size);
}

}  // namespace app
