// Find in the result box: the next or previous place a text occurs in a LineDocument, from the
// selection on, wrapping past the end (or the start) of the text once, case ignored unless
// asked. Both windows run it the same way: Start, then Continue in slices from their event
// loop until the answer is in, then Select the match and scroll it into view.
//
// Why slices on the UI thread and not a worker: the document belongs to the UI thread and
// changes under it (typing, a scan adding lines), a search has to read the lines as they are
// now, and one slice is bounded (a number of units and a deadline), so the event loop keeps
// running between slices with nothing shared and nothing to lock. A worker on a Snapshot
// would find a match in a text that may no longer be the one shown.
//
// What matches: the needle's UTF-16 text within one line (lines hold no line breaks, so a
// needle that holds one is never found), starting and ending where the caret may stop
// (text_breaks.h): a surrogate pair or a letter and its accents is never cut in two, so what is
// selected is exactly what matched. Without match case both sides are compared after Unicode's
// simple case folding (SimpleCaseFold), the same table on both systems; it keeps every
// character's length, so a match's columns in the folded line are its columns in the line.
// Full folding (ß = ss) and normalisation (é = e + U+0301) are not applied.
//
// Threads: a TextFinder belongs to the thread that owns the document (the UI thread);
// SimpleCaseFold and FindInDocument are free of state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/line_document.h"

namespace quillon {

// Unicode's simple case folding of one code point (CaseFolding.txt, statuses C and S: 'A' ->
// 'a', 'Σ' and 'ς' -> 'σ', U+10400 -> U+10428), from a table made from ICU once, so that both
// windows ignore case alike. A character's fold has its UTF-16 length.
char32_t SimpleCaseFold(char32_t c);

struct FindRequest {
  std::u16string needle;
  bool matchCase = false;
  bool backward = false;  // towards the start: from the selection's start, else from its end
};

enum class FindState {
  Searching,  // Continue again
  Found,
  NotFound  // anywhere in the text (or the needle is empty)
};

struct FindResult {
  FindState state = FindState::NotFound;
  TextPosition start;  // the match, when found; end is after its last unit
  TextPosition end;
  // The search passed the end of the text (the start, going backward) and went on from the
  // other end: the window says so beside the find.
  bool wrapped = false;
};

class TextFinder {
 public:
  // A slice's bounds for a window: the units a slice reads and the time it may take. Either
  // ends it; a line is never cut, so a slice may run over by one line.
  static constexpr std::size_t kSliceUnits = std::size_t{4} << 20;
  static constexpr std::chrono::milliseconds kSliceTime{15};

  // Starts a search from the document's selection (or caret). Nothing is read yet.
  void Start(const LineDocument& document, FindRequest request);
  // Reads on from where the last slice stopped, at most about `units` units of text (a line
  // counts as at least kLineCost) and until `deadline`. Searching while there is more to
  // read; a search that is not running answers NotFound. If the document changed since the
  // last slice, the search goes on at the same line (clamped to the text).
  FindResult Continue(const LineDocument& document, std::size_t units = kSliceUnits,
                      std::chrono::steady_clock::time_point deadline =
                          std::chrono::steady_clock::time_point::max());
  bool Searching() const { return running_; }
  void Cancel() { running_ = false; }

  // Selects a found match as the user would: anchor at its start, caret at its end.
  static void Select(LineDocument& document, const FindResult& match);

  static constexpr std::size_t kLineCost = 16;  // what a line costs a slice beyond its text

 private:
  // The column where a match starts in line, or -1: forward the first one starting at or after
  // bound, backward the last one ending at or before it.
  std::int64_t SearchLine(std::u16string_view line, std::int64_t bound);

  FindRequest request_;
  std::u16string needle_;  // folded unless matching case
  std::u16string folded_;  // the line being searched, folded
  bool running_ = false;
  bool wrapped_ = false;
  std::int64_t startLine_ = 0;
  std::int64_t startColumn_ = 0;
  std::int64_t line_ = 0;  // the next line to search
};

// What the find UI says after a search: that it passed the end (or the start) and went on from
// the other end, that the needle is not in the box, or nothing.
std::u16string FindNote(const FindRequest& request, const FindResult& result);

// The whole search at once: Start and Continue without bounds (tests, small texts).
FindResult FindInDocument(const LineDocument& document, const FindRequest& request);

}  // namespace quillon
