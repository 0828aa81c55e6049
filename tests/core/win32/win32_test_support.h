// Small helpers of the Windows tests.
#pragma once

#include <string>

namespace quillon::test {

// For failure messages: ASCII as it is, anything else as '?'.
inline std::string Narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace quillon::test

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace quillon::test {

// Wine 8's CreateSymbolicLinkW reports success and makes nothing: a link counts only when the
// file system shows a reparse point.
inline bool MadeLink(const std::filesystem::path& link, const std::filesystem::path& target,
                     DWORD flags) {
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                           flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    return false;
  const DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Under Wine, ctest makes host links (tests/win32/make_link_fixture.sh) and names their
// folder, as Wine shows it on drive Z:, in QUILLON_LINK_FIXTURE.
inline std::optional<std::filesystem::path> HostLinkFixture() {
  const wchar_t* dir = _wgetenv(L"QUILLON_LINK_FIXTURE");
  if (dir == nullptr || *dir == L'\0') return std::nullopt;
  return std::filesystem::path(dir);
}

// Removes a folder whose paths exceed MAX_PATH through the "\\?\" form, which the plain
// removal of the temporary folder cannot reach.
class LongTree {
 public:
  explicit LongTree(std::filesystem::path root) : root_(std::move(root)) {}
  LongTree(const LongTree&) = delete;
  LongTree& operator=(const LongTree&) = delete;
  ~LongTree() { RemoveBelow(LR"(\\?\)" + root_.native()); }

 private:
  static void RemoveBelow(const std::wstring& dir) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveBelow(path);
        RemoveDirectoryW(path.c_str());
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace quillon::test
