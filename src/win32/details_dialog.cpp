/*
 * Shows facts about the file at the result box's caret in a modeless dialog that follows the caret
 * while visible. Open creates the dialog when there is none, and Follow compares the caret's
 * target with the one last requested, puts up a waiting text and asks the reader. The reader hands
 * its result to ShowFacts, which builds a label and a read-only edit per fact. Closing hides the
 * window, so dialog and reader serve the next Open. Resizing, scrolling and new facts all end in
 * LayoutFields, which places the rows from the scroll position.
 */
#include "details_dialog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "window_class.h"

namespace quillon::win32 {

namespace {

constexpr wchar_t kFieldsClass[] = L"QuillonDetailsFields";
enum : int { kIdMessage = 301, kIdFields, kIdCopy };
constexpr int kMostLinesShown = 8;  // a longer list scrolls in its own box

std::wstring Wide(std::u16string_view text) { return {text.begin(), text.end()}; }

// An edit control's lines end in CR LF.
std::wstring EditText(std::u16string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (char16_t c : text) {
    // The input should use bare line feeds: "a\nb" becomes "a\r\nb", while a carriage return
    // already there would be doubled.
    if (c == u'\n') wide += L'\r';
    wide += static_cast<wchar_t>(c);
  }
  return wide;
}

bool Down(int key) { return GetKeyState(key) < 0; }

// The dialog's frame only: its controls are made in WM_INITDIALOG, in pixels of the window's
// font. DLGTEMPLATE, no menu, the standard class, the title; DWORD-aligned.
std::vector<std::uint16_t> FrameTemplate() {
  // Zeroed, the header declares no controls. It takes 9 words, and the three zero words after it
  // make 12; without DS_SETFONT no font data follows the title.
  DLGTEMPLATE head{};
  head.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME;
  std::vector<std::uint16_t> words(sizeof head / 2);
  std::memcpy(words.data(), &head, sizeof head);
  words.insert(words.end(), {0, 0, 0});  // no menu, the dialog class, an empty title
  return words;
}

int TextWidth(HDC dc, const std::wstring& text) {
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

}  // namespace

DetailsDialog::DetailsDialog(HWND owner, HWND box, const ScanPresenter& presenter,
                             const LineDocument& document, DetailsReader::UiPoster toUi)
    : owner_(owner),
      box_(box),
      presenter_(presenter),
      document_(document),
      toUi_(std::move(toUi)) {}

DetailsDialog::~DetailsDialog() {
  reader_.reset();  // no delivery after this
  // The dialog may be gone already, as an owned window is destroyed with its owner; WM_DESTROY
  // then has cleared dialog_.
  if (dialog_ != nullptr && IsWindow(dialog_)) DestroyWindow(dialog_);
  if (font_ != nullptr) DeleteObject(font_);
}

bool DetailsDialog::CaretOnFile() const {
  return DetailsTargetOf(presenter_, document_, document_.Caret().line).has_value();
}

int DetailsDialog::Scale(int pixelsAt96) const {
  return MulDiv(pixelsAt96, static_cast<int>(dpi_), 96);
}

void DetailsDialog::Open() {
  if (!CaretOnFile()) return;
  if (dialog_ == nullptr) Create();
  if (dialog_ == nullptr) return;
  // Read again: the file may have changed since it was last shown.
  target_.reset();
  // With both marks of what is shown cleared, Follow cannot return early, so even the same file is
  // requested anew.
  showsNoFile_ = false;
  Follow();
  ShowWindow(dialog_, SW_SHOW);
  SetActiveWindow(dialog_);
  // Activation may have put the focus back on a control of the dialog; it then stays there.
  if (!IsChild(dialog_, GetFocus())) SetFocus(close_);
}

void DetailsDialog::Create() {
  // The reader exists before the dialog does, so Follow, which needs a dialog to run, can use it
  // without a check. It outlives a destroyed dialog and is kept when another is created.
  if (!reader_) {
    reader_ = std::make_unique<DetailsReader>(
        toUi_, [this](FileDetails details) { ShowFacts(std::move(details)); });
  }
  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner_, GWLP_HINSTANCE));
  RegisterWindowClass(instance,
                      {kFieldsClass, FieldsProc, nullptr, GetSysColorBrush(COLOR_BTNFACE)});
  const std::vector<std::uint16_t> frame = FrameTemplate();
  dialog_ = CreateDialogIndirectParamW(instance, reinterpret_cast<const DLGTEMPLATE*>(frame.data()),
                                       owner_, Procedure, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK DetailsDialog::Procedure(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lp);
    auto* self = reinterpret_cast<DetailsDialog*>(lp);
    // Set here and not just from the creation call's result: Handle makes the controls under
    // dialog_ before that call returns. Messages that come before WM_INITDIALOG find no pointer
    // and get FALSE, the default handling.
    self->dialog_ = dialog;
  }
  auto* self = reinterpret_cast<DetailsDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  return self != nullptr ? self->Handle(msg, wp, lp) : FALSE;
}

