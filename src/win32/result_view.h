// RichEdit1's window: a plain-text box of our own class that paints a LineDocument and turns
// keys, mouse, wheel and clipboard into the document's operations. It draws only the lines
// in view, so its cost does not grow with the number of lines; all editing rules live in the
// document.
//
// Scrolling is by whole lines: the vertical position is the index of the first line shown,
// which is never cut. After the user's own actions the caret is kept in view; after changes
// made by others (the presenter) the view only clamps its position and repaints, except
// that a caret the change moved below the visible lines (the document's caret following
// added lines) is brought into view.
//
// UI thread only. The document must outlive the view; the view is its observer while it
// lives. The window is a child of the given parent and is destroyed with it or with the view.
// Besides keys it answers WM_SETFONT/WM_GETFONT, WM_COPY, WM_CUT, WM_PASTE, WM_CLEAR, undo
// (WM_UNDO, EM_UNDO, EM_REDO, EM_CANUNDO, EM_CANREDO) and, for screen readers and other
// programs, the edit control's text messages (WM_GETTEXT, WM_GETTEXTLENGTH, EM_GETLINECOUNT,
// EM_LINEINDEX, EM_LINELENGTH, EM_LINEFROMCHAR, EM_GETLINE, EM_GETSEL, EM_EXGETSEL, EM_SETSEL,
// EM_EXSETSEL) with CR LF between lines, all answered from the document, and WM_GETOBJECT
// with its UI Automation provider (result_view_automation.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <unordered_set>

#include "text/line_document.h"
#include "result_view_automation.h"
#include "text/viewport.h"
#include "window_class.h"

namespace quillon::win32 {

class ResultView final : public MessageTarget {
 public:
  static constexpr wchar_t kClassName[] = L"QuillonResultView";

  ResultView(LineDocument& document, HWND parent, int id, HINSTANCE instance);
  ~ResultView();
  ResultView(const ResultView&) = delete;
  ResultView& operator=(const ResultView&) = delete;

  // The height of a line: the font's, and the room taller marks drawn so far need.
  int LineHeight() const { return lineHeight_; }
  // Index of the first line shown.
  std::int64_t TopLine() const { return view_.TopLine(); }
  // Scrolls the least that shows the caret, as after a user's action.
  void ScrollToCaret();
  // The box's UI Automation provider, with a reference for the caller.
  IRawElementProviderSimple* AutomationProvider() { return automation_.Provider(); }
  // Where the caret before a position stands (the top of its line), client coordinates: from
  // the same Uniscribe layout the line is drawn and hit-tested with.
  POINT ClientPoint(TextPosition position) const;
  // The box of a window made by this class, or null.
  static ResultView* FromHandle(HWND hwnd);

  // The owner's own context-menu entries, after the editing ones and a separator: each time
  // the menu opens, addMenuEntries appends to it with command ids from kFirstOwnerCommand
  // on, and a chosen one of those is handed to runMenuEntry.
  static constexpr UINT kFirstOwnerCommand = 100;
  std::function<void(HMENU)> addMenuEntries;
  std::function<void(UINT)> runMenuEntry;
  // Keys the owner answers while the box has the focus (WM_KEYDOWN and WM_SYSKEYDOWN, e.g.
  // F3 or Alt+Enter), asked before the box's own handling; true: handled.
  std::function<bool(UINT msg, WPARAM key)> ownerKey;
  // Called when the view shows the caret after the caret moved or the text changed (by the
  // user, the presenter, find or a screen reader), e.g. for a dialog that follows the caret.
  std::function<void()> onCaretMove;

 private:
  friend class BoxProvider;  // UI Automation reads and edits through the box
  friend class BoxTextRange;

  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;

  void DocumentChanged();
  // Runs a user's action on the document, then shows the caret and repaints.
  template <class Action>
  void UserAction(Action action);
  void RunUserAction(const std::function<void()>& action);
  void Refresh();
  // Scrolls the least that shows a line, or puts it at the top.
  void ShowLine(std::int64_t line, bool atTop);

  void SetFont(HFONT font);
  void Measure();
  // The font's height and the room the ink measured needs: after a paint found taller ink, or
  // after a new text.
  void ApplyLineHeight();
  void MeasureLongestLine();
  int TextWidth(HDC dc, std::int64_t line, std::int64_t columns) const;
  TextPosition PositionAt(POINT point) const;

  int VisibleLines() const { return view_.VisibleLines(); }
  RECT Client() const;
  void SetArea();  // the viewport's area from the client rectangle
  void ScrollLinesTo(std::int64_t top);
  void ScrollPixelsTo(int x);
  void UpdateScrollBars();
  void UpdateCaret();

  void Paint();
  void PaintLine(HDC dc, std::int64_t index, int y, int width);

  bool KeyDown(WPARAM key);
  void Char(wchar_t c);
  void VerticalScroll(int code);
  void HorizontalScroll(int code);
  void Wheel(int delta, bool horizontal);

  void Copy() const;
  void Cut();
  void Paste();
  void ContextMenu(LPARAM screenPoint);
  LRESULT TextMessage(UINT msg, WPARAM wp, LPARAM lp);

  // The viewport's measure of a line: Uniscribe's, as the line is drawn.
  class LineMeasure final : public TextMeasure {
   public:
    explicit LineMeasure(const ResultView& view) : view_(view) {}
    int X(std::int64_t line, std::int64_t column) const override;
    std::int64_t Column(std::int64_t line, int x) const override;

   private:
    const ResultView& view_;
  };

  LineDocument& document_;
  Viewport view_;
  const LineMeasure measure_{*this};
  HFONT font_ = nullptr;  // the parent's; not owned
  int lineHeight_ = 16;   // the font's height and the room fallback fonts' marks need
  int fontHeight_ = 16;
  int above_ = 0;  // ink of drawn lines above and below a cell of the font's height
  int below_ = 0;
  std::unordered_set<std::size_t> inkMeasured_;  // texts whose ink was measured
  int charWidth_ = 7;                            // horizontal arrow step
  int margin_ = 2;                               // left of the text
  int caretWidth_ = 1;
  bool widened_ = false;  // a line drawn in this paint was wider than the range
  std::uint64_t measuredRevision_ = ~std::uint64_t{0};
  int wheelRest_ = 0;  // wheel deltas not yet worth a line
  int hwheelRest_ = 0;
  int userActions_ = 0;  // > 0 while the user's action changes the document
  bool focused_ = false;
  bool selecting_ = false;           // a mouse drag holds the capture
  wchar_t pendingHigh_ = 0;          // the first half of a typed surrogate pair
  bool eatBackspaceChar_ = false;    // Ctrl+Backspace was handled as a key
  std::uint64_t generation_ = 0;     // the document's text the measures are of
  TextPosition shownCaret_;          // the caret as last shown
  std::uint64_t caretRevision_ = 0;  // the text's revision when the caret was last shown
  BoxAutomation automation_{*this};  // after the members it reads; detached before they go
  POINT caretPoint_{};               // where the caret was last put, client coordinates
  bool afterDoubleClick_ = false;    // the next click may be a third one
  DWORD doubleClickTime_ = 0;        // when and where the last double click was
  POINT doubleClickAt_{};
};

}  // namespace quillon::win32
