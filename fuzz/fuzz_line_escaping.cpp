// How a name reaches the output: the shown text and the box's line never break a line or
// carry a control character, and change nothing else; quillon-scan's TSV and JSON records are
// one line without raw control characters and decode back to the exact name.
// Input: a flags byte, 8 bytes of size, 8 bytes of creation time, then the path (UTF-8 with
// lone surrogates, see DecodeFuzzText).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "record_output.h"
#include "text/result_lines.h"
#include "text/text.h"

namespace {

using quillon::fuzz::IsControlOrBreak;
using quillon::fuzz::Show;
using quillon::fuzz::ShowBytes;

// The first raw control character or line break in UTF-8 output (tabs allowed where they
// separate fields), as a message, or nothing. Read byte by byte, so output that is not valid UTF-8
// is checked too.
std::optional<std::string> RawControl(const std::string& out, bool tabsAllowed) {
  const auto* s = reinterpret_cast<const unsigned char*>(out.data());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned b = s[i];
    const bool c1 = b == 0xC2 && i + 1 < out.size() && s[i + 1] >= 0x80 && s[i + 1] <= 0x9F;
    const bool separatorLine = b == 0xE2 && i + 2 < out.size() && s[i + 1] == 0x80 &&
                               (s[i + 2] == 0xA8 || s[i + 2] == 0xA9);
    if ((b < 0x20 && !(tabsAllowed && b == '\t')) || b == 0x7F || c1 || separatorLine)
      return "raw control at byte " + std::to_string(i) + " of " + ShowBytes(out);
  }
  return std::nullopt;
}

// Strict UTF-8 to UTF-16, or nothing when the bytes are not well-formed.
std::optional<std::u16string> DecodeUtf8(std::string_view bytes) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned b = s[i];
    const std::size_t len = b < 0x80                 ? 1
                            : b >= 0xC2 && b <= 0xDF ? 2
                            : b >= 0xE0 && b <= 0xEF ? 3
                            : b >= 0xF0 && b <= 0xF4 ? 4
                                                     : 0;
    if (len == 0 || i + len > bytes.size()) return std::nullopt;
    char32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == '\t')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

int HexDigit(char h) {
  return h >= '0' && h <= '9'   ? h - '0'
         : h >= 'a' && h <= 'f' ? h - 'a' + 10
         : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                : -1;
}

