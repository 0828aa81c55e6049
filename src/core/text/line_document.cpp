/*
 * Holds a text as an index of line references into chunks of UTF-16 units, with a caret, a
 * selection and an undo history on top. Stored text is not changed in place: an edit writes the
 * new lines at the tail of a chunk, swaps their references in the index, and compacts once enough
 * old text has piled up. Blocks of lines and reorderings can be prepared apart from the document
 * and then taken over, while snapshots share its chunks and index. Changes end in Changed, which
 * raises the revision that cached offsets and a finished reordering are checked against.
 */
#include "text/line_document.h"

#include "text/text_breaks.h"
#include "text/viewport.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace quillon {

namespace document_detail {

struct Chunk {
  // The units start out uninitialized; only those that a line reference covers have been written.
  explicit Chunk(std::size_t units) : data(new char16_t[units]), capacity(units) {}
  std::unique_ptr<char16_t[]> data;  // written once per unit, never moved
  std::size_t capacity;
};

}  // namespace document_detail

using document_detail::Chunk;
using document_detail::Chunks;
using document_detail::LineRef;

namespace {

constexpr std::size_t kFirstChunkUnits = 1024;
constexpr std::size_t kMaxChunkUnits = std::size_t{1} << 18;  // 512 KiB of text

std::u16string_view View(const Chunks& chunks, const LineRef& ref) {
  // An empty line does not look at its chunk, so its reference stays valid when there are no
  // chunks or its slot has been emptied.
  if (ref.length == 0) return {};
  return {chunks[ref.chunk]->data.get() + ref.offset, ref.length};
}

// Appends text to a chain of chunks that grow up to kMaxChunkUnits; a longer text gets a chunk
// of its own size.
LineRef Append(Chunks& chunks, std::int64_t& tail, std::size_t& tailUsed, std::u16string_view text,
               LineTag tag) {
  LineRef ref{0, 0, static_cast<std::uint32_t>(text.size()), tag};
  if (text.empty()) return ref;
  if (tail < 0 || tailUsed + text.size() > chunks[static_cast<std::size_t>(tail)]->capacity) {
    const std::size_t previous = tail < 0 ? 0 : chunks[static_cast<std::size_t>(tail)]->capacity;
    // The first chunk has 1024 units, the next 2048. A text of 3000 units arriving first gets a
    // chunk of 3000, and the one after it has 6000. What is left free in the old chunk stays
    // unused.
    const std::size_t units =
        std::max(text.size(), std::clamp(previous * 2, kFirstChunkUnits, kMaxChunkUnits));
    chunks.push_back(std::make_shared<const Chunk>(units));
    tail = static_cast<std::int64_t>(chunks.size() - 1);
    tailUsed = 0;
  }
  const Chunk& chunk = *chunks[static_cast<std::size_t>(tail)];
  // Writes only behind the units already handed out, so a snapshot or block that shares this chunk
  // sees its own lines unchanged.
  std::memcpy(chunk.data.get() + tailUsed, text.data(), text.size() * sizeof(char16_t));
  ref.chunk = static_cast<std::uint32_t>(tail);
  ref.offset = static_cast<std::uint32_t>(tailUsed);
  tailUsed += text.size();
  return ref;
}

// Splits typed or pasted text at its line breaks: CR LF, CR, LF and U+2029.
std::vector<std::u16string_view> SplitAtBreaks(std::u16string_view text) {
  // There is one piece more than there are breaks, so the result is not empty even for empty text:
  // "a\r\nb\n" gives "a", "b" and "". The pieces are views into text and last no longer than it
  // does.
  std::vector<std::u16string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n' && c != 0x2029) continue;
    pieces.push_back(text.substr(start, i - start));
    // CR LF counts as one break; without this step it would leave an empty line between the two.
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

// --- LineBlock ------------------------------------------------------------------------------

LineBlock::LineBlock() = default;
LineBlock::~LineBlock() = default;
LineBlock::LineBlock(LineBlock&&) noexcept = default;
LineBlock& LineBlock::operator=(LineBlock&&) noexcept = default;

// The copy shares the chunks but treats the last one as full, so its next line opens a chunk of
// its own. Otherwise copy and original would both write to the same free units.
LineBlock::LineBlock(const LineBlock& other)
    : chunks_(other.chunks_),
      lines_(other.lines_),
      tailUsed_(other.chunks_.empty() ? 0 : other.chunks_.back()->capacity),
      units_(other.units_),
      longest_(other.longest_) {}

LineBlock& LineBlock::operator=(const LineBlock& other) {
  // Goes through the copy constructor, so an assigned block gets the same full tail.
  if (this != &other) *this = LineBlock(other);
  return *this;
}

void LineBlock::Add(std::u16string_view line, LineTag tag) {
  std::int64_t tail = chunks_.empty() ? -1 : static_cast<std::int64_t>(chunks_.size() - 1);
  // A tie keeps the earlier line. In an empty block longest_ needs no change, as the new line has
  // index 0.
  if (!lines_.empty() && line.size() > lines_[longest_].length) longest_ = lines_.size();
  units_ += line.size();
  lines_.push_back(Append(chunks_, tail, tailUsed_, line, tag));
}

std::u16string_view LineBlock::Line(std::size_t i) const { return View(chunks_, lines_[i]); }

// Builds a block from the lines with the given indices, in that order, without copying text. The
// indices must be in range; an index given twice gives the line twice.
LineBlock LineBlock::Select(const std::vector<std::uint32_t>& lines) const {
  LineBlock selected;
  selected.chunks_ = chunks_;
  // Lines added to the selection later go to chunks of its own.
  selected.tailUsed_ = chunks_.empty() ? 0 : chunks_.back()->capacity;
  // One more: a document that takes the block whole ends it with an empty line.
  selected.lines_.reserve(lines.size() + 1);
  for (const std::uint32_t k : lines) {
    LineRef ref = lines_[k];
    ref.tag = static_cast<LineTag>(selected.lines_.size());
    if (!selected.lines_.empty() && ref.length > selected.lines_[selected.longest_].length)
      selected.longest_ = selected.lines_.size();
    selected.units_ += ref.length;
    selected.lines_.push_back(ref);
  }
  return selected;
}

// --- Snapshot and Reordered -----------------------------------------------------------------

std::u16string_view LineDocument::Snapshot::Line(std::size_t i) const {
  return View(chunks_, (*lines_)[i]);
}

// Gathers the lines of a snapshot in the given order; a line whose index is not in order is
// dropped. It also notes the longest line, the live size and the chunks in use, which Adopt then
// takes over instead of working them out.
LineDocument::Reordered::Reordered(const Snapshot& from, const std::vector<std::size_t>& order)
    : revision_(from.revision_) {
  // Made on the worker with room for the lines that follow (the summary, the next mask), so
  // the UI thread neither copies nor walks the index when it takes it.
  lines_.reserve(order.size() + order.size() / 4 + 16);
  usedChunks_.assign(from.chunks_.size(), 0);
  std::uint32_t best = 0;
  for (const std::size_t i : order) {
    const LineRef& ref = (*from.lines_)[i];
    if (ref.length > best) {
      best = ref.length;
      longest_ = static_cast<std::int64_t>(lines_.size());
    }
    liveUnits_ += ref.length;
    if (ref.length != 0) usedChunks_[ref.chunk] = 1;
    lines_.push_back(ref);
  }
}

// --- LineDocument ---------------------------------------------------------------------------

LineDocument::LineDocument()
    : refs_(std::make_shared<std::vector<LineRef>>(1, LineRef{0, 0, 0, kNoRecord})) {}
LineDocument::~LineDocument() = default;

// The empty line after a final break is not counted: "a", "b", "" counts 2, "a" alone counts 1,
// and an empty document 0.
std::int64_t LineDocument::Count() const {
  return LineCount() - (Refs().back().length == 0 ? 1 : 0);
}

std::u16string_view LineDocument::Line(std::int64_t i) const {
  return View(chunks_, Refs()[static_cast<std::size_t>(i)]);
}

LineTag LineDocument::Tag(std::int64_t i) const { return Refs()[static_cast<std::size_t>(i)].tag; }

std::vector<std::u16string> LineDocument::Lines() const {
  std::vector<std::u16string> lines;
  const std::int64_t n = Count();
  lines.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) lines.emplace_back(Line(i));
  return lines;
}

// Counts the text as stored but not as live: callers adjust liveUnits_ when the line enters the
// index. Compact works from the difference between the two.
LineRef LineDocument::Store(std::u16string_view text, LineTag tag) {
  storedUnits_ += text.size();
  return Append(chunks_, ownTail_, tailUsed_, text, tag);
}

// The revision goes up even inside a bracket, so caches and Adopt notice the change at once; only
// the observer waits for the outermost EndUpdate.
void LineDocument::Changed() {
  ++revision_;
  if (updateDepth_ > 0) {
    changedInBracket_ = true;
    return;
  }
  if (observer_) observer_();
}

void LineDocument::BeginUpdate() { ++updateDepth_; }

void LineDocument::EndUpdate() {
  if (updateDepth_ == 0) return;
  if (--updateDepth_ == 0 && changedInBracket_) {
    // Cleared before the call, so changes that the observer makes in a bracket of its own are
    // noted afresh.
    changedInBracket_ = false;
    if (observer_) observer_();
  }
}

// Leaves one empty line, the least the index may hold, since End, Count and Clamp rely on a last
// line. It does not raise the revision: callers finish with Changed.
void LineDocument::Reset() {
  chunks_.clear();
  // A new index instead of a cleared one: a snapshot may still share the old one.
  refs_ = std::make_shared<std::vector<LineRef>>(1, LineRef{0, 0, 0, kNoRecord});
  ownTail_ = -1;
  tailUsed_ = 0;
  liveUnits_ = storedUnits_ = 0;
  longest_ = 0;
  longestKnown_ = true;
  caret_ = anchor_ = {};
  wantedX_.reset();
  ++generation_;
  ForgetEdits();
}

void LineDocument::Clear() {
  Reset();
  Changed();
}

void LineDocument::SetLines(const std::vector<std::u16string>& lines) {
  Reset();
  std::vector<LineRef>& refs = MutableRefs();
  // Drops the empty line that Reset put in; the one added after the loop takes its place, so an
  // empty list still leaves one line.
  refs.clear();
  for (const auto& line : lines) {
    refs.push_back(Store(line, kNoRecord));
    liveUnits_ += line.size();
  }
  refs.push_back(LineRef{0, 0, 0, kNoRecord});
  longestKnown_ = false;
  Changed();
}

void LineDocument::AddLines(const std::vector<std::u16string>& lines) {
  LineBlock block;
  for (const auto& line : lines) block.Add(line, kNoRecord);
  AddBlock(std::move(block));
}

// Appends the lines of a block by taking over its chunks, so no text is copied. The block is left
// empty, tags are shifted by tagBase, and the document ends with an empty line afterwards.
void LineDocument::AddBlock(LineBlock&& block, LineTag tagBase) {
  if (block.Empty()) return;
  liveUnits_ += block.units_;
  storedUnits_ += block.units_;
  // tagBase has to be 0 here because the references are taken as they are, without a pass that
  // could shift their tags.
  if (chunks_.empty() && LineCount() == 1 && Refs().back().length == 0 && tagBase == 0) {
    // The first lines of an empty box (a scan's first mask): the block's index, made on the
    // worker, becomes the box's as it is; the UI thread touches none of it.
    chunks_ = std::move(block.chunks_);
    refs_ = std::make_shared<std::vector<LineRef>>(std::move(block.lines_));
    refs_->push_back(LineRef{0, 0, 0, kNoRecord});
    longest_ = static_cast<std::int64_t>(block.longest_);
    longestKnown_ = true;
    block = LineBlock();
    AfterAdd();
    return;
  }
  // Chunk numbers in the block count from 0. With 2 chunks already in the document, the block's
  // chunk 0 becomes chunk 2.
  const auto base = static_cast<std::uint32_t>(chunks_.size());
  for (auto& chunk : block.chunks_) chunks_.push_back(std::move(chunk));
  std::vector<LineRef>& refs = MutableRefs();
  // Measured before the empty last line goes: it may be the only line, and the longest.
  std::size_t longest = longestKnown_ ? Line(longest_).size() : 0;
  // Text typed without a final break keeps its own line; otherwise the empty last line
  // becomes the first added one.
  if (refs.back().length == 0) refs.pop_back();
  refs.reserve(refs.size() + block.lines_.size() + 1);
  for (LineRef ref : block.lines_) {
    ref.chunk += base;
    // With a tagBase of 100, tag 3 becomes 103. kNoRecord is a marker and not a number, so it is
    // left alone.
    ref.tag = ref.tag == kNoRecord ? kNoRecord : tagBase + ref.tag;
    if (longestKnown_ && ref.length > longest) {
      longest = ref.length;
      longest_ = static_cast<std::int64_t>(refs.size());
    }
    refs.push_back(ref);
  }
  refs.push_back(LineRef{0, 0, 0, kNoRecord});
  block = LineBlock();
  AfterAdd();
}

void LineDocument::AfterAdd() {
  // Added lines are not logged as an edit, so the history is given up along with them.
  ForgetEdits();
  caret_ = Clamp(caret_);
  anchor_ = Clamp(anchor_);
  if (caretFollowsAdds_) caret_ = anchor_ = End();
  Changed();
}

LineDocument::Snapshot LineDocument::TakeSnapshot() const {
  Snapshot snapshot;
  // Copies the pointers, not the text. The snapshot keeps its chunks alive even if the document
  // empties its own slots or compacts.
  snapshot.chunks_ = chunks_;
  snapshot.lines_ = refs_;  // shared: the document copies its index before it changes it
  snapshot.revision_ = revision_;
  return snapshot;
}

// Takes over a finished reordering, unless the document has changed since the snapshot was taken:
// then it returns false and leaves everything as it was. The caret keeps its line number, not the
// text it stood in.
bool LineDocument::Adopt(Reordered&& reordered) {
  if (reordered.revision_ != revision_) return false;
  // Everything that costs a pass over the lines was done on the worker.
  refs_ = std::make_shared<std::vector<LineRef>>(std::move(reordered.lines_));
  refs_->push_back(LineRef{0, 0, 0, kNoRecord});  // the text ends with a line break
  liveUnits_ = storedUnits_ = reordered.liveUnits_;
  longest_ = reordered.longest_;
  longestKnown_ = true;
  // Lines the sort dropped leave whole chunks unused (the duplicates of a later mask): those
  // go at once. Ids stay stable, so the slots remain.
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    const bool used = i < reordered.usedChunks_.size() && reordered.usedChunks_[i];
    // The document's own tail is kept even when no line uses it, because the next Append reads its
    // capacity.
    if (!used && static_cast<std::int64_t>(i) != ownTail_) chunks_[i].reset();
  }
  reordered = Reordered();
  ForgetEdits();
  caret_ = Clamp(caret_);
  anchor_ = Clamp(anchor_);
  Changed();
  return true;
}

