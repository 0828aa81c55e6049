/*
 * Moves a caret column to a neighbouring stop by binary search in the stops CaretStops gives for
 * the line. The searches need those stops ascending, with 0 and the line's length among them.
 */
#include "text/text_breaks.h"

#include <algorithm>

namespace quillon {

std::int64_t NextCaretStop(std::u16string_view line, std::int64_t column) {
  const auto size = static_cast<std::int64_t>(line.size());
  if (column >= size) return size;
  const std::vector<std::int64_t> stops = CaretStops(line);
  // Strictly after column: with stops 0, 2, 3, columns 0 and 1 both give 2.
  return *std::upper_bound(stops.begin(), stops.end(), column);
}

std::int64_t PreviousCaretStop(std::u16string_view line, std::int64_t column) {
  if (column <= 0) return 0;
  const std::vector<std::int64_t> stops = CaretStops(line);
  // Strictly before column: with stops 0, 2, 3, column 2 gives 0.
  return *(std::lower_bound(stops.begin(), stops.end(), column) - 1);
}

std::int64_t CaretStopAtOrBefore(std::u16string_view line, std::int64_t column) {
  const auto size = static_cast<std::int64_t>(line.size());
  if (column <= 0) return 0;
  if (column >= size) return size;
  const std::vector<std::int64_t> stops = CaretStops(line);
  return *(std::upper_bound(stops.begin(), stops.end(), column) - 1);
}

std::int64_t BackspaceStop(std::u16string_view line, std::int64_t column) {
  // A column inside a cluster first moves to its start.
  column = CaretStopAtOrBefore(line, column);
  const std::int64_t start = PreviousCaretStop(line, column);
  if (column - start < 2) return start;
  // The cluster's last code point.
  std::int64_t last = column - 1;
  char32_t c = line[static_cast<std::size_t>(last)];
  if (IsLowSurrogate(line[static_cast<std::size_t>(last)]) && last > start &&
      IsHighSurrogate(line[static_cast<std::size_t>(last - 1)])) {
    --last;
    c = 0x10000 + ((static_cast<char32_t>(line[static_cast<std::size_t>(last)]) - 0xD800) << 10) +
        (c - 0xDC00);
  }
  // Only a trailing mark goes alone: e with U+0301 at column 2 gives 1.
  return last > start && IsCombiningMark(c) ? last : start;
}

}  // namespace quillon
