// The probe on Windows: CreateFileW + a read-only mapping, every handle released.
#include <gtest/gtest.h>
#include <windows.h>

#include "pe/VEL_DLL_Utils.h"
#include "test_support.h"
#include "win32_test_support.h"
#include "base/win32_support.h"

namespace quillon {
namespace {

using test::Bytes;

// expected is what GetImageBitness returns: 32 or 64, or -1 for a file that is there but yields no
// bitness. The answer for no file, -2, has a test of its own.
struct HeaderCase {
  const char* name;
  Bytes bytes;
  int expected;
};

// The optional header's magic follows the 4-byte signature and the 20-byte file header. With the
// NT headers at 0x40 it fills bytes 88 and 89, so a size of 0x40 + 26 = 90 just holds it and 0x40
// + 25 cuts it in half.
Bytes Truncated(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

// Writes e_lfanew, the 32-bit field at offset 60 of the DOS header, lowest byte first: 0x7FFFFFF0
// becomes F0 FF FF 7F. b must hold at least 64 bytes.
Bytes WithLfanew(Bytes b, std::uint32_t lfanew) {
  for (int k = 0; k < 4; ++k) b[60 + k] = static_cast<unsigned char>(lfanew >> (8 * k));
  return b;
}

const std::vector<HeaderCase>& HeaderCases() {
  static const std::vector<HeaderCase> cases = {
      {"pe32", test::Pe32(), 32},
      {"pe32plus", test::Pe32Plus(), 64},
      {"rom image magic", test::ImageHeader(0x0107), -1},
      {"mz without nt signature",
       [] {
         // Turns the signature's "PE" into "NE" and leaves the rest of a good header as it was.
         Bytes b = test::Pe32();
         b[0x40] = 'N';
         return b;
       }(),
       -1},
      {"zero length", {}, -1},
      {"two bytes MZ", {'M', 'Z'}, -1},
      {"negative e_lfanew", test::ImageHeader(0x020B, -4), -1},
      {"e_lfanew past the end", WithLfanew(test::Pe32Plus(), 0x7FFFFFF0u), -1},
      {"magic is the last two bytes", Truncated(test::Pe32Plus(), 0x40 + 26), 64},
      {"magic cut off", Truncated(test::Pe32Plus(), 0x40 + 25), -1},
      {"text", {'h', 'i'}, -1},
  };
  return cases;
}

// Nothing may stay open: the file can then be opened without any sharing and deleted.
void ExpectNothingLeftOpen(const std::filesystem::path& file, const char* name) {
  // A share mode of 0 makes the open fail while another handle to the file exists.
  detail::UniqueFile exclusive(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(exclusive.valid()) << name << ": a handle of the probe is still open";
  // This handle shares nothing, not even deletion, so it has to be closed before DeleteFileW.
  exclusive.reset();
  EXPECT_TRUE(DeleteFileW(file.c_str())) << name;
}

TEST(ProbeWin32, SyntheticHeadersGiveTheVerdictsAndLeaveNothingOpen) {
  test::TempDir dir;
  for (const HeaderCase& c : HeaderCases()) {
    // The same name serves all cases, because ExpectNothingLeftOpen deletes the file at the end of
    // each round.
    const auto file = dir / "probe.dll";
    test::WriteBytes(file, c.bytes);
    EXPECT_EQ(GetImageBitness(file), c.expected) << c.name;
    ExpectNothingLeftOpen(file, c.name);
  }
}

TEST(ProbeWin32, NoFileOrADirectoryIsMinusTwo) {
  test::TempDir dir;
  EXPECT_EQ(GetImageBitness(dir / "missing.dll"), -2);
  EXPECT_EQ(GetImageBitness(dir.path()), -2);
}

// Holds for a 64-bit test program: Windows redirects a 32-bit one from System32 to the 32-bit
// DLLs.
TEST(ProbeWin32, ASystemDllOfThePrefixIs64Bit) {
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::filesystem::path kernel32 = std::filesystem::path(system) / L"kernel32.dll";
  EXPECT_EQ(GetImageBitness(kernel32), 64) << kernel32.string();
}

TEST(ProbeWin32, AFileHeldOpenForWritingIsMinusOne) {
  test::TempDir dir;
  const auto file = dir / "busy.dll";
  test::WriteBytes(file, test::Pe32Plus());
  // The writer itself shares reading and writing, so the refusal comes from the share mode the
  // probe asks for.
  detail::UniqueFile writer(CreateFileW(file.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(writer.valid());
  EXPECT_EQ(GetImageBitness(file), -1);  // the probe shares read access only
  writer.reset();
  // The same bytes now give 64, which shows that the -1 came from the open writer and not from the
  // contents.
  EXPECT_EQ(GetImageBitness(file), 64);
}

TEST(ProbeWin32, PathsLongerThanMaxPathAreRead) {
  test::TempDir dir;
  std::filesystem::path deep = dir.path();
  while (deep.native().size() < 300) deep /= std::wstring(60, L'd');
  // Declared after dir, so it is destroyed first and clears the long paths before the temporary
  // folder is removed.
  test::LongTree cleanup(dir.path());
  std::filesystem::create_directories(LR"(\\?\)" + deep.native());
  const std::filesystem::path file = deep / L"long.dll";
  test::WriteBytes(LR"(\\?\)" + file.native(), test::Pe32());
  // The path goes in without the "\\?\" prefix used to create it, so getting past MAX_PATH is left
  // to the probe.
  EXPECT_EQ(GetImageBitness(file), 32);
}

}  // namespace
}  // namespace quillon
