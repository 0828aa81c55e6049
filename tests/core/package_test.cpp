// Packages read from memory (pkg/package.h): ZIPs made by Python's zipfile from images the
// tests build, each case's listing checked entry by entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/details_reader.h"
#include "pkg/package.h"
#include "scan/record_fields.h"
#include "scan/file_facts.h"
#include "test_support.h"
#include "text/text.h"
#include "verify/load_check.h"
#include "verify/signature.h"

namespace quillon {
namespace {

using test::Bytes;

std::vector<CompiledMask> Masks(std::u16string_view text) {
  std::vector<CompiledMask> masks;
  for (const std::u16string& mask : SplitMasks(text))
    masks.push_back(std::get<CompiledMask>(CompiledMask::Compile(mask)));
  return masks;
}

Bytes ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A ZIP of args (make_package.py's: NAME=FILE[:stored], --zip64, --cp437), as bytes.
Bytes Zip(const test::TempDir& dir, const std::string& args) {
  const std::filesystem::path out = dir / "made.zip";
  const std::string command = "cd '" + dir.path().string() + "' && /usr/bin/python3 '" +
                              QUILLON_TEST_SOURCE_DIR "/make_package.py' made.zip " + args;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  Bytes bytes = ReadAll(out);
  std::filesystem::remove(out);
  return bytes;
}

struct Listed {
  std::vector<std::u16string> inner;
  int bits;
  std::int64_t size;
};

class PackageReading : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PackageReader::Available()) GTEST_SKIP() << "packages are not read on this system";
    test::WriteBytes(dir_ / "x64.dll", x64_);
    test::WriteBytes(dir_ / "x86.dll", x86_);
    test::WriteBytes(dir_ / "readme.txt", Bytes{'h', 'i'});
  }
  PackageListing Read(const Bytes& bytes) const {
    const PackageReader reader(Masks(u"*.dll"), Masks(u"*.zip;*.nupkg"), FileStages{true});
    return reader.ReadBytes(u"/dist/app.zip", bytes);
  }
  test::TempDir dir_;
  static Bytes Dll(std::uint16_t machine) {
    test::ImageSpec wanted;
    wanted.machine = machine;
    wanted.dll = true;
    return test::BuiltImage(wanted);
  }
  const Bytes x64_ = Dll(0x8664);
  const Bytes x86_ = Dll(0x014c);
};

