/*
 * Builds the benchmarks' input data from a seed and keeps their files in a temporary folder. Both
 * generators create their own Random from the seed and assemble strings by drawing from the
 * constant tables, so inserting, removing or reordering a draw changes everything generated after
 * it. Text is put together as UTF-8, and the result lines are converted to UTF-16 at the end.
 * ScratchFolder ties a directory to an object's lifetime and writes small header files into it.
 */
#include "bench_data.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <string_view>
#include <system_error>

#include "text/text.h"

namespace quillon::bench {

namespace {

// std::mt19937_64 gives the same numbers everywhere; the helpers below avoid the distributions,
// whose results may differ between standard libraries.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // n must not be 0, since it is the divisor. Each call uses up exactly one engine number, and
  // Chance and Pick go through here too.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
  bool Chance(unsigned percent) { return Below(100) < percent; }
  template <class T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[Below(N)];
  }

 private:
  std::mt19937_64 engine_;
};

constexpr std::array<std::string_view, 24> kFolders = {"x86_64-linux-gnu",
                                                       "jvm",
                                                       "java-17-openjdk",
                                                       "lib",
                                                       "server",
                                                       "wine",
                                                       "i386-windows",
                                                       "x86_64-windows",
                                                       "fonts",
                                                       "python3",
                                                       "dist-packages",
                                                       "gcc",
                                                       "mono",
                                                       "4.5",
                                                       "Program Files",
                                                       "Common Files",
                                                       "plug-ins",
                                                       "qt6",
                                                       "Übersicht",
                                                       "données",
                                                       "o'reilly",
                                                       "share",
                                                       "bin",
                                                       "tools"};
constexpr std::array<std::string_view, 16> kStems = {
    "jvm",   "java",    "kernel32",    "msvcp140",   "vcruntime140", "ucrtbase",
    "d3d11", "user32",  "libcrypto-3", "zip",        "awt",          "net",
    "nio",   "Qt6Core", "icuuc72",     "fontmanager"};
// Repeated entries act as weights: ".dll" comes up in two draws of five, just as 64 does in two of
// four in kCodes.
constexpr std::array<std::string_view, 5> kExtensions = {".dll", ".dll", ".exe", ".DLL", ".so"};
constexpr std::array<int, 4> kCodes = {64, 64, 32, -1};

std::string Letters(Random& random, std::size_t count) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += kLetters[random.Below(kLetters.size())];
  return text;
}

// The line must not be empty, because its size bounds the draw. Positions are drawn from the whole
// line, and a digit, a separator or a non-ASCII unit stays as it is. The same letter drawn twice
// flips back, so fewer than four letters may differ, or none.
std::u16string ChangeCase(std::u16string line, Random& random) {
  // Flip the case of a few ASCII letters of the path, so the line differs in case alone.
  for (int flips = 0; flips < 4; ++flips) {
    const std::size_t at = random.Below(line.size());
    char16_t& c = line[at];
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - 32);
    else if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c + 32);
  }
  return line;
}

}  // namespace

std::vector<std::u16string> MakeResultLines(std::size_t count, std::uint64_t seed, bool asciiOnly) {
  Random random(seed);
  std::vector<std::u16string> lines;
  lines.reserve(count);
  while (lines.size() < count) {
    // Repeats start only once 100 lines are exceeded, so there is a pool to choose from. The line
    // chosen may itself be a changed copy.
    if (lines.size() > 100 && random.Chance(2)) {
      lines.push_back(ChangeCase(lines[random.Below(lines.size())], random));
      continue;
    }
    std::string path = "/usr/lib";
    const std::size_t depth = 1 + random.Below(5);
    for (std::size_t i = 0; i < depth; ++i) {
      std::string_view folder = random.Pick(kFolders);
      // Swapped after the draw, so both spellings use up the same number of random numbers.
      if (asciiOnly && folder == "Übersicht") folder = "Uebersicht";
      if (asciiOnly && folder == "données") folder = "donnees";
      path += '/';
      path += folder;
    }
    path += '/';
    path += random.Pick(kStems);
    if (random.Chance(70)) {
      path += '_';
      path += Letters(random, 2 + random.Below(6));
    }
    path += random.Pick(kExtensions);
    char tail[96];
    // The precision pads with zeros, so month 7 prints as 07. Days stop at 28, which exists in
    // every month. The longest tail, such as " - 19999999 bytes - 2024-12-28 23:59", has 36
    // characters and fits the buffer.
    std::snprintf(tail, sizeof tail, " - %zu bytes - %.4zu-%.2zu-%.2zu %.2zu:%.2zu",
                  random.Below(20'000'000), 2000 + random.Below(25), 1 + random.Below(12),
                  1 + random.Below(28), random.Below(24), random.Below(60));
    lines.push_back(Utf8ToUtf16(std::to_string(random.Pick(kCodes)) + "bits - " + path + tail));
  }
  return lines;
}

std::vector<std::string> MakeEntryNames(std::size_t count, std::uint64_t seed) {
  static constexpr std::array<std::string_view, 12> kOther = {
      ".so", ".so.6", ".txt", ".h", ".py", ".png", ".json", ".mo", ".gz", ".html", "", ".ttf"};
  Random random(seed);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name(random.Pick(kStems));
    if (random.Chance(60)) name += Letters(random, 1 + random.Below(12));
    if (random.Chance(3)) name += "-données";
    // Four of the five kExtensions entries are .dll or .exe in some case, so about 8% of the names
    // end in one. The empty entry in kOther leaves a name without an extension.
    name += random.Chance(10) ? random.Pick(kExtensions) : random.Pick(kOther);
    names.push_back(std::move(name));
  }
  return names;
}

ScratchFolder::ScratchFolder() {
  // Numbered too, so two scratch folders of one process never remove each other's files.
  static std::atomic<unsigned> made{0};
  path_ = std::filesystem::temp_directory_path() /
          ("quillon-bench-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
  std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path ScratchFolder::WriteHeaderFile(const std::string& name,
                                                     unsigned magic) const {
  std::array<unsigned char, 512> data{};
  if (magic != 0) {
    data[0] = 'M';
    data[1] = 'Z';
    // Little-endian 32-bit offset of the PE signature; its upper three bytes stay zero from the
    // initialisation.
    data[60] = 0x80;  // e_lfanew
    data[0x80] = 'P';
    data[0x81] = 'E';                                       // "PE\0\0"
    // The optional header follows the 4-byte signature and the 20-byte COFF header: 0x80 + 4 + 20
    // = 0x98. The magic is stored low byte first, so 0x20B becomes 0B 02.
    data[0x98] = static_cast<unsigned char>(magic & 0xFF);  // optional header magic
    data[0x99] = static_cast<unsigned char>(magic >> 8);
  } else {
    // The bytes run 0, 7, 14 and so on, wrapping at 256, so the file does not begin with "MZ".
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  }
  const std::filesystem::path file = path_ / name;
  // The temporary stream closes at the end of this statement, before the path is returned. An
  // existing file of the same name is overwritten.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return file;
}

}  // namespace quillon::bench
