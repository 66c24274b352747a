// Draws the pictures of the main window's two image lists and of the
// rich-text toolbar's list (16 x 16 each)
// and writes them with their resource file. Run once after a change:
//   cmake --build <build> --target quillon_make_images
//   <build>/app/quillon_make_images <source>/app/images
// The pictures are committed; the program is not part of the normal build.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <vector>

// Not formatted: the drawings are written a path or a shape a line, point after point.
// clang-format off
namespace {

using Draw = std::function<void(QPainter&)>;

// Shared by the drawings below for line work and letters; Page also takes it as its default text
// colour, so a change here recolours pictures in all three lists.
const QColor kInk(40, 40, 48);
const QColor kPaper(252, 252, 246);

QPen Pen(const QColor& c, double w = 1.0) {
  QPen p(c, w);
  p.setJoinStyle(Qt::RoundJoin);
  p.setCapStyle(Qt::RoundCap);
  return p;
}

// 3 x 5 letters for the tiny captions.
void Glyph(QPainter& p, char ch, int x, int y, const QColor& c) {
  // Each '#' becomes one full pixel. Rows must hold three characters, because the drawing loop
  // reads columns 0 to 2 without checking the length. The lower-case n and w leave their top row
  // empty, so they stand lower than a capital.
  static const struct { char Ch; const char* Rows[5]; } kFont[] = {
      {'n', {"...", "##.", "#.#", "#.#", "#.#"}}, {'e', {".#.", "#.#", "###", "#..", ".##"}},
      {'w', {"...", "#.#", "#.#", "###", "#.#"}}, {'A', {".#.", "#.#", "###", "#.#", "#.#"}},
  };
  // A character without an entry matches nothing and draws nothing; there is no fallback glyph.
  for (const auto& g : kFont) {
    if (g.Ch != ch) continue;
    for (int r = 0; r < 5; ++r)
      for (int col = 0; col < 3; ++col)
        if (g.Rows[r][col] == '#') p.fillRect(x + col, y + r, 1, 1, c);
  }
}

void Book(QPainter& p, const QColor& cover) {
  p.setPen(Pen(cover.darker(170)));
  p.setBrush(kPaper);
  p.drawRect(QRectF(4.5, 2.5, 9, 12));
  p.setBrush(cover);
  p.drawRect(QRectF(3.5, 1.5, 9, 12));
  p.setPen(Pen(cover.lighter(150)));
  p.drawLine(QPointF(5.5, 2.5), QPointF(5.5, 12.5));
  p.setPen(Pen(cover.lighter(170)));
  p.drawLine(QPointF(7.5, 5.5), QPointF(10.5, 5.5));
}

// Draws a sheet with its top right corner folded. The ink colours only the text lines; the outline
// stays grey. The pen and brush are left changed, so whatever a caller draws over the page must
// set its own.
void Page(QPainter& p, bool lines, const QColor& ink = kInk) {
  QPainterPath path;
  path.moveTo(3.5, 1.5);
  path.lineTo(10.5, 1.5);
  path.lineTo(13.5, 4.5);
  path.lineTo(13.5, 14.5);
  path.lineTo(3.5, 14.5);
  path.closeSubpath();
  p.setPen(Pen(QColor(110, 110, 120)));
  p.setBrush(kPaper);
  p.drawPath(path);
  p.drawLine(QPointF(10.5, 1.5), QPointF(10.5, 4.5));
  p.drawLine(QPointF(10.5, 4.5), QPointF(13.5, 4.5));
  // An empty page ends here, after the outline and the fold.
  if (!lines) return;
  p.setPen(Pen(ink));
  // The line at 12.5 stops at 9.5 instead of 11.5, like the short last line of a paragraph.
  for (double y : {6.5, 8.5, 10.5, 12.5}) p.drawLine(QPointF(5.5, y), QPointF(y > 12 ? 9.5 : 11.5, y));
}

// The tab and the body overlap on purpose: the tab starts at 3.5 and the body at 4.5, so one row
// of the tab shows above the body. An open folder gets the slanted front flap in the lighter body
// colour on top, with the same dark outline.
void Folder(QPainter& p, bool open) {
  const QColor body(236, 190, 70);
  p.setPen(Pen(body.darker(160)));
  p.setBrush(body.darker(115));
  p.drawRect(QRectF(1.5, 3.5, 6, 3));
  p.drawRect(QRectF(1.5, 4.5, 13, 9));
  if (open) {
    QPainterPath flap;
    flap.moveTo(3.5, 7.5);
    flap.lineTo(15.5, 7.5);
    flap.lineTo(13.5, 13.5);
    flap.lineTo(1.5, 13.5);
    flap.closeSubpath();
    p.setBrush(body);
    p.drawPath(flap);
  }
}

// The disc runs from 1.5 to 14.5, so its centre is (8, 8). Marks laid over it, such as the clock
// hands, the cross and centred text, count on that centre.
void Circle(QPainter& p, const QColor& c) {
  p.setPen(Pen(c.darker(150)));
  p.setBrush(c);
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
}

void Text(QPainter& p, const QString& text, const QColor& c, int pixelSize, bool bold = true, bool italic = false,
          bool underline = false) {
  // With this family absent Qt substitutes another, and the letters in the regenerated pictures
  // change shape.
  QFont f(QStringLiteral("DejaVu Sans"));
  // Size in pixels, not points, keeps the letter the same whatever resolution the image reports.
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  f.setItalic(italic);
  f.setUnderline(underline);
  p.setFont(f);
  p.setPen(c);
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, text);
}

