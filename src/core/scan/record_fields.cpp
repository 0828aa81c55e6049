/*
 * Turns a scanned file's record into text three ways: a TSV line, a JSON object, and named facts
 * for a person to read. One table pairs each field's name with traits and formatting functions,
 * and a FieldSelection is just an ordered list of indexes into it, so the header, the TSV line and
 * the JSON object made from one selection agree on order. A selection is built first, in full or
 * from given names, and can then be asked which stages its fields need before records are written
 * with it. For writing, the record and its load results are wrapped in a FieldInput of borrowed
 * pointers, where null means that stage has no result. The TSV functions must return escaped text
 * and the JSON ones complete values, because the writers join them unchanged.
 */
#include "scan/record_fields.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "pkg/package.h"
#include "scan/file_facts.h"
#include "text/text.h"
#include "base/civil_days.h"

namespace quillon {

namespace {

// Division rounded down, where C++ rounds toward zero; times before 1970 need it. FloorDiv(-30,
// 60) is 0 - 1 = -1, while FloorDiv(-60, 60) has no remainder and stays -1. b must not be zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The length of the control character or line break (BreaksALine) that starts at path[i] in
// UTF-8, or 0: C0 and DEL are one byte, C1 two (C2 80..9F), U+2028 and U+2029 three.
std::size_t BreakLength(std::string_view path, std::size_t i) {
  // Reads past the end give 0, so a sequence cut off at the end of the text fails the range tests
  // below. The index i itself must be inside the text, or that 0 would count as a control
  // character of length 1.
  const auto at = [&](std::size_t k) {
    return k < path.size() ? static_cast<unsigned char>(path[k]) : 0u;
  };
  if (at(i) < 0x20 || at(i) == 0x7F) return 1;
  if (at(i) == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return 2;
  if (at(i) == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) return 3;
  return 0;
}

// The length of the well-formed UTF-8 sequence that starts at text[i], or 0 when the byte
// there starts none (text.h: DecodeUtf8At).
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  return DecodeUtf8At(text, i).length;
}

// The cast keeps a byte above 0x7F from being sign-extended where char is signed: 0x9B gives \x9b,
// not \xffffff9b. Four characters and the terminator fit in esc.
void AppendHexEscape(std::string& out, char byte) {
  char esc[8];
  std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(byte));
  out += esc;
}

}  // namespace

// Local time with its UTC offset, or empty when the UTC time is not known. The offset is worked
// out by reading the local parts as if they were UTC and subtracting the true UTC minutes:
// createdUtc 0 with local parts 1970-01-01 02:00 gives 120 - 0, written as
// 1970-01-01T02:00:00+02:00.
std::string IsoLocalTime(const FileRecord& r) {
  if (!r.createdUtc) return {};
  const DateTimeParts& t = r.created;
  // The offset in force at that instant, from the local parts themselves: offsets are whole
  // minutes, so minutes suffice.
  const std::int64_t localMinutes =
      DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 1440 +
      t.hour * 60 + t.minute;
  // Rounding down matters before 1970: for createdUtc -30 and local parts 1969-12-31 23:59,
  // localMinutes is -1 and FloorDiv gives -1, so the offset is 0. Plain division would give 0 and
  // an offset of -1 minute.
  const std::int64_t offset = localMinutes - FloorDiv(*r.createdUtc, 60);
  // The seconds come from the UTC value, since a whole-minute offset leaves them alike in both.
  // For -30 the remainder is -30, then 30 after adding 60; the outer remainder brings a result of
  // 60 back to 0.
  const std::int64_t second = (*r.createdUtc % 60 + 60) % 60;  // no product to overflow
  // The sign is printed on its own, so hours and minutes are taken from the magnitude: -210
  // becomes -03:30. Dividing the negative value would put a second minus sign in both parts.
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d%c%.2d:%.2d", t.year, t.month, t.day,
                t.hour, t.minute, static_cast<int>(second), offset < 0 ? '-' : '+',
                static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
  return buf;
}

// Empty both without an image and with an image whose machine is not set; JsonPlain turns either
// into null.
std::string MachineField(const FileRecord& r) {
  return r.image && r.image->machine ? MachineName(*r.image->machine) : std::string();
}

// An empty result can mean no CLR data or CLR data with none of the three flags, so callers that
// must tell these apart test image->clr themselves. The JSON form of clr looks these names up by
// their spelling, so a change here must be made there too.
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

