// The walk behind image_details.h: the NT headers, the section table (to turn addresses into
// file offsets as the loader maps the sections, and to see whether any holds code), the import
// and delay-import tables, and the version resource. Internal to the core: the platform files
// hand it a reader over a file they keep open for the call, and the fuzz harness hands it bytes
// in memory. Stateless; any thread may call it.
//
// Layouts: Microsoft's PE format (optional header, IMAGE_IMPORT_DESCRIPTOR,
// IMAGE_DELAYLOAD_DESCRIPTOR, IMAGE_RESOURCE_DIRECTORY and its entries) and the version
// resource's VS_VERSIONINFO / VS_FIXEDFILEINFO / StringFileInfo blocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image_details.h"
#include "image_header.h"
#include "text.h"

namespace quillon::detail {

inline std::uint16_t DetailLe16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t DetailLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Where an image's addresses (RVAs) lie in its file, with the sections mapped as the loader
// maps them (MapThroughSection).
class ImageMap {
 public:
  using Place = FilePlace;
  ImageMap(std::uint64_t fileSize, std::uint32_t sizeOfHeaders, Alignments alignments)
      : fileSize_(fileSize), headers_(sizeOfHeaders), alignments_(alignments) {}
  void AddSection(const unsigned char* header) { sections_.push_back(ReadSectionHeader(header)); }
  // The first section that holds the address wins, as with the loader; an address below the
  // end of the headers that no section holds is its own offset.
  std::optional<Place> Find(std::uint32_t rva) const {
    for (const SectionHeader& s : sections_)
      if (const std::optional<Place> place = MapThroughSection(s, rva, alignments_)) return Bounded(*place);
    if (rva < headers_) return Bounded({rva, headers_ - rva});
    return std::nullopt;
  }

 private:
  std::optional<Place> Bounded(Place place) const {
    if (place.offset >= fileSize_) return std::nullopt;
    place.available = std::min(place.available, fileSize_ - place.offset);
    return place;
  }
  std::uint64_t fileSize_;
  std::uint32_t headers_;
  Alignments alignments_;
  std::vector<SectionHeader> sections_;
};

// A bounded reader of one version resource held in memory.
class VersionResource {
 public:
  VersionResource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  void Read(ImageDetails& details) const {
    Block root;
    if (!Open(0, size_, root) || root.key != u"VS_VERSION_INFO") return;
    if (root.valueSize >= 52 && DetailLe32(data_ + root.value) == 0xFEEF04BDu) {
      const unsigned char* fixed = data_ + root.value;
      details.fileVersion = Version(DetailLe32(fixed + 8), DetailLe32(fixed + 12));
      details.productVersion = Version(DetailLe32(fixed + 16), DetailLe32(fixed + 20));
    }
    // StringFileInfo, its first string table (the first language), the strings in it.
    for (std::size_t at = root.children; at < root.end;) {
      Block info;
      if (!Open(at, root.end, info)) break;
      if (info.key == u"StringFileInfo") {
        Block table;
        if (Open(info.children, info.end, table)) {
          for (std::size_t s = table.children; s < table.end;) {
            Block entry;
            if (!Open(s, table.end, entry)) break;
            const std::string value = Text(entry);
            if (entry.key == u"ProductName") details.productName = value;
            else if (entry.key == u"CompanyName") details.companyName = value;
            else if (entry.key == u"FileDescription") details.description = value;
            s = entry.next;
          }
        }
        break;
      }
      at = info.next;
    }
  }

 private:
  struct Block {
    std::u16string key;
    std::size_t value = 0;      // offset of the value
    std::size_t valueSize = 0;  // its bytes, within the block
    bool text = false;
    std::size_t children = 0;   // offset of the first child
    std::size_t end = 0;        // end of the block
    std::size_t next = 0;       // where the next sibling starts (4-aligned)
  };

  static std::size_t Align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

