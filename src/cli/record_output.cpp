/*
 * Formats one file's record as a tab-separated line or a JSON object, neither with a line end.
 * Both formats take the time, machine, CLR flags, run mode and exempt flags from the same small
 * functions, so they agree on values and differ in escaping and in how they show absence: an empty
 * column in TSV, null in JSON. Signature data is built separately, as fragments that begin with
 * their own separator. Nothing here keeps state between calls.
 */
#include "record_output.h"

#include <algorithm>
#include <cstdio>

#include "file_facts.h"
#include "text.h"

namespace quillon::cli {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first: -1 gives era -1 and yoe
  // 399, which keeps yoe in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before the n-th month after March: 31 for April (n =
  // 1), 61 for May (n = 2).
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Rounds down where '/' truncates: FloorDiv(-1, 60) is -1, not 0. Times before 1970 depend on
// this.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The length of the control character or line break (BreaksALine) that starts at path[i] in
// UTF-8, or 0: C0 and DEL are one byte, C1 two (C2 80..9F), U+2028 and U+2029 three.
std::size_t BreakLength(std::string_view path, std::size_t i) {
  // Past the end this reads 0, which matches no second or third byte, so a sequence cut short is
  // not taken for a break. The index i itself must be inside the text, as a 0 there would count as
  // a control character.
  const auto at = [&](std::size_t k) {
    return k < path.size() ? static_cast<unsigned char>(path[k]) : 0u;
  };
  if (at(i) < 0x20 || at(i) == 0x7F) return 1;
  if (at(i) == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return 2;
  if (at(i) == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) return 3;
  return 0;
}

// The length of the well-formed UTF-8 sequence that starts at text[i] (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF), or 0 when the byte there starts none.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  const unsigned lead = at(i);
  const auto continuation = [&](std::size_t k) { return (at(k) & 0xC0u) == 0x80u; };
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned second = at(i + 1);
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
    // surrogate (ED A0 80 is U+D800).
    const bool ok = (lead == 0xE0 ? second >= 0xA0 : true) && (lead == 0xED ? second <= 0x9F : true);
    return ok && continuation(i + 1) && continuation(i + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned second = at(i + 1);
    // F0 needs 90 or more to avoid an overlong form; F4 allows at most 8F, as F4 90 80 80 would be
    // U+110000.
    const bool ok = (lead == 0xF0 ? second >= 0x90 : true) && (lead == 0xF4 ? second <= 0x8F : true);
    return ok && continuation(i + 1) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
  }
  return 0;
}

void AppendHexEscape(std::string& out, char byte) {
  char esc[8];
  // The cast to unsigned char stops a byte such as 0x9B from being sign-extended to ffffff9b where
  // char is signed.
  std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(byte));
  out += esc;
}

}  // namespace

std::string IsoLocalTime(const FileRecord& r) {
  if (!r.createdUtc) return {};
  const DateTimeParts& t = r.created;
  // The offset in force at that instant, from the local parts themselves: offsets are whole
  // minutes, so minutes suffice.
  const std::int64_t localMinutes =
      DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 1440 +
      t.hour * 60 + t.minute;
  // With createdUtc 0 and local parts 1970-01-01 05:30, localMinutes is 330 and the offset +05:30.
  // With 1969-12-31 19:00 it is -300, so -05:00. Rounding down puts one second before 1970 in
  // minute -1, where its local parts also place it.
  const std::int64_t offset = localMinutes - FloorDiv(*r.createdUtc, 60);
  // A negative remainder is moved into 0..59: -1 gives 59.
  const std::int64_t second = (*r.createdUtc % 60 + 60) % 60;  // no product to overflow
  // The sign is printed on its own, so hours and minutes must both come from the positive value;
  // -330 would otherwise give two negative parts.
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d%c%.2d:%.2d", t.year, t.month,
                t.day, t.hour, t.minute, static_cast<int>(second), offset < 0 ? '-' : '+',
                static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
  return buf;
}

std::string MachineField(const FileRecord& r) {
  return r.image && r.image->machine ? MachineName(*r.image->machine) : std::string();
}

