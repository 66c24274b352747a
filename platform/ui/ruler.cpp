/*
 * Draws an inch scale with four indent handles and turns left-button drags into new indent
 * positions. MarkerRect is the one source of handle geometry: MarkerAt tests the pointer against
 * it and paintEvent draws from it, so what is seen is what can be grabbed. A press records the
 * marker and all start positions, each move recomputes the dragged position from those, and the
 * release ends the drag before it reports a change. The right indent is stored as a distance from
 * the right edge, the other two as positions from the left.
 */
#include "ruler.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

#include "db_error.h"

namespace ui {

namespace {

// Handles: a triangle 9 pixels wide and 8 high, the box below the left
// indent's triangle 9 by 6.
constexpr int kHalfWidth = 4;
constexpr int kTriangleHeight = 8;
constexpr int kScaleTop = 8;
constexpr int kScaleBottom = 16;
constexpr int kBoxHeight = 6;
constexpr int kTicksPerInch = 8;

// The base lies at baseY and the tip at apexY, so a base above the apex gives a triangle that
// points down. The half-pixel offsets put the corners on pixel centres.
QPainterPath Triangle(int x, int baseY, int apexY) {
  QPainterPath path;
  path.moveTo(x - kHalfWidth + 0.5, baseY + 0.5);
  path.lineTo(x + kHalfWidth + 0.5, baseY + 0.5);
  path.lineTo(x + 0.5, apexY + 0.5);
  path.closeSubpath();
  return path;
}

}  // namespace

TanlRuler::TanlRuler(QWidget* parent) : QWidget(parent) {
  // Qt no longer clears the background with this attribute, so paintEvent must fill the whole
  // widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);  // the cursor shows where a marker can be grabbed
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TanlRuler::sizeHint() const { return {200, 25}; }

void TanlRuler::SetMarginLeft(int pixels) {
  marginLeft_ = pixels;
  update();
}

void TanlRuler::SetMarginRight(int pixels) {
  marginRight_ = pixels;
  update();
}

void TanlRuler::SetIndentFirst(int x) {
  indentFirst_ = x;
  update();
}

void TanlRuler::SetIndentLeft(int x) {
  indentLeft_ = x;
  update();
}

// Converts to a distance using the width at the time of the call: 180 on a ruler 200 wide is
// stored as 20, and after a resize to 300 the marker stands at 280.
void TanlRuler::SetIndentRight(int x) {
  rightDistance_ = ClientWidth() - x;
  update();
}

// With the contents starting at row 0, the first-indent triangle takes rows 0 to 7, the two lower
// triangles rows 9 to 16 and the box rows 17 to 22. Only the left and right triangles can
// therefore cover the same point, and MarkerAt gives it to the left one. The empty rectangle for
// rmNone contains no point.
QRect TanlRuler::MarkerRect(TMarker marker) const {
  const int top = contentsRect().top();
  switch (marker) {
    case rmFirstIndent: return {indentFirst_ - kHalfWidth, top, 2 * kHalfWidth + 1, kTriangleHeight};
    case rmLeftIndent:
      return {indentLeft_ - kHalfWidth, top + kScaleBottom - kTriangleHeight + 1, 2 * kHalfWidth + 1, kTriangleHeight};
    case rmBothIndents: return {indentLeft_ - kHalfWidth, top + kScaleBottom + 1, 2 * kHalfWidth + 1, kBoxHeight};
    case rmRightIndent:
      return {IndentRight() - kHalfWidth, top + kScaleBottom - kTriangleHeight + 1, 2 * kHalfWidth + 1,
              kTriangleHeight};
    case rmNone: break;
  }
  return {};
}

TanlRuler::TMarker TanlRuler::MarkerAt(QPoint pos) const {
  // The box and the left triangle before the others: the first-indent
  // marker may stand right above them, the right one never far from them.
  for (TMarker marker : {rmBothIndents, rmLeftIndent, rmRightIndent, rmFirstIndent})
    if (MarkerRect(marker).contains(pos)) return marker;
  return rmNone;
}

// The inner max keeps the upper bound from falling below 0, since std::clamp needs ordered bounds
// even when the ruler has no width.
int TanlRuler::Clamped(int x) const { return std::clamp(x, 0, std::max(ClientWidth() - 1, 0)); }

void TanlRuler::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect area = contentsRect();
  p.fillRect(rect(), palette().window());
  const QRect scale(area.left(), area.top() + kScaleTop, area.width(), kScaleBottom - kScaleTop + 1);
  p.fillRect(scale, palette().base());
  p.setPen(palette().color(QPalette::Mid));
  p.drawLine(scale.bottomLeft(), scale.bottomRight());

  // Ticks every eighth of an inch, longer at the half inch, numbers at each inch.
  const double pixelsPerInch = logicalDpiX();
  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(font());
  const int midY = scale.center().y();
  for (int tick = 1;; ++tick) {
    // Each position is computed from the tick number, so rounding does not add up: at 100 dpi
    // ticks 1 and 2 fall at 12 and 25. At 96 dpi tick 4 is the longer mark at 48 and tick 8 the
    // number 1 at 96.
    const int x = area.left() + static_cast<int>(tick * pixelsPerInch / kTicksPerInch);
    if (x > area.right()) break;
    // Tested before the half inch, because a multiple of 8 is also a multiple of 4.
    if (tick % kTicksPerInch == 0) {
      const QString number = QString::number(tick / kTicksPerInch);
      const QRect box(x - 10, scale.top(), 21, scale.height());
      p.drawText(box, Qt::AlignCenter, number);
    } else if (tick % (kTicksPerInch / 2) == 0) {
      p.drawLine(x, midY - 2, x, midY + 2);
    } else {
      p.drawLine(x, midY, x, midY);
    }
  }

  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(palette().color(QPalette::Shadow));
  p.setBrush(palette().button());
  const QRect first = MarkerRect(rmFirstIndent);
  p.drawPath(Triangle(indentFirst_, first.top(), first.bottom()));
  const QRect left = MarkerRect(rmLeftIndent);
  p.drawPath(Triangle(indentLeft_, left.bottom(), left.top()));
  // A one-pixel pen draws a rectangle's outline one pixel beyond its width and height; the
  // adjustment keeps it inside the area that can be grabbed.
  p.drawRect(MarkerRect(rmBothIndents).adjusted(0, 0, -1, -1));
  const QRect right = MarkerRect(rmRightIndent);
  p.drawPath(Triangle(IndentRight(), right.bottom(), right.top()));
}

void TanlRuler::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  dragged_ = MarkerAt(event->position().toPoint());
  pressX_ = event->position().toPoint().x();
  startFirst_ = indentFirst_;
  startLeft_ = indentLeft_;
  startRight_ = IndentRight();
  event->accept();
}

