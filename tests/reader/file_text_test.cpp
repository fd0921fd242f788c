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

// Bounded texts are searched several units at a time: the first terminator found wherever
// it lies, never a zero byte pair that straddles two units, and the whole length when none.
TEST(FileText, BoundedSearchFindsTheFirstTerminator) {
  for (size_t size = 0; size <= 43; ++size) {
    for (size_t at = 0; at <= size; at += 2) {
      // Units with a zero byte (U+0041 'A' has a zero high byte, U+4100 a zero low one) make
      // zero pairs across units; the terminator, when it fits, is at byte at.
      std::vector<BYTE> bytes(size);
      for (size_t i = 0; i < size; ++i) bytes[i] = (i / 2) % 2 ? (i % 2 ? 0x41 : 0) : (i % 2 ? 0 : 0x41);
      const bool fits = at + 1 < size;
      if (fits) bytes[at] = bytes[at + 1] = 0;
      SCOPED_TRACE(std::to_string(size) + " bytes, terminator at " + std::to_string(at));
      EXPECT_EQ(filetext::TerminatedLength(ByteView(bytes.data(), size), true), fits ? at : size);
      std::vector<BYTE> narrow(size, 'n');
      if (at < size) narrow[at] = 0;
      EXPECT_EQ(filetext::TerminatedLength(ByteView(narrow.data(), size), false), at < size ? at : size);
    }
  }
}

TEST(FileText, NullTextIsEmpty) {
  EXPECT_TRUE(filetext::DecodeAt(1252, nullptr, true).IsEmpty());
  EXPECT_TRUE(filetext::DecodeAt(1252, nullptr, false, 8).IsEmpty());
  EXPECT_TRUE(filetext::Utf16At(nullptr).empty());
}

}  // namespace

namespace {

// Which code page an item's 8-bit text is read in: its own PidTagMessageCodepage, the
// Windows code page behind its PidTagInternetCodepage, its locale's, the file's, then the
// ANSI code page; a page that reads no text (UTF-16, unknown, us-ascii) says nothing, and
// a 7-bit or stateful one names the Windows page behind it.
TEST(FileText, TextCodePageTakesTheFirstThatReadsText) {
  const struct {
    const char* what;
    UINT message, internet, locale, file, want;
  } kCases[] = {
      {"the message's first", 932, 1251, 0x419, 1253, 932},
      {"then the internet one", 0, 1251, 0x411, 1253, 1251},
      {"then the locale's", 0, 0, 0x411, 1253, 932},
      {"then the file's", 0, 0, 0, 1253, 1253},
      {"else the ANSI code page", 0, 0, 0, 0, 1255},
      {"us-ascii says nothing", 0, 20127, 0, 0, 1255},
      {"UTF-16 says nothing", 1200, 0, 0, 936, 936},
      {"an unknown page says nothing", 4242, 0, 0, 0, 1255},
      {"an unknown locale says nothing", 0, 0, 0x0400, 0, 1255},
      {"UTF-8 reads text", 0, 65001, 0, 0, 65001},
      {"ISO-2022-JP: the Windows page behind it", 0, 50220, 0x411, 0, 932},
      {"HZ: the Windows page behind it", 0, 52936, 0, 0, 936},
      {"EUC-KR: the Windows page behind it", 0, 51949, 0, 0, 949},
      {"KOI8-R: the Windows page behind it", 0, 20866, 0, 0, 1251},
      {"ISO-8859-1: the Windows page behind it", 0, 28591, 0x411, 0, 1252},
      {"Chinese locale", 0, 0, 0x804, 0, 936},
      {"Taiwanese locale", 0, 0, 0x404, 0, 950},
      {"Russian locale", 0, 0, 0x419, 0, 1251},
      {"Serbian in Cyrillic", 0, 0, 0xC1A, 0, 1251},
      {"English locale", 0, 0, 0x409, 0, 1252},
  };
  plat::SetAnsiCodePage(1255);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    filetext::StatedPages stated;
    stated.message = c.message;
    stated.internet = c.internet;
    stated.locale = c.locale;
    EXPECT_EQ(filetext::TextCodePage(stated, c.file), c.want);
  }
  plat::SetAnsiCodePage(1252);
}

