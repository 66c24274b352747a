// TanlRuler: the paragraph ruler above a rich editor. It shows a scale in
// inches and four markers the user can drag with the left button:
//   - the first-line indent, a triangle hanging from the top edge;
//   - the left indent of the other lines, a triangle standing on the scale;
//   - the box under that triangle, which moves both indents together;
//   - the right indent, a triangle standing at the right.
// Marker positions are pixels from the ruler's left edge. The right marker
// keeps its distance from the right edge when the ruler is resized, as the
// right indent of a text keeps its distance from the editor's right edge.
//
// Dropping a marker that moved runs OnIndentChange with the marker's number
// (TMarker); the positions are already the new ones then, and what the
// handler throws goes to the application's exception handler. Setting
// positions from code runs nothing.
//
// MarginLeft and MarginRight are the widths the owner counts as the page's
// margins at either end when it turns marker positions into indents.
#pragma once

#include <QWidget>

#include <functional>

namespace ui {

class TanlRuler : public QWidget {
  Q_OBJECT

 public:
  enum TMarker { rmFirstIndent = 0, rmLeftIndent = 1, rmRightIndent = 2, rmBothIndents = 3, rmNone = -1 };

  explicit TanlRuler(QWidget* parent = nullptr);

  int MarginLeft() const { return marginLeft_; }
  void SetMarginLeft(int pixels);
  int MarginRight() const { return marginRight_; }
  void SetMarginRight(int pixels);
  int IndentFirst() const { return indentFirst_; }
  void SetIndentFirst(int x);
  int IndentLeft() const { return indentLeft_; }
  void SetIndentLeft(int x);
  int IndentRight() const { return ClientWidth() - rightDistance_; }
  void SetIndentRight(int x);
  int ClientWidth() const { return contentsRect().width(); }

  // The marker whose handle lies under a point of the ruler, or rmNone.
  TMarker MarkerAt(QPoint pos) const;
  // Where a marker's handle is drawn and grabbed.
  QRect MarkerRect(TMarker marker) const;

  std::function<void(TanlRuler& sender, int marker)> OnIndentChange;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int Clamped(int x) const;
  void MoveDragged(int x);

  int marginLeft_ = 0;
  int marginRight_ = 10;
  int indentFirst_ = 0;
  int indentLeft_ = 0;
  int rightDistance_ = 0;
  // The drag under way: the marker, where the button went down, and the
  // positions the markers had then.
  TMarker dragged_ = rmNone;
  int pressX_ = 0;
  int startFirst_ = 0;
  int startLeft_ = 0;
  int startRight_ = 0;
};

}  // namespace ui
