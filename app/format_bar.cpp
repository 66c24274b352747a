/*
 * Builds the formatting bar from two button tables and keeps it in step with one rich-text editor
 * and one ruler, both optional. Control runs both ways: clicks and font box changes go through
 * Guarded handlers to the editor, and the editor's OnSelectionChange brings its state back into
 * buttons, boxes and ruler markers. The flag updating_ is set during that way back, so that
 * controls being filled do not write to the editor again. Dragged ruler markers arrive through
 * IndentChange and become paragraph indents. SetRichEditor and SetRuler hook and unhook these
 * callbacks, and the bar owns neither object.
 */
#include "format_bar.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPrinter>
#include <QToolBar>
#include <QWidgetAction>

#include <cmath>
#include <stdexcept>
#include <utility>

#include "busy_cursor.h"
#include "convert.h"
#include "data_source.h"
#include "db_error.h"
#include "db_rich_edit.h"
#include "dialog_provider.h"
#include "messages.h"
#include "quillon_application.h"
#include "rich_edit.h"
#include "ruler.h"
#include "up_down.h"

namespace app {

// One row of a button table. AddButtons stores the created action through Member and connects
// Click, so a new button needs a row, a field and a handler.
struct TFormatButtonDecl {
  QAction* TFormatBar::*Member;  // nullptr: a separator
  const char* Name;              // nullptr ends the list
  const char* Caption;
  const char* Hint;
  int Image;   // in the frame's image list
  bool Check;  // a check button: pressed and released
  // Null on a row with a Member puts the button into the exclusive alignment group.
  void (TFormatBar::*Click)();
};

namespace {

// The buttons before the font boxes, then those after them.
const TFormatButtonDecl kFileAndEditButtons[] = {
    {&TFormatBar::btnLoad, "btnLoad", "Load &memo", "Load", 19, false, &TFormatBar::btnLoadClick},
    {&TFormatBar::btnSave, "btnSave", "&Save memo", "Save", 20, false, &TFormatBar::btnSaveClick},
    {nullptr, "sepFile", nullptr, nullptr, -1, false, nullptr},
    {&TFormatBar::btnPrint, "btnPrint", "&Print memo", "Print", 0, false, &TFormatBar::PrintButtonClick},
    {nullptr, "sepPrint", nullptr, nullptr, -1, false, nullptr},
    {&TFormatBar::tbtnClear, "tbtnClear", "Delete Content", "Clear Note Content", 21, false,
     &TFormatBar::tbtnClearClick},
    {nullptr, "sepClear", nullptr, nullptr, -1, false, nullptr},
    {&TFormatBar::btnCut, "btnCut", "Cu&t", "Cut", 1, false, &TFormatBar::CutButtonClick},
    {&TFormatBar::btnCopy, "btnCopy", "&Copy", "Copy", 2, false, &TFormatBar::CopyButtonClick},
    {&TFormatBar::btnPaste, "btnPaste", "&Paste", "Paste", 3, false, &TFormatBar::PasteButtonClick},
    {nullptr, "sepClipboard", nullptr, nullptr, -1, false, nullptr},
    {&TFormatBar::btnUndo, "btnUndo", "&Undo", "Undo", 4, false, &TFormatBar::UndoButtonClick},
    {nullptr, nullptr, nullptr, nullptr, -1, false, nullptr},
};

// Rows appear on the bar in this order. The last row, with its null Name, must stay, as AddButtons
// has no other end mark. The two font growth buttons are not checkable, because each click is one
// step.
const TFormatButtonDecl kFormatButtons[] = {
    {nullptr, "sepFontBoxes", nullptr, nullptr, -1, false, nullptr},
    {&TFormatBar::BoldButton, "BoldButton", "&Bold", "Bold", 6, true, &TFormatBar::BoldButtonClick},
    {&TFormatBar::UnderlineButton, "UnderlineButton", "&Underline", "Underline", 8, true,
     &TFormatBar::UnderlineButtonClick},
    {&TFormatBar::ItalicButton, "ItalicButton", "&Italic", "Italic", 7, true, &TFormatBar::ItalicButtonClick},
    {nullptr, "sepStyle", nullptr, nullptr, -1, false, nullptr},
    // The alignment buttons run AlignButtonClick with themselves (see AddButtons).
    {&TFormatBar::LeftAlignButton, "LeftAlignButton", "&Left justify", "Left", 9, true, nullptr},
    {&TFormatBar::CenterAlignButton, "CenterAlignButton", "&Centre", "Centre", 10, true, nullptr},
    {&TFormatBar::RightAlignButton, "RightAlignButton", "&Right justify", "Right", 11, true, nullptr},
    {nullptr, "sepAlignment", nullptr, nullptr, -1, false, nullptr},
    {&TFormatBar::BulletButton, "BulletButton", "&Toggle bullets", "Bullets", 12, true, &TFormatBar::BulletButtonClick},
    {&TFormatBar::btnFontColor, "btnFontColor", "Text colour", "Text colour", 5, true,
     &TFormatBar::FontColorButtonClick},
    {&TFormatBar::btnHighlight, "btnHighlight", "Change &font", "Font", 15, true, &TFormatBar::btnHighlightClick},
    {&TFormatBar::btnFontIncrease, "btnFontIncrease", "Bigger font", "Bigger font", 13, false,
     &TFormatBar::btnFontBiggerButtonClick},
    {&TFormatBar::btnFontDecrease, "btnFontDecrease", "Smaller font", "Smaller font", 14, false,
     &TFormatBar::btnFontSmallerClick},
    {&TFormatBar::btnWrap, "btnWrap", "Toggle &word wrap", "Word wrap", 16, true, &TFormatBar::btnWrapClick},
    {nullptr, nullptr, nullptr, nullptr, -1, false, nullptr},
};

// Face names are at most this long.
constexpr int kFaceNameLength = 32;
// Where the ruler shows indent 0. The right marker stands the right indent
// plus 6 points, and 6 pixels more, from the ruler's right end.
constexpr int kRulerOrigin = 2;
constexpr int kRulerRightEnd = 6;
// Marker positions from indents: pixels at 96 per inch, as the editor lays
// out its indents. Dropped markers are turned back into indents at the
// screen's pixels per inch (IndentChange).
int PointsToRulerPixels(int points) { return points * 4 / 3; }

constexpr char kClearQuestion[] = "This will clear your Note. \r\nAre you sure?";

// Runs a handler the way the event loop would: an exception is shown.
template <class F>
void Guarded(F&& handler) {
  // Everything is caught here because an exception must not pass through Qt's signal delivery.
  try {
    handler();
  } catch (...) {
    platform::HandleApplicationException();
  }
}

}  // namespace

TFormatBar::TFormatBar(QWidget* parent) : QFrame(parent) {
  // Must run before the images are loaded, since they come from the ":/images" resources.
  InitQuillonResources();
  setFixedHeight(22);
  Images = ui::TImageList::FromFiles(QStringLiteral(":/images/toolbar/"), kFormatBarImageCount, QSize(16, 16));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ButtonBar = new QToolBar(this);
  ButtonBar->setObjectName(QStringLiteral("ButtonBar"));
  ButtonBar->setIconSize(Images.Size());
  ButtonBar->setMovable(false);
  ButtonBar->setFloatable(false);
  ButtonBar->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ButtonBar);

