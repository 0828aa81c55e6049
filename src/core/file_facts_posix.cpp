#include <fcntl.h>
#include <sys/stat.h>

#include "file_facts.h"
#include "text.h"

namespace quillon {

namespace {

constexpr unsigned kWanted = STATX_TYPE | STATX_SIZE | STATX_BTIME;

bool Statx(const std::filesystem::path& path, int flags, struct statx& out) {
  return ::statx(AT_FDCWD, path.c_str(), flags | AT_NO_AUTOMOUNT, kWanted, &out) == 0;
}

}  // namespace

FileFacts ReadFileFacts(const std::filesystem::path& path) {
  FileFacts facts;
  struct statx own{};
  if (!Statx(path, AT_SYMLINK_NOFOLLOW, own)) return facts;
  facts.size = (own.stx_mask & STATX_SIZE) ? static_cast<std::int64_t>(own.stx_size) : -1;
  struct statx target = own;
  if (S_ISLNK(own.stx_mode) && !Statx(path, 0, target)) return facts;  // dangling link
  if (S_ISDIR(target.stx_mode)) return facts;
  facts.exists = true;
  if (target.stx_mask & STATX_BTIME) facts.created = target.stx_btime.tv_sec;
  return facts;
}

bool FileExists(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::u16string PathToText(const std::filesystem::path& path) { return Utf8ToUtf16(path.native()); }

std::filesystem::path TextToPath(std::u16string_view text) { return {Utf16ToUtf8(text)}; }

}  // namespace quillon
