// TUpDown: two small arrow buttons beside an edit box (its associate) that
// step the whole number in it by one between Min and Max. A step starts from
// the number the edit box shows, or from the last position when its text is
// no number, and writes the new position into the edit box as its text, so
// the box's own change handling sees it as any other change.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace ui {

class TUpDown : public QWidget {
  Q_OBJECT

 public:
  explicit TUpDown(QWidget* parent = nullptr);

  QLineEdit* Associate() const { return associate_; }
  void SetAssociate(QLineEdit* edit) { associate_ = edit; }
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetRange(int min, int max);
  int Position() const { return position_; }
  void SetPosition(int position);
  // Past an end a step goes round to the other end.
  bool Wrap() const { return wrap_; }
  void SetWrap(bool wrap) { wrap_ = wrap; }

  // What a click on the up (+1) or down (-1) arrow does.
  void Step(int delta);

 private:
  QToolButton* up_;
  QToolButton* down_;
  QLineEdit* associate_ = nullptr;
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  bool wrap_ = false;
};

}  // namespace ui
