/*
 * Searches documents built from lines and checks where the match lies, whether the search wrapped
 * and in which state it ended. The table sets a selection, then runs each search once whole and
 * once in the smallest slices, and expects the same result from both. A match is handed to Select,
 * and the selection it leaves is where the next search starts; that is how the repeated search
 * walks from match to match. The remaining tests stop a search at its deadline and resume it, and
 * check the folding of single code points that lets cases match.
 */
#include "text/find.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

// Positions are a line and a column, both counted from 0 in UTF-16 units, so a character beyond
// the BMP takes two columns. Start, end and wrapped are compared only when the state is Found.
struct FindCase {
  const char* name;
  std::vector<std::u16string> lines;
  TextPosition anchor;  // the selection before the find
  TextPosition caret;
  std::u16string needle;
  bool matchCase;
  bool backward;
  FindState state;
  TextPosition start;  // the match, when found
  TextPosition end;
  bool wrapped;
};

const std::vector<std::u16string> kLines = {u"64bits - C:\\Java\\bin\\java.exe",
                                            u"32bits - C:\\x86\\JAVA.EXE",
                                            u"-1bits - C:\\java\\readme.txt"};

// The search from the selection, run whole and in slices of one line: both find the same.
TEST(TextFinder, FindsFromTheSelectionAndWraps) {
  using enum FindState;
  // clang-format off
  const std::vector<FindCase> cases = {
      {"next from the caret, case ignored", kLines, {0, 0}, {0, 0}, u"java", false, false,
       Found, {0, 12}, {0, 16}, false},
      {"next from a selection's end, not its start", kLines, {0, 21}, {0, 25}, u"JAVA", false, false,
       Found, {1, 16}, {1, 20}, false},
      {"next from a selection made backwards: its end all the same", kLines, {0, 25}, {0, 21}, u"java", false, false,
       Found, {1, 16}, {1, 20}, false},
      {"match case skips other cases", kLines, {0, 0}, {0, 0}, u"JAVA", true, false,
       Found, {1, 16}, {1, 20}, false},
      {"past the end: wraps to the top", kLines, {2, 15}, {2, 15}, u"java", false, false,
       Found, {0, 12}, {0, 16}, true},
      {"the only match selected: found again after a wrap", {u"abc", u"x"}, {0, 0}, {0, 3}, u"ABC", false, false,
       Found, {0, 0}, {0, 3}, true},
      {"previous from a selection's start", kLines, {1, 16}, {1, 20}, u"java", false, true,
       Found, {0, 21}, {0, 25}, false},
      {"previous: a match must end before the start", {u"aaaa"}, {0, 2}, {0, 4}, u"aa", false, true,
       Found, {0, 0}, {0, 2}, false},
      {"past the start: wraps to the bottom", kLines, {0, 5}, {0, 5}, u"java", false, true,
       Found, {2, 12}, {2, 16}, true},
      {"not found anywhere", kLines, {1, 3}, {1, 3}, u"python", false, false,
       NotFound, {}, {}, false},
      {"not found with match case", kLines, {0, 0}, {0, 0}, u"jAVA", true, false,
       NotFound, {}, {}, false},
      {"an empty needle finds nothing", kLines, {0, 0}, {0, 0}, u"", false, false,
       NotFound, {}, {}, false},
      {"no match spans a line break", {u"ab", u"cd"}, {0, 0}, {0, 0}, u"b\nc", false, false,
       NotFound, {}, {}, false},
      {"nor the end of one line and the start of the next", {u"ab", u"cd"}, {0, 0}, {0, 0}, u"bc", false, false,
       NotFound, {}, {}, false},
      {"an empty box", {}, {0, 0}, {0, 0}, u"a", false, false,
       NotFound, {}, {}, false},
      {"a surrogate pair whole", {u"x\U0001F600y\U0001F600"}, {0, 0}, {0, 0}, u"\U0001F600y", false, false,
       Found, {0, 1}, {0, 4}, false},
      {"never half a pair", {u"\U0001F600"}, {0, 0}, {0, 0}, u"\xD83D", false, false,
       NotFound, {}, {}, false},
      {"case folded beyond the BMP (Deseret)", {u"a \U00010428\U00010429"}, {0, 0}, {0, 0}, u"\U00010400\U00010401", false, false,
       Found, {0, 2}, {0, 6}, false},
      {"but not with match case", {u"a \U00010428\U00010429"}, {0, 0}, {0, 0}, u"\U00010400\U00010401", true, false,
       NotFound, {}, {}, false},
      {"case folded beyond ASCII: sigma in every form", {u"ΟΔΥΣΣΕΥΣ"}, {0, 0}, {0, 0}, u"οδυσσευς", false, false,
       Found, {0, 0}, {0, 8}, false},
      {"a letter is not found inside a letter with its accent", {u"cafe\u0301 cafe"}, {0, 0}, {0, 0}, u"cafe", false, false,
       Found, {0, 6}, {0, 10}, false},
  };
  // clang-format on
  for (const FindCase& c : cases) {
    for (const bool sliced : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (sliced ? " (sliced)" : ""));
      LineDocument document;
      document.AddLines(c.lines);
      // The first call places both ends of the selection and the second moves only the caret.
      // Anchor and caret may thus come in either order, as the case of a selection made backwards
      // needs.
      document.SetCaret(c.anchor);
      document.SetCaret(c.caret, true);
      const FindRequest request{c.needle, c.matchCase, c.backward};
      FindResult result;
      if (sliced) {
        TextFinder finder;
        finder.Start(document, request);
        // Bounds the loop, so a search that makes no progress fails the state check below instead
        // of hanging the test.
        int slices = 0;
        do {
          // A budget of 1 makes the finder stop and resume as often as it can, so any state lost
          // between slices shows as a different result.
          result = finder.Continue(document, 1);
          ++slices;
        } while (result.state == FindState::Searching && slices < 100);
        EXPECT_FALSE(finder.Searching());
      } else {
        result = FindInDocument(document, request);
      }
      EXPECT_EQ(result.state, c.state);
      // With the wrong state the positions mean nothing, and comparing them would only add noise
      // to the failure.
      if (result.state != c.state) continue;
      if (c.state != Found) continue;
      EXPECT_EQ(result.start, c.start);
      EXPECT_EQ(result.end, c.end);
      EXPECT_EQ(result.wrapped, c.wrapped);
      // The anchor goes to the match's start and the caret to its end, after a backward search
      // too.
      TextFinder::Select(document, result);
      EXPECT_EQ(document.Anchor(), c.start);
      EXPECT_EQ(document.Caret(), c.end);
    }
  }
}

