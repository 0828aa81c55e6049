/*
 * Searches a document's lines for a needle, forward or backward from the selection, with or
 * without regard to case. Start prepares the needle and the starting place; Continue then reads
 * lines in slices, wrapping once, until it finds a match, has read the start line again or has
 * used up its budget. The place reached is kept in the finder between slices. Case is ignored by
 * folding needle and line to text of equal length, so a column in the folded line is also a column
 * in the document.
 */
#include "text/find.h"

#include <algorithm>
#include <iterator>

#include "text/text_breaks.h"

namespace quillon {

namespace {

struct FoldRun {
  char32_t first;
  int count;
  int delta;
  int stride;
};

// Must be ordered by first, since SimpleCaseFold finds its run by binary search; a stride of zero
// would divide by zero there.
constexpr FoldRun kFoldRuns[] = {
#include "text/case_fold_table.inc"
};

char16_t FoldUnit(char16_t c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  return static_cast<char16_t>(SimpleCaseFold(c));
}

// The line with every character folded, written over out (same length: folds keep lengths).
void FoldInto(std::u16string_view text, std::u16string& out) {
  out.resize(text.size());
  // Most lines are ASCII: tested and folded in loops the compiler turns into vector code.
  char16_t any = 0;
  for (const char16_t c : text) any |= c;
  if (any < 0x80) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      // The cast to 16 bits lets one comparison test both ends of A to Z: '@' gives 64 - 65, which
      // wraps to 65535, and 'a' gives 32, so neither is below 26 and both stay.
      out[i] = static_cast<char16_t>(c + (static_cast<char16_t>(c - u'A') < 26 ? 32 : 0));
    }
    return;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // The pair D801 DC00 gives 0x10000 + (1 << 10) + 0 = 0x10400. Splitting the result again
      // relies on the fold staying above 0xFFFF.
      const char32_t code = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      const char32_t folded = SimpleCaseFold(code) - 0x10000;
      out[i] = static_cast<char16_t>(0xD800 + (folded >> 10));
      out[i + 1] = static_cast<char16_t>(0xDC00 + (folded & 0x3FF));
      ++i;
    } else {
      out[i] = FoldUnit(c);
    }
  }
}

// Whether the caret may stop at column: between two ASCII characters always (lines hold no
// CR LF), elsewhere as the platform's cluster rules say.
bool IsStop(std::u16string_view line, std::int64_t column) {
  const auto at = static_cast<std::size_t>(column);
  if (at == 0 || at >= line.size()) return true;
  if (line[at - 1] < 0x80 && line[at] < 0x80) return true;
  return CaretStopAtOrBefore(line, column) == column;
}

bool HoldsLineBreak(std::u16string_view text) {
  return text.find_first_of(u"\r\n\u2029") != std::u16string_view::npos;
}

}  // namespace

char32_t SimpleCaseFold(char32_t c) {
  if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 32 : c;
  // The last run starting at or before c.
  const auto after = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), c,
                                      [](char32_t v, const FoldRun& run) { return v < run.first; });
  if (after == std::begin(kFoldRuns)) return c;
  const FoldRun& run = *std::prev(after);
  // In a run with first 0x100, stride 2, count 24 and delta 1, 0x104 has offset 4 and becomes
  // 0x105; 0x105 has offset 5, no multiple of 2, and stays.
  const char32_t offset = c - run.first;
  if (offset % static_cast<char32_t>(run.stride) != 0 ||
      offset / static_cast<char32_t>(run.stride) >= static_cast<char32_t>(run.count))
    return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

void TextFinder::Start(const LineDocument& document, FindRequest request) {
  request_ = std::move(request);
  needle_ = request_.needle;
  if (!request_.matchCase) FoldInto(request_.needle, needle_);
  // Starting past the selected match lets a repeated search go on to the next one.
  const TextPosition from = request_.backward ? document.SelectionStart() : document.SelectionEnd();
  startLine_ = std::clamp<std::int64_t>(from.line, 0, document.LineCount() - 1);
  startColumn_ = from.column;
  line_ = startLine_;
  wrapped_ = false;
  // Lines hold no line breaks: such a needle is not found without reading a line.
  running_ = !needle_.empty() && !HoldsLineBreak(needle_);
}

