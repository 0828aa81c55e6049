// The native window driven through the Win32 API under Wine: defaults, a scan of a fixture
// tree with the lines compared, Abort, and typing, selecting and copying in the box.
// "--pose DIR [details]" instead scans a fixture (and opens the Details dialog on a program's
// line), writes DIR\ready and keeps the window up until DIR\quit appears
// (scripts/screenshot_windows.sh).
#include <gtest/gtest.h>
#include <windows.h>
#include <richedit.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>

#include "Unit1.h"
#include "app/details_reader.h"
#include "app/help_text.h"
#include "text/line_sort.h"
#include "text/result_lines.h"
#include "result_view.h"
#include "scan/file_facts.h"
#include "test_support.h"
#include "verify/signature.h"

namespace quillon {
namespace {

using win32::TForm1;

// A found file's line as a reader makes it (ReadFoundRecord, then FormatFileLine), or none
// when the file is not to be listed.
std::optional<std::u16string> LineOf(const std::filesystem::path& path, std::u16string_view text) {
  FoundFile file;
  file.path = path.native();
  file.record.pathText = text;
  if (text.empty() || !ReadFoundRecord(file)) return std::nullopt;
  return FormatFileLine(file.record);
}

std::wstring Text(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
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
  for (const auto& f : files) expected.push_back(*LineOf(f, U16(f.native())));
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
  EXPECT_TRUE(IsWindowVisible(form.filesFound));  // the count beside the status, while it runs
  PumpUntilIdle(form);
  EXPECT_FALSE(IsWindowVisible(form.filesFound));

  EXPECT_EQ(form.BoxLines(), expected);
  EXPECT_TRUE(IsWindowEnabled(form.Edit1));
  EXPECT_TRUE(IsWindowVisible(form.btnAbort));  // stays after a scan that ran to its end
  EXPECT_FALSE(form.ActivityIndicator1->Animate());
  EXPECT_EQ(Text(form.lbStatus), L"");
}

// The form's own entries in the box's menu, as it builds them when the menu opens: what could
// not be listed (only after a scan with gaps), and looking inside packages, off at start.
TEST(Form, GapsAndPackagesEntriesOfTheBoxMenu) {
  TForm1 form(GetModuleHandleW(nullptr));
  auto& box = *win32::ResultView::FromHandle(form.RichEdit1);
  constexpr UINT kGaps = win32::ResultView::kFirstOwnerCommand + 20;
  constexpr UINT kPackages = kGaps + 1;
  const auto state = [&](UINT id) {
    HMENU menu = CreatePopupMenu();
    box.addMenuEntries(menu);
    wchar_t text[64] = {};
    GetMenuStringW(menu, id, text, 64, MF_BYCOMMAND);
    const UINT flags = GetMenuState(menu, id, MF_BYCOMMAND);
    DestroyMenu(menu);
    return std::wstring(text) + ((flags & MF_GRAYED) != 0 ? L" (off)" : L"") +
           ((flags & MF_CHECKED) != 0 ? L" [x]" : L"");
  };
  EXPECT_EQ(state(kGaps), L"Folders &not listed\u2026 (off)");
  EXPECT_EQ(state(kPackages), L"Look inside &packages");
  box.runMenuEntry(kPackages);
  EXPECT_TRUE(form.presenter().LookInsidePackages());
  EXPECT_EQ(state(kPackages), L"Look inside &packages [x]");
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
  // Closes the error box as soon as it shows: the test finds it by its owner. The timer goes
  // with the test, or it would close the dialogs of the tests after it.
  const UINT_PTR closer = SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) {
    if (HWND box = FindWindowW(L"#32770", nullptr)) PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  SendMessageW(form.btnScanForJavaFiles, BM_CLICK, 0, 0);
  PumpUntilIdle(form);
  KillTimer(nullptr, closer);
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

// Releases a COM object or frees a string at the end of a scope.
template <class T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p != nullptr) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

// Starts tests\uia_client.exe on the box and keeps the window answering until it is done;
// what it read, by property name.
std::map<std::string, std::string> ReadFromAnotherProgram(TForm1& form, HWND box) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path client = std::filesystem::path(self).parent_path() / "uia_client.exe";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {};
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring command =
      L"\"" + client.wstring() + L"\" " + std::to_wstring(reinterpret_cast<std::uintptr_t>(box));
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(writeEnd);
  std::string output;
  if (started) {
    // The window answers the client's questions while it waits (at most half a minute).
    const DWORD until = GetTickCount() + 30000;
    while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 50, QS_ALLINPUT) !=
               WAIT_OBJECT_0 &&
           static_cast<LONG>(until - GetTickCount()) > 0)
      Pump(form);
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0)
      TerminateProcess(process.hProcess, 1);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
      output.append(buffer, got);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(readEnd);
  std::printf("%s", output.c_str());
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  return values;
}