// The TSV path field's escapes: \\ \t \r \n, and \xHH for a byte. Nothing when the field holds
// another escape.
std::optional<std::string> UnescapeTsv(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 'x': {
        const int high = i + 1 < field.size() ? HexDigit(field[i + 1]) : -1;
        const int low = i + 2 < field.size() ? HexDigit(field[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// A JSON string starting at in[at] (its opening quote): its UTF-16 value and the position after
// its closing quote, or nothing when it is not well-formed JSON. valueKnown is false when raw
// bytes in it are not well-formed UTF-8.
struct JsonString {
  std::u16string value;
  bool valueKnown = true;
  std::size_t end = 0;
};
std::optional<JsonString> ParseJsonString(const std::string& in, std::size_t at) {
  if (at >= in.size() || in[at] != '"') return std::nullopt;
  JsonString out;
  std::string raw;  // raw bytes since the last escape
  const auto flush = [&] {
    const auto decoded = DecodeUtf8(raw);
    if (decoded)
      out.value += *decoded;
    else
      out.valueKnown = false;
    raw.clear();
  };
  for (std::size_t i = at + 1; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '"') {
      flush();
      out.end = i + 1;
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      raw += c;
      continue;
    }
    flush();
    if (++i == in.size()) return std::nullopt;
    switch (in[i]) {
      case '"':
        out.value += u'"';
        break;
      case '\\':
        out.value += u'\\';
        break;
      case '/':
        out.value += u'/';
        break;
      case 'b':
        out.value += u'\b';
        break;
      case 'f':
        out.value += u'\f';
        break;
      case 'n':
        out.value += u'\n';
        break;
      case 'r':
        out.value += u'\r';
        break;
      case 't':
        out.value += u'\t';
        break;
      case 'u': {
        if (i + 4 >= in.size()) return std::nullopt;
        unsigned unit = 0;
        for (int k = 1; k <= 4; ++k) {
          const int digit = HexDigit(in[i + static_cast<std::size_t>(k)]);
          if (digit < 0) return std::nullopt;
          unit = unit * 16 + static_cast<unsigned>(digit);
        }
        out.value += static_cast<char16_t>(unit);  // pairs come as two escapes: UTF-16 already
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;  // never closed
}

template <class T>
T Load(const std::uint8_t* data, std::size_t size, std::size_t at) {
  T value{};
  if (at < size) std::memcpy(&value, data + at, std::min(sizeof value, size - at));
  return value;
}

void CheckShownAndLine(const quillon::FileRecord& record) {
  const std::u16string& path = record.pathText;
  // Unit for unit: the same number of characters, only controls, line breaks and unpaired
  // surrogates changed.
  const std::u16string shown = quillon::ShownText(path);
  QUILLON_FUZZ_CHECK(shown == quillon::fuzz::ReferenceShown(path),
                     Show(path) + " shows as " + Show(shown));

  const std::u16string line = quillon::FormatFileLine(record);
  for (const char16_t c : line) QUILLON_FUZZ_CHECK(!IsControlOrBreak(c), "line " + Show(line));
  // code "bits - " path " - " size " bytes - " time: the path field is exactly the shown text.
  const std::string head = std::to_string(record.bitnessCode) + "bits - ";
  char stamp[64];
  const auto& t = record.created;
  std::snprintf(stamp, sizeof stamp, "%.4d-%.2d-%.2d %.2d:%.2d", t.year, t.month, t.day, t.hour,
                t.minute);
  const std::string tail = " - " + std::to_string(record.size) + " bytes - " + stamp;
  const std::u16string want =
      std::u16string(head.begin(), head.end()) + shown + std::u16string(tail.begin(), tail.end());
  QUILLON_FUZZ_CHECK(line == want, "line " + Show(line) + " should be " + Show(want));
}

void CheckTsv(const quillon::FileRecord& record, bool exactInput) {
  const std::string tsv = quillon::cli::TsvRecord(record);
  if (const auto raw = RawControl(tsv, true)) quillon::fuzz::Fail("TSV record", *raw);
  const std::vector<std::string> fields = SplitTabs(tsv);
  // As many fields as the header names: a tab in the path would add one.
  QUILLON_FUZZ_CHECK(fields.size() == SplitTabs(quillon::cli::TsvHeader()).size(),
                     "TSV record " + ShowBytes(tsv));
  QUILLON_FUZZ_CHECK(fields[0] == std::to_string(record.bitnessCode) &&
                         fields[2] == std::to_string(record.size) &&
                         fields[3] == quillon::cli::IsoLocalTime(record),
                     "TSV record " + ShowBytes(tsv));
  const auto unescaped = UnescapeTsv(fields[1]);
  QUILLON_FUZZ_CHECK(unescaped.has_value(), "TSV path field " + ShowBytes(fields[1]));
  if (!exactInput) return;
  const auto decoded = DecodeUtf8(*unescaped);
  QUILLON_FUZZ_CHECK(decoded == record.pathText,
                     "TSV path " + ShowBytes(fields[1]) + " for " + Show(record.pathText));
}

void CheckJson(const quillon::FileRecord& record, bool exactInput) {
  const std::string json = quillon::cli::JsonRecord(record);
  if (const auto raw = RawControl(json, false)) quillon::fuzz::Fail("JSON record", *raw);
  const std::string head = "{\"bits\":" + std::to_string(record.bitnessCode) + ",\"path\":";
  QUILLON_FUZZ_CHECK(json.compare(0, head.size(), head) == 0, "JSON record " + ShowBytes(json));
  const auto path = ParseJsonString(json, head.size());
  QUILLON_FUZZ_CHECK(path.has_value(), "JSON path in " + ShowBytes(json));
  const std::string created = quillon::cli::IsoLocalTime(record);
  // The keys after the path begin with these; the image's keys, and for a name that is not
  // valid text its bytes, may follow.
  const std::string next = ",\"size\":" + std::to_string(record.size) +
                           ",\"created\":" + (created.empty() ? "null" : '"' + created + '"');
  QUILLON_FUZZ_CHECK(json.compare(path->end, next.size(), next) == 0 && json.back() == '}',
                     "JSON record " + ShowBytes(json));
  QUILLON_FUZZ_CHECK(!exactInput || json.find("\"path_bytes\"", path->end) == json.npos,
                     "JSON record " + ShowBytes(json));
  if (!exactInput) return;
  QUILLON_FUZZ_CHECK(path->valueKnown && path->value == record.pathText,
                     "JSON path in " + ShowBytes(json) + " for " + Show(record.pathText));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr int kCodes[] = {64, 32, -1, -2};
  constexpr std::size_t kPathAt = 17;
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  quillon::FileRecord record;
  record.bitnessCode = kCodes[flags & 3];
  record.size = Load<std::int64_t>(data, size, 1);
  if (flags & 4) {
    record.createdUtc = Load<std::int64_t>(data, size, 9);
    record.created = quillon::LocalDateTimeOf(record.createdUtc);
  }
  if (size > kPathAt)
    record.pathText = quillon::fuzz::DecodeFuzzText(
        std::string_view(reinterpret_cast<const char*>(data + kPathAt), size - kPathAt));

  CheckShownAndLine(record);
  // Names that are not valid UTF-16 get an exact form of their own later; until then only
  // valid ones must come back unchanged.
  const bool exactInput = quillon::fuzz::IsValidUtf16(record.pathText);
  CheckTsv(record, exactInput);
  CheckJson(record, exactInput);
  return 0;
}
