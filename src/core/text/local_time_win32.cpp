#include "text/local_time_win32.h"

#include "base/win32_support.h"

namespace quillon {

namespace detail {

namespace {

using ToLocalEx = BOOL(WINAPI*)(const DYNAMIC_TIME_ZONE_INFORMATION*, const SYSTEMTIME*,
                                LPSYSTEMTIME);
using EnumZones = DWORD(WINAPI*)(DWORD, PDYNAMIC_TIME_ZONE_INFORMATION);

// Looked up at run time: linking them would stop the program from starting where they are
// missing.
template <class Function>
Function Lookup(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) handle = LoadLibraryW(module);  // stays loaded for the process
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

ToLocalEx ToLocalExFunction() {
  static const ToLocalEx function =
      Lookup<ToLocalEx>(L"kernel32.dll", "SystemTimeToTzSpecificLocalTimeEx");
  return function;
}

}  // namespace

bool HasDynamicZoneConversion() { return ToLocalExFunction() != nullptr; }

namespace {

std::optional<SYSTEMTIME> UtcSystemTime(std::int64_t utcSeconds) {
  const FILETIME utcFileTime = FileTimeOf(utcSeconds);
  SYSTEMTIME utc{};
  if (!FileTimeToSystemTime(&utcFileTime, &utc)) return std::nullopt;
  return utc;
}

DateTimeParts PartsOf(const SYSTEMTIME& local) {
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute};
}

// No zone given: the system's current zone, its current rules applied to every year, the
// standard or daylight part that the date falls in. kZeroDateTime when it cannot convert.
DateTimeParts SystemLocalDateTime(std::int64_t utcSeconds) {
  const std::optional<SYSTEMTIME> utc = UtcSystemTime(utcSeconds);
  SYSTEMTIME local{};
  if (!utc || !SystemTimeToTzSpecificLocalTime(nullptr, &*utc, &local)) return kZeroDateTime;
  return PartsOf(local);
}

}  // namespace

DateTimeParts LocalDateTimeIn(const DYNAMIC_TIME_ZONE_INFORMATION& zone, std::int64_t utcSeconds) {
  const std::optional<SYSTEMTIME> utcTime = UtcSystemTime(utcSeconds);
  if (!utcTime) return kZeroDateTime;
  const SYSTEMTIME& utc = *utcTime;
  SYSTEMTIME local{};
  bool converted = false;
  if (const ToLocalEx toLocalEx = ToLocalExFunction()) {
    converted = toLocalEx(&zone, &utc, &local) != 0;
  } else {
    // The rules of that year from the zone's dynamic table; never today's offset.
    TIME_ZONE_INFORMATION rules{};
    converted = GetTimeZoneInformationForYear(
                    utc.wYear, const_cast<DYNAMIC_TIME_ZONE_INFORMATION*>(&zone), &rules) &&
                SystemTimeToTzSpecificLocalTime(&rules, &utc, &local);
  }
  if (!converted) return kZeroDateTime;
  return PartsOf(local);
}

std::optional<DYNAMIC_TIME_ZONE_INFORMATION> FindTimeZone(std::wstring_view keyName) {
  static const EnumZones enumZones =
      Lookup<EnumZones>(L"advapi32.dll", "EnumDynamicTimeZoneInformation");
  if (enumZones == nullptr) return std::nullopt;
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  for (DWORD i = 0; enumZones(i, &zone) == ERROR_SUCCESS; ++i)
    if (keyName == zone.TimeZoneKeyName) return zone;
  return std::nullopt;
}

}  // namespace detail

DateTimeParts LocalDateTimeOf(std::optional<std::int64_t> utcSeconds) {
  if (!utcSeconds) return kZeroDateTime;
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID &&
      zone.TimeZoneKeyName[0] != L'\0') {
    const DateTimeParts parts = detail::LocalDateTimeIn(zone, *utcSeconds);
    if (parts != kZeroDateTime) return parts;
  }
  // A zone without a key name has no dynamic table to look up (Wine gives one for a host zone
  // it knows no Windows zone for, such as Australia/Lord_Howe). A known time is still a date:
  // the system's own conversion gives it, with the zone's current rules.
  return detail::SystemLocalDateTime(*utcSeconds);
}

}  // namespace quillon