std::wstring Read(win32::uia::ITextRangeProvider* range) {
  BSTR text = nullptr;
  EXPECT_EQ(range->GetText(-1, &text), S_OK);
  std::wstring out(text != nullptr ? text : L"", text != nullptr ? SysStringLen(text) : 0);
  SysFreeString(text);
  return out;
}

// The box as a screen reader sees it through UI Automation: its element, the Value and Text
// patterns, ranges stepped by word, character and line, selecting, replacing the text as an
// undoable edit, the ranges on screen, and a provider that outlives its window.
TEST(Form, ScreenReadersReadTheBoxThroughUiAutomation) {
  using namespace win32::uia;
  Held<IRawElementProviderSimple> element;
  Held<ITextRangeProvider> word;
  {
    TForm1 form(GetModuleHandleW(nullptr));
    form.Show(SW_SHOWNORMAL);
    form.Box().SetLines({u"alpha be\u0301ta", u"\u05E1\u05E4\u05E8 e\u0301x"});
    HWND box = form.RichEdit1;
    win32::ResultView* view = win32::ResultView::FromHandle(box);
    ASSERT_NE(view, nullptr);
    element.p = view->AutomationProvider();

    VARIANT value;
    ASSERT_EQ(element->GetPropertyValue(30003, &value), S_OK);  // the control type
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, kEditControlType);
    Held<IUnknown> pattern;
    ASSERT_EQ(element->GetPatternProvider(kTextPattern, &pattern), S_OK);
    ASSERT_NE(pattern.p, nullptr);
    Held<ITextProvider> text;
    ASSERT_EQ(pattern->QueryInterface(kIidTextProvider, reinterpret_cast<void**>(&text)), S_OK);
    Held<IUnknown> valuePattern;
    ASSERT_EQ(element->GetPatternProvider(kValuePattern, &valuePattern), S_OK);
    Held<IValueProvider> valueProvider;
    ASSERT_EQ(
        valuePattern->QueryInterface(kIidValueProvider, reinterpret_cast<void**>(&valueProvider)),
        S_OK);

    // The document range reads what WM_GETTEXT reads.
    const std::wstring whole = L"alpha be\u0301ta\r\n\u05E1\u05E4\u05E8 e\u0301x\r\n";
    Held<ITextRangeProvider> document;
    ASSERT_EQ(text->get_DocumentRange(&document), S_OK);
    EXPECT_EQ(Read(document.p), whole);
    BSTR all = nullptr;
    ASSERT_EQ(valueProvider->get_Value(&all), S_OK);
    EXPECT_EQ(std::wstring(all, SysStringLen(all)), whole);
    SysFreeString(all);

    // From the caret in "beta": its word, its line, then word by word on.
    SendMessageW(box, EM_SETSEL, 8, 8);
    SAFEARRAY* selection = nullptr;
    ASSERT_EQ(text->GetSelection(&selection), S_OK);
    LONG index = 0;
    ASSERT_EQ(SafeArrayGetElement(selection, &index, &word.p), S_OK);
    SafeArrayDestroy(selection);
    EXPECT_EQ(Read(word.p), L"");  // the caret: a range of no length
    Held<ITextRangeProvider> line;
    ASSERT_EQ(word->Clone(&line), S_OK);
    ASSERT_EQ(line->ExpandToEnclosingUnit(TextUnit_Line), S_OK);
    EXPECT_EQ(Read(line.p), L"alpha be\u0301ta\r\n");
    ASSERT_EQ(word->ExpandToEnclosingUnit(TextUnit_Word), S_OK);
    EXPECT_EQ(Read(word.p), L"be\u0301ta");
    int moved = 0;
    ASSERT_EQ(word->Move(TextUnit_Word, 2, &moved), S_OK);  // over the line break
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(Read(word.p), L"\u05E1\u05E4\u05E8");
    Held<ITextRangeProvider> character;
    ASSERT_EQ(line->Clone(&character), S_OK);
    ASSERT_EQ(character->Move(TextUnit_Character, 7, &moved), S_OK);
    EXPECT_EQ(moved, 7);
    EXPECT_EQ(Read(character.p), L"e\u0301");  // a letter and its accent are one character
    ASSERT_EQ(character->MoveEndpointByUnit(Endpoint_End, TextUnit_Line, 5, &moved), S_OK);
    EXPECT_EQ(moved, 2);  // to the end of the text: the empty last line's start
    EXPECT_EQ(Read(character.p), L"e\u0301ta\r\n\u05E1\u05E4\u05E8 e\u0301x\r\n");

    // Selecting a range selects it in the box.
    ASSERT_EQ(word->Select(), S_OK);
    EXPECT_EQ(form.Box().SelectedText(LineBreak::Lf), u"\u05E1\u05E4\u05E8");

    // On screen: the first line's rectangle, and the character under a point of it.
    SAFEARRAY* rectangles = nullptr;
    ASSERT_EQ(line->GetBoundingRectangles(&rectangles), S_OK);
    ASSERT_EQ(rectangles->rgsabound[0].cElements, 4u);
    double* r = nullptr;
    SafeArrayAccessData(rectangles, reinterpret_cast<void**>(&r));
    const double x = r[0], y = r[1], width = r[2], height = r[3];
    SafeArrayUnaccessData(rectangles);
    SafeArrayDestroy(rectangles);
    RECT client{};
    GetClientRect(box, &client);
    MapWindowPoints(box, nullptr, reinterpret_cast<POINT*>(&client), 2);
    EXPECT_GE(x, client.left);
    EXPECT_GE(y, client.top);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    Held<ITextRangeProvider> under;
    ASSERT_EQ(text->RangeFromPoint({x + 1, y + height / 2}, &under), S_OK);
    ASSERT_EQ(under->ExpandToEnclosingUnit(TextUnit_Character), S_OK);
    EXPECT_EQ(Read(under.p), L"a");

    // The value set by a reader is one edit: Ctrl+Z brings the lines back.
    ASSERT_EQ(valueProvider->SetValue(L"replaced"), S_OK);
    EXPECT_EQ(form.Box().LineCount(), 1);
    EXPECT_EQ(std::u16string(form.Box().Line(0)), u"replaced");
    Key(box, 'Z', {VK_CONTROL});
    EXPECT_EQ(std::u16string(form.Box().Line(0)), u"alpha be\u0301ta");

    // Another program reads the box through UI Automation, as a screen reader would.
    const std::map<std::string, std::string> read = ReadFromAnotherProgram(form, box);
    ASSERT_EQ(read.count("control_type"), 1u) << "the other program found no element";
    {
      EXPECT_EQ(read.at("control_type"), std::to_string(kEditControlType));
      EXPECT_EQ(read.at("automation_id"), "RichEdit1");
      EXPECT_EQ(read.at("name"), "Results");
      // Wine 8's UiaGetPropertyValue does not read these yet (E_NOTIMPL); where it does,
      // they must be the box's.
      const std::map<std::string, std::string> more = {
          {"text_pattern", "true"},
          {"value_pattern", "true"},
          {"value", "alpha be\xcc\x81ta\\n\xd7\xa1\xd7\xa4\xd7\xa8 e\xcc\x81x\\n"}};
      for (const auto& [name, expected] : more) {
        SCOPED_TRACE(name);
        if (read.at(name).rfind("error", 0) != 0) {
          EXPECT_EQ(read.at(name), expected);
        }
      }
    }
  }
  // The window is gone; a reader still holding its element and ranges is told so.
  VARIANT value;
  EXPECT_EQ(element->GetPropertyValue(30003, &value), static_cast<HRESULT>(0x80040201));
  BSTR stale = nullptr;
  EXPECT_EQ(word->GetText(-1, &stale), static_cast<HRESULT>(0x80040201));
}

