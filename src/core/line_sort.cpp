#include "line_sort.h"

#include <algorithm>

namespace quillon {

std::optional<std::string> LineCollator::Key(std::u16string_view line) {
  std::string key;
  if (!AppendKey(line, key)) return std::nullopt;
  return key;
}

std::vector<std::u16string> SortLines(std::vector<std::u16string> lines, LineCollator& collator) {
  // All keys in one buffer: one allocation that grows, instead of one per line.
  std::string arena;
  struct Entry {
    std::size_t keyStart;
    std::size_t keyLength;
    std::size_t index;
    bool keyed;
  };
  std::vector<Entry> order;
  order.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t start = arena.size();
    const bool keyed = collator.AppendKey(lines[i], arena);
    order.push_back({start, arena.size() - start, i, keyed});
  }
  const auto compare = [&](const Entry& a, const Entry& b) {
    if (a.keyed && b.keyed)
      return std::string_view(arena).substr(a.keyStart, a.keyLength)
          .compare(std::string_view(arena).substr(b.keyStart, b.keyLength));
    return collator.Compare(lines[a.index], lines[b.index]);
  };
  // Stable, so of equal lines the one higher up comes first and is the one kept.
  std::stable_sort(order.begin(), order.end(),
                   [&](const Entry& a, const Entry& b) { return compare(a, b) < 0; });

  // Which lines stay is decided before any is moved out: the comparison reads them.
  std::vector<std::size_t> kept;
  kept.reserve(order.size());
  const Entry* previous = nullptr;
  for (const Entry& entry : order) {
    if (previous != nullptr && compare(*previous, entry) == 0) continue;
    previous = &entry;
    kept.push_back(entry.index);
  }
  std::vector<std::u16string> sorted;
  sorted.reserve(kept.size());
  for (const std::size_t i : kept) sorted.push_back(std::move(lines[i]));
  return sorted;
}

std::vector<std::u16string> SortLines(std::vector<std::u16string> lines) {
  LineCollator collator;
  return SortLines(std::move(lines), collator);
}

}  // namespace quillon
