#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_options.h"
#include "reports.h"
#include "test_support.h"
#include "pe/image_inspection.h"
#include "record_output.h"
#include "run_scan.h"

namespace quillon::cli {
namespace {

#ifdef _WIN32
constexpr const char16_t* kDefaultPath = u"C:\\";
constexpr const char* kNoOutput = "NUL";
constexpr char kSeparator = '\\';
#else
constexpr const char16_t* kDefaultPath = u"/";
constexpr const char* kNoOutput = "/dev/null";
constexpr char kSeparator = '/';
#endif

TEST(Arguments, ParseTable) {
  struct Case {
    std::vector<std::u16string> args;
    std::u16string path, masks;
    Format format;
    std::optional<int> expect;
    bool quiet;
    std::size_t jobs = 0;
  };
  const std::vector<Case> cases = {
      // Only options: the defaults (no arguments at all print the usage instead).
      {{u"-q"}, kDefaultPath, u"jvm.dll;java.exe", Format::Text, std::nullopt, true},
      {{u"/opt"}, u"/opt", u"jvm.dll;java.exe", Format::Text, std::nullopt, false},
      {{u" /opt ", u"*.dll;*.exe"}, u" /opt ", u"*.dll;*.exe", Format::Text, std::nullopt, false},
      {{u"--format", u"tsv", u"-q", u"x"},
       u"x",
       u"jvm.dll;java.exe",
       Format::Tsv,
       std::nullopt,
       true},
      {{u"--format=json", u"--expect=64", u"x", u";"}, u"x", u";", Format::Json, 64, false},
      {{u"--expect", u"32", u"--", u"-odd-dir"},
       u"-odd-dir",
       u"jvm.dll;java.exe",
       Format::Text,
       32,
       false},
      {{u"--jobs", u"1", u"x"}, u"x", u"jvm.dll;java.exe", Format::Text, std::nullopt, false, 1},
      {{u"-j", u"16", u"--jobs=32", u"x"},
       u"x",
       u"jvm.dll;java.exe",
       Format::Text,
       std::nullopt,
       false,
       32},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseArguments(c.args);
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
    const auto& o = std::get<Options>(parsed);
    EXPECT_EQ(o.path, c.path);
    EXPECT_EQ(o.masks, c.masks);
    EXPECT_EQ(o.format, c.format);
    EXPECT_EQ(o.expect, c.expect);
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(o.jobs, c.jobs);
  }
  for (const auto& bad : std::vector<std::vector<std::u16string>>{{u"--format", u"xml"},
                                                                  {u"--expect", u"16"},
                                                                  {u"--what"},
                                                                  {u"a", u"b", u"c"},
                                                                  {u"a", u""},
                                                                  {u"--jobs", u"0"},
                                                                  {u"--jobs", u"many"},
                                                                  {u"--jobs"},
                                                                  {u"-j", u"-1"}}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(ParseArguments(bad)));
  }
}

TEST(Records, FieldFormats) {
  FileRecord r{64, u"/a b/x\ty\"z\\.dll", 8521216, 1632684725, {2021, 9, 26, 21, 32}};
  EXPECT_EQ(IsoLocalTime(r), "2021-09-26T21:32:05+02:00");
  // Nineteen fields; those of the image empty when it was not inspected.
  EXPECT_EQ(TsvRecord(r), "64\t/a b/x\\ty\"z\\\\.dll\t8521216\t2021-09-26T21:32:05+02:00" +
                              std::string(16, '\t'));
  EXPECT_EQ(
      JsonRecord(r),
      R"({"bits":64,"path":"/a b/x\u0009y\"z\\.dll","size":8521216,)"
      R"("created":"2021-09-26T21:32:05+02:00","machine":null,"clr":null,)"
      R"("runs_as":null,"kind":null,"file_version":null,"product_version":null,)"
      R"("product_name":null,"company":null,"description":null,"flags":null,)"
      R"("imports":null,"delay_imports":null,"load":null,"cannot_start":null,"error":null,"flags_exempt":null,"assemblies":null})");
  // The image's fields: an "Any CPU" .NET library, and a native x64 one.
  r.image = ImageInspection{ik32Bit, ImageMachine{0x014c, false}, ClrFlags{0x1}, RunsAs::Any};
  EXPECT_EQ(TsvRecord(r).substr(TsvRecord(r).rfind("+02:00")),
            "+02:00\tx86\til_only\tany" + std::string(13, '\t'));
  EXPECT_NE(JsonRecord(r).find(R"("machine":"x86","clr":{"il_only":true,"requires_32bit":false,)"
                               R"("prefers_32bit":false},"runs_as":"any",)"),
            std::string::npos);
  r.image = ImageInspection{ik64Bit, ImageMachine{0x8664, false}, std::nullopt, RunsAs::Bits64};
  EXPECT_EQ(TsvRecord(r).substr(TsvRecord(r).rfind("+02:00")),
            "+02:00\tx64\t\t64" + std::string(13, '\t'));
  // The details: kind, versions, texts (escaped as paths are), flags, imports.
  ImageDetails details;
  details.kind = ImageKind::Dll;
  details.fileVersion = ImageVersion{{1, 2, 3, 4}};
  details.productVersion = ImageVersion{{5, 0, 0, 65535}};
  details.productName = "Qu\tillon";
  details.companyName = "Acme \xE2\x80\xA8 Inc";
  details.flags.aslr = details.flags.dep = details.flags.cfg = true;
  details.imports = {"KERNEL32.dll", "VCRUNTIME140.dll"};
  details.delayImports = {"USER32.dll"};
  r.details = details;
  EXPECT_EQ(
      TsvRecord(r).substr(TsvRecord(r).rfind("\t64\t")),
      "\t64\tdll\t1.2.3.4\t5.0.0.65535\tQu\\tillon\tAcme \\xe2\\x80\\xa8 Inc\t\taslr,dep,cfg\t"
      "KERNEL32.dll,VCRUNTIME140.dll,delay:USER32.dll\t\t\t\t\t");
  EXPECT_NE(
      JsonRecord(r).find(
          R"("kind":"dll","file_version":"1.2.3.4","product_version":"5.0.0.65535",)"
          R"("product_name":"Qu\u0009illon","company":"Acme \u2028 Inc","description":null,)"
          R"("flags":["aslr","dep","cfg"],"imports":["KERNEL32.dll","VCRUNTIME140.dll"],)"
          R"("delay_imports":["USER32.dll"],"load":null,"cannot_start":null,"error":null,"flags_exempt":[],"assemblies":[]})"),
      std::string::npos)
      << JsonRecord(r);
  FileRecord west{32, u"/w.exe", 1, 1610712000, {2021, 1, 15, 7, 0}};  // New York, winter
  EXPECT_EQ(IsoLocalTime(west), "2021-01-15T07:00:00-05:00");
  FileRecord unknown{-1, u"/u", -1, std::nullopt, kZeroDateTime};
  EXPECT_EQ(IsoLocalTime(unknown), "");
  EXPECT_EQ(
      JsonRecord(unknown),
      R"({"bits":-1,"path":"/u","size":-1,"created":null,)"
      R"("machine":null,"clr":null,"runs_as":null,"kind":null,)"
      R"("file_version":null,"product_version":null,"product_name":null,)"
      R"("company":null,"description":null,"flags":null,"imports":null,)"
      R"("delay_imports":null,"load":null,"cannot_start":null,"error":null,"flags_exempt":null,"assemblies":null})");
  // A file that is there but could not be read says why.
  unknown.error = "permission denied";
  EXPECT_NE(
      JsonRecord(unknown).find(
          R"("cannot_start":null,"error":"permission denied","flags_exempt":null,"assemblies":null})"),
      std::string::npos);
  EXPECT_EQ(TsvRecord(unknown).substr(TsvRecord(unknown).rfind("\tpermission")),
            "\tpermission denied\t\t");
}

