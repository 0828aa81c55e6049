// The case fold table find uses, against ICU's simple folding for every code point: a table
// made from an older ICU, or a fault in how its runs are read, shows here (Linux only: ICU).
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "text/find.h"

namespace quillon {
namespace {

TEST(SimpleCaseFold, IsIcusSimpleFoldForEveryCodePoint) {
  int wrong = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const auto expected = static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    const char32_t actual = SimpleCaseFold(static_cast<char32_t>(c));
    if (actual != expected && ++wrong <= 10)
      ADD_FAILURE() << std::hex << "U+" << c << " folds to " << static_cast<unsigned>(actual)
                    << ", ICU says " << static_cast<unsigned>(expected);
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace quillon
