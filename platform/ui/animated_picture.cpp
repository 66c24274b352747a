/*
 * Shows one pixmap out of a list and lets a timer step through it. New frames, the animating flag,
 * showing and hiding all end in UpdateTimer, which decides whether the timer runs.
 */
#include "animated_picture.h"

#include <QPainter>

namespace ui {

TAnimatedPicture::TAnimatedPicture(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Wraps at the end: three frames give 0, 1, 2, 0. The empty check keeps the modulo from
    // dividing by zero.
    if (!frames_.empty()) SetFrameIndex((frameIndex_ + 1) % FrameCount());
  });
}

void TAnimatedPicture::SetFrames(std::vector<QPixmap> frames) {
  frames_ = std::move(frames);
  frameIndex_ = 0;
  UpdateTimer();
  update();
}

void TAnimatedPicture::SetFrameIndex(int index) {
  // Rejecting an index out of range keeps frameIndex_ valid for the lookup in paintEvent.
  if (index < 0 || index >= FrameCount() || index == frameIndex_) return;
  frameIndex_ = index;
  update();
}

void TAnimatedPicture::SetAnimating(bool value) {
  animating_ = value;
  UpdateTimer();
}

void TAnimatedPicture::UpdateTimer() {
  if (animating_ && isVisible() && FrameCount() > 1)
    timer_.start();
  else
    timer_.stop();
}

QSize TAnimatedPicture::sizeHint() const {
  return frames_.empty() ? QWidget::sizeHint() : frames_.front().deviceIndependentSize().toSize();
}

void TAnimatedPicture::paintEvent(QPaintEvent*) {
  if (frames_.empty()) return;
  QPainter painter(this);
  const QPixmap& frame = frames_[static_cast<size_t>(frameIndex_)];
  const QSize size = frame.deviceIndependentSize().toSize();
  // A frame larger than the widget gets a negative offset and is cropped on both sides: 100 wide
  // in 60 starts at -20.
  painter.drawPixmap(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size), frame);
}

void TAnimatedPicture::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  UpdateTimer();
}

void TAnimatedPicture::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  UpdateTimer();
}

}  // namespace ui
