// The box's sort: the user's locale order with letter case ignored, in word-sort form
// (hyphens and apostrophes weigh less than other characters). Of lines that compare equal
// only the first (the one higher up) is kept.
#pragma once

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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Equals inserting the lines one by one, top to bottom, into a sorted list that drops a line
// equal to one already taken; costs O(n log n).
std::vector<std::u16string> SortLines(std::vector<std::u16string> lines, LineCollator& collator);
std::vector<std::u16string> SortLines(std::vector<std::u16string> lines);

}  // namespace quillon
