#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "scan/file_facts.h"
#include "scan/search.h"
#include "test_support.h"
#include "text/text.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using test::FakeLister;

std::string Show(const std::optional<std::u16string>& text) {
  return text ? Utf16ToUtf8(*text) : "(no error)";
}

struct CheckCase {
  std::string name;
  std::u16string path;
  std::u16string mask;
  std::optional<std::u16string> expected;
};

TEST(PrepareSearch, ErrorTexts) {
  test::TempDir dir;
  test::WriteText(dir / "f.dll", "x");
  const std::u16string folder = PathToText(dir.path());
  const std::u16string missing = test::Joined(folder, u"missing");
  const std::u16string notFound = u"The specified path was not found\n[";
  // A relative path is shown made absolute against the current folder.
  const std::u16string relativeShown = PathToText(fs::current_path() / "no-such-folder");

  std::vector<CheckCase> cases = {
      {"valid", folder, u"*.dll", std::nullopt},
      {"folder with a trailing slash", folder + u"/", u"*.dll", std::nullopt},
      {"empty mask", folder, u"", u"Search pattern is empty"},
      {"blank mask", folder, u"  ", u"Search pattern is empty"},
      {"control characters only are blank", folder, u"\t\r\n", u"Search pattern is empty"},
      {"empty path", u"", u"*.dll", u"Path is empty"},
      {"missing folder", missing, u"*.dll", notFound + missing + u"]"},
      {"relative missing folder", u"no-such-folder", u"*.dll", notFound + relativeShown + u"]"},
      {"a file is no start folder", test::Joined(folder, u"f.dll"), u"*.dll",
       notFound + test::Joined(folder, u"f.dll") + u"]"},
      {"invalid mask syntax", folder, u"[abc", u"'[abc' is an invalid mask at (5)"},
      // The order of the checks: the mask, then the path, then the mask's syntax.
      {"blank mask before empty path", u"", u" ", u"Search pattern is empty"},
      {"forbidden character before empty path", u"", u"a/b",
       u"Invalid characters in search pattern\n[a/b]"},
      {"missing folder before mask syntax", missing, u"[abc", notFound + missing + u"]"},
  };
#ifndef _WIN32
  // Links are made by the host under Wine: win32/search_win32_test.cpp has their cases.
  fs::create_directory_symlink(dir.path(), dir / "link");
  cases.push_back({"a directory link counts", folder + u"/link", u"*.dll", std::nullopt});
#endif
  for (const char16_t c : std::u16string_view(u"\"\\/:<>|\x01\x1f")) {
    const std::u16string mask = std::u16string(u"a") + c + u"b";
    // A control character is shown as U+FFFD: the message stays one line per line.
    const std::u16string shown = std::u16string(u"a") + (c < 0x20 ? u'\uFFFD' : c) + u"b";
    cases.push_back({"forbidden character " + std::to_string(int(c)), folder, mask,
                     u"Invalid characters in search pattern\n[" + shown + u"]"});
  }
  for (const auto& c : cases)
    EXPECT_EQ(Show(PrepareSearch(c.path, {c.mask}).error), Show(c.expected)) << c.name;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A path as the tables write it: the system's separator shown as '/', so one table serves
// both systems (win32/search_win32_test.cpp checks the backslashes).
std::string Slashed(const fs::path& path) { return path.generic_string(); }

std::vector<std::string> Slashed(const std::vector<NativeString>& paths) {
  std::vector<std::string> shown;
  for (const auto& path : paths) shown.push_back(Slashed(path));
  return shown;
}

std::vector<std::string> Walk(DirectoryLister& lister, const fs::path& start,
                              const std::atomic<bool>* cancel = nullptr,
                              WalkProgress* progress = nullptr) {
  std::vector<std::string> paths;
  WalkFiles(
      lister, start,
      [&](const WalkedFile& file) {
        // The name handed out must be how the path ends.
        EXPECT_TRUE(NativeStringView(file.path).ends_with(file.name)) << fs::path(file.path);
        paths.push_back(Slashed(file.path));
      },
      {}, cancel, progress);
  return paths;
}

// One walk for several masks, as the scan makes it (scan_task.cpp): result[i] holds, in walk
// order, the paths whose name matches masks[i].
std::vector<std::vector<NativeString>> Search(DirectoryLister& lister, const fs::path& start,
                                              const std::vector<CompiledMask>& masks) {
  std::vector<std::vector<NativeString>> found(masks.size());
  std::vector<std::uint32_t> matched;
  WalkFiles(lister, start,
            [&](const WalkedFile& file) {
              if (!MatchMasks(masks, file.name, matched)) return;
              for (const std::uint32_t i : matched) found[i].push_back(file.path);
            },
            {});
  return found;
}

// Paths of one real search, relative to the folder, sorted: a real folder's order is the
// file system's own.
std::vector<std::string> FoundBelow(const test::TempDir& dir, std::u16string_view mask) {
  auto lister = MakeSystemLister();
  const auto compiled = std::get<CompiledMask>(CompiledMask::Compile(mask));
  const auto found = Search(*lister, dir.path(), {compiled});
  std::vector<std::string> paths;
  for (const auto& p : found.at(0))
    paths.push_back(Slashed(fs::path(p).lexically_relative(dir.path())));
  return Sorted(paths);
}

TEST(Search, RealTreeFindsFilesOnlyHiddenAndLinkedToo) {
  test::TempDir dir;
  test::WriteText(dir / "a.dll", "x");
  test::WriteText(dir / ".x.dll", "x");  // hidden files count like any other
  test::WriteText(dir / "notes.txt", "x");
  fs::create_directories(dir / "d.dll");  // a folder is never a result, whatever its name
  test::WriteText(dir / "d.dll" / "inner.dll", "x");
  fs::create_directories(dir / "sub" / "deeper");
  test::WriteText(dir / "sub" / "b.dll", "x");
  test::WriteText(dir / "sub" / "deeper" / "c.dll", "x");
  fs::create_directories(dir / "real");
  test::WriteText(dir / "real" / "r.dll", "x");
  std::vector<std::string> expected = {"a.dll",     ".x.dll",           "d.dll/inner.dll",
                                       "sub/b.dll", "sub/deeper/c.dll", "real/r.dll"};
#ifndef _WIN32
  // Links are made by the host under Wine: win32/search_win32_test.cpp has their cases.
  fs::create_directory_symlink("real", dir / "link");  // walked into like a folder
  fs::create_symlink("a.dll", dir / "flink.dll");      // listed like a file
  fs::create_symlink("gone.dll", dir / "dangling.dll");
  expected.insert(expected.end(), {"link/r.dll", "flink.dll", "dangling.dll"});
#endif

  EXPECT_EQ(FoundBelow(dir, u"*.dll"), Sorted(expected));
}

#ifndef _WIN32
// Under Wine the host makes the links: win32/search_win32_test.cpp has the Windows cycles.
TEST(Search, LinkCyclesEndAndListEachPathOnce) {
  test::TempDir dir;
  fs::create_directories(dir / "a");
  test::WriteText(dir / "a" / "f.dll", "x");
  test::WriteText(dir / "g.dll", "x");
  fs::create_directory_symlink("..", dir / "a" / "loop");  // back to the start folder
  // Two folders that link to each other: each is entered once below the other.
  fs::create_directories(dir / "x");
  fs::create_directories(dir / "y");
  test::WriteText(dir / "x" / "1.dll", "x");
  test::WriteText(dir / "y" / "2.dll", "x");
  fs::create_directory_symlink("../y", dir / "x" / "toy");
  fs::create_directory_symlink("../x", dir / "y" / "tox");

  EXPECT_EQ(FoundBelow(dir, u"*.dll"),
            Sorted({"a/f.dll", "g.dll", "x/1.dll", "x/toy/2.dll", "y/2.dll", "y/tox/1.dll"}));
}
#endif

// Restores the current folder on every way out.
class CurrentPathGuard {
 public:
  explicit CurrentPathGuard(const fs::path& to) : saved_(fs::current_path()) {
    fs::current_path(to);
  }
  ~CurrentPathGuard() { fs::current_path(saved_); }
  CurrentPathGuard(const CurrentPathGuard&) = delete;
  CurrentPathGuard& operator=(const CurrentPathGuard&) = delete;

 private:
  fs::path saved_;
};

TEST(WalkFiles, RealRelativeStartStaysRelative) {
  test::TempDir dir;
  fs::create_directories(dir / "sub" / "deeper");
  test::WriteText(dir / "sub" / "b.dll", "x");
  test::WriteText(dir / "sub" / "deeper" / "c.dll", "x");
  CurrentPathGuard inside(dir.path());
  auto lister = MakeSystemLister();
  for (const char* start : {"sub", "sub/"})
    EXPECT_EQ(Sorted(Walk(*lister, start)), Sorted({"sub/b.dll", "sub/deeper/c.dll"})) << start;
  EXPECT_EQ(Sorted(Walk(*lister, ".")), Sorted({"./sub/b.dll", "./sub/deeper/c.dll"}));
}

TEST(WalkFiles, JoinsTheStartTextAsTyped) {
  FakeLister lister({{"", {"a.dll", "sub/"}}, {"sub", {"b.dll"}}});
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"/r", {"/r/a.dll", "/r/sub/b.dll"}},
      {"/r/", {"/r/a.dll", "/r/sub/b.dll"}},
      {"/", {"/a.dll", "/sub/b.dll"}},
      {"rel", {"rel/a.dll", "rel/sub/b.dll"}},
      {"./", {"./a.dll", "./sub/b.dll"}},
      {"..", {"../a.dll", "../sub/b.dll"}},
      {"/Mixed Case dir", {"/Mixed Case dir/a.dll", "/Mixed Case dir/sub/b.dll"}},
  };
  for (const auto& [start, expected] : cases) EXPECT_EQ(Walk(lister, start), expected) << start;
}