  // The block at `at`, which must end by `limit`; false when it does not fit or says nothing.
  bool Open(std::size_t at, std::size_t limit, Block& block) const {
    if (at + 6 > limit || limit > size_) return false;
    const std::size_t length = DetailLe16(data_ + at);
    if (length < 6 || at + length > limit) return false;
    block.end = at + length;
    block.next = Align4(block.end);
    const std::size_t valueLength = DetailLe16(data_ + at + 2);
    block.text = DetailLe16(data_ + at + 4) == 1;
    block.key.clear();
    std::size_t p = at + 6;
    for (; p + 2 <= block.end; p += 2) {
      const char16_t c = static_cast<char16_t>(DetailLe16(data_ + p));
      if (c == 0) break;
      block.key += c;
    }
    if (p + 2 > block.end) return false;  // the key does not end within the block
    block.value = Align4(p + 2);
    // A text value's length counts characters (its terminating zero included).
    const std::size_t valueBytes = block.text ? 2 * valueLength : valueLength;
    block.valueSize = block.value <= block.end ? std::min(valueBytes, block.end - block.value) : 0;
    block.children = std::min(block.end, Align4(block.value + block.valueSize));
    return true;
  }

  std::string Text(const Block& block) const {
    std::u16string text;
    for (std::size_t p = block.value; p + 2 <= block.value + block.valueSize; p += 2) {
      const char16_t c = static_cast<char16_t>(DetailLe16(data_ + p));
      if (c == 0) break;
      text += c;
    }
    return Utf16ToUtf8(text);
  }

  static ImageVersion Version(std::uint32_t high, std::uint32_t low) {
    return ImageVersion{{static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high & 0xFFFF),
                         static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low & 0xFFFF)}};
  }

  const unsigned char* data_;
  std::size_t size_;
};

inline bool ImportsTheKernel(const std::vector<std::string>& imports) {
  for (const std::string& name : imports) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower == "ntoskrnl.exe" || lower == "hal.dll" || lower == "ntkrnlpa.exe" ||
        lower == "ntkrnlmp.exe")
      return true;
  }
  return false;
}