// Changes to existing entries go through here. A reference or iterator taken from the index
// earlier may point to the shared copy afterwards, so take it from the result.
std::vector<LineRef>& LineDocument::MutableRefs() {
  // A snapshot being sorted shares the index: it is copied rather than changed under it.
  if (refs_.use_count() > 1) refs_ = std::make_shared<std::vector<LineRef>>(*refs_);
  return *refs_;
}

void LineDocument::Compact() {
  // Edits write lines anew; once the old text outweighs the live text it is copied away.
  if (storedUnits_ - liveUnits_ <= std::max<std::size_t>(liveUnits_, std::size_t{1} << 20)) return;
  Chunks fresh;
  std::int64_t tail = -1;
  std::size_t used = 0;
  // Only text that the index reaches is carried over, so an edit must have its new lines in the
  // index before it compacts. The old chunks are still read here and are replaced after the loop.
  for (LineRef& ref : MutableRefs()) ref = Append(fresh, tail, used, View(chunks_, ref), ref.tag);
  chunks_ = std::move(fresh);
  ownTail_ = tail;
  tailUsed_ = used;
  storedUnits_ = liveUnits_;
}

// Answers from the cached index while that is known, and otherwise looks through the lines once.
// Among lines of equal length the first counts, and if all are empty the answer is 0.
std::int64_t LineDocument::LongestLine() const {
  if (!longestKnown_) {
    std::uint32_t best = 0;
    longest_ = 0;
    for (std::size_t i = 0; i < Refs().size(); ++i) {
      if (Refs()[i].length > best) {
        best = Refs()[i].length;
        longest_ = static_cast<std::int64_t>(i);
      }
    }
    longestKnown_ = true;
  }
  return longest_;
}

