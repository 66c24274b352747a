// TddgMarquee: lines of text that scroll upwards through the control once.
// The text enters at the bottom edge and scrolls until its last line has
// left at the top; then the control stops and runs OnDone. Start begins
// again from the bottom. Each line is centred; children of the control are
// drawn over the text.
#pragma once

#include <QColor>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace ui {

class TddgMarquee : public QWidget {
  Q_OBJECT

 public:
  explicit TddgMarquee(QWidget* parent = nullptr);

  QStringList Items() const { return items_; }
  void SetItems(const QStringList& items);
  QColor TextColor() const { return textColor_; }
  void SetTextColor(const QColor& color);
  // Milliseconds between two steps, and the pixels of a step.
  int Interval() const { return timer_.interval(); }
  void SetInterval(int milliseconds) { timer_.setInterval(milliseconds); }
  int StepSize() const { return stepSize_; }
  void SetStepSize(int pixels) { stepSize_ = pixels > 0 ? pixels : 1; }

  // Scrolls the text from the beginning.
  void Start();
  // Stops where the text is.
  void Stop() { timer_.stop(); }
  bool Active() const { return timer_.isActive(); }
  // Distance of the first line's top from the control's top, in pixels.
  int TextTop() const { return top_; }
  int TextHeight() const;

  // The last line has scrolled out of sight.
  std::function<void(TddgMarquee& sender)> OnDone;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Step();

  QStringList items_;
  QColor textColor_{Qt::blue};
  QTimer timer_;
  int top_ = 0;
  int stepSize_ = 1;
};

}  // namespace ui
