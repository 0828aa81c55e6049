// Start-up: the main window Form1 owns the taskbar button; the message loop runs until it is
// closed. No command line is read, no title set, no style loaded.
#include <windows.h>
#include <ole2.h>

#include "Unit1.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  // The UI thread is a single-threaded apartment: UI Automation brings screen readers' calls
  // to the box there (result_view_automation.h).
  const bool ole = SUCCEEDED(OleInitialize(nullptr));
  MSG msg{};
  {
    quillon::win32::TForm1 Form1(instance);
    Form1.Show(showCommand);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (Form1.PreTranslate(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (ole) OleUninitialize();
  return static_cast<int>(msg.wParam);
}
