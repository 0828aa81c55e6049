// The image inspection: synthetic headers built in memory, read through the PE model and
// through a file, and real images where this machine happens to have them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "scan/file_facts.h"
#include "pe/image_inspection.h"
#include "pe/pe_facts.h"
#include "pe_model_support.h"
#include "test_support.h"

namespace quillon {

void PrintTo(const ImageInspection& r, std::ostream* os);

namespace {

using test::Bytes;

// The layout every synthetic image shares: NT headers at 0x80, headers up to 0x200, one
// section at RVA 0x1000 whose raw data is file bytes 0x200..0x400 and holds the CLR header
// at its start and the load configuration at RVA 0x1080; sections aligned to 0x1000, files to
// 0x200.
constexpr std::uint32_t kNt = 0x80;
constexpr std::uint32_t kSizeOfHeaders = 0x200;
constexpr std::uint32_t kSectionRva = 0x1000;
constexpr std::uint32_t kRawAt = 0x200;
constexpr std::uint32_t kRawSize = 0x200;
constexpr std::uint32_t kClrRva = 0x1000;
constexpr std::uint32_t kLoadConfigRva = 0x1080;

struct Image {
  bool plus = false;
  std::uint16_t machine = 0x014C;
  bool dll = false;
  std::optional<std::uint32_t> clrFlags;  // a CLR header with these flags
  std::optional<std::uint64_t> chpe;      // a load configuration with this CHPE pointer
  std::uint32_t loadConfigSize = 0x140;   // its own Size field
  std::uint32_t directoryCount = 16;
  std::uint32_t clrRva = kClrRva;
  std::uint32_t loadConfigRva = kLoadConfigRva;
  std::uint32_t rawAt = kRawAt;
  std::uint32_t pointerSlack = 0;  // low bits a linker left in the pointer; the loader drops them
  int sectionsBefore = 0;  // sections that hold neither directory, ahead of the one that does
  std::size_t cutAt = 0;   // the file ends here (0: whole)
};

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 2; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
  Put32(b, at, static_cast<std::uint32_t>(v));
  Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

Bytes Build(const Image& image) {
  const std::size_t optionalSize = image.plus ? 240 : 224;
  const std::size_t sectionsAt = kNt + 24 + optionalSize;
  const int sectionCount = image.sectionsBefore + 1;
  const std::size_t headersEnd = sectionsAt + 40 * static_cast<std::size_t>(sectionCount);
  // Raw data far past the end is only pointed at; the bytes stay where the default puts them.
  const bool far = image.rawAt >= 0x10000;
  const std::uint32_t rawAt = headersEnd > kRawAt ? 0x800 : far ? kRawAt : image.rawAt;
  Bytes b(rawAt + kRawSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 60, kNt);
  b[kNt] = 'P';
  b[kNt + 1] = 'E';
  Put16(b, kNt + 4, image.machine);
  Put16(b, kNt + 6, static_cast<std::uint32_t>(sectionCount));
  Put16(b, kNt + 20, static_cast<std::uint32_t>(optionalSize));
  Put16(b, kNt + 22, 0x0002u | (image.dll ? 0x2000u : 0u));  // executable image (+ DLL)
  const std::size_t opt = kNt + 24;
  Put16(b, opt, image.plus ? 0x020B : 0x010B);
  Put32(b, opt + 32, 0x1000);  // section alignment
  Put32(b, opt + 36, 0x200);   // file alignment
  Put32(b, opt + 60, kSizeOfHeaders);
  const std::size_t countAt = opt + (image.plus ? 108 : 92);
  Put32(b, countAt, image.directoryCount);
  if (image.chpe) {
    Put32(b, countAt + 4 + 8 * 10, image.loadConfigRva);
    Put32(b, countAt + 4 + 8 * 10 + 4, image.loadConfigSize);
    const std::size_t at = rawAt + (kLoadConfigRva - kSectionRva);
    Put32(b, at, image.loadConfigSize);
    Put64(b, at + 200, *image.chpe);
  }
  if (image.clrFlags) {
    Put32(b, countAt + 4 + 8 * 14, image.clrRva);
    Put32(b, countAt + 4 + 8 * 14 + 4, 72);
    // Where the header lies in the file: in the section, or in the headers themselves.
    const std::size_t at =
        image.clrRva >= kSectionRva ? rawAt + (kClrRva - kSectionRva) : image.clrRva;
    Put32(b, at, 72);
    Put32(b, at + 16, *image.clrFlags);
  }
  for (int i = 0; i < sectionCount; ++i) {
    const std::size_t at = sectionsAt + 40 * static_cast<std::size_t>(i);
    std::memcpy(&b[at], ".sect", 5);
    const bool last = i == sectionCount - 1;
    Put32(b, at + 8, kRawSize);                                       // VirtualSize
    Put32(b, at + 12, last ? kSectionRva : 0x100000u + 0x1000u * i);  // VirtualAddress
    Put32(b, at + 16, kRawSize);                                      // SizeOfRawData
    Put32(b, at + 20,
          last ? (far ? image.rawAt : rawAt) + image.pointerSlack : 0);  // PointerToRawData
  }
  if (image.cutAt != 0) b.resize(image.cutAt);
  return b;
}

Bytes Cut(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

// What a case expects: the probe's code, then the fields as the command line names them.
struct Expected {
  int bitness;
  std::optional<std::string> machine;
  std::optional<std::uint32_t> clr;
  std::optional<std::string> runsAs;
};

struct Case {
  std::string name;
  Bytes bytes;
  Expected expected;
};

// The model on bytes in memory; every read must lie inside the file.
ImageInspection InspectBytes(const Bytes& bytes, bool& readOutside) {
  const test::CheckedSource source(bytes);
  const ImageInspection inspection = pe::InspectionOf(pe::ReadModel(source, pe::kInspectionParts));
  readOutside = source.outside;
  return inspection;
}

Expected Seen(const ImageInspection& r) {
  Expected seen{BitnessOf(r.kind), std::nullopt, std::nullopt, std::nullopt};
  if (r.machine) seen.machine = MachineName(*r.machine);
  if (r.clr) seen.clr = r.clr->raw;
  if (r.runsAs) seen.runsAs = std::string(RunsAsName(*r.runsAs));
  return seen;
}

std::string Show(const Expected& e) {
  auto opt = [](const auto& v) -> std::string {
    if (!v) return "-";
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>)
      return *v;
    else
      return std::to_string(*v);
  };
  return std::to_string(e.bitness) + " machine=" + opt(e.machine) + " clr=" + opt(e.clr) +
         " runs_as=" + opt(e.runsAs);
}

std::vector<Case> Cases() {
  const auto pe32plus = [](std::uint16_t machine, bool plus = true) {
    Image image;
    image.plus = plus;
    image.machine = machine;
    return image;
  };
  const auto pe32 = [&](std::uint16_t machine) { return pe32plus(machine, false); };
  const auto with = [](Image image, auto change) {
    change(image);
    return image;
  };
  std::vector<Case> cases = {
      // Each machine.
      {"x86", Build(pe32(0x014C)), {32, "x86", {}, "32"}},
      {"x64", Build(pe32plus(0x8664)), {64, "x64", {}, "64"}},
      {"arm 0x01c0", Build(pe32(0x01C0)), {32, "arm", {}, "32"}},
      {"arm thumb 0x01c2", Build(pe32(0x01C2)), {32, "arm", {}, "32"}},
      {"armnt 0x01c4", Build(pe32(0x01C4)), {32, "arm", {}, "32"}},
      {"arm64", Build(pe32plus(0xAA64)), {64, "arm64", {}, "64"}},
      {"ia64", Build(pe32plus(0x0200)), {64, "ia64", {}, "64"}},
      {"riscv64 shows as hex", Build(pe32plus(0x5064)), {64, "0x5064", {}, "64"}},
      {"unknown machine, lowercase hex", Build(pe32plus(0xEC20)), {64, "0xec20", {}, "64"}},
      {"machine 0", Build(pe32(0)), {32, "0x0000", {}, "32"}},
      // Hybrid metadata.
      {"x64 with chpe metadata", Build(with(pe32plus(0x8664), [](Image& i) { i.chpe = 0x140011000; })),
       {64, "arm64ec", {}, "64"}},
      {"arm64 with chpe metadata", Build(with(pe32plus(0xAA64), [](Image& i) { i.chpe = 0x180020000; })),
       {64, "arm64x", {}, "64"}},
      {"x64, load config without chpe pointer", Build(with(pe32plus(0x8664), [](Image& i) { i.chpe = 0; })),
       {64, "x64", {}, "64"}},
      {"arm64, load config too old to hold the pointer",
       Build(with(pe32plus(0xAA64), [](Image& i) { i.chpe = 0x180020000; i.loadConfigSize = 0x70; })),
       {64, "arm64", {}, "64"}},
      {"ia64 is never hybrid", Build(with(pe32plus(0x0200), [](Image& i) { i.chpe = 0x1000; })),
       {64, "ia64", {}, "64"}},
      {"load config in no section",
       Build(with(pe32plus(0x8664), [](Image& i) { i.chpe = 0x140011000; i.loadConfigRva = 0x9000; })),
       {64, "x64", {}, "64"}},
      {"load config past the end of the file",
       Build(with(pe32plus(0xAA64), [](Image& i) { i.chpe = 0x180020000; i.cutAt = 0x280 + 100; })),
       {64, "arm64", {}, "64"}},
      {"load config's section far past the end",
       Build(with(pe32plus(0x8664), [](Image& i) { i.chpe = 0x140011000; i.rawAt = 0x7FFFFE00; })),
       {64, "x64", {}, "64"}},
      // The CLR header where the walk has to look harder.
      {"clr directory in no section",
       Build(with(pe32(0x014C), [](Image& i) { i.clrFlags = 0x1; i.clrRva = 0x9000; })),
       {32, "x86", {}, {}}},
      {"clr header past the end of the file",
       Build(with(pe32(0x014C), [](Image& i) { i.clrFlags = 0x1; i.cutAt = kRawAt + 10; })),
       {32, "x86", {}, {}}},
      {"clr header past the end, pe32+",
       Build(with(pe32plus(0x8664), [](Image& i) { i.clrFlags = 0x1; i.cutAt = kRawAt; })),
       {64, "x64", {}, "64"}},
      {"clr header inside the headers",
       Build(with(pe32(0x014C), [](Image& i) { i.clrFlags = 0x1; i.clrRva = 0x1B0; i.dll = true; })),
       {32, "x86", 0x1, "any"}},
      {"clr header behind a pointer 0x10 past its sector",
       Build(with(pe32(0x014C), [](Image& i) { i.clrFlags = 0x1; i.pointerSlack = 0x10; })),
       {32, "x86", 0x1, "64"}},
      {"load config behind a pointer 0x1ff past its sector",
       Build(with(pe32plus(0xAA64), [](Image& i) { i.chpe = 0x180020000; i.pointerSlack = 0x1FF; })),
       {64, "arm64x", {}, "64"}},
      {"clr section behind 30 others",
       Build(with(pe32(0x014C), [](Image& i) { i.clrFlags = 0x1; i.sectionsBefore = 30; })),
       {32, "x86", 0x1, "64"}},
      {"fewer directories than the clr's", Build(with(pe32(0x014C), [](Image& i) {
         i.clrFlags = 0x1; i.directoryCount = 14; })),
       {32, "x86", {}, "32"}},
      // Cut short.
      {"section table cut short",
       Build(with(pe32(0x014C), [](Image& i) { i.clrFlags = 0x1; i.cutAt = kNt + 24 + 224 + 20; })),
       {32, "x86", {}, {}}},
      {"directories cut short", Build(with(pe32(0x014C), [](Image& i) { i.cutAt = kNt + 24 + 100; })),
       {32, "x86", {}, {}}},
      {"directories cut short, pe32+",
       Build(with(pe32plus(0xAA64), [](Image& i) { i.cutAt = kNt + 24 + 100; })),
       {64, "arm64", {}, "64"}},
      {"only up to the magic", Build(with(pe32(0x014C), [](Image& i) { i.cutAt = kNt + 26; })),
       {32, "x86", {}, {}}},
      // Not images: nothing but the probe's -1.
      {"rom image magic", test::ImageHeader(0x0107), {-1, {}, {}, {}}},
      {"mz without nt signature", [&] { Bytes b = Build(pe32(0x014C)); b[kNt] = 'N'; return b; }(),
       {-1, {}, {}, {}}},
      {"e_lfanew past the end", Cut(test::ImageHeader(0x010B, 0x200), 0x100), {-1, {}, {}, {}}},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, {-1, {}, {}, {}}},
      {"empty", Bytes{}, {-1, {}, {}, {}}},
      {"negative e_lfanew", test::ImageHeader(0x020B, -4), {-1, {}, {}, {}}},
  };

