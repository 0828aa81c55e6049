#include "pe/byte_source.h"
#include "scan/posix_read.h"

namespace quillon::pe {

bool ReadFileAt(std::intptr_t nativeFile, std::uint64_t offset, void* out, std::size_t n) {
  return detail::ReadExactly(static_cast<int>(nativeFile), offset, out, n);
}

}  // namespace quillon::pe
