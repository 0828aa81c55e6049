// The units screen readers read and move a box's text by: a character (a grapheme cluster),
// a word, a line and the whole document, over a LineDocument. Both windows' accessibility
// layers (Qt's text interface, the Win32 box's UI Automation text ranges) answer from here,
// so a reader steps through a name the same way on both, and the same way the caret does.
//
// A line break is a unit of its own for characters and words (a reader says "new line");
// a line unit is the line with its break. Words follow the caret's word steps
// (IsWordCharacter): a word, or the run of spaces and signs between two words.
//
// Free functions over a document the caller holds; the document's thread only. Each looks at
// the lines it crosses, never the whole document, except MoveByUnits over that many units.
#pragma once

#include <cstdint>

#include "text/line_document.h"

namespace quillon {

enum class TextUnit { Character, Word, Line, Document };

struct TextSpan {
  TextPosition start;
  TextPosition end;
};

// The unit that holds at (at the end of the last line: the empty span there).
TextSpan UnitAt(const LineDocument& document, TextPosition at, TextUnit unit);

// Moves at by count units (back when negative) to the start of a unit, stopping at either
// end of the document; a position inside a unit counts the move to its start (or past its
// end) as one. Returns the units moved, with count's sign.
std::int64_t MoveByUnits(const LineDocument& document, TextPosition& at, TextUnit unit,
                         std::int64_t count);

}  // namespace quillon