  // The group has to exist before AddButtons, which puts the alignment buttons into it. The font
  // boxes are made between the two AddButtons calls because items stand on the bar in the order
  // they are added.
  alignment_ = new QActionGroup(this);
  alignment_->setExclusive(true);
  AddButtons(kFileAndEditButtons);
  CreateFontBoxes();
  AddButtons(kFormatButtons);
  BoxCreate();
}

TFormatBar::~TFormatBar() {
  // The editor and the ruler may outlive the frame: they stop calling it.
  if (richEditor_) richEditor_->OnSelectionChange = nullptr;
  if (ruler_) ruler_->OnIndentChange = nullptr;
}

void TFormatBar::AddButtons(const TFormatButtonDecl* buttons) {
  for (const TFormatButtonDecl* decl = buttons; decl->Name; ++decl) {
    // The test on Member comes before Image or Caption is used, because separator rows have -1 and
    // null there.
    if (!decl->Member) {
      ButtonBar->addSeparator()->setObjectName(QString::fromLatin1(decl->Name));
      continue;
    }
    QAction* action = ButtonBar->addAction(Images.Icon(decl->Image), QString::fromLatin1(decl->Caption));
    action->setObjectName(QString::fromLatin1(decl->Name));
    action->setToolTip(QString::fromLatin1(decl->Hint));
    action->setCheckable(decl->Check);
    // Fills the field the row names, for instance BoldButton. Before this runs the field must not
    // be used.
    this->*decl->Member = action;
    if (decl->Click) {
      // triggered comes only from the user's action, not from setChecked, so SelectionChange can
      // press buttons without running their handlers. A checkable button has already toggled when
      // it fires, so handlers read isChecked as the wanted state.
      connect(action, &QAction::triggered, this, [this, click = decl->Click] { Guarded([&] { (this->*click)(); }); });
    } else {
      alignment_->addAction(action);
      connect(action, &QAction::triggered, this, [this, action] { Guarded([&] { AlignButtonClick(action); }); });
    }
  }
}