INT_PTR DetailsDialog::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      const HINSTANCE instance =
          reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog_, GWLP_HINSTANCE));
      auto child = [&](DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style,
                       int id) {
        return CreateWindowExW(exStyle, cls, text, WS_CHILD | style, 0, 0, 0, 0, dialog_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                               nullptr);
      };
      // In the tab order: the fields, Copy, Close.
      message_ = child(0, L"STATIC", L"", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kIdMessage);
      fields_ =
          child(WS_EX_CONTROLPARENT, kFieldsClass, L"", WS_VSCROLL | WS_CLIPCHILDREN, kIdFields);
      // Until this pointer is set, FieldsProc leaves messages to DefWindowProcW, so those sent
      // during creation touch no half-built dialog.
      SetWindowLongPtrW(fields_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      copy_ = child(0, L"BUTTON", L"&Copy", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, kIdCopy);
      // With IDCANCEL as both its id and the default id, Esc and Enter take the same path as a
      // click on Close.
      close_ = child(0, L"BUTTON", L"Close", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, IDCANCEL);
      SendMessageW(dialog_, DM_SETDEFID, IDCANCEL, 0);
      EnableWindow(copy_, FALSE);
      // This must come before the Scale calls below, which use the dpi_ it sets.
      ApplyDpi();
      // Over the owner's middle, a size that shows a usual file's facts whole.
      RECT owner{};
      GetWindowRect(owner_, &owner);
      const int width = Scale(560);
      const int height = Scale(500);
      // Centring example: an owner from 100 to 900 and a width of 560 give a left edge of (1000 -
      // 560) / 2 = 220, which leaves 120 on either side.
      SetWindowPos(dialog_, nullptr, (owner.left + owner.right - width) / 2,
                   (owner.top + owner.bottom - height) / 2, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return FALSE;  // the focus is set by Open
    }
    case WM_SIZE:
      Layout();
      return TRUE;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize = {Scale(320), Scale(220)};
      return TRUE;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(dialog_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      // The move above can send WM_SIZE and lay the controls out by the old DPI, so the layout is
      // repeated once the new DPI and font are set.
      ApplyDpi();
      Layout();
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL || LOWORD(wp) == IDOK) {
        Close();
        return TRUE;
      }
      if (LOWORD(wp) == kIdCopy && HIWORD(wp) == BN_CLICKED) {
        // The text is built from facts_, which ClearFields empties together with the rows, so the
        // copy matches what is shown.
        PutClipboardText(dialog_, Wide(RecordFactsText(facts_, u"\r\n")));
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      Close();
      return TRUE;
    case WM_DESTROY:
      // The child windows go with the dialog. Dropping their handles makes the next Open create a
      // new one and stops late results in ShowFacts.
      dialog_ = nullptr;
      message_ = fields_ = copy_ = close_ = nullptr;
      rows_.clear();
      return FALSE;
    default:
      return FALSE;
  }
}

