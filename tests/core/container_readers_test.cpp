// Our own readers, which the Windows build reads packages with, against the libraries the Linux
// build reads them with: the ZIP reader (pkg/zip_reader.h) against libarchive on ZIPs made by
// Python's zipfile, the compound file reader (pkg/compound_file_reader.h) against libgsf and
// python3-olefile on an MSI made by wixl and on files of both sector sizes made by
// make_compound_file.py (mini streams, nested storages, a DIFAT beyond the header's); then
// tables of damaged
// files that each must give an error, never a crash, a hang or a large allocation. Linux only
// (the fixtures are made by Debian's tools); under Wine, tests/core/win32/container_win32_test.cpp
// reads what the host made.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>

#include "pe/byte_source.h"
#include "pkg/compound_file_reader.h"
#include "pkg/container.h"
#include "pkg/zip_reader.h"
#include "test_support.h"
#include "text/text.h"

namespace quillon {
namespace {

using test::Bytes;

Bytes ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A ZIP of make_package.py's arguments, made in dir, as bytes.
Bytes Zip(const test::TempDir& dir, const std::string& args) {
  const std::filesystem::path out = dir / "made.zip";
  std::filesystem::remove(out);
  Shell("cd '" + dir.path().string() +
        "' && /usr/bin/python3 '" QUILLON_TEST_SOURCE_DIR "/make_package.py' made.zip " + args);
  return ReadAll(out);
}

// What a reader made of one entry.
struct Entry {
  std::u16string name;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;
  bool regular = true;
  bool encrypted = false;
  Bytes bytes;
  std::u16string error;  // its data's, if any
};

struct Listing {
  std::vector<Entry> entries;
  std::u16string error;  // why the archive could not be opened or walked on
  // Every error said, for the tables of damaged files.
  std::u16string AllErrors() const {
    std::u16string all = error;
    for (const Entry& e : entries) all += u"|" + e.error;
    return all;
  }
};

// Our reader, read in odd-sized chunks so that every boundary is crossed.
Listing ReadOurs(const Bytes& zip) {
  Listing listing;
  const pe::MemorySource source(zip);
  const std::unique_ptr<pkg::ContainerEntries> entries = pkg::OpenZip(source, listing.error);
  if (!entries) return listing;
  pkg::ContainerEntry header;
  for (;;) {
    const pkg::NextStatus status = entries->Next(header, listing.error);
    if (status != pkg::NextStatus::Entry) break;
    Entry& e = listing.entries.emplace_back();
    e.name = header.name;
    e.size = header.size;
    e.mtime = header.mtime;
    e.regular = header.regular;
    e.encrypted = header.encrypted;
    if (!e.regular || e.encrypted) continue;
    unsigned char chunk[4099];
    bool fatal = false;
    for (std::int64_t got; (got = entries->Read(chunk, e.error, fatal)) != 0;) {
      if (got < 0) break;
      e.bytes.insert(e.bytes.end(), chunk, chunk + got);
    }
    if (fatal) break;
  }
  return listing;
}

// libarchive, set up as the Linux build sets it up: CP437 for names without the UTF-8 flag,
// names turned into UTF-8 under a UTF-8 locale of the thread.
Listing ReadLibarchive(const Bytes& zip) {
  Listing listing;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  const locale_t previous = uselocale(utf8);
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  archive_read_set_format_option(a, "zip", "hdrcharset", "CP437");
  if (archive_read_open_memory(a, zip.data(), zip.size()) != ARCHIVE_OK) {
    listing.error = u"cannot open";
  } else {
    archive_entry* header = nullptr;
    while (archive_read_next_header(a, &header) == ARCHIVE_OK) {
      Entry& e = listing.entries.emplace_back();
      e.name = Utf8ToUtf16(archive_entry_pathname_utf8(header));
      if (archive_entry_size_is_set(header))
        e.size = static_cast<std::uint64_t>(archive_entry_size(header));
      if (archive_entry_mtime_is_set(header)) e.mtime = archive_entry_mtime(header);
      e.regular = archive_entry_filetype(header) == AE_IFREG;
      e.encrypted = archive_entry_is_encrypted(header) != 0;
      if (!e.regular || e.encrypted) continue;
      unsigned char chunk[65536];
      for (la_ssize_t got; (got = archive_read_data(a, chunk, sizeof chunk)) > 0;)
        e.bytes.insert(e.bytes.end(), chunk, chunk + got);
    }
  }
  archive_read_free(a);
  uselocale(previous);
  return listing;
}

// The local time zone for the length of a test: DOS times are clock times, read in it.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) previous_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (previous_)
      setenv("TZ", previous_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

class ZipReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Data that deflate shrinks, and data it cannot: both cross several of the reader's chunks.
    Bytes text;
    for (int i = 0; i < 20000; ++i) {
      const std::string line = "line " + std::to_string(i) + " of the text\n";
      text.insert(text.end(), line.begin(), line.end());
    }
    test::WriteBytes(dir_ / "text.txt", text);
    Bytes noise(300000);
    std::uint32_t x = 12345;
    for (unsigned char& b : noise) {
      x = x * 1103515245 + 12345;
      b = static_cast<unsigned char>(x >> 24);
    }
    test::WriteBytes(dir_ / "noise.bin", noise);
    test::WriteBytes(dir_ / "empty", {});
  }
  test::TempDir dir_;
};

TEST_F(ZipReader, AgreesWithLibarchive) {
  // A zone with an offset from UTC, so that a DOS time read as UTC would show.
  const ScopedZone zone("America/New_York");
  struct Case {
    const char* name;
    std::string args;
  };
  const Case cases[] = {
      {"stored, deflate, empty and a folder",
       "lib/ lib/text.txt=text.txt lib/noise.bin=noise.bin:stored n.deflated=noise.bin "
       "e.txt=empty"},
      {"utf-8 names", "d/\u4e2d\u6587.txt=text.txt \u00e9t\u00e9/\U0001F600.bin=noise.bin"},
      {"cp437 names", "--cp437 \u00fc\u00e9\u00c7/\u2591\u03b1\u00a0.txt=text.txt"},
      {"zip64", "--zip64 a.txt=text.txt b/c.bin=noise.bin:stored"},
      {"unix times (UT field)", "--ut=1600000000 a.txt=text.txt dir/"},
      {"an encrypted entry", "--encrypt=secret.bin plain.txt=text.txt secret.bin=noise.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes zip = Zip(dir_, c.args);
    const Listing ours = ReadOurs(zip);
    const Listing theirs = ReadLibarchive(zip);
    EXPECT_EQ(ours.error, u"");
    ASSERT_FALSE(theirs.entries.empty());
    ASSERT_EQ(ours.entries.size(), theirs.entries.size());
    for (std::size_t i = 0; i < ours.entries.size(); ++i) {
      const Entry& o = ours.entries[i];
      const Entry& t = theirs.entries[i];
      SCOPED_TRACE(Utf16ToUtf8(t.name));
      EXPECT_EQ(o.name, t.name);
      EXPECT_EQ(o.regular, t.regular);
      EXPECT_EQ(o.encrypted, t.encrypted);
      if (o.regular) {
        EXPECT_EQ(o.size, t.size);
      }
      EXPECT_EQ(o.mtime, t.mtime);
      EXPECT_EQ(o.error, u"");
      EXPECT_TRUE(o.bytes == t.bytes);
    }
  }
  // What was compared, checked once against known values: the zone's clock time (EST) of
  // zipfile's 2026-03-02 10:14, the UT field's seconds, the names.
  const Listing plain = ReadOurs(Zip(dir_, "a.txt=text.txt"));
  ASSERT_EQ(plain.entries.size(), 1u);
  EXPECT_EQ(plain.entries[0].mtime, std::optional<std::int64_t>(1772464440));
  const Listing timed = ReadOurs(Zip(dir_, "--ut=1600000000 a.txt=text.txt"));
  ASSERT_EQ(timed.entries.size(), 1u);
  EXPECT_EQ(timed.entries[0].mtime, std::optional<std::int64_t>(1600000000));
  const Listing cp437 = ReadOurs(Zip(dir_, "--cp437 \u00fc\u2591.txt=text.txt"));
  ASSERT_EQ(cp437.entries.size(), 1u);
  EXPECT_EQ(cp437.entries[0].name, u"\u00fc\u2591.txt");
}

TEST_F(ZipReader, Cp437TableIsPythons) {
  // Every byte from 0x80 up, decoded by Python's cp437 codec and by our table.
  std::string bytes;
  for (int b = 0x80; b <= 0xFF; ++b) bytes.push_back(static_cast<char>(b));
  const std::filesystem::path out = dir_ / "cp437.txt";
  Shell(
      "/usr/bin/python3 -c \"import sys; open(sys.argv[1], 'w', encoding='utf-8')"
      ".write(bytes(range(0x80, 0x100)).decode('cp437'))\" '" +
      out.string() + "'");
  const Bytes utf8 = ReadAll(out);
  EXPECT_EQ(pkg::Cp437ToUtf16(bytes), Utf8ToUtf16(std::string(utf8.begin(), utf8.end())));
}

// Little-endian fields of a ZIP being damaged.
std::uint32_t Get32(const Bytes& b, std::size_t at) { return pe::LoadLe32(b.data() + at); }
std::uint16_t Get16(const Bytes& b, std::size_t at) { return pe::LoadLe16(b.data() + at); }
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
std::size_t EndRecord(const Bytes& b) {
  for (std::size_t i = b.size() - 22 + 1; i-- > 0;)
    if (Get32(b, i) == 0x06054B50) return i;
  return 0;
}
// The central directory record of entry k.
std::size_t Central(const Bytes& b, int k) {
  std::size_t at = Get32(b, EndRecord(b) + 16);
  for (int i = 0; i < k; ++i) at += 46 + Get16(b, at + 28) + Get16(b, at + 30) + Get16(b, at + 32);
  return at;
}
std::size_t LocalOf(const Bytes& b, int k) { return Get32(b, Central(b, k) + 42); }
std::size_t DataOf(const Bytes& b, int k) {
  const std::size_t local = LocalOf(b, k);
  return local + 30 + Get16(b, local + 26) + Get16(b, local + 28);
}

TEST_F(ZipReader, DamagedArchivesGiveErrors) {
  // Entry 0 deflated, entry 1 stored.
  const Bytes good = Zip(dir_, "a.txt=text.txt b.bin=noise.bin:stored");
  ASSERT_EQ(ReadOurs(good).AllErrors(), u"||");
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::u16string error;
  };
  const Case cases[] = {
      {"cut in the middle", [](Bytes& b) { b.resize(b.size() / 2); }, u"no ZIP end record"},
      {"no bytes", [](Bytes& b) { b.clear(); }, u"no ZIP end record"},
      {"directory offset beyond the file",
       [](Bytes& b) { Put32(b, EndRecord(b) + 16, 0x7FFFFFF0); }, u"no ZIP end record"},
      // Taken for bytes put before the archive, as a self-extractor's are: every local header
      // is then looked for that far off.
      {"directory offset pointing at no directory",
       [](Bytes& b) { Put32(b, EndRecord(b) + 16, 7); }, u"a damaged local header"},
      {"directory offset past where it can be",
       [](Bytes& b) {
         Put32(b, EndRecord(b) + 16, Get32(b, EndRecord(b) + 16) + 1);
         Put32(b, EndRecord(b) + 12, Get32(b, EndRecord(b) + 12) - 2);
       },
       u"no central directory where the end record says"},
      {"directory smaller than its records",
       [](Bytes& b) { Put32(b, EndRecord(b) + 12, Get32(b, EndRecord(b) + 12) - 10); },
       u"a damaged central directory"},
      {"a record's signature damaged", [](Bytes& b) { b[Central(b, 1)] = 'X'; },
       u"a damaged central directory"},
      {"a name longer than the directory", [](Bytes& b) { Put16(b, Central(b, 1) + 28, 0xFFFF); },
       u"a damaged central directory"},
      {"local header beyond the file", [](Bytes& b) { Put32(b, Central(b, 0) + 42, 0xFFFFFFF0); },
       u"beyond the end of the file"},
      {"local header offset into data", [](Bytes& b) { Put32(b, Central(b, 0) + 42, 100); },
       u"a damaged local header"},
      {"compressed size beyond the file",
       [](Bytes& b) { Put32(b, Central(b, 0) + 20, 0x7FFFFFFF); }, u"beyond the end of the file"},
      {"deflate makes more than the header says",
       [](Bytes& b) { Put32(b, Central(b, 0) + 24, 10); }, u"larger than its header says"},
      {"deflate makes less than the header says",
       [](Bytes& b) { Put32(b, Central(b, 0) + 24, Get32(b, Central(b, 0) + 24) + 1); },
       u"shorter than its header says"},
      {"stored sizes that disagree", [](Bytes& b) { Put32(b, Central(b, 1) + 24, 5); },
       u"stored with two different sizes"},
      {"a wrong CRC", [](Bytes& b) { b[Central(b, 1) + 16] ^= 1; }, u"CRC mismatch"},
      {"a bad deflate block", [](Bytes& b) { b[DataOf(b, 0)] = 0xFF; }, u"corrupt deflate data"},
      {"a deflate stream cut short",
       [](Bytes& b) { Put32(b, Central(b, 0) + 20, Get32(b, Central(b, 0) + 20) / 2); },
       u"corrupt deflate data"},
      {"a method not read", [](Bytes& b) { Put16(b, Central(b, 0) + 10, 14); },
       u"compression method 14: not read"},
      {"two records at one local header (each read)",
       [](Bytes& b) { Put32(b, Central(b, 1) + 42, static_cast<std::uint32_t>(LocalOf(b, 0))); },
       u"CRC mismatch"},
      {"a ZIP64 size missing", [](Bytes& b) { Put32(b, Central(b, 1) + 24, 0xFFFFFFFF); },
       u"a ZIP64 size is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    c.damage(bad);
    const Listing listing = ReadOurs(bad);
    EXPECT_NE(listing.AllErrors().find(c.error), std::u16string::npos)
        << Utf16ToUtf8(listing.AllErrors());
  }
}

// ---- compound files ----

// A FNV-1a digest of a stream's bytes, to compare readers by.
std::uint64_t Digest(const Bytes& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (const unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// A class id as olefile writes it; "" for none.
std::string ClsidText(const std::array<unsigned char, 16>& c) {
  if (c == std::array<unsigned char, 16>{}) return "";
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                pe::LoadLe32(c.data()), pe::LoadLe16(c.data() + 4), pe::LoadLe16(c.data() + 6),
                c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15]);
  return text;
}

// Every entry below the root as a line (its path, storage or stream, size, class id, digest),
// sorted, and the root's class id; a stream that cannot be read says why.
std::vector<std::string> Describe(const pkg::CompoundFile& file) {
  std::vector<std::string> lines = {"root " + ClsidText(file.Entries()[0].clsid)};
  std::vector<std::pair<std::size_t, std::string>> todo = {{0, ""}};
  while (!todo.empty()) {
    const auto [index, path] = todo.back();
    todo.pop_back();
    for (const std::size_t child : file.Entries()[index].children) {
      const pkg::CompoundEntry& e = file.Entries()[child];
      const std::string childPath = path + (path.empty() ? "" : "/") + Utf16ToUtf8(e.name);
      if (e.storage) {
        lines.push_back(childPath + " 1  " + ClsidText(e.clsid) + " ");
        todo.emplace_back(child, childPath);
        continue;
      }
      std::vector<unsigned char> bytes;
      std::u16string error;
      const std::string digest = file.ReadStream(child, bytes, UINT64_MAX, error)
                                     ? std::to_string(Digest(bytes))
                                     : Utf16ToUtf8(error);
      lines.push_back(childPath + " 2 " + std::to_string(e.size) + " " + ClsidText(e.clsid) + " " +
                      digest);
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The same lines from python3-olefile.
std::vector<std::string> DescribeByOlefile(const test::TempDir& dir,
                                           const std::filesystem::path& file) {
  const std::filesystem::path out = dir / "olefile.txt";
  Shell("/usr/bin/python3 - '" + file.string() + "' > '" + out.string() + R"(' <<'EOF'
import olefile, sys
def digest(data):
    h = 14695981039346656037
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h
o = olefile.OleFileIO(sys.argv[1])
lines = ["root " + o.root.clsid]
for path in o.listdir(streams=True, storages=True):
    kind = o.get_type(path)
    if kind == olefile.STGTY_STORAGE:
        lines.append("/".join(path) + " 1  " + o.getclsid(path) + " ")
    else:
        lines.append("%s 2 %d %s %d" % ("/".join(path), o.get_size(path), o.getclsid(path),
                                        digest(o.openstream(path).read())))
for line in sorted(lines, key=lambda l: l.encode("utf-8")):
    print(line)
EOF)");
  std::vector<std::string> lines;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CompoundFileReader : public ::testing::Test {
 protected:
  void SetUp() override {
    Bytes bytes(5000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    test::WriteBytes(dir_ / "s5000", bytes);
    bytes.resize(100);
    test::WriteBytes(dir_ / "s100", bytes);
    bytes.assign(70000, 0x5A);
    test::WriteBytes(dir_ / "s70000", bytes);
    test::WriteBytes(dir_ / "empty", {});
    bytes.assign(8000000, 0);
    test::WriteBytes(dir_ / "big", bytes);
  }
  // A compound file of make_compound_file.py's arguments.
  std::filesystem::path Make(const std::string& name, const std::string& args) const {
    Shell("cd '" + dir_.path().string() +
          "' && /usr/bin/python3 '" QUILLON_TEST_SOURCE_DIR "/make_compound_file.py' " + name +
          " " + args);
    return dir_ / name;
  }
  test::TempDir dir_;
};

constexpr const char* kStreams =
    "--clsid=000102030405060708090a0b0c0d0e0f a=s100 b/c=s5000 b/d/e=s100 b/d/f=s70000 "
    "g=empty \u00e9t\u00e9=s100";

TEST_F(CompoundFileReader, AgreesWithLibgsfAndOlefile) {
  // A small installer: wixl's MSI, with a cabinet stream and its tables' encoded names.
  test::WriteText(dir_ / "app.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="App" Language="1033" Version="1.0.0" Manufacturer="Contoso"
           UpgradeCode="12345678-1234-1234-1234-123456789012">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="Data1.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="APP" Name="App">
          <Component Id="Main" Guid="11111111-1111-1111-1111-111111111111">
            <File Id="s5000" Name="s5000.bin" Source="s5000"/>
            <File Id="s70000" Name="s70000.bin" Source="s70000"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
)");
  Shell("cd '" + dir_.path().string() + "' && wixl -o app.msi app.wxs");
  const std::filesystem::path files[] = {
      dir_ / "app.msi",
      Make("v3.cfb", std::string("--version=3 ") + kStreams),
      Make("v4.cfb", std::string("--version=4 ") + kStreams),
      // Over 109 FAT sectors: the DIFAT goes on in sectors of its own.
      Make("difat.cfb", "--version=3 big=big a=s100"),
  };
  for (const std::filesystem::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    const Bytes bytes = ReadAll(path);
    const pe::MemorySource source(bytes);
    std::u16string error;
    const auto ours = pkg::OpenOwnCompoundFile(source, error);
    ASSERT_NE(ours, nullptr) << Utf16ToUtf8(error);
    const auto gsf = pkg::OpenCompoundFile(source, error);
    ASSERT_NE(gsf, nullptr) << Utf16ToUtf8(error);
    const std::vector<std::string> described = Describe(*ours);
    EXPECT_GE(described.size(), 3u);
    EXPECT_EQ(described, Describe(*gsf));
    EXPECT_EQ(described, DescribeByOlefile(dir_, path));
    // Each stream as a source of its own (read in place along its chain, or whole when it is
    // in the mini stream), read in pieces that cross sectors, gives the same bytes.
    for (std::size_t i = 0; i < ours->Entries().size(); ++i) {
      if (ours->Entries()[i].storage) continue;
      std::vector<unsigned char> whole;
      ASSERT_TRUE(ours->ReadStream(i, whole, UINT64_MAX, error));
      const auto stream = ours->StreamSource(i, UINT64_MAX, error);
      ASSERT_NE(stream, nullptr) << Utf16ToUtf8(error);
      ASSERT_EQ(stream->Size(), whole.size());
      std::vector<unsigned char> pieces(whole.size());
      for (std::size_t at = 0; at < pieces.size(); at += 1000) {
        const std::size_t n = std::min<std::size_t>(1000, pieces.size() - at);
        ASSERT_TRUE(stream->ReadAt(at, pieces.data() + at, n));
      }
      EXPECT_TRUE(pieces == whole) << Utf16ToUtf8(ours->Entries()[i].name);
      unsigned char past = 0;
      EXPECT_FALSE(stream->ReadAt(whole.size(), &past, 1));
    }
  }
}

TEST_F(CompoundFileReader, DamagedFilesGiveErrors) {
  const Bytes good = ReadAll(Make("good.cfb", std::string("--version=3 ") + kStreams));
  const Bytes big = ReadAll(Make("big.cfb", "--version=3 big=big a=s100"));
  // Where things are in a version 3 file as make_compound_file.py lays it out: its directory
  // and FAT sectors are contiguous.
  const auto entry = [](const Bytes& b, std::size_t i) {
    return (pe::LoadLe32(b.data() + 48) + 1) * 512 + i * 128;
  };
  const auto fatEntry = [](const Bytes& b, std::uint32_t sector) {
    return (pe::LoadLe32(b.data() + 76) + 1) * 512 + 4 * std::size_t{sector};
  };
  // Entries of good.cfb in the script's order: 1 a, 2 b, 3 b/c, 4 b/d, 5 b/d/e, 6 b/d/f,
  // 7 g, 8 été.
  struct Case {
    const char* name;
    const Bytes* base;
    std::function<void(Bytes&)> damage;
    std::u16string error;
  };
  const Case cases[] = {
      {"cut after the header", &good, [](Bytes& b) { b.resize(700); }, u"larger than the file"},
      {"no signature", &good, [](Bytes& b) { b[0] = 0; }, u"not a compound file"},
      {"a sector size of 1024", &good, [](Bytes& b) { Put16(b, 30, 10); },
       u"an unknown compound file version"},
      {"a FAT larger than the file", &good, [](Bytes& b) { Put32(b, 44, 0x7FFFFFFF); },
       u"a FAT larger than the file"},
      {"the directory's chain loops", &good,
       [&](Bytes& b) {
         const std::uint32_t first = pe::LoadLe32(b.data() + 48);
         Put32(b, fatEntry(b, first), first);
       },
       u"a sector chain that loops"},
      {"a stream's chain loops", &good,
       [&](Bytes& b) {
         const std::uint32_t first = pe::LoadLe32(b.data() + entry(b, 6) + 116);
         Put32(b, fatEntry(b, first + 3), first + 1);
       },
       u"a sector chain that loops"},
      {"a stream starting beyond the file", &good,
       [&](Bytes& b) { Put32(b, entry(b, 6) + 116, 0x00FFFFFF); }, u"leaves the file"},
      {"a stream larger than the file", &good,
       [&](Bytes& b) { Put32(b, entry(b, 6) + 120, 0x7FFFFFFF); },
       u"a stream larger than the file"},
      {"a mini stream's chain leaving the mini FAT", &good,
       [&](Bytes& b) { Put32(b, entry(b, 1) + 116, 0x00FFFFFF); }, u"leaves the file"},
      {"a storage that is its own sibling", &good,
       [&](Bytes& b) { Put32(b, entry(b, 4) + 68, pe::LoadLe32(b.data() + entry(b, 2) + 76)); },
       u"loops or names an entry twice"},
      {"an entry in two storages", &good, [&](Bytes& b) { Put32(b, entry(b, 5) + 72, 3); },
       u"loops or names an entry twice"},
      {"the root as a child of its own", &good, [&](Bytes& b) { Put32(b, entry(b, 5) + 72, 0); },
       u"loops or names an entry twice"},
      {"a sibling beyond the directory", &good, [&](Bytes& b) { Put32(b, entry(b, 7) + 68, 1000); },
       u"a directory entry that is not there"},
      {"the DIFAT's chain loops", &big,
       [](Bytes& b) {
         const std::uint32_t difat = pe::LoadLe32(b.data() + 68);
         Put32(b, (difat + 1) * 512 + 508, difat);  // its next is itself
         Put32(b, 44, pe::LoadLe32(b.data() + 44) + 200);
       },
       u"a sector chain that loops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = *c.base;
    c.damage(bad);
    const pe::MemorySource source(bad);
    std::u16string error;
    const auto file = pkg::OpenOwnCompoundFile(source, error);
    std::string said = Utf16ToUtf8(error);
    if (file) {
      for (const std::string& line : Describe(*file)) said += "|" + line;
    }
    EXPECT_NE(said.find(Utf16ToUtf8(c.error)), std::string::npos) << said;
  }
}

TEST_F(CompoundFileReader, StreamsOverTheLimitAreNotRead) {
  const Bytes bytes = ReadAll(Make("limit.cfb", "b/f=s70000"));
  const pe::MemorySource source(bytes);
  std::u16string error;
  const auto file = pkg::OpenOwnCompoundFile(source, error);
  ASSERT_NE(file, nullptr);
  std::vector<unsigned char> out;
  EXPECT_FALSE(file->ReadStream(2, out, 69999, error));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(file->ReadStream(2, out, 70000, error));
  EXPECT_EQ(out.size(), 70000u);
}

}  // namespace
}  // namespace quillon
