// Where cabinets and compound files keep their signature and what its digest covers
// (package_signature.h). Platform-neutral; stateless.
#include "verify/package_signature.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "pkg/container.h"

namespace quillon::detail {

namespace {

constexpr std::uint16_t kReservePresent = 0x0004;
constexpr std::uint16_t kPreviousCabinet = 0x0001;
constexpr std::uint16_t kNextCabinet = 0x0002;
constexpr std::size_t kCabinetHeader = 36;        // up to the optional fields
// 36 bytes of fixed header, 4 for the three reserve sizes and 20 of reserve make 60.
constexpr std::size_t kSignedCabinetHeader = 60;  // with the 20-byte reserve
constexpr std::uint32_t kSignatureReserveMark = 0x00100000;
// Bounds the recursion in Walk::Storage, whose depth the file's own directory decides.
constexpr std::size_t kMaxStorageDepth = 64;
// A stream that MSI counts as none: its size is one of the sector chain's end marks.
constexpr std::uint64_t kNoStreamSize = 0xFFFFFFFA;

// The name's bytes as the directory stores them, UTF-16LE with the terminating zero.
std::string StoredName(const std::u16string& name) {
  // "A" gives the four bytes 41 00 00 00.
  std::string bytes;
  bytes.reserve(2 * name.size() + 2);
  for (const char16_t c : name) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  bytes.append(2, '\0');
  return bytes;
}

// The digest's order of a storage's entries: their stored names' bytes compared as far as the
// shorter goes; where those agree, the longer first.
bool DigestOrder(const std::string& a, const std::string& b) {
  // memcmp sees the low byte of each character first, so U+0100 (00 01) sorts before "A" (41 00),
  // unlike an order by code unit. "A" comes before "AB" because its terminating zero meets the 42.
  // The length decides only when a name itself holds a zero character.
  const std::size_t common = std::min(a.size(), b.size());
  const int diff = std::memcmp(a.data(), b.data(), common);
  return diff != 0 ? diff < 0 : a.size() > b.size();
}

// Two literals, because in one the hex escape would take the D as a further digit.
const std::u16string kDigitalSignature =
    u"\x05"
    u"DigitalSignature";
const std::u16string kMsiDigitalSignatureEx =
    u"\x05"
    u"MsiDigitalSignatureEx";

// Fills the digest plan by walking the storages depth first. It holds references only, so entries,
// out and why must outlive it. When Storage returns false, out is left half filled and must be
// dropped, as FindCompoundSignature does.
struct Walk {
  const std::vector<pkg::CompoundEntry>& entries;
  std::vector<bool> seen;
  CompoundSignature& out;
  std::string& why;

  // A storage goes into metadata before its entries and into steps after them. For a root with
  // stream A and storage B holding stream C, all of them non-empty, metadata is root, A, B, C, and
  // steps are A, C, B's CLSID, the root's CLSID.
  bool Storage(std::size_t index, std::size_t depth) {
    if (depth > kMaxStorageDepth) {
      why = "storages nested too deep";
      return false;
    }
    out.metadata.push_back(index);
    std::vector<std::pair<std::string, std::size_t>> children;
    for (const std::size_t child : entries[index].children) {
      // The range test comes first because seen[child] is read by the same index. Refusing the
      // root and entries already seen is what ends the walk on a directory with a cycle.
      if (child >= entries.size() || child == 0 || seen[child]) {
        why = child >= entries.size() ? "a storage names an entry outside the directory"
                                      : "an entry is reached twice";
        return false;
      }
      seen[child] = true;
      // Only the root's entries are left out; an entry of the same name deeper down is covered
      // like the rest. It is marked as seen before this, so a second mention still fails.
      if (depth == 0 && (entries[child].name == kDigitalSignature ||
                         entries[child].name == kMsiDigitalSignatureEx))
        continue;
      children.emplace_back(StoredName(entries[child].name), child);
    }
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return DigestOrder(a.first, b.first); });
    for (const auto& [name, child] : children) {
      const pkg::CompoundEntry& entry = entries[child];
      if (entry.storage) {
        if (!Storage(child, depth + 1)) return false;
        continue;
      }
      out.metadata.push_back(child);
      // A stream without bytes to digest stays in metadata, since the pre-hash counts it, but gets
      // no step.
      if (entry.size != 0 && entry.size < kNoStreamSize) {
        out.steps.push_back({child, false});
        out.bytes += entry.size;
      }
    }
    out.steps.push_back({index, true});
    return true;
  }
};

// The bytes whose digest is MsiDigitalSignatureEx's pre-hash (package_signature.h).
std::vector<unsigned char> CompoundMetadata(const pkg::CompoundFile& file,
                                            const CompoundSignature& found) {
  const std::vector<pkg::CompoundEntry>& entries = file.Entries();
  std::vector<unsigned char> out;
  const auto le32 = [&out](std::uint64_t v) {
    // Keeps the low 32 bits: a size of 0x100000005 is written as 05 00 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  const auto bytes = [&out](const auto& array) {
    out.insert(out.end(), array.begin(), array.end());
  };
  for (const std::size_t index : found.metadata) {
    const pkg::CompoundEntry& entry = entries[index];
    // The root, entry 0, gives neither name nor times, only its CLSID and state bits.
    if (index != 0) {
      const std::string name = StoredName(entry.name);
      // The last two bytes are StoredName's terminating zero, which the order needs but the
      // pre-hash leaves out.
      out.insert(out.end(), name.begin(), name.end() - 2);
    }
    if (entry.storage)
      bytes(entry.clsid);
    else
      le32(entry.size);
    le32(entry.stateBits);
    if (index != 0) {
      bytes(entry.created);
      bytes(entry.modified);
    }
  }
  return out;
}

}  // namespace

