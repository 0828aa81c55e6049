/*
 * Checks the prediction of whether a Windows image can start: which machines fit into one process,
 * which names belong to the system or to a redistributable runtime, and where each import would be
 * found. The larger tests build images with test::BuiltImage, put them in a TempDir or a
 * PackageImages, read them back as an inspection plus details, and hand both to a LoadChecker. The
 * ImportLoad list that comes back follows the order of the imports, and WhyItCannotStart turns it
 * into one sentence, empty when nothing blocks the start. Further tests cover special files, very
 * deep folders and damaged import tables.
 */
#include "verify/load_check.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "pe/byte_source.h"
#include "pe/image_details.h"
#include "scan/file_facts.h"
#include "test_support.h"
#include "text/text.h"

namespace quillon {
namespace {

// The kind follows from the machine: 0x014C gives ik32Bit, any other value ik64Bit. runsAs is not
// derived from it, so a caller that wants x86 has to pass RunsAs::Bits32 as well, or the
// inspection contradicts itself. The CLR flags stay empty; a managed image has to be spelled out
// in full, as anyCpu is below.
ImageInspection Native(std::uint16_t machine, bool hybrid = false, RunsAs runsAs = RunsAs::Bits64) {
  return ImageInspection{machine == 0x014C ? ik32Bit : ik64Bit, ImageMachine{machine, hybrid},
                         std::nullopt, runsAs};
}

// A manifest that depends on these side-by-side assemblies.
std::string ManifestOf(const std::vector<std::string>& assemblies) {
  // Names go into the XML unescaped, so they must not contain quotes, ampersands or angle
  // brackets. Every assembly gets the same version and the amd64 architecture, whatever the
  // machine of the image that carries the manifest.
  std::string manifest = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"><dependency>)";
  for (const std::string& name : assemblies)
    manifest += R"(<dependentAssembly><assemblyIdentity type="win32" name=")" + name +
                R"(" version="9.0.21022.8" processorArchitecture="amd64"/></dependentAssembly>)";
  return manifest + "</dependency></assembly>";
}

