// The lines a scan writes into the result box: one per found file, and the fixed lines.
// Everything that decides what a line says lives here, so every front shows the same text.
// Safe from any thread; ReadFoundRecord does the file system work and belongs on a reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "scan/file_record.h"
#include "text/local_time.h"

namespace quillon {

// code + "bits - " + path + " - " + size + " bytes - " + "YYYY-MM-DD HH:MM"
std::u16string FormatFileLine(int bitnessCode, std::u16string_view pathText, std::int64_t size,
                              const DateTimeParts& created);

// For a file the walk found: fills in stages 2 and 3 of its record (file_facts.h:
// ReadOpenFile) and the line's text fields; false when it is to be skipped: its text is
// blank, no file is there (or a directory), or it vanished while it was being looked at. The
// record's pathText (the path as the search gave it, printed untrimmed), when empty, is made
// from the file's path. The stages ask for more (file_record.h):
// the image, from the same open file (a few more bounded reads for a PE image, none for other
// files), its signatures, and its load check; the line stays the same.
bool ReadFoundRecord(FoundFile& file, const std::atomic<bool>* cancel = nullptr,
                     const FileStages& stages = {});
std::u16string FormatFileLine(const FileRecord& record);

std::u16string CancelledLine();
std::u16string CountLine(std::int64_t count);
std::u16string CreditLine();

}  // namespace quillon
