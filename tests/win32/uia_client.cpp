// Another program reading a window through UI Automation, as a screen reader does: the
// element of the window given (a number, as printed by %p) and a few of its properties,
// written to stdout one per line as "name=value". Exit 0 when the element was found.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  _setmode(_fileno(stdout), _O_BINARY);  // "\n" alone ends a line
  const auto hwnd =
      reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(argv[1], nullptr, 0)));
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HMODULE core = LoadLibraryW(L"uiautomationcore.dll");
  if (core == nullptr) return 3;
  using NodeFromHandle = HRESULT(WINAPI*)(HWND, HANDLE*);
  using GetPropertyValue = HRESULT(WINAPI*)(HANDLE, int, VARIANT*);
  using NodeRelease = BOOL(WINAPI*)(HANDLE);
  const auto fromHandle = reinterpret_cast<NodeFromHandle>(
      reinterpret_cast<void*>(GetProcAddress(core, "UiaNodeFromHandle")));
  const auto property = reinterpret_cast<GetPropertyValue>(
      reinterpret_cast<void*>(GetProcAddress(core, "UiaGetPropertyValue")));
  const auto release = reinterpret_cast<NodeRelease>(
      reinterpret_cast<void*>(GetProcAddress(core, "UiaNodeRelease")));
  if (fromHandle == nullptr || property == nullptr || release == nullptr) return 4;
  HANDLE node = nullptr;
  const HRESULT found = fromHandle(hwnd, &node);
  std::printf("node=0x%08lx\n", static_cast<unsigned long>(found));
  if (FAILED(found) || node == nullptr) return 5;
  const struct {
    const char* name;
    int id;
  } properties[] = {{"control_type", 30003}, {"name", 30005},          {"automation_id", 30011},
                    {"text_pattern", 30040}, {"value_pattern", 30043}, {"value", 30045}};
  for (const auto& p : properties) {
    VARIANT value;
    VariantInit(&value);
    const HRESULT got = property(node, p.id, &value);
    if (FAILED(got)) {
      std::printf("%s=error 0x%08lx\n", p.name, static_cast<unsigned long>(got));
    } else if (value.vt == VT_I4) {
      std::printf("%s=%ld\n", p.name, value.lVal);
    } else if (value.vt == VT_BOOL) {
      std::printf("%s=%s\n", p.name, value.boolVal ? "true" : "false");
    } else if (value.vt == VT_BSTR) {
      // UTF-8, with line breaks written as \n so that one property stays one line.
      std::printf("%s=", p.name);
      for (UINT i = 0; i < SysStringLen(value.bstrVal); ++i) {
        const wchar_t c = value.bstrVal[i];
        if (c == L'\r') continue;
        if (c == L'\n') {
          std::printf("\\n");
          continue;
        }
        char utf8[8] = {};
        const int n = WideCharToMultiByte(CP_UTF8, 0, &value.bstrVal[i],
                                          IS_HIGH_SURROGATE(c) ? 2 : 1, utf8, 8, nullptr, nullptr);
        if (IS_HIGH_SURROGATE(c)) ++i;
        std::fwrite(utf8, 1, static_cast<std::size_t>(n), stdout);
      }
      std::printf("\n");
    } else {
      std::printf("%s=(vt %d)\n", p.name, value.vt);
    }
    VariantClear(&value);
  }
  release(node);
  CoUninitialize();
  return 0;
}
