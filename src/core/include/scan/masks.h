// The mask text and one mask: splitting "jvm.dll;java.exe" into masks, and matching a mask
// against a whole entry name. Compile once per scan, match many: Matches never allocates.
// A compiled mask is immutable and may be shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillon {

// Every semicolon ends a mask; nothing is trimmed; stray semicolons give empty masks; an
// empty text gives none. A mask that begins with a double quote runs to the next single
// double quote (a doubled one stands for one; a semicolon inside belongs to the mask).
std::vector<std::u16string> SplitMasks(std::u16string_view text);

// Where the first character no mask may hold is (a control character, or " \ / : < > |,
// which no Windows name holds either: a mask holding one is refused before any walk), or npos.
std::size_t FindForbiddenInMask(std::u16string_view mask);

class CompiledMask {
 public:
  // The compiled mask, or the error text "'<mask>' is an invalid mask at (<position>)".
  static std::variant<CompiledMask, std::u16string> Compile(std::u16string_view mask);

  // The whole name must match. UTF-8 names (POSIX) are decoded on the fly; a byte that is
  // not valid UTF-8 counts as U+FFFD.
  bool Matches(std::u16string_view name) const;
  bool Matches(std::string_view utf8Name) const;
#ifdef _WIN32
  bool Matches(std::wstring_view name) const;  // Windows names: UTF-16 in wchar_t
#endif

 private:
  enum class Op : std::uint8_t { Literal, AnyOne, AnyRun, Set, NegatedSet };
  struct Token {
    Op op;
    char32_t ch;          // Literal: the character, ASCII letters folded to lower case
    std::uint32_t first;  // Set: index of its first range in ranges_
    std::uint32_t count;  // Set: number of ranges
  };
  template <class Cursor>
  bool MatchesWith(Cursor name) const;
  template <class Char>
  bool EndsWithSuffix(const Char* begin, const Char* end) const;
  bool SetHolds(const Token& set, char32_t c) const;

  bool matchesAll_ = false;  // "*.*"
  // "*" followed by ASCII letters only, such as "*.dll": the name's last characters decide,
  // so it is matched from the end without walking the name.
  bool suffixOnly_ = false;
  std::string suffix_;  // folded to lower case
  std::vector<Token> tokens_;
  std::vector<std::pair<char32_t, char32_t>> ranges_;
};

}  // namespace quillon
