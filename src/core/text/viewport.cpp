/*
 * Keeps the first line shown and the sideways scroll in pixels, and converts between pixels and
 * text positions. Scrolling and resizing go through clamps that depend on the document's line
 * count, the area and the content width, so the limits must be up to date before a scroll. Text
 * widths come from the measure passed in.
 */
#include "text/viewport.h"

#include <algorithm>
#include <climits>

namespace quillon {

void Viewport::SetLineHeight(int pixels) {
  lineHeight_ = std::max(1, pixels);
  Clamp();
}

void Viewport::SetArea(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  Clamp();
}

bool Viewport::Widen(int contentWidth) {
  // Growing only raises MaxLeft, so left_ stays in range and needs no clamp here, unlike in
  // ResetWidth.
  if (contentWidth <= contentWidth_) return false;
  contentWidth_ = contentWidth;
  return true;
}

void Viewport::ResetWidth(int contentWidth) {
  contentWidth_ = std::max(0, contentWidth);
  Clamp();
}

// Whole lines only, and at least one even in an area of no height.
int Viewport::VisibleLines() const { return std::max(1, height_ / lineHeight_); }

std::int64_t Viewport::MaxTopLine() const {
  return std::max<std::int64_t>(0, document_.LineCount() - VisibleLines());
}

int Viewport::MaxLeft() const { return std::max(0, contentWidth_ - width_); }

void Viewport::ScrollTo(std::int64_t top) { top_ = std::clamp<std::int64_t>(top, 0, MaxTopLine()); }

void Viewport::ScrollToX(int left) { left_ = std::clamp(left, 0, MaxLeft()); }

void Viewport::Clamp() {
  ScrollTo(top_);
  ScrollToX(left_);
}

std::int64_t Viewport::LineAt(int y) const {
  // Floor division: a point just above the area is on the line above the first one shown.
  const std::int64_t row =
      y >= 0 ? y / lineHeight_ : -((std::int64_t{lineHeight_} - 1 - y) / lineHeight_);
  return std::clamp<std::int64_t>(top_ + row, 0, document_.LineCount() - 1);
}

TextPosition Viewport::PositionAt(int x, int y, const TextMeasure& measure) const {
  const std::int64_t line = LineAt(y);
  const auto length = static_cast<std::int64_t>(document_.Line(line).size());
  return {line, std::clamp<std::int64_t>(measure.Column(line, x + left_), 0, length)};
}

int Viewport::Y(std::int64_t line) const {
  // Lines far outside the view share a row just beyond it, which keeps a huge line distance from
  // overflowing the int result.
  const std::int64_t row =
      std::clamp<std::int64_t>(line - top_, -2, std::int64_t{VisibleLines()} + 1);
  return static_cast<int>(row) * lineHeight_;
}

void Viewport::ShowLine(std::int64_t line) {
  if (line < top_)
    ScrollTo(line);
  else if (line >= top_ + VisibleLines())
    ScrollTo(line - VisibleLines() + 1);
}

void Viewport::ShowCaret(const TextMeasure& measure, int caretWidth) {
  const TextPosition caret = document_.Caret();
  ShowLine(caret.line);
  const int x = measure.X(caret.line, caret.column);
  // The longest line by length need not be the widest: room for the caret wherever it is.
  Widen(x + caretWidth);
  // A quarter of the width is left as room beyond the caret, as far as the limits allow. With
  // width 400 and left_ 0, a caret 2 wide at 500 asks for 202.
  if (x < left_)
    ScrollToX(x - width_ / 4);
  else if (x + caretWidth > left_ + width_)
    ScrollToX(x + caretWidth - width_ + width_ / 4);
}

std::int64_t Viewport::Page(int direction) {
  // The full page is returned even when the scroll stops early at an end.
  const std::int64_t lines = direction < 0 ? -std::int64_t{VisibleLines()} : VisibleLines();
  ScrollTo(top_ + lines);
  return lines;
}

void Viewport::AfterProgramChange(TextPosition caretBefore, bool followAddedLines) {
  const TextPosition caret = document_.Caret();
  // The view follows only a caret that moved below it, making its line the last one shown.
  if (followAddedLines && caret != caretBefore && caret.line >= top_ + VisibleLines())
    top_ = caret.line - VisibleLines() + 1;
  Clamp();
}

}  // namespace quillon
