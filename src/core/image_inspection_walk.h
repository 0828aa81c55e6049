// The header walk behind the image inspection (image_inspection.h): the probe's checks, then
// the COFF header, the data directories, the section table (to turn the CLR header's and the
// load configuration's addresses into file offsets, as the loader maps the sections), the CLR
// header's flags and the load configuration's hybrid metadata pointer. Internal to the core:
// the platform files hand it a reader over a file they keep open for the call. Stateless; any
// thread may call it.
//
// Layouts: Microsoft's PE format (COFF file header, optional header, section table) and
// winnt.h's IMAGE_LOAD_CONFIG_DIRECTORY64, where CHPEMetadataPointer sits at offset 200.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image_header.h"
#include "image_inspection.h"

namespace quillon::detail {

inline constexpr std::uint16_t kMachineX64 = 0x8664;
inline constexpr std::uint16_t kMachineArm64 = 0xAA64;
inline constexpr std::uint16_t kFileDll = 0x2000;  // IMAGE_FILE_DLL in Characteristics

// Read at the NT signature in one go: the signature, the file header, the largest optional
// header with its 16 directories (264 bytes) and the first section headers of most images.
inline constexpr std::uint64_t kNtBlockSize = 1024;
inline constexpr std::uint64_t kFileHeaderEnd = 24;  // signature (4) + file header (20)
inline constexpr std::uint64_t kSectionHeaderSize = 40;
inline constexpr std::uint64_t kSectionChunk = 16;  // section headers read at a time past the block
inline constexpr unsigned kLoadConfigDirectory = 10;
inline constexpr unsigned kClrDirectory = 14;
inline constexpr std::uint64_t kClrHeaderPrefix = 20;  // cb, versions, MetaData, Flags at 16
inline constexpr std::uint64_t kChpePointerAt = 200;   // IMAGE_LOAD_CONFIG_DIRECTORY64
inline constexpr std::uint64_t kChpePointerEnd = kChpePointerAt + 8;

inline std::uint16_t LoadLe16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint64_t LoadLe64(const unsigned char* p) {
  return LoadLe32(p) | static_cast<std::uint64_t>(LoadLe32(p + 4)) << 32;
}

// A data directory entry, and where its start lies in the file once mapped.
struct DirectoryTarget {
  std::uint32_t rva = 0;
  bool wanted = false;
  bool mapped = false;
  std::uint64_t offset = 0;
  std::uint64_t available = 0;  // bytes of the section's raw data from offset on
};

// Maps target's RVA through one section header as the loader maps the section (or through
// the headers when no section holds it); the first section that holds it wins, as with the
// loader.
inline void MapThrough(DirectoryTarget& target, const unsigned char* section, Alignments alignments) {
  if (!target.wanted || target.mapped) return;
  const std::optional<FilePlace> place = MapThroughSection(ReadSectionHeader(section), target.rva, alignments);
  if (!place) return;
  target.mapped = true;
  target.offset = place->offset;
  target.available = place->available;
}

// readAt as for ClassifyImageHeader: fills exactly count bytes or returns false, and is only
// called for ranges inside [0, fileSize). The kind agrees with ClassifyImageHeader's.
template <class ReadAt>
ImageInspection InspectImageHeader(std::uint64_t fileSize, ReadAt&& readAt) {
  ImageInspection result;
  // The probe's checks, unchanged: the DOS header, e_lfanew, the NT signature, the magic.
  const std::optional<std::uint64_t> ntAt = NtHeadersOffset(fileSize, readAt);
  if (!ntAt) return result;
  const std::uint64_t nt = *ntAt;
  const std::uint64_t blockSize = std::min(kNtBlockSize, fileSize - nt);
  unsigned char block[kNtBlockSize];
  if (!readAt(nt, block, static_cast<std::size_t>(blockSize))) return result;
  if (LoadLe32(block) != 0x00004550u) return result;  // "PE\0\0"
  const std::uint16_t magic = LoadLe16(block + kFileHeaderEnd);
  if (magic == 0x010B) {
    result.kind = ik32Bit;
  } else if (magic == 0x020B) {
    result.kind = ik64Bit;
  } else {
    return result;  // ROM images (0x0107) and anything else
  }
  const bool plus = result.kind == ik64Bit;
  const std::uint16_t machine = LoadLe16(block + 4);
  result.machine = ImageMachine{machine, false};
  if (plus) result.runsAs = RunsAs::Bits64;

  // The data directories, as far as the optional header's declared size, its count of
  // directories and the file all hold them.
  const std::uint16_t sectionCount = LoadLe16(block + 6);
  const std::uint64_t optionalSize = LoadLe16(block + 20);
  const bool dll = (LoadLe16(block + 22) & kFileDll) != 0;
  const std::uint64_t optionalEnd = std::min(kFileHeaderEnd + optionalSize, blockSize);
  const std::uint64_t countAt = kFileHeaderEnd + (plus ? 108 : 92);
  const std::uint64_t directoriesAt = countAt + 4;
  const std::uint64_t sizeOfHeadersAt = kFileHeaderEnd + 60;
  // Whether entry i is known: present in the header (or known to be absent from it).
  auto directory = [&](unsigned i, DirectoryTarget& target) -> bool {
    if (countAt + 4 > kFileHeaderEnd + optionalSize) return true;  // no directories declared
    if (countAt + 4 > blockSize) return false;                     // cut short
    if (i >= LoadLe32(block + countAt)) return true;
    const std::uint64_t at = directoriesAt + 8ull * i;
    if (at + 8 > kFileHeaderEnd + optionalSize) return true;
    if (at + 8 > optionalEnd) return false;
    target.rva = LoadLe32(block + at);
    target.wanted = target.rva != 0 && LoadLe32(block + at + 4) != 0;
    return true;
  };
  // The alignments the sections are mapped with; a header too short to hold them maps the
  // sections as written.
  Alignments alignments;
  if (kFileHeaderEnd + kFileAlignmentAt + 4 <= optionalEnd) {
    alignments.section = LoadLe32(block + kFileHeaderEnd + kSectionAlignmentAt);
    alignments.file = LoadLe32(block + kFileHeaderEnd + kFileAlignmentAt);
  }
  DirectoryTarget clr;
  const bool clrKnown = directory(kClrDirectory, clr);
  DirectoryTarget loadConfig;
  if (plus && (machine == kMachineX64 || machine == kMachineArm64))
    directory(kLoadConfigDirectory, loadConfig);

  // The section table, from the block while it lasts, then a chunk at a time; stops once
  // every wanted address is mapped or the table (or the file) ends.
  const std::uint64_t sectionsAt = nt + kFileHeaderEnd + optionalSize;
  unsigned char chunk[kSectionChunk * kSectionHeaderSize];
  std::uint64_t chunkAt = 0;
  std::uint64_t chunkSize = 0;
  for (std::uint64_t i = 0; i < sectionCount; ++i) {
    if ((!clr.wanted || clr.mapped) && (!loadConfig.wanted || loadConfig.mapped)) break;
    const std::uint64_t at = sectionsAt + i * kSectionHeaderSize;
    if (at + kSectionHeaderSize > fileSize) break;
    const unsigned char* section = nullptr;
    if (at + kSectionHeaderSize <= nt + blockSize) {
      section = block + (at - nt);
    } else {
      if (at < chunkAt || at + kSectionHeaderSize > chunkAt + chunkSize) {
        const std::uint64_t left = (sectionCount - i) * kSectionHeaderSize;
        chunkSize = std::min({left, static_cast<std::uint64_t>(sizeof chunk), fileSize - at});
        chunkAt = at;
        if (!readAt(chunkAt, chunk, static_cast<std::size_t>(chunkSize))) break;
      }
      section = chunk + (at - chunkAt);
    }
    MapThrough(clr, section, alignments);
    MapThrough(loadConfig, section, alignments);
  }
  // An address below the end of the headers, held by no section, is its own file offset.
  if (sizeOfHeadersAt + 4 <= optionalEnd) {
    const std::uint32_t sizeOfHeaders = LoadLe32(block + sizeOfHeadersAt);
    for (DirectoryTarget* target : {&clr, &loadConfig}) {
      if (target->wanted && !target->mapped && target->rva < sizeOfHeaders) {
        target->mapped = true;
        target->offset = target->rva;
        target->available = sizeOfHeaders - target->rva;
      }
    }
  }
  auto readable = [&](const DirectoryTarget& target, std::uint64_t count) {
    return target.mapped && target.offset < fileSize &&
           std::min(target.available, fileSize - target.offset) >= count;
  };

  if (readable(clr, kClrHeaderPrefix)) {
    unsigned char header[kClrHeaderPrefix];
    if (readAt(clr.offset, header, sizeof header)) result.clr = ClrFlags{LoadLe32(header + 16)};
  }
  if (readable(loadConfig, kChpePointerEnd)) {
    unsigned char config[kChpePointerEnd];
    // The structure's own Size says which fields it has; older ones end before the pointer.
    if (readAt(loadConfig.offset, config, sizeof config) &&
        LoadLe32(config) >= kChpePointerEnd && LoadLe64(config + kChpePointerAt) != 0)
      result.machine->hybrid = true;
  }

  if (!plus) {
    if (result.clr) {
      const ClrFlags flags = *result.clr;
      if (!flags.IlOnly() || flags.Requires32Bit()) {
        result.runsAs = RunsAs::Bits32;  // native code inside, or x86 only
      } else if (dll) {
        result.runsAs = RunsAs::Any;  // a library follows the process that loads it
      } else {
        result.runsAs = flags.Prefers32Bit() ? RunsAs::Bits32 : RunsAs::Bits64;
      }
    } else if (clrKnown && !clr.wanted) {
      result.runsAs = RunsAs::Bits32;  // native
    }
    // A CLR header that is declared but cannot be read leaves the answer open.
  }
  return result;
}

}  // namespace quillon::detail
