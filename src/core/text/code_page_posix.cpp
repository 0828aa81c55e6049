// Code pages through ICU's converters (code_page.h). A converter is opened per call: an
// installer database converts its whole string pool in one call.
#include <unicode/ucnv.h>

#include <memory>
#include <string>

#include "text/code_page.h"

namespace quillon {

namespace {

struct CloseConverter {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

bool CodePageToUtf16(unsigned codePage, std::string_view bytes, std::u16string& out) {
  out.clear();
  if (bytes.empty()) return true;
  // ICU knows Windows' code pages as "windows-N" (single-byte and 874), or by the "cpN"
  // aliases of its IBM tables (932, 936, 949, 950).
  std::unique_ptr<UConverter, CloseConverter> converter;
  for (const std::string& name :
       {"windows-" + std::to_string(codePage), "cp" + std::to_string(codePage)}) {
    UErrorCode status = U_ZERO_ERROR;
    converter.reset(ucnv_open(name.c_str(), &status));
    if (U_SUCCESS(status) && converter) break;
    converter.reset();
  }
  if (!converter) return false;
  out.resize(bytes.size() * 2 + 1);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  return true;
}

}  // namespace quillon
