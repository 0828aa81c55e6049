// Opening a package file on POSIX: by name in the walk's folder while it is open (else by its
// path), regular files only, and the folder kept for the files beside it (an MSI's outside
// cabinets). The walk itself is common (pkg/package_walk.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "pkg/package.h"
#include "pkg/package_walk.h"
#include "scan/file_facts.h"
#include "scan/posix_open.h"
#include "scan/posix_read.h"
#include "text/text.h"

namespace quillon {

namespace {

// An open regular file as a source that owns its descriptor.
class OpenFileSource final : public pe::ByteSource {
 public:
  OpenFileSource(detail::UniqueFd fd, std::uint64_t size)
      : fd_(std::move(fd)), source_(fd_.get(), size) {}
  std::uint64_t Size() const override { return source_.Size(); }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
    return source_.ReadAt(offset, out, n);
  }

 private:
  detail::UniqueFd fd_;
  pe::FileSource source_;
};

// The package's folder, open (the walk's own descriptor, or one opened here for a path).
class BesideFolder final : public pkg::BesideFiles {
 public:
  explicit BesideFolder(int dirfd) : dirfd_(dirfd) {}
  std::unique_ptr<pe::ByteSource> Open(std::u16string_view name,
                                       std::u16string& error) const override {
    struct statx facts {};
    const std::filesystem::path native = TextToPath(name);
    detail::UniqueFd fd =
        detail::OpenRegularAt(dirfd_, native.c_str(), true, STATX_TYPE | STATX_SIZE, facts);
    if (!fd.valid()) {
      error = errno == 0        ? u"not a regular file"
              : errno == ENOENT ? u"missing"
                                : Utf8ToUtf16(detail::ReadErrorText(errno));
      return nullptr;
    }
    return std::make_unique<OpenFileSource>(std::move(fd), facts.stx_size);
  }

 private:
  int dirfd_;
};

PackageListing OpenFailed(std::u16string_view pathText, int error) {
  PackageListing listing;
  // Gone since it was listed, or not a regular file (errno 0): nothing to look into.
  if (error != 0 && error != ENOENT && error != ENOTDIR)
    listing.gaps.push_back({std::u16string(pathText), Utf8ToUtf16(detail::ReadErrorText(error))});
  return listing;
}

PackageListing ReadIn(const PackageReader& reader, int dirfd, const char* name,
                      std::u16string_view pathText, const std::atomic<bool>* cancel) {
  struct statx facts {};
  detail::UniqueFd fd = detail::OpenRegularAt(dirfd, name, true, STATX_TYPE | STATX_SIZE, facts);
  if (!fd.valid()) return OpenFailed(pathText, errno);
  const pe::FileSource source(fd.get(), facts.stx_size);
  const BesideFolder beside(dirfd);
  return pkg::WalkPackage(reader, source, pathText, &beside, cancel);
}

}  // namespace

bool PackageReader::Available() { return true; }

PackageListing PackageReader::ReadFound(const FoundFile& file,
                                        const std::atomic<bool>* cancel) const {
  const std::u16string pathText =
      file.record.pathText.empty() ? PathToText(file.path) : file.record.pathText;
  if (const auto folder = file.folder.lock())
    return ReadIn(*this, static_cast<int>(folder->Native()), file.path.c_str() + file.nameOffset,
                  pathText, cancel);
  return ReadPath(file.path, pathText, cancel);
}

PackageListing PackageReader::ReadPath(const std::filesystem::path& path,
                                       std::u16string_view pathText,
                                       const std::atomic<bool>* cancel) const {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  const detail::UniqueFd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return OpenFailed(pathText, errno);
  return ReadIn(*this, dir.get(), path.filename().c_str(), pathText, cancel);
}

}  // namespace quillon
