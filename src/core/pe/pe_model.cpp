// Layouts: Microsoft's PE format (DOS header's e_lfanew, COFF file header, optional header,
// section table, IMAGE_IMPORT_DESCRIPTOR, IMAGE_DELAYLOAD_DESCRIPTOR, IMAGE_RESOURCE_DIRECTORY
// and its entries, the certificate table's directory, given as a file offset), winnt.h's
// IMAGE_LOAD_CONFIG_DIRECTORY64 (CHPEMetadataPointer at offset 200), the CLR header (Flags at
// 16) and the version resource's VS_VERSIONINFO / VS_FIXEDFILEINFO / StringFileInfo blocks.
#include "pe/pe_model.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "text/text.h"

namespace quillon::pe {

namespace {

constexpr std::uint64_t kDosHeaderSize = 64;  // e_lfanew sits at 60..63
constexpr std::uint64_t kNtProbeSize = 26;    // signature (4) + file header (20) + magic (2)
constexpr std::uint64_t kFileHeaderEnd = 24;  // signature + file header
constexpr std::uint64_t kNtHeadersSize =
    kFileHeaderEnd + 240;  // the largest optional header with 16 directories
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint32_t kPeSignature = 0x00004550u;  // "PE\0\0"
constexpr std::uint16_t kMagicPe32 = 0x010B;
constexpr std::uint16_t kMagicPe32Plus = 0x020B;
constexpr std::uint16_t kMachineX64 = 0x8664;
constexpr std::uint16_t kMachineArm64 = 0xAA64;
constexpr std::uint64_t kClrHeaderPrefix = 20;  // cb, versions, MetaData, Flags at 16
constexpr std::uint64_t kChpePointerAt = 200;
constexpr std::uint64_t kChpePointerEnd = kChpePointerAt + 8;

std::uint64_t AlignUp(std::uint64_t value, std::uint32_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// Every read of the model goes through here: inside the source, and within kMaxModelBytes.
class Reader {
 public:
  explicit Reader(const ByteSource& source) : source_(source), size_(source.Size()) {}
  std::uint64_t Size() const { return size_; }
  bool Read(std::uint64_t offset, void* out, std::size_t n) {
    if (offset > size_ || n > size_ - offset || n > kMaxModelBytes - spent_) return false;
    spent_ += n;
    return source_.ReadAt(offset, out, n);
  }

 private:
  const ByteSource& source_;
  std::uint64_t size_;
  std::uint64_t spent_ = 0;
};

// A bounded reader of one version resource held in memory.
class VersionResource {
 public:
  VersionResource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  void Read(Model& model) const {
    Block root;
    if (!Open(0, size_, root) || root.key != u"VS_VERSION_INFO") return;
    if (root.valueSize >= 52 && LoadLe32(data_ + root.value) == 0xFEEF04BDu) {
      const unsigned char* fixed = data_ + root.value;
      model.fileVersion = Version(LoadLe32(fixed + 8), LoadLe32(fixed + 12));
      model.productVersion = Version(LoadLe32(fixed + 16), LoadLe32(fixed + 20));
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
            if (entry.key == u"ProductName")
              model.productName = value;
            else if (entry.key == u"CompanyName")
              model.companyName = value;
            else if (entry.key == u"FileDescription")
              model.description = value;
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
    std::size_t children = 0;  // offset of the first child
    std::size_t end = 0;       // end of the block
    std::size_t next = 0;      // where the next sibling starts (4-aligned)
  };

  static std::size_t Align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

  // The block at `at`, which must end by `limit`; false when it does not fit or says nothing.
  bool Open(std::size_t at, std::size_t limit, Block& block) const {
    if (at + 6 > limit || limit > size_) return false;
    const std::size_t length = LoadLe16(data_ + at);
    if (length < 6 || at + length > limit) return false;
    block.end = at + length;
    block.next = Align4(block.end);
    const std::size_t valueLength = LoadLe16(data_ + at + 2);
    block.text = LoadLe16(data_ + at + 4) == 1;
    block.key.clear();
    std::size_t p = at + 6;
    for (; p + 2 <= block.end; p += 2) {
      const char16_t c = static_cast<char16_t>(LoadLe16(data_ + p));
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
      const char16_t c = static_cast<char16_t>(LoadLe16(data_ + p));
      if (c == 0) break;
      text += c;
    }
    return Utf16ToUtf8(text);
  }

  static FourPart Version(std::uint32_t high, std::uint32_t low) {
    return {static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high & 0xFFFF),
            static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low & 0xFFFF)};
  }

  const unsigned char* data_;
  std::size_t size_;
};

// The headers' numbers, from the NT headers' first bytes (zero past what the file holds).
void ReadHeaders(const unsigned char* head, Model& model) {
  const bool plus = model.Plus();
  model.machine = LoadLe16(head + 4);
  model.sectionCount = LoadLe16(head + 6);
  model.optionalHeaderSize = LoadLe16(head + 20);
  model.characteristics = LoadLe16(head + 22);
  const unsigned char* optional = head + kFileHeaderEnd;
  // These are taken where they sit whatever SizeOfOptionalHeader says; only a file that ends
  // before them leaves them zero (and the model cut).
  model.subsystem = LoadLe16(optional + 68);
  model.dllCharacteristics = LoadLe16(optional + 70);
  model.imageBase = plus ? LoadLe64(optional + 24) : LoadLe32(optional + 28);
  if (model.headerBytes < kFileHeaderEnd + 72) model.cut = true;
  // The optional header as declared and as the file holds it.
  const std::uint64_t held = model.headerBytes - kFileHeaderEnd;
  const std::uint64_t declared = model.optionalHeaderSize;
  const std::uint64_t size = std::min(declared, held);
  if (size >= 20) model.entryPoint = LoadLe32(optional + 16);
  if (size >= 40) model.alignments = {LoadLe32(optional + 32), LoadLe32(optional + 36)};
  if (size >= 64) model.sizeOfHeaders = LoadLe32(optional + 60);
  model.checksumOffset = model.ntOffset + kFileHeaderEnd + 64;
  // The data directories, as far as the declared size, the count of directories and the file
  // all hold them: one the header does not declare is absent, one the file cuts off unknown.
  const std::uint64_t countAt = plus ? 108 : 92;
  for (unsigned i = 0; i < model.directories.size(); ++i) {
    DataDirectory& d = model.directories[i];
    const std::uint64_t at = countAt + 4 + 8ull * i;
    if (countAt + 4 > declared) continue;
    if (countAt + 4 > held)
      d.state = DataDirectory::State::CutShort;
    else if (i >= LoadLe32(optional + countAt) || at + 8 > declared)
      continue;
    else if (at + 8 > held)
      d.state = DataDirectory::State::CutShort;
    else
      d = {DataDirectory::State::Present, LoadLe32(optional + at), LoadLe32(optional + at + 4)};
  }
}

void ReadCertificateLayout(const unsigned char* head, Model& model) {
  const std::uint64_t optional = model.ntOffset + kFileHeaderEnd;
  const std::uint64_t countAt = model.Plus() ? 108 : 92;  // from the optional header's start
  CertificateLayout layout;
  layout.checksumOffset = model.checksumOffset;
  layout.directoryOffset = optional + countAt + 4 + 8 * kCertificateDirectory;
  if (model.optionalHeaderSize < countAt + 4 + 8 * (kCertificateDirectory + 1) ||
      layout.directoryOffset + 8 > model.fileSize) {
    layout.directoryOffset = 0;  // no room for the directory: no table either
  } else if (LoadLe32(head + kFileHeaderEnd + countAt) > kCertificateDirectory) {
    const unsigned char* directory = head + (layout.directoryOffset - model.ntOffset);
    layout.tableOffset = LoadLe32(directory);
    layout.tableSize = layout.tableOffset == 0 ? 0 : LoadLe32(directory + 4);
  }
  model.certificates = layout;
}

void ReadSections(Reader& reader, Model& model) {
  const std::uint64_t at = model.ntOffset + kFileHeaderEnd + model.optionalHeaderSize;
  const std::uint64_t declared = model.sectionCount;
  std::uint64_t count = std::min<std::uint64_t>(declared, kMaxSections);
  count = at >= model.fileSize ? 0 : std::min(count, (model.fileSize - at) / kSectionHeaderSize);
  model.sectionTableWhole = count == declared;
  if (count == 0) return;
  std::vector<unsigned char> table(static_cast<std::size_t>(count * kSectionHeaderSize));
  if (!reader.Read(at, table.data(), table.size())) {
    model.sectionTableWhole = false;
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* h = table.data() + kSectionHeaderSize * i;
    model.sections.push_back(
        {LoadLe32(h + 8), LoadLe32(h + 12), LoadLe32(h + 16), LoadLe32(h + 20), LoadLe32(h + 36)});
  }
}

// count bytes at an address, all or nothing.
bool ReadRva(Reader& reader, const Model& model, std::uint32_t rva, void* out, std::size_t count) {
  const std::optional<FilePlace> place = model.Find(rva);
  return place && place->available >= count && reader.Read(place->offset, out, count);
}

// A zero-terminated ASCII name at an address, within kMaxNameLength.
std::optional<std::string> ReadName(Reader& reader, const Model& model, std::uint32_t rva) {
  const std::optional<FilePlace> place = model.Find(rva);
  if (!place) return std::nullopt;
  char buffer[kMaxNameLength];
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(place->available, sizeof buffer));
  if (count == 0 || !reader.Read(place->offset, buffer, count)) return std::nullopt;
  const char* end = static_cast<const char*>(std::memchr(buffer, 0, count));
  if (end == nullptr) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(end - buffer));
}

