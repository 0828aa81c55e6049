#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include <memory>

#include "text/text_breaks.h"

namespace quillon {

namespace {

struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// One character break iterator per thread, opened once (opening one loads ICU's rules).
UBreakIterator* CharacterBreaks() {
  thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* opened = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    return std::unique_ptr<UBreakIterator, BreakIteratorCloser>(U_SUCCESS(status) ? opened
                                                                                  : nullptr);
  }();
  return iterator.get();
}

}  // namespace

std::vector<std::int64_t> CaretStops(std::u16string_view line) {
  std::vector<std::int64_t> stops{0};
  if (line.empty()) return stops;
  UBreakIterator* breaks = CharacterBreaks();
  UErrorCode status = U_ZERO_ERROR;
  if (breaks != nullptr)
    ubrk_setText(breaks, reinterpret_cast<const UChar*>(line.data()),
                 static_cast<int32_t>(line.size()), &status);
  if (breaks == nullptr || U_FAILURE(status)) {
    // Without ICU's rules: code points, never half a surrogate pair.
    for (std::size_t i = 1; i <= line.size(); ++i)
      if (i == line.size() || line[i] < 0xDC00 || line[i] > 0xDFFF)
        stops.push_back(static_cast<std::int64_t>(i));
    return stops;
  }
  for (int32_t at = ubrk_next(breaks); at != UBRK_DONE; at = ubrk_next(breaks)) stops.push_back(at);
  ubrk_setText(breaks, nullptr, 0, &status);  // the line may be gone by the next call
  return stops;
}

bool IsCombiningMark(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

}  // namespace quillon
