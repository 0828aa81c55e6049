// Reading the header of an open file: whole ranges or nothing, and the probe's verdict on a
// descriptor. Internal to the core (POSIX); shared by the path probe and the per-file read.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "image_header.h"

namespace quillon::detail {

inline bool ReadExactly(int fd, std::uint64_t offset, void* out, std::size_t count) {
  auto* p = static_cast<unsigned char*>(out);
  while (count > 0) {
    const ssize_t got = ::pread(fd, p, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // error, or the file shrank under us
    p += got;
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

// The verdict on an open regular file of the given size.
inline TImageKind ClassifyOpenFile(int fd, std::uint64_t size) {
  return ClassifyImageHeader(size, [fd](std::uint64_t offset, void* out, std::size_t count) {
    return ReadExactly(fd, offset, out, count);
  });
}

}  // namespace quillon::detail
