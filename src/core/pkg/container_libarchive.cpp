// Archives read by libarchive (Debian's libarchive-dev): ZIP (ZIP64, stored, deflate; names in
// UTF-8 or, without the UTF-8 flag, CP437), CAB (MSZIP, LZX), tar (plain or gzip) and 7z, over a
// pe::ByteSource (an open file or bytes in memory) through read and seek callbacks, so that a
// package in memory and one on disk go the same way and ZIP is read from its central
// directory. Only these formats and the gzip filter are enabled: no filter that runs an outside
// program.
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cstdio>
#include <memory>

#include "pkg/container.h"
#include "text/text.h"

#if defined(__SANITIZE_THREAD__)
// Locks ThreadSanitizer cannot see (libc and GLib are not instrumented, and GLib's mutexes are
// bare futexes): glibc's iconv, which libarchive converts names with, keeps its shared
// conversion steps under one; glibc's time zone state (libarchive reads DOS times with
// mktime) under another; GLib's type system, message handlers and slice allocator, which
// libgsf's objects use on every reader, under its own. Two readers at once would be reported
// as races inside them, and in compound_file_gsf.cpp, which touches only its own objects but
// gets their memory from GLib's slice allocator, which hands one reader's freed block to
// another without the sanitizer seeing it pass. Built in rather than given as a file, so a
// test that runs the program as another user keeps them.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "race:__gconv_\nrace:tzset_internal\nrace:libglib-2.0.so\nrace:libgobject-2.0.so\n"
         "race:libgsf-1.so\nrace:compound_file_gsf.cpp\n";
}
#endif

namespace quillon::pkg {

namespace {

// libarchive turns names into UTF-8 through the calling thread's locale (a name it cannot
// convert comes without one): a UTF-8 locale for this thread while an archive is open,
// whatever the process's, so every name converts. uselocale is per thread; the locale itself
// is made once and kept for the process (making one per package costs a locale load each time).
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

std::u16string ArchiveError(archive* a, const char* otherwise) {
  const char* text = archive_error_string(a);
  return Utf8ToUtf16(text != nullptr && *text != '\0' ? text : otherwise);
}

class LibarchiveEntries final : public ContainerEntries {
 public:
  explicit LibarchiveEntries(const pe::ByteSource& source)
      : source_(source), archive_(archive_read_new()) {}
  ~LibarchiveEntries() override {
    if (archive_ != nullptr) {
      const Utf8Locale utf8;
      archive_read_free(archive_);
    }
  }
  LibarchiveEntries(const LibarchiveEntries&) = delete;
  LibarchiveEntries& operator=(const LibarchiveEntries&) = delete;

  bool Open(ContainerKind kind, std::u16string& error) {
    // Before any option: libarchive makes the CP437 conversion with the locale of the moment.
    const Utf8Locale utf8;
    if (archive_ == nullptr) {
      error = u"out of memory";
      return false;
    }
    switch (kind) {
      case ContainerKind::Zip:
        archive_read_support_format_zip(archive_);
        // A ZIP name without the UTF-8 flag is CP437, as the format has it.
        archive_read_set_format_option(archive_, "zip", "hdrcharset", "CP437");
        break;
      case ContainerKind::Cab:
        archive_read_support_format_cab(archive_);
        break;
      case ContainerKind::Tar:
        archive_read_support_format_tar(archive_);
        break;
      case ContainerKind::Gzip:
        archive_read_support_format_tar(archive_);
        archive_read_support_filter_gzip(archive_);
        break;
      case ContainerKind::SevenZip:
        archive_read_support_format_7zip(archive_);
        break;
      default:
        error = u"not an archive";
        return false;
    }
    archive_read_set_callback_data(archive_, this);
    archive_read_set_read_callback(archive_, &LibarchiveEntries::OnRead);
    archive_read_set_seek_callback(archive_, &LibarchiveEntries::OnSeek);
    archive_read_set_skip_callback(archive_, &LibarchiveEntries::OnSkip);
    if (archive_read_open1(archive_) != ARCHIVE_OK) {
      error = ArchiveError(archive_, "cannot open");
      return false;
    }
    return true;
  }