// The flags that do not apply to this file. The noCode test comes first, so a 32-bit file without
// code gets the four names and not just high_entropy_va. Without details the list is empty, which
// the JSON and shown forms of flags_exempt tell apart by testing the details first.
std::vector<std::string> ExemptFlagNames(const FileRecord& r) {
  if (!r.details) return {};
  if (r.details->noCode) return {"aslr", "high_entropy_va", "dep", "cfg"};
  if (r.bitnessCode == 32) return {"high_entropy_va"};
  return {};
}

// Escapes text for one TSV column so that the exact bytes can be recovered. The backslash is
// doubled for that reason: a real tab is written as \t, while a backslash followed by the letter t
// is written as \\t.
std::string TsvText(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    // Taken before the switch because the default branch and the step at the loop's end both use
    // it. It is 1 for tab, CR and LF, and 0 for a backslash.
    std::size_t n = BreakLength(bytes, i);
    switch (bytes[i]) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        // Any other control character or line break would act on a terminal or split the
        // line for some reader, and a byte that is not UTF-8 (a lone 0x9B is an 8-bit CSI to
        // some terminals) garbles it: their bytes, each as \xHH, which keeps them exact.
        if (n != 0) {
          // Breaks are tested before well-formed UTF-8, since a C1 control such as C2 85 is well
          // formed too and would otherwise be copied raw. It comes out as \xc2\x85.
          for (std::size_t k = i; k < i + n; ++k) AppendHexEscape(out, bytes[k]);
        } else if (const std::size_t valid = Utf8Length(bytes, i); valid != 0) {
          out.append(bytes, i, valid);
          // Moves the loop past the whole sequence; with n left at 0 the next turn would start on
          // a continuation byte and escape it.
          n = valid;
        } else {
          // Only this one byte is given up: n stays 0, the loop moves on by one, and decoding
          // starts afresh at the next byte, so valid text after a bad byte is kept.
          AppendHexEscape(out, bytes[i]);
        }
    }
    i += n == 0 ? 1 : n;
  }
  return out;
}

namespace {

// Joins with commas, writing the prefix before each item and no separator until something has been
// written. Nothing is escaped here: TSV fields holding text from a file pass the joined result
// through TsvText.
std::string Joined(const std::vector<std::string>& items, std::string_view prefix = {}) {
  std::string out;
  for (const std::string& item : items)
    out.append(out.empty() ? "" : ",").append(prefix).append(item);
  return out;
}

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
  // Empty text and an absent value look the same in the output: both are null, never "".
  if (utf8.empty()) return "null";
  return '"' + JsonEscaped(Utf8ToUtf16(utf8)) + '"';
}

// Text known to need no escaping (names from fixed tables, numbers, times), or null when empty.
std::string JsonPlain(const std::string& value) {
  if (value.empty()) return "null";
  std::string quoted;
  quoted.reserve(value.size() + 2);
  quoted.append(1, '"').append(value).append(1, '"');
  return quoted;
}

// An empty list gives [], which callers keep apart from null for a list that was not read. The
// size test works because out already holds the bracket. An empty item would be written as null by
// JsonText.
std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items)
    out.append(out.size() > 1 ? "," : "").append(JsonText(item));
  return out + "]";
}

// An absent version becomes empty text, which leaves the TSV column blank and makes JsonPlain
// write null.
std::string VersionText(const std::optional<ImageVersion>& v) {
  return v ? v->Text() : std::string();
}

// Writes the keys of one signature without the braces around them; the nested_signatures field
// adds those. The key names match the separate fields used for the primary signature, so a reader
// can treat both alike.
std::string JsonSignatureKeys(const Signature& s) {
  std::string out = "\"signature\":";
  out.append(JsonText(SignatureVerdictName(s.verdict)));
  out.append(",\"signer\":").append(JsonText(s.signer));  // null when empty
  out.append(",\"issuer\":").append(JsonText(s.issuer));
  out.append(",\"digest\":").append(JsonText(s.digest));
  out.append(",\"signed_at\":").append(s.signedAt ? JsonText(SignedAtText(*s.signedAt)) : "null");
  return out;
}

// A view of one record for the field functions. It owns nothing, so the record and the load list
// must outlive it.
struct FieldInput {
  const FileRecord& r;
  // Null when there is no load check result, as opposed to an empty list, which JSON writes as [].
  const std::vector<ImportLoad>* loads;
  const ImageDetails* d;  // the record's details, or null
  const Signature* s;     // the primary signature, or null
};

