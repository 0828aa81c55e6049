#include <cstring>

#include "VEL_DLL_Utils.h"
#include "image_header.h"
#include "win32_support.h"

namespace quillon {

TImageKind GetImageKind(const std::filesystem::path& fileName) {
  const std::wstring path = detail::ExtendedPath(fileName.native());
  // Read access, sharing read only: a file held open for writing is not read half-written.
  detail::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return ikUnknown;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) return ikUnknown;
  // Mapping size 0 and view length 0: the whole file, whose pages are only touched where the
  // headers lie.
  detail::UniqueMapping mapping(
      CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return ikUnknown;
  detail::UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (view.get() == nullptr) return ikUnknown;
  const auto fileSize = static_cast<std::uint64_t>(size.QuadPart);
  return detail::ClassifyImageHeader(
      fileSize, [&](std::uint64_t offset, void* out, std::size_t count) {
        if (offset > fileSize || count > fileSize - offset) return false;
        std::memcpy(out, view.get() + offset, count);
        return true;
      });
}

}  // namespace quillon
