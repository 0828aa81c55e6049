// The Windows build's package readers under Wine (pkg/container_win32.cpp): a ZIP through our
// reader and CABs through cabinet.dll's FDI, read from memory with pkg::OpenContainer, give the
// names and bytes of the files they were made of. The packages are made on the host by
// make_container_fixtures.sh (Python's zipfile, gcab) in the folder QUILLON_CONTAINER_FIXTURES
// names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "pe/byte_source.h"
#include "pkg/container.h"
#include "test_support.h"
#include "text/text.h"

namespace quillon {
namespace {

using test::Bytes;

// A file that cannot be opened gives empty Bytes, not an error, since the iterator then stands at
// its end from the start. Callers have to check for emptiness themselves. Binary mode keeps
// Windows from turning CR LF into LF, which would change the bytes compared.
Bytes ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ContainerWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    const wchar_t* dir = _wgetenv(L"QUILLON_CONTAINER_FIXTURES");
    // A skip in SetUp keeps the test body from running, so the tests can use dir_ without checking
    // it.
    if (dir == nullptr || *dir == L'\0') GTEST_SKIP() << "no fixtures (run through ctest)";
    dir_ = dir;
  }
  Bytes File(const char* name) const { return ReadAll(dir_ / "files" / name); }
  std::filesystem::path dir_;
};

// Every entry, read whole, in chunks of an odd size.
struct Read {
  std::u16string name;
  // Kept as the entry declares it. It is compared as an optional, so an entry without a size fails
  // the test as surely as one with a wrong size.
  std::optional<std::uint64_t> size;
  bool timed = false;
  Bytes bytes;
};

std::vector<Read> ReadEach(pkg::ContainerEntries& entries) {
  std::vector<Read> out;
  pkg::ContainerEntry header;
  std::u16string error;
  // End and Error both leave this loop. What tells them apart is the error text, which is checked
  // after the loop.
  while (entries.Next(header, error) == pkg::NextStatus::Entry) {
    Read& r = out.emplace_back();
    r.name = header.name;
    r.size = header.size;
    r.timed = header.mtime.has_value();
    // 5000 does not divide the 32768 bytes of an MSZIP block: six chunks leave 2768 bytes over, so
    // a read that fills its buffer crosses block borders.
    unsigned char chunk[5000];
    bool fatal = false;
    // Read gives a count above zero for data, 0 at the end of the entry and a negative value on
    // failure. The last two both end the loop, so the error text is checked right after it.
    for (std::int64_t got; (got = entries.Read(chunk, error, fatal)) > 0;)
      r.bytes.insert(r.bytes.end(), chunk, chunk + got);
    EXPECT_EQ(error, u"") << Utf16ToUtf8(header.name);
  }
  EXPECT_EQ(error, u"");
  return out;
}

TEST_F(ContainerWin32, ZipAndCabinetsGiveTheirFiles) {
  // Entries are compared with these names by position, so the fixture script has to pack the files
  // in this order.
  const char* names[] = {"text.txt", "noise.bin", "sub/small.txt"};
  struct Case {
    const char* file;
    ContainerKind kind;
  };
  for (const Case c :
       {Case{"deflate.zip", ContainerKind::Zip}, Case{"mszip.cab", ContainerKind::Cab},
        Case{"stored.cab", ContainerKind::Cab}}) {
    SCOPED_TRACE(c.file);
    const Bytes package = ReadAll(dir_ / c.file);
    ASSERT_FALSE(package.empty());
    // package, source and entries are declared in this order so that they are destroyed in
    // reverse: the reader goes before the memory it reads from.
    const pe::MemorySource source(package);
    std::u16string error;
    const auto entries = pkg::OpenContainer(c.kind, source, error);
    ASSERT_NE(entries, nullptr) << Utf16ToUtf8(error);
    const std::vector<Read> read = ReadEach(*entries);
    // This has to stop the test, not just report: the loop below indexes names by the entries
    // read, and a surplus entry would run past the array.
    ASSERT_EQ(read.size(), std::size(names));
    for (std::size_t i = 0; i < read.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const Bytes original = File(names[i]);
      // The entry in the subfolder is expected with a forward slash from the cabinets as well as
      // from the ZIP.
      EXPECT_EQ(read[i].name, Utf8ToUtf16(names[i]));
      EXPECT_EQ(read[i].size, std::optional<std::uint64_t>(original.size()));
      EXPECT_TRUE(read[i].timed);
      EXPECT_TRUE(read[i].bytes == original);
    }
  }
}