// What a field is written in and what it needs read beyond the line's facts.
enum FieldTraits : unsigned {
  // One bit per trait, so a field can carry several and Needs can test a mask. The first two say
  // which formats have the field, the others what must be read or switched on for it.
  kTsv = 1,
  kJson = 2,
  kBoth = kTsv | kJson,
  kImage = 4,       // the image stage (its inspection and details)
  kLoads = 8,       // the load check
  kSignature = 16,  // --signatures
  kPackages = 32,   // --packages
};

// One row of the table. The members are plain function pointers, so the lambdas given for them
// cannot capture anything; what they need comes through FieldInput.
struct Field {
  std::string_view name;
  unsigned traits;
  // The result goes into the line as it is, so it must already be free of raw tabs and line
  // breaks.
  std::string (*tsv)(const FieldInput&);
  // The JSON value; empty leaves the key out of that record (path_bytes).
  std::string (*json)(const FieldInput&);
  // The value a person reads (RecordFacts); none leaves the fact out. Null for a field the
  // details do not show apart (path_bytes, and load, whose verdicts stand beside each import).
  std::optional<std::u16string> (*shown)(const FieldInput&) = nullptr;
};

// Fills the TSV slot of the fields only JSON has. They lack kTsv, so a selection made for TSV does
// not reach it.
std::string None(const FieldInput&) { return {}; }

using Fact = std::optional<std::u16string>;

// A text fact, left out when empty (JSON's null), shown as a line shows it.
Fact Text(std::string_view utf8) {
  if (utf8.empty()) return std::nullopt;
  return ShownText(Utf8ToUtf16(utf8));
}

// A field whose value is one text, left out when empty.
template <class Fn>
constexpr auto Shown(Fn) {
  // The parameter only serves to deduce the lambda's type; the inner lambda creates a fresh Fn,
  // which works because a lambda without captures can be default-constructed in C++20. The unary
  // plus turns the result into the function pointer that Field::shown stores.
  return +[](const FieldInput& f) -> Fact { return Fn{}(f); };
}

// A list's items joined; "none" for an empty list (JSON's []).
std::u16string ListText(const std::vector<std::string>& items, std::u16string_view between) {
  // The word "none" says the list was read and is empty; a fact that was not read is left out by
  // the callers through nullopt.
  if (items.empty()) return u"none";
  std::u16string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += between;
    // ShownText is applied to one item at a time, so the separator, which is a line break for some
    // fields, does not pass through it.
    out += ShownText(Utf8ToUtf16(item));
  }
  return out;
}

// A signature's verdict, with its reason when it gives one ("unchecked (too large)").
std::u16string SignatureShown(const Signature& s) {
  std::string text = SignatureVerdictName(s.verdict);
  if (!s.reason.empty()) text.append(" (").append(s.reason).append(")");
  return ShownText(Utf8ToUtf16(text));
}

// The imports (or the delay-loaded ones), one per line, each with where the load check found
// it: "name: verdict (machine)", and the chain that fails further down ("b.dll: beside (x64),
// which imports c.dll, which is missing").
Fact ImportsShown(const FieldInput& f, bool delay) {
  if (!f.d) return std::nullopt;
  std::vector<std::string> lines;
  // Without a load check the bare names from the details are shown, so the fact does not
  // disappear.
  if (f.loads == nullptr) {
    lines = delay ? f.d->delayImports : f.d->imports;
  } else {
    for (const ImportLoad& load : *f.loads) {
      // The load list holds both kinds of import, so the imports and delay_imports fields each
      // take their share by this flag. If none match, ListText gives "none".
      if (load.delay != delay) continue;
      std::string line = load.name + ": " + ImportVerdictName(load.verdict);
      if (!load.machine.empty()) line.append(" (").append(load.machine).append(")");
      if (!load.chain.empty()) line.append(", which imports ").append(load.chain);
      lines.push_back(std::move(line));
    }
  }
  return ListText(lines, u"\n");
}

