#include "rich_edit.h"

#include <QAbstractTextDocumentLayout>
#include <QDialog>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPrinter>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "busy_cursor.h"
#include "db_error.h"
#include "guarded_dialog.h"
#include "link_detection.h"
#include "link_opener.h"
#include "rich_edit_dialog.h"
#include "rtf_codepage.h"
#include "rtf_reader.h"
#include "rtf_writer.h"

namespace ui {

namespace {

// Document lengths are pixels at 96 per inch, as the RTF reader lays them out.
constexpr double kPixelsPerPoint = 96.0 / 72.0;
// Qt has no font of size 0; the smallest size stands for it and reads back as 0.
constexpr double kSmallestPointSize = 0.5;

// Texts up to this many characters keep the glyphs of their layout.
constexpr int kMaxShapedTextKept = 200000;

constexpr std::array<const char*, 3> kRtfMimeTypes = {"text/rtf", "application/rtf", "text/richtext"};

double PointsToPixels(double points) { return points * kPixelsPerPoint; }
int PixelsToPoints(double pixels) { return static_cast<int>(std::lround(pixels / kPixelsPerPoint)); }

// Plain texts are the engine's single-byte texts, written with CR LF.
QString DecodePlainText(QByteArrayView bytes) {
  const rtf::TCodePage codePage = rtf::TCodePage::ForNumber(rtf::kDefaultCodePage);
  QString text;
  text.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\r') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      text += u'\n';
    } else {
      text += codePage.Decode(byte);
    }
  }
  return text;
}

QByteArray EncodePlainText(const QString& text) {
  const rtf::TCodePage codePage = rtf::TCodePage::ForNumber(rtf::kDefaultCodePage);
  QByteArray bytes;
  bytes.reserve(text.size());
  for (QChar ch : text) {
    if (ch == u'\n' || ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator) {
      bytes += "\r\n";
    } else if (ch == QChar::ObjectReplacementCharacter) {
      continue;  // pictures have no plain form
    } else if (ch == QChar::Nbsp) {
      bytes += ' ';
    } else {
      bytes += static_cast<char>(codePage.Encode(ch).value_or('?'));
    }
  }
  return bytes;
}

QFont ResolvedFont(const QTextCharFormat& format, const QFont& base) { return format.font().resolve(base); }

bool IsBulletList(const QTextList* list) {
  if (!list) return false;
  const QTextListFormat::Style style = list->format().style();
  return style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle ||
         style == QTextListFormat::ListSquare;
}

// The blocks the selection of cursor touches, first to last.
std::vector<QTextBlock> SelectedBlocks(const QTextCursor& cursor) {
  std::vector<QTextBlock> blocks;
  const QTextDocument* document = cursor.document();
  const QTextBlock last = document->findBlock(cursor.selectionEnd());
  for (QTextBlock block = document->findBlock(cursor.selectionStart()); block.isValid(); block = block.next()) {
    blocks.push_back(block);
    if (block == last) break;
  }
  return blocks;
}

double ListIndentPixels(const QTextBlock& block) {
  const QTextList* list = block.textList();
  return list ? list->format().indent() * block.document()->indentWidth() : 0.0;
}

bool IsChangingKey(QKeyEvent& event) {
  static constexpr std::array kChangingKeys = {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return,
                                               Qt::Key_Enter,     Qt::Key_Tab,    Qt::Key_Backtab};
  if (std::find(kChangingKeys.begin(), kChangingKeys.end(), event.key()) != kChangingKeys.end()) return true;
  static constexpr std::array kChangingSequences = {QKeySequence::Cut,
                                                    QKeySequence::Paste,
                                                    QKeySequence::Undo,
                                                    QKeySequence::Redo,
                                                    QKeySequence::Delete,
                                                    QKeySequence::DeleteEndOfWord,
                                                    QKeySequence::DeleteStartOfWord,
                                                    QKeySequence::DeleteEndOfLine,
                                                    QKeySequence::DeleteCompleteLine,
                                                    QKeySequence::InsertParagraphSeparator,
                                                    QKeySequence::InsertLineSeparator};
  for (QKeySequence::StandardKey key : kChangingSequences)
    if (event.matches(key)) return true;
  // Shortcuts with Ctrl are commands, not text (AltGr may arrive as Ctrl+Alt).
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  if ((modifiers & (Qt::ControlModifier | Qt::MetaModifier)) && !(modifiers & Qt::AltModifier)) return false;
  const QString text = event.text();
  return !text.isEmpty() && text.front().isPrint();
}

int DefaultDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? qRound(screen->logicalDotsPerInchX()) : 96;
}

}  // namespace

