// What one found file costs at the kernel, beside what quillon pays for it: the floor that the
// per-file work (facts, probe, line) can come down to. Each iteration reads one file of a
// folder of small PE32+ files, so the time shown is per file; BM_KernelPerFileThreads (on T
// threads at once) and BM_KernelPerFileUring (through io_uring, where liburing is found) read
// the whole folder per iteration: compare their items per second. POSIX only.
#ifndef _WIN32

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.h"
#include "scan/file_facts.h"
#include "kernel_read.h"
#include "text/result_lines.h"
#ifdef QUILLON_HAVE_LIBURING
#include "uring_reader.h"
#endif

namespace {

using quillon::bench::KernelReadOne;

constexpr std::size_t kFileCount = 2000;

// kFileCount 512-byte PE32+ files in a scratch folder, made once, named every way a reader
// may want them.
struct ManyFiles {
  quillon::bench::ScratchFolder scratch;
  std::vector<std::string> names;            // relative to the folder
  std::vector<std::filesystem::path> paths;  // full paths
  std::vector<std::u16string> texts;         // the paths as a line shows them
  int folder = -1;                           // the folder, open

  ManyFiles() {
    for (std::size_t i = 0; i < kFileCount; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "lib%04zu.dll", i);
      names.emplace_back(name);
      paths.push_back(scratch.WriteHeaderFile(name, 0x20B));
      texts.push_back(quillon::PathToText(paths.back()));
    }
    folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~ManyFiles() {
    if (folder >= 0) ::close(folder);
  }
  ManyFiles(const ManyFiles&) = delete;
  ManyFiles& operator=(const ManyFiles&) = delete;
};

const ManyFiles& Files() {
  static const ManyFiles files;
  return files;
}

// Quillon's per-file entry point on file i: the one function to change when that entry point
// changes (for instance to read relative to files.folder).
int QuillonReadOne(const ManyFiles& files, std::size_t i) {
  quillon::FoundFile file;
  file.path = files.paths[i].native();
  file.record.pathText = files.texts[i];
  return quillon::ReadFoundRecord(file) ? file.record.bitnessCode : -2;
}

// Runs read(i) once per iteration over the files in turn; every file must come out 64-bit.
template <class Read>
void PerFile(benchmark::State& state, Read&& read) {
  const std::size_t count = Files().names.size();
  std::size_t i = 0;
  std::int64_t wrong = 0;
  for (auto _ : state) {
    const int code = read(i);
    benchmark::DoNotOptimize(code);
    wrong += code != 64;
    if (++i == count) i = 0;
  }
  if (wrong != 0) state.SkipWithError("a file was not read as PE32+");
  state.SetItemsProcessed(state.iterations());
}

// /0: by name relative to the open folder (the walk has it open); /1: by full path.
void BM_KernelPerFile(benchmark::State& state) {
  const ManyFiles& files = Files();
  if (files.folder < 0) return state.SkipWithError("the scratch folder did not open");
  if (state.range(0) == 0) {
    PerFile(state,
            [&](std::size_t i) { return KernelReadOne(files.folder, files.names[i].c_str()); });
    state.SetLabel("openat(folder, name)");
  } else {
    PerFile(state, [&](std::size_t i) { return KernelReadOne(AT_FDCWD, files.paths[i].c_str()); });
    state.SetLabel("full path");
  }
}
BENCHMARK(BM_KernelPerFile)->Arg(0)->Arg(1);

// T threads that read every file of the folder kPasses times together, handed out kChunk at
// a time, per Read(): the same calls by name on every core. (Several passes a Read(), so a
// thread the scheduler stops near the end delays one Read() by a smaller share.)
class ReaderPool {
 public:
  static constexpr std::size_t kChunk = 16;
  static constexpr std::size_t kPasses = 5;

  ReaderPool(const ManyFiles& files, unsigned threads)
      : files_(files), start_(threads + 1), end_(threads + 1) {
    for (unsigned t = 0; t < threads; ++t) {
      workers_.emplace_back([this] {
        for (start_.arrive_and_wait(); !stop_; start_.arrive_and_wait()) {
          std::int64_t wrong = 0;
          const std::size_t count = files_.names.size();
          for (std::size_t first = next_.fetch_add(kChunk); first < kPasses * count;
               first = next_.fetch_add(kChunk)) {
            for (std::size_t i = first; i < std::min(first + kChunk, kPasses * count); ++i) {
              wrong += KernelReadOne(files_.folder, files_.names[i % count].c_str()) != 64;
            }
          }
          wrong_ += wrong;
          end_.arrive_and_wait();
        }
      });
    }
  }
  ~ReaderPool() {
    stop_ = true;
    start_.arrive_and_wait();
    for (std::thread& worker : workers_) worker.join();
  }
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // Reads every file kPasses times; gives how many reads did not come out 64-bit.
  std::int64_t Read() {
    next_ = 0;
    wrong_ = 0;
    start_.arrive_and_wait();
    end_.arrive_and_wait();
    return wrong_;
  }

