// Reading the header of an open file: whole ranges or nothing, and the probe's verdict on a
// descriptor. Internal to the core (POSIX); shared by the path probe and the per-file read.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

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

// Reads of one open file that start with its first kilobyte, read once: the DOS header and,
// in nearly every image, the NT headers lie in it, so the probe costs one call instead of
// two (a call costs more than copying the kilobyte). Other ranges are read as asked.
class HeadReader {
 public:
  static constexpr std::size_t kHeadSize = 1024;
  HeadReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  bool operator()(std::uint64_t offset, void* out, std::size_t count) {
    if (!read_) {
      read_ = true;
      const std::size_t want = size_ < kHeadSize ? static_cast<std::size_t>(size_) : kHeadSize;
      for (ssize_t got; filled_ < want; filled_ += static_cast<std::size_t>(got)) {
        got = ::pread(fd_, head_ + filled_, want - filled_, static_cast<off_t>(filled_));
        if (got < 0 && errno == EINTR) got = 0;
        else if (got <= 0) break;
      }
    }
    if (offset <= filled_ && count <= filled_ - offset) {
      std::memcpy(out, head_ + offset, count);
      return true;
    }
    return ReadExactly(fd_, offset, out, count);
  }

 private:
  int fd_;
  std::uint64_t size_;
  bool read_ = false;
  std::size_t filled_ = 0;
  unsigned char head_[kHeadSize];
};

// The verdict on an open regular file of the given size.
inline TImageKind ClassifyOpenFile(int fd, std::uint64_t size) {
  return ClassifyImageHeader(size, HeadReader(fd, size));
}

}  // namespace quillon::detail
