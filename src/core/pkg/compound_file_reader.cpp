// Our own compound file reader (compound_file_reader.h). The header gives the sector size and
// the first sectors of the DIFAT (which lists the FAT's sectors), the directory and the mini
// FAT; the FAT chains sectors into streams, the mini FAT chains 64-byte mini sectors inside the
// mini stream (the root entry's stream) for streams under the cutoff. Every sector number is
// checked against the file before it is read, and every chain is walked with a stamp per
// sector, so a chain that comes back to a sector is an error at its first repeat and no walk is
// longer than the file has sectors. What is kept (FAT, mini FAT, directory) is at most as large
// as the file.
#include "pkg/compound_file_reader.h"

#include <algorithm>
#include <cstring>

namespace quillon::pkg {

namespace {

using pe::LoadLe16;
using pe::LoadLe32;
using pe::LoadLe64;

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kHeaderDifat = 109;
constexpr std::size_t kEntrySize = 128;
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint8_t kTypeStorage = 1;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;

// One directory entry as stored.
struct RawEntry {
  std::u16string name;
  std::uint8_t type = 0;
  std::uint32_t left = kNoStream;
  std::uint32_t right = kNoStream;
  std::uint32_t child = kNoStream;
  std::array<unsigned char, 16> clsid{};
  std::uint32_t stateBits = 0;
  std::array<unsigned char, 8> created{};
  std::array<unsigned char, 8> modified{};
  std::uint32_t start = kEndOfChain;
  std::uint64_t size = 0;
};

class CompoundFileReader final : public CompoundFile {
 public:
  explicit CompoundFileReader(const pe::ByteSource& source) : source_(source) {}

  bool Open(std::u16string& error) {
    unsigned char header[kHeaderSize];
    if (source_.Size() < kHeaderSize || !source_.ReadAt(0, header, sizeof header) ||
        std::memcmp(header, kSignature, sizeof kSignature) != 0)
      return Fail(error, u"not a compound file");
    const std::uint16_t major = LoadLe16(header + 26);
    const std::uint16_t shift = LoadLe16(header + 30);
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)) || LoadLe16(header + 32) != 6)
      return Fail(error, u"an unknown compound file version");
    version_ = major;
    sectorSize_ = std::size_t{1} << shift;
    // Sectors start after the header's own sector; a last one cut short reads as zeros.
    sectors_ = (source_.Size() - 1) / sectorSize_;
    const std::uint32_t fatSectors = LoadLe32(header + 44);
    const std::uint32_t directoryStart = LoadLe32(header + 48);
    cutoff_ = LoadLe32(header + 56);
    const std::uint32_t miniFatStart = LoadLe32(header + 60);
    std::uint32_t difatNext = LoadLe32(header + 68);
    if (fatSectors > sectors_) return Fail(error, u"a FAT larger than the file");

    // The FAT's sectors: the header's 109, then chained DIFAT sectors, each ending in the
    // number of the next.
    std::vector<std::uint32_t> fatList;
    fatList.reserve(fatSectors);
    for (std::size_t i = 0; i < kHeaderDifat && fatList.size() < fatSectors; ++i)
      fatList.push_back(LoadLe32(header + 76 + 4 * i));
    const std::size_t perDifat = sectorSize_ / 4 - 1;
    std::vector<unsigned char> sector(sectorSize_);
    NewWalk();
    while (fatList.size() < fatSectors) {
      if (!Step(difatNext, error) || !ReadSector(difatNext, sector.data(), error)) return false;
      for (std::size_t i = 0; i < perDifat && fatList.size() < fatSectors; ++i)
        fatList.push_back(LoadLe32(sector.data() + 4 * i));
      difatNext = LoadLe32(sector.data() + 4 * perDifat);
    }
    fat_.resize(fatList.size() * (sectorSize_ / 4));
    for (std::size_t i = 0; i < fatList.size(); ++i) {
      if (!ReadSector(fatList[i], sector.data(), error)) return false;
      for (std::size_t k = 0; k < sectorSize_ / 4; ++k)
        fat_[i * (sectorSize_ / 4) + k] = LoadLe32(sector.data() + 4 * k);
    }

