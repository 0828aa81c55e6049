/*
 * Checks what GetImageBitness and GetImageKind answer for files on disk: 32 or 64 for an image, -1
 * for something that exists but does not pass as one, -2 where there is no file to probe. Small
 * helpers take image bytes from the test support code and spoil one detail, so a table can walk
 * the header checks case by case. The later tests turn to the file system: pipes, folders, links,
 * permissions, a huge file and real launcher images.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>

#include "pe/VEL_DLL_Utils.h"
#include "test_support.h"

namespace quillon {
namespace {

using test::Bytes;
using test::ImageHeader;

Bytes Truncated(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

// Overwrites the four-byte little-endian e_lfanew at offset 60, so b must hold at least 64 bytes.
// 0x7FFFFFF0 is stored as F0 FF FF 7F.
Bytes WithLfanew(Bytes b, std::int32_t lfanew) {
  const auto u = static_cast<std::uint32_t>(lfanew);
  for (int k = 0; k < 4; ++k) b[60 + k] = static_cast<unsigned char>(u >> (8 * k));
  return b;
}

// Relies on Pe32() placing its signature at 0x40; the MZ header stays intact, so only the
// signature check can reject the result.
Bytes WithoutPeSignature() {
  Bytes b = test::Pe32();
  b[0x40] = 'N';
  b[0x41] = 'E';  // a 16-bit Windows image: MZ, but no NT signature
  return b;
}

struct HeaderCase {
  const char* name;
  Bytes bytes;
  int expected;
};

TEST(Probe, SyntheticHeadersGiveThePartsVerdicts) {
  // The size limits follow from the layout: with the signature at 0x40, 4 signature bytes and a
  // 20-byte file header put the two-byte magic at offsets 88 and 89. A file of 0x40 + 26 = 90
  // bytes is therefore the shortest that gets a verdict, and 89 bytes cut the magic in half.
  const std::vector<HeaderCase> cases = {
      {"pe32", test::Pe32(), 32},
      {"pe32plus", test::Pe32Plus(), 64},
      {"rom image magic 0x0107", ImageHeader(0x0107), -1},
      {"unknown magic", ImageHeader(0x0000), -1},
      {"mz without pe signature", WithoutPeSignature(), -1},
      {"zero length", {}, -1},
      {"two bytes MZ", {'M', 'Z'}, -1},
      {"63 bytes", Truncated(test::Pe32(), 63), -1},
      {"64 bytes, lfanew past the end", Truncated(test::Pe32(), 64), -1},
      {"negative e_lfanew", ImageHeader(0x020B, -4), -1},
      {"e_lfanew far past the end", WithLfanew(test::Pe32Plus(), 0x7FFFFFF0), -1},
      {"e_lfanew just past the end", WithLfanew(test::Pe32Plus(), 0x40 + 26 + 64), -1},
      {"signature fits, magic does not", Truncated(test::Pe32Plus(), 0x40 + 25), -1},
      {"magic is the last two bytes", Truncated(test::Pe32Plus(), 0x40 + 26), 64},
      {"text named x.dll", Bytes{'h', 'e', 'l', 'l', 'o'}, -1},
      {"lowercase mz",
       [] {
         Bytes b = test::Pe32();
         b[0] = 'm';
         b[1] = 'z';
         return b;
       }(),
       -1},
      {"lfanew inside the dos header", ImageHeader(0x010B, 4), 32},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    // The case name becomes the file name, so it must not contain a slash or another character a
    // file system refuses.
    const auto file = dir / (std::string(c.name) + ".dll");
    test::WriteBytes(file, c.bytes);
    EXPECT_EQ(GetImageBitness(file), c.expected) << c.name;
  }
}

TEST(Probe, KindsAndCodesAgree) {
  test::TempDir dir;
  test::WriteBytes(dir / "a.dll", test::Pe32Plus());
  test::WriteBytes(dir / "b.exe", test::Pe32());
  test::WriteText(dir / "c.exe", "not an image");
  EXPECT_EQ(GetImageKind(dir / "a.dll"), ik64Bit);
  EXPECT_EQ(GetImageKind(dir / "b.exe"), ik32Bit);
  EXPECT_EQ(GetImageKind(dir / "c.exe"), ikUnknown);
  // The kind does not tell a missing file from a non-image; only the bitness codes -2 and -1 do.
  EXPECT_EQ(GetImageKind(dir / "missing.dll"), ikUnknown);
}

#ifndef _WIN32
// FIFOs, devices, links and permissions are POSIX matters here; the Windows probe's own
// cases (a folder, a locked file, long paths) are in win32/probe_win32_test.cpp.
TEST(Probe, SpecialPathsNeverBlockAndGetTheirCodes) {
  test::TempDir dir;
  const auto fifo = dir / "x.dll";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(GetImageBitness(fifo), -1);  // a FIFO with no writer: an open that waits would hang
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  std::filesystem::create_directory(dir / "folder.dll");
  EXPECT_EQ(GetImageBitness(dir / "folder.dll"), -2);
  EXPECT_EQ(GetImageBitness(dir / "missing.dll"), -2);
  EXPECT_EQ(GetImageBitness(""), -2);
  EXPECT_EQ(GetImageBitness("/dev/null"), -1);  // a device: exists, never read as an image

  test::WriteBytes(dir / "target.dll", test::Pe32Plus());
  std::filesystem::create_symlink(dir / "target.dll", dir / "link.dll");
  std::filesystem::create_symlink(dir / "gone.dll", dir / "dangling.dll");
  // Links are followed: the target decides the verdict, and a link to nothing counts as a missing
  // file.
  EXPECT_EQ(GetImageBitness(dir / "link.dll"), 64);
  EXPECT_EQ(GetImageBitness(dir / "dangling.dll"), -2);
}

TEST(Probe, UnreadableFileIsMinusOne) {
  // Root bypasses permission bits, so the probe would succeed and the expected -1 would not come.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  test::TempDir dir;
  const auto file = dir / "locked.dll";
  test::WriteBytes(file, test::Pe32Plus());
  std::filesystem::permissions(file, std::filesystem::perms::none);
  EXPECT_EQ(GetImageBitness(file), -1);
}
#endif

TEST(Probe, LargeSparseFileCostsOnlyItsHeader) {
  test::TempDir dir;
  const auto file = dir / "big.dll";
  test::WriteBytes(file, test::Pe32Plus());
  // Growing the file leaves the header in place and adds a hole that reads as zeros. The size
  // exceeds 32 bits, and the shift needs the 64-bit type because 8 << 30 overflows an int.
  std::filesystem::resize_file(file, std::uintmax_t{8} << 30);  // 8 GiB, sparse
  EXPECT_EQ(GetImageBitness(file), 64);
}

TEST(Probe, RealImagesIfTheMachineHasThem) {
  // pip ships small 32- and 64-bit launcher images; use them where an installed Python has
  // them, and depend on nothing.
  int checked = 0;
  std::error_code ec;
  for (const char* root : {"/usr/lib/python3/dist-packages", "/root/.pyenv/versions"}) {
    // A missing or unreadable root sets ec instead of throwing, which ends this loop and moves on
    // to the next root.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator() && checked < 2;
         it.increment(ec)) {
      const auto name = it->path().filename();
      if (it->path().parent_path().filename() != "distlib") continue;
      const int expected = name == "w32.exe" ? 32 : name == "w64.exe" ? 64 : 0;
      if (expected == 0) continue;
      EXPECT_EQ(GetImageBitness(it->path()), expected) << it->path();
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "no real image at hand on this machine";
}

}  // namespace
}  // namespace quillon
