#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_set>
#include <vector>

#include "scan/file_facts.h"
#include "scan/posix_open.h"
#include "scan/search.h"
#include "text/text.h"
#include "base/unique_fd.h"

namespace quillon {

void AppendName(NativeString& directory, NativeStringView name) {
  if (directory.empty() || directory.back() != '/') directory.push_back('/');
  directory.append(name);
}

namespace {

using detail::ErrorText;
using detail::IsShortOfDescriptors;
using detail::kDirectoryFlags;
using detail::kLookupFlags;
using detail::OpenDirectoryPath;

}  // namespace

std::optional<std::u16string> CheckStartPath(std::u16string_view startPath) {
  // Colons and * ? < > | " are legal in POSIX names, so only emptiness and existence count.
  if (startPath.empty()) return u"Path is empty";
  std::error_code ec;
  const std::filesystem::path typed = TextToPath(startPath);
  const std::filesystem::path absolute = std::filesystem::absolute(typed, ec);
  const std::u16string shown = ec ? std::u16string(startPath) : PathToText(absolute);
  // A folder that exists but may not be listed passes: the walk reports it.
  const detail::UniqueFd fd = OpenDirectoryPath(typed.native(), kLookupFlags);
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode))
    return u"The specified path was not found\n[" + ShownText(shown) + u"]";
  return std::nullopt;
}

FolderHandle::~FolderHandle() { ::close(static_cast<int>(native_)); }

namespace {

// Devices of the kernel's pseudo file systems, read once per walk from the mount table.
std::unordered_set<dev_t> PseudoFileSystemDevices() {
  static const std::unordered_set<std::string> kPseudo = {
      "proc",    "sysfs",      "devtmpfs",   "devpts",      "cgroup",   "cgroup2",
      "debugfs", "tracefs",    "securityfs", "pstore",      "bpf",      "configfs",
      "fusectl", "mqueue",     "hugetlbfs",  "binfmt_misc", "efivarfs", "selinuxfs",
      "nsfs",    "rpc_pipefs", "autofs",     "tracefs",     "nfsd"};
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

EntryKind KindOf(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::File;
    case DT_DIR:
      return EntryKind::Directory;
    case DT_LNK:
      return EntryKind::Link;
    case DT_UNKNOWN:
      return EntryKind::Unknown;
    default:
      return EntryKind::Special;
  }
}

// One folder being listed. Deep trees and a low descriptor limit are met without losing a
// folder: the walk keeps at most its share of descriptors open, and when it needs another
// the oldest open folders of the walk give theirs up ("parked") and are opened again when the
// walk comes back to them, through ".." of the child it leaves (or name by name from an open
// ancestor), checked to be the same folder and continued where their listing stopped. Only
// the few folders nearest the top keep a full read buffer; the others keep just the entries
// they have still to hand out. Found files name the folder weakly: a parked folder's
// descriptor closes as soon as a reader that borrowed it for one file is done.
class PosixListing final : public DirectoryListing {
 public:
  struct Buffer {
    static constexpr std::size_t kSize = 64 * 1024;
    alignas(8) char bytes[kSize];
  };
  static constexpr std::size_t kKeptBuffers = 16;

  struct Context {
    std::string start;                 // the root's path, to open it again
    std::unordered_set<dev_t> pseudo;  // devices of pseudo file systems
    dev_t startDevice = 0;             // the start's own file system is always walked
    bool startPseudo = false;          // started in one: its links to folders are not followed
    std::size_t maxOpen = 2;           // the walk's share of the descriptors
    std::vector<std::unique_ptr<Buffer>> spare;  // buffers no listing holds now
    std::size_t buffersHeld = 0;
    std::vector<PosixListing*> open;  // listings holding a descriptor, oldest first
  };