std::size_t LineDocument::MemoryUse() const {
  std::size_t bytes = Refs().capacity() * sizeof(LineRef) + chunks_.capacity() * sizeof(chunks_[0]);
  // Emptied slots add nothing here. Chunks shared with a snapshot count in full.
  for (const auto& chunk : chunks_)
    if (chunk) bytes += chunk->capacity * sizeof(char16_t) + sizeof(Chunk);
  return bytes;
}

// --- Offsets --------------------------------------------------------------------------------

const std::vector<std::int64_t>& LineDocument::LineStarts() const {
  // Filled again when the revision or the number of lines differs from what the table was made
  // for.
  if (lineStartsRevision_ != revision_ || lineStarts_.size() != Refs().size() + 1) {
    lineStarts_.resize(Refs().size() + 1);
    std::int64_t at = 0;
    for (std::size_t i = 0; i < Refs().size(); ++i) {
      lineStarts_[i] = at;
      // A break counts as one unit: lines of 2, 0 and 3 units start at 0, 3 and 4, and the entry
      // past the end is 8.
      at += Refs()[i].length + 1;
    }
    lineStarts_.back() = at;  // past the last line, as if it ended with a break
    lineStartsRevision_ = revision_;
  }
  return lineStarts_;
}

std::int64_t LineDocument::TextLength(LineBreak lineBreak) const {
  const std::int64_t breaks = LineCount() - 1;
  // Takes off the break counted after the last line. Lines of 2, 0 and 3 units give 8 - 1 = 7 with
  // LF, and 7 + 2 = 9 with CR LF.
  return LineStarts().back() - 1 + (lineBreak == LineBreak::CrLf ? breaks : 0);
}

