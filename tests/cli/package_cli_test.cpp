// quillon-scan --packages on packages made by Python's zipfile (tests/core/make_package.py):
// the lines and fields of entries, what is no package or a broken one, and the facts of every
// entry against the same files unpacked by bsdtar and scanned as a folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <sys/wait.h>

#include "reports.h"
#include "run_scan.h"
#include "test_support.h"

namespace quillon {
namespace {

using cli::PathUri;

void MakeZip(const std::filesystem::path& folder, const std::string& out, const std::string& args) {
  const std::string command = "cd '" + folder.string() + "' && /usr/bin/python3 '" +
                              QUILLON_SOURCE_DIR "/tests/core/make_package.py' '" + out + "' " +
                              args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Columns(const std::string& line) {
  std::vector<std::string> columns;
  std::istringstream in(line);
  for (std::string column; std::getline(in, column, '\t');) columns.push_back(column);
  return columns;
}

class Packages : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ImageSpec wanted;
    wanted.dll = true;
    wanted.imports = {"kernel32.dll"};
    test::WriteBytes(src_ / "x64.dll", x64_ = test::BuiltImage(wanted));
    wanted.machine = 0x014c;
    test::WriteBytes(src_ / "x86.dll", test::BuiltImage(wanted));
    std::filesystem::create_directories(tree_.path() / "dist");
    MakeZip(src_.path(), "app.zip",
            "lib/net8/core.dll=x64.dll:stored runtimes/win-x86/native/n.dll=x86.dll "
            "tools/x.txt=x86.dll");
    MakeZip(src_.path(), "outer.nupkg", "pkgs/app.zip=app.zip lib/a.dll=x86.dll");
    std::filesystem::copy_file(src_ / "outer.nupkg", tree_ / "dist/outer.nupkg");
  }
  std::string Dist() const { return (tree_ / "dist").string(); }
  // Images in the folders of a release, and a .wxs that installs them (for wixl).
  std::filesystem::path Stage() const {
    const std::filesystem::path stage = src_ / "stage";
    std::filesystem::create_directories(stage / "lib/net8");
    std::filesystem::create_directories(stage / "runtimes/win-x86/native");
    std::filesystem::copy_file(src_ / "x64.dll", stage / "lib/net8/core.dll");
    std::filesystem::copy_file(src_ / "x86.dll", stage / "runtimes/win-x86/native/n.dll");
    std::filesystem::copy_file(src_ / "x64.dll", stage / "runtimes/win-x86/native/helper.dll");
    test::WriteText(stage / "app.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="App" Language="1033" Version="1.0.0" Manufacturer="Contoso"
           UpgradeCode="12345678-1234-1234-1234-123456789012">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="Data1.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="Contoso" Name="Contoso">
          <Directory Id="APP" Name="App">
            <Component Id="Core" Guid="11111111-1111-1111-1111-111111111111" Win64="yes">
              <File Id="core.dll" Name="core.dll" Source="lib/net8/core.dll"/>
            </Component>
            <Directory Id="PLUGINS" Name="Plugins">
              <Component Id="Plugin" Guid="22222222-2222-2222-2222-222222222222" Win64="yes">
                <File Id="n.dll" Name="n.dll" Source="runtimes/win-x86/native/n.dll"/>
                <File Id="helper.dll" Name="helper.dll"
                      Source="runtimes/win-x86/native/helper.dll"/>
              </Component>
            </Directory>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Core"/><ComponentRef Id="Plugin"/></Feature>
  </Product>
</Wix>
)");
    return stage;
  }
  test::TempDir src_, tree_, work_;
  test::Bytes x64_;
};

TEST_F(Packages, LinesOfEntriesAndWhatIsNoPackage) {
  std::filesystem::copy_file(src_ / "x64.dll", tree_ / "dist/fake.zip");  // a PE named .zip
  const std::string dist = Dist();
  const std::string size = std::to_string(x64_.size());
  // Without --packages nothing is looked into.
  const test::Outcome plain = test::RunScan({dist, "*.dll;*.zip"}, work_.path());
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find('!'), std::string::npos) << plain.out;
  const test::Outcome text = test::RunScan({"--packages", dist, "*.dll;*.zip"}, work_.path());
  EXPECT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  for (const std::string& line : {
           "64bits - " + dist + "/outer.nupkg!/pkgs/app.zip!/lib/net8/core.dll - " + size +
               " bytes - 2026-03-02 10:14",
           "64bits - " + dist + "/fake.zip - " + size,  // listed as the file it is
       })
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(line, 0) == 0; }))
        << line << "\n"
        << text.out;
  EXPECT_NE(text.out.find("outer.nupkg!/pkgs/app.zip - "), std::string::npos);  // *.zip listed
  EXPECT_NE(text.out.find("32bits - " + dist + "/outer.nupkg!/lib/a.dll"), std::string::npos);
  EXPECT_EQ(text.out.find("fake.zip!"), std::string::npos);
  EXPECT_EQ(text.out.find("x.txt"), std::string::npos);
  EXPECT_NE(text.out.find("*** Total files scanned = 5 ***"), std::string::npos) << text.out;

  // JSON: path the outermost file, inner the path per level, last.
  const test::Outcome json =
      test::RunScan({"--packages", "--format", "json", dist, "core.dll"}, work_.path());
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"path\":\"" + dist + "/outer.nupkg\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(",\"inner\":[\"pkgs/app.zip\",\"lib/net8/core.dll\"]}"),
            std::string::npos)
      << json.out;

  // Chosen fields: path brings inner along, so two entries of one package stay apart.
  const test::Outcome chosen = test::RunScan(
      {"--packages", "--format", "json", "--fields", "bits,path", dist, "core.dll"}, work_.path());
  EXPECT_NE(chosen.out.find("\"path\":\"" + dist +
                            "/outer.nupkg\",\"inner\":[\"pkgs/app.zip\",\"lib/net8/core.dll\"]}"),
            std::string::npos)
      << chosen.out;

  // The audits judge entries and name them by their joined path.
  const test::Outcome audit =
      test::RunScan({"--packages", "--expect-flags", "cfg", dist, "*.dll"}, work_.path());
  EXPECT_EQ(audit.status, 1);
  EXPECT_NE(audit.err.find(dist + "/outer.nupkg!/lib/a.dll lacks cfg"), std::string::npos)
      << audit.err;
}

