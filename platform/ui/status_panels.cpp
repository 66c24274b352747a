/*
 * Builds one child widget per layout entry on a status bar and keeps the changing ones current.
 * Each panel holds either a label or a progress bar and leaves the other pointer null; the
 * accessors branch on that pointer after At has checked the index. Refresh writes the date, time
 * and lock states, which it gets through two replaceable functions. It runs once at construction,
 * on each timer tick and whenever one of those functions is replaced.
 */
#include "status_panels.h"

#include <QDir>

#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>

#include <stdexcept>

namespace ui {

TStatusPanels::TStatusPanels(QStatusBar* bar, const std::vector<TPanelLayout>& layouts)
    : QObject(bar), keyState_(&TStatusPanels::ReadLockState), clock_(&QDateTime::currentDateTime) {
  bar->setSizeGripEnabled(true);
  for (const TPanelLayout& layout : layouts) {
    TPanel panel{layout, nullptr, nullptr};
    QWidget* widget = nullptr;
    if (layout.Kind == TPanelKind::pkGauge) {
      panel.Gauge = new QProgressBar(bar);
      panel.Gauge->setRange(0, 100);
      panel.Gauge->setValue(0);
      panel.Gauge->setAlignment(layout.Alignment);
      panel.Gauge->setTextVisible(false);
      widget = panel.Gauge;
    } else {
      panel.Label = new QLabel(bar);
      panel.Label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      panel.Label->setAlignment(layout.Alignment);
      panel.Label->setText(layout.Text);
      widget = panel.Label;
    }
    int width = layout.Width;
    // The 6 extra pixels leave room around the caption. With Width 50, a caption 58 pixels wide
    // gives 64, while one of 30 gives 36 and the panel stays at 50.
    if (layout.FitToText) width = std::max(width, widget->fontMetrics().horizontalAdvance(layout.Text) + 6);
    widget->setFixedWidth(width);
    bar->addWidget(widget);
    panels_.push_back(panel);
  }
  connect(&timer_, &QTimer::timeout, this, &TStatusPanels::Refresh);
  timer_.start(1000);
  // Fills the clock and lock panels now instead of a second later; it must follow the loop, since
  // it walks panels_.
  Refresh();
}

const TStatusPanels::TPanel& TStatusPanels::At(int index) const {
  // The test for negative values has to come before the cast, which would turn -1 into a huge
  // index.
  if (index < 0 || index >= Count()) throw std::out_of_range("status panel index out of range");
  return panels_[static_cast<size_t>(index)];
}

int TStatusPanels::Width(int index) const { return Widget(index)->width(); }

QWidget* TStatusPanels::Widget(int index) const {
  const TPanel& p = At(index);
  return p.Gauge ? static_cast<QWidget*>(p.Gauge) : static_cast<QWidget*>(p.Label);
}

QString TStatusPanels::Text(int index) const {
  const TPanel& p = At(index);
  return p.Label ? p.Label->text() : QString();
}

void TStatusPanels::SetText(int index, const QString& text) {
  const TPanel& p = At(index);
  if (!p.Label) throw std::logic_error("a gauge panel has no text");
  p.Label->setText(text);
}

int TStatusPanels::GaugePosition(int index) const {
  const TPanel& p = At(index);
  return p.Gauge ? p.Gauge->value() : 0;
}

void TStatusPanels::SetGaugePosition(int index, int percent) {
  const TPanel& p = At(index);
  if (!p.Gauge) throw std::logic_error("not a gauge panel");
  // The progress bar repaints at once on a visible change, which would paint
  // the whole window's pending region in the middle of a topic change; with
  // updates held it is only scheduled with the rest.
  p.Gauge->setUpdatesEnabled(false);
  // QProgressBar ignores a value outside its range, so without the clamp 130 would leave the old
  // position standing instead of showing 100.
  p.Gauge->setValue(std::clamp(percent, 0, 100));
  p.Gauge->setUpdatesEnabled(true);
}

bool TStatusPanels::KeyStateOn(int index) const {
  const TPanel& p = At(index);
  // Reads back the enabled flag that Refresh last set, without asking the reader again. A gauge
  // gives false.
  return p.Label && p.Label->isEnabled();
}

void TStatusPanels::SetKeyStateReader(TKeyStateReader reader) {
  keyState_ = std::move(reader);
  Refresh();
}

void TStatusPanels::SetClock(TClock clock) {
  clock_ = std::move(clock);
  Refresh();
}

void TStatusPanels::Refresh() {
  // One moment serves all panels, so date and time agree even at midnight. An empty clock falls
  // back to the system's.
  const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTime();
  for (TPanel& p : panels_) {
    switch (p.Layout.Kind) {
      case TPanelKind::pkCapsLock:
      case TPanelKind::pkNumLock:
      // An empty reader shows the lock as off.
      case TPanelKind::pkScrollLock: p.Label->setEnabled(keyState_ && keyState_(p.Layout.Kind)); break;
      case TPanelKind::pkDate: p.Label->setText(DateText(now)); break;
      case TPanelKind::pkTime: p.Label->setText(TimeText(now)); break;
      default: break;
    }
  }
}

bool TStatusPanels::ReadLockState(TPanelKind kind) {
  QString suffix;
  switch (kind) {
    case TPanelKind::pkCapsLock: suffix = QStringLiteral("::capslock"); break;
    case TPanelKind::pkNumLock: suffix = QStringLiteral("::numlock"); break;
    case TPanelKind::pkScrollLock: suffix = QStringLiteral("::scrolllock"); break;
    default: return false;
  }
  const QDir leds(QStringLiteral("/sys/class/leds"));
  // The entries here are symbolic links to directories, which QDir::Dirs includes. With several
  // keyboards, one lit indicator is enough.
  for (const QString& name : leds.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (!name.endsWith(suffix)) continue;
    QFile brightness(leds.filePath(name) + QStringLiteral("/brightness"));
    if (brightness.open(QIODevice::ReadOnly) && brightness.readAll().trimmed().toInt() > 0) return true;
  }
  return false;
}

// Capital MM is the month; lower-case mm would give minutes.
QString TStatusPanels::DateText(const QDateTime& moment) { return moment.date().toString(QStringLiteral("MM/dd/yy")); }

QString TStatusPanels::TimeText(const QDateTime& moment) { return moment.time().toString(QStringLiteral("hh:mm:ss")); }

}  // namespace ui
