/*
 * Turns a QTextDocument into lines of text that tests can compare, and finds formats, blocks and
 * fixture files for them. A description starts at the root frame and goes down through child
 * frames, tables and cells to blocks and their text fragments, all appended to one stream. Lengths
 * are rounded to twips and font sizes to half points, the units RTF uses. Text or fixtures that
 * cannot be found add a test failure and give an empty result. Tests that need Qt's GUI classes
 * call EnsureGuiApplication first; the application it creates is shared by the whole program.
 */
#include "rtf_test_support.h"

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

namespace rtf_test {

namespace {

// The application lives from the first test that needs it to the end of the
// program's tests; a global environment tears it down before static
// destructors run.
class TGuiEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { Application().reset(); }
  // A static inside a function is built on first use, so it does not depend on the order in which
  // globals are initialised. It is null until EnsureGuiApplication fills it, and again after
  // TearDown.
  static std::unique_ptr<QGuiApplication>& Application() {
    static std::unique_ptr<QGuiApplication> Instance;
    return Instance;
  }
};

::testing::Environment* const kGuiEnvironment = ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

std::string Utf8(const QString& Text) { return Text.toStdString(); }

long Twips(double Pixels) { return std::lround(Pixels * 15.0); }

const char* ListStyleName(QTextListFormat::Style Style) {
  switch (Style) {
    case QTextListFormat::ListDisc: return "disc";
    case QTextListFormat::ListCircle: return "circle";
    case QTextListFormat::ListSquare: return "square";
    case QTextListFormat::ListDecimal: return "decimal";
    case QTextListFormat::ListLowerAlpha: return "lower-alpha";
    case QTextListFormat::ListUpperAlpha: return "upper-alpha";
    case QTextListFormat::ListLowerRoman: return "lower-roman";
    case QTextListFormat::ListUpperRoman: return "upper-roman";
    // Styles not listed share this name, so descriptions cannot tell them apart.
    default: return "other";
  }
}

const char* AlignmentName(Qt::Alignment Alignment) {
  // Drops the vertical flags and AlignAbsolute first, so AlignRight combined with AlignVCenter
  // still gives "right". No horizontal flag at all counts as left.
  switch (Alignment & Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute) {
    case Qt::AlignHCenter: return "center";
    case Qt::AlignRight: return "right";
    case Qt::AlignJustify: return "justify";
    default: return "left";
  }
}

// Set tells whether the format has the property at all. An unset brush and an explicit NoBrush
// both print "-"; QColor(200, 10, 20) prints #c80a14, without its alpha.
std::string ColorName(const QBrush& Brush, bool Set) {
  if (!Set || Brush.style() == Qt::NoBrush) return "-";
  return Utf8(Brush.color().name());
}

std::string CharFormatText(const QTextDocument& Document, const QTextCharFormat& Char) {
  std::ostringstream Out;
  // Fills whatever the format leaves open from the document's default font, so naming the default
  // family explicitly or not naming one reads the same.
  const QFont Font = Char.font().resolve(Document.defaultFont());
  // Only the first family counts. The size is in half points, so 10.5 points print as 21, and
  // weights from DemiBold upwards all print as bold.
  Out << "{" << Utf8(Font.families().isEmpty() ? Font.family() : Font.families().first()) << ","
      << std::lround(Font.pointSizeF() * 2) << (Font.weight() >= QFont::DemiBold ? ",b" : "")
      << (Font.italic() ? ",i" : "") << (Font.strikeOut() ? ",s" : "");
  // Prints the number of the style, so a wavy line and a single one differ; a plain underline
  // gives ",u1".
  if (Char.underlineStyle() != QTextCharFormat::NoUnderline) Out << ",u" << int(Char.underlineStyle());
  Out << ",fg=" << ColorName(Char.foreground(), Char.hasProperty(QTextFormat::ForegroundBrush))
      << ",bg=" << ColorName(Char.background(), Char.hasProperty(QTextFormat::BackgroundBrush));
  if (Char.verticalAlignment() != QTextCharFormat::AlignNormal) Out << ",va=" << int(Char.verticalAlignment());
  if (Char.isAnchor()) Out << ",href=" << Utf8(Char.anchorHref());
  if (Char.isImageFormat()) {
    const QTextImageFormat Image = Char.toImageFormat();
    // An image shown at 50 by 30 pixels prints as "image 750x450".
    Out << ",image " << Twips(Image.width()) << "x" << Twips(Image.height());
  }
  Out << "}";
  return Out.str();
}

// A left margin of 48, right margin of 24 and text indent of -16 give "[left l=720 r=360 fi=-240
// sb=0 sa=0]".
std::string BlockFormatText(const QTextBlock& Block) {
  std::ostringstream Out;
  const QTextBlockFormat Format = Block.blockFormat();
  Out << "[" << AlignmentName(Format.alignment()) << " l=" << Twips(Format.leftMargin())
      << " r=" << Twips(Format.rightMargin()) << " fi=" << Twips(Format.textIndent())
      << " sb=" << Twips(Format.topMargin()) << " sa=" << Twips(Format.bottomMargin());
  // textList is null for a block outside a list. Style and indent are printed, as in
  // "list=decimal/3", but not the item's number.
  if (const QTextList* List = Block.textList())
    Out << " list=" << ListStyleName(List->format().style()) << "/" << List->format().indent();
  Out << "]";
  return Out.str();
}

// Writes one line per block, with Where telling its place. An empty block still gets a line, so a
// lost or added empty paragraph is noticed.
void DescribeBlock(std::ostringstream& Out, const QTextDocument& Document, const QTextBlock& Block,
                   const std::string& Where) {
  Out << Where << " " << BlockFormatText(Block);
  for (QTextBlock::iterator It = Block.begin(); !It.atEnd(); ++It) {
    const QTextFragment Fragment = It.fragment();
    Out << " " << CharFormatText(Document, Fragment.charFormat()) << "'" << Utf8(Fragment.text()) << "'";
  }
  Out << "\n";
}

void DescribeFrame(std::ostringstream& Out, const QTextDocument& Document, const QTextFrame& Frame,
                   const std::string& Where) {
  for (QTextFrame::iterator It = Frame.begin(); !It.atEnd(); ++It) {
    // The iterator stands on either a child frame or a block; currentFrame is null for a block.
    if (const QTextFrame* Child = It.currentFrame()) {
      // A table is a frame too, so it is recognised here before the general case below.
      if (const auto* Table = qobject_cast<const QTextTable*>(Child)) {
        Out << Where << " table " << Table->rows() << "x" << Table->columns() << "\n";
        for (int R = 0; R < Table->rows(); ++R)
          for (int C = 0; C < Table->columns(); ++C) {
            // A merged cell is returned for every grid position it covers, so its contents are
            // listed once for each of them.
            const QTextTableCell Cell = Table->cellAt(R, C);
            for (QTextFrame::iterator CellIt = Cell.begin(); !CellIt.atEnd(); ++CellIt)
              if (CellIt.currentBlock().isValid())
                DescribeBlock(Out, Document, CellIt.currentBlock(),
                              Where + " cell " + std::to_string(R) + "," + std::to_string(C));
          }
      } else {
        // Each level adds " frame" to the path, so the nesting depth is part of the comparison.
        DescribeFrame(Out, Document, *Child, Where + " frame");
      }
    } else {
      DescribeBlock(Out, Document, It.currentBlock(), Where);
    }
  }
}

}  // namespace