// The one table of the records' fields, in the order the records write them. path_bytes,
// delay_imports and nested_signatures are JSON's own: TSV keeps a path's exact bytes in path
// and the delay-loaded imports in imports, and has no nested signatures.
const Field kFields[] = {
    {"bits", kBoth, [](const FieldInput& f) { return std::to_string(f.r.bitnessCode); },
     [](const FieldInput& f) { return std::to_string(f.r.bitnessCode); },
     Shown([](const FieldInput& f) { return Text(std::to_string(f.r.bitnessCode)); })},
    {"path", kBoth, [](const FieldInput& f) { return TsvText(PathBytes(f.r.pathText)); },
     // JSON: a package entry's outermost file; its place inside is in inner.
     [](const FieldInput& f) { return '"' + JsonEscaped(OuterPathText(f.r)) + '"'; },
     [](const FieldInput& f) -> Fact { return ShownText(OuterPathText(f.r)); }},
    {"size", kBoth, [](const FieldInput& f) { return std::to_string(f.r.size); },
     [](const FieldInput& f) { return std::to_string(f.r.size); },
     Shown([](const FieldInput& f) { return Text(std::to_string(f.r.size)); })},
    {"created", kBoth, [](const FieldInput& f) { return IsoLocalTime(f.r); },
     [](const FieldInput& f) { return JsonPlain(IsoLocalTime(f.r)); },
     Shown([](const FieldInput& f) { return Text(IsoLocalTime(f.r)); })},
    {"path_bytes", kJson, None,
     [](const FieldInput& f) {
       const std::u16string_view outer = OuterPathText(f.r);
       // An empty result, unlike "null", makes the JSON writer drop the key, so path_bytes appears
       // only for paths that need it.
       if (!PathNeedsBytes(outer)) return std::string();
       static constexpr char kHex[] = "0123456789abcdef";
       std::string hex(1, '"');
       for (const char c : PathBytes(outer)) {
         // Made unsigned before the shift, since a negative char would index outside kHex. Byte
         // 0xE9 gives digits 14 and 9, written as e9.
         const auto u = static_cast<unsigned char>(c);
         hex += kHex[u >> 4];
         hex += kHex[u & 0xF];
       }
       return hex + '"';
     }},
    {"machine", kBoth | kImage, [](const FieldInput& f) { return MachineField(f.r); },
     [](const FieldInput& f) { return JsonPlain(MachineField(f.r)); },
     Shown([](const FieldInput& f) { return Text(MachineField(f.r)); })},
    {"clr", kBoth | kImage, [](const FieldInput& f) { return Joined(ClrFlagNames(f.r)); },
     [](const FieldInput& f) {
       // null means the file has no CLR data. With CLR data the object holds the three keys
       // whatever their values, for example
       // {"il_only":true,"requires_32bit":false,"prefers_32bit":false}.
       if (!f.r.image || !f.r.image->clr) return std::string("null");
       const std::vector<std::string> clr = ClrFlagNames(f.r);
       std::string object;
       for (const char* name : {"il_only", "requires_32bit", "prefers_32bit"}) {
         const bool set = std::find(clr.begin(), clr.end(), name) != clr.end();
         object.append(object.empty() ? "{" : ",").append(1, '"').append(name).append("\":");
         object.append(set ? "true" : "false");
       }
       return object + '}';
     },
     [](const FieldInput& f) -> Fact {
       if (!f.r.image || !f.r.image->clr) return std::nullopt;
       return ListText(ClrFlagNames(f.r), u", ");
     }},
    {"runs_as", kBoth | kImage, [](const FieldInput& f) { return RunsAsField(f.r); },
     [](const FieldInput& f) { return JsonPlain(RunsAsField(f.r)); },
     Shown([](const FieldInput& f) { return Text(RunsAsField(f.r)); })},
    // A package looked into (--packages) has its container's kind.
    {"kind", kBoth | kImage,
     [](const FieldInput& f) {
       // The details' kind wins; packageKind is the fallback for a record without details and may
       // itself be empty.
       return f.d ? std::string(ImageKindName(f.d->kind)) : f.r.packageKind;
     },
     [](const FieldInput& f) {
       return f.d                       ? JsonText(ImageKindName(f.d->kind))
              : f.r.packageKind.empty() ? std::string("null")
                                        : JsonText(f.r.packageKind);
     },
     Shown([](const FieldInput& f) {
       return Text(f.d ? std::string(ImageKindName(f.d->kind)) : f.r.packageKind);
     })},
    {"file_version", kBoth | kImage,
     [](const FieldInput& f) { return f.d ? VersionText(f.d->fileVersion) : std::string(); },
     [](const FieldInput& f) { return f.d ? JsonPlain(VersionText(f.d->fileVersion)) : "null"; },
     Shown([](const FieldInput& f) { return Text(f.d ? VersionText(f.d->fileVersion) : ""); })},
    {"product_version", kBoth | kImage,
     [](const FieldInput& f) { return f.d ? VersionText(f.d->productVersion) : std::string(); },
     [](const FieldInput& f) { return f.d ? JsonPlain(VersionText(f.d->productVersion)) : "null"; },
     Shown([](const FieldInput& f) { return Text(f.d ? VersionText(f.d->productVersion) : ""); })},
    {"product_name", kBoth | kImage,
     [](const FieldInput& f) { return f.d ? TsvText(f.d->productName) : std::string(); },
     [](const FieldInput& f) { return f.d ? JsonText(f.d->productName) : "null"; },
     Shown([](const FieldInput& f) { return Text(f.d ? f.d->productName : ""); })},
    {"company", kBoth | kImage,
     [](const FieldInput& f) { return f.d ? TsvText(f.d->companyName) : std::string(); },
     [](const FieldInput& f) { return f.d ? JsonText(f.d->companyName) : "null"; },
     Shown([](const FieldInput& f) { return Text(f.d ? f.d->companyName : ""); })},
    {"description", kBoth | kImage,
     [](const FieldInput& f) { return f.d ? TsvText(f.d->description) : std::string(); },
     [](const FieldInput& f) { return f.d ? JsonText(f.d->description) : "null"; },
     Shown([](const FieldInput& f) { return Text(f.d ? f.d->description : ""); })},
    {"flags", kBoth | kImage,
     [](const FieldInput& f) { return f.d ? Joined(FlagNames(f.d->flags)) : std::string(); },
     [](const FieldInput& f) { return f.d ? JsonList(FlagNames(f.d->flags)) : "null"; },
     [](const FieldInput& f) -> Fact {
       if (!f.d) return std::nullopt;
       return ListText(FlagNames(f.d->flags), u", ");
     }},
    {"imports", kBoth | kImage,
     [](const FieldInput& f) {
       if (!f.d) return std::string();
       // TSV has one column for both lists, so delay-loaded names are marked: a.dll and a delayed
       // b.dll give a.dll,delay:b.dll. Escaping is done once, at the end, over the joined text.
       std::string imports = Joined(f.d->imports);
       const std::string delayed = Joined(f.d->delayImports, "delay:");
       if (!delayed.empty()) imports.append(imports.empty() ? "" : ",").append(delayed);
       return TsvText(imports);
     },
     [](const FieldInput& f) { return f.d ? JsonList(f.d->imports) : "null"; },
     [](const FieldInput& f) { return ImportsShown(f, false); }},
    {"delay_imports", kJson | kImage, None,
     [](const FieldInput& f) { return f.d ? JsonList(f.d->delayImports) : "null"; },
     [](const FieldInput& f) { return ImportsShown(f, true); }},
    {"load", kBoth | kImage | kLoads,
     [](const FieldInput& f) {
       // Builds name=verdict, with :machine when known and delay: in front for delayed imports,
       // such as delay:b.dll=beside:x64. An absent check and an empty list both leave the column
       // blank; JSON keeps them apart as null and [].
       std::vector<std::string> verdicts;
       if (f.loads != nullptr)
         for (const ImportLoad& load : *f.loads)
           verdicts.push_back((load.delay ? "delay:" : "") + load.name + '=' +
                              ImportVerdictName(load.verdict) +
                              (load.machine.empty() ? "" : ':' + load.machine));
       return TsvText(Joined(verdicts));
     },
     [](const FieldInput& f) {
       if (f.loads == nullptr) return std::string("null");
       std::string list = "[";
       for (const ImportLoad& load : *f.loads) {
         // The last character is a bracket only before the first object; after that it is the
         // closing brace of the previous one.
         list.append(list.back() == '[' ? "" : ",")
             .append("{\"name\":")
             .append(JsonText(load.name));
         list.append(",\"delay\":").append(load.delay ? "true" : "false");
         // The verdict's name is put between the quotes unescaped, so it must contain no quote,
         // backslash or control character. The name and machine go through JsonText instead.
         list.append(",\"verdict\":\"")
             .append(ImportVerdictName(load.verdict))
             .append("\",\"machine\":");
         list.append(JsonText(load.machine)).append(1, '}');
       }
       return list + ']';
     }},
    {"cannot_start", kBoth | kImage | kLoads,
     [](const FieldInput& f) {
       // A load check that was not made and one that gives an empty reason look the same here: a
       // blank column, or null in JSON. The load field tells them apart.
       return f.loads != nullptr ? TsvText(WhyItCannotStart(*f.loads)) : std::string();
     },
     [](const FieldInput& f) {
       return f.loads != nullptr ? JsonText(WhyItCannotStart(*f.loads)) : "null";
     },
     Shown([](const FieldInput& f) {
       return Text(f.loads != nullptr ? WhyItCannotStart(*f.loads) : "");
     })},
    {"error", kBoth, [](const FieldInput& f) { return TsvText(f.r.error); },
     [](const FieldInput& f) { return JsonText(f.r.error); },
     Shown([](const FieldInput& f) { return Text(f.r.error); })},
    {"flags_exempt", kBoth | kImage,
     [](const FieldInput& f) { return Joined(ExemptFlagNames(f.r)); },
     [](const FieldInput& f) { return f.d ? JsonList(ExemptFlagNames(f.r)) : "null"; },
     [](const FieldInput& f) -> Fact {
       // ExemptFlagNames also returns an empty list when there are no details, so this test is
       // what keeps "none" from being shown for a file whose details were not read.
       if (!f.d) return std::nullopt;
       return ListText(ExemptFlagNames(f.r), u", ");
     }},
    {"signature", kBoth | kImage | kSignature,
     [](const FieldInput& f) {
       return f.s ? TsvText(SignatureVerdictName(f.s->verdict)) : std::string();
     },
     [](const FieldInput& f) {
       return f.s ? JsonText(SignatureVerdictName(f.s->verdict)) : "null";
     },
     [](const FieldInput& f) -> Fact {
       if (!f.s) return std::nullopt;
       return SignatureShown(*f.s);
     }},
    {"signer", kBoth | kImage | kSignature,
     [](const FieldInput& f) { return f.s ? TsvText(f.s->signer) : std::string(); },
     [](const FieldInput& f) { return f.s ? JsonText(f.s->signer) : "null"; },
     Shown([](const FieldInput& f) { return Text(f.s ? f.s->signer : ""); })},
    {"issuer", kBoth | kImage | kSignature,
     [](const FieldInput& f) { return f.s ? TsvText(f.s->issuer) : std::string(); },
     [](const FieldInput& f) { return f.s ? JsonText(f.s->issuer) : "null"; },
     Shown([](const FieldInput& f) { return Text(f.s ? f.s->issuer : ""); })},
    {"digest", kBoth | kImage | kSignature,
     [](const FieldInput& f) { return f.s ? TsvText(f.s->digest) : std::string(); },
     [](const FieldInput& f) { return f.s ? JsonText(f.s->digest) : "null"; },
     Shown([](const FieldInput& f) { return Text(f.s ? f.s->digest : ""); })},
    {"signed_at", kBoth | kImage | kSignature,
     [](const FieldInput& f) {
       return f.s && f.s->signedAt ? TsvText(SignedAtText(*f.s->signedAt)) : std::string();
     },
     [](const FieldInput& f) {
       return f.s && f.s->signedAt ? JsonText(SignedAtText(*f.s->signedAt)) : "null";
     },
     Shown([](const FieldInput& f) {
       return Text(f.s && f.s->signedAt ? SignedAtText(*f.s->signedAt) : "");
     })},
    {"nested_signatures", kJson | kImage | kSignature, None,
     [](const FieldInput& f) {
       if (!f.s) return std::string("null");
       std::string list = "[";
       // The signature can be dereferenced here because InputOf sets f.s only when the record has
       // one. That pairing must hold if FieldInput is ever filled in another way.
       for (const Signature& other : f.r.signature->others)
         list.append(list.back() == '[' ? "{" : ",{")
             .append(JsonSignatureKeys(other))
             .append(1, '}');
       return list + ']';
     },
     [](const FieldInput& f) -> Fact {
       if (!f.s) return std::nullopt;
       std::vector<std::string> lines;
       for (const Signature& other : f.r.signature->others) {
         // Converted back to UTF-8 because ListText takes UTF-8 items. One line per nested
         // signature follows: the verdict, then the signer, digest and signing time, leaving out
         // those that are absent.
         std::string line = Utf16ToUtf8(SignatureShown(other));
         for (const std::string* part : {&other.signer, &other.digest})
           if (!part->empty()) line.append(", ").append(*part);
         if (other.signedAt) line.append(", ").append(SignedAtText(*other.signedAt));
         lines.push_back(std::move(line));
       }
       return ListText(lines, u"\n");
     }},
    // Last, so the columns before it stay where scripts already read them.
    {"assemblies", kBoth | kImage,
     [](const FieldInput& f) { return f.d ? TsvText(Joined(f.d->assemblies)) : std::string(); },
     [](const FieldInput& f) { return f.d ? JsonList(f.d->assemblies) : "null"; },
     [](const FieldInput& f) -> Fact {
       if (!f.d) return std::nullopt;
       return ListText(f.d->assemblies, u"\n");
     }},
    // JSON with --packages, after every other: a package entry's path inside each container,
    // outermost first; null for a file. TSV has none: its path is the joined one.
    {"inner", kJson | kPackages, None,
     [](const FieldInput& f) {
       if (f.r.inner.empty()) return std::string("null");
       std::string list = "[";
       for (const std::u16string& path : f.r.inner)
         list.append(list.size() > 1 ? ",\"" : "\"").append(JsonEscaped(path)).append(1, '"');
       return list + ']';
     },
     [](const FieldInput& f) -> Fact {
       if (f.r.inner.empty()) return std::nullopt;
       std::u16string lines;
       for (const std::u16string& path : f.r.inner)
         lines.append(lines.empty() ? u"" : u"\n").append(ShownText(path));
       return lines;
     }},
};
// Selections store indexes as std::uint8_t and Named uses 0xFF for "not found", so the table must
// stay at 255 rows or fewer.
constexpr std::size_t kFieldCount = sizeof kFields / sizeof kFields[0];