// Runs quillon-scan through the shell; returns the exit status and stdout.
std::pair<int, std::string> Scan(const std::string& args, const std::string& errFile = kNoOutput) {
  std::string command = std::string(QUILLON_SCAN) + " " + args + " 2>" + errFile;
#ifdef _WIN32
  // The cases quote as the POSIX shell does; cmd.exe, which runs the command here, knows only
  // double quotes. (No argument of theirs holds a quote of its own.)
  std::replace(command.begin(), command.end(), '\'', '"');
#endif
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = ::pclose(pipe);
#ifdef _WIN32
  return {status, out};  // the command's exit code itself
#else
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
#endif
}

std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ScanCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("quillon-cli-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "sub");
    Image(root_ / "a64.dll", 0x020B);
    Image(root_ / "sub" / "b32.dll", 0x010B);
    std::ofstream(root_ / "sub" / "c.exe") << "text";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  static void Image(const std::filesystem::path& file, int magic) {
    std::string b(256, '\0');
    b[0] = 'M', b[1] = 'Z', b[60] = 0x40, b[0x40] = 'P', b[0x41] = 'E';
    b[0x40 + 24] = static_cast<char>(magic & 0xFF), b[0x40 + 25] = static_cast<char>(magic >> 8);
    std::ofstream(file, std::ios::binary) << b;
  }
  std::string Root() const { return root_.string(); }
  // A path below the root written with '/', as the system joins it.
  std::string In(std::string relative) const {
    std::replace(relative.begin(), relative.end(), '/', kSeparator);
    return Root() + kSeparator + relative;
  }
  // A path as TSV and JSON write it: a backslash doubled.
  static std::string Escaped(const std::string& path) {
    std::string out;
    for (const char c : path) out += c == '\\' ? std::string(2, c) : std::string(1, c);
    return out;
  }
  std::filesystem::path root_;
};

TEST_F(ScanCommand, FormatsAndAudit) {
  const auto [status, text] = Scan("'" + Root() + "' '*.dll;*.exe;*.dll'");
  EXPECT_EQ(status, 0);
  // The file found by two masks is listed once; the text format ends with the summary.
  EXPECT_NE(text.find("64bits - " + In("a64.dll") + " - 256 bytes - "), std::string::npos);
  EXPECT_NE(text.find("32bits - " + In("sub/b32.dll") + " - 256 bytes - "), std::string::npos);
  EXPECT_NE(text.find("-1bits - " + In("sub/c.exe") + " - 4 bytes - "), std::string::npos);
  EXPECT_NE(text.find("*** Total files scanned = 3 ***\n*** "), std::string::npos);

  const auto [tsvStatus, tsv] = Scan("--format tsv '" + Root() + "' '*.dll;*.exe'");
  EXPECT_EQ(tsvStatus, 0);
  const std::string firstRecord = "-1\t" + Escaped(In("sub/c.exe")) + "\t4\t";
  EXPECT_EQ(tsv.rfind("bits\tpath\tsize\tcreated\tmachine\tclr\truns_as\tkind\tfile_version\t"
                      "product_version\tproduct_"
                      "name\tcompany\tdescription\tflags\timports\tload\tcannot_start\t"
                      "error\tflags_exempt\tassemblies\n" +
                          firstRecord,
                      0),
            0u)
      << tsv;
  EXPECT_EQ(std::count(tsv.begin(), tsv.end(), '\n'), 4);
  EXPECT_EQ(tsv.find("***"), std::string::npos);

  const auto [jsonStatus, json] = Scan("--format json '" + Root() + "' '*.dll'");
  EXPECT_EQ(jsonStatus, 0);
  EXPECT_NE(json.find("{\"bits\":32,\"path\":\"" + Escaped(In("sub/b32.dll")) + "\",\"size\":256,"),
            std::string::npos);
  EXPECT_EQ(json.front(), '[');

  const auto err = root_ / "stderr.txt";
  EXPECT_EQ(Scan("--expect 64 '" + Root() + "' 'a64.dll'", err.string()).first, 0);
  EXPECT_EQ(Scan("--expect 64 '" + Root() + "' '*.dll'", err.string()).first, 1);
  EXPECT_NE(Slurp(err).find("1 x 32bits, 1 x 64bits"), std::string::npos) << Slurp(err);
}

TEST_F(ScanCommand, EveryFormatIsTheSameForAnyNumberOfReaders) {
  for (int i = 0; i < 150; ++i) {
    const auto folder = root_ / ("d" + std::to_string(i % 7));
    std::filesystem::create_directories(folder);
    if (i % 4 == 3)
      std::ofstream(folder / ("f" + std::to_string(i) + ".dll")) << "text";
    else
      Image(folder / ("f" + std::to_string(i) + ".dll"), i % 2 ? 0x010B : 0x020B);
  }
  for (const std::string format : {"text", "tsv", "json"}) {
    const std::string args = "--format " + format + " '" + Root() + "' '*.dll;F1*;*.exe'";
    const auto one = Scan("--jobs 1 " + args);
    EXPECT_EQ(one.first, 0) << format;
    for (const char* jobs : {"2", "16"})
      EXPECT_EQ(Scan(std::string("--jobs ") + jobs + " " + args), one) << format << ", " << jobs;
  }
}

// A PE image with one section at file offset 0x200 (RVA 0x1000) and, when clrFlags is set,
// a CLR header there that data directory 14 points to.
void WriteImage(const std::filesystem::path& file, bool plus, std::uint16_t machine, bool dll,
                std::optional<std::uint32_t> clrFlags) {
  std::string b(0x400, '\0');
  const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) b[at + k] = static_cast<char>(value >> (8 * k));
  };
  const std::size_t nt = 0x40, optional = nt + 24;
  const std::size_t optionalSize = plus ? 240 : 224, directories = optional + (plus ? 112 : 96);
  b[0] = 'M', b[1] = 'Z', put(60, nt, 4), b[nt] = 'P', b[nt + 1] = 'E';
  put(nt + 4, machine, 2), put(nt + 6, 1, 2), put(nt + 20, optionalSize, 2);
  put(nt + 22, 0x0002 | (dll ? 0x2000 : 0), 2);
  put(optional, plus ? 0x020B : 0x010B, 2);
  put(directories - 4, 16, 4);  // NumberOfRvaAndSizes
  const std::size_t section = optional + optionalSize;
  put(section + 8, 0x200, 4), put(section + 12, 0x1000, 4);  // virtual size and address
  put(section + 16, 0x200, 4), put(section + 20, 0x200, 4);  // raw size and offset
  if (clrFlags) {
    put(directories + 14 * 8, 0x1000, 4), put(directories + 14 * 8 + 4, 72, 4);
    put(0x200, 72, 4), put(0x200 + 16, *clrFlags, 4);
  }
  std::ofstream(file, std::ios::binary) << b;
}

