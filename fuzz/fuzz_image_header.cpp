// The PE model over the input bytes in memory: the kind alone against a plain reading of the
// same bytes and against the file probe on the same bytes written to a file; then every part
// of the model, held to its bounds and to the model of the same bytes read from the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "pe/VEL_DLL_Utils.h"
#include "fuzz_support.h"
#include "pe/image_details.h"
#include "pe/image_inspection.h"
#include "pe/pe_facts.h"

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
  const std::span<const unsigned char> input(data, size);

  // Every read the model makes from memory is checked against the input, and counted.
  struct CheckedSource final : quillon::pe::ByteSource {
    explicit CheckedSource(std::span<const unsigned char> bytes) : bytes(bytes) {}
    std::uint64_t Size() const override { return bytes.size(); }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
      QUILLON_FUZZ_CHECK(offset <= bytes.size() && n <= bytes.size() - offset,
                         "read of " + std::to_string(n) + " bytes at " + std::to_string(offset) +
                             " of " + std::to_string(bytes.size()));
      read += n;
      if (n != 0) std::memcpy(out, bytes.data() + offset, n);
      return true;
    }
    std::span<const unsigned char> bytes;
    mutable std::uint64_t read = 0;
  };

  // The probe's question: the kind alone, against a plain reading and the file probe.
  const CheckedSource kindSource(input);
  const TImageKind inMemory = quillon::pe::ReadModel(kindSource, quillon::pe::kKindOnly).kind;
  QUILLON_FUZZ_CHECK(kindSource.read <= 64 + 26,
                     "the kind alone read " + std::to_string(kindSource.read) + " bytes");
  const TImageKind plain = PlainReading(data, size);
  QUILLON_FUZZ_CHECK(inMemory == plain, std::string("model says ") + Name(inMemory) +
                                            ", plain reading " + Name(plain));

  scratch.Write(data, size);
  const TImageKind fromFile = quillon::GetImageKind(scratch.path);
  QUILLON_FUZZ_CHECK(fromFile == inMemory, std::string("file probe says ") + Name(fromFile) +
                                               ", model " + Name(inMemory));

  // Every part: every read inside the input, at most the stated cap, the probe's verdict, and
  // the same model from memory as from the open file.
  constexpr quillon::pe::Parts kAll =
      quillon::pe::kInspectionParts | quillon::pe::kDetailsParts | quillon::pe::kCertificates;
  const CheckedSource source(input);
  const quillon::pe::Model model = quillon::pe::ReadModel(source, kAll);
  QUILLON_FUZZ_CHECK(model.kind == inMemory, std::string("the whole model says ") +
                                                 Name(model.kind) + ", the kind alone " +
                                                 Name(inMemory));
  QUILLON_FUZZ_CHECK(source.read <= quillon::pe::kMaxModelBytes,
                     "the model read " + std::to_string(source.read) + " bytes");
  QUILLON_FUZZ_CHECK(model.imports.size() <= quillon::kMaxImportNames &&
                         model.delayImports.size() <= quillon::kMaxImportNames &&
                         model.sections.size() <= quillon::kMaxSections &&
                         model.dependentAssemblies.size() <= quillon::pe::kMaxAssemblies,
                     "more than a cap");
  // The manifest reader on any bytes, as a resource may hold anything.
  QUILLON_FUZZ_CHECK(
      quillon::pe::DependentAssemblies(std::string_view(reinterpret_cast<const char*>(data), size))
              .size() <= quillon::pe::kMaxAssemblies,
      "more assemblies than the cap");
  QUILLON_FUZZ_CHECK(
      quillon::pe::ReadModel(quillon::pe::FileSource(scratch.fd, size), kAll) == model,
      "the file's model differs");

  // The facts the callers see, from the model and through the file entry points.
  const quillon::ImageInspection inspection = quillon::pe::InspectionOf(model);
  QUILLON_FUZZ_CHECK(quillon::InspectImage(scratch.path) == inspection,
                     "the file's inspection differs");
  const std::optional<quillon::ImageDetails> details = quillon::pe::DetailsOf(model);
  QUILLON_FUZZ_CHECK(details.has_value() == (inMemory != quillon::ikUnknown),
                     "details for a file the probe calls " + std::string(Name(inMemory)));
  if (details)
    QUILLON_FUZZ_CHECK(quillon::ReadImageDetails(scratch.path) == details,
                       "the file's details differ");
  return 0;
}