unsigned FormatTrait(FieldFormat format) { return format == FieldFormat::Tsv ? kTsv : kJson; }

// Points into the record, so the result must not outlive it. The values follow the order in which
// FieldInput declares its members.
FieldInput InputOf(const FileRecord& r, const std::vector<ImportLoad>* loads) {
  return {r, loads, r.details ? &*r.details : nullptr,
          r.signature ? &r.signature->primary : nullptr};
}

}  // namespace

// Takes the table's fields in table order, leaving out those the format lacks and, unless asked
// for, the signature and package ones. Fields that need the image or the load check stay in; they
// are blank or null when that data is absent.
FieldSelection FieldSelection::All(FieldFormat format, bool signatures, bool packages) {
  FieldSelection selection;
  for (std::size_t i = 0; i < kFieldCount; ++i)
    if ((kFields[i].traits & FormatTrait(format)) != 0 &&
        (signatures || (kFields[i].traits & kSignature) == 0) &&
        (packages || (kFields[i].traits & kPackages) == 0))
      selection.fields_.push_back(static_cast<std::uint8_t>(i));
  return selection;
}

std::vector<std::string_view> FieldSelection::Names(FieldFormat format) {
  std::vector<std::string_view> names;
  // Both options are passed as true so that the list covers every name the format knows. The views
  // point at the string literals in the table, so they outlive the temporary selection.
  for (const std::size_t i : All(format, true, true).fields_) names.push_back(kFields[i].name);
  return names;
}

