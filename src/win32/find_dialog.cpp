#include "find_dialog.h"

#include <commdlg.h>
#include <dlgs.h>

#include <chrono>

#include "branding.h"

namespace quillon::win32 {

namespace {

constexpr UINT_PTR kSliceTimer = 0x46494E44;  // "FIND": apart from the owner's own timers

bool Down(int key) { return GetKeyState(key) < 0; }

std::wstring Wide(std::u16string_view text) { return {text.begin(), text.end()}; }

}  // namespace

FindDialog::FindDialog(HWND owner, ResultView& view, LineDocument& document)
    : owner_(owner),
      view_(view),
      document_(document),
      findMessage_(RegisterWindowMessageW(FINDMSGSTRINGW)),
      sliceMessage_(RegisterWindowMessageW(L"QuillonFindSlice")) {}

FindDialog::~FindDialog() {
  if (owner_ != nullptr && IsWindow(owner_)) KillTimer(owner_, kSliceTimer);
  if (dialog_ != nullptr && IsWindow(dialog_)) DestroyWindow(dialog_);
}

void FindDialog::Open() {
  // A selection within one line is what the user most likely wants to find.
  if (document_.HasSelection() &&
      document_.SelectionStart().line == document_.SelectionEnd().line &&
      document_.SelectionEnd().column - document_.SelectionStart().column <
          static_cast<std::int64_t>(std::size(findWhat_))) {
    const std::u16string text = document_.SelectedText(LineBreak::CrLf);
    std::copy(text.begin(), text.end(), findWhat_);
    findWhat_[text.size()] = L'\0';
    if (dialog_ != nullptr) SetDlgItemTextW(dialog_, edt1, findWhat_);
  }
  if (dialog_ != nullptr) {
    SetActiveWindow(dialog_);
    SetFocus(GetDlgItem(dialog_, edt1));
    SendDlgItemMessageW(dialog_, edt1, EM_SETSEL, 0, -1);
    return;
  }
  request_ = {};
  request_.lStructSize = sizeof(request_);
  request_.hwndOwner = owner_;
  request_.Flags = FR_DOWN | FR_HIDEWHOLEWORD;  // whole words are not a search of ours
  request_.lpstrFindWhat = findWhat_;
  // A count of characters: taken as bytes, it only limits the text to half as much.
  request_.wFindWhatLen = static_cast<WORD>(std::size(findWhat_));
  dialog_ = FindTextW(&request_);
  if (dialog_ != nullptr) AddNoteLine();
}

void FindDialog::AddNoteLine() {
  // One line of the dialog's font below its controls, within the dialog's margins.
  RECT units{7, 0, 0, 9};
  MapDialogRect(dialog_, &units);
  RECT window;
  RECT client;
  GetWindowRect(dialog_, &window);
  GetClientRect(dialog_, &client);
  SetWindowPos(dialog_, nullptr, 0, 0, window.right - window.left,
               window.bottom - window.top + units.bottom,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  note_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                          units.left, client.bottom - units.left / 2, client.right - 2 * units.left,
                          units.bottom, dialog_, reinterpret_cast<HMENU>(INT_PTR{kNoteId}),
                          GetModuleHandleW(nullptr), nullptr);
  SendMessageW(note_, WM_SETFONT, SendMessageW(dialog_, WM_GETFONT, 0, 0), FALSE);
}

void FindDialog::SetNote(const std::u16string& text) {
  if (note_ != nullptr) SetWindowTextW(note_, Wide(text).c_str());
}

void FindDialog::FindNext(bool backward) {
  if (findWhat_[0] == L'\0') return Open();
  Start(backward);
}

bool FindDialog::BoxKey(UINT msg, WPARAM key) {
  if (msg != WM_KEYDOWN) return false;
  if (key == 'F' && Down(VK_CONTROL) && !Down(VK_SHIFT) && !Down(VK_MENU)) {
    Open();
    return true;
  }
  if (key == VK_F3 && !Down(VK_CONTROL) && !Down(VK_MENU)) {
    FindNext(Down(VK_SHIFT));
    return true;
  }
  return false;
}

bool FindDialog::PreTranslate(MSG& msg) {
  if (dialog_ == nullptr || (msg.hwnd != dialog_ && !IsChild(dialog_, msg.hwnd))) return false;
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_F3) {
    // The dialog's own text, as the next Find Next would take it.
    GetDlgItemTextW(dialog_, edt1, findWhat_, static_cast<int>(std::size(findWhat_)));
    if (SendDlgItemMessageW(dialog_, chx2, BM_GETCHECK, 0, 0) == BST_CHECKED)
      request_.Flags |= FR_MATCHCASE;
    else
      request_.Flags &= ~static_cast<DWORD>(FR_MATCHCASE);
    FindNext(Down(VK_SHIFT));
    return true;
  }
  return IsDialogMessageW(dialog_, &msg) != 0;
}

