// The package reader on the input bytes as a container in memory (ZIP family, CAB, 7z, and
// installer databases with their tables and cabinets): never a crash, a hang or an
// unbounded read (libarchive's reads and ours are held to kMaxEntryBytes per entry and
// kMaxPackageDepth levels), also when every entry over 4 KB is read as a stream (and read
// again from its start), and every listed entry's record holds to what the reader promises:
// its joined path made of the package's path and its inner paths, at most kMaxPackageDepth of
// them, and either facts or an error with bits -1.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pkg/package.h"

namespace {

std::vector<quillon::CompiledMask> Masks(std::u16string_view text) {
  std::vector<quillon::CompiledMask> masks;
  for (const std::u16string& mask : quillon::SplitMasks(text))
    masks.push_back(std::get<quillon::CompiledMask>(quillon::CompiledMask::Compile(mask)));
  return masks;
}

void Check(bool holds) {
  if (!holds) std::abort();  // oracle violated
}

void CheckListing(const quillon::PackageReader& reader, const std::uint8_t* data,
                  std::size_t size) {
  const quillon::PackageListing listing = reader.ReadBytes(u"p.zip", std::span(data, size));
  for (const quillon::PackageEntry& entry : listing.entries) {
    const quillon::FileRecord& r = entry.record;
    Check(!r.inner.empty() &&
          r.inner.size() <= static_cast<std::size_t>(quillon::kMaxPackageDepth));
    Check(r.pathText == quillon::JoinedEntryPath(u"p.zip", r.inner));
    Check(quillon::OuterPathText(r) == u"p.zip");
    Check(r.error.empty() || r.bitnessCode == -1);
  }
}

quillon::PackageLimits Streamed() {
  quillon::PackageLimits limits;
  limits.heldBytes = 4096;
  limits.entryPasses = 4;
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto masks = Masks(u"*.zip;*.nupkg;*.cab;*.7z;*.msi");
  static const quillon::PackageReader held(Masks(u"*"), masks, quillon::FileStages{true});
  static const quillon::PackageReader streamed(Masks(u"*"), masks, quillon::FileStages{true},
                                               Streamed());
  CheckListing(held, data, size);
  CheckListing(streamed, data, size);
  return 0;
}