// What the first bytes call a package but is none is listed as the file it is, with no gap: a
// gzip that holds no tar (a manual page, a PDF that hardly shrinks, a few bytes), a compound
// file without an installer's tables (a document). Tars, POSIX, GNU and old (gzipped or not), are
// read.
TEST_F(Packages, WhatLooksLikeAPackageButIsNoneIsNoGap) {
  const std::string dist = Dist();
  const std::string make =
      "cd '" + dist +
      "' && /usr/bin/python3 - <<'END'\n"
      "import gzip, io, os, tarfile\n"
      "open('manual.1.gz', 'wb').write(gzip.compress(b'.TH QUILLON 1\\n' * 200))\n"
      "open('manual.pdf.gz', 'wb').write(gzip.compress(os.urandom(8192)))\n"
      "open('short.gz', 'wb').write(gzip.compress(b'tiny'))\n"
      "open('WordDocument', 'wb').write(b'not an installer' * 64)\n"
      "for name, form in (('posix.tgz', tarfile.PAX_FORMAT), ('gnu.tgz', tarfile.GNU_FORMAT),\n"
      "                   ('v7.tgz', tarfile.USTAR_FORMAT)):\n"
      "    data = io.BytesIO()\n"
      "    with tarfile.open(fileobj=data, mode='w', format=form) as tar:\n"
      "        tar.add('" +
      (src_ / "x64.dll").string() +
      "', arcname='lib/' + name + '.dll')\n"
      "    raw = bytearray(data.getvalue())\n"
      "    if name == 'v7.tgz':  # no magic: a tar before POSIX, known by its checksum alone\n"
      "        raw[257:265] = bytes(8)\n"
      "        raw[148:156] = b'%06o\\0 ' % (sum(raw[:148]) + 8 * 32 + sum(raw[156:512]))\n"
      "    open(name, 'wb').write(gzip.compress(bytes(raw)))\n"
      "    if name == 'v7.tgz':\n"
      "        open('v7.tar', 'wb').write(bytes(raw))\n"
      "END\n"
      "/usr/bin/python3 '" QUILLON_SOURCE_DIR
      "/tests/core/make_compound_file.py' notes.msi "
      "WordDocument=WordDocument && rm WordDocument";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  const test::Outcome run = test::RunScan({"--packages", "--package-masks", "*", "--format", "tsv",
                                           "--fields", "bits,path,kind", dist, "*.gz;*.msi;*.dll"},
                                          work_.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const std::string& row :
       {"-1\t" + dist + "/manual.1.gz\t\n", "-1\t" + dist + "/manual.pdf.gz\t\n",
        "-1\t" + dist + "/short.gz\t\n", "-1\t" + dist + "/notes.msi\t\n",
        "64\t" + dist + "/posix.tgz!/lib/posix.tgz.dll\tdll\n",
        "64\t" + dist + "/gnu.tgz!/lib/gnu.tgz.dll\tdll\n",
        "64\t" + dist + "/v7.tgz!/lib/v7.tgz.dll\tdll\n",
        "64\t" + dist + "/v7.tar!/lib/v7.tgz.dll\tdll\n"})
    EXPECT_NE(run.out.find(row), std::string::npos) << row << run.out;
}