// Only creates the boxes. Their signals stay unconnected until an editor is set, so the initial
// size 8 goes nowhere.
void TFormatBar::CreateFontBoxes() {
  FontName = new QComboBox(ButtonBar);
  FontName->setObjectName(QStringLiteral("FontName"));
  FontName->setEditable(true);
  // A name typed by hand is no new item of the list.
  FontName->setInsertPolicy(QComboBox::NoInsert);
  FontName->setFixedWidth(107);
  FontName->setMaxVisibleItems(10);
  FontName->setFont(QFont(QStringLiteral("Arial"), 8));
  FontName->setToolTip(QStringLiteral("Font Name"));
  FontName->setStatusTip(QStringLiteral("Select font name"));
  ButtonBar->addWidget(FontName)->setObjectName(QStringLiteral("FontNameItem"));

  FontSize = new QLineEdit(QStringLiteral("8"), ButtonBar);
  FontSize->setObjectName(QStringLiteral("FontSize"));
  FontSize->setFixedWidth(26);
  FontSize->setToolTip(QStringLiteral("Font Size"));
  FontSize->setStatusTip(QStringLiteral("Select font size"));
  ButtonBar->addWidget(FontSize)->setObjectName(QStringLiteral("FontSizeItem"));

  FontUpDown = new ui::TUpDown(ButtonBar);
  FontUpDown->setObjectName(QStringLiteral("FontUpDown"));
  FontUpDown->SetRange(0, 100);
  FontUpDown->SetWrap(false);
  FontUpDown->SetAssociate(FontSize);
  // The same 8 as the text of the box, so that the arrows start from the size shown.
  FontUpDown->SetPosition(8);
  ButtonBar->addWidget(FontUpDown)->setObjectName(QStringLiteral("FontUpDownItem"));
}

// The font boxes are found by the names of their wrapping actions, such as "FontSizeItem".
QAction* TFormatBar::Control(const QString& name) const {
  for (QAction* action : ButtonBar->actions())
    if (action->objectName() == name) return action;
  return nullptr;
}

// A provider set on this bar goes before the application's own, so the handlers' dialogs can be
// replaced.
ui::TDialogProvider& TFormatBar::Dialogs() const { return dialogs_ ? *dialogs_ : ApplicationDialogs(); }

// ---- Properties ----

