// quillon-scan's field formats for one listed file.
#pragma once

#include <string>

#include "result_lines.h"

namespace quillon::cli {

// "2021-09-26T19:32:05+02:00"; empty when the creation time is not known.
std::string IsoLocalTime(const FileRecord& record);
// bits \t path \t size \t created; a backslash, tab, CR or LF in the path is escaped as
// \\ \t \r \n so that every record stays one line of four fields.
std::string TsvRecord(const FileRecord& record);
std::string TsvHeader();
// {"bits":64,"path":"...","size":123,"created":"..."} (created is null when not known).
std::string JsonRecord(const FileRecord& record);

}  // namespace quillon::cli
