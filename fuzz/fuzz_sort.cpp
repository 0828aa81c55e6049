// The box's sort against the rule it keeps, with ICU's collator configured the way the box
// uses it: the output is in collator order; a line is dropped only when the same text was
// taken already; lines that merely compare equal all stay, in the order they stood. Also: a
// sorted box with new lines after it merges to the same order as sorting it whole.
// Input: a locale byte, a split byte, then lines (UTF-8 with lone surrogates, see
// DecodeFuzzText) separated by LF.
#include <unicode/ucol.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "text/line_sort.h"

namespace {

using quillon::fuzz::Show;

// Root order, English, and two locales whose ASCII contractions ("aa", "ch") make the sort
// leave its ASCII keys for ICU's own comparison.
constexpr const char* kLocales[] = {"en_US", "", "da_DK", "cs_CZ"};

// The box's comparison, straight from ICU: secondary strength (case ignored, accents not),
// then word sort: the lines without hyphens and apostrophes first, ties broken by the whole.
class ReferenceCollator {
 public:
  explicit ReferenceCollator(const char* locale) {
    UErrorCode status = U_ZERO_ERROR;
    collator_ = ucol_open(locale, &status);
    if (U_FAILURE(status)) quillon::fuzz::Fail("ICU cannot open the locale", locale);
    ucol_setStrength(collator_, UCOL_SECONDARY);
  }
  ~ReferenceCollator() { ucol_close(collator_); }
  ReferenceCollator(const ReferenceCollator&) = delete;
  ReferenceCollator& operator=(const ReferenceCollator&) = delete;

  int Compare(std::u16string_view a, std::u16string_view b) const {
    const int words = Strcoll(WithoutMarks(a), WithoutMarks(b));
    return words != 0 ? words : Strcoll(a, b);
  }

 private:
  static std::u16string WithoutMarks(std::u16string_view line) {
    std::u16string out;
    for (const char16_t c : line)
      if (c != u'-' && c != u'\'') out += c;
    return out;
  }
  int Strcoll(std::u16string_view a, std::u16string_view b) const {
    return ucol_strcoll(collator_, reinterpret_cast<const UChar*>(a.data()),
                        static_cast<int32_t>(a.size()), reinterpret_cast<const UChar*>(b.data()),
                        static_cast<int32_t>(b.size()));
  }
  UCollator* collator_ = nullptr;
};

class Lines final : public quillon::LineSource {
 public:
  explicit Lines(const std::vector<std::u16string>& lines) : lines_(lines) {}
  std::size_t Size() const override { return lines_.size(); }
  std::u16string_view Line(std::size_t i) const override { return lines_[i]; }

 private:
  const std::vector<std::u16string>& lines_;
};

// The first line of each text, in a stable sort by the reference order.
std::vector<std::size_t> ReferenceOrder(const std::vector<std::u16string>& lines,
                                        const ReferenceCollator& collator) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (std::find(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i), lines[i]) ==
        lines.begin() + static_cast<std::ptrdiff_t>(i))
      order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return collator.Compare(lines[a], lines[b]) < 0;
  });
  return order;
}

std::string ShowOrder(const std::vector<std::u16string>& lines,
                      const std::vector<std::size_t>& order) {
  std::string out;
  for (const std::size_t i : order)
    out += "  " + std::to_string(i) + ": " + (i < lines.size() ? Show(lines[i]) : "?") + "\n";
  return out;
}

void ExpectOrder(const char* what, const std::vector<std::u16string>& lines,
                 const std::vector<std::size_t>& got, const std::vector<std::size_t>& want) {
  if (got == want) return;
  std::vector<std::size_t> input(lines.size());
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = i;
  quillon::fuzz::Fail(what, "input:\n" + ShowOrder(lines, input) + "got:\n" +
                                ShowOrder(lines, got) + "want:\n" + ShowOrder(lines, want));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return 0;
  // One collator pair per locale for the whole run: opening one costs far more than a sort.
  static std::map<
      int, std::pair<std::unique_ptr<quillon::LineCollator>, std::unique_ptr<ReferenceCollator>>>
      collators;
  const int localeIndex = data[0] % static_cast<int>(std::size(kLocales));
  auto& [sorter, reference] = collators[localeIndex];
  if (!sorter) {
    sorter = std::make_unique<quillon::LineCollator>(kLocales[localeIndex]);
    reference = std::make_unique<ReferenceCollator>(kLocales[localeIndex]);
  }

  const std::u16string text = quillon::fuzz::DecodeFuzzText(
      std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  std::vector<std::u16string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(u'\n', start);
    lines.emplace_back(text.substr(start, end - start));
    if (end == text.npos) break;
    start = end + 1;
  }

  const Lines source(lines);
  const std::vector<std::size_t> want = ReferenceOrder(lines, *reference);
  ExpectOrder("SortOrder", lines, quillon::SortOrder(source, *sorter), want);
  std::vector<std::u16string> wantText;
  for (const std::size_t i : want) wantText.push_back(lines[i]);
  QUILLON_FUZZ_CHECK(quillon::SortLines(lines, *sorter) == wantText,
                     "SortLines differs from SortOrder");

  // A box sorted up to some line, then the lines after it, as the next mask adds them.
  const std::size_t split = data[1] % (lines.size() + 1);
  std::vector<std::u16string> box =
      quillon::SortLines(std::vector<std::u16string>(
                             lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(split)),
                         *sorter);
  const std::size_t sortedCount = box.size();
  box.insert(box.end(), lines.begin() + static_cast<std::ptrdiff_t>(split), lines.end());
  const Lines boxSource(box);
  const std::vector<std::size_t> wantBox = ReferenceOrder(box, *reference);
  ExpectOrder("SortOrder of the box", box, quillon::SortOrder(boxSource, *sorter), wantBox);
  ExpectOrder("MergeOrder", box, quillon::MergeOrder(boxSource, sortedCount, *sorter), wantBox);
  return 0;
}
