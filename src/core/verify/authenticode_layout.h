// Where an image keeps its Authenticode signatures (located by the PE model, pe/pe_model.h),
// which of its bytes the signature's digest covers, and the certificate table's entries.
// Internal to the core: shared by both platforms' signature checks (signature.h) and the fuzz
// harness, which hands it bytes in memory. Stateless; any thread may call it; a reader passed
// in must outlive the call.
//
// Layouts: WIN_CERTIFICATE entries (a 32-bit length that includes the 8-byte entry header, a
// revision, a type, the bytes; each entry starts on an 8-byte boundary).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <vector>

#include "pe/pe_model.h"

namespace quillon::detail {

using pe::kMaxCertificateTable;
using pe::kMaxSignatures;
using AuthenticodeLayout = pe::CertificateLayout;
using pe::LoadLe32;

// The layout of a PE image, from the PE model; nothing when the file is not one (or its
// optional header is too short to hold data directory 4, so it cannot carry a signature: then
// no table either). readAt(offset, out, count) fills exactly count bytes or returns false.
template <class ReadAt>
std::optional<AuthenticodeLayout> ReadAuthenticodeLayout(std::uint64_t fileSize, ReadAt&& readAt) {
  const pe::CallbackSource source(fileSize, readAt);
  return pe::ReadModel(source, pe::kCertificates).certificates;
}

// The byte ranges of the file the Authenticode digest covers, in order: all of it but the
// CheckSum field, data directory 4 and the certificate table itself.
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> DigestRanges(
    const AuthenticodeLayout& layout, std::uint64_t fileSize) {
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
  bool malformed = false;  // an entry's length leaves the table, or none is signed data
};

// The certificate table's bytes, read within the bounds above: nothing, with why, when it
// lies outside the file, is larger than kMaxCertificateTable or cannot be read.
template <class ReadAt>
std::optional<std::string> ReadCertificateTable(const AuthenticodeLayout& layout,
                                                std::uint64_t fileSize, ReadAt&& readAt,
                                                const char*& why) {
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
std::vector<std::filesystem::path> TrustFiles(const std::filesystem::path& path,
                                              std::error_code& ec);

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
