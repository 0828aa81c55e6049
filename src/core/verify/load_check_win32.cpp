/*
 * Lists a folder with a wildcard search and takes a DLL's type, attributes, size and contents from
 * one open handle, so that they all describe the same file. Failure gives nullopt for a listing
 * and default facts for a DLL.
 */
#include "scan/file_facts_win32.h"
#include "verify/load_check_io.h"
#include "base/win32_support.h"

namespace quillon::detail {

std::optional<std::vector<NativeName>> ListFolderNames(const std::filesystem::path& folder) {
  // The "\\?\" form, so a folder deeper than MAX_PATH is listed too.
  std::wstring pattern = ExtendedPath(folder.empty() ? std::wstring(L".") : folder.native());
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  const UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
  if (!find.valid()) return std::nullopt;
  std::vector<NativeName> names;
  // FindFirstFileExW has already filled data, so an entry is taken before the next is asked for.
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(data.cFileName);
  } while (FindNextFileW(find.get(), &data));
  return names;
}

DllFacts ReadDllFacts(const std::filesystem::path& folder, const NativeName& name) {
  DllFacts facts;
  const UniqueFile file = OpenToRead(ExtendedPath((folder / name).native()));
  // Only a file on disk: a pipe or a device put in a DLL's place is never read.
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return facts;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return facts;
  // Widened before the shift: halves 1 and 0 give 4294967296.
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.inspection =
      InspectOpenImageWithDetails(reinterpret_cast<std::intptr_t>(file.get()), size, facts.details);
  return facts;
}

}  // namespace quillon::detail
