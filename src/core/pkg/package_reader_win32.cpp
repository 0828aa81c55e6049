// Opening a package file on Windows: by its extended ("\\?\") path, disk files only, and its
// folder by path for the files beside it (an MSI's outside cabinets). The walk itself is
// common (pkg/package_walk.h); the readers are container_win32.cpp and our own compound file
// reader.
#include <windows.h>

#include "base/win32_support.h"
#include "pkg/package.h"
#include "pkg/package_walk.h"
#include "scan/file_facts.h"
#include "scan/file_facts_win32.h"
#include "text/text.h"

namespace quillon {

namespace {

// An open disk file as a source that owns its handle.
class OpenFileSource final : public pe::ByteSource {
 public:
  OpenFileSource(detail::UniqueFile file, std::uint64_t size)
      : file_(std::move(file)), source_(reinterpret_cast<std::intptr_t>(file_.get()), size) {}
  std::uint64_t Size() const override { return source_.Size(); }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
    return source_.ReadAt(offset, out, n);
  }

 private:
  detail::UniqueFile file_;
  pe::FileSource source_;
};

// A disk file opened to read, or null with why.
std::unique_ptr<OpenFileSource> OpenDiskFile(const std::wstring& path, DWORD& error) {
  detail::UniqueFile file = detail::OpenToRead(detail::ExtendedPath(path));
  if (!file.valid()) {
    error = GetLastError();
    return nullptr;
  }
  LARGE_INTEGER size{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size) ||
      size.QuadPart < 0) {
    error = 0;
    return nullptr;
  }
  return std::make_unique<OpenFileSource>(std::move(file),
                                          static_cast<std::uint64_t>(size.QuadPart));
}

std::u16string ErrorText(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return u"missing";
  if (error == ERROR_ACCESS_DENIED) return u"access denied";
  if (error == 0) return u"not a regular file";
  return u"cannot be opened (error " + Decimal(static_cast<std::int64_t>(error)) + u")";
}

class BesideFolder final : public pkg::BesideFiles {
 public:
  explicit BesideFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::unique_ptr<pe::ByteSource> Open(std::u16string_view name,
                                       std::u16string& error) const override {
    DWORD code = 0;
    auto source = OpenDiskFile((folder_ / TextToPath(name)).native(), code);
    if (!source) error = ErrorText(code);
    return source;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace

bool PackageReader::Available() { return true; }

PackageListing PackageReader::ReadFound(const FoundFile& file,
                                        const std::atomic<bool>* cancel) const {
  const std::u16string pathText =
      file.record.pathText.empty() ? PathToText(file.path) : file.record.pathText;
  return ReadPath(file.path, pathText, cancel);
}

PackageListing PackageReader::ReadPath(const std::filesystem::path& path,
                                       std::u16string_view pathText,
                                       const std::atomic<bool>* cancel) const {
  DWORD error = 0;
  const std::unique_ptr<OpenFileSource> source = OpenDiskFile(path.native(), error);
  if (!source) {
    PackageListing listing;
    // Gone since it was listed, or not a disk file: nothing to look into.
    if (error != 0 && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      listing.gaps.push_back({std::u16string(pathText), ErrorText(error)});
    return listing;
  }
  const BesideFolder beside(path.parent_path());
  return pkg::WalkPackage(*this, *source, pathText, &beside, cancel);
}

}  // namespace quillon
