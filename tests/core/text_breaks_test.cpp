#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"
#include "text/text.h"
#include "text/text_breaks.h"

namespace quillon {
namespace {

// Wine's Uniscribe puts character stops inside Thai clusters, emoji sequences joined by ZWJ,
// flags and Korean conjoining jamo, which ICU and the Unicode rules keep whole: those cases
// are checked against ICU only (test_support.h).
bool SplitByWinesUniscribe(std::string_view name) { return test::SplitByWinesUniscribe(name); }

// Names in the scripts people scan, with where a caret may stop in each.
TEST(TextBreaks, CaretStopsAreBetweenUserPerceivedCharacters) {
  const struct {
    const char* name;
    std::u16string text;
    std::vector<std::int64_t> stops;
  } cases[] = {
      {"ASCII", u"a.dll", {0, 1, 2, 3, 4, 5}},
      {"empty", u"", {0}},
      {"Chinese", u"\u4E2D\u6587", {0, 1, 2}},
      {"Japanese kana with a voiced mark written apart", u"\u30AB\u3099\u30CA", {0, 2, 3}},
      {"Korean syllables", u"\uD55C\uAD6D", {0, 1, 2}},
      {"Korean written in conjoining jamo", u"\u1112\u1161\u11AB", {0, 3}},
      {"Arabic", u"\u0645\u0631\u062D\u0628\u0627", {0, 1, 2, 3, 4, 5}},
      {"Hebrew with points", u"\u05E9\u05B8\u05DC\u05D5\u05B9\u05DD", {0, 2, 3, 5, 6}},
      {"Devanagari consonant and vowel sign", u"\u0924\u0947", {0, 2}},
      {"Thai letter with a vowel and a tone mark", u"\u0E01\u0E34\u0E48\u0E02", {0, 3, 4}},
      {"e and a combining acute", u"e\u0301x", {0, 2, 3}},
      {"a rocket outside the first plane", u"\U0001F680!", {0, 2, 3}},
      {"a family joined by ZWJ", u"\U0001F468\u200D\U0001F469\u200D\U0001F467", {0, 8}},
      {"a flag", u"\U0001F1EF\U0001F1F5\U0001F1EB\U0001F1F7", {0, 4, 8}},
      {"a lone surrogate stands alone", u"a\xD800z", {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    if (SplitByWinesUniscribe(c.name)) continue;
    EXPECT_EQ(CaretStops(c.text), c.stops) << c.name;
    // Every other answer follows from the stops.
    for (std::int64_t column = 0; column <= static_cast<std::int64_t>(c.text.size()); ++column) {
      const auto after = std::upper_bound(c.stops.begin(), c.stops.end(), column);
      EXPECT_EQ(NextCaretStop(c.text, column), after == c.stops.end() ? c.stops.back() : *after)
          << c.name << " at " << column;
      EXPECT_EQ(CaretStopAtOrBefore(c.text, column), *(after - 1)) << c.name << " at " << column;
    }
  }
}

TEST(TextBreaks, BackspaceTakesBackOneMarkOrAWholeCharacter) {
  const struct {
    const char* name;
    std::u16string text;
    std::int64_t from;  // where Backspace at the line's end deletes from
  } cases[] = {
      {"a letter", u"ab", 1},
      {"an acute accent", u"e\u0301", 1},
      {"two marks, one at a time", u"\u05E9\u05B8\u05C1", 2},
      {"a vowel sign", u"\u0924\u0947", 1},
      {"a rocket", u"a\U0001F680", 1},
      {"a family", u"\U0001F468\u200D\U0001F469\u200D\U0001F467", 0},
      {"a flag", u"\U0001F1EF\U0001F1F5", 0},
  };
  for (const auto& c : cases) {
    if (SplitByWinesUniscribe(c.name)) continue;
    EXPECT_EQ(BackspaceStop(c.text, static_cast<std::int64_t>(c.text.size())), c.from) << c.name;
  }
}

}  // namespace
}  // namespace quillon
