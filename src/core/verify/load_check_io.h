// The file system as the load check sees it: a folder's names and a DLL's image facts, read
// relative to the open folder (any path length) and opening only regular files. Internal to
// the core; load_check_posix.cpp and load_check_win32.cpp implement it. Stateless, any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "pe/image_details.h"
#include "pe/image_inspection.h"

namespace quillon::detail {

using NativeName = std::filesystem::path::string_type;

// The names of the entries in folder (files, links, anything but "." and ".."); nothing when
// it cannot be listed.
std::optional<std::vector<NativeName>> ListFolderNames(const std::filesystem::path& folder);

struct DllFacts {
  ImageInspection inspection;  // kind ikUnknown: not a readable regular PE file
  std::optional<ImageDetails> details;
};
// The DLL named name in folder (a link followed), opened only when it is a regular file.
DllFacts ReadDllFacts(const std::filesystem::path& folder, const NativeName& name);

}  // namespace quillon::detail