TEST_F(ContainerWin32, CabinetEntriesSkippedOrLeftEarly) {
  const Bytes package = ReadAll(dir_ / "mszip.cab");
  const pe::MemorySource source(package);
  std::u16string error;
  bool fatal = false;
  pkg::ContainerEntry header;
  unsigned char chunk[1000];
  {
    // text.txt skipped, noise.bin left after one chunk, sub/small.txt read whole.
    const auto entries = pkg::OpenContainer(ContainerKind::Cab, source, error);
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->Next(header, error), pkg::NextStatus::Entry);
    // The second Next comes with no Read between, so the reader has to pass over the data of
    // text.txt by itself.
    ASSERT_EQ(entries->Next(header, error), pkg::NextStatus::Entry);
    EXPECT_EQ(header.name, u"noise.bin");
    // A full chunk is expected, so noise.bin must hold at least 1000 bytes, and more if something
    // is to be left unread when Next follows.
    EXPECT_EQ(entries->Read(chunk, error, fatal), 1000);
    ASSERT_EQ(entries->Next(header, error), pkg::NextStatus::Entry);
    EXPECT_EQ(header.name, u"sub/small.txt");
    // One Read has to take in the whole file, so the fixture sub/small.txt must not exceed the
    // 1000 bytes of chunk.
    const std::int64_t got = entries->Read(chunk, error, fatal);
    // A failed Read gives a negative count. Raising it to 0 makes an empty range, which fails the
    // comparison instead of building Bytes from a range that runs backwards.
    EXPECT_EQ(Bytes(chunk, chunk + std::max<std::int64_t>(got, 0)), File("sub/small.txt"));
    EXPECT_EQ(entries->Read(chunk, error, fatal), 0);
    EXPECT_EQ(entries->Next(header, error), pkg::NextStatus::End);
  }
  {
    // Gone in the middle of an entry: FDI stops, nothing hangs.
    const auto entries = pkg::OpenContainer(ContainerKind::Cab, source, error);
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->Next(header, error), pkg::NextStatus::Entry);
    // The closing brace destroys entries here with text.txt partly read, while source and package
    // are still alive.
    EXPECT_EQ(entries->Read(chunk, error, fatal), 1000);
  }
}

TEST_F(ContainerWin32, DamagedOrUnreadKinds) {
  const Bytes package = ReadAll(dir_ / "mszip.cab");
  // The first half keeps the cabinet's header, so opening still succeeds and the damage shows
  // while entries are read.
  const Bytes cut(package.begin(),
                  package.begin() + static_cast<std::ptrdiff_t>(package.size() / 2));
  const pe::MemorySource source(cut);
  std::u16string error;
  const auto entries = pkg::OpenContainer(ContainerKind::Cab, source, error);
  ASSERT_NE(entries, nullptr);
  // Read to the end: the cut shows as an error, of an entry's data or of the cabinet.
  pkg::ContainerEntry header;
  bool failed = false;
  for (;;) {
    const pkg::NextStatus status = entries->Next(header, error);
    if (status == pkg::NextStatus::End) break;
    if (status == pkg::NextStatus::Error) {
      failed = true;
      break;
    }
    unsigned char chunk[5000];
    bool fatal = false;
    std::int64_t got = 0;
    while ((got = entries->Read(chunk, error, fatal)) > 0) {
    }
    // A failed entry that is not fatal does not end the loop: the next call of Next decides
    // whether there is more to read.
    if (got < 0) failed = true;
    if (fatal) break;
  }
  EXPECT_TRUE(failed);

  // The signature is right, but 11 bytes are too few for a cabinet header, so the failure has to
  // come from OpenContainer itself.
  const Bytes none = {'M', 'S', 'C', 'F', 0, 0, 0, 0, 1, 2, 3};
  const pe::MemorySource tiny(none);
  EXPECT_EQ(pkg::OpenContainer(ContainerKind::Cab, tiny, error), nullptr);
  for (const ContainerKind kind :
       {ContainerKind::Tar, ContainerKind::Gzip, ContainerKind::SevenZip}) {
    // Without this, a kind that sets no text could pass on the text left by the kind before it.
    error.clear();
    EXPECT_EQ(pkg::OpenContainer(kind, tiny, error), nullptr);
    EXPECT_EQ(error, u"not read on Windows");
  }
}

}  // namespace
}  // namespace quillon