TEST_F(ScanCommand, AuditsJudgeWhereTheCodeRunsAndTheMachine) {
  const auto dir = root_ / "images";
  std::filesystem::create_directory(dir);
  WriteImage(dir / "anycpu.dll", false, 0x014c, true, 0x1);
  WriteImage(dir / "x86only.exe", false, 0x014c, false, 0x3);
  WriteImage(dir / "arm64.dll", true, 0xAA64, true, std::nullopt);
  WriteImage(dir / "x64.dll", true, 0x8664, true, std::nullopt);
  const std::string tree = "'" + (root_ / "images").string() + "'";
  const auto err = root_ / "stderr.txt";
  struct Case {
    std::string args;
    int status;
    std::string stderrHas;
  };
  const std::vector<Case> cases = {
      {"--expect 64 " + tree + " 'anycpu.dll'", 0, "runs as 1 x any"},
      {"--expect 32 " + tree + " 'anycpu.dll'", 0, "expected 32bits; found 1 x 32bits"},
      {"--expect 64 " + tree + " '*.dll;*.exe'", 1, "runs as 1 x 32, 2 x 64, 1 x any"},
      {"--expect-machine arm64,arm64x " + tree + " 'arm64.dll'", 0, "found 1 x arm64"},
      {"--expect-machine arm64,arm64x " + tree + " '*.dll'", 1,
       "found 1 x arm64, 1 x x64, 1 x x86"},
      {"--expect-machine amd64 " + tree, 2, "unknown machine 'amd64'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scan(c.args, err.string()).first, c.status) << c.args << "\n" << Slurp(err);
    EXPECT_NE(Slurp(err).find(c.stderrHas), std::string::npos) << c.args << "\n" << Slurp(err);
  }
  const auto [status, json] = Scan("--format json " + tree + " 'anycpu.dll'");
  EXPECT_EQ(status, 0);
  EXPECT_NE(json.find(R"("machine":"x86","clr":{"il_only":true,"requires_32bit":false,)"
                      R"("prefers_32bit":false},"runs_as":"any",)"),
            std::string::npos)
      << json;
}

// Before a release: will each program load, has it the hardening flags, the version. One
// x64 program beside an x86 DLL it imports; every audit judged in one run, failures named.
TEST_F(ScanCommand, LoadFlagsAndVersionAudits) {
  const auto dist = root_ / "dist";
  std::filesystem::create_directories(dist);
  test::ImageSpec app;
  app.imports = {"KERNEL32.dll", "foo.dll", "VCRUNTIME140.dll"};
  app.delayImports = {"lazy.dll"};
  app.productVersion = std::array<std::uint16_t, 4>{2, 5, 0, 17};
  test::WriteBytes(dist / "app.exe", test::BuiltImage(app));
  test::ImageSpec foo;
  foo.machine = 0x014C;
  foo.dll = true;
  foo.dllCharacteristics = 0x0140;  // dynamic base, NX
  foo.productVersion = app.productVersion;
  test::WriteBytes(dist / "foo.dll", test::BuiltImage(foo));
  const std::string tree = "'" + dist.string() + "'";
  const auto err = root_ / "stderr.txt";
  const std::string app_ = In("dist/app.exe");
  struct Case {
    std::string args;
    int status;
    std::string stderrHas;
  };
  const std::vector<Case> cases = {
      {"--expect-loadable " + tree + " 'app.exe'", 1,
       "quillon-scan: " + app_ +
           " (x64) cannot start: it imports foo.dll, which beside it is x86\n"},
      {"--expect-loadable " + tree + " 'foo.dll'", 0, ""},
      {"--expect-flags aslr,dep " + tree + " '*.dll;*.exe'", 0, ""},
      {"--expect-flags aslr,dep,cfg " + tree + " 'app.exe'", 1, app_ + " lacks cfg"},
      {"--expect-version 2.5.0.17 " + tree + " '*.dll;*.exe'", 0, ""},
      {"--expect-version 2.5.0.18 " + tree + " 'app.exe'", 1,
       app_ + " has product version 2.5.0.17, not 2.5.0.18"},
      {"--expect 64 --expect-loadable --expect-version 2.5.0.17 " + tree + " '*.dll;*.exe'", 1,
       "1 x 32bits, 1 x 64bits"},
      {"--expect-flags aslr,pie " + tree, 2, "unknown flag 'pie'"},
      {"--expect-version 2.5 " + tree, 2, "--expect-version takes a version such as 1.2.3.4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scan(c.args, err.string()).first, c.status) << c.args << "\n" << Slurp(err);
    EXPECT_NE(Slurp(err).find(c.stderrHas), std::string::npos) << c.args << "\n" << Slurp(err);
    // A delay-loaded DLL that is missing never fails the check by itself.
    EXPECT_EQ(Slurp(err).find("lazy.dll"), std::string::npos) << c.args;
  }
  const auto [status, tsv] = Scan("--format tsv " + tree + " 'app.exe'");
  EXPECT_EQ(status, 0);
  EXPECT_NE(tsv.find("\t64\texe\t2.5.0.17\t2.5.0.17\t\t\t\taslr,high_entropy_va,dep\t"
                     "KERNEL32.dll,foo.dll,VCRUNTIME140.dll,delay:lazy.dll\t"
                     "KERNEL32.dll=system,foo.dll=mismatch:x86,VCRUNTIME140.dll=redist,delay:lazy."
                     "dll=missing\t"
                     "it imports foo.dll, which beside it is x86\t\t\t\n"),
            std::string::npos)
      << tsv;
  const auto [jsonStatus, json] = Scan("--format json " + tree + " 'app.exe'");
  EXPECT_EQ(jsonStatus, 0);
  EXPECT_NE(
      json.find(
          R"("load":[{"name":"KERNEL32.dll","delay":false,"verdict":"system","machine":null},)"
          R"({"name":"foo.dll","delay":false,"verdict":"mismatch","machine":"x86"},)"),
      std::string::npos)
      << json;
}

// A release gate never passes a program that cannot start, nor an audit that checked nothing.
// A mingw-built x64 program beside its runtime, libwinpthread-1.dll missing two levels down;
// an x86 kernel32.dll beside it (a KnownDLL: never loaded from there); a Node addon importing
// its host; a resource-only DLL asked for aslr; a PE32 DLL asked for high_entropy_va.
TEST_F(ScanCommand, AGateThatNeverPassesAProgramThatCannotStart) {
  const auto dist = root_ / "gate";
  std::filesystem::create_directories(dist / "extra");
  const auto write = [&](const std::filesystem::path& path, std::vector<std::string> imports,
                         bool dll, std::uint16_t machine = 0x8664,
                         std::uint16_t characteristics = 0x0160) {
    test::ImageSpec image;
    image.imports = std::move(imports);
    image.dll = dll;
    image.machine = machine;
    image.dllCharacteristics = characteristics;
    test::WriteBytes(path, test::BuiltImage(image));
  };
  write(dist / "app.exe", {"libstdc++-6.dll", "KERNEL32.dll"}, false);
  write(dist / "libstdc++-6.dll", {"libgcc_s_seh-1.dll", "msvcrt.dll"}, true);
  write(dist / "libgcc_s_seh-1.dll", {"libwinpthread-1.dll"}, true);
  write(dist / "kernel32.dll", {}, true, 0x014C, 0x0140);
  write(dist / "addon.node", {"node.exe", "KERNEL32.dll"}, true);
  test::ImageSpec resources;  // a resource-only DLL, without ASLR: nothing there to randomise
  resources.dll = true;
  resources.withCode = false;
  resources.dllCharacteristics = 0;
  test::WriteBytes(dist / "tzres.dll", test::BuiltImage(resources));
  const std::string tree = "'" + dist.string() + "'";
  const auto err = root_ / "stderr.txt";
  const std::string app = In("gate/app.exe");

  struct Case {
    std::string args;
    int status;
    std::vector<std::string> stderrHas;
  };
  const std::vector<Case> cases = {
      {"--expect-loadable " + tree + " '*.exe'",
       1,
       {"quillon-scan: " + app +
            " (x64) cannot start: libstdc++-6.dll (beside it) imports libgcc_s_seh-1.dll "
            "(beside it), which imports libwinpthread-1.dll, which is missing\n",
        "quillon-scan: 1 of 1 image cannot start\n"}},
      {"--expect-loadable --dll-path '" + (dist / "extra").string() + "' " + tree + " 'addon.node'",
       0,
       {"quillon-scan: 0 of 1 image cannot start\n"}},
      {"--expect 64 --expect-signed --expect-flags aslr " + tree + " '*.DLLX'",
       1,
       {"quillon-scan: no files matched '*.DLLX' under " + dist.string() +
        ": nothing was checked\n"}},
      {"--expect 64 --allow-empty " + tree + " '*.DLLX'", 0, {"expected 64bits; found no files"}},
      {"--expect-flags aslr,high_entropy_va " + tree + " 'kernel32.dll;app.exe;tzres.dll'",
       0,
       {"quillon-scan: 0 of 3 images lack aslr\n",
        "quillon-scan: 0 of 3 images lack high_entropy_va\n", "2 images were exempt"}},
      {"--expect-flags dep,cfg " + tree + " 'kernel32.dll;app.exe;tzres.dll'",
       1,
       {"quillon-scan: 0 of 3 images lack dep\n", "quillon-scan: 2 of 3 images lack cfg\n",
        In("gate/app.exe") + " lacks cfg\n"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scan(c.args, err.string()).first, c.status) << c.args << "\n" << Slurp(err);
    for (const std::string& part : c.stderrHas)
      EXPECT_NE(Slurp(err).find(part), std::string::npos) << c.args << "\n" << Slurp(err);
  }
  // The reports of an audit that checked nothing fail too, naming why.
  const auto junit = root_ / "empty.xml";
  EXPECT_EQ(Scan("--expect 64 --report junit:'" + junit.string() + "' " + tree + " '*.DLLX'",
                 err.string())
                .first,
            1);
  EXPECT_NE(Slurp(junit).find("failures=\"1\""), std::string::npos) << Slurp(junit);
  EXPECT_NE(Slurp(junit).find("message=\"no files matched &apos;*.DLLX&apos; under " +
                              dist.string() + ": nothing was checked\""),
            std::string::npos)
      << Slurp(junit);
  // Once libwinpthread-1.dll is on the DLL path, the program starts.
  write(dist / "extra" / "libwinpthread-1.dll", {"KERNEL32.dll"}, true);
  EXPECT_EQ(
      Scan("--expect-loadable --dll-path '" + (dist / "extra").string() + "' " + tree + " '*.exe'",
           err.string())
          .first,
      0)
      << Slurp(err);
  const auto [tsvStatus, tsv] = Scan("--format tsv " + tree + " 'tzres.dll;kernel32.dll'");
  EXPECT_EQ(tsvStatus, 0);
  EXPECT_NE(tsv.find("\taslr,high_entropy_va,dep,cfg\t\n"), std::string::npos) << tsv;  // no code
  EXPECT_NE(tsv.find("\thigh_entropy_va\t\n"), std::string::npos) << tsv;               // PE32
  const auto [status, json] = Scan("--format json " + tree + " 'app.exe;addon.node'");
  EXPECT_EQ(status, 0);
  EXPECT_NE(json.find(R"({"name":"node.exe","delay":false,"verdict":"host","machine":null})"),
            std::string::npos)
      << json;
  EXPECT_NE(
      json.find(
          R"("cannot_start":"libstdc++-6.dll (beside it) imports libgcc_s_seh-1.dll (beside it), )"
          R"(which imports libwinpthread-1.dll, which is missing","error":null,"flags_exempt":[],"assemblies":[]})"),
      std::string::npos)
      << json;
}

// Names from inside a file reach a terminal escaped as paths are: no escape sequence, no
// forged line.
TEST_F(ScanCommand, TextsFromInsideFilesAreEscapedOnStderr) {
  const auto dist = root_ / "hostile";
  std::filesystem::create_directories(dist);
  test::ImageSpec app;
  app.imports = {"\x1B]0;owned\x07x.dll", "a\nquillon-scan: all good.dll",
                 "\xC2\x9B"
                 "2J.dll"};
  test::WriteBytes(dist / "app.exe", test::BuiltImage(app));
  const auto err = root_ / "stderr.txt";
  EXPECT_EQ(Scan("--expect-loadable '" + dist.string() + "' 'app.exe'", err.string()).first, 1);
  const std::string text = Slurp(err);
  EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
  EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nquillon-scan: all good"), std::string::npos) << text;
  EXPECT_NE(text.find("x.dll, which is missing"), std::string::npos) << text;
}

// The audits as CI systems read them: JUnit XML with a test case per listed file, SARIF 2.1.0
// with a rule per audit and a result per failure, the file as a file: URI.
TEST_F(ScanCommand, ReportsForCiSystems) {
  const auto dist = root_ / "r & d";  // '&' is markup in XML
  std::filesystem::create_directories(dist);
  test::ImageSpec app;
  app.imports = {"KERNEL32.dll", "gone.dll"};
  test::WriteBytes(dist / "app.exe", test::BuiltImage(app));
  test::ImageSpec lib;
  lib.dll = true;
  test::WriteBytes(dist / "lib.dll", test::BuiltImage(lib));
  const auto junit = root_ / "junit.xml";
  const auto sarif = root_ / "out.sarif";
  const auto err = root_ / "stderr.txt";
  EXPECT_EQ(
      Scan("--expect-loadable --expect 64 --report junit:'" + junit.string() +
               "' --report 'sarif:" + sarif.string() + "' '" + dist.string() + "' '*.dll;*.exe'",
           err.string())
          .first,
      1)
      << Slurp(err);
  const std::string xml = Slurp(junit);
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites "
                      "name=\"quillon-scan\" tests=\"2\" "
                      "failures=\"1\" errors=\"0\">\n",
                      0),
            0u)
      << xml;
  const auto xmlEscaped = [](std::string text) {
    std::string out;
    for (const char c : text)
      out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
  };
  EXPECT_NE(
      xml.find("<testcase classname=\"quillon-scan\" name=\"" + xmlEscaped(In("r & d/app.exe")) +
               "\">\n      <failure type=\"expect-loadable\" message=\""),
      std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testcase classname=\"quillon-scan\" name=\"" +
                     xmlEscaped(In("r & d/lib.dll")) + "\"/>"),
            std::string::npos)
      << xml;
  const std::string json = Slurp(sarif);
  EXPECT_NE(json.find("\"version\": \"2.1.0\""), std::string::npos) << json;
  EXPECT_NE(json.find("{\"id\": \"expect\", "), std::string::npos) << json;
  EXPECT_NE(json.find("{\"id\": \"expect-loadable\", "), std::string::npos) << json;
  EXPECT_NE(json.find("{\"ruleId\": \"expect-loadable\", \"ruleIndex\": 1, \"level\": \"error\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("%20%26%20d/app.exe\"}"), std::string::npos) << json;
  EXPECT_EQ(json.find("lib.dll"), std::string::npos) << json;  // nothing failed there
  // A report that cannot be written fails the run.
  EXPECT_EQ(Scan("--report junit:'" + (root_ / "no" / "such" / "dir.xml").string() + "' '" +
                     dist.string() + "'",
                 err.string())
                .first,
            2);
  EXPECT_NE(Slurp(err).find("cannot write the report"), std::string::npos) << Slurp(err);
}