// The reports name an entry by its path inside: JUnit's test case by the joined path, SARIF's
// result by its innermost artifact, whose parents lead through each container to the package
// file on disk. The chains are read back by Python's json, whatever the artifacts' order.
TEST_F(Packages, ReportsNameTheEntryInside) {
  const std::string dist = Dist();
  const std::filesystem::path junit = work_ / "entries.xml";
  const std::filesystem::path sarif = work_ / "entries.sarif";
  const test::Outcome run =
      test::RunScan({"--packages", "--expect", "64", "--report", "junit:" + junit.string(),
                     "--report", "sarif:" + sarif.string(), dist, "*.dll"},
                    work_.path());
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string xml = test::Slurp(junit);
  for (const char* inside :
       {"/outer.nupkg!/lib/a.dll", "/outer.nupkg!/pkgs/app.zip!/runtimes/win-x86/native/n.dll"})
    EXPECT_NE(xml.find("<testcase classname=\"quillon-scan\" name=\"" + dist + inside +
                       "\">\n      <failure type=\"expect\""),
              std::string::npos)
        << inside << "\n"
        << xml;
  EXPECT_NE(xml.find("<testcase classname=\"quillon-scan\" name=\"" + dist +
                     "/outer.nupkg!/pkgs/app.zip!/lib/net8/core.dll\"/>"),
            std::string::npos)
      << xml;

  const std::filesystem::path chains = work_ / "chains.py";
  test::WriteText(chains, R"(import json, sys
run = json.load(open(sys.argv[1], encoding="utf-8"))["runs"][0]
artifacts = run["artifacts"]
for result in run["results"]:
    at = result["locations"][0]["physicalLocation"]["artifactLocation"]
    index, steps = at["index"], []
    assert artifacts[index]["location"]["uri"] == at["uri"]
    while index is not None:
        steps.insert(0, artifacts[index]["location"]["uri"])
        index = artifacts[index].get("parentIndex")
    print(result["ruleId"], "!".join(steps))
)");
  const std::filesystem::path read = work_ / "chains.txt";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + chains.string() + "' '" + sarif.string() + "' > '" +
                         read.string() + "'")
                            .c_str()),
            0)
      << test::Slurp(sarif);
  const std::string uri = PathUri((std::filesystem::path(dist) / "outer.nupkg").string());
  EXPECT_EQ(test::Slurp(read), "expect " + uri + "!/lib/a.dll\nexpect " + uri +
                                   "!/pkgs/app.zip!/runtimes/win-x86/native/n.dll\n")
      << test::Slurp(sarif);
  const int validated = std::system(("/usr/bin/python3 '" QUILLON_SOURCE_DIR
                                     "/tests/cli/report_schemas.py' --junit '" +
                                     junit.string() + "' --sarif '" + sarif.string() + "'")
                                        .c_str());
  ASSERT_TRUE(WIFEXITED(validated));
  EXPECT_TRUE(WEXITSTATUS(validated) == 0 || WEXITSTATUS(validated) == 77) << test::Slurp(sarif);

  // --expect-signed judges entries too, and names the one inside that fails.
  const std::filesystem::path signedXml = work_ / "signed.xml";
  const test::Outcome audit = test::RunScan(
      {"--packages", "--expect-signed", "--report", "junit:" + signedXml.string(), dist, "a.dll"},
      work_.path());
  EXPECT_EQ(audit.status, 1) << audit.err;
  EXPECT_NE(audit.err.find("quillon-scan: " + dist + "/outer.nupkg!/lib/a.dll"), std::string::npos)
      << audit.err;
  EXPECT_NE(test::Slurp(signedXml).find("name=\"" + dist +
                                        "/outer.nupkg!/lib/a.dll\">\n      <failure "
                                        "type=\"expect-signed\" message=\"" +
                                        dist + "/outer.nupkg!/lib/a.dll"),
            std::string::npos)
      << test::Slurp(signedXml);
}

