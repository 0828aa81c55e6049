#include <gtest/gtest.h>

#include <functional>

#include "line_document.h"
#include "text.h"

namespace quillon {
namespace {

std::string Show(const LineDocument& doc) {
  std::string out;
  for (std::int64_t i = 0; i < doc.LineCount(); ++i) out += "[" + Utf16ToUtf8(doc.Line(i)) + "]";
  return out;
}

std::string ShowPosition(TextPosition p) {
  return std::to_string(p.line) + ":" + std::to_string(p.column);
}

struct EditCase {
  const char* name;
  std::vector<std::u16string> start;           // set with SetLines (each ends with a break)
  std::function<void(LineDocument&)> edit;
  const char* lines;                           // every line, the empty last one included
  std::int64_t count;                          // Count(): the empty last line not counted
  const char* caret;
  const char* selected = "";                   // SelectedText(Lf) after the edit
};

TEST(LineDocument, EditingTable) {
  const std::vector<EditCase> cases = {
      {"empty box", {}, [](LineDocument&) {}, "[]", 0, "0:0"},
      {"typing into an empty box", {}, [](LineDocument& d) { d.InsertText(u"abc"); }, "[abc]", 1,
       "0:3"},
      {"typed text with breaks of every kind", {},
       [](LineDocument& d) { d.InsertText(u"a\r\nb\rc\nd\u2029e"); }, "[a][b][c][d][e]", 5, "4:1"},
      {"typing in the middle of a line", {u"held"},
       [](LineDocument& d) { d.SetCaret({0, 2}); d.InsertText(u"X"); }, "[heXld][]", 1, "0:3"},
      {"Enter splits a line", {u"abcd"},
       [](LineDocument& d) { d.SetCaret({0, 2}); d.InsertText(u"\n"); }, "[ab][cd][]", 2, "1:0"},
      {"Backspace at a line's start joins it to the one above", {u"ab", u"cd"},
       [](LineDocument& d) { d.SetCaret({1, 0}); d.Backspace(); }, "[abcd][]", 1, "0:2"},
      {"Delete at a line's end joins the next", {u"ab", u"cd"},
       [](LineDocument& d) { d.SetCaret({0, 2}); d.DeleteForward(); }, "[abcd][]", 1, "0:2"},
      {"Backspace takes a surrogate pair whole", {u"a\U0001F600"},
       [](LineDocument& d) { d.SetCaret({0, 3}); d.Backspace(); }, "[a][]", 1, "0:1"},
      {"a caret is never put inside a surrogate pair", {u"\U0001F600b"},
       [](LineDocument& d) { d.SetCaret({0, 1}); }, "[\U0001F600b][]", 1, "0:0"},
      {"deleting a range across lines", {u"one", u"two", u"three"},
       [](LineDocument& d) { d.DeleteRange({0, 1}, {2, 2}); }, "[oree][]", 1, "0:1"},
      {"typing replaces the selection", {u"one", u"two"},
       [](LineDocument& d) { d.SetCaret({0, 1}); d.SetCaret({1, 1}, true); d.InsertText(u"-"); },
       "[o-wo][]", 1, "0:2"},
      {"shift+arrows select, Backspace deletes the selection", {u"abc"},
       [](LineDocument& d) {
         d.SetCaret({0, 3});
         d.MoveCaret(CaretMove::Left, true);
         d.MoveCaret(CaretMove::Left, true);
         d.Backspace();
       },
       "[a][]", 1, "0:1"},
      {"select all and copy", {u"a", u"b"}, [](LineDocument& d) { d.SelectAll(); }, "[a][b][]", 2,
       "2:0", "a\nb\n"},
      {"selection across lines", {u"abc", u"def"},
       [](LineDocument& d) { d.SetCaret({0, 1}); d.SetCaret({1, 2}, true); }, "[abc][def][]", 2,
       "1:2", "bc\nde"},
      {"paste of several lines at the end", {u"a"},
       [](LineDocument& d) { d.MoveCaret(CaretMove::DocumentEnd); d.InsertText(u"x\r\ny\r\n"); },
       "[a][x][y][]", 3, "3:0"},
      {"typed text without a break keeps its own line before added lines", {},
       [](LineDocument& d) { d.InsertText(u"typed"); d.AddLines({u"x", u"y"}); },
       "[typed][x][y][]", 3, "0:5"},
      {"added lines after a final break follow it directly", {u"a"},
       [](LineDocument& d) { d.AddLines({u"b"}); }, "[a][b][]", 2, "0:0"},
      {"Up and Down keep the column they started from", {u"long line", u"ab", u"long line"},
       [](LineDocument& d) {
         d.SetCaret({0, 7});
         d.MoveCaret(CaretMove::Down);
         d.MoveCaret(CaretMove::Down);
       },
       "[long line][ab][long line][]", 3, "2:7"},
      {"Down from the last line goes to its end", {u"ab"},
       [](LineDocument& d) { d.SetCaret({1, 0}); d.MoveCaret(CaretMove::Down); }, "[ab][]", 1,
       "1:0"},
      {"word moves", {u"64bits - /x/a.dll"},
       [](LineDocument& d) { d.MoveCaret(CaretMove::WordRight); d.MoveCaret(CaretMove::WordRight); },
       "[64bits - /x/a.dll][]", 1, "0:12"},
      {"double click selects the word, or the one character between words",
       {u"64bits - /x/a.dll"},
       [](LineDocument& d) { d.SelectWordAt({0, 2}); }, "[64bits - /x/a.dll][]", 1, "0:6",
       "64bits"},
      {"double click between words", {u"a - b"}, [](LineDocument& d) { d.SelectWordAt({0, 2}); },
       "[a - b][]", 1, "0:3", "-"},
      {"a line whose end is typed over stays, count follows", {u"a", u"b"},
       [](LineDocument& d) { d.SetCaret({2, 0}); d.InsertText(u"c"); }, "[a][b][c]", 3, "2:1"},
  };
  for (const auto& c : cases) {
    LineDocument doc;
    if (!c.start.empty()) doc.SetLines(c.start);
    c.edit(doc);
    EXPECT_EQ(Show(doc), c.lines) << c.name;
    EXPECT_EQ(doc.Count(), c.count) << c.name;
    EXPECT_EQ(ShowPosition(doc.Caret()), c.caret) << c.name;
    EXPECT_EQ(Utf16ToUtf8(doc.SelectedText(LineBreak::Lf)), c.selected) << c.name;
  }
}

TEST(LineDocument, CopyUsesThePlatformsLineBreak) {
  LineDocument doc;
  doc.SetLines({u"a", u"b"});
  doc.SelectAll();
  EXPECT_EQ(doc.SelectedText(LineBreak::CrLf), u"a\r\nb\r\n");
  EXPECT_EQ(doc.Text(LineBreak::Lf), u"a\nb\n");
}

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
  EXPECT_GT(doc.Revision(), start + 2);
}

TEST(LineDocument, BlockTagsAndEditedLinesLoseTheirRecord) {
  LineDocument doc;
  LineBlock block;
  block.Add(u"first", 0);
  block.Add(u"second", 1);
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
  LineDocument::Reordered reordered(snapshot, {1, 0, 2});
  doc.SetCaret({0, 0});
  doc.InsertText(u"x");
  doc.Clear();
  EXPECT_EQ(snapshot.Line(0), u"b");  // its text lives on
  EXPECT_FALSE(doc.Adopt(std::move(reordered)));

  doc.SetLines({u"b", u"a", u"c"});
  LineDocument::Reordered fresh(doc.TakeSnapshot(), {1, 0});
  EXPECT_TRUE(doc.Adopt(std::move(fresh)));
  EXPECT_EQ(Show(doc), "[a][b][]");
}

TEST(LineDocument, MillionLinesCostLittleMoreThanTheirText) {
  LineDocument doc;
  LineBlock block;
  const std::u16string line = u"64bits - /opt/app/lib/some/folder/library-000000.dll - 512 bytes - 2021-09-26 19:32";
  for (int i = 0; i < 1'000'000; ++i) block.Add(line, static_cast<LineTag>(i));
  doc.AddBlock(std::move(block));
  const double text = 1'000'000.0 * line.size() * sizeof(char16_t);
  EXPECT_LT(static_cast<double>(doc.MemoryUse()), 1.25 * text);
  EXPECT_EQ(doc.Count(), 1'000'000);
}

}  // namespace
}  // namespace quillon