    // The directory, whole; then the mini FAT and the mini stream's sectors.
    std::vector<std::uint32_t> chain;
    if (!Chain(fat_, directoryStart, chain, error)) return false;
    std::vector<unsigned char> directory(chain.size() * sectorSize_);
    for (std::size_t i = 0; i < chain.size(); ++i)
      if (!ReadSector(chain[i], directory.data() + i * sectorSize_, error)) return false;
    std::vector<RawEntry> raw(directory.size() / kEntrySize);
    for (std::size_t i = 0; i < raw.size(); ++i)
      raw[i] = ParseEntry(directory.data() + i * kEntrySize);
    if (raw.empty() || raw[0].type != kTypeRoot) return Fail(error, u"no root entry");
    if (!Chain(fat_, miniFatStart, chain, error)) return false;
    miniFat_.resize(chain.size() * (sectorSize_ / 4));
    for (std::size_t i = 0; i < chain.size(); ++i) {
      if (!ReadSector(chain[i], sector.data(), error)) return false;
      for (std::size_t k = 0; k < sectorSize_ / 4; ++k)
        miniFat_[i * (sectorSize_ / 4) + k] = LoadLe32(sector.data() + 4 * k);
    }
    if (!Chain(fat_, raw[0].start, miniStream_, error)) return false;
    return Tree(raw, error);
  }

  const std::vector<CompoundEntry>& Entries() const override { return entries_; }
  bool HasEntryMetadata() const override { return true; }

  bool ReadStream(std::size_t index, std::vector<unsigned char>& out, std::uint64_t limit,
                  std::u16string& error) const override {
    out.clear();
    if (index >= entries_.size() || entries_[index].storage) return Fail(error, u"not a stream");
    const std::uint64_t size = entries_[index].size;
    if (size > limit) return Fail(error, u"larger than it may be read");
    const bool mini = size < cutoff_;
    const std::size_t unit = mini ? kMiniSectorSize : sectorSize_;
    const std::vector<std::uint32_t>& table = mini ? miniFat_ : fat_;
    // A size that needs more sectors than the file (or the mini stream) has lies.
    const std::uint64_t units = size / unit + (size % unit != 0 ? 1 : 0);
    const std::uint64_t available =
        mini ? miniStream_.size() * (sectorSize_ / kMiniSectorSize) : sectors_;
    if (units > available) return Fail(error, u"a stream larger than the file");
    out.resize(static_cast<std::size_t>(size));
    const auto failed = [&] {
      out.clear();
      return false;
    };
    NewWalk();
    std::uint32_t at = starts_[index];
    for (std::size_t i = 0; i < units; ++i) {
      if (at == kEndOfChain || at == kFreeSector) {
        error = u"a stream shorter than its size";
        return failed();
      }
      if (!Step(at, error, table.size())) return failed();
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(unit, size - i * unit));
      const bool read = mini ? ReadMini(at, out.data() + i * unit, n, error)
                             : ReadSectorPart(at, out.data() + i * unit, n, error);
      if (!read) return failed();
      at = table[at];
    }
    return true;
  }

  // A stream in sectors of its own is read in place, through its chain; one in the mini
  // stream (under 4096 bytes) is read whole, as the default does.
  std::unique_ptr<pe::ByteSource> StreamSource(std::size_t index, std::uint64_t limit,
                                               std::u16string& error) const override {
    if (index >= entries_.size() || entries_[index].storage) {
      error = u"not a stream";
      return nullptr;
    }
    const std::uint64_t size = entries_[index].size;
    if (size < cutoff_) return CompoundFile::StreamSource(index, limit, error);
    if (size > limit) {
      error = u"larger than it may be read";
      return nullptr;
    }
    const std::uint64_t units = size / sectorSize_ + (size % sectorSize_ != 0 ? 1 : 0);
    if (units > sectors_) {
      error = u"a stream larger than the file";
      return nullptr;
    }
    std::vector<std::uint32_t> chain;
    chain.reserve(static_cast<std::size_t>(units));
    NewWalk();
    std::uint32_t at = starts_[index];
    for (std::uint64_t i = 0; i < units; ++i) {
      if (at == kEndOfChain || at == kFreeSector) {
        error = u"a stream shorter than its size";
        return nullptr;
      }
      if (!Step(at, error, fat_.size())) return nullptr;
      if (at >= sectors_) {
        error = u"a sector chain that leaves the file";
        return nullptr;
      }
      chain.push_back(at);
      at = fat_[at];
    }
    return std::make_unique<ChainSource>(*this, std::move(chain), size);
  }

 private:
  static constexpr std::size_t kMiniSectorSize = 64;

  // A stream's bytes read where they lie, sector by sector along its chain (checked when made).
  class ChainSource final : public pe::ByteSource {
   public:
    ChainSource(const CompoundFileReader& file, std::vector<std::uint32_t> chain,
                std::uint64_t size)
        : file_(file), chain_(std::move(chain)), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
      if (offset > size_ || n > size_ - offset) return false;
      auto* to = static_cast<unsigned char*>(out);
      const std::size_t sectorSize = file_.sectorSize_;
      std::u16string error;
      while (n > 0) {
        const auto sector = static_cast<std::size_t>(offset / sectorSize);
        const auto within = static_cast<std::size_t>(offset % sectorSize);
        const std::size_t piece = std::min(n, sectorSize - within);
        if (!file_.ReadSectorRange(chain_[sector], within, to, piece, error)) return false;
        to += piece;
        offset += piece;
        n -= piece;
      }
      return true;
    }

   private:
    const CompoundFileReader& file_;
    std::vector<std::uint32_t> chain_;
    std::uint64_t size_;
  };

  static bool Fail(std::u16string& error, const char16_t* why) {
    error = why;
    return false;
  }

  RawEntry ParseEntry(const unsigned char* p) const {
    RawEntry e;
    const std::size_t nameBytes = std::min<std::size_t>(LoadLe16(p + 64), 64);
    for (std::size_t i = 0; i + 1 < nameBytes; i += 2) {
      const char16_t c = LoadLe16(p + i);
      if (c == 0) break;
      e.name.push_back(c);
    }
    e.type = p[66];
    e.left = LoadLe32(p + 68);
    e.right = LoadLe32(p + 72);
    e.child = LoadLe32(p + 76);
    std::memcpy(e.clsid.data(), p + 80, 16);
    e.stateBits = LoadLe32(p + 96);
    std::memcpy(e.created.data(), p + 100, 8);
    std::memcpy(e.modified.data(), p + 108, 8);
    e.start = LoadLe32(p + 116);
    // Version 3 files keep only 32 bits of a size; the rest may be anything.
    e.size = version_ == 3 ? LoadLe32(p + 120) : LoadLe64(p + 120);
    return e;
  }

  // Every entry reachable from the root, root first, each storage's children in the order of
  // its tree; an entry reached twice (a cycle, or two parents) is an error.
  bool Tree(const std::vector<RawEntry>& raw, std::u16string& error) {
    std::vector<bool> seen(raw.size());
    std::vector<std::size_t> indexOf(raw.size());
    seen[0] = true;
    entries_.push_back(Public(raw[0]));
    starts_.push_back(raw[0].start);
    std::vector<std::size_t> storages = {0};  // raw indexes whose children are still to list
    while (!storages.empty()) {
      const std::size_t parentRaw = storages.back();
      storages.pop_back();
      const std::size_t parent = parentRaw == 0 ? 0 : indexOf[parentRaw];
      // In-order walk of the siblings' tree, with a stack of its own.
      std::vector<std::uint32_t> stack;
      std::uint32_t at = raw[parentRaw].child;
      while (at != kNoStream || !stack.empty()) {
        while (at != kNoStream) {
          if (at >= raw.size()) return Fail(error, u"a directory entry that is not there");
          if (seen[at]) return Fail(error, u"a directory tree that loops or names an entry twice");
          seen[at] = true;
          stack.push_back(at);
          at = raw[at].left;
        }
        const std::uint32_t node = stack.back();
        stack.pop_back();
        const RawEntry& e = raw[node];
        if (e.type != kTypeStorage && e.type != kTypeStream)
          return Fail(error, u"a damaged directory entry");
        indexOf[node] = entries_.size();
        entries_[parent].children.push_back(entries_.size());
        entries_.push_back(Public(e));
        starts_.push_back(e.start);
        if (e.type == kTypeStorage) storages.push_back(node);
        at = e.right;
      }
    }
    return true;
  }

  static CompoundEntry Public(const RawEntry& e) {
    CompoundEntry entry;
    entry.name = e.name;
    entry.storage = e.type != kTypeStream;
    entry.size = entry.storage ? 0 : e.size;
    entry.clsid = e.clsid;
    entry.stateBits = e.stateBits;
    entry.created = e.created;
    entry.modified = e.modified;
    return entry;
  }

  // A whole chain of table from start, to its end.
  bool Chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
             std::vector<std::uint32_t>& chain, std::u16string& error) const {
    chain.clear();
    NewWalk();
    for (std::uint32_t at = start; at != kEndOfChain && at != kFreeSector; at = table[at]) {
      if (!Step(at, error, table.size())) return false;
      chain.push_back(at);
    }
    return true;
  }

  // One step of a walk onto sector at: inside the file and the table, and not seen before in
  // this walk.
  bool Step(std::uint32_t at, std::u16string& error, std::size_t tableSize = SIZE_MAX) const {
    if (at > kMaxRegularSector || at >= tableSize)
      return Fail(error, u"a sector chain that leaves the file");
    if (stamps_.size() <= at) {
      if (at >= std::max<std::uint64_t>(sectors_, miniFat_.size()))
        return Fail(error, u"a sector chain that leaves the file");
      stamps_.resize(static_cast<std::size_t>(std::max<std::uint64_t>(sectors_, miniFat_.size())));
    }
    if (stamps_[at] == walk_) return Fail(error, u"a sector chain that loops");
    stamps_[at] = walk_;
    return true;
  }
  void NewWalk() const {
    if (++walk_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), 0);
      walk_ = 1;
    }
  }

  bool ReadSector(std::uint32_t at, unsigned char* out, std::u16string& error) const {
    return ReadSectorPart(at, out, sectorSize_, error);
  }
  // The first n bytes of sector at; what lies beyond the file's end reads as zeros.
  bool ReadSectorPart(std::uint32_t at, unsigned char* out, std::size_t n,
                      std::u16string& error) const {
    return ReadSectorRange(at, 0, out, n, error);
  }
  // n bytes from within of sector at, the same way.
  bool ReadSectorRange(std::uint32_t at, std::size_t within, unsigned char* out, std::size_t n,
                       std::u16string& error) const {
    if (at >= sectors_) return Fail(error, u"a sector chain that leaves the file");
    const std::uint64_t offset = (std::uint64_t{at} + 1) * sectorSize_ + within;
    const std::uint64_t there =
        offset < source_.Size() ? std::min<std::uint64_t>(n, source_.Size() - offset) : 0;
    if (there != 0 && !source_.ReadAt(offset, out, static_cast<std::size_t>(there)))
      return Fail(error, u"a read failed");
    std::fill(out + there, out + n, 0);
    return true;
  }
  // The first n bytes of mini sector at, found through the mini stream's sectors.
  bool ReadMini(std::uint32_t at, unsigned char* out, std::size_t n, std::u16string& error) const {
    const std::uint64_t offset = std::uint64_t{at} * kMiniSectorSize;
    const std::uint64_t sector = offset / sectorSize_;
    if (sector >= miniStream_.size()) return Fail(error, u"a mini sector beyond the mini stream");
    unsigned char buffer[kMiniSectorSize];
    // A mini sector never straddles two sectors: sizes are multiples of 64.
    const std::uint64_t within = offset % sectorSize_;
    const std::uint64_t fileOffset =
        (std::uint64_t{miniStream_[static_cast<std::size_t>(sector)]} + 1) * sectorSize_ + within;
    const std::uint64_t there =
        fileOffset < source_.Size() ? std::min<std::uint64_t>(n, source_.Size() - fileOffset) : 0;
    if (there != 0 && !source_.ReadAt(fileOffset, buffer, static_cast<std::size_t>(there)))
      return Fail(error, u"a read failed");
    std::fill(buffer + there, buffer + n, 0);
    std::memcpy(out, buffer, n);
    return true;
  }

  const pe::ByteSource& source_;
  std::uint16_t version_ = 3;
  std::size_t sectorSize_ = 512;
  std::uint64_t sectors_ = 0;  // whole or cut short, after the header's
  std::uint32_t cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> miniFat_;
  std::vector<std::uint32_t> miniStream_;  // its sectors, in order
  std::vector<CompoundEntry> entries_;
  std::vector<std::uint32_t> starts_;  // each entry's first (mini) sector
  // A walk's stamp per sector: a chain meeting its own stamp loops. The file is used by one
  // thread, so its const reads may keep them.
  mutable std::vector<std::uint32_t> stamps_;
  mutable std::uint32_t walk_ = 0;
};

}  // namespace

std::unique_ptr<CompoundFile> OpenOwnCompoundFile(const pe::ByteSource& source,
                                                  std::u16string& error) {
  auto file = std::make_unique<CompoundFileReader>(source);
  if (!file->Open(error)) return nullptr;
  return file;
}

}  // namespace quillon::pkg
