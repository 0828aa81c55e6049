#include "Unit1.h"

#include "branding.h"
#include "app/defaults.h"
#include "app/form_description.h"
#include "app/help_text.h"
#include "find_dialog.h"
#include "list_dialog.h"

namespace quillon::win32 {

namespace {

constexpr wchar_t kFormClass[] = L"QuillonTForm1";
constexpr wchar_t kPanelClass[] = L"QuillonPanel";
constexpr UINT kRunStep = WM_APP + 1;
constexpr UINT_PTR kProgressTimer = 1;
// The box's context-menu entries of the form (result_view.h gives the range).
constexpr UINT kMenuFind = ResultView::kFirstOwnerCommand;
constexpr UINT kMenuDetails = ResultView::kFirstOwnerCommand + 10;
enum : UINT { kMenuGaps = ResultView::kFirstOwnerCommand + 20, kMenuPackages };
// Control ids away from IDOK and IDCANCEL, so Enter and Esc do nothing special.
enum : int { kIdEdit1 = 101, kIdScan, kIdAbort, kIdMasks, kIdRichEdit };

using namespace quillon::form;

std::wstring Wide(std::u16string_view text) { return {text.begin(), text.end()}; }
std::u16string Narrow16(std::wstring_view text) { return {text.begin(), text.end()}; }
const wchar_t* W(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

std::wstring WindowText(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Functions of newer systems, looked up at run time.
template <class Function>
Function User32(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace

TForm1::TForm1(HINSTANCE instance) : instance_(instance) {
  // A native box moves its caret to the end when text is appended: after a scan the end of
  // the list shows.
  document_.SetCaretFollowsAdds(true);
  RegisterWindowClass(instance, {kFormClass, Procedure, nullptr, GetSysColorBrush(COLOR_BTNFACE),
                                 LoadIconW(instance, MAKEINTRESOURCEW(1))});
  RegisterWindowClass(instance, {kPanelClass, PanelProc, nullptr, GetSysColorBrush(COLOR_BTNFACE)});
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, W(kCaption),
                          WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                          kClientWidth, kClientHeight, nullptr, nullptr, instance,
                          static_cast<MessageTarget*>(this));
  CreateControls();
  presenter_ = std::make_unique<ScanPresenter>(
      *this, [this](std::function<void()> step) { Post(std::move(step)); });
  details_ = std::make_unique<DetailsDialog>(
      hwnd_, RichEdit1, *presenter_, document_,
      [this](std::function<void()> step) { Post(std::move(step)); });
  ApplyDpi(DpiOfWindow(hwnd_));
  // The client area is 784 x 441 at 96 DPI, scaled to the monitor's DPI.
  RECT r{0, 0, Scale(kClientWidth), Scale(kClientHeight)};
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = User32<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
  if (adjustForDpi != nullptr)
    adjustForDpi(&r, style, FALSE, exStyle, dpi_);
  else
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
  SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The help text, as the window's description holds it, then the creation handler.
  document_.SetLines(HelpTextLines());
  document_.SetCaret({});
  view_->ScrollToCaret();
  FormCreate();
}

TForm1::~TForm1() {
  if (presenter_) presenter_->Shutdown();
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (font_ != nullptr) DeleteObject(font_);
}

void TForm1::CreateControls() {
  auto child = [this](DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style,
                      HWND parent, int id) {
    return CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  };
  // Creation order is the tab order: in the panel Edit1, Scan, Abort, edMasks; then the box.
  // Each label comes just before its field: screen readers name a field by the static text
  // before it.
  Panel1 = child(WS_EX_CONTROLPARENT, kPanelClass, L" ", WS_CLIPCHILDREN, hwnd_, 0);
  label1 = child(0, L"STATIC", W(kLabel1Caption), SS_LEFT, Panel1, 0);
  Edit1 = child(WS_EX_CLIENTEDGE, L"EDIT", Wide(DefaultStartPath()).c_str(),
                WS_TABSTOP | ES_AUTOHSCROLL, Panel1, kIdEdit1);
  btnScanForJavaFiles =
      child(0, L"BUTTON", W(kScanCaption), WS_TABSTOP | BS_PUSHBUTTON, Panel1, kIdScan);
  btnAbort = child(0, L"BUTTON", W(kAbortCaption), WS_TABSTOP | BS_PUSHBUTTON, Panel1, kIdAbort);
  ShowWindow(btnAbort, SW_HIDE);
  Label2 = child(0, L"STATIC", W(kLabel2Caption), SS_LEFT, Panel1, 0);
  edMasks = child(WS_EX_CLIENTEDGE, L"EDIT", Wide(DefaultMasks()).c_str(),
                  WS_TABSTOP | ES_AUTOHSCROLL, Panel1, kIdMasks);
  lbStatus = child(0, L"STATIC", L"lbStatus", SS_LEFT | SS_NOPREFIX, Panel1, 0);
  ActivityIndicator1 = std::make_unique<ActivityIndicator>(Panel1, instance_);
  filesFound = child(0, L"STATIC", L"", SS_RIGHT | SS_NOPREFIX, Panel1, 0);
  ShowWindow(filesFound, SW_HIDE);
  // No length limit on the edits.
  SendMessageW(Edit1, EM_SETLIMITTEXT, 0, 0);
  SendMessageW(edMasks, EM_SETLIMITTEXT, 0, 0);

  view_ = std::make_unique<ResultView>(document_, hwnd_, kIdRichEdit, instance_);
  RichEdit1 = view_->Handle();
  find_ = std::make_unique<FindDialog>(hwnd_, *view_, document_);
  view_->ownerKey = [this](UINT msg, WPARAM key) {
    return find_->BoxKey(msg, key) || (details_ && details_->BoxKey(msg, key));
  };
  view_->onCaretMove = [this] {
    if (details_) details_->CaretMoved();
  };
  view_->addMenuEntries = [this](HMENU menu) { AddBoxMenuEntries(menu); };
  view_->runMenuEntry = [this](UINT id) { RunBoxMenuEntry(id); };
}

int TForm1::Scale(int pixelsAt96) const { return MulDiv(pixelsAt96, static_cast<int>(dpi_), 96); }

void TForm1::ApplyDpi(UINT dpi) {
  dpi_ = dpi;
  // "Segoe UI", 9 points.
  HFONT font = CreateFontW(-MulDiv(9, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                           FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
  for (HWND control : {label1, Edit1, btnScanForJavaFiles, btnAbort, edMasks, Label2, lbStatus,
                       filesFound, RichEdit1})
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (font_ != nullptr) DeleteObject(font_);
  font_ = font;
  Layout();
  SizeStatusLabel();
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void TForm1::Layout() {
  RECT client;
  GetClientRect(hwnd_, &client);
  const int panelHeight = Scale(kPanelHeight);
  MoveWindow(Panel1, 0, 0, client.right, panelHeight, TRUE);
  MoveWindow(RichEdit1, 0, panelHeight, client.right,
             std::max<LONG>(0, client.bottom - panelHeight), TRUE);
  auto place = [this](HWND control, const Place& p) {
    MoveWindow(control, Scale(p.left), Scale(p.top), Scale(p.width), Scale(p.height), TRUE);
  };
  SizeLabel(label1, kLabel1);
  place(Edit1, kEdit1);
  SizeLabel(Label2, kLabel2);
  place(edMasks, kMasks);
  place(btnScanForJavaFiles, kScan);
  place(btnAbort, kAbort);
  place(ActivityIndicator1->Handle(), kIndicator);
  place(filesFound, kFilesFound);
}

void TForm1::SizeLabel(HWND label, const Place& place) {
  // Labels size themselves to their text, growing to the right (never narrower than their
  // stored width: another font may be wider than Segoe UI, never cut off).
  const std::wstring text = WindowText(label);
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, font_);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  // A few pixels of slack: the measured width leaves the last glyph's overhang outside.
  MoveWindow(label, Scale(place.left), Scale(place.top),
             std::max<int>(size.cx + Scale(4), Scale(place.width)), Scale(place.height), TRUE);
}

void TForm1::SizeStatusLabel() { SizeLabel(lbStatus, kStatus); }

void TForm1::Show(int showCommand) {
  ShowWindow(hwnd_, showCommand);
  UpdateWindow(hwnd_);
  SetFocus(Edit1);  // focus starts in Edit1
}

bool TForm1::PreTranslate(MSG& msg) {
  if (find_ && find_->PreTranslate(msg)) return true;  // the modeless Find dialog's keys
  if (details_ && details_->PreTranslate(msg)) return true;
  return IsDialogMessageW(hwnd_, &msg) != 0;
}

void TForm1::FormCreate() {
  SetWindowTextW(lbStatus, L"");
  SizeStatusLabel();
}

void TForm1::btnScanForJavaFilesClick() { presenter_->StartScan(); }
void TForm1::btnAbortClick() { presenter_->AbortScan(); }

// ScanView ---------------------------------------------------------------------------------

std::u16string TForm1::PathText() const { return Narrow16(WindowText(Edit1)); }
std::u16string TForm1::MaskText() const { return Narrow16(WindowText(edMasks)); }
void TForm1::SetScanEnabled(bool enabled) { EnableWindow(btnScanForJavaFiles, enabled); }
void TForm1::SetPathEnabled(bool enabled) { EnableWindow(Edit1, enabled); }

void TForm1::SetAbortVisible(bool visible) {
  if (!visible && GetFocus() == btnAbort) SetFocus(edMasks);  // focus never hides with it
  ShowWindow(btnAbort, visible ? SW_SHOW : SW_HIDE);
}

void TForm1::SetStatusText(const std::u16string& text) {
  SetWindowTextW(lbStatus, Wide(text).c_str());
  SizeStatusLabel();
}

void TForm1::SetIndicator(bool animate, int frameDelayMs) {
  ActivityIndicator1->SetFrameDelay(frameDelayMs);
  ActivityIndicator1->SetAnimate(animate);
  // The indicator runs exactly while a scan does: so does the count beside it.
  if (animate) {
    RefreshFilesFound();
    SetTimer(hwnd_, kProgressTimer, ScanPresenter::kProgressRefreshMs, nullptr);
  } else {
    KillTimer(hwnd_, kProgressTimer);
    ShowWindow(filesFound, SW_HIDE);
  }
}

void TForm1::RefreshFilesFound() {
  const auto found = presenter_->FilesFoundSoFar();
  SetWindowTextW(filesFound, Wide(ScanPresenter::FilesFoundText(found.value_or(0))).c_str());
  ShowWindow(filesFound, SW_SHOWNA);
}

// The box's own entries, after its editing ones.
void TForm1::AddBoxMenuEntries(HMENU menu) {
  AppendMenuW(menu, MF_STRING, kMenuFind, L"&Find\u2026\tCtrl+F");
  AppendMenuW(menu, MF_STRING | (details_->CaretOnFile() ? MF_ENABLED : MF_GRAYED), kMenuDetails,
              L"&Details\u2026\tAlt+Enter");
  const bool gaps = !presenter_->Scanning() && !presenter_->Gaps().empty();
  AppendMenuW(menu, MF_STRING | (gaps ? MF_ENABLED : MF_GRAYED), kMenuGaps,
              L"Folders &not listed\u2026");
  AppendMenuW(menu, MF_STRING | (presenter_->LookInsidePackages() ? MF_CHECKED : MF_UNCHECKED),
              kMenuPackages, L"Look inside &packages");
}

void TForm1::RunBoxMenuEntry(UINT id) {
  if (id == kMenuFind) find_->Open();
  if (id == kMenuDetails) details_->Open();
  if (id == kMenuGaps) ShowGaps();
  if (id == kMenuPackages) presenter_->SetLookInsidePackages(!presenter_->LookInsidePackages());
}

// What the last scan could not read, one line each.
void TForm1::ShowGaps() {
  std::vector<std::u16string> lines;
  for (const ScanGap& gap : presenter_->Gaps()) lines.push_back(GapText(gap));
  ShowListDialog(hwnd_, u"Folders not listed", ScanPresenter::GapsStatus(presenter_->Gaps()) + u":",
                 lines);
}

void TForm1::ShowError(const std::u16string& text) {
  // A modal loop: posted steps that arrive meanwhile wait in the presenter.
  MessageBoxW(hwnd_, Wide(text).c_str(), Wide(branding::kProduct).c_str(), MB_OK | MB_ICONERROR);
}

// Posting ----------------------------------------------------------------------------------

void TForm1::Post(std::function<void()> step) {
  // One message wakes the window for everything queued until it runs: a message per step
  // could meet the thread's limit of posted messages and lose a step.
  if (steps_.Push(std::move(step))) PostMessageW(hwnd_, kRunStep, 0, 0);
}

// Messages ---------------------------------------------------------------------------------

LRESULT TForm1::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (find_ && find_->HandleMessage(msg, wp, lp)) return 0;
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kIdScan)
        btnScanForJavaFilesClick();
      else if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == kIdAbort)
        btnAbortClick();
      return 0;
    case kRunStep:
      steps_.RunAll();
      return 0;
    case WM_TIMER:
      if (wp == kProgressTimer && presenter_) RefreshFilesFound();
      return 0;
    case WM_SIZE:
      if (Panel1 != nullptr) Layout();
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      ApplyDpi(HIWORD(wp));
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      // The scan is cancelled and its worker joined, and so is a details read: no step runs
      // against a closed window.
      details_.reset();
      if (presenter_) presenter_->Shutdown();
      steps_.Clear();
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

LRESULT CALLBACK TForm1::PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:  // the buttons' clicks belong to the form
      return SendMessageW(GetParent(hwnd), msg, wp, lp);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      DrawEdge(dc, &r, BDR_RAISEDOUTER, BF_RECT);  // the raised outer bevel
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace quillon::win32
