#include "result_view.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <QTextLine>
#include <algorithm>
#include <climits>
#include <cmath>

#include "result_view_accessible.h"
#include "qt_text.h"

using quillon::CaretMove;
using quillon::TextPosition;

namespace {

using quillon::qt::Copy;
using quillon::qt::View;

constexpr int kMargin = 4;  // as QPlainTextEdit's document margin, so the box looks the same
constexpr int kCaretWidth = 1;
// Wide enough for any line (no line wraps), small enough for the layout's fixed-point units.
constexpr qreal kLayoutWidth = 16e6;
// Layouts kept at most: a few screens' worth, so scrolling back and forth reuses them.
constexpr std::size_t kKeptLayouts = 512;

// The selection written straight into one QString: copying a million lines then fills one
// large buffer instead of two.
QString SelectedQString(const quillon::LineDocument& document) {
  QString text(static_cast<qsizetype>(document.SelectedTextSize(quillon::LineBreak::Lf)),
               Qt::Uninitialized);
  document.WriteSelectedText(quillon::LineBreak::Lf, reinterpret_cast<char16_t*>(text.data()));
  return text;
}

// One observer call for an edit made of several document operations.
class Bracket {
 public:
  explicit Bracket(quillon::LineDocument& document) : document_(document) {
    document_.BeginUpdate();
  }
  ~Bracket() { document_.EndUpdate(); }
  Bracket(const Bracket&) = delete;
  Bracket& operator=(const Bracket&) = delete;

 private:
  quillon::LineDocument& document_;
};

struct KeyMove {
  QKeySequence::StandardKey move;
  QKeySequence::StandardKey select;
  CaretMove to;
};

constexpr KeyMove kKeyMoves[] = {
    {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, CaretMove::Right},
    {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, CaretMove::Left},
    {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, CaretMove::WordRight},
    {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, CaretMove::WordLeft},
    {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, CaretMove::Down},
    {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, CaretMove::Up},
    {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, CaretMove::LineStart},
    {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, CaretMove::LineEnd},
    {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, CaretMove::LineStart},
    {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, CaretMove::LineEnd},
    {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
     CaretMove::DocumentStart},
    {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, CaretMove::DocumentEnd},
};

// Keys that run one of the document's edits.
struct KeyEdit {
  QKeySequence::StandardKey key;
  void (quillon::LineDocument::*edit)();
};

constexpr KeyEdit kKeyEdits[] = {
    {QKeySequence::Undo, &quillon::LineDocument::Undo},
    {QKeySequence::Redo, &quillon::LineDocument::Redo},
    {QKeySequence::DeleteStartOfWord, &quillon::LineDocument::DeleteWordBefore},
    {QKeySequence::DeleteEndOfWord, &quillon::LineDocument::DeleteWordAfter},
    {QKeySequence::Delete, &quillon::LineDocument::DeleteForward},
};

}  // namespace

TRichEditView::TRichEditView(quillon::LineDocument& document, QWidget* parent)
    : QAbstractScrollArea(parent), document_(document), view_(document) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setInputMethodHints(Qt::ImhMultiLine);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setCursor(Qt::IBeamCursor);
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setSingleStep(20);
  updateMetrics();
  generation_ = document_.Generation();
  document_.SetObserver([this] { documentChanged(); });
  static const bool accessible = (QAccessible::installFactory(RichEditAccessibleFactory), true);
  Q_UNUSED(accessible);
}

TRichEditView::~TRichEditView() { document_.SetObserver(nullptr); }

QString TRichEditView::toPlainText() const { return Copy(document_.Text(quillon::LineBreak::Lf)); }

int TRichEditView::firstVisibleLine() const {
  return static_cast<int>(std::min<std::int64_t>(view_.TopLine(), INT_MAX));
}

// --- Layout -----------------------------------------------------------------------------------

