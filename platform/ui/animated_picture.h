// TAnimatedPicture: a picture that shows its frames one after another, in a
// loop, while it is animating. The current frame is drawn centred.
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace ui {

class TAnimatedPicture : public QWidget {
  Q_OBJECT

 public:
  explicit TAnimatedPicture(QWidget* parent = nullptr);

  void SetFrames(std::vector<QPixmap> frames);
  int FrameCount() const { return static_cast<int>(frames_.size()); }
  int FrameIndex() const { return frameIndex_; }
  void SetFrameIndex(int index);

  // Milliseconds a frame stays.
  int Interval() const { return timer_.interval(); }
  void SetInterval(int milliseconds) { timer_.setInterval(milliseconds); }
  bool Animating() const { return animating_; }
  void SetAnimating(bool value);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Only a picture on screen moves; a hidden one keeps its frame.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void UpdateTimer();

  std::vector<QPixmap> frames_;
  int frameIndex_ = 0;
  bool animating_ = false;
  QTimer timer_;
};

}  // namespace ui