std::int64_t LineDocument::OffsetOf(TextPosition position, LineBreak lineBreak) const {
  const TextPosition p = ClampToCodePoint(position);
  return LineStarts()[static_cast<std::size_t>(p.line)] + p.column +
         (lineBreak == LineBreak::CrLf ? p.line : 0);
}

TextPosition LineDocument::PositionOfOffset(std::int64_t offset, LineBreak lineBreak) const {
  const std::vector<std::int64_t>& starts = LineStarts();
  const std::int64_t extra = lineBreak == LineBreak::CrLf ? 1 : 0;
  // The last line whose start is at or before offset.
  std::int64_t low = 0;
  std::int64_t high = LineCount() - 1;
  while (low < high) {
    // Rounded up, so that low = mid makes progress when only two lines are left; rounded down, the
    // loop would not end.
    const std::int64_t mid = (low + high + 1) / 2;
    if (starts[static_cast<std::size_t>(mid)] + mid * extra <= offset)
      low = mid;
    else
      high = mid - 1;
  }
  const std::int64_t column = offset - (starts[static_cast<std::size_t>(low)] + low * extra);
  // An offset between CR and LF lands past the end of its line and is brought back to it: with a
  // first line of 2 units, offset 3 gives column 3, then 2. A negative offset gives the start of
  // the text.
  return ClampToCodePoint({low, column});
}

// --- Editing --------------------------------------------------------------------------------

TextPosition LineDocument::End() const {
  const auto last = static_cast<std::int64_t>(Refs().size() - 1);
  return {last, static_cast<std::int64_t>(Refs().back().length)};
}

TextPosition LineDocument::Clamp(TextPosition p) const {
  p.line = std::clamp<std::int64_t>(p.line, 0, LineCount() - 1);
  const std::u16string_view line = Line(p.line);
  // Never inside a character: neither between the halves of a surrogate pair nor between a
  // letter and its marks.
  p.column = CaretStopAtOrBefore(line, p.column);
  return p;
}

// Weaker than Clamp: it keeps surrogate pairs whole but allows a place between a letter and its
// mark, which offsets and deleted ranges may need.
TextPosition LineDocument::ClampToCodePoint(TextPosition p) const {
  p.line = std::clamp<std::int64_t>(p.line, 0, LineCount() - 1);
  const std::u16string_view line = Line(p.line);
  p.column = std::clamp<std::int64_t>(p.column, 0, static_cast<std::int64_t>(line.size()));
  if (p.column > 0 && p.column < static_cast<std::int64_t>(line.size()) &&
      IsLowSurrogate(line[static_cast<std::size_t>(p.column)]) &&
      IsHighSurrogate(line[static_cast<std::size_t>(p.column - 1)]))
    --p.column;
  return p;
}

