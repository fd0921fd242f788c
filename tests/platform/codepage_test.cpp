/*
 * Checks the code page layer: conversion between Windows code page bytes and UTF-16 in both
 * directions, the ANSI page as a stored setting that CP_ACP resolves to, how bad bytes, unknown
 * pages and null input are handled, and how a locale name or the LC_ALL, LC_CTYPE and LANG
 * variables pick an ANSI page. Tests that change the setting or the environment put the earlier
 * values back, so the other tests still see 1252.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
      // Pages with combining marks give their last character too.
      {1255, "\xE3\xE5\xE3", u"\u05D3\u05D5\u05D3"},
      {1258, "Vi\xEA", u"Vi\u00EA"},
      {65001, "\xE2\x82\xAC", u"\u20AC"},
      {28591, "\xE9", u"\u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp);
    // Each case is checked both ways: a page must decode its bytes to the text and encode that
    // text back to exactly the same bytes.
    EXPECT_EQ(plat::CodePageToUtf16(c.cp, c.bytes), c.text);
    EXPECT_EQ(plat::Utf16ToCodePage(c.cp, c.text), c.bytes);
  }
}

TEST(CodePage, AnsiCodePageIsASettingNotTheLocale) {
  EXPECT_EQ(plat::GetAnsiCodePage(), 1252u);
  // CP_ACP is not a page of its own. It resolves to whatever the ANSI setting holds, so the same
  // byte decodes differently once the setting changes.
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
  // A lead byte at the end with no trail byte gives one replacement character. It is not silently
  // dropped.
  EXPECT_EQ(plat::CodePageToUtf16(932, std::string("a\x93")), u"a\uFFFD");
  // An unknown code page falls back to the ANSI one.
  EXPECT_EQ(plat::CodePageToUtf16(12345, std::string("\xE9")), u"\u00E9");
  // A character the page cannot hold is written as a question mark, and the conversion goes on.
  EXPECT_EQ(plat::Utf16ToCodePage(1252, u"\u65E5x"), "?x");
  EXPECT_EQ(plat::CodePageToUtf16(1252, nullptr, 5), u"");
}

// The ANSI code page of the user's language, as the locale's name gives it.
TEST(CodePage, LocaleLanguageGivesItsWindowsCodePage) {
  const struct {
    const char* locale;
    unsigned cp;
  } cases[] = {
      {"ja_JP.UTF-8", 932},  {"ja", 932},           {"zh_CN.UTF-8", 936},  {"zh_SG", 936},
      {"zh_TW.UTF-8", 950},  {"zh_HK.Big5", 950},   {"ko_KR.EUC-KR", 949}, {"ru_RU.UTF-8", 1251},
      {"uk_UA", 1251},       {"bg_BG.UTF-8", 1251}, {"sr_RS", 1251},       {"sr_RS@latin", 1250},
      {"el_GR.UTF-8", 1253}, {"tr_TR.UTF-8", 1254}, {"he_IL.UTF-8", 1255}, {"ar_EG.UTF-8", 1256},
      {"fa_IR", 1256},       {"lt_LT.UTF-8", 1257}, {"lv_LV", 1257},       {"et_EE", 1257},
      {"vi_VN", 1258},       {"th_TH.UTF-8", 874},  {"cs_CZ.UTF-8", 1250}, {"pl_PL", 1250},
      {"hu_HU.UTF-8", 1250}, {"de_DE.UTF-8", 1252}, {"pt_BR.UTF-8", 1252}, {"en_US.ISO-8859-1", 1252},
      {"C", 1252},           {"POSIX", 1252},       {"C.UTF-8", 1252},     {"", 1252},
      {"RU_ru.utf8", 1251},  {"zh", 936},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // Case is ignored, as "RU_ru.utf8" shows, and the @latin modifier changes the Serbian result.
    // The C, POSIX and empty names fall back to 1252.
    EXPECT_EQ(plat::AnsiCodePageOfLocale(c.locale), c.cp);
  }
}

// LC_ALL, else LC_CTYPE, else LANG: the first that is set and not empty.
TEST(CodePage, EnvironmentGivesTheLocaleInItsOrder) {
  // Each variable's value is saved along with whether it was set at all. The closing loop can then
  // unset a variable that was unset, instead of leaving it empty.
  const char* const kVars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(kVars[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  const struct {
    const char* all;
    const char* ctype;
    const char* lang;
    unsigned cp;
  } cases[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", 932},
      {nullptr, "ru_RU.UTF-8", "ja_JP.UTF-8", 1251},
      {"el_GR.UTF-8", "ru_RU.UTF-8", "ja_JP.UTF-8", 1253},
      {"", "", "he_IL.UTF-8", 1255},
      {nullptr, nullptr, nullptr, 1252},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.ctype ? c.ctype : "-") + " " + (c.lang ? c.lang : "-"));
    const char* values[] = {c.all, c.ctype, c.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i])
        setenv(kVars[i], values[i], 1);
      else
        unsetenv(kVars[i]);
    }
    // An empty variable counts as not set, so LANG decides the fourth case. With none of the three
    // set, the result is 1252.
    EXPECT_EQ(plat::AnsiCodePageOfEnvironment(), c.cp);
  }
  for (int i = 0; i < 3; ++i) {
    if (had[i])
      setenv(kVars[i], saved[i].c_str(), 1);
    else
      unsetenv(kVars[i]);
  }
}
