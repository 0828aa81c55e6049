// The signature checks on hostile bytes. The first byte says what the rest is:
//   'T'  a certificate table, placed in a small PE32+ image whose data directory 4 points at
//        it, so that OpenSSL's PKCS #7 parser under the check sees the bytes directly;
//   'c'  a cabinet, checked for its own signature (VerifyCabinet);
//   's'  a PKCS #7, placed as a signed cabinet's signature behind a small header;
//   'o'  a compound file (an MSI), opened by the core's reader and checked for its own
//        signature (VerifyCompoundFile);
//   else (an image starts "MZ") the whole input is a file, checked as an image (Verify) and
//        as bytes in memory (VerifySource).
// Oracles: no crash or unbounded read (ASan, the harness's timeout); the layout's digest ranges
// lie inside the file, in order, and a cabinet's and a compound file's likewise (inside the
// cabinet, before its signature; steps naming entries of the directory); the same input gives
// the same answer twice, and the same from a file as from memory; and nothing is "valid"
// without a root the harness trusts (it trusts none beyond the system's store, which signs no
// fuzz input). The input is also read as a certificate name's DER (the text both platforms
// write for signer and issuer): no crash, the same text twice.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pe/byte_source.h"
#include "pkg/container.h"
#include "verify/authenticode_layout.h"
#include "verify/package_signature.h"
#include "verify/signature.h"
#include "verify/signature_detail.h"

namespace {

// A minimal PE32+ header: DOS header, "PE\0\0", file header, an optional header with six data
// directories; the table goes at kTableAt.
constexpr std::size_t kLfanew = 0x40;
constexpr std::size_t kTableAt = 0x200;

std::string ImageWithTable(std::string_view table) {
  std::string image(kTableAt, '\0');
  image[0] = 'M', image[1] = 'Z';
  image[60] = static_cast<char>(kLfanew);
  std::memcpy(&image[kLfanew], "PE\0\0", 4);
  const std::size_t optional = kLfanew + 24;
  image[kLfanew + 20] = static_cast<char>(112 + 6 * 8);  // SizeOfOptionalHeader
  image[optional] = 0x0B, image[optional + 1] = 0x02;    // PE32+
  image[optional + 108] = 6;                             // NumberOfRvaAndSizes
  const std::size_t directory = optional + 112 + 4 * 8;
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>(v >> (8 * i));
  };
  put32(directory, kTableAt);
  put32(directory + 4, static_cast<std::uint32_t>(table.size()));
  return image.append(table);
}

// A cabinet with a signature reserve whose PKCS #7 is der: one folder, no files.
std::string CabinetWithSignature(std::string_view der) {
  std::string cab(68, '\0');
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) cab[at + i] = static_cast<char>(v >> (8 * i));
  };
  std::memcpy(cab.data(), "MSCF", 4);
  put32(8, 68);
  put32(16, 68);  // coffFiles: after the header and the one folder
  cab[24] = 3, cab[25] = 1, cab[26] = 1, cab[30] = 0x04;
  put32(36, 20);
  put32(40, 0x00100000);
  put32(44, 68);
  put32(48, static_cast<std::uint32_t>(der.size()));
  return cab.append(der);
}

void CheckOnce(const quillon::SignatureCheck& first, const quillon::SignatureCheck& second) {
  QUILLON_FUZZ_CHECK(first == second, "two checks of one input differ");
  QUILLON_FUZZ_CHECK(first.primary.verdict != quillon::SignatureVerdict::Valid,
                     "valid without a trusted root");
  // At most the cap of signatures, and one more entry for a table that runs out mid-entry.
  QUILLON_FUZZ_CHECK(first.others.size() <= quillon::detail::kMaxSignatures,
                     "more signatures than the cap");
}

const quillon::SignatureVerifier& Verifier();

