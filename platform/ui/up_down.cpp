/*
 * Lays out the two arrow buttons and routes their clicks through Step, which finds the starting
 * number, applies the range and hands the result to SetPosition to store and show.
 */
#include "up_down.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "convert.h"

namespace ui {

TUpDown::TUpDown(QWidget* parent) : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (QToolButton* button : {up_, down_}) {
    button->setArrowType(button == up_ ? Qt::UpArrow : Qt::DownArrow);
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(13, 10);
    button->setIconSize(QSize(7, 4));
    layout->addWidget(button);
  }
  connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

// Bounds given in reverse are swapped, since std::clamp needs them ordered. The edit box keeps its
// text until the next SetPosition().
void TUpDown::SetRange(int min, int max) {
  min_ = std::min(min, max);
  max_ = std::max(min, max);
  position_ = std::clamp(position_, min_, max_);
}

void TUpDown::SetPosition(int position) {
  position_ = std::clamp(position, min_, max_);
  if (associate_) associate_->setText(QString::number(position_));
}

void TUpDown::Step(int delta) {
  if (!isEnabled()) return;
  int from = position_;
  if (associate_) {
    // The typed number may lie outside the range: with 500 shown and a maximum of 100, a step up
    // gives 501, which becomes 100, or the minimum when wrapping.
    if (const std::optional<int32_t> shown = platform::TryStrToInt(associate_->text().toStdString())) from = *shown;
  }
  int to = from + delta;
  if (to > max_) to = wrap_ ? min_ : max_;
  if (to < min_) to = wrap_ ? max_ : min_;
  SetPosition(to);
}

}  // namespace ui
