// The two shapes a package's platform reader gives the common walk (package_reader.cpp):
//
// - ContainerEntries: an archive's entries in order, each read as a stream of chunks (ZIP and
//   its family, CAB, tar, 7z). Linux: libarchive (container_libarchive.cpp). Windows: our own
//   ZIP reader over zlib and cabinet.dll's FDI (container_win32.cpp).
// - CompoundFile: the storages and streams of an OLE compound file (MSI, MSM, MSP), read
//   whole. Linux: libgsf (our own reader for an MSI with MsiDigitalSignatureEx, whose check
//   needs the entries' times). Windows: our own sector reader (compound_file_reader.cpp).
//
// Both read from a pe::ByteSource (an open file or bytes in memory) that the caller keeps
// alive and unchanged for as long as the reader lives. A reader is used by one thread; separate
// readers may run at once. Nothing here writes to disk or throws: failures come back as
// values, with a reason in a few words for the gap the walk reports.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pe/byte_source.h"
#include "pkg/package.h"

namespace quillon::pkg {

struct ContainerEntry {
  std::u16string name;                // the path inside, '/'-separated, as the container stores it
  std::optional<std::uint64_t> size;  // uncompressed, where the container says
  std::optional<std::int64_t> mtime;  // seconds since 1970 (UTC), where the container keeps one
  bool regular = true;                // false for folders, links and devices: skipped
  bool encrypted = false;             // its data cannot be read
};

enum class NextStatus : std::uint8_t { Entry, End, Error };

class ContainerEntries {
 public:
  virtual ~ContainerEntries() = default;
  // The next entry's header (what is left of the current entry's data is skipped). Error:
  // the container cannot go on; error says why.
  virtual NextStatus Next(ContainerEntry& entry, std::u16string& error) = 0;
  // Up to buffer.size() bytes of the current entry's data: how many (0 at its end), or -1
  // with error set. fatal: the container cannot go on either (else only this entry failed).
  virtual std::int64_t Read(std::span<unsigned char> buffer, std::u16string& error,
                            bool& fatal) = 0;
};

// An archive of the given kind (Zip, Cab, Tar, Gzip, SevenZip) over source; null with error
// set when it cannot be opened or this build does not read the kind.
std::unique_ptr<ContainerEntries> OpenContainer(ContainerKind kind, const pe::ByteSource& source,
                                                std::u16string& error);

// One directory entry of a compound file. Entries()[0] is the root storage.
struct CompoundEntry {
  std::u16string name;  // as stored (an MSI's stream names are encoded: msi_tables.h)
  bool storage = false;
  std::uint64_t size = 0;  // a stream's bytes
  std::array<unsigned char, 16> clsid{};
  std::vector<std::size_t> children;  // a storage's entries, indexes into Entries()
  // The directory entry's state bits and creation and modification times (FILETIMEs, as
  // stored): MsiDigitalSignatureEx signs them. Zero where the reader does not give them
  // (HasEntryMetadata).
  std::uint32_t stateBits = 0;
  std::array<unsigned char, 8> created{};
  std::array<unsigned char, 8> modified{};
};

class CompoundFile {
 public:
  virtual ~CompoundFile() = default;
  virtual const std::vector<CompoundEntry>& Entries() const = 0;
  // Whether Entries() give each entry's state bits and times: our own reader does, libgsf
  // keeps them to itself.
  virtual bool HasEntryMetadata() const { return false; }
  // A stream's bytes, whole, when it is at most limit bytes; false with error set otherwise.
  virtual bool ReadStream(std::size_t index, std::vector<unsigned char>& out, std::uint64_t limit,
                          std::u16string& error) const = 0;
  // A stream as a source of its own, read in place where the reader can (so a large cabinet
  // inside an MSI is never held whole); by default read whole into memory, up to limit. The
  // source lives no longer than this file.
  virtual std::unique_ptr<pe::ByteSource> StreamSource(std::size_t index, std::uint64_t limit,
                                                       std::u16string& error) const;
};

// Null with error set when source is no readable compound file (a sector chain that loops,
// one that leaves the file, a directory that names itself, ...).
std::unique_ptr<CompoundFile> OpenCompoundFile(const pe::ByteSource& source, std::u16string& error);

}  // namespace quillon::pkg
