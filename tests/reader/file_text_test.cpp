// The one decoder of file text: terminators of either width, the byte limit (odd limits
// and texts that reach it without a terminator), and the 8-bit code page.
#include "reader/file_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"

namespace {

struct Case {
  const char* what;
  std::vector<BYTE> bytes;
  bool utf16;
  UINT64 limit;
  size_t length;        // bytes before the terminator, as read
  std::u16string text;  // the decoded text
};

TEST(FileText, TerminatorsAndLimits) {
  const Case kCases[] = {
      {"UTF-16 up to its terminator", {'A', 0, 'b', 0, 0, 0, 'x', 0}, true, 0, 4, u"Ab"},
      {"a zero low byte is no terminator", {0, 0x4E, 'b', 0, 0, 0}, true, 0, 4, u"\u4E00b"},
      {"the terminator starts on an even byte", {'A', 0, 0, 'B', 0, 0}, true, 0, 4, u"A\u4200"},
      {"UTF-16 cut by the limit", {'A', 0, 'b', 0, 'c', 0, 0, 0}, true, 4, 4, u"Ab"},
      {"an odd limit drops the half character", {'A', 0, 'b', 0, 'c', 0, 0, 0}, true, 5, 5, u"Ab"},
      {"a limit of one byte holds nothing", {'A', 0, 0, 0}, true, 1, 1, u""},
      {"empty UTF-16", {0, 0}, true, 0, 0, u""},
      {"8-bit up to its terminator", {'h', 'i', 0, 'x'}, false, 0, 2, u"hi"},
      {"8-bit cut by the limit", {'h', 'i', 'y', 0}, false, 2, 2, u"hi"},
      {"8-bit in its code page", {0xE9, 0x80, 0}, false, 0, 2, u"\u00e9\u20ac"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(filetext::TerminatedLength(c.bytes.data(), c.utf16, c.limit), c.length);
    EXPECT_EQ(filetext::DecodeAt(1252, c.bytes.data(), c.utf16, c.limit).str(), c.text);
    if (c.utf16) {
      EXPECT_EQ(filetext::Utf16At(c.bytes.data(), c.limit), c.text);
    }
    // The bounded form reads the same within the bytes.
    const size_t size = c.limit ? static_cast<size_t>(c.limit) : c.bytes.size();
    EXPECT_EQ(filetext::Decode(1252, ByteView(c.bytes.data(), size), c.utf16).str(), c.text);
  }
}

TEST(FileText, NullTextIsEmpty) {
  EXPECT_TRUE(filetext::DecodeAt(1252, nullptr, true).IsEmpty());
  EXPECT_TRUE(filetext::DecodeAt(1252, nullptr, false, 8).IsEmpty());
  EXPECT_TRUE(filetext::Utf16At(nullptr).empty());
}

}  // namespace

namespace {

// Which code page an item's 8-bit text is read in: its own PidTagMessageCodepage, its
// PidTagInternetCodepage, the store's, then the ANSI code page; a page that reads no text
// (UTF-16, unknown, us-ascii) says nothing.
TEST(FileText, TextCodePageTakesTheFirstThatReadsText) {
  const struct {
    const char* what;
    UINT message, internet, store, want;
  } kCases[] = {
      {"the message's first", 932, 1251, 1253, 932},
      {"then the internet one", 0, 1251, 1253, 1251},
      {"then the store's", 0, 0, 1253, 1253},
      {"else the ANSI code page", 0, 0, 0, 1255},
      {"us-ascii says nothing", 0, 20127, 0, 1255},
      {"UTF-16 says nothing", 1200, 0, 936, 936},
      {"an unknown page says nothing", 4242, 0, 0, 1255},
      {"UTF-8 reads text", 0, 65001, 0, 65001},
  };
  plat::SetAnsiCodePage(1255);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(filetext::TextCodePage(c.message, c.internet, c.store), c.want);
  }
  plat::SetAnsiCodePage(1252);
}

TEST(FileText, EightBitTextInTheCodePageGiven) {
  const std::vector<BYTE> bytes = {0x82, 0xA0, 0xC8, 0};
  EXPECT_EQ(filetext::DecodeAt(932, bytes.data(), false).str(), u"\u3042\uFF88");
  EXPECT_EQ(filetext::DecodeAt(1251, bytes.data(), false).str(), u"\u201A\u00A0\u0418");
  EXPECT_EQ(filetext::Decode(1253, ByteView(bytes.data(), 3), false).str(), u"\u201A\u00A0\u0398");
}

}  // namespace
