#include "text/line_sort.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>

namespace quillon {

namespace {

class VectorSource final : public LineSource {
 public:
  explicit VectorSource(const std::vector<std::u16string>& lines) : lines_(lines) {}
  std::size_t Size() const override { return lines_.size(); }
  std::u16string_view Line(std::size_t i) const override { return lines_[i]; }

 private:
  const std::vector<std::u16string>& lines_;
};

// The lines taken so far from one run of lines that compare equal: a line is dropped when
// SortDrops drops it against one of them. Runs are nearly always one line long; a long one
// (many names that collate alike) moves to a hash map by text, so it stays linear.
class EqualRun {
 public:
  void Start() {
    taken_.clear();
    byText_.clear();
  }
  // True when the line is kept; it is part of the run then.
  bool Take(const SortedLine& line) {
    if (byText_.empty()) {
      for (const SortedLine& taken : taken_)
        if (SortDrops(taken, line)) return false;
      taken_.push_back(line);
      if (taken_.size() > kLinearLimit)
        for (const SortedLine& taken : taken_) byText_[taken.text] |= Kind(taken);
      return true;
    }
    // Per text: whether a line from a file and a line from elsewhere were taken with it.
    unsigned& kinds = byText_[line.text];
    if (((kinds & kOther) != 0 && SortDrops({line.text, false}, line)) ||
        ((kinds & kFile) != 0 && SortDrops({line.text, true}, line)))
      return false;
    kinds |= Kind(line);
    return true;
  }

 private:
  static constexpr std::size_t kLinearLimit = 16;
  static constexpr unsigned kFile = 1, kOther = 2;
  static unsigned Kind(const SortedLine& line) { return line.fromFile ? kFile : kOther; }
  std::vector<SortedLine> taken_;
  std::unordered_map<std::u16string_view, unsigned> byText_;
};

SortedLine LineAt(const LineSource& lines, std::size_t i) {
  return {lines.Line(i), lines.FromFile(i)};
}

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// One line to sort: its key, when it has one, lies in an arena that no longer grows.
struct KeyedLine {
  const char* key;
  std::uint32_t keyLength;
  bool keyed;
  std::size_t index;
};

int CompareLines(const LineSource& lines, LineCollator& collator, const KeyedLine& a,
                 const KeyedLine& b) {
  if (a.keyed && b.keyed)
    return std::string_view(a.key, a.keyLength).compare(std::string_view(b.key, b.keyLength));
  return collator.Compare(lines.Line(a.index), lines.Line(b.index));
}

// Keys lines [first, last) into arena and sorts them, stably; empty when cancelled.
std::vector<KeyedLine> SortPart(const LineSource& lines, std::size_t first, std::size_t last,
                                LineCollator& collator, std::string& arena,
                                const std::atomic<bool>* cancel) {
  // Room for every key at once (a key is at most two bytes a character and one), so the
  // arena is written once and never moved.
  std::size_t room = 0;
  for (std::size_t i = first; i < last; ++i) room += 2 * lines.Line(i).size() + 1;
  arena.reserve(room);
  struct Built {
    std::size_t keyStart;
    std::uint32_t keyLength;
    bool keyed;
  };
  std::vector<Built> built;
  built.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    if ((i & 0xFFF) == 0 && Cancelled(cancel)) return {};
    const std::size_t start = arena.size();
    const bool keyed = collator.AppendKey(lines.Line(i), arena);
    built.push_back({start, static_cast<std::uint32_t>(arena.size() - start), keyed});
  }
  std::vector<KeyedLine> order;
  order.reserve(built.size());
  for (std::size_t k = 0; k < built.size(); ++k)
    order.push_back(
        {arena.data() + built[k].keyStart, built[k].keyLength, built[k].keyed, first + k});
  // Stable, so of equal lines the one higher up comes first and is the one kept. Once
  // cancelled every pair reads as equal, which ends the sort quickly.
  std::stable_sort(order.begin(), order.end(), [&](const KeyedLine& a, const KeyedLine& b) {
    return !Cancelled(cancel) && CompareLines(lines, collator, a, b) < 0;
  });
  if (Cancelled(cancel)) return {};
  return order;
}

// From this many lines on, a sort uses two threads: each keys and sorts one half (the upper
// half with a collator of its own), then the halves are merged.
constexpr std::size_t kTwoThreadsFrom = 50000;

// Sorts lines [first, last) of the source; returns their kept indices in order.
std::vector<std::size_t> SortRange(const LineSource& lines, std::size_t first, std::size_t last,
                                   LineCollator& collator, const std::atomic<bool>* cancel) {
  std::vector<KeyedLine> order;
  std::string lowerArena, upperArena;
  if (last - first >= kTwoThreadsFrom && std::thread::hardware_concurrency() > 1) {
    const std::size_t middle = first + (last - first) / 2;
    const std::unique_ptr<LineCollator> other = collator.Clone();
    std::vector<KeyedLine> upper;
    std::thread helper([&] { upper = SortPart(lines, middle, last, *other, upperArena, cancel); });
    std::vector<KeyedLine> lower = SortPart(lines, first, middle, collator, lowerArena, cancel);
    helper.join();
    if (Cancelled(cancel)) return {};
    // On equal lines the lower half's, higher up in the box, comes first.
    order.resize(lower.size() + upper.size());
    std::merge(lower.begin(), lower.end(), upper.begin(), upper.end(), order.begin(),
               [&](const KeyedLine& a, const KeyedLine& b) {
                 return CompareLines(lines, collator, a, b) < 0;
               });
  } else {
    order = SortPart(lines, first, last, collator, lowerArena, cancel);
    if (Cancelled(cancel)) return {};
  }

  std::vector<std::size_t> kept;
  kept.reserve(order.size());
  EqualRun run;
  const KeyedLine* previous = nullptr;
  for (const KeyedLine& entry : order) {
    if (previous == nullptr || CompareLines(lines, collator, *previous, entry) != 0) run.Start();
    previous = &entry;
    if (run.Take(LineAt(lines, entry.index))) kept.push_back(entry.index);
  }
  return kept;
}

}  // namespace