// Files and subtrees interleaving, a folder that cannot be listed in the middle of its
// siblings, and a folder whose name matches the mask.
const FakeLister::Folders kTree = {
    {"", {"a.dll", "sub/", "locked/", "e.dll"}},
    {"sub", {"b.dll", "deeper/", "d.dll"}},
    {"sub/deeper", {"c.dll"}},
};

TEST(WalkFiles, ListerOrderSubtreesAtOnceUnlistableSkipped) {
  FakeLister lister(kTree);
  WalkProgress progress;
  EXPECT_EQ(Walk(lister, "/r", nullptr, &progress),
            (std::vector<std::string>{"/r/a.dll", "/r/sub/b.dll", "/r/sub/deeper/c.dll",
                                      "/r/sub/d.dll", "/r/e.dll"}));
  EXPECT_EQ(progress.folders.load(), 3u);  // the start, sub and sub/deeper; not locked
  EXPECT_EQ(progress.entries.load(), 8u);  // every entry handed out, folders included
}

TEST(WalkFiles, NoRootNoFiles) {
  FakeLister lister({});
  EXPECT_TRUE(Walk(lister, "/r").empty());
}

TEST(WalkFiles, CancelStopsTheWalk) {
  struct Case {
    const char* name;
    const char* cancelAt;  // entry whose listing sets the flag; nullptr: set before the walk
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"cancelled before", nullptr, {}},
      {"cancelled on entering a subtree", "deeper/", {"/r/a.dll", "/r/sub/b.dll"}},
      {"cancelled at a file",
       "d.dll",
       {"/r/a.dll", "/r/sub/b.dll", "/r/sub/deeper/c.dll", "/r/sub/d.dll"}},
  };
  for (const auto& c : cases) {
    FakeLister lister(kTree);
    std::atomic<bool> cancel{c.cancelAt == nullptr};
    int listedAfterCancel = 0;
    lister.onNext = [&](const std::string&, std::string_view entry) {
      if (cancel) ++listedAfterCancel;
      if (c.cancelAt != nullptr && entry == c.cancelAt) cancel = true;
    };
    EXPECT_EQ(Walk(lister, "/r", &cancel), c.expected) << c.name;
    EXPECT_EQ(listedAfterCancel, 0) << c.name;  // not a single entry asked for after it
  }
}

