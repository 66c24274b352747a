// Reading and laying out a 50 KB RTF text, as the browser does for a topic,
// must take well under a frame; writing it back is measured beside it.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include "rich_edit.h"
#include "rtf_reader.h"
#include "rtf_writer.h"

namespace {

void EnsureGuiApplication() {
  // A widget application, since the editor benchmark needs one.
  if (QGuiApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int Argc = 1;
  static char Name[] = "rtf_bench";
  static char* Argv[] = {Name, nullptr};
  static QApplication* const Application = new QApplication(Argc, Argv);
  (void)Application;
}

// A tutorial-like text in the form rich-edit controls write: formatted runs,
// accented letters, bullet lists and a small table, repeated to Size bytes.
QByteArray MakeTutorialRtf(qsizetype Size) {
  QByteArray Rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
      "{\\f1\\fmodern\\fcharset0 Courier New;}{\\f2\\fnil\\fcharset2 Symbol;}}"
      "{\\colortbl ;\\red0\\green0\\blue128;\\red128\\green0\\blue0;}\\viewkind4\\uc1\\pard\\f0\\fs20 ";
  int Section = 0;
  while (Rtf.size() < Size) {
    ++Section;
    Rtf += "\\pard\\sb120\\sa60\\cf1\\b\\fs28 Section " + QByteArray::number(Section) +
           ": the Observer\\cf0\\b0\\fs20\\par ";
    Rtf +=
        "\\pard The \\i subject\\i0  keeps a list of its \\b observers\\b0  and notifies them of every change "
        "of state, usually by calling one of their methods. Caf\\'e9 na\\'efve r\\'e9sum\\'e9 \\u8364\\'80 costs. "
        "See {\\field{\\*\\fldinst{HYPERLINK \"http://www.patterns.example/12\"}}{\\fldrslt{\\ul\\cf1 topic "
        "12}}}.\\par ";
    Rtf +=
        "{\\pntext\\f2\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf2\\pnindent0{\\pntxtb\\'B7}}\\fi-360\\li720 attach\\par "
        "{\\pntext\\f2\\'B7\\tab}detach\\par {\\pntext\\f2\\'B7\\tab}notify\\par ";
    Rtf +=
        "\\pard\\f1 procedure TSubject.Notify;\\line begin\\line \\tab for I := 0 to Count - 1 do Items[I].Update;"
        "\\line end;\\f0\\par ";
    if (Section % 4 == 0)
      Rtf +=
          "\\trowd\\trgaph108\\cellx3000\\cellx6000\\pard\\intbl\\b Role\\b0\\cell\\pard\\intbl Class\\cell\\row"
          "\\trowd\\trgaph108\\cellx3000\\cellx6000\\pard\\intbl Subject\\cell\\pard\\intbl TSubject\\cell\\row\\pard ";
  }
  Rtf += "}";
  return Rtf;
}

void BM_ReadAndLayOut50KB(benchmark::State& State) {
  EnsureGuiApplication();
  const QByteArray Rtf = MakeTutorialRtf(50 * 1024);
  for (auto _ : State) {
    QTextDocument Document;
    rtf::ReadRTF(Rtf, Document);
    Document.setTextWidth(600);
    benchmark::DoNotOptimize(Document.documentLayout()->documentSize());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Rtf.size());
}
BENCHMARK(BM_ReadAndLayOut50KB)->Unit(benchmark::kMillisecond);

void BM_Read50KB(benchmark::State& State) {
  EnsureGuiApplication();
  const QByteArray Rtf = MakeTutorialRtf(50 * 1024);
  for (auto _ : State) {
    QTextDocument Document;
    rtf::ReadRTF(Rtf, Document);
    benchmark::DoNotOptimize(Document.characterCount());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Rtf.size());
}
BENCHMARK(BM_Read50KB)->Unit(benchmark::kMillisecond);

// A topic change as the browser's editor makes it: the editor's document,
// which holds the previous topic and has the viewport's width as its page
// width, gets the new text, and the visible 600x500 part is painted the way
// the editor paints it (the document layout drawing the viewport's clip).
// What lies below the viewport the layout finishes afterwards, in steps from
// the event loop; that part is not in this measurement (see
// BM_ReadAndLayOut50KB for the whole layout).
void BM_ShowTopic50KB(benchmark::State& State) {
  EnsureGuiApplication();
  const QByteArray Rtf = MakeTutorialRtf(50 * 1024);
  const QRectF Viewport(0, 0, 600, 500);
  QTextDocument Document;
  Document.setPageSize(QSizeF(Viewport.width(), -1));
  rtf::ReadRTF(Rtf, Document);
  QImage Screen(Viewport.size().toSize(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : State) {
    rtf::ReadRTF(Rtf, Document);
    Screen.fill(Qt::white);
    QPainter Painter(&Screen);
    QAbstractTextDocumentLayout::PaintContext Context;
    Context.clip = Viewport;
    Document.documentLayout()->draw(&Painter, Context);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Rtf.size());
}
BENCHMARK(BM_ShowTopic50KB)->Unit(benchmark::kMillisecond);

// The same topic change through the browser's editor: a 600x500 rich editor
// that shows the previous topic loads the new text and paints its viewport.
// Against BM_ShowTopic50KB this is what the editor adds (links, caret,
// scroll bars, events).
class TBenchEditor : public ui::TRichEdit {
 public:
  using TRichEdit::LoadContent;
};

void BM_EditorShowTopic50KB(benchmark::State& State) {
  EnsureGuiApplication();
  const QByteArray Rtf = MakeTutorialRtf(50 * 1024);
  TBenchEditor Editor;
  Editor.resize(600, 500);
  Editor.show();
  Editor.LoadContent(Rtf);
  QCoreApplication::processEvents();
  QImage Screen(Editor.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : State) {
    Editor.LoadContent(Rtf);
    Editor.viewport()->render(&Screen);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Rtf.size());
}
BENCHMARK(BM_EditorShowTopic50KB)->Unit(benchmark::kMillisecond);

void BM_Write50KB(benchmark::State& State) {
  EnsureGuiApplication();
  QTextDocument Document;
  rtf::ReadRTF(MakeTutorialRtf(50 * 1024), Document);
  for (auto _ : State) benchmark::DoNotOptimize(rtf::WriteRTF(Document));
}
BENCHMARK(BM_Write50KB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
