/*
 * Completes the record of a found file and turns records into the UTF-16 lines of the result list.
 * ReadFoundRecord comes first: it fills the path text, reads the file, then converts its creation
 * time. FormatFileLine takes those fields from the record and does no file access itself.
 */
#include "text/result_lines.h"

#include <cstdio>

#include "pe/VEL_DLL_Utils.h"
#include "branding.h"
#include "scan/file_facts.h"
#include "text/text.h"

namespace quillon {

std::u16string FormatFileLine(int bitnessCode, std::u16string_view pathText, std::int64_t size,
                              const DateTimeParts& t) {
  char stamp[64];
  // Five int values of at most 11 characters, four separators and the terminator need 60 bytes, so
  // n never exceeds what stamp holds.
  const int n = std::snprintf(stamp, sizeof stamp, "%.4d-%.2d-%.2d %.2d:%.2d", t.year, t.month,
                              t.day, t.hour, t.minute);
  std::u16string line = Decimal(bitnessCode);
  line.reserve(pathText.size() + 64);
  line += u"bits - ";
  line += ShownText(pathText);
  line += u" - ";
  line += Decimal(size);
  line += u" bytes - ";
  line += Ascii(std::string_view(stamp, n > 0 ? static_cast<std::size_t>(n) : 0));
  return line;
}

std::u16string FormatFileLine(const FileRecord& r) {
  return FormatFileLine(r.bitnessCode, r.pathText, r.size, r.created);
}

bool ReadFoundRecord(FoundFile& file, const std::atomic<bool>* cancel, const FileStages& stages) {
  FileRecord& record = file.record;
  if (record.pathText.empty()) record.pathText = PathToText(file.path);
  if (IsBlank(record.pathText)) return false;
  // A failed read returns before created is set.
  if (!ReadOpenFile(file, cancel, stages)) return false;
  record.created = LocalDateTimeOf(record.createdUtc);
  // The load check, once the image is known: by path, as the loader finds its DLLs.
  if (stages.image && stages.loads != nullptr && record.image) {
    const std::filesystem::path path(file.path);
    // Every image is remembered, even one without details; only the check needs them.
    stages.loads->Remember(path, *record.image, record.details);
    if (record.details) record.loads = stages.loads->Check(path, *record.image, *record.details);
  }
  return true;
}

std::u16string CancelledLine() { return u"*** CANCELLED ***"; }

std::u16string CountLine(std::int64_t count) {
  return u"*** Total files scanned = " + Decimal(count) + u" ***";
}

std::u16string CreditLine() {
  return std::u16string(u"*** ") + branding::kProduct + u" - made by " + branding::kMaker +
         u" - 2021 ***";
}

}  // namespace quillon