// F3 over and over visits every match once, in order, then wraps to the first.
TEST(TextFinder, FindNextStepsThroughEveryMatch) {
  LineDocument document;
  document.AddLines(kLines);
  // The four matches in order, then the first again; only that fifth search may report a wrap.
  const std::vector<TextPosition> expected = {{0, 12}, {0, 21}, {1, 16}, {2, 12}, {0, 12}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const FindResult result = FindInDocument(document, {u"jAvA", false, false});
    ASSERT_EQ(result.state, FindState::Found);
    EXPECT_EQ(result.start, expected[i]);
    EXPECT_EQ(result.wrapped, i + 1 == expected.size());
    // Moves the selection onto the match. Without this, each search would start from the same
    // place and find the first match again.
    TextFinder::Select(document, result);
  }
}

// A slice that stops at its deadline returns; the next goes on and finds what is there.
TEST(TextFinder, ASliceEndsAtItsDeadline) {
  LineDocument document;
  document.AddLines(std::vector<std::u16string>(50000, u"nothing to see here"));
  document.AddLines({u"needle"});
  TextFinder finder;
  finder.Start(document, {u"NEEDLE", false, false});
  // The deadline has already passed when the slice begins, so it must come back still searching,
  // although its budget of units is the normal one.
  const FindResult first =
      finder.Continue(document, TextFinder::kSliceUnits, std::chrono::steady_clock::now());
  EXPECT_EQ(first.state, FindState::Searching);
  FindResult result = first;
  while (result.state == FindState::Searching) result = finder.Continue(document);
  EXPECT_EQ(result.state, FindState::Found);
  EXPECT_EQ(result.start, (TextPosition{50000, 0}));
}

TEST(SimpleCaseFold, FoldsToOneCase) {
  // Simple folding maps one code point to exactly one. The capital sharp s therefore becomes ß and
  // not "ss", and the dotted capital I, whose full folding takes two code points, stays as it is.
  // Both the capital and the final sigma fold to σ. The last entries lie beyond the BMP, up to the
  // highest code point.
  const struct {
    char32_t from;
    char32_t to;
  } cases[] = {{U'A', U'a'}, {U'z', U'z'},       {U'É', U'é'},       {U'Σ', U'σ'},
               {U'ς', U'σ'}, {U'İ', U'İ'},       {U'ẞ', U'ß'},       {U'Ａ', U'ａ'},
               {U'7', U'7'}, {0x10400, 0x10428}, {0x1E900, 0x1E922}, {0x10FFFF, 0x10FFFF}};
  for (const auto& c : cases) {
    // The cast makes the trace print the code point's number.
    SCOPED_TRACE(static_cast<unsigned>(c.from));
    EXPECT_EQ(SimpleCaseFold(c.from), c.to);
  }
}

}  // namespace
}  // namespace quillon
