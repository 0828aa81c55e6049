// The box's sort: the user's locale order with letter case ignored, in word-sort form
// (hyphens and apostrophes weigh less than other characters). A line is dropped only when it
// is the same text as a line already taken, and never when both lines are made from files: a
// scan lists each file once, so two such lines are two files even when their names show alike
// (control characters show as U+FFFD). Lines that merely compare equal (case twins on a
// case-sensitive file system, canonically equal names) are all kept, the one higher up first.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// The comparison of two lines, and a byte key that stands in for it where one is cheap to
// make: memcmp order of two keys is the order Compare gives. Platform code in
// collation_posix.cpp (ICU) and collation_win32.cpp. One instance per thread.
class LineCollator {
 public:
  LineCollator();  // the user's default locale
  // A locale name such as "en_US" or "de_DE.UTF-8"; "C", "POSIX" or "" use the root order.
  explicit LineCollator(std::string_view localeName);
  ~LineCollator();
  LineCollator(const LineCollator&) = delete;
  LineCollator& operator=(const LineCollator&) = delete;

  // Negative, zero or positive as a sorts before, equal to or after b.
  int Compare(std::u16string_view a, std::u16string_view b);
  // Appends the line's key to out and returns true, or returns false (out unchanged) when the
  // line must go through Compare.
  bool AppendKey(std::u16string_view line, std::string& out);
  std::optional<std::string> Key(std::u16string_view line);
  // Another collator of the same locale, for another thread.
  std::unique_ptr<LineCollator> Clone() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lines to sort, read by index; a worker sorts a document snapshot through it.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual std::size_t Size() const = 0;
  virtual std::u16string_view Line(std::size_t i) const = 0;
  // Whether the line was made from a found file (rather than typed or fixed).
  virtual bool FromFile(std::size_t) const { return false; }
};

// A line as the sort's dedupe rule sees it.
struct SortedLine {
  std::u16string_view text;
  bool fromFile;
};
// Whether the sort drops a line that compares equal to one already taken higher up. The one
// home of that rule.
inline bool SortDrops(const SortedLine& taken, const SortedLine& line) {
  return taken.text == line.text && !(taken.fromFile && line.fromFile);
}

// The box's sort as an order of indices into the source: equals inserting the lines one by
// one, top to bottom, after the lines that compare equal to it in a sorted list, unless the
// rule above drops it against one of them; costs O(n log n). A set cancel flag ends it early with a
// meaningless order.
std::vector<std::size_t> SortOrder(const LineSource& lines, LineCollator& collator,
                                   const std::atomic<bool>* cancel = nullptr);
// The same order when lines [0, sortedCount) are already the result of a sort: only the
// lines after them are sorted, then merged in. O(n + m log n) for m new lines.
std::vector<std::size_t> MergeOrder(const LineSource& lines, std::size_t sortedCount,
                                    LineCollator& collator,
                                    const std::atomic<bool>* cancel = nullptr);

std::vector<std::u16string> SortLines(std::vector<std::u16string> lines, LineCollator& collator);
std::vector<std::u16string> SortLines(std::vector<std::u16string> lines);

}  // namespace quillon
