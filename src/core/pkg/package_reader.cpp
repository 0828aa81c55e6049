// What a package entry's record is, and how a container is known (pkg/package.h); the
// platform's reading of containers is in package_reader_posix.cpp / package_reader_win32.cpp.
#include <cstring>
#include <filesystem>

#include "pe/byte_source.h"
#include "pkg/package.h"
#include "scan/file_facts.h"
#include "text/local_time.h"

namespace quillon {

namespace {

bool StartsWith(std::span<const unsigned char> head, std::size_t at, std::string_view magic) {
  return head.size() >= at + magic.size() &&
         std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

template <class Name>
std::optional<std::uint32_t> FirstMatch(const std::vector<CompiledMask>& masks, Name name) {
  for (std::size_t i = 0; i < masks.size(); ++i)
    if (masks[i].Matches(name)) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

// An entry's own name: what follows its last '/'.
std::u16string_view LastComponent(std::u16string_view path) {
  const std::size_t slash = path.rfind(u'/');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

ContainerKind SniffContainer(std::span<const unsigned char> head) {
  using namespace std::string_view_literals;
  // ZIP: a local header, or the empty archive's end record, or the spanned marker before the
  // first local header (the three that libarchive's ZIP reader starts from).
  if (StartsWith(head, 0, "PK\x03\x04"sv) || StartsWith(head, 0, "PK\x05\x06"sv) ||
      StartsWith(head, 0, "PK\x07\x08PK\x03\x04"sv) || StartsWith(head, 0, "PK00PK\x03\x04"sv))
    return ContainerKind::Zip;
  if (StartsWith(head, 0, "MSCF\0\0\0\0"sv)) return ContainerKind::Cab;
  if (StartsWith(head, 0, "7z\xBC\xAF\x27\x1C"sv)) return ContainerKind::SevenZip;
  if (StartsWith(head, 0, "\x1F\x8B\x08"sv)) return ContainerKind::Gzip;
  if (StartsWith(head, 257, "ustar"sv)) return ContainerKind::Tar;
  if (StartsWith(head, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return ContainerKind::CompoundFile;
  return ContainerKind::None;
}

std::string_view ContainerKindName(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::None:
      return "";
    case ContainerKind::Zip:
      return "zip";
    case ContainerKind::Cab:
      return "cab";
    case ContainerKind::Tar:
      return "tar";
    case ContainerKind::Gzip:
      return "gzip";
    case ContainerKind::SevenZip:
      return "7z";
    case ContainerKind::CompoundFile:
      return "msi";
  }
  return "";
}

PackageReader::PackageReader(std::vector<CompiledMask> masks,
                             std::vector<CompiledMask> packageMasks, FileStages stages)
    : masks_(std::move(masks)), packageMasks_(std::move(packageMasks)), stages_(stages) {}

bool PackageReader::IsPackageName(NativeStringView name) const {
  return FirstMatch(packageMasks_, name).has_value();
}

std::optional<std::uint32_t> PackageReader::ListedMask(std::u16string_view entryName) const {
  return FirstMatch(masks_, LastComponent(entryName));
}

bool PackageReader::IsPackageEntryName(std::u16string_view entryName) const {
  return FirstMatch(packageMasks_, LastComponent(entryName)).has_value();
}

FileRecord PackageReader::EntryRecord(std::u16string_view packagePath,
                                      std::vector<std::u16string> inner, std::int64_t size,
                                      std::optional<std::int64_t> mtime,
                                      std::span<const unsigned char> bytes) const {
  FileRecord record;
  record.inner = std::move(inner);
  record.pathText = JoinedEntryPath(packagePath, record.inner);
  // The uncompressed size, and the entry's own time where the container keeps one (else
  // the time a line shows for one not known).
  record.size = size;
  record.createdUtc = mtime;
  record.created = LocalDateTimeOf(mtime);
  ReadImageFacts(pe::MemorySource(bytes), record, stages_.image);
  // The signature check reads an open file; an entry's bytes are not one yet. Said, never
  // passed over: unchecked is a gap in the answer.
  if (stages_.image && stages_.signatures != nullptr && record.details) {
    record.signature = SignatureCheck{};
    record.signature->primary.verdict = SignatureVerdict::Unchecked;
    record.signature->primary.reason = "signatures of package entries are not checked yet";
  }
  return record;
}

std::u16string JoinedEntryPath(std::u16string_view packagePath,
                               const std::vector<std::u16string>& inner) {
  constexpr auto kSeparator = static_cast<char16_t>(std::filesystem::path::preferred_separator);
  std::u16string joined(packagePath);
  for (const std::u16string& path : inner) {
    joined += u'!';
    joined += kSeparator;
    for (const char16_t c : path) joined += c == u'/' ? kSeparator : c;
  }
  return joined;
}

std::u16string_view OuterPathText(const FileRecord& record) {
  std::size_t joined = 0;
  for (const std::u16string& path : record.inner) joined += 2 + path.size();
  const std::u16string_view text = record.pathText;
  return joined <= text.size() ? text.substr(0, text.size() - joined) : text;
}

}  // namespace quillon
