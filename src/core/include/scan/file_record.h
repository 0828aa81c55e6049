// One found file's record, filled in stages as the scan learns about it: what the listing
// told (the walk, on the scan's worker), what the open file told, and what the image told (a
// reader thread, the image only when asked for). The window's line, quillon-scan's fields
// and its audits all read this one record.
//
// Ownership: a record is a plain value. While a file waits to be read it travels in a
// FoundFile, which names the file and its folder but holds no descriptor: the walk keeps its
// folders' descriptors, and a reader borrows one only while the walk still has it open.
// Threads: a record belongs to whoever holds it; nothing in it is shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pe/image_details.h"
#include "pe/image_inspection.h"
#include "verify/load_check.h"
#include "text/local_time.h"
#include "verify/signature.h"

namespace quillon {

using NativeString = std::filesystem::path::string_type;
using NativeStringView = std::basic_string_view<std::filesystem::path::value_type>;

// What kind of entry the listing says it is, before anyone looks closer.
enum class EntryKind : std::uint8_t {
  Unknown,  // the file system does not tell
  File,     // a regular file
  Link,     // a symbolic link (or a reparse point)
  Special,  // a FIFO, socket or device: never opened
  Directory,
};

// The stages in the order the line reads them; the listing's, filled in first, comes last.
struct FileRecord {
  // Stage 2, the open file: what a line says. The probe's code, the path as the search gave
  // it (printed untrimmed), the size and the creation time (a link's: of the file it leads
  // to, the one whose header gives the code).
  int bitnessCode = -2;
  std::u16string pathText;
  std::int64_t size = -1;
  std::optional<std::int64_t> createdUtc;  // seconds since 1970; none when not readable
  DateTimeParts created;                   // createdUtc in local time, or kZeroDateTime
  // Why a file that is there could not be read ("permission denied", "I/O error"), so that
  // -1 for it is never taken for "not an image"; empty when it was read (or is no file to
  // read: a FIFO, a device).
  std::string error = {};
  // A package entry's place (pkg/package.h): its path inside each container, outermost
  // first, as the container names it ('/' between folders); pathText then is the joined path.
  // Empty for a file.
  std::vector<std::u16string> inner = {};
  // The kind of package a listed file or entry is ("msi", "cab", "zip", ...: pkg/package.h's
  // ContainerKindName) when it was looked into; empty otherwise.
  std::string packageKind = {};

  // Stage 3, the image: only when asked for (FileStages; quillon-scan's fields); the text
  // format and the window read nothing more.
  std::optional<ImageInspection> image = std::nullopt;
  // With it, for a PE image: its imports, version resource, flags and kind (image_details.h).
  std::optional<ImageDetails> details = std::nullopt;
  // With it, when asked for (quillon-scan --signatures): a PE image's Authenticode
  // signatures (signature.h), which reads the whole file.
  std::optional<SignatureCheck> signature = std::nullopt;
  // With the details, when asked for (quillon-scan's load fields and --expect-loadable): where
  // each import would be found, all the way down (load_check.h).
  std::optional<std::vector<ImportLoad>> loads = std::nullopt;

  // Stage 1, the listing: what the folder's listing already told, so a reader need not ask
  // again.
  struct Listed {
    EntryKind kind = EntryKind::Unknown;
    bool known = false;  // Windows' listing gives the attributes, size and creation time too
    std::uint32_t attributes = 0;
    std::int64_t size = -1;
    std::optional<std::int64_t> created;
  };
  Listed listed = {};
};

// What a reader is asked to learn of a found file beyond its line, each stage named here
// (never signalled by what the record already holds). The verifier and the checker are the
// caller's, shared by the readers, and must outlive the reads.
struct FileStages {
  bool image = false;                             // stage 3: image inspection and details
  const SignatureVerifier* signatures = nullptr;  // with image: a PE image's signatures
  const LoadChecker* loads = nullptr;             // with image: a PE image's load check
};

// Identity of a directory (device and node; on Windows volume serial and file index): the
// walk's guard against entering a directory it is already inside, and a reader's check that
// a folder it reached by a relative path is the one the walk listed.
struct DirectoryId {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  friend bool operator==(const DirectoryId&, const DirectoryId&) = default;
};

// An open folder (a descriptor on POSIX) that the walk holds while it lists it. Closed when
// the last holder lets go; readers hold one only for the length of one file's read.
class FolderHandle {
 public:
  explicit FolderHandle(std::intptr_t native) : native_(native) {}
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  std::intptr_t Native() const { return native_; }

 private:
  std::intptr_t native_;
};

// A found file on its way from the walk to a reader: where it is, and its record.
struct FoundFile {
  NativeString path;           // as the result shows it: the start text joined with the names
  std::size_t nameOffset = 0;  // where the entry's own name begins in path
  // The walk's open folder, while the walk keeps it open; once the walk has let it go, the
  // reader opens the folder again from path (a file is never looked up by a path that is
  // longer than the system takes, nor does waiting for a reader ever pin a descriptor).
  std::weak_ptr<const FolderHandle> folder;
  FileRecord record;     // stage 1 filled in by the walk
  DirectoryId folderId;  // the folder the walk listed, to check one reached by a relative path
  NativeStringView Name() const { return NativeStringView(path).substr(nameOffset); }
  NativeStringView FolderPath() const { return NativeStringView(path).substr(0, nameOffset); }
};

}  // namespace quillon
