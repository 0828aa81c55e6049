// Our ZIP reader (pkg/zip_reader.h) on the input bytes: every entry read to its end in small
// chunks, never a crash, a hang or an unbounded read, and what it gives holds to what it
// promises: never more bytes than an entry's header says, exactly as many when it reports no
// error, at most kMaxZipEntries entries. The bytes read per input are capped as the package
// walk caps them (entries of a lying directory may all point at one large deflate stream).
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "pe/byte_source.h"
#include "pkg/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  constexpr std::uint64_t kMaxBytesRead = std::uint64_t{64} << 20;
  const pe::MemorySource source(std::span(data, size));
  std::u16string error;
  const auto entries = pkg::OpenZip(source, error);
  if (!entries) {
    QUILLON_FUZZ_CHECK(!error.empty(), "no reason given");
    return 0;
  }
  std::uint64_t listed = 0;
  std::uint64_t total = 0;
  pkg::ContainerEntry entry;
  while (entries->Next(entry, error) == pkg::NextStatus::Entry) {
    ++listed;
    QUILLON_FUZZ_CHECK(listed <= pkg::kMaxZipEntries, std::to_string(listed));
    QUILLON_FUZZ_CHECK(entry.size.has_value(), fuzz::Show(entry.name));
    unsigned char chunk[4093];
    std::uint64_t got = 0;
    bool fatal = false;
    std::int64_t n = 0;
    std::u16string readError;
    while (total < kMaxBytesRead && (n = entries->Read(chunk, readError, fatal)) > 0) {
      got += static_cast<std::uint64_t>(n);
      total += static_cast<std::uint64_t>(n);
      QUILLON_FUZZ_CHECK(got <= *entry.size,
                         std::to_string(got) + " > " + std::to_string(*entry.size));
    }
    if (n == 0) QUILLON_FUZZ_CHECK(got == *entry.size, std::to_string(got));
    if (n < 0) QUILLON_FUZZ_CHECK(!readError.empty(), "no reason given");
    if (fatal || total >= kMaxBytesRead) break;
  }
  return 0;
}