// Builds a selection in the order the names are given, or returns a message about the first name
// that is unknown or repeated. For JSON with packages, path and size become path, path_bytes,
// inner, size. An empty list of names gives an empty selection.
std::variant<FieldSelection, std::string> FieldSelection::Named(
    FieldFormat format, const std::vector<std::string>& names, bool packages) {
  FieldSelection selection;
  // A field counts as known only if the format has it, so path_bytes is refused for TSV although
  // the table holds it.
  const auto index = [&](std::string_view name) -> std::optional<std::uint8_t> {
    for (std::size_t i = 0; i < kFieldCount; ++i)
      if (kFields[i].name == name && (kFields[i].traits & FormatTrait(format)) != 0)
        return static_cast<std::uint8_t>(i);
    return std::nullopt;
  };
  for (const std::string& name : names) {
    const auto field = index(name);
    if (!field) {
      std::string valid;
      for (const std::string_view known : Names(format))
        valid.append(valid.empty() ? "" : ",").append(known);
      return "unknown field '" + name + "' for " + (format == FieldFormat::Tsv ? "tsv" : "json") +
             ": use " + valid;
    }
    if (std::find(selection.fields_.begin(), selection.fields_.end(), *field) !=
        selection.fields_.end())
      return "field '" + name + "' is given twice";
    selection.fields_.push_back(*field);
  }
  // A path that is not UTF-8 is written exactly only by path_bytes, and a package entry's
  // place only by inner: they come with path.
  if (format != FieldFormat::Json) return selection;
  auto& chosen = selection.fields_;
  // Row 0xFF does not occur in a selection, so the fallback makes the search end at chosen.end().
  auto at = std::find(chosen.begin(), chosen.end(), index("path").value_or(0xFF));
  if (at == chosen.end()) return selection;
  for (const std::string_view companion : {"path_bytes", "inner"}) {
    // Dereferenced without a check, so both companions must stay in the table with the kJson
    // trait.
    const std::uint8_t field = *index(companion);
    // break is enough because inner is the last companion; one added after it would be skipped
    // too.
    if (companion == "inner" && !packages) break;
    // A companion the caller named stays where they put it, and the insertion point does not move.
    if (std::find(chosen.begin(), chosen.end(), field) != chosen.end()) continue;
    // insert can reallocate the vector, which invalidates at, so its result is taken. That also
    // moves the point along, which places inner after path_bytes and not before it.
    at = chosen.insert(at + 1, field);
  }
  return selection;
}

