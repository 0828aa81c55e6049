#include "pe/VEL_DLL_Utils.h"
#include "scan/file_facts_win32.h"
#include "pe/pe_facts.h"
#include "base/win32_support.h"

namespace quillon {

namespace detail {

UniqueFile OpenToRead(const std::wstring& extendedPath) {
  // Read access, sharing read and delete: a file held open for writing is not read
  // half-written, while a rename or delete that replaces the file as it is read does not make
  // it unreadable for that moment (the open handle keeps reading the one version).
  return UniqueFile(CreateFileW(extendedPath.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

TImageKind ImageKindOfOpenFile(HANDLE file, std::uint64_t fileSize) {
  if (fileSize == 0) return ikUnknown;
  // Mapping size 0 and view length 0: the whole file, whose pages are only touched where the
  // headers lie.
  UniqueMapping mapping(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return ikUnknown;
  UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (view.get() == nullptr) return ikUnknown;
  return pe::ImageKindOf(pe::MemorySource({view.get(), static_cast<std::size_t>(fileSize)}));
}

}  // namespace detail

TImageKind GetImageKind(const std::filesystem::path& fileName) {
  const detail::UniqueFile file = detail::OpenToRead(detail::ExtendedPath(fileName.native()));
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return ikUnknown;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) return ikUnknown;
  return detail::ImageKindOfOpenFile(file.get(), static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace quillon
