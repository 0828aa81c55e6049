// Find in the native window under Wine: Ctrl+F on the box opens the system's Find dialog over
// the window, its Find Next (the FINDMSGSTRING notification) selects the match in the box,
// F3 goes on and wraps with the note in the dialog, Match case is the dialog's.
// "--pose DIR" instead shows the dialog after a search past the end of the box, writes
// DIR\ready and keeps it up until DIR\quit appears (scripts/screenshot_find.sh windows).
#include <gtest/gtest.h>
#include <windows.h>
#include <dlgs.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Unit1.h"
#include "find_dialog.h"

namespace quillon {
namespace {

using win32::TForm1;

void Pump(TForm1& form) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    if (form.PreTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Presses key with the given modifiers held, as the box reads them (the thread's key state).
void Key(HWND box, WORD key, std::initializer_list<int> held = {}) {
  BYTE state[256] = {};
  GetKeyboardState(state);
  for (int k : held) state[k] = 0x80;
  SetKeyboardState(state);
  SendMessageW(box, WM_KEYDOWN, key, 1);
  for (int k : held) state[k] = 0;
  SetKeyboardState(state);
}

std::wstring Text(HWND hwnd) {
  wchar_t text[256] = {};
  GetWindowTextW(hwnd, text, 256);
  return text;
}

TEST(FindDialog, CtrlFOpensItAndFindNextSelectsTheMatch) {
  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  form.Box().SetLines({u"32bits - C:\\x86\\a.dll", u"64bits - C:\\Java\\bin\\java.exe",
                       u"64bits - C:\\JAVA\\jvm.dll"});
  HWND box = form.RichEdit1;
  SetFocus(box);
  Pump(form);
  using P = TextPosition;
  const auto selection = [&] {
    return std::make_pair(form.Box().SelectionStart(), form.Box().SelectionEnd());
  };

  Key(box, 'F', {VK_CONTROL});
  Pump(form);
  HWND dialog = FindWindowW(L"#32770", L"Find");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), form.Handle());
  HWND note = GetDlgItem(dialog, win32::FindDialog::kNoteId);
  ASSERT_NE(note, nullptr);

  SetDlgItemTextW(dialog, edt1, L"java");
  SendMessageW(dialog, WM_COMMAND, IDOK, 0);  // Find Next
  EXPECT_EQ(selection(), std::make_pair(P{1, 12}, P{1, 16}));
  EXPECT_EQ(Text(note), L"");

  // F3 from the box goes on, and past the end from the top, saying so in the dialog.
  Key(box, VK_F3);
  EXPECT_EQ(selection(), std::make_pair(P{1, 21}, P{1, 25}));
  Key(box, VK_F3);
  EXPECT_EQ(selection(), std::make_pair(P{2, 12}, P{2, 16}));
  Key(box, VK_F3);
  EXPECT_EQ(selection(), std::make_pair(P{1, 12}, P{1, 16}));
  EXPECT_EQ(Text(note), L"Passed the end, continued from the top");
  Key(box, VK_F3, {VK_SHIFT});
  EXPECT_EQ(selection(), std::make_pair(P{2, 12}, P{2, 16}));

  // Match case, as the dialog's check box says.
  CheckDlgButton(dialog, chx2, BST_CHECKED);
  SetDlgItemTextW(dialog, edt1, L"Java");
  SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(selection(), std::make_pair(P{1, 12}, P{1, 16}));
  SendMessageW(dialog, WM_COMMAND, IDOK, 0);  // "java" and "JAVA" are passed over
  EXPECT_EQ(selection(), std::make_pair(P{1, 12}, P{1, 16}));
  EXPECT_FALSE(form.Box().CanUndo());  // nothing reached the box as typing

  // A search longer than a slice goes on from the message loop.
  std::vector<std::u16string> many(200000, u"64bits - C:\\Windows\\System32\\kernel32.dll");
  many.push_back(u"64bits - C:\\Tools\\needle.exe");
  form.Box().SetLines(many);
  form.Box().SetCaret({});
  SetDlgItemTextW(dialog, edt1, L"needle");
  SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  const auto found = std::make_pair(P{200000, 18}, P{200000, 24});
  EXPECT_NE(selection(), found);  // more lines than one slice reads
  for (int i = 0; i < 500 && selection() != found; ++i) {
    Pump(form);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  EXPECT_EQ(selection(), found);

  SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  Pump(form);
  EXPECT_FALSE(IsWindow(dialog));
}

int Pose(const std::filesystem::path& out) {
  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  SetWindowPos(form.Handle(), HWND_TOP, 20, 20, 0, 0, SWP_NOSIZE);
  std::vector<std::u16string> lines;
  for (const char16_t* folder :
       {u"app\\bin", u"app\\lib", u"legacy\\jre\\bin", u"tools\\Java\\bin"})
    lines.push_back(u"32bits - C:\\Program Files\\" + std::u16string(folder) +
                    u"\\server\\jvm.dll - 512 bytes - 2021-09-26 19:32");
  for (const char16_t* folder :
       {u"app\\bin", u"app\\lib", u"legacy\\jre\\bin", u"tools\\Java\\bin"})
    lines.push_back(u"64bits - C:\\Program Files\\" + std::u16string(folder) +
                    u"\\java.exe - 512 bytes - 2021-09-26 19:32");
  form.Box().SetLines(lines);
  form.Box().AddLines({u"*** Total files scanned = 8 ***"});
  SetFocus(form.RichEdit1);
  form.Box().SetCaret({form.Box().LineCount() - 1, 0});
  Key(form.RichEdit1, 'F', {VK_CONTROL});
  Pump(form);
  HWND dialog = FindWindowW(L"#32770", L"Find");
  if (dialog == nullptr) return 1;
  SetWindowPos(dialog, HWND_TOP, 420, 300, 0, 0, SWP_NOSIZE);
  SetDlgItemTextW(dialog, edt1, L"java");
  SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  std::ofstream(out / "ready") << "ready\n";
  while (!std::filesystem::exists(out / "quit")) {
    Pump(form);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
  return 0;
}

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--pose") return quillon::Pose(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
