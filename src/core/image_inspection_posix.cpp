#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_details.h"
#include "image_details_walk.h"
#include "image_inspection.h"
#include "image_inspection_walk.h"
#include "posix_read.h"
#include "unique_fd.h"

namespace quillon {

ImageInspection InspectOpenImage(std::intptr_t nativeFile, std::uint64_t size) {
  detail::HeadReader read(static_cast<int>(nativeFile), size);
  return detail::InspectImageHeader(size, [&read](std::uint64_t offset, void* out, std::size_t count) {
    return read(offset, out, count);
  });
}

ImageInspection InspectImage(const std::filesystem::path& fileName) {
  // As the probe opens: non-blocking so that a FIFO cannot stall the open, and only a
  // regular file is read.
  detail::UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return {};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return InspectOpenImage(fd.get(), static_cast<std::uint64_t>(st.st_size));
}

std::optional<ImageDetails> ReadOpenImageDetails(std::intptr_t nativeFile, std::uint64_t size) {
  detail::HeadReader read(static_cast<int>(nativeFile), size);
  return detail::ReadDetails(size, [&read](std::uint64_t offset, void* out, std::size_t count) {
    return read(offset, out, count);
  });
}

ImageInspection InspectOpenImageWithDetails(std::intptr_t nativeFile, std::uint64_t size,
                                            std::optional<ImageDetails>& details) {
  detail::HeadReader read(static_cast<int>(nativeFile), size);
  const auto readAt = [&read](std::uint64_t offset, void* out, std::size_t count) {
    return read(offset, out, count);
  };
  const ImageInspection inspection = detail::InspectImageHeader(size, readAt);
  details = inspection.kind != ikUnknown ? detail::ReadDetails(size, readAt) : std::nullopt;
  return inspection;
}

std::optional<ImageDetails> ReadImageDetails(const std::filesystem::path& fileName) {
  detail::UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ReadOpenImageDetails(fd.get(), static_cast<std::uint64_t>(st.st_size));
}

}  // namespace quillon
