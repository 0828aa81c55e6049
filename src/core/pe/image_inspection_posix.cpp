// The inspection's and the details' entry points that open a file by its path (POSIX); the
// reading is the PE model's (pe/pe_facts.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pe/image_details.h"
#include "pe/image_inspection.h"
#include "base/unique_fd.h"

namespace quillon {

namespace {

// As the probe opens: non-blocking so that a FIFO cannot stall the open, and only a regular
// file is read.
template <class Read, class Result>
Result WithOpenFile(const std::filesystem::path& fileName, Read read, Result none) {
  detail::UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return none;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return none;
  return read(fd.get(), static_cast<std::uint64_t>(st.st_size));
}

}  // namespace

ImageInspection InspectImage(const std::filesystem::path& fileName) {
  return WithOpenFile(fileName, InspectOpenImage, ImageInspection{});
}

std::optional<ImageDetails> ReadImageDetails(const std::filesystem::path& fileName) {
  return WithOpenFile(fileName, ReadOpenImageDetails, std::optional<ImageDetails>{});
}

}  // namespace quillon
