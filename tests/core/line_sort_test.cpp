#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "text/line_sort.h"
#include "text/text.h"

namespace quillon {
namespace {

std::string Show(const std::vector<std::u16string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "[" + Utf16ToUtf8(line) + "]";
  return out;
}

struct SortCase {
  const char* name;
  std::vector<std::u16string> input;
  std::vector<std::u16string> expected;
};

TEST(SortLines, Table) {
  const std::u16string a64 = u"64bits - /x/a.dll - 10 bytes - 2021-09-26 19:32";
  const std::u16string b32 = u"32bits - /x/b.dll - 10 bytes - 2021-09-26 19:32";
  const std::u16string cMinus1 = u"-1bits - /x/c.exe - 10 bytes - 2021-09-26 19:32";
  const std::u16string cancelled = u"*** CANCELLED ***";
  const std::u16string count = u"*** Total files scanned = 3 ***";
  const std::vector<SortCase> cases = {
      {"empty", {}, {}},
      {"case twins are different files: both stay, the upper first",
       {u"B", u"b", u"a"},
       {u"a", u"B", u"b"}},
      {"twins keep their order whichever case comes first",
       {u"b", u"A", u"B", u"a"},
       {u"A", u"a", u"b", u"B"}},
      {"only the same text is dropped, within a run of equal lines",
       {u"b", u"B", u"b", u"B"},
       {u"b", u"B"}},
      {"canonically equal, ignorable and width variants all stay",
       {u"caf\u00e9.dll", u"cafe\u0301.dll", u"ab.dll", u"a\u0001b.dll", u"z.dll", u"\uff5a.dll",
        u"caf\u00e9.dll"},
       {u"ab.dll", u"a\u0001b.dll", u"caf\u00e9.dll", u"cafe\u0301.dll", u"z.dll", u"\uff5a.dll"}},
#ifndef _WIN32
      // ICU's order. Windows' word sort (CompareStringEx, as Wine carries it out) puts the
      // plain word before the hyphenated one: win32/line_sort_win32_test.cpp has its cases.
      {"hyphen and apostrophe weigh less",
       {u"cop", u"coop", u"co-op", u"coa"},
       {u"coa", u"co-op", u"coop", u"cop"}},
      {"an apostrophe weighs less but still counts",
       {u"coop", u"co'op", u"coa", u"co'op"},
       {u"coa", u"co'op", u"coop"}},
#endif
      {"blank lines: one stays, at the top", {u"b", u"", u"a", u"", u""}, {u"", u"a", u"b"}},
      {"accents are not ignored",
       {u"résumé", u"resume", u"Resume", u"RÉSUMÉ"},
       {u"resume", u"Resume", u"résumé", u"RÉSUMÉ"}},
      {"locale order, not code order", {u"b", u"Z", u"a", u"é"}, {u"a", u"b", u"é", u"Z"}},
      {"fixed lines among file lines",
       {a64, cancelled, b32, count, cMinus1, cancelled},
       {cancelled, count, cMinus1, b32, a64}},
      {"same line twice", {u"x", u"y", u"x"}, {u"x", u"y"}},
      {"already sorted", {u"a", u"b", u"c", u"d"}, {u"a", u"b", u"c", u"d"}},
      {"reversed", {u"d", u"c", u"b", u"a"}, {u"a", u"b", u"c", u"d"}},
  };
  LineCollator collator("en_US");
  for (const auto& c : cases)
    EXPECT_EQ(Show(SortLines(c.input, collator)), Show(c.expected)) << c.name;
}

class VectorLines final : public LineSource {
 public:
  explicit VectorLines(const std::vector<std::u16string>& lines, std::vector<bool> fromFile = {})
      : lines_(lines), fromFile_(std::move(fromFile)) {}
  std::size_t Size() const override { return lines_.size(); }
  std::u16string_view Line(std::size_t i) const override { return lines_[i]; }
  bool FromFile(std::size_t i) const override { return i < fromFile_.size() && fromFile_[i]; }

