#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "scan/file_facts.h"
#include "text/result_lines.h"
#include "test_support.h"
#include "text/text.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// A found file's line as a reader makes it (ReadFoundRecord, then FormatFileLine), or none
// when the file is not to be listed.
std::optional<std::u16string> LineOf(const fs::path& path, std::u16string_view text) {
  FoundFile file;
  file.path = path.native();
  file.record.pathText = text;
  if (text.empty() || !ReadFoundRecord(file)) return std::nullopt;
  return FormatFileLine(file.record);
}

struct FormatCase {
  const char* name;
  int code;
  std::u16string path;
  std::int64_t size;
  DateTimeParts created;
  std::u16string expected;
};

TEST(NameText, BytesThatAreNotUtf8ComeBackExactly) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;  // as NameToText keeps it
    bool kept;            // some bytes were not UTF-8
  };
  const std::vector<Case> cases = {
      {"UTF-8 stays text", "caf\xC3\xA9", u"caf\u00E9", false},
      {"a lone byte", "caf\xE9", u"caf\xDCE9", true},
      {"a cut sequence, then ASCII", "\xE2\x82x", u"\xDCE2\xDC82x", true},
      {"an encoded surrogate is bytes, not a surrogate", "\xED\xB2\x80", u"\xDCED\xDCB2\xDC80",
       true},
      {"overlong and out of range", "\xC0\xAF\xF5", u"\xDCC0\xDCAF\xDCF5", true},
      {"beyond the BMP", "\xF0\x9F\x98\x80", u"\U0001F600", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameToText(c.bytes), c.text) << c.name;
    EXPECT_EQ(TextToName(NameToText(c.bytes)), c.bytes) << c.name;
    EXPECT_EQ(HoldsKeptBytes(c.text), c.kept) << c.name;
  }
  // Every byte string comes back, and every kept byte shows as U+FFFD in a line.
  for (int b = 0; b < 256; ++b) {
    const std::string bytes = {'a', static_cast<char>(b), 'z'};
    EXPECT_EQ(TextToName(NameToText(bytes)), bytes) << b;
    const std::u16string shown = ShownText(NameToText(bytes));
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_FALSE(HoldsKeptBytes(shown)) << b;
  }
}

TEST(FormatFileLine, Table) {
  const DateTimeParts sep26{2021, 9, 26, 19, 32};
  const std::vector<FormatCase> cases = {
      {"64-bit", 64, u"/x/jvm.dll", 8521216, sep26,
       u"64bits - /x/jvm.dll - 8521216 bytes - 2021-09-26 19:32"},
      {"32-bit", 32, u"/x/a.dll", 1, sep26, u"32bits - /x/a.dll - 1 bytes - 2021-09-26 19:32"},
      {"not an image", -1, u"/x/java.exe", 0, sep26,
       u"-1bits - /x/java.exe - 0 bytes - 2021-09-26 19:32"},
      {"no file", -2, u"/x/a.dll", 0, sep26, u"-2bits - /x/a.dll - 0 bytes - 2021-09-26 19:32"},
      {"size unknown", 64, u"/x/a.dll", -1, sep26,
       u"64bits - /x/a.dll - -1 bytes - 2021-09-26 19:32"},
      {"size beyond 32 bits, no grouping", 64, u"/x/a.dll", 8589934592, sep26,
       u"64bits - /x/a.dll - 8589934592 bytes - 2021-09-26 19:32"},
      {"time unknown: the date type's epoch", 64, u"/x/a.dll", 5, kZeroDateTime,
       u"64bits - /x/a.dll - 5 bytes - 1899-12-30 00:00"},
      {"spaces and non-ASCII letters", 32, u"/home/Zoë Ünal/Prog Files/ß.dll", 7, sep26,
       u"32bits - /home/Zoë Ünal/Prog Files/ß.dll - 7 bytes - 2021-09-26 19:32"},
      {"path printed untrimmed", 32, u" /x/a.dll ", 7, sep26,
       u"32bits -  /x/a.dll  - 7 bytes - 2021-09-26 19:32"},
      {"year below 1000 padded to four digits",
       32,
       u"/a",
       7,
       {999, 1, 2, 3, 4},
       u"32bits - /a - 7 bytes - 0999-01-02 03:04"},
      {"a name cannot forge a line: breaks and controls show as U+FFFD", -1,
       u"/x/evil\n64bits - /opt/safe.dll - 512 bytes - 2021-01-01 "
       u"00:00\rx\x1b[2J\x85\u2028\u2029.dll",
       1, sep26,
       u"-1bits - /x/evil\uFFFD64bits - /opt/safe.dll - 512 bytes - 2021-01-01 "
       u"00:00\uFFFDx\uFFFD[2J"
       u"\uFFFD\uFFFD\uFFFD.dll - 1 bytes - 2021-09-26 19:32"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf16ToUtf8(FormatFileLine(c.code, c.path, c.size, c.created)),
              Utf16ToUtf8(c.expected))
        << c.name;
}

// The creation stamp as the line should show it, read apart from the code under test:
// statx following links (the attributes on Windows), then the local calendar.
std::u16string ExpectedStamp(const fs::path& path) {
  std::optional<std::int64_t> created;
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    const auto ticks = (std::int64_t{data.ftCreationTime.dwHighDateTime} << 32) |
                       data.ftCreationTime.dwLowDateTime;
    // 100 ns ticks since 1601; floored to seconds since 1970.
    created = ticks / 10'000'000 - 11'644'473'600;
  }
#else
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st) == 0 && (st.stx_mask & STATX_BTIME))
    created = st.stx_btime.tv_sec;