  PosixListing(detail::UniqueFd fd, const struct stat& st, Context& context, PosixListing* parent,
               NativeString name)
      : id_{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
        context_(context),
        parent_(parent),
        name_(std::move(name)) {
    Adopt(std::move(fd));
  }

  ~PosixListing() override {
    // Going back up: a parked parent is opened again through this folder's "..", which
    // costs one call however deep the walk is. When that fails the parent opens itself
    // again by name when it needs to.
    if (parent_ != nullptr && !parent_->folder_ && folder_) {
      detail::UniqueFd up(::openat(Fd(), "..", kDirectoryFlags));
      if (up.valid() && parent_->IsSelf(up.get())) parent_->Adopt(std::move(up));
    }
    Park();
    ReleaseBuffer();
  }
  PosixListing(const PosixListing&) = delete;
  PosixListing& operator=(const PosixListing&) = delete;

  // Takes ownership of fd whatever happens; tells why it gives nothing.
  static OpenedFolder FromFd(detail::UniqueFd fd, Context& context, PosixListing* parent,
                             NativeStringView name) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {nullptr, ErrorText(errno)};
    if (!S_ISDIR(st.st_mode)) return {};  // replaced by a file since it was listed
    if (st.st_dev != context.startDevice && context.pseudo.count(st.st_dev) != 0) return {};
    return {std::make_unique<PosixListing>(std::move(fd), st, context, parent, NativeString(name)),
            {}};
  }