// JsonRecord looks these names up by their text, so a name changed here must change there too, or
// its key would read false. The list is empty both without CLR data and with no flag set;
// JsonRecord tells the two apart by testing clr itself.
std::vector<std::string> ClrFlagNames(const FileRecord& r) {
  std::vector<std::string> names;
  if (!r.image || !r.image->clr) return names;
  if (r.image->clr->IlOnly()) names.push_back("il_only");
  if (r.image->clr->Requires32Bit()) names.push_back("requires_32bit");
  if (r.image->clr->Prefers32Bit()) names.push_back("prefers_32bit");
  return names;
}

std::string RunsAsField(const FileRecord& r) {
  return r.image && r.image->runsAs ? std::string(RunsAsName(*r.image->runsAs)) : std::string();
}

std::vector<std::string> ExemptFlagNames(const FileRecord& r) {
  if (!r.details) return {};
  // Tested before the bitness, so a 32-bit image without code gets all four names and not just
  // high_entropy_va.
  if (r.details->noCode) return {"aslr", "high_entropy_va", "dep", "cfg"};
  if (r.bitnessCode == 32) return {"high_entropy_va"};
  return {};
}

// The column order is a contract with TsvRecord, which writes its 19 fields by position. A column
// added here needs a field at the same place there.
std::string TsvHeader() {
  return "bits\tpath\tsize\tcreated\tmachine\tclr\truns_as\tkind\tfile_version\tproduct_version\t"
         "product_name\tcompany\tdescription\tflags\timports\tload\tcannot_start\terror\tflags_exempt";
}

std::string TsvText(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = BreakLength(bytes, i);
    switch (bytes[i]) {
      // Doubling the backslash keeps the escapes reversible: a typed backslash followed by t comes
      // out as \\t, while a real tab comes out as \t.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        // Any other control character or line break would act on a terminal or split the
        // line for some reader, and a byte that is not UTF-8 (a lone 0x9B is an 8-bit CSI to
        // some terminals) garbles it: their bytes, each as \xHH, which keeps them exact.
        if (n != 0) {
          // U+2028 is three bytes in UTF-8 and becomes \xe2\x80\xa8.
          for (std::size_t k = i; k < i + n; ++k) AppendHexEscape(out, bytes[k]);
        } else if (const std::size_t valid = Utf8Length(bytes, i); valid != 0) {
          out.append(bytes, i, valid);
          n = valid;
        } else {
          // Only this byte is escaped and the scan resumes at the next, so C3 41 gives \xc3
          // followed by a plain A.
          AppendHexEscape(out, bytes[i]);
        }
    }
    // n is 0 for a backslash and for an invalid byte, and both take up one byte; without the 1 the
    // loop would not advance.
    i += n == 0 ? 1 : n;
  }
  return out;
}

namespace {

std::string Joined(const std::vector<std::string>& items, std::string_view prefix = {}) {
  std::string out;
  for (const std::string& item : items) out.append(out.empty() ? "" : ",").append(prefix).append(item);
  return out;
}

}  // namespace

