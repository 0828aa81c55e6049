#include "load_check.h"

#include <gtest/gtest.h>

#include "image_details.h"
#include "test_support.h"

namespace quillon {
namespace {

ImageInspection Native(std::uint16_t machine, bool hybrid = false, RunsAs runsAs = RunsAs::Bits64) {
  return ImageInspection{machine == 0x014C ? ik32Bit : ik64Bit, ImageMachine{machine, hybrid}, std::nullopt, runsAs};
}

TEST(LoadCheck, WhichMachinesLoadIntoWhichProcess) {
  const ImageInspection x86 = Native(0x014C, false, RunsAs::Bits32);
  const ImageInspection x64 = Native(0x8664);
  const ImageInspection arm64 = Native(0xAA64);
  const ImageInspection arm64ec = Native(0x8664, true);
  const ImageInspection arm64x = Native(0xAA64, true);
  const ImageInspection anyCpu{ik32Bit, ImageMachine{0x014C, false}, ClrFlags{0x1}, RunsAs::Any};
  const ImageInspection notImage{};
  struct Case {
    const char* name;
    const ImageInspection& importer;
    const ImageInspection& dll;
    bool loads;
  };
  const Case cases[] = {
      {"x86 into x86", x86, x86, true},
      {"x64 into x86", x86, x64, false},
      {"x86 into x64", x64, x86, false},
      {"x64 into x64", x64, x64, true},
      {"arm64 into x64", x64, arm64, false},
      {"x64 into arm64", arm64, x64, false},
      {"arm64x into arm64", arm64, arm64x, true},
      {"arm64x into x64", x64, arm64x, true},
      {"arm64ec into x64", x64, arm64ec, true},
      {"x64 into arm64ec", arm64ec, x64, true},
      {"arm64ec into arm64", arm64, arm64ec, false},
      {"an Any CPU library into x86", x86, anyCpu, true},
      {"an Any CPU library into arm64", arm64, anyCpu, true},
      {"a file that is not an image", x64, notImage, false},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadsInto(c.importer, c.dll), c.loads) << c.name;
}

TEST(LoadCheck, SystemAndRedistributableNames) {
  for (const char* name : {"KERNEL32.dll", "user32.DLL", "api-ms-win-crt-runtime-l1-1-0.dll",
                           "ext-ms-win-gdi-dc-l1-2-0.dll", "ntoskrnl.exe", "WS2_32.dll"})
    EXPECT_TRUE(IsSystemDll(name)) << name;
  for (const char* name : {"VCRUNTIME140.dll", "msvcp140_1.dll", "ucrtbase.dll", "MSVCR100.dll",
                           "d3dx9_43.dll", "vcomp140.dll"})
    EXPECT_TRUE(IsRedistributableDll(name)) << name;
  for (const char* name : {"libgcc_s_seh-1.dll", "Qt6Core.dll", "foo.dll", "msvcp"}) {
    EXPECT_FALSE(IsSystemDll(name)) << name;
    EXPECT_FALSE(IsRedistributableDll(name)) << name;
  }
  EXPECT_FALSE(IsRedistributableDll("msvcrt.dll") && !IsSystemDll("msvcrt.dll"));  // Windows' own
}

// An x64 program beside its DLLs: one built for x86, one for x64, one named in another case,
// a file that is no image; and imports of Windows, of the C++ runtime, and of nothing there.
TEST(LoadCheck, EachImportWhereWindowsWouldFindIt) {
  test::TempDir dir;
  test::ImageSpec app;
  app.imports = {"KERNEL32.dll", "x86only.dll", "Good.DLL", "VCRUNTIME140.dll", "gone.dll", "notes.dll"};
  app.delayImports = {"lazy.dll"};
  app.productVersion = std::array<std::uint16_t, 4>{2, 5, 0, 17};
  test::WriteBytes(dir.path() / "app.exe", test::BuiltImage(app));
  test::ImageSpec x86;
  x86.machine = 0x014C;
  x86.dll = true;
  test::WriteBytes(dir.path() / "x86only.dll", test::BuiltImage(x86));
  test::ImageSpec good;
  good.dll = true;
  test::WriteBytes(dir.path() / "good.dll", test::BuiltImage(good));
  test::WriteBytes(dir.path() / "notes.dll", test::Bytes{'h', 'i'});

  const std::optional<ImageDetails> details = ReadImageDetails(dir.path() / "app.exe");
  ASSERT_TRUE(details.has_value());
  EXPECT_EQ(details->kind, ImageKind::Exe);
  EXPECT_EQ(details->imports, app.imports);
  EXPECT_EQ(details->delayImports, app.delayImports);
  ASSERT_TRUE(details->productVersion.has_value());
  EXPECT_EQ(details->productVersion->Text(), "2.5.0.17");
  EXPECT_EQ(FlagNames(details->flags), (std::vector<std::string>{"aslr", "high_entropy_va", "dep"}));
  EXPECT_FALSE(details->cut);

  LoadChecker checker;
  const std::vector<ImportLoad> loads =
      checker.Check(dir.path() / "app.exe", InspectImage(dir.path() / "app.exe"), *details);
  const std::vector<ImportLoad> expected = {
      {"KERNEL32.dll", false, ImportVerdict::System, ""},
      {"x86only.dll", false, ImportVerdict::Mismatch, "x86"},
      {"Good.DLL", false, ImportVerdict::Beside, "x64"},
      {"VCRUNTIME140.dll", false, ImportVerdict::Redist, ""},
      {"gone.dll", false, ImportVerdict::Missing, ""},
      {"notes.dll", false, ImportVerdict::Mismatch, "not an image"},
      {"lazy.dll", true, ImportVerdict::Missing, ""},
  };
  ASSERT_EQ(loads.size(), expected.size());
  for (std::size_t i = 0; i < loads.size(); ++i) {
    EXPECT_EQ(loads[i], expected[i]) << loads[i].name << " " << ImportVerdictName(loads[i].verdict) << " "
                                     << loads[i].machine;
  }
}

// Tables that point outside the file or never end give what could be read, marked cut.
TEST(LoadCheck, DetailsOfBrokenTablesAreCutNotInvented) {
  test::TempDir dir;
  test::ImageSpec layout;
  layout.imports = {"a.dll", "b.dll"};
  test::Bytes bytes = test::BuiltImage(layout);
  // The second descriptor's name points far beyond the image.
  const std::size_t secondName = 0x200 + 20 + 12;
  bytes[secondName + 3] = 0x7F;
  test::WriteBytes(dir.path() / "broken.dll", bytes);
  const std::optional<ImageDetails> broken = ReadImageDetails(dir.path() / "broken.dll");
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->imports, std::vector<std::string>{"a.dll"});
  EXPECT_TRUE(broken->cut);
  // Cut short inside the section: the table never ends within the file.
  bytes = test::BuiltImage(layout);
  bytes.resize(0x200 + 30);
  test::WriteBytes(dir.path() / "short.dll", bytes);
  const std::optional<ImageDetails> cut = ReadImageDetails(dir.path() / "short.dll");
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->cut);
  EXPECT_FALSE(ReadImageDetails(dir.path() / "nothing-here.dll").has_value());
}

}  // namespace
}  // namespace quillon