  bool Next(Entry& entry) override {
    // As the C library's readdir: the end or an error stops the listing, and entries of
    // deleted files (node 0) are passed over.
    while (true) {
      const struct dirent64* d = nullptr;
      do {
        if (offset_ == filled_ && !Refill()) return false;
        d = reinterpret_cast<const struct dirent64*>(data_ + offset_);
        offset_ += d->d_reclen;
      } while (d->d_ino == 0);
      entry.name = d->d_name;
      entry.listed = FileRecord::Listed{};
      entry.listed.kind = KindOf(d->d_type);
      switch (entry.listed.kind) {
        case EntryKind::Directory:
          entry.isDirectory = true;
          break;
        case EntryKind::Link:
        case EntryKind::Unknown: {
          // Only links and file systems without types cost a query: is it (or its target) a
          // directory?
          struct stat st {};
          entry.isDirectory =
              EnsureOpen() && ::fstatat(Fd(), d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
          break;
        }
        default:
          entry.isDirectory = false;
          break;
      }
      // A folder that may be read but not entered lists its files' names, but none of them
      // can be opened: they are not handed out, and the folder reports itself as a gap.
      if (entry.isDirectory || Searchable()) return true;
    }
  }

  OpenedFolder OpenChild(NativeStringView name) override {
    // A name this listing handed out lies in its entries and ends with its zero byte: use it
    // in place rather than copying it.
    const auto at = reinterpret_cast<std::uintptr_t>(name.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(data_);
    const bool inPlace = data_ != nullptr && at >= begin && at + name.size() < begin + filled_ &&
                         name.data()[name.size()] == '\0';
    std::string copy;
    if (!inPlace) copy.assign(name);
    const char* const zeroEnded = inPlace ? name.data() : copy.c_str();
    detail::UniqueFd fd;
    int error = 0;  // stays 0 when this folder itself is lost: it reports that itself
    const int flags = kDirectoryFlags | (context_.startPseudo ? O_NOFOLLOW : 0);
    // The walk keeps to its share: the oldest folders give theirs up first.
    while (context_.open.size() >= context_.maxOpen && ParkOldest()) {
    }
    for (int waits = 0; EnsureOpen();) {
      fd.reset(::openat(Fd(), zeroEnded, flags));
      error = fd.valid() ? 0 : errno;
      if (fd.valid() || !IsShortOfDescriptors(error)) break;
      // Out of descriptors all the same (another part of the process holds them): the
      // oldest folders of the walk give theirs up, two at a time; once none is left to give,
      // wait a little for whoever holds them, then report the folder.
      if (ParkOldest()) {
        ParkOldest();
        continue;
      }
      if (++waits > kShortWaits) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!fd.valid()) {
      // Gone or replaced since it was listed, or a link not followed: nothing is missing.
      const bool quiet = error == 0 || error == ENOENT || error == ENOTDIR ||
                         (error == ELOOP && context_.startPseudo);
      return {nullptr, quiet ? std::u16string() : ErrorText(error)};
    }
    auto child = FromFd(std::move(fd), context_, this, name);
    // This folder now lies below the top: deep down, it keeps only what it has left to list.
    // (The name stays readable: a released buffer is not written before the child lists.)
    if (child.listing && context_.buffersHeld > kKeptBuffers) Compact();
    return child;
  }

  DirectoryId Id() const override { return id_; }

  std::u16string Failure() const override {
    if (!failure_.empty() || !unsearchable_) return failure_;
    return u"Permission denied: its files cannot be opened";
  }

  // Not opened again for this: a reader opens a parked folder itself.
  std::shared_ptr<const FolderHandle> Folder() override { return folder_; }

 private:
  static constexpr int kShortWaits = 2000;  // of 1 ms each

  int Fd() const { return static_cast<int>(folder_->Native()); }

  bool IsSelf(int fd) const {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == id_.device &&
           static_cast<std::uint64_t>(st.st_ino) == id_.node;
  }

  // Asked once, at the first file: may this folder's entries be looked up (search
  // permission)? Root may always.
  bool Searchable() {
    if (!searchChecked_) {
      searchChecked_ = true;
      unsearchable_ =
          EnsureOpen() && ::faccessat(Fd(), ".", X_OK, AT_EACCESS) != 0 && errno == EACCES;
    }
    return !unsearchable_;
  }

  void Adopt(detail::UniqueFd fd) {
    folder_ = std::make_shared<FolderHandle>(fd.release());
    context_.open.push_back(this);
    seekPending_ = resume_ != 0;
  }

  void Park() {
    if (!folder_) return;
    folder_.reset();  // closes once a reader that borrowed it is done too
    auto& open = context_.open;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      if (*it == this) {
        open.erase(std::next(it).base());
        break;
      }
    }
  }

  bool ParkOldest() {
    for (PosixListing* listing : context_.open) {
      if (listing == this) continue;
      listing->Park();
      return true;
    }
    return false;
  }

  // Opens this folder again after it was parked: through the nearest open ancestor (or the
  // start path), name by name, each step checked to be the folder it was.
  bool EnsureOpen() {
    if (folder_) return true;
    if (lost_) return false;
    std::vector<PosixListing*> chain;  // this folder up to the first open ancestor, exclusive
    PosixListing* base = this;
    while (base != nullptr && !base->folder_) {
      chain.push_back(base);
      base = base->parent_;
    }
    // Room for this one: two descriptors at most are open while it climbs down.
    while (context_.open.size() + 1 >= context_.maxOpen && ParkOldestBut(base)) {
    }
    detail::UniqueFd fd;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      PosixListing* step = *it;
      detail::UniqueFd next;
      for (int waits = 0;; ++waits) {
        if (step->parent_ == nullptr) {
          next = OpenDirectoryPath(context_.start);
        } else {
          const int from = fd.valid() ? fd.get() : step->parent_->Fd();
          next.reset(::openat(from, step->name_.c_str(), kDirectoryFlags));
        }
        if (next.valid() || !IsShortOfDescriptors(errno) || waits >= kShortWaits) break;
        if (!ParkOldestBut(base)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!next.valid() || !step->IsSelf(next.get())) {
        const int error = errno;
        lost_ = true;  // renamed or removed meanwhile: the rest of it is not listed
        failure_ = next.valid() || !IsShortOfDescriptors(error)
                       ? u"Moved or removed while it was listed"
                       : ErrorText(error);
        return false;
      }
      fd = std::move(next);
    }
    Adopt(std::move(fd));
    return true;
  }

  // ParkOldest, but never keep (the ancestor being climbed down from).
  bool ParkOldestBut(PosixListing* keep) {
    for (PosixListing* listing : context_.open) {
      if (listing == this || listing == keep) continue;
      listing->Park();
      return true;
    }
    return false;
  }

  bool Refill() {
    if (ended_) return false;
    if (!EnsureOpen()) {
      ended_ = true;
      return false;
    }
    AcquireBuffer();
    if (seekPending_) {
      // Opened again: go on after the last entry read before.
      seekPending_ = false;
      if (::lseek64(Fd(), resume_, SEEK_SET) < 0) {
        failure_ = ErrorText(errno);
        ended_ = true;
        return false;
      }
    }
    const ssize_t got = ::getdents64(Fd(), buffer_->bytes, Buffer::kSize);
    if (got < 0) failure_ = ErrorText(errno);
    offset_ = 0;
    filled_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (filled_ == 0) {
      ended_ = true;
      return false;
    }
    // Where the next read starts: the position after the last entry of this one.
    for (std::size_t at = 0; at < filled_;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(data_ + at);
      resume_ = d->d_off;
      at += d->d_reclen;
    }
    return true;
  }

  void AcquireBuffer() {
    if (!buffer_) {
      if (context_.spare.empty()) {
        buffer_ = std::make_unique<Buffer>();
      } else {
        buffer_ = std::move(context_.spare.back());
        context_.spare.pop_back();
      }
      ++context_.buffersHeld;
    }
    data_ = buffer_->bytes;
    std::vector<char>().swap(left_);
  }

  void ReleaseBuffer() {
    if (!buffer_) return;
    context_.spare.push_back(std::move(buffer_));
    --context_.buffersHeld;
  }

  void Compact() {
    if (!buffer_) return;
    left_.assign(data_ + offset_, data_ + filled_);
    filled_ -= offset_;
    offset_ = 0;
    data_ = left_.data();
    ReleaseBuffer();
  }

  DirectoryId id_;
  Context& context_;
  PosixListing* parent_;                  // outlives this one: the walk keeps listings on a stack
  NativeString name_;                     // as the parent lists it
  std::shared_ptr<FolderHandle> folder_;  // none while parked
  std::unique_ptr<Buffer> buffer_;
  std::vector<char> left_;      // the entries still to hand out, once the buffer is given up
  const char* data_ = nullptr;  // buffer_->bytes or left_
  std::size_t offset_ = 0;      // next entry in data_
  std::size_t filled_ = 0;      // bytes of entries in data_
  off64_t resume_ = 0;          // directory position after the last entry read
  bool seekPending_ = false;
  bool ended_ = false;
  bool lost_ = false;
  bool searchChecked_ = false;
  bool unsearchable_ = false;
  std::u16string failure_;  // why the listing ended early, if it did
};

class PosixLister final : public DirectoryLister {
 public:
  OpenedFolder OpenRoot(const std::filesystem::path& start) override {
    const std::size_t spare = SpareDescriptors();
    detail::UniqueFd fd = OpenDirectoryPath(start.native());
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return {nullptr, ErrorText(errno)};
    context_.start = start.native();
    context_.pseudo = PseudoFileSystemDevices();
    // The start may itself lie in a pseudo file system: the user asked for it. Its links
    // (a process's cwd and root, sysfs's web of device links) lead out of it or round it
    // without end, so there they are not followed.
    context_.startDevice = st.st_dev;
    context_.startPseudo = context_.pseudo.count(st.st_dev) != 0;
    context_.maxOpen = std::max<std::size_t>(2, spare / 2);
    return PosixListing::FromFd(std::move(fd), context_, nullptr, {});
  }

 private:
  PosixListing::Context context_;
};

}  // namespace

std::size_t SpareDescriptors() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  const std::size_t most = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > (1u << 20)
                               ? (1u << 20)
                               : static_cast<std::size_t>(limit.rlim_cur);
  // Those open now: the entries of /proc/self/fd, less the one that lists them. Without
  // /proc, a guess that leaves room for the usual few.
  std::size_t used = 16;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    used = 0;
    while (const dirent* d = ::readdir(fds))
      if (d->d_name[0] != '.') ++used;
    ::closedir(fds);
    used = used > 0 ? used - 1 : 0;
  }
  return most > used ? most - used : 0;
}

std::unique_ptr<DirectoryLister> MakeSystemLister() { return std::make_unique<PosixLister>(); }

}  // namespace quillon
