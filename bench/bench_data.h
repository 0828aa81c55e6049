// Inputs the benchmarks share: seeded, so every run and every tool sees the same data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillon::bench {

inline constexpr std::size_t kSortLineCount = 200'000;
inline constexpr std::uint64_t kSortSeed = 20210926;

// Result lines as a scan of a large install would give them:
// "64bits - /usr/lib/<folders>/<name>.dll - 12345 bytes - 2021-09-26 19:32", with some
// non-ASCII folder names, hyphens and apostrophes, and about 2% lines that repeat an earlier
// one with only its letter case changed (the sort drops those). About a fifth of the lines
// pass through a folder with a non-ASCII name; asciiOnly spells those folders without
// accents and leaves everything else, draw for draw, the same.
std::vector<std::u16string> MakeResultLines(std::size_t count, std::uint64_t seed,
                                            bool asciiOnly = false);

// Entry names as a walk meets them: mostly libraries and data files, some .dll/.exe, some
// upper case, some non-ASCII. UTF-8, as POSIX names come.
std::vector<std::string> MakeEntryNames(std::size_t count, std::uint64_t seed);

// A folder of its own below the temporary folder, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a 512-byte image start with the given optional header magic (0x10B PE32, 0x20B
  // PE32+), or, for magic 0, 512 bytes that are not an image.
  std::filesystem::path WriteHeaderFile(const std::string& name, unsigned magic) const;

 private:
  std::filesystem::path path_;
};

}  // namespace quillon::bench