TextPosition LineDocument::AfterCharacter(TextPosition p) const {
  // Text that ends before a mark already there (an "e" typed before a lone accent) joins it:
  // the caret goes after the character they make together.
  p = ClampToCodePoint(p);
  const std::u16string_view line = Line(p.line);
  if (CaretStopAtOrBefore(line, p.column) != p.column) p.column = NextCaretStop(line, p.column);
  return p;
}

void LineDocument::SetCaret(TextPosition position, bool select) {
  // Moving the caret ends the run of typing, so the next character starts an undo step of its own.
  joinTyping_ = false;
  caret_ = Clamp(position);
  if (!select) anchor_ = caret_;
  wantedX_.reset();
}

// Works out the new place from the caret, then brings it to a caret stop. With select the anchor
// stays and the selection grows or shrinks. Up and Down leave early through MoveCaretLines,
// because the end of this method forgets the wanted x position that they keep.
void LineDocument::MoveCaret(CaretMove move, bool select, const TextMeasure* measure) {
  TextPosition p = caret_;
  const auto length = [this](std::int64_t line) {
    return static_cast<std::int64_t>(Line(line).size());
  };
  const auto charAt = [this](TextPosition at) {
    return Line(at.line)[static_cast<std::size_t>(at.column)];
  };
  joinTyping_ = false;
  // Without Shift, Left and Right first collapse a selection to its edge.
  if (!select && HasSelection() && (move == CaretMove::Left || move == CaretMove::Right)) {
    SetCaret(move == CaretMove::Left ? SelectionStart() : SelectionEnd());
    return;
  }
  switch (move) {
    case CaretMove::Left:
      if (p.column > 0) {
        p.column = PreviousCaretStop(Line(p.line), p.column);
      } else if (p.line > 0) {
        --p.line;
        p.column = length(p.line);
      }
      break;
    case CaretMove::Right:
      if (p.column < length(p.line)) {
        p.column = NextCaretStop(Line(p.line), p.column);
      } else if (p.line + 1 < LineCount()) {
        ++p.line;
        p.column = 0;
      }
      break;
    case CaretMove::WordLeft:
      if (p.column == 0) {
        if (p.line > 0) p = {p.line - 1, length(p.line - 1)};
        break;
      }
      // First over what is not a word, then over the word: in "foo, bar" the caret goes from 8 to
      // 5, and from 5 to 0.
      while (p.column > 0 && !IsWordCharacter(Line(p.line)[static_cast<std::size_t>(p.column - 1)]))
        --p.column;
      while (p.column > 0 && IsWordCharacter(Line(p.line)[static_cast<std::size_t>(p.column - 1)]))
        --p.column;
      break;
    case CaretMove::WordRight:
      // At the end of a line the move only crosses the break. Elsewhere it passes the rest of the
      // word and what follows: in "foo, bar" from 0 to 5.
      if (p.column == length(p.line)) {
        if (p.line + 1 < LineCount()) p = {p.line + 1, 0};
        break;
      }
      while (p.column < length(p.line) && IsWordCharacter(charAt(p))) ++p.column;
      while (p.column < length(p.line) && !IsWordCharacter(charAt(p))) ++p.column;
      break;
    case CaretMove::Up:
    case CaretMove::Down: {
      MoveCaretLines(move == CaretMove::Up ? -1 : 1, select, measure);
      return;
    }
    case CaretMove::LineStart:
      p.column = 0;
      break;
    case CaretMove::LineEnd:
      p.column = length(p.line);
      break;
    case CaretMove::DocumentStart:
      p = {};
      break;
    case CaretMove::DocumentEnd:
      p = End();
      break;
  }
  caret_ = Clamp(p);
  if (!select) anchor_ = caret_;
  wantedX_.reset();
}

// Moves by whole lines and remembers where the caret wanted to be, so that a short line on the way
// does not shift it for good: a wanted column of 10 is tried again on the line after one of 4
// units. Without measure the wanted place is a column, with it an x position.
void LineDocument::MoveCaretLines(std::int64_t lines, bool select, const TextMeasure* measure) {
  joinTyping_ = false;
  const std::int64_t wanted =
      wantedX_ ? *wantedX_ : (measure ? measure->X(caret_.line, caret_.column) : caret_.column);
  TextPosition p = caret_;
  p.line = std::clamp<std::int64_t>(p.line + lines, 0, LineCount() - 1);
  if (p.line == caret_.line && lines != 0) {
    // Past the first or last line: to its start or end, as a text box does.
    p.column = lines < 0 ? 0 : static_cast<std::int64_t>(Line(p.line).size());
  } else if (measure) {
    p.column = measure->Column(
        p.line, static_cast<int>(std::clamp<std::int64_t>(wanted, INT_MIN, INT_MAX)));
  } else {
    p.column = wanted;
  }
  caret_ = Clamp(p);
  if (!select) anchor_ = caret_;
  // Set again after the move even when the caret went to a line's start or end, so moving back
  // returns to the old place.
  wantedX_ = wanted;
}

void LineDocument::SelectAll() {
  joinTyping_ = false;
  anchor_ = {};
  caret_ = End();
  wantedX_.reset();
}

