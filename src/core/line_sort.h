// The box's sort: the user's locale order with letter case ignored, in word-sort form
// (hyphens and apostrophes weigh less than other characters). Of lines that compare equal
// only the first (the one higher up) is kept.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Turns a line into a byte key whose memcmp order is the locale order described above;
// equal keys mean the lines compare equal. Platform code in collation_posix.cpp (ICU) and
// collation_win32.cpp. One instance per thread.
class LineCollator {
 public:
  LineCollator();  // the user's default locale
  // A locale name such as "en_US" or "de_DE.UTF-8"; "C", "POSIX" or "" use the root order.
  explicit LineCollator(std::string_view localeName);
  ~LineCollator();
  LineCollator(const LineCollator&) = delete;
  LineCollator& operator=(const LineCollator&) = delete;

  std::string Key(std::u16string_view line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Equals inserting the lines one by one, top to bottom, into a sorted list that drops a line
// equal to one already taken; costs O(n log n).
std::vector<std::u16string> SortLines(std::vector<std::u16string> lines, LineCollator& collator);
std::vector<std::u16string> SortLines(std::vector<std::u16string> lines);

}  // namespace quillon