  // Each CLR flag combination, for an EXE and a DLL, PE32 and PE32+. 0x2 with 0x20000 is
  // "any CPU, 32-bit preferred", 0x20000 alone is not a valid wish (corhdr.h) and asks nothing.
  struct ClrRow {
    std::uint32_t flags;
    const char* exe;  // runs_as of a PE32 EXE
    const char* dll;  // runs_as of a PE32 DLL
  };
  const ClrRow clrRows[] = {
      {0x00001, "64", "any"},  // IL only: AnyCPU
      {0x00003, "32", "32"},   // IL only, 32-bit required: x86
      {0x20003, "32", "any"},  // IL only, 32-bit preferred
      {0x20001, "64", "any"},  // the preferred bit alone
      {0x00000, "32", "32"},   // mixed mode
      {0x00002, "32", "32"},   // mixed mode, 32-bit required
      {0x20002, "32", "32"},   // mixed mode, 32-bit preferred
      {0x10009, "64", "any"},  // IL only with other bits (strong name, debug data)
  };
  for (const ClrRow& row : clrRows) {
    for (const bool dll : {false, true}) {
      for (const bool plus : {false, true}) {
        Image image = pe32plus(plus ? 0x8664 : 0x014C, plus);
        image.dll = dll;
        image.clrFlags = row.flags;
        char name[64];
        std::snprintf(name, sizeof name, "clr 0x%05x %s %s", static_cast<unsigned>(row.flags),
                      dll ? "dll" : "exe", plus ? "pe32+" : "pe32");
        cases.push_back({name,
                         Build(image),
                         {plus ? 64 : 32, plus ? "x64" : "x86", row.flags,
                          plus ? "64" : (dll ? row.dll : row.exe)}});
      }
    }
  }
  return cases;
}

TEST(ImageInspection, SyntheticHeaders) {
  test::TempDir dir;
  int n = 0;
  for (const Case& c : Cases()) {
    bool readOutside = false;
    const ImageInspection inMemory = InspectBytes(c.bytes, readOutside);
    EXPECT_EQ(Show(Seen(inMemory)), Show(c.expected)) << c.name;
    EXPECT_FALSE(readOutside) << c.name;
    // The same verdict as the probe's, which reads the kind alone.
    EXPECT_EQ(inMemory.kind, pe::ImageKindOf(pe::MemorySource(c.bytes))) << c.name;
    // Through a real file, and through the per-file read that already holds it open.
    const auto file = dir / ("image" + std::to_string(n++) + ".dll");
    test::WriteBytes(file, c.bytes);
    EXPECT_EQ(InspectImage(file), inMemory) << c.name;
    // The whole model, every part, the same from memory as from the file.
    const pe::Model model = pe::ReadModel(pe::MemorySource(c.bytes), test::kAllParts);
    EXPECT_TRUE(test::ModelOfFile(file, test::kAllParts) == model) << c.name;
    FoundFile found;
    found.path = file.native();
    ASSERT_TRUE(ReadOpenFile(found, nullptr, FileStages{true})) << c.name;
    EXPECT_EQ(found.record.bitnessCode, c.expected.bitness) << c.name;
    EXPECT_EQ(*found.record.image, inMemory) << c.name;
  }
}

TEST(ImageInspection, NothingForWhatIsNoFile) {
  test::TempDir dir;
  EXPECT_EQ(InspectImage(dir / "missing.dll"), ImageInspection{});
  EXPECT_EQ(InspectImage(dir.path()), ImageInspection{});
}

// Real images from packages this machine may have; none is required.
TEST(ImageInspection, RealImagesIfTheMachineHasThem) {
  namespace fs = std::filesystem;
  struct Real {
    fs::path path;
    const char* machine;  // nullptr: any machine will do
    bool clr;
    const char* runsAs;  // nullptr: any answer will do
  };
  std::vector<Real> found;
  std::error_code ec;
  // Wine's own DLLs (libwine), native x64.
  const fs::path wine = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll";
  if (fs::is_regular_file(wine, ec)) found.push_back({wine, "x64", false, "64"});
  // A Mono assembly (Debian's mono packages): a CLR header and an answer for runs_as.
  for (auto it = fs::recursive_directory_iterator("/usr/lib/mono", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".dll" && it->is_regular_file(ec)) {
      found.push_back({it->path(), nullptr, true, nullptr});
      break;
    }
  }
  // pip's launchers, where an installed Python has them: an ARM64 one among them.
  std::vector<fs::path> distlibs = {"/usr/lib/python3/dist-packages/pip/_vendor/distlib"};
  for (auto v = fs::directory_iterator("/root/.pyenv/versions", ec);
       !ec && v != fs::directory_iterator(); v.increment(ec)) {
    for (auto lib = fs::directory_iterator(v->path() / "lib", ec);
         !ec && lib != fs::directory_iterator(); lib.increment(ec))
      distlibs.push_back(lib->path() / "site-packages/pip/_vendor/distlib");
    ec.clear();
  }
  for (const fs::path& distlib : distlibs) {
    if (fs::is_regular_file(distlib / "w64-arm.exe", ec)) {
      found.push_back({distlib / "w64-arm.exe", "arm64", false, "64"});
      break;
    }
  }
  if (found.empty()) GTEST_SKIP() << "no real image at hand on this machine";
  for (const Real& real : found) {
    const ImageInspection r = InspectImage(real.path);
    EXPECT_NE(r.kind, ikUnknown) << real.path;
    ASSERT_TRUE(r.machine.has_value()) << real.path;
    if (real.machine) {
      EXPECT_EQ(MachineName(*r.machine), real.machine) << real.path;
    }
    EXPECT_EQ(r.clr.has_value(), real.clr) << real.path;
    ASSERT_TRUE(r.runsAs.has_value()) << real.path;
    if (real.runsAs) {
      EXPECT_EQ(RunsAsName(*r.runsAs), real.runsAs) << real.path;
    }
  }
}

}  // namespace

void PrintTo(const ImageInspection& r, std::ostream* os) {
  *os << Show(Seen(r)) << (r.machine && r.machine->hybrid ? " hybrid" : "");
}

}  // namespace quillon