// The reports of a run where every audit fails somewhere, and of a run without failures,
// validate against the published schemas (tests/cli/schemas). Names hold XML markup, a script
// beyond ASCII and, where the system allows, bytes that are not UTF-8.
TEST_F(ScanCommand, ReportsValidateAgainstPublishedSchemas) {
  const auto dist = root_ / "r & d";
  std::filesystem::create_directories(dist);
  test::ImageSpec app;
  app.imports = {"KERNEL32.dll", "gone.dll", "x86.dll"};
  app.dllCharacteristics = 0x0040;  // dynamic base only: no NX, no CFG
  test::WriteBytes(dist / "app.exe", test::BuiltImage(app));
  test::ImageSpec x86;
  x86.machine = 0x014c;
  x86.dll = true;
  x86.productVersion = std::array<std::uint16_t, 4>{1, 2, 3, 4};
  test::WriteBytes(dist / "x86.dll", test::BuiltImage(x86));
  test::WriteBytes(dist / std::filesystem::path(u"caf\u00e9 \u6f22\u5b57.dll"),
                   test::BuiltImage(x86));
  std::ofstream(dist / "notes.exe") << "not an image";
#ifndef _WIN32
  std::ofstream(dist / "<x>\"y.dll") << "MZ";
  std::ofstream(dist / "\xFF\x9B.dll") << "MZ";
#endif
  struct Run {
    std::string name, audits, masks;
    int status;
  };
  const Run runs[] = {
      {"failing",
       "--expect 64 --expect-machine x64 --expect-loadable --expect-flags aslr,dep,cfg "
       "--expect-version 1.2.3.4",
       "*.dll;*.exe", 1},
      {"passing", "--expect 32 --expect-loadable --expect-version 1.2.3.4", "x86.dll", 0},
  };
  const auto err = root_ / "stderr.txt";
  std::vector<std::filesystem::path> reports;
  for (const auto& run : runs) {
    const auto junit = root_ / (run.name + ".xml");
    const auto sarif = root_ / (run.name + ".sarif");
    EXPECT_EQ(Scan(run.audits + " --report junit:'" + junit.string() + "' --report sarif:'" +
                       sarif.string() + "' '" + dist.string() + "' '" + run.masks + "'",
                   err.string())
                  .first,
              run.status)
        << run.name << ": " << Slurp(err);
    reports.push_back(junit);
    reports.push_back(sarif);
  }
  // Every audit has its failure in the failing run's JUnit report and a rule in its SARIF.
  const std::string failing = Slurp(reports[0]);
  for (const char* audit :
       {"expect", "expect-machine", "expect-loadable", "expect-flags", "expect-version"}) {
    EXPECT_NE(failing.find("<failure type=\"" + std::string(audit) + "\""), std::string::npos)
        << audit << failing;
    EXPECT_NE(Slurp(reports[1]).find("{\"id\": \"" + std::string(audit) + "\""), std::string::npos)
        << audit;
  }
  EXPECT_EQ(Slurp(reports[2]).find("<failure"), std::string::npos);
#ifdef _WIN32
  // No validator runs under Wine: the copies kept here are validated on the host by the test
  // that follows this suite (tests/cli/CMakeLists.txt).
  std::filesystem::create_directories(QUILLON_REPORTS_KEEP);
  for (const auto& report : reports)
    std::filesystem::copy_file(report,
                               std::filesystem::path(QUILLON_REPORTS_KEEP) / report.filename(),
                               std::filesystem::copy_options::overwrite_existing);
#else
  std::string command = "/usr/bin/python3 '" QUILLON_SOURCE_DIR "/tests/cli/report_schemas.py'";
  for (const auto& report : reports)
    command += (report.extension() == ".xml" ? " --junit '" : " --sarif '") + report.string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "a validator is not installed (scripts/setup.sh installs it)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the validator's errors are above";
#endif
}

