#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <vector>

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
  // One getdents64 buffer; a listing holds one while it is open. Large, so that most folders
  // are read in one call; kept for reuse, so a walk allocates a few in all, not one per
  // folder (and never has the C library's DIR stream: no fcntl, no buffer churn).
  struct Buffer {
    static constexpr std::size_t kSize = 64 * 1024;
    alignas(8) char bytes[kSize];
  };

  struct Context {
    std::unordered_set<dev_t> pseudo;  // devices of pseudo file systems
    dev_t startDevice = 0;             // the start's own file system is always walked
    std::vector<std::unique_ptr<Buffer>> spare;  // buffers of closed listings
  };

  PosixListing(detail::UniqueFd fd, const struct stat& st, Context& context)
      : fd_(std::move(fd)),
        id_{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
        context_(context) {
    if (context_.spare.empty()) {
      buffer_ = std::make_unique<Buffer>();
    } else {
      buffer_ = std::move(context_.spare.back());
      context_.spare.pop_back();
    }
  }
  ~PosixListing() override { context_.spare.push_back(std::move(buffer_)); }
  PosixListing(const PosixListing&) = delete;
  PosixListing& operator=(const PosixListing&) = delete;

  // Takes ownership of fd whatever happens.
  static std::unique_ptr<PosixListing> FromFd(detail::UniqueFd fd, Context& context) {
    struct stat st{};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    if (st.st_dev != context.startDevice && context.pseudo.count(st.st_dev) != 0) return nullptr;
    return std::make_unique<PosixListing>(std::move(fd), st, context);
  }

  bool Next(Entry& entry) override {
    // As the C library's readdir: the end or an error stops the listing, and entries of
    // deleted files (node 0) are passed over.
    const struct dirent64* d = nullptr;
    do {
      if (offset_ == filled_) {
        const ssize_t got = ended_ ? 0 : ::getdents64(fd_.get(), buffer_->bytes, Buffer::kSize);
        offset_ = 0;
        filled_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        if (filled_ == 0) {
          ended_ = true;
          return false;
        }
      }
      d = reinterpret_cast<const struct dirent64*>(buffer_->bytes + offset_);
      offset_ += d->d_reclen;
    } while (d->d_ino == 0);
    entry.name = d->d_name;
    switch (d->d_type) {
      case DT_DIR: entry.isDirectory = true; break;
      case DT_LNK:
      case DT_UNKNOWN: {
        // Only links and file systems without types cost a query: is it (or its target) a
        // directory?
        struct stat st{};
        entry.isDirectory = ::fstatat(fd_.get(), d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        break;
      }
      default: entry.isDirectory = false; break;
    }
    return true;
  }

  std::unique_ptr<DirectoryListing> OpenChild(NativeStringView name) override {
    // A name this listing handed out lies in the buffer and ends with its zero byte: use it
    // in place rather than copying it.
    const auto at = reinterpret_cast<std::uintptr_t>(name.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer_->bytes);
    const bool inPlace = at >= begin && at + name.size() < begin + filled_ &&
                         name.data()[name.size()] == '\0';
    std::string copy;
    if (!inPlace) copy.assign(name);
    const char* const zeroEnded = inPlace ? name.data() : copy.c_str();
    detail::UniqueFd fd(::openat(fd_.get(), zeroEnded,
                                 O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    return FromFd(std::move(fd), context_);
  }

  DirectoryId Id() const override { return id_; }

 private:
  detail::UniqueFd fd_;
  DirectoryId id_;
  Context& context_;
  std::unique_ptr<Buffer> buffer_;
  std::size_t offset_ = 0;  // next entry in the buffer
  std::size_t filled_ = 0;  // bytes the last getdents64 gave
  bool ended_ = false;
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