void EnsureGuiApplication() {
  (void)kGuiEnvironment;
  auto& Application = TGuiEnvironment::Application();
  // Qt allows one application object at a time. If another part of the program has made one, it is
  // used and its ownership stays there.
  if (Application || QGuiApplication::instance()) return;
  // Must precede the constructor, which reads the variable. A platform already chosen in the
  // environment wins; otherwise no display is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps referring to argc and argv for as long as it lives, so they are static
  // and not locals.
  static int Argc = 1;
  static char Name[] = "rtf_tests";
  static char* Argv[] = {Name, nullptr};
  Application = std::make_unique<QGuiApplication>(Argc, Argv);
}

QByteArray ReadFixture(const std::string& Name) {
  QFile File(QString::fromStdString(std::string(RTF_TEST_DATA_DIR) + "/" + Name));
  if (!File.open(QIODevice::ReadOnly)) {
    // Records a failure without ending the test, so the caller carries on with an empty array.
    ADD_FAILURE() << "missing fixture " << Name;
    return {};
  }
  return File.readAll();
}

std::string DescribeDocument(const QTextDocument& Document) {
  std::ostringstream Out;
  DescribeFrame(Out, Document, *Document.rootFrame(), "root");
  return Out.str();
}

std::string DescribeCharFormat(const QTextDocument& Document, const QTextCharFormat& Format) {
  return CharFormatText(Document, Format);
}

// Uses the first match, ignoring case as find does by default. If the match spans several formats,
// the one at its first character is returned.
QTextCharFormat FormatOfText(const QTextDocument& Document, const QString& Text) {
  const QTextCursor Found = Document.find(Text);
  if (Found.isNull()) {
    ADD_FAILURE() << "text not found: " << Utf8(Text);
    return {};
  }
  const QTextBlock Block = Found.block();
  for (QTextBlock::iterator It = Block.begin(); !It.atEnd(); ++It)
    if (It.fragment().contains(Found.selectionStart())) return It.fragment().charFormat();
  return {};
}

// The returned block is a handle into Document, so it must not be used after the document is gone.
QTextBlock BlockOfText(const QTextDocument& Document, const QString& Text) {
  const QTextCursor Found = Document.find(Text);
  if (Found.isNull()) {
    ADD_FAILURE() << "text not found: " << Utf8(Text);
    return {};
  }
  return Found.block();
}

std::string DescribeBlockFormat(const QTextBlock& Block) { return BlockFormatText(Block); }

// Goes through the blocks in document order, those in table cells included, and ends each with a
// newline, so an empty document gives a single "\n".
std::string BlockTexts(const QTextDocument& Document) {
  std::string Out;
  for (QTextBlock Block = Document.begin(); Block.isValid(); Block = Block.next()) {
    Out += Utf8(Block.text());
    Out += "\n";
  }
  return Out;
}

}  // namespace rtf_test