// A null loads means there are no load results to show: the load and cannot_start columns stay,
// but empty.
std::string TsvRecord(const FileRecord& r, const std::vector<ImportLoad>* loads) {
  std::string clr;
  for (const std::string& flag : ClrFlagNames(r)) clr += (clr.empty() ? "" : ",") + flag;
  std::string line = std::to_string(r.bitnessCode);
  // The tab goes before each field, even an empty one, so later columns keep their place.
  for (const std::string& field :
       {TsvText(PathBytes(r.pathText)), std::to_string(r.size), IsoLocalTime(r), MachineField(r), clr,
        RunsAsField(r)})
    line.append(1, '\t').append(field);
  // The image's details: empty fields when it has none.
  const std::optional<ImageDetails>& d = r.details;
  const auto version = [](const std::optional<ImageVersion>& v) { return v ? v->Text() : std::string(); };
  std::string imports;
  if (d) {
    imports = Joined(d->imports);
    const std::string delayed = Joined(d->delayImports, "delay:");
    // Ordinary and delay-loaded imports share one column, for example "a.dll,delay:b.dll". The
    // comma is added only when both lists have content.
    if (!delayed.empty()) imports.append(imports.empty() ? "" : ",").append(delayed);
  }
  for (const std::string& field :
       {d ? std::string(ImageKindName(d->kind)) : std::string(), d ? version(d->fileVersion) : std::string(),
        d ? version(d->productVersion) : std::string(), d ? TsvText(d->productName) : std::string(),
        d ? TsvText(d->companyName) : std::string(), d ? TsvText(d->description) : std::string(),
        d ? Joined(FlagNames(d->flags)) : std::string(), TsvText(imports)})
    line.append(1, '\t').append(field);
  // Each item reads name=verdict, with "delay:" in front for a delay import and ":machine" behind
  // when one is known.
  std::vector<std::string> verdicts;
  if (loads != nullptr)
    for (const ImportLoad& load : *loads)
      verdicts.push_back((load.delay ? "delay:" : "") + load.name + '=' + ImportVerdictName(load.verdict) +
                         (load.machine.empty() ? "" : ':' + load.machine));
  line.append(1, '\t').append(TsvText(Joined(verdicts)));
  line.append(1, '\t').append(loads != nullptr ? TsvText(WhyItCannotStart(*loads)) : std::string());
  line.append(1, '\t').append(TsvText(r.error));
  line.append(1, '\t').append(Joined(ExemptFlagNames(r)));
  return line;
}

namespace {

// A JSON string's content: escaped in UTF-16, where a control character or line break is one
// unit, then converted.
std::string JsonEscaped(std::u16string_view text) {
  std::u16string escaped;
  for (const char16_t c : text) {
    if (c == u'"' || c == u'\\') {
      escaped += u'\\';
      escaped += c;
    } else if (BreaksALine(c)) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      escaped += Ascii(esc);
    } else {
      escaped += c;
    }
  }
  return Utf16ToUtf8(escaped);
}

// "text" quoted and escaped, or null when empty.
std::string JsonText(std::string_view utf8) {
  if (utf8.empty()) return "null";
  return '"' + JsonEscaped(Utf8ToUtf16(utf8)) + '"';
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  // A size above 1 means something follows the opening bracket, so a comma is due.
  for (const std::string& item : items) out.append(out.size() > 1 ? "," : "").append(JsonText(item));
  return out + "]";
}

}  // namespace

std::string TsvSignatureHeader() { return "\tsignature\tsigner\tissuer\tdigest\tsigned_at"; }

std::string TsvSignatureFields(const FileRecord& r) {
  // Five tabs make five empty fields, matching the five names in TsvSignatureHeader.
  if (!r.signature) return std::string(5, '\t');
  // Only the primary signature fits the fixed columns; the others appear in JSON alone.
  const Signature& s = r.signature->primary;
  std::string out;
  for (const std::string& field : {std::string(SignatureVerdictName(s.verdict)), s.signer, s.issuer, s.digest,
                                   s.signedAt ? SignedAtText(*s.signedAt) : std::string()})
    out.append(1, '\t').append(TsvText(field));
  return out;
}

namespace {
// Written without braces so that the same keys can sit directly in a file's record or inside a
// nested signature's object.
std::string JsonSignatureKeys(const Signature& s) {
  std::string out = "\"signature\":";
  out.append(JsonText(SignatureVerdictName(s.verdict)));
  out.append(",\"signer\":").append(JsonText(s.signer));  // null when empty
  out.append(",\"issuer\":").append(JsonText(s.issuer));
  out.append(",\"digest\":").append(JsonText(s.digest));
  out.append(",\"signed_at\":").append(s.signedAt ? JsonText(SignedAtText(*s.signedAt)) : "null");
  return out;
}
}  // namespace

// The leading comma means this must go inside an object that already has a member.
// nested_signatures is null without signature data, but [] when the primary has no others.
std::string JsonSignatureFields(const FileRecord& r) {
  if (!r.signature)
    return ",\"signature\":null,\"signer\":null,\"issuer\":null,\"digest\":null,\"signed_at\":null,"
           "\"nested_signatures\":null";
  std::string out(1, ',');
  out.append(JsonSignatureKeys(r.signature->primary)).append(",\"nested_signatures\":[");
  for (const Signature& other : r.signature->others)
    out.append(out.back() == '[' ? "{" : ",{").append(JsonSignatureKeys(other)).append(1, '}');
  return out + ']';
}