#endif
  const std::u16string line = FormatFileLine(0, u"", 0, LocalDateTimeOf(created));
  return line.substr(line.size() - 16);
}

std::int64_t OwnSize(const fs::path& path) {
#ifdef _WIN32
  return static_cast<std::int64_t>(fs::file_size(path));  // no links among the Windows cases
#else
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_size;
#endif
}

TEST(FoundFileLine, RealFiles) {
  test::TempDir dir;
  test::WriteBytes(dir / "pe32.dll", test::Pe32());
  test::WriteBytes(dir / "pe32plus.dll", test::Pe32Plus());
  test::WriteText(dir / "java.exe", "just text");

  struct Case {
    const char* name;
    fs::path path;
    std::u16string code;
    fs::path stampOf;  // whose size and creation time the line shows
  };
  std::vector<Case> cases = {
      {"PE32", dir / "pe32.dll", u"32", dir / "pe32.dll"},
      {"PE32+", dir / "pe32plus.dll", u"64", dir / "pe32plus.dll"},
      {"text file", dir / "java.exe", u"-1", dir / "java.exe"},
  };
#ifndef _WIN32
  // Links and names that are bytes, not text, are POSIX matters; Windows' links are in
  // win32/file_facts_win32_test.cpp.
  fs::create_symlink(dir / "pe32plus.dll", dir / "link.dll");
  // A name that is not UTF-8: the line shows U+FFFD, the file is still opened and probed.
  const fs::path badName = dir / fs::path(std::string("\xff\xfe.dll"));
  test::WriteBytes(badName, test::Pe32());
  // A link: its target's verdict, size and creation time (one file's facts, never two).
  cases.push_back({"file link", dir / "link.dll", u"64", dir / "pe32plus.dll"});
  cases.push_back({"name not UTF-8", badName, u"32", badName});
#endif
  for (const auto& c : cases) {
    const std::u16string text = PathToText(c.path);
    const auto line = LineOf(c.path, text);
    ASSERT_TRUE(line.has_value()) << c.name;
    EXPECT_EQ(Utf16ToUtf8(*line),
              Utf16ToUtf8(c.code + u"bits - " + text + u" - " + Decimal(OwnSize(c.stampOf)) +
                          u" bytes - " + ExpectedStamp(c.stampOf)))
        << c.name;
  }
#ifndef _WIN32
  // The text keeps the bytes that are not UTF-8, and the line shows them as U+FFFD.
  EXPECT_TRUE(HoldsKeptBytes(PathToText(badName)));
  EXPECT_EQ(TextToPath(PathToText(badName)), badName);
  EXPECT_NE(LineOf(badName, PathToText(badName))->find(u"/\uFFFD\uFFFD.dll"), std::u16string::npos);
  EXPECT_LT(OwnSize(dir / "link.dll"), OwnSize(dir / "pe32plus.dll"));  // the sizes differ
#endif
}

TEST(FoundFileLine, NothingToListGivesNoLine) {
  test::TempDir dir;
  test::WriteBytes(dir / "a.dll", test::Pe32());
  fs::create_directory(dir / "folder.dll");
  std::vector<std::pair<const char*, std::pair<fs::path, std::u16string>>> cases = {
      {"missing file", {dir / "missing.dll", PathToText(dir / "missing.dll")}},
      {"directory", {dir / "folder.dll", PathToText(dir / "folder.dll")}},
      {"empty text", {dir / "a.dll", u""}},
      {"blank text", {dir / "a.dll", u" \t "}},
  };
#ifndef _WIN32
  // Under Wine the host makes the links: win32/file_facts_win32_test.cpp has their cases.
  fs::create_symlink(dir / "gone.dll", dir / "dangling.dll");
  fs::create_directory_symlink(dir / "folder.dll", dir / "folderlink.dll");
  for (const char* name : {"folderlink.dll", "dangling.dll"})
    cases.push_back({name, {dir / name, PathToText(dir / name)}});
#endif
  for (const auto& [name, input] : cases)
    EXPECT_FALSE(LineOf(input.first, input.second).has_value()) << name;
}

TEST(FoundFileLine, FileDeletedBeforeItsLineIsSkippedNeighboursListed) {
  test::TempDir dir;
  std::vector<fs::path> found;
  for (const char* name : {"a.dll", "b.dll", "c.dll"}) {
    found.push_back(dir / name);
    test::WriteBytes(found.back(), test::Pe32Plus());
  }
  fs::remove(found[1]);  // gone between the search and the line
  std::vector<std::u16string> lines;
  for (const auto& path : found)
    if (auto line = LineOf(path, PathToText(path))) lines.push_back(*line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind(u"64bits - " + PathToText(found[0]) + u" - ", 0), 0u);
  EXPECT_EQ(lines[1].rfind(u"64bits - " + PathToText(found[2]) + u" - ", 0), 0u);
}

TEST(FixedLines, Texts) {
  EXPECT_EQ(CancelledLine(), u"*** CANCELLED ***");
  EXPECT_EQ(CountLine(3), u"*** Total files scanned = 3 ***");
  EXPECT_EQ(CountLine(0), u"*** Total files scanned = 0 ***");
  const std::u16string credit = CreditLine();
  EXPECT_EQ(credit.rfind(u"*** ", 0), 0u) << Utf16ToUtf8(credit);
  EXPECT_TRUE(credit.ends_with(u" ***")) << Utf16ToUtf8(credit);
  EXPECT_NE(credit.find(u"2021"), std::u16string::npos) << Utf16ToUtf8(credit);
}

}  // namespace
}  // namespace quillon
