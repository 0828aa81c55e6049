#include "scan/file_facts.h"
#include "scan/search.h"
#include "text/text.h"
#include "base/win32_support.h"

namespace quillon {

void AppendName(NativeString& directory, NativeStringView name) {
  // "C:" stays drive-relative: C: and x.dll give C:x.dll.
  if (!directory.empty()) {
    const wchar_t last = directory.back();
    if (last != L'\\' && last != L'/' && last != L':') directory.push_back(L'\\');
  } else {
    directory.push_back(L'\\');
  }
  directory.append(name);
}

namespace {

bool IsForbiddenInPath(wchar_t c) {
  return c < 0x20 || c == L'"' || c == L'*' || c == L'?' || c == L'<' || c == L'>' || c == L'|';
}

// Where the text after the drive part begins: "C:", "\\?\C:", "\\server\share" or nothing.
std::size_t AfterDrivePart(const std::wstring& path) {
  std::size_t i = 0;
  if (path.rfind(LR"(\\?\)", 0) == 0 || path.rfind(LR"(\\.\)", 0) == 0) i = 4;
  if (path.size() >= i + 2 && path[i + 1] == L':' &&
      ((path[i] >= L'A' && path[i] <= L'Z') || (path[i] >= L'a' && path[i] <= L'z')))
    return i + 2;
  return i;
}

// The typed path made absolute against the process's current directories (the text the
// messages show); the typed text itself when the system cannot.
std::wstring AbsoluteText(const std::wstring& typed) {
  DWORD size = static_cast<DWORD>(typed.size() + MAX_PATH);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::wstring full(size, L'\0');
    const DWORD n = GetFullPathNameW(typed.c_str(), size, full.data(), nullptr);
    if (n == 0) break;
    if (n < size) {
      full.resize(n);
      return full;
    }
    size = n + 1;
  }
  return typed;
}

// error: set to the system's error when the directory could not be opened or queried (left
// alone when it is not a directory).
std::optional<DirectoryId> IdOf(const std::wstring& extendedPath, DWORD* error = nullptr) {
  // Links and junctions are followed: the identity is the directory they lead to.
  detail::UniqueFile dir(CreateFileW(extendedPath.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!dir.valid() || !GetFileInformationByHandle(dir.get(), &info)) {
    if (error != nullptr) *error = GetLastError();
    return std::nullopt;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
  return DirectoryId{info.dwVolumeSerialNumber,
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

std::optional<std::u16string> CheckStartPath(std::u16string_view startPath) {
  if (startPath.empty()) return u"Path is empty";
  const std::wstring absolute = AbsoluteText(std::wstring(startPath.begin(), startPath.end()));
  const std::size_t body = AfterDrivePart(absolute);
  if (absolute.find(L':', body) != std::wstring::npos) return u"The path format is not supported";
  const std::u16string shown(absolute.begin(), absolute.end());
  // The "?" of an extended prefix is part of the form, not of a name.
  const std::size_t namesFrom = absolute.rfind(LR"(\\?\)", 0) == 0 ? 4 : 0;
  for (std::size_t i = namesFrom; i < absolute.size(); ++i)
    if (IsForbiddenInPath(absolute[i]))
      return u"Invalid characters in path\n[" + ShownText(shown) + u"]";
  // A directory, or a link to one whose target opens.
  if (!IdOf(detail::ExtendedPath(absolute)))
    return u"The specified path was not found\n[" + ShownText(shown) + u"]";
  return std::nullopt;
}

namespace {

// The system's text for an error, without its line break.
std::u16string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string result(text, text + length);
  if (text != nullptr) LocalFree(text);
  while (!result.empty() &&
         (result.back() == u'\n' || result.back() == u'\r' || result.back() == u' '))
    result.pop_back();
  return result.empty() ? u"Error " + Decimal(error) : result;
}

// Gone since it was listed, or empty (a drive root has no "." entry): nothing is missing.
bool IsQuiet(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_DIRECTORY || error == ERROR_NO_MORE_FILES;
}

// One directory being listed: FindFirstFileExW over "dir\*" with the basic information
// (long names only) and large fetches.
class WinListing final : public DirectoryListing {
 public:
  // extendedPath: the directory in "\\?\" form, without a trailing backslash unless a root.
  // Tells why when a directory that is there cannot be listed.
  static OpenedFolder Open(std::wstring extendedPath) {
    DWORD error = ERROR_SUCCESS;
    const auto id = IdOf(extendedPath, &error);
    if (!id) {
      if (error != ERROR_SUCCESS && !IsQuiet(error)) return {nullptr, ErrorText(error)};
      return {};
    }
    auto listing = std::unique_ptr<WinListing>(new WinListing(std::move(extendedPath), *id));
    std::wstring pattern = listing->path_;
    if (pattern.back() != L'\\') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    listing->find_.reset(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing->data_,
                                          FindExSearchNameMatch, nullptr,
                                          FIND_FIRST_EX_LARGE_FETCH));
    if (!listing->find_.valid()) {
      if (const DWORD findError = GetLastError(); !IsQuiet(findError))
        return {nullptr, ErrorText(findError)};
      return {};
    }
    return {std::move(listing), {}};
  }

  bool Next(Entry& entry) override {
    if (!haveData_) {
      if (!FindNextFileW(find_.get(), &data_)) {
        if (const DWORD error = GetLastError(); !IsQuiet(error)) failure_ = ErrorText(error);
        return false;
      }
    }
    haveData_ = false;
    entry.name = data_.cFileName;
    // Directory links and junctions carry the directory attribute too: walked into.
    entry.isDirectory = (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // What the listing tells is kept, so the per-file work need not ask again.
    entry.listed.kind = entry.isDirectory ? EntryKind::Directory
                        : (data_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link
                                                                                  : EntryKind::File;
    entry.listed.known = true;
    entry.listed.attributes = data_.dwFileAttributes;
    entry.listed.size = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data_.nFileSizeHigh) << 32) | data_.nFileSizeLow);
    entry.listed.created = detail::UnixSecondsOf(data_.ftCreationTime);
    return true;
  }

  OpenedFolder OpenChild(NativeStringView name) override {
    std::wstring child = path_;
    if (child.back() != L'\\') child.push_back(L'\\');
    child.append(name);
    return Open(std::move(child));
  }

  DirectoryId Id() const override { return id_; }
  std::u16string Failure() const override { return failure_; }

 private:
  WinListing(std::wstring path, DirectoryId id) : path_(std::move(path)), id_(id) {}

  std::wstring path_;
  DirectoryId id_;
  std::u16string failure_;  // why the listing ended early, if it did
  detail::UniqueFind find_;
  WIN32_FIND_DATAW data_{};
  bool haveData_ = true;  // FindFirstFileExW has already filled in the first entry
};

class WinLister final : public DirectoryLister {
 public:
  OpenedFolder OpenRoot(const std::filesystem::path& start) override {
    std::wstring extended = detail::ExtendedPath(start.native());
    // "\\?\C:\dir\" -> "\\?\C:\dir"; a root such as "\\?\C:\" keeps its backslash.
    while (extended.size() > 7 && (extended.back() == L'\\' || extended.back() == L'/'))
      extended.pop_back();
    return WinListing::Open(std::move(extended));
  }
};

}  // namespace

std::unique_ptr<DirectoryLister> MakeSystemLister() { return std::make_unique<WinLister>(); }

// Windows listings read found files by their full (extended) path: no folder handles.
FolderHandle::~FolderHandle() = default;

// Windows sets no small limit on handles: a process may hold millions.
std::size_t SpareDescriptors() { return std::size_t{1} << 20; }

}  // namespace quillon
