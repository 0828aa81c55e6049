// Runs quillon-scan as a child process with exact arguments (no shell between), for the
// suites that check what it writes and how it exits: fork and exec on POSIX, CreateProcessW
// on Windows (under Wine), its stdout and stderr caught in files of a work folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillon::test {

struct Outcome {
  int status = -1;  // the exit status; -1 when it did not end within the time allowed
  std::string out, err;
};

struct RunOptions {
  bool asOrdinaryUser = false;  // root reads every folder: drop to nobody for permission cases
  std::string stdoutTo;         // a file to write stdout to instead of capturing it
};

// Runs QUILLON_SCAN with args; ends it after 60 s (a hang fails the case, not the suite).
// work: a folder for the captured output (and, as an ordinary user, the program's copy).
Outcome RunScan(const std::vector<std::string>& args, const std::filesystem::path& work,
                const RunOptions& options = {});

// A file's text, CR LF read as LF.
std::string Slurp(const std::filesystem::path& file);

}  // namespace quillon::test
