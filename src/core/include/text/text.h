// Conversions between the UTF-16 text the user sees and the bytes or numbers behind it.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

// The one UTF-8 decoder of the program (RFC 3629: no overlong forms, no surrogates, nothing
// past U+10FFFF): the code point of the sequence that starts at text[i] (i < text.size()) and
// its length in bytes, or length 0 when the byte there starts no valid sequence. What an
// invalid byte becomes is the caller's: each skips that one byte and goes on from the next.
// Inline, as the masks decode names with it one character at a time.
struct Utf8Char {
  char32_t codePoint = 0;
  std::size_t length = 0;
};
constexpr Utf8Char DecodeUtf8At(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1Fu;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0Fu;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07u;
    min = 0x10000;
  }
  if (length == 0 || text.size() - i < length) return {};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (next & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, length};
}

// UTF-8 to UTF-16; every invalid byte becomes U+FFFD, so any byte string gives text.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// Names as POSIX gives them (file names, command-line arguments) are bytes, nearly always
// UTF-8. NameToText keeps each byte that does not decode as U+DC80..U+DCFF, a lone surrogate
// that no decoded text holds, so TextToName gives exactly the same bytes back; any other text
// encodes as Utf16ToUtf8 does.
std::u16string NameToText(std::string_view bytes);
std::string TextToName(std::u16string_view text);
// Whether the text holds such a kept byte: the name was not valid UTF-8.
bool HoldsKeptBytes(std::u16string_view text);

// ASCII-only widening, for numbers and fixed texts.
std::u16string Ascii(std::string_view ascii);
std::u16string Decimal(std::int64_t value);

// Characters that would break a line of text apart or act on a terminal: C0 and C1 controls
// and the line and paragraph separators.
constexpr bool BreaksALine(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}
// A name or path as a line shows it: every such character, and every unpaired surrogate
// (a byte kept from a name that is not UTF-8), becomes U+FFFD, so one file is always exactly one
// line of valid text. The exact text stays where it is kept (records, TSV, JSON).
std::u16string ShownText(std::u16string_view text);

// True for U+0000 to U+0020, the characters trimming removes.
constexpr bool IsTrimmed(char16_t c) { return c <= u' '; }
std::u16string_view Trim(std::u16string_view text);
inline bool IsBlank(std::u16string_view text) { return Trim(text).empty(); }

}  // namespace quillon
