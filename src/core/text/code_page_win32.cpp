// Code pages through the system's tables (code_page.h).
#include <windows.h>

#include "text/code_page.h"

namespace quillon {

bool CodePageToUtf16(unsigned codePage, std::string_view bytes, std::u16string& out) {
  out.clear();
  if (bytes.empty()) return true;
  if (!IsValidCodePage(codePage)) return false;
  const int n =
      MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                      reinterpret_cast<wchar_t*>(out.data()), n);
  return true;
}

}  // namespace quillon
