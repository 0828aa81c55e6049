#include "result_view.h"

#include <imm.h>
#include <richedit.h>
#include <usp10.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "text/text_breaks.h"

namespace quillon::win32 {

namespace {

constexpr UINT_PTR kDragTimer = 1;  // scrolls while a drag holds the mouse outside
constexpr UINT kDragTimerMs = 50;

const wchar_t* W(std::u16string_view text) { return reinterpret_cast<const wchar_t*>(text.data()); }

int ToInt(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

bool Down(int key) { return GetKeyState(key) < 0; }

// A device context of the window with its font selected, released on scope exit.
class FontDc {
 public:
  FontDc(HWND hwnd, HFONT font) : hwnd_(hwnd), dc_(GetDC(hwnd)) {
    old_ = font != nullptr ? SelectObject(dc_, font) : nullptr;
  }
  ~FontDc() {
    if (old_ != nullptr) SelectObject(dc_, old_);
    ReleaseDC(hwnd_, dc_);
  }
  FontDc(const FontDc&) = delete;
  FontDc& operator=(const FontDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND hwnd_;
  HDC dc_;
  HGDIOBJ old_;
};

// One line shaped by Uniscribe, as the native boxes draw text: glyphs from the font or its
// fallbacks (a surrogate pair, a sequence joined by ZWJ as one glyph where a font has one),
// right-to-left runs in visual order. Caret x positions, hit tests and the selection's
// highlight all come from it, so what is highlighted is what is selected.
class ScriptLine {
 public:
  ScriptLine(HDC dc, std::u16string_view text)
      : length_(ToInt(static_cast<std::int64_t>(text.size()))) {
    if (length_ == 0) return;
    if (FAILED(ScriptStringAnalyse(dc, W(text), length_, length_ * 3 / 2 + 16, -1,
                                   SSA_GLYPHS | SSA_FALLBACK | SSA_LINK, 0, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, &analysis_)))
      analysis_ = nullptr;
  }
  ~ScriptLine() {
    if (analysis_ != nullptr) ScriptStringFree(&analysis_);
  }
  ScriptLine(const ScriptLine&) = delete;
  ScriptLine& operator=(const ScriptLine&) = delete;

  bool Shaped() const { return analysis_ != nullptr; }
  int Width() const {
    const SIZE* size = analysis_ != nullptr ? ScriptString_pSize(analysis_) : nullptr;
    return size != nullptr ? size->cx : 0;
  }
  // The caret's x before column (after the last character at the end).
  int X(int column) const {
    if (analysis_ == nullptr || length_ == 0) return 0;
    int x = 0;
    if (column >= length_)
      ScriptStringCPtoX(analysis_, length_ - 1, TRUE, &x);
    else
      ScriptStringCPtoX(analysis_, std::max(0, column), FALSE, &x);
    return x;
  }
  // The caret position nearest x.
  int Column(int x) const {
    if (analysis_ == nullptr || length_ == 0 || x <= 0) return 0;
    if (x >= Width()) return length_;
    int column = 0;
    int trailing = 0;
    ScriptStringXtoCP(analysis_, x, &column, &trailing);
    return std::clamp(column + trailing, 0, length_);
  }
  // Draws the line at x, y; the characters from selectFrom to selectTo in the highlight's
  // colours, run by run in visual order.
  void Draw(int x, int y, const RECT& clip, int selectFrom, int selectTo) const {
    if (analysis_ != nullptr)
      ScriptStringOut(analysis_, x, y, ETO_CLIPPED, &clip, selectFrom, selectTo, FALSE);
  }

 private:
  int length_;
  SCRIPT_STRING_ANALYSIS analysis_ = nullptr;
};

// Whether a line may hold glyphs taller than the box's font: marks (U+0300 on) and scripts
// the font may lack, drawn by fallback fonts. Plain Latin text is never measured.
bool MayOverhang(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x0300; });
}

// How far a line's ink reaches above the top and below the bottom of a cell of the font's
// height: it is drawn, as the box draws it (fallback fonts included), into a bitmap with a
// cell's room above and below, and the rows with ink are found.
struct Overhang {
  int above = 0;
  int below = 0;
};

Overhang InkOverhang(HDC reference, HFONT font, std::u16string_view text, int cellHeight) {
  Overhang overhang;
  HDC dc = CreateCompatibleDC(reference);
  if (dc == nullptr) return overhang;
  // Ink far to the right changes nothing that the first few thousand pixels do not show.
  const int width = 4096;
  const int height = 3 * cellHeight;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr && bits != nullptr) {
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = font != nullptr ? SelectObject(dc, font) : nullptr;
    std::memset(bits, 0xFF, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    {
      const ScriptLine shaped(dc, text);
      const RECT all{0, 0, width, height};
      shaped.Draw(0, cellHeight, all, -1, -1);
    }
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    const auto inked = [&](int row) {
      const std::uint32_t* begin = pixels + static_cast<std::ptrdiff_t>(row) * width;
      return std::any_of(begin, begin + width,
                         [](std::uint32_t p) { return (p & 0xFFFFFF) != 0xFFFFFF; });
    };
    int top = 0;
    while (top < cellHeight && !inked(top)) ++top;
    int bottom = height - 1;
    while (bottom >= 2 * cellHeight && !inked(bottom)) --bottom;
    overhang.above = cellHeight - top;
    overhang.below = bottom + 1 - 2 * cellHeight;
    if (oldFont != nullptr) SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  DeleteDC(dc);
  return overhang;
}

}  // namespace

ResultView::ResultView(LineDocument& document, HWND parent, int id, HINSTANCE instance)
    : document_(document), view_(document) {
  // CS_DBLCLKS: a double click selects a word.
  RegisterWindowClass(instance, {kClassName, Procedure, LoadCursorW(nullptr, IDC_IBEAM), nullptr,
                                 nullptr, CS_DBLCLKS});
  CreateWindowExW(WS_EX_CLIENTEDGE, kClassName, L"",
                  WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL, 0, 0, 0, 0, parent,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                  static_cast<MessageTarget*>(this));
  generation_ = document_.Generation();
  document_.SetObserver([this] { DocumentChanged(); });
  Measure();
  Refresh();
}

ResultView::~ResultView() {
  document_.SetObserver(nullptr);
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

// Changes -----------------------------------------------------------------------------------

void ResultView::DocumentChanged() {
  if (hwnd_ == nullptr || userActions_ > 0) return;  // a user's action shows its caret itself
  if (generation_ != document_.Generation()) {
    // A new text (a new scan's): the range and the line height start from the font again, as
    // in a new box, not from the widest lines and the tallest ink of the text that went.
    generation_ = document_.Generation();
    above_ = 0;
    below_ = 0;
    inkMeasured_.clear();
    view_.ResetWidth();
    measuredRevision_ = ~std::uint64_t{0};
    ApplyLineHeight();
  }
  // Lines added at the end took the caret along (the document follows adds): the end shows,
  // as in a native box. Any other change leaves the view where it is.
  const bool caretMoved = document_.Caret() != shownCaret_;
  SetArea();
  view_.AfterProgramChange(shownCaret_, /*followAddedLines=*/true);
  Refresh();
  automation_.Changed(true, caretMoved);
}

template <class Action>
void ResultView::UserAction(Action action) {
  const std::uint64_t revision = document_.Revision();
  const TextPosition caret = document_.Caret();
  const TextPosition anchor = document_.Anchor();
  ++userActions_;
  action();
  --userActions_;
  ScrollToCaret();
  automation_.Changed(document_.Revision() != revision,
                      document_.Caret() != caret || document_.Anchor() != anchor);
}

void ResultView::RunUserAction(const std::function<void()>& action) { UserAction(action); }

ResultView* ResultView::FromHandle(HWND hwnd) {
  wchar_t name[64] = {};
  if (GetClassNameW(hwnd, name, 64) == 0 || std::wcscmp(name, kClassName) != 0) return nullptr;
  return static_cast<ResultView*>(
      reinterpret_cast<MessageTarget*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
}

POINT ResultView::ClientPoint(TextPosition position) const {
  return {margin_ - view_.Left() + measure_.X(position.line, position.column),
          view_.Y(position.line)};
}

void ResultView::ShowLine(std::int64_t line, bool atTop) {
  SetArea();
  if (atTop)
    view_.ScrollTo(line);
  else
    view_.ShowLine(line);
  Refresh();
}

void ResultView::Refresh() {
  if (hwnd_ == nullptr) return;
  if (measuredRevision_ != document_.Revision()) MeasureLongestLine();
  SetArea();
  UpdateScrollBars();
  InvalidateRect(hwnd_, nullptr, FALSE);
  UpdateCaret();
}

void ResultView::ScrollToCaret() {
  if (hwnd_ == nullptr) return;
  if (measuredRevision_ != document_.Revision()) MeasureLongestLine();
  SetArea();
  view_.ShowCaret(measure_, caretWidth_);
  Refresh();
}

// Measures ----------------------------------------------------------------------------------

void ResultView::SetFont(HFONT font) {
  font_ = font;
  Measure();
  if (focused_) {
    DestroyCaret();
    CreateCaret(hwnd_, nullptr, caretWidth_, lineHeight_);
    ShowCaret(hwnd_);
  }
  Refresh();
}

void ResultView::ApplyLineHeight() {
  lineHeight_ = fontHeight_ + above_ + below_;
  view_.SetLineHeight(lineHeight_);
  if (focused_) {
    DestroyCaret();
    CreateCaret(hwnd_, nullptr, caretWidth_, lineHeight_);
    ShowCaret(hwnd_);
  }
  Refresh();  // repaints with the room
}

void ResultView::Measure() {
  if (hwnd_ == nullptr) return;
  {
    FontDc dc(hwnd_, font_);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc.get(), &metrics);
    fontHeight_ = std::max<int>(1, metrics.tmHeight);
    above_ = 0;
    below_ = 0;
    lineHeight_ = fontHeight_;
    inkMeasured_.clear();
    view_.SetLineHeight(lineHeight_);
    charWidth_ = std::max<int>(1, metrics.tmAveCharWidth);
    margin_ = std::max(1, charWidth_ / 3);
  }
  DWORD caretWidth = 1;
  SystemParametersInfoW(SPI_GETCARETWIDTH, 0, &caretWidth, 0);
  caretWidth_ = std::max<int>(1, static_cast<int>(caretWidth));
  measuredRevision_ = ~std::uint64_t{0};  // the longest line is measured again in this font
  view_.ResetWidth();
}

void ResultView::MeasureLongestLine() {
  const std::int64_t longest = document_.LongestLine();
  FontDc dc(hwnd_, font_);
  const auto length = static_cast<std::int64_t>(document_.Line(longest).size());
  const int width = TextWidth(dc.get(), longest, length) + caretWidth_ + charWidth_;
  // Lines drawn wider than the longest by length (CJK text) keep their room until the box is
  // emptied (a new scan); a million lines are never measured all.
  if (document_.LineCount() == 1 && length == 0)
    view_.ResetWidth(width);
  else
    view_.Widen(width);
  measuredRevision_ = document_.Revision();
}

int ResultView::TextWidth(HDC dc, std::int64_t line, std::int64_t columns) const {
  const std::u16string_view text = document_.Line(line);
  if (text.empty()) return 0;
  return ScriptLine(dc, text).X(ToInt(columns));
}

int ResultView::LineMeasure::X(std::int64_t line, std::int64_t column) const {
  FontDc dc(view_.hwnd_, view_.font_);
  return view_.TextWidth(dc.get(), line, column);
}

std::int64_t ResultView::LineMeasure::Column(std::int64_t line, int x) const {
  const std::u16string_view text = view_.document_.Line(line);
  if (text.empty()) return 0;
  FontDc dc(view_.hwnd_, view_.font_);
  return ScriptLine(dc.get(), text).Column(x);
}

TextPosition ResultView::PositionAt(POINT point) const {
  return view_.PositionAt(point.x - margin_, point.y, measure_);
}

// Scrolling ---------------------------------------------------------------------------------

RECT ResultView::Client() const {
  RECT r{};
  GetClientRect(hwnd_, &r);
  return r;
}

void ResultView::SetArea() {
  const RECT client = Client();
  view_.SetArea(client.right - margin_, client.bottom);
}

void ResultView::UpdateScrollBars() {
  SCROLLINFO vertical{};
  vertical.cbSize = sizeof vertical;
  vertical.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  vertical.nMax = ToInt(document_.LineCount() - 1);
  vertical.nPage = static_cast<UINT>(VisibleLines());
  vertical.nPos = ToInt(view_.TopLine());
  SetScrollInfo(hwnd_, SB_VERT, &vertical, TRUE);
  SCROLLINFO horizontal = vertical;
  horizontal.nMax = std::max(0, view_.ContentWidth() - 1);
  horizontal.nPage = static_cast<UINT>(view_.Width());
  horizontal.nPos = view_.Left();
  SetScrollInfo(hwnd_, SB_HORZ, &horizontal, TRUE);
}

void ResultView::ScrollLinesTo(std::int64_t top) {
  SetArea();
  view_.ScrollTo(top);
  Refresh();
}

void ResultView::ScrollPixelsTo(int x) {
  SetArea();
  view_.ScrollToX(x);
  Refresh();
}

namespace {

// The thumb's 32-bit position: WM_VSCROLL and WM_HSCROLL carry only 16 bits of it.
int TrackPosition(HWND hwnd, int bar) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_TRACKPOS;
  GetScrollInfo(hwnd, bar, &info);
  return info.nTrackPos;
}

}  // namespace

void ResultView::VerticalScroll(int code) {
  std::int64_t top = view_.TopLine();
  switch (code) {
    case SB_LINEUP:
      --top;
      break;
    case SB_LINEDOWN:
      ++top;
      break;
    case SB_PAGEUP:
      top -= VisibleLines();
      break;
    case SB_PAGEDOWN:
      top += VisibleLines();
      break;
    case SB_TOP:
      top = 0;
      break;
    case SB_BOTTOM:
      top = document_.LineCount();
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      top = TrackPosition(hwnd_, SB_VERT);
      break;
    default:
      return;
  }
  ScrollLinesTo(top);
}

void ResultView::HorizontalScroll(int code) {
  int x = view_.Left();
  const int page = std::max(1, view_.Width() - charWidth_);
  switch (code) {
    case SB_LINELEFT:
      x -= charWidth_;
      break;
    case SB_LINERIGHT:
      x += charWidth_;
      break;
    case SB_PAGELEFT:
      x -= page;
      break;
    case SB_PAGERIGHT:
      x += page;
      break;
    case SB_LEFT:
      x = 0;
      break;
    case SB_RIGHT:
      x = view_.MaxLeft();
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      x = TrackPosition(hwnd_, SB_HORZ);
      break;
    default:
      return;
  }
  ScrollPixelsTo(x);
}

void ResultView::Wheel(int delta, bool horizontal) {
  if (horizontal) {
    UINT chars = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLCHARS, 0, &chars, 0);
    hwheelRest_ += delta;
    const int steps = hwheelRest_ / WHEEL_DELTA;
    hwheelRest_ -= steps * WHEEL_DELTA;
    ScrollPixelsTo(view_.Left() + steps * static_cast<int>(chars) * charWidth_);
    return;
  }
  UINT lines = 3;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  if (lines == 0) return;
  wheelRest_ += delta;
  if (lines == WHEEL_PAGESCROLL) {
    const int pages = wheelRest_ / WHEEL_DELTA;
    wheelRest_ -= pages * WHEEL_DELTA;
    ScrollLinesTo(view_.TopLine() - static_cast<std::int64_t>(pages) * VisibleLines());
    return;
  }
  // A fine-grained wheel sends small deltas: they add up until they are worth a line.
  const int count = wheelRest_ * static_cast<int>(lines) / WHEEL_DELTA;
  wheelRest_ -= count * WHEEL_DELTA / static_cast<int>(lines);
  if (count != 0) ScrollLinesTo(view_.TopLine() - count);
}

// Caret -------------------------------------------------------------------------------------

void ResultView::UpdateCaret() {
  const bool moved = document_.Caret() != shownCaret_ || document_.Revision() != caretRevision_;
  shownCaret_ = document_.Caret();
  caretRevision_ = document_.Revision();
  if (moved && onCaretMove) onCaretMove();
  if (!focused_) return;
  const POINT at = ClientPoint(shownCaret_);
  SetCaretPos(at.x, at.y);
  caretPoint_ = at;
  // An input method composes next to the caret.
  if (HIMC context = ImmGetContext(hwnd_)) {
    COMPOSITIONFORM form{};
    form.dwStyle = CFS_POINT;
    form.ptCurrentPos = at;
    ImmSetCompositionWindow(context, &form);
    ImmReleaseContext(hwnd_, context);
  }
}

// Painting ----------------------------------------------------------------------------------

void ResultView::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  const RECT client = Client();
  if (client.right > 0 && client.bottom > 0) {
    // Drawn off screen and copied at once: no flicker while lines stream in.
    HDC buffer = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
    HGDIOBJ oldBitmap = SelectObject(buffer, bitmap);
    HGDIOBJ oldFont = font_ != nullptr ? SelectObject(buffer, font_) : nullptr;
    FillRect(buffer, &client, GetSysColorBrush(COLOR_WINDOW));
    SetBkMode(buffer, OPAQUE);
    SetTextAlign(buffer, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    const std::int64_t rows = client.bottom / lineHeight_ + 1;  // the last one may be cut
    const std::int64_t top = view_.TopLine();
    const std::int64_t end = std::min(document_.LineCount(), top + rows);
    widened_ = false;
    const int above = above_;
    const int below = below_;
    for (std::int64_t line = top; line < end; ++line)
      PaintLine(buffer, line, static_cast<int>(line - top) * lineHeight_, client.right);
    if (widened_) UpdateScrollBars();
    if (above_ != above || below_ != below) ApplyLineHeight();
    BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
           ps.rcPaint.bottom - ps.rcPaint.top, buffer, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    if (oldFont != nullptr) SelectObject(buffer, oldFont);
    SelectObject(buffer, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(buffer);
  }
  EndPaint(hwnd_, &ps);
}

void ResultView::PaintLine(HDC dc, std::int64_t index, int y, int width) {
  const std::u16string_view text = document_.Line(index);
  const int length = ToInt(static_cast<std::int64_t>(text.size()));
  const TextPosition first = document_.SelectionStart();
  const TextPosition last = document_.SelectionEnd();
  const bool selected = document_.HasSelection() && index >= first.line && index <= last.line;
  if (length == 0 && !selected) return;
  const ScriptLine shaped(dc, text);
  if (length > 0 && MayOverhang(text)) {
    // Marks of fallback fonts taller than the box's font: lines grow so none touches the next
    // (measured once per distinct text; the next paint has the room).
    const std::size_t key = std::hash<std::u16string_view>{}(text);
    if (inkMeasured_.size() > 4096) inkMeasured_.clear();
    if (inkMeasured_.insert(key).second) {
      const Overhang overhang = InkOverhang(dc, font_, text, fontHeight_);
      above_ = std::max(above_, overhang.above);
      below_ = std::max(below_, overhang.below);
    }
  }
  // A line wider than any measured so far widens the horizontal range.
  if (view_.Widen(shaped.Width() + caretWidth_ + charWidth_)) widened_ = true;
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  const RECT clip{0, y, width, y + lineHeight_};
  const int start = selected ? (index == first.line ? ToInt(first.column) : 0) : -1;
  const int stop = selected ? (index == last.line ? ToInt(last.column) : length) : -1;
  shaped.Draw(margin_ - view_.Left(), y + above_, clip, start, stop);
  if (selected && index < last.line) {
    // A selected line break shows as a narrow block after the line's text.
    const int x = margin_ - view_.Left() + shaped.Width();
    const RECT block{x, y, std::min(width, x + std::max(1, charWidth_ / 2)), y + lineHeight_};
    if (block.right > block.left) FillRect(dc, &block, GetSysColorBrush(COLOR_HIGHLIGHT));
  }
}

// Keys and clipboard ------------------------------------------------------------------------

bool ResultView::KeyDown(WPARAM key) {
  const bool shift = Down(VK_SHIFT);
  const bool control = Down(VK_CONTROL);
  // A WM_CHAR that follows Ctrl+Backspace is not typed (see Char).
  eatBackspaceChar_ = false;
  auto move = [&](CaretMove plain, CaretMove withControl) {
    UserAction([&] { document_.MoveCaret(control ? withControl : plain, shift, &measure_); });
  };
  switch (key) {
    case VK_LEFT:
      move(CaretMove::Left, CaretMove::WordLeft);
      return true;
    case VK_RIGHT:
      move(CaretMove::Right, CaretMove::WordRight);
      return true;
    case VK_UP:
      move(CaretMove::Up, CaretMove::Up);
      return true;
    case VK_DOWN:
      move(CaretMove::Down, CaretMove::Down);
      return true;
    case VK_HOME:
      move(CaretMove::LineStart, CaretMove::DocumentStart);
      return true;
    case VK_END:
      move(CaretMove::LineEnd, CaretMove::DocumentEnd);
      return true;
    case VK_PRIOR:
    case VK_NEXT: {
      // The page scrolls with the caret, which keeps its place in the window.
      const std::int64_t lines = view_.Page(key == VK_PRIOR ? -1 : 1);
      UserAction([&] { document_.MoveCaretLines(lines, shift, &measure_); });
      return true;
    }
    case VK_BACK:
      if (!control) return false;  // Backspace itself comes as a character
      // Ctrl+Backspace by word, as Ctrl+Left goes. Windows then sends 0x7F as a character,
      // Wine a backspace: either is part of this key, not another one.
      UserAction([&] { document_.DeleteWordBefore(); });
      eatBackspaceChar_ = true;
      return true;
    case VK_DELETE:
      if (shift)
        Cut();
      else if (control)
        UserAction([&] { document_.DeleteWordAfter(); });
      else
        UserAction([&] { document_.DeleteForward(); });
      return true;
    case VK_INSERT:
      if (control)
        Copy();
      else if (shift)
        Paste();
      return true;
    default:
      break;
  }
  if (!control) return false;
  switch (key) {
    case 'A':
      UserAction([&] { document_.SelectAll(); });
      return true;
    case 'C':
      Copy();
      return true;
    case 'X':
      Cut();
      return true;
    case 'V':
      Paste();
      return true;
    // Ctrl+Z undoes; Ctrl+Y and Ctrl+Shift+Z redo.
    case 'Z':
      UserAction([&] { shift ? document_.Redo() : document_.Undo(); });
      return true;
    case 'Y':
      UserAction([&] { document_.Redo(); });
      return true;
    default:
      return false;
  }
}

void ResultView::Char(wchar_t c) {
  // A character beyond the first plane arrives as two messages: the pair goes in at once.
  const wchar_t high = pendingHigh_;
  pendingHigh_ = 0;
  const bool ofCtrlBackspace = std::exchange(eatBackspaceChar_, false);
  if (ofCtrlBackspace && (c == 0x7F || c == L'\b')) return;
  if (IsHighSurrogate(static_cast<char16_t>(c))) {
    pendingHigh_ = c;
    return;
  }
  if (IsLowSurrogate(static_cast<char16_t>(c))) {
    if (high == 0) return;
    const char16_t pair[] = {static_cast<char16_t>(high), static_cast<char16_t>(c)};
    UserAction([&] { document_.InsertText(std::u16string_view(pair, 2)); });
    return;
  }
  if (c == L'\r' || c == L'\n') {
    UserAction([&] { document_.InsertText(u"\n"); });
  } else if (c == L'\b') {
    UserAction([&] { document_.Backspace(); });
  } else if (c == 0x7F) {  // what Ctrl+Backspace types, when it comes without its key
    UserAction([&] { document_.DeleteWordBefore(); });
  } else if (c >= 0x20 && c != 0x7F) {  // the other control characters (Tab, Esc, Ctrl+...)
    const char16_t one = static_cast<char16_t>(c);
    UserAction([&] { document_.InsertText(std::u16string_view(&one, 1)); });
  }
}

void ResultView::Copy() const {
  if (!document_.HasSelection() || !OpenClipboard(hwnd_)) return;
  EmptyClipboard();
  // Written straight into the clipboard's memory: a million lines are copied once.
  const std::size_t units = document_.SelectedTextSize(LineBreak::CrLf);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (units + 1) * sizeof(char16_t))) {
    if (void* data = GlobalLock(memory)) {
      auto* text = static_cast<char16_t*>(data);
      document_.WriteSelectedText(LineBreak::CrLf, text);
      text[units] = u'\0';
      GlobalUnlock(memory);
      if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

void ResultView::Cut() {
  if (!document_.HasSelection()) return;
  Copy();
  UserAction([&] { document_.DeleteSelection(); });
}

void ResultView::Paste() {
  if (!OpenClipboard(hwnd_)) return;
  std::u16string text;
  if (HANDLE memory = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* data = static_cast<const char16_t*>(GlobalLock(memory))) {
      // Up to the terminating zero, never past the block.
      const std::size_t units = GlobalSize(memory) / sizeof(char16_t);
      text.assign(data, std::find(data, data + units, u'\0'));
      GlobalUnlock(memory);
    }
  }
  CloseClipboard();
  if (!text.empty()) UserAction([&] { document_.InsertText(text); });
}

// The box's text for other programs (screen readers, test tools): the Windows edit
// control's messages, answered from the document. Offsets count the text as one string with
// CR LF between lines, as an edit control's do.
LRESULT ResultView::TextMessage(UINT msg, WPARAM wp, LPARAM lp) {
  const auto offsetOf = [&](TextPosition p) { return document_.OffsetOf(p, LineBreak::CrLf); };
  const auto positionOf = [&](std::int64_t offset) {
    return document_.PositionOfOffset(offset, LineBreak::CrLf);
  };
  const auto lineOf = [&](WPARAM offset) {
    // -1: the caret's line (or the selection's first line).
    return static_cast<INT_PTR>(offset) < 0 ? document_.SelectionStart().line
                                            : positionOf(static_cast<std::int64_t>(offset)).line;
  };
  switch (msg) {
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(document_.TextLength(LineBreak::CrLf));
    case WM_GETTEXT: {
      // At most wp - 1 characters and a terminating zero; never half a surrogate pair.
      auto* out = reinterpret_cast<char16_t*>(lp);
      if (out == nullptr || wp == 0) return 0;
      const std::int64_t room = static_cast<std::int64_t>(wp) - 1;
      const TextPosition end = positionOf(std::min(room, document_.TextLength(LineBreak::CrLf)));
      std::u16string text = document_.TextBetween({0, 0}, end);
      std::u16string crlf;
      crlf.reserve(text.size() + static_cast<std::size_t>(end.line));
      for (const char16_t c : text) {
        if (c == u'\n') crlf += u'\r';
        crlf += c;
      }
      if (static_cast<std::int64_t>(crlf.size()) > room)
        crlf.resize(static_cast<std::size_t>(room));
      std::copy(crlf.begin(), crlf.end(), out);
      out[crlf.size()] = u'\0';
      return static_cast<LRESULT>(crlf.size());
    }
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(document_.LineCount());
    case EM_LINEINDEX: {
      const std::int64_t line =
          static_cast<INT_PTR>(wp) < 0 ? document_.Caret().line : static_cast<std::int64_t>(wp);
      if (line >= document_.LineCount()) return -1;
      return static_cast<LRESULT>(offsetOf({line, 0}));
    }
    case EM_LINELENGTH:
      return static_cast<LRESULT>(document_.Line(lineOf(wp)).size());
    case EM_LINEFROMCHAR:
    case EM_EXLINEFROMCHAR:
      return static_cast<LRESULT>(
          msg == EM_EXLINEFROMCHAR ? positionOf(static_cast<std::int64_t>(lp)).line : lineOf(wp));
    case EM_GETLINE: {
      // The buffer's first WORD holds its size in characters; no terminating zero is written.
      auto* out = reinterpret_cast<char16_t*>(lp);
      if (out == nullptr || static_cast<std::int64_t>(wp) >= document_.LineCount()) return 0;
      const std::size_t room = *reinterpret_cast<const WORD*>(lp);
      const std::u16string_view line = document_.Line(static_cast<std::int64_t>(wp));
      const std::size_t n = std::min(room, line.size());
      std::copy(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(n), out);
      return static_cast<LRESULT>(n);
    }
    case EM_GETSEL: {
      const auto start = static_cast<DWORD>(
          std::min<std::int64_t>(offsetOf(document_.SelectionStart()), MAXDWORD));
      const auto end =
          static_cast<DWORD>(std::min<std::int64_t>(offsetOf(document_.SelectionEnd()), MAXDWORD));
      if (wp != 0) *reinterpret_cast<DWORD*>(wp) = start;
      if (lp != 0) *reinterpret_cast<DWORD*>(lp) = end;
      return MAKELRESULT(std::min<DWORD>(start, 0xFFFF), std::min<DWORD>(end, 0xFFFF));
    }
    case EM_EXGETSEL:
      if (auto* range = reinterpret_cast<CHARRANGE*>(lp)) {
        range->cpMin = static_cast<LONG>(
            std::min<std::int64_t>(offsetOf(document_.SelectionStart()), LONG_MAX));
        range->cpMax =
            static_cast<LONG>(std::min<std::int64_t>(offsetOf(document_.SelectionEnd()), LONG_MAX));
      }
      return 0;
    case EM_SETSEL:
    case EM_EXSETSEL: {
      std::int64_t from = static_cast<std::int64_t>(static_cast<INT_PTR>(wp));
      std::int64_t to = static_cast<std::int64_t>(static_cast<LONG_PTR>(lp));
      if (msg == EM_EXSETSEL) {
        const auto* range = reinterpret_cast<const CHARRANGE*>(lp);
        if (range == nullptr) return 0;
        from = range->cpMin;
        to = range->cpMax;
      }
      const std::int64_t length = document_.TextLength(LineBreak::CrLf);
      if (from < 0) {  // -1: no selection, the caret stays
        UserAction([&] { document_.SetCaret(document_.Caret()); });
        return 0;
      }
      if (to < 0) to = length;  // -1: to the end
      UserAction([&] {
        document_.SetCaret(positionOf(from));
        document_.SetCaret(positionOf(to), true);
      });
      return 0;
    }
    default:
      return 0;
  }
}

void ResultView::ContextMenu(LPARAM lp) {
  POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  if (at.x == -1 && at.y == -1) {  // from the keyboard: at the caret
    at = {caretPoint_.x, caretPoint_.y + lineHeight_};
    ClientToScreen(hwnd_, &at);
  }
  enum : UINT { kUndo = 1, kRedo, kCut, kCopy, kPaste, kDelete, kSelectAll };
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  const bool selection = document_.HasSelection();
  const bool canPaste = IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE;
  const auto add = [&](UINT id, const wchar_t* text, bool enabled) {
    AppendMenuW(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), id, text);
  };
  add(kUndo, L"&Undo\tCtrl+Z", document_.CanUndo());
  add(kRedo, L"&Redo\tCtrl+Y", document_.CanRedo());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  add(kCut, L"Cu&t\tCtrl+X", selection);
  add(kCopy, L"&Copy\tCtrl+C", selection);
  add(kPaste, L"&Paste\tCtrl+V", canPaste);
  add(kDelete, L"&Delete\tDel", selection);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  add(kSelectAll, L"Select &All\tCtrl+A", true);
  if (addMenuEntries) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    addMenuEntries(menu);
  }
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr));
  DestroyMenu(menu);
  switch (chosen) {
    case kUndo:
      UserAction([&] { document_.Undo(); });
      break;
    case kRedo:
      UserAction([&] { document_.Redo(); });
      break;
    case kCut:
      Cut();
      break;
    case kCopy:
      Copy();
      break;
    case kPaste:
      Paste();
      break;
    case kDelete:
      UserAction([&] { document_.DeleteSelection(); });
      break;
    case kSelectAll:
      UserAction([&] { document_.SelectAll(); });
      break;
    default:
      if (chosen >= kFirstOwnerCommand && runMenuEntry) runMenuEntry(chosen);
      break;
  }
}

