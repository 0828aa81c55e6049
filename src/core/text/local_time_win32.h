// The Windows conversion behind LocalDateTimeOf, for a time zone given explicitly, so tests
// can pick zones by name. Internal to the core and the Windows tests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "text/local_time.h"

namespace quillon::detail {

// The rules of the given zone for the instant's own year (its dynamic daylight-saving
// table): SystemTimeToTzSpecificLocalTimeEx when the system has it, else
// GetTimeZoneInformationForYear with SystemTimeToTzSpecificLocalTime. kZeroDateTime when the
// system cannot convert.
DateTimeParts LocalDateTimeIn(const DYNAMIC_TIME_ZONE_INFORMATION& zone, std::int64_t utcSeconds);

// The zone whose registry key name is keyName ("Eastern Standard Time"), if the system
// knows it.
std::optional<DYNAMIC_TIME_ZONE_INFORMATION> FindTimeZone(std::wstring_view keyName);

// Whether SystemTimeToTzSpecificLocalTimeEx was found (Wine 8 lacks it).
bool HasDynamicZoneConversion();

}  // namespace quillon::detail
