// The formatting toolbar above each text page: load, save and print the
// text, clear the notes, clipboard, font name and size, styles, alignment,
// bullets, colours, font growth and word wrap. Its controls are laid out
// here with their captions and hints; RichEditor is the page's editor and
// Ruler the page's ruler. FontSize passes a size typed or set into it to
// the editor's current text attributes.
#pragma once

#include <QFrame>
#include <QString>

class QAction;
class QComboBox;
class QLineEdit;
class QToolBar;

namespace ui {
class TRichEdit;
}

namespace app {

class TBox1 : public QFrame {
  Q_OBJECT

 public:
  explicit TBox1(QWidget* parent = nullptr);

  ui::TRichEdit* RichEditor() const { return richEditor_; }
  void SetRichEditor(ui::TRichEdit* editor);
  QWidget* Ruler() const { return ruler_; }
  void SetRuler(QWidget* ruler) { ruler_ = ruler; }
  int IndentAmount = 0;
  QString qvFileName;

  // A button or separator of the toolbar by its name ("tbtnClear").
  QAction* Control(const QString& name) const;

  QToolBar* ToolBar = nullptr;
  QComboBox* FontName = nullptr;
  QLineEdit* FontSize = nullptr;

  void EnableButtons(bool enabled);
  void FontSizeChange();

 private:
  QAction* AddButton(const char* name, const QString& caption, const QString& hint, bool checkable);
  QAction* AddSeparator(const char* name);

  ui::TRichEdit* richEditor_ = nullptr;
  QWidget* ruler_ = nullptr;
};

}  // namespace app
