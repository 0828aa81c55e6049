/*
 * Finds the character, word, line or document unit around a position and moves a position by a
 * count of such units. Both entry points first clamp the position into the document, then work on
 * one line's sorted bounds, found afresh for each line visited. For characters and words a line
 * break is a unit of its own, so spans and moves cross it in one step. The document must hold at
 * least one line, as the clamps need an upper limit of zero or more.
 */
#include "text/text_units.h"

#include <algorithm>
#include <vector>

#include "text/text_breaks.h"

namespace quillon {

namespace {

// The starts of a line's units, 0 first and the line's length last (0 alone when empty).
std::vector<std::int64_t> Bounds(std::u16string_view line, TextUnit unit) {
  if (unit == TextUnit::Character) return CaretStops(line);
  // A word bound lies where word and non-word characters meet, so a run of spaces and punctuation
  // is one unit: "ab, c" gives 0, 2, 4, 5.
  std::vector<std::int64_t> bounds{0};
  for (std::size_t i = 1; i < line.size(); ++i)
    if (IsWordCharacter(line[i]) != IsWordCharacter(line[i - 1]))
      bounds.push_back(static_cast<std::int64_t>(i));
  if (!line.empty()) bounds.push_back(static_cast<std::int64_t>(line.size()));
  return bounds;
}

std::int64_t Length(const LineDocument& document, std::int64_t line) {
  return static_cast<std::int64_t>(document.Line(line).size());
}

TextPosition DocumentEnd(const LineDocument& document) {
  const std::int64_t last = document.LineCount() - 1;
  return {last, Length(document, last)};
}

TextPosition Clamped(const LineDocument& document, TextPosition at) {
  const std::int64_t line = std::clamp<std::int64_t>(at.line, 0, document.LineCount() - 1);
  return {line, std::clamp<std::int64_t>(at.column, 0, Length(document, line))};
}

// From a line's end over its break: the next line's start, or the same place at the end.
TextPosition AfterBreak(const LineDocument& document, TextPosition lineEnd) {
  return lineEnd.line + 1 < document.LineCount() ? TextPosition{lineEnd.line + 1, 0} : lineEnd;
}

}  // namespace

TextSpan UnitAt(const LineDocument& document, TextPosition at, TextUnit unit) {
  at = Clamped(document, at);
  const std::int64_t length = Length(document, at.line);
  switch (unit) {
    case TextUnit::Document:
      return {{0, 0}, DocumentEnd(document)};
    case TextUnit::Line:
      return {{at.line, 0}, AfterBreak(document, {at.line, length})};
    case TextUnit::Character:
    case TextUnit::Word:
      break;
  }
  // At a line's end the unit is its break; at the document's end the span is empty.
  if (at.column >= length) return {at, AfterBreak(document, at)};
  const std::vector<std::int64_t> bounds = Bounds(document.Line(at.line), unit);
  // The column is below the length, which is the last bound, and 0 is the first, so both
  // neighbours exist. Column 3 in 0, 2, 4, 5 gives the span 2 to 4.
  const auto next = std::upper_bound(bounds.begin(), bounds.end(), at.column);
  return {{at.line, *(next - 1)}, {at.line, *next}};
}

// Returns the signed count of units moved, which falls short of count when the document's start or
// end is reached.
std::int64_t MoveByUnits(const LineDocument& document, TextPosition& at, TextUnit unit,
                         std::int64_t count) {
  at = Clamped(document, at);
  const TextPosition end = DocumentEnd(document);
  std::int64_t moved = 0;
  switch (unit) {
    case TextUnit::Document:
      if (count > 0 && at != end) {
        at = end;
        return 1;
      }
      if (count < 0 && at != TextPosition{}) {
        at = {};
        return -1;
      }
      return 0;
    case TextUnit::Line:
      if (count > 0) {
        moved = std::min(count, end.line - at.line);
        at = {at.line + moved, 0};
        if (moved < count && at != end) {  // the last line's own end
          at = end;
          ++moved;
        }
      } else if (count < 0) {
        if (at.column > 0) {
          at.column = 0;
          --moved;
        }
        const std::int64_t lines = std::min(moved - count, at.line);
        at.line -= lines;
        moved -= lines;
      }
      return moved;
    case TextUnit::Character:
    case TextUnit::Word:
      break;
  }
  // A line's units at a time: a move across a million characters lays out each line once.
  while (moved < count) {
    const std::int64_t length = Length(document, at.line);
    if (at.column >= length) {
      if (at.line + 1 >= document.LineCount()) break;
      at = {at.line + 1, 0};
      ++moved;
      continue;
    }
    const std::vector<std::int64_t> bounds = Bounds(document.Line(at.line), unit);
    const auto next = std::upper_bound(bounds.begin(), bounds.end(), at.column);
    // Column 1 in 0, 2, 4, 5 with two units left goes to 4: the rest of a unit entered midway
    // counts as one.
    const std::int64_t step = std::min<std::int64_t>(bounds.end() - next, count - moved);
    at.column = *(next + (step - 1));
    moved += step;
  }
  while (moved > count) {
    if (at.column == 0) {
      if (at.line == 0) break;
      at = {at.line - 1, Length(document, at.line - 1)};
      --moved;
      continue;
    }
    const std::vector<std::int64_t> bounds = Bounds(document.Line(at.line), unit);
    // The first bound at or after the column, so a step back from inside a unit lands on that
    // unit's start.
    const auto here = std::lower_bound(bounds.begin(), bounds.end(), at.column);
    const std::int64_t step = std::min<std::int64_t>(here - bounds.begin(), moved - count);
    at.column = *(here - step);
    moved -= step;
  }
  return moved;
}

}  // namespace quillon