// True if at least one chosen field has at least one of the bits in trait.
bool FieldSelection::Needs(unsigned trait) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](std::uint8_t i) { return (kFields[i].traits & trait) != 0; });
}
bool FieldSelection::NeedsImage() const { return Needs(kImage); }
// The fields marked kLoads or kSignature are marked kImage as well, so when this or
// NeedsSignatures is true, NeedsImage is true too.
bool FieldSelection::NeedsLoads() const { return Needs(kLoads); }
bool FieldSelection::NeedsSignatures() const { return Needs(kSignature); }

// Walks the same indexes as Tsv, so the names line up with the columns. No line break is added.
std::string FieldSelection::TsvHeader() const {
  std::string header;
  for (const std::uint8_t i : fields_)
    header.append(header.empty() ? "" : "\t").append(kFields[i].name);
  return header;
}

std::string FieldSelection::Tsv(const FileRecord& record,
                                const std::vector<ImportLoad>* loads) const {
  const FieldInput input = InputOf(record, loads);
  std::string line;
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    // The separator depends on the position and not on whether line is empty: a blank first column
    // must still be followed by its tab, or the later columns would shift left.
    if (k > 0) line += '\t';
    line += kFields[fields_[k]].tsv(input);
  }
  return line;
}

std::string FieldSelection::Json(const FileRecord& record,
                                 const std::vector<ImportLoad>* loads) const {
  const FieldInput input = InputOf(record, loads);
  std::string object = "{";
  for (const std::uint8_t i : fields_) {
    const std::string value = kFields[i].json(input);
    // Skipping the field before its key is written keeps the object valid. The size test below
    // then looks at what was really written, so a skipped first field leaves no stray comma.
    if (value.empty()) continue;
    object.append(object.size() > 1 ? ",\"" : "\"")
        .append(kFields[i].name)
        .append("\":")
        .append(value);
  }
  return object + '}';
}

