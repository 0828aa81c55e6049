// Find in a box of a million result lines, run as both windows run it: Start, then one slice
// (TextFinder::kSliceUnits units or TextFinder::kSliceTime, whichever comes first) per turn of
// the event loop until the answer is in. Prints, for each search, the longest slice (what
// the UI thread stalls at most), the number of slices and the total time, median of the runs.
// Usage: quillon_find_stall [lines] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_data.h"
#include "text/find.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double longestMs = 0;
  double totalMs = 0;
  int slices = 0;
  quillon::FindResult result;
};

Run Search(const quillon::LineDocument& document, const quillon::FindRequest& request) {
  Run run;
  quillon::TextFinder finder;
  const auto start = Clock::now();
  finder.Start(document, request);
  do {
    const auto sliceStart = Clock::now();
    run.result = finder.Continue(document, quillon::TextFinder::kSliceUnits,
                                 sliceStart + quillon::TextFinder::kSliceTime);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sliceStart).count();
    run.longestMs = std::max(run.longestMs, ms);
    ++run.slices;
  } while (run.result.state == quillon::FindState::Searching);
  run.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t lineCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1'000'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  quillon::LineDocument document;
  document.AddLines(quillon::bench::MakeResultLines(lineCount, quillon::bench::kSortSeed));
  std::size_t units = 0;
  for (std::int64_t i = 0; i < document.LineCount(); ++i) units += document.Line(i).size();
  std::printf("%zu lines, %.1f M UTF-16 units; slices of %zu units or %lld ms\n", lineCount,
              static_cast<double>(units) / 1e6, quillon::TextFinder::kSliceUnits,
              static_cast<long long>(quillon::TextFinder::kSliceTime.count()));

  // A name on the last line only: found after a pass over every line before it.
  document.AddLines(
      {u"64bits - /opt/Needle/Bin/needle-at-the-end.dll - 4096 bytes - 2021-09-26 19:32"});
  struct Case {
    const char* what;
    quillon::FindRequest request;
  };
  const Case cases[] = {
      {"not there, case ignored (every line read)", {u"no-such-name.dll", false, false}},
      {"not there, match case", {u"no-such-name.dll", true, false}},
      {"not there, non-ASCII needle, case ignored", {u"ÉCOLE-ÉTÉ.DLL", false, false}},
      {"a name on the last line, case ignored", {u"NEEDLE-AT-THE-END", false, false}},
      {"not there, backward, case ignored", {u"no-such-name.dll", false, true}},
  };
  std::printf("| search | longest slice | slices | total |\n|---|---|---|---|\n");
  for (const Case& c : cases) {
    std::vector<double> longest;
    std::vector<double> total;
    Run run;
    for (int i = 0; i < runs; ++i) {
      run = Search(document, c.request);
      longest.push_back(run.longestMs);
      total.push_back(run.totalMs);
    }
    std::printf("| %s%s | %.1f ms | %d | %.0f ms |\n", c.what,
                run.result.state == quillon::FindState::Found ? " (found)" : "", Median(longest),
                run.slices, Median(total));
  }
  return 0;
}