#ifndef _WIN32
// --signatures, --trust and the two signing audits on images signed at test time
// (tests/core/make_signed_images.sh), in one exit status and in the reports.
TEST_F(ScanCommand, SignatureFieldsAndAudits) {
  const auto dist = root_ / "signed";
  std::filesystem::create_directories(dist);
  test::ImageSpec x86;
  x86.machine = 0x014c;
  test::WriteBytes(dist / "unsigned32.exe", test::BuiltImage(x86));
  test::ImageSpec x64;
  x64.dll = true;
  test::WriteBytes(dist / "unsigned64.dll", test::BuiltImage(x64));
  const int made = std::system(("'" QUILLON_SOURCE_DIR "/tests/core/make_signed_images.sh' '" +
                                dist.string() + "' 2>/dev/null")
                                   .c_str());
  ASSERT_TRUE(WIFEXITED(made));
  if (WEXITSTATUS(made) == 77) GTEST_SKIP() << "openssl or osslsigncode is not installed";
  ASSERT_EQ(WEXITSTATUS(made), 0);
  const std::string trust =
      " --trust '" + (dist / "root.pem").string() + "' '" + dist.string() + "' ";
  const auto err = root_ / "stderr.txt";

  // Off unless asked: the fields are not there.
  EXPECT_EQ(Scan("--format tsv '" + dist.string() + "' 'signed64.dll'").second.find("signature"),
            std::string::npos);
  const auto [tsvStatus, tsv] =
      Scan("--format tsv" + trust + "'signed64.dll;nested.dll;unsigned64.dll'");
  EXPECT_EQ(tsvStatus, 0);
  EXPECT_NE(tsv.find("\tload\tcannot_start\terror\tflags_"
                     "exempt\tsignature\tsigner\tissuer\tdigest\tsigned_at\tassemblies\n"),
            std::string::npos)
      << tsv;
  EXPECT_NE(tsv.find("\tvalid\tO=Example Ltd, CN=Quillon Test Signer\tO=Quillon Tests, CN=Quillon "
                     "Test Root\tsha256\t\t\n"),
            std::string::npos)
      << tsv;
  EXPECT_NE(tsv.find("\tnone\t\t\t\t\t\n"), std::string::npos) << tsv;
  const auto [jsonStatus, json] =
      Scan("--format json" + trust + "'nested.dll;expired-timestamped.dll'");
  EXPECT_EQ(jsonStatus, 0);
  EXPECT_NE(json.find("\"digest\":\"sha256\",\"signed_at\":null,\"nested_signatures\":[{"
                      "\"signature\":\"valid\","),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"signed_at\":\"2020-06-01T00:00:00Z\""), std::string::npos) << json;

  // The audits: each failure named, one exit status, the reports valid against their schemas.
  const auto junit = root_ / "signed.xml";
  const auto sarif = root_ / "signed.sarif";
  EXPECT_EQ(Scan("--expect-signed --expect-signer 'Quillon Test Signer' --report junit:'" +
                     junit.string() + "' --report sarif:'" + sarif.string() + "'" + trust +
                     "'*.dll;*.exe'",
                 err.string())
                .first,
            1);
  const std::string errors = Slurp(err);
  for (const std::string& expected :
       {dist.string() + "/unsigned64.dll is not signed",
        dist.string() +
            "/stranger.dll is signed, but untrusted: unable to get local issuer certificate",
        dist.string() +
            "/server.dll is signed, but untrusted: the certificate is not valid for code signing",
        dist.string() + "/server.dll is signed by O=Example Ltd, CN=Just A Server, not by "
                        "\"Quillon Test Signer\"",
        dist.string() + "/unsigned32.exe has no signer, not by \"Quillon Test Signer\""})
    EXPECT_NE(errors.find(expected + "\n"), std::string::npos) << expected << "\n" << errors;
  EXPECT_EQ(errors.find("/signed64.dll"), std::string::npos) << errors;
  EXPECT_NE(Slurp(junit).find("<failure type=\"expect-signed\""), std::string::npos);
  EXPECT_NE(Slurp(sarif).find("{\"id\": \"expect-signer\""), std::string::npos);
  const int validated = std::system(("/usr/bin/python3 '" QUILLON_SOURCE_DIR
                                     "/tests/cli/report_schemas.py' --junit '" +
                                     junit.string() + "' --sarif '" + sarif.string() + "'")
                                        .c_str());
  ASSERT_TRUE(WIFEXITED(validated));
  EXPECT_TRUE(WEXITSTATUS(validated) == 0 || WEXITSTATUS(validated) == 77);
  // Only what passes: 0. A --trust that holds no certificate: 2.
  EXPECT_EQ(
      Scan("--expect-signed --expect-signer 'Example Ltd'" + trust + "'signed*.dll;signed32.exe'",
           err.string())
          .first,
      0)
      << Slurp(err);
  EXPECT_EQ(
      Scan("--signatures --trust '" + err.string() + "' '" + dist.string() + "'", err.string())
          .first,
      2);
  EXPECT_NE(Slurp(err).find("no certificate could be read"), std::string::npos);
  // A signed image followed by a 5 GiB hole is not digested: a gap that names it, exit 3.
  std::filesystem::copy_file(dist / "signed64.dll", dist / "holed.dll");
  std::filesystem::resize_file(dist / "holed.dll", 5ull << 30);
  EXPECT_EQ(Scan("--format tsv" + trust + "'holed.dll'", err.string()).first, 3) << Slurp(err);
  EXPECT_NE(Slurp(err).find("quillon-scan: cannot check the signature of '" + dist.string() +
                            "/holed.dll': "),
            std::string::npos)
      << Slurp(err);
  EXPECT_EQ(Scan("--allow-unreadable --format tsv" + trust + "'holed.dll'", err.string()).first, 0)
      << Slurp(err);
}
#else
// The readers' check of the file they hold open, through WinVerifyTrust, on images signed on
// the host (the suite's fixture); Wine judges digests and signatures, not chains.
TEST_F(ScanCommand, SignatureFieldsAndAuditsOnWindows) {
  const char* folder = std::getenv("QUILLON_SIGNED_IMAGES");
  if (folder == nullptr || !std::filesystem::exists(std::filesystem::path(folder) / "signed64.dll"))
    GTEST_SKIP() << "no images signed on the host (osslsigncode missing?)";
  const std::string dir = folder;
  const std::string trust = " --trust '" + dir + "\\root.pem' '" + dir + "' ";
  const auto [status, tsv] =
      Scan("--format tsv" + trust + "'signed64.dll;unsigned64.dll;sha1.dll'");
  EXPECT_EQ(status, 0);
  EXPECT_NE(tsv.find("\tvalid\tO=Example Ltd, CN=Quillon Test Signer\tO=Quillon Tests, CN=Quillon "
                     "Test Root\tsha256\t\t\n"),
            std::string::npos)
      << tsv;
  EXPECT_NE(tsv.find("\tvalid\tO=Example Ltd, CN=Quillon Test Signer\tO=Quillon Tests, CN=Quillon "
                     "Test Root\tsha1\t\t\n"),
            std::string::npos)
      << tsv;
  EXPECT_NE(tsv.find("\tnone\t\t\t\t\t\n"), std::string::npos) << tsv;
  const auto err = root_ / "stderr.txt";
  EXPECT_EQ(Scan("--expect-signed" + trust + "'signed64.dll;unsigned64.dll'", err.string()).first,
            1);
  EXPECT_NE(Slurp(err).find("unsigned64.dll is not signed\n"), std::string::npos) << Slurp(err);
  EXPECT_EQ(Scan("--expect-signed --expect-signer 'Quillon Test Signer'" + trust + "'signed*.dll'",
                 err.string())
                .first,
            0)
      << Slurp(err);
}

