// The little quillon-scan needs from its console, per platform (console_posix.cpp,
// console_win32.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::cli {

// The arguments after the program name, as text.
std::vector<std::u16string> CommandLineArguments(int argc, char* argv[]);
// Progress is shown only to a person watching.
bool StderrIsTerminal();
// Lets the console show the UTF-8 that quillon-scan writes.
void PrepareConsole();
// A file named by an argument, created or emptied for writing bytes; null with errno set.
std::FILE* OpenForWriting(std::u16string_view name);

}  // namespace quillon::cli
