#include "text/text_units.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace quillon {
namespace {

std::string Show(TextPosition p) { return std::to_string(p.line) + ":" + std::to_string(p.column); }

// "ab cd", "e" + U+0301 + "x" (a cluster of two units), "日本 語", and the empty last line.
void FillSample(LineDocument& document) {
  document.SetLines({u"ab cd", u"e\u0301x", u"\u65E5\u672C \u8A9E"});
}

TEST(TextUnits, TheUnitHoldingAPosition) {
  struct Case {
    TextPosition at;
    TextUnit unit;
    const char* span;
  };
  const std::vector<Case> cases = {
      {{0, 1}, TextUnit::Character, "0:1-0:2"},
      {{0, 5}, TextUnit::Character, "0:5-1:0"},  // the line break
      {{1, 0}, TextUnit::Character, "1:0-1:2"},  // a letter with its accent
      {{1, 1}, TextUnit::Character, "1:0-1:2"},  // inside it
      {{0, 1}, TextUnit::Word, "0:0-0:2"},
      {{0, 2}, TextUnit::Word, "0:2-0:3"},  // the space between two words
      {{2, 1}, TextUnit::Word, "2:0-2:2"},
      {{2, 4}, TextUnit::Word, "2:4-3:0"},
      {{0, 3}, TextUnit::Line, "0:0-1:0"},  // the line with its break
      {{3, 0}, TextUnit::Line, "3:0-3:0"},
      {{3, 0}, TextUnit::Character, "3:0-3:0"},  // the end has no character
      {{1, 1}, TextUnit::Document, "0:0-3:0"},
      {{9, 9}, TextUnit::Character, "3:0-3:0"},  // beyond the text: its end
  };
  LineDocument document;
  FillSample(document);
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.at) + " unit " + std::to_string(static_cast<int>(c.unit)));
    const TextSpan span = UnitAt(document, c.at, c.unit);
    EXPECT_EQ(Show(span.start) + "-" + Show(span.end), c.span);
  }
}

TEST(TextUnits, MovingByUnits) {
  struct Case {
    TextPosition from;
    TextUnit unit;
    std::int64_t count;
    std::int64_t moved;
    const char* to;
  };
  const std::vector<Case> cases = {
      {{0, 0}, TextUnit::Character, 3, 3, "0:3"},
      {{0, 0}, TextUnit::Character, 6, 6, "1:0"},  // five characters and the break
      {{0, 0}, TextUnit::Character, 7, 7, "1:2"},  // the cluster is one
      {{0, 0}, TextUnit::Character, 1'000'000'000, 14, "3:0"},
      {{1, 1}, TextUnit::Character, -1, -1, "1:0"},  // from inside a cluster to its start
      {{1, 0}, TextUnit::Character, -1, -1, "0:5"},
      {{3, 0}, TextUnit::Character, -1'000'000'000, -14, "0:0"},
      {{0, 1}, TextUnit::Word, 1, 1, "0:2"},
      {{0, 0}, TextUnit::Word, 4, 4, "1:0"},  // "ab", " ", "cd", the break
      {{2, 0}, TextUnit::Word, -2, -2, "1:0"},
      {{0, 2}, TextUnit::Line, 2, 2, "2:0"},
      {{0, 2}, TextUnit::Line, 10, 3, "3:0"},
      {{2, 2}, TextUnit::Line, -1, -1, "2:0"},
      {{2, 2}, TextUnit::Line, -10, -3, "0:0"},
      {{1, 1}, TextUnit::Document, 1, 1, "3:0"},
      {{3, 0}, TextUnit::Document, 1, 0, "3:0"},
      {{1, 1}, TextUnit::Document, -1, -1, "0:0"},
      {{1, 1}, TextUnit::Character, 0, 0, "1:1"},
  };
  LineDocument document;
  FillSample(document);
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.from) + " by " + std::to_string(c.count) + " unit " +
                 std::to_string(static_cast<int>(c.unit)));
    TextPosition at = c.from;
    EXPECT_EQ(MoveByUnits(document, at, c.unit, c.count), c.moved);
    EXPECT_EQ(Show(at), c.to);
  }
  // A text that does not end with a break: the last line's end is one more line step.
  LineDocument typed;
  typed.InsertText(u"ab\ncd");
  TextPosition at{0, 1};
  EXPECT_EQ(MoveByUnits(typed, at, TextUnit::Line, 5), 2);
  EXPECT_EQ(Show(at), "1:2");
}

}  // namespace
}  // namespace quillon
