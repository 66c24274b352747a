// Panels of a status bar: text, a gauge, the Caps, Num and Scroll Lock
// states, the date and the time, laid out left to right with fixed widths.
// A key-state panel shows its text enabled while the lock is on and greyed
// while it is off. The clock panels and the key states follow a one-second
// timer; Refresh() brings them up to date at once.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QStatusBar;
class QWidget;

namespace ui {

enum class TPanelKind { pkText, pkGauge, pkCapsLock, pkNumLock, pkScrollLock, pkDate, pkTime };

struct TPanelLayout {
  TPanelKind Kind = TPanelKind::pkText;
  int Width = 50;
  Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
  QString Text;            // the key-state panels' caption
  bool FitToText = false;  // grow to the caption's width
};

class TStatusPanels : public QObject {
  Q_OBJECT

 public:
  using TKeyStateReader = std::function<bool(TPanelKind)>;
  using TClock = std::function<QDateTime()>;

  // The panels become children of bar.
  TStatusPanels(QStatusBar* bar, const std::vector<TPanelLayout>& layouts);

  int Count() const { return static_cast<int>(panels_.size()); }
  TPanelKind Kind(int index) const { return At(index).Layout.Kind; }
  int Width(int index) const;
  QWidget* Widget(int index) const;

  // The text of a text, key-state, date or time panel.
  QString Text(int index) const;
  void SetText(int index, const QString& text);
  // Position of a gauge panel, 0 .. 100.
  int GaugePosition(int index) const;
  void SetGaugePosition(int index, int percent);
  // For a key-state panel: whether it shows the lock as on.
  bool KeyStateOn(int index) const;

  void SetKeyStateReader(TKeyStateReader reader);
  void SetClock(TClock clock);
  void Refresh();

  // The lock state as the kernel's keyboard indicators report it; false
  // when no indicator can be read.
  static bool ReadLockState(TPanelKind kind);
  static QString DateText(const QDateTime& moment);  // "mm/dd/yy"
  static QString TimeText(const QDateTime& moment);

 private:
  struct TPanel {
    TPanelLayout Layout;
    QLabel* Label = nullptr;
    QProgressBar* Gauge = nullptr;
  };
  const TPanel& At(int index) const;

  std::vector<TPanel> panels_;
  TKeyStateReader keyState_;
  TClock clock_;
  QTimer timer_;
};

}  // namespace ui