// Thai marks stacked above and below a letter reach beyond the font's cell: once such a line
// has been drawn, lines are tall enough that its ink does not touch the next line. (Loma, from
// Debian's fonts-tlwg-loma-ttf, which setup_windows.sh installs, stacks them; Wine's own
// fonts have no Thai.)
TEST(Form, LinesGrowToTheMarksTheyDraw) {
  const wchar_t* file = L"Z:\\usr\\share\\fonts\\truetype\\tlwg\\Loma.ttf";
  if (AddFontResourceExW(file, FR_PRIVATE, nullptr) == 0) GTEST_SKIP() << "no Loma";
  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  HWND box = form.RichEdit1;
  win32::ResultView* view = win32::ResultView::FromHandle(box);
  ASSERT_NE(view, nullptr);
  LOGFONTW face{};
  face.lfHeight = -16;
  wcscpy(face.lfFaceName, L"Loma");
  HFONT font = CreateFontIndirectW(&face);
  SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  form.Box().SetLines({u"64bits - C:\\plain.dll"});
  UpdateWindow(box);
  const int plain = view->LineHeight();
  form.Box().SetLines(
      {u"64bits - C:\\\u0E1B\u0E31\u0E49\u0E4C \u0E0E\u0E38\u0E3A \u0E2C\u0E39\u0E4D.dll"});
  UpdateWindow(box);
  std::printf("line height %d, with stacked marks %d\n", plain, view->LineHeight());
  EXPECT_GT(view->LineHeight(), plain);
  SendMessageW(box, WM_SETFONT, 0, FALSE);
  DeleteObject(font);
  RemoveFontResourceExW(file, FR_PRIVATE, nullptr);
}

