// Containers read by libarchive (Debian's libarchive-dev): ZIP (ZIP64, stored, deflate; names
// in UTF-8 or, without the UTF-8 flag, CP437), CAB, tar (plain or gzip) and 7z. Each archive is
// read from an open file or from bytes in memory; entries are read whole into memory up to
// kMaxEntryBytes, never to disk.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/unique_fd.h"
#include "pkg/package.h"
#include "scan/file_facts.h"
#include "scan/posix_open.h"
#include "scan/posix_read.h"
#include "text/text.h"

#if defined(__SANITIZE_THREAD__)
// glibc's iconv, which libarchive converts names with, keeps its shared conversion steps under
// a lock of its own that ThreadSanitizer cannot see (libc is not instrumented): two readers
// converting names at once would be reported as a race between the steps' malloc and free.
// Built in rather than given as a file, so a test that runs the program as another user
// keeps it.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() { return "race:__gconv_\n"; }
#endif

namespace quillon {

namespace {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveFree>;

// libarchive turns names into UTF-8 through the calling thread's locale (a name it cannot
// convert comes without one): a UTF-8 locale for this thread while a package is read,
// whatever the process's, so every name converts. uselocale is per thread; the locale itself
// is made once and kept for the process (making and freeing one per package costs a locale
// load each time).
class Utf8Locale {
 public:
  Utf8Locale() {
    static const locale_t utf8 =
        ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr)) {
      previous_ = ::uselocale(utf8);
      set_ = true;
    }
  }
  ~Utf8Locale() {
    if (set_) ::uselocale(previous_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t previous_ = LC_GLOBAL_LOCALE;
  bool set_ = false;
};

// Only the formats and the one filter Quillon looks into, all read by libarchive itself: no
// filter that would run an outside program.
Archive NewArchive() {
  Archive a(archive_read_new());
  if (!a) return a;
  archive_read_support_format_zip(a.get());
  archive_read_support_format_cab(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_7zip(a.get());
  archive_read_support_filter_gzip(a.get());
  // A ZIP name without the UTF-8 flag is CP437, as the format has it.
  archive_read_set_format_option(a.get(), "zip", "hdrcharset", "CP437");
  return a;
}

std::u16string ArchiveError(archive* a, const char* otherwise) {
  const char* text = archive_error_string(a);
  return Utf8ToUtf16(text != nullptr && *text != '\0' ? text : otherwise);
}

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

class Walker {
 public:
  Walker(const PackageReader& reader, std::u16string_view packagePath,
         const std::atomic<bool>* cancel, PackageListing& out)
      : reader_(reader), packagePath_(packagePath), cancel_(cancel), out_(out) {}

  // The entries of the archive opened in a, a container at the given depth (1: the
  // outermost) reached through above.
  void Entries(archive* a, const std::vector<std::u16string>& above, int depth) {
    const std::u16string where = JoinedEntryPath(packagePath_, above);
    archive_entry* entry = nullptr;
    while (!Cancelled(cancel_)) {
      const int status = archive_read_next_header(a, &entry);
      if (status == ARCHIVE_EOF) return;
      if (status < ARCHIVE_WARN || status == ARCHIVE_RETRY) {
        Gap(where, ArchiveError(a, "cannot read the next entry"));
        return;
      }
      if (archive_entry_filetype(entry) != AE_IFREG) continue;
      const char* name = archive_entry_pathname_utf8(entry);
      if (name == nullptr) name = archive_entry_pathname(entry);
      if (name == nullptr) {
        Gap(where, u"an entry without a name");
        continue;
      }
      std::vector<std::u16string> inner = above;
      inner.push_back(Utf8ToUtf16(name));
      const std::u16string& path = inner.back();
      const std::optional<std::uint32_t> mask = reader_.ListedMask(path);
      const bool container = reader_.IsPackageEntryName(path);
      if (!mask && !container) continue;
      const std::optional<std::int64_t> size = archive_entry_size_is_set(entry)
                                                   ? std::optional(archive_entry_size(entry))
                                                   : std::nullopt;
      const std::optional<std::int64_t> mtime = archive_entry_mtime_is_set(entry)
                                                    ? std::optional(archive_entry_mtime(entry))
                                                    : std::nullopt;
      std::vector<unsigned char> bytes;
      std::u16string error;
      bool fatal = false;
      if (archive_entry_is_encrypted(entry)) {
        error = u"encrypted";
      } else if (size && *size > static_cast<std::int64_t>(kMaxEntryBytes)) {
        error = TooLarge();
      } else {
        fatal = !ReadData(a, bytes, error);
      }
      const std::u16string entryWhere = JoinedEntryPath(packagePath_, inner);
      if (!error.empty()) Gap(entryWhere, error);
      if (error.empty() && container) {
        const ContainerKind kind = SniffContainer(bytes);
        if (kind == ContainerKind::CompoundFile)
          out_.gaps.push_back({entryWhere, u"a compound file (MSI): not read yet", true});
        else if (kind != ContainerKind::None && depth >= kMaxPackageDepth)
          Gap(entryWhere, u"not opened: packages nest deeper than " +
                              Decimal(static_cast<std::int64_t>(kMaxPackageDepth)));
        else if (kind != ContainerKind::None)
          FromMemory(bytes, inner, depth + 1);
      }
      if (mask) {
        const std::int64_t shownSize =
            size.value_or(error.empty() ? static_cast<std::int64_t>(bytes.size()) : -1);
        FileRecord record;
        if (error.empty()) {
          record = reader_.EntryRecord(packagePath_, inner, shownSize, mtime, bytes);
        } else {
          // Listed as a file that cannot be read is: -1, and why.
          record = reader_.EntryRecord(packagePath_, inner, shownSize, mtime, {});
          record.bitnessCode = -1;
          record.image.reset();
          record.details.reset();
          record.signature.reset();
          record.error = Utf16ToUtf8(error);
        }
        out_.entries.push_back({std::move(record), *mask});
      }
      if (fatal) return;
    }
  }

  // A container held in memory.
  void FromMemory(std::span<const unsigned char> bytes, const std::vector<std::u16string>& above,
                  int depth) {
    const Archive a = NewArchive();
    const std::u16string where = JoinedEntryPath(packagePath_, above);
    if (!a || archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
      Gap(where, a ? ArchiveError(a.get(), "cannot open") : u"out of memory");
      return;
    }
    Entries(a.get(), above, depth);
  }

 private:
  static std::u16string TooLarge() {
    return u"larger than " + Decimal(static_cast<std::int64_t>(kMaxEntryBytes >> 20)) +
           u" MB: not read";
  }

  // The entry's data, whole, up to kMaxEntryBytes; false when the archive cannot go on.
  bool ReadData(archive* a, std::vector<unsigned char>& bytes, std::u16string& error) {
    constexpr std::size_t kChunk = 1 << 16;
    while (!Cancelled(cancel_)) {
      const std::size_t at = bytes.size();
      if (at > kMaxEntryBytes) {
        bytes.clear();
        error = TooLarge();
        return true;
      }
      bytes.resize(at + kChunk);
      const la_ssize_t got = archive_read_data(a, bytes.data() + at, kChunk);
      if (got < 0) {
        bytes.clear();
        error = ArchiveError(a, "cannot read the entry");
        return got > ARCHIVE_FATAL;
      }
      bytes.resize(at + static_cast<std::size_t>(got));
      if (got == 0) return true;
    }
    return false;
  }

  void Gap(const std::u16string& where, std::u16string reason) {
    out_.gaps.push_back({where, std::move(reason), false});
  }

  const PackageReader& reader_;
  std::u16string_view packagePath_;
  const std::atomic<bool>* cancel_;
  PackageListing& out_;
};

// An open package file: its kind by its first bytes, then its entries.
PackageListing ReadOpen(const PackageReader& reader, int fd, std::u16string_view pathText,
                        const std::atomic<bool>* cancel) {
  PackageListing listing;
  unsigned char head[kContainerSniffBytes];
  ssize_t got;
  do {
    got = ::pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    listing.gaps.push_back({std::u16string(pathText), Utf8ToUtf16(detail::ReadErrorText(errno))});
    return listing;
  }
  const ContainerKind kind = SniffContainer(std::span(head, static_cast<std::size_t>(got)));
  if (kind == ContainerKind::None) return listing;  // named like one, but no container
  if (kind == ContainerKind::CompoundFile) {
    listing.gaps.push_back(
        {std::u16string(pathText), u"a compound file (MSI): not read yet", true});
    return listing;
  }
  const Archive a = NewArchive();
  if (!a || archive_read_open_fd(a.get(), fd, 1 << 16) != ARCHIVE_OK) {
    listing.gaps.push_back(
        {std::u16string(pathText), a ? ArchiveError(a.get(), "cannot open") : u"out of memory"});
    return listing;
  }
  Walker(reader, pathText, cancel, listing).Entries(a.get(), {}, 1);
  return listing;
}

PackageListing OpenFailed(std::u16string_view pathText, int error) {
  PackageListing listing;
  // Gone since it was listed, or not a regular file (errno 0): nothing to look into.
  if (error != 0 && error != ENOENT && error != ENOTDIR)
    listing.gaps.push_back({std::u16string(pathText), Utf8ToUtf16(detail::ReadErrorText(error))});
  return listing;
}

}  // namespace

bool PackageReader::Available() { return true; }

PackageListing PackageReader::ReadBytes(std::u16string_view pathText,
                                        std::span<const unsigned char> bytes,
                                        const std::atomic<bool>* cancel) const {
  const Utf8Locale utf8;
  PackageListing listing;
  const ContainerKind kind = SniffContainer(bytes);
  if (kind == ContainerKind::None) return listing;
  if (kind == ContainerKind::CompoundFile) {
    listing.gaps.push_back(
        {std::u16string(pathText), u"a compound file (MSI): not read yet", true});
    return listing;
  }
  Walker(*this, pathText, cancel, listing).FromMemory(bytes, {}, 1);
  return listing;
}

PackageListing PackageReader::ReadFound(const FoundFile& file,
                                        const std::atomic<bool>* cancel) const {
  const Utf8Locale utf8;
  const std::u16string pathText =
      file.record.pathText.empty() ? PathToText(file.path) : file.record.pathText;
  struct statx facts {};
  detail::UniqueFd fd;
  if (const auto folder = file.folder.lock()) {
    fd = detail::OpenRegularAt(static_cast<int>(folder->Native()),
                               file.path.c_str() + file.nameOffset, true, STATX_TYPE, facts);
  } else {
    fd = detail::OpenRegularAt(AT_FDCWD, file.path.c_str(), true, STATX_TYPE, facts);
  }
  if (!fd.valid()) return OpenFailed(pathText, errno);
  return ReadOpen(*this, fd.get(), pathText, cancel);
}

PackageListing PackageReader::ReadPath(const std::filesystem::path& path,
                                       std::u16string_view pathText,
                                       const std::atomic<bool>* cancel) const {
  const Utf8Locale utf8;
  struct statx facts {};
  const detail::UniqueFd fd =
      detail::OpenRegularAt(AT_FDCWD, path.c_str(), true, STATX_TYPE, facts);
  if (!fd.valid()) return OpenFailed(pathText, errno);
  return ReadOpen(*this, fd.get(), pathText, cancel);
}

}  // namespace quillon
