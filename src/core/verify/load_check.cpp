#include "verify/load_check.h"

#include <algorithm>
#include <iterator>

#include "text/text.h"
#include "verify/load_check_io.h"

namespace quillon {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // DLL names are ASCII in practice; the loader's comparison folds more, which no import
  // table of ours needs.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

#include "verify/system_dlls.inc"

bool InSorted(const std::string_view* begin, const std::string_view* end, std::string_view lower) {
  return std::binary_search(begin, end, lower);
}

// Redistributables that Windows also ships in System32, where applications find them.
constexpr std::string_view kShippedWithWindows[] = {
    "mfc40.dll",   "mfc40u.dll", "mfc42.dll",    "mfc42u.dll",   "msvcirt.dll",
    "msvcp60.dll", "msvcrt.dll", "msvcrt20.dll", "msvcrt40.dll",
};

// A name from inside a file that stays one folder's name when joined to a path: printable
// ASCII (as assembly names are), no separators, not "." or "..".
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; }) &&
         name.find_first_of("/\\:") == std::string_view::npos;
}

// An entry's place inside a container: its folder ('/' between the steps, "./" and empty
// steps dropped, as tar and ZIP writers differ there) and its name in UTF-8 with ASCII letters
// lowered (import names are compared so, and a name beyond ASCII is never folded into another).
struct Place {
  std::u16string folder;
  std::string lowerName;
};

Place PlaceOf(std::u16string_view pathInside) {
  std::vector<std::u16string_view> steps;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= pathInside.size(); ++i) {
    if (i < pathInside.size() && pathInside[i] != u'/' && pathInside[i] != u'\\') continue;
    const std::u16string_view step = pathInside.substr(start, i - start);
    if (!step.empty() && step != u".") steps.push_back(step);
    start = i + 1;
  }
  Place place;
  if (steps.empty()) return place;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    if (i != 0) place.folder += u'/';
    place.folder += steps[i];
  }
  place.lowerName = Lower(Utf16ToUtf8(steps.back()));
  return place;
}

// A folder inside a container and a lowered name as one key, the folder's ASCII letters
// lowered too (Windows does not tell folders apart by case).
std::u16string ImageKey(std::u16string_view folder, std::string_view lowerName) {
  std::u16string key(folder);
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  key += u'/';
  key += Utf8ToUtf16(lowerName);
  return key;
}

constexpr std::size_t kKeptFolders = 256;
constexpr std::size_t kKeptDlls = 4096;
// Deeper than any real chain of DLLs; a guard against a stack of hostile ones.
constexpr std::size_t kMaxDepth = 64;

}  // namespace

const char* ImportVerdictName(ImportVerdict verdict) {
  switch (verdict) {
    case ImportVerdict::Beside:
      return "beside";
    case ImportVerdict::System:
      return "system";
    case ImportVerdict::Redist:
      return "redist";
    case ImportVerdict::Missing:
      return "missing";
    case ImportVerdict::Mismatch:
      return "mismatch";
    case ImportVerdict::Host:
      return "host";
    case ImportVerdict::DllPath:
      return "dll_path";
    case ImportVerdict::SideBySide:
      return "side_by_side";
  }
  return "missing";
}

bool IsKnownDll(std::string_view name) {
  const std::string lower = Lower(name);
  return InSorted(std::begin(kKnownDlls), std::end(kKnownDlls), lower);
}

bool IsRedistributableDll(std::string_view name) {
  const std::string lower = Lower(name);
  if (std::find(std::begin(kShippedWithWindows), std::end(kShippedWithWindows), lower) !=
      std::end(kShippedWithWindows))
    return false;
  // The Visual C++ runtime (every version), the universal CRT as shipped with applications,
  // MFC and ATL, OpenMP, C++ AMP, and the DirectX end-user runtime's extras.
  for (const std::string_view prefix :
       {"vcruntime", "msvcp",   "msvcr",         "ucrtbase", "concrt",   "vcomp",    "vccorlib",
        "mfc",       "atl1",    "atl7",          "atl8",     "atl9",     "vcamp",    "d3dx9_",
        "d3dx10_",   "d3dx11_", "d3dcompiler_4", "xinput1_", "xaudio2_", "xapofx1_", "x3daudio1_"})
    if (StartsWith(lower, prefix) && EndsWith(lower, ".dll") && lower.size() >= prefix.size() + 4)
      return true;
  return false;
}