// Dragging across part of a right-to-left name selects the letters between the two points as
// Uniscribe places them, so what is highlighted is what is copied.
TEST(Form, RightToLeftSelectionIsWhatLiesBetweenThePoints) {
  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  HWND box = form.RichEdit1;
  win32::ResultView* view = win32::ResultView::FromHandle(box);
  ASSERT_NE(view, nullptr);
  const std::u16string line = u"64bits - /x/\u05E1\u05E4\u05E8\u05D9\u05D9\u05D4.dll - 512 bytes";
  form.Box().SetLines({line});
  const auto hebrew = static_cast<std::int64_t>(line.find(u'\u05E1'));
  const auto point = [&](std::int64_t column) {
    POINT at = view->ClientPoint({0, column});
    at.y += view->LineHeight() / 2;
    return at;
  };
  const POINT from = point(hebrew + 1);
  const POINT to = point(hebrew + 4);
  ASSERT_GT(from.x, to.x) << "a right-to-left run goes right to left";
  SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
  SendMessageW(box, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to.x, to.y));
  SendMessageW(box, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
  EXPECT_EQ(form.Box().SelectedText(LineBreak::Lf),
            line.substr(static_cast<std::size_t>(hebrew + 1), 3));
  // Every letter of the line lies between the points exactly when it is selected.
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(line.size()); ++k) {
    const LONG a = view->ClientPoint({0, k}).x;
    const LONG b = view->ClientPoint({0, k + 1}).x;
    const bool between = std::min(a, b) >= to.x && std::max(a, b) <= from.x;
    EXPECT_EQ(between, k >= hebrew + 1 && k < hebrew + 4) << "column " << k;
  }
}