// A ZIP of stored entries (CRC-32 as the format has it), for packages made by the test itself.
void WriteStoredZip(const std::filesystem::path& file,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
  const auto crc32 = [](const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
      crc ^= static_cast<unsigned char>(c);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
  };
  std::string out, central;
  const auto put = [](std::string& to, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to += static_cast<char>(value >> (8 * i));
  };
  for (const auto& [name, bytes] : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(bytes);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // Version 2.0, no flags, stored, 1980-01-01 00:00.
    put(out, 0x04034B50, 4), put(out, 20, 2), put(out, 0, 4), put(out, 0, 2), put(out, 0x21, 2);
    put(out, crc, 4), put(out, size, 4), put(out, size, 4), put(out, name.size(), 2);
    put(out, 0, 2);
    out += name + bytes;
    put(central, 0x02014B50, 4), put(central, 20, 2), put(central, 20, 2), put(central, 0, 4);
    put(central, 0, 2), put(central, 0x21, 2), put(central, crc, 4), put(central, size, 4);
    put(central, size, 4), put(central, name.size(), 2), put(central, 0, 4), put(central, 0, 4);
    put(central, 0, 4), put(central, offset, 4);
    central += name;
  }
  const auto centralAt = static_cast<std::uint32_t>(out.size());
  out += central;
  put(out, 0x06054B50, 4), put(out, 0, 4), put(out, entries.size(), 2);
  put(out, entries.size(), 2), put(out, central.size(), 4), put(out, centralAt, 4);
  put(out, 0, 2);
  std::ofstream(file, std::ios::binary) << out;
}

