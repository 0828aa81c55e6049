// How long Abort takes with many reads in flight: starts a scan of TREE with the default
// number of readers (or --jobs N), lets it run for a while, cancels it and times how long the
// task takes to end (the window's Abort and close both wait for exactly that). Prints each
// round and the worst.
//
//   quillon_abort_latency [--jobs N] [--rounds R] [--after MS] TREE [MASKS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scan/scan_task.h"
#include "text/text.h"

int main(int argc, char* argv[]) {
  std::size_t jobs = 0;
  int rounds = 5;
  int afterMs = 500;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--jobs" && i + 1 < argc)
      jobs = std::strtoul(argv[++i], nullptr, 10);
    else if (arg == "--rounds" && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else if (arg == "--after" && i + 1 < argc)
      afterMs = std::atoi(argv[++i]);
    else
      positional.push_back(arg);
  }
  if (positional.empty()) {
    std::fprintf(
        stderr, "usage: quillon_abort_latency [--jobs N] [--rounds R] [--after MS] TREE [MASKS]\n");
    return 2;
  }
  const std::u16string tree = quillon::Utf8ToUtf16(positional[0]);
  const std::u16string masks =
      quillon::Utf8ToUtf16(positional.size() > 1 ? positional[1] : "*.dll");
  double worst = 0;
  for (int round = 0; round < rounds; ++round) {
    quillon::ScanOptions options;
    options.jobs = jobs;
    auto task = std::make_unique<quillon::ScanTask>(
        tree, masks, [](quillon::ScanStep) {}, quillon::MakeSystemLister(), options);
    std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
    const auto started = std::chrono::steady_clock::now();
    task.reset();  // cancels and waits for the walk and every reader
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    worst = std::max(worst, ms);
    std::printf("round %d: ended %.1f ms after the cancel\n", round + 1, ms);
  }
  std::printf("worst: %.1f ms\n", worst);
  return 0;
}
