#include "line_sort.h"

#include <algorithm>
#include <numeric>

namespace quillon {

std::vector<std::u16string> SortLines(std::vector<std::u16string> lines, LineCollator& collator) {
  std::vector<std::string> keys;
  keys.reserve(lines.size());
  for (const auto& line : lines) keys.push_back(collator.Key(line));

  std::vector<std::size_t> order(lines.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so of equal lines the one higher up comes first and is the one kept.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

  std::vector<std::u16string> sorted;
  sorted.reserve(lines.size());
  const std::string* previous = nullptr;
  for (const std::size_t i : order) {
    if (previous != nullptr && *previous == keys[i]) continue;
    previous = &keys[i];
    sorted.push_back(std::move(lines[i]));
  }
  return sorted;
}

std::vector<std::u16string> SortLines(std::vector<std::u16string> lines) {
  LineCollator collator;
  return SortLines(std::move(lines), collator);
}

}  // namespace quillon
