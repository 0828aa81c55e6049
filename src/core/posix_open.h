// Opening folders by paths of any length, and the system's text for an error. Internal to the
// core's POSIX side; shared by the walk and the per-file read. Stateless, any thread.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "text.h"
#include "unique_fd.h"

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

inline std::u16string ErrorText(int error) {
  char buffer[256];
  // The GNU form: returns the text, which may or may not be in buffer.
  return Utf8ToUtf16(::strerror_r(error, buffer, sizeof buffer));
}

inline bool IsShortOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace quillon::detail
