#include "scan/masks.h"

#include <type_traits>

#include "text/text.h"

namespace quillon {

std::vector<std::u16string> SplitMasks(std::u16string_view text) {
  std::vector<std::u16string> masks;
  const std::size_t n = text.size();
  if (n == 0) return masks;
  std::size_t i = 0;
  while (true) {
    std::u16string mask;
    bool endedBySemicolon = false;
    if (text[i] == u'"') {
      for (++i; i < n; ++i) {
        if (text[i] != u'"') {
          mask.push_back(text[i]);
        } else if (i + 1 < n && text[i + 1] == u'"') {
          mask.push_back(u'"');  // a doubled quote stands for one
          ++i;
        } else {
          ++i;  // the closing quote
          break;
        }
      }
      // After the closing quote only a semicolon ends the mask; other text starts the next.
      if (i < n && text[i] == u';') ++i, endedBySemicolon = true;
    } else {
      while (i < n && text[i] != u';') mask.push_back(text[i++]);
      if (i < n) ++i, endedBySemicolon = true;
    }
    masks.push_back(std::move(mask));
    if (i == n) {
      if (endedBySemicolon) masks.emplace_back();  // a trailing semicolon ends an empty mask
      return masks;
    }
  }
}

std::size_t FindForbiddenInMask(std::u16string_view mask) {
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const char16_t c = mask[i];
    if (c < 0x20 || c == u'"' || c == u'\\' || c == u'/' || c == u':' || c == u'<' || c == u'>' ||
        c == u'|')
      return i;
  }
  return std::u16string_view::npos;
}

namespace {

constexpr int kMaxAsteriskGroups = 30;

constexpr char32_t FoldAscii(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 32 : c; }
constexpr char32_t OtherAsciiCase(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= U'a' && c <= U'z') return c - 32;
  return c;
}

// Cursors hand out the code points of a name one by one without allocating.
struct Utf16Cursor {
  const char16_t* p;
  const char16_t* end;
  bool AtEnd() const { return p == end; }
  char32_t Next() {
    const char32_t c = *p++;
    if (c >= 0xD800 && c <= 0xDBFF && p != end && *p >= 0xDC00 && *p <= 0xDFFF)
      return 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
    return c;
  }
};

// A byte that starts no valid sequence is one U+FFFD, as Utf8ToUtf16 makes it (text.h).
struct Utf8Cursor {
  std::string_view text;
  std::size_t i = 0;
  bool AtEnd() const { return i == text.size(); }
  char32_t Next() {
    const Utf8Char next = DecodeUtf8At(text, i);
    if (next.length == 0) {
      ++i;
      return 0xFFFD;
    }
    i += next.length;
    return next.codePoint;
  }
};

std::u16string InvalidMask(std::u16string_view mask, std::size_t position) {
  // Built with append: GCC 12 warns falsely (-Wrestrict) on chained operator+ at -O2.
  std::u16string text(u"'");
  text.append(ShownText(mask)).append(u"' is an invalid mask at (");
  text.append(Decimal(static_cast<std::int64_t>(position))).append(u")");
  return text;
}

}  // namespace

std::variant<CompiledMask, std::u16string> CompiledMask::Compile(std::u16string_view mask) {
  CompiledMask out;
  if (mask == u"*.*") {
    out.matchesAll_ = true;
    return out;
  }
  int asteriskGroups = 0;
  Utf16Cursor cur{mask.data(), mask.data() + mask.size()};
  auto position = [&] { return static_cast<std::size_t>(cur.p - mask.data()) + 1; };
  while (!cur.AtEnd()) {
    const std::size_t at = position();
    const char32_t c = cur.Next();
    if (c == U'*') {
      if (!out.tokens_.empty() && out.tokens_.back().op == Op::AnyRun) continue;
      if (++asteriskGroups > kMaxAsteriskGroups) return InvalidMask(mask, at);
      out.tokens_.push_back({Op::AnyRun, 0, 0, 0});
    } else if (c == U'?') {
      out.tokens_.push_back({Op::AnyOne, 0, 0, 0});
    } else if (c == U'[') {
      Token set{Op::Set, 0, static_cast<std::uint32_t>(out.ranges_.size()), 0};
      if (!cur.AtEnd() && *cur.p == u'!') {
        set.op = Op::NegatedSet;
        cur.Next();
      }
      bool closed = false;
      while (!cur.AtEnd()) {
        const std::size_t elementAt = position();
        const char32_t first = cur.Next();
        if (first == U']') {
          if (set.count == 0) return InvalidMask(mask, elementAt);  // empty set
          closed = true;
          break;
        }
        // The hyphen of "[a-]" ends the set as a member; it begins no range.
        const bool trailingHyphen =
            first == U'-' && set.count > 0 && (cur.AtEnd() || *cur.p == u']');
        if (first == U'-' && !trailingHyphen)
          return InvalidMask(mask, elementAt);  // range without a first char
        char32_t last = first;
        // "a-z" is a range; a hyphen right before the closing bracket is itself a member.
        if (!cur.AtEnd() && *cur.p == u'-' && cur.p + 1 != cur.end && cur.p[1] != u']') {
          cur.Next();
          last = cur.Next();
        }
        out.ranges_.emplace_back(first, last);
        ++set.count;
      }
      if (!closed) return InvalidMask(mask, position());  // ran out before the closing bracket
      out.tokens_.push_back(set);
    } else {
      out.tokens_.push_back({Op::Literal, FoldAscii(c), 0, 0});
    }
  }
  out.suffixOnly_ = !out.tokens_.empty() && out.tokens_[0].op == Op::AnyRun;
  for (std::size_t k = 1; k < out.tokens_.size() && out.suffixOnly_; ++k) {
    const Token& t = out.tokens_[k];
    out.suffixOnly_ = t.op == Op::Literal && t.ch < 0x80;
    out.suffix_.push_back(static_cast<char>(t.ch));
  }
  return out;
}

