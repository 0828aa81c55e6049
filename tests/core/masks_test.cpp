/*
 * Runs SplitMasks and CompiledMask through tables of inputs and expected results, then checks the
 * matcher against a second, simpler one. The tables fix how a mask list is cut up, which names a
 * mask matches and where a bad mask's error points. Tests that need a working mask get it from
 * CompileOrFail, while the invalid table calls Compile itself to read the error. The last test
 * builds masks and names from small pieces and compares Matches with ReferenceMatch, so the two
 * must keep the same rules.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "scan/masks.h"
#include "text/text.h"

namespace quillon {
namespace {

struct SplitCase {
  const char* name;
  std::u16string text;
  std::vector<std::u16string> expected;
};

// A quote is special only as the first character of a mask. In "a;b""c";d the quoted part keeps
// its semicolon, the doubled quote becomes one, and the semicolon after the closing quote
// separates d. Empty text gives an empty list, but each separator still has a mask on both sides,
// so a lone semicolon gives two.
TEST(SplitMasks, Table) {
  const std::vector<SplitCase> cases = {
      {"empty text gives no masks", u"", {}},
      {"one mask", u"jvm.dll", {u"jvm.dll"}},
      {"defaults", u"jvm.dll;java.exe", {u"jvm.dll", u"java.exe"}},
      {"lone semicolon gives two empty masks", u";", {u"", u""}},
      {"leading semicolon", u";a", {u"", u"a"}},
      {"trailing semicolon", u"a;", {u"a", u""}},
      {"double semicolon", u"a;;b", {u"a", u"", u"b"}},
      {"blanks are kept", u" java.exe; b ", {u" java.exe", u" b "}},
      {"quoted: semicolon and doubled quote inside", u"\"a;b\"\"c\";d", {u"a;b\"c", u"d"}},
      {"quoted, then a trailing semicolon", u"\"a\";", {u"a", u""}},
      {"quoted after a plain mask", u"x;\"a;b\"", {u"x", u"a;b"}},
      {"unclosed quote runs to the end", u"\"a;b", {u"a;b"}},
      {"unclosed quote after a doubled one", u"\"a\"\";b", {u"a\";b"}},
      {"text after the closing quote starts the next mask", u"\"a\"b", {u"a", u"b"}},
      {"empty quoted mask", u"\"\"", {u""}},
      {"a quote elsewhere is ordinary", u"a\"b", {u"a\"b"}},
      {"a quote elsewhere does not protect a semicolon", u"a\"b;c\"", {u"a\"b", u"c\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitMasks(c.text), c.expected) << c.name;
}

// Compile returns either a mask or an error text. An error is recorded as a non-fatal failure and
// the mask "*" stands in, so a table loop goes on to its remaining cases.
CompiledMask CompileOrFail(std::u16string_view mask) {
  auto compiled = CompiledMask::Compile(mask);
  if (auto* error = std::get_if<std::u16string>(&compiled)) {
    ADD_FAILURE() << "unexpected error: " << Utf16ToUtf8(*error);
    return std::get<CompiledMask>(CompiledMask::Compile(u"*"));
  }
  // Moving the variant lets std::get hand over the mask by move instead of copying it.
  return std::get<CompiledMask>(std::move(compiled));
}

struct MatchCase {
  std::u16string mask;
  std::string name;  // UTF-8, the way a POSIX name arrives; may hold invalid bytes
  bool expected;
};

TEST(CompiledMask, MatchTable) {
  const std::vector<MatchCase> cases = {
      {u"*.*", "README", true},  // "*.*" matches names without a dot too
      {u"*.*", "", true},
      {u"*.*", "a.b.c", true},
      {u"JVM.DLL", "jvm.dll", true},
      {u"jvm.dll", "JVM.DLL", true},
      {u"jvm.dll", "jvm.dl", false},
      {u"jvm.dll", "jvm.dlll", false},
      {u"jvm.dll", "xjvm.dll", false},
      {u"É.dll", "é.dll", false},  // only ASCII letters fold
      {u"é.dll", "É.dll", false},
      {u"é.dll", "é.dll", true},
      {u"?.dll", "a.dll", true},
      {u"?.dll", "ab.dll", false},
      {u"?.dll", ".dll", false},
      {u"?.dll", "é.dll", true},  // one character, two UTF-8 bytes
      {u"?.dll", "😀.dll", true},  // one character, a surrogate pair in UTF-16
      {u"*", "", true},
      {u"*.dll", ".dll", true},
      {u"*.dll", "x.dll.bak", false},
      {u"a*b*c", "abbbc", true},
      {u"a*b*c", "axbxcxbc", true},  // the last asterisk has to give back
      {u"a*b*c", "abcx", false},
      {u"*a*a", "aaa", true},
      {u"a*", "b", false},
      {u"*x*", "", false},
      {u"[abc].dll", "b.dll", true},
      {u"[abc].dll", "d.dll", false},
      {u"[abc].dll", "B.dll", true},  // sets fold ASCII letters as well
      {u"[A-C]x", "bx", true},
      {u"[a-c]x", "Bx", true},
      {u"[a-c]x", "dx", false},
      {u"[a-cx-z]", "y", true},
      {u"[!a-c]x", "dx", true},
      {u"[!a-c]x", "bx", false},
      {u"[!A]", "a", false},
      {u"[!a]", "", false},  // a negated set still takes one character
      {u"[é]", "É", false},
      {u"[0-9][0-9]", "42", true},
      {u"[a-]", "-", true},  // a hyphen before the closing bracket is a member
      {u"[a-]", "a", true},
      {u"[a-]", "b", false},
      {u"[a-c-]", "-", true},
      {u"a]", "a]", true},
      {u" java.exe", "java.exe", false},  // the blank belongs to the mask
      {u" java.exe", " java.exe", true},
      {u"a?b",
       "a\xff"
       "b",
       true},  // an invalid byte is one character, U+FFFD
      {u"a\uFFFDb",
       "a\xff"
       "b",
       true},
      {u"a??b",
       "a\xff\xfe"
       "b",
       true},
      {u"a?b",
       "a\xc3"
       "b",
       true},  // a sequence cut short by an ASCII byte
      {u"a\uFFFD", "a\xc3", true},
  };
  for (const auto& c : cases) {
    const std::string label = Utf16ToUtf8(c.mask) + " vs " + c.name;
    const CompiledMask mask = CompileOrFail(c.mask);
    EXPECT_EQ(mask.Matches(std::string_view(c.name)), c.expected) << "utf-8: " << label;
    EXPECT_EQ(mask.Matches(std::u16string_view(Utf8ToUtf16(c.name))), c.expected)
        << "utf-16: " << label;
  }
}

struct InvalidCase {
  const char* name;
  std::u16string mask;
  // Counted from 1. In "a[]" the closing bracket has index 2, so the position is 3; an unclosed
  // set reports the length plus one, as "[abc" gives 5.
  int position;
};

// Zero or negative times gives an empty string. With "*a" and 31 the last asterisk has index 60,
// hence position 61 in the table below.
std::u16string Repeat(std::u16string_view piece, int times) {
  std::u16string out;
  for (int k = 0; k < times; ++k) out += piece;
  return out;
}

TEST(CompiledMask, InvalidMasksTable) {
  const std::vector<InvalidCase> cases = {
      {"unclosed set: one past the end", u"[abc", 5},
      {"unclosed negated set", u"x[!a", 5},
      {"unclosed set ending in a hyphen", u"[a-", 4},
      {"empty set: at its closing bracket", u"a[]", 3},
      {"empty negated set", u"[!]", 3},
      {"range without first char", u"[-a]", 2},
      {"lone hyphen", u"[-]", 2},
      {"31 asterisk groups: at the 31st", Repeat(u"*a", 31), 61},
  };
  for (const auto& c : cases) {
    const auto compiled = CompiledMask::Compile(c.mask);
    const auto* error = std::get_if<std::u16string>(&compiled);
    // Has to be an ASSERT, since the next check dereferences error.
    ASSERT_NE(error, nullptr) << c.name;
    // The whole message is compared, so a change to its wording fails here as well as a wrong
    // position.
    EXPECT_EQ(*error, u"'" + c.mask + u"' is an invalid mask at (" +
                          Ascii(std::to_string(c.position)) + u")")
        << c.name;
  }
}

TEST(CompiledMask, ThirtyAsteriskGroupsAreFine) {
  // The largest count accepted, one below the table's failing 31. Thirty letters match with every
  // asterisk taking nothing; with 29, one literal is left without a character.
  const CompiledMask mask = CompileOrFail(Repeat(u"*a", 30));
  EXPECT_TRUE(mask.Matches(std::string_view(std::string(30, 'a'))));
  EXPECT_FALSE(mask.Matches(std::string_view(std::string(29, 'a'))));
}

// A plain recursive matcher, slow but obviously right, for masks made of literals, '?', '*'
// and one simple set.
bool ReferenceMatch(std::u16string_view mask, std::u16string_view name) {
  // Folds ASCII capitals only, the same rule the match table sets for CompiledMask.
  const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  if (mask.empty()) return name.empty();
  // The asterisk either takes nothing and is dropped, or takes one character and stays. "*B"
  // against "ab" first fails as "B" against "ab", then takes the a and succeeds as "B" against
  // "b". Each call shortens the mask or the name, so the recursion ends.
  if (mask[0] == u'*')
    return ReferenceMatch(mask.substr(1), name) ||
           (!name.empty() && ReferenceMatch(mask, name.substr(1)));
  // Comes after the asterisk, which may match an empty name, and before the reads of name[0]
  // below.
  if (name.empty()) return false;
  if (mask[0] == u'[') {  // always "[ab]" here
    const bool in = fold(name[0]) == u'a' || fold(name[0]) == u'b';
    // Skips the four characters of "[ab]" and one of the name. Another set among the mask pieces
    // would need this branch changed.
    return in && ReferenceMatch(mask.substr(4), name.substr(1));
  }
  return (mask[0] == u'?' || fold(mask[0]) == fold(name[0])) &&
         ReferenceMatch(mask.substr(1), name.substr(1));
}

TEST(CompiledMask, AgreesWithAPlainMatcherOnRandomMasks) {
  // The matcher backtracks only to the last asterisk; random masks and names over a small
  // alphabet reach the corners where that shortcut could go wrong.
  std::mt19937 random(12345);
  // Every piece is valid by itself and in any sequence, and five pieces hold at most ten
  // asterisks, well under the limit of 30, so each mask compiles.
  const std::u16string maskPieces[] = {u"a", u"B", u"?", u"*", u"**", u"[ab]", u"c"};
  const std::u16string namePieces[] = {u"a", u"A", u"b", u"c"};
  for (int round = 0; round < 3000; ++round) {
    std::u16string mask;
    // The length is drawn once, when the loop starts. Zero is possible, so empty masks and empty
    // names are tried too.
    for (int k = std::uniform_int_distribution<int>(0, 5)(random); k > 0; --k)
      mask += maskPieces[random() % std::size(maskPieces)];
    std::u16string name;
    for (int k = std::uniform_int_distribution<int>(0, 6)(random); k > 0; --k)
      name += namePieces[random() % std::size(namePieces)];
    if (mask == u"*.*") continue;
    EXPECT_EQ(CompileOrFail(mask).Matches(std::u16string_view(name)), ReferenceMatch(mask, name))
        << Utf16ToUtf8(mask) << " vs " << Utf16ToUtf8(name);
  }
}

}  // namespace
}  // namespace quillon
