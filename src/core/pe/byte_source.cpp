#include "pe/byte_source.h"

#include <cstring>

namespace quillon::pe {

bool MemorySource::ReadAt(std::uint64_t offset, void* out, std::size_t n) const {
  if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
  if (n != 0) std::memcpy(out, bytes_.data() + offset, n);
  return true;
}

bool FileSource::ReadAt(std::uint64_t offset, void* out, std::size_t n) const {
  if (!headRead_) {
    headRead_ = true;
    const std::size_t want = size_ < kHeadSize ? static_cast<std::size_t>(size_) : kHeadSize;
    // A file that shrank since its size was taken is read range by range below.
    filled_ = want != 0 && ReadFileAt(file_, 0, head_, want) ? want : 0;
  }
  if (offset <= filled_ && n <= filled_ - offset) {
    if (n != 0) std::memcpy(out, head_ + offset, n);
    return true;
  }
  return ReadFileAt(file_, offset, out, n);
}

}  // namespace quillon::pe