// The hybrid flag changes the answer in different ways for the two machines. With 0xAA64 it widens
// the choice: arm64x is expected to load into both arm64 and x64 processes. With 0x8664 it does
// not: arm64ec loads into x64 but not into arm64, just as plain x64 does not.
TEST(LoadCheck, WhichMachinesLoadIntoWhichProcess) {
  const ImageInspection x86 = Native(0x014C, false, RunsAs::Bits32);
  const ImageInspection x64 = Native(0x8664);
  const ImageInspection arm64 = Native(0xAA64);
  const ImageInspection arm64ec = Native(0x8664, true);
  const ImageInspection arm64x = Native(0xAA64, true);
  // Kind and machine are the same as those of x86 above; only the CLR flags and RunsAs::Any
  // differ. The arm64 row therefore fails if LoadsInto decides by the machine number alone.
  const ImageInspection anyCpu{ik32Bit, ImageMachine{0x014C, false}, ClrFlags{0x1}, RunsAs::Any};
  const ImageInspection notImage{};
  struct Case {
    const char* name;
    // The rows hold references to the inspections above, so those have to be named locals that
    // outlive the table. The importer comes first, in the order LoadsInto takes its arguments;
    // swapping them would turn "arm64x into x64" into another question.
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

// Upper and lower case must not matter, and API set names count as system names. The last loop
// pins the names that belong to neither group: "msvcp" shows that a bare prefix is not enough, and
// the others are ordinary DLLs that must be reported when they are not found.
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
  // This fails only if msvcrt.dll is called redistributable without also being called a system
  // DLL. Both answers being true is accepted.
  EXPECT_FALSE(IsRedistributableDll("msvcrt.dll") && !IsSystemDll("msvcrt.dll"));  // Windows' own
}

// An x64 program beside its DLLs: one built for x86, one for x64, one named in another case,
// a file that is no image; and imports of Windows, of the C++ runtime, and of nothing there.
TEST(LoadCheck, EachImportWhereWindowsWouldFindIt) {
  test::TempDir dir;
  test::ImageSpec app;
  // The order matters: the expected verdicts below are compared by index, with the ordinary
  // imports first and the delay import after them. The names keep their spelling too, so
  // "Good.DLL" must be reported that way although the file is written as good.dll, which a
  // case-sensitive file system finds only by comparing names without case.
  app.imports = {"KERNEL32.dll",     "x86only.dll", "Good.DLL",
                 "VCRUNTIME140.dll", "gone.dll",    "notes.dll"};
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
  // Two bytes are too few for any image header, so the file exists but cannot be inspected as an
  // image. The expected verdict is Mismatch with "not an image", not Missing: a file of the right
  // name ends the search even if it cannot be loaded.
  test::WriteBytes(dir.path() / "notes.dll", test::Bytes{'h', 'i'});

  const std::optional<ImageDetails> details = ReadImageDetails(dir.path() / "app.exe");
  ASSERT_TRUE(details.has_value());
  EXPECT_EQ(details->kind, ImageKind::Exe);
  EXPECT_EQ(details->imports, app.imports);
  EXPECT_EQ(details->delayImports, app.delayImports);
  ASSERT_TRUE(details->productVersion.has_value());
  EXPECT_EQ(details->productVersion->Text(), "2.5.0.17");
  // The test sets no flags on the spec, so these three are what BuiltImage gives an x64 program by
  // default. A change to that default has to be repeated here.
  EXPECT_EQ(FlagNames(details->flags),
            (std::vector<std::string>{"aslr", "high_entropy_va", "dep"}));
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
  // The loop below indexes both lists by the same i, so a difference in length has to stop the
  // test first.
  ASSERT_EQ(loads.size(), expected.size());
  for (std::size_t i = 0; i < loads.size(); ++i) {
    EXPECT_EQ(loads[i], expected[i])
        << loads[i].name << " " << ImportVerdictName(loads[i].verdict) << " " << loads[i].machine;
  }
}

// The loader's rules all the way down, as a table: each case a program (app.exe, x64 unless
// said) and the DLLs put beside it, each with what it imports; what the program's verdict on
// its first import is, and why it cannot start (empty: it starts).
TEST(LoadCheck, ChainsAsTheLoaderFollowsThem) {
  struct Dll {
    std::string name;
    std::vector<std::string> imports;
    std::uint16_t machine = 0x8664;
    bool exe = false;
  };
  // first is compared with the verdict on the first import alone, while whyNot speaks for all
  // imports and what they import in turn. The two can differ: a first import found beside the
  // program has the verdict Beside even when something it needs is missing.
  struct Case {
    const char* name;
    std::vector<std::string> appImports;
    std::vector<Dll> beside;
    ImportVerdict first;
    std::string whyNot;
    std::vector<std::string> dllPath = {};  // folders below the case's, searched after the system
    bool appIsDll = false;
    std::vector<std::string> assemblies = {};  // the program's manifest depends on these
  };
  // In "missing two levels down" libstdc++-6.dll is beside the program, so first is Beside; its
  // import libgcc_s_seh-1.dll is there too, but libwinpthread-1.dll is not, and whyNot names the
  // whole chain. Rows also work in pairs. An x86 msvcrt.dll beside the program is ignored while an
  // x86 version.dll blocks it. node.exe is the host when a DLL imports it, but tool.exe is missing
  // when a program does. In the private assembly row the x86 copy in the folder wins over the
  // fitting x64 copy directly beside the program.
  const std::vector<Case> cases = {
      {"a runtime all beside",
       {"libstdc++-6.dll"},
       {{"libstdc++-6.dll", {"libgcc_s_seh-1.dll", "KERNEL32.dll"}},
        {"libgcc_s_seh-1.dll", {"libwinpthread-1.dll"}},
        {"libwinpthread-1.dll", {"msvcrt.dll"}}},
       ImportVerdict::Beside,
       ""},
      {"missing two levels down",
       {"libstdc++-6.dll"},
       {{"libstdc++-6.dll", {"libgcc_s_seh-1.dll"}},
        {"libgcc_s_seh-1.dll", {"libwinpthread-1.dll"}}},
       ImportVerdict::Beside,
       "libstdc++-6.dll (beside it) imports libgcc_s_seh-1.dll (beside it), which imports "
       "libwinpthread-1.dll, "
       "which is missing"},
      {"one level down is x86",
       {"libgcc_s_seh-1.dll"},
       {{"libgcc_s_seh-1.dll", {"libwinpthread-1.dll"}}, {"libwinpthread-1.dll", {}, 0x014C}},
       ImportVerdict::Beside,
       "libgcc_s_seh-1.dll (beside it) imports libwinpthread-1.dll, which beside it is x86"},
      {"a direct import missing",
       {"gone.dll"},
       {},
       ImportVerdict::Missing,
       "it imports gone.dll, which is missing"},
      {"a cycle ends",
       {"a.dll"},
       {{"a.dll", {"b.dll"}}, {"b.dll", {"a.dll", "KERNEL32.dll"}}},
       ImportVerdict::Beside,
       ""},
      {"an x86 KnownDLL beside is never loaded",
       {"KERNEL32.dll", "msvcrt.dll"},
       {{"kernel32.dll", {}, 0x014C}, {"msvcrt.dll", {}, 0x014C}},
       ImportVerdict::System,
       ""},
      {"a system DLL that is no KnownDLL is taken from beside first",
       {"version.dll"},
       {{"version.dll", {}, 0x014C}},
       ImportVerdict::Mismatch,
       "it imports version.dll, which beside it is x86"},
      {"Windows' own DLLs",
       {"MSSIGN32.dll", "icu.dll", "mfc42.dll", "api-ms-win-core-path-l1-1-0.dll"},
       {},
       ImportVerdict::System,
       ""},
      {"an addon imports its host", {"node.exe"}, {}, ImportVerdict::Host, "", {}, true},
      {"a program importing an .exe looks for it",
       {"tool.exe"},
       {},
       ImportVerdict::Missing,
       "it imports tool.exe, which is missing"},
      {"a redistributable", {"VCRUNTIME140.dll", "MSVCR90.dll"}, {}, ImportVerdict::Redist, ""},
      {"found on the DLL path", {"plugin.dll"}, {}, ImportVerdict::DllPath, "", {"path"}},
      {"side-by-side assemblies from the system's store",
       {"MSVCR90.dll", "Contoso.Widgets.dll"},
       {},
       ImportVerdict::SideBySide,
       "",
       {},
       false,
       {"Microsoft.VC90.CRT", "Contoso.Widgets"}},
      {"a private assembly's folder is searched first",
       {"MSVCR90.dll"},
       {{"Microsoft.VC90.CRT/msvcr90.dll", {}, 0x014C}, {"msvcr90.dll", {}}},
       ImportVerdict::Mismatch,
       "it imports MSVCR90.dll, which beside it is x86",
       {},
       false,
       {"Microsoft.VC90.CRT"}},
      {"an assembly vouches only for what it holds",
       {"msvcr80.dll", "gone.dll"},
       {},
       ImportVerdict::Redist,
       "it imports gone.dll, which is missing",
       {},
       false,
       {"Microsoft.VC90.CRT", "../elsewhere"}},
  };
  // Each case gets its own folder and its own LoadChecker, so neither files nor results of one row
  // can reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "path");
    for (const Dll& d : c.beside) {
      test::ImageSpec image;
      image.machine = d.machine;
      image.dll = !d.exe;
      image.imports = d.imports;
      // A name may contain a folder, as "Microsoft.VC90.CRT/msvcr90.dll" does, and that folder has
      // to exist before the file is written.
      std::filesystem::create_directories((dir.path() / d.name).parent_path());
      test::WriteBytes(dir.path() / d.name, test::BuiltImage(image));
    }
    if (!c.dllPath.empty()) {
      test::ImageSpec plugin;
      plugin.dll = true;
      // gdi32.dll is a system DLL, so the chain through plugin.dll ends there and whyNot stays
      // empty. The import also makes the checker go on from a DLL that was found on the DLL path.
      plugin.imports = {"gdi32.dll"};
      test::WriteBytes(dir.path() / "path" / "plugin.dll", test::BuiltImage(plugin));
    }
    test::ImageSpec app;
    app.dll = c.appIsDll;
    app.imports = c.appImports;
    if (!c.assemblies.empty()) app.manifest = ManifestOf(c.assemblies);
    const std::filesystem::path appPath = dir.path() / (c.appIsDll ? "addon.node" : "app.exe");
    test::WriteBytes(appPath, test::BuiltImage(app));
    std::vector<std::filesystem::path> dllPath;
    // The folder names become absolute only here because the temporary folder is new for each
    // case. The checker takes the list when it is constructed, so the list must be complete before
    // that.
    for (const std::string& folder : c.dllPath) dllPath.push_back(dir.path() / folder);
    LoadChecker checker(dllPath);
    const auto details = ReadImageDetails(appPath);
    ASSERT_TRUE(details.has_value());
    const std::vector<ImportLoad> loads = checker.Check(appPath, InspectImage(appPath), *details);
    // loads[0] is read next, so an empty or short list has to end the test here. Every row
    // therefore needs at least one import.
    ASSERT_EQ(loads.size(), c.appImports.size());
    EXPECT_EQ(ImportVerdictName(loads[0].verdict), std::string(ImportVerdictName(c.first)));
    EXPECT_EQ(WhyItCannotStart(loads), c.whyNot);
  }
}

