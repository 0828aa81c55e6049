// What one found file costs at the kernel, beside what quillon pays for it: the floor that the
// per-file work (facts, probe, line) can come down to. Each iteration reads one file of a
// folder of small PE32+ files, so the time shown is per file. POSIX only.
#ifndef _WIN32

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_data.h"
#include "file_facts.h"
#include "result_lines.h"

namespace {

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

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// The fewest calls that give a line's facts and the bitness: open, statx on the descriptor
// (type, size, birth time), the DOS header, then signature + file header + magic at e_lfanew,
// close. name is relative to folder (or absolute with AT_FDCWD). Gives the bitness code.
int KernelReadOne(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -2;
  int code = -1;
  struct statx facts {};
  unsigned char dos[64];
  unsigned char nt[26];
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE | STATX_BTIME, &facts) == 0 &&
      S_ISREG(facts.stx_mode) && facts.stx_size >= sizeof dos &&
      ::pread(fd, dos, sizeof dos, 0) == static_cast<ssize_t>(sizeof dos) && dos[0] == 'M' &&
      dos[1] == 'Z') {
    const std::uint64_t lfanew = Le32(dos + 60);
    if (lfanew + sizeof nt <= facts.stx_size &&
        ::pread(fd, nt, sizeof nt, static_cast<off_t>(lfanew)) == static_cast<ssize_t>(sizeof nt) &&
        Le32(nt) == 0x00004550u) {
      const unsigned magic = nt[24] | static_cast<unsigned>(nt[25]) << 8;
      code = magic == 0x20B ? 64 : magic == 0x10B ? 32 : -1;
    }
  }
  ::close(fd);
  return code;
}

// Quillon's per-file entry point on file i: the one function to change when that entry point
// changes (for instance to read relative to files.folder).
int QuillonReadOne(const ManyFiles& files, std::size_t i) {
  const auto record = quillon::ReadFileRecord(files.paths[i], files.texts[i]);
  return record ? record->bitnessCode : -2;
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
    PerFile(state, [&](std::size_t i) { return KernelReadOne(files.folder, files.names[i].c_str()); });
    state.SetLabel("openat(folder, name)");
  } else {
    PerFile(state, [&](std::size_t i) { return KernelReadOne(AT_FDCWD, files.paths[i].c_str()); });
    state.SetLabel("full path");
  }
}
BENCHMARK(BM_KernelPerFile)->Arg(0)->Arg(1);

void BM_ReadFileRecord(benchmark::State& state) {
  const ManyFiles& files = Files();
  PerFile(state, [&](std::size_t i) { return QuillonReadOne(files, i); });
}
BENCHMARK(BM_ReadFileRecord);

// What a scan does per listed file: by name in the folder the walk holds open, with the
// listing's "regular file" reused.
void BM_ReadFoundRecord(benchmark::State& state) {
  const ManyFiles& files = Files();
  if (files.folder < 0) return state.SkipWithError("the scratch folder did not open");
  const auto folder = std::make_shared<const quillon::FolderHandle>(::dup(files.folder));
  std::vector<quillon::FoundFile> found;
  for (std::size_t i = 0; i < files.names.size(); ++i) {
    quillon::FoundFile file;
    file.path = files.paths[i].native();
    file.nameOffset = file.path.size() - files.names[i].size();
    file.facts.kind = quillon::EntryKind::File;
    file.folder = folder;
    found.push_back(std::move(file));
  }
  PerFile(state, [&](std::size_t i) {
    const auto record = quillon::ReadFoundRecord(found[i], files.texts[i]);
    return record ? record->bitnessCode : -2;
  });
}
BENCHMARK(BM_ReadFoundRecord);

}  // namespace

#endif  // _WIN32
