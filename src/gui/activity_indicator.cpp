#include "activity_indicator.h"

#include <QPainter>

TActivityIndicator::TActivityIndicator(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(kSize, kSize);
  timer_.setInterval(50);
  connect(&timer_, &QTimer::timeout, this, [this] {
    frame_ = (frame_ + 1) % kFrames;
    update();
  });
}

void TActivityIndicator::setAnimate(bool animate) {
  if (animate == Animate()) return;
  if (animate) {
    frame_ = 0;
    timer_.start();
  } else {
    timer_.stop();
  }
  update();
}

void TActivityIndicator::paintEvent(QPaintEvent*) {
  if (!Animate()) return;  // still: only the panel's background shows
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
  // A faint ring shows the path; the black sector marks the current frame.
  p.setPen(QPen(QColor(0, 0, 0, 40), 1));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(box);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  constexpr int kSpan = 360 / kFrames;
  // Qt angles are sixteenths of a degree, counter-clockwise from three o'clock: turn clockwise
  // from twelve.
  const int start = 90 - frame_ * kSpan - kSpan;
  p.drawPie(box, start * 16, kSpan * 16);
}
