#include <unistd.h>

#include "console.h"
#include "text.h"

namespace quillon::cli {

std::vector<std::u16string> CommandLineArguments(int argc, char* argv[]) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(NameToText(argv[i]));  // a path that is not UTF-8 stays that path
  return args;
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

void PrepareConsole() {}

std::FILE* OpenForWriting(std::u16string_view name) {
  // The argument's own bytes, as it was given (a name that is not UTF-8 included).
  return std::fopen(TextToName(name).c_str(), "wb");
}

}  // namespace quillon::cli