void LineDocument::SelectWordAt(TextPosition position) {
  // Grows to both sides of the position, so right behind a word it is that word which gets
  // selected. On an empty line nothing is selected.
  const TextPosition at = Clamp(position);
  const std::u16string_view line = Line(at.line);
  auto begin = static_cast<std::size_t>(at.column);
  auto end = begin;
  while (begin > 0 && IsWordCharacter(line[begin - 1])) --begin;
  while (end < line.size() && IsWordCharacter(line[end])) ++end;
  if (begin == end && end < line.size())  // not a word: the character itself
    end = static_cast<std::size_t>(NextCaretStop(line, static_cast<std::int64_t>(end)));
  SetCaret({at.line, static_cast<std::int64_t>(begin)});
  SetCaret({at.line, static_cast<std::int64_t>(end)}, true);
}

// Needs from at or before to. From column 1 of "abc" to column 1 of "de" below it, this is 5 - 1 -
// (2 - 1) + 1 = 4 units with LF: "bc", the break and "d".
std::size_t LineDocument::RangeSize(TextPosition from, TextPosition to, LineBreak lineBreak) const {
  const std::size_t breakSize = lineBreak == LineBreak::CrLf ? 2 : 1;
  std::size_t size = 0;
  for (std::int64_t i = from.line; i <= to.line; ++i) size += Line(i).size();
  return size - static_cast<std::size_t>(from.column) -
         (Line(to.line).size() - static_cast<std::size_t>(to.column)) +
         static_cast<std::size_t>(to.line - from.line) * breakSize;
}

std::size_t LineDocument::SelectedTextSize(LineBreak lineBreak) const {
  return RangeSize(SelectionStart(), SelectionEnd(), lineBreak);
}

// Writes exactly RangeSize units for the same ends and break, without a terminating zero; out must
// have room for them.
void LineDocument::WriteRange(TextPosition from, TextPosition to, LineBreak lineBreak,
                              char16_t* out) const {
  for (std::int64_t i = from.line; i <= to.line; ++i) {
    const std::u16string_view line = Line(i);
    const auto begin = i == from.line ? static_cast<std::size_t>(from.column) : 0;
    const auto end = i == to.line ? static_cast<std::size_t>(to.column) : line.size();
    if (end > begin) out = std::copy(line.data() + begin, line.data() + end, out);
    if (i == to.line) break;
    if (lineBreak == LineBreak::CrLf) *out++ = u'\r';
    *out++ = u'\n';
  }
}

namespace {

// Where text (LF between lines) ends when it is inserted at at.
TextPosition EndOf(TextPosition at, std::u16string_view text) {
  const std::size_t lastBreak = text.rfind(u'\n');
  if (lastBreak == std::u16string_view::npos)
    return {at.line, at.column + static_cast<std::int64_t>(text.size())};
  return {at.line + static_cast<std::int64_t>(std::count(text.begin(), text.end(), u'\n')),
          static_cast<std::int64_t>(text.size() - lastBreak - 1)};
}

// Typed or pasted text as the document keeps it: its line breaks become LF.
std::u16string WithLineFeeds(std::u16string_view text) {
  // Undo and redo find the end of a logged text with EndOf, so the log needs this form.
  const std::vector<std::u16string_view> pieces = SplitAtBreaks(text);
  std::u16string joined;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k != 0) joined += u'\n';
    joined.append(pieces[k]);
  }
  return joined;
}

}  // namespace

void LineDocument::WriteSelectedText(LineBreak lineBreak, char16_t* out) const {
  WriteRange(SelectionStart(), SelectionEnd(), lineBreak, out);
}

std::u16string LineDocument::TextBetween(TextPosition from, TextPosition to) const {
  // LF between lines, the same form that inserted text has in the log.
  std::u16string text(RangeSize(from, to, LineBreak::Lf), u'\0');
  WriteRange(from, to, LineBreak::Lf, text.data());
  return text;
}

std::u16string LineDocument::SelectedText(LineBreak lineBreak) const {
  std::u16string text(SelectedTextSize(lineBreak), u'\0');
  WriteSelectedText(lineBreak, text.data());
  return text;
}

std::u16string LineDocument::Text(LineBreak lineBreak) const {
  const std::u16string_view brk = lineBreak == LineBreak::CrLf ? u"\r\n" : u"\n";
  std::size_t size = 0;
  // Counts one break more than is written, since none goes after the last line. The text ends with
  // a break just when the last line is empty.
  for (const LineRef& ref : Refs()) size += ref.length + brk.size();
  std::u16string text;
  text.reserve(size);
  for (std::size_t i = 0; i < Refs().size(); ++i) {
    if (i != 0) text.append(brk);
    text.append(View(chunks_, Refs()[i]));
  }
  return text;
}

// Swaps count lines from first for the given ones, which must already be stored, and keeps
// liveUnits_ and the longest line in step. The range must lie within the index.
void LineDocument::ReplaceLines(std::int64_t first, std::int64_t count, std::vector<LineRef> with) {
  std::vector<LineRef>& refs = MutableRefs();
  const auto begin = refs.begin() + first;
  for (auto it = begin; it != begin + count; ++it) liveUnits_ -= it->length;
  for (const LineRef& ref : with) liveUnits_ += ref.length;
  // Reuse the slots that exist, then insert or erase the difference.
  const std::int64_t common = std::min<std::int64_t>(count, static_cast<std::int64_t>(with.size()));
  std::copy(with.begin(), with.begin() + common, begin);
  if (static_cast<std::int64_t>(with.size()) > count)
    refs.insert(begin + common, with.begin() + common, with.end());
  else
    refs.erase(begin + common, begin + count);
  // Keep the longest line known without a pass over every line, unless it was replaced.
  if (!longestKnown_) return;
  const auto added = static_cast<std::int64_t>(with.size());
  if (longest_ >= first && longest_ < first + count) {
    longestKnown_ = false;
    return;
  }
  // The longest line lies behind the replaced ones and moves with them: one line replaced by three
  // takes it from 10 to 12.
  if (longest_ >= first + count) longest_ += added - count;
  for (std::int64_t i = first; i < first + added; ++i)
    if (refs[static_cast<std::size_t>(i)].length > refs[static_cast<std::size_t>(longest_)].length)
      longest_ = i;
}