void TRichEditView::documentChanged() {
  if (generation_ != document_.Generation()) {
    // A new text (a new scan's): the range and the line height start from the font again, as
    // in a new box, not from the widest and tallest lines of the text that went.
    generation_ = document_.Generation();
    updateMetrics();
  }
  // A change from outside (a scan, a sort) keeps the view where it is, clamped to the text.
  view_.AfterProgramChange(document_.Caret(), /*followAddedLines=*/false);
  updateScrollBars();
  viewport()->update();
  announceChange();
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

void TRichEditView::updateMetrics() {
  const QFontMetrics metrics(font());
  ascent_ = metrics.ascent();
  descent_ = metrics.descent();
  lineHeight_ = std::max(1, metrics.height());
  view_.SetLineHeight(lineHeight_);
  widest_ = 0;
  view_.ResetWidth();
  forgetLayouts();
  updateScrollBars();
}

void TRichEditView::forgetLayouts() { layouts_.clear(); }

const QTextLayout& TRichEditView::layoutOf(std::int64_t line) const {
  if (layoutsRevision_ != document_.Revision()) {
    layouts_.clear();
    layoutsRevision_ = document_.Revision();
  }
  if (const auto it = layouts_.find(line); it != layouts_.end()) return *it->second;
  if (layouts_.size() >= kKeptLayouts) layouts_.clear();
  auto layout = std::make_unique<QTextLayout>(Copy(document_.Line(line)), font());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(Qt::LeftToRight);  // a line of the box starts at the left, as a path
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  const quillon::TextPosition caret = document_.Caret();
  if (!preedit_.isEmpty() && line == caret.line) {
    // What the input method composes shows in place, underlined, until it is committed.
    layout->setPreeditArea(static_cast<int>(caret.column), preedit_);
    QTextLayout::FormatRange underline;
    underline.start = static_cast<int>(caret.column);
    underline.length = static_cast<int>(preedit_.size());
    underline.format.setFontUnderline(true);
    layout->setFormats({underline});
  }
  layout->beginLayout();
  QTextLine textLine = layout->createLine();
  if (textLine.isValid()) textLine.setLineWidth(kLayoutWidth);
  layout->endLayout();
  if (textLine.isValid())
    widest_ = std::max(widest_, static_cast<int>(std::ceil(textLine.naturalTextWidth())));
  return *layouts_.emplace(line, std::move(layout)).first->second;
}

void TRichEditView::growLineHeight(const QTextLine& line) {
  // The fallback fonts of other scripts (Devanagari and Thai marks, CJK, emoji) may reach
  // higher or lower than the box's font: lines grow so that none touches the next.
  const int ascent = static_cast<int>(std::ceil(line.ascent()));
  const int descent = static_cast<int>(std::ceil(line.descent()));
  if (ascent <= ascent_ && descent <= descent_) return;
  ascent_ = std::max(ascent_, ascent);
  descent_ = std::max(descent_, descent);
  lineHeight_ = std::max(lineHeight_, ascent_ + descent_);
  view_.SetLineHeight(lineHeight_);
  updateScrollBars();
  viewport()->update();
}

void TRichEditView::updateScrollBars() {
  // Only the longest line is measured, and the widest line laid out so far (a line of CJK
  // text is wider than a longer one of Latin), so a change costs the same at any size.
  lineOf(document_.LongestLine());  // laid out, so widest_ counts it
  view_.SetArea(viewport()->width() - 2 * kMargin, viewport()->height() - kMargin);
  view_.Widen(widest_ + kCaretWidth);
  syncScrollBars();
}

void TRichEditView::syncScrollBars() {
  syncing_ = true;
  QScrollBar* vertical = verticalScrollBar();
  vertical->setPageStep(view_.VisibleLines());
  vertical->setRange(0, static_cast<int>(std::min<std::int64_t>(view_.MaxTopLine(), INT_MAX)));
  vertical->setValue(firstVisibleLine());
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setPageStep(viewport()->width());
  horizontal->setRange(0, view_.MaxLeft());
  horizontal->setValue(view_.Left());
  syncing_ = false;
  viewport()->update();
}

void TRichEditView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBars();
}

void TRichEditView::scrollContentsBy(int dx, int dy) {
  // The user moved a scroll bar (the viewport's own moves are set on them in syncScrollBars).
  if (!syncing_) {
    if (dy != 0) view_.ScrollTo(verticalScrollBar()->value());
    if (dx != 0) view_.ScrollToX(horizontalScrollBar()->value());
  }
  viewport()->update();
}

void TRichEditView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    updateMetrics();
    viewport()->update();
  } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ActivationChange ||
             event->type() == QEvent::EnabledChange) {
    viewport()->update();
  }
}

// --- Positions --------------------------------------------------------------------------------

