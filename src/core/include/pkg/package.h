// Packages: containers (ZIP and its family, CAB, tar, 7z) whose entries are listed like found
// files. A container is known by its first bytes, never by its name alone; its entries that
// match the scan's masks are read into memory and their facts read by the same code as a
// file's (scan/file_facts.h: ReadImageFacts), so an entry's record is a file's record with its
// place inside the package added (FileRecord::inner). Entries that match the package masks and
// are containers themselves are opened from memory too, to kMaxPackageDepth. Nothing is ever
// written to disk. Platform code: package_reader_posix.cpp (libarchive), and a stub in
// package_reader_win32.cpp (the Windows build does not read packages yet: Available()).
//
// Threads: a PackageReader is immutable once made and may be shared by the scan's readers;
// each call reads on the calling thread alone. Ownership: the caller keeps the bytes or the
// file open for the length of a call; records own copies of what they hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan/file_record.h"
#include "scan/masks.h"

namespace quillon {

// What the first bytes say a file is. CompoundFile (MSI, MSM, MSP) is recognised and not
// read yet.
enum class ContainerKind : std::uint8_t { None, Zip, Cab, Tar, Gzip, SevenZip, CompoundFile };

// As many first bytes as SniffContainer looks at (a tar header's magic is at 257).
inline constexpr std::size_t kContainerSniffBytes = 512;
// A package inside a package inside ... : the outermost is depth 1.
inline constexpr int kMaxPackageDepth = 4;
// The most bytes an entry is read into memory with; a larger one is listed with an error and
// reported as a gap.
inline constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{256} << 20;

ContainerKind SniffContainer(std::span<const unsigned char> head);
std::string_view ContainerKindName(ContainerKind kind);  // "zip", "cab", ...; "" for None

// One listed entry: its record (pathText the joined path, inner its path per level) and the
// first of the scan's masks its name matched.
struct PackageEntry {
  FileRecord record;
  std::uint32_t mask = 0;
};

// A package, or an entry in one, that could not be read, or not to the end: where (the
// joined path as the lines show it) and why. A note is no gap: the answer is not incomplete
// for it, only said (a compound file, which is not read yet).
struct PackageGap {
  std::u16string where;
  std::u16string reason;
  bool note = false;
};

struct PackageListing {
  std::vector<PackageEntry> entries;  // in the container's order, depth first
  std::vector<PackageGap> gaps;
};

class PackageReader {
 public:
  // masks: the scan's (an entry matching one is listed); packageMasks: names that may be
  // containers (an entry matching one is looked into). stages: what is read of a listed
  // entry, as for a file; signatures of entries are not checked yet (their verdict is
  // unchecked) and the load check is not done inside packages.
  PackageReader(std::vector<CompiledMask> masks, std::vector<CompiledMask> packageMasks,
                FileStages stages);

  // Whether this build reads packages at all.
  static bool Available();

  bool IsPackageName(NativeStringView name) const;

  // A container in memory, shown as pathText; an empty listing when its bytes are no
  // container.
  PackageListing ReadBytes(std::u16string_view pathText, std::span<const unsigned char> bytes,
                           const std::atomic<bool>* cancel = nullptr) const;
  // A found file, opened in the walk's folder while it is open, else by its path.
  PackageListing ReadFound(const FoundFile& file, const std::atomic<bool>* cancel = nullptr) const;
  // A file by its path (quillon-scan's start path naming one file).
  PackageListing ReadPath(const std::filesystem::path& path, std::u16string_view pathText,
                          const std::atomic<bool>* cancel = nullptr) const;

  // Used by the platform's reader: the record of an entry read whole into bytes, and the
  // first mask the entry's name (its last component) matches, or none.
  FileRecord EntryRecord(std::u16string_view packagePath, std::vector<std::u16string> inner,
                         std::int64_t size, std::optional<std::int64_t> mtime,
                         std::span<const unsigned char> bytes) const;
  std::optional<std::uint32_t> ListedMask(std::u16string_view entryName) const;
  bool IsPackageEntryName(std::u16string_view entryName) const;

 private:
  std::vector<CompiledMask> masks_;
  std::vector<CompiledMask> packageMasks_;
  FileStages stages_;
};

// An entry's joined path as a line shows it: the package's path, then for each level "!",
// the platform's separator and the path inside with the platform's separators.
std::u16string JoinedEntryPath(std::u16string_view packagePath,
                               const std::vector<std::u16string>& inner);
// The outermost file's path of a record: its pathText, less the entry's joined part.
std::u16string_view OuterPathText(const FileRecord& record);

}  // namespace quillon
