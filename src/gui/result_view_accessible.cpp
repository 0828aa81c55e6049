/*
 * Answers accessibility calls by turning flat int offsets into line and column positions of the
 * view's LineDocument and back, each line break counting as one LF. Text and selection queries
 * read the document, while rectangles and hit tests come from the view's own layout. Calls that
 * change the caret, the selection or the text act on the document first and on refreshAfterEdit
 * last, so the view shows the finished state. No offsets are stored here, so one obtained earlier
 * may point elsewhere once the text changes.
 */
#include "result_view_accessible.h"

#include <QScrollBar>
#include <algorithm>
#include <climits>

#include "result_view.h"
#include "qt_text.h"
#include "text/text_breaks.h"
#include "text/text_units.h"

using quillon::LineBreak;
using quillon::TextPosition;

namespace {

using quillon::qt::Copy;
using quillon::qt::View;

// Document offsets are 64-bit but Qt's interface takes int, so large values saturate instead of
// wrapping to a negative: 3,000,000,000 becomes 2,147,483,647. Past that limit different positions
// share one offset.
int Clamped(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 0, INT_MAX));
}

}  // namespace

TRichEditAccessible::TRichEditAccessible(TRichEditView* view)
    : QAccessibleWidget(view, QAccessible::EditableText) {}

// The downcast holds because the constructor accepts nothing but a TRichEditView. The widget is
// looked up on each call, not cached.
TRichEditView* TRichEditAccessible::view() const { return static_cast<TRichEditView*>(widget()); }

// Each cast names its interface because the bases sit at different addresses within the object; a
// plain this passed as void* would be read as the wrong base.
void* TRichEditAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  if (type == QAccessible::EditableTextInterface)
    return static_cast<QAccessibleEditableTextInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TRichEditAccessible::state() const {
  // Starts from the widget's own state, so focus, visibility and enabled flags are kept and the
  // text flags are added to them.
  QAccessible::State state = QAccessibleWidget::state();
  state.editable = true;
  state.multiLine = true;
  state.selectableText = true;
  state.focusable = true;
  return state;
}

QString TRichEditAccessible::text(QAccessible::Text type) const {
  // The value is the caret's line: the whole text is there through the text interface, and a
  // reader asking for the value of a box of a million lines should not get 100 MB.
  if (type == QAccessible::Value)
    return Copy(view()->document().Line(view()->document().Caret().line));
  return QAccessibleWidget::text(type);
}

// --- Selection and caret ---------------------------------------------------------------------

int TRichEditAccessible::selectionCount() const {
  return view()->document().HasSelection() ? 1 : 0;
}

void TRichEditAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  const quillon::LineDocument& document = view()->document();
  *startOffset = *endOffset = 0;
  // Both outputs are already 0 here, so a wrong index or no selection reads as an empty range.
  if (selectionIndex != 0 || !document.HasSelection()) return;
  *startOffset = Clamped(document.OffsetOf(document.SelectionStart(), LineBreak::Lf));
  *endOffset = Clamped(document.OffsetOf(document.SelectionEnd(), LineBreak::Lf));
}

void TRichEditAccessible::addSelection(int startOffset, int endOffset) {
  // The document has a single selection, so adding one replaces the current one.
  setSelection(0, startOffset, endOffset);
}

void TRichEditAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex != 0) return;
  quillon::LineDocument& document = view()->document();
  // Setting the caret where it already stands, without the extending flag, drops the selection and
  // leaves the caret in place.
  document.SetCaret(document.Caret());
  view()->refreshAfterEdit();
}

void TRichEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex != 0) return;
  quillon::LineDocument& document = view()->document();
  // The first call fixes the anchor and the second, with true, extends from it. The caret
  // therefore ends at endOffset, even for a reversed range: 9 to 4 leaves it at 4.
  document.SetCaret(document.PositionOfOffset(startOffset, LineBreak::Lf));
  document.SetCaret(document.PositionOfOffset(endOffset, LineBreak::Lf), true);
  view()->refreshAfterEdit();
}

int TRichEditAccessible::cursorPosition() const {
  return Clamped(view()->document().OffsetOf(view()->document().Caret(), LineBreak::Lf));
}

void TRichEditAccessible::setCursorPosition(int position) {
  quillon::LineDocument& document = view()->document();
  document.SetCaret(document.PositionOfOffset(position, LineBreak::Lf));
  view()->refreshAfterEdit();
}

// --- Text ------------------------------------------------------------------------------------

int TRichEditAccessible::characterCount() const {
  // Must count breaks as the offset conversions do: lines "ab" and "cd" give 5, with "c" at offset
  // 3.
  return Clamped(view()->document().TextLength(LineBreak::Lf));
}

QString TRichEditAccessible::text(int startOffset, int endOffset) const {
  const quillon::LineDocument& document = view()->document();
  if (endOffset < startOffset) std::swap(startOffset, endOffset);
  return Copy(document.TextBetween(document.PositionOfOffset(startOffset, LineBreak::Lf),
                                   document.PositionOfOffset(endOffset, LineBreak::Lf)));
}