bool AssemblyHolds(const std::vector<std::string>& assemblies, std::string_view dll) {
  const std::string lower = Lower(dll);
  for (const std::string& assembly : assemblies) {
    const std::string name = Lower(assembly);
    if (StartsWith(name, "microsoft.vc")) {
      // "microsoft.vc90.crt": the version's digits appear in each of its DLLs' names
      // (msvcr90.dll, mfc90u.dll, atl90.dll, vcomp90.dll).
      const std::size_t dot = name.find('.', 12);
      const std::string version =
          name.substr(12, dot == std::string::npos ? std::string::npos : dot - 12);
      if (!version.empty() && IsRedistributableDll(lower) &&
          lower.find(version) != std::string::npos)
        return true;
    } else if (lower == name + ".dll") {
      return true;
    }
  }
  return false;
}

bool IsSystemDll(std::string_view name) {
  const std::string lower = Lower(name);
  if (StartsWith(lower, "api-ms-win-") || StartsWith(lower, "ext-ms-")) return true;  // API sets
  if (InSorted(std::begin(kKnownDlls), std::end(kKnownDlls), lower)) return true;
  if (IsRedistributableDll(lower)) return false;
  return InSorted(std::begin(kWindowsDlls), std::end(kWindowsDlls), lower);
}

bool LoadsInto(const ImageInspection& importer, const ImageInspection& dll) {
  if (!dll.machine) return false;              // not an image the loader can map
  if (dll.runsAs == RunsAs::Any) return true;  // IL-only "Any CPU": follows the process
  if (!importer.machine || importer.runsAs == RunsAs::Any)
    return true;  // its process is the loader's choice
  std::string process = MachineName(*importer.machine);
  // An IL-only PE32 program that runs as 64-bit starts an x64 process.
  if (process == "x86" && importer.runsAs == RunsAs::Bits64) process = "x64";
  const std::string machine = MachineName(*dll.machine);
  if (process == "x86") return machine == "x86";
  // x64 code runs in x64 and ARM64EC processes (emulated on ARM64 Windows), which also load
  // ARM64EC code and ARM64X libraries; an ARM64 process loads ARM64 and ARM64X code.
  if (process == "x64" || process == "arm64ec")
    return machine == "x64" || machine == "arm64ec" || machine == "arm64x";
  if (process == "arm64" || process == "arm64x") return machine == "arm64" || machine == "arm64x";
  return machine == process;
}

namespace {

const char* WhereName(ImportVerdict verdict) {
  return verdict == ImportVerdict::DllPath ? "on the DLL path" : "beside it";
}

// "gone.dll, which is missing", "foo.dll, which beside it is x86", "a.dll (beside it), which
// imports ...": an import as the middle or end of a chain.
std::string Described(const ImportLoad& load) {
  switch (load.verdict) {
    case ImportVerdict::Missing:
      return load.name + ", which is missing";
    case ImportVerdict::Mismatch:
      return load.name + ", which " + WhereName(load.verdict) + " is " + load.machine;
    default:
      if (load.chain.empty()) return {};
      return load.name + " (" + WhereName(load.verdict) + "), which imports " + load.chain;
  }
}

}  // namespace

std::string WhyImportFails(const ImportLoad& load) {
  if (load.verdict == ImportVerdict::Missing || load.verdict == ImportVerdict::Mismatch)
    return "it imports " + Described(load);
  if (load.chain.empty()) return {};
  return load.name + " (" + WhereName(load.verdict) + ") imports " + load.chain;
}

std::string WhyItCannotStart(const std::vector<ImportLoad>& loads) {
  for (const ImportLoad& load : loads)
    if (!load.delay)
      if (std::string why = WhyImportFails(load); !why.empty()) return why;
  return {};
}

void PackageImages::Add(std::u16string_view pathInside, const ImageInspection& inspection,
                        const std::optional<ImageDetails>& details) {
  Place place = PlaceOf(pathInside);
  if (place.lowerName.empty()) return;
  std::u16string key = ImageKey(place.folder, place.lowerName);
  images_.try_emplace(std::move(key), Image{std::move(place.folder), std::move(place.lowerName),
                                            inspection, details});
}

