// ActivityIndicator1's kind: a 48 x 48 busy indicator of eight frames (a black sector that
// turns one eighth per frame). Shows nothing while it is not animating; never takes focus.
#pragma once

#include <QTimer>
#include <QWidget>

class TActivityIndicator : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool Animate READ Animate WRITE setAnimate)
  Q_PROPERTY(int FrameDelay READ FrameDelay WRITE setFrameDelay)

 public:
  static constexpr int kFrames = 8;
  static constexpr int kSize = 48;  // the large indicator size, at 96 DPI

  explicit TActivityIndicator(QWidget* parent = nullptr);

  bool Animate() const { return timer_.isActive(); }
  void setAnimate(bool animate);
  int FrameDelay() const { return timer_.interval(); }
  void setFrameDelay(int milliseconds) { timer_.setInterval(milliseconds); }
  int frame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer timer_;
  int frame_ = 0;
};
