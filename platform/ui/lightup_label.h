// TLightupLabel: a link shown as underlined blue text that turns aqua while
// the mouse is over it. A click (press and release of the left button over
// the label) runs OnClick; what the link opens is the owner's business.
#pragma once

#include <QColor>
#include <QLabel>

#include <functional>

namespace ui {

class TLightupLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TLightupLabel(const QString& caption = {}, QWidget* parent = nullptr);

  QColor NormalColor() const { return normalColor_; }
  QColor LightupColor() const { return lightupColor_; }
  void SetNormalColor(const QColor& color);
  void SetLightupColor(const QColor& color);
  // Whether the mouse is over the label.
  bool LitUp() const { return litUp_; }

  std::function<void(TLightupLabel& sender)> OnClick;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SetLitUp(bool value);
  void ApplyColor();

  QColor normalColor_{Qt::blue};
  QColor lightupColor_{Qt::cyan};  // aqua
  bool litUp_ = false;
  bool pressed_ = false;
};

}  // namespace ui