// Walks a table of fixed-size descriptors, a chunk at a time, until an all-zero one (or one
// whose name field is zero); nameOf gives a descriptor's name address. At most
// kMaxImportNames descriptors are looked at.
template <class NameOf>
void WalkTable(Reader& reader, Model& model, std::uint32_t rva, std::size_t entrySize,
               std::vector<std::string>& names, NameOf nameOf) {
  constexpr std::size_t kChunk = 64;
  std::vector<unsigned char> chunk(kChunk * entrySize);
  std::uint64_t at = rva;
  for (std::size_t seen = 0;;) {
    const std::optional<FilePlace> place =
        at <= 0xFFFFFFFFu ? model.Find(static_cast<std::uint32_t>(at)) : std::nullopt;
    const std::size_t fits = place ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                         place->available / entrySize, kChunk))
                                   : 0;
    if (fits == 0 || !reader.Read(place->offset, chunk.data(), fits * entrySize)) {
      model.cut = true;  // the table runs out of the file (or its section) before it ends
      return;
    }
    for (std::size_t k = 0; k < fits; ++k, ++seen) {
      if (seen >= kMaxImportNames) {
        model.cut = true;
        return;
      }
      const unsigned char* entry = chunk.data() + k * entrySize;
      if (std::all_of(entry, entry + entrySize, [](unsigned char b) { return b == 0; })) return;
      const std::uint32_t nameRva = nameOf(entry);
      if (nameRva == 0) return;
      if (std::optional<std::string> name = ReadName(reader, model, nameRva))
        names.push_back(std::move(*name));
      else
        model.cut = true;
    }
    at += fits * entrySize;
  }
}

