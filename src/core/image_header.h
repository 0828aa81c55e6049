// The header walk shared by the platform probes: one home for the offsets and the verdicts.
// Internal to the core.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "VEL_DLL_Utils.h"

namespace quillon::detail {

inline constexpr std::uint64_t kDosHeaderSize = 64;  // e_lfanew sits at 60..63
inline constexpr std::uint64_t kNtProbeSize = 26;    // signature (4) + file header (20) + magic (2)

inline std::uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// readAt(offset, buffer, count) must fill exactly count bytes or return false. It is only
// called for ranges that lie inside [0, fileSize).

// Where the NT headers begin: the DOS header read and checked, e_lfanew leaving room for the
// signature, the file header and the magic. Nothing when the file is not such an image.
template <class ReadAt>
std::optional<std::uint64_t> NtHeadersOffset(std::uint64_t fileSize, ReadAt& readAt) {
  if (fileSize < kDosHeaderSize) return std::nullopt;
  unsigned char dos[kDosHeaderSize];
  if (!readAt(0, dos, sizeof dos)) return std::nullopt;
  if (dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  const auto lfanew = static_cast<std::int32_t>(LoadLe32(dos + 60));
  if (lfanew < 0) return std::nullopt;
  const auto nt = static_cast<std::uint64_t>(lfanew);
  if (nt + kNtProbeSize > fileSize) return std::nullopt;
  return nt;
}

// The optional header's alignments (at the same offsets in PE32 and PE32+); zero when the
// header is too short to hold them.
struct Alignments {
  std::uint32_t section = 0;
  std::uint32_t file = 0;
};
inline constexpr std::uint64_t kSectionAlignmentAt = 32;  // from the optional header's start
inline constexpr std::uint64_t kFileAlignmentAt = 36;

// The fields of a 40-byte section header that place it in memory and in the file.
struct SectionHeader {
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;     // SizeOfRawData
  std::uint32_t rawPointer = 0;  // PointerToRawData
};
inline SectionHeader ReadSectionHeader(const unsigned char* header) {
  return {LoadLe32(header + 8), LoadLe32(header + 12), LoadLe32(header + 16), LoadLe32(header + 20)};
}

// Where an address lies in the file, and how many of the section's mapped bytes follow it.
struct FilePlace {
  std::uint64_t offset = 0;
  std::uint64_t available = 0;
};

inline std::uint64_t AlignUp(std::uint64_t value, std::uint32_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// Where rva lies in the file if this section holds it, read as the Windows loader maps the
// section: its data starts at PointerToRawData rounded down to 512 bytes (a linker's stray
// low bits are ignored, so the bytes Windows sees are the ones read here), and as much is
// mapped as SizeOfRawData rounded up to FileAlignment, no more than the section's virtual
// size rounded up to SectionAlignment. An image whose FileAlignment is below 512 is mapped
// with its pointers as written (python3-pefile reads it the same way). A section with no
// VirtualSize spans its raw size. The caller still bounds the place by the file's size.
inline std::optional<FilePlace> MapThroughSection(const SectionHeader& s, std::uint32_t rva,
                                                  Alignments alignments) {
  const std::uint32_t span = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
  if (rva < s.virtualAddress || rva - s.virtualAddress >= span) return std::nullopt;
  const std::uint32_t into = rva - s.virtualAddress;
  constexpr std::uint32_t kSector = 0x200;
  const std::uint64_t start =
      alignments.file >= kSector ? s.rawPointer & ~std::uint64_t{kSector - 1} : s.rawPointer;
  const std::uint64_t mapped =
      std::min(AlignUp(s.rawSize, alignments.file), AlignUp(span, alignments.section));
  return FilePlace{start + into, mapped > into ? mapped - into : 0};
}

template <class ReadAt>
TImageKind ClassifyImageHeader(std::uint64_t fileSize, ReadAt&& readAt) {
  const std::optional<std::uint64_t> nt = NtHeadersOffset(fileSize, readAt);
  if (!nt) return ikUnknown;
  unsigned char ntHeader[kNtProbeSize];
  if (!readAt(*nt, ntHeader, sizeof ntHeader)) return ikUnknown;
  if (LoadLe32(ntHeader) != 0x00004550u) return ikUnknown;  // "PE\0\0"
  const unsigned magic = ntHeader[24] | static_cast<unsigned>(ntHeader[25]) << 8;
  if (magic == 0x010B) return ik32Bit;
  if (magic == 0x020B) return ik64Bit;
  return ikUnknown;  // ROM images (0x0107) and anything else
}

}  // namespace quillon::detail