const PackageImages::Image* PackageImages::Find(std::u16string_view folder,
                                                std::string_view lowerName) const {
  const auto it = images_.find(ImageKey(folder, lowerName));
  return it == images_.end() ? nullptr : &it->second;
}

struct LoadChecker::Folder {
  bool listed = false;
  std::map<std::string, detail::NativeName> files;  // lowercased name -> name
};

struct LoadChecker::Dll {
  detail::DllFacts facts;
};

struct LoadChecker::Found {
  std::filesystem::path folder;
  detail::NativeName name;
  ImportVerdict where = ImportVerdict::Beside;
  const PackageImages::Image* inside = nullptr;  // found inside the package, not on disk
};

// One Check's way down: the listed image's process and folders, and the DLLs on the way.
struct LoadChecker::Walk {
  const ImageInspection& process;
  std::filesystem::path appFolder;
  std::filesystem::path local;  // the program's "<app>.local" folder, if any
  std::set<Key> onTheWay;       // paths on disk, and package images (IdentityOf)
  Key chainKey;                 // the process and folders, for chains_
  std::size_t cuts = 0;         // ways down not followed: a cycle, or the depth limit
  // Inside a package: its images and the listed entry's folder there, which stand for the
  // application's folder; and the chains of this walk alone (a package's images are the
  // caller's, and gone once its entries are checked).
  const PackageImages* package = nullptr;
  std::u16string packageFolder = {};
  std::unordered_map<Key, std::string> chains = {};
};

namespace {

// A package image's identity on the way down: a NUL, which no path on disk holds, and its
// address, which stays while the walk reads the images.
std::filesystem::path::string_type IdentityOf(const PackageImages::Image* image) {
  std::filesystem::path::string_type key(1, 0);
  for (const char c : std::to_string(reinterpret_cast<std::uintptr_t>(image)))
    key += static_cast<std::filesystem::path::value_type>(c);
  return key;
}

}  // namespace

LoadChecker::LoadChecker(std::vector<std::filesystem::path> dllPath)
    : dllPath_(std::move(dllPath)) {}
LoadChecker::~LoadChecker() = default;

std::shared_ptr<const LoadChecker::Folder> LoadChecker::FolderOf(
    const std::filesystem::path& folder) const {
  {
    MutexLock lock(mutex_);
    if (const auto it = folders_.find(folder.native()); it != folders_.end()) return it->second;
  }
  auto listed = std::make_shared<Folder>();
  if (auto names = detail::ListFolderNames(folder)) {
    listed->listed = true;
    for (detail::NativeName& name : *names) {
      std::string lower;
#ifdef _WIN32
      for (const wchar_t c : name) lower += c < 0x80 ? static_cast<char>(c) : '?';
      lower = Lower(lower);
#else
      lower = Lower(name);
#endif
      listed->files.emplace(std::move(lower), std::move(name));
    }
  }
  MutexLock lock(mutex_);
  // Images come in path order, a folder's together: a few hundred folders' listings are
  // kept, not a whole tree's.
  if (folders_.size() >= kKeptFolders) folders_.clear();
  return folders_.emplace(folder.native(), std::move(listed)).first->second;
}

std::shared_ptr<const LoadChecker::Dll> LoadChecker::DllAt(const std::filesystem::path& folder,
                                                           const detail::NativeName& name) const {
  const std::filesystem::path path = folder / name;
  {
    MutexLock lock(mutex_);
    if (const auto it = dlls_.find(path.native()); it != dlls_.end()) return it->second;
  }
  auto dll = std::make_shared<Dll>();
  dll->facts = detail::ReadDllFacts(folder, name);
  return Keep(path, std::move(dll));
}

std::shared_ptr<const LoadChecker::Dll> LoadChecker::Keep(const std::filesystem::path& file,
                                                          std::shared_ptr<const Dll> dll) const {
  MutexLock lock(mutex_);
  // A few thousand DLLs' facts are kept, not a whole tree's; the chains go with them.
  if (dlls_.size() >= kKeptDlls) {
    dlls_.clear();
    chains_.clear();
  }
  return dlls_.emplace(file.native(), std::move(dll)).first->second;
}

