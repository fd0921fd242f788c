// Header text of the message writer: phrases, encoded words, address lists, folding,
// RFC 2231 parameters, content ids and media types; quoted-printable and lone line breaks.
#include <gtest/gtest.h>

#include <string>

#include "export/header_text.h"
#include "export/mime/mime_code.h"

namespace {

// Runs the whole input through the quoted-printable coder in one pass: the buffer is sized from
// GetOutputLength, then cut to the count GetOutput returns, so an estimate larger than the real
// output leaves no trailing NUL bytes in the result.
std::string QuotedPrintable(const std::string& in) {
  CMimeCodeQP qp;
  qp.SetInput(in.data(), static_cast<int64_t>(in.size()), true);
  std::string out(static_cast<size_t>(qp.GetOutputLength()), '\0');
  out.resize(static_cast<size_t>(qp.GetOutput(out.data(), static_cast<int64_t>(out.size()))));
  return out;
}

}  // namespace

// Each case is checked twice, once as a lone phrase and once appended after an earlier mailbox, so
// AppendPhrase must produce the same text as Phrase. Plain words pass as they are. A comma, a
// quote or text shaped like an encoded word forces a quoted string, with inner quotes
// backslash-escaped. The utf8 flag picks the charset only for text the ANSI code page can hold. CR
// and LF each become a space.
TEST(HeaderText, Phrases) {
  struct Case {
    const char16_t* name;
    bool utf8;
    const char* expect;
  } cases[] = {
      {u"Ann Smith", false, "Ann Smith"},
      {u"Smith, Ann", false, "\"Smith, Ann\""},
      {u"Ann \"A\" Smith", false, "\"Ann \\\"A\\\" Smith\""},
      {u"=?x?B?y?=", false, "\"=?x?B?y?=\""},
      {u"Ren\u00E9", false, "=?windows-1252?B?UmVu6Q==?="},
      {u"Ren\u00E9", true, "=?utf-8?B?UmVuw6k=?="},
      {u"\u65E5\u672C", false, "=?utf-8?B?5pel5pys?="},  // not in the ANSI code page
      {u"a\r\nb", false, "\"a  b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(hdr::Phrase(CString(c.name), c.utf8), c.expect);
    // Appended in an address list, after the mailboxes before it.
    std::string list = "a@example.com, ";
    hdr::AppendPhrase(CString(c.name), c.utf8, &list);
    EXPECT_EQ(list, std::string("a@example.com, ") + c.expect);
  }
}

// Sixty pairs of a three-byte UTF-8 character and one ASCII letter make 240 bytes. Their Base64
// alone is 320 characters, far more than one 75-character word can hold, so the output must split
// into several space-separated words.
TEST(HeaderText, EncodedWordsStayWithin75AndKeepCharactersWhole) {
  std::u16string text;
  for (int i = 0; i < 60; ++i) text += u"\u65E5a";
  const std::string words = hdr::EncodedWords(CString(text), true);
  size_t count = 0;
  for (size_t at = 0; at < words.size();) {
    size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(at, end - at);
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_EQ(word.rfind("=?utf-8?B?", 0), 0u);
    // Each word decodes on its own to whole UTF-8 characters.
    std::string bytes;
    // Drops the 10-character "=?utf-8?B?" prefix and the 2-character "?=" suffix, which leaves
    // only the Base64 text of this one word.
    const std::string b64 = word.substr(10, word.size() - 12);
    CMimeCodeBase64 dec;
    dec.SetInput(b64.data(), static_cast<int64_t>(b64.size()), false);
    bytes.resize(static_cast<size_t>(dec.GetOutputLength()));
    bytes.resize(static_cast<size_t>(dec.GetOutput(bytes.data(), static_cast<int64_t>(bytes.size()))));
    ASSERT_FALSE(bytes.empty());
    // A UTF-8 continuation byte has the form 10xxxxxx, so a first decoded byte whose top two bits
    // are 10 would mean the split fell inside a character.
    EXPECT_NE(static_cast<unsigned char>(bytes[0]) & 0xC0, 0x80u) << "word starts inside a character";
    ++count;
    at = end + 1;
  }
  EXPECT_GT(count, 1u);
  EXPECT_EQ(hdr::EncodedWords(CString(), true), "");
}

// Mailboxes are joined by a comma and a space, and an entry without a name is written as its bare
// address. A non-internet address with a name takes the unknown mailbox. An entry with neither
// name nor address yields nothing. Given a list name, the result takes group form: name, colon,
// mailboxes, semicolon.
TEST(HeaderText, AddressListsAndAddrSpecs) {
  using hdr::Mailbox;
  EXPECT_EQ(hdr::AddressList({{CString("Ann"), "ann@x.test"}, {CString(), "bob@x.test"}}, false),
            "Ann <ann@x.test>, bob@x.test");
  // A name without an internet address keeps its name with the unknown-address mailbox.
  EXPECT_EQ(hdr::AddressList({{CString("Ann"), "/O=ORG/CN=ANN"}}, false), "Ann <unknown@unknown.invalid>");
  EXPECT_EQ(hdr::AddressList({{CString(), ""}}, false), "");
  const CString list("Team");
  EXPECT_EQ(hdr::AddressList({{CString("Ann"), "ann@x.test"}, {CString("Nobody"), ""}}, false, &list),
            "Team: Ann <ann@x.test>, Nobody <unknown@unknown.invalid>;");
  struct Spec {
    const char* in;
    const char* out;
  } specs[] = {
      {"ann@x.test", "ann@x.test"},
      {" <ann@x.test> ", "ann@x.test"},
      {"a@b@c", ""},
      {"/O=ORG/CN=X", ""},
      {".a@x", ""},
      {"a b@x", ""},
      {"a@", ""},
      {"", ""},
      {"\t'ann@x.test' ", "ann@x.test"},
      {"<ann@x.test", ""},
      {"a..b@x", ""},
      {"a.@x", ""},
      {"<>", ""},
      {"<@>", ""},
      {"@x", ""},
      {"a@x;", ""},
      {"\xC3\xA9@x", ""},
  };
  // Blanks, angle brackets and single quotes around the address are stripped. The result is empty
  // for a second at sign, a dot at either end of the local part or two dots together, a space, an
  // unclosed bracket, a trailing semicolon, an empty side or a byte beyond ASCII.
  for (const Spec& s : specs) EXPECT_EQ(hdr::AddrSpec(CString(s.in)), s.out) << s.in;
  // Every printable ASCII character inside a local part: only the specials shut it out.
  for (char c = '!'; c <= '~'; ++c) {
    const std::string in = std::string("a") + c + "b@x.test";
    const bool special = std::string_view("<>()[],;:\"\\@.").find(c) != std::string_view::npos;
    const bool kept = !special || c == '.';
    EXPECT_EQ(hdr::AddrSpec(CString(in)), kept ? in : std::string()) << in;
  }
  // The text compare made in a kept buffer: after a longer text and a shorter one.
  EXPECT_TRUE(hdr::SameText(CString("a much longer name than the next one"), "a much longer name than the next one"));
  // The compare is case-sensitive and exact in length: a trailing space or an extra letter on
  // either side makes the texts differ.
  EXPECT_FALSE(hdr::SameText(CString("Ann"), "ann"));
  EXPECT_TRUE(hdr::SameText(CString("Ann"), "Ann"));
  EXPECT_TRUE(hdr::SameText(CString("\xC3\xA9"), "\xC3\xA9"));
  EXPECT_FALSE(hdr::SameText(CString("Ann"), "Ann "));
  EXPECT_FALSE(hdr::SameText(CString("Anna"), "Ann"));
  EXPECT_TRUE(hdr::SameText(CString(), ""));
  // A letter beyond ASCII after an equal ASCII lead.
  EXPECT_TRUE(hdr::SameText(CString(u"Zo\u00EB"), "Zo\xC3\xAB"));
  EXPECT_FALSE(hdr::SameText(CString(u"Zo\u00EB"), "Zoe"));
  EXPECT_FALSE(hdr::SameText(CString(u"Zo\u00EB"), "Zo"));
  // The CString side has one more letter after the shared non-ASCII lead, so matching the
  // converted prefix is not enough; the whole byte length must agree.
  EXPECT_FALSE(hdr::SameText(CString(u"Zo\u00EBl"), "Zo\xC3\xAB"));
}

TEST(HeaderText, FoldingKeepsLinesShortAtBlanks) {
  std::string value;
  // The addresses are 14 or 15 bytes each, plus 29 separators of two bytes: 140 + 300 + 58 = 498
  // bytes, which needs several folds.
  for (int i = 0; i < 30; ++i) value += (i ? ", " : "") + std::string("person") + std::to_string(i) + "@x.test";
  const std::string folded = hdr::Fold("To", value);
  std::string unfolded;
  // Starts at 4 because "To: " comes before the value on the first line but is not part of the
  // returned string.
  size_t line = 4;  // "To: "
  for (size_t i = 0; i < folded.size(); ++i) {
    // Every CRLF must be followed by a space, and removing only the CRLF must give the value back.
    // Folds may therefore fall only before blanks that were already there. The space counts toward
    // the next line, and ++i skips the LF.
    if (folded.compare(i, 2, "\r\n") == 0) {
      EXPECT_LE(line, 78u);
      EXPECT_EQ(folded[i + 2], ' ');
      line = 0;
      ++i;
      continue;
    }
    unfolded += folded[i];
    ++line;
  }
  EXPECT_LE(line, 78u);
  EXPECT_EQ(unfolded, value);
  // A value short enough for one line comes back unchanged, without the header name.
  EXPECT_EQ(hdr::Fold("Subject", "short"), "short");
}

TEST(HeaderText, ParametersIdsAndTypes) {
  // Each parameter starts with ";\r\n\t" so it begins on a folded line of its own. ASCII values
  // are quoted with backslash escapes. Non-ASCII values take the extended form with charset utf-8,
  // an empty language and percent escapes, numbered from *0*.
  EXPECT_EQ(hdr::Parameter("name", CString("a.txt")), ";\r\n\tname=\"a.txt\"");
  EXPECT_EQ(hdr::Parameter("name", CString("a\"b.txt")), ";\r\n\tname=\"a\\\"b.txt\"");
  EXPECT_EQ(hdr::Parameter("filename", CString(u"r\u00E9.txt")), ";\r\n\tfilename*0*=utf-8''r%C3%A9.txt");
  // Long names continue in pieces that never split a character's escapes.
  const std::string pieces = hdr::Parameter("name", CString(std::u16string(40, u'\u00E9')));
  EXPECT_NE(pieces.find("name*1*="), std::string::npos);
  EXPECT_EQ(pieces.find("%C3;"), std::string::npos);
  // Angle brackets are added only when missing, and a blank id gives an empty string.
  EXPECT_EQ(hdr::ContentId(CString("img@x")), "<img@x>");
  EXPECT_EQ(hdr::ContentId(CString("<img@x>")), "<img@x>");
  EXPECT_EQ(hdr::ContentId(CString(" ")), "");
  // Types are lowercased; message/rfc822 and text that is not type/subtype both give an empty
  // string.
  EXPECT_EQ(hdr::MediaType(CString("Image/PNG")), "image/png");
  EXPECT_EQ(hdr::MediaType(CString("message/rfc822")), "");
  EXPECT_EQ(hdr::MediaType(CString("not a type")), "");
}

TEST(HeaderText, QuotedPrintableEncodesLoneLineBreaks) {
  // A CRLF pair passes through as a line break, while a lone LF or CR is escaped. In "\n\r\n" the
  // first LF is alone and the CRLF after it stays a break.
  EXPECT_EQ(QuotedPrintable("a\r\nb"), "a\r\nb");
  EXPECT_EQ(QuotedPrintable("a\nb\rc"), "a=0Ab=0Dc");
  EXPECT_EQ(QuotedPrintable("a\n\r\nb"), "a=0A\r\nb");
}
