/*
 * A timer lowers one offset step by step and requests a repaint, and painting derives each line's
 * place from that offset.
 */
#include "marquee.h"

#include <QPainter>

namespace ui {

TddgMarquee::TddgMarquee(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(25);
  connect(&timer_, &QTimer::timeout, this, &TddgMarquee::Step);
}

void TddgMarquee::SetItems(const QStringList& items) {
  items_ = items;
  update();
}

void TddgMarquee::SetTextColor(const QColor& color) {
  textColor_ = color;
  update();
}

int TddgMarquee::TextHeight() const { return static_cast<int>(items_.size()) * fontMetrics().lineSpacing(); }

void TddgMarquee::Start() {
  top_ = height();
  timer_.start();
  update();
}

void TddgMarquee::Step() {
  top_ -= stepSize_;
  update();
  // At height 100 with three lines of 20 and steps of 1, the run ends after 160 steps, at -60.
  if (top_ + TextHeight() > 0) return;
  // Stopping comes first so that OnDone can call Start again.
  timer_.stop();
  if (OnDone) OnDone(*this);
}

void TddgMarquee::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(textColor_);
  const int lineHeight = fontMetrics().lineSpacing();
  int y = top_;
  for (const QString& line : items_) {
    // Lines wholly out of view are skipped, yet still advance y.
    if (y + lineHeight > 0 && y < height())
      painter.drawText(QRect(0, y, width(), lineHeight), Qt::AlignHCenter | Qt::AlignTop, line);
    y += lineHeight;
  }
}

}  // namespace ui
