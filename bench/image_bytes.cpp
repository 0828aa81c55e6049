// quillon_image_bytes: how many bytes the image inspection reads from each PE file, alone and
// with the details quillon-scan's TSV, JSON and audits ask for (image_details.h), as the
// kernel counts them (rchar of /proc/self/io around each call). Prints the median, the 90th
// percentile and the maximum over every *.dll, *.exe, *.sys and *.efi file below the folders
// given (Linux only).
//
//   quillon_image_bytes FOLDER...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pe/image_details.h"
#include "pe/image_inspection.h"

namespace {

// The kernel's count of bytes this process has read. Reading the counter is itself a read:
// the caller subtracts `last` (what this read returned) from the next difference.
struct ReadCounter {
  std::uint64_t Now() {
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    char buf[512];
    const ssize_t got = fd < 0 ? -1 : ::read(fd, buf, sizeof buf - 1);
    if (fd >= 0) ::close(fd);
    if (got <= 0) {
      std::perror("/proc/self/io");
      std::exit(2);
    }
    buf[got] = '\0';
    last = static_cast<std::uint64_t>(got);
    return std::strtoull(buf + std::string_view(buf).find("rchar:") + 6, nullptr, 10);
  }
  // Bytes read by `work` alone.
  template <typename Work>
  std::uint64_t Around(Work&& work) {
    const std::uint64_t before = Now();
    const std::uint64_t counterRead = last;
    work();
    return Now() - before - counterRead;
  }
  std::uint64_t last = 0;
};

void Print(const char* what, std::vector<std::uint64_t> bytes) {
  std::sort(bytes.begin(), bytes.end());
  const auto at = [&](double q) {
    return bytes[static_cast<std::size_t>(q * static_cast<double>(bytes.size() - 1))];
  };
  std::printf("%-28s median %7llu   p90 %7llu   max %8llu bytes\n", what,
              static_cast<unsigned long long>(at(0.5)), static_cast<unsigned long long>(at(0.9)),
              static_cast<unsigned long long>(bytes.back()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillon_image_bytes FOLDER...\n");
    return 2;
  }
  ReadCounter counter;
  std::vector<std::uint64_t> inspection, withDetails, sizes;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(argv[i], ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::string ext = it->path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (ext != ".dll" && ext != ".exe" && ext != ".sys" && ext != ".efi") continue;
      const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      if (fd < 0) continue;
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        continue;
      }
      const auto size = static_cast<std::uint64_t>(st.st_size);
      quillon::ImageInspection alone;
      const std::uint64_t a = counter.Around([&] { alone = quillon::InspectOpenImage(fd, size); });
      std::optional<quillon::ImageDetails> details;
      const std::uint64_t b =
          counter.Around([&] { quillon::InspectOpenImageWithDetails(fd, size, details); });
      ::close(fd);
      if (!details) continue;  // not a PE image
      inspection.push_back(a);
      withDetails.push_back(b);
      sizes.push_back(size);
    }
  }
  if (sizes.empty()) {
    std::fprintf(stderr, "quillon_image_bytes: no PE images found\n");
    return 1;
  }
  std::printf("%zu PE images\n", sizes.size());
  Print("file size", sizes);
  Print("image inspection", inspection);
  Print("inspection with details", withDetails);
  return 0;
}