// The scrolling area: its edits talk to their parent as to a dialog (Tab, Enter and Esc in a
// box of lines), so those go on to the dialog.
LRESULT CALLBACK DetailsDialog::FieldsProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<DetailsDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wp) == EN_SETFOCUS) {
        self->ShowField(reinterpret_cast<HWND>(lp));
        return 0;
      }
      // The edits are created without an id, so their own notifications carry 0 and are not
      // mistaken for IDOK or IDCANCEL; those other than EN_SETFOCUS end here.
      if (lp == 0 || LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)
        return SendMessageW(GetParent(hwnd), msg, wp, lp);
      return 0;
    case WM_NEXTDLGCTL:
    case DM_GETDEFID:
    // A multiline edit can send this for Esc. DefWindowProcW would destroy the scrolling area,
    // whereas the dialog merely hides.
    case WM_CLOSE:
      return SendMessageW(GetParent(hwnd), msg, wp, lp);
    case WM_VSCROLL: {
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_ALL;
      GetScrollInfo(hwnd, SB_VERT, &info);
      const int line = self->Scale(20);
      int y = info.nPos;
      switch (LOWORD(wp)) {
        case SB_LINEUP:
          y -= line;
          break;
        case SB_LINEDOWN:
          y += line;
          break;
        case SB_PAGEUP:
          y -= static_cast<int>(info.nPage);
          break;
        case SB_PAGEDOWN:
          y += static_cast<int>(info.nPage);
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          // nTrackPos has the full 32-bit position; the message itself carries 16 bits.
          y = info.nTrackPos;
          break;
        case SB_TOP:
          y = 0;
          break;
        case SB_BOTTOM:
          y = info.nMax;
          break;
        default:
          break;
      }
      // y may be out of range here, such as below 0 after a line up at the top, or nMax for the
      // bottom; ScrollTo clamps it.
      self->ScrollTo(y);
      return 0;
    }
    case WM_MOUSEWHEEL:
      // A notch is three lines of 20 units: a delta of 120 moves 60 pixels at 96 DPI. Multiplying
      // before dividing keeps finer wheels working, as a delta of 30 gives 15.
      self->ScrollTo(self->scrollY_ -
                     GET_WHEEL_DELTA_WPARAM(wp) * 3 * self->Scale(20) / WHEEL_DELTA);
      return 0;
    case WM_SIZE:
      self->LayoutFields();
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

void DetailsDialog::Close() {
  if (dialog_ == nullptr || !IsWindowVisible(dialog_)) return;
  // A read still under way must not fill the hidden dialog.
  if (reader_) reader_->Cancel();
  // Asked before hiding, because hiding an active window activates another. If the user was
  // working elsewhere, the focus is left alone.
  const bool active = GetActiveWindow() == dialog_;
  ShowMessage({});
  target_.reset();
  showsNoFile_ = false;
  ShowWindow(dialog_, SW_HIDE);
  // The focus goes back to the box, as it came from there.
  if (active) {
    SetActiveWindow(owner_);
    SetFocus(box_);
  }
}

void DetailsDialog::CaretMoved() {
  if (dialog_ != nullptr && IsWindowVisible(dialog_)) Follow();
}

void DetailsDialog::Follow() {
  auto target = DetailsTargetOf(presenter_, document_, document_.Caret().line);
  // Nothing happens while the caret stays on one file or moves among lines without a file. Going
  // from a file to such a line and back reads the file again, since target_ was reset in between.
  if (target ? target == target_ : showsNoFile_) return;
  showsNoFile_ = !target;
  if (!target) {
    target_.reset();
    // Without the cancel, facts of the file just left could replace the text shown next.
    reader_->Cancel();
    SetWindowTextW(dialog_, Wide(DetailsTitle(nullptr)).c_str());
    ShowMessage(NoFileText());
    return;
  }
  target_ = std::move(target);
  SetWindowTextW(dialog_, Wide(DetailsTitle(&*target_)).c_str());
  // The waiting text goes up before the request, so that it cannot wipe out the facts that answer
  // it.
  ShowMessage(ReadingText());
  reader_->Request(*target_);
}

bool DetailsDialog::BoxKey(UINT msg, WPARAM key) {
  if (msg != WM_SYSKEYDOWN || key != VK_RETURN || Down(VK_CONTROL) || Down(VK_SHIFT)) return false;
  // The system's character for Alt+Enter would only beep.
  MSG pending;
  // The message loop's translation has queued this character by the time the key arrives, so it
  // can be taken out here.
  PeekMessageW(&pending, box_, WM_SYSCHAR, WM_SYSCHAR, PM_REMOVE);
  Open();
  return true;
}

bool DetailsDialog::PreTranslate(MSG& msg) {
  // IsChild also covers the edits nested inside fields_. True from the call below means the
  // message has been dealt with and must not be dispatched again.
  if (dialog_ == nullptr || (msg.hwnd != dialog_ && !IsChild(dialog_, msg.hwnd))) return false;
  return IsDialogMessageW(dialog_, &msg) != 0;
}

