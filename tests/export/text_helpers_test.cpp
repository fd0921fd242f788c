/*
 * Tests PstClass's text helpers: base64 through an allocating call and through a call that keeps
 * its result for Base64Text, and conversion of code-page text to UTF-8 and CString.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "reader/pst_class.h"

namespace {
std::string Alloc64(PstClass& r, const std::string& in, int* len) {
  char* block = reinterpret_cast<char*>(0x1);
  *len = r.Base64EncodeAlloc(&block, reinterpret_cast<const BYTE*>(in.data()), static_cast<int>(in.size()));
  EXPECT_NE(block, nullptr);
  std::string text(block, static_cast<size_t>(*len));
  // The block holds two zero bytes after the encoded text, and the test reads both.
  EXPECT_EQ(block[*len], '\0');
  EXPECT_EQ(block[*len + 1], '\0');
  std::free(block);
  return text;
}
}  // namespace

TEST(WriterText, Base64WithoutLineBreaks) {
  PstClass r;
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {std::string("\xFF\x00\xFE", 3), "/wD+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    int len = -1;
    EXPECT_EQ(Alloc64(r, c.in, &len), c.out);
    EXPECT_EQ(len, static_cast<int>(c.out.size()));
    EXPECT_EQ(r.Base64EncodeToString(reinterpret_cast<const BYTE*>(c.in.data()), static_cast<int>(c.in.size())),
              static_cast<int>(c.out.size()));
    EXPECT_EQ(r.Base64Text(), c.out);
  }
  // Sixty bytes are 20 groups of three, so 80 characters; no line break is added even past 76.
  std::string sixty(60, 'x');
  r.Base64EncodeToString(reinterpret_cast<const BYTE*>(sixty.data()), 60);
  EXPECT_EQ(r.Base64Text().size(), 80u);
  EXPECT_EQ(r.Base64Text().find('\n'), std::string::npos);
}

TEST(WriterText, CodePageConversions) {
  char* utf8 = PstClass::CodePageToUtf8(1252, "\xE9");
  ASSERT_NE(utf8, nullptr);
  // In page 1252, 0xE9 becomes UTF-8 C3 A9, followed by two zero bytes.
  EXPECT_EQ(std::memcmp(utf8, "\xC3\xA9\0\0", 4), 0);
  std::free(utf8);
  EXPECT_EQ(PstClass::MultiByteToCString(1251, "\xCF"), CString(u"\u041F"));
  // A code page the system does not know still gives the text, read as the ANSI page.
  EXPECT_EQ(PstClass::MultiByteToCString(4242, "caf\xE9"), CString(u"caf\u00E9"));
  // A null input gives an empty CString.
  EXPECT_EQ(PstClass::MultiByteToCString(1252, nullptr), CString());
}