// Returns the column of the nearest match in the search direction, or -1. Going forward, bound is
// the lowest column a match may start at; going backward, the highest it may end at. Matches are
// looked up in the folded text, but caret stops are checked in the line itself.
std::int64_t TextFinder::SearchLine(std::u16string_view line, std::int64_t bound) {
  if (line.size() < needle_.size()) return -1;
  std::u16string_view text = line;
  if (!request_.matchCase) {
    FoldInto(line, folded_);
    text = folded_;
  }
  const auto length = static_cast<std::int64_t>(needle_.size());
  const auto last = static_cast<std::int64_t>(line.size()) - length;  // the last possible start
  auto valid = [&](std::int64_t at) { return IsStop(line, at) && IsStop(line, at + length); };
  if (!request_.backward) {
    // A rejected match moves the search on by one unit, so a match overlapping it is still tried.
    for (std::size_t at =
             text.find(needle_, static_cast<std::size_t>(std::max<std::int64_t>(bound, 0)));
         at != std::u16string_view::npos; at = text.find(needle_, at + 1))
      if (valid(static_cast<std::int64_t>(at))) return static_cast<std::int64_t>(at);
    return -1;
  }
  // With a needle of 3 units and a bound of 10, the last start allowed is 7. A bound smaller than
  // the needle gives a negative start, and the loop is skipped.
  std::int64_t from = std::min(bound - length, last);
  while (from >= 0) {
    const std::size_t at = text.rfind(needle_, static_cast<std::size_t>(from));
    if (at == std::u16string_view::npos) return -1;
    if (valid(static_cast<std::int64_t>(at))) return static_cast<std::int64_t>(at);
    from = static_cast<std::int64_t>(at) - 1;
  }
  return -1;
}

FindResult TextFinder::Continue(const LineDocument& document, std::size_t units,
                                std::chrono::steady_clock::time_point deadline) {
  FindResult result;
  if (!running_) return result;
  result.state = FindState::Searching;
  const std::int64_t lastLine = document.LineCount() - 1;
  // A change since the last slice (typing, a scan's lines): go on where we were.
  line_ = std::min(line_, lastLine);
  // Both lines are held to the same limit, so they keep their order and the search still meets
  // startLine_ after the wrap, which is what ends it.
  startLine_ = std::min(startLine_, lastLine);
  const bool forward = !request_.backward;
  std::size_t read = 0;
  std::size_t sinceClock = 0;
  while (true) {
    const std::u16string_view text = document.Line(line_);
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t bound = forward ? 0 : length;
    if (!wrapped_ && line_ == startLine_) bound = std::min(startColumn_, length);
    const std::int64_t at = SearchLine(text, bound);
    if (at >= 0) {
      running_ = false;
      result.state = FindState::Found;
      result.start = {line_, at};
      result.end = {line_, at + static_cast<std::int64_t>(needle_.size())};
      result.wrapped = wrapped_;
      return result;
    }
    // On to the next line, wrapping once; the start line is read again after the wrap, whole.
    if (wrapped_ && line_ == startLine_) {
      running_ = false;
      result.state = FindState::NotFound;
      return result;
    }
    if (forward ? line_ == lastLine : line_ == 0) {
      wrapped_ = true;
      line_ = forward ? 0 : lastLine;
    } else {
      line_ += forward ? 1 : -1;
    }
    // line_ has already moved on, so the next slice starts with an unread line.
    const std::size_t cost = text.size() + kLineCost;
    read += cost;
    sinceClock += cost;
    if (read >= units) return result;
    if (sinceClock >= (std::size_t{1} << 16)) {
      sinceClock = 0;
      if (std::chrono::steady_clock::now() >= deadline) return result;
    }
  }
}

void TextFinder::Select(LineDocument& document, const FindResult& match) {
  if (match.state != FindState::Found) return;
  document.SetCaret(match.start);
  // Selecting keeps the anchor that the call before set at the start of the match.
  document.SetCaret(match.end, true);
}

std::u16string FindNote(const FindRequest& request, const FindResult& result) {
  if (result.state == FindState::NotFound && !request.needle.empty())
    return u"Cannot find \"" + request.needle + u"\"";
  if (result.state != FindState::Found || !result.wrapped) return {};
  return request.backward ? u"Passed the start, continued from the bottom"
                          : u"Passed the end, continued from the top";
}

FindResult FindInDocument(const LineDocument& document, const FindRequest& request) {
  TextFinder finder;
  finder.Start(document, request);
  FindResult result = finder.Continue(document, static_cast<std::size_t>(-1));
  while (result.state == FindState::Searching)
    result = finder.Continue(document, static_cast<std::size_t>(-1));
  return result;
}

}  // namespace quillon
