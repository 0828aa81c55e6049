#include "scan/file_facts.h"
#include "scan/file_facts_win32.h"
#include "pe/image_inspection.h"
#include "text/text.h"
#include "pe/VEL_DLL_Utils.h"
#include "base/win32_support.h"

namespace quillon {

namespace {

struct Target {
  bool present = false;  // the link's target opened, or is there but locked
  bool isDirectory = false;
  std::int64_t size = -1;
  std::optional<std::int64_t> created;
};

// The reason a file that is there could not be read, as records give it.
std::string ReadErrorText(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "in use by another process";
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
      return "I/O error";
    default:
      return "error " + std::to_string(error);
  }
}

// Opens what a link points to for its attributes only, sharing everything.
Target ReadTarget(const std::wstring& path) {
  Target target;
  detail::UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    // A target that is merely locked still counts as there.
    target.present = GetLastError() == ERROR_SHARING_VIOLATION;
    return target;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    target.present = true;
    return target;
  }
  target.present = true;
  target.isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  target.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                          info.nFileSizeLow);
  target.created = detail::UnixSecondsOf(info.ftCreationTime);
  return target;
}

}  // namespace

std::optional<FileRecord> ReadPathFacts(const std::filesystem::path& path) {
  const std::wstring extended = detail::ExtendedPath(path.native());
  WIN32_FILE_ATTRIBUTE_DATA own{};
  if (!GetFileAttributesExW(extended.c_str(), GetFileExInfoStandard, &own)) return std::nullopt;
  if (own.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  FileRecord facts;
  facts.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(own.nFileSizeHigh) << 32) |
                                         own.nFileSizeLow);
  if (own.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    const Target target = ReadTarget(extended);
    if (!target.present || target.isDirectory) return std::nullopt;
    // All of a link's facts are the file's it leads to, as its header is.
    facts.size = target.size;
    facts.createdUtc = target.created;
    return facts;
  }
  facts.createdUtc = detail::UnixSecondsOf(own.ftCreationTime);
  return facts;
}

bool ReadOpenFile(FoundFile& file, const std::atomic<bool>*, const FileStages& stages) {
  FileRecord& record = file.record;
  const FileRecord::Listed& listed = record.listed;
  const SignatureVerifier* const signatures = stages.signatures;
  if (stages.image) record.image.emplace();
  ImageInspection* const inspection = record.image ? &*record.image : nullptr;
  const std::filesystem::path path(file.path);
  record.bitnessCode = -1;
  const bool plain =
      listed.known &&
      (listed.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  DWORD openError = ERROR_SUCCESS;
  if (plain) {
    // The header, the size and the creation time from one open, so that a file replaced
    // since it was listed is told of as one version, never the listing's size with a later
    // header. The listing's facts stand when it cannot be opened (it is then -1, or gone).
    record.size = listed.size;
    record.createdUtc = listed.created;
    const detail::UniqueFile opened = detail::OpenToRead(detail::ExtendedPath(file.path));
    if (!opened.valid()) openError = GetLastError();
    BY_HANDLE_FILE_INFORMATION info{};
    if (opened.valid() && GetFileType(opened.get()) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(opened.get(), &info)) {
      const std::uint64_t size =
          (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      record.size = static_cast<std::int64_t>(size);
      record.createdUtc = detail::UnixSecondsOf(info.ftCreationTime);
      if (inspection != nullptr) {
        *inspection = InspectOpenImageWithDetails(reinterpret_cast<std::intptr_t>(opened.get()),
                                                  size, record.details);
        if (signatures != nullptr && record.details)
          record.signature =
              signatures->Verify(reinterpret_cast<std::intptr_t>(opened.get()), size);
      }
      record.bitnessCode =
          BitnessOf(inspection != nullptr ? inspection->kind
                                          : detail::ImageKindOfOpenFile(opened.get(), size));
      return true;
    }
  } else {
    // A link's target decides, and gives the creation time: the second look.
    const auto read = ReadPathFacts(path);
    if (!read) return false;
    record.size = read->size;
    record.createdUtc = read->createdUtc;
  }
  if (inspection != nullptr) {
    *inspection = InspectImage(path);
    if (inspection->kind != ikUnknown) record.details = ReadImageDetails(path);
    if (signatures != nullptr && record.details) record.signature = signatures->VerifyFile(path);
  }
  const TImageKind kind = inspection != nullptr ? inspection->kind : GetImageKind(path);
  // A file that could not be opened may simply have vanished since it was listed.
  if (kind == ikUnknown && !FileExists(path)) return false;
  if (kind == ikUnknown && plain && openError != ERROR_SUCCESS &&
      openError != ERROR_FILE_NOT_FOUND && openError != ERROR_PATH_NOT_FOUND)
    record.error = ReadErrorText(openError);
  record.bitnessCode = BitnessOf(kind);
  return true;
}

bool FileExists(const std::filesystem::path& path) {
  const std::wstring extended = detail::ExtendedPath(path.native());
  const DWORD attributes = GetFileAttributesW(extended.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  const Target target = ReadTarget(extended);
  return target.present && !target.isDirectory;
}

// wchar_t is UTF-16 on Windows: the text is the native name itself.
std::u16string PathToText(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return {native.begin(), native.end()};
}

std::filesystem::path TextToPath(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

std::string PathBytes(std::u16string_view text) { return Utf16ToUtf8(text); }
bool PathNeedsBytes(std::u16string_view) { return false; }

}  // namespace quillon