void Arrow(QPainter& p, bool right, const QColor& c) {
  QPainterPath a;
  if (right) {
    a.moveTo(2.5, 6.5); a.lineTo(8.5, 6.5); a.lineTo(8.5, 2.5); a.lineTo(14.5, 8);
    a.lineTo(8.5, 13.5); a.lineTo(8.5, 9.5); a.lineTo(2.5, 9.5);
  } else {
    a.moveTo(13.5, 6.5); a.lineTo(7.5, 6.5); a.lineTo(7.5, 2.5); a.lineTo(1.5, 8);
    a.lineTo(7.5, 13.5); a.lineTo(7.5, 9.5); a.lineTo(13.5, 9.5);
  }
  a.closeSubpath();
  p.setPen(Pen(c.darker(160)));
  p.setBrush(c);
  p.drawPath(a);
}

// The bottom edge runs up to (8, 11) between the two tails at 14.5, which gives the swallow-tail
// notch.
void Ribbon(QPainter& p) {
  QPainterPath r;
  r.moveTo(4.5, 0.5); r.lineTo(11.5, 0.5); r.lineTo(11.5, 14.5); r.lineTo(8, 11); r.lineTo(4.5, 14.5);
  r.closeSubpath();
  p.setPen(Pen(QColor(150, 30, 40)));
  p.setBrush(QColor(210, 50, 60));
  p.drawPath(r);
}

// The disc covers the lower right quarter, 8.5 to 15.5 both ways, so a mark has to be drawn around
// (12, 12). The mark runs last, on the same painter, and therefore lies on top of the disc.
void Badge(QPainter& p, const QColor& c, const Draw& mark) {
  p.setPen(Pen(c.darker(160)));
  p.setBrush(c);
  p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
  mark(p);
}

// The radius is half the length of an arm: centre 12 and radius 2 give lines from 10 to 14, before
// the round caps.
void Plus(QPainter& p, double cx, double cy, double r, const QColor& c) {
  p.setPen(Pen(c, 1.4));
  p.drawLine(QPointF(cx - r, cy), QPointF(cx + r, cy));
  p.drawLine(QPointF(cx, cy - r), QPointF(cx, cy + r));
}

// The radius is measured along each axis, not along the diagonal: centre 8 and radius 3 put the
// ends at 5 and 11 both ways.
void Cross(QPainter& p, double cx, double cy, double r, const QColor& c) {
  p.setPen(Pen(c, 1.4));
  p.drawLine(QPointF(cx - r, cy - r), QPointF(cx + r, cy + r));
  p.drawLine(QPointF(cx - r, cy + r), QPointF(cx + r, cy - r));
}

// Draws a tree node with its sign and a child box joined by an elbow line. The sign is centred in
// the box at (5, 5); the horizontal stroke is always there, and the vertical one turns the minus
// into a plus.
void TreeBox(QPainter& p, bool plus) {
  p.setPen(Pen(QColor(120, 120, 130)));
  p.drawLine(QPointF(4.5, 8.5), QPointF(4.5, 14.5));
  p.drawLine(QPointF(4.5, 14.5), QPointF(9.5, 14.5));
  p.setBrush(Qt::white);
  p.setPen(Pen(QColor(60, 90, 150)));
  p.drawRect(QRectF(1.5, 1.5, 7, 7));
  p.setPen(Pen(QColor(30, 60, 130), 1.2));
  p.drawLine(QPointF(3, 5), QPointF(7, 5));
  if (plus) p.drawLine(QPointF(5, 3), QPointF(5, 7));
  p.setBrush(QColor(90, 140, 210));
  p.setPen(Pen(QColor(40, 80, 150)));
  p.drawRect(QRectF(10.5, 11.5, 4, 4));
}

// The lens is centred at (6, 6) with radius 4.5. The handle starts at (10, 10), about 5.7 from
// that centre, so it stays outside the glass and meets its rim.
void Magnifier(QPainter& p) {
  p.setPen(Pen(QColor(60, 60, 70), 2));
  p.drawLine(QPointF(10, 10), QPointF(14.5, 14.5));
  p.setPen(Pen(QColor(60, 60, 70), 1.3));
  p.setBrush(QColor(190, 225, 250));
  p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
}