// A ZIP cut short, and an LZX cabinet whose first block header is damaged (made by
// tests/core/make_lzx_cab.py with valid checksums, so the fault is met in the LZX data), are
// gaps that name the package, or the entry whose data could not be read; what could be read is
// still listed.
TEST_F(Packages, ABrokenPackageIsAGap) {
  const std::filesystem::path whole = src_ / "app.zip";
  test::Bytes bytes(std::filesystem::file_size(whole));
  {
    std::FILE* f = std::fopen(whole.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  bytes.resize(bytes.size() / 2);
  test::WriteBytes(tree_ / "dist/cut.zip", bytes);
  const std::string lzx =
      "cd '" + src_.path().string() +
      "' && /usr/bin/python3 '" QUILLON_SOURCE_DIR "/tests/core/make_lzx_cab.py' '" + Dist() +
      "/lzx.cab' --damage=0 lib/net8/core.dll=x64.dll "
      "runtimes/win-x86/native/n.dll=x86.dll";
  ASSERT_EQ(std::system(lzx.c_str()), 0) << lzx;
  // A compound file whose one stream starts past its mini stream's end (libgsf says so on
  // stderr itself, unless told not to).
  const std::string directory =
      "cd '" + src_.path().string() +
      "' && head -c 300 x64.dll > small && /usr/bin/python3 '" QUILLON_SOURCE_DIR
      "/tests/core/make_compound_file.py' '" +
      Dist() + "/dir.msi' small=small && /usr/bin/python3 - '" + Dist() +
      "/dir.msi' <<'END'\n"
      "import struct, sys\n"
      "d = bytearray(open(sys.argv[1], 'rb').read())\n"
      "entry = 512 + struct.unpack_from('<I', d, 48)[0] * 512 + 128\n"
      "struct.pack_into('<I', d, entry + 116, 0xFA00)\n"
      "open(sys.argv[1], 'wb').write(d)\n"
      "END";
  ASSERT_EQ(std::system(directory.c_str()), 0) << directory;
  const test::Outcome scan = test::RunScan({"--packages", Dist(), "*.dll"}, work_.path());
  EXPECT_EQ(scan.status, 3) << scan.err;  // -1 were it to hang
  EXPECT_NE(scan.err.find("could not be read: the list is incomplete"), std::string::npos);
  // Every line on stderr is ours: no library's own warnings in between.
  for (const std::string& line : Lines(scan.err))
    EXPECT_EQ(line.rfind("quillon-scan: ", 0), 0u) << line;
  struct Case {
    const char* package;
    const char* said;    // after "cannot read '<dist>/<package>"
    const char* listed;  // still listed after "<dist>/<package>", what could be read
  };
  const Case cases[] = {
      {"cut.zip", "", "!/lib/net8/core.dll"},
      {"lzx.cab", "!/lib/net8/core.dll'", nullptr},
      {"dir.msi", "': a directory entry cannot be read", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    const std::string package = Dist() + "/" + c.package;
    EXPECT_NE(scan.err.find("cannot read '" + package + c.said), std::string::npos) << scan.err;
    if (c.listed != nullptr) {
      EXPECT_NE(scan.out.find(package + c.listed), std::string::npos) << scan.out;
    }
  }
}

// Every entry's fields equal those of the same file unpacked by a tool of its own format
// (bsdtar, cabextract, 7z, msiextract) and scanned as a folder, but the path and the time, which
// unpacking makes anew. The packages are made by Python's zipfile, gcab (MSZIP),
// tests/core/make_lzx_cab.py (LZX), tar, 7z and wixl; one was made by nobody here: Debian's
// setuptools wheel, with its launchers for x86, x64 and ARM64 (python3-setuptools-whl).
TEST_F(Packages, FactsEqualThoseOfTheUnpackedFiles) {
  const std::filesystem::path stage = Stage();
  struct Case {
    const char* tool;     // skipped when it is not installed
    std::string package;  // made in stage
    std::string make;     // in stage
    std::string unpack;   // into the current folder
    bool installed;       // paths inside lead with an installer's folder, which unpacking drops
    std::string masks = "*.dll";
    std::size_t entries = 3;
  };
  const std::string files =
      "lib/net8/core.dll runtimes/win-x86/native/n.dll "
      "runtimes/win-x86/native/helper.dll";
  // No Debian tool writes LZX: make_lzx_cab.py does, of the images each padded with copies of
  // itself past a 32 KB frame to an odd size, so entries span frames and frames span entries.
  std::size_t padTo = 40001;
  for (const char* name : {"lib/net8/core.dll", "runtimes/win-x86/native/n.dll",
                           "runtimes/win-x86/native/helper.dll"}) {
    std::ifstream in(stage / name, std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(image.empty()) << name;
    std::string padded = image;
    while (padded.size() < padTo) padded += image;
    padded.resize(padTo);
    padTo += 30000;
    std::filesystem::create_directories((stage / "padded" / name).parent_path());
    std::ofstream(stage / "padded" / name, std::ios::binary) << padded;
  }
  const Case cases[] = {
      {"cabextract", "app.cab", "gcab -c -z app.cab " + files, "cabextract -q", false},
      {"cabextract", "lzx.cab",
       "cd padded && /usr/bin/python3 '" QUILLON_SOURCE_DIR
       "/tests/core/make_lzx_cab.py' ../lzx.cab " +
           files,
       "cabextract -q", false},
      {"bsdtar", "app.tgz", "tar czf app.tgz " + files, "bsdtar -xf", false},
      {"7z", "app.7z", "7z a -bd -bso0 app.7z " + files, "7z x -bd -bso0", false},
      {"msiextract", "app.msi", "wixl -a x64 -o app.msi app.wxs", "msiextract", true},
      {"bsdtar", "app.zip", "", "bsdtar -xf", false, "*.dll", 2},
      {"bsdtar", "", "", "bsdtar -xf", false, "*.exe", 8},
  };
  std::filesystem::path wheel;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/python-wheels")) {
    if (entry.path().filename().string().rfind("setuptools-", 0) == 0) wheel = entry.path();
  }
  // Every field but the path and the time.
  const std::string fields =
      "bits,path,size,created,machine,clr,runs_as,kind,file_version,product_version,product_name,"
      "company,description,flags,imports,error,flags_exempt,assemblies,load,signature";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package.empty() ? "Debian's setuptools wheel" : c.package);
    if (std::system(("command -v " + std::string(c.tool) + " >/dev/null").c_str()) != 0) {
      ADD_FAILURE() << c.tool << " is not installed (scripts/setup.sh installs it)";
      continue;
    }
    if (c.package.empty() && wheel.empty()) {
      ADD_FAILURE() << "no setuptools wheel (scripts/setup.sh installs python3-setuptools-whl)";
      continue;
    }
    const std::filesystem::path package = c.package.empty() ? wheel
                                          : c.make.empty()  ? src_ / c.package
                                                            : stage / c.package;
    if (!c.make.empty()) {
      ASSERT_EQ(std::system(("cd '" + stage.string() + "' && " + c.make + " >/dev/null").c_str()),
                0);
    }
    const std::filesystem::path unpacked = tree_ / ("unpacked-" + package.filename().string());
    std::filesystem::create_directories(unpacked);
    ASSERT_EQ(std::system(("cd '" + unpacked.string() + "' && " + c.unpack + " '" +
                           package.string() + "' >/dev/null")
                              .c_str()),
              0);
    const test::Outcome inside = test::RunScan(
        {"--packages", "--package-masks", "*." + package.extension().string().substr(1), "--format",
         "tsv", "--fields", fields, package.string(), c.masks},
        work_.path());
    const test::Outcome outside = test::RunScan(
        {"--format", "tsv", "--fields", fields, unpacked.string(), c.masks}, work_.path());
    ASSERT_EQ(inside.status, 0) << inside.err;
    // Unpacked, a program's imports beside it are missing: the audit's status is not wanted.
    ASSERT_NE(outside.status, 2) << outside.err;
    // By the path inside: the rest of each row, without path (1) and created (3).
    const auto rows = [](const std::string& out, const std::string& prefix, bool dropFirst) {
      std::map<std::string, std::vector<std::string>> byPath;
      const std::vector<std::string> lines = Lines(out);
      for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> columns = Columns(lines[i]);
        if (columns.size() < 4 || columns[1].rfind(prefix, 0) != 0) continue;
        std::string path = columns[1].substr(prefix.size());
        if (dropFirst) path = path.substr(path.find('/') + 1);
        columns.erase(columns.begin() + 3);
        columns.erase(columns.begin() + 1);
        byPath[path] = columns;
      }
      return byPath;
    };
    const auto fromPackage = rows(inside.out, package.string() + "!/", c.installed);
    const auto fromFolder = rows(outside.out, unpacked.string() + "/", false);
    EXPECT_EQ(fromPackage.size(), c.entries) << inside.out;
    EXPECT_EQ(fromPackage, fromFolder) << inside.out << outside.out;
  }
}

