// quillon-scan's field formats for one listed file.
#pragma once

#include <string>
#include <vector>

#include "load_check.h"
#include "result_lines.h"

namespace quillon::cli {

// "2021-09-26T19:32:05+02:00"; empty when the creation time is not known.
std::string IsoLocalTime(const FileRecord& record);
// bits \t path \t size \t created \t machine \t clr \t runs_as \t kind \t file_version \t
// product_version \t product_name \t company \t description \t flags \t imports. The path is
// its exact bytes (PathBytes: on POSIX also a name that is not UTF-8), escaped by TsvText, as
// are the texts, so that every record stays one line of fifteen fields with no raw control
// character. machine, clr and runs_as come from the record's image inspection, the rest from
// its details (imports: names joined by commas, the delay-loaded ones after them as
// "delay:name"), then load (the load check's verdicts, name=verdict or name=verdict:machine
// for a file found beside, joined by commas), cannot_start (why the image cannot start, from
// the load check's chains) and error (why a file that is there could not be read); empty
// when there is none or it does not tell.
std::string TsvRecord(const FileRecord& record, const std::vector<ImportLoad>* loads = nullptr);
// A TSV field's text as the path is written: \\ \t \r \n, and \xHH for other control characters,
// line breaks and bytes that are not UTF-8.
std::string TsvText(std::string_view bytes);
std::string TsvHeader();
// {"bits":64,"path":"...","size":123,"created":"...",["path_bytes":"...",]"machine":"x64",
// "clr":{"il_only":true,"requires_32bit":false,"prefers_32bit":false},"runs_as":"any",
// "kind":"dll","file_version":"1.2.3.4","product_version":"1.2.3.4","product_name":"...",
// "company":"...","description":"...","flags":["aslr","dep"],"imports":["KERNEL32.dll"],
// "delay_imports":[],"load":[{"name":"foo.dll","delay":false,"verdict":"beside","machine":"x64"}],
// "cannot_start":"...","error":"permission denied"}
// (each null when not known, the texts also when empty; load when not checked); a
// control character or line break in the path is a \u escape, so the record is one line. A
// path whose bytes are not UTF-8 shows each undecodable byte as U+FFFD in "path" and has one
// more key, "path_bytes": its exact bytes in lowercase hex.
std::string JsonRecord(const FileRecord& record, const std::vector<ImportLoad>* loads = nullptr);

// With --signatures, after the fields above: signature, signer, issuer, digest, signed_at
// (the primary signature; signed_at as "2026-12-16T09:30:00Z"), each empty when the file is
// not a PE image. TSV: the header's and a record's five more fields, each with its leading
// tab. JSON: the keys "signature", "signer", "issuer", "digest", "signed_at" and
// "nested_signatures" (the others, each {"signature","signer","issuer","digest","signed_at"}),
// null when the file is not a PE image, to put before the record's closing brace.
std::string TsvSignatureHeader();
std::string TsvSignatureFields(const FileRecord& record);
std::string JsonSignatureFields(const FileRecord& record);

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

}  // namespace quillon::cli
