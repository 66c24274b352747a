// The browser's main window on a generated knowledge base of 10,000 topics in
// three levels, on engine tables in a folder of its own:
//
//   BM_BrowserStartup       construct the window, show it, process events until
//                           the Tutor editor shows the first topic, then paint
//                           the window once (a grab into a QImage)
//   BM_BrowserTopicChange   select a random topic in the tree as a click does,
//                           then let the event loop repaint what changed
//   BM_BrowserExpandAll     the window's Expand All action, then one paint
//
// The knowledge base is written once, before the first measurement, through
// the same table creation the sample writer uses. Each benchmark reports the
// median, the 90th percentile and the largest of its runs in milliseconds as
// counters; the time column is their mean.
//
// --pictures=DIR saves the window as PNG files into DIR: after every topic
// change right away and once its lazy layout finished (change-NNN-now.png,
// change-NNN-later.png), and after every Expand All (expand-NN.png), so that
// two builds can be compared picture for picture. The extra paints disturb
// the times; measure without it.
//
// Each timed step is a function of its own (TimedTopicChange, TimedExpandAll)
// so that a profiler can count it alone, e.g.
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*TimedTopicChange*'
//            --dump-after='*TimedTopicChange*' build/bench/bench/browser_bench
//            --benchmark_filter=TopicChange
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidgetItem>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "content_archive_writer.h"
#include "datetime.h"
#include "db_rich_edit.h"
#include "db_tree_view.h"
#include "dialog_provider.h"
#include "kelmar_backend.h"
#include "kelmar_table.h"
#include "main_window.h"
#include "quillon_application.h"
#include "sample_writer.h"
#include "settings_store.h"
#include "stream.h"