// ---- TTextAttributes ----

QTextCharFormat TTextAttributes::Format() const {
  const QTextCursor cursor = editor_->textCursor();
  if (!cursor.hasSelection()) return editor_->currentCharFormat();
  if (kind_ == TKind::Default) {
    QTextCharFormat base;
    base.setFont(editor_->font());
    base.setForeground(editor_->palette().text());
    return base;
  }
  QTextCursor first(editor_->document());
  first.setPosition(cursor.selectionStart());
  first.movePosition(QTextCursor::NextCharacter);
  return first.charFormat();
}

QString TTextAttributes::Name() const {
  const QFont font = ResolvedFont(Format(), editor_->document()->defaultFont());
  return font.families().isEmpty() ? font.family() : font.families().front();
}

int TTextAttributes::Size() const {
  const QFont font = ResolvedFont(Format(), editor_->document()->defaultFont());
  double points = font.pointSizeF();
  if (points <= 0 && font.pixelSize() > 0) points = font.pixelSize() / kPixelsPerPoint;
  return static_cast<int>(std::max(points, 0.0));
}

TFontStyles TTextAttributes::Style() const {
  const QTextCharFormat format = Format();
  const QFont font = ResolvedFont(format, editor_->document()->defaultFont());
  TFontStyles style = 0;
  if (font.weight() >= QFont::DemiBold) style |= fsBold;
  if (font.italic()) style |= fsItalic;
  if (format.fontUnderline() || font.underline()) style |= fsUnderline;
  if (font.strikeOut()) style |= fsStrikeOut;
  return style;
}

QColor TTextAttributes::Color() const {
  const QTextCharFormat format = Format();
  if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush)
    return format.foreground().color();
  return editor_->palette().color(QPalette::Text);
}

void TTextAttributes::SetName(const QString& name) {
  QTextCharFormat modifier;
  modifier.setFontFamilies(QStringList{name});
  Apply(modifier);
}

void TTextAttributes::SetSize(int points) {
  QTextCharFormat modifier;
  modifier.setFontPointSize(points > 0 ? points : kSmallestPointSize);
  Apply(modifier);
}

void TTextAttributes::SetStyle(TFontStyles style) {
  QTextCharFormat modifier;
  modifier.setFontWeight((style & fsBold) ? QFont::Bold : QFont::Normal);
  modifier.setFontItalic(style & fsItalic);
  modifier.setFontUnderline(style & fsUnderline);
  modifier.setFontStrikeOut(style & fsStrikeOut);
  Apply(modifier);
}

void TTextAttributes::SetColor(const QColor& color) {
  QTextCharFormat modifier;
  modifier.setForeground(color);
  Apply(modifier);
}

void TTextAttributes::Apply(const QTextCharFormat& modifier) {
  QTextCursor cursor = editor_->textCursor();
  if (!cursor.hasSelection()) {
    // Only what is typed next: the text itself stays as it is.
    cursor.mergeCharFormat(modifier);
    editor_->setTextCursor(cursor);
    return;
  }
  if (kind_ == TKind::Default) {
    editor_->setFont(modifier.font().resolve(editor_->font()));
    if (modifier.hasProperty(QTextFormat::ForegroundBrush)) {
      QPalette palette = editor_->palette();
      palette.setBrush(QPalette::Text, modifier.foreground());
      editor_->setPalette(palette);
    }
    return;
  }
  TRichEdit::TBulkChange bulk(*editor_);
  editor_->ProgramChange();
  cursor.mergeCharFormat(modifier);
}

// ---- TParaAttributes ----

namespace {

QTextBlock FirstSelectedBlock(const TRichEdit& editor) {
  return editor.document()->findBlock(editor.textCursor().selectionStart());
}

}  // namespace

TAlignment TParaAttributes::Alignment() const {
  const Qt::Alignment alignment = FirstSelectedBlock(*editor_).blockFormat().alignment() & Qt::AlignHorizontal_Mask;
  if (alignment & Qt::AlignRight) return TAlignment::taRightJustify;
  if (alignment & Qt::AlignHCenter) return TAlignment::taCenter;
  return TAlignment::taLeftJustify;
}

void TParaAttributes::SetAlignment(TAlignment alignment) {
  QTextBlockFormat modifier;
  switch (alignment) {
    case TAlignment::taLeftJustify: modifier.setAlignment(Qt::AlignLeft); break;
    case TAlignment::taRightJustify: modifier.setAlignment(Qt::AlignRight); break;
    case TAlignment::taCenter: modifier.setAlignment(Qt::AlignHCenter); break;
  }
  TRichEdit::TBulkChange bulk(*editor_);
  editor_->ProgramChange();
  QTextCursor cursor = editor_->textCursor();
  cursor.mergeBlockFormat(modifier);
}