void LoadChecker::Remember(const std::filesystem::path& file, const ImageInspection& inspection,
                           const std::optional<ImageDetails>& details) const {
  auto dll = std::make_shared<Dll>();
  dll->facts.inspection = inspection;
  dll->facts.details = details;
  Keep(file, std::move(dll));
}

std::optional<LoadChecker::Found> LoadChecker::Locate(const std::string& lower,
                                                      const std::filesystem::path& folder,
                                                      ImportVerdict where) const {
  const std::shared_ptr<const Folder> listed = FolderOf(folder);
  if (const auto it = listed->files.find(lower); it != listed->files.end())
    return Found{folder, it->second, where};
  return std::nullopt;
}

ImportLoad LoadChecker::Judge(const std::string& name, bool delay, bool importerIsDll,
                              const std::vector<std::string>& assemblies, Walk& walk) const {
  ImportLoad load{name, delay, ImportVerdict::Missing, {}, {}};
  const std::string lower = Lower(name);
  if (lower == "ntdll.dll" || IsKnownDll(lower) || StartsWith(lower, "api-ms-win-") ||
      StartsWith(lower, "ext-ms-")) {
    load.verdict = ImportVerdict::System;  // never taken from the program's folder
    return load;
  }
  if (importerIsDll && EndsWith(lower, ".exe")) {
    load.verdict = ImportVerdict::Host;  // the program that loads it is already in the process
    return load;
  }
  std::optional<Found> found;
  if (walk.package != nullptr) {
    // Inside a package the same order holds among its images: a private assembly's folder
    // beside the program, then the program's folder.
    const auto inside = [&](std::u16string_view folder) -> std::optional<Found> {
      if (const PackageImages::Image* image = walk.package->Find(folder, lower))
        return Found{{}, {}, ImportVerdict::Beside, image};
      return std::nullopt;
    };
    for (std::size_t i = 0; !found && i < assemblies.size(); ++i)
      if (IsPlainName(assemblies[i]))
        found = inside(walk.packageFolder + (walk.packageFolder.empty() ? u"" : u"/") +
                       Utf8ToUtf16(assemblies[i]));
    if (!found) found = inside(walk.packageFolder);
  } else {
    // An "<app>.local" folder beside the program comes before the program's folder itself,
    // and a private assembly's folder beside it (one the manifest depends on) before both.
    if (!walk.local.empty()) found = Locate(lower, walk.local, ImportVerdict::Beside);
    for (std::size_t i = 0; !found && i < assemblies.size(); ++i)
      if (IsPlainName(assemblies[i]))
        found = Locate(lower, walk.appFolder / assemblies[i], ImportVerdict::Beside);
    if (!found) found = Locate(lower, walk.appFolder, ImportVerdict::Beside);
  }
  if (!found && IsSystemDll(lower)) {
    load.verdict = ImportVerdict::System;
    return load;
  }
  for (std::size_t i = 0; !found && i < dllPath_.size(); ++i)
    found = Locate(lower, dllPath_[i], ImportVerdict::DllPath);
  if (!found) {
    if (AssemblyHolds(assemblies, lower))
      load.verdict = ImportVerdict::SideBySide;
    else if (IsRedistributableDll(lower))
      load.verdict = ImportVerdict::Redist;
    return load;
  }
  // The facts of what was found: a package's image as the walk read it, or a file on disk.
  std::shared_ptr<const Dll> onDisk;
  const ImageInspection* facts = nullptr;
  const std::optional<ImageDetails>* details = nullptr;
  Key identity;
  if (found->inside != nullptr) {
    facts = &found->inside->inspection;
    details = &found->inside->details;
    identity = IdentityOf(found->inside);
  } else {
    onDisk = DllAt(found->folder, found->name);
    facts = &onDisk->facts.inspection;
    details = &onDisk->facts.details;
    identity = (found->folder / found->name).native();
  }
  load.machine = facts->machine ? MachineName(*facts->machine) : "not an image";
  if (facts->runsAs == RunsAs::Any) load.machine += " (any cpu)";
  if (!LoadsInto(walk.process, *facts)) {
    load.verdict = ImportVerdict::Mismatch;
    return load;
  }
  load.verdict = found->where;
  // Its own imports, unless delay-loaded (those are never followed), already on the way down
  // (a cycle) or too deep to matter.
  if (delay || !*details) return load;
  if (walk.onTheWay.count(identity) != 0 || walk.onTheWay.size() >= kMaxDepth) {
    ++walk.cuts;
    return load;
  }
  const Key key = walk.chainKey + identity;
  if (std::optional<std::string> kept = KeptChain(walk, key)) {
    load.chain = std::move(*kept);
    return load;
  }
  walk.onTheWay.insert(identity);
  const std::size_t cutsBefore = walk.cuts;
  const bool isDll = (*details)->kind == ImageKind::Dll;
  for (const std::string& import : (*details)->imports) {
    const ImportLoad below = Judge(import, false, isDll, (*details)->assemblies, walk);
    if (const std::string why = Described(below); !why.empty()) {
      load.chain = why;
      break;
    }
  }
  walk.onTheWay.erase(identity);
  // A failing chain holds from anywhere; one that loads only when nothing below it was cut
  // short (a cycle back to a DLL still on the way may fail from another start).
  if (!load.chain.empty() || walk.cuts == cutsBefore) KeepChain(walk, key, load.chain);
  return load;
}