std::pair<int, int> TRichEditAccessible::unitAt(int offset,
                                                QAccessible::TextBoundaryType boundaryType) const {
  const quillon::LineDocument& document = view()->document();
  const quillon::TextUnit unit = [&] {
    switch (boundaryType) {
      case QAccessible::CharBoundary:
        return quillon::TextUnit::Character;
      case QAccessible::WordBoundary:
        return quillon::TextUnit::Word;
      case QAccessible::NoBoundary:
        return quillon::TextUnit::Document;
      default:
        return quillon::TextUnit::Line;  // a sentence, a paragraph: the document's line
    }
  }();
  // A negative offset is taken as the start of the text.
  const quillon::TextSpan span = quillon::UnitAt(
      document, document.PositionOfOffset(std::max(offset, 0), LineBreak::Lf), unit);
  return {Clamped(document.OffsetOf(span.start, LineBreak::Lf)),
          Clamped(document.OffsetOf(span.end, LineBreak::Lf))};
}

QString TRichEditAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                          int* startOffset, int* endOffset) const {
  const auto [start, end] = unitAt(offset, boundaryType);
  *startOffset = start;
  *endOffset = end;
  return text(start, end);
}

QString TRichEditAccessible::textBeforeOffset(int offset,
                                              QAccessible::TextBoundaryType boundaryType,
                                              int* startOffset, int* endOffset) const {
  // Steps back one from the start of the unit holding offset and returns the unit found there. By
  // lines in "ab", "cd", offset 4 lies in the line starting at 3, so the lookup is at 2, in the
  // first line.
  const int start = unitAt(offset, boundaryType).first;
  *startOffset = *endOffset = start;
  if (start == 0) return {};
  return textAtOffset(start - 1, boundaryType, startOffset, endOffset);
}

QString TRichEditAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int* startOffset, int* endOffset) const {
  // The end of the current unit serves as the lookup offset for the next, which relies on UnitAt
  // placing that end outside the current unit.
  const int end = unitAt(offset, boundaryType).second;
  *startOffset = *endOffset = end;
  if (end >= characterCount()) return {};
  return textAtOffset(end, boundaryType, startOffset, endOffset);
}

QRect TRichEditAccessible::characterRect(int offset) const {
  TRichEditView* box = view();
  const quillon::LineDocument& document = box->document();
  const TextPosition at = document.PositionOfOffset(offset, LineBreak::Lf);
  const std::u16string_view line = document.Line(at.line);
  const QRect from = box->cursorRect(at);
  // The next caret stop, not column + 1, marks the far edge, so a character made of several UTF-16
  // units gets one rectangle.
  const QRect to = box->cursorRect({at.line, quillon::NextCaretStop(line, at.column)});
  // Right to left, the character's far edge is to the left of its caret position.
  const int left = std::min(from.x(), to.x());
  const int right = std::max(from.x(), to.x());
  // Carets at x 50 and 42 give left 42 and width 8. Where both coincide, the width is raised to 1
  // so the rectangle is not empty.
  const QRect local(left, from.y(), std::max(1, right - left), from.height());
  return QRect(box->viewport()->mapToGlobal(local.topLeft()), local.size());
}

int TRichEditAccessible::offsetAtPoint(const QPoint& point) const {
  TRichEditView* box = view();
  const QPoint local = box->viewport()->mapFromGlobal(point);
  // positionAt gives the nearest position for a point, so without this test a point outside the
  // viewport would still report a character.
  if (!box->viewport()->rect().contains(local)) return -1;
  return Clamped(box->document().OffsetOf(box->positionAt(local), LineBreak::Lf));
}

void TRichEditAccessible::scrollToSubstring(int startIndex, int) {
  // Only the line of startIndex counts; the end of the range is ignored.
  view()->showLine(view()->document().PositionOfOffset(startIndex, LineBreak::Lf).line);
}

QString TRichEditAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  // Plain text: one run without attributes.
  Q_UNUSED(offset);
  *startOffset = 0;
  *endOffset = characterCount();
  return {};
}

// --- Editing ---------------------------------------------------------------------------------

void TRichEditAccessible::deleteText(int startOffset, int endOffset) {
  quillon::LineDocument& document = view()->document();
  // Both positions are worked out before the deletion, so they refer to the same text.
  document.DeleteRange(document.PositionOfOffset(startOffset, LineBreak::Lf),
                       document.PositionOfOffset(endOffset, LineBreak::Lf));
  view()->refreshAfterEdit();
}

void TRichEditAccessible::insertText(int offset, const QString& text) {
  quillon::LineDocument& document = view()->document();
  // InsertText works at the caret and replaces a selection, so the caret is placed first, which
  // also drops any selection that would be overwritten.
  document.SetCaret(document.PositionOfOffset(offset, LineBreak::Lf));
  document.InsertText(View(text));
  view()->refreshAfterEdit();
}

void TRichEditAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
  // Selecting the range makes the insertion below replace it.
  setSelection(0, startOffset, endOffset);
  view()->document().InsertText(View(text));
  view()->refreshAfterEdit();
}

QAccessibleInterface* RichEditAccessibleFactory(const QString& className, QObject* object) {
  // The class name check is what makes the downcast valid. Null tells Qt that this factory does
  // not handle the object.
  if (className == QLatin1String("TRichEditView") && object && object->isWidgetType())
    return new TRichEditAccessible(static_cast<TRichEditView*>(object));
  return nullptr;
}