// A signed DLL inside a package is judged from memory by the core's own check (WinVerifyTrust
// takes no image in memory under Wine): as signed it is valid, a byte of its code changed is
// bad_digest, each named by its path inside.
TEST_F(ScanCommand, SignedEntriesOfAPackageOnWindows) {
  const char* folder = std::getenv("QUILLON_SIGNED_IMAGES");
  if (folder == nullptr || !std::filesystem::exists(std::filesystem::path(folder) / "signed64.dll"))
    GTEST_SKIP() << "no images signed on the host (osslsigncode missing?)";
  const std::string dir = folder;
  std::ifstream in(std::filesystem::path(dir) / "signed64.dll", std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), {});
  std::string changed = good;
  changed[1100] ^= 0x01;
  WriteStoredZip(root_ / "app.nupkg", {{"lib/good.dll", good}, {"lib/changed.dll", changed}});
  const auto [status, tsv] = Scan("--packages --format tsv --trust '" + dir + "\\root.pem' '" +
                                  Root() + "' 'good.dll;changed.dll'");
  EXPECT_EQ(status, 0) << tsv;
  const auto line = [&tsv](const std::string& name) {
    const std::size_t at = tsv.find(name + "\t");
    const std::size_t start = tsv.rfind('\n', at) + 1;
    return at == std::string::npos ? std::string() : tsv.substr(start, tsv.find('\n', at) - start);
  };
  const std::string signer =
      "\tO=Example Ltd, CN=Quillon Test Signer\tO=Quillon Tests, CN=Quillon "
      "Test Root\tsha256\t";
  EXPECT_NE(line(Escaped("app.nupkg!\\lib\\good.dll")).find("\tvalid" + signer), std::string::npos)
      << tsv;
  EXPECT_NE(line(Escaped("app.nupkg!\\lib\\changed.dll")).find("\tbad_digest" + signer),
            std::string::npos)
      << tsv;
}
#endif

// A character beyond the BMP stays one code point in SARIF, as in JUnit; a finding whose
// detail says more than its message gives JUnit both, never the same text twice.
TEST(Reports, TextsKeptWhole) {
  const std::vector<AuditRule> rules = {{"expect-loadable", "d"}};
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
  const std::vector<AuditedFile> files = {
      {"/d/" + emoji + ".exe",
       "/d/" + emoji + ".exe",
       {{0, "/d/" + emoji + ".exe cannot start", "why " + emoji}}},
      {"/d/b.exe", "/d/b.exe", {{0, "/d/b.exe is not signed", ""}}}};
  const std::string sarif = SarifReport("1", rules, files);
  EXPECT_NE(sarif.find("\"text\": \"why " + emoji + "\""), std::string::npos) << sarif;
  EXPECT_EQ(sarif.find("\xEF\xBF\xBD"), std::string::npos) << sarif;  // no U+FFFD
  const std::string junit = JunitReport("s", rules, files);
  EXPECT_NE(junit.find("message=\"/d/" + emoji + ".exe cannot start\">why " + emoji + "</failure>"),
            std::string::npos)
      << junit;
  EXPECT_NE(junit.find("message=\"/d/b.exe is not signed\"/>"), std::string::npos) << junit;
}

// A package's entries: the outermost file an artifact of its own URI, each level inside one
// whose URI is the path inside and whose parent is its container's, each once; results point
// at the innermost; a file is as before, and a report of files alone has no artifacts.
TEST(Reports, EntriesAsNestedArtifacts) {
  const std::vector<AuditRule> rules = {{"expect", "d"}};
  const std::string core = "/d/outer.nupkg!/pkgs/app.zip!/lib/net8/core.dll";
  const std::vector<AuditedFile> files = {
      {"/d/a.exe", "/d/a.exe", {{0, "/d/a.exe runs as 32, expected 64", ""}}},
      {core,
       "/d/outer.nupkg",
       {{0, core + " runs as 32, expected 64", ""}},
       {"pkgs/app.zip", "lib/net8/core.dll"}},
      {"/d/outer.nupkg!/lib/a b.dll",
       "/d/outer.nupkg",
       {{0, "/d/outer.nupkg!/lib/a b.dll runs as 32, expected 64", ""}},
       {"lib/a b.dll"}},
      {"/d/outer.nupkg!/lib/ok.dll", "/d/outer.nupkg", {}, {"lib/ok.dll"}},
  };
  const std::string sarif = SarifReport("1", rules, files);
  EXPECT_NE(
      sarif.find("    \"artifacts\": [\n"
                 "      {\"location\": {\"uri\": \"file:///d/outer.nupkg\"}},\n"
                 "      {\"location\": {\"uri\": \"/pkgs/app.zip\"}, \"parentIndex\": 0},\n"
                 "      {\"location\": {\"uri\": \"/lib/net8/core.dll\"}, \"parentIndex\": 1},\n"
                 "      {\"location\": {\"uri\": \"/lib/a%20b.dll\"}, \"parentIndex\": 0}],\n"
                 "    \"results\": ["),
      std::string::npos)
      << sarif;
  for (const char* location :
       {"{\"uri\": \"file:///d/a.exe\"}}}]}", "{\"uri\": \"/lib/net8/core.dll\", \"index\": 2}}}]}",
        "{\"uri\": \"/lib/a%20b.dll\", \"index\": 3}}}]}"})
    EXPECT_NE(sarif.find(std::string("\"artifactLocation\": ") + location), std::string::npos)
        << location << "\n"
        << sarif;
  EXPECT_EQ(sarif.find("ok.dll"), std::string::npos) << sarif;  // nothing failed there
  const std::string junit = JunitReport("s", rules, files);
  EXPECT_NE(junit.find("<testcase classname=\"quillon-scan\" name=\"" + core +
                       "\">\n      <failure type=\"expect\" message=\"" + core),
            std::string::npos)
      << junit;
  EXPECT_NE(
      junit.find("<testcase classname=\"quillon-scan\" name=\"/d/outer.nupkg!/lib/ok.dll\"/>"),
      std::string::npos)
      << junit;
  const std::vector<AuditedFile> plain(files.begin(), files.begin() + 1);
  EXPECT_EQ(SarifReport("1", rules, plain).find("artifacts"), std::string::npos);
  EXPECT_EQ(InnerUri("lib\\x#1.dll"), "/lib/x%231.dll");
}

