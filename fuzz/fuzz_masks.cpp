// The mask text's split, the mask compiler and the matcher, against plain readings of the
// rules in masks.h: a reference split, a reference parse that finds the same error position,
// and a backtracking matcher over code points. Input: mask text, a NUL byte, then the name.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.h"
#include "scan/masks.h"
#include "text/text.h"

namespace {

using quillon::fuzz::Show;
using quillon::fuzz::ShowBytes;

// Every semicolon ends a mask; one that begins with a double quote runs to the next single
// one, a doubled quote standing for one; after its closing quote only a semicolon ends it.
std::vector<std::u16string> ReferenceSplit(std::u16string_view text) {
  std::vector<std::u16string> masks;
  std::size_t i = 0;
  bool endedBySemicolon = false;
  while (i < text.size()) {
    std::u16string mask;
    endedBySemicolon = false;
    if (text[i] == u'"') {
      // A doubled quote adds one quote: text[i++] steps onto the second and the loop steps past
      // it. A quote that is never closed lets the mask run to the end of the text.
      for (++i; i < text.size(); ++i) {
        if (text[i] != u'"')
          mask += text[i];
        else if (text.substr(i, 2) == u"\"\"")
          mask += text[i++];
        else
          break;
      }
      if (i < text.size()) ++i;  // the closing quote
      // Text straight after the closing quote is not lost: without a semicolon there, the next
      // turn starts a new mask, so "a"b splits into a and b.
      if (i < text.size() && text[i] == u';') ++i, endedBySemicolon = true;
    } else {
      // With no semicolon left, find gives npos, which min turns into the text's size. A quote
      // further inside such a mask is an ordinary character.
      const std::size_t end = std::min(text.find(u';', i), text.size());
      mask = text.substr(i, end - i);
      i = end;
      if (i < text.size()) ++i, endedBySemicolon = true;
    }
    masks.push_back(mask);
  }
  // A final semicolon opens one more, empty mask: a; gives a and an empty one, while empty text
  // gives no mask at all.
  if (endedBySemicolon) masks.emplace_back();
  return masks;
}

struct Cp {
  char32_t c;
  std::size_t position;  // 1-based, in UTF-16 units, as error texts count
};

// Surrogate pairs are joined and an unpaired surrogate stands for itself. Positions still count
// units: a pair followed by x gives positions 1 and 3.
std::vector<Cp> CodePoints(std::u16string_view text) {
  std::vector<Cp> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      out.push_back({0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00), i + 1});
      ++i;
    } else {
      out.push_back({c, i + 1});
    }
  }
  return out;
}

// Well-formed UTF-8 (Unicode table 3-7); each byte that begins no well-formed sequence is one
// U+FFFD.
std::vector<char32_t> Utf8CodePoints(std::string_view bytes) {
  std::vector<char32_t> out;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned b = s[i];
    std::size_t len = 0;
    // Four lead bytes narrow this range: E0 and F0 to shut out overlong forms, ED to shut out
    // surrogates, F4 to stay at or below U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    if (b < 0x80)
      len = 1;
    else if (b >= 0xC2 && b <= 0xDF)
      len = 2;
    else if (b == 0xE0)
      len = 3, lo = 0xA0;
    else if (b == 0xED)
      len = 3, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF)
      len = 3;
    else if (b == 0xF0)
      len = 4, lo = 0x90;
    else if (b == 0xF4)
      len = 4, hi = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3)
      len = 4;
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = k == 1 ? s[i + 1] >= lo && s[i + 1] <= hi : s[i + k] >= 0x80 && s[i + k] <= 0xBF;
    // Only the lead byte is consumed, so the bytes after it are read afresh: E2 82 41 gives
    // U+FFFD, U+FFFD and A.
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The shift leaves the lead byte's payload bits. For E2 82 AC the mask is 0x0F, and 2, then
    // 0x82, then 0x20AC is built up.
    char32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Case is ignored for the ASCII letters alone; other letters must match exactly.
