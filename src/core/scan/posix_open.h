// Opening folders by paths of any length, and the system's text for an error. Internal to the
// core's POSIX side; shared by the walk and the per-file read. Stateless, any thread.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include "text/text.h"
#include "base/unique_fd.h"

namespace quillon::detail {

inline constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
// Enough to tell that a directory is there, without the right to list it.
inline constexpr int kLookupFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Opens a directory by a path of any length, relative to base (AT_FDCWD: the current
// directory; an absolute path ignores it): in one call when the system takes it, else one
// component at a time, each relative to the one before. errno tells why it failed.
inline UniqueFd OpenDirectoryAt(int base, const std::string& path, int flags = kDirectoryFlags) {
  UniqueFd fd(::openat(base, path.c_str(), flags));
  if (fd.valid() || errno != ENAMETOOLONG) return fd;
  // The steps before the last only need to be looked through.
  fd.reset(::openat(base, path.starts_with('/') ? "/" : ".", kLookupFlags));
  std::size_t at = 0;
  while (fd.valid() && at < path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) {
      const std::string component = path.substr(at, end - at);
      const bool last = path.find_first_not_of('/', end) == std::string::npos;
      fd.reset(::openat(fd.get(), component.c_str(), last ? flags : kLookupFlags));
    }
    at = end + 1;
  }
  return fd;
}

inline UniqueFd OpenDirectoryPath(const std::string& path, int flags = kDirectoryFlags) {
  return OpenDirectoryAt(AT_FDCWD, path, flags);
}

// Opens the entry name in dirfd for reading only when it is a regular file, and never opens
// anything else: a FIFO's blocked writer is not released, a device is not touched. The entry
// is first looked up without being opened (O_PATH; links followed only when followLinks), its
// type and facts read from that descriptor into facts, and the very same file then opened
// through /proc/self/fd, so a swap after the check cannot put another file in its place.
// Without /proc the entry is opened by name and must be the file that was checked. An invalid
// descriptor with errno set when it could not be looked up or opened; with errno 0 and facts
// filled in when it is there but not a regular file (facts.stx_mode tells what it is).
inline UniqueFd OpenRegularAt(int dirfd, const char* name, bool followLinks, unsigned wanted,
                              struct statx& facts) {
  const int lookup = O_PATH | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  UniqueFd path;
  do {
    path.reset(::openat(dirfd, name, lookup));
  } while (!path.valid() && errno == EINTR);
  if (!path.valid()) return path;
  if (::statx(path.get(), "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, wanted | STATX_TYPE | STATX_INO,
              &facts) != 0)
    return UniqueFd();
  if (!S_ISREG(facts.stx_mode)) {
    errno = 0;
    return UniqueFd();
  }
  constexpr int kRead = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", path.get());
  UniqueFd file;
  do {
    file.reset(::open(proc, kRead));
  } while (!file.valid() && errno == EINTR);
  if (file.valid() || errno != ENOENT) return file;
  // No /proc: by name, and only if it is still the file that was checked.
  do {
    file.reset(::openat(dirfd, name, kRead | (followLinks ? 0 : O_NOFOLLOW)));
  } while (!file.valid() && errno == EINTR);
  if (!file.valid()) return file;
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 ||
      static_cast<std::uint64_t>(opened.st_ino) != facts.stx_ino || !S_ISREG(opened.st_mode)) {
    errno = ENOENT;  // changed since it was looked at: as if gone
    return UniqueFd();
  }
  return file;
}

// The fast way for an entry the folder's listing called a regular file, which nearly every
// found file is: opened at once without following a link (a link put in its place since fails
// with ELOOP), its type and facts then read from the descriptor into facts; anything but a
// regular file is closed unread (errno 0, facts filled in). Only a file swapped for a FIFO in
// the instant between the listing and this open is ever opened, never read, and closed: the
// look-up-first way above costs every file a second open through /proc (a 1M-file scan spent
// 60% more time in the kernel), which is kept for links and entries of unknown type.
inline UniqueFd OpenListedFileAt(int dirfd, const char* name, unsigned wanted,
                                 struct statx& facts) {
  UniqueFd file;
  do {
    file.reset(::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
  } while (!file.valid() && errno == EINTR);
  if (!file.valid()) return file;
  if (::statx(file.get(), "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, wanted | STATX_TYPE, &facts) != 0)
    return UniqueFd();
  if (!S_ISREG(facts.stx_mode)) {
    errno = 0;
    return UniqueFd();
  }
  return file;
}

// The reason a file could not be read, as records and messages give it: "permission denied",
// "I/O error", else the system's text with a small first letter.
inline std::string ReadErrorText(int error) {
  if (error == EACCES || error == EPERM) return "permission denied";
  if (error == EIO) return "I/O error";
  char buffer[256];
  std::string text = ::strerror_r(error, buffer, sizeof buffer);
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

inline std::u16string ErrorText(int error) {
  char buffer[256];
  // The GNU form: returns the text, which may or may not be in buffer.
  return Utf8ToUtf16(::strerror_r(error, buffer, sizeof buffer));
}

inline bool IsShortOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace quillon::detail
