/*
 * Paints its pictures with QPainter at run time, from a few shared shapes. Each picture function
 * gives Draw a lambda that works on a fixed logical canvas, and Draw scales the result to the size
 * asked for. The frame functions do this once per frame and vary one number, such as the lit node
 * or how far a page has turned. Shapes paint over what is already there, so the order of calls in
 * a lambda decides what lies in front. Apart from Quill, the shape helpers leave their pen and
 * brush behind, so callers set their own before drawing on.
 */
#include "about_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <QGuiApplication>
#include <QLabel>

#include <cmath>
#include <functional>
#include <numbers>

namespace app {

namespace {

constexpr double kPi = std::numbers::pi;
const QColor kInk(24, 40, 120);
const QColor kPaper(255, 253, 244);
const QColor kPageShade(226, 220, 200);
const QColor kCover(40, 80, 170);
const QColor kLight(255, 214, 64);

// A picture drawn on a canvas of the given logical size, scaled to fill
// the pixmap.
QPixmap Draw(QSize size, QSizeF canvas, const std::function<void(QPainter&)>& draw) {
  // Sharp on screens with more than one device pixel to a point.
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  // The pixmap counts device pixels, while the painting counts logical ones. At a ratio of 2 a
  // picture of 32 by 32 gets 64 by 64 pixels, and the painter still works in 32 by 32, provided
  // the ratio is set before it starts.
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap has undefined content, and most pictures don't cover all of it.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // Width and height scale separately, so a size with other proportions than the canvas stretches
  // the picture. The logo's canvas of 100 by 80 shown at 125 by 100 grows by 1.25 both ways and
  // keeps its shape.
  painter.scale(size.width() / canvas.width(), size.height() / canvas.height());
  draw(painter);
  return pixmap;
}

QPen Pen(const QColor& color, double width) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// A quill of the given length whose nib is at the origin and which leans
// by angle degrees to the right of upright.
void Quill(QPainter& p, QPointF nib, double length, double angle) {
  // From here to restore() the nib is the origin and the feather points up, towards negative y. A
  // positive angle turns clockwise because y grows downwards. Restoring also gives the caller back
  // its own pen and brush.
  p.save();
  p.translate(nib);
  p.rotate(angle);
  // All lengths and pen widths below are fractions of L, so a quill looks alike at any length.
  const double L = length;
  QPainterPath vane;
  vane.moveTo(0, -0.18 * L);
  vane.cubicTo(0.10 * L, -0.35 * L, 0.26 * L, -0.62 * L, 0.06 * L, -L);
  vane.cubicTo(-0.02 * L, -0.80 * L, -0.16 * L, -0.55 * L, -0.09 * L, -0.36 * L);
  vane.cubicTo(-0.06 * L, -0.28 * L, -0.03 * L, -0.22 * L, 0, -0.18 * L);
  QLinearGradient fill(QPointF(-0.1 * L, -0.5 * L), QPointF(0.2 * L, -0.6 * L));
  fill.setColorAt(0, QColor(255, 255, 255));
  fill.setColorAt(1, QColor(170, 200, 245));
  p.setPen(Pen(kInk, L / 60));
  p.setBrush(fill);
  p.drawPath(vane);
  // Barbs.
  p.setPen(Pen(QColor(120, 150, 210), L / 110));
  // The barbs start from 0.38 L up to 0.88 L above the nib and rise by 0.08 L more, so the last
  // ends at 0.96 L, just below the feather's tip at L. Their outer ends draw in from 0.13 L to
  // 0.08 L as the vane narrows.
  for (int i = 1; i <= 6; ++i) {
    const double y = -0.28 * L - i * 0.1 * L;
    p.drawLine(QPointF(0.01 * L * i / 6, y), QPointF(0.14 * L - 0.01 * i * L, y - 0.08 * L));
  }
  // Shaft and nib.
  p.setPen(Pen(kInk, L / 45));
  p.drawLine(QPointF(0, -0.05 * L), QPointF(0.07 * L, -0.97 * L));
  QPainterPath nibPath;
  nibPath.moveTo(0, 0);
  nibPath.lineTo(0.025 * L, -0.12 * L);
  nibPath.lineTo(-0.02 * L, -0.12 * L);
  nibPath.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  p.drawPath(nibPath);
  p.restore();
}

// An open book lying in rect, pages up.
void OpenBook(QPainter& p, const QRectF& r) {
  const double mid = r.center().x();
  // The depth of the curves at the fold. At its middle the cover reaches 0.4 of this below the
  // rectangle, so callers need a little room there: a book 52 high has a dip of 6.24 and sticks
  // out by about 2.5.
  const double dip = r.height() * 0.12;
  // Cover behind the pages.
  p.setPen(Pen(kCover.darker(150), r.width() / 160));
  p.setBrush(kCover);
  QPainterPath cover;
  cover.moveTo(r.left(), r.top() + dip);
  cover.lineTo(r.left(), r.bottom());
  cover.quadTo(mid - r.width() * 0.25, r.bottom() - dip * 0.6, mid, r.bottom() + dip * 0.4);
  cover.quadTo(mid + r.width() * 0.25, r.bottom() - dip * 0.6, r.right(), r.bottom());
  cover.lineTo(r.right(), r.top() + dip);
  cover.closeSubpath();
  p.drawPath(cover);
  // Both pages come from the same formulas. side is the direction away from the fold, -1 for left
  // and 1 for right, so offsets and the shading mirror themselves.
  for (int side : {-1, 1}) {
    const double outer = side < 0 ? r.left() + r.width() * 0.03 : r.right() - r.width() * 0.03;
    QPainterPath page;
    page.moveTo(mid, r.top() + dip);
    page.quadTo((mid + outer) / 2, r.top() - dip * 0.6, outer, r.top());
    page.lineTo(outer, r.bottom() - dip * 0.7);
    page.quadTo((mid + outer) / 2, r.bottom() - dip * 1.6, mid, r.bottom() - dip * 0.2);
    page.closeSubpath();
    QLinearGradient shade(QPointF(mid, 0), QPointF(outer, 0));
    shade.setColorAt(0, kPageShade);
    shade.setColorAt(0.25, kPaper);
    shade.setColorAt(1, kPaper);
    p.setPen(Pen(QColor(150, 140, 120), r.width() / 200));
    p.setBrush(shade);
    p.drawPath(page);
    // Lines of text.
    p.setPen(Pen(QColor(120, 130, 170), r.height() / 60));
    const int lines = 6;
    for (int i = 1; i <= lines; ++i) {
      // Dividing by lines + 1 keeps the text off both ends of the page: t runs from 1/7 to 6/7.
      const double t = i / double(lines + 1);
      const double y = r.top() + dip * 0.2 + t * (r.height() - dip * 1.5);
      const double a = mid + side * r.width() * 0.06;
      const double b = outer - side * r.width() * (i == lines ? 0.2 : 0.05);
      QPainterPath line;
      line.moveTo(a, y + dip * 0.35);
      line.quadTo((a + b) / 2, y - dip * 0.35, b, y);
      // The page's shading is still the brush, and drawPath would fill the open curve of a text
      // line with it.
      p.setBrush(Qt::NoBrush);
      p.drawPath(line);
    }
  }
}

// A topic tree as the browser shows it: nodes and the lines between them.
// Node `lit` is drawn lit (-1: none).
struct TTreeNode {
  int Level;
  int Row;
};
// Listed from top to bottom, each node after its parent. The first must be the only one at level
// 0, because the search for a parent in TopicTree stops only at a lower level and would otherwise
// run off the front of the table.
const TTreeNode kTreeNodes[] = {{0, 0}, {1, 1}, {2, 2}, {2, 3}, {1, 4}, {2, 5}, {3, 6}, {1, 7}};
constexpr int kTreeNodeCount = static_cast<int>(sizeof(kTreeNodes) / sizeof(kTreeNodes[0]));

void TopicTree(QPainter& p, const QRectF& r, int lit) {
  // The 8 is the number of rows in kTreeNodes, and the 3 in the width of the caption bars is its
  // deepest level. Both must follow a change to the table.
  const double rowHeight = r.height() / 8;
  const double indent = r.width() / 5;
  const double radius = rowHeight * 0.32;
  auto centre = [&](const TTreeNode& n) {
    return QPointF(r.left() + radius + n.Level * indent, r.top() + (n.Row + 0.5) * rowHeight);
  };
  p.setPen(Pen(QColor(110, 130, 180), rowHeight / 10));
  for (int i = 1; i < kTreeNodeCount; ++i) {
    // The parent is the nearest earlier node at a lower level. For node 4, at level 1, the search
    // passes nodes 3 and 2 at level 2 and node 1 at level 1, and stops at node 0.
    int parent = i - 1;
    while (kTreeNodes[parent].Level >= kTreeNodes[i].Level) --parent;
    const QPointF from = centre(kTreeNodes[parent]);
    const QPointF to = centre(kTreeNodes[i]);
    p.drawLine(from, QPointF(from.x(), to.y()));
    p.drawLine(QPointF(from.x(), to.y()), to);
  }
  // A second pass, so that the balls cover the ends of all the connecting lines.
  for (int i = 0; i < kTreeNodeCount; ++i) {
    const QPointF c = centre(kTreeNodes[i]);
    const bool on = i == lit;
    QRadialGradient ball(c - QPointF(radius / 3, radius / 3), radius * 1.4);
    ball.setColorAt(0, Qt::white);
    ball.setColorAt(1, on ? kLight : QColor(90, 140, 220));
    p.setPen(Pen(on ? QColor(200, 120, 0) : kInk, rowHeight / 14));
    p.setBrush(ball);
    p.drawEllipse(c, radius, radius);
    // The topic's caption as a bar.
    p.setPen(Qt::NoPen);
    p.setBrush(on ? QColor(255, 190, 40) : QColor(150, 170, 210));
    // The bars end further right the deeper the node. In a rectangle from x 6 to 114, the level 0
    // bar starts near 15.6 and stops 19.4 short of the edge, while the level 3 bar starts near
    // 80.4 and reaches it.
    const double x = c.x() + radius * 1.6;
    p.drawRoundedRect(
        QRectF(x, c.y() - rowHeight * 0.14, r.right() - x - indent * (3 - kTreeNodes[i].Level) * 0.3, rowHeight * 0.28),
        rowHeight * 0.14, rowHeight * 0.14);
  }
}

// A database drum: one file of a table.
void Drum(QPainter& p, const QRectF& r, const QColor& colour, const QString& caption) {
  // The height of the ellipse used for the lid, the bottom rim and the bands, so all of them curve
  // alike.
  const double lid = r.height() * 0.22;
  QLinearGradient body(r.topLeft(), r.topRight());
  body.setColorAt(0, colour.darker(130));
  body.setColorAt(0.4, colour.lighter(140));
  body.setColorAt(1, colour.darker(160));
  p.setPen(Pen(colour.darker(200), r.width() / 40));
  p.setBrush(body);
  QPainterPath side;
  side.moveTo(r.left(), r.top() + lid / 2);
  side.lineTo(r.left(), r.bottom() - lid / 2);
  // Path arcs take degrees and run anticlockwise, so this goes from the left side through the
  // bottom to the right. drawArc below wants sixteenths of a degree, hence its factor of 16. The
  // outline stays open at the top, where the lid covers it.
  side.arcTo(QRectF(r.left(), r.bottom() - lid, r.width(), lid), 180, 180);
  side.lineTo(r.right(), r.top() + lid / 2);
  p.drawPath(side);
  p.setBrush(colour.lighter(160));
  p.drawEllipse(QRectF(r.left(), r.top(), r.width(), lid));
  // Bands between the records.
  p.setPen(Pen(colour.darker(170), r.width() / 60));
  p.setBrush(Qt::NoBrush);
  for (double t : {0.45, 0.7})
    p.drawArc(QRectF(r.left(), r.top() + t * (r.height() - lid), r.width(), lid), 180 * 16, 180 * 16);
  if (!caption.isEmpty()) {
    QFont font(QStringLiteral("Sans Serif"));
    // The fraction is cut off, so a drum 68 high gets 13 pixels. A captioned drum must be at least
    // 5 high, as Qt rejects a pixel size of 0.
    font.setPixelSize(static_cast<int>(r.height() * 0.2));
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(r.left(), r.top() + lid, r.width(), r.height() - lid * 1.5), Qt::AlignCenter, caption);
  }
}

// The ink line the quill writes, from 0 to `part` (0..1) of its length.
QPainterPath InkLine(const QRectF& r, double part) {
  // Points depend only on their step, so a longer part continues the same line and never shifts
  // what is already written. The two waves add up to at most 0.42 of the height either side of the
  // middle, which keeps the ink inside r. Even at part 0 the path holds its starting point.
  QPainterPath path;
  const int steps = 60;
  for (int i = 0; i <= static_cast<int>(steps * part); ++i) {
    const double t = double(i) / steps;
    const QPointF point(r.left() + t * r.width(), r.center().y() + std::sin(t * 6 * kPi) * r.height() * 0.3 +
                                                      std::sin(t * 17 * kPi) * r.height() * 0.12);
    if (i == 0)
      path.moveTo(point);
    else
      path.lineTo(point);
  }
  return path;
}

}  // namespace