// Messages ----------------------------------------------------------------------------------

LRESULT ResultView::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_GETDLGCODE: {
      // Tab is left to the dialog manager (focus moves on); Enter is ours, it breaks a line.
      LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
      const auto* message = reinterpret_cast<const MSG*>(lp);
      if (message != nullptr && message->message == WM_KEYDOWN && message->wParam == VK_RETURN)
        code |= DLGC_WANTMESSAGE;
      return code;
    }
    case WM_SETFONT:
      SetFont(reinterpret_cast<HFONT>(wp));
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
    case WM_SIZE:
      Refresh();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_SETFOCUS:
      focused_ = true;
      CreateCaret(hwnd_, nullptr, caretWidth_, lineHeight_);
      UpdateCaret();
      ShowCaret(hwnd_);
      return 0;
    case WM_KILLFOCUS:
      focused_ = false;
      pendingHigh_ = 0;
      DestroyCaret();
      return 0;
    case WM_SYSKEYDOWN:
      if (ownerKey && ownerKey(msg, wp)) return 0;
      break;
    case WM_KEYDOWN:
      if (ownerKey && ownerKey(msg, wp)) return 0;
      if (KeyDown(wp)) return 0;
      break;
    case WM_CHAR:
    case WM_IME_CHAR:
      Char(static_cast<wchar_t>(wp));
      return 0;
    case WM_UNICHAR:
      if (wp == UNICODE_NOCHAR) return TRUE;
      if (wp >= 0x10000 && wp <= 0x10FFFF) {
        Char(static_cast<wchar_t>(0xD800 + ((wp - 0x10000) >> 10)));
        Char(static_cast<wchar_t>(0xDC00 + ((wp - 0x10000) & 0x3FF)));
      } else if (wp < 0x10000) {
        Char(static_cast<wchar_t>(wp));
      }
      return FALSE;
    case WM_IME_STARTCOMPOSITION:
      if (HIMC context = ImmGetContext(hwnd_)) {
        LOGFONTW font{};
        if (font_ != nullptr && GetObjectW(font_, sizeof font, &font) != 0)
          ImmSetCompositionFontW(context, &font);
        ImmReleaseContext(hwnd_, context);
      }
      UpdateCaret();
      break;
    case WM_COPY:
      Copy();
      return 0;
    case WM_CUT:
      Cut();
      return 0;
    case WM_PASTE:
      Paste();
      return 0;
    case WM_CLEAR:
      UserAction([&] { document_.DeleteSelection(); });
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd_);
      const POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // A third click soon after a double click, where it was, selects the whole line.
      // The message clock wraps: the time since is taken modulo 2^32.
      const DWORD since = static_cast<DWORD>(GetMessageTime()) - doubleClickTime_;
      const bool third =
          afterDoubleClick_ && since <= GetDoubleClickTime() &&
          std::abs(at.x - doubleClickAt_.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
          std::abs(at.y - doubleClickAt_.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
      afterDoubleClick_ = false;
      if (third) {
        UserAction([&] { document_.SelectLine(PositionAt(at).line); });
        return 0;
      }
      UserAction([&] { document_.SetCaret(PositionAt(at), (wp & MK_SHIFT) != 0); });
      SetCapture(hwnd_);
      selecting_ = true;
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      const POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      UserAction([&] { document_.SelectWordAt(PositionAt(at)); });
      afterDoubleClick_ = true;
      doubleClickTime_ = static_cast<DWORD>(GetMessageTime());
      doubleClickAt_ = at;
      return 0;
    }
    case WM_CONTEXTMENU:
      ContextMenu(lp);
      return 0;
    case WM_UNDO:
    case EM_UNDO:
      UserAction([&] { document_.Undo(); });
      return TRUE;
    case EM_REDO:
      UserAction([&] { document_.Redo(); });
      return TRUE;
    case EM_CANUNDO:
      return document_.CanUndo() ? TRUE : FALSE;
    case EM_CANREDO:
      return document_.CanRedo() ? TRUE : FALSE;
    case WM_GETTEXTLENGTH:
    case WM_GETTEXT:
    case EM_GETLINECOUNT:
    case EM_LINEINDEX:
    case EM_LINELENGTH:
    case EM_LINEFROMCHAR:
    case EM_EXLINEFROMCHAR:
    case EM_GETLINE:
    case EM_GETSEL:
    case EM_EXGETSEL:
    case EM_SETSEL:
    case EM_EXSETSEL:
      return TextMessage(msg, wp, lp);
    case WM_MOUSEMOVE:
      if (selecting_) {
        const POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        UserAction([&] { document_.SetCaret(PositionAt(at), true); });
        const RECT client = Client();
        if (at.y < 0 || at.y >= client.bottom || at.x < 0 || at.x >= client.right)
          SetTimer(hwnd_, kDragTimer, kDragTimerMs, nullptr);
        else
          KillTimer(hwnd_, kDragTimer);
      }
      return 0;
    case WM_TIMER:
      if (wp == kDragTimer && selecting_) {
        POINT at{};
        GetCursorPos(&at);
        ScreenToClient(hwnd_, &at);
        UserAction([&] { document_.SetCaret(PositionAt(at), true); });
      }
      return 0;
    case WM_LBUTTONUP:
      if (selecting_) ReleaseCapture();
      return 0;
    case WM_CAPTURECHANGED:
      selecting_ = false;
      KillTimer(hwnd_, kDragTimer);
      return 0;
    case WM_MOUSEWHEEL:
      Wheel(GET_WHEEL_DELTA_WPARAM(wp), false);
      return 0;
    case WM_MOUSEHWHEEL:
      Wheel(GET_WHEEL_DELTA_WPARAM(wp), true);
      return 0;
    case WM_VSCROLL:
      VerticalScroll(LOWORD(wp));
      return 0;
    case WM_HSCROLL:
      HorizontalScroll(LOWORD(wp));
      return 0;
    case WM_GETOBJECT:
      if (const LRESULT answer = automation_.Answer(wp, lp)) return answer;
      break;
    case WM_DESTROY:
      automation_.WindowDestroyed();
      break;
    case WM_SYSCOLORCHANGE:
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace quillon::win32
