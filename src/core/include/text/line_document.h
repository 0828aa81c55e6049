// The result box's content: its lines in order, the plain-text editing a user does on them
// (caret, selection, typing, deleting, copy) and the update bracket. Both windows paint a
// LineDocument and turn keys and mouse into its operations; quillon-scan and the tests use
// it without a window, so every rule of the box lives here once.
//
// Storage: the text of all lines sits in UTF-16 chunks that are written once and never moved
// (an edited line is written anew and its old text becomes garbage, dropped by compaction);
// each line is 16 bytes of index (chunk, offset, length, tag). A LineBlock is built the same
// way on a worker and adopted whole, so adding a mask's lines costs the UI thread only their
// index. A Snapshot shares the chunks: a worker may read it (sort it) while the document
// goes on changing on the UI thread.
//
// Threads: a LineDocument and a LineBlock belong to one thread at a time (the document to
// the UI thread). A Snapshot is immutable and may be read on any thread; it keeps the text
// it refers to alive by itself.
//
// The text of line i is the lines joined by line breaks; there is always at least one line.
// After AddLines the text ends with a line break, so its last line is empty; Count() does not
// count that empty last line (an empty box counts 0, three added lines count 3).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

class TextMeasure;  // text/viewport.h: a front's measure of a line, in pixels

// Where a line came from: the id of the file record it was made from, or kNoRecord.
using LineTag = std::uint32_t;
inline constexpr LineTag kNoRecord = 0xFFFFFFFFu;

namespace document_detail {
struct Chunk;
struct LineRef {
  std::uint32_t chunk;
  std::uint32_t offset;
  std::uint32_t length;
  LineTag tag;
};
using Chunks = std::vector<std::shared_ptr<const Chunk>>;
}  // namespace document_detail

// Lines built on one thread to be adopted by a document on another (one mask's file lines).
class LineBlock {
 public:
  LineBlock();
  ~LineBlock();
  LineBlock(LineBlock&&) noexcept;
  LineBlock& operator=(LineBlock&&) noexcept;
  // A copy shares the text written so far; lines either adds later go to chunks of its own.
  LineBlock(const LineBlock& other);
  LineBlock& operator=(const LineBlock& other);

  void Add(std::u16string_view line, LineTag tag);
  // Some of these lines, in the order given, sharing their text (nothing is copied); line k
  // of the result is tagged k.
  LineBlock Select(const std::vector<std::uint32_t>& lines) const;
  std::size_t Size() const { return lines_.size(); }
  bool Empty() const { return lines_.empty(); }
  std::u16string_view Line(std::size_t i) const;
  LineTag Tag(std::size_t i) const { return lines_[i].tag; }

 private:
  friend class LineDocument;
  document_detail::Chunks chunks_;
  std::vector<document_detail::LineRef> lines_;
  std::size_t tailUsed_ = 0;
  std::size_t units_ = 0;    // UTF-16 units of all lines
  std::size_t longest_ = 0;  // index of the longest line
};

// A line and column in the document; the column counts UTF-16 units.
struct TextPosition {
  std::int64_t line = 0;
  std::int64_t column = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
  friend auto operator<=>(const TextPosition&, const TextPosition&) = default;
};

enum class CaretMove {
  Left,
  Right,
  WordLeft,
  WordRight,
  Up,
  Down,
  LineStart,
  LineEnd,
  DocumentStart,
  DocumentEnd
};

// What a platform uses between lines when text leaves the box (the clipboard).
enum class LineBreak { Lf, CrLf };

class LineDocument {
 public:
  // An immutable copy of the lines at one revision; cheap to take (the text is shared).
  class Snapshot {
   public:
    std::size_t Size() const { return lines_ ? lines_->size() : 0; }
    std::u16string_view Line(std::size_t i) const;
    LineTag Tag(std::size_t i) const { return (*lines_)[i].tag; }
    std::uint64_t Revision() const { return revision_; }

   private:
    friend class LineDocument;
    document_detail::Chunks chunks_;
    std::shared_ptr<const std::vector<document_detail::LineRef>> lines_;
    std::uint64_t revision_ = 0;
  };

  // A new order of a snapshot's lines (some may be left out), made on a worker; the
  // document takes it only while nothing changed since that snapshot, and ends it with a line
  // break as AddLines does.
  class Reordered {
   public:
    Reordered() = default;
    Reordered(const Snapshot& from, const std::vector<std::size_t>& order);
    std::uint64_t Revision() const { return revision_; }

   private:
    friend class LineDocument;
    std::vector<document_detail::LineRef> lines_;
    std::vector<char> usedChunks_;  // by chunk id: whether a kept line lies in it
    std::size_t liveUnits_ = 0;
    std::int64_t longest_ = 0;
    std::uint64_t revision_ = 0;
  };

  LineDocument();
  ~LineDocument();
  LineDocument(const LineDocument&) = delete;
  LineDocument& operator=(const LineDocument&) = delete;

