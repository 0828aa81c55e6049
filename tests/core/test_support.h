// Small fixtures the core tests build in a temporary folder of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::test {

using Bytes = std::vector<unsigned char>;

// A folder removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes);
void WriteText(const std::filesystem::path& file, const std::string& text);

// A minimal image header: "MZ", e_lfanew, "PE\0\0", a file header and the optional magic.
// lfanew 0x40 by default; size is padded to at least lfanew + 26 (+ extra bytes).
Bytes ImageHeader(std::uint16_t magic, std::int32_t lfanew = 0x40, std::size_t extra = 64);

inline Bytes Pe32() { return ImageHeader(0x010B); }
inline Bytes Pe32Plus() { return ImageHeader(0x020B); }

}  // namespace quillon::test
