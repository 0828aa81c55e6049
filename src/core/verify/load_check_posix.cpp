/*
 * Works on open descriptors: a folder is listed through a directory stream, and a DLL is opened by
 * name relative to its folder's descriptor and then inspected. A folder that cannot be opened
 * gives nullopt in the listing and default facts in the reading.
 */
#include <dirent.h>
#include <fcntl.h>

#include "verify/load_check_io.h"
#include "scan/posix_open.h"
#include "base/unique_fd.h"

namespace quillon::detail {

std::optional<std::vector<NativeName>> ListFolderNames(const std::filesystem::path& folder) {
  UniqueFd fd = OpenDirectoryPath(folder.empty() ? std::string(".") : folder.native());
  if (!fd.valid()) return std::nullopt;
  DIR* dir = ::fdopendir(fd.get());
  // Ownership passes only when fdopendir succeeds; here fd still holds the descriptor.
  if (dir == nullptr) return std::nullopt;
  fd.release();  // the stream owns it now
  std::vector<NativeName> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // A link has its own type, DT_LNK, so it is kept even when it leads to a folder.
    if (name != "." && name != ".." && entry->d_type != DT_DIR) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

DllFacts ReadDllFacts(const std::filesystem::path& folder, const NativeName& name) {
  DllFacts facts;
  const UniqueFd dir =
      OpenDirectoryPath(folder.empty() ? std::string(".") : folder.native(), kLookupFlags);
  if (!dir.valid()) return facts;
  struct statx st {};
  const UniqueFd file = OpenRegularAt(dir.get(), name.c_str(), true, STATX_SIZE, st);
  if (!file.valid()) return facts;
  facts.inspection = InspectOpenImageWithDetails(file.get(), st.stx_size, facts.details);
  return facts;
}

}  // namespace quillon::detail
