// The inspection's and the details' entry points that open a file by its path (Windows); the
// reading is the PE model's (pe/pe_facts.cpp).
#include "pe/image_details.h"
#include "pe/image_inspection.h"
#include "scan/file_facts_win32.h"
#include "base/win32_support.h"

namespace quillon {

namespace {

// Opened as the probe opens (one home for that: OpenToRead); only a file on disk is read.
template <class Read, class Result>
Result WithOpenFile(const std::filesystem::path& fileName, Read read, Result none) {
  const detail::UniqueFile file = detail::OpenToRead(detail::ExtendedPath(fileName.native()));
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return none;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) return none;
  return read(reinterpret_cast<std::intptr_t>(file.get()),
              static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace

ImageInspection InspectImage(const std::filesystem::path& fileName) {
  return WithOpenFile(fileName, InspectOpenImage, ImageInspection{});
}

std::optional<ImageDetails> ReadImageDetails(const std::filesystem::path& fileName) {
  return WithOpenFile(fileName, ReadOpenImageDetails, std::optional<ImageDetails>{});
}

}  // namespace quillon
