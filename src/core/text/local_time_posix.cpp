#include <ctime>
#include <limits>

#include "text/local_time.h"

namespace quillon {

DateTimeParts LocalDateTimeOf(std::optional<std::int64_t> utcSeconds) {
  if (!utcSeconds) return kZeroDateTime;
  const auto t = static_cast<std::time_t>(*utcSeconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return kZeroDateTime;
  // glibc converts up to tm_year == INT_MAX; the last 1,900 of those years have no int year.
  if (tm.tm_year > std::numeric_limits<int>::max() - 1900) return kZeroDateTime;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

}  // namespace quillon
