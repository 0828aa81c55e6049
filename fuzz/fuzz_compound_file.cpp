// Our compound file reader (pkg/compound_file_reader.h) on the input bytes: every stream read,
// never a crash, a hang or an unbounded allocation, and what it gives holds to what it
// promises: the root is entry 0 and a storage, every other entry is the child of exactly one
// storage, a stream read whole has the size its entry says and the same bytes as the stream
// read in place (StreamSource).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pe/byte_source.h"
#include "pkg/compound_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  constexpr std::uint64_t kLimit = std::uint64_t{16} << 20;
  const pe::MemorySource source(std::span(data, size));
  std::u16string error;
  const auto file = pkg::OpenOwnCompoundFile(source, error);
  if (!file) {
    QUILLON_FUZZ_CHECK(!error.empty(), "no reason given");
    return 0;
  }
  const std::vector<pkg::CompoundEntry>& entries = file->Entries();
  QUILLON_FUZZ_CHECK(!entries.empty() && entries[0].storage, "no root storage");
  std::vector<int> parents(entries.size());
  for (const pkg::CompoundEntry& e : entries) {
    QUILLON_FUZZ_CHECK(e.storage || e.children.empty(), "a stream with children");
    for (const std::size_t child : e.children) {
      QUILLON_FUZZ_CHECK(child > 0 && child < entries.size(), std::to_string(child));
      ++parents[child];
    }
  }
  std::vector<unsigned char> bytes;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    QUILLON_FUZZ_CHECK(parents[i] == 1, std::to_string(i));
    if (entries[i].storage) continue;
    if (!file->ReadStream(i, bytes, kLimit, error)) {
      QUILLON_FUZZ_CHECK(!error.empty() && bytes.empty(), "a failed read without a reason");
      continue;
    }
    QUILLON_FUZZ_CHECK(bytes.size() == entries[i].size, std::to_string(bytes.size()));
    // The same stream read in place gives the same bytes.
    const auto stream = file->StreamSource(i, kLimit, error);
    QUILLON_FUZZ_CHECK(stream != nullptr && stream->Size() == bytes.size(), "no stream source");
    std::vector<unsigned char> again(bytes.size());
    QUILLON_FUZZ_CHECK(again.empty() || stream->ReadAt(0, again.data(), again.size()),
                       "a stream source that cannot be read");
    QUILLON_FUZZ_CHECK(again == bytes, "a stream source with other bytes");
  }
  return 0;
}
