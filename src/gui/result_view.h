// RichEdit1: a plain-text box over a quillon::LineDocument. It lays out and paints only the
// lines in its viewport (QTextLayout: shaping, bidirectional order, font fallback) and turns
// keys, mouse, clipboard and input methods into document operations, so scrolling, typing and
// selecting in a box of a million lines cost what they cost in ten. Caret positions, hit tests
// and the selection's highlight all come from the same layout, so what is highlighted is
// what is selected, right-to-left runs included.
//
// UI thread only. The document is owned elsewhere and must outlive the view; the view is
// its observer while it exists. Scrolling is by whole lines: the vertical scroll bar's value
// is the index of the first visible line. The view scrolls to the caret only after what the
// user does; a change made by the program (a scan) keeps the scroll position where it is.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QPoint>
#include <QString>
#include <QTextLayout>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "text/line_document.h"
#include "text/viewport.h"

class QMenu;

class TRichEditView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TRichEditView(quillon::LineDocument& document, QWidget* parent = nullptr);
  ~TRichEditView() override;

  // The whole text with LF between lines, as a copy of everything would give it.
  QString toPlainText() const;
  int firstVisibleLine() const;
  // Where the caret stands at a position, in the viewport's coordinates: a line's height tall
  // (hit tests and screen readers use the same layout the box paints).
  QRect cursorRect(quillon::TextPosition position) const;
  // The position nearest a point of the viewport.
  quillon::TextPosition positionAt(QPoint viewportPoint) const;

  // For screen readers (result_view_accessible.h): the document, scrolling a line into view,
  // and showing what an assistive tool changed as a user's edit.
  quillon::LineDocument& document() const { return document_; }
  void showLine(std::int64_t line);
  void refreshAfterEdit() { afterUserAction(); }
  // Tab moves the focus on; the box never takes a tab character.
  bool tabChangesFocus() const { return true; }
  bool isReadOnly() const { return false; }

  // Room below the text for a strip of the owner's (the find bar): the text area shrinks while
  // the box keeps its place and size.
  void setBottomMargin(int pixels) { setViewportMargins(0, 0, 0, pixels); }

  // The owner's own context-menu entries: called each time the menu opens, after the editing
  // entries and a separator, so the window adds what it knows about the lines.
  std::function<void(QMenu&)> addMenuEntries;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 private:
  void documentChanged();
  void updateMetrics();
  void updateScrollBars();
  void syncScrollBars();  // the scroll bars show what the viewport says
  int visibleLines() const { return view_.VisibleLines(); }
  std::int64_t columnAt(std::int64_t line, int x) const;
  int columnX(std::int64_t line, std::int64_t column) const;  // document x, no scroll
  QRect caretRect() const;                                    // viewport coordinates
  void ensureCaretVisible();
  void afterUserAction(bool scroll = true);  // caret shown anew (scrolled to), repainted
  void restartBlink();
  void copy() const;
  void cut();
  void paste(bool selectionClipboard = false);
  void selectWordAt(quillon::TextPosition at);
  void extendSelectionTo(QPoint viewportPoint);
  bool editByKey(const QKeyEvent& event);  // false: not a key that edits
  bool insertTyped(const QKeyEvent& event);

  // The layout of one line (the caret's line with what an input method composes), made
  // once per revision of the document and kept while it is on screen.
  const QTextLayout& layoutOf(std::int64_t line) const;
  QTextLine lineOf(std::int64_t line) const { return layoutOf(line).lineAt(0); }
  void forgetLayouts();
  void announceChange();  // tells screen readers of the user's last change of the text
  void growLineHeight(const QTextLine& line);  // a line taller than the others so far

  // The viewport's measure of a line: the same layout the box paints.
  class Measure final : public quillon::TextMeasure {
   public:
    explicit Measure(const TRichEditView& view) : view_(view) {}
    int X(std::int64_t line, std::int64_t column) const override {
      return view_.columnX(line, column);
    }
    std::int64_t Column(std::int64_t line, int x) const override { return view_.columnAt(line, x); }

   private:
    const TRichEditView& view_;
  };

  quillon::LineDocument& document_;
  quillon::Viewport view_;
  const Measure measure_{*this};
  bool syncing_ = false;  // the scroll bars are being set from the viewport
  int lineHeight_ = 0;
  int ascent_ = 0;
  int descent_ = 0;
  mutable std::unordered_map<std::int64_t, std::unique_ptr<QTextLayout>> layouts_;
  mutable std::uint64_t layoutsRevision_ = 0;
  mutable int widest_ = 0;  // the widest line laid out so far, for the horizontal range
  std::uint64_t announcedRevision_ = 0;
  std::pair<int, int> announcedSelection_{-1, -1};  // told to screen readers; -1: none
  std::uint64_t generation_ = 0;                    // the document's text the measures are of
  bool caretOn_ = true;
  bool dragging_ = false;
  QPoint lastDragPoint_;
  QBasicTimer blink_;
  QBasicTimer autoScroll_;
  QBasicTimer tripleClick_;  // runs for a double-click interval after a double click
  QPoint tripleClickPoint_;
  QString preedit_;
  int preeditCursor_ = 0;
};
