#include <string>

#include "text/line_sort.h"
#include "base/win32_support.h"

namespace quillon {

struct LineCollator::Impl {
  bool userDefault = true;
  std::wstring locale;  // used when not the user's default; "" is the invariant locale
  std::wstring line;

  const wchar_t* LocaleName() const {
    return userDefault ? LOCALE_NAME_USER_DEFAULT : locale.c_str();
  }
};

namespace {

// "de_DE.UTF-8" -> "de-DE"; "C", "POSIX" and "" -> the invariant locale.
std::wstring WindowsLocaleName(std::string_view posix) {
  std::string name(posix.substr(0, posix.find_first_of(".@")));
  if (name == "C" || name == "POSIX") name.clear();
  std::wstring wide(name.begin(), name.end());
  for (wchar_t& c : wide)
    if (c == L'_') c = L'-';
  if (!wide.empty() && !IsValidLocaleName(wide.c_str())) wide.clear();
  return wide;
}

// Case ignored, and no SORT_STRINGSORT: the word sort, in which hyphens and apostrophes weigh
// less than other characters. Keys made with these flags compare like CompareStringEx with
// the same flags.
constexpr DWORD kKeyFlags = LCMAP_SORTKEY | NORM_IGNORECASE;

}  // namespace

LineCollator::LineCollator() : impl_(std::make_unique<Impl>()) {}

LineCollator::LineCollator(std::string_view localeName) : impl_(std::make_unique<Impl>()) {
  impl_->userDefault = false;
  impl_->locale = WindowsLocaleName(localeName);
}

LineCollator::~LineCollator() = default;

std::unique_ptr<LineCollator> LineCollator::Clone() const {
  auto clone = std::make_unique<LineCollator>();
  clone->impl_->userDefault = impl_->userDefault;
  clone->impl_->locale = impl_->locale;
  return clone;
}

bool LineCollator::AppendKey(std::u16string_view line, std::string& out) {
  auto& text = impl_->line;
  text.assign(line.begin(), line.end());
  // An empty source is refused with a length of 0; as a terminated string it is accepted.
  const int sourceLength = text.empty() ? -1 : static_cast<int>(text.size());
  const int need = LCMapStringEx(impl_->LocaleName(), kKeyFlags, text.c_str(), sourceLength,
                                 nullptr, 0, nullptr, nullptr, 0);
  if (need <= 0) return true;  // no key: sorts first, like an empty line
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(need));
  const int got =
      LCMapStringEx(impl_->LocaleName(), kKeyFlags, text.c_str(), sourceLength,
                    reinterpret_cast<LPWSTR>(out.data() + start), need, nullptr, nullptr, 0);
  // The key's byte count includes its terminating zero byte, which adds nothing to the order.
  out.resize(start + (got > 0 ? static_cast<std::size_t>(got - 1) : 0));
  return true;
}

// Every line has a key here, so comparing keys is the comparison itself.
int LineCollator::Compare(std::u16string_view a, std::u16string_view b) {
  return Key(a)->compare(*Key(b));
}

}  // namespace quillon
