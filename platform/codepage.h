// Code-page conversion: Windows code-page numbers mapped to iconv. 8-bit text from ANSI
// files is read in the code page the file states, else in the ANSI code page: 1252 unless
// set otherwise; the program sets it at start from the language of the user's locale
// (AnsiCodePageOfEnvironment), never from the C library's locale charset.
#pragma once
#include <string>
#include "platform/types.h"

namespace plat {
constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

UINT GetAnsiCodePage();
void SetAnsiCodePage(UINT cp);
// The Windows ANSI code page of a POSIX locale name's language ("ja_JP.UTF-8" gives 932,
// "ru_RU" 1251, "sr_RS@latin" 1250); 1252 for C, POSIX, an empty name and every language
// without a code page of its own.
UINT AnsiCodePageOfLocale(const std::string& locale);
// The same for the locale the environment names: LC_ALL, else LC_CTYPE, else LANG (the
// first that is set and not empty). Read from the variables, so the locale need not be
// installed.
UINT AnsiCodePageOfEnvironment();
// Sets the ANSI code page from the environment's locale, as every program that reads
// files does at start (the window, the probe, the benchmarks), so that they read alike.
void UseEnvironmentAnsiCodePage();
// Whether 8-bit text can be read in code page cp: iconv knows it and it is not a UTF-16
// page. A code-page property holding anything else says nothing usable.
bool IsTextCodePage(UINT cp);
// The code page 8-bit text stated to be in cp is read in: the Windows code page behind a
// 7-bit, stateful or mail-only page (50220 ISO-2022-JP and 51932 EUC-JP: 932; 52936 HZ:
// 936; 20866 KOI8-R: 1251; 28591 ISO-8859-1: 1252, ...), which only names the form of a
// message on the wire; cp itself for any other page that reads 8-bit text; 0 for a page
// that says nothing about it (us-ascii, UTF-7, UTF-16, unknown).
UINT EightBitCodePage(UINT cp);
// The Windows ANSI code page of a Windows locale ID (0x411 Japanese: 932, 0x804 Chinese:
// 936, 0x419 Russian: 1251, 0x409 English: 1252); 0 for none or an unknown language.
UINT AnsiCodePageOfLocaleId(UINT lcid);
// Whether every byte of the text converts from code page cp (pure ASCII always does); a
// long text is judged by its first few thousand bytes.
bool DecodesWhole(UINT cp, const char* data, size_t size);
// The iconv name of a Windows code page, or nullptr when it has none.
const char* CodePageName(UINT cp);
// Bytes in code page cp (CP_ACP: the ANSI code page) to UTF-16. Bytes that do not
// convert become U+FFFD; an unknown code page falls back to the ANSI code page.
std::u16string CodePageToUtf16(UINT cp, const char* data, size_t size);
// The same; *whole false when a byte did not convert.
std::u16string CodePageToUtf16(UINT cp, const char* data, size_t size, bool* whole);
inline std::u16string CodePageToUtf16(UINT cp, const std::string& s) { return CodePageToUtf16(cp, s.data(), s.size()); }
// UTF-16 to code page cp; characters the page cannot hold become '?'.
std::string Utf16ToCodePage(UINT cp, const std::u16string& s);
}  // namespace plat