// An installer's cabinet beside it is read there; one missing, or named outside its folder,
// is a gap that names the package and the cabinet.
TEST_F(Packages, AnInstallersCabinetBesideItOrMissing) {
  const std::filesystem::path stage = Stage();
  const std::string dist = Dist();
  const auto run = [&](const std::string& command) {
    return std::system(("cd '" + stage.string() + "' && " + command).c_str());
  };
  ASSERT_EQ(run("wixl -a x64 -o app.msi app.wxs 2>/dev/null"), 0);
  ASSERT_EQ(run("msiinfo extract app.msi Data1.cab > '" + dist + "/Data1.cab'"), 0);
  struct Case {
    const char* name;
    const char* cabinet;  // the Media row's
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"beside", "Data1.cab", 0, ""},
      {"missing", "Data2.cab", 3, "': cabinet Data2.cab: missing"},
      {"outside", "../Data1.cab", 3, "': cabinet ../Data1.cab: not a plain file name"},
      {"no such stream", "#Nope.cab", 3, "': cabinet #Nope.cab: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string msi = dist + "/" + c.name + ".msi";
    std::filesystem::copy_file(stage / "app.msi", msi);
    ASSERT_EQ(run("msibuild '" + msi + "' -q \"UPDATE Media SET Cabinet='" +
                  std::string(c.cabinet) + "' WHERE DiskId=1\""),
              0);
    const test::Outcome scan = test::RunScan({"--packages", msi, "*.dll"}, work_.path());
    EXPECT_EQ(scan.status, c.status) << scan.err;
    if (c.status == 0)
      EXPECT_NE(scan.out.find(msi + "!/ProgramFiles64Folder/Contoso/App/Plugins/n.dll - "),
                std::string::npos)
          << scan.out;
    else
      EXPECT_NE(scan.err.find("cannot read '" + msi + c.said), std::string::npos) << scan.err;
    std::filesystem::remove(msi);
  }
}

