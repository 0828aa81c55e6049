#include <ctime>

#include "local_time.h"

namespace quillon {

DateTimeParts LocalDateTimeOf(std::optional<std::int64_t> utcSeconds) {
  if (!utcSeconds) return kZeroDateTime;
  const auto t = static_cast<std::time_t>(*utcSeconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return kZeroDateTime;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

}  // namespace quillon
