// The signature check on any certificate table: the input is either a whole file, or (first
// byte 'T') a certificate table placed in a small PE32+ image whose data directory 4 points
// at it, so that OpenSSL's PKCS #7 parser under the check sees the bytes directly. Oracles:
// no crash or unbounded read (ASan, the harness's timeout); the layout's digest ranges lie
// inside the file, in order; the same file gives the same answer twice; and nothing is
// "valid" without a root the harness trusts (it trusts none beyond the system's store, which
// signs no fuzz input). The input is also read as a certificate name's DER (the text both
// platforms write for signer and issuer): no crash, the same text twice.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "verify/authenticode_layout.h"
#include "fuzz_support.h"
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
  const std::string file =
      !input.empty() && input[0] == 'T' ? ImageWithTable(input.substr(1)) : std::string(input);

  QUILLON_FUZZ_CHECK(quillon::detail::DistinguishedNameText(input) ==
                         quillon::detail::DistinguishedNameText(input),
                     "a name's text differs between two reads");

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

  // The whole check on the bytes as a file (an anonymous one: nothing left behind).
  const int fd = ::memfd_create("fuzz_signature", MFD_CLOEXEC);
  if (fd < 0) quillon::fuzz::Fail("memfd_create");
  if (::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()))
    quillon::fuzz::Fail("write");
  const quillon::SignatureCheck first = Verifier().Verify(fd, file.size());
  const quillon::SignatureCheck second = Verifier().Verify(fd, file.size());
  ::close(fd);
  QUILLON_FUZZ_CHECK(first == second, "two checks of one file differ");
  QUILLON_FUZZ_CHECK(first.primary.verdict != quillon::SignatureVerdict::Valid,
                     "valid without a trusted root");
  // At most the cap of signatures, and one more entry for a table that runs out mid-entry.
  QUILLON_FUZZ_CHECK(first.others.size() <= quillon::detail::kMaxSignatures,
                     "more signatures than the cap");
  return 0;
}