TEST_F(PackageReading, Table) {
  const auto x64 = static_cast<std::int64_t>(x64_.size());
  const auto x86 = static_cast<std::int64_t>(x86_.size());
  // Packages to nest: inner.zip holds a DLL, middle.nupkg holds inner.zip.
  test::WriteBytes(dir_ / "inner.zip", Zip(dir_, "lib/a.dll=x64.dll"));
  test::WriteBytes(dir_ / "middle.nupkg", Zip(dir_, "pkgs/inner.zip=inner.zip:stored"));
  struct Case {
    const char* name;
    std::string args;
    std::vector<Listed> listed;
  };
  const Case cases[] = {
      {"stored and deflate in folders",
       "lib/net8/core.dll=x64.dll:stored runtimes/win-x86/native/n.dll=x86.dll "
       "readme.txt=readme.txt",
       {{{u"lib/net8/core.dll"}, 64, x64}, {{u"runtimes/win-x86/native/n.dll"}, 32, x86}}},
      {"zip64",
       "--zip64 a.dll=x64.dll b/c.dll=x86.dll:stored",
       {{{u"a.dll"}, 64, x64}, {{u"b/c.dll"}, 32, x86}}},
      {"cp437 name without the utf-8 flag",
       "--cp437 d/\u00fc.dll=x64.dll",
       {{{u"d/\u00fc.dll"}, 64, x64}}},
      {"utf-8 name", "d/\u4e2d.dll=x86.dll", {{{u"d/\u4e2d.dll"}, 32, x86}}},
      {"a zip in a zip in a nupkg",
       "deep/middle.nupkg=middle.nupkg other.dll=x86.dll",
       {{{u"deep/middle.nupkg", u"pkgs/inner.zip", u"lib/a.dll"}, 64, x64},
        {{u"other.dll"}, 32, x86}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackageListing listing = Read(Zip(dir_, c.args));
    EXPECT_TRUE(listing.gaps.empty());
    ASSERT_EQ(listing.entries.size(), c.listed.size());
    for (std::size_t i = 0; i < c.listed.size(); ++i) {
      const FileRecord& r = listing.entries[i].record;
      EXPECT_EQ(r.inner, c.listed[i].inner);
      EXPECT_EQ(r.pathText, JoinedEntryPath(u"/dist/app.zip", c.listed[i].inner));
      EXPECT_EQ(OuterPathText(r), u"/dist/app.zip");
      EXPECT_EQ(r.bitnessCode, c.listed[i].bits);
      EXPECT_EQ(r.size, c.listed[i].size);
      EXPECT_TRUE(r.createdUtc.has_value());  // the entry's own time
      EXPECT_TRUE(r.details.has_value());     // the same facts as a file's
      EXPECT_TRUE(r.error.empty());
    }
  }
}

// Each limit, made small: the package is a gap that names the limit, nothing past it is read,
// and what came before is still listed.
TEST_F(PackageReading, LimitsMakeGapsNotHangs) {
  test::WriteBytes(dir_ / "zeros.dll", Bytes(900 * 1024, 0));     // deflates to about 1 KB
  test::WriteBytes(dir_ / "big.dll", Bytes(3 * 1024 * 1024, 0));  // over the entry limit
  PackageLimits limits;
  limits.entryBytes = 1 << 20;
  limits.allowance = 1 << 20;
  limits.expansion = 2;
  limits.entries = 10;
  limits.nameLength = 40;
  const PackageReader reader(Masks(u"*.dll"), Masks(u"*.zip"), FileStages{true}, limits);
  std::string many;
  for (int i = 0; i < 12; ++i) many += " m" + std::to_string(i) + ".dll=x64.dll";
  struct Case {
    const char* name;
    std::string args;
    std::size_t listed;  // entries listed with facts, before the limit
    std::u16string said;
  };
  const Case cases[] = {
      {"expands past its budget", "a.dll=x64.dll z1.dll=zeros.dll z2.dll=zeros.dll", 2,
       u"expands to more than"},
      {"an entry over the entry limit", "a.dll=x64.dll big.dll=big.dll", 1, u"larger than 1 MB"},
      {"too many entries", many, 10, u"more than 10 entries"},
      {"a name too long", "a.dll=x64.dll " + std::string(41, 'n') + ".dll=x64.dll", 1,
       u"longer than 40 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackageListing listing = reader.ReadBytes(u"/dist/app.zip", Zip(dir_, c.args));
    std::size_t read = 0;
    for (const PackageEntry& e : listing.entries) read += e.record.error.empty() ? 1 : 0;
    EXPECT_EQ(read, c.listed);
    bool said = false;
    for (const PackageGap& g : listing.gaps)
      said = said || g.reason.find(c.said) != std::u16string::npos;
    EXPECT_TRUE(said) << Utf16ToUtf8(listing.gaps.empty() ? u"no gap" : listing.gaps[0].reason);
  }
  // A scan of bit widths reads only an entry's headers: a large entry is no gap for it.
  const PackageReader headers(Masks(u"*.dll"), Masks(u"*.zip"), FileStages{}, limits);
  const PackageListing listing =
      headers.ReadBytes(u"/dist/app.zip", Zip(dir_, "a.dll=x64.dll big.dll=big.dll"));
  EXPECT_TRUE(listing.gaps.empty());
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[1].record.size, 3 * 1024 * 1024);
  EXPECT_TRUE(listing.entries[1].record.error.empty());
}

// An entry larger than what is held in memory is read as a stream, and read again from its
// start when its facts look behind it: its record is the one it has when held whole, every
// field, signature and load check included, in a ZIP (deflated and stored), in a ZIP inside a
// ZIP and in a cabinet. Holding nothing, every page behind the stream is a pass of its own.
TEST_F(PackageReading, LargeEntriesReadAsAStreamKeepTheirFacts) {
  test::ImageSpec wanted;
  wanted.dll = true;
  wanted.imports = {"kernel32.dll", "b.dll"};
  wanted.productVersion = std::array<std::uint16_t, 4>{1, 2, 3, 4};
  wanted.manifest = "<assembly/>";
  // Pages of data after the image (an installer's payload is kept so): what is signed runs
  // past the first pages, and the certificate table lies at the end.
  Bytes image = test::BuiltImage(wanted);
  std::uint32_t noise = 12345;
  for (int i = 0; i < 300000; ++i)
    image.push_back(static_cast<unsigned char>((noise = noise * 1103515245 + 12345) >> 24));
  test::WriteBytes(dir_ / "a.dll", image);
  const std::string sign =
      "cd '" + dir_.path().string() +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=Big "
      "-days 30 2>/dev/null && osslsigncode sign -certs c.pem -key k.pem -h sha256 -in a.dll "
      "-out signed.dll >/dev/null && gcab -c -z app.cab a.dll signed.dll x86.dll";
  ASSERT_EQ(std::system(sign.c_str()), 0) << sign;
  test::WriteBytes(dir_ / "inner.zip", Zip(dir_, "lib/a.dll=a.dll lib/b.dll=x86.dll"));
  std::string error;
  const auto verifier = SignatureVerifier::Create({}, error);
  ASSERT_TRUE(verifier) << error;
  const LoadChecker loads;
  const FileStages stages{true, verifier.get(), &loads};
  const FieldSelection fields = FieldSelection::All(FieldFormat::Json, true, true);
  const auto records = [&](const PackageListing& listing) {
    std::vector<std::string> out;
    for (const PackageEntry& e : listing.entries)
      out.push_back(fields.Json(e.record, e.record.loads ? &*e.record.loads : nullptr));
    return out;
  };
  const struct {
    const char* name;
    Bytes package;
  } packages[] = {
      {"zip", Zip(dir_,
                  "a.dll=a.dll s/signed.dll=signed.dll b.dll=x86.dll:stored "
                  "in/inner.zip=inner.zip:stored")},
      {"cab", ReadAll(dir_ / "app.cab")},
  };
  PackageLimits streamed;
  streamed.heldBytes = 0;
  streamed.entryPasses = 1000;
  PackageLimits once = streamed;
  once.entryPasses = 1;
  for (const auto& p : packages) {
    SCOPED_TRACE(p.name);
    const auto read = [&](const PackageLimits& limits) {
      return PackageReader(Masks(u"*.dll"), Masks(u"*.zip"), stages, limits)
          .ReadBytes(u"/dist/app", p.package);
    };
    const PackageListing held = read({});
    ASSERT_TRUE(held.gaps.empty());
    ASSERT_GE(held.entries.size(), 3u);
    const PackageListing stream = read(streamed);
    EXPECT_TRUE(stream.gaps.empty()) << Utf16ToUtf8(stream.gaps[0].reason);
    EXPECT_EQ(records(stream), records(held));
    // Read only once, what needs a second look is a gap that says so, and nothing hangs.
    const PackageListing tooFew = read(once);
    ASSERT_FALSE(tooFew.gaps.empty());
    EXPECT_NE(tooFew.gaps[0].reason.find(u"read from its start 1 times"), std::u16string::npos)
        << Utf16ToUtf8(tooFew.gaps[0].reason);
  }
}

TEST_F(PackageReading, NestingStopsAtTheDepthLimit) {
  // level1.zip holds a.dll; each next level holds the one before.
  test::WriteBytes(dir_ / "level1.zip", Zip(dir_, "a.dll=x64.dll"));
  for (int level = 2; level <= kMaxPackageDepth + 1; ++level)
    test::WriteBytes(dir_ / ("level" + std::to_string(level) + ".zip"),
                     Zip(dir_, "level" + std::to_string(level - 1) + ".zip=level" +
                                   std::to_string(level - 1) + ".zip"));
  // The outermost is level kMaxPackageDepth + 1: its a.dll lies one level too deep.
  const PackageListing tooDeep =
      Read(ReadAll(dir_ / ("level" + std::to_string(kMaxPackageDepth + 1) + ".zip")));
  EXPECT_TRUE(tooDeep.entries.empty());
  ASSERT_EQ(tooDeep.gaps.size(), 1u);
  EXPECT_FALSE(tooDeep.gaps[0].note);
  EXPECT_NE(tooDeep.gaps[0].reason.find(u"deeper"), std::u16string::npos);
  const PackageListing deepest =
      Read(ReadAll(dir_ / ("level" + std::to_string(kMaxPackageDepth) + ".zip")));
  ASSERT_EQ(deepest.entries.size(), 1u);
  EXPECT_EQ(deepest.entries[0].record.inner.size(), static_cast<std::size_t>(kMaxPackageDepth));
  EXPECT_TRUE(deepest.gaps.empty());
}

TEST_F(PackageReading, WhatIsNoPackageOrABrokenOne) {
  const Bytes zip = Zip(dir_, "a.dll=x64.dll b.dll=x86.dll");
  Bytes msi = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  msi.resize(4096);
  struct Case {
    const char* name;
    Bytes bytes;
    bool gap;
    bool note;
  };
  const Case cases[] = {
      {"not a container", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'}, false, false},
      {"a PE image", x64_, false, false},
      {"empty", Bytes{}, false, false},
      {"cut in half", Bytes(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(zip.size() / 2)),
       true, false},
      {"only a local header", Bytes(zip.begin(), zip.begin() + 40), true, false},
      {"a compound file's signature and nothing else", msi, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackageListing listing = Read(c.bytes);
    bool gap = false, note = false;
    for (const PackageGap& g : listing.gaps) (g.note ? note : gap) = true;
    EXPECT_EQ(gap, c.gap);
    EXPECT_EQ(note, c.note);
    for (const PackageEntry& e : listing.entries)
      if (!e.record.error.empty()) {
        EXPECT_EQ(e.record.bitnessCode, -1);
      }
  }
}

TEST(ContainerKind, SniffTable) {
  struct Case {
    std::string head;
    ContainerKind kind;
  };
  std::string tar(512, '\0');
  tar.replace(257, 5, "ustar");
  // A tar from before POSIX: no magic, known by its header checksum (the octal at 148 is the
  // sum of the block's bytes, the checksum's own eight counted as spaces).
  std::string v7(512, '\0');
  v7.replace(0, 7, "app.dll");
  unsigned sum = 8 * ' ';
  for (const char c : v7) sum += static_cast<unsigned char>(c);
  char octal[9];
  std::snprintf(octal, sizeof octal, "%06o", sum);
  v7.replace(148, 7, std::string(octal, 6) + '\0');
  v7[155] = ' ';
  std::string v7Wrong = v7;
  v7Wrong[0] = 'b';
  const Case cases[] = {
      {std::string("PK\x03\x04", 4), ContainerKind::Zip},
      {std::string("PK\x05\x06", 4), ContainerKind::Zip},
      {std::string("PK\x07\x08PK\x03\x04", 8), ContainerKind::Zip},
      {std::string("MSCF\0\0\0\0", 8), ContainerKind::Cab},
      {std::string("7z\xBC\xAF\x27\x1C", 6), ContainerKind::SevenZip},
      {std::string("\x1F\x8B\x08", 3), ContainerKind::Gzip},
      {tar, ContainerKind::Tar},
      {v7, ContainerKind::Tar},
      {v7Wrong, ContainerKind::None},
      {std::string(512, '\0'), ContainerKind::None},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), ContainerKind::CompoundFile},
      {"MZ", ContainerKind::None},
      {"PK", ContainerKind::None},
      {"", ContainerKind::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 8));
    const auto* p = reinterpret_cast<const unsigned char*>(c.head.data());
    EXPECT_EQ(SniffContainer(std::span(p, c.head.size())), c.kind);
  }
}

// Details of an entry (app/details_reader.h): read again from its package file, found by its
// line's joined path alone or by its record's place inside; an entry no longer in it is gone.
TEST_F(PackageReading, DetailsOfAnEntry) {
  const std::filesystem::path zip = dir_ / "app.zip";
  test::WriteBytes(zip, Zip(dir_, "lib/a.dll=x64.dll lib/b.dll=x86.dll"));
  const std::u16string zipText = PathToText(zip);
  const auto joined = [&](std::u16string_view inside) {
    return JoinedEntryPath(zipText, {std::u16string(inside)});
  };
  struct Case {
    const char* name;
    DetailsTarget target;
    std::vector<std::pair<std::string, std::u16string>> some;  // facts expected among them
  };
  const Case cases[] = {
      {"by the line's path",
       {joined(u"lib/a.dll"), {}, static_cast<std::int64_t>(x64_.size())},
       {{"bits", u"64"}, {"path", zipText}, {"kind", u"dll"}, {"inner", u"lib/a.dll"}}},
      {"by the record's place",
       {joined(u"lib/b.dll"), {u"lib/b.dll"}, static_cast<std::int64_t>(x86_.size())},
       {{"bits", u"32"}, {"machine", u"x86"}, {"inner", u"lib/b.dll"}}},
      {"no longer in it", {joined(u"lib/c.dll"), {}, 5}, {{"status", u"no longer there"}}},
  };
  for (const Case& c : cases) {
    const FileDetails details = ReadFileDetails(c.target, nullptr);
    for (const auto& [name, value] : c.some) {
      const auto at = std::find_if(details.facts.begin(), details.facts.end(),
                                   [&](const RecordFact& f) { return f.name == name; });
      ASSERT_NE(at, details.facts.end()) << c.name << ": " << name;
      EXPECT_EQ(at->value, value) << c.name << ": " << name;
    }
    const bool changed = std::any_of(details.facts.begin(), details.facts.end(),
                                     [](const RecordFact& f) { return f.name == "status"; });
    EXPECT_EQ(changed, c.some.front().first == "status") << c.name;
  }
}

}  // namespace
}  // namespace quillon
