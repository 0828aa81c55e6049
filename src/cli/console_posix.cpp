#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "console.h"
#include "text/text.h"

namespace quillon::cli {

std::vector<std::u16string> CommandLineArguments(int argc, char* argv[]) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(NameToText(argv[i]));  // a path that is not UTF-8 stays that path
  return args;
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

void PrepareConsole() {}

std::FILE* OpenForWriting(std::u16string_view name) {
  // The argument's own bytes, as it was given (a name that is not UTF-8 included).
  return std::fopen(TextToName(name).c_str(), "wb");
}

int CheckWritable(std::u16string_view name) {
  const std::string bytes = TextToName(name);
  int fd = ::open(bytes.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(bytes.c_str());
    return 0;
  }
  if (errno != EEXIST) return errno;
  // Never emptied here, and never waited on: a FIFO without a reader fails at once.
  fd = ::open(bytes.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

bool IsSystemHelpSwitch(std::u16string_view) { return false; }

std::string HelpExamples() {
  return R"(  quillon-scan /opt/app '*.dll;*.exe'
  quillon-scan --expect 64 ./dist '*.dll' || echo "32-bit files in the build"
  quillon-scan --format tsv --fields bits,path /usr '*.exe'
  quillon-scan --expect-machine arm64,arm64x ./dist-arm64 '*.dll;*.exe'
  quillon-scan --expect-loadable --expect-flags aslr,dep,cfg ./dist '*.dll;*.exe'
  quillon-scan --expect-signed --failures-only --fields path,signature --format tsv ./dist '*.dll;*.exe'
  quillon-scan --expect 64 ./dist/app.exe
)";
}

std::u16string NativeSeparators(std::u16string path) { return path; }

}  // namespace quillon::cli