// Where the texts do not decode in the code page stated, the next candidate that decodes
// them all is taken before any character is lost.
TEST(FileText, TextsThatDoNotDecodeTryTheNextCandidate) {
  // "イグザンプル・コム" in 932: not UTF-8, and its 0x81 has no meaning in 1252.
  const std::string sjis = "\x83\x43\x83\x4F\x83\x55\x83\x93\x83\x76\x83\x8B\x81\x45\x83\x52\x83\x80";
  const std::string ascii = "plain";
  const std::vector<ByteView> texts = {ByteView(reinterpret_cast<const uint8_t*>(ascii.data()), ascii.size()),
                                       ByteView(reinterpret_cast<const uint8_t*>(sjis.data()), sjis.size())};
  filetext::StatedPages utf8;
  utf8.internet = 65001;
  utf8.locale = 0x411;
  EXPECT_EQ(filetext::TextCodePage(utf8, 0, texts), 932u);
  filetext::StatedPages western;
  western.message = 1252;
  EXPECT_EQ(filetext::TextCodePage(western, 932, texts), 932u) << "the file's page";
  plat::SetAnsiCodePage(932);
  EXPECT_EQ(filetext::TextCodePage(western, 0, texts), 932u) << "the ANSI code page";
  plat::SetAnsiCodePage(1252);
  // None decodes them: the first candidate, as stated.
  EXPECT_EQ(filetext::TextCodePage(western, 0, texts), 1252u);
  // Texts of pure ASCII decode in every page.
  EXPECT_EQ(filetext::TextCodePage(western, 932, std::vector<ByteView>{texts[0]}), 1252u);
}

TEST(FileText, EightBitTextInTheCodePageGiven) {
  const std::vector<BYTE> bytes = {0x82, 0xA0, 0xC8, 0};
  EXPECT_EQ(filetext::DecodeAt(932, bytes.data(), false).str(), u"\u3042\uFF88");
  EXPECT_EQ(filetext::DecodeAt(1251, bytes.data(), false).str(), u"\u201A\u00A0\u0418");
  EXPECT_EQ(filetext::Decode(1253, ByteView(bytes.data(), 3), false).str(), u"\u201A\u00A0\u0398");
}

}  // namespace

// A room lent for the slices serves from piece to piece and from text to text: each piece
// is its own slice's text, whatever a longer text before it left there, and the pieces
// join up to the whole text in either width.
TEST(FileText, SlicesDecodedIntoALentRoomAreEachTheirOwn) {
  auto bytesOf = [](const std::u16string& text, bool utf16) {
    std::vector<BYTE> bytes;
    for (char16_t c : text) {
      bytes.push_back(static_cast<BYTE>(c & 0xFF));
      if (utf16) bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.insert(bytes.end(), utf16 ? 2 : 1, 0);
    return bytes;
  };
  const std::u16string kLong = u"a first text, longer than the second one\r\nwith two lines\r\n";
  const std::u16string kShort = u"short\r\nend";
  CString room(u"stale text left by an earlier piece, longer than every slice");
  for (bool utf16 : {true, false}) {
    SCOPED_TRACE(utf16 ? "UTF-16" : "8-bit");
    for (const std::u16string& text : {kLong, kShort}) {
      const std::vector<BYTE> bytes = bytesOf(text, utf16);
      std::u16string joined, joinedOwn;
      std::vector<std::u16string> pieces, piecesOwn;
      filetext::DecodeInSlices(
          1252, ByteView(bytes.data(), bytes.size()), utf16, 8,
          [&](const CString& piece, bool) {
            joined += piece.str();
            pieces.push_back(piece.str());
          },
          &room);
      filetext::DecodeInSlices(1252, ByteView(bytes.data(), bytes.size()), utf16, 8, [&](const CString& piece, bool) {
        joinedOwn += piece.str();
        piecesOwn.push_back(piece.str());
      });
      EXPECT_EQ(joined, text);
      EXPECT_EQ(pieces, piecesOwn);
      EXPECT_GT(pieces.size(), 1u);
    }
  }
}