std::optional<CabinetSignature> FindCabinetSignature(const pe::ByteSource& source,
                                                     std::string& why) {
  const std::uint64_t size = source.Size();
  unsigned char h[kSignedCabinetHeader];
  // Only the fixed header is read at first, as a cabinet without a reserve may be shorter than 60
  // bytes.
  if (size < kCabinetHeader || !source.ReadAt(0, h, kCabinetHeader) ||
      std::memcmp(h, "MSCF\0\0\0\0", 8) != 0)
    return std::nullopt;
  const std::uint16_t flags = pe::LoadLe16(h + 30);
  if ((flags & kReservePresent) == 0 || size < kSignedCabinetHeader ||
      !source.ReadAt(kCabinetHeader, h + kCabinetHeader, kSignedCabinetHeader - kCabinetHeader))
    return std::nullopt;
  // cbCFHeader 20 with no reserve per folder or data block, and the reserve marked as a
  // signature's: any other reserve belongs to something else.
  if (pe::LoadLe32(h + 36) != 20 || pe::LoadLe32(h + 40) != kSignatureReserveMark)
    return std::nullopt;
  CabinetSignature found;
  found.offset = pe::LoadLe32(h + 44);
  found.size = pe::LoadLe32(h + 48);
  // A reserve with both fields zero has room for a signature but holds none, so why stays unset.
  if (found.offset == 0 && found.size == 0) return std::nullopt;
  // The offset is compared with the file's size before the subtraction, which would otherwise
  // wrap.
  if (found.offset < kSignedCabinetHeader || found.size == 0 || found.offset > size ||
      found.size != size - found.offset) {
    why = "the cabinet's signature lies outside it, or does not end it";
    return std::nullopt;
  }
  // The optional names and the folder entries come before the first file entry, as
  // coffFiles says: a header that disagrees is not what was signed.
  std::uint64_t at = kSignedCabinetHeader;
  // Each flag brings two zero-terminated strings, a cabinet's name and a disk's.
  const int names = ((flags & kPreviousCabinet) ? 2 : 0) + ((flags & kNextCabinet) ? 2 : 0);
  for (int i = 0; i < names; ++i) {
    // c starts as non-zero so that the first byte is read; the step after the zero byte leaves at
    // just past the string. The search stops where the signature starts.
    for (unsigned char c = 1; c != 0 && at < found.offset; ++at)
      if (!source.ReadAt(at, &c, 1)) {
        why = "the cabinet cannot be read";
        return std::nullopt;
      }
  }
  // A folder entry takes 8 bytes here: with no names and one folder the files must start at 60 + 8
  // = 68.
  at += std::uint64_t{8} * pe::LoadLe16(h + 26);
  if (at != pe::LoadLe32(h + 16)) {
    why = "the cabinet's header does not say where its files start";
    return std::nullopt;
  }
  // Left out are bytes 4 to 7 and 34 to 55. The signature's offset and size, at 44 and 48, are
  // among them.
  found.digestRanges = {{0, 4}, {8, 34}, {56, found.offset}};
  return found;
}

std::optional<CompoundSignature> FindCompoundSignature(const pkg::CompoundFile& file,
                                                       std::string& why) {
  const std::vector<pkg::CompoundEntry>& entries = file.Entries();
  if (entries.empty() || !entries[0].storage) return std::nullopt;
  CompoundSignature found;
  bool signedFile = false;
  for (const std::size_t child : entries[0].children) {
    // An index outside the directory is passed over here; in a signed file the walk then reports
    // it through why.
    if (child >= entries.size() || entries[child].storage) continue;
    if (entries[child].name == kDigitalSignature) {
      found.signature = child;
      signedFile = true;
    } else if (entries[child].name == kMsiDigitalSignatureEx) {
      found.extended = child;
    }
  }
  // Decided before the walk, so a damaged directory in an unsigned file sets no reason.
  if (!signedFile) return std::nullopt;
  Walk walk{entries, std::vector<bool>(entries.size(), false), found, why};
  walk.seen[0] = true;
  if (!walk.Storage(0, 0)) return std::nullopt;
  return found;
}

CompoundCoverage CompoundCoverageOf(const pkg::CompoundFile& file, const CompoundSignature& found) {
  CompoundCoverage coverage;
  // The missing metadata is tested first and is the reason given when the streams are too large as
  // well.
  if (found.extended && !file.HasEntryMetadata())
    coverage.unchecked =
        "MsiDigitalSignatureEx (a digest of the entries' times and state) is not checked: "
        "this reader does not give them";
  else if (found.bytes > kMaxDigestedBytes)
    coverage.unchecked = "the streams are too large to digest (more than 4 GiB)";
  if (found.extended && file.HasEntryMetadata()) {
    coverage.prehashed = CompoundMetadata(file, found);
    coverage.prehashSize = file.Entries()[*found.extended].size;
  }
  return coverage;
}

bool FeedCompoundContent(const pkg::CompoundFile& file, const CompoundSignature& found,
                         const DigestSink& sink, const std::atomic<bool>* stop) {
  std::u16string error;
  for (const CompoundSignature::Step& step : found.steps) {
    const pkg::CompoundEntry& entry = file.Entries()[step.entry];
    if (step.clsid) {
      sink(entry.clsid.data(), entry.clsid.size());
      continue;
    }
    const std::unique_ptr<pe::ByteSource> stream =
        file.StreamSource(step.entry, kMaxDigestedBytes, error);
    // The plan and the byte limit were made from entry.size, so a stream of another length fails.
    // By then the sink may have taken earlier steps, and its digest must be dropped.
    if (!stream || stream->Size() != entry.size ||
        !FeedRanges(*stream, {{0, entry.size}}, sink, stop))
      return false;
  }
  return true;
}

}  // namespace quillon::detail
