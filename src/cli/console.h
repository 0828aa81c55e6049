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
// Whether a file named by an argument could be written, checked before the scan so that a
// report that cannot be written fails at once: 0, or the errno why not. An existing file is
// opened without being emptied; one that is not there is created and removed again.
int CheckWritable(std::u16string_view name);

// The system's own help switch beside -h, --help and -?: "/?" on Windows, none elsewhere
// (there "/?" is a path).
bool IsSystemHelpSwitch(std::u16string_view arg);
// The help's examples, quoted for the shells of the system: POSIX shells on Linux, cmd.exe
// and PowerShell on Windows. Each line indented by two spaces and ended by a line break.
std::string HelpExamples();
// A start path with the system's own separators, so the lines show one kind ("C:/x" walks as
// "C:\x" on Windows); unchanged elsewhere.
std::u16string NativeSeparators(std::u16string path);

}  // namespace quillon::cli