// A new scan empties the box: its horizontal range and line height are a new box's again,
// not those of the widest line and the tallest ink of the scan before.
TEST(Form, MeasuresFollowTheCurrentText) {
  const wchar_t* file = L"Z:\\usr\\share\\fonts\\truetype\\tlwg\\Loma.ttf";
  const bool loma = AddFontResourceExW(file, FR_PRIVATE, nullptr) != 0;
  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  HWND box = form.RichEdit1;
  win32::ResultView* view = win32::ResultView::FromHandle(box);
  ASSERT_NE(view, nullptr);
  LOGFONTW face{};
  face.lfHeight = -16;
  wcscpy(face.lfFaceName, L"Loma");
  HFONT font = CreateFontIndirectW(&face);
  SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  const auto range = [&] {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE;
    GetScrollInfo(box, SB_HORZ, &info);
    return info.nMax + 1 - static_cast<int>(info.nPage);  // how far it scrolls
  };
  form.Box().Clear();
  UpdateWindow(box);
  const int plain = view->LineHeight();
  // A box's worth of wide lines (each one drawn widens the range) and stacked Thai marks.
  std::vector<std::u16string> lines(5, std::u16string(400, u'W'));
  lines.push_back(
      u"64bits - C:\\\u0E1B\u0E31\u0E49\u0E4C \u0E0E\u0E38\u0E3A \u0E2C\u0E39\u0E4D.dll");
  form.Box().AddLines(lines);
  UpdateWindow(box);
  UpdateWindow(box);
  EXPECT_GT(range(), 1000);
  if (loma) {
    EXPECT_GT(view->LineHeight(), plain);
  }

  form.Box().Clear();  // as a scan starts
  form.Box().AddLines({u"64bits - C:\\a.dll"});
  UpdateWindow(box);
  EXPECT_LE(range(), 0);
  EXPECT_EQ(view->LineHeight(), plain);
  SendMessageW(box, WM_SETFONT, 0, FALSE);
  DeleteObject(font);
  if (loma) RemoveFontResourceExW(file, FR_PRIVATE, nullptr);
}

// Up, Down, PgUp and PgDn keep the caret's x on the screen, not its column, as a stock box
// does: "WWWWWWWW" is far wider than as many i's.
TEST(Form, VerticalMovesKeepTheCaretsX) {
  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  HWND box = form.RichEdit1;
  win32::ResultView* view = win32::ResultView::FromHandle(box);
  ASSERT_NE(view, nullptr);
  const std::u16string narrow(60, u'i');
  form.Box().SetLines({u"WWWWWWWW", narrow, u"WWWWWWWW"});
  SetFocus(box);
  form.Box().SetCaret({0, 4});
  const LONG x = view->ClientPoint({0, 4}).x;
  std::int64_t nearest = 0;
  for (std::int64_t k = 0; k <= static_cast<std::int64_t>(narrow.size()); ++k)
    if (std::labs(view->ClientPoint({1, k}).x - x) <
        std::labs(view->ClientPoint({1, nearest}).x - x))
      nearest = k;
  ASSERT_GT(nearest, 8) << "an i is narrower than a W";
  Key(box, VK_DOWN);
  EXPECT_EQ(form.Box().Caret(), (TextPosition{1, nearest}));
  Key(box, VK_DOWN, {VK_SHIFT});
  EXPECT_EQ(form.Box().Caret(), (TextPosition{2, 4}));
  EXPECT_EQ(form.Box().Anchor(), (TextPosition{1, nearest}));
  Key(box, VK_PRIOR);  // a page up from the third line: the first
  EXPECT_EQ(form.Box().Caret(), (TextPosition{0, 4}));
}

// Ctrl+Backspace deletes the word before the caret from its key, whichever character the
// system then makes of it (Windows 0x7F, Wine a backspace); a plain Backspace after it still
// deletes one character.
TEST(Form, CtrlBackspaceDeletesAWordFromItsKey) {
  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  HWND box = form.RichEdit1;
  SetFocus(box);
  const auto line = [&] { return std::u16string(form.Box().Line(0)); };
  for (const wchar_t follows : {L'\0', L'\x7F', L'\b'}) {
    SCOPED_TRACE(static_cast<int>(follows));
    form.Box().SetLines({u"one two"});
    form.Box().SetCaret({0, 7});
    if (follows == L'\0') {
      // The key as the system delivers it: posted, and translated into its character.
      BYTE state[256] = {};
      GetKeyboardState(state);
      state[VK_CONTROL] = 0x80;
      SetKeyboardState(state);
      PostMessageW(box, WM_KEYDOWN, VK_BACK, 1);
      Pump(form);
      state[VK_CONTROL] = 0;
      SetKeyboardState(state);
    } else {
      Key(box, VK_BACK, {VK_CONTROL});
      SendMessageW(box, WM_CHAR, follows, 1);
    }
    EXPECT_EQ(line(), u"one ");
    SendMessageW(box, WM_CHAR, L'\b', 1);
    EXPECT_EQ(line(), u"one");
  }
}

