/*
 * Checks CString and the UTF conversions: substring calls clamp their arguments instead of
 * failing, find, replace and trim, case folding beyond ASCII, Format reading its arguments as
 * UTF-8, and UTF-8 decoding that puts U+FFFD where a sequence is bad. UTF-16 to UTF-8 is compared
 * against a plain reference encoder at every position in short ASCII texts, for both the returned
 * string and the form that writes into a caller's buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/utf.h"

TEST(CString, SubstringsClampOutOfRangeArguments) {
  CString s(u"Inbox");
  EXPECT_EQ(s.Left(2), CString(u"In"));
  EXPECT_EQ(s.Left(99), s);
  // A negative count gives empty text, while a count past the end gives the whole string.
  EXPECT_EQ(s.Left(-1), CString());
  EXPECT_EQ(s.Right(3), CString(u"box"));
  EXPECT_EQ(s.Right(99), s);
  EXPECT_EQ(s.Mid(2), CString(u"box"));
  EXPECT_EQ(s.Mid(5), CString());
  // A negative start moves to 0 but the count stays 2, so the result is the first two units.
  EXPECT_EQ(s.Mid(-3, 2), CString(u"In"));
  EXPECT_EQ(s.Mid(1, 100), CString(u"nbox"));
  // Index 5 equals the length; GetAt returns a null unit there instead of failing.
  EXPECT_EQ(s.GetAt(5), u'\0');
}

TEST(CString, FindReplaceAndTrim) {
  CString s(u"  a.b.c  ");
  EXPECT_EQ(s.Find(u'.'), 3);
  EXPECT_EQ(s.Find(u'.', 4), 5);
  EXPECT_EQ(s.Find(u'.', 100), -1);
  EXPECT_EQ(s.ReverseFind(u'.'), 5);
  EXPECT_EQ(s.Find(CString(u"b.c")), 4);
  CString r = s;
  // Replace returns how many places it changed. An empty pattern changes nothing and returns 0.
  EXPECT_EQ(r.Replace(CString(u"."), CString(u"::")), 2);
  EXPECT_EQ(r, CString(u"  a::b::c  "));
  EXPECT_EQ(r.Replace(CString(), CString(u"x")), 0);
  EXPECT_EQ(s.Trim(), CString(u"a.b.c"));
}

TEST(CString, CaseInsensitiveCompareFoldsLatinAndCyrillic) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int expected;
  } cases[] = {
      {u"IPM.Note", u"ipm.note", 0},
      {u"Inbox", u"INBOX", 0},
      {u"\u00C9t\u00E9", u"\u00E9T\u00C9", 0},            // accented Latin-1
      {u"\u041F\u0440\u0438", u"\u043F\u0420\u0418", 0},  // Cyrillic
      {u"abc", u"abd", -1},
      {u"abc", u"ab", 1},
      {u"", u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CString(c.a).ToUtf8() + " vs " + CString(c.b).ToUtf8());
    EXPECT_EQ(CString(c.a).CompareNoCase(CString(c.b)), c.expected);
  }
  EXPECT_EQ(CString(u"MiXeD \u00E0").MakeUpper(), CString(u"MIXED \u00C0"));
  EXPECT_EQ(CString(u"MiXeD \u00C0").MakeLower(), CString(u"mixed \u00E0"));
}

TEST(CString, FormatTakesUtf8) {
  CString s;
  // The %s argument is read as UTF-8 bytes, so its two-byte sequence becomes one UTF-16 unit.
  s.Format("%s [%d]", "Posteingang \xC3\xBC", 42);
  EXPECT_EQ(s, CString(u"Posteingang \u00FC [42]"));
  s.AppendFormat("%02X", 0xAB);
  EXPECT_EQ(s.Right(2), CString(u"AB"));
}

TEST(Utf, RoundTripsAndReplacesInvalidSequences) {
  std::u16string withPair = u"a\U0001F600b";
  EXPECT_EQ(plat::Utf8ToUtf16(plat::Utf16ToUtf8(withPair)), withPair);
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xC3\xA9", u"\u00E9"},
      {"\xFF", u"\uFFFD"},                      // never valid
      {"\xC3", u"\uFFFD"},                      // truncated
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"a\xE2\x82", u"a\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // As the cases show, a bad sequence yields one U+FFFD per byte it spans, even for an overlong
    // form or an encoded surrogate.
    EXPECT_EQ(plat::Utf8ToUtf16(c.in), c.out);
  }
  // A lone surrogate cannot be written as UTF-8.
  EXPECT_EQ(plat::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  const unsigned char le[] = {'H', 0, 'i', 0, 0x41};
  // The odd last byte 0x41 has no partner, so only two units come out.
  EXPECT_EQ(plat::Utf16LeBytesToString(le, sizeof le), u"Hi");
}

namespace {
// UTF-8 of UTF-16 one unit at a time, as the conversion must give it wherever the ASCII
// runs it takes four at a time start and end.
std::string Utf8OneUnitAtATime(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate followed by a low one joins into one code point. For example, D83D and DE00
    // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner becomes
    // U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp <= 0xDFFF)
      cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // For U+20AC this writes 0xE2, 0x82 and 0xAC, the same bytes the code page test expects for
      // 65001.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}
}  // namespace

TEST(Utf, Utf16ToUtf8AtEveryPlaceInAsciiText) {
  const std::u16string specials[] = {u"\u00E9",
                                     u"\u20AC",
                                     u"\U0001F600",
                                     std::u16string(1, char16_t(0xD800)),
                                     std::u16string(1, char16_t(0xDC00)),
                                     u"\u007F",
                                     u"\u0080",
                                     u"\uFF80",
                                     u"\u0100",
                                     u"\r\n",
                                     std::u16string(1, u'\0')};
  // The kept-buffer form, into one buffer throughout: longer and shorter texts before.
  std::string reused = "a text longer than any of the texts below, in its buffer";
  // Lengths up to 13 put the special unit at the start, the middle and the end of several groups
  // of four, and in the remainder after the last whole group.
  for (size_t length = 0; length <= 13; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      for (const std::u16string& special : specials) {
        std::u16string s;
        for (size_t i = 0; i < length; ++i) s += static_cast<char16_t>(u'a' + i);
        s.insert(at, special);
        SCOPED_TRACE(::testing::Message() << "length " << length << ", at " << at << ", unit " << int(special[0]));
        EXPECT_EQ(plat::Utf16ToUtf8(s), Utf8OneUnitAtATime(s));
        // One buffer is reused for every text, so bytes left over from a longer earlier text would
        // show up as a mismatch.
        plat::Utf16ToUtf8Into(s, reused);
        EXPECT_EQ(reused, Utf8OneUnitAtATime(s));
      }
    }
  }
  // A pair split by the end of the text, and two specials in one group of four.
  for (const std::u16string& s : {std::u16string(u"abc") + char16_t(0xD83D), std::u16string(u"a\u00E9\u00E9b"),
                                  std::u16string(u"abcd\U0001F600\U0001F600efgh")})
    EXPECT_EQ(plat::Utf16ToUtf8(s), Utf8OneUnitAtATime(s));
}

TEST(Utf, Utf16LeBytesKeepEveryUnit) {
  for (size_t size : {0u, 1u, 2u, 3u, 8u, 9u, 64u}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(i * 37 + 1));
    std::u16string expected;
    // The expected text pairs the bytes low byte first. An odd last byte is dropped, so 9 bytes
    // give 4 units and 1 byte gives none.
    for (size_t k = 0; k + 1 < size; k += 2) expected += static_cast<char16_t>(bytes[k] | (bytes[k + 1] << 8));
    EXPECT_EQ(plat::Utf16LeBytesToString(bytes.data(), bytes.size()), expected);
  }
  EXPECT_EQ(plat::Utf16LeBytesToString(nullptr, 4), u"");
}
