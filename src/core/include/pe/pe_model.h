// The PE model: what Quillon reads from a PE image (its DOS and NT headers, its sections as
// the loader maps them, its data directories, import and delay-import tables, version
// resource, CLR header, load configuration's hybrid metadata, and where its certificate table
// lies, and the side-by-side assemblies its manifest depends on), read once from any ByteSource
// through one bounded reader. Every fact the core tells about an image comes from it: the probe's
// bit width, the inspection, the details and the signature's layout (pe_facts.h). ReadModel reads
// only the parts asked for: the kind alone (the window's scan) costs the DOS header and 26 bytes of
// the NT headers.
//
// Bounds, so a hostile file costs little and never loops:
//   - at most kMaxSections section headers (the loader's own limit), read in one go;
//   - per import table at most kMaxImportNames descriptors, each name at most kMaxNameLength
//     bytes;
//   - the resource tree three levels deep, at most 512 entries per directory, and the version
//     resource only when it is at most kMaxVersionResource bytes;
//   - the certificate table is only located here; whoever reads it reads at most
//     kMaxCertificateTable bytes and looks at kMaxSignatures entries;
//   - whatever is asked, at most kMaxModelBytes (about 700 KB; the names dominate) are read.
// A table that points outside the file, or a name that does not end within the cap, gives
// what was read before it and sets `cut`.
//
// The caller owns the source and keeps it alive for the call; the model owns copies of all
// it holds. Stateless: any thread may call ReadModel, each with its own source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pe/VEL_DLL_Utils.h"
#include "pe/byte_source.h"

namespace quillon::pe {

inline constexpr std::size_t kMaxSections = 96;
inline constexpr std::size_t kMaxImportNames = 1024;
inline constexpr std::size_t kMaxNameLength = 256;
inline constexpr std::uint32_t kMaxVersionResource = 64 * 1024;
inline constexpr std::uint32_t kMaxManifest = 64 * 1024;
inline constexpr std::size_t kMaxAssemblies = 16;
// Real certificate tables hold a few kilobytes; a catalog of nested signatures a few hundred.
inline constexpr std::uint32_t kMaxCertificateTable = 16u << 20;
inline constexpr std::size_t kMaxSignatures = 16;
inline constexpr std::uint64_t kMaxModelBytes = 704 * 1024;

// What to read, beyond the kind (DOS header, NT signature, optional header magic), which is
// always read. A part brings in what it needs (the sections need the headers, the tables the
// sections).
enum Part : unsigned {
  kKindOnly = 0,
  kHeaders = 1u << 0,       // file header, optional header, data directories
  kSections = 1u << 1,      // the section table
  kClr = 1u << 2,           // the CLR header's flags
  kLoadConfig = 1u << 3,    // the load configuration's hybrid metadata (x64, ARM64 PE32+)
  kImports = 1u << 4,       // the import table's DLL names
  kDelayImports = 1u << 5,  // the delay-load table's DLL names
  kVersion = 1u << 6,       // the version resource
  kCertificates = 1u << 7,  // where the certificate table lies
  kManifest = 1u << 8,      // the manifest resource's dependent assemblies
  kInspectionParts = kHeaders | kSections | kClr | kLoadConfig,
  kDetailsParts = kHeaders | kSections | kImports | kDelayImports | kVersion | kManifest,
};
using Parts = unsigned;

// The optional header's alignments (at the same offsets in PE32 and PE32+); zero when the
// header is too short to hold them.
struct Alignments {
  std::uint32_t section = 0;
  std::uint32_t file = 0;
  friend bool operator==(const Alignments&, const Alignments&) = default;
};

// A 40-byte section header's placing fields and its characteristics.
struct SectionHeader {
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;     // SizeOfRawData
  std::uint32_t rawPointer = 0;  // PointerToRawData
  std::uint32_t characteristics = 0;
  friend bool operator==(const SectionHeader&, const SectionHeader&) = default;
};

// Where an address lies in the file, and how many of the section's mapped bytes follow it.
struct FilePlace {
  std::uint64_t offset = 0;
  std::uint64_t available = 0;
};

// Where rva lies in the file if this section holds it, read as the Windows loader maps the
// section: its data starts at PointerToRawData rounded down to 512 bytes (a linker's stray
// low bits are ignored, so the bytes Windows sees are the ones read here), and as much is
// mapped as SizeOfRawData rounded up to FileAlignment, no more than the section's virtual
// size rounded up to SectionAlignment. An image whose FileAlignment is below 512 is mapped
// with its pointers as written (python3-pefile reads it the same way). A section with no
// VirtualSize spans its raw size. The caller still bounds the place by the file's size.
std::optional<FilePlace> MapThroughSection(const SectionHeader& s, std::uint32_t rva,
                                           Alignments alignments);

// A data directory entry as the header gives it: absent (not declared), present, or cut off
// by the end of the file (unknown).
struct DataDirectory {
  enum class State : std::uint8_t { Absent, Present, CutShort };
  State state = State::Absent;
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  bool Used() const { return state == State::Present && rva != 0 && size != 0; }
  friend bool operator==(const DataDirectory&, const DataDirectory&) = default;
};
inline constexpr unsigned kImportDirectory = 1;
inline constexpr unsigned kResourceDirectory = 2;
inline constexpr unsigned kCertificateDirectory = 4;
inline constexpr unsigned kLoadConfigDirectory = 10;
inline constexpr unsigned kDelayImportDirectory = 13;
inline constexpr unsigned kClrDirectory = 14;

// Where an image keeps its Authenticode signatures, as file offsets.
struct CertificateLayout {
  std::uint64_t checksumOffset = 0;  // the optional header's CheckSum (4 bytes)
  std::uint64_t directoryOffset =
      0;  // data directory 4 (8 bytes); 0 when the header has no room for it
  std::uint64_t tableOffset = 0;  // the certificate table, as the directory gives it
  std::uint32_t tableSize = 0;    // 0: no table
  friend bool operator==(const CertificateLayout&, const CertificateLayout&) = default;
};

using FourPart = std::array<std::uint16_t, 4>;

struct Model {
  Parts parts = kKindOnly;      // what was asked for (and so read, as far as the file holds it)
  TImageKind kind = ikUnknown;  // PE32, PE32+; nothing else below is read for ikUnknown
  std::uint64_t fileSize = 0;
  std::uint64_t ntOffset = 0;  // e_lfanew