// The working folder, changed for one scope: a DLL found there would have been looked for on
// disk by an empty folder's path.
class InFolder {
 public:
  // The initializer list reads the old working folder before the body changes it; the other way
  // round, the destructor would return to the new folder. The working folder belongs to the whole
  // process, so no other thread may depend on relative paths while an InFolder exists.
  explicit InFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(previous_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// The same rules inside a package, as a table: each case a container's entries (a path inside,
// what it imports; the first is the one checked), what its first import's verdict is and why
// it cannot start. The package's own folders stand for the application's; DLLs on disk beside
// the package file (and in the working folder) are never beside an entry, while the system and
// the DLL path are as for a file.
TEST(LoadCheck, InsidePackagesBesideIsTheSameFolderInside) {
  // Only the path is required; the defaults make an entry an x64 image that imports nothing. With
  // image set to false the entry consists of two bytes of text, and its machine, imports and
  // assemblies are not used.
  struct Entry {
    std::string path;
    std::vector<std::string> imports = {};
    std::uint16_t machine = 0x8664;
    bool image = true;
    std::vector<std::string> assemblies = {};  // its manifest depends on these
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    ImportVerdict first;
    std::string whyNot;
    std::vector<std::string> onDisk = {};         // beside the package file
    // A non-empty list is also what creates the DLL path: without it the checker gets no extra
    // folders and no plugin.dll is written.
    std::vector<std::string> pluginImports = {};  // plugin.dll on the DLL path, when given
  };
  // The last row tells two files of the same name apart. plugin.dll comes from the DLL path on
  // disk and imports a.dll, which exists both on disk beside the package file and inside the
  // package. Only the one inside imports gone.dll, so the expected sentence appears only if the
  // search returned to the package; taking the copy on disk would leave nothing missing. The
  // second row needs "lib" and "./LIB\" to be treated as one folder.
  const std::vector<Case> cases = {
      {"beside inside the package",
       {{"lib/net45/app.exe", {"a.dll"}}, {"lib/net45/a.dll", {"KERNEL32.dll"}}},
       ImportVerdict::Beside,
       ""},
      {"names and folders in any case, written with ./ and \\",
       {{"lib/app.exe", {"A.dll"}}, {"./LIB\\a.DLL"}},
       ImportVerdict::Beside,
       ""},
      {"another folder of the package is not beside",
       {{"app.exe", {"a.dll"}}, {"lib/a.dll"}},
       ImportVerdict::Missing,
       "it imports a.dll, which is missing"},
      {"missing",
       {{"tools/app.exe", {"gone.dll"}}},
       ImportVerdict::Missing,
       "it imports gone.dll, which is missing"},
      {"a mismatch",
       {{"tools/app.exe", {"a.dll"}}, {"tools/a.dll", {}, 0x014C}},
       ImportVerdict::Mismatch,
       "it imports a.dll, which beside it is x86"},
      {"an entry that is no image",
       {{"app.exe", {"a.dll"}}, {"a.dll", {}, 0x8664, false}},
       ImportVerdict::Mismatch,
       "it imports a.dll, which beside it is not an image"},
      {"a chain two deep",
       {{"bin/app.exe", {"a.dll"}}, {"bin/a.dll", {"b.dll"}}, {"bin/b.dll", {"c.dll"}}},
       ImportVerdict::Beside,
       "a.dll (beside it) imports b.dll (beside it), which imports c.dll, which is missing"},
      {"a chain two deep that loads",
       {{"bin/app.exe", {"a.dll"}}, {"bin/a.dll", {"b.dll"}}, {"bin/b.dll", {"user32.dll"}}},
       ImportVerdict::Beside,
       ""},
      {"a cycle back to the entry checked ends",
       {{"a.dll", {"b.dll"}}, {"b.dll", {"a.dll", "KERNEL32.dll"}}},
       ImportVerdict::Beside,
       ""},
      {"an x86 KnownDLL inside is never loaded",
       {{"app.exe", {"KERNEL32.dll"}}, {"kernel32.dll", {}, 0x014C}},
       ImportVerdict::System,
       ""},
      {"an addon imports its host", {{"addon.node", {"node.exe"}}}, ImportVerdict::Host, ""},
      {"a private assembly's folder inside the package comes first",
       {{"bin/app.exe", {"Contoso.Widgets.dll"}, 0x8664, true, {"Contoso.Widgets"}},
        {"bin/Contoso.Widgets/contoso.widgets.dll", {}, 0x014C},
        {"bin/contoso.widgets.dll"}},
       ImportVerdict::Mismatch,
       "it imports Contoso.Widgets.dll, which beside it is x86"},
      {"a DLL beside the package file on disk is not beside an entry",
       {{"app.exe", {"a.dll"}}},
       ImportVerdict::Missing,
       "it imports a.dll, which is missing",
       {"a.dll"}},
      {"from the DLL path back into the package",
       {{"app.exe", {"plugin.dll"}}, {"a.dll", {"gone.dll"}}},
       ImportVerdict::DllPath,
       "plugin.dll (on the DLL path) imports a.dll (beside it), which imports gone.dll, which "
       "is missing",
       {"a.dll"},
       {"a.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::ImageSpec loadable;
    loadable.dll = true;
    for (const std::string& name : c.onDisk)
      test::WriteBytes(dir.path() / name, test::BuiltImage(loadable));
    std::vector<std::filesystem::path> dllPath;
    if (!c.pluginImports.empty()) {
      std::filesystem::create_directories(dir.path() / "path");
      test::ImageSpec plugin = loadable;
      plugin.imports = c.pluginImports;
      test::WriteBytes(dir.path() / "path" / "plugin.dll", test::BuiltImage(plugin));
      dllPath.push_back(dir.path() / "path");
    }
    // The checker is never given this path. The file only makes the folder look like one that
    // holds a package, while the entries reach the checker through the PackageImages below.
    test::WriteBytes(dir.path() / "pkg.nupkg", test::Bytes{'P', 'K', 5, 6});

    PackageImages package;
    std::vector<FileRecord> records;
    for (const Entry& e : c.entries) {
      test::ImageSpec image;
      image.machine = e.machine;
      // The extension decides between program and DLL, so addon.node is built as a DLL. That is
      // what lets its import of node.exe count as its host.
      image.dll = !e.path.ends_with(".exe");
      image.imports = e.imports;
      if (!e.assemblies.empty()) image.manifest = ManifestOf(e.assemblies);
      const test::Bytes bytes = e.image ? test::BuiltImage(image) : test::Bytes{'h', 'i'};
      // The reference is good only until the next emplace_back, which may move the records, so it
      // is not kept beyond this pass of the loop. The records themselves outlive the loop because
      // the first one is passed to CheckInPackage.
      FileRecord& record = records.emplace_back();
      // The images are read from memory, as the contents of a package would be, and never exist as
      // files. If no image is recognized, the value_or below adds a default inspection, so the
      // entry is still present in the package but is no image.
      ReadImageFacts(pe::MemorySource(bytes), record, true);
      package.Add(Utf8ToUtf16(e.path), record.image.value_or(ImageInspection{}), record.details);
    }
    ASSERT_TRUE(records[0].details.has_value());
    // The DLLs of onDisk now lie in the working folder. An entry such as app.exe has an empty
    // parent folder, and looking for a.dll there on disk would find that file and give Beside
    // instead of the expected Missing. Being declared after dir, this object is destroyed first,
    // so the working folder is left before the TempDir goes.
    const InFolder inDir(dir.path());
    const LoadChecker checker(dllPath);
    const std::vector<ImportLoad> loads = checker.CheckInPackage(
        package, Utf8ToUtf16(c.entries[0].path), *records[0].image, *records[0].details);
    ASSERT_EQ(loads.size(), c.entries[0].imports.size());
    EXPECT_EQ(ImportVerdictName(loads[0].verdict), std::string(ImportVerdictName(c.first)));
    EXPECT_EQ(WhyItCannotStart(loads), c.whyNot);
  }
}

#ifndef _WIN32
// Nothing that is not a regular file is opened in a DLL's place, and a folder deeper than the
// system takes in one path is still listed.
TEST(LoadCheck, SpecialFilesAndDeepFolders) {
  test::TempDir dir;
  test::ImageSpec dll;
  dll.dll = true;
  const test::Bytes dllBytes = test::BuiltImage(dll);
  // 24 levels of 200 characters: past PATH_MAX, made one level at a time.
  std::filesystem::path deep = dir.path();
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Each level is made relative to the descriptor of the one above, because the full path soon
  // becomes too long for a single call. A level adds 200 characters and a separator, so 24 of them
  // come to 4824, past the 4096 asserted below, while each name alone stays within the usual limit
  // of 255.
  for (int i = 0; i < 24; ++i) {
    const std::string name(200, static_cast<char>('a' + i));
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    // The parent is closed before this check, so a failed openat leaves no descriptor open when
    // the test returns early.
    ASSERT_GE(next, 0);
    fd = next;
    deep /= name;
  }
  // The DLL is created through the descriptor of the deepest folder, since its full path could not
  // be passed to open.
  const int out = ::openat(fd, "foo.dll", O_WRONLY | O_CREAT, 0600);
  ::close(fd);
  ASSERT_GE(out, 0);
  ASSERT_EQ(::write(out, dllBytes.data(), dllBytes.size()), static_cast<ssize_t>(dllBytes.size()));
  ::close(out);
  const std::filesystem::path appPath = deep / "app.exe";  // its details are given, not read
  // Guards the premise of the test: with a shorter path an ordinary lookup would work and the
  // result would prove nothing about deep folders.
  ASSERT_GT(appPath.native().size(), 4096u);
  ImageDetails details;
  details.kind = ImageKind::Exe;
  details.imports = {"foo.dll"};
  const ImageInspection x64 = Native(0x8664);
  LoadChecker checker;
  std::vector<ImportLoad> loads = checker.Check(appPath, x64, details);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].verdict, ImportVerdict::Beside) << loads[0].machine;
  // The machine can only come from the contents of foo.dll, so this shows that the file was read
  // and not just found by its name.
  EXPECT_EQ(loads[0].machine, "x64");

  // A FIFO named like the DLL: never opened (its writer would be released), not an image.
  ASSERT_EQ(::mkfifo((dir.path() / "foo.dll").c_str(), 0600), 0);
  // A new checker carries over nothing from the deep folder, where the same import name was
  // Beside. The FIFO must give Mismatch, not Missing, because the name is taken. Opening it for
  // reading in the ordinary blocking way would make the test hang, as there is no writer.
  LoadChecker fresh;
  loads = fresh.Check(dir.path() / "app.exe", x64, details);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].verdict, ImportVerdict::Mismatch);
  EXPECT_EQ(loads[0].machine, "not an image");
  // Nobody opened it for reading: a writer's non-blocking open still finds no reader.
  const int writer = ::open((dir.path() / "foo.dll").c_str(), O_WRONLY | O_NONBLOCK);
  // A non-blocking open for writing fails with ENXIO while no process holds the read end of a
  // FIFO, so a success here would mean that a reader is still open.
  EXPECT_EQ(writer, -1);
  EXPECT_EQ(errno, ENXIO);
  if (writer >= 0) ::close(writer);
}
#endif

