#include "local_time_win32.h"

#include "win32_support.h"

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

DateTimeParts LocalDateTimeIn(const DYNAMIC_TIME_ZONE_INFORMATION& zone, std::int64_t utcSeconds) {
  const FILETIME utcFileTime = FileTimeOf(utcSeconds);
  SYSTEMTIME utc{};
  if (!FileTimeToSystemTime(&utcFileTime, &utc)) return kZeroDateTime;
  SYSTEMTIME local{};
  bool converted = false;
  if (const ToLocalEx toLocalEx = ToLocalExFunction()) {
    converted = toLocalEx(&zone, &utc, &local) != 0;
  } else {
    // The rules of that year from the zone's dynamic table; never today's offset.
    TIME_ZONE_INFORMATION rules{};
    converted = GetTimeZoneInformationForYear(utc.wYear, const_cast<DYNAMIC_TIME_ZONE_INFORMATION*>(&zone),
                                              &rules) &&
                SystemTimeToTzSpecificLocalTime(&rules, &utc, &local);
  }
  if (!converted) return kZeroDateTime;
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute};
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
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return kZeroDateTime;
  return detail::LocalDateTimeIn(zone, *utcSeconds);
}

}  // namespace quillon
