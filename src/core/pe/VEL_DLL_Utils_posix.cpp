#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pe/VEL_DLL_Utils.h"
#include "scan/posix_read.h"
#include "base/unique_fd.h"

namespace quillon {

TImageKind GetImageKind(const std::filesystem::path& fileName) {
  // Non-blocking so that a FIFO cannot stall the open; the type is then checked on the
  // descriptor itself, so nothing but a regular file is ever read.
  detail::UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return ikUnknown;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ikUnknown;
  return detail::ClassifyOpenFile(fd.get(), static_cast<std::uint64_t>(st.st_size));
}

}  // namespace quillon
