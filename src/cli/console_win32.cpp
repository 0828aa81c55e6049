#include <windows.h>
#include <shellapi.h>

#include "console.h"

namespace quillon::cli {

std::vector<std::u16string> CommandLineArguments(int, char*[]) {
  // The ANSI argv cannot hold every name; the wide command line can.
  std::vector<std::u16string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    const auto* text = reinterpret_cast<const char16_t*>(wide[i]);
    args.emplace_back(text);
  }
  LocalFree(wide);
  return args;
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void PrepareConsole() { SetConsoleOutputCP(CP_UTF8); }

std::FILE* OpenForWriting(std::u16string_view name) {
  const std::wstring wide(name.begin(), name.end());
  return _wfopen(wide.c_str(), L"wb");
}

}  // namespace quillon::cli
