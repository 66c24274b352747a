/*
 * Walks the frames of a document once, turning blocks, tables, links and pictures into RTF in one
 * body buffer, and puts the header in front only afterwards. Fonts, colours and lists get their
 * numbers the first time the body uses them, and the header tables are printed from those
 * registries, so the body has to be finished first. Character formatting is written in full before
 * each run, so a run never depends on what the one before left set. A link may span several runs;
 * shared state tracks its open groups, and the end of the block closes them.
 */
#include "rtf_writer.h"

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <vector>

#include "rtf_codepage.h"
#include "rtf_document_builder.h"

namespace rtf {

namespace {

// The writer stays inside the ranges the reader accepts, so what it writes
// reads back unchanged.
constexpr int kMaxIndentTwips = 31680;
// A column without a width of its own gets this divided by the number of columns, so 3120 in a
// table of three. Percentage widths are taken of it as well: 25 % gives 2340.
constexpr int kDefaultTableWidthTwips = 9360;  // 6.5 inches

// The clamp comes before the cast because converting a double outside the range of int is
// undefined. NaN and infinities give 0.
int ToTwips(double Pixels, int Low, int High) {
  const double Twips = std::round(Pixels * kTwipsPerPixel);
  if (!std::isfinite(Twips)) return 0;
  return static_cast<int>(std::clamp(Twips, static_cast<double>(Low), static_cast<double>(High)));
}

QByteArray Number(qint64 Value) { return QByteArray::number(Value); }

// The formatting of a run after the default font has been applied. HalfPoints is in the unit of
// \fs, so 24 is 12 points. An invalid colour means that none is set and no colour word is written.
struct TEffectiveCharFormat {
  QString Family;
  int HalfPoints = 24;
  bool Bold = false;
  bool Italic = false;
  QTextCharFormat::UnderlineStyle Underline = QTextCharFormat::NoUnderline;
  bool Strike = false;
  QColor Foreground;
  QColor Background;
  QTextCharFormat::VerticalAlignment Vertical = QTextCharFormat::AlignNormal;
};

// Properties the run leaves unset come from the document's default font. They have to be spelled
// out, because \plain in the output resets the reader to its own defaults, not to those of the
// document.
TEffectiveCharFormat EffectiveFormatOf(const QTextCharFormat& Format, const QFont& DefaultFont) {
  TEffectiveCharFormat Effective;
  const QFont Font = Format.font().resolve(DefaultFont);
  Effective.Family = Font.families().isEmpty() ? Font.family() : Font.families().first();
  double Points = Font.pointSizeF();
  // A font sized in pixels reports no positive point size. At 96 pixels to the inch, 16 pixels
  // make 12 points and are written as \fs24.
  if (Points <= 0 && Font.pixelSize() > 0) Points = Font.pixelSize() * 0.75;
  if (Points <= 0) Points = 12;
  Effective.HalfPoints = static_cast<int>(std::clamp(std::round(Points * 2), 2.0, 3276.0));
  // RTF knows only bold or not, so weights from DemiBold up become \b and Medium is written as
  // normal.
  Effective.Bold = Font.weight() >= QFont::DemiBold;
  Effective.Italic = Font.italic();
  Effective.Underline = Format.underlineStyle();
  // An underline can be set on the font alone, without a style in the format; a style in the
  // format wins.
  if (Effective.Underline == QTextCharFormat::NoUnderline && Font.underline())
    Effective.Underline = QTextCharFormat::SingleUnderline;
  Effective.Strike = Font.strikeOut();
  // A brush of style NoBrush counts as no colour, although the property is present.
  if (Format.hasProperty(QTextFormat::ForegroundBrush) && Format.foreground().style() != Qt::NoBrush)
    Effective.Foreground = Format.foreground().color();
  if (Format.hasProperty(QTextFormat::BackgroundBrush) && Format.background().style() != Qt::NoBrush)
    Effective.Background = Format.background().color();
  Effective.Vertical = Format.verticalAlignment();
  return Effective;
}

const char* UnderlineWord(QTextCharFormat::UnderlineStyle Style) {
  switch (Style) {
    case QTextCharFormat::NoUnderline: return nullptr;
    case QTextCharFormat::DashUnderline: return "\\uldash";
    case QTextCharFormat::DotLine: return "\\uld";
    case QTextCharFormat::DashDotLine: return "\\uldashd";
    case QTextCharFormat::DashDotDotLine: return "\\uldashdd";
    case QTextCharFormat::WaveUnderline:
    case QTextCharFormat::SpellCheckUnderline: return "\\ulwave";
    default: return "\\ul";
  }
}

bool IsBulletStyle(QTextListFormat::Style Style) {
  return Style == QTextListFormat::ListDisc || Style == QTextListFormat::ListCircle ||
         Style == QTextListFormat::ListSquare;
}

// The character a bullet list shows; the same in \listtext, \leveltext and \pntxtb.
QChar BulletOf(QTextListFormat::Style Style) {
  switch (Style) {
    case QTextListFormat::ListCircle: return u'o';
    case QTextListFormat::ListSquare: return QChar(0x25AA);
    default: return QChar(0x2022);
  }
}

// The values \levelnfc takes. 23 stands for a bullet, which the three bullet styles reach through
// the default.
int LevelNumberFormatOf(QTextListFormat::Style Style) {
  switch (Style) {
    case QTextListFormat::ListDecimal: return 0;
    case QTextListFormat::ListUpperRoman: return 1;
    case QTextListFormat::ListLowerRoman: return 2;
    case QTextListFormat::ListUpperAlpha: return 3;
    case QTextListFormat::ListLowerAlpha: return 4;
    default: return 23;
  }
}

// The counterpart of LevelNumberFormatOf for \pn groups. Bullets never get here, as WriteListMarks
// handles them itself.
const char* NumberingWordOf(QTextListFormat::Style Style) {
  switch (Style) {
    case QTextListFormat::ListUpperRoman: return "\\pnucrm";
    case QTextListFormat::ListLowerRoman: return "\\pnlcrm";
    case QTextListFormat::ListUpperAlpha: return "\\pnucltr";
    case QTextListFormat::ListLowerAlpha: return "\\pnlcltr";
    default: return "\\pndec";
  }
}

// Qt counts list indents from 1, RTF has levels 0 to 8: indent 3 gives level 2, and an indent of
// 12 is held at 8.
int ListLevelOf(const QTextList& List) { return std::clamp(List.format().indent() - 1, 0, 8); }

// Good for a single Write(): the body and the registries are never cleared, so a second call would
// append the content again. Both documents are held by reference and must outlive the writer.
class TRTFWriter {
 public:
  TRTFWriter(const QTextDocument& Content, const QTextDocument& Resources)
      : Content_(Content), Resources_(Resources), CodePage_(TCodePage::ForNumber(kDefaultCodePage)) {
    // Registers the default family before any run can, so that it gets index 0, the font \deff0
    // names.
    FontIndex(EffectiveDefaultFamily());
  }