// Where a resource's data lies: the given type (an id, never a name), its first name, and the
// language a program that loads it without a language of its own would mostly get: neutral,
// else US English, else any English, else the first. Nothing when the tree does not hold one.
struct ResourceData {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};
std::optional<ResourceData> FindResource(Reader& reader, Model& model, std::uint32_t type) {
  const DataDirectory& resources = model.directories[kResourceDirectory];
  if (!resources.Used()) return std::nullopt;
  const std::uint32_t root = resources.rva;
  std::uint32_t at = 0;  // offset of the directory being read, from the resource root
  for (int level = 0; level < 3; ++level) {
    unsigned char dir[16];
    if (!ReadRva(reader, model, root + at, dir, sizeof dir)) return std::nullopt;
    const std::size_t entries =
        std::min<std::size_t>(LoadLe16(dir + 12) + std::size_t{LoadLe16(dir + 14)}, 512);
    std::vector<unsigned char> list(entries * 8);
    if (entries == 0 || !ReadRva(reader, model, root + at + 16, list.data(), list.size()))
      return std::nullopt;
    std::optional<std::uint32_t> next;
    int best = 4;
    for (std::size_t k = 0; k < entries; ++k) {
      const unsigned char* entry = list.data() + 8 * k;
      const std::uint32_t id = LoadLe32(entry);
      if (level == 0 && id != type) continue;
      const int rank = level < 2 ? 0 : id == 0 ? 0 : id == 0x409 ? 1 : (id & 0x3FF) == 0x09 ? 2 : 3;
      if (rank < best) {
        best = rank;
        next = LoadLe32(entry + 4);
      }
      if (rank == 0) break;
    }
    if (!next || ((*next & 0x80000000u) != 0) != (level < 2)) return std::nullopt;
    at = *next & 0x7FFFFFFFu;
  }
  unsigned char leaf[16];  // IMAGE_RESOURCE_DATA_ENTRY: the data's address and size
  if (!ReadRva(reader, model, root + at, leaf, sizeof leaf)) {
    model.cut = true;
    return std::nullopt;
  }
  return ResourceData{LoadLe32(leaf), LoadLe32(leaf + 4)};
}

