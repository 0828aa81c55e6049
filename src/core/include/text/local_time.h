// A UTC instant as the user's local calendar date and clock time, with the time-zone rules
// in force on that date (daylight saving included). Platform code in local_time_posix.cpp
// (tz database, honours TZ) and local_time_win32.cpp. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace quillon {

struct DateTimeParts {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;  // seconds and fractions are cut off, never rounded
  friend bool operator==(const DateTimeParts&, const DateTimeParts&) = default;
};

// The date type's epoch, shown when a time cannot be read.
inline constexpr DateTimeParts kZeroDateTime{};

// utcSeconds: seconds since 1970-01-01 UTC (floored). No value, or a value the system cannot
// convert, gives kZeroDateTime.
DateTimeParts LocalDateTimeOf(std::optional<std::int64_t> utcSeconds);

}  // namespace quillon
