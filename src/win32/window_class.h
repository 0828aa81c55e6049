// How our windows are registered and how a window's messages reach its C++ object, once for
// every window of the program (the form, its panel, the result box, the activity indicator).
//
// RegisterWindowClass registers a class the first time it is asked for and leaves it
// registered for the life of the process. MessageTarget is the base of an object that owns a
// window: give the class MessageTarget::Procedure and pass the object, converted to
// MessageTarget* (with several bases the addresses differ), as CreateWindowEx's last
// argument; from WM_NCCREATE on, HandleMessage receives the window's messages with hwnd_ set,
// and after WM_NCDESTROY hwnd_ is null again and no message reaches the object. The object
// must outlive its window or destroy it in its destructor. UI thread only.
// Also here, for every window of ours: its DPI, and putting a text on the clipboard.
#pragma once

#include <windows.h>

#include <string_view>

namespace quillon::win32 {

struct WindowClass {
  const wchar_t* name;
  WNDPROC procedure;
  HCURSOR cursor = nullptr;     // none: the arrow
  HBRUSH background = nullptr;  // none: WM_PAINT covers every pixel
  HICON icon = nullptr;
  UINT style = 0;
};

void RegisterWindowClass(HINSTANCE instance, const WindowClass& windowClass);

// The DPI the window is shown at (its monitor's, on systems that know it).
UINT DpiOfWindow(HWND hwnd);
// Puts text on the clipboard as CF_UNICODETEXT, owned by owner; false when it could not.
bool PutClipboardText(HWND owner, std::wstring_view text);

class MessageTarget {
 public:
  HWND Handle() const { return hwnd_; }
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 protected:
  MessageTarget() = default;
  ~MessageTarget() = default;
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;
  // Messages not handled go to DefWindowProcW(hwnd_, ...).
  virtual LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) = 0;

  HWND hwnd_ = nullptr;
};

}  // namespace quillon::win32
