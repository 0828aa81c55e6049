/*
 * Checks which lines and pixels a viewport shows after scrolling, caret moves, paging and document
 * changes, and that vertical caret moves keep their horizontal place. Both tests run tables of
 * cases, with a new document and viewport for each case so nothing carries over. Simple measures
 * stand in for a font, which makes each expected pixel a matter of arithmetic. The first test
 * compares the final scroll position and one returned number; the second follows the caret through
 * a string of steps.
 */
#include "text/viewport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quillon {
namespace {

// Every character 10 pixels wide, as a monospaced front would measure.
class TenPixels final : public TextMeasure {
 public:
  // Ignores the line, so a column past a line's end still has an x, and Column can return one.
  // Keeping positions inside the line is left to the code under test.
  int X(std::int64_t, std::int64_t column) const override { return static_cast<int>(column) * 10; }
  // Adding half a character rounds to the nearest column: x 134 gives 13, x 135 gives 14.
  std::int64_t Column(std::int64_t, int x) const override { return (x + 5) / 10; }
};

// One action and the state expected after it. Actions with nothing to report return 0, which
// matches the default result; those that check a position pack line and column into one number.
struct ViewCase {
  const char* name;
  std::function<std::int64_t(Viewport&, LineDocument&)> act;  // returns what the call gave
  std::int64_t top;
  int left;
  std::int64_t result = 0;
};

// 100 lines "line N" (the last one empty), line 50 is 200 characters; lines 20 pixels tall in
// an area of 300 x 200: 10 lines show, the range starts 2,000 pixels wide.
TEST(Viewport, WhatTheBoxShowsAfterEachAction) {
  // Declared before the cases because their lambdas capture it by reference and run later, in the
  // loop below.
  const TenPixels measure;
  const std::vector<ViewCase> cases = {
      {"the caret below the view: least scroll, its line at the bottom",
       [&](Viewport& v, LineDocument& d) {
         d.SetCaret({50, 0});
         v.ShowCaret(measure, 1);
         return 0;
       },
       41, 0},
      {"the caret above the view: its line at the top",
       [&](Viewport& v, LineDocument& d) {
         v.ScrollTo(30);
         d.SetCaret({5, 0});
         v.ShowCaret(measure, 1);
         return 0;
       },
       5, 0},
      {"the caret in view: nothing moves",
       [&](Viewport& v, LineDocument& d) {
         v.ScrollTo(30);
         d.SetCaret({35, 3});
         v.ShowCaret(measure, 1);
         return 0;
       },
       30, 0},
      {"the caret past the right edge: a quarter of the width more",
       [&](Viewport& v, LineDocument& d) {
         // The caret's x is 500 and it is 1 pixel wide, so its right edge is 501. Showing that
         // edge needs 201 pixels of scroll, and a quarter of the 300-pixel width is added: 276.
         d.SetCaret({50, 50});
         v.ShowCaret(measure, 1);
         return 0;
       },
       41, 501 - 300 + 75},
      {"the caret past the left edge: a quarter of the width more",
       [&](Viewport& v, LineDocument& d) {
         v.ScrollTo(45);
         v.ScrollToX(500);
         d.SetCaret({50, 10});
         v.ShowCaret(measure, 1);
         return 0;
       },
       45, 100 - 75},
      {"the quarter stops at the end of the range",
       [&](Viewport& v, LineDocument& d) {
         // The right edge is 1951, which with the quarter would ask for 1951 - 300 + 75 = 1726,
         // more than the 1700 the range allows.
         d.SetCaret({50, 195});
         v.ShowCaret(measure, 1);
         return 0;
       },
       41, 2000 - 300},
      {"a caret beyond the widest line known widens the range to it",
       [&](Viewport& v, LineDocument& d) {
         // Understates the width on purpose, so that the caret at x 2000 lies outside the known
         // range and has to widen it to 2001, its right edge.
         v.ResetWidth(100);
         d.SetCaret({50, 200});
         v.ShowCaret(measure, 1);
         return v.ContentWidth();
       },
       41, 2001 - 300, 2001},
      {"a point: line and nearest column, scroll included",
       [&](Viewport& v, LineDocument&) {
         v.ScrollTo(48);
         v.ScrollToX(100);
         const TextPosition p = v.PositionAt(34, 45, measure);  // row 2, x 134
         return p.line * 1000 + p.column;
       },
       48, 100, 50 * 1000 + 13},
      {"a point just above the area is on the line above; past a line's end is its end",
       [&](Viewport& v, LineDocument&) {
         v.ScrollTo(48);
         const TextPosition p = v.PositionAt(290, -1, measure);
         return p.line * 1000 + p.column;
       },
       48, 0, 47 * 1000 + 7},
      {"points far outside stay in the document",
       [&](Viewport& v, LineDocument&) {
         const TextPosition above = v.PositionAt(-50, -1000, measure);
         const TextPosition below = v.PositionAt(0, 1'000'000, measure);
         return above.line * 1000 + above.column + below.line * 100'000;
       },
       0, 0, 99 * 100'000},
      {"page down: a page of lines for the view and the caret",
       [&](Viewport& v, LineDocument&) { return v.Page(+1); }, 10, 0, 10},
      {"page down at the end: the view stops, the caret still moves a page",
       [&](Viewport& v, LineDocument&) {
         // The last possible top is 100 - 10 = 90, so the view can move by 2 lines, yet the call
         // still returns the full page of 10 for the caret.
         v.ScrollTo(88);
         return v.Page(+1);
       },
       90, 0, 10},
      {"page up near the top",
       [&](Viewport& v, LineDocument&) {
         v.ScrollTo(3);
         return v.Page(-1);
       },
       0, 0, -10},
      {"lines added at the caret: a box that follows them shows the caret",
       [&](Viewport& v, LineDocument& d) {
         // Taken before the caret moves, because AfterProgramChange is given the old position to
         // tell whether the change moved it.
         const TextPosition before = d.Caret();
         d.SetCaret({99, 0});
         v.AfterProgramChange(before, true);
         return 0;
       },
       90, 0},
      {"lines added at the caret: a box that does not follow keeps its place",
       [&](Viewport& v, LineDocument& d) {
         const TextPosition before = d.Caret();
         d.SetCaret({99, 0});
         v.AfterProgramChange(before, false);
         return 0;
       },
       0, 0},
      {"a change that did not move the caret never scrolls",
       [&](Viewport& v, LineDocument& d) {
         d.SetCaret({99, 0});
         v.AfterProgramChange(d.Caret(), true);
         return 0;
       },
       0, 0},
      {"the document shrinks under the view: clamped to it",
       [&](Viewport& v, LineDocument& d) {
         v.ScrollTo(80);
         // Two lines and the empty last one fit in the area, so the only valid top is 0.
         d.SetLines({u"a", u"b"});
         v.AfterProgramChange(d.Caret(), true);
         return 0;
       },
       0, 0},
      {"an area lower than a line still shows one line",
       [&](Viewport& v, LineDocument& d) {
         // 5 pixels hold no whole line of 20, but the count must not drop to 0. With one line
         // showing, the caret's line is itself the top.
         v.SetArea(300, 5);
         d.SetCaret({60, 0});
         v.ShowCaret(measure, 1);
         return v.VisibleLines();
       },
       60, 0, 1},
      {"rows far from the view are drawn just outside it",
       [&](Viewport& v, LineDocument&) {
         v.ScrollTo(50);
         return std::int64_t{v.Y(0)} * 10'000 + v.Y(99) + v.Y(52);
       },
       50, 0, -40 * 10'000 + 220 + 40},
      {"a taller line height keeps the position in range",
       [&](Viewport& v, LineDocument&) {
         v.ScrollTo(90);
         v.SetLineHeight(40);  // 5 lines show now: more room to scroll
         // 95 would have been out of range at 10 visible lines, where the top stops at 90; with 5
         // it is the last valid top.
         v.ScrollTo(95);
         return v.VisibleLines();
       },
       95, 0, 5},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineDocument document;
    std::vector<std::u16string> lines;
    // 99 lines are set, and the document adds the empty last one to make 100.
    for (int i = 0; i < 99; ++i) {
      const std::string text = "line " + std::to_string(i);
      lines.push_back(i == 50 ? std::u16string(200, u'w')
                              : std::u16string(text.begin(), text.end()));
    }
    document.SetLines(lines);
    Viewport view(document);
    view.SetLineHeight(20);
    view.SetArea(300, 200);
    view.ResetWidth(2000);
    const std::int64_t result = c.act(view, document);
    EXPECT_EQ(view.TopLine(), c.top);
    EXPECT_EQ(view.Left(), c.left);
    EXPECT_EQ(result, c.result);
  }
}

// Proportional widths, as a front's font gives them: 'i' 3 pixels, 'W' 15, anything else 8.
class Proportional final : public TextMeasure {
 public:
  // Keeps a reference and reads the line on each call, so text typed during a case is measured
  // too; the document must outlive the measure.
  explicit Proportional(const LineDocument& document) : document_(document) {}
  // A column past the end gives the full width of the line.
  int X(std::int64_t line, std::int64_t column) const override {
    const std::u16string_view text = document_.Line(line);
    int x = 0;
    for (std::int64_t i = 0; i < column && i < static_cast<std::int64_t>(text.size()); ++i)
      x += Width(text[static_cast<std::size_t>(i)]);
    return x;
  }
  std::int64_t Column(std::int64_t line, int x) const override {
    const std::u16string_view text = document_.Line(line);
    int left = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const int right = left + Width(text[i]);
      // The border between two columns is the middle of the letter, rounded up, so a tie goes
      // right. On a row of W's, x 21 lies in the second letter, 15 to 30 with its middle at 23,
      // and gives column 1; x 69 is past the middle of the fifth, 68, and gives 5.
      if (x < (left + right + 1) / 2) return static_cast<std::int64_t>(i);
      left = right;
    }
    // Reached when x is beyond the last letter's middle, and at once for an empty line, whose
    // answer is column 0.
    return static_cast<std::int64_t>(text.size());
  }

 private:
  static int Width(char16_t c) { return c == u'i' ? 3 : c == u'W' ? 15 : 8; }
  const LineDocument& document_;
};

// Up/Down/PgUp/PgDn keep the x of the caret, not its column. Lines alternate "WWWWWWWW"
// (even, 15 pixels a letter) and thirty 'i's (odd, 3 pixels), except line 5, "WW", and line
// 7, empty; 3 lines show. Steps: D/U Down/Up, S/s Shift+Down/Up, P/p PgDn/PgUp, R Right,
// C a click at (line 2, column 1), T typing 'W'.
TEST(Viewport, VerticalMovesKeepTheCaretsX) {
  struct Case {
    const char* name;
    TextPosition start;
    std::string steps;
    std::vector<TextPosition> after;  // the caret after each step
    // Equal to the caret except after moves with Shift, which leave it where the selection began.
    TextPosition anchor;              // after the last step
  };
  const std::vector<Case> cases = {
      {"down from column 4 of a wide line lands at the same x on a narrow one, and back up",
       {0, 4},
       "DU",
       {{1, 20}, {0, 4}},
       {0, 4}},
      {"x 45 on a narrow line is its column 15", {0, 3}, "D", {{1, 15}}, {1, 15}},
      {"the nearest column: x 21 is W 1 (15), and back down the x, not the column passed",
       {1, 7},
       "UD",
       {{0, 1}, {1, 7}},
       {1, 7}},
      {"through a short and an empty line the x is kept",
       {4, 6},
       "DDDDUUUU",
       {{5, 2}, {6, 6}, {7, 0}, {8, 6}, {7, 0}, {6, 6}, {5, 2}, {4, 6}},
       {4, 6}},
      {"with Shift too: the anchor stays", {0, 4}, "SSs", {{1, 20}, {2, 4}, {1, 20}}, {0, 4}},
      {"PgDn and PgUp keep it as Up and Down do",
       {0, 4},
       "PPpU",
       {{3, 20}, {6, 4}, {3, 20}, {2, 4}},
       {2, 4}},
      {"a horizontal move starts a new run: 23 i's are 69 pixels, nearest W 5 (75)",
       {0, 4},
       "DRRRU",
       {{1, 20}, {1, 21}, {1, 22}, {1, 23}, {0, 5}},
       {0, 5}},
      {"a click starts a new run", {0, 4}, "DCD", {{1, 20}, {2, 1}, {3, 5}}, {3, 5}},
      {"typing starts a new run", {0, 4}, "DTU", {{1, 20}, {1, 21}, {0, 5}}, {0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineDocument document;
    std::vector<std::u16string> lines;
    for (int i = 0; i < 10; ++i)
      lines.push_back(i % 2 == 0 ? u"WWWWWWWW" : std::u16string(30, u'i'));
    lines[5] = u"WW";
    lines[7] = u"";
    document.SetLines(lines);
    const Proportional measure(document);
    Viewport view(document);
    view.SetLineHeight(20);
    view.SetArea(300, 60);
    document.SetCaret(c.start);
    // Stops the test here if the lengths differ, since the loop indexes both by the same step.
    ASSERT_EQ(c.steps.size(), c.after.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      switch (c.steps[i]) {
        case 'D':
          document.MoveCaret(CaretMove::Down, false, &measure);
          break;
        case 'U':
          document.MoveCaret(CaretMove::Up, false, &measure);
          break;
        case 'S':
          document.MoveCaret(CaretMove::Down, true, &measure);
          break;
        case 's':
          document.MoveCaret(CaretMove::Up, true, &measure);
          break;
        case 'P':
          // The viewport scrolls itself and returns the signed number of lines, which the document
          // then moves its caret by.
          document.MoveCaretLines(view.Page(+1), false, &measure);
          break;
        case 'p':
          document.MoveCaretLines(view.Page(-1), false, &measure);
          break;
        case 'R':
          document.MoveCaret(CaretMove::Right, false, &measure);
          break;
        case 'C':
          document.SetCaret(view.PositionAt(measure.X(2, 1), view.Y(2), measure));
          break;
        case 'T':
          document.InsertText(u"W");
          break;
      }
      // Checked after each step, because a wrong stop halfway could be hidden by a way back that
      // ends in the right place.
      EXPECT_EQ(document.Caret(), c.after[i]) << "after step " << i << " (" << c.steps[i] << ")";
    }
    EXPECT_EQ(document.Anchor(), c.anchor);
  }
}

}  // namespace
}  // namespace quillon
