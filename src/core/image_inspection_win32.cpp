#include "image_details.h"
#include "image_details_walk.h"
#include "image_inspection.h"
#include "file_facts_win32.h"
#include "image_inspection_walk.h"
#include "win32_support.h"

namespace quillon {

namespace detail {

// Positioned reads on a handle opened without FILE_FLAG_OVERLAPPED: the OVERLAPPED only
// carries the offset, and each call returns when its bytes are there.
bool ReadAtOffset(HANDLE file, std::uint64_t offset, void* out, std::size_t count) {
  auto* p = static_cast<unsigned char*>(out);
  while (count > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(file, p, static_cast<DWORD>(count), &got, &at) || got == 0) return false;
    p += got;
    offset += got;
    count -= got;
  }
  return true;
}

}  // namespace detail

using detail::ReadAtOffset;

ImageInspection InspectOpenImage(std::intptr_t nativeFile, std::uint64_t size) {
  const auto file = reinterpret_cast<HANDLE>(nativeFile);
  return detail::InspectImageHeader(
      size, [file](std::uint64_t offset, void* out, std::size_t count) {
        return ReadAtOffset(file, offset, out, count);
      });
}

ImageInspection InspectImage(const std::filesystem::path& fileName) {
  // Opened as the probe opens (one home for that: OpenToRead).
  const detail::UniqueFile file = detail::OpenToRead(detail::ExtendedPath(fileName.native()));
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return {};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) return {};
  return InspectOpenImage(reinterpret_cast<std::intptr_t>(file.get()),
                          static_cast<std::uint64_t>(size.QuadPart));
}

std::optional<ImageDetails> ReadOpenImageDetails(std::intptr_t nativeFile, std::uint64_t size) {
  const auto file = reinterpret_cast<HANDLE>(nativeFile);
  return detail::ReadDetails(size, [file](std::uint64_t offset, void* out, std::size_t count) {
    return ReadAtOffset(file, offset, out, count);
  });
}

ImageInspection InspectOpenImageWithDetails(std::intptr_t nativeFile, std::uint64_t size,
                                            std::optional<ImageDetails>& details) {
  const ImageInspection inspection = InspectOpenImage(nativeFile, size);
  details = inspection.kind != ikUnknown ? ReadOpenImageDetails(nativeFile, size) : std::nullopt;
  return inspection;
}

std::optional<ImageDetails> ReadImageDetails(const std::filesystem::path& fileName) {
  const detail::UniqueFile file = detail::OpenToRead(detail::ExtendedPath(fileName.native()));
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) return std::nullopt;
  return ReadOpenImageDetails(reinterpret_cast<std::intptr_t>(file.get()),
                              static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace quillon
