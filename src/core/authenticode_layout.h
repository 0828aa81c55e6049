// Where an image keeps its Authenticode signatures, and which of its bytes the signature's
// digest covers. Internal to the core: shared by both platforms' signature checks
// (signature.h) and the fuzz harness, which hands it bytes in memory. Stateless; any thread
// may call it.
//
// Layouts: Microsoft's PE format (the optional header's CheckSum field and data directory 4,
// the certificate table, given as a file offset) and its WIN_CERTIFICATE entries (a 32-bit
// length that includes the 8-byte entry header, a revision, a type, the bytes; each entry
// starts on an 8-byte boundary).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <vector>

#include "image_header.h"

namespace quillon::detail {

// A certificate table larger than this is not read (real ones hold a few kilobytes; a
// catalog of nested signatures a few hundred).
inline constexpr std::uint32_t kMaxCertificateTable = 16u << 20;
// At most this many entries are looked at, and this many signatures in all (nested ones too).
inline constexpr std::size_t kMaxSignatures = 16;

struct AuthenticodeLayout {
  std::uint64_t checksumOffset = 0;  // the optional header's CheckSum (4 bytes)
  std::uint64_t directoryOffset = 0; // data directory 4 (8 bytes)
  std::uint64_t tableOffset = 0;     // the certificate table, as the directory gives it
  std::uint32_t tableSize = 0;       // 0: no table
};

// The layout of a PE image; nothing when the file is not one (or its optional header is too
// short to hold data directory 4, so it cannot carry a signature: then no table either).
template <class ReadAt>
std::optional<AuthenticodeLayout> ReadAuthenticodeLayout(std::uint64_t fileSize, ReadAt&& readAt) {
  const std::optional<std::uint64_t> nt = NtHeadersOffset(fileSize, readAt);
  if (!nt) return std::nullopt;
  unsigned char header[kNtProbeSize];
  if (!readAt(*nt, header, sizeof header) || LoadLe32(header) != 0x00004550u) return std::nullopt;
  const unsigned magic = header[24] | static_cast<unsigned>(header[25]) << 8;
  if (magic != 0x010B && magic != 0x020B) return std::nullopt;
  const unsigned optionalSize = header[20] | static_cast<unsigned>(header[21]) << 8;
  const std::uint64_t optional = *nt + 24;
  // Where NumberOfRvaAndSizes and the directories sit differs between PE32 and PE32+.
  const std::uint64_t countAt = magic == 0x010B ? 92 : 108;
  AuthenticodeLayout layout;
  layout.checksumOffset = optional + 64;
  layout.directoryOffset = optional + countAt + 4 + 4 * 8;
  if (optionalSize < countAt + 4 + 5 * 8 || layout.directoryOffset + 8 > fileSize) {
    layout.directoryOffset = 0;
    return layout;  // no room for data directory 4
  }
  unsigned char count[4];
  unsigned char directory[8];
  if (!readAt(optional + countAt, count, 4) || !readAt(layout.directoryOffset, directory, 8)) return std::nullopt;
  if (LoadLe32(count) < 5) return layout;
  layout.tableOffset = LoadLe32(directory);
  layout.tableSize = LoadLe32(directory + 4);
  if (layout.tableOffset == 0) layout.tableSize = 0;
  return layout;
}

// The byte ranges of the file the Authenticode digest covers, in order: all of it but the
// CheckSum field, data directory 4 and the certificate table itself.
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> DigestRanges(const AuthenticodeLayout& layout,
                                                                          std::uint64_t fileSize) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // [begin, end)
  std::uint64_t at = 0;
  const auto skip = [&](std::uint64_t begin, std::uint64_t length) {
    if (begin < at || begin > fileSize) return;
    if (begin > at) ranges.emplace_back(at, begin);
    at = begin + length < fileSize ? begin + length : fileSize;
  };
  skip(layout.checksumOffset, 4);
  if (layout.directoryOffset != 0) skip(layout.directoryOffset, 8);
  if (layout.tableSize != 0) skip(layout.tableOffset, layout.tableSize);
  if (at < fileSize) ranges.emplace_back(at, fileSize);
  return ranges;
}

// One WIN_CERTIFICATE entry of type WIN_CERT_TYPE_PKCS_SIGNED_DATA: its bytes.
struct CertificateEntries {
  std::vector<std::string_view> signedData;  // each a PKCS #7 SignedData, DER
  bool malformed = false;                    // an entry's length leaves the table, or none is signed data
};

// The certificate table's bytes, read within the bounds above: nothing, with why, when it
// lies outside the file, is larger than kMaxCertificateTable or cannot be read.
template <class ReadAt>
std::optional<std::string> ReadCertificateTable(const AuthenticodeLayout& layout, std::uint64_t fileSize,
                                                ReadAt&& readAt, const char*& why) {
  if (layout.tableOffset > fileSize || layout.tableSize > fileSize - layout.tableOffset) {
    why = "the certificate table lies outside the file";
    return std::nullopt;
  }
  if (layout.tableSize > kMaxCertificateTable) {
    why = "the certificate table is larger than 16 MB";
    return std::nullopt;
  }
  std::string table(layout.tableSize, '\0');
  if (!readAt(layout.tableOffset, table.data(), table.size())) {
    why = "the certificate table cannot be read";
    return std::nullopt;
  }
  return table;
}

// The files a --trust path names: the path itself, or the regular files of a folder in name
// order. ec is set when the folder cannot be listed.
std::vector<std::filesystem::path> TrustFiles(const std::filesystem::path& path, std::error_code& ec);

inline CertificateEntries SplitCertificateTable(std::string_view table) {
  CertificateEntries out;
  std::size_t at = 0;
  while (at + 8 <= table.size() && out.signedData.size() < kMaxSignatures) {
    const auto* p = reinterpret_cast<const unsigned char*>(table.data() + at);
    const std::uint32_t length = LoadLe32(p);
    const unsigned type = p[6] | static_cast<unsigned>(p[7]) << 8;
    if (length < 8 || length > table.size() - at) {
      out.malformed = true;
      break;
    }
    if (type == 0x0002) out.signedData.push_back(table.substr(at + 8, length - 8));
    at += (static_cast<std::size_t>(length) + 7) & ~std::size_t{7};
  }
  if (out.signedData.empty()) out.malformed = true;
  return out;
}

}  // namespace quillon::detail