 private:
  const std::vector<std::u16string>& lines_;
  std::vector<bool> fromFile_;
};

TEST(SortLines, LinesOfTwoFilesAreNeverMergedButATypedTwinIs) {
  // Two files whose names differ only in control characters show the same line; a typed line
  // with that text is not a file. Sorted whole, and merged after a sorted first part.
  const std::vector<std::u16string> lines = {u"x", u"a\uFFFDb", u"a\uFFFDb", u"a\uFFFDb", u"x"};
  const std::vector<bool> fromFile = {true, true, true, false, false};
  LineCollator collator("en_US");
  const VectorLines source(lines, fromFile);
  EXPECT_EQ(SortOrder(source, collator), (std::vector<std::size_t>{1, 2, 0}));
  const std::vector<std::u16string> box = {u"a\uFFFDb", u"x", u"a\uFFFDb", u"a\uFFFDb", u"x"};
  const VectorLines merging(box, {true, true, true, false, true});
  EXPECT_EQ(MergeOrder(merging, 2, collator), (std::vector<std::size_t>{0, 2, 1, 4}));
}

// The sort as the box defines it: insert line by line, top to bottom, after the lines taken so
// far that do not sort after it, dropping a line whose text is already among its equals.
std::vector<std::u16string> InsertOneByOne(const std::vector<std::u16string>& lines,
                                           LineCollator& collator) {
  std::vector<std::u16string> taken;
  for (const auto& line : lines) {
    const auto less = [&](const std::u16string& a, const std::u16string& b) {
      return collator.Compare(a, b) < 0;
    };
    const auto [first, last] = std::equal_range(taken.begin(), taken.end(), line, less);
    if (std::find(first, last, line) != last) continue;
    taken.insert(last, line);
  }
  return taken;
}

TEST(SortLines, EqualsInsertingOneByOne) {
  // Short lines over a small alphabet collide often: case twins, word-sort twins, accents.
  // Lines with and without the non-ASCII letter mix in one sort, and the punctuation and
  // digits are those of result lines.
  struct Alphabet {
    const char* name;
    std::u16string letters;
  };
  const std::vector<Alphabet> alphabets = {
      {"letters, word-sort marks, accent", u"aAb-'é "},
      {"result line characters", u"aZ09-*. /:_"},
      {"ASCII punctuation and a control character", u"\t !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~aB"},
  };
  LineCollator collator("en_US");
  std::mt19937 random(2021);
  for (const auto& alphabet : alphabets) {
    for (int round = 0; round < 10; ++round) {
      std::vector<std::u16string> lines(300);
      for (auto& line : lines) {
        line.resize(std::uniform_int_distribution<std::size_t>(0, 4)(random));
        for (auto& c : line) c = alphabet.letters[random() % alphabet.letters.size()];
      }
      EXPECT_EQ(Show(SortLines(lines, collator)), Show(InsertOneByOne(lines, collator)))
          << alphabet.name << ", round " << round;

      // A sorted box with the next mask's lines after it: merging them in gives the same.
      const std::size_t split = std::uniform_int_distribution<std::size_t>(0, 300)(random);
      std::vector<std::u16string> box =
          SortLines(std::vector<std::u16string>(lines.begin(), lines.begin() + split), collator);
      const std::size_t sorted = box.size();
      box.insert(box.end(), lines.begin() + split, lines.end());
      const VectorLines source(box);
      std::vector<std::u16string> merged;
      for (const std::size_t i : MergeOrder(source, sorted, collator)) merged.push_back(box[i]);
      EXPECT_EQ(Show(merged), Show(InsertOneByOne(lines, collator)))
          << alphabet.name << ", round " << round << ", merged at " << split;
    }
    // Enough lines that the sort splits them between two threads and merges the halves: the
    // same as a stable sort that keeps, of each run of equal lines, each text once.
    std::vector<std::u16string> many(60000);
    for (auto& line : many) {
      line.resize(std::uniform_int_distribution<std::size_t>(0, 5)(random));
      for (auto& c : line) c = alphabet.letters[random() % alphabet.letters.size()];
    }
    std::vector<std::u16string> expected = many;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const auto& a, const auto& b) { return collator.Compare(a, b) < 0; });
    std::vector<std::u16string> kept;
    std::set<std::u16string> textsOfRun;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0 && collator.Compare(expected[i - 1], expected[i]) != 0) textsOfRun.clear();
      if (textsOfRun.insert(expected[i]).second) kept.push_back(expected[i]);
    }
    EXPECT_EQ(Show(SortLines(many, collator)), Show(kept)) << alphabet.name << ", many lines";
  }
}

}  // namespace
}  // namespace quillon
