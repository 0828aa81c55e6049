#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "text/local_time.h"

namespace quillon {
namespace {

using namespace std::chrono;

#ifndef _WIN32
// The cases choose their zone through TZ, which only the POSIX conversion reads; the Windows
// conversion takes the system's zone, and win32/file_facts_win32_test.cpp picks zones by name.

// Sets TZ for one scope and restores the previous value (or its absence) afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

std::int64_t Utc(year_month_day date, int hour, int minute, int second) {
  const auto t = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  return duration_cast<seconds>(t.time_since_epoch()).count();
}

std::string Show(const DateTimeParts& p) {
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute);
  return text;
}

struct TimeCase {
  const char* name;
  const char* zone;
  std::optional<std::int64_t> utc;
  DateTimeParts expected;
};

TEST(LocalDateTimeOf, RulesInForceOnThatDate) {
  for (const char* zone : {"America/New_York", "Europe/Berlin"})
    if (!std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / zone))
      GTEST_SKIP() << "no tz database entry for " << zone;

  const std::vector<TimeCase> cases = {
      {"New York winter", "America/New_York", Utc(2021y / 1 / 15, 12, 0, 0), {2021, 1, 15, 7, 0}},
      {"New York summer", "America/New_York", Utc(2021y / 7 / 15, 12, 0, 0), {2021, 7, 15, 8, 0}},
      // Between the old and the new US rules: daylight saving began on 2 April in 2006, but
      // on the second Sunday of March from 2007 on. Today's rules would give 08:00 in 2006.
      {"2006, before the old start",
       "America/New_York",
       Utc(2006y / 3 / 20, 12, 0, 0),
       {2006, 3, 20, 7, 0}},
      {"2007, after the new start",
       "America/New_York",
       Utc(2007y / 3 / 20, 12, 0, 0),
       {2007, 3, 20, 8, 0}},
      {"seconds are cut, not rounded",
       "America/New_York",
       Utc(2021y / 1 / 15, 14, 5, 59),
       {2021, 1, 15, 9, 5}},
      {"across midnight into the previous day",
       "America/New_York",
       Utc(2021y / 1 / 1, 3, 0, 0),
       {2020, 12, 31, 22, 0}},
      {"Berlin summer", "Europe/Berlin", Utc(2021y / 7 / 15, 12, 0, 0), {2021, 7, 15, 14, 0}},
      {"Berlin winter", "Europe/Berlin", Utc(2021y / 1 / 15, 12, 0, 0), {2021, 1, 15, 13, 0}},
      {"no time: the date type's epoch", "UTC", std::nullopt, kZeroDateTime},
      {"year below 1000", "UTC", Utc(999y / 6 / 15, 10, 20, 30), {999, 6, 15, 10, 20}},
      {"before 1970", "UTC", Utc(1969y / 12 / 31, 23, 59, 59), {1969, 12, 31, 23, 59}},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(Show(LocalDateTimeOf(c.utc)), Show(c.expected)) << c.name;
  }
}
#endif

}  // namespace
}  // namespace quillon
