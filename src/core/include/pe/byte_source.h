// Where the PE model (pe_model.h) reads an image's bytes from: one small interface with one
// implementation over an open file and one over bytes in memory (a package's entry, a fuzz
// input, a test's image). The caller owns the file or the bytes and keeps them alive and
// unchanged while a source reads them. A source is used by one thread at a time (the file
// source keeps the file's first kilobyte once read); separate sources may read at once.
// Never throws: a read that fails returns false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillon::pe {

// Little-endian fields: the one reader of the model's numbers (and of the certificate
// table's entry headers).
inline std::uint16_t LoadLe16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t LoadLe64(const unsigned char* p) {
  return LoadLe32(p) | static_cast<std::uint64_t>(LoadLe32(p + 4)) << 32;
}

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Exactly n bytes at offset into out, or false. The model only asks for ranges inside
  // [0, Size()).
  virtual bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const = 0;
};

// Bytes in memory; reads outside them fail.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override;

 private:
  std::span<const unsigned char> bytes_;
};

// A regular file the caller holds open for reading (a descriptor on POSIX, a HANDLE on
// Windows) and whose size it knows. The first kilobyte is read in one call the first time
// anything is asked for and served from memory after: the DOS header and, in nearly every
// image, the NT headers and the section table lie in it, so one call does for all of them.
// Other ranges are read as asked, with positioned reads (the file's position may move).
class FileSource final : public ByteSource {
 public:
  static constexpr std::size_t kHeadSize = 1024;
  FileSource(std::intptr_t nativeFile, std::uint64_t size) : file_(nativeFile), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override;

 private:
  std::intptr_t file_;
  std::uint64_t size_;
  mutable bool headRead_ = false;
  mutable std::size_t filled_ = 0;
  mutable unsigned char head_[kHeadSize];
};

// Exactly n bytes at offset from an open file, in as few calls as the system allows
// (byte_source_posix.cpp, byte_source_win32.cpp).
bool ReadFileAt(std::intptr_t nativeFile, std::uint64_t offset, void* out, std::size_t n);

// A source over a reader function, readAt(offset, out, n) -> bool, for the callers that hold
// one (the signature checks). The function must outlive the source.
template <class ReadAtFn>
class CallbackSource final : public ByteSource {
 public:
  CallbackSource(std::uint64_t size, ReadAtFn& readAt) : size_(size), readAt_(&readAt) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const override {
    return (*readAt_)(offset, out, n);
  }

 private:
  std::uint64_t size_;
  ReadAtFn* readAt_;
};

}  // namespace quillon::pe
