// Will it load? For a listed image, each DLL it imports is looked for the way Windows looks
// for an application's DLLs: in the image's own folder first (names compare without case),
// then among the DLLs every Windows has (kSystemDlls below, and the API sets), then among the
// common runtime redistributables. A DLL found beside the image is inspected: when its machine
// cannot load into the importing image's process, the import is a mismatch (x64 and x86; ARM64
// and x64, with ARM64EC and ARM64X as Windows on ARM loads them; an IL-only "Any CPU" .NET
// library loads into any process). Delay-loaded DLLs are judged alike; whether they fail a
// check is the caller's to say. .NET assembly references (metadata, not the import table) are
// not looked at.
//
// A LoadChecker caches the listings of the folders it looked in last and the inspections of
// the DLLs it read (a few hundred folders, a few thousand DLLs), so images given in path
// order cost a listing per folder and an inspection per DLL. One thread at a time; it reads
// the file system as it is when asked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image_details.h"
#include "image_inspection.h"

namespace quillon {

enum class ImportVerdict : std::uint8_t { Beside, System, Redist, Missing, Mismatch };
// "beside", "system", "redist", "missing", "mismatch"
const char* ImportVerdictName(ImportVerdict verdict);

struct ImportLoad {
  std::string name;      // as the image names it
  bool delay = false;    // from the delay-load table
  ImportVerdict verdict = ImportVerdict::Missing;
  std::string machine;   // beside and mismatch: the machine of the file found ("not an image"
                         // when it is none), with " (any cpu)" for an IL-only library
  friend bool operator==(const ImportLoad&, const ImportLoad&) = default;
};

// Whether a DLL of this inspection loads into the process of an image of that one.
bool LoadsInto(const ImageInspection& importer, const ImageInspection& dll);

// Whether a name (any case) is a DLL every Windows has: an API set (api-ms-win-*, ext-ms-*)
// or one of kSystemDlls; and whether it is a common runtime redistributable.
bool IsSystemDll(std::string_view name);
bool IsRedistributableDll(std::string_view name);

class LoadChecker {
 public:
  // The verdict on each import of the image at path (its inspection and details given).
  std::vector<ImportLoad> Check(const std::filesystem::path& image, const ImageInspection& inspection,
                                const ImageDetails& details);

 private:
  struct Folder {
    std::map<std::string, std::filesystem::path> files;  // lowercased name -> path
  };
  const Folder& FolderOf(const std::filesystem::path& folder);
  const ImageInspection& InspectionOf(const std::filesystem::path& dll);

  std::map<std::filesystem::path, Folder> folders_;
  std::map<std::filesystem::path, ImageInspection> dlls_;
};

}  // namespace quillon
