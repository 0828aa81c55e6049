// The native window driven through the Win32 API under Wine: defaults, a scan of a fixture
// tree with the lines compared, Abort, and typing, selecting and copying in the box.
// "--pose DIR" instead scans a fixture, writes DIR\ready and keeps the window up until
// DIR\quit appears (scripts/screenshot_windows.sh).
#include <gtest/gtest.h>
#include <windows.h>
#include <richedit.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "Unit1.h"
#include "help_text.h"
#include "line_sort.h"
#include "result_lines.h"
#include "result_view.h"
#include "test_support.h"

namespace quillon {
namespace {

using win32::TForm1;

std::wstring Text(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

void Pump(TForm1& form) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    if (form.PreTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Pumps messages until the final step has enabled Scan again (ctest's timeout guards a hang).
void PumpUntilIdle(TForm1& form) {
  do {
    Pump(form);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  } while (!IsWindowEnabled(form.btnScanForJavaFiles));
  Pump(form);
}

// x64.dll (PE32+), sub\x32.dll (PE32) and notes.dll (text), with fixed times.
std::vector<std::filesystem::path> MakeFixture(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "sub");
  const std::vector<std::pair<std::filesystem::path, test::Bytes>> files = {
      {root / "x64.dll", test::Pe32Plus()},
      {root / "sub" / "x32.dll", test::Pe32()},
      {root / "notes.dll", test::Bytes{'h', 'i'}},
  };
  std::vector<std::filesystem::path> paths;
  for (const auto& [path, bytes] : files) {
    test::WriteBytes(path, bytes);
    paths.push_back(path);
  }
  return paths;
}

std::u16string U16(const std::wstring& w) { return {w.begin(), w.end()}; }

TEST(Form, StartsWithTheDefaults) {
  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  Pump(form);
  EXPECT_EQ(Text(form.Handle()),
            L"Quillon - Scan DLL's and EXE files to determine if they are 32bit or 64bit versions");
  EXPECT_EQ(Text(form.Edit1), L"C:\\");
  EXPECT_EQ(Text(form.edMasks), L"jvm.dll;java.exe");
  EXPECT_EQ(Text(form.lbStatus), L"");
  EXPECT_EQ(Text(form.btnScanForJavaFiles), L"Scan");
  EXPECT_EQ(Text(form.btnAbort), L"Abort");
  EXPECT_TRUE(IsWindowEnabled(form.btnScanForJavaFiles));
  EXPECT_TRUE(IsWindowEnabled(form.Edit1));
  EXPECT_FALSE(IsWindowVisible(form.btnAbort));
  EXPECT_FALSE(form.ActivityIndicator1->Animate());
  EXPECT_EQ(form.BoxLines(), HelpTextLines());

  RECT client{};
  GetClientRect(form.Handle(), &client);
  EXPECT_EQ(client.right, MulDiv(784, static_cast<int>(form.Dpi()), 96));
  EXPECT_EQ(client.bottom, MulDiv(441, static_cast<int>(form.Dpi()), 96));
  // Place of a control in the panel, at the window's DPI.
  RECT scan{};
  GetWindowRect(form.btnScanForJavaFiles, &scan);
  MapWindowPoints(nullptr, form.Panel1, reinterpret_cast<POINT*>(&scan), 2);
  EXPECT_EQ(scan.left, MulDiv(620, static_cast<int>(form.Dpi()), 96));
  EXPECT_EQ(scan.right - scan.left, MulDiv(75, static_cast<int>(form.Dpi()), 96));

  // The box is our plain-text view, both scroll bars shown, in the tab order.
  wchar_t className[64] = {};
  GetClassNameW(form.RichEdit1, className, 64);
  EXPECT_STREQ(className, win32::ResultView::kClassName);
  const auto style = GetWindowLongPtrW(form.RichEdit1, GWL_STYLE);
  EXPECT_TRUE((style & WS_HSCROLL) && (style & WS_VSCROLL) && (style & WS_TABSTOP));
}

TEST(Form, ScanListsTheFixtureSortedWithTheSummary) {
  test::TempDir dir;
  const auto files = MakeFixture(dir.path());
  std::vector<std::u16string> expected;
  for (const auto& f : files) expected.push_back(*BuildFileLine(f, U16(f.native())));
  expected = SortLines(expected);
  expected.push_back(CountLine(3));
  expected.push_back(CreditLine());

  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  SetWindowTextW(form.Edit1, dir.path().c_str());
  SetWindowTextW(form.edMasks, L"*.dll");
  SendMessageW(form.btnScanForJavaFiles, BM_CLICK, 0, 0);
  EXPECT_FALSE(IsWindowEnabled(form.btnScanForJavaFiles));
  EXPECT_FALSE(IsWindowEnabled(form.Edit1));
  EXPECT_TRUE(IsWindowVisible(form.btnAbort));
  EXPECT_TRUE(form.ActivityIndicator1->Animate());
  PumpUntilIdle(form);

  EXPECT_EQ(form.BoxLines(), expected);
  EXPECT_TRUE(IsWindowEnabled(form.Edit1));
  EXPECT_TRUE(IsWindowVisible(form.btnAbort));  // stays after a scan that ran to its end
  EXPECT_FALSE(form.ActivityIndicator1->Animate());
  EXPECT_EQ(Text(form.lbStatus), L"");
}

TEST(Form, AbortHidesItselfAndTheScanStillEndsWithTheSummary) {
  test::TempDir dir;
  MakeFixture(dir.path());
  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  SetWindowTextW(form.Edit1, dir.path().c_str());
  SetWindowTextW(form.edMasks, L"*.dll;*.exe;*.txt");
  SendMessageW(form.btnScanForJavaFiles, BM_CLICK, 0, 0);
  SendMessageW(form.btnAbort, BM_CLICK, 0, 0);
  EXPECT_FALSE(IsWindowVisible(form.btnAbort));
  EXPECT_FALSE(IsWindowEnabled(form.btnScanForJavaFiles));  // until the final step
  PumpUntilIdle(form);
  const auto lines = form.BoxLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), CreditLine());
  EXPECT_EQ(lines[lines.size() - 2], CountLine(static_cast<std::int64_t>(lines.size()) - 2));
  EXPECT_FALSE(IsWindowVisible(form.btnAbort));
}

TEST(Form, ASearchErrorIsShownAndTheWindowReturnsToIdle) {
  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  SetWindowTextW(form.edMasks, L";");  // two empty masks: "Search pattern is empty"
  // Closes the error box as soon as it shows: the test finds it by its owner.
  SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
    if (HWND box = FindWindowW(L"#32770", nullptr)) PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  SendMessageW(form.btnScanForJavaFiles, BM_CLICK, 0, 0);
  PumpUntilIdle(form);
  const auto lines = form.BoxLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), CreditLine());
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

TEST(Form, TypedTextAndAShiftSelectionReachTheDocumentAndTheClipboard) {
  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  SetFocus(form.RichEdit1);
  for (wchar_t c : std::wstring(L"x64\tok\r")) SendMessageW(form.RichEdit1, WM_CHAR, c, 1);
  Key(form.RichEdit1, VK_UP, {VK_SHIFT});
  Key(form.RichEdit1, 'C', {VK_CONTROL});
  Pump(form);

  // Tab went nowhere (it moves the focus); Enter broke the line before the help text.
  std::vector<std::u16string> expected = HelpTextLines();
  expected.insert(expected.begin(), u"x64ok");
  EXPECT_EQ(form.BoxLines(), expected);
  EXPECT_EQ(form.Box().SelectedText(LineBreak::Lf), u"x64ok\n");
  ASSERT_TRUE(OpenClipboard(form.Handle()));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(data, nullptr);
  const std::wstring copied(static_cast<const wchar_t*>(GlobalLock(data)));
  GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(copied, L"x64ok\r\n");
}

// Undo by keys, and what other programs read through the edit control's messages: the
// document's own text, lines and selection, CR LF between lines.
TEST(Form, UndoAndTheTextOtherProgramsRead) {
  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  form.Box().SetLines({u"64bits - C:\\a.dll", u"\u05E1\u05E4\u05E8 \U0001F680"});
  SetFocus(form.RichEdit1);
  HWND box = form.RichEdit1;
  const std::wstring whole = L"64bits - C:\\a.dll\r\n\u05E1\u05E4\u05E8 \U0001F680\r\n";
  EXPECT_EQ(SendMessageW(box, WM_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(whole.size()));
  std::wstring text(whole.size() + 1, L'?');
  EXPECT_EQ(SendMessageW(box, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data())),
            static_cast<LRESULT>(whole.size()));
  EXPECT_EQ(text.c_str(), whole);
  wchar_t cut[6] = {};  // room for 5: the text stops short, with its zero
  EXPECT_EQ(SendMessageW(box, WM_GETTEXT, 6, reinterpret_cast<LPARAM>(cut)), 5);
  EXPECT_STREQ(cut, L"64bit");
  EXPECT_EQ(SendMessageW(box, EM_GETLINECOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageW(box, EM_LINEINDEX, 1, 0), 19);
  EXPECT_EQ(SendMessageW(box, EM_LINELENGTH, 19, 0), 6);
  wchar_t line[16] = {};
  *reinterpret_cast<WORD*>(line) = 15;
  EXPECT_EQ(SendMessageW(box, EM_GETLINE, 1, reinterpret_cast<LPARAM>(line)), 6);
  EXPECT_EQ(std::wstring(line, 6), L"\u05E1\u05E4\u05E8 \U0001F680");
  SendMessageW(box, EM_SETSEL, 19, 22);
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 19u);
  EXPECT_EQ(end, 22u);
  CHARRANGE range{};
  SendMessageW(box, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.cpMin, 19);
  EXPECT_EQ(range.cpMax, 22);
  EXPECT_EQ(form.Box().SelectedText(LineBreak::Lf), u"\u05E1\u05E4\u05E8");

  // Typing, Ctrl+Backspace, then Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z.
  Key(box, VK_END, {VK_CONTROL});
  for (wchar_t c : std::wstring(L"one two")) SendMessageW(box, WM_CHAR, c, 1);
  const auto last = [&] { return std::u16string(form.Box().Line(form.Box().LineCount() - 1)); };
  EXPECT_EQ(last(), u"one two");
  SendMessageW(box, WM_CHAR, 0x7F, 1);  // Ctrl+Backspace
  EXPECT_EQ(last(), u"one ");
  Key(box, 'Z', {VK_CONTROL});
  EXPECT_EQ(last(), u"one two");
  Key(box, 'Z', {VK_CONTROL});
  EXPECT_EQ(last(), u"one ");
  Key(box, 'Y', {VK_CONTROL});
  EXPECT_EQ(last(), u"one two");
  Key(box, 'Z', {VK_CONTROL});
  Key(box, 'Z', {VK_CONTROL, VK_SHIFT});
  EXPECT_EQ(last(), u"one two");
  EXPECT_TRUE(SendMessageW(box, EM_CANUNDO, 0, 0));
}

int Pose(const std::filesystem::path& out) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "Quillon fixture";
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  MakeFixture(root);
  std::filesystem::create_directories(root / "Java" / "bin" / "server");
  std::filesystem::create_directories(root / "old");
  test::WriteBytes(root / "Java" / "bin" / "server" / "jvm.dll", test::Pe32Plus());
  test::WriteBytes(root / "Java" / "bin" / "java.exe", test::Pe32Plus());
  test::WriteBytes(root / "old" / "java.exe", test::Pe32());
  // Names in other scripts: the box shapes them with Uniscribe and the fonts Wine finds.
  std::filesystem::create_directories(root / "names");
  for (const wchar_t* name : {L"\u05E1\u05E4\u05E8\u05D9\u05D9\u05D4.dll", L"\u4E2D\u6587.dll",
                              L"\u0928\u092E\u0938\u094D\u0924\u0947.dll", L"cafe\u0301.dll",
                              L"\u0645\u0643\u062A\u0628\u0629.dll", L"rocket\U0001F680.dll"})
    test::WriteBytes(root / "names" / name, test::Pe32Plus());

  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  SetWindowPos(form.Handle(), HWND_TOP, 20, 20, 0, 0, SWP_NOSIZE);
  SetWindowTextW(form.Edit1, root.c_str());
  SetWindowTextW(form.edMasks, L"jvm.dll;java.exe;*.dll");
  SendMessageW(form.btnScanForJavaFiles, BM_CLICK, 0, 0);
  PumpUntilIdle(form);
  std::ofstream(out / "ready") << "ready";
  while (!std::filesystem::exists(out / "quit") && IsWindow(form.Handle())) {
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