// Screen readers (Windows' own edit proxy) name a field by the static text just before it in
// z-order: each field's label. (Wine's accessibility gives no edit proxy to ask.)
TEST(Form, EachFieldFollowsItsLabel) {
  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  EXPECT_EQ(GetWindow(form.Edit1, GW_HWNDPREV), form.label1);
  EXPECT_EQ(GetWindow(form.edMasks, GW_HWNDPREV), form.Label2);
  // The tab order stays: Edit1, Scan, (Abort, hidden now), edMasks, the box, and round.
  std::vector<HWND> order{form.Edit1};
  for (int i = 0; i < 4; ++i)
    order.push_back(GetNextDlgTabItem(form.Handle(), order.back(), FALSE));
  EXPECT_EQ(order, (std::vector<HWND>{form.Edit1, form.btnScanForJavaFiles, form.edMasks,
                                      form.RichEdit1, form.Edit1}));
}

// The windows of the thread: the Details dialog the form owns.
HWND DetailsWindow(const TForm1& form) {
  struct Search {
    HWND owner;
    HWND found = nullptr;
  } search{form.Handle()};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        if (GetWindow(hwnd, GW_OWNER) != s->owner || std::wstring(name) != L"#32770" ||
            !Text(hwnd).starts_with(L"Details"))
          return TRUE;
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[32] = {};
  GetClassNameW(hwnd, name, 32);
  return name;
}

// What a screen reader hears of the dialog: each edit (by WM_GETTEXT) named by the static text
// right before it in z-order.
std::vector<std::pair<std::wstring, std::wstring>> DetailsFields(HWND dialog) {
  std::vector<HWND> all;
  EnumChildWindows(
      dialog,
      [](HWND hwnd, LPARAM lp) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  std::vector<std::pair<std::wstring, std::wstring>> fields;
  for (HWND hwnd : all) {
    if (ClassOf(hwnd) != L"Edit" || !IsWindowVisible(hwnd)) continue;
    const HWND label = GetWindow(hwnd, GW_HWNDPREV);
    std::wstring value(static_cast<std::size_t>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)) + 1,
                       L'\0');
    value.resize(static_cast<std::size_t>(
        SendMessageW(hwnd, WM_GETTEXT, value.size(), reinterpret_cast<LPARAM>(value.data()))));
    fields.emplace_back(ClassOf(label) == L"Static" ? Text(label) : L"(no label)", value);
  }
  return fields;
}

// The facts as the dialog shows them: name and value, lines ending in CR LF.
std::vector<std::pair<std::wstring, std::wstring>> Shown(const std::vector<RecordFact>& facts) {
  std::vector<std::pair<std::wstring, std::wstring>> shown;
  for (const RecordFact& fact : facts) {
    std::wstring value;
    for (char16_t c : fact.value) {
      if (c == u'\n') value += L'\r';
      value += static_cast<wchar_t>(c);
    }
    shown.emplace_back(std::wstring(fact.name.begin(), fact.name.end()), value);
  }
  return shown;
}

std::wstring FieldOf(const std::vector<std::pair<std::wstring, std::wstring>>& fields,
                     const wchar_t* name) {
  for (const auto& [label, value] : fields)
    if (label == name) return value;
  return L"(none)";
}

// Moves the caret to a line's start as a click would, then pumps until the dialog, if open,
// has what it reads for that line.
void CaretTo(TForm1& form, std::int64_t line) {
  const auto offset = form.Box().OffsetOf({line, 0}, LineBreak::CrLf);
  SendMessageW(form.RichEdit1, EM_SETSEL, static_cast<WPARAM>(offset), static_cast<LPARAM>(offset));
}

