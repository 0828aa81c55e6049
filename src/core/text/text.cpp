/*
 * Converts between UTF-8 and UTF-16 and prepares text for display. Two templates do the
 * conversion, and a callback decides what malformed input becomes. Utf8ToUtf16 and Utf16ToUtf8 put
 * U+FFFD there, which loses the original. NameToText and TextToName instead carry each undecodable
 * byte through as a lone low surrogate, so a file name can return to its own bytes.
 */
#include "text/text.h"

#include <charconv>

namespace quillon {

namespace {

// Decodes UTF-8; each byte that starts no valid sequence goes to invalidByte(out, byte).
template <class InvalidByte>
std::u16string DecodeUtf8(std::string_view in, InvalidByte&& invalidByte) {
  std::u16string out;
  // Enough for the whole result: no UTF-8 sequence gives more units than it has bytes.
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const Utf8Char next = DecodeUtf8At(in, i);
    if (next.length == 0) {
      invalidByte(out, static_cast<unsigned char>(in[i]));
      ++i;  // resynchronise on the next byte
      continue;
    }
    if (char32_t cp = next.codePoint; cp >= 0x10000) {
      cp -= 0x10000;
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give 0xD83D, the lower ten, 0x200, give
      // 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += next.length;
  }
  return out;
}

// Encodes UTF-16 as UTF-8; each unpaired surrogate goes to loneSurrogate(out, unit).
template <class LoneSurrogate>
std::string EncodeUtf8(std::u16string_view in, LoneSurrogate&& loneSurrogate) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // True means the callback wrote its own bytes for the unit; false falls through to U+FFFD.
      if (loneSurrogate(out, static_cast<char16_t>(cp))) continue;
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Three bytes take 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

constexpr char16_t kFirstKeptByte = 0xDC80;  // stands for byte 0x80; 0xDCFF for 0xFF

}  // namespace

std::u16string Utf8ToUtf16(std::string_view in) {
  return DecodeUtf8(in, [](std::u16string& out, unsigned char) { out.push_back(0xFFFD); });
}

std::string Utf16ToUtf8(std::u16string_view in) {
  return EncodeUtf8(in, [](std::string&, char16_t) { return false; });
}

std::u16string NameToText(std::string_view bytes) {
  // Bytes below 0x80 always decode, so every kept byte is 0x80..0xFF.
  return DecodeUtf8(bytes, [](std::u16string& out, unsigned char byte) {
    // Byte 0xE9 becomes 0xDCE9, which TextToName turns back into 0xE9.
    out.push_back(static_cast<char16_t>(kFirstKeptByte - 0x80 + byte));
  });
}

std::string TextToName(std::u16string_view text) {
  return EncodeUtf8(text, [](std::string& out, char16_t unit) {
    // Other lone surrogates stand for no byte and are encoded as U+FFFD.
    if (unit < kFirstKeptByte || unit > 0xDCFF) return false;
    out.push_back(static_cast<char>(unit - kFirstKeptByte + 0x80));
    return true;
  });
}

bool HoldsKeptBytes(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Pairs are skipped whole, as their low half can lie in the kept range: U+1F480 is D83D DC80
    // and holds no kept byte.
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (text[i] >= kFirstKeptByte && text[i] <= 0xDCFF) return true;
  }
  return false;
}

// Widens byte by byte without decoding, so the input must be plain ASCII.
std::u16string Ascii(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

std::u16string Decimal(std::int64_t value) {
  // The longest value, the lowest int64, takes 20 characters, so to_chars cannot run out of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return Ascii(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

std::u16string ShownText(std::u16string_view text) {
  std::u16string shown(text);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    char16_t& c = shown[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < shown.size() && shown[i + 1] >= 0xDC00 &&
        shown[i + 1] <= 0xDFFF) {
      ++i;  // a pair: one character beyond the BMP
    } else if (BreaksALine(c) || (c >= 0xD800 && c <= 0xDFFF)) {
      // One unit replaces one unit, so the length and all later positions stay the same.
      c = 0xFFFD;
    }
  }
  return shown;
}

// The result points into the caller's text and must not outlive it.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace quillon