int TRichEditView::columnX(std::int64_t line, std::int64_t column) const {
  const QTextLine textLine = lineOf(line);
  if (!textLine.isValid()) return 0;
  // On the caret's line the layout holds the composed text too, at the caret.
  const quillon::TextPosition caret = document_.Caret();
  if (!preedit_.isEmpty() && line == caret.line && column > caret.column) column += preedit_.size();
  return static_cast<int>(std::lround(textLine.cursorToX(static_cast<int>(column))));
}

std::int64_t TRichEditView::columnAt(std::int64_t line, int x) const {
  const QTextLine textLine = lineOf(line);
  if (!textLine.isValid()) return 0;
  // The layout's nearest cursor position: between whole characters, in visual order.
  std::int64_t column = textLine.xToCursor(x, QTextLine::CursorBetweenCharacters);
  const quillon::TextPosition caret = document_.Caret();
  if (!preedit_.isEmpty() && line == caret.line && column > caret.column)
    column = std::max(caret.column, column - static_cast<std::int64_t>(preedit_.size()));
  return column;
}

TextPosition TRichEditView::positionAt(QPoint point) const {
  return view_.PositionAt(point.x() - kMargin, point.y() - kMargin, measure_);
}

QRect TRichEditView::cursorRect(TextPosition position) const {
  return {kMargin + columnX(position.line, position.column) - view_.Left(),
          kMargin + view_.Y(position.line), kCaretWidth, lineHeight_};
}

QRect TRichEditView::caretRect() const {
  const TextPosition caret = document_.Caret();
  int x = columnX(caret.line, caret.column);
  if (!preedit_.isEmpty()) {
    const QTextLine textLine = lineOf(caret.line);
    if (textLine.isValid())
      x = static_cast<int>(
          std::lround(textLine.cursorToX(static_cast<int>(caret.column) + preeditCursor_)));
  }
  return {kMargin + x - view_.Left(), kMargin + view_.Y(caret.line), kCaretWidth, lineHeight_};
}

void TRichEditView::ensureCaretVisible() {
  view_.ShowCaret(measure_, kCaretWidth);
  syncScrollBars();
}

// --- Painting ---------------------------------------------------------------------------------

void TRichEditView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.setFont(font());
  const QPalette colours = palette();
  const QRect area = event->rect();
  const std::int64_t first = view_.TopLine();
  const int left = kMargin - view_.Left();
  const std::int64_t from = view_.LineAt(std::max(0, area.top() - kMargin));
  const std::int64_t to = view_.LineAt(std::max(0, area.bottom() - kMargin));
  const bool selection = document_.HasSelection();
  const TextPosition start = document_.SelectionStart();
  const TextPosition end = document_.SelectionEnd();
  QTextCharFormat selected;
  selected.setBackground(colours.brush(QPalette::Highlight));
  selected.setForeground(colours.brush(QPalette::HighlightedText));

  for (std::int64_t line = from; line <= to; ++line) {
    const int top = kMargin + static_cast<int>(line - first) * lineHeight_;
    const QTextLayout& layout = layoutOf(line);
    const QTextLine textLine = layout.lineAt(0);
    if (!textLine.isValid()) continue;
    // The selected part is highlighted by the layout itself, run by run in visual order, so a
    // right-to-left name shows exactly the letters that are selected.
    QList<QTextLayout::FormatRange> highlight;
    if (selection && line >= start.line && line <= end.line) {
      const auto length = static_cast<std::int64_t>(document_.Line(line).size());
      const std::int64_t a = line == start.line ? start.column : 0;
      const std::int64_t b = line == end.line ? end.column : length;
      if (b > a) {
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(a);
        range.length = static_cast<int>(b - a);
        range.format = selected;
        highlight.append(range);
      }
      if (line < end.line) {
        // The line break is selected too: a space's width after the line's end.
        const int x = left + static_cast<int>(std::ceil(textLine.naturalTextWidth()));
        painter.fillRect(
            QRect(x, top, QFontMetrics(font()).horizontalAdvance(QLatin1Char(' ')), lineHeight_),
            colours.brush(QPalette::Highlight));
      }
    }
    painter.setPen(colours.color(QPalette::Text));
    layout.draw(&painter, QPointF(left, top + ascent_ - textLine.ascent()), highlight);
  }

  if (hasFocus() && caretOn_) painter.fillRect(caretRect(), colours.color(QPalette::Text));
  // Lines taller than the box's font (marks of other scripts' fonts): the next frame is laid
  // out with room for them.
  for (std::int64_t line = from; line <= to; ++line) {
    const QTextLine textLine = lineOf(line);
    if (textLine.isValid()) growLineHeight(textLine);
  }
  // A line drawn wider than any before widens the horizontal range.
  if (view_.Widen(widest_ + kCaretWidth)) syncScrollBars();
}