namespace {

constexpr int kTopicCount = 10000;
constexpr int kTopLevel = 25;
constexpr int kSecondLevel = 375;  // 15 below each top-level topic
constexpr size_t kMinText = 200;
constexpr size_t kMaxText = 4000;

using Clock = std::chrono::steady_clock;

// Where --pictures saves the window pictures; empty for none.
QString& PictureFolder() {
  static QString folder;
  return folder;
}

void SavePicture(QWidget& window, const QString& name) {
  if (PictureFolder().isEmpty()) return;
  window.grab().save(PictureFolder() + "/" + name + ".png");
}

QString Numbered(const char* prefix, int n, int width) {
  return QString::fromLatin1(prefix) + QString::number(n).rightJustified(width, u'0');
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- The knowledge base ----

std::string Caption(int id) { return "Topic " + std::to_string(id); }

// A rich text of exactly size bytes that begins with the topic's caption:
// paragraphs of words with some bold, italic and coloured runs.
std::string TutorialText(int id, size_t size, std::mt19937& random) {
  static const char* const kWords[] = {"table", "index",  "record", "field",   "stream", "topic",
                                       "tree",  "window", "event",  "pointer", "class",  "method"};
  std::string s =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
      "{\\colortbl;\\red0\\green0\\blue128;\\red128\\green0\\blue0;}\\f0\\fs20 {\\b " +
      Caption(id) + "}\\par ";
  std::uniform_int_distribution<int> word(0, std::size(kWords) - 1), style(0, 19);
  while (s.size() + 40 < size) {
    switch (style(random)) {
      case 0: s += "\\par "; break;
      case 1: s += "{\\b " + std::string(kWords[word(random)]) + "} "; break;
      case 2: s += "{\\i " + std::string(kWords[word(random)]) + "} "; break;
      case 3: s += "{\\cf1 " + std::string(kWords[word(random)]) + "} "; break;
      case 4: s += "{\\f1 " + std::string(kWords[word(random)]) + "()} "; break;
      default: s += std::string(kWords[word(random)]) + " "; break;
    }
  }
  s += "\\par ";
  while (s.size() + 1 < size) s += 'x';
  s += '}';
  return s;
}

struct TKnowledgeBase {
  QTemporaryDir Folder;
  std::vector<int> Ids;
  int ArchivedTutorials = 0;
  size_t TutorialBytes = 0;
  double WriteSeconds = 0;

  QString Path() const { return Folder.path() + "/"; }
};

void WriteBlob(kelmar::TKELMARTable& table, const char* field, const std::string& bytes) {
  std::unique_ptr<platform::TStream> stream =
      table.OpenBlobStream(table.FieldNamed(field), platform::TBlobStreamMode::bmWrite);
  stream->WriteBuffer(bytes.data(), bytes.size());
}

// IDs 1..25 are the top level, 26..400 the second, the rest the third; the
// children of each parent are numbered by Sequence from 1. A third of the
// tutorial texts are 1000 bytes or more and stored as content archives.
void WriteKnowledgeBase(TKnowledgeBase& kb) {
  const Clock::time_point start = Clock::now();
  const std::filesystem::path folder = kb.Folder.path().toStdString();
  kbtool::CreateTopicsTable(folder, kbtool::kSampleTableName);
  kelmar::TKELMARTable table;
  table.SetDatabaseName(folder.string() + "/");
  table.SetTableName(kbtool::kSampleTableName);
  table.SetExclusive(true);
  table.Open();
  std::mt19937 random(20240917);
  std::uniform_int_distribution<size_t> shortText(kMinText, kbtool::kArchiveThreshold - 1),
      longText(kbtool::kArchiveThreshold, kMaxText);
  std::vector<int> sequence(kTopicCount + 1, 0);
  const codec::TDosDateTime stamp{12 * 2048, (2020 - 1980) * 512 + 5 * 32 + 17};
  for (int id = 1; id <= kTopicCount; ++id) {
    int parent = 0;
    if (id > kTopLevel + kSecondLevel)
      parent = kTopLevel + 1 + (id - kTopLevel - kSecondLevel - 1) % kSecondLevel;
    else if (id > kTopLevel)
      parent = 1 + (id - kTopLevel - 1) % kTopLevel;
    // Every third topic has a long text, so exactly those are archived.
    const size_t size = id % 3 == 0 ? longText(random) : shortText(random);
    std::string content = TutorialText(id, size, random);
    kb.TutorialBytes += content.size();
    if (content.size() >= kbtool::kArchiveThreshold) {
      const std::vector<uint8_t> archive =
          codec::MakeContentArchive(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()), stamp);
      content.assign(archive.begin(), archive.end());
      ++kb.ArchivedTutorials;
    }
    table.BeginAppend();
    table.FieldNamed("Parent").SetAsInteger(parent);
    table.FieldNamed("ID").SetAsInteger(id);
    table.FieldNamed("Sequence").SetAsInteger(++sequence[parent]);
    table.FieldNamed("Status").SetAsInteger(1);
    table.FieldNamed("Topic").SetAsString(Caption(id));
    table.FieldNamed("Modified").SetAsDateTime(platform::EncodeDate(2020, 5, 17));
    WriteBlob(table, "Content", content);
    WriteBlob(table, "Example", "procedure Example" + std::to_string(id) + ";\r\nbegin\r\nend;\r\n");
    if (id % 4 == 0) WriteBlob(table, "Notes", "{\\rtf1\\ansi A note on " + Caption(id) + ".}");
    table.PostRecord();
    kb.Ids.push_back(id);
  }
  table.Close();
  kb.WriteSeconds = std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- The window ----

class TPaintCounter final : public QObject {
 public:
  int Paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

struct TBrowser {
  TKnowledgeBase KB;
  QTemporaryDir SettingsFolder;
  std::unique_ptr<ui::TSettingsStore> Settings;
  ui::TScriptedDialogProvider Dialogs;
  app::TKelmarBackend Tables;

  app::TMainWindowSetup Setup() {
    app::TMainWindowSetup setup;
    setup.Tables = &Tables;
    setup.Dialogs = &Dialogs;
    setup.Settings = Settings.get();
    setup.DataFolder = KB.Path();
    return setup;
  }
};

TBrowser& Browser() {
  static TBrowser* browser = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "browser_bench";
    static char* argv[] = {name, nullptr};
    // Never destroyed: it must outlive every widget and Qt's own globals.
    new app::TQuillonApplication(argc, argv);
    auto* b = new TBrowser;
    b->Settings = std::make_unique<ui::TSettingsStore>(b->SettingsFolder.path());
    app::TQuillonApplication::Instance()->SetDialogs(&b->Dialogs);
    WriteKnowledgeBase(b->KB);
    return b;
  }();
  return *browser;
}

// Runs the event loop for ms milliseconds, timers included: what happens
// between two clicks of a user.
void Idle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct TStats {
  double Median = 0, P90 = 0, Max = 0;
};

TStats StatsOf(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  TStats s;
  if (ms.empty()) return s;
  s.Median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  s.P90 = ms[std::min(ms.size() - 1, ms.size() * 9 / 10)];
  s.Max = ms.back();
  return s;
}

void Report(benchmark::State& state, const std::string& prefix, const std::vector<double>& ms) {
  const TStats s = StatsOf(ms);
  state.counters[prefix + "median_ms"] = s.Median;
  state.counters[prefix + "p90_ms"] = s.P90;
  state.counters[prefix + "max_ms"] = s.Max;
}

bool Failed(benchmark::State& state, TBrowser& b) {
  if (b.Dialogs.Messages().isEmpty()) return false;
  state.SkipWithError(("the window showed a message: " + b.Dialogs.Messages().join("; ").toStdString()).c_str());
  return true;
}

// Constructed, shown as the program shows it, the first topic in the Tutor
// editor and the window painted once. Returns the milliseconds taken.
struct TStartup {
  std::unique_ptr<app::TMainWindow> Form;
  double ConstructMs = 0, ShowMs = 0, TotalMs = 0;
  int EditorPaints = 0;
  bool FirstTopicShown = false;
};

TStartup StartBrowser(TBrowser& b) {
  TStartup r;
  TPaintCounter paints;
  const Clock::time_point start = Clock::now();
  r.Form = std::make_unique<app::TMainWindow>(b.Setup());
  r.ConstructMs = MillisecondsSince(start);
  r.Form->TutorEditor->viewport()->installEventFilter(&paints);
  r.Form->showMaximized();
  r.Form->activateWindow();
  const QString first = QString::fromStdString(Caption(1) + "\n");
  QElapsedTimer limit;
  limit.start();
  while (!(r.FirstTopicShown = r.Form->TutorEditor->Text().startsWith(first)) && limit.elapsed() < 10000)
    QApplication::processEvents();
  r.ShowMs = MillisecondsSince(start);
  QImage picture = r.Form->grab().toImage();
  benchmark::DoNotOptimize(picture.constBits());
  r.TotalMs = MillisecondsSince(start);
  r.EditorPaints = paints.Paints;
  r.Form->TutorEditor->viewport()->removeEventFilter(&paints);
  return r;
}

void BM_BrowserStartup(benchmark::State& state) {
  TBrowser& b = Browser();
  state.counters["kb_write_s"] = b.KB.WriteSeconds;
  state.counters["topics"] = static_cast<double>(b.KB.Ids.size());
  state.counters["archived"] = b.KB.ArchivedTutorials;
  // The first window of the process also loads fonts, styles and pictures.
  {
    TStartup first = StartBrowser(b);
    state.counters["first_run_ms"] = first.TotalMs;
    if (Failed(state, b)) return;
  }
  Idle(50);
  std::vector<double> total, construct, show;
  for (auto _ : state) {
    TStartup r = StartBrowser(b);
    state.SetIterationTime(r.TotalMs / 1000);
    total.push_back(r.TotalMs);
    construct.push_back(r.ConstructMs);
    show.push_back(r.ShowMs - r.ConstructMs);
    if (!r.FirstTopicShown || r.EditorPaints == 0) {
      state.SkipWithError("the first topic was not shown and painted");
      return;
    }
    if (Failed(state, b)) return;
    state.PauseTiming();
    r.Form.reset();
    Idle(20);
    state.ResumeTiming();
  }
  Report(state, "", total);
  state.counters["construct_median_ms"] = StatsOf(construct).Median;
  state.counters["show_median_ms"] = StatsOf(show).Median;
}

// The timed part of a topic change; returns the milliseconds of the handler.
[[gnu::noinline]] double TimedTopicChange(app::TMainWindow& form, QTreeWidgetItem* node) {
  const Clock::time_point start = Clock::now();
  form.TopicTree->setCurrentItem(node);
  const double handled = MillisecondsSince(start);
  QApplication::processEvents();
  return handled;
}

// One topic change as a click makes it: the tree's current item moves, the
// row is located, its Content read, unpacked when archived, read as rich
// text into the Tutor editor, and the event loop paints what changed.
void BM_BrowserTopicChange(benchmark::State& state) {
  TBrowser& b = Browser();
  TStartup started = StartBrowser(b);
  app::TMainWindow& form = *started.Form;
  if (Failed(state, b)) return;
  form.TopicTreeClick();  // after the first click, changes are recorded in the history
  TPaintCounter paints;
  form.TutorEditor->viewport()->installEventFilter(&paints);
  Idle(50);
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> pick(0, b.KB.Ids.size() - 1);
  std::vector<double> total, handler, archived, plain;
  int painted = 0, wrong = 0;
  for (auto _ : state) {
    int id = b.KB.Ids[pick(random)];
    while (QString::number(id) == ui::TDBTreeView::NodeKey(form.TopicTree->currentItem())) id = b.KB.Ids[pick(random)];
    QTreeWidgetItem* node = form.TopicTree->FindNode(QString::number(id));
    if (!node) {
      state.SkipWithError("a topic has no node in the tree");
      return;
    }
    paints.Paints = 0;
    const Clock::time_point start = Clock::now();
    const double handled = TimedTopicChange(form, node);
    const double ms = MillisecondsSince(start);
    state.SetIterationTime(ms / 1000);
    total.push_back(ms);
    handler.push_back(handled);
    (id % 3 == 0 ? archived : plain).push_back(ms);
    painted += paints.Paints > 0;
    wrong += !form.TutorEditor->Text().startsWith(QString::fromStdString(Caption(id) + "\n"));
    state.PauseTiming();
    const QString name = Numbered("change-", static_cast<int>(total.size()), 3);
    SavePicture(form, name + "-now");
    Idle(30);  // the user's next click comes later; lazy layout steps finish meanwhile
    SavePicture(form, name + "-later");
    state.ResumeTiming();
  }
  if (Failed(state, b)) return;
  if (wrong) {
    state.SkipWithError((std::to_string(wrong) + " changes did not show their topic").c_str());
    return;
  }
  Report(state, "", total);
  state.counters["handler_median_ms"] = StatsOf(handler).Median;
  state.counters["archived_median_ms"] = StatsOf(archived).Median;
  state.counters["plain_median_ms"] = StatsOf(plain).Median;
  state.counters["painted"] = painted;
  form.TutorEditor->viewport()->removeEventFilter(&paints);
}

// The timed part of Expand All; returns the milliseconds of the action.
[[gnu::noinline]] double TimedExpandAll(app::TMainWindow& form) {
  const Clock::time_point start = Clock::now();
  form.AllExpand->trigger();
  const double acted = MillisecondsSince(start);
  QApplication::processEvents();
  QImage picture = form.grab().toImage();
  benchmark::DoNotOptimize(picture.constBits());
  return acted;
}

// Expand All on the collapsed tree, then the paint of the window.
void BM_BrowserExpandAll(benchmark::State& state) {
  TBrowser& b = Browser();
  TStartup started = StartBrowser(b);
  app::TMainWindow& form = *started.Form;
  if (Failed(state, b)) return;
  Idle(50);
  std::vector<double> total, action;
  int expanded = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const double acted = TimedExpandAll(form);
    const double ms = MillisecondsSince(start);
    state.SetIterationTime(ms / 1000);
    total.push_back(ms);
    action.push_back(acted);
    expanded = 0;
    for (int id : b.KB.Ids) {
      const QTreeWidgetItem* node = form.TopicTree->FindNode(QString::number(id));
      expanded += node && (node->childCount() == 0 || node->isExpanded());
    }
    state.PauseTiming();
    SavePicture(form, Numbered("expand-", static_cast<int>(total.size()), 2));
    form.AllCollapse->trigger();
    Idle(30);
    state.ResumeTiming();
  }
  if (Failed(state, b)) return;
  if (expanded != static_cast<int>(b.KB.Ids.size())) {
    state.SkipWithError("Expand All left nodes collapsed");
    return;
  }
  Report(state, "", total);
  state.counters["action_median_ms"] = StatsOf(action).Median;
}

}  // namespace

BENCHMARK(BM_BrowserStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_BrowserTopicChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_BrowserExpandAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

int main(int argc, char** argv) {
  // Our own option goes before Google Benchmark sees the arguments.
  constexpr const char* kPictures = "--pictures=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kPictures, std::strlen(kPictures)) == 0) {
      PictureFolder() = QString::fromLocal8Bit(argv[i] + std::strlen(kPictures));
      QDir().mkpath(PictureFolder());
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
