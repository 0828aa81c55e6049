#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/line_sort.h"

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

int Strcoll(const UCollator* collator, std::u16string_view a, std::u16string_view b) {
  return ucol_strcoll(collator, reinterpret_cast<const UChar*>(a.data()),
                      static_cast<int32_t>(a.size()), reinterpret_cast<const UChar*>(b.data()),
                      static_cast<int32_t>(b.size()));
}

}  // namespace

// Word sort: first the line without hyphens and apostrophes, ties broken by the whole line,
// so "co-op" sits beside "coop" and still differs from it. Both at secondary strength: case is
// ignored, accents are not.
//
// ICU's comparison is exact but costs about a microsecond a pair. Most result lines are
// ASCII, and for ASCII the collator (where it has no ASCII contractions or expansions) is one
// weight per character: those lines get a key of per-character ranks taken from the collator
// itself, compared with memcmp. Lines with other characters go through ICU.
struct LineCollator::Impl {
  std::string localeName;  // as given, to make a clone
  UCollator* collator = nullptr;
  bool asciiKeys = false;
  std::array<std::uint8_t, 128> rank{};  // 0: ignorable
  std::u16string strippedA, strippedB;

  ~Impl() {
    if (collator != nullptr) ucol_close(collator);
  }

  static void Strip(std::u16string_view line, std::u16string& out) {
    out.clear();
    for (const char16_t c : line)
      if (!IsWordSortIgnorable(c)) out.push_back(c);
  }

  void PrepareAsciiRanks(const char* localeName) {
    // No contraction made only of ASCII characters, and no ASCII expansion.
    UErrorCode status = U_ZERO_ERROR;
    USet* contractions = uset_openEmpty();
    USet* expansions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator, contractions, expansions, true, &status);
    USet* ascii = uset_open(0, 0x7F);
    bool simple = U_SUCCESS(status) && !uset_containsSome(expansions, ascii);
    uset_close(ascii);
    for (int32_t i = 0; simple && i < uset_getItemCount(contractions); ++i) {
      UChar32 start = 0, end = 0;
      UChar text[64];
      const int32_t length = uset_getItem(contractions, i, &start, &end, text, 64, &status);
      if (length <= 0) continue;  // a range of single code points, not a contraction
      simple = !std::all_of(text, text + length, [](UChar c) { return c < 0x80; });
    }
    uset_close(contractions);
    uset_close(expansions);
    if (!simple) return;

    // Ranks: the 128 characters ordered by the collator itself.
    std::array<char16_t, 128> chars{};
    for (int c = 0; c < 128; ++c) chars[c] = static_cast<char16_t>(c);
    auto one = [](const char16_t& c) { return std::u16string_view(&c, 1); };
    std::stable_sort(chars.begin(), chars.end(), [&](const char16_t& a, const char16_t& b) {
      return Strcoll(collator, one(a), one(b)) < 0;
    });
    std::uint8_t next = 0;
    for (int i = 0; i < 128; ++i) {
      const char16_t c = chars[i];
      if (Strcoll(collator, one(c), u"") == 0) continue;  // ignorable: no weight at all
      if (next == 0 || Strcoll(collator, one(chars[i - 1]), one(c)) != 0) ++next;
      rank[c] = next;
    }
    // One weight per character only holds if characters that differ, differ at the first
    // level: two that are equal there but not at the second would need a second-level pass.
    UCollator* primary = ucol_open(localeName, &status);
    if (U_FAILURE(status) || primary == nullptr) return;
    ucol_setStrength(primary, UCOL_PRIMARY);
    bool firstLevelOnly = true;
    for (int a = 0; a < 128 && firstLevelOnly; ++a)
      for (int b = 0; b < 128 && firstLevelOnly; ++b) {
        const char16_t ca = static_cast<char16_t>(a), cb = static_cast<char16_t>(b);
        if (rank[a] != rank[b]) firstLevelOnly = Strcoll(primary, one(ca), one(cb)) != 0;
      }
    ucol_close(primary);
    asciiKeys = firstLevelOnly;
  }

  // Writes the ranks of text's characters (skipping hyphens and apostrophes for the word-sort
  // level) at p; returns the end. Hot: a scan's sort runs it over every line.
  char* WriteRanks(std::u16string_view text, bool wordSortLevel, char* p) const {
    for (const char16_t c : text) {
      const std::uint8_t r = rank[c];
      *p = static_cast<char>(r);
      p += r != 0 && !(wordSortLevel && IsWordSortIgnorable(c));
    }
    return p;
  }
};

LineCollator::LineCollator() : LineCollator(LocaleFromEnvironment()) {}

LineCollator::LineCollator(std::string_view localeName) : impl_(std::make_unique<Impl>()) {
  impl_->localeName = localeName;
  UErrorCode status = U_ZERO_ERROR;
  std::string name = IcuLocaleName(localeName);
  impl_->collator = ucol_open(name.c_str(), &status);
  if (U_FAILURE(status) || impl_->collator == nullptr) {
    status = U_ZERO_ERROR;
    name.clear();
    impl_->collator = ucol_open("", &status);
  }
  ucol_setStrength(impl_->collator, UCOL_SECONDARY);
  impl_->PrepareAsciiRanks(name.c_str());
}

LineCollator::~LineCollator() = default;

std::unique_ptr<LineCollator> LineCollator::Clone() const {
  return std::make_unique<LineCollator>(impl_->localeName);
}

int LineCollator::Compare(std::u16string_view a, std::u16string_view b) {
  Impl::Strip(a, impl_->strippedA);
  Impl::Strip(b, impl_->strippedB);
  const int first = Strcoll(impl_->collator, impl_->strippedA, impl_->strippedB);
  return first != 0 ? first : Strcoll(impl_->collator, a, b);
}

bool LineCollator::AppendKey(std::u16string_view line, std::string& key) {
  if (!impl_->asciiKeys) return false;
  char16_t any = 0;
  for (const char16_t c : line) any |= c;
  if (any >= 0x80) return false;
  const std::size_t start = key.size();
  key.resize(start + 2 * line.size() + 1);
  char* p = impl_->WriteRanks(line, true, key.data() + start);
  *p++ = '\0';  // below every rank: a shorter first level sorts first
  p = impl_->WriteRanks(line, false, p);
  key.resize(static_cast<std::size_t>(p - key.data()));
  return true;
}

}  // namespace quillon
