// ActivityIndicator1: our busy indicator, a black sector turning in 8 frames, drawn by its own
// window. Still, it shows nothing but its parent's background. UI thread only.
#pragma once

#include <windows.h>

#include "window_class.h"

namespace quillon::win32 {

class ActivityIndicator final : public MessageTarget {
 public:
  static constexpr int kFrames = 8;
  // Creates the window as a child of parent; it never takes the focus.
  ActivityIndicator(HWND parent, HINSTANCE instance);
  void SetFrameDelay(int ms) { frameDelay_ = ms; }
  void SetAnimate(bool animate);
  bool Animate() const { return animate_; }
  int Frame() const { return frame_; }

 private:
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;
  void Paint();

  bool animate_ = false;
  int frameDelay_ = 50;
  int frame_ = 0;
};

}  // namespace quillon::win32
