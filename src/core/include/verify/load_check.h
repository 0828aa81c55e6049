// Will it load? For a listed image, each DLL it imports is looked for the way Windows looks
// for a desktop application's DLLs, and so is every DLL those import, all the way down:
//   - a KnownDLL (and ntdll.dll) is always the system's own: a copy beside the program is
//     never loaded, whatever its machine;
//   - an API set (api-ms-win-*, ext-ms-*) maps to the system;
//   - a DLL that imports an .exe imports its host process (a .node addon importing node.exe,
//     a plug-in importing its program): "host", never missing;
//   - then the application's folder (the listed image's own; for a DLL two levels down still
//     the listed image's, as the loader searches the process's folder, not the importer's),
//     led by an "<app>.local" folder when there is one, then the system (the DLLs Windows
//     provides: system_dlls.inc says where the list comes from), then the folders given as the
//     DLL path (--dll-path: what an installer puts on PATH), then the common runtime
//     redistributables;
//   - a DLL found on disk is read, and when its machine cannot load into the listed image's
//     process the import is a mismatch (x64 and x86; ARM64 and x64, with ARM64EC and ARM64X
//     as Windows on ARM loads them; an IL-only "Any CPU" .NET library loads into any process).
// An import found on disk whose own imports fail (missing or mismatched, at any depth) carries
// the chain that fails, so the verdict on the program names it:
//   "libgcc_s_seh-1.dll (beside it) imports libwinpthread-1.dll, which is missing".
// Delay-loaded DLLs are judged alike but never followed, nor do they fail a chain; whether
// they fail a check is the caller's to say.
// Side-by-side assemblies that an image's manifest depends on come before the folders: a DLL
// in a private assembly's folder beside the program ("Microsoft.VC90.CRT\msvcr90.dll") is
// found there; a DLL such an assembly holds that is nowhere on disk here ("msvcr90.dll" of
// "Microsoft.VC90.CRT", "contoso.widgets.dll" of "Contoso.Widgets") is "side_by_side": taken
// from the system's assembly store, which this machine cannot look into. .NET assembly
// references (metadata, not the import table) are not looked at.
//
// Inside a package (pkg/package.h) the package is the application's folder: an entry's imports
// are looked for among the images of the same container (PackageImages), beside it meaning in
// the same folder inside it, and a private assembly's folder is a folder inside it too; a DLL
// beside the package file on disk is never beside an entry. There is no ".local" folder inside a
// package; the system, the DLL path and the redistributables are as for a file.
//
// Folders are listed and DLLs opened relative to an open folder (any path length; "\\?\" paths
// on Windows), and nothing that is not a regular file is opened (a FIFO or a device put in a
// DLL's place is "not an image"). A LoadChecker reads each folder and each DLL once (it keeps a
// few hundred folders' listings and a few thousand DLLs' facts, enough for a release tree given
// in path order); cycles among DLLs end. Any number of threads may check at once (the scan's
// readers do); it reads the file system as it is when asked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <unordered_map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pe/image_details.h"
#include "pe/image_inspection.h"
#include "base/thread_annotations.h"

namespace quillon {

enum class ImportVerdict : std::uint8_t {
  Beside,
  System,
  Redist,
  Missing,
  Mismatch,
  Host,
  DllPath,
  SideBySide
};
// "beside", "system", "redist", "missing", "mismatch", "host", "dll_path", "side_by_side"
const char* ImportVerdictName(ImportVerdict verdict);

struct ImportLoad {
  std::string name;    // as the image names it
  bool delay = false;  // from the delay-load table
  ImportVerdict verdict = ImportVerdict::Missing;
  std::string machine;  // found on disk (beside, dll_path, mismatch): the machine of the file
                        // found ("not an image" when it is none), " (any cpu)" for IL-only
  // Found on disk and loadable itself, but one of its own imports fails further down: the
  // rest of the chain, "libwinpthread-1.dll, which is missing" or "b.dll (beside it), which
  // imports c.dll, which beside it is x86". Empty when it loads.
  std::string chain = {};
  friend bool operator==(const ImportLoad&, const ImportLoad&) = default;
};

// Why a program with these verdicts cannot start, naming the first failing chain of its
// non-delayed imports ("it imports gone.dll, which is missing", "libgcc_s_seh-1.dll (beside
// it) imports libwinpthread-1.dll, which is missing"); empty when every one loads.
std::string WhyItCannotStart(const std::vector<ImportLoad>& loads);
// The same for one failing import (empty when it loads), for a message per import.
std::string WhyImportFails(const ImportLoad& load);

// Whether a DLL of this inspection loads into the process of an image of that one.
bool LoadsInto(const ImageInspection& importer, const ImageInspection& dll);

// Whether a name (any case) is a DLL Windows provides: an API set, a KnownDLL, or a DLL one of
// the Windows SDK's import libraries names; whether it is a KnownDLL, always the system's; and
// whether it is a common runtime redistributable (which stays one even when an import library
// names it, unless Windows ships it too, as msvcrt.dll and mfc42.dll).
bool IsSystemDll(std::string_view name);
bool IsKnownDll(std::string_view name);
bool IsRedistributableDll(std::string_view name);
// Whether one of these side-by-side assemblies (as a manifest names them) holds the DLL: a
// Visual C++ runtime assembly ("Microsoft.VC90.CRT", ".MFC", ".ATL", ".OpenMP") its runtime
// DLLs of that version, any other assembly the DLL of its own name.
bool AssemblyHolds(const std::vector<std::string>& assemblies, std::string_view dll);

// The images of one container, for the load check of its entries: each entry the walk read
// (listed or not) under its folder inside the container and its name, with what was read of
// it. An entry that is no image is kept too (its inspection's kind ikUnknown), so that an import
// of it is a mismatch ("not an image"), as on disk. Built by one thread, then read by any
// number at once; it holds copies of what it is given.
class PackageImages {
 public:
  struct Image {
    std::u16string folder;  // inside the container, '/' between folders, "" at its top
    std::string lowerName;  // the entry's own name in UTF-8, ASCII letters lowered
    ImageInspection inspection;
    std::optional<ImageDetails> details;
  };