// Drawn from back to front: the body hides the lower edge of the feed sheet, and the printed sheet
// then covers the lower edge of the body. The sheet ends in column 11, which leaves the green
// light at column 12 clear.
void Printer(QPainter& p) {
  p.setPen(Pen(QColor(80, 80, 90)));
  p.setBrush(kPaper);
  p.drawRect(QRectF(4.5, 1.5, 7, 5));
  p.setBrush(QColor(170, 170, 180));
  p.drawRoundedRect(QRectF(1.5, 5.5, 13, 6), 1.5, 1.5);
  p.setBrush(kPaper);
  p.drawRect(QRectF(4.5, 9.5, 7, 5));
  p.setPen(Pen(QColor(60, 170, 60)));
  p.drawPoint(QPointF(12.5, 7.5));
}

// The shutter and the label are laid over the filled case, so the case has to be painted first.
void Disk(QPainter& p) {
  p.setPen(Pen(QColor(30, 50, 110)));
  p.setBrush(QColor(60, 100, 190));
  p.drawRect(QRectF(1.5, 1.5, 13, 13));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(4.5, 1.5, 7, 5));
  p.setBrush(QColor(200, 200, 210));
  p.drawRect(QRectF(3.5, 9.5, 9, 5));
}

// The blades mirror each other about x = 8 and cross there. Each one ends at the top of the ring
// on the opposite side.
void Scissors(QPainter& p) {
  p.setPen(Pen(QColor(70, 70, 80), 1.3));
  p.drawLine(QPointF(4, 1.5), QPointF(10.5, 10));
  p.drawLine(QPointF(12, 1.5), QPointF(5.5, 10));
  // Keeps the finger rings hollow.
  p.setBrush(Qt::NoBrush);
  p.setPen(Pen(QColor(200, 40, 40), 1.3));
  p.drawEllipse(QRectF(1.5, 10, 4, 4));
  p.drawEllipse(QRectF(10.5, 10, 4, 4));
}

// The clip comes last because its lower edge, at 4.5, falls on the top edge of the paper.
void Clipboard(QPainter& p) {
  p.setPen(Pen(QColor(110, 80, 40)));
  p.setBrush(QColor(190, 140, 80));
  p.drawRoundedRect(QRectF(2.5, 2.5, 11, 13), 1, 1);
  p.setBrush(kPaper);
  p.drawRect(QRectF(4.5, 4.5, 7, 9));
  p.setBrush(QColor(150, 150, 160));
  p.drawRect(QRectF(5.5, 1.5, 5, 3));
}

// The arrow lies over the door and ends at 14.5, four pixels beyond the door's right edge at 10.5,
// so it points out of it.
void Door(QPainter& p) {
  p.setPen(Pen(QColor(90, 60, 30)));
  p.setBrush(QColor(170, 110, 60));
  p.drawRect(QRectF(2.5, 1.5, 8, 13));
  p.setBrush(QColor(240, 210, 80));
  p.drawEllipse(QRectF(8, 8, 1.5, 1.5));
  Arrow(p, true, QColor(70, 170, 70));
}

// Eight teeth and a disc are collected in one path and merged into a single outline. The hub is
// painted white rather than cut out, so it does not show the background.
void Gear(QPainter& p) {
  p.setPen(Pen(QColor(70, 70, 80)));
  p.setBrush(QColor(150, 155, 165));
  QPainterPath g;
  for (int i = 0; i < 8; ++i) {
    QTransform t;
    t.translate(8, 8);
    t.rotate(i * 45);
    // The tooth is defined around the origin; the transform turns it first and moves it to (8, 8)
    // afterwards. Tooth 0 lands at 6.5 to 9.5 across and 0.5 to 4.5 down. Its inner end lies
    // inside the disc of radius 5.5, so no gap can open between them.
    g.addPolygon(t.map(QPolygonF(QRectF(-1.5, -7.5, 3, 4))));
  }
  g.addEllipse(QRectF(2.5, 2.5, 11, 11));
  // Without simplified() the default odd-even fill would leave holes where the teeth overlap the
  // disc, and the inner edges would be stroked too.
  p.drawPath(g.simplified());
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(6, 6, 4, 4));
}

