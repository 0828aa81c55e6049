#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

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

int CheckWritable(std::u16string_view name) {
  const std::wstring wide(name.begin(), name.end());
  int fd = _wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd >= 0) {
    _close(fd);
    _wunlink(wide.c_str());
    return 0;
  }
  if (errno != EEXIST) return errno;
  fd = _wopen(wide.c_str(), _O_WRONLY | _O_BINARY);  // never emptied here
  if (fd < 0) return errno;
  _close(fd);
  return 0;
}

bool IsSystemHelpSwitch(std::u16string_view arg) { return arg == u"/?"; }

// cmd.exe and PowerShell both take double quotes and neither knows single ones as quotes
// (cmd.exe passes them on); the semicolons must be quoted for PowerShell.
std::string HelpExamples() {
  return R"(  quillon-scan "C:\Program Files\App" "*.dll;*.exe"
  quillon-scan --expect 64 .\dist "*.dll"
      then, in cmd.exe:    if errorlevel 1 echo 32-bit files in the build
      in PowerShell:       if ($LASTEXITCODE -ne 0) { "32-bit files in the build" }
  quillon-scan --format tsv --fields bits,path "C:\Program Files" "*.exe"
  quillon-scan --expect-machine arm64,arm64x .\dist-arm64 "*.dll;*.exe"
  quillon-scan --expect-loadable --expect-flags aslr,dep,cfg .\dist "*.dll;*.exe"
  quillon-scan --expect-signed --failures-only --fields path,signature --format tsv .\dist "*.dll;*.exe"
  quillon-scan --expect 64 "C:\Program Files\App\app.exe"
)";
}

std::u16string NativeSeparators(std::u16string path) {
  // "\\?\" paths are taken by the system as they are, '/' included.
  if (path.rfind(u"\\\\?\\", 0) == 0) return path;
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  return path;
}

}  // namespace quillon::cli