// --- Caret ------------------------------------------------------------------------------------

void TRichEditView::restartBlink() {
  caretOn_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (hasFocus() && flash > 0)
    blink_.start(flash / 2, this);
  else
    blink_.stop();
}

void TRichEditView::announceChange() {
  const quillon::LineDocument::TextChange& change = document_.LastChange();
  if (change.revision != document_.Revision() || change.revision == announcedRevision_) return;
  announcedRevision_ = change.revision;
  if (!QAccessible::isActive()) return;
  const int offset = static_cast<int>(
      std::min<std::int64_t>(document_.OffsetOf(change.at, quillon::LineBreak::Lf), INT_MAX));
  if (!change.removed.empty()) {
    QAccessibleTextRemoveEvent removed(this, offset, Copy(change.removed));
    QAccessible::updateAccessibility(&removed);
  }
  if (!change.inserted.empty()) {
    QAccessibleTextInsertEvent inserted(this, offset, Copy(change.inserted));
    QAccessible::updateAccessibility(&inserted);
  }
}

void TRichEditView::showLine(std::int64_t line) {
  view_.ShowLine(line);
  syncScrollBars();
}

void TRichEditView::afterUserAction(bool scroll) {
  if (scroll) ensureCaretVisible();
  restartBlink();
  viewport()->update();
  if (QAccessible::isActive()) {
    // Screen readers follow the caret (the line it is on is read as the user moves) and say
    // "selected" when the selection changed.
    const auto offset = [this](TextPosition at) {
      return static_cast<int>(
          std::min<std::int64_t>(document_.OffsetOf(at, quillon::LineBreak::Lf), INT_MAX));
    };
    const int caret = offset(document_.Caret());
    const std::pair<int, int> selection =
        document_.HasSelection()
            ? std::pair{offset(document_.SelectionStart()), offset(document_.SelectionEnd())}
            : std::pair{-1, -1};
    if (selection != announcedSelection_) {
      announcedSelection_ = selection;
      // No selection is told as an empty one at the caret.
      QAccessibleTextSelectionEvent selected(this, selection.first < 0 ? caret : selection.first,
                                             selection.first < 0 ? caret : selection.second);
      selected.setCursorPosition(caret);
      QAccessible::updateAccessibility(&selected);
    }
    QAccessibleTextCursorEvent moved(this, caret);
    QAccessible::updateAccessibility(&moved);
  }
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

void TRichEditView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  restartBlink();
  viewport()->update();
}

void TRichEditView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  viewport()->update();
}

void TRichEditView::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    caretOn_ = !caretOn_;
    viewport()->update(caretRect());
  } else if (event->timerId() == autoScroll_.timerId()) {
    extendSelectionTo(lastDragPoint_);
  } else if (event->timerId() == tripleClick_.timerId()) {
    tripleClick_.stop();
  } else {
    QAbstractScrollArea::timerEvent(event);
  }
}

// --- Clipboard --------------------------------------------------------------------------------

void TRichEditView::copy() const {
  if (!document_.HasSelection()) return;
  QGuiApplication::clipboard()->setText(SelectedQString(document_));
}

void TRichEditView::cut() {
  copy();
  document_.DeleteSelection();
}

void TRichEditView::paste(bool selectionClipboard) {
  const QString text = QGuiApplication::clipboard()->text(
      selectionClipboard ? QClipboard::Selection : QClipboard::Clipboard);
  if (!text.isEmpty()) document_.InsertText(View(text));
}

// --- Keys -------------------------------------------------------------------------------------

bool TRichEditView::insertTyped(const QKeyEvent& event) {
  // What QPlainTextEdit takes as typed text, except the tab, which moves the focus instead.
  const QString text = event.text();
  if (text.isEmpty()) return false;
  const QChar c = text.front();
  const bool accepted =
      c.category() == QChar::Other_Format ||  // ZWJ, RLM...: Ctrl+Shift types them on Windows
      (event.modifiers() != Qt::ControlModifier &&
       event.modifiers() != (Qt::ControlModifier | Qt::ShiftModifier) &&
       (c.isPrint() || c.category() == QChar::Other_PrivateUse ||
        (c.isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate())));
  if (accepted) document_.InsertText(View(text));
  return accepted;
}

