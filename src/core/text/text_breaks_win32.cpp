/*
 * Finds the offsets in a UTF-16 line where a caret may stand, and tells combining marks by the
 * system's character types. Uniscribe splits the line into items, each item fills its own stretch
 * of one attribute array, and a last pass gathers the stops. If a Uniscribe call fails, that pass
 * ignores the array and stops at code points.
 */
#include <windows.h>
#include <usp10.h>

#include "text/text_breaks.h"

namespace quillon {

std::vector<std::int64_t> CaretStops(std::u16string_view line) {
  std::vector<std::int64_t> stops{0};
  if (line.empty()) return stops;
  const int length = static_cast<int>(line.size());
  const auto* text = reinterpret_cast<const wchar_t*>(line.data());
  // Uniscribe's character stops: the runs of one script first, then each run's breaks.
  std::vector<SCRIPT_ITEM> items(16);
  int count = 0;
  HRESULT result;
  while ((result = ::ScriptItemize(text, length, static_cast<int>(items.size()) - 1, nullptr,
                                   nullptr, items.data(), &count)) == E_OUTOFMEMORY &&
         items.size() < line.size() + 2)
    items.resize(items.size() * 2);
  std::vector<SCRIPT_LOGATTR> attributes(line.size());
  bool known = SUCCEEDED(result);
  for (int k = 0; known && k < count; ++k) {
    const int from = items[static_cast<std::size_t>(k)].iCharPos;
    // ScriptItemize closes the list with an extra item at the text's length, so k + 1 is valid for
    // the last run too.
    const int to = items[static_cast<std::size_t>(k) + 1].iCharPos;
    known = SUCCEEDED(::ScriptBreak(text + from, to - from, &items[static_cast<std::size_t>(k)].a,
                                    attributes.data() + from));
  }
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (IsLowSurrogate(line[i]) && IsHighSurrogate(line[i - 1]))
      continue;  // never half a surrogate pair
    if (!known || attributes[i].fCharStop) stops.push_back(static_cast<std::int64_t>(i));
  }
  // The loop ends before the length, so the end is added once.
  stops.push_back(length);
  return stops;
}

bool IsCombiningMark(char32_t c) {
  if (c > 0xFFFF) return false;  // the type tables answer per UTF-16 unit
  const wchar_t unit = static_cast<wchar_t>(c);
  WORD type = 0;
  if (!::GetStringTypeW(CT_CTYPE3, &unit, 1, &type)) return false;
  return (type & (C3_NONSPACING | C3_DIACRITIC | C3_VOWELMARK)) != 0;
}

}  // namespace quillon