// Inserts text without logging it, which is why undo and redo can use it too. The first piece
// joins what stands before at, the last what stands after it: "x\ny" put at column 2 of "abcd"
// gives "abx" and "ycd", with the caret behind the y.
void LineDocument::RawInsert(TextPosition at, std::u16string_view text) {
  if (text.empty()) return;
  const LineRef old = Refs()[static_cast<std::size_t>(at.line)];
  const std::u16string_view line = Line(at.line);
  const std::u16string prefix(line.substr(0, static_cast<std::size_t>(at.column)));
  const std::u16string suffix(line.substr(static_cast<std::size_t>(at.column)));
  const std::vector<std::u16string_view> pieces = SplitAtBreaks(text);
  std::vector<LineRef> with;
  with.reserve(pieces.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    std::u16string piece;
    if (k == 0) piece = prefix;
    piece.append(pieces[k]);
    if (k + 1 == pieces.size()) {
      // A line that ends up as it was (a break typed at its start) keeps its origin.
      if (piece.empty() && at.column == 0) {
        with.push_back(old);
        continue;
      }
      piece.append(suffix);
    }
    with.push_back(Store(piece, kNoRecord));
  }
  // The text before at counts only when there is a single piece: "x" at column 2 ends at column 3,
  // while a last piece on a new line starts at 0.
  const std::int64_t lastLength =
      static_cast<std::int64_t>(pieces.back().size()) + (pieces.size() == 1 ? at.column : 0);
  ReplaceLines(at.line, 1, std::move(with));
  caret_ = anchor_ = {at.line + static_cast<std::int64_t>(pieces.size()) - 1, lastLength};
  wantedX_.reset();
  // Comes after ReplaceLines, as the new lines have to be in the index to survive.
  Compact();
  Changed();
}

void LineDocument::RawDelete(TextPosition from, TextPosition to) {
  if (from == to) return;
  // Copied before ReplaceLines changes the entry.
  const LineRef last = Refs()[static_cast<std::size_t>(to.line)];
  LineRef joined;
  if (from.column == 0 && to.column == 0) {
    // No text is stored here, and the line keeps its tag.
    joined = last;  // whole lines removed: the line after them is untouched
  } else {
    std::u16string text(Line(from.line).substr(0, static_cast<std::size_t>(from.column)));
    text.append(Line(to.line).substr(static_cast<std::size_t>(to.column)));
    joined = Store(text, kNoRecord);
  }
  ReplaceLines(from.line, to.line - from.line + 1, {joined});
  caret_ = anchor_ = from;
  wantedX_.reset();
  Compact();
  Changed();
}

void LineDocument::ForgetEdits() {
  undo_.clear();
  redo_.clear();
  undoUnits_ = 0;
  joinTyping_ = false;
}

void LineDocument::Log(Edit edit) {
  // A new edit makes the undone ones unreachable: they were made for a text that no longer exists.
  // Redo therefore puts its edit back on the undo list itself, without coming here.
  redo_.clear();
  const bool typed = edit.typed;
  if (typed && joinTyping_ && !undo_.empty()) {
    Edit& last = undo_.back();
    // A word starts a new edit: a letter typed after a space or a sign.
    const bool newWord =
        IsWordCharacter(edit.inserted.front()) && !IsWordCharacter(last.inserted.back());
    // Joins only when the character goes exactly where the last typed text ends. Typing "ab c"
    // gives two steps: "ab " and "c". The joined step keeps the caret of its first character, so
    // undo returns to where that was typed.
    if (last.typed && EndOf(last.at, last.inserted) == edit.at && !newWord) {
      last.inserted += edit.inserted;
      ++undoUnits_;
      return;
    }
  }
  undoUnits_ += edit.removed.size() + edit.inserted.size();
  undo_.push_back(std::move(edit));
  // The oldest edits go first, but the newest is kept even when it alone is over the limit.
  while (undo_.size() > 1 && undoUnits_ > kUndoUnits) {
    undoUnits_ -= undo_.front().removed.size() + undo_.front().inserted.size();
    undo_.pop_front();
  }
  joinTyping_ = typed;
}