QLabel* PictureLabel(const QPixmap& picture, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(picture);
  // Uses the logical size, since the pixmap's own size is in device pixels and would make the
  // label too large on a dense screen.
  label->setFixedSize(picture.deviceIndependentSize().toSize());
  return label;
}

QFont NameFont(int points) {
  QFont font(QStringLiteral("Arial Black"), points);
  // The style hint and weight guide Qt to a similar heavy face where the named font isn't
  // installed.
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(QFont::Black);
  font.setItalic(true);
  return font;
}

QPixmap BannerPicture(QSize size) {
  return Draw(size, QSizeF(364, 173), [](QPainter& p) {
    QLinearGradient sky(0, 0, 0, 173);
    sky.setColorAt(0, QColor(120, 170, 240));
    sky.setColorAt(0.7, QColor(225, 238, 255));
    sky.setColorAt(1, Qt::white);
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRoundedRect(QRectF(0, 0, 364, 173), 10, 10);
    // Rays of light behind the book.
    p.setBrush(QColor(255, 255, 255, 70));
    // Nine thin wedges fan out from (182, 150), from 18 to 162 degrees in steps of 18. The sine is
    // subtracted because y grows downwards. They are long enough to pass the canvas edge, where
    // the pixmap cuts them off.
    for (int i = 0; i < 9; ++i) {
      QPainterPath ray;
      ray.moveTo(182, 150);
      const double a = kPi * (0.1 + 0.8 * i / 8.0);
      ray.lineTo(182 + std::cos(a - 0.05) * 260, 150 - std::sin(a - 0.05) * 260);
      ray.lineTo(182 + std::cos(a + 0.05) * 260, 150 - std::sin(a + 0.05) * 260);
      ray.closeSubpath();
      p.drawPath(ray);
    }
    TopicTree(p, QRectF(26, 14, 120, 100), 4);
    OpenBook(p, QRectF(112, 92, 150, 66));
    Quill(p, QPointF(236, 118), 120, 28);
    p.setPen(Pen(kInk, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(InkLine(QRectF(196, 116, 40, 6), 1));
    Drum(p, QRectF(296, 50, 44, 64), QColor(60, 110, 200), QString());
    Drum(p, QRectF(306, 98, 44, 64), QColor(70, 150, 110), QString());
  });
}

QPixmap TablesPicture(QSize size) {
  return Draw(size, QSizeF(200, 80), [](QPainter& p) {
    const struct {
      const char* Caption;
      QColor Colour;
    } files[] = {{"DAT", QColor(50, 100, 200)}, {"IDX", QColor(200, 120, 40)}, {"BLB", QColor(60, 150, 100)}};
    for (int i = 0; i < 3; ++i)
      Drum(p, QRectF(18 + i * 60, 6, 46, 68), files[i].Colour, QString::fromLatin1(files[i].Caption));
    p.setPen(Pen(kInk, 2));
    for (int i = 0; i < 2; ++i) {
      // The drums are 46 wide and 60 apart, so the first gap runs from 64 to 78. A line from 66 to
      // 76 leaves 2 free at each end.
      const double x = 66 + i * 60;
      p.drawLine(QPointF(x, 40), QPointF(x + 10, 40));
    }
  });
}

std::vector<QPixmap> QuillFrames(QSize size) {
  std::vector<QPixmap> frames;
  const int count = 16;
  for (int i = 0; i < count; ++i) {
    frames.push_back(Draw(size, QSizeF(130, 75), [i](QPainter& p) {
      const QRectF line(8, 52, 100, 12);
      // Dividing by count - 1 makes the last of the 16 frames show the whole line, as the first
      // shows only its start.
      const double part = double(i) / (count - 1);
      p.setPen(Pen(QColor(190, 200, 225), 1));
      p.drawLine(QPointF(4, 66), QPointF(126, 66));
      p.setPen(Pen(kInk, 2));
      p.setBrush(Qt::NoBrush);
      const QPainterPath ink = InkLine(line, part);
      p.drawPath(ink);
      // Taking the nib's place from the path keeps it at the end of the ink. The test counts
      // elements because isEmpty() is also true for a path with just a starting point, which is
      // what the first frame has.
      const QPointF nib = ink.elementCount() > 0 ? ink.currentPosition() : line.topLeft();
      // The lean swings between 18 and 30 degrees, in step with the slower wave of the ink line.
      Quill(p, nib, 62, 24 + 6 * std::sin(part * 6 * kPi));
    }));
  }
  return frames;
}

QPixmap ProgramIconPicture(QSize size) {
  return Draw(size, QSizeF(32, 32), [](QPainter& p) {
    QLinearGradient back(0, 0, 32, 32);
    back.setColorAt(0, QColor(70, 120, 220));
    back.setColorAt(1, kCover.darker(130));
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    OpenBook(p, QRectF(4, 17, 24, 11));
    Quill(p, QPointF(17, 22), 20, 25);
  });
}

QPixmap LogoPicture(QSize size) {
  return Draw(size, QSizeF(100, 80), [](QPainter& p) {
    // A seal: the quill on a blue disc in a golden ring, the tree's nodes around it.
    const QPointF centre(50, 40);
    QRadialGradient disc(centre - QPointF(10, 10), 50);
    disc.setColorAt(0, QColor(110, 160, 240));
    disc.setColorAt(1, kCover.darker(140));
    p.setPen(Pen(QColor(200, 150, 30), 4));
    p.setBrush(disc);
    p.drawEllipse(centre, 36, 36);
    p.setPen(Pen(QColor(255, 230, 140), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 30, 30);
    p.setPen(Pen(kInk, 0.8));
    for (int i = 0; i < 8; ++i) {
      // The extra eighth of pi turns the ring of beads by 22.5 degrees, so none sits exactly at
      // the top, bottom or sides.
      const double a = kPi * 2 * i / 8 + kPi / 8;
      QRadialGradient ball(centre + QPointF(std::cos(a) * 30, std::sin(a) * 30), 4);
      ball.setColorAt(0, Qt::white);
      ball.setColorAt(1, i % 2 ? kLight : QColor(140, 190, 250));
      p.setBrush(ball);
      p.drawEllipse(centre + QPointF(std::cos(a) * 30, std::sin(a) * 30), 3.2, 3.2);
    }
    p.setPen(Pen(Qt::white, 1.6));
    p.drawPath(InkLine(QRectF(30, 56, 22, 4), 1));
    // The nib stands where the ink above ends: x is 30 + 22 = 52 and y is the middle of the strip,
    // 56 + 2 = 58.
    Quill(p, QPointF(52, 58), 46, 26);
  });
}

std::vector<QPixmap> TreeFrames(QSize size) {
  std::vector<QPixmap> frames;
  // One frame for each node, so a longer table gives a longer animation by itself.
  for (int lit = 0; lit < kTreeNodeCount; ++lit)
    frames.push_back(Draw(size, QSizeF(120, 100), [lit](QPainter& p) { TopicTree(p, QRectF(6, 4, 108, 92), lit); }));
  return frames;
}

std::vector<QPixmap> BookFrames(QSize size) {
  std::vector<QPixmap> frames;
  const int count = 12;
  for (int i = 0; i < count; ++i) {
    frames.push_back(Draw(size, QSizeF(120, 100), [i](QPainter& p) {
      const QRectF book(8, 30, 104, 52);
      OpenBook(p, book);
      // The turning page: its free edge sweeps from the right to the left.
      const double t = double(i) / count;
      const double mid = book.center().x();
      const double half = book.width() / 2 * 0.97;
      // With mid at 60 and half at 50.44, the free edge goes from x 110.44 in frame 0 through 60
      // in frame 6 towards the left. The lift peaks at 26 in frame 6, where the upper control
      // point reaches y = 30 - 4 - 26 = 0, so the page stays on the canvas.
      const double edge = mid + std::cos(t * kPi) * half;
      const double lift = std::sin(t * kPi) * 26;
      QPainterPath page;
      page.moveTo(mid, book.top() + 6);
      page.quadTo((mid + edge) / 2, book.top() - 4 - lift, edge, book.top() - lift * 0.6);
      page.lineTo(edge, book.bottom() - 4 - lift * 0.6);
      page.quadTo((mid + edge) / 2, book.bottom() - 12 - lift, mid, book.bottom() - 1);
      page.closeSubpath();
      QLinearGradient shade(QPointF(mid, 0), QPointF(edge, 0));
      shade.setColorAt(0, kPageShade);
      shade.setColorAt(1, kPaper);
      p.setPen(Pen(QColor(150, 140, 120), 0.6));
      p.setBrush(shade);
      p.drawPath(page);
    }));
  }
  return frames;
}

QPixmap CreditPicture(int which, QSize size) {
  return Draw(size, QSizeF(64, 64), [which](QPainter& p) {
    switch (which) {
      case 0: Drum(p, QRectF(12, 6, 40, 52), QColor(50, 100, 200), QStringLiteral("KB")); break;
      case 1: Quill(p, QPointF(22, 58), 56, 24); break;
      // Any number other than 0 and 1 gives the book, so there is no failing value.
      default: OpenBook(p, QRectF(4, 20, 56, 30)); break;
    }
  });
}

}  // namespace app