// A folder the system sets is named by its key wherever it stands; a folder of the package's
// own right under the root by its name.
TEST_F(Packages, InstalledPathsOfSystemAndOwnFolders) {
  const std::filesystem::path stage = Stage();
  test::WriteText(stage / "roots.wxs", R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Roots" Language="1033" Version="1.0.0" Manufacturer="Contoso"
           UpgradeCode="12345678-1234-1234-1234-123456789012">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="Data1.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="TOOLS" Name="Tools">
        <Component Id="Tool" Guid="33333333-3333-3333-3333-333333333333" Win64="yes">
          <File Id="core.dll" Name="core.dll" Source="lib/net8/core.dll"/>
        </Component>
      </Directory>
      <Directory Id="SystemFolder">
        <Component Id="Sys" Guid="44444444-4444-4444-4444-444444444444" Win64="yes">
          <File Id="n.dll" Name="n.dll" Source="runtimes/win-x86/native/n.dll"/>
        </Component>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Tool"/><ComponentRef Id="Sys"/></Feature>
  </Product>
</Wix>
)");
  const std::string msi = Dist() + "/roots.msi";
  ASSERT_EQ(std::system(("cd '" + stage.string() + "' && wixl -a x64 -o '" + msi +
                         "' roots.wxs >/dev/null 2>&1")
                            .c_str()),
            0);
  const test::Outcome scan = test::RunScan({"--packages", msi, "*.dll"}, work_.path());
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_NE(scan.out.find("64bits - " + msi + "!/Tools/core.dll - "), std::string::npos)
      << scan.out;
  EXPECT_NE(scan.out.find("32bits - " + msi + "!/SystemFolder/n.dll - "), std::string::npos)
      << scan.out;
}