TEST(Search, SeveralMasksEqualSeparateSearches) {
  FakeLister lister({
      {"", {"a.dll", "A.DLL", "b.exe", "sub/", "readme"}},
      {"sub", {"ab.dll", "c.txt", "a.exe"}},
  });
  const std::vector<std::u16string> texts = {u"*.dll", u"a*", u"*.exe", u"zzz", u"*.*", u"*.dll"};
  std::vector<CompiledMask> masks;
  for (const auto& t : texts) masks.push_back(std::get<CompiledMask>(CompiledMask::Compile(t)));

  const auto together = Search(lister, "/r", masks);
  ASSERT_EQ(together.size(), masks.size());
  for (std::size_t i = 0; i < masks.size(); ++i)
    EXPECT_EQ(together[i], Search(lister, "/r", {masks[i]}).at(0)) << Utf16ToUtf8(texts[i]);
  // A file that two masks match is in both lists.
  EXPECT_EQ(Slashed(together[0]),
            (std::vector<std::string>{"/r/a.dll", "/r/A.DLL", "/r/sub/ab.dll"}));
  EXPECT_EQ(Slashed(together[1]),
            (std::vector<std::string>{"/r/a.dll", "/r/A.DLL", "/r/sub/ab.dll", "/r/sub/a.exe"}));
  EXPECT_TRUE(Search(lister, "/r", {}).empty());
}

}  // namespace
}  // namespace quillon