  NextStatus Next(ContainerEntry& entry, std::u16string& error) override {
    const Utf8Locale utf8;
    archive_entry* header = nullptr;
    const int status = archive_read_next_header(archive_, &header);
    if (status == ARCHIVE_EOF) return NextStatus::End;
    if (status < ARCHIVE_WARN || status == ARCHIVE_RETRY) {
      error = ArchiveError(archive_, "cannot read the next entry");
      return NextStatus::Error;
    }
    entry = ContainerEntry{};
    entry.regular = archive_entry_filetype(header) == AE_IFREG;
    const char* name = archive_entry_pathname_utf8(header);
    if (name == nullptr) name = archive_entry_pathname(header);
    if (name != nullptr) entry.name = Utf8ToUtf16(name);
    if (archive_entry_size_is_set(header) && archive_entry_size(header) >= 0)
      entry.size = static_cast<std::uint64_t>(archive_entry_size(header));
    if (archive_entry_mtime_is_set(header)) entry.mtime = archive_entry_mtime(header);
    entry.encrypted = archive_entry_is_encrypted(header) != 0;
    return NextStatus::Entry;
  }

  std::int64_t Read(std::span<unsigned char> buffer, std::u16string& error, bool& fatal) override {
    const la_ssize_t got = archive_read_data(archive_, buffer.data(), buffer.size());
    if (got >= 0) return got;
    error = ArchiveError(archive_, "cannot read the entry");
    fatal = got <= ARCHIVE_FATAL;
    return -1;
  }

 private:
  static la_ssize_t OnRead(archive*, void* self, const void** block) {
    auto& me = *static_cast<LibarchiveEntries*>(self);
    const std::uint64_t size = me.source_.Size();
    if (me.at_ >= size) {
      *block = me.buffer_;
      return 0;
    }
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof me.buffer_, size - me.at_));
    if (!me.source_.ReadAt(me.at_, me.buffer_, n)) {
      archive_set_error(me.archive_, EIO, "cannot read the package");
      return -1;
    }
    me.at_ += n;
    *block = me.buffer_;
    return static_cast<la_ssize_t>(n);
  }

  static la_int64_t OnSeek(archive*, void* self, la_int64_t offset, int whence) {
    auto& me = *static_cast<LibarchiveEntries*>(self);
    const auto size = static_cast<la_int64_t>(me.source_.Size());
    la_int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<la_int64_t>(me.at_);
    if (whence == SEEK_END) base = size;
    const la_int64_t to = base + offset;
    if (to < 0) return ARCHIVE_FATAL;
    me.at_ = static_cast<std::uint64_t>(std::min(to, size));
    return static_cast<la_int64_t>(me.at_);
  }

  static la_int64_t OnSkip(archive*, void* self, la_int64_t request) {
    auto& me = *static_cast<LibarchiveEntries*>(self);
    const std::uint64_t size = me.source_.Size();
    const std::uint64_t left = me.at_ < size ? size - me.at_ : 0;
    const std::uint64_t skipped =
        request <= 0 ? 0 : std::min(static_cast<std::uint64_t>(request), left);
    me.at_ += skipped;
    return static_cast<la_int64_t>(skipped);
  }

  const pe::ByteSource& source_;
  archive* archive_;
  std::uint64_t at_ = 0;
  unsigned char buffer_[1 << 16];
};

}  // namespace

std::unique_ptr<ContainerEntries> OpenContainer(ContainerKind kind, const pe::ByteSource& source,
                                                std::u16string& error) {
  auto entries = std::make_unique<LibarchiveEntries>(source);
  if (!entries->Open(kind, error)) return nullptr;
  return entries;
}

}  // namespace quillon::pkg
