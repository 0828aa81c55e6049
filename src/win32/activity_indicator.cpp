/*
 * Draws a turning black sector in a child window of its own. SetAnimate starts or stops a timer, a
 * tick steps the frame and invalidates the window, and the paint that follows works out the sector
 * from the frame number. A new frame delay takes effect at the next SetAnimate(true), which hands
 * it to the timer.
 */
#include "activity_indicator.h"

#include <cmath>

namespace quillon::win32 {

namespace {

constexpr wchar_t kClass[] = L"QuillonActivityIndicator";
constexpr UINT_PTR kTimer = 1;

}  // namespace

ActivityIndicator::ActivityIndicator(HWND parent, HINSTANCE instance) {
  RegisterWindowClass(instance, {kClass, Procedure, nullptr, GetSysColorBrush(COLOR_BTNFACE)});
  CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 48, 48, parent, nullptr, instance,
                  static_cast<MessageTarget*>(this));
}

void ActivityIndicator::SetAnimate(bool animate) {
  animate_ = animate;
  if (animate_) {
    // Setting a timer under an id already in use replaces it, so a repeated start takes the new
    // delay and keeps the frame.
    SetTimer(hwnd_, kTimer, static_cast<UINT>(frameDelay_), nullptr);
  } else {
    KillTimer(hwnd_, kTimer);
    frame_ = 0;
  }
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void ActivityIndicator::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  if (animate_) {
    RECT r;
    GetClientRect(hwnd_, &r);
    const int size = std::min(r.right, r.bottom);
    const double cx = size / 2.0, cy = size / 2.0, radius = size / 2.0 - 1;
    // One eighth of the circle, starting at twelve o'clock and moving clockwise each frame.
    constexpr double kPi = 3.14159265358979323846;
    // Angles count counter-clockwise from three o'clock: frame 0 spans 90 to 45 degrees, frame 2
    // spans 0 to -45.
    const double from = kPi / 2 - frame_ * (2 * kPi / kFrames);
    const double to = from - 2 * kPi / kFrames;
    auto at = [&](double angle, double scale) {
      return POINT{static_cast<LONG>(std::lround(cx + std::cos(angle) * scale)),
                   static_cast<LONG>(std::lround(cy - std::sin(angle) * scale))};
    };
    // The end of the clockwise step is Pie's start point; swapped, the other seven eighths would
    // be filled.
    const POINT start = at(to, radius), end = at(from, radius);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    // Pie runs counter-clockwise from its start radial to its end radial.
    Pie(dc, static_cast<int>(cx - radius), static_cast<int>(cy - radius),
        static_cast<int>(cx + radius), static_cast<int>(cy + radius), start.x, start.y, end.x,
        end.y);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
  }
  EndPaint(hwnd_, &ps);
}

LRESULT ActivityIndicator::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_TIMER:
      frame_ = (frame_ + 1) % kFrames;
      InvalidateRect(hwnd_, nullptr, TRUE);
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd_, kTimer);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace quillon::win32
