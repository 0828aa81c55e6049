// The kernel's own calls for one found file, the floor the per-file work can come down to:
// shared by the micro benchmarks (kernel_bench.cpp) and quillon_kernel_walk. POSIX only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace quillon::bench {

inline constexpr std::size_t kDosSize = 64;  // the DOS header, e_lfanew at 60
inline constexpr std::size_t kNtSize = 26;   // "PE\0\0", the file header, the magic

inline std::uint32_t Le32(const unsigned char* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// After statx and the DOS header: whether the NT bytes are worth reading, and where.
inline bool NtBytesAt(const struct statx& facts, const unsigned char* dos, std::uint64_t& at) {
  if (!S_ISREG(facts.stx_mode) || facts.stx_size < kDosSize || dos[0] != 'M' || dos[1] != 'Z') {
    return false;
  }
  at = Le32(dos + 60);
  return at + kNtSize <= facts.stx_size;
}

// The bitness code of the NT bytes: 64 (PE32+), 32 (PE32), -1 (not a PE image).
inline int CodeOfNt(const unsigned char* nt) {
  if (Le32(nt) != 0x00004550u) return -1;
  const unsigned magic = nt[24] | static_cast<unsigned>(nt[25]) << 8;
  return magic == 0x20B ? 64 : magic == 0x10B ? 32 : -1;
}

// The fewest calls that give a line's facts and the bitness: open, statx on the descriptor
// (type, size, birth time), the DOS header, then signature + file header + magic at e_lfanew,
// close. name is relative to folder (or absolute with AT_FDCWD). Gives the bitness code, -2
// when the file does not open.
inline int KernelReadOne(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -2;
  int code = -1;
  struct statx facts {};
  unsigned char dos[kDosSize];
  unsigned char nt[kNtSize];
  std::uint64_t at = 0;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE | STATX_BTIME, &facts) == 0 &&
      S_ISREG(facts.stx_mode) && facts.stx_size >= sizeof dos &&
      ::pread(fd, dos, sizeof dos, 0) == static_cast<ssize_t>(sizeof dos) &&
      NtBytesAt(facts, dos, at) &&
      ::pread(fd, nt, sizeof nt, static_cast<off_t>(at)) == static_cast<ssize_t>(sizeof nt)) {
    code = CodeOfNt(nt);
  }
  ::close(fd);
  return code;
}

}  // namespace quillon::bench