void DetailsDialog::ClearFields() {
  // The focus never stays on a field that goes, nor on Copy as it is disabled.
  const HWND focus = GetFocus();
  // This has to precede the destroying and disabling below, while the focused window can still be
  // recognised.
  if (focus != nullptr && (focus == copy_ || IsChild(fields_, focus))) SetFocus(close_);
  for (const Row& row : rows_) {
    DestroyWindow(row.value);
    DestroyWindow(row.label);
  }
  rows_.clear();
  facts_.clear();
  EnableWindow(copy_, FALSE);
  scrollY_ = 0;
}

// The message and the fields share one rectangle, so showing either hides the other; the old rows
// and facts are dropped as well.
void DetailsDialog::ShowMessage(const std::u16string& text) {
  ClearFields();
  SetWindowTextW(message_, Wide(text).c_str());
  ShowWindow(fields_, SW_HIDE);
  ShowWindow(message_, SW_SHOW);
}

void DetailsDialog::ShowFacts(FileDetails details) {
  if (dialog_ == nullptr) return;
  ClearFields();
  ShowWindow(message_, SW_HIDE);
  SetWindowTextW(message_, L"");
  const HINSTANCE instance =
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog_, GWLP_HINSTANCE));
  for (const RecordFact& fact : details.facts) {
    // The label right before its value: screen readers name the field by it.
    const std::wstring name(fact.name.begin(), fact.name.end());
    // An empty value counts as one line and "a\nb" as two. A value of 12 lines gets a vertical
    // scroll bar and a row 8 lines high.
    const int lines = static_cast<int>(std::count(fact.value.begin(), fact.value.end(), u'\n')) + 1;
    HWND label =
        CreateWindowExW(0, L"STATIC", name.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                        0, 0, 0, 0, fields_, nullptr, instance, nullptr);
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL;
    if (lines > 1) {
      style |= ES_MULTILINE | ES_AUTOVSCROLL | WS_HSCROLL;
      if (lines > kMostLinesShown) style |= WS_VSCROLL;
    }
    HWND value = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", style, 0, 0, 0, 0, fields_,
                                 nullptr, instance, nullptr);
    SendMessageW(value, EM_SETLIMITTEXT, 0, 0);
    SetWindowTextW(value, EditText(fact.value).c_str());
    for (HWND control : {label, value})
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    rows_.push_back({label, value, std::min(lines, kMostLinesShown)});
  }
  // Moved after the loop, which still reads the facts, and after ClearFields, which empties
  // facts_.
  facts_ = std::move(details.facts);
  EnableWindow(copy_, !facts_.empty());
  LayoutFields();
  ShowWindow(fields_, SW_SHOW);
}