void TFormatBar::SetRichEditor(ui::TRichEdit* editor) {
  if (editor == richEditor_) return;
  if (richEditor_) {
    // The old editor would otherwise go on reporting its selection to a bar that now shows another
    // one.
    richEditor_->OnSelectionChange = nullptr;
    // Without this, the later destruction of the old editor would run EditorDestroyed and drop the
    // new one.
    disconnect(editorDestroyed_);
  }
  richEditor_ = editor;
  if (!editor) {
    HookFontBoxes(false);
    EnableButtons(false);
    return;
  }
  editorDestroyed_ = connect(editor, &QObject::destroyed, this, &TFormatBar::EditorDestroyed);
  editor->OnSelectionChange = [this](ui::TRichEdit&) { SelectionChange(); };
  FillFontNames();
  HookFontBoxes(true);
  // The hooks are already live here. Setting the size text fires FontSizeChange, which returns at
  // once because updating_ is set.
  SelectionChange();
  EnableButtons(true);
  // Word wrap belongs to the whole editor, so SelectionChange does not show it; it is read here
  // once and kept by btnWrapClick.
  btnWrap->setChecked(editor->WordWrap());
}

void TFormatBar::SetRuler(ui::TanlRuler* ruler) {
  // The markers are not placed here. They take their positions at the next SelectionChange.
  if (ruler == ruler_) return;
  if (ruler_) {
    ruler_->OnIndentChange = nullptr;
    disconnect(rulerDestroyed_);
  }
  ruler_ = ruler;
  if (!ruler) return;
  rulerDestroyed_ = connect(ruler, &QObject::destroyed, this, &TFormatBar::RulerDestroyed);
  ruler->OnIndentChange = [this](ui::TanlRuler& sender, int marker) { IndentChange(sender, marker); };
}

// The editor and the ruler are past their own destructors here: only the
// pointers are let go.
void TFormatBar::EditorDestroyed() {
  richEditor_ = nullptr;
  HookFontBoxes(false);
  EnableButtons(false);
}

void TFormatBar::RulerDestroyed() { ruler_ = nullptr; }

void TFormatBar::HookFontBoxes(bool hook) {
  // Old connections go first, so hooking twice does not make a handler run twice for one change.
  for (const QMetaObject::Connection& connection : fontBoxHooks_) disconnect(connection);
  fontBoxHooks_.clear();
  if (!hook) return;
  // A name applies when the user picks it from the list or finishes typing it.
  fontBoxHooks_.push_back(
      connect(FontName, &QComboBox::textActivated, this, [this] { Guarded([this] { FontNameChange(); }); }));
  fontBoxHooks_.push_back(connect(FontName->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    // Once for each name typed, however often the box reports the end of editing.
    QLineEdit& typed = *FontName->lineEdit();
    if (!typed.isModified()) return;
    // Cleared before the name is applied, so that a loss of focus while the handler runs does not
    // apply it again.
    typed.setModified(false);
    Guarded([this] { FontNameChange(); });
  }));
  // A size applies with every change of the box, typed or set.
  fontBoxHooks_.push_back(
      connect(FontSize, &QLineEdit::textChanged, this, [this] { Guarded([this] { FontSizeChange(); }); }));
}

// ---- Operations ----

void TFormatBar::BoxCreate() { EnableButtons(false); }

// The font boxes are left out: they stay usable without an editor, but then their signals are not
// connected.
void TFormatBar::EnableButtons(bool enabled) {
  for (QAction* action : ButtonBar->actions())
    if (!action->isSeparator() && !qobject_cast<QWidgetAction*>(action)) action->setEnabled(enabled);
}

void TFormatBar::FillFontNames() {
  QStringList names;
  // Names are cut first and duplicates removed after, because two families that share their first
  // 32 characters become the same entry.
  for (const QString& family : QFontDatabase::families()) names << family.left(kFaceNameLength);
  names.removeDuplicates();
  names.sort(Qt::CaseInsensitive);
  // Clearing the list also empties the box, so the text is saved first and shown again at the end.
  const QString shown = FontName->currentText();
  FontName->clear();
  FontName->addItems(names);
  ShowFontName(shown);
}

