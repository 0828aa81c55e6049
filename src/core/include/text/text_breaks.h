// Where the caret may stop in a line of the box: between user-perceived characters (grapheme
// clusters) by the platform's own rules, ICU's on POSIX and Uniscribe's on Windows, so that a
// letter and its accents, a Devanagari consonant and its vowel signs, a Thai letter and its tone
// mark or an emoji sequence joined by ZWJ are stepped over, selected and deleted as one.
//
// Stateless free functions; any thread may call them. Each looks at the one line it is given
// (a line of the box, a few hundred units at most in practice), so its cost does not grow with
// the document.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillon {

// Every caret stop of line in increasing order: 0, the start of each cluster after the first,
// and line.size(). A line with no text has the one stop 0.
std::vector<std::int64_t> CaretStops(std::u16string_view line);

// The nearest stop after column (line.size() when there is none), before it (0 when there is
// none), and the stop at or before it: where a column inside a cluster snaps to.
std::int64_t NextCaretStop(std::u16string_view line, std::int64_t column);
std::int64_t PreviousCaretStop(std::u16string_view line, std::int64_t column);
std::int64_t CaretStopAtOrBefore(std::u16string_view line, std::int64_t column);

// Where Backspace at column deletes from. Both platforms' text boxes take back one combining
// mark at a time (the accent of "é" written as e + U+0301, a vowel sign), and anything else
// (a letter, an emoji sequence, a flag) as a whole cluster; a surrogate pair is never split.
std::int64_t BackspaceStop(std::u16string_view line, std::int64_t column);

// Halves of a surrogate pair.
inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// What a word is made of, for the caret's word steps, a double click and the word units
// screen readers ask for: ASCII letters, digits and "_", and everything beyond ASCII (letters
// of other scripts, their marks); spaces, signs and path separators part words.
inline bool IsWordCharacter(char16_t c) {
  return c == u'_' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
         (c >= u'A' && c <= u'Z') || c >= 0x80;
}

// Whether the code point is a combining mark (general category M): the platform's tables.
bool IsCombiningMark(char32_t c);

}  // namespace quillon
