// quillon_kernel_walk: the kernel's own per-file calls (KernelReadOne: openat by name in the
// open folder, statx on the descriptor, two pread, close) for every matching file below a
// folder, on T threads or through io_uring with DEPTH files in flight: the reference a whole
// scan's readers are measured against (bench/readers_compare.sh, bench/uring_compare.sh).
//
//   quillon_kernel_walk [--threads T | --uring DEPTH] [--suffix .dll] [--cold] [--check] TREE
//
// First, untimed: walks TREE (links are not followed), keeps the files whose name ends in the
// suffix (letter case ignored; .dll unless told) and opens the folders that hold them. --cold
// then empties the kernel's caches (sync, then 3 into /proc/sys/vm/drop_caches, as root) and
// ends with exit status 3 when it cannot. Timed: every file read once, T threads (2 unless
// told) taking 64 files in a row at a time, or one thread and its io_uring. Prints:
//   seconds=1.234567 files=1000000 files_per_s=810000 bits64=333000 bits32=333000 notpe=334000
//   missing=0
// --check then reads every file once more, one at a time, and ends with exit status 1 when a
// code differs. Exit status 2: bad arguments, a tree that cannot be walked, or io_uring refused.
#ifndef _WIN32

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kernel_read.h"
#ifdef QUILLON_HAVE_LIBURING
#include "uring_reader.h"
#endif

namespace {

namespace fs = std::filesystem;
using quillon::bench::KernelReadOne;

struct File {
  std::uint32_t folder;  // index into Tree::folders
  std::string name;
};

struct Tree {
  std::vector<std::string> folders;  // paths
  std::vector<int> descriptors;      // the folders, open
  std::vector<File> files;           // grouped by folder
};

bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(),
                    name.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
                      return lower(a) == lower(b);
                    });
}

bool Walk(const std::string& root, std::string_view suffix, Tree& tree) {
  std::unordered_map<std::string, std::uint32_t> index;
  std::error_code error;
  for (fs::recursive_directory_iterator
           it(root, fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) || !EndsWithNoCase(it->path().filename().native(), suffix)) {
      continue;
    }
    const auto [folder, added] = index.try_emplace(it->path().parent_path().native(),
                                                   static_cast<std::uint32_t>(tree.folders.size()));
    if (added) tree.folders.push_back(folder->first);
    tree.files.push_back({folder->second, it->path().filename().native()});
  }
  if (error) {
    std::fprintf(stderr, "quillon_kernel_walk: cannot walk %s: %s\n", root.c_str(),
                 error.message().c_str());
    return false;
  }
  std::stable_sort(tree.files.begin(), tree.files.end(),
                   [](const File& a, const File& b) { return a.folder < b.folder; });
  // One descriptor per folder that holds a file: allow as many as the hard limit does.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  for (const std::string& folder : tree.folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "quillon_kernel_walk: cannot open %s: %s\n", folder.c_str(),
                   std::strerror(errno));
      return false;
    }
    tree.descriptors.push_back(fd);
  }
  return true;
}

bool DropCaches() {
  ::sync();
  FILE* drop = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (drop == nullptr) return false;
  const bool written = std::fputs("3\n", drop) >= 0;
  return std::fclose(drop) == 0 && written;
}

void ReadOnThreads(const Tree& tree, unsigned threads, std::vector<int>& codes) {
  constexpr std::size_t kChunk = 64;
  std::atomic<std::size_t> next{0};
  std::latch start(1);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      start.wait();
      const std::size_t count = tree.files.size();
      // kChunk files in a row at a time, mostly of one folder (the files are grouped by folder).
      for (std::size_t first = next.fetch_add(kChunk); first < count;
           first = next.fetch_add(kChunk)) {
        for (std::size_t i = first; i < std::min(first + kChunk, count); ++i) {
          codes[i] =
              KernelReadOne(tree.descriptors[tree.files[i].folder], tree.files[i].name.c_str());
        }
      }
    });
  }
  start.count_down();
  for (std::thread& worker : workers) worker.join();
}

int Usage() {
  std::fputs(
      "usage: quillon_kernel_walk [--threads T | --uring DEPTH] [--suffix .dll] [--cold] [--check] "
      "TREE\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 2;
  unsigned depth = 0;  // 0: threads
  std::string suffix = ".dll";
  std::string root;
  bool cold = false;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--threads" || arg == "--uring" || arg == "--suffix") && i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "--suffix") {
        suffix = value;
      } else {
        const long n = std::strtol(value, nullptr, 10);
        if (n < 1 || n > 4096) return Usage();
        (arg == "--threads" ? threads : depth) = static_cast<unsigned>(n);
      }
    } else if (arg == "--cold") {
      cold = true;
    } else if (arg == "--check") {
      check = true;
    } else if (!arg.empty() && arg[0] != '-' && root.empty()) {
      root = arg;
    } else {
      return Usage();
    }
  }
  if (root.empty()) return Usage();
#ifndef QUILLON_HAVE_LIBURING
  if (depth != 0) {
    std::fputs(
        "quillon_kernel_walk: built without liburing (install liburing-dev and build again)\n",
        stderr);
    return 2;
  }
#else
  std::optional<quillon::bench::UringReader> reader;
  if (depth != 0 && reader.emplace(depth).error() != 0) {
    std::fprintf(stderr, "quillon_kernel_walk: io_uring refused: %s\n",
                 std::strerror(-reader->error()));
    return 2;
  }
#endif

  Tree tree;
  if (!Walk(root, suffix, tree)) return 2;
  if (cold && !DropCaches()) {
    std::fprintf(stderr, "quillon_kernel_walk: cannot drop the caches: %s\n", std::strerror(errno));
    return 3;
  }

  std::vector<int> codes(tree.files.size(), 0);
  const auto start = std::chrono::steady_clock::now();
  if (depth == 0) {
    ReadOnThreads(tree, threads, codes);
  } else {
#ifdef QUILLON_HAVE_LIBURING
    const int failed = reader->Run(
        tree.files.size(), [&](std::size_t i) { return tree.descriptors[tree.files[i].folder]; },
        [&](std::size_t i) { return tree.files[i].name.c_str(); },
        [&](std::size_t i, int code) { codes[i] = code; });
    if (failed != 0) {
      std::fprintf(stderr, "quillon_kernel_walk: io_uring_enter: %s\n", std::strerror(-failed));
      return 2;
    }
#endif
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::size_t bits64 = 0, bits32 = 0, notPe = 0, missing = 0;
  for (const int code : codes) {
    bits64 += code == 64;
    bits32 += code == 32;
    notPe += code == -1;
    missing += code == -2;
  }
  std::printf(
      "seconds=%.6f files=%zu files_per_s=%.0f bits64=%zu bits32=%zu notpe=%zu missing=%zu\n",
      seconds, codes.size(), seconds > 0 ? static_cast<double>(codes.size()) / seconds : 0.0,
      bits64, bits32, notPe, missing);
  if (check) {
    std::size_t differ = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      differ += KernelReadOne(tree.descriptors[tree.files[i].folder], tree.files[i].name.c_str()) !=
                codes[i];
    }
    std::printf("check: %zu of %zu files differ from a read one at a time\n", differ, codes.size());
    if (differ != 0) return 1;
  }
  for (const int fd : tree.descriptors) ::close(fd);
  return 0;
}

#else
int main() { return 2; }
#endif  // _WIN32
