/*
 * Shows a caption as a link whose colour follows the mouse, and reports clicks on it. Enter, leave
 * and hide events set one lit flag, and a change of that flag or of either colour goes through
 * ApplyColor into the palette. Press and release share a second flag, which leaving or hiding
 * clears.
 */
#include "lightup_label.h"

#include <QMouseEvent>

namespace ui {

TLightupLabel::TLightupLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(Qt::PointingHandCursor);
  // Keeps a caption such as "<b>x</b>" literal; QLabel's default would guess rich text.
  setTextFormat(Qt::PlainText);
  ApplyColor();
}

void TLightupLabel::SetNormalColor(const QColor& color) {
  normalColor_ = color;
  ApplyColor();
}

void TLightupLabel::SetLightupColor(const QColor& color) {
  lightupColor_ = color;
  ApplyColor();
}

void TLightupLabel::SetLitUp(bool value) {
  if (litUp_ == value) return;
  litUp_ = value;
  ApplyColor();
}

void TLightupLabel::ApplyColor() {
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, litUp_ ? lightupColor_ : normalColor_);
  setPalette(colours);
}

void TLightupLabel::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  SetLitUp(true);
}

void TLightupLabel::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  SetLitUp(false);
  pressed_ = false;
}

// A label hidden under the mouse gets no leave event.
void TLightupLabel::hideEvent(QHideEvent* event) {
  QLabel::hideEvent(event);
  SetLitUp(false);
  pressed_ = false;
}

void TLightupLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
  QLabel::mousePressEvent(event);
}

void TLightupLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that took the press, even outside its bounds, so the
  // position is checked too.
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton) pressed_ = false;
  QLabel::mouseReleaseEvent(event);
  if (click && OnClick) OnClick(*this);
}

}  // namespace ui