// A resource's bytes, when it is at most cap bytes long and lies in the file.
std::optional<std::vector<unsigned char>> ReadResource(Reader& reader, Model& model,
                                                       std::uint32_t type, std::uint32_t cap) {
  const std::optional<ResourceData> found = FindResource(reader, model, type);
  if (!found) return std::nullopt;
  std::vector<unsigned char> data(std::min(found->size, cap));
  if (found->size > cap || !ReadRva(reader, model, found->rva, data.data(), data.size())) {
    model.cut = true;
    return std::nullopt;
  }
  return data;
}

// The version resource (RT_VERSION).
void ReadVersion(Reader& reader, Model& model) {
  if (const auto data = ReadResource(reader, model, 16, kMaxVersionResource))
    VersionResource(data->data(), data->size()).Read(model);
}

// The application manifest (RT_MANIFEST; its first name: 1 for a program, 2 for a DLL).
void ReadManifest(Reader& reader, Model& model) {
  if (const auto data = ReadResource(reader, model, 24, kMaxManifest)) {
    model.dependentAssemblies = DependentAssemblies(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  }
}

}  // namespace

std::optional<FilePlace> MapThroughSection(const SectionHeader& s, std::uint32_t rva,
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

std::optional<FilePlace> Model::Find(std::uint32_t rva) const {
  const auto bounded = [this](FilePlace place) -> std::optional<FilePlace> {
    if (place.offset >= fileSize) return std::nullopt;
    place.available = std::min(place.available, fileSize - place.offset);
    return place;
  };
  for (const SectionHeader& s : sections)
    if (const std::optional<FilePlace> place = MapThroughSection(s, rva, alignments))
      return bounded(*place);
  // An address below the end of the headers that no section holds is its own offset.
  if (rva < sizeOfHeaders) return bounded({rva, sizeOfHeaders - rva});
  return std::nullopt;
}

std::vector<std::string> DependentAssemblies(std::string_view manifest) {
  std::string narrow;
  if (manifest.size() >= 2 && static_cast<unsigned char>(manifest[0]) == 0xFF &&
      static_cast<unsigned char>(manifest[1]) == 0xFE) {
    // UTF-16LE: the markup and the names that matter are ASCII; anything else becomes '?'.
    for (std::size_t k = 2; k + 1 < manifest.size(); k += 2)
      narrow += manifest[k + 1] == 0 && static_cast<unsigned char>(manifest[k]) < 0x80 ? manifest[k]
                                                                                       : '?';
    manifest = narrow;
  }
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::vector<std::string> names;
  bool inside = false;  // within a <dependentAssembly> element
  std::size_t at = 0;
  while (names.size() < kMaxAssemblies) {
    const std::size_t open = manifest.find('<', at);
    if (open == std::string_view::npos) break;
    if (manifest.compare(open, 4, "<!--") == 0) {
      const std::size_t end = manifest.find("-->", open + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    const std::size_t close = manifest.find('>', open);
    if (close == std::string_view::npos) break;
    std::string_view tag = manifest.substr(open + 1, close - open - 1);
    at = close + 1;
    const bool closing = !tag.empty() && tag.front() == '/';
    if (closing) tag.remove_prefix(1);
    const bool empty = !tag.empty() && tag.back() == '/';
    std::size_t k = 0;
    while (k < tag.size() && !isSpace(tag[k]) && tag[k] != '/') ++k;
    std::string_view local = tag.substr(0, k);
    if (const std::size_t colon = local.rfind(':'); colon != std::string_view::npos)
      local.remove_prefix(colon + 1);
    if (local == "dependentAssembly") {
      inside = !closing && !empty;
      continue;
    }
    if (!inside || closing || local != "assemblyIdentity") continue;
    // The attributes: name = "value" or 'value', any blanks around the '='.
    while (k < tag.size()) {
      while (k < tag.size() && (isSpace(tag[k]) || tag[k] == '/')) ++k;
      const std::size_t nameStart = k;
      while (k < tag.size() && !isSpace(tag[k]) && tag[k] != '=') ++k;
      const std::string_view attribute = tag.substr(nameStart, k - nameStart);
      while (k < tag.size() && isSpace(tag[k])) ++k;
      if (k >= tag.size() || tag[k] != '=') break;
      ++k;
      while (k < tag.size() && isSpace(tag[k])) ++k;
      if (k >= tag.size() || (tag[k] != '"' && tag[k] != '\'')) break;
      const char quote = tag[k++];
      const std::size_t end = tag.find(quote, k);
      if (end == std::string_view::npos) break;
      if (attribute == "name") {
        names.emplace_back(tag.substr(k, end - k));
        break;
      }
      k = end + 1;
    }
  }
  return names;
}

Model ReadModel(const ByteSource& source, Parts parts) {
  if ((parts & ~kHeaders) != 0) parts |= kHeaders;
  if ((parts & (kClr | kLoadConfig | kImports | kDelayImports | kVersion | kManifest)) != 0)
    parts |= kSections;
  Reader reader(source);
  Model model;
  model.fileSize = reader.Size();
  // The DOS header, e_lfanew leaving room for the signature, the file header and the magic.
  if (model.fileSize < kDosHeaderSize) return model;
  unsigned char dos[kDosHeaderSize];
  if (!reader.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return model;
  const auto lfanew = static_cast<std::int32_t>(LoadLe32(dos + 60));
  if (lfanew < 0) return model;
  const auto nt = static_cast<std::uint64_t>(lfanew);
  if (nt + kNtProbeSize > model.fileSize) return model;
  // The kind alone reads no more than it needs; anything else takes the headers in the same read.
  unsigned char head[kNtHeadersSize] = {};
  const std::uint64_t headerBytes =
      parts == kKindOnly ? kNtProbeSize : std::min(kNtHeadersSize, model.fileSize - nt);
  if (!reader.Read(nt, head, static_cast<std::size_t>(headerBytes))) return model;
  if (LoadLe32(head) != kPeSignature) return model;
  const std::uint16_t magic = LoadLe16(head + kFileHeaderEnd);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus)
    return model;  // ROM images (0x0107) and the rest
  model.kind = magic == kMagicPe32Plus ? ik64Bit : ik32Bit;
  model.ntOffset = nt;
  model.parts = parts;
  if (parts == kKindOnly) return model;

  model.headerBytes = static_cast<std::uint32_t>(headerBytes);
  ReadHeaders(head, model);
  if ((parts & kCertificates) != 0) ReadCertificateLayout(head, model);
  if ((parts & kSections) != 0) ReadSections(reader, model);

  if ((parts & kClr) != 0 && model.directories[kClrDirectory].Used()) {
    unsigned char header[kClrHeaderPrefix];
    if (ReadRva(reader, model, model.directories[kClrDirectory].rva, header, sizeof header))
      model.clrFlags = LoadLe32(header + 16);
  }
  if ((parts & kLoadConfig) != 0 && model.Plus() &&
      (model.machine == kMachineX64 || model.machine == kMachineArm64) &&
      model.directories[kLoadConfigDirectory].Used()) {
    unsigned char config[kChpePointerEnd];
    // The structure's own Size says which fields it has; older ones end before the pointer.
    if (ReadRva(reader, model, model.directories[kLoadConfigDirectory].rva, config,
                sizeof config) &&
        LoadLe32(config) >= kChpePointerEnd && LoadLe64(config + kChpePointerAt) != 0)
      model.hybridMetadata = true;
  }
  if ((parts & kImports) != 0 && model.directories[kImportDirectory].Used())
    WalkTable(reader, model, model.directories[kImportDirectory].rva, 20, model.imports,
              [](const unsigned char* e) { return LoadLe32(e + 12); });
  if ((parts & kDelayImports) != 0 && model.directories[kDelayImportDirectory].Used())
    WalkTable(reader, model, model.directories[kDelayImportDirectory].rva, 32, model.delayImports,
              [&model](const unsigned char* e) -> std::uint32_t {
                const std::uint32_t name = LoadLe32(e + 4);
                if ((LoadLe32(e) & 1u) != 0 || name == 0)
                  return name;  // an address relative to the image
                // The old form holds a virtual address.
                return name >= model.imageBase && name - model.imageBase <= 0xFFFFFFFFu
                           ? static_cast<std::uint32_t>(name - model.imageBase)
                           : 0;
              });
  if ((parts & kVersion) != 0) ReadVersion(reader, model);
  if ((parts & kManifest) != 0) ReadManifest(reader, model);
  return model;
}

}  // namespace quillon::pe