TNumberingStyle TParaAttributes::Numbering() const {
  return IsBulletList(FirstSelectedBlock(*editor_).textList()) ? TNumberingStyle::nsBullet : TNumberingStyle::nsNone;
}

void TParaAttributes::SetNumbering(TNumberingStyle numbering) {
  TRichEdit::TBulkChange bulk(*editor_);
  editor_->ProgramChange();
  QTextCursor cursor = editor_->textCursor();
  cursor.beginEditBlock();
  if (numbering == TNumberingStyle::nsBullet) {
    cursor.createList(QTextListFormat::ListDisc);
  } else {
    for (const QTextBlock& block : SelectedBlocks(cursor)) {
      QTextList* list = block.textList();
      if (!list) continue;
      list->remove(block);
      // The list's indent goes with the bullet.
      QTextCursor blockCursor(block);
      QTextBlockFormat format = block.blockFormat();
      format.setIndent(0);
      blockCursor.setBlockFormat(format);
    }
  }
  cursor.endEditBlock();
}

int TParaAttributes::FirstIndent() const {
  const QTextBlock block = FirstSelectedBlock(*editor_);
  const QTextBlockFormat format = block.blockFormat();
  return PixelsToPoints(format.leftMargin() + ListIndentPixels(block) + format.textIndent());
}

int TParaAttributes::LeftIndent() const {
  return PixelsToPoints(-FirstSelectedBlock(*editor_).blockFormat().textIndent());
}

int TParaAttributes::RightIndent() const {
  return PixelsToPoints(FirstSelectedBlock(*editor_).blockFormat().rightMargin());
}

void TParaAttributes::SetFirstIndent(int points) { SetIndents(points, LeftIndent()); }

void TParaAttributes::SetLeftIndent(int points) { SetIndents(FirstIndent(), points); }

void TParaAttributes::SetIndents(double firstPoints, double leftPoints) {
  TRichEdit::TBulkChange bulk(*editor_);
  editor_->ProgramChange();
  QTextCursor cursor = editor_->textCursor();
  cursor.beginEditBlock();
  for (const QTextBlock& block : SelectedBlocks(cursor)) {
    QTextBlockFormat format = block.blockFormat();
    // Qt indents every line by the left margin and the first one further by
    // the text indent; the list adds its own step.
    format.setLeftMargin(std::max(0.0, PointsToPixels(firstPoints + leftPoints) - ListIndentPixels(block)));
    format.setTextIndent(-PointsToPixels(leftPoints));
    QTextCursor(block).setBlockFormat(format);
  }
  cursor.endEditBlock();
}

void TParaAttributes::SetRightIndent(int points) {
  QTextBlockFormat modifier;
  modifier.setRightMargin(PointsToPixels(std::max(points, 0)));
  TRichEdit::TBulkChange bulk(*editor_);
  editor_->ProgramChange();
  QTextCursor cursor = editor_->textCursor();
  cursor.mergeBlockFormat(modifier);
}

// ---- TRichEdit ----

TRichEdit::TRichEdit(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(true);
  setLineWrapMode(QTextEdit::WidgetWidth);
  viewport()->setMouseTracking(true);
  connect(document(), &QTextDocument::contentsChange, this, &TRichEdit::DocumentContentsChange);
  connect(this, &QTextEdit::cursorPositionChanged, this, [this] { CheckSelectionChange(false); });
  connect(this, &QTextEdit::selectionChanged, this, [this] { CheckSelectionChange(false); });
}

TRichEdit::~TRichEdit() {
  // QTextEdit and its document outlive this part of the object and may still
  // signal while they go.
  disconnect(document(), nullptr, this, nullptr);
  disconnect(this, nullptr, this, nullptr);
}

void TRichEdit::Notify(const std::function<void(TRichEdit&)>& handler) {
  if (!handler) return;
  try {
    handler(*this);
  } catch (...) {
    platform::HandleApplicationException();
  }
}