// readAt as for ClassifyImageHeader: fills exactly count bytes or returns false, and is only
// called for ranges inside [0, fileSize).
template <class ReadAt>
std::optional<ImageDetails> ReadDetails(std::uint64_t fileSize, ReadAt&& readAt) {
  const std::optional<std::uint64_t> ntAt = NtHeadersOffset(fileSize, readAt);
  if (!ntAt) return std::nullopt;
  const std::uint64_t nt = *ntAt;
  // The signature, the file header and the optional header with its directories.
  unsigned char head[24 + 240] = {};  // what the file does not hold reads as zero
  const std::uint64_t headSize = std::min<std::uint64_t>(sizeof head, fileSize - nt);
  if (headSize < 24 + 2 || !readAt(nt, head, static_cast<std::size_t>(headSize))) return std::nullopt;
  if (DetailLe32(head) != 0x00004550u) return std::nullopt;
  const std::uint16_t magic = DetailLe16(head + 24);
  if (magic != 0x010B && magic != 0x020B) return std::nullopt;
  const bool plus = magic == 0x020B;
  const unsigned char* optional = head + 24;
  const std::uint64_t optionalSize = std::min<std::uint64_t>(DetailLe16(head + 20), headSize - 24);
  ImageDetails details;
  // An optional header cut short by the file's end: the fields it lacks read as zero.
  if (headSize < 24 + 72) details.cut = true;

  const std::uint16_t characteristics = DetailLe16(head + 22);
  const std::uint16_t subsystem = DetailLe16(optional + 68);
  const std::uint16_t dllCharacteristics = DetailLe16(optional + 70);
  details.flags.aslr = (dllCharacteristics & 0x0040) != 0 && (characteristics & 0x0001) == 0;
  // The 64-bit layout is only chosen for an image that is relocated at all, and only a PE32+
  // image has the address space for it.
  details.flags.highEntropyVa = details.flags.aslr && plus && (dllCharacteristics & 0x0020) != 0;
  details.flags.forceIntegrity = (dllCharacteristics & 0x0080) != 0;
  details.flags.dep = (dllCharacteristics & 0x0100) != 0;
  details.flags.noSeh = (dllCharacteristics & 0x0400) != 0;
  details.flags.cfg = (dllCharacteristics & 0x4000) != 0;
  const std::uint64_t imageBase = plus ? (static_cast<std::uint64_t>(DetailLe32(optional + 28)) << 32 | DetailLe32(optional + 24))
                                       : DetailLe32(optional + 28);
  const std::uint32_t sizeOfHeaders = optionalSize >= 64 ? DetailLe32(optional + 60) : 0;
  const std::optional<std::uint32_t> entryPoint =
      optionalSize >= 20 ? std::optional(DetailLe32(optional + 16)) : std::nullopt;
  Alignments alignments;
  if (optionalSize >= kFileAlignmentAt + 4) {
    alignments.section = DetailLe32(optional + kSectionAlignmentAt);
    alignments.file = DetailLe32(optional + kFileAlignmentAt);
  }

  const std::uint64_t countAt = plus ? 108 : 92;
  const std::uint32_t directories =
      countAt + 4 <= optionalSize ? std::min<std::uint32_t>(DetailLe32(optional + countAt), 16) : 0;
  const auto directory = [&](unsigned i) -> std::pair<std::uint32_t, std::uint32_t> {
    const std::uint64_t at = countAt + 4 + 8ull * i;
    if (i >= directories || at + 8 > optionalSize) return {0, 0};
    return {DetailLe32(optional + at), DetailLe32(optional + at + 4)};
  };

  // The section table, as much as the loader would read of it.
  ImageMap map(fileSize, sizeOfHeaders, alignments);
  bool codeSeen = false;
  bool tableWhole = false;  // every declared section header was read
  {
    const std::uint64_t sectionsAt = nt + 24 + DetailLe16(head + 20);
    const std::uint64_t declared = DetailLe16(head + 6);
    std::uint64_t count = std::min<std::uint64_t>(declared, kMaxSections);
    if (sectionsAt >= fileSize) count = 0;
    else count = std::min<std::uint64_t>(count, (fileSize - sectionsAt) / 40);
    std::vector<unsigned char> table(static_cast<std::size_t>(count) * 40);
    tableWhole = count == declared;
    if (count > 0 && readAt(sectionsAt, table.data(), table.size())) {
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* header = table.data() + 40 * i;
        map.AddSection(header);
        // IMAGE_SCN_CNT_CODE or IMAGE_SCN_MEM_EXECUTE in Characteristics.
        if ((DetailLe32(header + 36) & 0x20000020u) != 0) codeSeen = true;
      }
    } else if (count > 0) {
      tableWhole = false;
    }
  }
  // A DLL without an entry point has nothing run when it loads; with no section that holds
  // or may run code either, it is data only (a resource-only DLL). An EXE is left out: an entry
  // point of 0 there runs the image's first bytes. What cannot be read whole is not vouched for.
  details.noCode = (characteristics & 0x2000) != 0 && entryPoint == 0u && tableWhole && !codeSeen;
  // Reads count bytes at an address, all or nothing.
  const auto readRva = [&](std::uint32_t rva, void* out, std::size_t count) {
    const std::optional<ImageMap::Place> place = map.Find(rva);
    return place && place->available >= count && readAt(place->offset, out, count);
  };
  // A zero-terminated ASCII name at an address, within kMaxNameLength.
  const auto readName = [&](std::uint32_t rva) -> std::optional<std::string> {
    const std::optional<ImageMap::Place> place = map.Find(rva);
    if (!place) return std::nullopt;
    char buffer[kMaxNameLength];
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(place->available, sizeof buffer));
    if (count == 0 || !readAt(place->offset, buffer, count)) return std::nullopt;
    const char* end = static_cast<const char*>(std::memchr(buffer, 0, count));
    if (end == nullptr) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(end - buffer));
  };
  // Walks a table of fixed-size descriptors, a chunk at a time, until an all-zero one (or
  // one whose name field is zero); nameOf gives a descriptor's name address. At most
  // kMaxImportNames descriptors are looked at.
  const auto walkTable = [&](std::uint32_t rva, std::size_t entrySize, std::vector<std::string>& names,
                             auto nameOf) {
    constexpr std::size_t kChunk = 64;
    std::vector<unsigned char> chunk(kChunk * entrySize);
    std::uint64_t at = rva;
    for (std::size_t seen = 0;;) {
      const std::optional<ImageMap::Place> place =
          at <= 0xFFFFFFFFu ? map.Find(static_cast<std::uint32_t>(at)) : std::nullopt;
      const std::size_t fits =
          place ? static_cast<std::size_t>(std::min<std::uint64_t>(place->available / entrySize, kChunk)) : 0;
      if (fits == 0 || !readAt(place->offset, chunk.data(), fits * entrySize)) {
        details.cut = true;  // the table runs out of the file (or its section) before it ends
        return;
      }
      for (std::size_t k = 0; k < fits; ++k, ++seen) {
        if (seen >= kMaxImportNames) {
          details.cut = true;
          return;
        }
        const unsigned char* entry = chunk.data() + k * entrySize;
        if (std::all_of(entry, entry + entrySize, [](unsigned char b) { return b == 0; })) return;
        const std::uint32_t nameRva = nameOf(entry);
        if (nameRva == 0) return;
        if (std::optional<std::string> name = readName(nameRva)) names.push_back(std::move(*name));
        else details.cut = true;
      }
      at += fits * entrySize;
    }
  };
  if (const auto [rva, size] = directory(1); rva != 0 && size != 0)
    walkTable(rva, 20, details.imports, [](const unsigned char* e) { return DetailLe32(e + 12); });
  if (const auto [rva, size] = directory(13); rva != 0 && size != 0)
    walkTable(rva, 32, details.delayImports, [&](const unsigned char* e) -> std::uint32_t {
      const std::uint32_t name = DetailLe32(e + 4);
      if ((DetailLe32(e) & 1u) != 0 || name == 0) return name;  // an address relative to the image
      // The old form holds a virtual address.
      return name >= imageBase && name - imageBase <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(name - imageBase) : 0;
    });

  // The version resource: type 16, its first name, its first language.
  if (const auto [root, rootSize] = directory(2); root != 0 && rootSize != 0) {
    std::uint32_t at = 0;  // offset of the directory being read, from the resource root
    bool found = true;
    for (int level = 0; level < 3 && found; ++level) {
      unsigned char dir[16];
      found = readRva(root + at, dir, sizeof dir);
      if (!found) break;
      const std::size_t entries = std::min<std::size_t>(DetailLe16(dir + 12) + std::size_t{DetailLe16(dir + 14)}, 512);
      std::vector<unsigned char> list(entries * 8);
      found = entries > 0 && readRva(root + at + 16, list.data(), list.size());
      if (!found) break;
      // Level 0: RT_VERSION (an id, never a name). Level 1: the first resource. Level 2: the
      // language: neutral, else US English, else any English, else the first, as a program
      // that loads it without a language of its own would mostly get.
      std::optional<std::uint32_t> next;
      int best = 4;
      for (std::size_t k = 0; k < entries; ++k) {
        const unsigned char* entry = list.data() + 8 * k;
        const std::uint32_t id = DetailLe32(entry);
        if (level == 0 && id != 16) continue;
        const int rank = level < 2 ? 0 : id == 0 ? 0 : id == 0x409 ? 1 : (id & 0x3FF) == 0x09 ? 2 : 3;
        if (rank < best) {
          best = rank;
          next = DetailLe32(entry + 4);
        }
        if (rank == 0) break;
      }
      found = next.has_value() && ((*next & 0x80000000u) != 0) == (level < 2);
      if (found) at = *next & 0x7FFFFFFFu;
    }
    if (found) {
      unsigned char leaf[16];  // IMAGE_RESOURCE_DATA_ENTRY: the data's address and size
      if (readRva(root + at, leaf, sizeof leaf)) {
        const std::uint32_t dataRva = DetailLe32(leaf);
        const std::uint32_t dataSize = DetailLe32(leaf + 4);
        std::vector<unsigned char> data(std::min(dataSize, kMaxVersionResource));
        if (dataSize > kMaxVersionResource || !readRva(dataRva, data.data(), data.size()))
          details.cut = true;
        else
          VersionResource(data.data(), data.size()).Read(details);
      } else {
        details.cut = true;
      }
    }
  }

  if (subsystem >= 10 && subsystem <= 13) details.kind = ImageKind::Efi;
  else if (subsystem == 1 && ((dllCharacteristics & 0x2000) != 0 || ImportsTheKernel(details.imports)))
    details.kind = ImageKind::Driver;
  else if ((characteristics & 0x2000) != 0) details.kind = ImageKind::Dll;
  else details.kind = ImageKind::Exe;
  return details;
}

}  // namespace quillon::detail
