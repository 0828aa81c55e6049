#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quillon::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillon-test-XXXXXX").string();
#ifdef _WIN32
  // mkdtemp is POSIX; the Windows tests name their folder from a counter and the process id.
  static int counter = 0;
  path_ = std::filesystem::temp_directory_path() /
          ("quillon-test-" + std::to_string(_getpid()) + "-" + std::to_string(++counter));
  std::filesystem::create_directories(path_);
#else
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
  WriteBytes(file, Bytes(text.begin(), text.end()));
}

Bytes ImageHeader(std::uint16_t magic, std::int32_t lfanew, std::size_t extra) {
  const std::size_t base = lfanew >= 0 ? static_cast<std::size_t>(lfanew) : 0;
  Bytes b(std::max<std::size_t>(64, base + 26) + extra, 0);
  b[0] = 'M';
  b[1] = 'Z';
  const auto u = static_cast<std::uint32_t>(lfanew);
  for (int k = 0; k < 4; ++k) b[60 + k] = static_cast<unsigned char>(u >> (8 * k));
  if (lfanew >= 0) {
    b[base] = 'P';
    b[base + 1] = 'E';
    b[base + 24] = static_cast<unsigned char>(magic & 0xFF);
    b[base + 25] = static_cast<unsigned char>(magic >> 8);
  }
  return b;
}

}  // namespace quillon::test