void TRichEditView::keyPressEvent(QKeyEvent* event) {
  for (const KeyMove& key : kKeyMoves) {
    const bool select = event->matches(key.select);
    if (select || event->matches(key.move)) {
      document_.MoveCaret(key.to, select, &measure_);
      return afterUserAction();
    }
  }
  const bool pageDown = event->matches(QKeySequence::MoveToNextPage);
  const bool pageUp = event->matches(QKeySequence::MoveToPreviousPage);
  const bool selectDown = event->matches(QKeySequence::SelectNextPage);
  const bool selectUp = event->matches(QKeySequence::SelectPreviousPage);
  if (pageDown || pageUp || selectDown || selectUp) {
    // The view and the caret move by as many lines as the box shows.
    document_.MoveCaretLines(view_.Page(pageDown || selectDown ? 1 : -1), selectDown || selectUp,
                             &measure_);
    return afterUserAction();
  }
  if (event->matches(QKeySequence::SelectAll)) {
    document_.SelectAll();
    return afterUserAction(false);  // the caret goes to the end, the view stays where it is
  }
  if (event->matches(QKeySequence::Deselect)) {
    document_.SetCaret(document_.Caret());
    return afterUserAction();
  }
  if (event->matches(QKeySequence::Copy)) return copy();

  if (editByKey(*event))
    afterUserAction();  // after the bracket closed: the scroll ranges know the new text
  else
    event->ignore();  // a shortcut or a key the box has no use for
}

bool TRichEditView::editByKey(const QKeyEvent& event) {
  const Bracket bracket(document_);
  const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
  // Ctrl+Y and Ctrl+Shift+Z redo on every platform alike, whatever the platform's Redo is.
  if ((event.key() == Qt::Key_Y && modifiers == Qt::ControlModifier) ||
      (event.key() == Qt::Key_Z && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))) {
    document_.Redo();
    return true;
  }
  for (const KeyEdit& key : kKeyEdits) {
    if (event.matches(key.key)) {
      (document_.*key.edit)();
      return true;
    }
  }
  if (event.matches(QKeySequence::Cut)) {
    cut();
  } else if (event.matches(QKeySequence::Paste)) {
    paste();
  } else if (event.key() == Qt::Key_Backspace &&
             !(event.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
    document_.Backspace();
  } else if (event.matches(QKeySequence::InsertParagraphSeparator) ||
             event.matches(QKeySequence::InsertLineSeparator)) {
    document_.InsertText(u"\n");
  } else {
    return insertTyped(event);  // Tab never comes here: it moves the focus
  }
  return true;
}

// --- Mouse ------------------------------------------------------------------------------------

void TRichEditView::extendSelectionTo(QPoint point) {
  document_.SetCaret(positionAt(point), true);
  afterUserAction();
}

void TRichEditView::selectWordAt(TextPosition at) { document_.SelectWordAt(at); }

void TRichEditView::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    const TextPosition at = positionAt(point);
    if (autoScroll_.isActive()) autoScroll_.stop();
    if (tripleClick_.isActive() && (point - tripleClickPoint_).manhattanLength() <
                                       QGuiApplication::styleHints()->startDragDistance()) {
      // A third click selects the whole line.
      document_.SelectLine(at.line);
      tripleClick_.stop();
    } else {
      document_.SetCaret(at, (event->modifiers() & Qt::ShiftModifier) != 0);
      dragging_ = true;
      lastDragPoint_ = point;
    }
    afterUserAction();
  } else if (event->button() == Qt::MiddleButton &&
             QGuiApplication::clipboard()->supportsSelection()) {
    document_.SetCaret(positionAt(point));
    paste(true);
    afterUserAction();
  } else {
    event->ignore();
  }
}

void TRichEditView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  lastDragPoint_ = event->position().toPoint();
  // Outside the box the selection keeps growing, a line or a step at a time, until the
  // mouse comes back or is released.
  if (viewport()->rect().contains(lastDragPoint_))
    autoScroll_.stop();
  else if (!autoScroll_.isActive())
    autoScroll_.start(50, this);
  extendSelectionTo(lastDragPoint_);
}

