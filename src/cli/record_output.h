// quillon-scan's field formats for one listed file.
#pragma once

#include <string>
#include <vector>

#include "result_lines.h"

namespace quillon::cli {

// "2021-09-26T19:32:05+02:00"; empty when the creation time is not known.
std::string IsoLocalTime(const FileRecord& record);
// bits \t path \t size \t created \t machine \t clr \t runs_as. The path is its exact bytes (PathBytes: on POSIX also a
// name that is not UTF-8); a backslash, tab, CR or LF in it is escaped as \\ \t \r \n, any other
// control character or line break (BreaksALine), and every byte that is not UTF-8, as \xHH
// per byte (the bytes stay exact and no terminal sees a raw one), so that every record stays
// one line of seven fields with no raw control character. The last three come from the
// record's image inspection (MachineField, ClrFlagNames, RunsAsField), empty when there is none or it does not tell.
std::string TsvRecord(const FileRecord& record);
std::string TsvHeader();
// {"bits":64,"path":"...","size":123,"created":"...",["path_bytes":"...",]"machine":"x64",
// "clr":{"il_only":true,"requires_32bit":false,"prefers_32bit":false},"runs_as":"any"}
// (created, machine, clr and runs_as are null when not known); a
// control character or line break in the path is a \u escape, so the record is one line. A
// path whose bytes are not UTF-8 shows each undecodable byte as U+FFFD in "path" and has one
// more key, "path_bytes": its exact bytes in lowercase hex.
std::string JsonRecord(const FileRecord& record);

// The record's image stage as the formats and the audits name it; each empty when unknown
// (not a PE image, not inspected, or a header that does not say).
std::string MachineField(const FileRecord& record);               // MachineName
std::vector<std::string> ClrFlagNames(const FileRecord& record);  // il_only, requires_32bit,
                                                                  // prefers_32bit: those set
std::string RunsAsField(const FileRecord& record);                // "64", "32" or "any"

}  // namespace quillon::cli
