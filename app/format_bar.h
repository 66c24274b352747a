// TFormatBar: the formatting toolbar above each text page. It loads, saves and
// prints the page editor's text, clears the notes, cuts, copies, pastes and
// undoes, and sets font name, size, style, colour, highlight, paragraph
// alignment, bullets and word wrap; a paragraph ruler set as its Ruler sets
// the indents. It mirrors the formatting at the caret in its buttons, its
// font boxes and the ruler.
//
// The controls are declared in one place (format_bar.cpp) with their captions,
// hints, pictures and handlers. Handlers that a control runs send their
// exceptions to the application's exception handler, as the event loop
// would; called directly they throw.
#pragma once

#include <QColor>
#include <QFrame>
#include <QMetaObject>
#include <QString>

#include <memory>
#include <vector>

#include "image_list.h"

class QAction;
class QActionGroup;
class QComboBox;
class QLineEdit;
class QPrinter;
class QToolBar;

namespace ui {
class TanlRuler;
class TDialogProvider;
class TRichEdit;
class TTextAttributes;
class TUpDown;
}  // namespace ui

namespace app {

struct TFormatButtonDecl;

// Number of pictures in the frame's own image list.
inline constexpr int kFormatBarImageCount = 23;

class TFormatBar : public QFrame {
  Q_OBJECT

 public:
  explicit TFormatBar(QWidget* parent = nullptr);
  ~TFormatBar() override;

  // ---- Properties ----
  ui::TRichEdit* RichEditor() const { return richEditor_; }
  void SetRichEditor(ui::TRichEdit* editor);
  ui::TanlRuler* Ruler() const { return ruler_; }
  void SetRuler(ui::TanlRuler* ruler);
  int IndentAmount = 0;  // kept for the window's layout; nothing reads it
  QString MemoFileName;  // the file Load memo chose last; Save memo offers it
  // None: the application's dialogs.
  void SetDialogs(ui::TDialogProvider* dialogs) { dialogs_ = dialogs; }

  // ---- Controls ----
  QToolBar* ButtonBar = nullptr;
  ui::TImageList Images;
  QAction *btnLoad = nullptr, *btnSave = nullptr, *btnPrint = nullptr, *tbtnClear = nullptr;
  QAction *btnCut = nullptr, *btnCopy = nullptr, *btnPaste = nullptr, *btnUndo = nullptr;
  QComboBox* FontName = nullptr;
  QLineEdit* FontSize = nullptr;
  ui::TUpDown* FontUpDown = nullptr;
  QAction *BoldButton = nullptr, *UnderlineButton = nullptr, *ItalicButton = nullptr;
  QAction *LeftAlignButton = nullptr, *CenterAlignButton = nullptr, *RightAlignButton = nullptr;
  QAction *BulletButton = nullptr, *btnFontColor = nullptr, *btnHighlight = nullptr;
  QAction *btnFontIncrease = nullptr, *btnFontDecrease = nullptr, *btnWrap = nullptr;
  // A button or separator by its name ("sepPrint").
  QAction* Control(const QString& name) const;

  // ---- Operations ----
  void BoxCreate();
  void EnableButtons(bool enabled);
  void FillFontNames();
  // Mirrors the formatting at the caret in the buttons, font boxes and ruler.
  void SelectionChange();
  // The user moved a marker of the ruler (TanlRuler::TMarker).
  void IndentChange(ui::TanlRuler& ruler, int marker);

  // ---- Handlers ----
  void btnLoadClick();
  void btnSaveClick();
  void PrintButtonClick();
  void tbtnClearClick();
  void CutButtonClick();
  void CopyButtonClick();
  void PasteButtonClick();
  void UndoButtonClick();
  void btnIndentClick() {}
  void BoldButtonClick();
  void ItalicButtonClick();
  void UnderlineButtonClick();
  void AlignButtonClick(QAction* sender);
  void BulletButtonClick();
  void FontColorButtonClick();
  void btnHighlightClick();
  void btnFontBiggerButtonClick();
  void btnFontSmallerClick();
  void btnWrapClick();
  void FontNameChange();
  void FontSizeChange();

 private:
  void AddButtons(const TFormatButtonDecl* buttons);
  void CreateFontBoxes();
  void HookFontBoxes(bool hook);
  void EditorDestroyed();
  void RulerDestroyed();
  ui::TDialogProvider& Dialogs() const;
  // The selection's attributes when text is selected, else the defaults.
  ui::TTextAttributes CurrentTextAttributes() const;
  void StyleButtonClick(QAction* button, unsigned style);
  // Shows a font name; the item index follows when the name is an item.
  void ShowFontName(const QString& name);
  // The item the font name box shows, -1 when its text is none of them.
  int FontNameIndex() const;
  // Runs a clipboard or undo command on the focused text control, or on
  // the page's editor when the focus is elsewhere.
  void EditCommand(void (*richCommand)(ui::TRichEdit&), void (*lineCommand)(QLineEdit&));

  ui::TRichEdit* richEditor_ = nullptr;
  ui::TanlRuler* ruler_ = nullptr;
  ui::TDialogProvider* dialogs_ = nullptr;
  QMetaObject::Connection editorDestroyed_;
  QMetaObject::Connection rulerDestroyed_;
  std::vector<QMetaObject::Connection> fontBoxHooks_;
  QActionGroup* alignment_ = nullptr;
  // True only while SelectionChange sets the controls: the formatting
  // handlers then leave the editor alone.
  bool updating_ = false;
  // What ColorDlg and PrintDlg keep between uses.
  QColor dialogColor_ = Qt::black;
  std::unique_ptr<QPrinter> printer_;
};

}  // namespace app