std::optional<std::string> LineCollator::Key(std::u16string_view line) {
  std::string key;
  if (!AppendKey(line, key)) return std::nullopt;
  return key;
}

std::vector<std::size_t> SortOrder(const LineSource& lines, LineCollator& collator,
                                   const std::atomic<bool>* cancel) {
  return SortRange(lines, 0, lines.Size(), collator, cancel);
}

std::vector<std::size_t> MergeOrder(const LineSource& lines, std::size_t sortedCount,
                                    LineCollator& collator, const std::atomic<bool>* cancel) {
  const std::vector<std::size_t> added =
      SortRange(lines, sortedCount, lines.Size(), collator, cancel);
  std::vector<std::size_t> merged;
  merged.reserve(sortedCount + added.size());
  // Each new line goes after the sorted lines that come before it or compare equal to it (they
  // stood higher up); it is left out when the run of equal lines it joins holds its text.
  std::size_t next = 0;  // the first sorted line not yet taken
  EqualRun run;
  for (const std::size_t line : added) {
    if (Cancelled(cancel)) return {};
    const std::u16string_view text = lines.Line(line);
    // Galloping from the last place: a few comparisons when the new lines are few (one file
    // per mask), about one per sorted line when they are as many as the sorted ones.
    std::size_t low = next, bound = next, step = 1;
    while (bound < sortedCount && collator.Compare(lines.Line(bound), text) < 0) {
      low = bound + 1;
      bound = low + step;
      step *= 2;
    }
    std::size_t high = std::min(bound, sortedCount);
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (collator.Compare(lines.Line(mid), text) < 0)
        low = mid + 1;
      else
        high = mid;
    }
    for (; next < low; ++next) merged.push_back(next);
    if (merged.empty() || collator.Compare(lines.Line(merged.back()), text) != 0) run.Start();
    for (; next < sortedCount && collator.Compare(lines.Line(next), text) == 0; ++next) {
      run.Take(LineAt(lines, next));
      merged.push_back(next);
    }
    if (run.Take(LineAt(lines, line))) merged.push_back(line);
  }
  for (; next < sortedCount; ++next) merged.push_back(next);
  return merged;
}

std::vector<std::u16string> SortLines(std::vector<std::u16string> lines, LineCollator& collator) {
  const std::vector<std::size_t> kept = SortOrder(VectorSource(lines), collator);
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