bool FindDialog::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == findMessage_) {
    const auto* request = reinterpret_cast<const FINDREPLACEW*>(lp);
    if (request->Flags & FR_DIALOGTERM) {
      // The dialog is going: the focus goes back to the box, as it came from there.
      const bool hadFocus = GetActiveWindow() == dialog_;
      dialog_ = nullptr;
      note_ = nullptr;
      if (hadFocus) SetFocus(view_.Handle());
    } else if (request->Flags & FR_FINDNEXT) {
      Start((request->Flags & FR_DOWN) == 0);
    }
    return true;
  }
  if (msg == sliceMessage_ || (msg == WM_TIMER && wp == kSliceTimer)) {
    if (msg == WM_TIMER) KillTimer(owner_, kSliceTimer);
    // A slice posted for a search that a new one replaced is dropped: one chain at a time.
    if (msg == WM_TIMER || wp == search_) RunSlice();
    return true;
  }
  return false;
}

void FindDialog::Start(bool backward) {
  running_ = {std::u16string(findWhat_, findWhat_ + std::char_traits<wchar_t>::length(findWhat_)),
              (request_.Flags & FR_MATCHCASE) != 0, backward};
  SetNote({});
  KillTimer(owner_, kSliceTimer);
  ++search_;
  finder_.Start(document_, running_);
  RunSlice();  // a small box answers at once
}

void FindDialog::ScheduleSlice() {
  if (HIWORD(GetQueueStatus(QS_INPUT | QS_PAINT)) != 0)
    SetTimer(owner_, kSliceTimer, USER_TIMER_MINIMUM, nullptr);
  else
    PostMessageW(owner_, sliceMessage_, search_, 0);
}

void FindDialog::RunSlice() {
  if (!finder_.Searching()) return;  // a slice message left from a search ended since
  const FindResult result =
      finder_.Continue(document_, TextFinder::kSliceUnits,
                       std::chrono::steady_clock::now() + TextFinder::kSliceTime);
  if (result.state == FindState::Searching) return ScheduleSlice();
  const std::u16string note = FindNote(running_, result);
  SetNote(note);
  if (result.state == FindState::Found) {
    // The box's own selection message: the match is selected and scrolled to as a user's.
    SendMessageW(view_.Handle(), EM_SETSEL,
                 static_cast<WPARAM>(document_.OffsetOf(result.start, LineBreak::CrLf)),
                 static_cast<LPARAM>(document_.OffsetOf(result.end, LineBreak::CrLf)));
    if (result.wrapped && dialog_ == nullptr) MessageBeep(MB_OK);
  } else if (!note.empty()) {
    MessageBoxW(dialog_ != nullptr ? dialog_ : owner_, Wide(note).c_str(),
                Wide(branding::kProduct).c_str(), MB_OK | MB_ICONINFORMATION);
  }
}

}  // namespace quillon::win32