  QByteArray Write();

 private:
  QString EffectiveDefaultFamily() const {
    const QFont Font = Content_.defaultFont();
    return Font.families().isEmpty() ? Font.family() : Font.families().first();
  }
  int FontIndex(const QString& Family);
  int ColorIndex(const QColor& Color);
  int ListNumber(QTextList* List);

  void WriteFrameContent(const QTextFrame& Frame);
  void WriteTable(const QTextTable& Table);
  void CollectBlocks(const QTextFrame& Frame, std::vector<QTextBlock>& Blocks) const;
  void WriteBlock(const QTextBlock& Block, bool InTable);
  void WriteListMarks(QTextList& List);
  void WriteRun(const QString& Text, const QTextCharFormat& Format);
  void WriteCharFormat(const QTextCharFormat& Format);
  void WriteImage(const QTextImageFormat& Format);
  void OpenLink(const QString& Href);
  void CloseLink();
  void WriteText(QByteArray& Out, const QString& Text) const;
  QByteArray ListTables() const;

  // The document that is walked; Resources_ is where its pictures are looked up. They differ when
  // a selection is written.
  const QTextDocument& Content_;
  const QTextDocument& Resources_;
  TCodePage CodePage_;
  QByteArray Body_;
  // The position in this list is the \f number. Entries are only appended, since numbers already
  // written into the body must stay valid.
  QStringList Fonts_;
  QHash<QString, int> FontIndexByFamily_;
  std::vector<QRgb> Colors_;
  QHash<QRgb, int> ColorIndexByRgb_;
  std::vector<QTextList*> Lists_;
  // Keyed by the list object, not its style, so two lists that look alike keep separate numbers
  // and count separately.
  QHash<QTextList*, int> ListNumberByList_;
  // True while the groups opened by OpenLink wait for their closing braces. OpenHref_ then holds
  // the href as the document gives it, for comparison with the next fragment.
  bool LinkOpen_ = false;
  QString OpenHref_;
};

QByteArray TRTFWriter::Write() {
  // Has to come before the header: this call fills Fonts_, Colors_ and Lists_, which the lines
  // below print.
  WriteFrameContent(*Content_.rootFrame());

  QByteArray Out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033";
  Out += "{\\fonttbl";
  for (int I = 0; I < Fonts_.size(); ++I) {
    Out += "{\\f" + Number(I) + "\\fnil\\fcharset0 ";
    QString Name = Fonts_[I];
    // A semicolon ends an entry of the font table, so one inside a name would cut the name short.
    Name.replace(u';', u' ');
    WriteText(Out, Name);
    Out += ";}";
  }
  Out += "}";
  // The lone semicolon is the empty entry 0, the automatic colour; the registered colours follow
  // from 1.
  Out += "{\\colortbl;";
  for (QRgb Rgb : Colors_)
    Out += "\\red" + Number(qRed(Rgb)) + "\\green" + Number(qGreen(Rgb)) + "\\blue" + Number(qBlue(Rgb)) + ";";
  Out += "}\r\n";
  Out += ListTables();
  Out += "{\\*\\generator Orba Quillon;}\\viewkind4\\uc1\r\n";
  Out += Body_;
  Out += "}\r\n";
  return Out;
}

int TRTFWriter::FontIndex(const QString& Family) {
  const auto It = FontIndexByFamily_.constFind(Family);
  if (It != FontIndexByFamily_.constEnd()) return *It;
  Fonts_.append(Family);
  FontIndexByFamily_.insert(Family, static_cast<int>(Fonts_.size()) - 1);
  return static_cast<int>(Fonts_.size()) - 1;
}

// Alpha is dropped, so colours that differ only in transparency share one entry.
int TRTFWriter::ColorIndex(const QColor& Color) {
  const QRgb Rgb = Color.rgb();
  const auto It = ColorIndexByRgb_.constFind(Rgb);
  if (It != ColorIndexByRgb_.constEnd()) return *It;
  Colors_.push_back(Rgb);
  const int Index = static_cast<int>(Colors_.size());  // entry 0 is "auto"
  ColorIndexByRgb_.insert(Rgb, Index);
  return Index;
}

// Numbers start at 1 in order of first use. The same number serves as \ls in the body and as
// \listid in the header, so ListTables must go through Lists_ in this order.
int TRTFWriter::ListNumber(QTextList* List) {
  const auto It = ListNumberByList_.constFind(List);
  if (It != ListNumberByList_.constEnd()) return *It;
  Lists_.push_back(List);
  const int Number = static_cast<int>(Lists_.size());
  ListNumberByList_.insert(List, Number);
  return Number;
}

// Frames other than tables are flattened: their blocks are written in place, as if they belonged
// to the parent.
void TRTFWriter::WriteFrameContent(const QTextFrame& Frame) {
  for (QTextFrame::iterator It = Frame.begin(); !It.atEnd(); ++It) {
    if (const QTextFrame* Child = It.currentFrame()) {
      if (const auto* Table = qobject_cast<const QTextTable*>(Child))
        WriteTable(*Table);
      else
        WriteFrameContent(*Child);
    } else {
      WriteBlock(It.currentBlock(), false);
      // WriteBlock leaves the paragraph open, because here \par ends it, while in a table \cell
      // may do so.
      Body_ += "\\par\r\n";
    }
  }
}

// Flattens whatever is nested in a cell, tables included, into one list of blocks in document
// order. The text survives, the inner rows and columns do not.
void TRTFWriter::CollectBlocks(const QTextFrame& Frame, std::vector<QTextBlock>& Blocks) const {
  for (QTextFrame::iterator It = Frame.begin(); !It.atEnd(); ++It) {
    if (const QTextFrame* Child = It.currentFrame())
      CollectBlocks(*Child, Blocks);
    else if (It.currentBlock().isValid())
      Blocks.push_back(It.currentBlock());
  }
}

// \cellx takes the right edge of a cell, not its width, so the widths are summed up: three columns
// without constraints give 3120, 6240 and 9360. Columns beyond kMaxTableColumns are not written.
void TRTFWriter::WriteTable(const QTextTable& Table) {
  const int Columns = std::min(Table.columns(), kMaxTableColumns);
  const QTextTableFormat Format = Table.format();
  const QList<QTextLength> Constraints = Format.columnWidthConstraints();
  std::vector<int> Boundaries;
  int Right = 0;
  for (int C = 0; C < Columns; ++C) {
    int Width = kDefaultTableWidthTwips / std::max(Columns, 1);
    // The list of constraints can be shorter than the number of columns; the rest, and columns of
    // variable length, keep the even share.
    if (C < Constraints.size()) {
      const QTextLength& Length = Constraints[C];
      if (Length.type() == QTextLength::FixedLength)
        Width = ToTwips(Length.rawValue(), 0, kMaxIndentTwips);
      else if (Length.type() == QTextLength::PercentageLength)
        Width =
            static_cast<int>(std::lround(kDefaultTableWidthTwips * std::clamp(Length.rawValue(), 0.0, 100.0) / 100.0));
    }
    // The sum is capped at 126720 twips, so columns past that point share the same right edge.
    Right = std::min(Right + Width, 4 * kMaxIndentTwips);
    Boundaries.push_back(Right);
  }
  for (int R = 0; R < Table.rows(); ++R) {
    CloseLink();
    // Each row repeats all its cell edges, since \trowd resets the row definition.
    Body_ += "\\trowd\\trgaph108";
    for (int Boundary : Boundaries) Body_ += "\\cellx" + Number(Boundary);
    Body_ += "\r\n";
    for (int C = 0; C < Columns; ++C) {
      const QTextTableCell Cell = Table.cellAt(R, C);
      std::vector<QTextBlock> Blocks;
      // A cell that a span covers is written empty: spans are not kept.
      if (Cell.row() == R && Cell.column() == C) {
        for (QTextFrame::iterator It = Cell.begin(); !It.atEnd(); ++It) {
          if (const QTextFrame* Child = It.currentFrame())
            CollectBlocks(*Child, Blocks);
          else if (It.currentBlock().isValid())
            Blocks.push_back(It.currentBlock());
        }
      }
      // Even an empty cell needs a paragraph marked \intbl, or its \cell would not belong to the
      // table.
      if (Blocks.empty()) Body_ += "\\pard\\intbl";
      for (std::size_t I = 0; I < Blocks.size(); ++I) {
        WriteBlock(Blocks[I], true);
        // Only between blocks: \cell itself ends the last paragraph, and a \par before it would
        // add an empty line to the cell.
        if (I + 1 < Blocks.size()) Body_ += "\\par\r\n";
      }
      Body_ += "\\cell\r\n";
    }
    Body_ += "\\row\r\n";
  }
}

// Writes one paragraph without its end mark: the list marker as text, then the paragraph
// properties, then the runs. The caller adds \par or \cell.
void TRTFWriter::WriteBlock(const QTextBlock& Block, bool InTable) {
  const QTextBlockFormat Format = Block.blockFormat();
  QTextList* List = Block.textList();
  if (List) {
    // For readers that know neither list form: the marker as text.
    QTextCharFormat MarkFormat = Block.charFormat();
    // The \pard and the character format stay inside this group, so they don't leak into the
    // paragraph that follows.
    Body_ += "{\\listtext\\pard";
    WriteCharFormat(MarkFormat);
    const QString Marker =
        IsBulletStyle(List->format().style()) ? QString(BulletOf(List->format().style())) : List->itemText(Block);
    WriteText(Body_, Marker);
    Body_ += "\\tab}";
  }
  // Clears what the previous paragraph set. That is why left alignment and zero margins below need
  // no word.
  Body_ += "\\pard";
  if (InTable) Body_ += "\\intbl";
  // AlignAbsolute is masked out so that an absolute right alignment still matches AlignRight.
  switch (Format.alignment() & Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute) {
    case Qt::AlignHCenter: Body_ += "\\qc"; break;
    case Qt::AlignRight: Body_ += "\\qr"; break;
    case Qt::AlignJustify: Body_ += "\\qj"; break;
    default: break;
  }
  int LeftTwips = ToTwips(Format.leftMargin(), -kMaxIndentTwips, kMaxIndentTwips);
  // A list item is moved in by one step per level, counting from 1, on top of its own margin. With
  // no margin this equals the \li that ListTables gives the same level. A negative margin counts
  // as 0 here.
  if (List)
    LeftTwips = std::min(std::max(LeftTwips, 0) + (ListLevelOf(*List) + 1) * kListIndentStepTwips, kMaxIndentTwips);
  const int RightTwips = ToTwips(Format.rightMargin(), -kMaxIndentTwips, kMaxIndentTwips);
  const int FirstTwips = ToTwips(Format.textIndent(), -kMaxIndentTwips, kMaxIndentTwips);
  const int BeforeTwips = ToTwips(Format.topMargin(), 0, kMaxIndentTwips);
  const int AfterTwips = ToTwips(Format.bottomMargin(), 0, kMaxIndentTwips);
  if (LeftTwips) Body_ += "\\li" + Number(LeftTwips);
  if (RightTwips) Body_ += "\\ri" + Number(RightTwips);
  if (FirstTwips) Body_ += "\\fi" + Number(FirstTwips);
  if (BeforeTwips) Body_ += "\\sb" + Number(BeforeTwips);
  if (AfterTwips) Body_ += "\\sa" + Number(AfterTwips);
  if (List) WriteListMarks(*List);

  for (QTextBlock::iterator It = Block.begin(); !It.atEnd(); ++It) {
    const QTextFragment Fragment = It.fragment();
    if (!Fragment.isValid()) continue;
    const QTextCharFormat CharFormat = Fragment.charFormat();
    if (CharFormat.isAnchor() && !CharFormat.anchorHref().isEmpty()) {
      // Neighbouring fragments with the same href stay in one field, so a link with one bold word
      // in it remains a single link.
      if (!LinkOpen_ || OpenHref_ != CharFormat.anchorHref()) {
        CloseLink();
        OpenLink(CharFormat.anchorHref());
      }
    } else {
      CloseLink();
    }
    if (CharFormat.isImageFormat()) {
      // Qt can join equal pictures that stand side by side into one fragment with one placeholder
      // character for each, so every character yields a picture.
      for (qsizetype I = 0; I < Fragment.text().size(); ++I) {
        WriteCharFormat(CharFormat);
        WriteImage(CharFormat.toImageFormat());
      }
    } else {
      WriteRun(Fragment.text(), CharFormat);
    }
  }
  // The groups of a link must be closed before the caller writes \par or \cell, otherwise the
  // field would run on into the next paragraph or cell.
  CloseLink();
}

// Asking for the list's number here also registers it, which is what makes ListTables write a
// definition for this \ls.
void TRTFWriter::WriteListMarks(QTextList& List) {
  const QTextListFormat::Style Style = List.format().style();
  Body_ += "\\ls" + Number(ListNumber(&List)) + "\\ilvl" + Number(ListLevelOf(List));
  // For readers that know only paragraph numbering.
  if (IsBulletStyle(Style)) {
    Body_ += "{\\*\\pn\\pnlvlblt\\pnindent0{\\pntxtb ";
    WriteText(Body_, QString(BulletOf(Style)));
    Body_ += "}}";
  } else {
    Body_ += "{\\*\\pn\\pnlvlbody";
    Body_ += NumberingWordOf(Style);
    // \pntxta holds the text after the number, so items show as "1." and so on, like the level
    // text in ListTables.
    Body_ += "\\pnstart1\\pnindent0{\\pntxta .}}";
  }
}

// Called after the body, when Lists_ is complete. A document without lists gets no tables at all.
QByteArray TRTFWriter::ListTables() const {
  if (Lists_.empty()) return {};
  QByteArray Out = "{\\*\\listtable";
  for (std::size_t I = 0; I < Lists_.size(); ++I) {
    const QTextListFormat::Style Style = Lists_[I]->format().style();
    const QByteArray Nfc = Number(LevelNumberFormatOf(Style));
    Out += "{\\list\\listtemplateid" + Number(static_cast<qint64>(I) + 1) + "\\listsimple0";
    // \listsimple0 promises nine levels. All of them carry the list's one style, so whichever
    // \ilvl the body uses finds a matching definition.
    for (int Level = 0; Level < 9; ++Level) {
      Out +=
          "{\\listlevel\\levelnfc" + Nfc + "\\levelnfcn" + Nfc + "\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat1";
      if (IsBulletStyle(Style)) {
        // The first byte of \leveltext is its length: here one character, the bullet, and no
        // number to fill in.
        Out += "{\\leveltext\\'01";
        WriteText(Out, QString(BulletOf(Style)));
        Out += ";}{\\levelnumbers;}";
      } else {
        // Two characters: a placeholder holding the level index, then the dot. Level 2 gives
        // \'02\'02. and \levelnumbers says that the placeholder is at position 1.
        Out +=
            "{\\leveltext\\'02\\'" + QByteArray::number(Level, 16).rightJustified(2, '0') + ".;}{\\levelnumbers\\'01;}";
      }
      Out += "\\fi-360\\li" + Number((Level + 1) * kListIndentStepTwips) + "}";
    }
    Out += "\\listid" + Number(static_cast<qint64>(I) + 1) + "}";
  }
  Out += "}\r\n{\\*\\listoverridetable";
  // \ls refers to an override, not to the list itself, so each list gets one that changes nothing
  // and has the same number.
  for (std::size_t I = 0; I < Lists_.size(); ++I)
    Out += "{\\listoverride\\listid" + Number(static_cast<qint64>(I) + 1) + "\\listoverridecount0\\ls" +
           Number(static_cast<qint64>(I) + 1) + "}";
  Out += "}\r\n";
  return Out;
}

// Starts with \plain, so only attributes that are on need a word. Looking up the family and
// colours also registers them for the header.
void TRTFWriter::WriteCharFormat(const QTextCharFormat& Format) {
  const TEffectiveCharFormat Effective = EffectiveFormatOf(Format, Content_.defaultFont());
  Body_ += "\\plain\\f" + Number(FontIndex(Effective.Family)) + "\\fs" + Number(Effective.HalfPoints);
  if (Effective.Bold) Body_ += "\\b";
  if (Effective.Italic) Body_ += "\\i";
  if (const char* Underline = UnderlineWord(Effective.Underline)) Body_ += Underline;
  if (Effective.Strike) Body_ += "\\strike";
  if (Effective.Foreground.isValid()) Body_ += "\\cf" + Number(ColorIndex(Effective.Foreground));
  if (Effective.Background.isValid()) Body_ += "\\highlight" + Number(ColorIndex(Effective.Background));
  if (Effective.Vertical == QTextCharFormat::AlignSubScript) Body_ += "\\sub";
  if (Effective.Vertical == QTextCharFormat::AlignSuperScript) Body_ += "\\super";
  // The space ends the last control word and is not part of the text. Without it, a run "12" after
  // \fs24 would be read as \fs2412.
  Body_ += ' ';
}

void TRTFWriter::WriteRun(const QString& Text, const QTextCharFormat& Format) {
  WriteCharFormat(Format);
  WriteText(Body_, Text);
}

// Takes its target as a parameter because the header tables need the same escaping as the body.
void TRTFWriter::WriteText(QByteArray& Out, const QString& Text) const {
  for (const QChar Ch : Text) {
    const char16_t U = Ch.unicode();
    switch (U) {
      case u'\\': Out += "\\\\"; continue;
      case u'{': Out += "\\{"; continue;
      case u'}': Out += "\\}"; continue;
      case u'\t': Out += "\\tab "; continue;
      // U+2028 is how Qt stores a line break inside a paragraph.
      case 0x2028: Out += "\\line "; continue;
      case 0x00A0: Out += "\\~"; continue;
      case 0x00AD: Out += "\\-"; continue;
      case 0x2011: Out += "\\_"; continue;
      default: break;
    }
    // Other control characters, line feeds among them, are dropped; tab has been handled above.
    if (U < 0x20 || U == 0x7F) continue;
    if (U < 0x7F) {
      Out += static_cast<char>(U);
      continue;
    }
    if (const auto Byte = CodePage_.Encode(Ch)) {
      Out += "\\'" + QByteArray::number(*Byte, 16).rightJustified(2, '0');
      continue;
    }
    Out += "\\u" + Number(static_cast<qint16>(U)) + "?";
  }
}

// Looks the picture up in Resources_, accepts it as an image, a pixmap or encoded bytes, and
// writes it as PNG whatever it was before.
void TRTFWriter::WriteImage(const QTextImageFormat& Format) {
  const QVariant Resource = Resources_.resource(QTextDocument::ImageResource, QUrl(Format.name()));
  QImage Image;
  if (Resource.typeId() == QMetaType::QImage)
    Image = Resource.value<QImage>();
  else if (Resource.typeId() == QMetaType::QPixmap)
    Image = Resource.value<QPixmap>().toImage();
  else if (Resource.typeId() == QMetaType::QByteArray)
    Image.loadFromData(Resource.toByteArray());
  if (Image.isNull()) {
    // A picture the document cannot show keeps its place and size.
    Image = QImage(1, 1, QImage::Format_ARGB32);
    Image.fill(Qt::transparent);
  }
  double Width = Format.width() > 0 ? Format.width() : 0;
  double Height = Format.height() > 0 ? Format.height() : 0;
  // A missing side follows from the proportions of the image: 200 by 100 pixels with a width of 50
  // gets a height of 25. With neither side set, the pixel size is used.
  if (Width <= 0 && Height <= 0) {
    Width = Image.width();
    Height = Image.height();
  } else if (Width <= 0) {
    Width = Height * Image.width() / std::max(Image.height(), 1);
  } else if (Height <= 0) {
    Height = Width * Image.height() / std::max(Image.width(), 1);
  }
  QByteArray Png;
  QBuffer Buffer(&Png);
  Buffer.open(QIODevice::WriteOnly);
  Image.save(&Buffer, "PNG");
  // \picw and \pich give the size in pixels, the goal words the size to show in twips, kept at 1
  // or more for a tiny picture.
  Body_ += "{\\pict\\pngblip\\picw" + Number(Image.width()) + "\\pich" + Number(Image.height()) + "\\picwgoal" +
           Number(ToTwips(Width, 1, 4 * kMaxIndentTwips)) + "\\pichgoal" +
           Number(ToTwips(Height, 1, 4 * kMaxIndentTwips)) + "\r\n";
  const QByteArray Hex = Png.toHex();
  // 128 hex digits, or 64 bytes, to a line; readers skip the line breaks between them.
  for (qsizetype I = 0; I < Hex.size(); I += 128) {
    Body_ += Hex.mid(I, 128);
    Body_ += "\r\n";
  }
  Body_ += "}";
}

void TRTFWriter::OpenLink(const QString& Href) {
  // A quote would end the address early, as the HYPERLINK argument is itself quoted.
  QString Target = Href;
  Target.replace(u'"', QLatin1String("%22"));
  // The instruction without a group of its own: the form every reader takes.
  Body_ += "{\\field{\\*\\fldinst HYPERLINK \"";
  WriteText(Body_, Target);
  // Leaves three groups open: the field, its result and an inner one for the runs. CloseLink
  // writes exactly these three braces.
  Body_ += "\"}{\\fldrslt{";
  LinkOpen_ = true;
  OpenHref_ = Href;
}

// Does nothing when no link is open, so callers need not check first.
void TRTFWriter::CloseLink() {
  if (!LinkOpen_) return;
  Body_ += "}}}";
  LinkOpen_ = false;
  OpenHref_.clear();
}

}  // namespace

QByteArray WriteRTF(const QTextDocument& Document) { return TRTFWriter(Document, Document).Write(); }

QByteArray WriteRTF(const QTextCursor& Selection) {
  // A null cursor has no document to take the font and the pictures from.
  if (Selection.isNull()) throw ERTFError("RTF: the cursor has no document to write");
  QTextDocument Copy;
  // Unset run properties resolve against the default font of the document being walked, so the
  // copy needs the font of the source or the text would change its look.
  Copy.setDefaultFont(Selection.document()->defaultFont());
  // Without a selection the copy keeps its single empty block, and the result is a valid RTF with
  // one empty paragraph.
  if (Selection.hasSelection()) QTextCursor(&Copy).insertFragment(Selection.selection());
  // Pictures are looked up in the source document, so writing does not depend on the copy having
  // them.
  return TRTFWriter(Copy, *Selection.document()).Write();
}

}  // namespace rtf