// Walks round ten points 36 degrees apart, alternating between the tips at radius 7 and the inner
// corners at radius 3.
void Star(QPainter& p, const QColor& c) {
  QPolygonF star;
  for (int i = 0; i < 10; ++i) {
    const double r = i % 2 ? 3.0 : 7.0;
    // Subtracting 90 degrees starts at the top, since y grows downwards: point 0 is (8, 1.3) and
    // point 1, at -54 degrees with radius 3, about (9.8, 5.9).
    const double a = (i * 36 - 90) * 3.14159265 / 180.0;
    // The centre is at 8.3, not 8, because a five-pointed star reaches 7 above its centre but only
    // about 5.7 below it; the tips then span 1.3 to about 14.
    star << QPointF(8 + r * std::cos(a), 8.3 + r * std::sin(a));
  }
  p.setPen(Pen(c.darker(160)));
  p.setBrush(c);
  p.drawPolygon(star);
}

void Bulb(QPainter& p) {
  p.setPen(Pen(QColor(160, 130, 20)));
  p.setBrush(QColor(255, 230, 90));
  p.drawEllipse(QRectF(3.5, 1.5, 9, 9));
  p.setBrush(QColor(160, 160, 170));
  p.setPen(Pen(QColor(90, 90, 100)));
  p.drawRect(QRectF(6, 10.5, 4, 4));
}

// Both hands start at (8, 8), the centre of the disc that Circle draws.
void Clock(QPainter& p) {
  Circle(p, QColor(245, 245, 250));
  p.setPen(Pen(kInk, 1.3));
  p.drawLine(QPointF(8, 8), QPointF(8, 4));
  p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
}

void Pencil(QPainter& p) {
  QPainterPath b;
  b.moveTo(11.5, 1.5); b.lineTo(14.5, 4.5); b.lineTo(5, 14); b.lineTo(1.5, 14.5); b.lineTo(2, 11);
  b.closeSubpath();
  p.setPen(Pen(QColor(140, 100, 20)));
  p.setBrush(QColor(245, 190, 60));
  p.drawPath(b);
}

// The links overlap between 6.5 and 9.5. With no brush, both outlines remain visible there, which
// makes them look joined.
void Chain(QPainter& p) {
  p.setBrush(Qt::NoBrush);
  p.setPen(Pen(QColor(70, 110, 170), 1.6));
  p.drawRoundedRect(QRectF(1.5, 5.5, 8, 5), 2.5, 2.5);
  p.drawRoundedRect(QRectF(6.5, 5.5, 8, 5), 2.5, 2.5);
}

void Monitor(QPainter& p) {
  p.setPen(Pen(QColor(60, 60, 70)));
  p.setBrush(QColor(60, 110, 180));
  p.drawRect(QRectF(1.5, 2.5, 13, 9));
  p.setBrush(QColor(150, 150, 160));
  p.drawRect(QRectF(5.5, 12.5, 5, 2));
}

void Triangle(QPainter& p) {
  QPolygonF t;
  t << QPointF(8, 1.5) << QPointF(14.5, 14.5) << QPointF(1.5, 14.5);
  p.setPen(Pen(QColor(150, 110, 0)));
  p.setBrush(QColor(250, 200, 40));
  p.drawPolygon(t);
  // Text centres the mark in the whole 16 x 16 cell, not in the triangle, and sets its own pen.
  Text(p, QStringLiteral("!"), kInk, 10);
}

void Diamond(QPainter& p) {
  QPolygonF d;
  d << QPointF(8, 1.5) << QPointF(14.5, 8) << QPointF(8, 14.5) << QPointF(1.5, 8);
  p.setPen(Pen(QColor(20, 120, 130)));
  p.setBrush(QColor(70, 200, 210));
  p.drawPolygon(d);
}

// The shaft runs on the diagonal from the edge of the ring, and the short stroke that forms the
// bit leaves it at a right angle at (11, 11).
void Key(QPainter& p) {
  p.setPen(Pen(QColor(150, 110, 20), 1.5));
  p.setBrush(QColor(240, 200, 70));
  p.drawEllipse(QRectF(1.5, 1.5, 6, 6));
  p.drawLine(QPointF(6.5, 6.5), QPointF(14, 14));
  p.drawLine(QPointF(11, 11), QPointF(13, 9));
}

void Flag(QPainter& p) {
  p.setPen(Pen(QColor(80, 80, 90), 1.3));
  p.drawLine(QPointF(3, 1.5), QPointF(3, 14.5));
  p.setPen(Pen(QColor(30, 120, 60)));
  p.setBrush(QColor(60, 180, 90));
  p.drawRect(QRectF(3.5, 2.5, 10, 6));
}

void NewBadge(QPainter& p) {
  p.setPen(Pen(QColor(150, 20, 20)));
  p.setBrush(QColor(225, 40, 40));
  p.drawRoundedRect(QRectF(0.5, 4.5, 15, 8), 2, 2);
  // The letters are three pixels wide and placed four apart, at 2, 6 and 10, which leaves one
  // empty column between them. They fill rows 6 to 10, inside the red plate.
  Glyph(p, 'n', 2, 6, Qt::white);
  Glyph(p, 'e', 6, 6, Qt::white);
  Glyph(p, 'w', 10, 6, Qt::white);
}

