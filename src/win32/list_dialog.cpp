#include "list_dialog.h"

#include <algorithm>
#include <cstdint>

#include "window_class.h"

namespace quillon::win32 {

namespace {

enum : int { kIdLabel = 201, kIdList, kIdCopy };

// A dialog template: DLGTEMPLATE, its menu, class, title and font, then each item on a
// DWORD boundary, all in dialog units.
class DialogTemplate {
 public:
  DialogTemplate(const std::wstring& title, short width, short height) {
    DLGTEMPLATE head{};
    head.style =
        DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
    head.cx = width;
    head.cy = height;
    Add(&head, sizeof head);
    Word(0);  // no menu
    Word(0);  // the standard dialog class
    Text(title);
    Word(9);
    Text(L"Segoe UI");
  }
  // An item of a predefined class (0x0080 button, 0x0081 edit, 0x0082 static).
  void Item(WORD cls, int id, const std::wstring& text, DWORD style, short x, short y, short cx,
            short cy) {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    DLGITEMTEMPLATE item{};
    item.style = WS_CHILD | WS_VISIBLE | style;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    item.id = static_cast<WORD>(id);
    Add(&item, sizeof item);
    Word(0xFFFF);
    Word(cls);
    Text(text);
    Word(0);  // no creation data
    ++reinterpret_cast<DLGTEMPLATE*>(bytes_.data())->cdit;
  }
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

 private:
  void Add(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void Word(WORD w) { Add(&w, sizeof w); }
  void Text(const std::wstring& text) { Add(text.c_str(), (text.size() + 1) * sizeof(wchar_t)); }

  std::vector<std::uint8_t> bytes_;
};

struct Shown {
  std::wstring label;
  std::wstring text;  // CR LF between lines, as an edit control wants them
};

// Keeps the box and the buttons in their places as the dialog is resized.
void Layout(HWND dialog) {
  RECT client;
  GetClientRect(dialog, &client);
  RECT unit{0, 0, 4, 8};  // margins and sizes in dialog units
  MapDialogRect(dialog, &unit);
  const int margin = unit.right * 7 / 4;
  const int labelHeight = unit.bottom;
  RECT button{0, 0, 50, 14};
  MapDialogRect(dialog, &button);
  const int buttonsTop = client.bottom - margin - button.bottom;
  MoveWindow(GetDlgItem(dialog, kIdLabel), margin, margin, client.right - 2 * margin, labelHeight,
             TRUE);
  const int listTop = margin + labelHeight + margin / 2;
  MoveWindow(GetDlgItem(dialog, kIdList), margin, listTop, client.right - 2 * margin,
             std::max<int>(0, buttonsTop - margin - listTop), TRUE);
  MoveWindow(GetDlgItem(dialog, IDCANCEL), client.right - margin - button.right, buttonsTop,
             button.right, button.bottom, TRUE);
  MoveWindow(GetDlgItem(dialog, kIdCopy), client.right - 2 * (margin + button.right) + margin,
             buttonsTop, button.right, button.bottom, TRUE);
}

INT_PTR CALLBACK Procedure(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lp);
      const auto* shown = reinterpret_cast<const Shown*>(lp);
      SetDlgItemTextW(dialog, kIdLabel, shown->label.c_str());
      SendDlgItemMessageW(dialog, kIdList, EM_SETLIMITTEXT, 0, 0);
      SetDlgItemTextW(dialog, kIdList, shown->text.c_str());
      Layout(dialog);
      SetFocus(GetDlgItem(dialog, kIdList));
      return FALSE;  // the focus is set
    }
    case WM_SIZE:
      Layout(dialog);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      if (LOWORD(wp) == kIdCopy) {
        const auto* shown = reinterpret_cast<const Shown*>(GetWindowLongPtrW(dialog, DWLP_USER));
        PutClipboardText(dialog, shown->text);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void ShowListDialog(HWND owner, const std::u16string& title, const std::u16string& label,
                    const std::vector<std::u16string>& lines) {
  Shown shown{std::wstring(label.begin(), label.end()), {}};
  for (const std::u16string& line : lines) {
    if (!shown.text.empty()) shown.text += L"\r\n";
    shown.text.append(line.begin(), line.end());
  }
  DialogTemplate made(std::wstring(title.begin(), title.end()), 360, 180);
  // The label comes right before the box: it names the box for screen readers.
  made.Item(0x0082, kIdLabel, L"", SS_LEFT | SS_NOPREFIX, 7, 7, 346, 8);
  made.Item(0x0081, kIdList, L"",
            WS_TABSTOP | WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                ES_AUTOVSCROLL | ES_AUTOHSCROLL,
            7, 19, 346, 134);
  made.Item(0x0080, kIdCopy, L"&Copy", WS_TABSTOP | BS_PUSHBUTTON, 249, 159, 50, 14);
  made.Item(0x0080, IDCANCEL, L"Close", WS_TABSTOP | BS_DEFPUSHBUTTON, 303, 159, 50, 14);
  DialogBoxIndirectParamW(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE)),
                          made.Get(), owner, Procedure, reinterpret_cast<LPARAM>(&shown));
}

}  // namespace quillon::win32
