// Body text saving of both readers: which body is written, the byte-order mark, and files
// that cannot be created.
#include <gtest/gtest.h>

#include <string>

#include "items/item_records.h"
#include "writer_fixture.h"
#include "reader/pst_class.h"

namespace {

// UTF-16 little-endian byte-order mark, which the Unicode reader is expected to put before a plain
// body and which the ANSI reader does not write.
const std::string kBom = "\xFF\xFE";
// Built with an explicit length of 4 so that the zero high bytes stay in the string; built from
// the literal alone, it would end at the first NUL and hold only "H".
const std::string kPlainUtf16("H\0i\0", 4);
// Holds one byte above 0x7F, so the text is not valid UTF-8; the tests expect these bytes back
// unchanged.
const std::string kHtml = "<p>caf\xE9</p>";

}  // namespace

// Each case sets up an item with or without a plain body and an HTML body. The plain body is
// written when there is one, and the HTML body only when there is no plain body.
TEST(BodyText, PlainBodyElseHtmlBody) {
  struct Case {
    const char* name;
    bool ansi, plain, html;
    std::string expected;
  } cases[] = {
      {"unicode, both bodies", false, true, true, kBom + kPlainUtf16},
      {"unicode, plain only", false, true, false, kBom + kPlainUtf16},
      // The HTML bytes are in their own code page: no UTF-16 byte-order mark before them.
      {"unicode, HTML only", false, false, true, kHtml},
      {"unicode, no body", false, false, false, kBom},
      {"ansi, both bodies", true, true, true, "Hi"},
      {"ansi, HTML only", true, false, true, kHtml},
      {"ansi, no body", true, false, false, ""},
  };
  wtest::TempDir dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PstClass unicodeReader;
    Pst32Class ansiReader;
    // Both readers are built every round, and r refers to the one the case names through the base
    // type, so one call covers either reader.
    PstClass& r = k.ansi ? static_cast<PstClass&>(ansiReader) : unicodeReader;
    ItemRecord item;
    item.pMessage = new MessageRecord();
    if (k.plain) {
      const std::string plain = k.ansi ? std::string("Hi") : kPlainUtf16;
      item.pMessage->pbBody = wtest::Bytes(plain.data(), plain.size());
      // The size is set together with the bytes because the writer goes by the stored count, as
      // the next test shows.
      item.pMessage->cbBody = plain.size();
    }
    if (k.html) {
      item.pMessage->pbHtml = wtest::Bytes(kHtml.data(), kHtml.size());
      item.pMessage->cbHtml = kHtml.size();
    }
    // A return of 1 means the file was written.
    EXPECT_EQ(r.SaveBodyAsText(&item, CString(dir / "body.txt")), 1);
    EXPECT_EQ(wtest::ReadFile(dir / "body.txt"), k.expected);
  }
}

// This body holds "a", a NUL and "b" as UTF-16. All six bytes are expected after the mark, so a
// NUL inside the text does not end it.
TEST(BodyText, BodyIsWrittenWithItsStoredSizeNotUpToANul) {
  // A plain body may hold NUL characters; the stored size counts.
  wtest::TempDir dir;
  PstClass r;
  ItemRecord item;
  item.pMessage = new MessageRecord();
  const std::string body("a\0\0\0b\0", 6);
  item.pMessage->pbBody = wtest::Bytes(body.data(), body.size());
  item.pMessage->cbBody = body.size();
  EXPECT_EQ(r.SaveBodyAsText(&item, CString(dir / "body.txt")), 1);
  EXPECT_EQ(wtest::ReadFile(dir / "body.txt"), kBom + body);
}

// Trailing NUL characters are dropped by whole characters. For example, "H\0i\0\0\0\0\0" (8 bytes)
// loses two 2-byte terminators and is written as its first 4 bytes.
TEST(BodyText, TheStoredTerminatorIsNotWritten) {
  struct Case {
    const char* name;
    bool ansi, html;
    std::string stored, expected;
  } cases[] = {
      {"unicode, one terminator", false, false, std::string("H\0i\0\0\0", 6), kBom + kPlainUtf16},
      {"unicode, two terminators", false, false, std::string("H\0i\0\0\0\0\0", 8), kBom + kPlainUtf16},
      // A zero byte that is half of a character stays.
      {"unicode, zero high byte kept", false, false, std::string("H\0\x01\0", 4), kBom + std::string("H\0\x01\0", 4)},
      {"ansi, terminator", true, false, std::string("Hi\0", 3), "Hi"},
      {"html, terminator", false, true, kHtml + std::string(1, '\0'), kHtml},
      {"unicode, only a terminator", false, false, std::string("\0\0", 2), kBom},
  };
  wtest::TempDir dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PstClass unicodeReader;
    Pst32Class ansiReader;
    PstClass& r = k.ansi ? static_cast<PstClass&>(ansiReader) : unicodeReader;
    ItemRecord item;
    item.pMessage = new MessageRecord();
    // The case's bytes go into either the HTML field or the plain body field, and the size is set
    // on the matching count on the next line.
    OwnedArray<BYTE>& field = k.html ? item.pMessage->pbHtml : item.pMessage->pbBody;
    field = wtest::Bytes(k.stored.data(), k.stored.size());
    (k.html ? item.pMessage->cbHtml : item.pMessage->cbBody) = k.stored.size();
    EXPECT_EQ(r.SaveBodyAsText(&item, CString(dir / "body.txt")), 1);
    EXPECT_EQ(wtest::ReadFile(dir / "body.txt"), k.expected);
  }
}

// An item with no message record (Unicode reader) and a null item (ANSI reader) both count as
// written. Each gives just what that reader puts before an empty body: the mark, or nothing.
TEST(BodyText, ItemWithoutMessageGivesAnEmptyText) {
  wtest::TempDir dir;
  PstClass r;
  Pst32Class r32;
  ItemRecord item;
  EXPECT_EQ(r.SaveBodyAsText(&item, CString(dir / "u.txt")), 1);
  EXPECT_EQ(wtest::ReadFile(dir / "u.txt"), kBom);
  EXPECT_EQ(r32.SaveBodyAsText(nullptr, CString(dir / "a.txt")), 1);
  EXPECT_EQ(wtest::ReadFile(dir / "a.txt"), "");
}

// A path whose folder does not exist, or a path that is itself a folder, makes the save return 0.
TEST(BodyText, FileThatCannotBeCreatedGivesZero) {
  wtest::TempDir dir;
  PstClass r;
  Pst32Class r32;
  ItemRecord item;
  EXPECT_EQ(r.SaveBodyAsText(&item, CString(dir / "missing/body.txt")), 0);
  EXPECT_EQ(r32.SaveBodyAsText(&item, CString(dir.path())), 0);  // a folder
  // The save does not create the missing folder.
  EXPECT_FALSE(wtest::Exists(dir / "missing"));
}