void FontA(QPainter& p) {
  Text(p, QStringLiteral("A"), QColor(30, 60, 140), 14, true, false);
}

// The arrow is drawn after the tray, so its tip at (8, 11) dips over the tray's upper edge at
// 10.5.
void Import(QPainter& p) {
  p.setPen(Pen(QColor(80, 80, 90)));
  p.setBrush(QColor(200, 200, 210));
  p.drawRect(QRectF(1.5, 10.5, 13, 4));
  QPainterPath a;
  a.moveTo(6.5, 1.5); a.lineTo(9.5, 1.5); a.lineTo(9.5, 6.5); a.lineTo(12.5, 6.5); a.lineTo(8, 11);
  a.lineTo(3.5, 6.5); a.lineTo(6.5, 6.5);
  a.closeSubpath();
  p.setPen(Pen(QColor(30, 110, 40)));
  p.setBrush(QColor(70, 180, 80));
  p.drawPath(a);
}

// Two arcs on one circle with an arrow head at the start of each. The second head is the first
// turned by 180 degrees about (8, 8): (12.5, 1.5) becomes (3.5, 14.5).
void CircleArrows(QPainter& p) {
  p.setBrush(Qt::NoBrush);
  p.setPen(Pen(QColor(40, 130, 60), 1.8));
  // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. The arcs cover 30
  // to 180 and 210 to 360 degrees, leaving two gaps of 30 degrees.
  p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 150 * 16);
  p.drawArc(QRectF(2.5, 2.5, 11, 11), 210 * 16, 150 * 16);
  p.setBrush(QColor(40, 130, 60));
  p.drawPolygon(QPolygonF({QPointF(12.5, 1.5), QPointF(14.5, 6), QPointF(10, 5.5)}));
  p.drawPolygon(QPolygonF({QPointF(3.5, 14.5), QPointF(1.5, 10), QPointF(6, 10.5)}));
}

void Undo(QPainter& p, bool redo) {
  if (redo) {
    // A later painter transform acts on the coordinates first, so x is negated and then shifted:
    // 4.5 becomes 11.5. In the other order the drawing would land left of the image. The mirroring
    // stays on the painter, so later drawing on it would be mirrored too.
    p.translate(16, 0);
    p.scale(-1, 1);
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(Pen(QColor(40, 80, 160), 1.8));
  // Starts at six o'clock and sweeps 270 degrees anticlockwise over the right side and the top to
  // nine o'clock.
  p.drawArc(QRectF(3.5, 4.5, 10, 9), -90 * 16, 270 * 16);
  p.setBrush(QColor(40, 80, 160));
  p.drawPolygon(QPolygonF({QPointF(1.5, 9), QPointF(7, 9), QPointF(4.5, 5)}));
}


void CopyPages(QPainter& p) {
  p.translate(-2, -1);
  Page(p, true);
  // Translations add up, so this leaves the second page at (+2, +1) from the normal position,
  // after (-2, -1) for the first. The pages then span 1.5 to 11.5 and 5.5 to 15.5 across, the
  // second covering part of the first. The painter stays shifted on return.
  p.translate(4, 2);
  Page(p, true);
}

// These three have names of their own because both the action list and the toolbar list use them.
void BoldB(QPainter& p) { Text(p, QStringLiteral("B"), kInk, 13, true); }
void ItalicI(QPainter& p) { Text(p, QStringLiteral("I"), kInk, 13, true, true); }
void UnderlineU(QPainter& p) { Text(p, QStringLiteral("U"), kInk, 12, true, false, true); }

// Paragraph lines for the alignment pictures: full lines and short ones
// placed left, centred or right.
void AlignedLines(QPainter& p, Qt::Alignment alignment) {
  p.setPen(Pen(kInk, 1.2));
  for (int row = 0; row < 5; ++row) {
    const double y = 3.5 + row * 2.5;
    // Even rows are 12 long and odd rows 8. A full line starts at 2 for each alignment; a short
    // one starts at 2 on the left, 8 - 4 = 4 when centred, and 14 - 8 = 6 on the right.
    const double length = row % 2 ? 8 : 12;
    double x = 2;
    if (alignment & Qt::AlignHCenter) x = 8 - length / 2;
    else if (alignment & Qt::AlignRight) x = 14 - length;
    p.drawLine(QPointF(x, y), QPointF(x + length, y));
  }
}

void Bullets(QPainter& p) {
  for (int row = 0; row < 3; ++row) {
    const double y = 3.5 + row * 4.5;
    // Reset in each row, because the text line of the row before has set a pen that would outline
    // the dot.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 80, 160));
    p.drawEllipse(QRectF(1.5, y - 1.5, 3, 3));
    p.setPen(Pen(kInk, 1.2));
    p.drawLine(QPointF(6.5, y), QPointF(14.5, y));
  }
}

// A letter A with a coloured bar under it.
void ColouredA(QPainter& p, const QColor& bar) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(12);
  f.setBold(true);
  p.setFont(f);
  p.setPen(kInk);
  // The rectangle is centred on y = 5 instead of 8, which lifts the letter and leaves room for the
  // bar from 12.5 to 15.5. Text always centres in the full cell, so the letter is drawn directly
  // here.
  p.drawText(QRect(0, -2, 16, 14), Qt::AlignCenter, QStringLiteral("A"));
  p.fillRect(QRectF(2, 12.5, 12, 3), bar);
}

