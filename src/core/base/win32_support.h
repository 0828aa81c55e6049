// Windows handles closed on every way out, and the path form the Windows files hand to the
// system. Internal to the core's *_win32.cpp files and the Windows tests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace quillon::detail {

// Owns a handle whose "none" value is Invalid and which is released by Close.
template <class Handle, Handle Invalid(), BOOL(WINAPI* Close)(Handle)>
class UniqueWinHandle {
 public:
  UniqueWinHandle() = default;
  explicit UniqueWinHandle(Handle h) : h_(h) {}
  UniqueWinHandle(UniqueWinHandle&& other) noexcept : h_(std::exchange(other.h_, Invalid())) {}
  UniqueWinHandle& operator=(UniqueWinHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, Invalid()));
    return *this;
  }
  UniqueWinHandle(const UniqueWinHandle&) = delete;
  UniqueWinHandle& operator=(const UniqueWinHandle&) = delete;
  ~UniqueWinHandle() { reset(); }

  Handle get() const { return h_; }
  bool valid() const { return h_ != Invalid(); }
  void reset(Handle h = Invalid()) {
    if (h_ != Invalid()) Close(h_);
    h_ = h;
  }

 private:
  Handle h_ = Invalid();
};

inline HANDLE InvalidFileHandle() { return INVALID_HANDLE_VALUE; }
inline HANDLE NullHandle() { return nullptr; }

// CreateFileW and FindFirstFileExW fail with INVALID_HANDLE_VALUE, CreateFileMappingW with
// nullptr.
using UniqueFile = UniqueWinHandle<HANDLE, InvalidFileHandle, CloseHandle>;
using UniqueFind = UniqueWinHandle<HANDLE, InvalidFileHandle, FindClose>;
using UniqueMapping = UniqueWinHandle<HANDLE, NullHandle, CloseHandle>;

// A read-only view of a whole file, unmapped when the object goes.
class UniqueView {
 public:
  explicit UniqueView(const void* view) : view_(view) {}
  UniqueView(const UniqueView&) = delete;
  UniqueView& operator=(const UniqueView&) = delete;
  ~UniqueView() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
  }
  const unsigned char* get() const { return static_cast<const unsigned char*>(view_); }

 private:
  const void* view_;
};

// The absolute "\\?\" (or "\\?\UNC\") form of a path, so names longer than MAX_PATH open
// whatever the system's long-path setting. Relative and drive-relative paths ("C:x.dll") are
// resolved against the process's current directories first. A path already in a device or
// extended form is returned as it is.
inline std::wstring ExtendedPath(const std::wstring& path) {
  if (path.rfind(LR"(\\?\)", 0) == 0 || path.rfind(LR"(\\.\)", 0) == 0) return path;
  std::wstring full(path.size() + MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n + 1);
  }
  if (full.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

inline std::int64_t UnixSecondsOf(const FILETIME& ft) {
  // FILETIME counts 100 ns ticks since 1601-01-01 UTC.
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kEpochDifference = 11'644'473'600;  // 1601 to 1970, seconds
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  std::int64_t seconds = ticks / kTicksPerSecond;
  if (ticks % kTicksPerSecond < 0) --seconds;
  return seconds - kEpochDifference;
}

inline FILETIME FileTimeOf(std::int64_t unixSeconds) {
  const auto ticks = static_cast<std::uint64_t>((unixSeconds + 11'644'473'600) * 10'000'000);
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace quillon::detail
