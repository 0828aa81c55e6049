// Installer strings in Windows code pages, read through the platform's tables (ICU on Linux,
// MultiByteToWideChar on Windows): the same text on both.
#include <gtest/gtest.h>

#include "text/code_page.h"

namespace quillon {
namespace {

TEST(CodePage, WindowsCodePagesReadAsWindowsReadsThem) {
  struct Case {
    unsigned codePage;
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {1251, "\xcf\xf0\xee\xe3\xf0\xe0\xec\xec\xfb", u"Программы"},
      {932, "\x93\xfa\x96\x7b\x8c\xea", u"日本語"},
      {936, "\xd6\xd0\xce\xc4", u"中文"},
      {1252, "\x80 caf\xe9", u"€ café"},
      {1253, "\xc1\xe8\xde\xed\xe1", u"Αθήνα"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    std::u16string text;
    ASSERT_TRUE(CodePageToUtf16(c.codePage, c.bytes, text));
    EXPECT_EQ(text, c.text);
  }
  std::u16string text;
  EXPECT_FALSE(CodePageToUtf16(54321, "x", text));  // no such code page
}

}  // namespace
}  // namespace quillon
