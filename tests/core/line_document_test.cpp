/*
 * Runs edits, caret moves and undo on a LineDocument and compares what it then holds with expected
 * text. Two tables carry the bulk: each case gets a fresh document, filled by SetLines when it has
 * start lines, runs its edit, and has the lines and the caret compared as strings. The remaining
 * tests check offsets, notification, generations, record tags, snapshots and memory use through
 * direct calls. Positions are a zero-based line and a column in UTF-16 units, so one visible
 * character can span several columns.
 */
#include <gtest/gtest.h>

#include <functional>

#include "text/line_document.h"
#include "test_support.h"
#include "text/text.h"

namespace quillon {
namespace {

// Brackets keep empty lines visible. LineCount takes in the empty line behind a final break, so
// SetLines with "a" and "b" shows as "[a][b][]".
std::string Show(const LineDocument& doc) {
  std::string out;
  for (std::int64_t i = 0; i < doc.LineCount(); ++i) out += "[" + Utf16ToUtf8(doc.Line(i)) + "]";
  return out;
}

std::string ShowPosition(TextPosition p) {
  return std::to_string(p.line) + ":" + std::to_string(p.column);
}

// A case without start lines skips SetLines and begins as one empty line, "[]", with no break
// behind it. That is why typing "abc" there gives "[abc]", while an edit to a line set by SetLines
// still shows a trailing "[]".
struct EditCase {
  const char* name;
  std::vector<std::u16string> start;  // set with SetLines (each ends with a break)
  std::function<void(LineDocument&)> edit;
  const char* lines;   // every line, the empty last one included
  std::int64_t count;  // Count(): the empty last line not counted
  const char* caret;
  // A case that leaves this out still checks something: that the edit ended with nothing selected.
  const char* selected = "";  // SelectedText(Lf) after the edit
};

TEST(LineDocument, EditingTable) {
  const std::vector<EditCase> cases = {
      {"empty box", {}, [](LineDocument&) {}, "[]", 0, "0:0"},
      {"typing into an empty box",
       {},
       [](LineDocument& d) { d.InsertText(u"abc"); },
       "[abc]",
       1,
       "0:3"},
      {"typed text with breaks of every kind",
       {},
       [](LineDocument& d) { d.InsertText(u"a\r\nb\rc\nd\u2029e"); },
       "[a][b][c][d][e]",
       5,
       "4:1"},
      {"typing in the middle of a line",
       {u"held"},
       [](LineDocument& d) {
         d.SetCaret({0, 2});
         d.InsertText(u"X");
       },
       "[heXld][]",
       1,
       "0:3"},
      {"Enter splits a line",
       {u"abcd"},
       [](LineDocument& d) {
         d.SetCaret({0, 2});
         d.InsertText(u"\n");
       },
       "[ab][cd][]",
       2,
       "1:0"},
      {"Backspace at a line's start joins it to the one above",
       {u"ab", u"cd"},
       [](LineDocument& d) {
         d.SetCaret({1, 0});
         d.Backspace();
       },
       "[abcd][]",
       1,
       "0:2"},
      {"Delete at a line's end joins the next",
       {u"ab", u"cd"},
       [](LineDocument& d) {
         d.SetCaret({0, 2});
         d.DeleteForward();
       },
       "[abcd][]",
       1,
       "0:2"},
      {"Backspace takes a surrogate pair whole",
       {u"a\U0001F600"},
       [](LineDocument& d) {
         // Column 3 is the line's end: one unit for the letter and two for the emoji. Backspace
         // has to remove both halves, or a lone surrogate would stay behind.
         d.SetCaret({0, 3});
         d.Backspace();
       },
       "[a][]",
       1,
       "0:1"},
      {"a caret is never put inside a surrogate pair",
       {u"\U0001F600b"},
       [](LineDocument& d) {
         // Column 1 lies between the two halves, so the caret falls back to the character's start
         // at column 0.
         d.SetCaret({0, 1});
       },
       "[\U0001F600b][]",
       1,
       "0:0"},
      {"deleting a range across lines",
       {u"one", u"two", u"three"},
       [](LineDocument& d) {
         // What stays is "o" from before the start and "ree" from behind the end. They join into
         // one line, and the line between them goes with both breaks.
         d.DeleteRange({0, 1}, {2, 2});
       },
       "[oree][]",
       1,
       "0:1"},
      {"typing replaces the selection",
       {u"one", u"two"},
       [](LineDocument& d) {
         d.SetCaret({0, 1});
         // The second argument keeps the anchor at 0:1 and moves just the caret, so "ne", the
         // break and "t" are selected. InsertText removes those before it puts in the dash.
         d.SetCaret({1, 1}, true);
         d.InsertText(u"-");
       },
       "[o-wo][]",
       1,
       "0:2"},
      {"shift+arrows select, Backspace deletes the selection",
       {u"abc"},
       [](LineDocument& d) {
         d.SetCaret({0, 3});
         d.MoveCaret(CaretMove::Left, true);
         d.MoveCaret(CaretMove::Left, true);
         d.Backspace();
       },
       "[a][]",
       1,
       "0:1"},
      {"select all and copy",
       {u"a", u"b"},
       [](LineDocument& d) { d.SelectAll(); },
       "[a][b][]",
       2,
       "2:0",
       "a\nb\n"},
      {"selection across lines",
       {u"abc", u"def"},
       [](LineDocument& d) {
         d.SetCaret({0, 1});
         d.SetCaret({1, 2}, true);
       },
       "[abc][def][]",
       2,
       "1:2",
       "bc\nde"},
      {"paste of several lines at the end",
       {u"a"},
       [](LineDocument& d) {
         d.MoveCaret(CaretMove::DocumentEnd);
         d.InsertText(u"x\r\ny\r\n");
       },
       "[a][x][y][]",
       3,
       "3:0"},
      {"typed text without a break keeps its own line before added lines",
       {},
       [](LineDocument& d) {
         d.InsertText(u"typed");
         // The typed line has no break yet, so AddLines must close it first, or "x" would run on
         // from "typed". The caret stays where typing left it.
         d.AddLines({u"x", u"y"});
       },
       "[typed][x][y][]",
       3,
       "0:5"},
      {"added lines after a final break follow it directly",
       {u"a"},
       [](LineDocument& d) { d.AddLines({u"b"}); },
       "[a][b][]",
       2,
       "0:0"},
      {"Up and Down keep the column they started from",
       {u"long line", u"ab", u"long line"},
       [](LineDocument& d) {
         d.SetCaret({0, 7});
         // "ab" has no column 7, so the caret has to stop short here. The next Down returns to
         // column 7, which works because the wanted column is remembered apart from the actual
         // one.
         d.MoveCaret(CaretMove::Down);
         d.MoveCaret(CaretMove::Down);
       },
       "[long line][ab][long line][]",
       3,
       "2:7"},
      {"Down from the last line goes to its end",
       {u"ab"},
       [](LineDocument& d) {
         d.SetCaret({1, 0});
         d.MoveCaret(CaretMove::Down);
       },
       "[ab][]",
       1,
       "1:0"},
      {"word moves",
       {u"64bits - /x/a.dll"},
       [](LineDocument& d) {
         // A word move passes spaces and punctuation up to the next word's start: first to the "x"
         // at column 10, then to the "a" at column 12.
         d.MoveCaret(CaretMove::WordRight);
         d.MoveCaret(CaretMove::WordRight);
       },
       "[64bits - /x/a.dll][]",
       1,
       "0:12"},
      {"double click selects the word, or the one character between words",
       {u"64bits - /x/a.dll"},
       [](LineDocument& d) {
         d.SelectWordAt({0, 2});
       },
       "[64bits - /x/a.dll][]",
       1,
       "0:6",
       "64bits"},
      {"double click between words",
       {u"a - b"},
       [](LineDocument& d) {
         d.SelectWordAt({0, 2});
       },
       "[a - b][]",
       1,
       "0:3",
       "-"},
      {"a line whose end is typed over stays, count follows",
       {u"a", u"b"},
       [](LineDocument& d) {
         d.SetCaret({2, 0});
         d.InsertText(u"c");
       },
       "[a][b][c]",
       3,
       "2:1"},
      // Characters as the reader sees them: a letter with its marks, an emoji sequence.
      {"Right steps over a letter and its accent",
       {u"e\u0301x"},
       [](LineDocument& d) { d.MoveCaret(CaretMove::Right, true); },
       "[e\u0301x][]",
       1,
       "0:2",
       "e\u0301"},
      {"Left steps over an emoji family joined by ZWJ",
       {u"a\U0001F468\u200D\U0001F469\u200D\U0001F467"},
       [](LineDocument& d) {
         // Column 9 is the end: one unit for the letter, then three emoji of two units with two
         // joiners between them. One step left crosses all eight units.
         d.SetCaret({0, 9});
         d.MoveCaret(CaretMove::Left);
       },
       "[a\U0001F468\u200D\U0001F469\u200D\U0001F467][]",
       1,
       "0:1"},
      {"a caret is never put between a Thai letter and its mark",
       {u"\u0E01\u0E34\u0E48z"},
       [](LineDocument& d) {
         // The letter and its two marks form one character of three units, so column 2 is inside
         // it and the caret goes back to 0.
         d.SetCaret({0, 2});
       },
       "[\u0E01\u0E34\u0E48z][]",
       1,
       "0:0"},
      {"Backspace takes back one mark",
       {u"cafe\u0301"},
       [](LineDocument& d) {
         d.MoveCaret(CaretMove::LineEnd);
         // Backspace removes just the accent at column 4 and leaves the "e". DeleteForward
         // differs: it takes a letter together with its marks.
         d.Backspace();
       },
       "[cafe][]",
       1,
       "0:4"},
      {"Backspace takes back a vowel sign",
       {u"\u0924\u0947"},
       [](LineDocument& d) {
         d.MoveCaret(CaretMove::LineEnd);
         d.Backspace();
       },
       "[\u0924][]",
       1,
       "0:1"},
      {"Backspace takes an emoji sequence whole",
       {u"a\U0001F468\u200D\U0001F469\u200D\U0001F467"},
       [](LineDocument& d) {
         d.MoveCaret(CaretMove::LineEnd);
         d.Backspace();
       },
       "[a][]",
       1,
       "0:1"},
      {"Backspace takes a flag whole",
       {u"\U0001F1EF\U0001F1F5"},
       [](LineDocument& d) {
         d.MoveCaret(CaretMove::LineEnd);
         // The flag is two code points of two units each. Removing one code point would leave half
         // a flag, so all four units go.
         d.Backspace();
       },
       "[][]",
       1,
       "0:0"},
      {"Delete takes a letter with its accent",
       {u"e\u0301x"},
       [](LineDocument& d) { d.DeleteForward(); },
       "[x][]",
       1,
       "0:0"},
      {"double click on a mark between words takes its letter too",
       {u"- \u0301 -"},
       [](LineDocument& d) {
         // The accent at column 2 belongs to the space at column 1, so the selection covers
         // columns 1 to 3 and leaves out the second space.
         d.SelectWordAt({0, 1});
       },
       "[- \u0301 -][]",
       1,
       "0:3",
       " \u0301"},
      // The commands both windows bind to keys and menus.
      {"Ctrl+Backspace deletes back to the word's start",
       {u"64bits - /x/a.dll"},
       [](LineDocument& d) {
         // Column 14 is the "d" of "dll". The word before it starts at column 12, so "a." is
         // deleted and the slash stays.
         d.SetCaret({0, 14});
         d.DeleteWordBefore();
       },
       "[64bits - /x/dll][]",
       1,
       "0:12"},
      {"Ctrl+Delete deletes on to the next word",
       {u"64bits - /x/a.dll"},
       [](LineDocument& d) { d.DeleteWordAfter(); },
       "[x/a.dll][]",
       1,
       "0:0"},
      {"Ctrl+Backspace with a selection deletes only it",
       {u"abc def"},
       [](LineDocument& d) {
         d.SetCaret({0, 5});
         // Just the "e" is selected. The word start at column 4 plays no part, so the "d" before
         // the selection survives.
         d.SetCaret({0, 6}, true);
         d.DeleteWordBefore();
       },
       "[abc df][]",
       1,
       "0:5"},
      {"Ctrl+Backspace at a line's start joins it to the one above",
       {u"ab", u"cd"},
       [](LineDocument& d) {
         d.SetCaret({1, 0});
         d.DeleteWordBefore();
       },
       "[abcd][]",
       1,
       "0:2"},
      {"triple click selects the line without its break",
       {u"one", u"two"},
       [](LineDocument& d) { d.SelectLine(1); },
       "[one][two][]",
       2,
       "1:3",
       "two"},
      {"cut takes the selection out",
       {u"one", u"two"},
       [](LineDocument& d) {
         d.SetCaret({0, 1});
         d.SetCaret({1, 1}, true);
         // The returned text is checked here because the table has no field for it. The break
         // inside it follows the argument, not the way the lines were set.
         EXPECT_EQ(d.CutSelection(LineBreak::CrLf), u"ne\r\nt");
       },
       "[owo][]",
       1,
       "0:1"},
      {"an input method replaces text around the caret",
       {u"nihao"},
       [](LineDocument& d) {
         d.MoveCaret(CaretMove::LineEnd);
         // From the caret at column 5, offset -5 leads to column 0, and the five units from there
         // are "nihao". The break behind them is untouched.
         d.ReplaceAroundCaret(-5, 5, u"\u4F60\u597D");
       },
       "[\u4F60\u597D][]",
       1,
       "0:2"},
  };
  for (const auto& c : cases) {
    // The case's name decides whether it is skipped, so renaming a case can change whether it
    // runs.
    if (test::SplitByWinesUniscribe(c.name)) continue;
    LineDocument doc;
    if (!c.start.empty()) doc.SetLines(c.start);
    c.edit(doc);
    EXPECT_EQ(Show(doc), c.lines) << c.name;
    EXPECT_EQ(doc.Count(), c.count) << c.name;
    EXPECT_EQ(ShowPosition(doc.Caret()), c.caret) << c.name;
    EXPECT_EQ(Utf16ToUtf8(doc.SelectedText(LineBreak::Lf)), c.selected) << c.name;
  }
}

// Each step: an edit, then the lines and the caret expected after it.
TEST(LineDocument, UndoAndRedo) {
  // Sends one InsertText per UTF-16 unit, as separate key presses would; the undo log then has to
  // group them into words. The whole text in a single call would be one edit. A surrogate pair
  // would be split here, so pass plain text.
  const auto type = [](LineDocument& d, std::u16string_view text) {
    for (const char16_t c : text) d.InsertText(std::u16string_view(&c, 1));
  };
  // The steps of a case share one document, so each starts from the text, caret and undo log the
  // step before left.
  struct Step {
    std::function<void(LineDocument&)> edit;
    const char* lines;
    const char* caret;
  };
  const struct {
    const char* name;
    std::vector<std::u16string> start;
    std::vector<Step> steps;
  } cases[] = {
      {"typing is undone a word at a time, and redone",
       {},
       {{[&](LineDocument& d) { type(d, u"hello big world"); }, "[hello big world]", "0:15"},
        {[](LineDocument& d) { d.Undo(); }, "[hello big ]", "0:10"},
        {[](LineDocument& d) { d.Undo(); }, "[hello ]", "0:6"},
        {[](LineDocument& d) { d.Redo(); }, "[hello big ]", "0:10"},
        {[](LineDocument& d) { d.Undo(); }, "[hello ]", "0:6"},
        {[](LineDocument& d) { d.Undo(); }, "[]", "0:0"},
        {[](LineDocument& d) { d.Undo(); }, "[]", "0:0"},
        {[](LineDocument& d) {
           // Three redos, one for each group: "hello ", "big " and "world". The extra Undo on the
           // empty text before this must not cost any of them.
           d.Redo();
           d.Redo();
           d.Redo();
         },
         "[hello big world]", "0:15"}}},
      {"a moved caret ends the word being typed",
       {},
       {{[&](LineDocument& d) {
           type(d, u"ab");
           d.MoveCaret(CaretMove::Left);
           type(d, u"c");
         },
         "[acb]", "0:2"},
        {[](LineDocument& d) { d.Undo(); }, "[ab]", "0:1"}}},
      {"a deleted selection comes back selected",
       {u"one", u"two"},
       {{[](LineDocument& d) {
           // The selection is made backwards, with the anchor at 1:2 and the caret at 0:1. Undo
           // has to restore that direction too, which the expected caret 0:1 shows.
           d.SetCaret({1, 2});
           d.SetCaret({0, 1}, true);
           d.DeleteSelection();
         },
         "[oo][]", "0:1"},
        {[](LineDocument& d) {
           d.Undo();
           EXPECT_EQ(d.SelectedText(LineBreak::Lf), u"ne\ntw");
         },
         "[one][two][]", "0:1"},
        {[](LineDocument& d) { d.Redo(); }, "[oo][]", "0:1"}}},
      {"a paste over a selection is one edit",
       {u"abc"},
       {{[](LineDocument& d) {
           d.SetCaret({0, 1});
           d.SetCaret({0, 2}, true);
           d.InsertText(u"x\r\ny");
         },
         "[ax][yc][]", "1:1"},
        {[](LineDocument& d) { d.Undo(); }, "[abc][]", "0:2"},
        {[](LineDocument& d) { d.Redo(); }, "[ax][yc][]", "1:1"}}},
      {"a new edit drops what could be redone",
       {},
       {{[&](LineDocument& d) {
           type(d, u"ab");
           d.Undo();
           // Undo has emptied the text and left "ab" to be redone. Typing "c" discards that, so
           // the Redo below changes nothing.
           type(d, u"c");
           d.Redo();
         },
         "[c]", "0:1"}}},
      {"an accent taken back by Backspace comes back",
       {u"cafe\u0301"},
       {{[](LineDocument& d) {
           d.MoveCaret(CaretMove::LineEnd);
           d.Backspace();
           d.Undo();
         },
         "[cafe\u0301][]", "0:5"}}},
      {"lines added by the program are not an edit, and empty the log",
       {},
       {{[&](LineDocument& d) {
           type(d, u"typed");
           d.AddLines({u"x"});
           EXPECT_FALSE(d.CanUndo());
           d.Undo();
         },
         "[typed][x][]", "0:5"}}},
  };
  for (const auto& c : cases) {
    LineDocument doc;
    if (!c.start.empty()) doc.SetLines(c.start);
    // Filling the document with SetLines must not be undoable, or a user could undo back past the
    // start text.
    EXPECT_FALSE(doc.CanUndo()) << c.name;
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      c.steps[k].edit(doc);
      EXPECT_EQ(Show(doc), c.steps[k].lines) << c.name << ", step " << k + 1;
      EXPECT_EQ(ShowPosition(doc.Caret()), c.steps[k].caret) << c.name << ", step " << k + 1;
    }
  }
}

TEST(LineDocument, OffsetsCountTheTextAsOneStringWithEitherBreak) {
  LineDocument doc;
  doc.SetLines({u"ab", u"", u"c\U0001F680"});  // "ab\n\nc🚀\n"
  // The lines hold 2, 0 and 3 units, the emoji counting as two, and three breaks follow them: 5 +
  // 3 = 8. With two-unit breaks it is 5 + 6 = 11.
  EXPECT_EQ(doc.TextLength(LineBreak::Lf), 8);
  EXPECT_EQ(doc.TextLength(LineBreak::CrLf), 11);
  // Each row is checked in both directions. For 2:1, two breaks lie before it: 2 + 0 + 1 units and
  // 2 give 5, or 3 and 4 give 7.
  const struct {
    TextPosition position;
    std::int64_t lf, crlf;
  } cases[] = {{{0, 0}, 0, 0}, {{0, 2}, 2, 2}, {{1, 0}, 3, 4}, {{2, 1}, 5, 7}, {{3, 0}, 8, 11}};
  for (const auto& c : cases) {
    EXPECT_EQ(doc.OffsetOf(c.position, LineBreak::Lf), c.lf) << ShowPosition(c.position);
    EXPECT_EQ(doc.OffsetOf(c.position, LineBreak::CrLf), c.crlf) << ShowPosition(c.position);
    EXPECT_EQ(doc.PositionOfOffset(c.lf, LineBreak::Lf), c.position) << c.lf;
    EXPECT_EQ(doc.PositionOfOffset(c.crlf, LineBreak::CrLf), c.position) << c.crlf;
  }
  // Inside a CR LF or a surrogate pair, and past the end.
  EXPECT_EQ(doc.PositionOfOffset(3, LineBreak::CrLf), (TextPosition{0, 2}));
  // Offset 6 falls between the emoji's two halves, so the answer is its start, offset 5.
  EXPECT_EQ(doc.PositionOfOffset(6, LineBreak::Lf), (TextPosition{2, 1}));
  EXPECT_EQ(doc.PositionOfOffset(99, LineBreak::Lf), (TextPosition{3, 0}));
  // The index follows changes.
  doc.SetCaret({0, 0});
  doc.InsertText(u"xyz");
  EXPECT_EQ(doc.OffsetOf({2, 0}, LineBreak::Lf), 7);
}

TEST(LineDocument, CopyUsesThePlatformsLineBreak) {
  LineDocument doc;
  doc.SetLines({u"a", u"b"});
  doc.SelectAll();
  EXPECT_EQ(doc.SelectedText(LineBreak::CrLf), u"a\r\nb\r\n");
  EXPECT_EQ(doc.Text(LineBreak::Lf), u"a\nb\n");
}

// Brackets nest, and the observer is called once when the outermost closes, however many changes
// lie inside. Outside a bracket an edit notifies at once. Revision moves on regardless of
// brackets.
TEST(LineDocument, RevisionBracketAndObserver) {
  LineDocument doc;
  int notified = 0;
  doc.SetObserver([&] { ++notified; });
  const auto start = doc.Revision();
  doc.BeginUpdate();
  doc.BeginUpdate();
  doc.AddLines({u"a"});
  doc.AddLines({u"b"});
  doc.EndUpdate();
  EXPECT_EQ(notified, 0);  // the outer bracket is still open
  doc.EndUpdate();
  EXPECT_EQ(notified, 1);
  doc.EndUpdate();  // one too many: ignored
  EXPECT_FALSE(doc.Updating());
  doc.InsertText(u"x");
  EXPECT_EQ(notified, 2);
  // The two AddLines and the InsertText must each raise the revision, so it is at least start + 3
  // although the observer ran twice.
  EXPECT_GT(doc.Revision(), start + 2);
}

// A view starts its measures over when the whole text is replaced, and only then.
TEST(LineDocument, GenerationChangesWhenTheWholeTextIsReplaced) {
  LineDocument doc;
  const std::uint64_t start = doc.Generation();
  doc.AddLines({u"a", u"b"});
  doc.InsertText(u"x");
  doc.SelectAll();
  doc.DeleteSelection();  // emptied by the user: an edit, not a new box
  EXPECT_EQ(doc.Generation(), start);
  doc.Clear();
  EXPECT_EQ(doc.Generation(), start + 1);
  doc.SetLines({u"c"});
  EXPECT_EQ(doc.Generation(), start + 2);
}

TEST(LineDocument, BlockTagsAndEditedLinesLoseTheirRecord) {
  LineDocument doc;
  LineBlock block;
  block.Add(u"first", 0);
  block.Add(u"second", 1);
  // The second argument is added to each line's own tag, so 0 and 1 become 10 and 11. Lines from
  // AddLines carry kNoRecord.
  doc.AddBlock(std::move(block), 10);
  doc.AddLines({u"fixed"});
  EXPECT_EQ(doc.Tag(0), 10u);
  EXPECT_EQ(doc.Tag(1), 11u);
  EXPECT_EQ(doc.Tag(2), kNoRecord);
  doc.SetCaret({0, 0});
  doc.InsertText(u"\n");  // a break at a line's start leaves that line as it was
  EXPECT_EQ(doc.Tag(1), 10u);
  doc.SetCaret({2, 1});
  doc.InsertText(u"!");
  EXPECT_EQ(doc.Tag(2), kNoRecord);
  doc.DeleteRange({0, 0}, {1, 0});  // whole lines removed: the next keeps its origin
  EXPECT_EQ(doc.Tag(0), 10u);
  EXPECT_EQ(doc.LongestLine(), 1);
}

TEST(LineDocument, SnapshotStaysWhileTheDocumentChangesAndAdoptChecksTheRevision) {
  LineDocument doc;
  doc.SetLines({u"b", u"a", u"c"});
  const LineDocument::Snapshot snapshot = doc.TakeSnapshot();
  // The list names snapshot lines in their new order. The edits that follow change the revision,
  // so Adopt has to refuse this order rather than overwrite newer text.
  LineDocument::Reordered reordered(snapshot, {1, 0, 2});
  doc.SetCaret({0, 0});
  doc.InsertText(u"x");
  doc.Clear();
  EXPECT_EQ(snapshot.Line(0), u"b");  // its text lives on
  EXPECT_FALSE(doc.Adopt(std::move(reordered)));

  doc.SetLines({u"b", u"a", u"c"});
  // The order may leave lines out: index 2 is missing, so "c" is gone after Adopt. Nothing changes
  // between the snapshot and Adopt, so the revision still matches.
  LineDocument::Reordered fresh(doc.TakeSnapshot(), {1, 0});
  EXPECT_TRUE(doc.Adopt(std::move(fresh)));
  EXPECT_EQ(Show(doc), "[a][b][]");
}

TEST(LineDocument, MillionLinesCostLittleMoreThanTheirText) {
  LineDocument doc;
  LineBlock block;
  const std::u16string line =
      u"64bits - /opt/app/lib/some/folder/library-000000.dll - 512 bytes - 2021-09-26 19:32";
  for (int i = 0; i < 1'000'000; ++i) block.Add(line, static_cast<LineTag>(i));
  doc.AddBlock(std::move(block));
  // A line has 83 units, or 166 bytes. The limit of 1.25 times the text thus leaves about 41 bytes
  // a line for tags, line index and spare capacity.
  const double text = 1'000'000.0 * line.size() * sizeof(char16_t);
  EXPECT_LT(static_cast<double>(doc.MemoryUse()), 1.25 * text);
  EXPECT_EQ(doc.Count(), 1'000'000);
}

}  // namespace
}  // namespace quillon