void TFormatBar::ShowFontName(const QString& name) {
  // MatchFixedString ignores case, so "arial" selects the entry "Arial".
  const int index = FontName->findText(name, Qt::MatchFixedString);
  FontName->setCurrentIndex(index);
  // A font that is not installed is shown as plain text. This follows setCurrentIndex, which
  // itself rewrites the text of the box.
  if (index < 0) FontName->setEditText(name);
}

// Searches by the text, because a name typed by hand leaves the box's current index where it was.
int TFormatBar::FontNameIndex() const { return FontName->findText(FontName->currentText(), Qt::MatchFixedString); }

// Needs an editor; the callers test for one first. They format the text by calling setters on the
// returned object.
ui::TTextAttributes TFormatBar::CurrentTextAttributes() const {
  return richEditor_->SelLength() > 0 ? richEditor_->SelAttributes() : richEditor_->DefAttributes();
}

void TFormatBar::SelectionChange() {
  if (!richEditor_) return;
  // The old value is kept so that a nested run, started by a change made during this one, leaves
  // the flag set until the outer run ends.
  const bool wasUpdating = std::exchange(updating_, true);
  struct TRestore {
    bool& flag;
    bool value;
    // Puts the flag back on an exception too. Left set, it would make most handlers ignore their
    // clicks.
    ~TRestore() { flag = value; }
  } restore{updating_, wasUpdating};
  ui::TRichEdit& editor = *richEditor_;
  const ui::TTextAttributes selected = editor.SelAttributes();
  const ui::TFontStyles style = selected.Style();
  BoldButton->setChecked(style & ui::fsBold);
  ItalicButton->setChecked(style & ui::fsItalic);
  UnderlineButton->setChecked(style & ui::fsUnderline);
  ui::TParaAttributes paragraph = editor.Paragraph();
  BulletButton->setChecked(paragraph.Numbering() == ui::TNumberingStyle::nsBullet);
  FontSize->setText(QString::number(selected.Size()));
  ShowFontName(selected.Name());
  const QColor highlight = editor.SelHighlightColor();
  // Shown as pressed only for a real highlight: no colour, black and the page's own background all
  // count as none.
  btnHighlight->setChecked(highlight.isValid() && highlight != QColor(Qt::black) &&
                           highlight != editor.palette().color(QPalette::Base));
  btnFontColor->setChecked(CurrentTextAttributes().Color() != QColor(Qt::black));
  if (ruler_) {
    const int first = paragraph.FirstIndent();
    // A first indent of 36 points is 36 * 4 / 3 = 48 pixels, so the marker stands at 50.
    ruler_->SetIndentFirst(PointsToRulerPixels(first) + kRulerOrigin);
    // The left indent counts from the first one: 18 points after a first indent of 36 give 54
    // points, 72 pixels, position 74.
    ruler_->SetIndentLeft(PointsToRulerPixels(paragraph.LeftIndent() + first) + kRulerOrigin);
    // A right indent of 36 points gives (36 + 6) * 4 / 3 = 56 pixels, and 6 more put the marker 62
    // pixels from the right end.
    ruler_->SetIndentRight(ruler_->ClientWidth() - PointsToRulerPixels(paragraph.RightIndent() + kRulerRightEnd) -
                           kRulerRightEnd);
  }
  // Checking one button releases the other two, because their group is exclusive.
  switch (paragraph.Alignment()) {
    case ui::TAlignment::taLeftJustify: LeftAlignButton->setChecked(true); break;
    case ui::TAlignment::taRightJustify: RightAlignButton->setChecked(true); break;
    case ui::TAlignment::taCenter: CenterAlignButton->setChecked(true); break;
  }
}