void FuzzCabinet(std::string_view bytes) {
  const quillon::pe::MemorySource source(
      {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  std::string why;
  if (const auto found = quillon::detail::FindCabinetSignature(source, why)) {
    std::uint64_t last = 0;
    for (const auto& [begin, end] : found->digestRanges) {
      QUILLON_FUZZ_CHECK(begin >= last && begin < end && end <= found->offset,
                         "a cabinet's digest range out of order or bounds");
      last = end;
    }
    QUILLON_FUZZ_CHECK(std::uint64_t{found->offset} + found->size == bytes.size(),
                       "a cabinet's signature that does not end it");
  }
  CheckOnce(Verifier().VerifyCabinet(source), Verifier().VerifyCabinet(source));
}

void FuzzCompoundFile(std::string_view bytes) {
  const quillon::pe::MemorySource source(
      {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  std::u16string error;
  const auto file = quillon::pkg::OpenCompoundFile(source, error);
  if (!file) return;
  std::string why;
  if (const auto found = quillon::detail::FindCompoundSignature(*file, why)) {
    const std::size_t entries = file->Entries().size();
    QUILLON_FUZZ_CHECK(found->signature < entries, "the signature outside the directory");
    for (const auto& step : found->steps)
      QUILLON_FUZZ_CHECK(step.entry < entries && file->Entries()[step.entry].storage == step.clsid,
                         "a digest step outside the directory, or of the wrong kind");
  }
  CheckOnce(Verifier().VerifyCompoundFile(*file), Verifier().VerifyCompoundFile(*file));
}

const quillon::SignatureVerifier& Verifier() {
  static const std::unique_ptr<quillon::SignatureVerifier> verifier = [] {
    std::string error;
    auto v = quillon::SignatureVerifier::Create({}, error);
    if (!v) quillon::fuzz::Fail("no verifier", error);
    return v;
  }();
  return *verifier;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  QUILLON_FUZZ_CHECK(quillon::detail::DistinguishedNameText(input) ==
                         quillon::detail::DistinguishedNameText(input),
                     "a name's text differs between two reads");

  const char kind = input.empty() ? '\0' : input[0];
  if (kind == 'c') {
    FuzzCabinet(input.substr(1));
    return 0;
  }
  if (kind == 's') {
    FuzzCabinet(CabinetWithSignature(input.substr(1)));
    return 0;
  }
  if (kind == 'o') {
    FuzzCompoundFile(input.substr(1));
    return 0;
  }
  const std::string file = kind == 'T' ? ImageWithTable(input.substr(1)) : std::string(input);

  // The layout alone, read from memory.
  const auto readAt = [&](std::uint64_t offset, void* out, std::size_t count) {
    if (offset > file.size() || count > file.size() - offset) return false;
    std::memcpy(out, file.data() + offset, count);
    return true;
  };
  if (const auto layout = quillon::detail::ReadAuthenticodeLayout(file.size(), readAt)) {
    std::uint64_t last = 0;
    for (const auto& [begin, end] : quillon::detail::DigestRanges(*layout, file.size())) {
      QUILLON_FUZZ_CHECK(begin >= last && begin < end && end <= file.size(),
                         "a digest range out of order or bounds");
      last = end;
    }
  }

  // The whole check on the bytes as a file (an anonymous one: nothing left behind), and on
  // the same bytes in memory.
  const int fd = ::memfd_create("fuzz_signature", MFD_CLOEXEC);
  if (fd < 0) quillon::fuzz::Fail("memfd_create");
  if (::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()))
    quillon::fuzz::Fail("write");
  const quillon::SignatureCheck first = Verifier().Verify(fd, file.size());
  const quillon::SignatureCheck second = Verifier().Verify(fd, file.size());
  ::close(fd);
  CheckOnce(first, second);
  const quillon::SignatureCheck fromMemory = Verifier().VerifySource(quillon::pe::MemorySource(
      {reinterpret_cast<const unsigned char*>(file.data()), file.size()}));
  QUILLON_FUZZ_CHECK(fromMemory == first, "a file and its bytes in memory checked differently");
  return 0;
}
