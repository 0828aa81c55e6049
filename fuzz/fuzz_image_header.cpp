// The probe's header decoder over the input bytes in memory, against a plain reading of the
// same bytes and against the file probe on the same bytes written to a file; then the image
// inspection's and the image details' walks over the same bytes, held to their bounds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VEL_DLL_Utils.h"
#include "fuzz_support.h"
#include "image_details.h"
#include "image_details_walk.h"
#include "image_header.h"
#include "image_inspection.h"
#include "image_inspection_walk.h"

namespace {

using quillon::TImageKind;

// The DOS header's e_lfanew points at "PE\0\0", 20 bytes of file header and the optional
// header's magic; the magic alone tells PE32 from PE32+.
TImageKind PlainReading(const unsigned char* data, std::size_t size) {
  if (size < 64 || data[0] != 'M' || data[1] != 'Z') return quillon::ikUnknown;
  std::int32_t lfanew;
  std::memcpy(&lfanew, data + 60, 4);  // little-endian host
  if (lfanew < 0 || static_cast<std::size_t>(lfanew) + 26 > size) return quillon::ikUnknown;
  const unsigned char* nt = data + lfanew;
  if (std::memcmp(nt, "PE\0\0", 4) != 0) return quillon::ikUnknown;
  if (nt[24] == 0x0B && nt[25] == 0x01) return quillon::ik32Bit;
  if (nt[24] == 0x0B && nt[25] == 0x02) return quillon::ik64Bit;
  return quillon::ikUnknown;
}

// One file for the whole run, unlinked at once so that no run leaves it behind however it
// ends; the probe opens it again by its /proc name, as it would open any path.
struct ScratchFile {
  int fd = -1;
  std::string path;

  ScratchFile() {
    // Memory-backed where there is one: a write per input must not wear a disk.
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string name = std::string(dir) + "/quillon-fuzz-XXXXXX";
    fd = mkstemp(name.data());
    if (fd < 0) quillon::fuzz::Fail("cannot make the scratch file", name);
    unlink(name.c_str());
    path = "/proc/self/fd/" + std::to_string(fd);
  }

  void Write(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(fd, 0) != 0) quillon::fuzz::Fail("cannot empty the scratch file");
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) quillon::fuzz::Fail("cannot write the scratch file");
      done += static_cast<std::size_t>(n);
    }
  }
};

const char* Name(TImageKind kind) {
  return kind == quillon::ik32Bit ? "32-bit" : kind == quillon::ik64Bit ? "64-bit" : "unknown";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScratchFile scratch;

  const TImageKind inMemory = quillon::detail::ClassifyImageHeader(
      size, [&](std::uint64_t offset, void* out, std::size_t count) {
        QUILLON_FUZZ_CHECK(offset <= size && count <= size - offset,
                           "read of " + std::to_string(count) + " bytes at " +
                               std::to_string(offset) + " of " + std::to_string(size));
        std::memcpy(out, data + offset, count);
        return true;
      });
  const TImageKind plain = PlainReading(data, size);
  QUILLON_FUZZ_CHECK(inMemory == plain,
                     std::string("decoder says ") + Name(inMemory) + ", plain reading " + Name(plain));

  scratch.Write(data, size);
  const TImageKind fromFile = quillon::GetImageKind(scratch.path);
  QUILLON_FUZZ_CHECK(fromFile == inMemory, std::string("file probe says ") + Name(fromFile) +
                                               ", decoder " + Name(inMemory));

  // The inspection's walk: every read inside the input, the probe's verdict, and the same
  // answer from memory as from the file.
  const quillon::ImageInspection inspection = quillon::detail::InspectImageHeader(
      size, [&](std::uint64_t offset, void* out, std::size_t count) {
        QUILLON_FUZZ_CHECK(offset <= size && count <= size - offset,
                           "inspection read of " + std::to_string(count) + " bytes at " +
                               std::to_string(offset) + " of " + std::to_string(size));
        std::memcpy(out, data + offset, count);
        return true;
      });
  QUILLON_FUZZ_CHECK(inspection.kind == inMemory, std::string("inspection says ") + Name(inspection.kind) +
                                                      ", decoder " + Name(inMemory));
  QUILLON_FUZZ_CHECK(quillon::InspectImage(scratch.path) == inspection, "the file's inspection differs");

  // The details' walk: every read inside the input, at most the stated caps, and the same
  // answer from memory as from the file; none for what the probe does not call an image.
  std::uint64_t bytesRead = 0;
  const std::optional<quillon::ImageDetails> details = quillon::detail::ReadDetails(
      size, [&](std::uint64_t offset, void* out, std::size_t count) {
        QUILLON_FUZZ_CHECK(offset <= size && count <= size - offset,
                           "details read of " + std::to_string(count) + " bytes at " +
                               std::to_string(offset) + " of " + std::to_string(size));
        bytesRead += count;
        std::memcpy(out, data + offset, count);
        return true;
      });
  QUILLON_FUZZ_CHECK(details.has_value() == (inMemory != quillon::ikUnknown),
                     "details for a file the probe calls " + std::string(Name(inMemory)));
  QUILLON_FUZZ_CHECK(bytesRead <= 1024u * 1024, "the details read " + std::to_string(bytesRead) + " bytes");
  if (details) {
    QUILLON_FUZZ_CHECK(details->imports.size() <= quillon::kMaxImportNames &&
                           details->delayImports.size() <= quillon::kMaxImportNames,
                       "more names than the cap");
    QUILLON_FUZZ_CHECK(quillon::ReadImageDetails(scratch.path) == details, "the file's details differ");
  }
  return 0;
}