std::vector<std::pair<std::wstring, std::wstring>> PumpUntilFields(TForm1& form, HWND dialog) {
  for (;;) {
    Pump(form);
    auto fields = DetailsFields(dialog);
    if (!fields.empty()) return fields;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

std::int64_t LineHolding(const TForm1& form, const std::u16string& part) {
  const auto lines = form.BoxLines();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(part) != std::u16string::npos) return static_cast<std::int64_t>(i);
  return -1;
}

// The "Details…" entry of the box's context menu: its text, and whether it is enabled.
std::pair<std::wstring, bool> DetailsEntry(const TForm1& form) {
  HMENU menu = CreatePopupMenu();
  win32::ResultView::FromHandle(form.RichEdit1)->addMenuEntries(menu);
  constexpr UINT kDetails = win32::ResultView::kFirstOwnerCommand + 10;
  wchar_t text[64] = {};
  GetMenuStringW(menu, kDetails, text, 64, MF_BYCOMMAND);
  const UINT state = GetMenuState(menu, kDetails, MF_BYCOMMAND);
  DestroyMenu(menu);
  return {text, state != static_cast<UINT>(-1) && (state & MF_GRAYED) == 0};
}

// A real program (the UI Automation client built beside this test), an image with imports
// and a file that goes after the scan; the dialog's fields are what the core reads of each.
TEST(Form, DetailsDialogShowsTheCaretsFileAsLabelledFields) {
  test::TempDir dir;
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::filesystem::copy_file(std::filesystem::path(self).parent_path() / "uia_client.exe",
                             dir.path() / "client.exe");
  test::ImageSpec app;
  app.imports = {"KERNEL32.dll", "gone.dll"};
  test::WriteBytes(dir.path() / "app.exe", test::BuiltImage(app));
  test::WriteBytes(dir.path() / "doomed.dll", test::Pe32Plus());

  TForm1 form(GetModuleHandleW(nullptr));
  form.Show(SW_SHOWNORMAL);
  SetWindowTextW(form.Edit1, dir.path().c_str());
  SetWindowTextW(form.edMasks, L"*.exe;*.dll");
  SendMessageW(form.btnScanForJavaFiles, BM_CLICK, 0, 0);
  PumpUntilIdle(form);
  SetFocus(form.RichEdit1);

  // The entry: enabled on a file's line, not on the count line.
  const std::int64_t client = LineHolding(form, u"client.exe");
  ASSERT_GE(client, 0);
  CaretTo(form, client);
  EXPECT_EQ(DetailsEntry(form), std::make_pair(std::wstring(L"&Details\u2026\tAlt+Enter"), true));
  const std::int64_t count = LineHolding(form, u"Total files scanned");
  ASSERT_GE(count, 0);
  CaretTo(form, count);
  EXPECT_FALSE(DetailsEntry(form).second);
  EXPECT_EQ(DetailsWindow(form), nullptr) << "Alt+Enter off a file's line opens nothing";
  SendMessageW(form.RichEdit1, WM_SYSKEYDOWN, VK_RETURN, LPARAM{1} << 29);
  EXPECT_EQ(DetailsWindow(form), nullptr);

  // Alt+Enter on the program's line: its facts as the core reads them, each named by its label.
  CaretTo(form, client);
  SendMessageW(form.RichEdit1, WM_SYSKEYDOWN, VK_RETURN, LPARAM{1} << 29);
  const HWND dialog = DetailsWindow(form);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(Text(dialog), L"Details - client.exe");
  auto fields = PumpUntilFields(form, dialog);
  const DetailsTarget target{
      PathToText(dir.path() / "client.exe"),
      {},
      static_cast<std::int64_t>(std::filesystem::file_size(dir.path() / "client.exe"))};
  std::string error;
  const auto verifier = SignatureVerifier::Create({}, error);
  ASSERT_NE(verifier, nullptr) << error;
  EXPECT_EQ(fields, Shown(ReadFileDetails(target, verifier.get()).facts));
  // What quillon-scan says of a 64-bit build of ours.
  EXPECT_EQ(FieldOf(fields, L"bits"), L"64");
  EXPECT_EQ(FieldOf(fields, L"machine"), L"x64");
  EXPECT_EQ(FieldOf(fields, L"runs_as"), L"64");
  EXPECT_EQ(FieldOf(fields, L"path"), (dir.path() / "client.exe").native());

  // It follows the caret: another file, its imports in a box of lines.
  CaretTo(form, LineHolding(form, u"app.exe"));
  EXPECT_EQ(Text(dialog), L"Details - app.exe");
  fields = PumpUntilFields(form, dialog);
  EXPECT_EQ(FieldOf(fields, L"imports"), L"KERNEL32.dll: system\r\ngone.dll: missing");

  // A line that is no file's says so; a file gone since the scan says so too.
  CaretTo(form, count);
  Pump(form);
  EXPECT_EQ(Text(dialog), L"Details");
  EXPECT_TRUE(DetailsFields(dialog).empty());
  std::filesystem::remove(dir.path() / "doomed.dll");
  CaretTo(form, LineHolding(form, u"doomed.dll"));
  fields = PumpUntilFields(form, dialog);
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields[0], std::make_pair(std::wstring(L"status"), std::wstring(L"no longer there")));

  // Copy gives the facts as text with CR LF.
  SendMessageW(GetDlgItem(dialog, 303), BM_CLICK, 0, 0);
  ASSERT_TRUE(OpenClipboard(form.Handle()));
  const auto* copied = static_cast<const wchar_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
  ASSERT_NE(copied, nullptr);
  EXPECT_TRUE(std::wstring(copied).starts_with(L"status: no longer there\r\npath: "));
  GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
  CloseClipboard();

  // Esc closes it; Alt+Enter brings the same dialog back.
  PostMessageW(GetDlgItem(dialog, IDCANCEL), WM_KEYDOWN, VK_ESCAPE, 0);
  Pump(form);
  EXPECT_FALSE(IsWindowVisible(dialog));
  CaretTo(form, client);
  SendMessageW(form.RichEdit1, WM_SYSKEYDOWN, VK_RETURN, LPARAM{1} << 29);
  EXPECT_EQ(DetailsWindow(form), dialog);
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(PumpUntilFields(form, dialog), Shown(ReadFileDetails(target, verifier.get()).facts));
}

