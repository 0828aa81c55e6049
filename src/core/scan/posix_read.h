// Reading an open file: whole ranges or nothing, and the probe's verdict on a descriptor.
// Internal to the core (POSIX); shared by the path probe, the per-file read, the PE model's
// file source and the signature check. Any thread may call these; the caller keeps the
// descriptor open for the call.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "pe/pe_facts.h"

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

// The probe's verdict on an open regular file of the given size: the PE model's kind, read
// through a file source, so the DOS header and (in nearly every image) the NT headers come
// from one read of the first kilobyte.
inline TImageKind ClassifyOpenFile(int fd, std::uint64_t size) {
  return pe::ImageKindOf(pe::FileSource(fd, size));
}

}  // namespace quillon::detail