 private:
  const ManyFiles& files_;
  std::barrier<> start_;
  std::barrier<> end_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::int64_t> wrong_{0};
  bool stop_ = false;  // written before start_ is passed, read after
  std::vector<std::thread> workers_;
};

// The same calls by name on state.range(0) threads at once, each iteration every file of the
// folder ReaderPool::kPasses times: the kernel's own time on every core, in files per second of
// wall time (with T = 1, 8, 32, 128 the files in flight of BM_KernelPerFileUring/1, /8, /32, /128).
// Not Google Benchmark's ->Threads(), which averages each thread's own time and so flatters more
// threads than cores.
void BM_KernelPerFileThreads(benchmark::State& state) {
  const ManyFiles& files = Files();
  if (files.folder < 0) return state.SkipWithError("the scratch folder did not open");
  ReaderPool pool(files, static_cast<unsigned>(state.range(0)));
  std::int64_t wrong = 0;
  for (auto _ : state) wrong += pool.Read();
  if (wrong != 0) state.SkipWithError("a file was not read as PE32+");
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(ReaderPool::kPasses * files.names.size()));
}
BENCHMARK(BM_KernelPerFileThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Arg(128)
    ->UseRealTime();

#ifdef QUILLON_HAVE_LIBURING
// The same calls through one io_uring on one thread, state.range(0) files in flight
// (uring_reader.h); each iteration reads every file of the folder once. Files per second of
// wall time (the ring's own workers do part of the work on other threads).
void BM_KernelPerFileUring(benchmark::State& state) {
  const ManyFiles& files = Files();
  if (files.folder < 0) return state.SkipWithError("the scratch folder did not open");
  quillon::bench::UringReader reader(static_cast<unsigned>(state.range(0)));
  if (reader.error() != 0) {
    const std::string why = std::string("io_uring refused: ") + std::strerror(-reader.error());
    return state.SkipWithError(why.c_str());
  }
  const std::size_t count = files.names.size();
  std::int64_t wrong = 0;
  for (auto _ : state) {
    const int failed = reader.Run(
        count, [&](std::size_t) { return files.folder; },
        [&](std::size_t i) { return files.names[i].c_str(); },
        [&](std::size_t, int code) { wrong += code != 64; });
    if (failed != 0) {
      const std::string why = std::string("io_uring_enter failed: ") + std::strerror(-failed);
      state.SkipWithError(why.c_str());
      break;
    }
  }
  if (wrong != 0) state.SkipWithError("a file was not read as PE32+");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_KernelPerFileUring)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->UseRealTime();
#endif

void BM_ReadFileRecord(benchmark::State& state) {
  const ManyFiles& files = Files();
  PerFile(state, [&](std::size_t i) { return QuillonReadOne(files, i); });
}
BENCHMARK(BM_ReadFileRecord);

// What a scan does per listed file: by name in the folder the walk holds open, with the
// listing's "regular file" reused, and the line made from the record (a reader's work).
void BM_ReadFoundRecord(benchmark::State& state) {
  const ManyFiles& files = Files();
  if (files.folder < 0) return state.SkipWithError("the scratch folder did not open");
  const auto folder = std::make_shared<const quillon::FolderHandle>(::dup(files.folder));
  std::vector<quillon::FoundFile> found;
  for (std::size_t i = 0; i < files.names.size(); ++i) {
    quillon::FoundFile file;
    file.path = files.paths[i].native();
    file.nameOffset = file.path.size() - files.names[i].size();
    file.record.listed.kind = quillon::EntryKind::File;
    file.folder = folder;
    found.push_back(std::move(file));
  }
  PerFile(state, [&](std::size_t i) {
    quillon::FoundFile file = found[i];
    if (!quillon::ReadFoundRecord(file)) return -2;
    benchmark::DoNotOptimize(quillon::FormatFileLine(file.record));
    return file.record.bitnessCode;
  });
}
BENCHMARK(BM_ReadFoundRecord);

}  // namespace

#endif  // _WIN32
