// The box's sort: 200,000 result lines in the en_US order (case ignored, word sort, equal
// lines dropped), the size issue 3 names. sort_compare.sh puts this beside GNU sort -f.
// Argument 0: the mixed set (about a fifth of the lines hold a non-ASCII folder name);
// argument 1: the same lines spelt in ASCII only.
#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "text/line_sort.h"

namespace {

const std::vector<std::u16string>& Lines(bool asciiOnly = false) {
  static const auto mixed =
      quillon::bench::MakeResultLines(quillon::bench::kSortLineCount, quillon::bench::kSortSeed);
  static const auto ascii = quillon::bench::MakeResultLines(quillon::bench::kSortLineCount,
                                                            quillon::bench::kSortSeed, true);
  return asciiOnly ? ascii : mixed;
}

void BM_SortLines(benchmark::State& state) {
  const bool asciiOnly = state.range(0) == 1;
  quillon::LineCollator collator("en_US");
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::u16string> lines = Lines(asciiOnly);  // the copy is not what is measured
    state.ResumeTiming();
    kept = quillon::SortLines(std::move(lines), collator).size();
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Lines().size()));
  state.counters["kept"] = static_cast<double>(kept);
  state.SetLabel(asciiOnly ? "ASCII only" : "mixed");
}
BENCHMARK(BM_SortLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// What the sort pays per line: the line's key (ASCII lines), or nothing where the
// line must be compared through the collator.
void BM_CollationKey(benchmark::State& state) {
  quillon::LineCollator collator("en_US");
  const auto& lines = Lines(state.range(0) == 1);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(collator.Key(lines[i]));
    if (++i == lines.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == 1 ? "ASCII only" : "mixed");
}
BENCHMARK(BM_CollationKey)->Arg(0)->Arg(1);

}  // namespace
