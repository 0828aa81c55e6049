// What a line shows about a file on Windows: size of the path itself, creation time, and the
// local time of an instant with the rules of its own date in zones chosen by name.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <string_view>

#include "scan/file_facts.h"
#include "scan/file_facts_win32.h"
#include "text/local_time_win32.h"
#include "text/result_lines.h"
#include "test_support.h"
#include "base/win32_support.h"
#include "win32_test_support.h"

namespace quillon {
namespace {

// 2021-09-26 17:32:10 UTC
constexpr std::int64_t kInstant = 1632677530;

TEST(FileFactsWin32, SizeAndCreationTimeOfAFile) {
  test::TempDir dir;
  const auto file = dir / "a.dll";
  test::WriteBytes(file, test::Bytes(1234, 0));
  {
    // Wine keeps no creation time of its own and reports the modification time: setting
    // both to one instant gives the same answer on Windows and under Wine.
    detail::UniqueFile handle(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(handle.valid());
    const FILETIME t = detail::FileTimeOf(kInstant);
    ASSERT_TRUE(SetFileTime(handle.get(), &t, &t, &t));
  }
  const auto facts = ReadPathFacts(file);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->size, 1234);
  EXPECT_EQ(facts->createdUtc, kInstant);
}

TEST(FileFactsWin32, NothingThereOrADirectoryDoesNotExist) {
  test::TempDir dir;
  for (const auto& path : {dir / "missing.dll", dir.path()}) {
    EXPECT_FALSE(ReadPathFacts(path).has_value()) << path.string();
    EXPECT_FALSE(FileExists(path)) << path.string();
  }
}

TEST(FileFactsWin32, AFileLinkCountsWhenItsTargetOpens) {
  test::TempDir dir;
  test::WriteBytes(dir / "target.dll", test::Bytes(10, 0));
  if (!test::MadeLink(dir / "link.dll", dir / "target.dll", 0))
    GTEST_SKIP() << "file links cannot be made by this system (Wine 8: a stub)";
  EXPECT_TRUE(FileExists(dir / "link.dll"));
  EXPECT_TRUE(ReadPathFacts(dir / "link.dll").has_value());
  ASSERT_TRUE(DeleteFileW((dir / "target.dll").c_str()));
  EXPECT_FALSE(FileExists(dir / "link.dll"));  // dangling
  EXPECT_FALSE(ReadPathFacts(dir / "link.dll").has_value());
}

// Relies on Wine: host links, followed by the system itself.
TEST(FileFactsWin32, HostFileLinksUnderWine) {
  const auto fixture = test::HostLinkFixture();
  if (!fixture) GTEST_SKIP() << "QUILLON_LINK_FIXTURE is not set (only under Wine via ctest)";
  EXPECT_TRUE(FileExists(*fixture / "filelink.dll"));
  EXPECT_EQ(ReadPathFacts(*fixture / "filelink.dll").value_or(FileRecord{}).size, 1);
  EXPECT_FALSE(FileExists(*fixture / "dangling.dll"));
  EXPECT_FALSE(ReadPathFacts(*fixture / "dangling.dll").has_value());
}

TEST(FileFactsWin32, TextIsTheNativeUtf16Name) {
  const std::wstring name = L"C:\\Temp\\\u00e9t\u00e9\\\U0001F600.dll";
  EXPECT_EQ(TextToPath(PathToText(name)).native(), name);
  EXPECT_EQ(PathToText(name).size(), name.size());
}

std::int64_t Utc(int y, int mo, int d, int h, int mi) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  return detail::UnixSecondsOf(ft);
}

TEST(LocalTimeWin32, EachDateGetsTheRulesOfItsOwnYear) {
  struct Case {
    const wchar_t* zone;
    std::int64_t utc;
    DateTimeParts expected;
    const char* why;
  };
  const Case cases[] = {
      // The United States moved the start of daylight saving from April to March in 2007.
      {L"Eastern Standard Time", Utc(2006, 3, 20, 12, 0), {2006, 3, 20, 7, 0}, "2006: still EST"},
      {L"Eastern Standard Time", Utc(2007, 3, 20, 12, 0), {2007, 3, 20, 8, 0}, "2007: EDT"},
      {L"Eastern Standard Time", Utc(2006, 10, 30, 12, 0), {2006, 10, 30, 7, 0}, "2006: EST again"},
      {L"Eastern Standard Time",
       Utc(2007, 10, 30, 12, 0),
       {2007, 10, 30, 8, 0},
       "2007: EDT till Nov"},
      {L"Eastern Standard Time", Utc(2021, 1, 1, 4, 59), {2020, 12, 31, 23, 59}, "back a year"},
      // Southern hemisphere: summer time around New Year.
      {L"AUS Eastern Standard Time", Utc(2021, 1, 15, 0, 0), {2021, 1, 15, 11, 0}, "Sydney summer"},
      {L"AUS Eastern Standard Time", Utc(2021, 7, 15, 0, 0), {2021, 7, 15, 10, 0}, "Sydney winter"},
      {L"UTC", Utc(2021, 9, 26, 19, 32), {2021, 9, 26, 19, 32}, "no daylight saving"},
  };
  std::map<std::wstring, std::optional<DYNAMIC_TIME_ZONE_INFORMATION>> zones;
  for (const Case& c : cases) {
    auto [it, added] = zones.try_emplace(c.zone);
    if (added) it->second = detail::FindTimeZone(c.zone);  // enumerating is slow under Wine
    ASSERT_TRUE(it->second.has_value()) << test::Narrow(c.zone);
    EXPECT_EQ(detail::LocalDateTimeIn(*it->second, c.utc), c.expected) << c.why;
  }
}

TEST(LocalTimeWin32, SecondsAreCutOffAndNoTimeIsTheEpoch) {
  const auto zone = detail::FindTimeZone(L"UTC");
  ASSERT_TRUE(zone.has_value());
  EXPECT_EQ(detail::LocalDateTimeIn(*zone, Utc(2021, 9, 26, 9, 5) + 59),
            (DateTimeParts{2021, 9, 26, 9, 5}));
  EXPECT_EQ(LocalDateTimeOf(std::nullopt), kZeroDateTime);
  EXPECT_EQ(FormatFileLine(-1, u"x", -1, LocalDateTimeOf(std::nullopt)),
            u"-1bits - x - -1 bytes - 1899-12-30 00:00");
}

TEST(LocalTimeWin32, TheUsersZoneIsTheSystemsDynamicZone) {
  // Under Wine the system's zone follows the host's TZ.
  DYNAMIC_TIME_ZONE_INFORMATION own{};
  ASSERT_NE(GetDynamicTimeZoneInformation(&own), TIME_ZONE_ID_INVALID);
  if (own.TimeZoneKeyName[0] == L'\0') GTEST_SKIP() << "the system's zone has no key name";
  for (const std::int64_t t : {Utc(2006, 3, 20, 12, 0), Utc(2007, 3, 20, 12, 0), kInstant})
    EXPECT_EQ(LocalDateTimeOf(t), detail::LocalDateTimeIn(own, t)) << t;
}

TEST(LocalTimeWin32, AZoneWithoutAKeyNameStillGivesDates) {
  // ctest runs this case under TZ=Australia/Lord_Howe too: Wine knows no Windows zone for it
  // and gives the system's dynamic zone an empty key name, which no table can be found by.
  const DateTimeParts winter = LocalDateTimeOf(Utc(2021, 7, 15, 12, 0));
  const DateTimeParts summer = LocalDateTimeOf(Utc(2021, 1, 15, 12, 0));
  EXPECT_NE(winter, kZeroDateTime);
  EXPECT_NE(summer, kZeroDateTime);
  const char* tz = std::getenv("TZ");
  if (tz != nullptr && std::string_view(tz) == "Australia/Lord_Howe") {
    // Standard time is UTC+10:30. Summer time adds half an hour there, but Wine takes it for
    // a whole one: January is checked to the hour only.
    EXPECT_EQ(winter, (DateTimeParts{2021, 7, 15, 22, 30}));
    EXPECT_EQ((DateTimeParts{summer.year, summer.month, summer.day, summer.hour, 0}),
              (DateTimeParts{2021, 1, 15, 23, 0}));
  }
}

}  // namespace
}  // namespace quillon
