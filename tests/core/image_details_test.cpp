// The image details from the PE model on synthetic images built here: sections mapped as the loader
// maps them, and the hardening flags and the no-code fact as the loader would read them.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pe/image_details.h"
#include "pe/pe_facts.h"
#include "pe_model_support.h"
#include "test_support.h"

namespace quillon {
namespace {

using test::Bytes;

constexpr std::uint32_t kCode = 0x60000020;     // CNT_CODE | MEM_EXECUTE | MEM_READ
constexpr std::uint32_t kData = 0x40000040;     // CNT_INITIALIZED_DATA | MEM_READ
constexpr std::uint32_t kExecute = 0x60000000;  // MEM_EXECUTE | MEM_READ, not marked as code

// Writes the low byte first, as PE fields are stored: 0x8664 becomes 64 86. Higher bits are
// dropped, and the buffer must already reach beyond the field.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 2; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}

// The defaults describe one section right behind the headers: file bytes 0x200 to 0x400, mapped at
// 0x1000. They fit the default image below, so changing one means checking the other.
struct Section {
  std::uint32_t characteristics = kData;
  std::uint32_t virtualAddress = 0x1000;
  std::uint32_t virtualSize = 0x200;
  std::uint32_t rawPointer = 0x200;
  std::uint32_t rawSize = 0x200;
};

// An image's headers; the sections' bytes are written by the case. Headers end at 0x200.
struct Image {
  bool plus = true;
  bool dll = true;
  bool relocationsStripped = false;
  std::uint16_t dllCharacteristics = 0x0160;  // dynamic base, high entropy VA, NX
  // The start of the default section; 0 means the image has no entry point.
  std::uint32_t entryPoint = 0x1000;
  std::uint32_t fileAlignment = 0x200;
  std::uint32_t sectionAlignment = 0x1000;
  // Sets only the characteristics; the other fields keep the defaults of a section.
  std::vector<Section> sections = {{kCode}};
  // At 0 the import directory is left empty.
  std::uint32_t importRva = 0;
  // Must cover the headers and the raw data of the sections, as Build writes into a buffer of this
  // size without growing it.
  std::size_t fileSize = 0x400;
  std::size_t cutAt = 0;  // the file ends here (0: whole)
};

// Right behind the 64-byte DOS header, whose last field, at offset 60, points here.
constexpr std::size_t kNt = 0x40;

// Fills a zeroed buffer field by field, so whatever isn't written reads as 0. From kNt come the
// 4-byte signature, the 20-byte file header, the optional header and then the section headers.
// With PE32+ these start at 64 + 24 + 240 = 328, which leaves room for four of 40 bytes before the
// headers end at 0x200.
Bytes Build(const Image& image) {
  Bytes b(image.fileSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 60, kNt);
  b[kNt] = 'P';
  b[kNt + 1] = 'E';
  Put16(b, kNt + 4, image.plus ? 0x8664 : 0x014C);
  Put16(b, kNt + 6, static_cast<std::uint32_t>(image.sections.size()));
  // The fixed part, 112 bytes for PE32+ or 96 for PE32, plus 16 directories of 8 bytes.
  const std::size_t optionalSize = image.plus ? 240 : 224;
  Put16(b, kNt + 20, static_cast<std::uint32_t>(optionalSize));
  // Executable in every case, then DLL and stripped relocations as asked; the last bit is
  // large-address-aware for PE32+ and 32-bit machine for PE32.
  Put16(b, kNt + 22,
        0x0002u | (image.dll ? 0x2000u : 0u) | (image.relocationsStripped ? 0x0001u : 0u) |
            (image.plus ? 0x0020u : 0x0100u));
  const std::size_t opt = kNt + 24;
  Put16(b, opt, image.plus ? 0x020B : 0x010B);
  Put32(b, opt + 16, image.entryPoint);
  Put32(b, opt + 32, image.sectionAlignment);
  Put32(b, opt + 36, image.fileAlignment);
  Put32(b, opt + 56, 0x10000);  // size of image
  Put32(b, opt + 60, 0x200);    // size of headers
  Put16(b, opt + 68, 2);        // Windows GUI
  Put16(b, opt + 70, image.dllCharacteristics);
  const std::size_t directories = opt + (image.plus ? 112 : 96);
  // The number of directories stands in the four bytes just before the first one.
  Put32(b, directories - 4, 16);
  if (image.importRva != 0) {
    // Directory 1 is the import table: its address at +8 and its size at +12. The size covers two
    // descriptors of 20 bytes and the empty one that ends the list.
    Put32(b, directories + 8, image.importRva);
    Put32(b, directories + 12, 3 * 20);
  }
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    const Section& s = image.sections[i];
    const std::size_t at = opt + optionalSize + 40 * i;
    std::memcpy(&b[at], ".sect", 5);
    Put32(b, at + 8, s.virtualSize);
    Put32(b, at + 12, s.virtualAddress);
    Put32(b, at + 16, s.rawSize);
    Put32(b, at + 20, s.rawPointer);
    Put32(b, at + 36, s.characteristics);
  }
  // Cut last, because the fields above are written at offsets that may lie beyond the cut.
  if (image.cutAt != 0) b.resize(image.cutAt);
  return b;
}

// Two import descriptors and their names at file offset `at`, which the image maps at `rva`:
// descriptors at 0, names from 0x80.
void PutImports(Bytes& b, std::size_t at, std::uint32_t rva) {
  const char* names[] = {"KERNEL32.dll", "USER32.dll"};
  for (std::size_t i = 0; i < 2; ++i) {
    // The descriptors take bytes 0 to 40, and the zeros behind them end the list well before the
    // first name at 0x80. The names' own terminators are also zeros already in the buffer.
    const std::size_t name = 0x80 + 0x20 * i;
    // Offset 12 of a descriptor holds its name's address in the image, not in the file. For an rva
    // of 0x2000 the second name gets 0x20A0, wherever in the file the section lies.
    Put32(b, at + 20 * i + 12, rva + static_cast<std::uint32_t>(name));
    std::memcpy(&b[at + name], names[i], std::strlen(names[i]));
  }
}

// The details from the model on bytes in memory; every read must lie inside the file, and
// the model read from the same bytes in a file must be the same.
std::optional<ImageDetails> DetailsOf(const Bytes& bytes) {
  // Notes a read outside the bytes instead of serving it quietly, so a bad offset fails the test
  // even if the details come out right.
  const test::CheckedSource source(bytes);
  const pe::Model model = pe::ReadModel(source, pe::kDetailsParts);
  EXPECT_FALSE(source.outside) << "a read outside the file";
  test::TempDir dir;
  test::WriteBytes(dir / "image.dll", bytes);
  EXPECT_TRUE(test::ModelOfFile(dir / "image.dll", pe::kDetailsParts) == model)
      << "the file's model differs";
  return pe::DetailsOf(model);
}

TEST(ImageDetails, SectionsMappedAsTheLoaderMapsThem) {
  struct Case {
    const char* name;
    pe::SectionHeader section;  // virtual size, virtual address, raw size, raw pointer
    pe::Alignments alignments;  // section, file
    std::uint32_t rva;
    std::optional<pe::FilePlace> expected;  // offset, available
  };
  // In the second case the pointer 0x410 is rounded down to 0x400; 0x1010 is 0x10 into the
  // section, so it lies at 0x410 with 0x200 - 0x10 = 0x1F0 bytes left. In the third, 0x1310
  // becomes 0x1200, while the raw size grows to the file alignment of 0x1000, leaving 0xFF0. Near
  // 4 GiB the size rounded up is 0x100000000, so both the sum and the 0x10 bytes left need 64
  // bits.
  const Case cases[] = {
      {"aligned pointer", {0x200, 0x1000, 0x200, 0x400}, {0x1000, 0x200}, 0x1010, {{0x410, 0x1F0}}},
      {"pointer rounded down to 512",
       {0x200, 0x1000, 0x200, 0x410},
       {0x1000, 0x200},
       0x1010,
       {{0x410, 0x1F0}}},
      {"pointer rounded to 512, not to a larger file alignment",
       {0x200, 0x1000, 0x200, 0x1310},
       {0x1000, 0x1000},
       0x1010,
       {{0x1210, 0xFF0}}},
      {"file alignment below 512: pointer as written",
       {0x200, 0x1000, 0x200, 0x410},
       {0x80, 0x80},
       0x1010,
       {{0x420, 0x1F0}}},
      {"raw size rounded up to the file alignment",
       {0x200, 0x1000, 0x1F0, 0x400},
       {0x1000, 0x200},
       0x11F8,
       {{0x5F8, 0x8}}},
      {"raw size capped by the virtual size rounded up",
       {0x100, 0x1000, 0x3000, 0x400},
       {0x1000, 0x200},
       0x1010,
       {{0x410, 0xFF0}}},
      {"no virtual size: the raw size spans",
       {0, 0x1000, 0x200, 0x400},
       {0x1000, 0x200},
       0x11F0,
       {{0x5F0, 0x10}}},
      {"past the mapped raw data: nothing available",
       {0x2000, 0x1000, 0x200, 0x400},
       {0x1000, 0x200},
       0x1400,
       {{0x800, 0}}},
      {"no alignments known: as written",
       {0x200, 0x1000, 0x200, 0x410},
       {0, 0},
       0x1010,
       {{0x420, 0x1F0}}},
      {"sizes near 4 GiB do not wrap",
       {0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF},
       {0x1000, 0x200},
       0xFFFFFFF0,
       {{0xFFFFFE00ull + 0xFFFFFFF0ull, 0x10}}},
      {"below the section", {0x200, 0x1000, 0x200, 0x400}, {0x1000, 0x200}, 0xFFF, std::nullopt},
      {"past the virtual size",
       {0x200, 0x1000, 0x200, 0x400},
       {0x1000, 0x200},
       0x1200,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // No place means the address is outside the section. An address inside it but behind its raw
    // data still has a place, with 0 bytes available.
    const std::optional<pe::FilePlace> place =
        pe::MapThroughSection(c.section, c.rva, c.alignments);
    ASSERT_EQ(place.has_value(), c.expected.has_value()) << c.name;
    if (!place) continue;
    EXPECT_EQ(place->offset, c.expected->offset) << c.name;
    EXPECT_EQ(place->available, c.expected->available) << c.name;
  }
}

// A linker that wrote the import section at 0x400 but recorded 0x410 as its pointer: the
// loader rounds the pointer down and finds the table; read as written it is 16 bytes off.
TEST(ImageDetails, ImportsBehindAPointerOffTheSector) {
  struct Case {
    const char* name;
    std::uint32_t rawPointer;
    std::size_t dataAt;  // where the section's bytes really are
    std::uint32_t fileAlignment;
    std::uint32_t sectionAlignment;
    std::vector<std::string> imports;
  };
  const std::vector<std::string> both = {"KERNEL32.dll", "USER32.dll"};
  const Case cases[] = {
      {"aligned pointer", 0x400, 0x400, 0x200, 0x1000, both},
      {"pointer 16 bytes past the sector", 0x410, 0x400, 0x200, 0x1000, both},
      {"pointer one byte short of the next sector", 0x5FF, 0x400, 0x200, 0x1000, both},
      {"file alignment below 512 keeps the pointer", 0x410, 0x410, 0x80, 0x80, both},
  };
  for (const Case& c : cases) {
    Image image;
    image.fileAlignment = c.fileAlignment;
    image.sectionAlignment = c.sectionAlignment;
    // The code section takes file bytes 0x200 to 0x400, so the import section's data can start at
    // 0x400 without touching it. Its virtual size of 0x100 is enough for both names, which end
    // before 0xB0.
    image.sections = {{kCode, 0x1000, 0x100, 0x200, 0x200},
                      {kData, 0x2000, 0x100, c.rawPointer, 0x200}};
    image.importRva = 0x2000;
    image.fileSize = 0x800;
    Bytes bytes = Build(image);
    // The bytes go where they really are, while the header holds the case's pointer. A pointer of
    // 0x5FF must be rounded down to 0x400 to meet them; with a file alignment of 0x80 the pointer
    // 0x410 is kept, and the data lies there.
    PutImports(bytes, c.dataAt, 0x2000);
    const std::optional<ImageDetails> details = DetailsOf(bytes);
    ASSERT_TRUE(details.has_value()) << c.name;
    EXPECT_EQ(details->imports, c.imports) << c.name;
    // The list must have been read to its end, not just as far as the two names.
    EXPECT_FALSE(details->cut) << c.name;
  }
}

TEST(ImageDetails, FlagsAndNoCodeAsTheLoaderReadsThem) {
  struct Case {
    const char* name;
    Image image;
    std::vector<std::string> flags;
    bool noCode;
  };
  // Changes one default image, so each case shows only what sets it apart.
  const auto with = [](auto change) {
    Image image;
    change(image);
    return image;
  };
  const Section resources{kData, 0x1000, 0x100, 0x200, 0x200};
  // The default 0x0160 is high entropy (0x0020), dynamic base (0x0040) and NX (0x0100). In 0x0120
  // the dynamic base is missing, and high entropy is not reported without it, so only dep is left.
  // The no-code fact is expected just for a DLL with no entry point, no code or executable section
  // and a section table read whole.
  const Case cases[] = {
      {"pe32+ dll, relocatable", Image{}, {"aslr", "high_entropy_va", "dep"}, false},
      {"relocations stripped: neither aslr nor high entropy",
       with([](Image& i) { i.relocationsStripped = true; }),
       {"dep"},
       false},
      {"pe32 with the high-entropy bit",
       with([](Image& i) { i.plus = false; }),
       {"aslr", "dep"},
       false},
      {"high entropy without dynamic base",
       with([](Image& i) { i.dllCharacteristics = 0x0120; }),
       {"dep"},
       false},
      {"resource-only dll",
       with([&](Image& i) {
         i.entryPoint = 0;
         i.sections = {resources};
       }),
       {"aslr", "high_entropy_va", "dep"},
       true},
      {"dll without sections or entry point",
       with([](Image& i) {
         i.entryPoint = 0;
         i.sections = {};
       }),
       {"aslr", "high_entropy_va", "dep"},
       true},
      {"dll without an entry point but with code",
       with([](Image& i) { i.entryPoint = 0; }),
       {"aslr", "high_entropy_va", "dep"},
       false},
      {"dll with an executable section not marked as code",
       with([&](Image& i) {
         i.entryPoint = 0;
         // Being executable is enough to count as code, even without the code mark.
         i.sections = {{kExecute}};
       }),
       {"aslr", "high_entropy_va", "dep"},
       false},
      {"dll with an entry point and only data",
       with([&](Image& i) { i.sections = {resources}; }),
       {"aslr", "high_entropy_va", "dep"},
       false},
      {"exe with no entry point and only data",
       with([&](Image& i) {
         // An executable without code is not reported as such; the fact is for DLLs.
         i.dll = false;
         i.entryPoint = 0;
         i.sections = {resources};
       }),
       {"aslr", "high_entropy_va", "dep"},
       false},
      {"resource-only dll whose section table is cut short",
       with([&](Image& i) {
         i.entryPoint = 0;
         i.sections = {resources, resources};
         // The first section header ends at 64 + 24 + 240 + 40 = 368 and the file at 388, halfway
         // through the second. That section might hold code, so the image must not be called free
         // of it.
         i.cutAt = kNt + 24 + 240 + 40 + 20;  // the second header is cut
       }),
       {"aslr", "high_entropy_va", "dep"},
       false},
  };
  for (const Case& c : cases) {
    const std::optional<ImageDetails> details = DetailsOf(Build(c.image));
    ASSERT_TRUE(details.has_value()) << c.name;
    // Compared as a list, so the order of the names counts too.
    EXPECT_EQ(FlagNames(details->flags), c.flags) << c.name;
    EXPECT_EQ(details->noCode, c.noCode) << c.name;
  }
}

}  // namespace
}  // namespace quillon
