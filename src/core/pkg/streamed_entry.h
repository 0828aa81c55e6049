// A package's entry too large to hold in memory, as a source its facts are read from
// (pe::ByteSource): the entry is decompressed as a stream and only the pages asked for are
// kept, up to a stated number of bytes. A read ahead of the stream goes on reading it; a read
// behind it, of a page not kept, reads the entry again from its start (a solid container has
// no other way back), so the PE model, the load check and a signature's digest all read it
// without it ever being whole in memory or on disk. Internal to the package walk
// (package_reader.cpp) and its tests.
//
// Threads: one source may be read from more than one thread, one call at a time (Windows'
// cabinet reader reads a nested package on a thread of its own); reads are serialised
// inside. Ownership: the source owns the streams it reopens; the first stream it is given, and
// whatever the reopen function and the charge function refer to, must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "pe/byte_source.h"

namespace quillon::pkg {

// An entry's bytes from its start, as a stream.
class EntryStream {
 public:
  virtual ~EntryStream() = default;
  // Up to buffer.size() of the next bytes: how many (0 at the end), or -1 with error set.
  virtual std::int64_t Read(std::span<unsigned char> buffer, std::u16string& error) = 0;
};

// A new stream of the same entry from its start, or null with error set.
using ReopenEntry = std::function<std::unique_ptr<EntryStream>(std::u16string& error)>;
// Decompressed bytes about to be read: false, with why, when the package's budget (or a
// cancel) forbids it.
using ChargeBytes = std::function<bool(std::uint64_t bytes, std::u16string& why)>;

class StreamedEntrySource final : public pe::ByteSource {
 public:
  static constexpr std::size_t kPageBytes = 64 * 1024;

  struct Options {
    std::size_t keptBytes = 16 << 20;  // pages kept, at most
    int passes = 16;                   // reads of the entry from its start, at most
  };

  // size: the entry's size as its container states it. head: its first bytes already read;
  // first: the stream they came from, positioned after them, or null to start with reopen.
  StreamedEntrySource(std::uint64_t size, std::vector<unsigned char> head, EntryStream* first,
                      ReopenEntry reopen, ChargeBytes charge, Options options);
  ~StreamedEntrySource() override;
  StreamedEntrySource(const StreamedEntrySource&) = delete;
  StreamedEntrySource& operator=(const StreamedEntrySource&) = delete;

  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override;

  // Why the last failed read failed (empty when none did).
  std::u16string Error() const;
  int Passes() const;

 private:
  // A page's bytes (the last may be short), kept or in the scratch page; null on failure.
  const unsigned char* Page(std::uint64_t page) const;
  bool ReadPageFromStream(std::vector<unsigned char>& into, std::size_t length) const;
  bool Restart() const;

  std::uint64_t size_;
  ReopenEntry reopen_;
  ChargeBytes charge_;
  Options options_;
  mutable std::mutex mutex_;
  mutable std::map<std::uint64_t, std::vector<unsigned char>> kept_;
  mutable std::size_t keptBytes_ = 0;
  mutable std::vector<unsigned char> scratch_;
  mutable std::uint64_t scratchPage_ = ~std::uint64_t{0};
  mutable EntryStream* stream_ = nullptr;  // the first stream, or owned_
  mutable std::unique_ptr<EntryStream> owned_;
  mutable std::uint64_t position_ = 0;        // of stream_ less carry_, a whole number of pages
  mutable std::vector<unsigned char> carry_;  // read from stream_ past position_, not yet paged
  mutable int passes_ = 0;
  mutable std::u16string error_;
};

}  // namespace quillon::pkg
