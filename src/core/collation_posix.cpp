#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <string>

#include "line_sort.h"

namespace quillon {

namespace {

// The collation locale as the C library would pick it, in ICU's spelling.
std::string LocaleFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string IcuLocaleName(std::string_view posix) {
  std::string name(posix.substr(0, posix.find_first_of(".@")));
  if (name == "C" || name == "POSIX") name.clear();  // ICU's root order
  return name;
}

bool IsWordSortIgnorable(char16_t c) { return c == u'-' || c == u'\''; }

}  // namespace

struct LineCollator::Impl {
  UCollator* collator = nullptr;
  std::u16string stripped;
  ~Impl() {
    if (collator != nullptr) ucol_close(collator);
  }

  // Appends the secondary-strength key of text, including its terminating zero byte: ICU keys
  // hold no other zero byte, so two keys appended one after the other compare level by level.
  void Append(std::u16string_view text, std::string& out) const {
    const auto* src = reinterpret_cast<const UChar*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    const std::size_t start = out.size();
    out.resize(start + text.size() * 2 + 16);
    int32_t need = ucol_getSortKey(collator, src, len,
                                   reinterpret_cast<uint8_t*>(out.data() + start),
                                   static_cast<int32_t>(out.size() - start));
    if (need > static_cast<int32_t>(out.size() - start)) {
      out.resize(start + static_cast<std::size_t>(need));
      need = ucol_getSortKey(collator, src, len, reinterpret_cast<uint8_t*>(out.data() + start),
                             need);
    }
    out.resize(start + static_cast<std::size_t>(need > 0 ? need : 0));
  }
};

LineCollator::LineCollator() : LineCollator(LocaleFromEnvironment()) {}

LineCollator::LineCollator(std::string_view localeName) : impl_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string name = IcuLocaleName(localeName);
  impl_->collator = ucol_open(name.c_str(), &status);
  if (U_FAILURE(status) || impl_->collator == nullptr) {
    status = U_ZERO_ERROR;
    impl_->collator = ucol_open("", &status);
  }
  // Secondary strength: letter case is ignored, accents are not.
  ucol_setStrength(impl_->collator, UCOL_SECONDARY);
}

LineCollator::~LineCollator() = default;

std::string LineCollator::Key(std::u16string_view line) {
  // Word sort: first the line without hyphens and apostrophes, ties broken by the whole
  // line, so "co-op" sits beside "coop" and still differs from it.
  auto& stripped = impl_->stripped;
  stripped.clear();
  for (const char16_t c : line)
    if (!IsWordSortIgnorable(c)) stripped.push_back(c);
  std::string key;
  impl_->Append(stripped, key);
  impl_->Append(line, key);
  return key;
}

}  // namespace quillon
