// The Windows build does not read packages yet: every read gives an empty listing, and
// quillon-scan refuses --packages there (PackageReader::Available).
#include "pkg/package.h"

namespace quillon {

bool PackageReader::Available() { return false; }

PackageListing PackageReader::ReadBytes(std::u16string_view, std::span<const unsigned char>,
                                        const std::atomic<bool>*) const {
  return {};
}

PackageListing PackageReader::ReadFound(const FoundFile&, const std::atomic<bool>*) const {
  return {};
}

PackageListing PackageReader::ReadPath(const std::filesystem::path&, std::u16string_view,
                                       const std::atomic<bool>*) const {
  return {};
}

}  // namespace quillon
