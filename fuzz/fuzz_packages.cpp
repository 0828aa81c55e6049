// The package reader on the input bytes as a container in memory (ZIP family, CAB, 7z, and
// installer databases with their tables and cabinets): never a crash, a hang or an
// unbounded read (libarchive's reads and ours are held to kMaxEntryBytes per entry and
// kMaxPackageDepth levels), and every listed entry's record holds to what the reader promises:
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quillon::PackageReader reader(Masks(u"*"), Masks(u"*.zip;*.nupkg;*.cab;*.7z;*.msi"),
                                             quillon::FileStages{true});
  const quillon::PackageListing listing = reader.ReadBytes(u"p.zip", std::span(data, size));
  for (const quillon::PackageEntry& entry : listing.entries) {
    const quillon::FileRecord& r = entry.record;
    Check(!r.inner.empty() &&
          r.inner.size() <= static_cast<std::size_t>(quillon::kMaxPackageDepth));
    Check(r.pathText == quillon::JoinedEntryPath(u"p.zip", r.inner));
    Check(quillon::OuterPathText(r) == u"p.zip");
    Check(r.error.empty() || r.bitnessCode == -1);
  }
  return 0;
}
