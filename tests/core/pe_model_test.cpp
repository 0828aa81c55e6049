// The PE model: the same answer from bytes in memory as from the same bytes in a file, for
// every part a caller may ask for; the kind alone read with the probe's few bytes; one table
// of names.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "pe/image_details.h"
#include "pe/image_inspection.h"
#include "pe/pe_facts.h"
#include "pe/pe_names.h"
#include "pe_model_support.h"

namespace quillon {

namespace test {

// The handle or descriptor is closed before the model is returned, so the model has to hold all it
// needs by then. Nothing is returned also when the file opens but its size cannot be read.
std::optional<pe::Model> ModelOfFile(const std::filesystem::path& file, pe::Parts parts) {
#ifdef _WIN32
  // Sharing for reading alone makes the open fail while another handle can write to the file, so a
  // test must have finished writing it first.
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so a null test would miss it.
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  std::optional<pe::Model> model;
  if (GetFileSizeEx(handle, &size))
    model = pe::ReadModel(pe::FileSource(reinterpret_cast<std::intptr_t>(handle),
                                         static_cast<std::uint64_t>(size.QuadPart)),
                          parts);
  CloseHandle(handle);
  return model;
#else
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Zero is a valid descriptor, so only a negative one means failure.
  if (fd < 0) return std::nullopt;
  // The keyword struct is needed here because a function named stat hides the type's plain name.
  struct stat st {};
  std::optional<pe::Model> model;
  if (::fstat(fd, &st) == 0)
    model = pe::ReadModel(pe::FileSource(fd, static_cast<std::uint64_t>(st.st_size)), parts);
  ::close(fd);
  return model;
#endif
}

}  // namespace test

namespace {

using test::Bytes;

// Takes its own copy, so the caller's image stays whole and can be cut again at another place.
Bytes Cut(Bytes b, std::size_t size) {
  // Without the minimum, a size past the end would make resize pad the bytes with zeros instead of
  // leaving them as they are.
  b.resize(std::min(size, b.size()));
  return b;
}

struct Case {
  std::string name;
  Bytes bytes;
};

// The order matters: FactsOfBuiltImages takes the first three cases by position, so new ones
// belong after them.
std::vector<Case> Cases() {
  test::ImageSpec app;
  app.imports = {"KERNEL32.dll", "msvcrt.dll"};
  app.delayImports = {"USER32.dll"};
  app.productVersion = std::array<std::uint16_t, 4>{1, 2, 3, 4};
  // Copied from the x64 image, so it has the same imports, delay imports and version and differs
  // only in machine and kind.
  test::ImageSpec x86 = app;
  x86.machine = 0x014C;
  x86.dll = true;
  test::ImageSpec resourceOnly;
  resourceOnly.dll = true;
  resourceOnly.withCode = false;
  resourceOnly.productVersion = std::array<std::uint16_t, 4>{10, 0, 0, 1};
  std::vector<Case> cases = {
      {"x64 exe with imports, delay imports and a version", test::BuiltImage(app)},
      {"x86 dll", test::BuiltImage(x86)},
      {"resource-only dll", test::BuiltImage(resourceOnly)},
      {"bare x64 image", test::BuiltImage({})},
      {"pe32 header only", test::Pe32()},
      {"pe32+ header only", test::Pe32Plus()},
      {"headers far into the file", test::ImageHeader(0x020B, 0x600, 400)},
      {"rom image", test::ImageHeader(0x0107)},
      {"negative e_lfanew", test::ImageHeader(0x020B, -4)},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"empty", Bytes{}},
  };
  // Each whole image cut at the places a walk reads from: inside the headers, the section
  // table and the tables.
  const Bytes whole = test::BuiltImage(app);
  // The names give the place in decimal: 0x60 becomes "cut at 96", which leaves the 64-byte DOS
  // header whole. The last cut drops a single byte from the end.
  for (const std::size_t at : {std::size_t{0x60}, std::size_t{0x100}, std::size_t{0x180},
                               std::size_t{0x200}, std::size_t{0x300}, whole.size() - 1})
    cases.push_back({"cut at " + std::to_string(at), Cut(whole, at)});
  return cases;
}

TEST(PeModel, SameFromMemoryAsFromFile) {
  test::TempDir dir;
  const pe::Parts asked[] = {pe::kKindOnly,     pe::kHeaders,      pe::kInspectionParts,
                             pe::kDetailsParts, pe::kCertificates, test::kAllParts};
  // Numbers the files, so each case gets one of its own in the shared directory.
  int n = 0;
  for (const Case& c : Cases()) {
    const auto file = dir / ("image" + std::to_string(n++) + ".dll");
    test::WriteBytes(file, c.bytes);
    // Found once per case by the separate kind call; each set of parts must then give this same
    // kind, so asking for more never changes it.
    const TImageKind kind = pe::ImageKindOf(pe::MemorySource(c.bytes));
    for (const pe::Parts parts : asked) {
      const test::CheckedSource memory(c.bytes);
      const pe::Model inMemory = pe::ReadModel(memory, parts);
      // A refused read could still end in the right model, so the flag is checked apart from the
      // result.
      EXPECT_FALSE(memory.outside) << c.name << " parts " << parts;
      EXPECT_EQ(inMemory.kind, kind) << c.name << " parts " << parts;
      const std::optional<pe::Model> fromFile = test::ModelOfFile(file, parts);
      ASSERT_TRUE(fromFile.has_value()) << c.name;
      EXPECT_TRUE(*fromFile == inMemory) << c.name << " parts " << parts;
    }
  }
}

// What the real images tell, through the model, as the callers see it.
TEST(PeModel, FactsOfBuiltImages) {
  // Copied out of the vectors, since each call builds a new one that is gone once the copy is
  // made.
  const Case cases[] = {Cases()[0], Cases()[1], Cases()[2]};
  struct Expected {
    const char* machine;
    const char* kind;
    std::vector<std::string> imports;
    std::vector<std::string> delayImports;
    std::string productVersion;
    bool noCode;
  };
  // Rows pair with the cases above by index, so both arrays must keep the same order and length.
  const Expected expected[] = {
      {"x64", "exe", {"KERNEL32.dll", "msvcrt.dll"}, {"USER32.dll"}, "1.2.3.4", false},
      {"x86", "dll", {"KERNEL32.dll", "msvcrt.dll"}, {"USER32.dll"}, "1.2.3.4", false},
      {"x64", "dll", {}, {}, "10.0.0.1", true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const pe::Model model = pe::ReadModel(pe::MemorySource(cases[i].bytes), test::kAllParts);
    const ImageInspection inspection = pe::InspectionOf(model);
    const std::optional<ImageDetails> details = pe::DetailsOf(model);
    // Both are dereferenced below, so the test stops here if either is missing.
    ASSERT_TRUE(inspection.machine && details) << cases[i].name;
    EXPECT_EQ(MachineName(*inspection.machine), expected[i].machine) << cases[i].name;
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(ImageKindName(details->kind), expected[i].kind) << cases[i].name;
    EXPECT_EQ(details->imports, expected[i].imports) << cases[i].name;
    EXPECT_EQ(details->delayImports, expected[i].delayImports) << cases[i].name;
    ASSERT_TRUE(details->productVersion) << cases[i].name;
    EXPECT_EQ(details->productVersion->Text(), expected[i].productVersion) << cases[i].name;
    EXPECT_EQ(details->noCode, expected[i].noCode) << cases[i].name;
    EXPECT_FALSE(details->cut) << cases[i].name;
    ASSERT_TRUE(model.certificates) << cases[i].name;
    // The part was asked for, so it is present even for an unsigned image, with a table size of 0.
    EXPECT_EQ(model.certificates->tableSize, 0u) << cases[i].name;
  }
}

// The window's scan asks for the kind alone: the DOS header and the NT headers' first 26
// bytes, nothing more, wherever the headers lie.
TEST(PeModel, KindAloneReadsOnlyTheProbesBytes) {
  struct Counting final : pe::ByteSource {
    explicit Counting(const Bytes& b) : bytes(b) {}
    std::uint64_t Size() const override { return bytes.size(); }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
      // Counted before the read is tried, so refused and repeated reads add up too. The 10-byte
      // case expects 0, which means the size must be checked before any read is attempted.
      read += n;
      return pe::MemorySource(bytes).ReadAt(offset, out, n);
    }
    const Bytes& bytes;
    mutable std::uint64_t read = 0;
  };
  const struct {
    const char* name;
    Bytes bytes;
    // A full probe is 64 + 26 = 90 bytes; without MZ it must stop after the first 64.
    std::uint64_t expected;
  } cases[] = {
      {"built image", test::BuiltImage({}), 64 + 26},
      {"headers far into the file", test::ImageHeader(0x020B, 0x600, 400), 64 + 26},
      {"no MZ", Bytes(200, 0), 64},
      {"shorter than a DOS header", Bytes(10, 'M'), 0},
  };
  for (const auto& c : cases) {
    const Counting source(c.bytes);
    pe::ReadModel(source, pe::kKindOnly);
    EXPECT_EQ(source.read, c.expected) << c.name;
  }
}

// The side-by-side assemblies a manifest depends on, as the markup is written in practice.
TEST(PeModel, ManifestDependentAssemblies) {
  // These two bytes are the little-endian byte-order mark. The loop then adds a zero byte after
  // each ASCII character, so '<' becomes 3C 00.
  std::string utf16 = "\xFF\xFE";
  for (const char c :
       std::string(R"(<dependentAssembly><assemblyIdentity name="Wide.One"/></dependentAssembly>)"))
    utf16 += std::string{c, '\0'};
  // Only an identity inside a dependentAssembly element counts: of Self, Old, Real and After, just
  // Real is listed. A name whose closing quote is missing gives nothing, not a partial name.
  const struct {
    const char* name;
    std::string manifest;
    std::vector<std::string> assemblies;
  } cases[] = {
      {"the VC 9 runtime and common controls",
       R"(<?xml version="1.0"?><assembly xmlns="urn:schemas-microsoft-com:asm.v1"><dependency>
          <dependentAssembly><assemblyIdentity type="win32" name="Microsoft.VC90.CRT" version="9.0.21022.8"/>
          </dependentAssembly></dependency><dependency><dependentAssembly>
          <assemblyIdentity type='win32' name = 'Microsoft.Windows.Common-Controls'></assemblyIdentity>
          </dependentAssembly></dependency></assembly>)",
       {"Microsoft.VC90.CRT", "Microsoft.Windows.Common-Controls"}},
      {"a namespace prefix",
       R"(<asmv1:dependentAssembly><asmv1:assemblyIdentity name="A.B"/></asmv1:dependentAssembly>)",
       {"A.B"}},
      {"the image's own identity and comments are not dependencies",
       R"(<assemblyIdentity name="Self"/><!-- <dependentAssembly><assemblyIdentity name="Old"/> -->
          <dependentAssembly><assemblyIdentity version="1.0" name="Real"/></dependentAssembly>
          <assemblyIdentity name="After"/>)",
       {"Real"}},
      {"UTF-16 with its byte-order mark", utf16, {"Wide.One"}},
      {"cut short", R"(<dependentAssembly><assemblyIdentity name="Cut)", {}},
      {"not markup", std::string(100, '<'), {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pe::DependentAssemblies(c.manifest), c.assemblies) << c.name;

  // Read from the image's resources, beside its version resource.
  test::ImageSpec image;
  image.productVersion = std::array<std::uint16_t, 4>{1, 2, 3, 4};
  image.manifest = cases[0].manifest;
  // The built image is a temporary that is gone after this statement, so the model checked below
  // cannot rely on its bytes.
  const pe::Model model =
      pe::ReadModel(pe::MemorySource(test::BuiltImage(image)), pe::kDetailsParts);
  // The same list as the text alone gave above, now reached through the image's resources.
  EXPECT_EQ(model.dependentAssemblies, cases[0].assemblies);
  EXPECT_TRUE(model.productVersion);
  EXPECT_FALSE(model.cut);
}

// Checks both directions: a name that is written must be accepted when read back. The hybrid flag
// turns 0x8664 from x64 into arm64ec, three codes share the name arm, and an unknown code is
// written as 0x and four lowercase hex digits.
TEST(PeNames, OneTableForWhatIsWrittenAndWhatIsAccepted) {
  const struct {
    std::uint16_t code;
    bool hybrid;
    const char* name;
  } machines[] = {
      {0x014C, false, "x86"},    {0x8664, false, "x64"},    {0x8664, true, "arm64ec"},
      {0x01C0, false, "arm"},    {0x01C2, false, "arm"},    {0x01C4, false, "arm"},
      {0xAA64, false, "arm64"},  {0xAA64, true, "arm64x"},  {0x0200, false, "ia64"},
      {0x5064, false, "0x5064"}, {0xEC20, false, "0xec20"}, {0x0000, false, "0x0000"},
  };
  for (const auto& m : machines) {
    EXPECT_EQ(MachineName({m.code, m.hybrid}), m.name) << m.name;
    EXPECT_TRUE(IsMachineName(MachineName({m.code, m.hybrid}))) << m.name;
  }
  for (const std::string_view name : KnownMachineNames()) EXPECT_TRUE(IsMachineName(name)) << name;
  // Matching is exact: capitals fail, as do three or five digits after 0x, or a digit that is not
  // hex.
  for (const char* wrong : {"X64", "amd64", "0xEC20", "0x123", "0x12345", "0x12g4", ""})
    EXPECT_FALSE(IsMachineName(wrong)) << wrong;

  // Every flag has to be on here. One added to the struct but not set here would stay off, and its
  // name would be missing from the comparison below.
  const ImageFlags all{true, true, true, true, true, true};
  const std::vector<std::string> names = FlagNames(all);
  // Vectors compare in order, so the flags must be written in the same sequence as the known
  // names.
  EXPECT_EQ(names, std::vector<std::string>(KnownFlagNames().begin(), KnownFlagNames().end()));
  for (const std::string& name : names) EXPECT_TRUE(IsFlagName(name)) << name;
  for (const char* wrong : {"ASLR", "nx", "high-entropy-va", ""})
    EXPECT_FALSE(IsFlagName(wrong)) << wrong;
  EXPECT_TRUE(FlagNames(ImageFlags{}).empty());
}

}  // namespace
}  // namespace quillon
