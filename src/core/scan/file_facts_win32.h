// The attribute query of a path on Windows: the second look that links and junctions need
// (their target decides whether they are listed and gives the creation time); and the
// probe's open and read of a file, for the per-file work that takes the size and the
// creation time from the same open. Internal to the core's Windows side. Stateless and safe
// to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "pe/VEL_DLL_Utils.h"
#include "scan/file_record.h"
#include "base/win32_support.h"

namespace quillon {

// One query (two for a link): a record with the size of the path itself (a link's own size;
// -1 unknown) and the creation time (links followed), or nothing when no non-directory is
// there (nothing, a dangling link, a directory).
std::optional<FileRecord> ReadPathFacts(const std::filesystem::path& path);

namespace detail {

// Opens a file for the probe's reads (an extended path, see ExtendedPath).
UniqueFile OpenToRead(const std::wstring& extendedPath);

// The probe's verdict from a file opened by OpenToRead, of the given size.
TImageKind ImageKindOfOpenFile(HANDLE file, std::uint64_t fileSize);

// Exactly count bytes at offset, from a handle opened without FILE_FLAG_OVERLAPPED.
bool ReadAtOffset(HANDLE file, std::uint64_t offset, void* out, std::size_t count);

}  // namespace detail

}  // namespace quillon