int Pose(const std::filesystem::path& out, const std::string& what) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "Quillon fixture";
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  MakeFixture(root);
  std::filesystem::create_directories(root / "Java" / "bin" / "server");
  std::filesystem::create_directories(root / "old");
  test::WriteBytes(root / "Java" / "bin" / "server" / "jvm.dll", test::Pe32Plus());
  test::WriteBytes(root / "Java" / "bin" / "java.exe", test::Pe32Plus());
  test::WriteBytes(root / "old" / "java.exe", test::Pe32());
  if (what == "details") {
    // A program with imports and versions, for the Details dialog.
    test::ImageSpec java;
    java.imports = {"KERNEL32.dll", "jli.dll", "VCRUNTIME140.dll"};
    java.delayImports = {"WS2_32.dll"};
    java.productVersion = std::array<std::uint16_t, 4>{17, 0, 9, 1};
    test::WriteBytes(root / "Java" / "bin" / "java.exe", test::BuiltImage(java));
    test::ImageSpec jli;
    jli.dll = true;
    jli.imports = {"KERNEL32.dll"};
    test::WriteBytes(root / "Java" / "bin" / "jli.dll", test::BuiltImage(jli));
  }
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
  if (what == "details") {
    SetFocus(form.RichEdit1);
    CaretTo(form, LineHolding(form, u"bin\\java.exe"));
    SendMessageW(form.RichEdit1, WM_SYSKEYDOWN, VK_RETURN, LPARAM{1} << 29);
    if (const HWND dialog = DetailsWindow(form)) {
      PumpUntilFields(form, dialog);
      SetWindowPos(dialog, HWND_TOP, 280, 80, 0, 0, SWP_NOSIZE);
    }
  }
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
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--pose")
    return quillon::Pose(argv[2], argc == 4 ? argv[3] : "");
  testing::InitGoogleTest(&argc, argv);
  // The UI thread is a single-threaded apartment, as in the program.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