void SizeArrow(QPainter& p, bool up) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(up ? 13 : 9);
  f.setBold(true);
  p.setFont(f);
  p.setPen(kInk);
  // The letter gets the left 11 columns and the arrow the right side. The small letter's box
  // starts three pixels lower, which brings it nearer the baseline of the big one.
  p.drawText(QRect(0, up ? 1 : 4, 11, 14), Qt::AlignCenter, QStringLiteral("A"));
  QPolygonF arrow;
  if (up) arrow << QPointF(13, 2) << QPointF(16, 6) << QPointF(10, 6);
  else arrow << QPointF(13, 14) << QPointF(16, 10) << QPointF(10, 10);
  // The arrow reaches x = 16, the very edge of the image; an outline would be cut off there.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 130, 60));
  p.drawPolygon(arrow);
}

void HighlightPen(QPainter& p) {
  // The stroke of colour goes down first, so that the pen's tip, which ends at y = 12, lies over
  // it.
  p.fillRect(QRectF(1, 11.5, 14, 4), QColor(255, 235, 60));
  QPainterPath b;
  b.moveTo(10.5, 1.5); b.lineTo(14.5, 5.5); b.lineTo(8, 12); b.lineTo(4, 12); b.lineTo(4, 8);
  b.closeSubpath();
  p.setPen(Pen(QColor(90, 90, 40)));
  p.setBrush(QColor(250, 220, 50));
  p.drawPath(b);
}

void Wrap(QPainter& p) {
  p.setPen(Pen(kInk, 1.2));
  p.drawLine(QPointF(2, 3.5), QPointF(14, 3.5));
  p.drawLine(QPointF(2, 12.5), QPointF(7, 12.5));
  p.setBrush(Qt::NoBrush);
  p.setPen(Pen(QColor(40, 80, 160), 1.4));
  QPainterPath hook;
  hook.moveTo(2, 8);
  hook.lineTo(11, 8);
  // The arc starts at the top of its rectangle, (11, 8), exactly where the line before ends;
  // otherwise arcTo would add a joining line. The -180 sweeps clockwise down to (11, 12.5). If the
  // rectangle moves, the lines on both sides of it must move too.
  hook.arcTo(QRectF(8, 8, 6, 4.5), 90, -180);
  hook.lineTo(10, 12.5);
  p.drawPath(hook);
  p.setBrush(QColor(40, 80, 160));
  p.drawPolygon(QPolygonF({QPointF(9, 12.5), QPointF(11.5, 10.5), QPointF(11.5, 14.5)}));
}

// The first and last lines are full width; the two in the middle start at 8 and leave columns 2 to
// 6 free for the triangle, which points right for inwards and left otherwise.
void IndentLines(QPainter& p, bool inwards) {
  p.setPen(Pen(kInk, 1.2));
  for (int row = 0; row < 4; ++row) {
    const double y = 3.5 + row * 3;
    p.drawLine(QPointF(row == 0 || row == 3 ? 2 : 8, y), QPointF(14, y));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 130, 60));
  if (inwards) p.drawPolygon(QPolygonF({QPointF(2, 5.5), QPointF(6, 8), QPointF(2, 10.5)}));
  else p.drawPolygon(QPolygonF({QPointF(6, 5.5), QPointF(2, 8), QPointF(6, 10.5)}));
}

