// TRichEdit: the rich-text editor of the browser's pages, a QTextEdit that
// loads and saves RTF through our reader and writer, shows web addresses in
// its text as links without storing any markup for them, and reports clicks
// on them.
//
// Measures: font sizes and indents are in points; print margins in inches.
//
// Changes. The user changes the text with keys, input methods, paste, drop,
// cut and undo; the program with the load, clear and formatting calls below.
// Before each change the editor asks PrepareChange (a data-aware editor
// begins the edit of its row there). A user change it refuses is not made;
// a program change is made in any case, so a read-only page can still be
// reformatted or loaded for display.
//
// Links. A press and a release of the left button over the same link run
// OnURLOpen with the link's text and a use-default flag that is true. When
// the flag is still true afterwards the link goes to the desktop's opener
// under the busy cursor (see link_opener.h for which links it opens; a
// refused link raises LinkRefused). A handler that ends with platform::EAbort
// stops everything silently; other exceptions go to the application's
// exception handler and the link is not opened.
#pragma once

#include <QColor>
#include <QCursor>
#include <QMarginsF>
#include <QString>
#include <QTextCharFormat>
#include <QTextEdit>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "stream.h"

class QDialog;
class QPrinter;

namespace ui {

class TRichEdit;

// A file that cannot be opened or created; the message names it.
class EFileError : public std::runtime_error {
 public:
  explicit EFileError(const std::string& message) : std::runtime_error(message) {}
};

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TNumberingStyle { nsNone, nsBullet };
enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// Character attributes of an editor, read and written in place: either those
// of the selection (its first character; with nothing selected, of the text
// typed next) or the editor's defaults (with nothing selected the same as
// the text typed next; with a selection the editor's base font and colour).
// Writing selection attributes with nothing selected changes only what is
// typed next, which is no change of the text.
class TTextAttributes {
 public:
  enum class TKind { Selected, Default };

  QString Name() const;
  void SetName(const QString& name);
  // Whole points; 0 is the smallest size there is.
  int Size() const;
  void SetSize(int points);
  TFontStyles Style() const;
  void SetStyle(TFontStyles style);
  QColor Color() const;
  void SetColor(const QColor& color);

 private:
  friend class TRichEdit;
  TTextAttributes(TRichEdit& editor, TKind kind) : editor_(&editor), kind_(kind) {}
  QTextCharFormat Format() const;
  void Apply(const QTextCharFormat& modifier);

  TRichEdit* editor_;
  TKind kind_;
};

// Paragraph attributes of the paragraphs the selection touches (read from the
// first). Indents in points: FirstIndent is where the first line begins,
// LeftIndent where the other lines begin relative to it, RightIndent the
// distance from the right edge.
class TParaAttributes {
 public:
  TAlignment Alignment() const;
  void SetAlignment(TAlignment alignment);
  TNumberingStyle Numbering() const;
  void SetNumbering(TNumberingStyle numbering);
  int FirstIndent() const;
  void SetFirstIndent(int points);
  int LeftIndent() const;
  void SetLeftIndent(int points);
  int RightIndent() const;
  void SetRightIndent(int points);

 private:
  friend class TRichEdit;
  explicit TParaAttributes(TRichEdit& editor) : editor_(&editor) {}
  void SetIndents(double firstPoints, double leftPoints);

  TRichEdit* editor_;
};

// A link as detected in the editor's text.
struct TDocumentLink {
  int Start = 0;  // document position of its first character
  int Length = 0;
  QString Text;
  bool operator==(const TDocumentLink&) const = default;
};

class TRichEdit : public QTextEdit {
  Q_OBJECT

 public:
  explicit TRichEdit(QWidget* parent = nullptr);
  ~TRichEdit() override;

  // ---- Text and modes ----
  QString Text() const { return toPlainText(); }
  // Replaces the whole text with plain text.
  void SetText(const QString& text);
  void Clear();
  // In plain-text mode loading takes only the text of RTF input, saving
  // writes plain text and the clipboard gets plain text only.
  bool PlainText() const { return plainText_; }
  void SetPlainText(bool value) { plainText_ = value; }
  bool ReadOnly() const { return isReadOnly(); }
  // Use this rather than QTextEdit::setReadOnly: a data-aware editor also
  // stops writing its field.
  virtual void SetReadOnly(bool value);
  bool WordWrap() const;
  void SetWordWrap(bool value);
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle value);
  // The editor's base font, which text without a font of its own shows in.
  void SetFontName(const QString& name);
  void SetFontSize(int points);

  // ---- Loading and saving ----
  // RTF, or plain Windows-1252 text when the bytes are not RTF (or in
  // plain-text mode). Saving writes RTF, or plain text with CR LF line ends
  // in plain-text mode.
  void LoadFromStream(platform::TStream& stream);
  void SaveToStream(platform::TStream& stream) const;
  // EFileError when the file cannot be read or written.
  void LoadFromFile(const QString& fileName);
  void SaveToFile(const QString& fileName) const;
  // The whole text as SaveToStream writes it, and the reverse: replaces the
  // text with bytes as LoadFromStream reads them.
  QByteArray ContentBytes() const;
  void SetContentBytes(QByteArrayView bytes);

