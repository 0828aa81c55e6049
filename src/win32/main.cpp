// Start-up: the main window Form1 owns the taskbar button; the message loop runs until it is
// closed. No title set, no style loaded; the only argument read is --version.
#include <windows.h>
#include <ole2.h>

#include <string>

#include "Unit1.h"
#include "branding.h"

namespace {

bool IsVersionRequest(const wchar_t* arguments) {
  std::wstring text = arguments != nullptr ? arguments : L"";
  const auto first = text.find_first_not_of(L" \t");
  const auto last = text.find_last_not_of(L" \t");
  return first != std::wstring::npos && text.substr(first, last - first + 1) == L"--version";
}

bool WriteText(HANDLE handle, const std::string& text) {
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(handle, &mode)) {                  // a console: it takes UTF-16
    const std::wstring wide(text.begin(), text.end());  // the version is ASCII
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) !=
           0;
  }
  return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
         written == text.size();
}

// A GUI program gets no console of its own. Its output goes, in this order, to a redirected
// stdout (`quillon.exe --version > v.txt`, a pipe, a script), to the console of the shell that
// started it (cmd.exe does not wait for a GUI program, so the line may follow its prompt), or,
// started from Explorer or a shortcut, to a message box.
int ShowVersion() {
  const std::string line = std::string("quillon ") + quillon::branding::kVersion + "\r\n";
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN &&
      WriteText(out, line))
    return 0;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    const bool shown = console != INVALID_HANDLE_VALUE && WriteText(console, line);
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    FreeConsole();
    if (shown) return 0;
  }
  const std::wstring text(line.begin(), line.end() - 2);
  MessageBoxW(nullptr, text.c_str(), L"Quillon", MB_OK | MB_ICONINFORMATION);
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int showCommand) {
  if (IsVersionRequest(arguments)) return ShowVersion();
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