// A picture's position is its file name, so the numbers beside the entries must stay true: add new
// ones at the end, since inserting one renumbers those after it. Within an entry, later calls
// paint over earlier ones. Entry 30 draws its letter again after the star for that reason.
std::vector<Draw> PatternPictures() {
  return {
      [](QPainter& p) { Folder(p, false); },                             // 0
      [](QPainter& p) { Book(p, QColor(50, 90, 180)); },                 // 1 ordinary topic
      [](QPainter& p) { Book(p, QColor(190, 50, 50)); },                 // 2
      [](QPainter& p) { Book(p, QColor(40, 140, 70)); },                 // 3
      [](QPainter& p) { Book(p, QColor(120, 60, 160)); },                // 4
      [](QPainter& p) { Book(p, QColor(220, 130, 30)); },                // 5
      [](QPainter& p) {                                                  // 6 open book
        p.setPen(Pen(QColor(90, 70, 40)));
        p.setBrush(kPaper);
        // Two pages mirrored about x = 8, where they share the fold.
        p.drawPolygon(QPolygonF({QPointF(8, 4.5), QPointF(1.5, 2.5), QPointF(1.5, 12.5), QPointF(8, 14.5)}));
        p.drawPolygon(QPolygonF({QPointF(8, 4.5), QPointF(14.5, 2.5), QPointF(14.5, 12.5), QPointF(8, 14.5)}));
      },
      [](QPainter& p) { Page(p, true, QColor(50, 90, 180)); },           // 7
      Bulb,                                                               // 8
      Gear,                                                               // 9
      [](QPainter& p) { Star(p, QColor(250, 200, 40)); },                // 10
      [](QPainter& p) { TreeBox(p, true); },                             // 11 expand all
      [](QPainter& p) { TreeBox(p, false); },                            // 12 collapse all
      [](QPainter& p) { Circle(p, QColor(90, 150, 220)); Text(p, QStringLiteral("?"), Qt::white, 11); },  // 13
      Triangle,                                                           // 14
      Import,                                                             // 15 import
      Flag,                                                               // 16
      NewBadge,                                                           // 17 newly imported topic
      Key,                                                                // 18
      Diamond,                                                            // 19
      [](QPainter& p) {                                                  // 20
        Circle(p, QColor(60, 170, 80));
        p.setPen(Pen(Qt::white, 1.8));
        p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5)}));
      },
      [](QPainter& p) { Circle(p, QColor(210, 50, 50)); Cross(p, 8, 8, 3, Qt::white); },  // 21
      Clock,                                                              // 22
      Pencil,                                                             // 23
      [](QPainter& p) { Page(p, true); },                                // 24 page with text
      Chain,                                                              // 25
      [](QPainter& p) { Page(p, false); },                               // 26 empty page
      [](QPainter& p) { Ribbon(p); Badge(p, QColor(60, 170, 80), [](QPainter& q) { Plus(q, 12, 12, 2, Qt::white); }); },  // 27
      [](QPainter& p) { Ribbon(p); Badge(p, QColor(60, 110, 200), [](QPainter& q) {           // 28
          // An arrow to the right centred on (12, 12), the middle of the badge's disc.
          q.setPen(Pen(Qt::white, 1.3));
          q.drawLine(QPointF(10, 12), QPointF(14, 12));
          q.drawLine(QPointF(12.5, 10.5), QPointF(14, 12));
          q.drawLine(QPointF(12.5, 13.5), QPointF(14, 12));
        }); },
      [](QPainter& p) { Ribbon(p); Badge(p, QColor(210, 50, 50), [](QPainter& q) { Cross(q, 12, 12, 1.7, Qt::white); }); },  // 29
      [](QPainter& p) { FontA(p); Star(p, QColor(250, 200, 40)); FontA(p); },  // 30 own font
      [](QPainter& p) { FontA(p); Cross(p, 11.5, 11.5, 2.5, QColor(210, 40, 40)); },  // 31 original fonts
      Magnifier,                                                          // 32
      [](QPainter& p) { Folder(p, true); },                              // 33
      Monitor,                                                            // 34
  };
}

// Positions are file names here as well. A drawing may serve two positions, as CircleArrows does
// at 13 and 20; each gets a file of its own, so one can be changed without touching the other.
std::vector<Draw> ActionPictures() {
  return {
      Scissors,                                                           // 0 cut
      CopyPages,  // 1 copy
      [](QPainter& p) { Clipboard(p); },                                 // 2 paste
      [](QPainter& p) { Undo(p, false); },                               // 3
      [](QPainter& p) { Undo(p, true); },                                // 4
      [](QPainter& p) { Cross(p, 8, 8, 5, QColor(200, 40, 40)); },       // 5
      [](QPainter& p) { Page(p, false); Star(p, QColor(250, 200, 40)); },  // 6 new
      [](QPainter& p) { Folder(p, true); },                              // 7 open
      Disk,                                                               // 8 save
      Magnifier,                                                          // 9
      [](QPainter& p) { Page(p, true); Pencil(p); },                     // 10
      [](QPainter& p) { TreeBox(p, true); },                             // 11
      [](QPainter& p) { TreeBox(p, false); },                            // 12
      CircleArrows,                                                       // 13
      Printer,                                                            // 14 print
      [](QPainter& p) { Book(p, QColor(50, 90, 180)); Text(p, QStringLiteral("?"), Qt::white, 9); },  // 15 help index
      [](QPainter& p) { Circle(p, QColor(90, 150, 220)); Text(p, QStringLiteral("?"), Qt::white, 11); },  // 16 help
      [](QPainter& p) { Circle(p, QColor(60, 110, 200)); Text(p, QStringLiteral("i"), Qt::white, 11); },  // 17 about
      Door,                                                               // 18 exit
      Gear,                                                               // 19
      CircleArrows,                                                       // 20 rebuild the tree
      Monitor,                                                            // 21
      Chain,                                                              // 22
      BoldB,                       // 23 bold
      ItalicI,                 // 24 italic
      UnderlineU,          // 25 underline
      [](QPainter& p) { Arrow(p, false, QColor(70, 130, 210)); },        // 26 prior
      [](QPainter& p) { Arrow(p, true, QColor(70, 130, 210)); },         // 27 next
  };
}