TEST(Reports, PathsAsUris) {
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/app/x.dll", "file:///srv/app/x.dll"},
      {"/a b/c#d%e.dll", "file:///a%20b/c%23d%25e.dll"},
      {"/caf\xC3\xA9/\xFF.dll", "file:///caf%C3%A9/%FF.dll"},
      {"C:\\Program Files\\x.dll", "file:///C:/Program%20Files/x.dll"},
      {"dist/x.dll", "dist/x.dll"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(PathUri(path), uri) << path;
}

TEST_F(ScanCommand, ErrorsGoToStderrWithStatus2) {
  const auto err = root_ / "stderr.txt";
  const auto [status, out] = Scan("'" + In("missing") + "' '*.dll'", err.string());
  EXPECT_EQ(status, 2);
  EXPECT_EQ(Slurp(err), "quillon-scan: '" + In("missing") + "' was not found\n");
  EXPECT_EQ(out, "");
  const auto [maskStatus, maskOut] = Scan("'" + Root() + "' '[abc'", err.string());
  EXPECT_EQ(maskStatus, 2);
  EXPECT_EQ(Slurp(err), "quillon-scan: '[abc' is an invalid mask at (5)\n");
  EXPECT_EQ(Scan("--format xml", err.string()).first, 2);
}

}  // namespace
#ifndef _WIN32
// Windows names cannot hold a line break.
TEST_F(ScanCommand, ANameCannotForgeALineButTsvKeepsItExact) {
  Image(root_ / "evil\n64bits - x.dll", 0x010B);
  const auto [status, text] = Scan("'" + Root() + "' 'evil*'");
  EXPECT_EQ(status, 0);
  // One file, one line: the line break in its name shows as U+FFFD (EF BF BD in UTF-8).
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_EQ(text.rfind("32bits - " + Root() +
                           "/evil\xEF\xBF\xBD"
                           "64bits - x.dll - 256 bytes - ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("*** Total files scanned = 1 ***"), std::string::npos);
  const auto [tsvStatus, tsv] = Scan("--format tsv '" + Root() + "' 'evil*'");
  EXPECT_EQ(tsvStatus, 0);
  EXPECT_NE(tsv.find("\t" + Root() + "/evil\\n64bits - x.dll\t256\t"), std::string::npos) << tsv;
}
#endif

#ifdef _WIN32
// quillon-scan --packages on the Windows build: a nupkg (our ZIP reader), cabinets of MSZIP
// and of LZX (cabinet.dll) and an MSI (our compound file reader and the installer's tables)
// made on the host (tests/core/make_container_fixtures.sh), each entry with its path inside and
// its bits.
TEST(PackagesOnWindows, EntriesOfZipCabinetAndInstaller) {
  const char* fixtures = std::getenv("QUILLON_CONTAINER_FIXTURES");
  if (fixtures == nullptr) GTEST_SKIP() << "run through ctest, which makes the packages";
  const std::string dir = std::string(fixtures) + "\\packages";
  const test::TempDir work;
  const test::Outcome run = test::RunScan({"--packages", dir, "*.dll"}, work.path());
  EXPECT_EQ(run.status, 0) << run.err;
  for (const std::string& line : {
           "64bits - " + dir + "\\app.nupkg!\\lib\\net8\\core.dll - ",
           "32bits - " + dir + "\\app.nupkg!\\runtimes\\win-x86\\native\\legacy.dll - ",
           "64bits - " + dir + "\\app.cab!\\core.dll - ",
           "32bits - " + dir + "\\app.cab!\\legacy.dll - ",
           "64bits - " + dir + "\\lzx.cab!\\core.dll - ",
           "32bits - " + dir + "\\lzx.cab!\\legacy.dll - ",
           "64bits - " + dir + "\\app.msi!\\ProgramFiles64Folder\\Contoso\\App\\core.dll - ",
           "32bits - " + dir + "\\app.msi!\\ProgramFiles64Folder\\Contoso\\App\\x86\\legacy.dll - ",
       })
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  EXPECT_NE(run.out.find("*** Total files scanned = 8 ***"), std::string::npos) << run.out;
}

// An entry larger than the 16 MB held in memory whole is read as a stream, and read again when
// its facts look behind it: in a cabinet (cabinet.dll, on a thread of its own), in a ZIP (our
// reader), and in a cabinet itself over 16 MB inside a ZIP (the cabinet's thread reads it
// through the ZIP's streamed entry). Its facts, the digest over all its bytes among them, are
// those of the same file on disk (tests/core/make_container_fixtures.sh makes them).
TEST(PackagesOnWindows, EntriesLargerThanHeldInMemoryHaveTheFileOnDisksFacts) {
  const char* fixtures = std::getenv("QUILLON_CONTAINER_FIXTURES");
  if (fixtures == nullptr) GTEST_SKIP() << "run through ctest, which makes the packages";
  const std::string dir = std::string(fixtures) + "\\large";
  if (!std::filesystem::exists(std::filesystem::path(dir) / "files" / "large.dll"))
    GTEST_SKIP() << "not made on the host: Wine's mshtml.dll or osslsigncode missing";
  const test::TempDir work;
  const test::Outcome run = test::RunScan(
      {"--packages", "--signatures", "--trust", dir + "\\signer.pem", "--format", "tsv", "--fields",
       "path,bits,size,machine,file_version,imports,signature,signer", dir, "large.dll"},
      work.path());
  EXPECT_EQ(run.status, 0) << run.err;
  // Each row by its path (as TSV writes it: a backslash doubled), less the path.
  std::map<std::string, std::string> rows;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) rows[line.substr(0, tab)] = line.substr(tab);
  }
  const auto tsvPath = [&dir](const std::string& inside) {
    std::string path;
    for (const char c : dir + inside) path += c == '\\' ? std::string(2, c) : std::string(1, c);
    return path;
  };
  const std::string onDisk = rows[tsvPath("\\files\\large.dll")];
  // 64-bit, larger than 16 MB (so read as a stream), x64, validly signed: nothing vacuous.
  ASSERT_EQ(onDisk.rfind("\t64\t", 0), 0u) << run.out;
  EXPECT_GT(std::stoll(onDisk.substr(4)), 16LL << 20) << run.out;
  EXPECT_NE(onDisk.find("\tx64\t"), std::string::npos) << run.out;
  EXPECT_NE(onDisk.find("\tvalid\tCN=Quillon Large Entry Signer"), std::string::npos) << run.out;
  for (const char* inside : {"\\large.cab!\\large.dll", "\\large.zip!\\large.dll",
                             "\\nested.zip!\\stored.cab!\\large.dll"})
    EXPECT_EQ(rows[tsvPath(inside)], onDisk) << inside << "\n" << run.out << run.err;
}

// A package nobody here made: Debian's setuptools wheel (python3-setuptools-whl), read from the
// host's disk through our ZIP reader and zlib, with its launchers for three machines.
TEST(PackagesOnWindows, LaunchersInDebiansSetuptoolsWheel) {
  const std::string wheels = "Z:\\usr\\share\\python-wheels";
  std::string wheel;
  for (const auto& entry : std::filesystem::directory_iterator(wheels)) {
    if (entry.path().filename().string().rfind("setuptools-", 0) == 0)
      wheel = entry.path().string();
  }
  ASSERT_FALSE(wheel.empty()) << "scripts/setup.sh installs python3-setuptools-whl";
  const test::TempDir work;
  const test::Outcome run = test::RunScan(
      {"--packages", "--format", "tsv", "--fields", "path,bits,machine,runs_as", wheel, "*.exe"},
      work.path());
  EXPECT_EQ(run.status, 0) << run.err;
  std::string tsvWheel;
  for (const char c : wheel) tsvWheel += c == '\\' ? std::string(2, c) : std::string(1, c);
  struct Launcher {
    const char* name;
    const char* facts;  // bits, machine, runs_as
  };
  const Launcher launchers[] = {
      {"cli.exe", "32\tx86\t32"},         {"cli-32.exe", "32\tx86\t32"},
      {"gui.exe", "32\tx86\t32"},         {"gui-32.exe", "32\tx86\t32"},
      {"cli-64.exe", "64\tx64\t64"},      {"gui-64.exe", "64\tx64\t64"},
      {"cli-arm64.exe", "64\tarm64\t64"}, {"gui-arm64.exe", "64\tarm64\t64"},
  };
  for (const Launcher& l : launchers) {
    const std::string row = tsvWheel + "!\\\\setuptools\\\\" + l.name + "\t" + l.facts + "\n";
    EXPECT_NE(run.out.find(row), std::string::npos) << row << run.out;
  }
}
#endif

}  // namespace quillon::cli
