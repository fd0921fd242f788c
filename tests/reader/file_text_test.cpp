// The one decoder of file text: terminators of either width, the byte limit (odd limits
// and texts that reach it without a terminator), and the 8-bit code page.
#include "reader/file_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      {"8-bit in the ANSI code page", {0xE9, 0x80, 0}, false, 0, 2, u"\u00e9\u20ac"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(filetext::TerminatedLength(c.bytes.data(), c.utf16, c.limit), c.length);
    EXPECT_EQ(filetext::DecodeAt(c.bytes.data(), c.utf16, c.limit).str(), c.text);
    if (c.utf16) {
      EXPECT_EQ(filetext::Utf16At(c.bytes.data(), c.limit), c.text);
    }
    // The bounded form reads the same within the bytes.
    const size_t size = c.limit ? static_cast<size_t>(c.limit) : c.bytes.size();
    EXPECT_EQ(filetext::Decode(ByteView(c.bytes.data(), size), c.utf16).str(), c.text);
  }
}

TEST(FileText, NullTextIsEmpty) {
  EXPECT_TRUE(filetext::DecodeAt(nullptr, true).IsEmpty());
  EXPECT_TRUE(filetext::DecodeAt(nullptr, false, 8).IsEmpty());
  EXPECT_TRUE(filetext::Utf16At(nullptr).empty());
}

}  // namespace