void DetailsDialog::ApplyDpi() {
  dpi_ = DpiOfWindow(dialog_);
  // The window's font: "Segoe UI", 9 points, at this DPI.
  HFONT font = CreateFontW(-MulDiv(9, static_cast<int>(dpi_), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                           FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
  for (HWND control : {message_, copy_, close_})
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const Row& row : rows_)
    for (HWND control : {row.label, row.value})
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // The old font is deleted once the controls have the new one, as they keep using the handle they
  // were given.
  if (font_ != nullptr) DeleteObject(font_);
  font_ = font;
}

void DetailsDialog::Layout() {
  // A size message can arrive before WM_INITDIALOG has made the controls.
  if (dialog_ == nullptr || message_ == nullptr) return;
  RECT client;
  GetClientRect(dialog_, &client);
  const int margin = Scale(10);
  const int buttonWidth = Scale(75);
  const int buttonHeight = Scale(23);
  const int buttonsTop = client.bottom - margin - buttonHeight;
  MoveWindow(close_, client.right - margin - buttonWidth, buttonsTop, buttonWidth, buttonHeight,
             TRUE);
  MoveWindow(copy_, client.right - margin - 2 * buttonWidth - Scale(6), buttonsTop, buttonWidth,
             buttonHeight, TRUE);
  // At 96 DPI, a client height of 400 puts the buttons at 367 and makes the area 347 high, from 10
  // to 357, so a margin remains above the buttons.
  const int areaHeight = std::max(0, buttonsTop - 2 * margin);
  MoveWindow(message_, margin, margin, std::max<int>(0, client.right - 2 * margin), areaHeight,
             TRUE);
  MoveWindow(fields_, margin, margin, std::max<int>(0, client.right - 2 * margin), areaHeight,
             TRUE);
  // Called directly because a move that keeps the size sends no WM_SIZE, though the font or DPI
  // may have changed.
  LayoutFields();
}

// The rows from the top, each value beside its label, moved up by the scroll position.
void DetailsDialog::LayoutFields() {
  if (fields_ == nullptr) return;
  HDC dc = GetDC(fields_);
  HGDIOBJ old = SelectObject(dc, font_);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  int labelWidth = 0;
  for (const Row& row : rows_) {
    // A label counts with its first 63 characters at most towards the shared column width.
    wchar_t name[64] = {};
    GetWindowTextW(row.label, name, 64);
    labelWidth = std::max(labelWidth, TextWidth(dc, name));
  }
  SelectObject(dc, old);
  ReleaseDC(fields_, dc);
  const int lineHeight = metrics.tmHeight;
  const int frame = 2 * GetSystemMetrics(SM_CYEDGE) + Scale(4);  // the edge and the padding
  const int gap = Scale(6);
  std::vector<int> heights;
  int total = 0;
  for (const Row& row : rows_) {
    int height = row.lines * lineHeight + frame;
    // The horizontal bar takes its height from inside the edit, so without this it would cover the
    // last line.
    if (row.lines > 1) height += GetSystemMetrics(SM_CYHSCROLL);
    heights.push_back(height);
    total += height + gap;
  }
  fieldsHeight_ = total;

  RECT client;
  GetClientRect(fields_, &client);
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  // The bar is disabled, not hidden, when everything fits, which keeps the client width steady.
  // nMax is inclusive: a total of 600 with a page of 200 gives 599 and a last position of 400, the
  // same limit as the clamp below.
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL;
  info.nMax = std::max(0, total - 1);
  info.nPage = static_cast<UINT>(client.bottom);
  SetScrollInfo(fields_, SB_VERT, &info, TRUE);
  GetClientRect(fields_, &client);  // less the scroll bar
  // A taller window lowers the limit: at a total of 600 and position 400, growing from 200 to 300
  // pulls the position back to 300.
  scrollY_ = std::clamp(scrollY_, 0, std::max(0, total - static_cast<int>(client.bottom)));
  SetScrollPos(fields_, SB_VERT, scrollY_, TRUE);

  const int valueLeft = labelWidth + Scale(12);
  const int valueWidth = std::max<int>(Scale(80), client.right - valueLeft - Scale(2));
  int y = -scrollY_;
  // The moves are batched so that the rows shift together. A null handle means the batch has
  // failed, and it must not be used further.
  HDWP moves = BeginDeferWindowPos(static_cast<int>(2 * rows_.size()));
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // Half the frame lowers the label to the level of the first text line inside the edit.
    const int labelTop = y + frame / 2;
    if (moves != nullptr)
      moves = DeferWindowPos(moves, rows_[i].label, nullptr, 0, labelTop, labelWidth + Scale(4),
                             lineHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    if (moves != nullptr)
      moves = DeferWindowPos(moves, rows_[i].value, nullptr, valueLeft, y, valueWidth, heights[i],
                             SWP_NOZORDER | SWP_NOACTIVATE);
    y += heights[i] + gap;
  }
  if (moves != nullptr) EndDeferWindowPos(moves);
  InvalidateRect(fields_, nullptr, TRUE);
}

void DetailsDialog::ScrollTo(int y) {
  RECT client;
  GetClientRect(fields_, &client);
  // fieldsHeight_ comes from the last LayoutFields, so rows must be laid out before scrolling. An
  // unchanged position returns early and spares a repaint.
  const int top = std::clamp(y, 0, std::max(0, fieldsHeight_ - static_cast<int>(client.bottom)));
  if (top == scrollY_) return;
  scrollY_ = top;
  LayoutFields();
}

// A field reached by Tab is scrolled into view.
void DetailsDialog::ShowField(HWND field) {
  RECT r;
  GetWindowRect(field, &r);
  // The rectangle is converted as two points, from the screen to the area's client coordinates,
  // where the visible part starts at 0.
  MapWindowPoints(nullptr, fields_, reinterpret_cast<POINT*>(&r), 2);
  RECT client;
  GetClientRect(fields_, &client);
  if (r.top < 0)
    ScrollTo(scrollY_ + r.top);
  else if (r.bottom > client.bottom)
    ScrollTo(scrollY_ + std::min<int>(r.top, r.bottom - client.bottom));
}

}  // namespace quillon::win32