// Replaces the selection, or inserts at the caret, as one logged edit. The edit is put together
// first, while the removed text and the old caret can still be read.
void LineDocument::InsertText(std::u16string_view text) {
  if (text.empty() && !HasSelection()) return;
  Edit edit{SelectionStart(), TextBetween(SelectionStart(), SelectionEnd()), WithLineFeeds(text),
            caret_, anchor_};
  // One character typed where nothing was selected may join the word being typed.
  edit.typed = edit.removed.empty() && edit.inserted.size() <= 2 &&
               edit.inserted.find(u'\n') == std::u16string::npos &&
               NextCaretStop(edit.inserted, 0) == static_cast<std::int64_t>(edit.inserted.size());
  BeginUpdate();  // one change for the observer: the selection replaced
  RawDelete(SelectionStart(), SelectionEnd());
  RawInsert(edit.at, edit.inserted);
  caret_ = anchor_ = AfterCharacter(caret_);
  // Set while the bracket is still open, so the observer finds the finished change with the
  // current revision.
  lastChange_ = {edit.at, edit.removed, edit.inserted, revision_};
  EndUpdate();
  Log(std::move(edit));
}

// The ends may come in either order and are clamped only to whole code points, so a mark can be
// deleted without its letter. An empty range logs nothing.
void LineDocument::DeleteRange(TextPosition from, TextPosition to) {
  from = ClampToCodePoint(from);
  to = ClampToCodePoint(to);
  if (to < from) std::swap(from, to);
  if (from == to) return;
  Edit edit{from, TextBetween(from, to), {}, caret_, anchor_};
  BeginUpdate();
  RawDelete(from, to);
  caret_ = anchor_ = Clamp(caret_);  // a range may start inside a character
  lastChange_ = {edit.at, edit.removed, {}, revision_};
  EndUpdate();
  Log(std::move(edit));
}

void LineDocument::DeleteSelection() {
  if (HasSelection()) DeleteRange(SelectionStart(), SelectionEnd());
}

void LineDocument::Backspace() {
  if (HasSelection()) return DeleteSelection();
  const TextPosition end = caret_;
  if (end.column > 0)
    DeleteRange({end.line, BackspaceStop(Line(end.line), end.column)}, end);
  else if (end.line > 0)
    DeleteRange({end.line - 1, static_cast<std::int64_t>(Line(end.line - 1).size())}, end);
}

void LineDocument::DeleteForward() {
  if (HasSelection()) return DeleteSelection();
  const TextPosition start = caret_;
  // Lets the move find the end of the range: the next caret stop, or at the end of a line the
  // start of the next one, which deletes the break. At the end of the document the range is empty.
  MoveCaret(CaretMove::Right);
  DeleteRange(start, caret_);
}

void LineDocument::DeleteWordBefore() {
  // Extends the selection over the word first. At the start of the document it stays empty and
  // nothing is deleted.
  if (!HasSelection()) MoveCaret(CaretMove::WordLeft, true);
  DeleteSelection();
}

void LineDocument::DeleteWordAfter() {
  if (!HasSelection()) MoveCaret(CaretMove::WordRight, true);
  DeleteSelection();
}

void LineDocument::SelectLine(std::int64_t line) {
  SetCaret({line, 0});
  // The line break is not part of the selection.
  MoveCaret(CaretMove::LineEnd, true);
}

std::u16string LineDocument::CutSelection(LineBreak lineBreak) {
  // Read before the deletion, which leaves nothing selected.
  std::u16string text = SelectedText(lineBreak);
  DeleteSelection();
  return text;
}

// Replaces length units that begin start units from the caret: with the caret at 10, a start of -3
// and a length of 3 replace columns 7 to 10. An existing selection is replaced instead. The
// bracket makes it one change for the observer.
void LineDocument::ReplaceAroundCaret(std::int64_t start, std::int64_t length,
                                      std::u16string_view text) {
  BeginUpdate();
  if (length > 0 && !HasSelection()) {
    // Kept aside, since the first SetCaret moves caret_ and the second still counts from the old
    // place.
    const TextPosition caret = caret_;
    SetCaret({caret.line, caret.column + start});
    SetCaret({caret.line, caret.column + start + length}, true);
  }
  InsertText(text);
  EndUpdate();
}

void LineDocument::Undo() {
  if (undo_.empty()) return;
  Edit edit = std::move(undo_.back());
  undo_.pop_back();
  undoUnits_ -= edit.removed.size() + edit.inserted.size();
  BeginUpdate();
  // Works only on the text as the edit left it, which is why changes made outside the log forget
  // the history.
  RawDelete(edit.at, EndOf(edit.at, edit.inserted));
  RawInsert(edit.at, edit.removed);
  caret_ = Clamp(edit.caretBefore);
  anchor_ = Clamp(edit.anchorBefore);
  Changed();
  // Seen from the document an undo is the edit reversed: what was inserted is now removed.
  lastChange_ = {edit.at, edit.inserted, edit.removed, revision_};
  EndUpdate();
  joinTyping_ = false;
  redo_.push_back(std::move(edit));
}

void LineDocument::Redo() {
  if (redo_.empty()) return;
  Edit edit = std::move(redo_.back());
  redo_.pop_back();
  BeginUpdate();
  RawDelete(edit.at, EndOf(edit.at, edit.removed));
  RawInsert(edit.at, edit.inserted);
  // Worked out again from the edit, as RawInsert sets no caret when the inserted text is empty.
  caret_ = anchor_ = AfterCharacter(EndOf(edit.at, edit.inserted));
  Changed();
  lastChange_ = {edit.at, edit.removed, edit.inserted, revision_};
  EndUpdate();
  undoUnits_ += edit.removed.size() + edit.inserted.size();
  joinTyping_ = false;
  undo_.push_back(std::move(edit));
}

}  // namespace quillon