// Works from the positions at the press, not from the previous move, so a marker held at an end
// follows the pointer again at the right place. Started at 20 and pressed at 22, it stops at 0 for
// pointer -30 and stands at 30 for pointer 32.
void TanlRuler::MoveDragged(int x) {
  const int delta = x - pressX_;
  switch (dragged_) {
    case rmFirstIndent: indentFirst_ = Clamped(startFirst_ + delta); break;
    case rmLeftIndent: indentLeft_ = Clamped(startLeft_ + delta); break;
    case rmRightIndent: rightDistance_ = ClientWidth() - Clamped(startRight_ + delta); break;
    case rmBothIndents: {
      // Both move by the same distance, as far as the one nearer an end can go.
      const int low = std::min(startFirst_, startLeft_);
      const int high = std::max(startFirst_, startLeft_);
      // With indents 10 and 30 on a width of 200, the movement is limited to -10 to 169; a drag of
      // -50 gives 0 and 20, still 20 apart. The inner max keeps the bounds ordered on a very
      // narrow ruler.
      const int moved = std::clamp(delta, -low, std::max(ClientWidth() - 1 - high, -low));
      indentFirst_ = startFirst_ + moved;
      indentLeft_ = startLeft_ + moved;
      break;
    }
    case rmNone: return;
  }
  update();
}

void TanlRuler::mouseMoveEvent(QMouseEvent* event) {
  if (dragged_ == rmNone) {
    // Chosen only between drags, so the cursor keeps its shape when a drag leaves the handle.
    setCursor(MarkerAt(event->position().toPoint()) == rmNone ? Qt::ArrowCursor : Qt::SizeHorCursor);
    QWidget::mouseMoveEvent(event);
    return;
  }
  MoveDragged(event->position().toPoint().x());
}

void TanlRuler::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || dragged_ == rmNone) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  // Takes in the release point, which the last move event need not have reached. It must come
  // before dragged_ is reset, as MoveDragged reads it.
  MoveDragged(event->position().toPoint().x());
  // Reset before the handler runs, so a handler that opens a dialog or throws leaves no drag under
  // way.
  const TMarker marker = std::exchange(dragged_, rmNone);
  const bool moved = indentFirst_ != startFirst_ || indentLeft_ != startLeft_ || IndentRight() != startRight_;
  if (!moved || !OnIndentChange) return;
  // Inside Qt's event handling nothing may propagate.
  try {
    OnIndentChange(*this, marker);
  } catch (...) {
    platform::HandleApplicationException();
  }
}

}  // namespace ui
