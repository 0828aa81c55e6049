// The walk and the path checks on Windows: long names only, links and junctions walked into
// without loops, long paths, and the join rule that keeps the typed start path.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "scan/search.h"
#include "test_support.h"
#include "win32_test_support.h"
#include "base/win32_support.h"

namespace quillon {
namespace {

using Paths = std::vector<std::wstring>;

// The walk reports the files it finds, and the mask is applied here to the name alone, not to the
// path. A mask that does not compile makes std::get throw, which fails the test.
Paths Search(const std::wstring& start, const std::u16string& mask) {
  const auto compiled = std::get<CompiledMask>(CompiledMask::Compile(mask));
  auto lister = MakeSystemLister();
  Paths paths;
  WalkFiles(*lister, start,
            [&](const WalkedFile& file) {
              if (compiled.Matches(file.name)) paths.push_back(file.path);
            },
            {});
  // The order in which a file system lists names is not fixed, so the paths are sorted before
  // comparison. The sort goes by code unit, capitals first: "sub\X.DLL" comes before
  // "sub\deeper\x.dll" because X is 0x58 and d is 0x64.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Copies unit by unit: wchar_t is 16 bits wide on Windows, so no conversion is needed.
std::u16string Text(const std::wstring& w) { return {w.begin(), w.end()}; }

void Touch(const std::filesystem::path& file) { test::WriteText(file, "x"); }

TEST(SearchWin32, JoinAddsNoBackslashAfterBackslashSlashOrColon) {
  struct Case {
    const wchar_t* directory;
    const wchar_t* expected;
  };
  // "C:" must stay without a backslash because "C:x.dll" lies in the current directory of drive C,
  // while "C:\x.dll" lies in its root.
  const Case cases[] = {
      {L"C:\\", L"C:\\x.dll"}, {L"C:\\Temp", L"C:\\Temp\\x.dll"},
      {L"C:", L"C:x.dll"},     {L"dir/", L"dir/x.dll"},
      {L"rel", L"rel\\x.dll"}, {L"c:\\program files\\", L"c:\\program files\\x.dll"},
  };
  for (const Case& c : cases) {
    NativeString path = c.directory;
    AppendName(path, L"x.dll");
    EXPECT_EQ(path, c.expected) << c.directory;
  }
}

TEST(SearchWin32, PathChecksGiveTheSystemTexts) {
  test::TempDir dir;
  const std::wstring base = dir.path().native();
  wchar_t cwd[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::wstring cwdText = cwd;
  // The current directory ends in a backslash only when it is a root such as "C:\". Adding one
  // there would put two into the expected text.
  if (cwdText.back() != L'\\') cwdText.push_back(L'\\');
  struct Case {
    std::wstring path;
    std::optional<std::u16string> expected;
  };
  // The literal with \x01 is split before the b because a hex escape takes all the hex digits that
  // follow, and "\x01b" would be the single character 0x1B. The message shows that control
  // character as U+FFFD.
  const Case cases[] = {
      {L"", u"Path is empty"},
      {base + L"\\a:b", u"The path format is not supported"},
      {base + L"\\a*b", u"Invalid characters in path\n[" + Text(base) + u"\\a*b]"},
      {base + L"\\a?b", u"Invalid characters in path\n[" + Text(base) + u"\\a?b]"},
      {base + L"\\a|b", u"Invalid characters in path\n[" + Text(base) + u"\\a|b]"},
      {base + L"\\a\"b", u"Invalid characters in path\n[" + Text(base) + u"\\a\"b]"},
      {base + L"\\a\x01"
              L"b",
       u"Invalid characters in path\n[" + Text(base) +
           u"\\a\uFFFD"
           u"b]"},
      {base + L"\\missing", u"The specified path was not found\n[" + Text(base) + u"\\missing]"},
      {L"missing-relative",
       u"The specified path was not found\n[" + Text(cwdText) + u"missing-relative]"},
      {base, std::nullopt},
      {base + L"\\", std::nullopt},
  };
  // No value in error means that the path was accepted, as for the existing folder with and
  // without a closing backslash.
  for (const Case& c : cases)
    EXPECT_EQ(PrepareSearch(Text(c.path), {u"x.dll"}).error, c.expected) << test::Narrow(c.path);
  // A file is not a directory.
  Touch(dir / "file.txt");
  // The file exists, yet the text is the one for a missing path.
  EXPECT_EQ(PrepareSearch(Text(base + L"\\file.txt"), {u"x.dll"}).error,
            u"The specified path was not found\n[" + Text(base) + u"\\file.txt]");
}

TEST(SearchWin32, WalkKeepsTheTypedStartInEveryLine) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "sub" / "deeper");
  Touch(dir / "x.dll");
  Touch(dir / "sub" / "X.DLL");
  Touch(dir / "sub" / "deeper" / "x.dll");
  Touch(dir / "sub" / "y.dll");
  const std::wstring base = dir.path().native();
  // X.DLL matches the mask x.dll and keeps the case it has on disk. The paths stand in the order
  // Search sorts them into.
  const Paths expected = {base + L"\\sub\\X.DLL", base + L"\\sub\\deeper\\x.dll",
                          base + L"\\x.dll"};
  EXPECT_EQ(Search(base, u"x.dll"), expected);
  EXPECT_EQ(Search(base + L"\\", u"x.dll"), expected);

  // Drive-relative: "C:" names the current directory of drive C, and the lines keep "C:".
  if (base.size() > 2 && base[1] == L':') {
    // The current directory belongs to the whole process, so it is saved and put back. Left at
    // "sub", it would also keep Windows from deleting the temporary folder.
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW((base + L"\\sub").c_str()));
    const std::wstring drive = base.substr(0, 2);
    // The join adds nothing after the colon, so the file in "sub" is listed as "C:X.DLL" if the
    // drive is C.
    EXPECT_EQ(Search(drive, u"x.dll"), (Paths{drive + L"X.DLL", drive + L"deeper\\x.dll"}));
    SetCurrentDirectoryW(previous);
  }
}

TEST(SearchWin32, MasksMatchLongNamesOnlyNeverShortNames) {
  test::TempDir dir;
  const auto file = dir / "LongFileName.library.dll";
  Touch(file);
  wchar_t shortPath[MAX_PATH] = {};
  const DWORD n = GetShortPathNameW(file.c_str(), shortPath, MAX_PATH);
  const std::wstring shortName = std::filesystem::path(std::wstring(shortPath, n)).filename();
  // A volume without 8.3 names gives the long name back, and a failed call gives 0. Neither leaves
  // a short name to search for.
  if (n == 0 || shortName == L"LongFileName.library.dll")
    GTEST_SKIP() << "this volume gives no 8.3 names";
  // The system's own wildcard search also matches 8.3 names, so this would fail if the mask were
  // left to FindFirstFileW.
  EXPECT_EQ(Search(dir.path().native(), Text(shortName)), Paths{}) << test::Narrow(shortName);
  // The same folder does give the file by its long name, so the empty result above is not due to a
  // walk that found nothing.
  EXPECT_EQ(Search(dir.path().native(), u"longfilename.library.dll").size(), 1u);
}

TEST(SearchWin32, PathsLongerThanMaxPathAreWalked) {
  test::TempDir dir;
  std::wstring deep = dir.path().native();
  while (deep.size() < 400) deep += L"\\" + std::wstring(50, L'd');
  // Must come after dir: it is then destroyed first and removes the long paths before the
  // temporary folder goes.
  test::LongTree cleanup(dir.path());
  std::filesystem::create_directories(LR"(\\?\)" + deep);
  test::WriteText(LR"(\\?\)" + deep + L"\\far.dll", "x");
  // The path comes back in its plain form, without the "\\?\" prefix, although it is over 400
  // characters long.
  EXPECT_EQ(Search(dir.path().native(), u"far.dll"), Paths{deep + L"\\far.dll"});
}

// Directory links and junctions carry the directory attribute and are walked into; a link back
// to a directory the walk is already inside is not entered again.
TEST(SearchWin32, DirectoryLinksAreWalkedIntoButACycleEnds) {
  test::TempDir dir;
  const std::wstring base = dir.path().native();
  std::filesystem::create_directories(dir / "target");
  Touch(dir / "target" / "x.dll");
  // The first link also finds out whether the system can make links at all. After it has worked, a
  // failure of the second one is a real failure.
  if (!test::MadeLink(dir / "link", dir / "target", SYMBOLIC_LINK_FLAG_DIRECTORY))
    GTEST_SKIP() << "directory links cannot be made by this system (Wine 8: a stub)";
  // Closes a circle: the start folder holds target, target holds loop, and loop leads back to the
  // start folder.
  ASSERT_TRUE(test::MadeLink(dir / "target" / "loop", dir.path(), SYMBOLIC_LINK_FLAG_DIRECTORY));
  // The one x.dll is listed twice, through link and through target. The guard must therefore look
  // at the directories on the current route, not at all those visited before, or one of the two
  // lines would be lost. Nothing is listed through loop.
  EXPECT_EQ(Search(base, u"x.dll"), (Paths{base + L"\\link\\x.dll", base + L"\\target\\x.dll"}));
}

// Wine shows host links as plain directories; the guard compares file identities (volume
// serial and file index), so the cycle still ends. Relies on Wine.
TEST(SearchWin32, HostLinksUnderWineAreWalkedIntoButACycleEnds) {
  const auto fixture = test::HostLinkFixture();
  if (!fixture) GTEST_SKIP() << "QUILLON_LINK_FIXTURE is not set (only under Wine via ctest)";
  const std::wstring base = fixture->native();
  EXPECT_EQ(Search(base, u"x.dll"), (Paths{base + L"\\link\\x.dll", base + L"\\target\\x.dll"}));
  // The wider mask brings in filelink.dll, a link to a file, which is listed as a file under its
  // own name.
  EXPECT_EQ(Search(base, u"*.dll"),
            (Paths{base + L"\\filelink.dll", base + L"\\link\\x.dll", base + L"\\target\\x.dll"}))
      << "Wine lists no dangling host link";
}

}  // namespace
}  // namespace quillon