// Tables that point outside the file or never end give what could be read, marked cut.
TEST(LoadCheck, DetailsOfBrokenTablesAreCutNotInvented) {
  test::TempDir dir;
  test::ImageSpec layout;
  layout.imports = {"a.dll", "b.dll"};
  test::Bytes bytes = test::BuiltImage(layout);
  // The second descriptor's name points far beyond the image.
  const std::size_t secondName = 0x200 + 20 + 12;
  // The import table has to start at file offset 0x200 in what BuiltImage writes. Skipping one
  // 20-byte descriptor and going 12 bytes into the next reaches its name address at 544. The
  // address is little-endian, so byte 547 is its highest, and 0x7F there lifts it to 0x7F000000 or
  // more. A change to the layout in BuiltImage needs new offsets here.
  bytes[secondName + 3] = 0x7F;
  test::WriteBytes(dir.path() / "broken.dll", bytes);
  const std::optional<ImageDetails> broken = ReadImageDetails(dir.path() / "broken.dll");
  ASSERT_TRUE(broken.has_value());
  // The name read before the damage is kept, and the unreadable second one is left out instead of
  // being reported as an empty or garbled import.
  EXPECT_EQ(broken->imports, std::vector<std::string>{"a.dll"});
  EXPECT_TRUE(broken->cut);
  // Cut short inside the section: the table never ends within the file.
  bytes = test::BuiltImage(layout);
  // The fresh image undoes the patched byte, so the shortening is the only damage. The file ends
  // at byte 542: the first 20-byte descriptor is whole, the second has 10 of its bytes, and the
  // empty descriptor that ends the table is gone.
  bytes.resize(0x200 + 30);
  test::WriteBytes(dir.path() / "short.dll", bytes);
  const std::optional<ImageDetails> cut = ReadImageDetails(dir.path() / "short.dll");
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->cut);
  // A file that cannot be read gives no details at all, which callers can tell apart from details
  // marked cut.
  EXPECT_FALSE(ReadImageDetails(dir.path() / "nothing-here.dll").has_value());
}

}  // namespace
}  // namespace quillon
