#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "file_facts.h"
#include "search.h"
#include "text.h"
#include "unique_fd.h"

namespace quillon {

void AppendName(NativeString& directory, NativeStringView name) {
  if (directory.empty() || directory.back() != '/') directory.push_back('/');
  directory.append(name);
}

std::optional<std::u16string> CheckStartPath(std::u16string_view startPath) {
  // Colons and * ? < > | " are legal in POSIX names, so only emptiness and existence count.
  if (startPath.empty()) return u"Path is empty";
  std::error_code ec;
  const std::filesystem::path typed = TextToPath(startPath);
  const std::filesystem::path absolute = std::filesystem::absolute(typed, ec);
  const std::u16string shown = ec ? std::u16string(startPath) : PathToText(absolute);
  struct stat st{};
  if (::stat(typed.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return u"The specified path was not found\n[" + shown + u"]";
  return std::nullopt;
}

namespace {

// Devices of the kernel's pseudo file systems, read once per walk from the mount table.
std::unordered_set<dev_t> PseudoFileSystemDevices() {
  static const std::unordered_set<std::string> kPseudo = {
      "proc",     "sysfs",      "devtmpfs", "devpts",     "cgroup",    "cgroup2",
      "debugfs",  "tracefs",    "securityfs", "pstore",   "bpf",       "configfs",
      "fusectl",  "mqueue",     "hugetlbfs", "binfmt_misc", "efivarfs", "selinuxfs",
      "nsfs",     "rpc_pipefs", "autofs",   "tracefs",    "nfsd"};
  std::unordered_set<dev_t> devices;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    std::istringstream fields(line);
    std::string id, parent, majorMinor, field;
    fields >> id >> parent >> majorMinor;
    while (fields >> field && field != "-") {
    }
    std::string type;
    fields >> type;
    unsigned major = 0, minor = 0;
    if (kPseudo.count(type) != 0 && std::sscanf(majorMinor.c_str(), "%u:%u", &major, &minor) == 2)
      devices.insert(makedev(major, minor));
  }
  return devices;
}

class PosixListing final : public DirectoryListing {
 public:
  struct Context {
    std::unordered_set<dev_t> pseudo;  // devices of pseudo file systems
    dev_t startDevice = 0;             // the start's own file system is always walked
  };

  PosixListing(DIR* dir, const struct stat& st, const Context& context)
      : dir_(dir), id_{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
        context_(context) {}
  ~PosixListing() override { ::closedir(dir_); }
  PosixListing(const PosixListing&) = delete;
  PosixListing& operator=(const PosixListing&) = delete;

  // Takes ownership of fd whatever happens.
  static std::unique_ptr<PosixListing> FromFd(detail::UniqueFd fd, const Context& context) {
    struct stat st{};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    if (st.st_dev != context.startDevice && context.pseudo.count(st.st_dev) != 0) return nullptr;
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) return nullptr;
    fd.release();  // the DIR owns it now
    return std::make_unique<PosixListing>(dir, st, context);
  }

  bool Next(Entry& entry) override {
    const struct dirent* d = ::readdir(dir_);
    if (d == nullptr) return false;
    entry.name = d->d_name;
    switch (d->d_type) {
      case DT_DIR: entry.isDirectory = true; break;
      case DT_LNK:
      case DT_UNKNOWN: {
        // Only links and file systems without types cost a query: is it (or its target) a
        // directory?
        struct stat st{};
        entry.isDirectory = ::fstatat(::dirfd(dir_), d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        break;
      }
      default: entry.isDirectory = false; break;
    }
    return true;
  }

  std::unique_ptr<DirectoryListing> OpenChild(NativeStringView name) override {
    const std::string child(name);
    detail::UniqueFd fd(::openat(::dirfd(dir_), child.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    return FromFd(std::move(fd), context_);
  }

  DirectoryId Id() const override { return id_; }

 private:
  DIR* dir_;
  DirectoryId id_;
  const Context& context_;
};

class PosixLister final : public DirectoryLister {
 public:
  std::unique_ptr<DirectoryListing> OpenRoot(const std::filesystem::path& start) override {
    detail::UniqueFd fd(
        ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st{};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return nullptr;
    context_.pseudo = PseudoFileSystemDevices();
    // The start may itself lie in a pseudo file system: the user asked for it.
    context_.startDevice = st.st_dev;
    return PosixListing::FromFd(std::move(fd), context_);
  }

 private:
  PosixListing::Context context_;
};

}  // namespace

std::unique_ptr<DirectoryLister> MakeSystemLister() { return std::make_unique<PosixLister>(); }

}  // namespace quillon