// Entries 0 to 22 make 23 pictures, the number kFormatBarImageCount gives in format_bar.h; keep
// the two in step when adding or removing one.
std::vector<Draw> ToolbarPictures() {
  return {
      Printer,                                                            // 0 print
      Scissors,                                                           // 1 cut
      CopyPages,  // 2 copy
      Clipboard,                                                          // 3 paste
      [](QPainter& p) { Undo(p, false); },                               // 4 undo
      [](QPainter& p) { ColouredA(p, QColor(210, 40, 40)); },            // 5 text colour
      BoldB,                       // 6 bold
      ItalicI,                 // 7 italic
      UnderlineU,          // 8 underline
      [](QPainter& p) { AlignedLines(p, Qt::AlignLeft); },               // 9 left
      [](QPainter& p) { AlignedLines(p, Qt::AlignHCenter); },            // 10 centre
      [](QPainter& p) { AlignedLines(p, Qt::AlignRight); },              // 11 right
      Bullets,                                                            // 12 bullets
      [](QPainter& p) { SizeArrow(p, true); },                           // 13 bigger
      [](QPainter& p) { SizeArrow(p, false); },                          // 14 smaller
      HighlightPen,                                                       // 15 highlight
      Wrap,                                                               // 16 word wrap
      [](QPainter& p) { IndentLines(p, true); },                         // 17 indent
      [](QPainter& p) { IndentLines(p, false); },                        // 18 outdent
      [](QPainter& p) { Folder(p, true); },                              // 19 load
      Disk,                                                               // 20 save
      [](QPainter& p) { Page(p, true); Cross(p, 11, 11, 3, QColor(210, 40, 40)); },  // 21 clear
      [](QPainter& p) { FontA(p); },                                     // 22 font
  };
}

// Draws each picture into its own image, saves it as <name>/<index>.png below the folder and adds
// it to the resource list. It stops at the first file that cannot be saved. The subfolder must
// exist already, as saving an image does not create it. Files left from a longer list are not
// deleted, only no longer listed.
bool WriteList(const QString& folder, const QString& name, const std::vector<Draw>& pictures, QTextStream& qrc) {
  for (size_t i = 0; i < pictures.size(); ++i) {
    QImage image(16, 16, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the background has to be cleared before drawing.
    image.fill(Qt::transparent);
    {
      // A new painter for each picture drops the pens, brushes and transforms the last one left,
      // such as the mirroring in Undo. The block ends the painter before the image is saved.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      pictures[i](p);
    }
    // The path is relative to the folder, which also holds images.qrc, so the same text serves as
    // the entry there: picture 5 of the toolbar is toolbar/5.png, reached at run time as
    // :/images/toolbar/5.png.
    const QString file = name + QLatin1Char('/') + QString::number(i) + QStringLiteral(".png");
    if (!image.save(folder + QLatin1Char('/') + file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return false;
    }
    qrc << "    <file>" << file << "</file>\n";
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Drawing text needs a QGuiApplication for its fonts. Its constructor also removes the options
  // Qt knows, such as -platform offscreen, from argc and argv, so the count checked next covers
  // only the program's own arguments.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <app/images folder>\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QFile qrcFile(folder + QStringLiteral("/images.qrc"));
  // Opening for writing empties the existing resource file before the first picture is drawn.
  if (!qrcFile.open(QIODevice::WriteOnly | QIODevice::Text)) return 1;
  QTextStream qrc(&qrcFile);
  qrc << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/images\">\n";
  // The lists are written in this order, and && skips the remaining ones after a failure. The
  // closing tags are written either way, and the exit code of 1 tells the caller that the set is
  // incomplete.
  const bool ok = WriteList(folder, QStringLiteral("pattern"), PatternPictures(), qrc) &&
                  WriteList(folder, QStringLiteral("actions"), ActionPictures(), qrc) &&
                  WriteList(folder, QStringLiteral("toolbar"), ToolbarPictures(), qrc);
  qrc << "  </qresource>\n</RCC>\n";
  return ok ? 0 : 1;
}