std::string JsonRecord(const FileRecord& r, const std::vector<ImportLoad>* loads) {
  const std::string path = JsonEscaped(r.pathText);
  const std::string created = IsoLocalTime(r);
  // Adds quotes but escapes nothing, so it suits only values these formatters build themselves.
  // Free text goes through JsonText.
  const auto text = [](const std::string& value) {
    if (value.empty()) return std::string("null");
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted.append(1, '"').append(value).append(1, '"');
    return quoted;
  };
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about chains of operator+ here.
  std::string record = "{\"bits\":";
  record.append(std::to_string(r.bitnessCode)).append(",\"path\":\"").append(path);
  record.append("\",\"size\":").append(std::to_string(r.size)).append(",\"created\":");
  record.append(text(created));
  // The key is present only for paths that need it. It holds two lowercase hex digits per byte, so
  // byte 0x9B is written as 9b.
  if (PathNeedsBytes(r.pathText)) {
    record += ",\"path_bytes\":\"";
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : PathBytes(r.pathText)) {
      const auto u = static_cast<unsigned char>(c);
      record += kHex[u >> 4];
      record += kHex[u & 0xF];
    }
    record += '"';
  }
  record.append(",\"machine\":").append(text(MachineField(r))).append(",\"clr\":");
  if (r.image && r.image->clr) {
    const std::vector<std::string> clr = ClrFlagNames(r);
    // The first pass writes the opening brace as its separator and later passes a comma.
    const char* separator = "{";
    for (const char* name : {"il_only", "requires_32bit", "prefers_32bit"}) {
      const bool set = std::find(clr.begin(), clr.end(), name) != clr.end();
      record.append(separator).append(1, '"').append(name).append("\":").append(set ? "true" : "false");
      separator = ",";
    }
    record += '}';
  } else {
    record += "null";
  }
  record.append(",\"runs_as\":").append(text(RunsAsField(r)));
  const std::optional<ImageDetails>& d = r.details;
  const auto version = [](const std::optional<ImageVersion>& v) { return v ? '"' + v->Text() + '"' : std::string("null"); };
  record.append(",\"kind\":").append(d ? JsonText(ImageKindName(d->kind)) : "null");
  record.append(",\"file_version\":").append(d ? version(d->fileVersion) : "null");
  record.append(",\"product_version\":").append(d ? version(d->productVersion) : "null");
  record.append(",\"product_name\":").append(d ? JsonText(d->productName) : "null");
  record.append(",\"company\":").append(d ? JsonText(d->companyName) : "null");
  record.append(",\"description\":").append(d ? JsonText(d->description) : "null");
  // For the lists from here on, null means the image details are absent, while [] means they are
  // present and the list is empty.
  record.append(",\"flags\":").append(d ? JsonList(FlagNames(d->flags)) : "null");
  record.append(",\"imports\":").append(d ? JsonList(d->imports) : "null");
  record.append(",\"delay_imports\":").append(d ? JsonList(d->delayImports) : "null");
  record.append(",\"load\":");
  if (loads == nullptr) {
    record += "null";
  } else {
    record += '[';
    for (const ImportLoad& load : *loads) {
      // The last character is '[' only before the first object, so that one gets no comma.
      record.append(record.back() == '[' ? "" : ",").append("{\"name\":").append(JsonText(load.name));
      record.append(",\"delay\":").append(load.delay ? "true" : "false");
      record.append(",\"verdict\":\"").append(ImportVerdictName(load.verdict)).append("\",\"machine\":");
      record.append(JsonText(load.machine)).append(1, '}');
    }
    record += ']';
  }
  record.append(",\"cannot_start\":").append(loads != nullptr ? JsonText(WhyItCannotStart(*loads)) : "null");
  record.append(",\"error\":").append(JsonText(r.error));
  record.append(",\"flags_exempt\":").append(r.details ? JsonList(ExemptFlagNames(r)) : "null");
  record.append(1, '}');
  return record;
}

}  // namespace quillon::cli
