#include "run_scan.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace quillon::test {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& file) {
  std::ifstream in(file);  // text mode: Windows' CR LF line ends read as LF
  return {std::istreambuf_iterator<char>(in), {}};
}

#ifdef _WIN32
namespace {

// The argument as CommandLineToArgvW reads it back: in quotes, a backslash doubled where a
// quote follows it.
std::wstring Quoted(const std::string& utf8) {
  const int size = static_cast<int>(utf8.size());
  std::wstring arg(
      static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)),
      L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, arg.data(), static_cast<int>(arg.size()));
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    quoted.push_back(c);
    backslashes = 0;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

}  // namespace

// Runs quillon-scan with args; ends it after 60 s (a hang fails the case, not the suite).
Outcome RunScan(const std::vector<std::string>& args, const fs::path& work,
                const RunOptions& options) {
  const fs::path out = options.stdoutTo.empty() ? work / "stdout.txt" : fs::path(options.stdoutTo);
  const fs::path err = work / "stderr.txt";
  std::wstring command = Quoted(QUILLON_SCAN);
  for (const std::string& arg : args) command += L" " + Quoted(arg);
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const auto create = [&](const fs::path& file) {
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = create(out);
  startup.hStdError = create(err);
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &child);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  Outcome outcome;
  if (!started) {
    outcome.err = "(not started)\n";
    return outcome;
  }
  if (WaitForSingleObject(child.hProcess, 60'000) == WAIT_TIMEOUT) {
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
    outcome.err = "(killed: no end after 60 s)\n";
  } else {
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    outcome.status = static_cast<int>(code);
    outcome.out = Slurp(out);
    outcome.err = Slurp(err);
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return outcome;
}
#else
// Runs quillon-scan with args; kills it after 60 s (a hang fails the case, not the suite).
Outcome RunScan(const std::vector<std::string>& args, const fs::path& work,
                const RunOptions& options) {
  const fs::path out = work / "stdout.txt", err = work / "stderr.txt";
  // Everything the child needs is made before fork: other threads may hold the heap's lock.
  const std::string outPath = options.stdoutTo.empty() ? out.string() : options.stdoutTo;
  const bool dropRoot = options.asOrdinaryUser && ::geteuid() == 0;
  // The build tree may lie in a folder only its owner enters (a mktemp -d clone): nobody runs
  // a copy in the work folder, which everyone may enter.
  std::string program = QUILLON_SCAN;
  if (dropRoot) {
    const fs::path copy = work / "quillon-scan";
    fs::copy_file(QUILLON_SCAN, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    program = copy.string();
  }
  std::vector<char*> argv{program.data()};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
    if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  Outcome outcome;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      outcome.err = "(killed: no end after 60 s)\n";
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = Slurp(out);
  outcome.err = Slurp(err);
  return outcome;
}
#endif

}  // namespace quillon::test