// A signed installer whose DLL inside is not signed fails --expect-signed, naming the DLL by
// its path inside; the installer itself passes, and so does its signed twin's DLL.
TEST_F(Packages, ExpectSignedJudgesThePackageAndWhatIsInside) {
  const std::filesystem::path stage = Stage();
  const std::filesystem::path keys = work_ / "keys";
  const int made =
      std::system(("bash '" QUILLON_SOURCE_DIR "/tests/core/make_signed_packages.sh' '" +
                   keys.string() + "' >/dev/null 2>&1")
                      .c_str());
  if (WEXITSTATUS(made) == 77) GTEST_SKIP() << "a signing tool is missing";
  ASSERT_EQ(made, 0);
  const std::string sign = "osslsigncode sign -certs '" + (keys / "signer.pem").string() +
                           "' -key '" + (keys / "signer.key").string() + "' ";
  const std::string dist = Dist();
  const auto run = [&](const std::string& command) {
    return std::system(("cd '" + stage.string() + "' && " + command + " >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(run("wixl -a x64 -o app.msi app.wxs"), 0);
  ASSERT_EQ(run(sign + "-in app.msi -out '" + dist + "/signed.msi'"), 0);
  const test::Outcome scan =
      test::RunScan({"--packages", "--expect-signed", "--trust", (keys / "root.pem").string(),
                     "--format", "tsv", "--fields", "path,kind,signature", dist, "*.dll;*.msi"},
                    work_.path());
  EXPECT_EQ(scan.status, 1) << scan.err;
  const std::string msi = dist + "/signed.msi";
  EXPECT_NE(scan.out.find(msi + "\tmsi\tvalid\n"), std::string::npos) << scan.out;
  const std::string inside = msi + "!/ProgramFiles64Folder/Contoso/App/core.dll";
  EXPECT_NE(scan.out.find(inside + "\tdll\tnone\n"), std::string::npos) << scan.out;
  EXPECT_NE(scan.err.find(inside + " is not signed"), std::string::npos) << scan.err;
  EXPECT_EQ(scan.err.find(msi + " is not signed"), std::string::npos) << scan.err;

  // An MSIX's and a NuGet package's signature is an entry of theirs: its signer is named (the
  // package's files are not compared with what it signs, so the verdict stays unchecked).
  const test::Outcome zips = test::RunScan(
      {"--packages", "--trust", (keys / "root.pem").string(), "--format", "tsv", "--fields",
       "path,kind,signature,signer", keys.string(), "signed.appx;unsigned.appx;signed.nupkg"},
      work_.path());
  for (const char* row :
       {"/signed.appx\tzip\tunchecked\tO=Example Ltd, CN=Quillon Package Signer\n",
        "/signed.nupkg\tzip\tunchecked\tO=Example Ltd, CN=Quillon Package Signer\n",
        "/unsigned.appx\tzip\tnone\t\n"})
    EXPECT_NE(zips.out.find(keys.string() + row), std::string::npos) << row << zips.out;
}

}  // namespace
}  // namespace quillon