void TRichEdit::SetReadOnly(bool value) {
  setReadOnly(value);
  // A read-only text can still be selected and copied with the keyboard.
  if (value) setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

bool TRichEdit::WordWrap() const { return lineWrapMode() != QTextEdit::NoWrap; }

void TRichEdit::SetWordWrap(bool value) { setLineWrapMode(value ? QTextEdit::WidgetWidth : QTextEdit::NoWrap); }

void TRichEdit::SetScrollBars(TScrollStyle value) {
  scrollBars_ = value;
  const bool horizontal = value == TScrollStyle::ssHorizontal || value == TScrollStyle::ssBoth;
  const bool vertical = value == TScrollStyle::ssVertical || value == TScrollStyle::ssBoth;
  setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TRichEdit::SetFontName(const QString& name) {
  QFont base = font();
  base.setFamilies(QStringList{name});
  setFont(base);
}

void TRichEdit::SetFontSize(int points) {
  QFont base = font();
  base.setPointSizeF(points > 0 ? points : kSmallestPointSize);
  setFont(base);
}

void TRichEdit::ReplaceWithPlainText(const QString& text) {
  // QTextEdit gives new plain text the format at the old caret; plain text
  // has none of its own.
  setCurrentCharFormat(QTextCharFormat());
  setPlainText(text);
}

void TRichEdit::SetText(const QString& text) {
  TBulkChange bulk(*this);
  ProgramChange();
  ReplaceWithPlainText(text);
}

void TRichEdit::Clear() {
  TBulkChange bulk(*this);
  ProgramChange();
  clear();
}

// ---- Loading and saving ----

void TRichEdit::ReplaceContent(QByteArrayView bytes) {
  TBulkChange bulk(*this);
  // The caret goes to the start in any case, also when reading fails.
  struct TCaretToStart {
    TRichEdit& editor;
    ~TCaretToStart() { editor.setTextCursor(QTextCursor(editor.document())); }
  } caretToStart{*this};
  // The vertical scroll bar stays as it is while the text goes in and is
  // shown or hidden once afterwards, as the new text needs. Every change of
  // the bar lays the text out again for the new width: emptying the
  // document would hide a shown bar and the new text show it again, and a
  // bar that the first layout of the new text brings in, from inside Qt's
  // scroll bar adjustment, lays it out twice more.
  struct THoldScrollBar {
    QAbstractScrollArea& area;
    bool held;
    ~THoldScrollBar() {
      if (held) area.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
  } holdScrollBar{*this, isVisible() && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded};
  if (holdScrollBar.held)
    setVerticalScrollBarPolicy(verticalScrollBar()->isVisible() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  if (rtf::LooksLikeRTF(bytes)) {
    if (plainText_) {
      QTextDocument rich;
      rtf::ReadRTF(bytes, rich);
      ReplaceWithPlainText(rich.toPlainText());
    } else {
      // While the text goes in the caret is out of the document, as in Qt's
      // own loading. A caret in it would be carried to the end of the new
      // text, and placing it at the start afterwards would make Qt lay out
      // the whole text at once to repaint where it was; without it the
      // layout goes step by step from the part in view.
      setTextCursor(QTextCursor());
      if (holdScrollBar.held && verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
          lineWrapMode() == QTextEdit::WidgetWidth)
        ReadBesideScrollBar(bytes);
      else
        rtf::ReadRTF(bytes, *document());
    }
  } else {
    ReplaceWithPlainText(DecodePlainText(bytes));
  }
  document()->clearUndoRedoStacks();
  document()->setModified(false);
}

// A text read at the full width that turns out to need the scroll bar is
// laid out again beside it, and laying out is most of the cost of showing
// a text (every width shapes the text afresh). So the text is read without
// a layout; when its size says it is surely taller than the viewport, it is
// laid out beside the bar, and the bar stays if that layout proves the text
// taller than the viewport at the full width too: then Qt, laying it out
// at the full width first, would have brought the bar in as well. In every
// other case the text ends laid out at the full width with the bar hidden,
// and Qt decides as for any text.
void TRichEdit::ReadBesideScrollBar(QByteArrayView bytes) {
  const double fullWidth = viewport()->width();
  // Qt does not lay out a document whose page size is null (0 by 0);
  // whatever happens, the text is laid out at the viewport's width in the end.
  struct TDeferLayout {
    TRichEdit& editor;
    ~TDeferLayout() { editor.LayOutAtViewportWidth(); }
  } deferLayout{*this};
  document()->setPageSize(QSizeF(0, 0));
  rtf::ReadRTF(bytes, *document());
  if (!SurelyTallerThanViewport()) return;
  // Showing the bar narrows the viewport, and Qt lays the text out for it.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  LayOutAtViewportWidth();
  if (verticalScrollBar()->maximum() > 0 && ProvedTallerAtWidth(fullWidth)) return;
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TRichEdit::LayOutAtViewportWidth() {
  // As QTextEdit sets it when its viewport is resized.
  if (document()->pageSize().isNull()) document()->setPageSize(QSizeF(viewport()->width(), -1));
}

// A guess from the text's length alone, before any layout: an estimate of
// its height at the viewport's width well beyond the viewport's height.
bool TRichEdit::SurelyTallerThanViewport() const {
  const double width = viewport()->width(), limit = 1.2 * viewport()->height();
  if (width <= 0) return false;
  double height = 0;
  for (QTextBlock block = document()->begin(); block.isValid() && height <= limit; block = block.next()) {
    const QTextBlock::iterator first = block.begin();
    const QFont font = first.atEnd() ? block.charFormat().font() : first.fragment().charFormat().font();
    const QFontMetricsF metrics(font);
    const double lines = std::max(1.0, std::ceil((block.length() - 1) * metrics.averageCharWidth() / width));
    height += lines * metrics.lineSpacing();
  }
  return height > limit;
}

namespace {

// What bounds the lines of a block from below: the smallest height a line of
// it can have and the widest whitespace that can hang at the end of a line.
struct TLineBounds {
  double SmallestHeight = 0;
  double HangingSpace = 0;
};

// Nullopt where no bound is known: line heights set by the paragraph,
// whitespace other than spaces (tabs stretch to their stops), letter or word
// spacing.
std::optional<TLineBounds> LineBoundsOf(const QTextBlock& block) {
  if (block.blockFormat().lineHeightType() != QTextBlockFormat::SingleHeight) return std::nullopt;
  const QString text = block.text();
  int longestRun = 0;
  for (int i = 0, run = 0; i < text.size(); ++i) {
    if (text[i] == u' ') {
      longestRun = std::max(longestRun, ++run);
      continue;
    }
    run = 0;
    if (text[i].isSpace() && text[i] != QChar::Nbsp) return std::nullopt;
  }
  TLineBounds bounds;
  bounds.SmallestHeight = std::numeric_limits<double>::max();
  double widestSpace = 0;
  bool spaced = false;
  const auto note = [&](const QTextCharFormat& format) {
    if (format.isImageFormat()) {
      bounds.SmallestHeight = 0;  // a picture may be lower than any text
      return;
    }
    const QFont font = format.font();
    // Percentage spacing of 0 is Qt's "not set", as is 100.
    const double letter = font.letterSpacing();
    spaced = spaced || font.wordSpacing() != 0 ||
             (letter != 0 && !(font.letterSpacingType() == QFont::PercentageSpacing && letter == 100));
    const QFontMetricsF metrics(font);
    bounds.SmallestHeight = std::min(bounds.SmallestHeight, metrics.height());
    widestSpace = std::max(widestSpace, metrics.horizontalAdvance(u' '));
  };
  std::vector<int> seen;
  for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
    const int index = it.fragment().charFormatIndex();
    if (std::find(seen.begin(), seen.end(), index) != seen.end()) continue;
    seen.push_back(index);
    note(it.fragment().charFormat());
  }
  if (seen.empty()) note(block.charFormat());
  if (spaced) return std::nullopt;
  bounds.HangingSpace = longestRun * widestSpace;
  return bounds;
}

}  // namespace

// Whether the layout the text has now proves it taller than the viewport
// also when laid out at a greater width. A line of a block then holds no
// more than its widest line now plus the difference, and the whitespace
// hanging at its end; so the block needs at least its whole text over that
// many lines, each at least as tall as its smallest font (rounded up to
// whole pixels where the layout shows that Qt rounds so), and keeps at least
// its top margin (Qt lets the larger of two touching margins stand).
// Only text flowing in the document itself is bounded so (tables and
// floating frames are not).
bool TRichEdit::ProvedTallerAtWidth(double width) const {
  if (!document()->rootFrame()->childFrames().isEmpty()) return false;
  const double widening = width - viewport()->width(), limit = viewport()->height();
  const QTextFrameFormat frame = document()->rootFrame()->frameFormat();
  double height = frame.topMargin() + frame.bottomMargin();
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    if (!block.isVisible()) continue;
    const QTextLayout* layout = block.layout();
    if (layout->lineCount() == 0) return false;  // not laid out this far
    const std::optional<TLineBounds> bounds = LineBoundsOf(block);
    if (!bounds) return false;
    double text = 0, widest = 0;
    bool overflows = false, wholePixels = true;
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      text += line.naturalTextWidth();
      widest = std::max(widest, line.width());
      overflows = overflows || line.naturalTextWidth() > line.width();
      wholePixels = wholePixels && line.height() == std::floor(line.height());
    }
    // A line may hold more than its width where something cannot be broken.
    const double capacity = widest + widening + bounds->HangingSpace;
    const double lines = overflows ? 1.0 : std::max(1.0, std::ceil((text - 0.5) / capacity));
    const double lineHeight = wholePixels ? std::ceil(bounds->SmallestHeight) : bounds->SmallestHeight;
    height += block.blockFormat().topMargin() + lines * lineHeight;
    if (height > limit) return true;
  }
  return false;
}

void TRichEdit::LoadContent(QByteArrayView bytes) {
  const bool wasLoading = std::exchange(loading_, true);
  struct TRestore {
    bool& flag;
    bool value;
    ~TRestore() { flag = value; }
  } restore{loading_, wasLoading};
  ReplaceContent(bytes);
}

void TRichEdit::SetContentBytes(QByteArrayView bytes) {
  TBulkChange bulk(*this);
  ProgramChange();
  ReplaceContent(bytes);
}

QByteArray TRichEdit::ContentBytes() const {
  return plainText_ ? EncodePlainText(toPlainText()) : rtf::WriteRTF(*document());
}

void TRichEdit::LoadFromStream(platform::TStream& stream) {
  const std::vector<std::uint8_t> bytes = stream.ReadAll();
  SetContentBytes(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void TRichEdit::SaveToStream(platform::TStream& stream) const {
  const QByteArray bytes = ContentBytes();
  stream.WriteBuffer(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void TRichEdit::LoadFromFile(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()).toStdString());
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw EFileError(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, file.errorString()).toStdString());
  SetContentBytes(bytes);
}

void TRichEdit::SaveToFile(const QString& fileName) const {
  // Written beside and renamed over, so a failed save leaves the old file whole.
  QSaveFile file(fileName);
  const QByteArray bytes = ContentBytes();
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()).toStdString());
}

// ---- Selection and formatting ----

int TRichEdit::SelStart() const { return textCursor().selectionStart(); }

void TRichEdit::SetSelStart(int position) {
  QTextCursor cursor = textCursor();
  cursor.setPosition(std::clamp(position, 0, document()->characterCount() - 1));
  setTextCursor(cursor);
}

int TRichEdit::SelLength() const {
  const QTextCursor cursor = textCursor();
  return cursor.selectionEnd() - cursor.selectionStart();
}

void TRichEdit::SetSelLength(int length) {
  QTextCursor cursor = textCursor();
  const int start = cursor.selectionStart();
  cursor.setPosition(start);
  cursor.setPosition(std::clamp(start + std::max(length, 0), start, document()->characterCount() - 1),
                     QTextCursor::KeepAnchor);
  setTextCursor(cursor);
}

QString TRichEdit::SelText() const {
  QString text = textCursor().selectedText();
  text.replace(QChar::ParagraphSeparator, u'\n');
  return text;
}

void TRichEdit::SelectAll() { selectAll(); }

QColor TRichEdit::SelHighlightColor() const {
  const QTextCharFormat format = const_cast<TRichEdit*>(this)->SelAttributes().Format();
  if (format.hasProperty(QTextFormat::BackgroundBrush) && format.background().style() != Qt::NoBrush)
    return format.background().color();
  return {};
}

void TRichEdit::SetSelHighlightColor(const QColor& color) {
  QTextCharFormat modifier;
  modifier.setBackground(color.isValid() ? QBrush(color) : QBrush(Qt::NoBrush));
  SelAttributes().Apply(modifier);
}

// ---- Editing commands ----

bool TRichEdit::UserChangeAllowed() {
  if (isReadOnly()) return false;
  try {
    return PrepareChange();
  } catch (...) {
    platform::HandleApplicationException();
    return false;
  }
}

bool TRichEdit::CanUndo() const { return document()->isUndoAvailable(); }

void TRichEdit::Undo() {
  if (!CanUndo() || !UserChangeAllowed()) return;
  TBulkChange bulk(*this);
  undo();
}

void TRichEdit::CutToClipboard() {
  if (!textCursor().hasSelection() || !UserChangeAllowed()) return;
  TBulkChange bulk(*this);
  cut();
}

void TRichEdit::CopyToClipboard() { copy(); }

void TRichEdit::PasteFromClipboard() {
  if (!UserChangeAllowed()) return;
  paste();
}

QMimeData* TRichEdit::createMimeDataFromSelection() const {
  if (plainText_) {
    auto* data = new QMimeData;
    data->setText(SelText());
    return data;
  }
  QMimeData* data = QTextEdit::createMimeDataFromSelection();
  const QByteArray rtf = rtf::WriteRTF(textCursor());
  if (!rtf.isEmpty())
    for (const char* type : kRtfMimeTypes) data->setData(QString::fromLatin1(type), rtf);
  return data;
}

bool TRichEdit::canInsertFromMimeData(const QMimeData* source) const {
  for (const char* type : kRtfMimeTypes)
    if (source->hasFormat(QString::fromLatin1(type))) return true;
  return QTextEdit::canInsertFromMimeData(source);
}

void TRichEdit::insertFromMimeData(const QMimeData* source) {
  if (!source || !UserChangeAllowed()) return;
  TBulkChange bulk(*this);
  QTextCursor cursor = textCursor();
  if (plainText_) {
    if (source->hasText()) cursor.insertText(source->text());
    setTextCursor(cursor);
    return;
  }
  for (const char* type : kRtfMimeTypes) {
    const QByteArray rtf = source->data(QString::fromLatin1(type));
    if (!rtf::LooksLikeRTF(rtf)) continue;
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    rtf::InsertRTF(rtf, cursor);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
    return;
  }
  QTextEdit::insertFromMimeData(source);
}

void TRichEdit::keyPressEvent(QKeyEvent* event) {
  if (!isReadOnly() && IsChangingKey(*event) && !UserChangeAllowed()) {
    event->accept();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

void TRichEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (!isReadOnly() && !event->commitString().isEmpty() && !UserChangeAllowed()) {
    event->accept();
    return;
  }
  QTextEdit::inputMethodEvent(event);
}

// ---- Change tracking ----

void TRichEdit::DocumentContentsChange(int position, int removed, int added) {
  if (removed == 0 && added == 0) return;
  KeepShapedText(position, added);
  if (!loading_) ContentChanged();
  if (bulkDepth_ > 0) {
    changedInBulk_ = true;
    return;
  }
  FindLinksAgain();
  Notify(OnChange);
}

// Laying out a block shapes its text into glyphs, and Qt lets them go
// afterwards: every paint of the block would shape it again. The blocks a
// change touches keep them; the next layout of a block shapes it afresh in
// any case. Very long texts do without, for the memory.
void TRichEdit::KeepShapedText(int position, int added) {
  if (added == 0 || document()->characterCount() > kMaxShapedTextKept) return;
  const QTextBlock last = document()->findBlock(position + added);
  for (QTextBlock block = document()->findBlock(position); block.isValid(); block = block.next()) {
    block.layout()->setCacheEnabled(true);
    if (block == last) break;
  }
}

void TRichEdit::EndBulkChange() {
  if (--bulkDepth_ > 0) return;
  const bool changed = std::exchange(changedInBulk_, false);
  if (changed) {
    FindLinksAgain();
    Notify(OnChange);
  }
  CheckSelectionChange(changed);
}

void TRichEdit::CheckSelectionChange(bool force) {
  if (bulkDepth_ > 0) return;
  const QTextCursor cursor = textCursor();
  if (!force && cursor.anchor() == lastAnchor_ && cursor.position() == lastPosition_) return;
  lastAnchor_ = cursor.anchor();
  lastPosition_ = cursor.position();
  Notify(OnSelectionChange);
}

// ---- Links ----

void TRichEdit::FindLinksAgain() {
  links_.clear();
  QList<QTextEdit::ExtraSelection> selections;
  QTextCharFormat linkFormat;
  linkFormat.setForeground(palette().brush(QPalette::Link));
  linkFormat.setFontUnderline(true);
  // Qt skips a text-only extra selection whose area touches one drawn before
  // it in the same paragraph; lines placed at fractions of a pixel overlap by
  // a sliver, so a link right under another was left undrawn. A background,
  // though a transparent one, makes Qt draw every link on its own.
  linkFormat.setBackground(Qt::transparent);
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    const QString text = block.text();
    for (const TLinkRange& range : FindLinks(text)) {
      TDocumentLink link{block.position() + range.Start, range.Length, text.mid(range.Start, range.Length)};
      QTextEdit::ExtraSelection selection;
      selection.cursor = QTextCursor(document());
      selection.cursor.setPosition(link.Start);
      selection.cursor.setPosition(link.Start + link.Length, QTextCursor::KeepAnchor);
      selection.format = linkFormat;
      selections.append(selection);
      links_.push_back(std::move(link));
    }
  }
  setExtraSelections(selections);
}

int TRichEdit::CharacterAt(QPoint viewportPos) const {
  const QPointF documentPos(viewportPos.x() + horizontalScrollBar()->value(),
                            viewportPos.y() + verticalScrollBar()->value());
  const int position = document()->documentLayout()->hitTest(documentPos, Qt::ExactHit);
  if (position < 0) return -1;
  // The hit position lies between two characters; the point is over the one
  // on its side of the caret there.
  QTextCursor caret(document());
  caret.setPosition(position);
  const int character = viewportPos.x() < cursorRect(caret).x() ? position - 1 : position;
  const QTextBlock block = document()->findBlock(position);
  if (character < block.position() || character >= block.position() + block.length() - 1) return -1;
  return character;
}

std::optional<TDocumentLink> TRichEdit::LinkAt(QPoint viewportPos) const {
  const int character = CharacterAt(viewportPos);
  if (character < 0) return std::nullopt;
  const auto it = std::upper_bound(links_.begin(), links_.end(), character,
                                   [](int position, const TDocumentLink& link) { return position < link.Start; });
  if (it == links_.begin()) return std::nullopt;
  const TDocumentLink& link = *std::prev(it);
  if (character >= link.Start + link.Length) return std::nullopt;
  return link;
}

QRect TRichEdit::LinkRect(const TDocumentLink& link) const {
  QTextCursor cursor(document());
  cursor.setPosition(link.Start);
  const QRect first = cursorRect(cursor);
  cursor.setPosition(link.Start + link.Length);
  QRect last = cursorRect(cursor);
  if (last.top() != first.top()) {
    cursor.setPosition(link.Start);
    cursor.movePosition(QTextCursor::EndOfLine);
    last = cursorRect(cursor);
  }
  return QRect(QPoint(first.left(), first.top()), QPoint(last.left() - 1, first.bottom()));
}

void TRichEdit::ShowLinkCursor(bool onLink) {
  if (onLink == linkCursorShown_) return;
  linkCursorShown_ = onLink;
  if (onLink) {
    cursorBeforeLink_ = viewport()->cursor();
    viewport()->setCursor(Qt::PointingHandCursor);
  } else {
    viewport()->setCursor(cursorBeforeLink_);
  }
}

void TRichEdit::FollowLink(const QString& text) {
  bool useDefault = true;
  if (OnURLOpen) {
    try {
      OnURLOpen(*this, text, useDefault);
    } catch (const platform::EAbort&) {
      return;
    } catch (...) {
      platform::HandleApplicationException();
      return;
    }
  }
  if (!useDefault) return;
  try {
    if (OpenLinkByDefault(text) == TOpenLinkResult::Refused) emit LinkRefused(text);
  } catch (...) {
    platform::HandleApplicationException();
  }
}

void TRichEdit::mousePressEvent(QMouseEvent* event) {
  pressedLink_.reset();
  if (event->button() == Qt::LeftButton) pressedLink_ = LinkAt(event->position().toPoint());
  QTextEdit::mousePressEvent(event);
}

void TRichEdit::mouseMoveEvent(QMouseEvent* event) {
  QTextEdit::mouseMoveEvent(event);
  ShowLinkCursor(event->buttons() == Qt::NoButton && LinkAt(event->position().toPoint()).has_value());
}

void TRichEdit::mouseReleaseEvent(QMouseEvent* event) {
  QTextEdit::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  const std::optional<TDocumentLink> pressed = std::exchange(pressedLink_, std::nullopt);
  if (!pressed) return;
  const std::optional<TDocumentLink> released = LinkAt(event->position().toPoint());
  if (released && *released == *pressed) FollowLink(pressed->Text);
}

void TRichEdit::leaveEvent(QEvent* event) {
  ShowLinkCursor(false);
  QTextEdit::leaveEvent(event);
}

// ---- Printing ----

void TRichEdit::Print(QPrinter& printer, const QString& title) {
  TBusyCursor busy;
  printer.setDocName(title);
  printer.setPageMargins(printMargins_, QPageLayout::Inch);
  // A paginated copy fills exactly the area inside the margins; an unpaginated
  // document would get margins and page numbers of Qt's own on top.
  std::unique_ptr<QTextDocument> copy(document()->clone());
  const double pixelsPerPoint = DefaultDpi() / 72.0;
  copy->setPageSize(printer.pageLayout().paintRect(QPageLayout::Point).size() * pixelsPerPoint);
  copy->setDocumentMargin(0);
  copy->print(&printer);
}

// ---- The full-window editor ----

bool TRichEdit::ExecuteEditor() {
  TGuardedDialog<TRichEditDialog> dialog(this);
  TRichEdit& copy = dialog->Editor();
  copy.setFont(font());
  copy.SetPlainText(plainText_);
  copy.SetWordWrap(WordWrap());
  copy.SetReadOnly(isReadOnly());
  copy.LoadContent(ContentBytes());
  const std::optional<int> result = dialog.Run([this](QDialog& d) { return RunDialog ? RunDialog(d) : d.exec(); });
  // Gone with this editor while it ran: nothing is left to take the text.
  if (!result) return false;
  if (*result != QDialog::Accepted || isReadOnly()) return false;
  SetContentBytes(copy.ContentBytes());
  return true;
}

}  // namespace ui
