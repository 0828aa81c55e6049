#include "activity_indicator.h"

#include <cmath>

namespace quillon::win32 {

namespace {

constexpr wchar_t kClass[] = L"QuillonActivityIndicator";
constexpr UINT_PTR kTimer = 1;

void RegisterOnce(HINSTANCE instance, WNDPROC proc) {
  WNDCLASSEXW wc{};
  if (GetClassInfoExW(instance, kClass, &wc)) return;
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);
}

}  // namespace

ActivityIndicator::ActivityIndicator(HWND parent, HINSTANCE instance) {
  RegisterOnce(instance, Proc);
  hwnd_ = CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 48, 48, parent, nullptr,
                          instance, this);
}

void ActivityIndicator::SetAnimate(bool animate) {
  animate_ = animate;
  if (animate_) {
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
    const double from = kPi / 2 - frame_ * (2 * kPi / kFrames);
    const double to = from - 2 * kPi / kFrames;
    auto at = [&](double angle, double scale) {
      return POINT{static_cast<LONG>(std::lround(cx + std::cos(angle) * scale)),
                   static_cast<LONG>(std::lround(cy - std::sin(angle) * scale))};
    };
    const POINT start = at(to, radius), end = at(from, radius);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    // Pie runs counter-clockwise from its start radial to its end radial.
    Pie(dc, static_cast<int>(cx - radius), static_cast<int>(cy - radius),
        static_cast<int>(cx + radius), static_cast<int>(cy + radius), start.x, start.y, end.x, end.y);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
  }
  EndPaint(hwnd_, &ps);
}

LRESULT CALLBACK ActivityIndicator::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<ActivityIndicator*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<ActivityIndicator*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    switch (msg) {
      case WM_PAINT:
        self->hwnd_ = hwnd;
        self->Paint();
        return 0;
      case WM_TIMER:
        self->frame_ = (self->frame_ + 1) % kFrames;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
      case WM_DESTROY:
        KillTimer(hwnd, kTimer);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        break;
      default: break;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace quillon::win32
