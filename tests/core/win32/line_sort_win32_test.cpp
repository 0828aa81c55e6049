// The box's sort on Windows: keys from LCMapStringEx that order lines as CompareStringEx with
// the user's locale, case ignored, word sort.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "text/line_sort.h"

namespace quillon {
namespace {

int Compare(std::u16string_view a, std::u16string_view b) {
  const std::wstring wa(a.begin(), a.end()), wb(b.begin(), b.end());
  return CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE, wa.c_str(),
                         static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                         nullptr, nullptr, 0) -
         CSTR_EQUAL;
}

int Sign(int v) { return (v > 0) - (v < 0); }

// Every line has a key on Windows.
[[maybe_unused]] std::string Unwrap(std::string key) { return key; }
std::string Unwrap(std::optional<std::string> key) { return key.value(); }

const std::vector<std::u16string> kLines = {
    u"64bits - C:\\Java\\bin\\server\\jvm.dll - 8521216 bytes - 2021-09-26 19:32",
    u"32bits - C:\\java\\bin\\java.exe - 1 bytes - 2021-09-26 19:32",
    u"-1bits - C:\\x.dll - 5 bytes - 2021-09-26 19:32",
    u"-2bits - C:\\x.dll - 5 bytes - 2021-09-26 19:32",
    u"*** CANCELLED ***",
    u"*** Total files scanned = 3 ***",
    u"",
    u"coop",
    u"co-op",
    u"cop",
    u"can't",
    u"cant",
    u"ABC",
    u"abc",
    u"abd",
    u"\u00e9t\u00e9",
    u"ete",
    u"Zebra",
    u"zebra",
    u"10",
    u"9",
    u"a b",
    u"ab",
};

TEST(LineSortWin32, KeysOrderLinesLikeCompareStringEx) {
  LineCollator collator;
  for (const auto& a : kLines)
    for (const auto& b : kLines) {
      const int byKeys = Sign(Unwrap(collator.Key(a)).compare(Unwrap(collator.Key(b))));
      EXPECT_EQ(byKeys, Compare(a, b))
          << "lines " << kLines.size() << ": '" << std::string(a.begin(), a.end()) << "' vs '"
          << std::string(b.begin(), b.end()) << "'";
    }
}

TEST(LineSortWin32, CaseIsIgnoredAndTwinsStayTheUpperFirst) {
  // Only the same text twice is dropped: case twins are different files.
  const std::vector<std::u16string> sorted =
      SortLines({u"zebra", u"ABC", u"", u"Zebra", u"abc", u"", u"abd"});
  EXPECT_EQ(sorted, (std::vector<std::u16string>{u"", u"ABC", u"abc", u"abd", u"zebra", u"Zebra"}));
}

TEST(LineSortWin32, WordSortKeepsHyphenatedWordsBesideTheirPlainForm) {
  const std::vector<std::u16string> sorted = SortLines({u"cop", u"co-op", u"coop", u"cooq"});
  // "co-op" and "coop" differ, but both come before "cooq": the hyphen weighs less.
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted.back(), u"cop");
  EXPECT_EQ(sorted[2], u"cooq");
}

}  // namespace
}  // namespace quillon