  // ---- Selection and formatting ----
  int SelStart() const;
  // Collapses the selection to position, keeping it inside the text.
  void SetSelStart(int position);
  int SelLength() const;
  // Selects length characters from SelStart.
  void SetSelLength(int length);
  QString SelText() const;
  void SelectAll();
  TTextAttributes SelAttributes() { return TTextAttributes(*this, TTextAttributes::TKind::Selected); }
  TTextAttributes DefAttributes() { return TTextAttributes(*this, TTextAttributes::TKind::Default); }
  TParaAttributes Paragraph() { return TParaAttributes(*this); }
  // The selection's background colour; invalid for none, and writing an
  // invalid colour removes it.
  QColor SelHighlightColor() const;
  void SetSelHighlightColor(const QColor& color);

  // ---- Editing commands (user changes) ----
  bool CanUndo() const;
  void Undo();
  void CutToClipboard();
  void CopyToClipboard();
  // RTF from the clipboard where it is offered, else HTML, else text.
  void PasteFromClipboard();

  // ---- Links ----
  const std::vector<TDocumentLink>& Links() const { return links_; }
  // The link under a point of the viewport.
  std::optional<TDocumentLink> LinkAt(QPoint viewportPos) const;
  // The area a link covers on its first line, in viewport coordinates.
  QRect LinkRect(const TDocumentLink& link) const;
  // What a click on a link does: the handler, then the default opener.
  void FollowLink(const QString& text);

  // ---- Printing ----
  QMarginsF PrintMargins() const { return printMargins_; }
  void SetPrintMargins(const QMarginsF& inches) { printMargins_ = inches; }
  // The whole text on the printer's pages inside the print margins.
  void Print(QPrinter& printer, const QString& title);

  // ---- The full-window editor "Edit Rich Text" ----
  // Edits the text in a dialog of its own; OK writes it back (not on a
  // read-only editor). Returns whether it was written back.
  bool ExecuteEditor();
  // Shows a dialog modally and returns its result; QDialog::exec when empty.
  std::function<int(QDialog&)> RunDialog;

  // ---- Events ----
  std::function<void(TRichEdit& sender, const QString& link, bool& useDefault)> OnURLOpen;
  // The selection or the caret moved, or the text was replaced.
  std::function<void(TRichEdit& sender)> OnSelectionChange;
  // The text or its formatting changed.
  std::function<void(TRichEdit& sender)> OnChange;

 signals:
  // A link the default opener would not open (file:, telnet:, ...).
  void LinkRefused(const QString& text);

 protected:
  // Asked before every change; a data-aware editor begins its edit here.
  // Returns whether the change is wanted.
  virtual bool PrepareChange() { return true; }
  // Called after the text or its formatting changed, except while content
  // is loaded with LoadContent.
  virtual void ContentChanged() {}
  // Replaces the content without counting it as a change (ContentChanged is
  // not called); the undo history starts afresh.
  void LoadContent(QByteArrayView bytes);

  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  QMimeData* createMimeDataFromSelection() const override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  friend class TTextAttributes;
  friend class TParaAttributes;

  // Collects the consequences of many small document changes into one:
  // links are found again and the events fire once, at the end.
  class TBulkChange {
   public:
    explicit TBulkChange(TRichEdit& editor) : editor_(editor) { ++editor_.bulkDepth_; }
    ~TBulkChange() { editor_.EndBulkChange(); }
    TBulkChange(const TBulkChange&) = delete;
    TBulkChange& operator=(const TBulkChange&) = delete;

   private:
    TRichEdit& editor_;
  };

  // A user change may go ahead: not read-only and PrepareChange agrees; an
  // exception from PrepareChange goes to the application's handler.
  bool UserChangeAllowed();
  // A program change: PrepareChange is asked, the change is made anyway.
  void ProgramChange() { (void)PrepareChange(); }
  void ReplaceContent(QByteArrayView bytes);
  // Reads RTF into the editor while its vertical scroll bar is held hidden,
  // laying the text out once where it can (see the definition).
  void ReadBesideScrollBar(QByteArrayView bytes);
  bool SurelyTallerThanViewport() const;
  bool ProvedTallerAtWidth(double width) const;
  void LayOutAtViewportWidth();
  void ReplaceWithPlainText(const QString& text);
  void DocumentContentsChange(int position, int removed, int added);
  void KeepShapedText(int position, int added);
  void EndBulkChange();
  void FindLinksAgain();
  void CheckSelectionChange(bool force);
  // Runs an event handler from inside Qt's event handling, where nothing may
  // propagate: its exceptions go to the application's handler.
  void Notify(const std::function<void(TRichEdit&)>& handler);
  void ShowLinkCursor(bool onLink);
  int CharacterAt(QPoint viewportPos) const;

  bool plainText_ = false;
  TScrollStyle scrollBars_ = TScrollStyle::ssBoth;
  QMarginsF printMargins_{1, 1, 1, 1};
  bool loading_ = false;
  int bulkDepth_ = 0;
  bool changedInBulk_ = false;
  std::vector<TDocumentLink> links_;
  std::optional<TDocumentLink> pressedLink_;
  bool linkCursorShown_ = false;
  QCursor cursorBeforeLink_;
  int lastAnchor_ = 0;
  int lastPosition_ = 0;
};

}  // namespace ui
