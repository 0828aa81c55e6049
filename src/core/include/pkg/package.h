// Packages: containers (ZIP and its family, CAB, tar, 7z, and installer databases: MSI, MSM,
// MSP) whose entries are listed like found files. A container is known by its first bytes,
// never by its name alone; its entries that match the scan's masks are read (into memory, or
// as a stream when large) and their facts read by the same code as a file's (scan/file_facts.h:
// ReadImageFacts), so an entry's record is a file's record with its place inside the package added
// (FileRecord::inner). An installer database's files are named by the path they would have
// once installed ("ProgramFiles64Folder/Contoso/core.dll") and read from its cabinets, inside
// it or beside it. Entries that match the package masks and are containers themselves are
// opened the same way, to kMaxPackageDepth. Nothing is ever written to disk. The walk is
// common code (pkg/package_walk.h); the platform's readers are behind pkg/container.h.
//
// Limits, so that a hostile package is a gap and never a hang or a flood (each is reported
// naming the package): kMaxEntryBytes per entry, kMaxPackageBytes and kMaxExpansion for all
// that is decompressed from one package file (its nested packages included), kMaxPackageEntries
// entries looked at, kMaxPackageDepth, kMaxInnerNameLength. Memory: an entry is held whole up
// to kHeldEntryBytes; a larger one is read as a stream (kMaxEntryPasses).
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

#include "pe/byte_source.h"
#include "scan/file_record.h"
#include "scan/masks.h"

namespace quillon {

// What the first bytes say a file is. CompoundFile: an MSI, MSM or MSP.
enum class ContainerKind : std::uint8_t { None, Zip, Cab, Tar, Gzip, SevenZip, CompoundFile };

// As many first bytes as SniffContainer looks at (a tar header's magic is at 257); of a gzip,
// which is a package only when it holds a tar, it inflates what it is given (a reader of a
// file gives up to 64 KB, which hold a tar header's 512 bytes however they compressed).
inline constexpr std::size_t kContainerSniffBytes = 512;
// A package inside a package inside ... : the outermost is depth 1.
inline constexpr int kMaxPackageDepth = 4;

// The names looked into when nobody says otherwise (quillon-scan --package-masks, the
// window's "Look inside packages").
inline std::u16string DefaultPackageMasks() {
  return u"*.msi;*.msm;*.msp;*.cab;*.zip;*.nupkg;*.snupkg;*.vsix;*.msix;*.appx;*.msixbundle;"
         u"*.appxbundle;*.whl";
}
// The largest entry read; a larger one is listed with an error and reported as a gap.
inline constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{4} << 30;
// The most bytes of an entry held in memory at once: an entry up to this size whose facts need
// more than its headers is read into memory whole; a larger one is read as a stream, keeping
// at most this many bytes of the pages its facts ask for, and read again from its start when
// they ask for a page behind the stream (at most kMaxEntryPasses times in all).
inline constexpr std::uint64_t kHeldEntryBytes = std::uint64_t{16} << 20;
inline constexpr int kMaxEntryPasses = 16;
// All that is decompressed from one package file, however nested: at most this many bytes, and
// at most kMaxExpansion times the file's size (plus a first kExpansionAllowance, so that small
// packages of well-compressed images are read whole). A ZIP bomb, or entries that share their
// data, end there with a gap. An entry read again counts again.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{16} << 30;
inline constexpr std::uint64_t kMaxExpansion = 200;
inline constexpr std::uint64_t kExpansionAllowance = std::uint64_t{256} << 20;
// Entries (of any name) looked at in one package file, nested ones included.
inline constexpr std::uint64_t kMaxPackageEntries = 1'000'000;
// A path inside longer than this (UTF-16 units) is not listed: a gap.
inline constexpr std::size_t kMaxInnerNameLength = 32767;
// How much of an entry a scan that needs only its bit width reads first (the headers lie there
// in nearly every image; more is read when they do not).
inline constexpr std::size_t kEntryHeadBytes = 64 * 1024;

// The limits above as one value, so that a reader can be made with smaller ones (tests).
struct PackageLimits {
  std::uint64_t entryBytes = kMaxEntryBytes;
  std::uint64_t heldBytes = kHeldEntryBytes;
  int entryPasses = kMaxEntryPasses;
  std::uint64_t packageBytes = kMaxPackageBytes;
  std::uint64_t expansion = kMaxExpansion;
  std::uint64_t allowance = kExpansionAllowance;
  std::uint64_t entries = kMaxPackageEntries;
  std::size_t nameLength = kMaxInnerNameLength;
};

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
// for it, only said.
struct PackageGap {
  std::u16string where;
  std::u16string reason;
  bool note = false;
};

struct PackageListing {
  std::vector<PackageEntry> entries;  // in the container's order, depth first
  std::vector<PackageGap> gaps;
  // What the file itself is, by its first bytes (None: no container), and, when signatures
  // are asked for, the package's own signature (an MSI's or a CAB's Authenticode, an
  // MSIX's or a NuGet package's signer), for the file's own record.
  ContainerKind kind = ContainerKind::None;
  std::optional<SignatureCheck> signature;
};

class PackageReader {
 public:
  // masks: the scan's (an entry matching one is listed); packageMasks: names that may be
  // containers (an entry matching one is looked into). stages: what is read of a listed
  // entry, as for a file (signatures from the entry's bytes; the load check with "beside"
  // meaning in the same folder of the same container, verify/load_check.h).
  PackageReader(std::vector<CompiledMask> masks, std::vector<CompiledMask> packageMasks,
                FileStages stages, PackageLimits limits = {});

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

  // Used by the walk: the record of an entry whose bytes source gives, and the first mask the
  // entry's name (its last component) matches, or none. Whether a listed entry's facts need
  // all its bytes (details, signatures) or only its headers.
  FileRecord EntryRecord(std::u16string_view packagePath, std::vector<std::u16string> inner,
                         std::int64_t size, std::optional<std::int64_t> mtime,
                         const pe::ByteSource& source) const;
  bool NeedsWholeEntry() const { return stages_.image; }
  const PackageLimits& Limits() const { return limits_; }
  // The verifier when signatures are asked for, else null.
  const SignatureVerifier* Signatures() const {
    return stages_.image ? stages_.signatures : nullptr;
  }
  // The load checker when the load check is asked for, else null.
  const LoadChecker* Loads() const { return stages_.image ? stages_.loads : nullptr; }
  std::optional<std::uint32_t> ListedMask(std::u16string_view entryName) const;
  bool IsPackageEntryName(std::u16string_view entryName) const;

 private:
  std::vector<CompiledMask> masks_;
  std::vector<CompiledMask> packageMasks_;
  FileStages stages_;
  PackageLimits limits_;
};

// An entry's joined path as a line shows it: the package's path, then for each level "!",
// the platform's separator and the path inside with the platform's separators.
std::u16string JoinedEntryPath(std::u16string_view packagePath,
                               const std::vector<std::u16string>& inner);
// The outermost file's path of a record: its pathText, less the entry's joined part.
std::u16string_view OuterPathText(const FileRecord& record);

}  // namespace quillon