void TRichEditView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const bool selected = dragging_ && document_.HasSelection();
  dragging_ = false;
  autoScroll_.stop();
  // X11's primary selection: what the mouse selects is pasted by a middle click elsewhere.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (selected && clipboard->supportsSelection())
    clipboard->setText(SelectedQString(document_), QClipboard::Selection);
}

void TRichEditView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return mousePressEvent(event);
  selectWordAt(positionAt(event->position().toPoint()));
  dragging_ = false;
  tripleClickPoint_ = event->position().toPoint();
  tripleClick_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
  afterUserAction();
}

void TRichEditView::contextMenuEvent(QContextMenuEvent* event) {
  const bool selection = document_.HasSelection();
  QMenu menu(this);
  const auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled, auto run) {
    QAction* action = menu.addAction(text, this, [this, run, key] {
      {
        const Bracket bracket(document_);
        run();
      }
      afterUserAction(key != QKeySequence::SelectAll);
    });
    action->setShortcut(key);
    action->setEnabled(enabled);
  };
  add(tr("&Undo"), QKeySequence::Undo, document_.CanUndo(), [this] { document_.Undo(); });
  add(tr("&Redo"), QKeySequence::Redo, document_.CanRedo(), [this] { document_.Redo(); });
  menu.addSeparator();
  add(tr("Cu&t"), QKeySequence::Cut, selection, [this] { cut(); });
  add(tr("&Copy"), QKeySequence::Copy, selection, [this] { copy(); });
  add(tr("&Paste"), QKeySequence::Paste, !QGuiApplication::clipboard()->text().isEmpty(),
      [this] { paste(); });
  add(tr("Delete"), QKeySequence::Delete, selection, [this] { document_.DeleteSelection(); });
  menu.addSeparator();
  add(tr("Select All"), QKeySequence::SelectAll, true, [this] { document_.SelectAll(); });
  if (addMenuEntries) {
    menu.addSeparator();
    addMenuEntries(menu);
  }
  menu.exec(event->globalPos());
}

// --- Input methods ----------------------------------------------------------------------------

void TRichEditView::inputMethodEvent(QInputMethodEvent* event) {
  {
    const Bracket bracket(document_);
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
      document_.ReplaceAroundCaret(event->replacementStart(), event->replacementLength(),
                                   View(event->commitString()));
    } else if (!event->preeditString().isEmpty()) {
      document_.DeleteSelection();  // composing replaces the selection, as in QPlainTextEdit
    }
  }
  preedit_ = event->preeditString();
  forgetLayouts();  // the caret's line is laid out with what is composed
  preeditCursor_ = static_cast<int>(preedit_.size());
  for (const QInputMethodEvent::Attribute& attribute : event->attributes())
    if (attribute.type == QInputMethodEvent::Cursor) preeditCursor_ = attribute.start;
  event->accept();
  afterUserAction();
}

QVariant TRichEditView::inputMethodQuery(Qt::InputMethodQuery query) const {
  // The input method sees the caret's line as the surrounding text.
  const TextPosition caret = document_.Caret();
  const TextPosition anchor = document_.Anchor();
  const std::u16string_view line = document_.Line(caret.line);
  const auto length = static_cast<std::int64_t>(line.size());
  const std::int64_t anchorColumn =
      anchor.line == caret.line ? anchor.column : (anchor.line < caret.line ? 0 : length);
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImReadOnly:
      return false;
    case Qt::ImHints:
      return static_cast<int>(inputMethodHints());
    case Qt::ImFont:
      return font();
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle:  // the anchor may be far away: the caret stands in for it
      return caretRect().translated(viewport()->pos());
    case Qt::ImCursorPosition:
      return static_cast<int>(caret.column);
    case Qt::ImAnchorPosition:
      return static_cast<int>(anchorColumn);
    case Qt::ImSurroundingText:
      return Copy(line);
    case Qt::ImTextBeforeCursor:
      return Copy(line.substr(0, static_cast<std::size_t>(caret.column)));
    case Qt::ImTextAfterCursor:
      return Copy(line.substr(static_cast<std::size_t>(caret.column)));
    case Qt::ImCurrentSelection: {
      const auto [from, to] = std::minmax(caret.column, anchorColumn);
      return Copy(line.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    }
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}
