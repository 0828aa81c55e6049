// Mask matching: one compiled mask against many entry names, as the walk does it (UTF-8, the
// POSIX names) and as the window's texts are (UTF-16).
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <variant>
#include <vector>

#include "bench_data.h"
#include "scan/masks.h"
#include "text/text.h"

namespace {

using quillon::CompiledMask;

constexpr std::size_t kNameCount = 10'000;
// The benchmarks' argument is an index into this array, and BM_MaskCompile takes entry 3 directly,
// so reordering the masks changes what each result measures.
constexpr std::array<const char16_t*, 5> kMasks = {u"*.dll", u"jvm.dll", u"*.*", u"*[0-9]?.d*l",
                                                   u"*_*_*.exe"};

const std::vector<std::string>& Utf8Names() {
  static const auto names = quillon::bench::MakeEntryNames(kNameCount, 7);
  return names;
}

const std::vector<std::u16string>& Utf16Names() {
  // Converts the Utf8Names list in its own order, once, so both encodings are matched against the
  // same names.
  static const auto names = [] {
    std::vector<std::u16string> wide;
    for (const auto& name : Utf8Names()) wide.push_back(quillon::Utf8ToUtf16(name));
    return wide;
  }();
  return names;
}

CompiledMask MaskOf(const benchmark::State& state) {
  const char16_t* text = kMasks[static_cast<std::size_t>(state.range(0))];
  // std::get throws std::bad_variant_access when Compile gives the variant's other alternative, so
  // every entry of kMasks must compile.
  return std::get<CompiledMask>(CompiledMask::Compile(text));
}

void SetLabel(benchmark::State& state) {
  state.SetLabel(quillon::Utf16ToUtf8(kMasks[static_cast<std::size_t>(state.range(0))]));
}

template <class Names>
void MatchAll(benchmark::State& state, const Names& names) {
  const CompiledMask mask = MaskOf(state);
  std::size_t matched = 0;
  for (auto _ : state) {
    // The count runs on across iterations without a reset; it only gives DoNotOptimize a result
    // that depends on every match.
    for (const auto& name : names) matched += mask.Matches(name) ? 1 : 0;
    benchmark::DoNotOptimize(matched);
  }
  // One item is one name: 50 iterations over 10,000 names count as 500,000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
  SetLabel(state);
}

void BM_MaskMatchUtf8(benchmark::State& state) {
  const auto& names = Utf8Names();
  // Built before the timed loop; the views stay valid because the strings they point into are
  // static.
  std::vector<std::string_view> views(names.begin(), names.end());
  MatchAll(state, views);
}
// DenseRange includes both ends, hence size() - 1: five masks give arguments 0 to 4.
BENCHMARK(BM_MaskMatchUtf8)->DenseRange(0, kMasks.size() - 1);

void BM_MaskMatchUtf16(benchmark::State& state) {
  const auto& names = Utf16Names();
  std::vector<std::u16string_view> views(names.begin(), names.end());
  MatchAll(state, views);
}
BENCHMARK(BM_MaskMatchUtf16)->DenseRange(0, kMasks.size() - 1);

void BM_MaskCompile(benchmark::State& state) {
  // This mask combines stars, a character range and a question mark.
  for (auto _ : state) benchmark::DoNotOptimize(CompiledMask::Compile(kMasks[3]));
}
BENCHMARK(BM_MaskCompile);

}  // namespace