  // An entry by its path inside the container, as the container names it ('/' or '\\'
  // between folders; "./" and empty steps are no folders). The first added for a path stays.
  void Add(std::u16string_view pathInside, const ImageInspection& inspection,
           const std::optional<ImageDetails>& details);
  // The image named lowerName (ASCII letters lowered) in folder (as Image::folder has it, any
  // case), or none.
  const Image* Find(std::u16string_view folder, std::string_view lowerName) const;
  bool empty() const { return images_.empty(); }

 private:
  // Keyed by the folder with its ASCII letters lowered, '/', and the lowered name.
  std::map<std::u16string, Image, std::less<>> images_;
};

class LoadChecker {
 public:
  // dllPath: folders searched after the system, in order (an installer's PATH).
  explicit LoadChecker(std::vector<std::filesystem::path> dllPath = {});
  ~LoadChecker();
  LoadChecker(const LoadChecker&) = delete;
  LoadChecker& operator=(const LoadChecker&) = delete;

  // The verdict on each import of the image at path (its inspection and details given), each
  // DLL found on disk followed down its own imports. Any thread; the folders and DLLs read
  // are shared by all callers (read outside the lock: two threads may read one DLL at once,
  // and the first to finish is kept).
  std::vector<ImportLoad> Check(const std::filesystem::path& image,
                                const ImageInspection& inspection,
                                const ImageDetails& details) const;
  // The same for an entry of a package, at pathInside of the container whose images are
  // given (pathInside as PackageImages::Add takes it): beside it is the same folder inside the
  // container, and every DLL found there is followed down from the images given. Any thread;
  // the images are only read.
  std::vector<ImportLoad> CheckInPackage(const PackageImages& package,
                                         std::u16string_view pathInside,
                                         const ImageInspection& inspection,
                                         const ImageDetails& details) const;
  // What a reader already read of a file, so that a DLL listed by the scan is not read again
  // when a program beside it imports it. Any thread.
  void Remember(const std::filesystem::path& file, const ImageInspection& inspection,
                const std::optional<ImageDetails>& details) const;

 private:
  // Keyed by the native path's text: a path's own comparison goes component by component.
  using Key = std::filesystem::path::string_type;
  struct Folder;
  struct Dll;
  struct Found;
  struct Walk;
  std::shared_ptr<const Folder> FolderOf(const std::filesystem::path& folder) const;
  std::shared_ptr<const Dll> DllAt(const std::filesystem::path& folder,
                                   const std::filesystem::path::string_type& name) const;
  // Keeps a DLL's facts (the first kept for a path stays) and gives what is kept.
  std::shared_ptr<const Dll> Keep(const std::filesystem::path& file,
                                  std::shared_ptr<const Dll> dll) const;
  std::optional<Found> Locate(const std::string& lower, const std::filesystem::path& folder,
                              ImportVerdict where) const;
  // A chain's verdict kept for that walk (chains_ for a file's, the walk's own inside a package).
  std::optional<std::string> KeptChain(const Walk& walk, const Key& key) const;
  void KeepChain(Walk& walk, const Key& key, const std::string& chain) const;
  std::vector<ImportLoad> JudgeAll(const ImageDetails& details, Walk& walk) const;
  // assemblies: the side-by-side assemblies the importer's manifest depends on.
  ImportLoad Judge(const std::string& name, bool delay, bool importerIsDll,
                   const std::vector<std::string>& assemblies, Walk& walk) const;

  const std::vector<std::filesystem::path> dllPath_;
  mutable Mutex mutex_;
  // The entries themselves never change once made, and outlive a clear for whoever still
  // holds them.
  mutable std::unordered_map<Key, std::shared_ptr<const Folder>> folders_ GUARDED_BY(mutex_);
  mutable std::unordered_map<Key, std::shared_ptr<const Dll>> dlls_ GUARDED_BY(mutex_);
  // What a DLL's chain came to, for a process machine and an application folder.
  mutable std::unordered_map<Key, std::string> chains_ GUARDED_BY(mutex_);
};

}  // namespace quillon