bool CompiledMask::SetHolds(const Token& set, char32_t c) const {
  const char32_t alt = OtherAsciiCase(c);
  bool inSet = false;
  for (std::uint32_t k = set.first; k < set.first + set.count && !inSet; ++k) {
    const auto [lo, hi] = ranges_[k];
    inSet = (c >= lo && c <= hi) || (alt >= lo && alt <= hi);
  }
  return set.op == Op::Set ? inSet : !inSet;
}

// Greedy matching with one backtrack point, the last asterisk: every other token takes
// exactly one character, so this is exact and needs no memory.
template <class Cursor>
bool CompiledMask::MatchesWith(Cursor name) const {
  if (matchesAll_) return true;
  std::size_t t = 0;
  const std::size_t nt = tokens_.size();
  bool seenStar = false;
  std::size_t starToken = 0;  // the token after the last asterisk
  Cursor starName = name;
  while (true) {
    if (t < nt && tokens_[t].op == Op::AnyRun) {
      seenStar = true;
      starToken = ++t;
      starName = name;
      continue;
    }
    if (name.AtEnd()) {
      if (t == nt) return true;
      return false;  // tokens left that each need a character
    }
    if (t < nt) {
      Cursor after = name;
      const char32_t c = after.Next();
      const Token& tok = tokens_[t];
      bool ok = false;
      switch (tok.op) {
        case Op::Literal:
          ok = FoldAscii(c) == tok.ch;
          break;
        case Op::AnyOne:
          ok = true;
          break;
        case Op::Set:
        case Op::NegatedSet:
          ok = SetHolds(tok, c);
          break;
        case Op::AnyRun:
          break;
      }
      if (ok) {
        name = after;
        ++t;
        continue;
      }
    }
    if (!seenStar || starName.AtEnd()) return false;
    // Let the last asterisk take one more character and retry from there.
    starName.Next();
    name = starName;
    t = starToken;
  }
}

// An ASCII code unit is a whole character in UTF-8 and in UTF-16 alike (no unit of a longer
// sequence is below 0x80), so comparing the last units is exact.
template <class Char>
bool CompiledMask::EndsWithSuffix(const Char* begin, const Char* end) const {
  if (static_cast<std::size_t>(end - begin) < suffix_.size()) return false;
  const Char* p = end - suffix_.size();
  for (const char c : suffix_) {
    const auto unit = static_cast<std::make_unsigned_t<Char>>(*p++);
    if (unit >= 0x80 || FoldAscii(unit) != static_cast<char32_t>(c)) return false;
  }
  return true;
}

bool CompiledMask::Matches(std::u16string_view name) const {
  if (suffixOnly_) return EndsWithSuffix(name.data(), name.data() + name.size());
  return MatchesWith(Utf16Cursor{name.data(), name.data() + name.size()});
}

bool CompiledMask::Matches(std::string_view name) const {
  if (suffixOnly_) return EndsWithSuffix(name.data(), name.data() + name.size());
  return MatchesWith(Utf8Cursor{name});
}

#ifdef _WIN32
bool CompiledMask::Matches(std::wstring_view name) const {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const auto* p = reinterpret_cast<const char16_t*>(name.data());
  if (suffixOnly_) return EndsWithSuffix(p, p + name.size());
  return MatchesWith(Utf16Cursor{p, p + name.size()});
}
#endif

}  // namespace quillon
