// Our own ZIP reader (ZIP64 included; methods stored and deflate through zlib), in portable
// C++ over a pe::ByteSource: the Windows build's ZipEntries for pkg::OpenContainer, and on
// Linux the same code under test and fuzzing beside libarchive's reading. Also the two small
// conversions the Windows CAB reader shares with it: DOS date and time, CP437 names.
//
// Threads: as container.h says, a reader is used by one thread; separate readers may run at
// once. The source is the caller's and outlives the reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/container.h"

namespace quillon::pkg {

// The most entries one ZIP is listed with; the rest of its directory is a gap.
inline constexpr std::uint64_t kMaxZipEntries = 1'000'000;

// The entries of the ZIP in source, in its central directory's order; null with error set
// when no end record or central directory is found.
std::unique_ptr<ContainerEntries> OpenZip(const pe::ByteSource& source, std::u16string& error);

// A DOS date and time as seconds since 1970, read as the reader's local time the way
// libarchive reads it (mktime, out-of-range fields carried over), so both builds show the
// clock time the archive holds; none when the C library cannot convert it.
std::optional<std::int64_t> DosDateTimeToUnix(std::uint16_t date, std::uint16_t time);

// Bytes in code page 437 (the ZIP names without the UTF-8 flag) as UTF-16.
std::u16string Cp437ToUtf16(std::string_view bytes);

}  // namespace quillon::pkg