void TFormatBar::IndentChange(ui::TanlRuler& ruler, int marker) {
  if (!richEditor_) return;
  // At 96 pixels per inch this is 1.333, the same ratio as in PointsToRulerPixels.
  const double pixelsPerPoint = ruler.logicalDpiX() / 72.0;
  const auto points = [pixelsPerPoint](double pixels) {
    return static_cast<int>(std::lround(pixels / pixelsPerPoint));
  };
  // All positions are read before the first change: every change of the
  // paragraph runs SelectionChange, which sets the markers again.
  // Each is the inverse of the marker's position in SelectionChange, so a
  // dropped marker stays where it was dropped; the right one counts on the
  // ruler's right margin of 10 pixels.
  const int firstIndent = points(ruler.IndentFirst() - kRulerOrigin);
  // The origin cancels out between the two markers: positions 50 and 74 are 24 pixels apart, 18
  // points.
  const int leftIndent = points(ruler.IndentLeft() - ruler.IndentFirst());
  // The margin of 10 and the 4 take off the 14 pixels SelectionChange adds: 8 for its 6 points and
  // 6 more. A marker 62 pixels from the end gives 48 pixels, 36 points.
  const int rightIndent = points(ruler.width() - ruler.MarginRight() - ruler.IndentRight() - 4);
  ui::TParaAttributes paragraph = richEditor_->Paragraph();
  switch (marker) {
    case ui::TanlRuler::rmFirstIndent:
      paragraph.SetFirstIndent(firstIndent);
      // The left indent is relative to the first, so it is set anew to keep the left marker in
      // place while the first one moves.
      paragraph.SetLeftIndent(leftIndent);
      break;
    case ui::TanlRuler::rmLeftIndent: paragraph.SetLeftIndent(leftIndent); break;
    case ui::TanlRuler::rmRightIndent: paragraph.SetRightIndent(rightIndent); break;
    // Only the first indent changes here; the left one, being relative to it, moves along by the
    // same distance.
    case ui::TanlRuler::rmBothIndents: paragraph.SetFirstIndent(firstIndent); break;
    default: break;
  }
}

// ---- Formatting handlers ----

void TFormatBar::StyleButtonClick(QAction* button, unsigned style) {
  if (updating_ || !richEditor_) return;
  ui::TTextAttributes attributes = CurrentTextAttributes();
  const ui::TFontStyles styles = attributes.Style();
  // Sets or clears one style bit and keeps the rest: releasing Bold on bold italic text leaves
  // italic.
  attributes.SetStyle(button->isChecked() ? styles | style : styles & ~style);
}

void TFormatBar::BoldButtonClick() { StyleButtonClick(BoldButton, ui::fsBold); }

void TFormatBar::ItalicButtonClick() { StyleButtonClick(ItalicButton, ui::fsItalic); }

void TFormatBar::UnderlineButtonClick() { StyleButtonClick(UnderlineButton, ui::fsUnderline); }

void TFormatBar::AlignButtonClick(QAction* sender) {
  if (updating_ || !richEditor_) return;
  ui::TParaAttributes paragraph = richEditor_->Paragraph();
  if (sender == LeftAlignButton)
    paragraph.SetAlignment(ui::TAlignment::taLeftJustify);
  else if (sender == CenterAlignButton)
    paragraph.SetAlignment(ui::TAlignment::taCenter);
  else if (sender == RightAlignButton)
    paragraph.SetAlignment(ui::TAlignment::taRightJustify);
  // Shows the alignment the editor now reports, whatever the click did to the buttons.
  SelectionChange();
}

void TFormatBar::BulletButtonClick() {
  if (updating_ || !richEditor_) return;
  richEditor_->Paragraph().SetNumbering(BulletButton->isChecked() ? ui::TNumberingStyle::nsBullet
                                                                  : ui::TNumberingStyle::nsNone);
}

