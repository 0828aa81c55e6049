#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "VEL_DLL_Utils.h"
#include "image_header.h"
#include "unique_fd.h"

namespace quillon {

namespace {

bool ReadExactly(int fd, std::uint64_t offset, void* out, std::size_t count) {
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

}  // namespace

TImageKind GetImageKind(const std::filesystem::path& fileName) {
  // Non-blocking so that a FIFO cannot stall the open; the type is then checked on the
  // descriptor itself, so nothing but a regular file is ever read.
  detail::UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return ikUnknown;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ikUnknown;
  return detail::ClassifyImageHeader(
      static_cast<std::uint64_t>(st.st_size),
      [&](std::uint64_t offset, void* out, std::size_t count) {
        return ReadExactly(fd.get(), offset, out, count);
      });
}

}  // namespace quillon