// Uses the same selection as TsvRecord, without the signature fields; the two must change together
// or the header no longer matches the lines.
std::string TsvHeader() { return FieldSelection::All(FieldFormat::Tsv, false).TsvHeader(); }

// Builds the full selection anew on each call; a caller with many records can keep a
// FieldSelection and call its Tsv instead.
std::string TsvRecord(const FileRecord& record, const std::vector<ImportLoad>* loads) {
  return FieldSelection::All(FieldFormat::Tsv, false).Tsv(record, loads);
}

std::string JsonRecord(const FileRecord& record, const std::vector<ImportLoad>* loads) {
  return FieldSelection::All(FieldFormat::Json, false).Json(record, loads);
}

// Goes through the whole table whatever the traits, so the record alone decides what appears:
// signature facts are there when it carries a signature. The load results come from the record
// itself, not from a parameter as in Tsv and Json.
std::vector<RecordFact> RecordFacts(const FileRecord& record) {
  const FieldInput input = InputOf(record, record.loads ? &*record.loads : nullptr);
  std::vector<RecordFact> facts;
  for (const Field& field : kFields) {
    if (field.shown == nullptr) continue;
    if (std::optional<std::u16string> value = field.shown(input))
      facts.push_back({field.name, std::move(*value)});
  }
  return facts;
}

// Writes a one-line value after its name, as in "size: 123", and a value of several lines below
// the name, each line indented by two spaces. The facts use a bare line feed inside; newline is
// what the finished text gets in its place.
std::u16string RecordFactsText(const std::vector<RecordFact>& facts, std::u16string_view newline) {
  std::u16string text;
  for (const RecordFact& fact : facts) {
    text += Ascii(fact.name);
    text += u':';
    const bool severalLines = fact.value.find(u'\n') != std::u16string::npos;
    // A view into the fact's own string, shortened from the front as lines are taken, so nothing
    // is copied and the fact is unchanged.
    std::u16string_view rest = fact.value;
    if (!severalLines) {
      text.append(u" ").append(rest).append(newline);
      continue;
    }
    text += newline;
    while (true) {
      const std::size_t end = rest.find(u'\n');
      // On the last line end is npos and substr takes whatever is left, so that line is written
      // before the loop stops.
      text.append(u"  ").append(rest.substr(0, end)).append(newline);
      if (end == std::u16string_view::npos) break;
      // Steps over the line feed as well; without the + 1 the next search would find the same one
      // at position 0 and the loop would not end.
      rest.remove_prefix(end + 1);
    }
  }
  return text;
}

}  // namespace quillon
