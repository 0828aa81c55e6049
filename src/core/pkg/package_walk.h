// The walk over one package's entries, common to both systems (package_reader.cpp): containers
// nested to kMaxPackageDepth, installer databases through their tables and cabinets, the
// limits that keep a hostile package a gap rather than a hang or a flood. The platform files
// open the package file and give it here as a pe::ByteSource (package_reader_posix.cpp,
// package_reader_win32.cpp), with the files beside it that an MSI's cabinets may be.
//
// Threads: one walk runs on the calling thread; the reader is shared and immutable.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "pe/byte_source.h"
#include "pkg/package.h"

namespace quillon::pkg {

// Files beside the outermost package, opened by a plain name (no separators, not "." or "..").
class BesideFiles {
 public:
  virtual ~BesideFiles() = default;
  // Null with error set when there is none or it cannot be read.
  virtual std::unique_ptr<pe::ByteSource> Open(std::u16string_view name,
                                               std::u16string& error) const = 0;
};

// An empty listing when the source is no container (named like one, by its first bytes not).
PackageListing WalkPackage(const PackageReader& reader, const pe::ByteSource& source,
                           std::u16string_view pathText, const BesideFiles* beside,
                           const std::atomic<bool>* cancel);

}  // namespace quillon::pkg