  // --- What the presenter needs -------------------------------------------------------
  std::int64_t Count() const;
  // Lines shown, the empty last line included: what a view scrolls over. Always >= 1.
  std::int64_t LineCount() const { return static_cast<std::int64_t>(refs_->size()); }
  std::u16string_view Line(std::int64_t i) const;
  LineTag Tag(std::int64_t i) const;
  // Every line but the empty last one, as Count() counts them.
  std::vector<std::u16string> Lines() const;

  // Appends each line followed by a line break. Text typed without a final line break keeps
  // its own line: the added lines start on a line of their own.
  void AddLines(const std::vector<std::u16string>& lines);
  void AddBlock(LineBlock&& block, LineTag tagBase = 0);  // tags become tagBase + tag
  void SetLines(const std::vector<std::u16string>& lines);
  void Clear();

  // Nestable; observers hear of the changes made inside once, when the outermost closes.
  // An EndUpdate without its BeginUpdate is ignored.
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return updateDepth_ > 0; }

  // Changes with every change of the text, typing included.
  std::uint64_t Revision() const { return revision_; }
  // Changes when the whole text is replaced (Clear, SetLines): a view then forgets what it
  // measured of the old lines (the widest, the tallest) and starts as a new box does.
  std::uint64_t Generation() const { return generation_; }

  Snapshot TakeSnapshot() const;
  // Takes the new order when the document is still at its snapshot's revision; false and
  // nothing changed otherwise.
  bool Adopt(Reordered&& reordered);

  // Called after each change (or once per outermost bracket); a view repaints from it.
  void SetObserver(std::function<void()> changed) { observer_ = std::move(changed); }

  // The longest line's index (its UTF-16 length): a view sizes its horizontal scroll from it.
  std::int64_t LongestLine() const;

  // --- Offsets ------------------------------------------------------------------------------
  // The text counted as one string, lineBreak between lines, for screen readers and the
  // Windows messages that count characters from the start. The first call after a change
  // makes an index of where each line starts (one pass over the lines' index, 8 bytes a
  // line); later calls search it.
  std::int64_t TextLength(LineBreak lineBreak) const;
  std::int64_t OffsetOf(TextPosition position, LineBreak lineBreak) const;
  // The position of an offset (clamped to the text); an offset inside a line break is the
  // end of the line before it.
  TextPosition PositionOfOffset(std::int64_t offset, LineBreak lineBreak) const;

  // --- The plain-text box's editing -------------------------------------------------------
  TextPosition Caret() const { return caret_; }
  TextPosition Anchor() const { return anchor_; }
  bool HasSelection() const { return caret_ != anchor_; }
  TextPosition SelectionStart() const { return std::min(caret_, anchor_); }
  TextPosition SelectionEnd() const { return std::max(caret_, anchor_); }
  // Clamped to the text; a column inside a character (a grapheme cluster, text_breaks.h)
  // moves before it. With select the anchor stays, so the selection grows or shrinks.
  void SetCaret(TextPosition position, bool select = false);
  // Up, Down and MoveCaretLines keep the caret's x, as a stock box does: the x it had when a
  // run of vertical moves began (after a horizontal move, a click or an edit) is kept for the
  // whole run, Shift or not, and each line gets the column nearest it. The x is the measure's
  // (pixels of the front's layout); without one a column counts as one unit wide. A front
  // passes its measure to every move of a run.
  void MoveCaret(CaretMove move, bool select = false, const TextMeasure* measure = nullptr);
  // Moves up or down by lines, as PgUp/PgDn do for a view showing that many lines.
  void MoveCaretLines(std::int64_t lines, bool select = false,
                      const TextMeasure* measure = nullptr);
  void SelectAll();
  // Double-click: the word at the position (letters, digits, '_'), or the one character
  // there when it is not in a word.
  void SelectWordAt(TextPosition position);
  // The selection with LineBreak between its lines (nothing after the last).
  std::u16string SelectedText(LineBreak lineBreak) const;
  // The same text written into a buffer of the front's own (a clipboard's) of at least
  // SelectedTextSize units, so a million lines are copied once, not twice.
  std::size_t SelectedTextSize(LineBreak lineBreak) const;
  void WriteSelectedText(LineBreak lineBreak, char16_t* out) const;
  // The text from one position to another (in order), LF between lines.
  std::u16string TextBetween(TextPosition from, TextPosition to) const;
  // The last change of the text the user made (an edit, an undo or a redo): where, what went
  // and what came (LF between lines), and the revision it made. Screen readers are told of it.
  struct TextChange {
    TextPosition at;
    std::u16string removed;
    std::u16string inserted;
    std::uint64_t revision = 0;
  };
  const TextChange& LastChange() const { return lastChange_; }
  // The whole text, as the clipboard would get it from select-all and copy.
  std::u16string Text(LineBreak lineBreak) const;

  // Replaces the selection with text, which may hold line breaks (CR LF, CR, LF or U+2029);
  // the caret ends after it.
  void InsertText(std::u16string_view text);
  // Positions inside a character are taken as they are (Backspace takes a mark off its
  // letter), but never inside a surrogate pair.
  void DeleteRange(TextPosition from, TextPosition to);
  void DeleteSelection();
  // Backspace and Delete: the selection if there is one, else what is before or after the
  // caret: a line break joining two lines, or a character as text_breaks.h says (Delete takes
  // a whole cluster, Backspace one combining mark at a time).
  void Backspace();
  void DeleteForward();

  // The commands both windows bind to keys and menus, so that each behaves the same in both.
  // Ctrl+Backspace and Ctrl+Delete: the selection if there is one, else back to the start of
  // the word before the caret or on to the start of the next one.
  void DeleteWordBefore();
  void DeleteWordAfter();
  // Triple click: the whole line, without its line break, the caret at its end.
  void SelectLine(std::int64_t line);
  // Cut: the selection's text with LineBreak between lines, and the selection deleted.
  std::u16string CutSelection(LineBreak lineBreak);
  // An input method's commit: replaces length units of the caret's line that start start
  // units from the caret (when nothing is selected) or the selection, with text.
  void ReplaceAroundCaret(std::int64_t start, std::int64_t length, std::u16string_view text);

  // --- Undo -----------------------------------------------------------------------------
  // What the user changes (typing, pasting, deleting, cutting) is logged; typed characters
  // are coalesced into words, each word with the spaces typed after it, until the caret is
  // moved. Undo puts back the text and the selection as they were before the edit; Redo makes
  // it again. A change the program makes (AddLines, AddBlock, SetLines, Clear, a sort taken
  // with Adopt) empties the log: a scan's lines are not an edit. The log keeps the newest
  // edits up to kUndoUnits units of text (always the newest one).
  static constexpr std::size_t kUndoUnits = std::size_t{16} << 20;
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  void Undo();
  void Redo();

  // Whether AddLines and AddBlock move the caret to the end of the text, as a native
  // Windows box does when text is appended at its end; off by default.
  void SetCaretFollowsAdds(bool follow) { caretFollowsAdds_ = follow; }

  // Bytes held for text and index (garbage included): for benchmarks and tests.
  std::size_t MemoryUse() const;

 private:
  void Changed();
  void Compact();
  document_detail::LineRef Store(std::u16string_view text, LineTag tag);
  void ReplaceLines(std::int64_t first, std::int64_t count,
                    std::vector<document_detail::LineRef> with);
  const std::vector<document_detail::LineRef>& Refs() const { return *refs_; }
  std::vector<document_detail::LineRef>& MutableRefs();
  void Reset();
  TextPosition Clamp(TextPosition p) const;             // to the text, at a caret stop
  TextPosition ClampToCodePoint(TextPosition p) const;  // to the text, never in a pair
  TextPosition AfterCharacter(TextPosition p) const;    // on to the next stop when inside one
  // The text from one position to another (in order), lineBreak between lines: its length,
  // and the text written into out.
  std::size_t RangeSize(TextPosition from, TextPosition to, LineBreak lineBreak) const;
  void WriteRange(TextPosition from, TextPosition to, LineBreak lineBreak, char16_t* out) const;
  TextPosition End() const;
  void AfterAdd();
  void RawInsert(TextPosition at, std::u16string_view text);  // caret after it; not logged
  void RawDelete(TextPosition from, TextPosition to);         // caret at from; not logged

  // One logged edit: at `at`, `removed` was replaced by `inserted` (LF between lines).
  struct Edit {
    TextPosition at;
    std::u16string removed;
    std::u16string inserted;
    TextPosition caretBefore;
    TextPosition anchorBefore;
    bool typed = false;  // one typed character, to which the next may be joined
  };
  void Log(Edit edit);
  void ForgetEdits();

  document_detail::Chunks chunks_;
  // Shared with snapshots under sort; copied before a change while one holds it.
  std::shared_ptr<std::vector<document_detail::LineRef>> refs_;
  std::int64_t ownTail_ = -1;    // the chunk this document writes into, or none
  std::size_t tailUsed_ = 0;     // its used UTF-16 units
  std::size_t liveUnits_ = 0;    // UTF-16 units referred to by the index
  std::size_t storedUnits_ = 0;  // UTF-16 units written to chunks (live and garbage)
  std::uint64_t revision_ = 0;
  std::uint64_t generation_ = 0;
  int updateDepth_ = 0;
  bool changedInBracket_ = false;
  bool caretFollowsAdds_ = false;
  mutable std::int64_t longest_ = 0;
  mutable bool longestKnown_ = true;
  TextPosition caret_;
  TextPosition anchor_;
  std::optional<std::int64_t> wantedX_;                 // kept across Up/Down, PgUp/PgDn
  const std::vector<std::int64_t>& LineStarts() const;  // LF counted, one more than lines
  mutable std::vector<std::int64_t> lineStarts_;
  mutable std::uint64_t lineStartsRevision_ = ~std::uint64_t{0};
  TextChange lastChange_;
  std::deque<Edit> undo_;
  std::vector<Edit> redo_;
  std::size_t undoUnits_ = 0;
  bool joinTyping_ = false;  // the next typed character may join the last edit
  std::function<void()> observer_;
};

}  // namespace quillon