void TFormatBar::btnFontBiggerButtonClick() {
  if (updating_ || !richEditor_) return;
  ui::TTextAttributes selected = richEditor_->SelAttributes();
  // Steps from the size the selection reports, so 12 becomes 13. The refresh afterwards puts the
  // new size into the box.
  selected.SetSize(selected.Size() + 1);
  SelectionChange();
}

void TFormatBar::btnFontSmallerClick() {
  if (updating_ || !richEditor_) return;
  ui::TTextAttributes selected = richEditor_->SelAttributes();
  // The test keeps the size from going below 0.
  if (selected.Size() > 0) selected.SetSize(selected.Size() - 1);
  SelectionChange();
}

void TFormatBar::FontNameChange() {
  if (updating_ || !richEditor_) return;
  const int index = FontNameIndex();
  // A typed name that is not in the list has index -1. The exception ends in Guarded, and the text
  // keeps its font.
  if (index < 0 || index >= FontName->count())
    throw std::out_of_range(platform::FormatText(platform::SListIndexError, {index}));
  // Applies the list's spelling, so a typed "arial" sets "Arial".
  CurrentTextAttributes().SetName(FontName->itemText(index));
}

void TFormatBar::FontSizeChange() {
  if (updating_ || !richEditor_) return;
  // Runs with each keystroke: typing 12 applies 1 first and then 12.
  const int size = platform::StrToInt(FontSize->text().toStdString());
  if (size < 0) return;  // no such size; the text keeps its own
  CurrentTextAttributes().SetSize(size);
}

void TFormatBar::FontColorButtonClick() {
  if (richEditor_) {
    if (const std::optional<QColor> color = Dialogs().ChooseColor(this, dialogColor_)) {
      // Shared with the highlight button, so either dialog opens with the colour last chosen in
      // the other. A cancelled dialog leaves it and the text unchanged.
      dialogColor_ = *color;
      CurrentTextAttributes().SetColor(*color);
    }
  }
  // The click has pressed the checkable button, so it is released even after a cancelled dialog.
  // The next SelectionChange presses it again if the text is coloured.
  btnFontColor->setChecked(false);
}

void TFormatBar::btnHighlightClick() {
  if (richEditor_) {
    if (const std::optional<QColor> color = Dialogs().ChooseColor(this, dialogColor_)) {
      dialogColor_ = *color;
      richEditor_->SetSelHighlightColor(*color);
      richEditor_->SetSelStart(richEditor_->SelStart());
    }
  }
  btnHighlight->setChecked(false);
}

void TFormatBar::btnWrapClick() {
  if (updating_ || !richEditor_) return;
  // Taken from the editor, not from the button, so the two cannot drift apart; the button is set
  // to match at the end.
  const bool wrap = !richEditor_->WordWrap();
  richEditor_->SetWordWrap(wrap);
  // Wrapped lines fit the width, so the horizontal bar is needed only without wrapping.
  richEditor_->SetScrollBars(wrap ? ui::TScrollStyle::ssVertical : ui::TScrollStyle::ssBoth);
  btnWrap->setChecked(wrap);
}

// ---- Clipboard and undo ----

void TFormatBar::EditCommand(void (*richCommand)(ui::TRichEdit&), void (*lineCommand)(QLineEdit&)) {
  // The command goes to the widget with the focus: first a line edit, such as the font size box,
  // then a rich editor, which need not be this bar's own. With the focus elsewhere or nowhere it
  // goes to the bar's editor, if there is one. The commands are plain function pointers, so the
  // lambdas passed in cannot capture anything.
  QWidget* focused = QApplication::focusWidget();
  if (auto* line = qobject_cast<QLineEdit*>(focused)) {
    lineCommand(*line);
    return;
  }
  auto* editor = qobject_cast<ui::TRichEdit*>(focused);
  if (!editor) editor = richEditor_;
  if (editor) richCommand(*editor);
}

void TFormatBar::CutButtonClick() {
  EditCommand([](ui::TRichEdit& e) { e.CutToClipboard(); }, [](QLineEdit& e) { e.cut(); });
}