  // kHeaders. Numbers at fixed offsets read from the NT headers' first 264 bytes (the largest
  // optional header with its 16 directories), zero where the file ends sooner.
  std::uint32_t headerBytes = 0;  // how many of those 264 bytes the file holds
  std::uint16_t machine = 0;
  std::uint16_t sectionCount = 0;        // as declared
  std::uint16_t optionalHeaderSize = 0;  // as declared
  std::uint16_t characteristics = 0;
  std::uint16_t subsystem = 0;
  std::uint16_t dllCharacteristics = 0;
  std::optional<std::uint32_t> entryPoint;  // when the optional header holds it
  std::uint64_t imageBase = 0;
  Alignments alignments;
  std::uint32_t sizeOfHeaders = 0;   // 0 when the optional header does not hold it
  std::uint64_t checksumOffset = 0;  // where the optional header's CheckSum lies in the file
  std::array<DataDirectory, 16> directories{};

  // kSections: the first kMaxSections headers, as far as the file holds them.
  std::vector<SectionHeader> sections;
  bool sectionTableWhole = false;  // every declared header was read

  std::optional<std::uint32_t> clrFlags;  // kClr: when the CLR header could be read
  bool hybridMetadata = false;            // kLoadConfig: a CHPE metadata pointer is set
  std::vector<std::string> imports;       // kImports: DLL names as written, in table order
  std::vector<std::string> delayImports;  // kDelayImports
  // kVersion: VS_FIXEDFILEINFO's versions and the first string table's texts, UTF-8.
  std::optional<FourPart> fileVersion;
  std::optional<FourPart> productVersion;
  std::string productName;
  std::string companyName;
  std::string description;
  // kManifest: the names of the side-by-side assemblies the manifest resource depends on
  // ("Microsoft.VC90.CRT"), as written, in order.
  std::vector<std::string> dependentAssemblies;
  std::optional<CertificateLayout> certificates;  // kCertificates
  bool cut = false;  // a header or table could not be read whole (the file ends, or a cap)

  bool Plus() const { return kind == ik64Bit; }
  // Where an address lies in the file: through the first section that holds it (as the
  // loader), else within the headers; bounded by the file's size.
  std::optional<FilePlace> Find(std::uint32_t rva) const;
  friend bool operator==(const Model&, const Model&) = default;
};

Model ReadModel(const ByteSource& source, Parts parts);

// The names in a manifest's <dependentAssembly><assemblyIdentity name="..."> elements (any
// namespace prefix; comments skipped; UTF-8, or UTF-16LE after its byte-order mark), at most
// kMaxAssemblies. Not an XML parser: a manifest the loader would refuse may still give names.
std::vector<std::string> DependentAssemblies(std::string_view manifest);

}  // namespace quillon::pe
