#include "pe/byte_source.h"
#include "scan/file_facts_win32.h"
#include "base/win32_support.h"

namespace quillon {

namespace detail {

// Positioned reads on a handle opened without FILE_FLAG_OVERLAPPED: the OVERLAPPED only
// carries the offset, and each call returns when its bytes are there.
bool ReadAtOffset(HANDLE file, std::uint64_t offset, void* out, std::size_t count) {
  auto* p = static_cast<unsigned char*>(out);
  while (count > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(file, p, static_cast<DWORD>(count), &got, &at) || got == 0) return false;
    p += got;
    offset += got;
    count -= got;
  }
  return true;
}

}  // namespace detail

namespace pe {

bool ReadFileAt(std::intptr_t nativeFile, std::uint64_t offset, void* out, std::size_t n) {
  return detail::ReadAtOffset(reinterpret_cast<HANDLE>(nativeFile), offset, out, n);
}

}  // namespace pe

}  // namespace quillon