char32_t Fold(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }
char32_t OtherCase(char32_t c) {
  return c >= U'A' && c <= U'Z' ? c + 32 : c >= U'a' && c <= U'z' ? c - 32 : c;
}

// One step of a mask. Only Literal uses ch, and only Set uses negated and ranges.
struct Token {
  enum Kind { Literal, AnyOne, AnyRun, Set };
  explicit Token(Kind k, char32_t c = 0) : kind(k), ch(c) {}

  Kind kind;
  char32_t ch;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool Takes(char32_t c) const {
    switch (kind) {
      case Literal:
        return Fold(c) == Fold(ch);
      case AnyOne:
        return true;
      // A run takes any number of characters, so ReferenceMatches handles it itself and does not
      // ask here.
      case AnyRun:
        return false;
      case Set:
        break;
    }
    // A set tries the character in both cases, since folding the ends of a range could change what
    // lies between them. Negation comes last, so [!a] refuses A too. A reversed range such as z-a
    // holds nothing.
    bool in = false;
    for (const auto& [lo, hi] : ranges)
      in = in || (c >= lo && c <= hi) || (OtherCase(c) >= lo && OtherCase(c) <= hi);
    return in != negated;
  }
};

struct ReferenceMask {
  bool matchesAll = false;
  std::vector<Token> tokens;
};

constexpr int kMaxAsteriskGroups = 30;

// The mask's tokens, or the 1-based position its error text names.
std::variant<ReferenceMask, std::size_t> ReferenceCompile(std::u16string_view mask) {
  ReferenceMask out;
  // Only this exact text matches everything, names without a dot included; *.*x is compiled as
  // usual and needs its dot.
  if (mask == u"*.*") {
    out.matchesAll = true;
    return out;
  }
  const std::vector<Cp> cps = CodePoints(mask);
  // Counted in units of the mask, not in code points: the unclosed [a fails at 3.
  const std::size_t end = mask.size() + 1;  // the position one past the last unit
  const auto is = [&](std::size_t k, char32_t c) { return k < cps.size() && cps[k].c == c; };
  int groups = 0;
  for (std::size_t k = 0; k < cps.size();) {
    const Cp cp = cps[k++];
    if (cp.c == U'*') {
      // A run of asterisks is one group.
      if (out.tokens.empty() || out.tokens.back().kind != Token::AnyRun) {
        // The position is that of the asterisk that opens the group over the limit.
        if (++groups > kMaxAsteriskGroups) return cp.position;
        out.tokens.emplace_back(Token::AnyRun);
      }
    } else if (cp.c == U'?') {
      out.tokens.emplace_back(Token::AnyOne);
    } else if (cp.c == U'[') {
      Token set(Token::Set);
      // An exclamation mark negates only directly after the bracket; later in the set it is a
      // member.
      if (is(k, U'!')) set.negated = true, ++k;
      while (true) {
        if (k == cps.size()) return end;  // never closed
        const Cp first = cps[k++];
        if (first.c == U']') {
          // An empty set fails at its closing bracket: [] at 2, [!] at 3.
          if (set.ranges.empty()) return first.position;
          break;
        }
        if (first.c == U'-') {
          // Only a hyphen that closes a non-empty set is a member.
          if (set.ranges.empty() || !(k == cps.size() || is(k, U']'))) return first.position;
          set.ranges.push_back({U'-', U'-'});
        } else if (is(k, U'-') && k + 1 < cps.size() && !is(k + 1, U']')) {
          set.ranges.push_back({first.c, cps[k + 1].c});
          k += 2;
        } else {
          set.ranges.push_back({first.c, first.c});
        }
      }
      out.tokens.push_back(set);
    } else {
      out.tokens.emplace_back(Token::Literal, cp.c);
    }
  }
  return out;
}

