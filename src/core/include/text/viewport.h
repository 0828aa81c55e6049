// The part of a LineDocument a box shows and how it moves: the first line shown, the
// horizontal offset, how many lines make a page, the line and column under a point, where
// the view goes to show the caret, and what PgUp/PgDn do. Both windows keep one per box,
// paint what it says and turn their scroll bars into its calls, so these rules exist once.
//
// Pixels are the front's. It tells the viewport the line height and the size of the text
// area, reports the widest line it has laid out (the horizontal range grows to it; a million
// lines are never measured up front), and measures columns with its own text engine through
// a TextMeasure. Coordinates are the text area's: (0, 0) is the top left of the first line
// shown when nothing is scrolled sideways; margins around the text area are the front's.
// Scrolling is by whole lines, and the first line shown is never cut.
//
// UI thread only, like the document, which must outlive the viewport.
#pragma once

#include <cstdint>

#include "text/line_document.h"

namespace quillon {

// A front's measure of one line's text, as its text engine lays the line out. The document's
// Up/Down and PgUp/PgDn take it too, so the caret keeps its x in pixels across lines.
class TextMeasure {
 public:
  virtual ~TextMeasure() = default;
  // The caret's x before column, from the line's left edge.
  virtual int X(std::int64_t line, std::int64_t column) const = 0;
  // The caret position nearest x (from the line's left edge; may be outside the line).
  virtual std::int64_t Column(std::int64_t line, int x) const = 0;
};

class Viewport {
 public:
  explicit Viewport(const LineDocument& document) : document_(document) {}

  // The height of every line (at least 1) and the text area's size; the position is clamped.
  void SetLineHeight(int pixels);
  void SetArea(int width, int height);
  int LineHeight() const { return lineHeight_; }
  int Width() const { return width_; }

  // The horizontal range: the widest line the front has laid out so far. Widen returns
  // whether the range grew; Reset starts over (a new font, or an emptied box).
  bool Widen(int contentWidth);
  void ResetWidth(int contentWidth = 0);
  int ContentWidth() const { return contentWidth_; }

  std::int64_t TopLine() const { return top_; }
  int Left() const { return left_; }
  // Whole lines that fit, at least 1.
  int VisibleLines() const;
  std::int64_t MaxTopLine() const;
  int MaxLeft() const;
  bool LineShown(std::int64_t line) const { return line >= top_ && line < top_ + VisibleLines(); }

  // Scrolls to a line or an x, within range. Clamp keeps the position in range after the
  // document or the area changed.
  void ScrollTo(std::int64_t top);
  void ScrollToX(int left);
  void Clamp();

  // The line under y (lines above and below the area count on: -1 is the one above the top),
  // clamped to the document; the position nearest a point.
  std::int64_t LineAt(int y) const;
  TextPosition PositionAt(int x, int y, const TextMeasure& measure) const;
  // The top of a line's row; rows far outside the area are clamped just outside it, so the
  // result stays small whatever the line.
  int Y(std::int64_t line) const;

  // After the user's action: the least vertical scroll that shows the caret's line and,
  // sideways, a quarter of the width more than needed, so typing does not scroll at every
  // key. The range grows to the caret if it stands beyond the widest line known.
  void ShowCaret(const TextMeasure& measure, int caretWidth);
  // The least scroll that shows a line.
  void ShowLine(std::int64_t line);
  // PgUp (-1) or PgDn (+1): the view moves a page and returns how many lines the caret must
  // move with it (MoveCaretLines, given the same measure) to keep its place in the window:
  // the same row, and the x it had before a run of such moves.
  std::int64_t Page(int direction);
  // After the program (not the user) changed the document: the view keeps its place, except
  // that a box that follows added lines shows a caret the change moved below it, as a native
  // edit box does when lines are appended at its caret.
  void AfterProgramChange(TextPosition caretBefore, bool followAddedLines);

 private:
  const LineDocument& document_;
  int lineHeight_ = 1;
  int width_ = 0;
  int height_ = 0;
  int contentWidth_ = 0;
  std::int64_t top_ = 0;
  int left_ = 0;
};

}  // namespace quillon
