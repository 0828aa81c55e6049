// The one table of a record's fields: their names, their order and the text of each fact, for
// every reader of a record: quillon-scan's TSV and JSON (and the reports built on them) and the
// windows' details of a file (RecordFacts). A field's rule lives in its row of the table
// (record_fields.cpp), so a fact reads the same wherever it is shown.
// Threads: everything here is a pure function of its arguments (or an immutable value), safe
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scan/file_record.h"
#include "verify/load_check.h"

namespace quillon {

// "2021-09-26T19:32:05+02:00"; empty when the creation time is not known.
std::string IsoLocalTime(const FileRecord& record);
// The fields of a record, as TSV columns and JSON keys, from one table (record_fields.cpp), in
// this order: bits, path, size, created, path_bytes (JSON only: the exact bytes, in lowercase hex,
// of a path that is not UTF-8, left out of other records), machine, clr, runs_as, kind,
// file_version, product_version, product_name, company, description, flags, imports,
// delay_imports (JSON only; TSV writes them in imports as "delay:name"), load, cannot_start,
// error, flags_exempt; with --signatures then signature, signer, issuer, digest, signed_at and
// nested_signatures (JSON only); with --packages, inner (JSON only, last: a package entry's
// path inside each container; path then names the outermost file).
// TSV: the path is its exact bytes (PathBytes: on POSIX also a name that is not UTF-8),
// escaped by TsvText, as are the texts, so that every record stays one line with no raw
// control character; a fact not known is empty. JSON: one object per record on one line, a
// control character or line break a \u escape; a fact not known is null (the texts also when
// empty; load when not checked). machine, clr and runs_as come from the record's image
// inspection, the rest from its details, the load check (load: name=verdict[:machine] joined
// by commas) and the signature check; error says why a file that is there could not be read.
enum class FieldFormat { Tsv, Json };

// A choice of fields, in the order they are written: all of them (the default), or those named
// by --fields. Immutable once made; safe to share.
class FieldSelection {
 public:
  // Every field of the format, the signature fields and inner (--packages) only when asked
  // for.
  static FieldSelection All(FieldFormat format, bool signatures, bool packages = false);
  // The fields named, in the order given; for JSON, path brings path_bytes along after it
  // (the only exact form of a path that is not UTF-8) and, with packages, inner (without it
  // two entries of one package would show the same path), unless they are named themselves.
  // The error text, one line naming the valid names, when a name is not one of the format's or
  // is given twice.
  static std::variant<FieldSelection, std::string> Named(FieldFormat format,
                                                         const std::vector<std::string>& names,
                                                         bool packages = false);
  // The names of every field of the format, in the table's order.
  static std::vector<std::string_view> Names(FieldFormat format);

  // What the chosen fields need read beyond the line's facts.
  bool NeedsImage() const;
  bool NeedsLoads() const;
  bool NeedsSignatures() const;

  std::string TsvHeader() const;
  std::string Tsv(const FileRecord& record, const std::vector<ImportLoad>* loads) const;
  std::string Json(const FileRecord& record, const std::vector<ImportLoad>* loads) const;

 private:
  FieldSelection() = default;
  bool Needs(unsigned trait) const;
  std::vector<std::uint8_t> fields_;  // indices into the table
};

// Every field but the signatures', as one TSV line, its header, or one JSON object.
std::string TsvRecord(const FileRecord& record, const std::vector<ImportLoad>* loads = nullptr);
std::string TsvHeader();
std::string JsonRecord(const FileRecord& record, const std::vector<ImportLoad>* loads = nullptr);
// A TSV field's text as the path is written: \\ \t \r \n, and \xHH for other control characters,
// line breaks and bytes that are not UTF-8.
std::string TsvText(std::string_view bytes);

// The hardening flags not asked of this image, as --expect-flags and the records name them:
// high_entropy_va of a PE32 image (the bit exists only in PE32+); aslr, high_entropy_va, dep
// and cfg of an image without code (nothing to randomise, protect or guard). Empty when none,
// or when the image has no details.
std::vector<std::string> ExemptFlagNames(const FileRecord& record);

// The record's image stage as the formats and the audits name it; each empty when unknown
// (not a PE image, not inspected, or a header that does not say).
std::string MachineField(const FileRecord& record);               // MachineName
std::vector<std::string> ClrFlagNames(const FileRecord& record);  // il_only, requires_32bit,
                                                                  // prefers_32bit: those set
std::string RunsAsField(const FileRecord& record);                // "64", "32" or "any"

// One fact of a record as a person reads it (the windows' details of a file): the field's name
// as JSON names it, and its value as text. A list is one item per line ('\n' between them):
// flags, .NET flags, and each import with where it resolves ("KERNEL32.dll: system",
// "gone.dll: missing", "b.dll: beside (x64), but it imports c.dll, which is missing"). Names
// and control characters are shown as a line shows them (text.h: ShownText).
struct RecordFact {
  std::string_view name;  // a field's name from the table ("bits", "runs_as", "imports", ...)
  std::u16string value;
  friend bool operator==(const RecordFact&, const RecordFact&) = default;
};

// Every fact the record holds, in the table's (JSON's) order; a fact JSON gives as null is left
// out (an image's fields of a file that is no PE image, the signature's when not checked). The
// import fields carry the load check's verdicts (record.loads) beside each name, so load is
// not listed apart; cannot_start, from the load check's chain, only when the program cannot
// start; signature is the verdict, with its reason when not valid. path_bytes is left out
// (path shows the text); inner only for a package's entry.
std::vector<RecordFact> RecordFacts(const FileRecord& record);
// The facts as text to copy: "name: value" per fact, in order; a value of several lines goes
// on after its name's line, each of its lines indented by two spaces. newline ends each line.
std::u16string RecordFactsText(const std::vector<RecordFact>& facts,
                               std::u16string_view newline = u"\n");

}  // namespace quillon