// Plain backtracking, memoised so that thirty asterisks cannot take forever.
bool ReferenceMatches(const ReferenceMask& mask, const std::vector<char32_t>& name) {
  if (mask.matchesAll) return true;
  const std::size_t nt = mask.tokens.size(), nn = name.size();
  // One cell for each pair of token and name positions, both ends included; -1 means not yet
  // worked out. The table never grows, so the reference held across the recursive calls stays
  // valid.
  std::vector<signed char> memo((nt + 1) * (nn + 1), -1);
  const auto match = [&](const auto& self, std::size_t t, std::size_t i) -> bool {
    signed char& known = memo[t * (nn + 1) + i];
    if (known >= 0) return known != 0;
    bool result;
    // With the tokens used up, the name must be too. A run either ends here, taking nothing more,
    // or takes one character and stays; other tokens take exactly one.
    if (t == nt)
      result = i == nn;
    else if (mask.tokens[t].kind == Token::AnyRun)
      result = self(self, t + 1, i) || (i < nn && self(self, t, i + 1));
    else
      result = i < nn && mask.tokens[t].Takes(name[i]) && self(self, t + 1, i + 1);
    known = result ? 1 : 0;
    return result;
  };
  return match(match, 0, 0);
}

std::u16string ReferenceError(std::u16string_view mask, std::size_t position) {
  const std::u16string shown = quillon::fuzz::ReferenceShown(mask);
  const std::string at = std::to_string(position);
  return u"'" + shown + u"' is an invalid mask at (" + std::u16string(at.begin(), at.end()) + u")";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The recursion's depth grows with the mask and the name as well, so this bounds the stack too.
  if (size > 2048) return 0;  // keeps the reference matcher's table small
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::u16string maskText = quillon::fuzz::DecodeFuzzText(input.substr(0, nul));
  const std::string_view nameBytes = nul == input.npos ? std::string_view() : input.substr(nul + 1);
  const std::u16string name16 = quillon::fuzz::DecodeFuzzText(nameBytes);

  const std::vector<std::u16string> masks = quillon::SplitMasks(maskText);
  QUILLON_FUZZ_CHECK(masks == ReferenceSplit(maskText), "split of " + Show(maskText));

  // The two forms of the name may differ when its bytes are not well-formed UTF-8, so each gets
  // its own expected result.
  std::vector<char32_t> nameFrom16;
  for (const Cp& cp : CodePoints(name16)) nameFrom16.push_back(cp.c);
  const std::vector<char32_t> nameFrom8 = Utf8CodePoints(nameBytes);

  for (const std::u16string& mask : masks) {
    const auto compiled = quillon::CompiledMask::Compile(mask);
    const auto reference = ReferenceCompile(mask);
    // When the reference rejects the mask, the compiler must reject it with the same text,
    // position included; there is then nothing to match.
    if (const auto* position = std::get_if<std::size_t>(&reference)) {
      const auto* error = std::get_if<std::u16string>(&compiled);
      QUILLON_FUZZ_CHECK(error != nullptr, "mask compiled, should fail at " +
                                               std::to_string(*position) + ": " + Show(mask));
      QUILLON_FUZZ_CHECK(*error == ReferenceError(mask, *position),
                         Show(*error) + " should be " + Show(ReferenceError(mask, *position)));
      continue;
    }
    const auto* matcher = std::get_if<quillon::CompiledMask>(&compiled);
    // std::get throws when the mask did compile, so this message may be built only once the check
    // has failed.
    QUILLON_FUZZ_CHECK(matcher != nullptr,
                       "mask failed: " + quillon::Utf16ToUtf8(std::get<std::u16string>(compiled)));
    const ReferenceMask& plain = std::get<ReferenceMask>(reference);
    const bool want16 = ReferenceMatches(plain, nameFrom16);
    QUILLON_FUZZ_CHECK(matcher->Matches(std::u16string_view(name16)) == want16,
                       Show(mask) + " against UTF-16 " + Show(name16) + " should give " +
                           (want16 ? "true" : "false"));
    const bool want8 = ReferenceMatches(plain, nameFrom8);
    QUILLON_FUZZ_CHECK(matcher->Matches(nameBytes) == want8,
                       Show(mask) + " against UTF-8 " + ShowBytes(nameBytes) + " should give " +
                           (want8 ? "true" : "false"));
  }
  return 0;
}