void TFormatBar::CopyButtonClick() {
  EditCommand([](ui::TRichEdit& e) { e.CopyToClipboard(); }, [](QLineEdit& e) { e.copy(); });
}

void TFormatBar::PasteButtonClick() {
  EditCommand([](ui::TRichEdit& e) { e.PasteFromClipboard(); }, [](QLineEdit& e) { e.paste(); });
}

void TFormatBar::UndoButtonClick() {
  EditCommand([](ui::TRichEdit& e) { e.Undo(); }, [](QLineEdit& e) { e.undo(); });
}

// ---- Files, printing and clearing ----

namespace {

const QString kRichTextFilter = QStringLiteral("Rich-text files|*.rtf");
const QString kRichTextExt = QStringLiteral("rtf");

}  // namespace

void TFormatBar::btnLoadClick() {
  if (!richEditor_) return;
  const std::optional<QString> file =
      Dialogs().OpenFileName(this, {QStringLiteral("Load rich-text memo"), kRichTextFilter, kRichTextExt, {}});
  if (!file) return;
  // Remembered as the name btnSaveClick suggests. It is set before the load and so stays even if
  // loading throws.
  MemoFileName = *file;
  // Created after the dialog has closed, and gone when the handler ends, by an exception as well.
  ui::TBusyCursor busy;
  richEditor_->Clear();
  richEditor_->LoadFromFile(*file);
}

void TFormatBar::btnSaveClick() {
  if (!richEditor_) return;
  const std::optional<QString> file = Dialogs().SaveFileName(
      this, {QStringLiteral("Save rich-text memo"), kRichTextFilter, kRichTextExt, MemoFileName});
  if (!file) return;
  ui::TBusyCursor busy;
  richEditor_->SaveToFile(*file);
}

void TFormatBar::PrintButtonClick() {
  if (!richEditor_) return;
  // Made at the first print and kept, so the settings chosen in the dialog are still there for the
  // next one.
  if (!printer_) printer_ = std::make_unique<QPrinter>();
  if (!Dialogs().SetUpPrinter(this, *printer_)) return;
  richEditor_->Print(*printer_, QString());
}

void TFormatBar::tbtnClearClick() {
  if (!richEditor_) return;
  auto* editor = qobject_cast<ui::TDBRichEdit*>(richEditor_);
  // Tested before the question, so the user is not asked about notes that cannot be changed.
  if (editor && editor->ReadOnly()) return;
  const ui::TMessageButton answer = Dialogs().MessageBox(this, ui::TMessageKind::mkWarning, QStringLiteral("Warning"),
                                                         QString::fromLatin1(kClearQuestion), ui::mbYes | ui::mbCancel);
  // Only an explicit Yes goes on.
  if (answer != ui::mbYes) return;
  if (!editor || !editor->DataSource()) return;
  // A closed table has no notes to clear.
  platform::TDataSet* notes = editor->DataSource()->DataSet();
  if (!notes || !notes->Active()) return;
  // Plain text, so that the clipboard gets the notes' text and the field an
  // empty text; rich text again however this ends.
  editor->SetPlainText(true);
  // Its destructor runs after the post at the end, and also when a step between throws, so the
  // editor does not stay in plain-text mode.
  struct TRichAgain {
    ui::TRichEdit& editor;
    ~TRichAgain() { editor.SetPlainText(false); }
  } richAgain{*editor};
  // The refresh comes before the selection, so the text that is selected and cut is the one
  // present after it.
  notes->RefreshRecords();
  editor->SelectAll();
  // Cutting instead of deleting leaves the old notes on the clipboard, from where they can be
  // pasted back. It replaces what the clipboard held before.
  editor->CutToClipboard();
  // Notes that were empty already began no edit: there is nothing to post.
  const platform::TDataSetState state = notes->State();
  if (state == platform::TDataSetState::dsEdit || state == platform::TDataSetState::dsInsert) notes->PostRecord();
}

}  // namespace app
