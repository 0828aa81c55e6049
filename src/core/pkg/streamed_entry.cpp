// A large entry read as a stream, with the pages asked for kept (streamed_entry.h).
#include "pkg/streamed_entry.h"

#include <algorithm>
#include <cstring>

#include "text/text.h"

namespace quillon::pkg {

// Keeps the head's pages without charging them or testing them against options_.keptBytes, though
// they count towards keptBytes_. The first stream is borrowed: only streams from reopen_ are owned
// here. It must stand just after the head.
StreamedEntrySource::StreamedEntrySource(std::uint64_t size, std::vector<unsigned char> head,
                                         EntryStream* first, ReopenEntry reopen, ChargeBytes charge,
                                         Options options)
    : size_(size),
      reopen_(std::move(reopen)),
      charge_(std::move(charge)),
      options_(options),
      stream_(first),
      passes_(first != nullptr ? 1 : 0) {
  // The head's whole pages are kept as any page asked for is; what is left of it starts the
  // next page read from the stream.
  if (head.size() > size) head.resize(static_cast<std::size_t>(size));
  // A short last page counts only when the head is the whole entry. With a head of two and a half
  // pages of a longer entry, two pages are kept, the half goes to carry_, and position_ is two
  // pages, behind the stream itself by carry_.size().
  const std::size_t pages =
      head.size() == size ? (head.size() + kPageBytes - 1) / kPageBytes : head.size() / kPageBytes;
  for (std::size_t page = 0; page < pages; ++page) {
    const std::size_t begin = page * kPageBytes;
    const std::size_t end = std::min(head.size(), begin + kPageBytes);
    kept_.emplace(page,
                  std::vector<unsigned char>(head.begin() + static_cast<std::ptrdiff_t>(begin),
                                             head.begin() + static_cast<std::ptrdiff_t>(end)));
    keptBytes_ += end - begin;
  }
  position_ = static_cast<std::uint64_t>(pages) * kPageBytes;
  if (position_ < head.size())
    carry_.assign(head.begin() + static_cast<std::ptrdiff_t>(position_), head.end());
}

StreamedEntrySource::~StreamedEntrySource() = default;

bool StreamedEntrySource::ReadAt(std::uint64_t offset, void* out, std::size_t n) const {
  const std::lock_guard lock(mutex_);
  // Compared by subtraction so that offset + n cannot overflow.
  if (offset > size_ || n > size_ - offset) return false;
  auto* to = static_cast<unsigned char*>(out);
  while (n != 0) {
    const std::uint64_t page = offset / kPageBytes;
    // The pointer may be into scratch_, which the next Page call can overwrite, so the bytes are
    // copied out before the loop goes on, under the lock.
    const unsigned char* bytes = Page(page);
    if (bytes == nullptr) return false;
    const std::size_t within = static_cast<std::size_t>(offset - page * kPageBytes);
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPageBytes, size_ - page * kPageBytes));
    const std::size_t take = std::min(length - within, n);
    std::memcpy(to, bytes + within, take);
    to += take;
    offset += take;
    n -= take;
  }
  return true;
}

// The last failure of a stream or reopening. A later read that succeeds does not clear it, and a
// range outside the entry does not set it.
std::u16string StreamedEntrySource::Error() const {
  const std::lock_guard lock(mutex_);
  return error_;
}

int StreamedEntrySource::Passes() const {
  const std::lock_guard lock(mutex_);
  return passes_;
}

const unsigned char* StreamedEntrySource::Page(std::uint64_t page) const {
  if (const auto kept = kept_.find(page); kept != kept_.end()) return kept->second.data();
  if (page == scratchPage_) return scratch_.data();
  const std::uint64_t begin = page * kPageBytes;
  // A failed read leaves stream_ null, so the next page not held costs another pass; pages already
  // held are still served.
  if (stream_ == nullptr || begin < position_) {
    if (!Restart()) return nullptr;
  }
  // Pages before it are read and dropped: only what is asked for is kept.
  while (position_ < begin) {
    // Marked as no page while it is refilled, since a failed read can leave it half overwritten.
    scratchPage_ = ~std::uint64_t{0};
    if (!ReadPageFromStream(scratch_, kPageBytes)) return nullptr;
    scratchPage_ = position_ / kPageBytes;
    position_ += kPageBytes;
  }
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(kPageBytes, size_ - begin));
  // Kept pages are never evicted. Once the budget is full, pages share scratch_, and going back to
  // an earlier one means a restart.
  if (keptBytes_ + length <= options_.keptBytes) {
    std::vector<unsigned char> bytes;
    if (!ReadPageFromStream(bytes, length)) return nullptr;
    position_ += length;
    keptBytes_ += length;
    return kept_.emplace(page, std::move(bytes)).first->second.data();
  }
  scratchPage_ = ~std::uint64_t{0};
  if (!ReadPageFromStream(scratch_, length)) return nullptr;
  // After a short last page this is size_, not a page multiple; any other page begins before it
  // and so restarts.
  position_ += length;
  scratchPage_ = page;
  return scratch_.data();
}

bool StreamedEntrySource::ReadPageFromStream(std::vector<unsigned char>& into,
                                             std::size_t length) const {
  // What the head left over was read (and charged) already.
  std::size_t filled = std::min(carry_.size(), length);
  std::u16string why;
  // Charged before reading, so skipped pages and repeated passes count too.
  if (!charge_(length - filled, why)) {
    error_ = std::move(why);
    stream_ = nullptr;
    return false;
  }
  into.resize(length);
  if (filled != 0) std::memcpy(into.data(), carry_.data(), filled);
  carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(filled));
  while (filled < length) {
    std::u16string error;
    const std::int64_t got = stream_->Read(std::span(into.data() + filled, length - filled), error);
    if (got <= 0) {
      error_ = got < 0 ? std::move(error) : u"ends before the size its container gives";
      // The stream stopped mid-page and position_ was not moved, so it cannot be continued.
      stream_ = nullptr;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

bool StreamedEntrySource::Restart() const {
  // The first stream counts as a pass: with a limit of 3, it can be reopened twice.
  if (passes_ >= options_.passes) {
    error_ = u"read from its start " + Decimal(static_cast<std::int64_t>(options_.passes)) +
             u" times: not read further";
    return false;
  }
  stream_ = nullptr;
  // These bytes follow the head's pages, and the new stream starts at byte 0.
  carry_.clear();
  owned_.reset();  // the last stream closed before the next is opened
  std::u16string error;
  owned_ = reopen_ ? reopen_(error) : nullptr;
  if (!owned_) {
    error_ = error.empty() ? std::u16string(u"cannot be read again") : error;
    return false;
  }
  stream_ = owned_.get();
  position_ = 0;
  ++passes_;
  return true;
}

}  // namespace quillon::pkg
