#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "pe/VEL_DLL_Utils.h"
#include "scan/file_facts.h"
#include "pe/image_inspection.h"
#include "scan/posix_open.h"
#include "scan/posix_read.h"
#include "text/text.h"
#include "base/unique_fd.h"

namespace quillon {

namespace {

constexpr unsigned kWanted = STATX_TYPE | STATX_SIZE | STATX_BTIME;

bool Statx(int dirfd, const char* name, int flags, struct statx& out) {
  return ::statx(dirfd, name, flags | AT_NO_AUTOMOUNT, kWanted, &out) == 0;
}

std::int64_t SizeOf(const struct statx& st) {
  return (st.stx_mask & STATX_SIZE) ? static_cast<std::int64_t>(st.stx_size) : -1;
}

std::optional<std::int64_t> CreatedOf(const struct statx& st) {
  if (st.stx_mask & STATX_BTIME) return st.stx_btime.tv_sec;
  return std::nullopt;
}

bool IsGone(int error) { return error == ENOENT || error == ENOTDIR; }

enum class Outcome { Listed, NotListed, ShortOfDescriptors };

// Reads the file named name in dirfd into record (stage 2, and stage 3 when the stages ask).
// Nothing but a regular file is ever opened: where the listing saw one, a link put in its place
// since is not followed, and a link is followed to what it leads to only when that is a regular
// file; the size, the time and the header then all come from that one file. Holds at most two
// descriptors, and has closed them when it returns.
Outcome ReadIn(int dirfd, const char* name, FileRecord& record, const FileStages& stages) {
  EntryKind kind = record.listed.kind;
  struct statx own {};
  if (kind != EntryKind::File && kind != EntryKind::Link) {
    if (!Statx(dirfd, name, AT_SYMLINK_NOFOLLOW, own)) return Outcome::NotListed;
    kind = S_ISLNK(own.stx_mode)   ? EntryKind::Link
           : S_ISDIR(own.stx_mode) ? EntryKind::Directory
           : S_ISREG(own.stx_mode) ? EntryKind::File
                                   : EntryKind::Special;
  }
  record.bitnessCode = -1;
  if (kind == EntryKind::Directory) return Outcome::NotListed;
  if (kind == EntryKind::Special) {
    record.size = SizeOf(own);
    record.createdUtc = CreatedOf(own);
    return Outcome::Listed;  // -1: exists, not an image
  }
  struct statx opened {};
  detail::UniqueFd fd = kind == EntryKind::File
                            ? detail::OpenListedFileAt(dirfd, name, kWanted, opened)
                            : detail::OpenRegularAt(dirfd, name, true, kWanted, opened);
  if (!fd.valid()) {
    const int error = errno;
    if (error == ELOOP && kind == EntryKind::File) {
      // A link replaced the listed file since: read as the link it now is.
      record.listed.kind = EntryKind::Link;
      return ReadIn(dirfd, name, record, stages);
    }
    if (detail::IsShortOfDescriptors(error)) return Outcome::ShortOfDescriptors;
    if (IsGone(error)) return Outcome::NotListed;  // vanished since the listing, or a dangling link
    if (error == 0) {
      // There, but no regular file: a directory is not listed; anything else is -1 with its
      // own facts (a link in the listed file's place fails the open with ELOOP, above).
      if (S_ISDIR(opened.stx_mode)) return Outcome::NotListed;
      record.size = SizeOf(opened);
      record.createdUtc = CreatedOf(opened);
      return Outcome::Listed;
    }
    // There but not readable: listed as -1, with why, and what the entry tells.
    record.error = detail::ReadErrorText(error);
    if (opened.stx_mask != 0 || Statx(dirfd, name, 0, opened)) {
      record.size = SizeOf(opened);
      record.createdUtc = CreatedOf(opened);
    }
    return Outcome::Listed;
  }
  // Size and birth of the very version that is read.
  record.size = SizeOf(opened);
  record.createdUtc = CreatedOf(opened);
  const auto size = static_cast<std::uint64_t>(opened.stx_size);
  const TImageKind imageKind = ReadImageFacts(pe::FileSource(fd.get(), size), record, stages.image);
  if (stages.image && stages.signatures != nullptr && record.details)
    record.signature = stages.signatures->Verify(fd.get(), size);
  if (imageKind == ikUnknown && size > 0) {
    // Not an image, or not readable: a read error must not pass for "not an image".
    unsigned char first = 0;
    ssize_t got;
    do {
      got = ::pread(fd.get(), &first, 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) record.error = detail::ReadErrorText(errno);
  }
  return Outcome::Listed;
}

// The folder a reader thread opened last by path, for the files that follow it there once
// the walk has let the folder go. Closed when the thread ends, or given up when the process
// runs short of descriptors.
struct ReopenedFolder {
  NativeString path;
  detail::UniqueFd fd;
};
thread_local ReopenedFolder reopened;

bool IsDots(NativeStringView name) { return name == "." || name == ".."; }

// The way from the folder a reader has open (from) to the next one (to), both paths ending in
// '/': ".." for each name of from below the part they share, then the rest of to. Files come
// in walk order, so the next folder is most often just below the last, or (as the walk leaves
// a folder's files until after its subfolders when the listing gives them in that order) just
// above it: a lookup or two instead of one per component of a path as deep as the tree.
// Empty when the way is no shorter than to itself, or would climb out of a "." or "..".
std::string RouteBetween(NativeStringView from, NativeStringView to) {
  std::size_t shared = 0;  // the length of the shared part, up to and with a '/'
  for (std::size_t i = 0; i < from.size() && i < to.size() && from[i] == to[i]; ++i)
    if (from[i] == '/') shared = i + 1;
  if (shared == 0) return {};
  std::size_t ups = 0;
  for (std::size_t at = shared; at < from.size();) {
    const std::size_t slash = std::min(from.find('/', at), from.size());
    const NativeStringView component = from.substr(at, slash - at);
    if (IsDots(component)) return {};
    if (!component.empty()) ++ups;
    at = slash + 1;
  }
  const NativeStringView down = to.substr(shared);
  if (ups == 0 && down.empty()) return ".";
  if (3 * ups + down.size() >= to.size()) return {};
  std::string route(3 * ups, '.');
  for (std::size_t i = 2; i < route.size(); i += 3) route[i] = '/';
  route.append(down.data(), down.size());
  return route;
}

bool IsFolder(int fd, const DirectoryId& id) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == id.device &&
         static_cast<std::uint64_t>(st.st_ino) == id.node;
}

// The folder at path, reached from the one this thread has open when that is shorter, as long
// as what is reached is the folder the walk listed (a folder moved since, or a link on the
// way, can make ".." lead elsewhere); otherwise by its path. errno tells why when none.
detail::UniqueFd ReopenFolder(NativeStringView path, const DirectoryId& listed) {
  if (reopened.fd.valid()) {
    if (const std::string route = RouteBetween(reopened.path, path); !route.empty()) {
      detail::UniqueFd next = detail::OpenDirectoryAt(reopened.fd.get(), route);
      if (next.valid() && IsFolder(next.get(), listed)) return next;
      if (!next.valid() && detail::IsShortOfDescriptors(errno)) return next;
    }
  }
  return detail::OpenDirectoryPath(std::string(path));
}

}  // namespace

bool ReadOpenFile(FoundFile& file, const std::atomic<bool>* cancel, const FileStages& stages) {
  const char* const name = file.path.c_str() + file.nameOffset;
  while (true) {
    Outcome outcome;
    if (const auto borrowed = file.folder.lock()) {
      // The walk still has the folder open: one lookup of one component.
      outcome = ReadIn(static_cast<int>(borrowed->Native()), name, file.record, stages);
    } else if (file.nameOffset == 0) {
      outcome = ReadIn(AT_FDCWD, file.path.c_str(), file.record, stages);
    } else {
      const NativeStringView folder = file.FolderPath();
      if (!reopened.fd.valid() || reopened.path != folder) {
        detail::UniqueFd next = ReopenFolder(folder, file.folderId);
        const int error = errno;
        reopened.fd = std::move(next);  // closes the last one
        reopened.path.assign(folder);
        errno = error;
      }
      if (reopened.fd.valid()) {
        outcome = ReadIn(reopened.fd.get(), name, file.record, stages);
      } else if (const int error = errno; detail::IsShortOfDescriptors(error)) {
        outcome = Outcome::ShortOfDescriptors;
      } else if (IsGone(error)) {
        outcome = Outcome::NotListed;  // the folder went since it was listed
      } else {
        // Not to be opened as a folder any more (its permissions changed): as the path says.
        reopened.path.clear();
        outcome = ReadIn(AT_FDCWD, file.path.c_str(), file.record, stages);
      }
    }
    if (outcome != Outcome::ShortOfDescriptors) return outcome == Outcome::Listed;
    // Whoever holds the descriptors (the walk keeps to its share, the other readers each to
    // three: scan_task.cpp) lets go of them soon: wait rather than call the file unreadable.
    reopened.fd.reset();
    reopened.path.clear();
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool FileExists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::u16string PathToText(const std::filesystem::path& path) { return NameToText(path.native()); }
std::filesystem::path TextToPath(std::u16string_view text) { return {TextToName(text)}; }
std::string PathBytes(std::u16string_view text) { return TextToName(text); }
bool PathNeedsBytes(std::u16string_view text) { return HoldsKeptBytes(text); }

}  // namespace quillon
