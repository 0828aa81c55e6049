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
  int X(std::int64_t, std::int64_t column) const override { return static_cast<int>(column) * 10; }
  std::int64_t Column(std::int64_t, int x) const override { return (x + 5) / 10; }
};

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
         d.SetCaret({50, 195});
         v.ShowCaret(measure, 1);
         return 0;
       },
       41, 2000 - 300},
      {"a caret beyond the widest line known widens the range to it",
       [&](Viewport& v, LineDocument& d) {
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
         d.SetLines({u"a", u"b"});
         v.AfterProgramChange(d.Caret(), true);
         return 0;
       },
       0, 0},
      {"an area lower than a line still shows one line",
       [&](Viewport& v, LineDocument& d) {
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
         v.ScrollTo(95);
         return v.VisibleLines();
       },
       95, 0, 5},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineDocument document;
    std::vector<std::u16string> lines;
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

}  // namespace
}  // namespace quillon
