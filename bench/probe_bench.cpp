// The probe and line building on small real files: what the scan pays per listed file once
// the walk has found it.
#include <benchmark/benchmark.h>

#include "pe/VEL_DLL_Utils.h"
#include "bench_data.h"
#include "text/result_lines.h"
#include "scan/file_facts.h"

namespace {

const quillon::bench::ScratchFolder& Scratch() {
  static const quillon::bench::ScratchFolder folder;
  return folder;
}

void BM_GetImageBitness(benchmark::State& state) {
  static constexpr unsigned kMagic[] = {0x20B, 0x10B, 0};
  static constexpr const char* kLabel[] = {"PE32+", "PE32", "not PE"};
  const auto file = Scratch().WriteHeaderFile("probe" + std::to_string(state.range(0)) + ".dll",
                                              kMagic[state.range(0)]);
  int code = 0;
  for (auto _ : state) benchmark::DoNotOptimize(code = quillon::GetImageBitness(file));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(kLabel[state.range(0)]) + " -> " + std::to_string(code));
}
BENCHMARK(BM_GetImageBitness)->DenseRange(0, 2);

void BM_GetImageBitnessMissing(benchmark::State& state) {
  const auto file = Scratch().path() / "no-such-file.dll";
  for (auto _ : state) benchmark::DoNotOptimize(quillon::GetImageBitness(file));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetImageBitnessMissing);

// Everything a listed file costs: facts (statx), probe, local time, the line's text.
void BM_BuildFileLine(benchmark::State& state) {
  const auto file = Scratch().WriteHeaderFile("line.dll", 0x20B);
  const std::u16string text = quillon::PathToText(file);
  std::size_t length = 0;
  for (auto _ : state) {
    quillon::FoundFile found;
    found.path = file.native();
    found.record.pathText = text;
    if (quillon::ReadFoundRecord(found)) length += quillon::FormatFileLine(found.record).size();
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildFileLine);

}  // namespace