std::optional<std::string> LoadChecker::KeptChain(const Walk& walk, const Key& key) const {
  if (walk.package != nullptr) {
    if (const auto it = walk.chains.find(key); it != walk.chains.end()) return it->second;
    return std::nullopt;
  }
  MutexLock lock(mutex_);
  if (const auto it = chains_.find(key); it != chains_.end()) return it->second;
  return std::nullopt;
}

void LoadChecker::KeepChain(Walk& walk, const Key& key, const std::string& chain) const {
  if (walk.package != nullptr) {
    walk.chains.emplace(key, chain);
    return;
  }
  MutexLock lock(mutex_);
  chains_.emplace(key, chain);
}

std::vector<ImportLoad> LoadChecker::JudgeAll(const ImageDetails& details, Walk& walk) const {
  std::vector<ImportLoad> loads;
  const bool isDll = details.kind == ImageKind::Dll;
  for (const std::string& name : details.imports)
    loads.push_back(Judge(name, false, isDll, details.assemblies, walk));
  for (const std::string& name : details.delayImports)
    loads.push_back(Judge(name, true, isDll, details.assemblies, walk));
  return loads;
}

std::vector<ImportLoad> LoadChecker::Check(const std::filesystem::path& image,
                                           const ImageInspection& inspection,
                                           const ImageDetails& details) const {
  if (details.imports.empty() && details.delayImports.empty()) return {};  // no listing needed
  Walk walk{inspection, image.parent_path(), {}, {image.native()}, {}};
  // The program's redirection folder, when there is one (a DLL's own has none).
  if (details.kind == ImageKind::Exe) {
    std::filesystem::path local = image;
    local += ".local";
    if (FolderOf(local)->listed) walk.local = std::move(local);
  }
  // A chain depends on the process it loads into and the folders searched.
  const std::string process =
      (inspection.machine ? MachineName(*inspection.machine) : std::string()) + '|' +
      std::to_string(static_cast<int>(inspection.runsAs.value_or(RunsAs::Bits64))) + '|';
  walk.chainKey.assign(process.begin(), process.end());
  walk.chainKey += walk.appFolder.native();
  walk.chainKey += '|';
  walk.chainKey += walk.local.native();
  walk.chainKey += '|';
  return JudgeAll(details, walk);
}

std::vector<ImportLoad> LoadChecker::CheckInPackage(const PackageImages& package,
                                                    std::u16string_view pathInside,
                                                    const ImageInspection& inspection,
                                                    const ImageDetails& details) const {
  if (details.imports.empty() && details.delayImports.empty()) return {};
  Place place = PlaceOf(pathInside);
  Walk walk{inspection, {}, {}, {}, {}};
  walk.package = &package;
  // The entry itself is on the way: a DLL that imports it back is a cycle, not a new start.
  if (const PackageImages::Image* self = package.Find(place.folder, place.lowerName))
    walk.onTheWay.insert(IdentityOf(self));
  walk.packageFolder = std::move(place.folder);
  return JudgeAll(details, walk);
}

}  // namespace quillon
