#include <gtest/gtest.h>

#include "platform/codepage.h"

TEST(CodePage, ConvertsWindowsCodePages) {
  struct Case {
    unsigned cp;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {1252, "caf\xE9 \x80", u"caf\u00E9 \u20AC"},
      {1251, "\xCF\xF0\xE8", u"\u041F\u0440\u0438"},
      {1250, "\x8A", u"\u0160"},
      {932, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
      {65001, "\xE2\x82\xAC", u"\u20AC"},
      {28591, "\xE9", u"\u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(plat::CodePageToUtf16(c.cp, c.bytes), c.text);
    EXPECT_EQ(plat::Utf16ToCodePage(c.cp, c.text), c.bytes);
  }
}

TEST(CodePage, AnsiCodePageIsASettingNotTheLocale) {
  EXPECT_EQ(plat::GetAnsiCodePage(), 1252u);
  EXPECT_EQ(plat::CodePageToUtf16(plat::CP_ACP, std::string("\xE9")), u"\u00E9");
  plat::SetAnsiCodePage(1251);
  EXPECT_EQ(plat::CodePageToUtf16(plat::CP_ACP, std::string("\xE9")), u"\u0439");
  plat::SetAnsiCodePage(1252);
}

TEST(CodePage, BadBytesAndUnknownPagesNeverFail) {
  // 0x81 has no character in 1252; a truncated double-byte lead in 932.
  EXPECT_EQ(plat::CodePageToUtf16(1252, std::string("a\x81"
                                                    "b")),
            u"a\uFFFDb");
  EXPECT_EQ(plat::CodePageToUtf16(932, std::string("a\x93")), u"a\uFFFD");
  // An unknown code page falls back to the ANSI one.
  EXPECT_EQ(plat::CodePageToUtf16(12345, std::string("\xE9")), u"\u00E9");
  EXPECT_EQ(plat::Utf16ToCodePage(1252, u"\u65E5x"), "?x");
  EXPECT_EQ(plat::CodePageToUtf16(1252, nullptr, 5), u"");
}
