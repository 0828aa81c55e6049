// Conversions between the UTF-16 text the user sees and the bytes or numbers behind it.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

// UTF-8 to UTF-16; every invalid sequence becomes U+FFFD, so any byte string gives text.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// ASCII-only widening, for numbers and fixed texts.
std::u16string Ascii(std::string_view ascii);
std::u16string Decimal(std::int64_t value);

// True for U+0000 to U+0020, the characters trimming removes.
constexpr bool IsTrimmed(char16_t c) { return c <= u' '; }
std::u16string_view Trim(std::u16string_view text);
inline bool IsBlank(std::u16string_view text) { return Trim(text).empty(); }

}  // namespace quillon
