// Text in a Windows code page (an installer database's strings are kept in the one its string
// pool names) as UTF-16: the platform's own tables do it, ICU's converters on Linux
// (code_page_posix.cpp) and MultiByteToWideChar on Windows (code_page_win32.cpp), so every
// code page Windows installers use reads as Windows reads it. Bytes a code page does not map
// become U+FFFD. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

// False when the code page is not known here (the caller then says so and reads the bytes
// some other way).
bool CodePageToUtf16(unsigned codePage, std::string_view bytes, std::u16string& out);

}  // namespace quillon
