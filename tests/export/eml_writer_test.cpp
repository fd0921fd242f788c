// The EML writer and the writer without envelope on items made in memory: envelope
// fields in their two forms, header lines that file text cannot break, the body parts
// and the RTF part, the plain-text part option, output paths.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "export/message_writer.h"
#include "items/item_records.h"
#include "platform/utf.h"
#include "writer_support.h"
#include "reader/pst_class.h"

using namespace writertest;

namespace {

using Item = OwnedItem;  // no reader: the item is deleted

// A reader of either width, as the main window sets it up.
std::unique_ptr<PstClass> Reader(bool unicode) {
  std::unique_ptr<PstClass> r = MakePstReader(!unicode);
  r->SetPstType(unicode ? PST_TYPE_UNICODE : PST_TYPE_ANSI);
  return r;
}

// Text in the item's width: UTF-16LE for Unicode readers, 8-bit (1252) for ANSI ones.
BYTE* In(const PstClass& r, const std::u16string& wide, const std::string& cp1252) {
  return r.PstType() == PST_TYPE_UNICODE ? Wide(wide) : Narrow(cp1252);
}

Item Message() {
  Item item(new ItemRecord);
  item->pMessage = new MessageRecord;
  item->nKind = ITEM_KIND_NOTE;
  return item;
}

// A compressed-RTF stream in its uncompressed form (MS-OXRTFCP "MELA").
std::string RtfStream(const std::string& rtf) {
  std::string s(16, '\0');
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  put(0, static_cast<uint32_t>(rtf.size() + 12));
  put(4, static_cast<uint32_t>(rtf.size()));
  put(8, 0x414C454D);
  return s + rtf;
}

std::string Write(PstClass& r, ItemRecord* item, const std::string& path) {
  return r.SaveMessageAsEml(item, CString(path), 0, 0, CString()).ToUtf8();
}

const FILETIME kMarch5 = plat::UnixToFileTime(1709644029);  // 2024-03-05 13:07:09 UTC

}  // namespace

TEST(EmlEnvelope, FieldsInAsciiAnsiAndUtf8Forms) {
  struct Case {
    const char* what;
    bool unicode;
    int nonEnglish;
    const char* wordStart;  // the charset the encoded words name
  } cases[] = {
      {"unicode, ANSI form", true, 0, "=?windows-1252?B?"},
      {"unicode, UTF-8 form", true, 1, "=?utf-8?B?"},
      {"ansi, ANSI form", false, 0, "=?windows-1252?B?"},
      {"ansi, UTF-8 form", false, 1, "=?utf-8?B?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PstClass> r = Reader(c.unicode);
    WriterOptions opt(*r, 0, c.nonEnglish);
    Item item = Message();
    MessageRecord& m = *item->pMessage;
    m.pszSentRepresentingName = In(*r, u"Ren\u00E9 Roe", "Ren\xE9 Roe");
    m.pszSentRepresentingEmailAddress = In(*r, u"rene@x.test", "rene@x.test");
    m.pszDisplayTo = In(*r, u"J\u00F6rg; Ann", "J\xF6rg; Ann");
    m.pszDisplayCc = In(*r, u"cc@x.test", "cc@x.test");
    m.pszDisplayBcc = In(*r, u"bcc@x.test", "bcc@x.test");
    m.pSubject = new SubjectRecord;
    m.pSubject->pszText = In(*r, u"Caf\u00E9 \u20AC", "Caf\xE9 \x80");
    m.pftMessageDeliveryTime = new FILETIME(kMarch5);
    TempDir dir;
    Write(*r, item.get(), dir / "m.eml");
    mimeparse::Entity e = ParseFile(dir / "m.eml");
    std::vector<std::string> names;
    for (const auto& f : e.fields) names.push_back(f.first);
    // Without body or attachment the message is one empty text part.
    EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "CC", "BCC", "Subject", "Date", "MIME-Version",
                                               "Content-Type", "Content-Transfer-Encoding"}));
    EXPECT_EQ(*e.Field("MIME-Version"), "1.0");
    EXPECT_EQ(e.Count("Message-ID"), 0u);
    // Only the name is encoded; the address stays plain. Names without an address (a
    // display list) get the mailbox that says the address is unknown.
    EXPECT_EQ(e.Field("From")->rfind(c.wordStart, 0), 0u) << *e.Field("From");
    EXPECT_EQ(DecodeWord(*e.Field("From")), "Ren\xC3\xA9 Roe <rene@x.test>");
    EXPECT_EQ(DecodeWord(*e.Field("To")), "J\xC3\xB6rg <unknown@unknown.invalid>, Ann <unknown@unknown.invalid>");
    EXPECT_EQ(DecodeWord(*e.Field("Subject")), "Caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(e.Field("Subject")->rfind(c.wordStart, 0), 0u);
    EXPECT_EQ(*e.Field("CC"), "cc@x.test");
    EXPECT_EQ(*e.Field("BCC"), "bcc@x.test");
    EXPECT_EQ(*e.Field("Content-Type"), "text/plain; charset=\"UTF-8\"");
    EXPECT_TRUE(e.parts.empty());
  }
}

TEST(EmlEnvelope, RecipientTableWithSmtpAddresses) {
  std::unique_ptr<PstClass> r = Reader(true);
  WriterOptions opt(*r, 0, 1);
  Item item = Message();
  MessageRecord& m = *item->pMessage;
  m.pszSentRepresentingName = Wide(u"Administrator");
  m.pszSentRepresentingAddressType = Wide(u"EX");
  m.pszSentRepresentingEmailAddress = Wide(u"/O=ORG/OU=SITE/CN=RECIPIENTS/CN=ADMIN");
  m.pszSentRepresentingSmtpAddress = Wide(u"admin@x.test");
  m.pszDisplayTo = Wide(u"Ann; Bob");
  auto add = [&](int type, const char16_t* name, const char16_t* addrType, const char16_t* address,
                 const char16_t* smtp) {
    RecipientRecord rec;
    rec.nType = type;
    rec.strName = name;
    rec.strAddressType = addrType;
    rec.strAddress = address;
    rec.strSmtpAddress = smtp;
    item->recipients.push_back(rec);
  };
  add(1, u"Ann \"the\" Smith", u"SMTP", u"ann@x.test", u"");
  add(1, u"Bob", u"EX", u"/O=ORG/CN=BOB", u"bob@x.test");
  add(2, u"J\u00F6rg", u"SMTP", u"joerg@x.test", u"");
  add(3, u"Unresolved", u"EX", u"/O=ORG/CN=X", u"");
  // A name longer than one encoded word may be.
  add(2,
      u"\u65E5\u672C\u8A9E\u65E5\u672C\u8A9E\u65E5\u672C\u8A9E\u65E5\u672C\u8A9E\u65E5\u672C\u8A9E\u65E5\u672C"
      u"\u8A9E\u65E5\u672C\u8A9E",
      u"SMTP", u"long@x.test", u"");
  TempDir dir;
  Write(*r, item.get(), dir / "m.eml");
  const std::string text = ReadFile(dir / "m.eml");
  mimeparse::Entity e = ParseFile(dir / "m.eml");
  EXPECT_EQ(*e.Field("From"), "Administrator <admin@x.test>");
  EXPECT_EQ(DecodeWord(*e.Field("To")), "\"Ann \\\"the\\\" Smith\" <ann@x.test>, Bob <bob@x.test>");
  const std::string cc = DecodeWord(*e.Field("CC"));
  EXPECT_EQ(cc.find("J\xC3\xB6rg <joerg@x.test>, "), 0u) << cc;
  EXPECT_NE(cc.find("<long@x.test>"), std::string::npos);
  EXPECT_EQ(DecodeWord(*e.Field("BCC")), "Unresolved <unknown@unknown.invalid>");
  // Encoded words of at most 75 characters, header lines within 78 where a blank allows.
  std::istringstream lines(text.substr(0, text.find("\r\n\r\n")));
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  for (size_t at = text.find("=?"); at != std::string::npos; at = text.find("=?", at + 2)) {
    const size_t end = text.find("?=", text.find('?', text.find('?', at + 2) + 1) + 1);
    EXPECT_LE(end + 2 - at, 75u);
    at = end;
  }
}

TEST(EmlEnvelope, SenderForms) {
  struct Case {
    const char* what;
    const char16_t* name;
    const char16_t* address;
    const char* expect;  // null: no From field
  } cases[] = {
      {"name and address", u"Ann", u"ann@x.test", "Ann <ann@x.test>"},
      {"address without name", nullptr, u"ann@x.test", "ann@x.test"},
      // A name without an address keeps its name with a mailbox that says the address is
      // unknown; From is never a group.
      {"name alone", u"Ann", nullptr, "Ann <unknown@unknown.invalid>"},
      {"empty address", u"Ann", u"", "Ann <unknown@unknown.invalid>"},
      {"address starting with a full stop", u"Ann", u".hidden", "Ann <unknown@unknown.invalid>"},
      {"X.500 path", u"Ann", u"/O=ORG/CN=ANN", "Ann <unknown@unknown.invalid>"},
      {"neither", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PstClass> r = Reader(true);
    Item item = Message();
    if (c.name) item->pMessage->pszSentRepresentingName = Wide(c.name);
    if (c.address) item->pMessage->pszSentRepresentingEmailAddress = Wide(c.address);
    TempDir dir;
    Write(*r, item.get(), dir / "m.eml");
    // Read the raw line: the parser trims the value's leading blank.
    const std::string text = ReadFile(dir / "m.eml");
    if (!c.expect) {
      EXPECT_EQ(text.find("From:"), std::string::npos);
      continue;
    }
    EXPECT_EQ(text.substr(0, text.find("\r\n")), std::string("From: ") + c.expect);
  }
}

// The From and To fields of a message whose sender and one recipient, both named Ann, have
// this address type, address and SMTP address (none when null).
std::pair<std::string, std::string> FromAndTo(const char16_t* type, const char16_t* address, const char16_t* smtp) {
  std::unique_ptr<PstClass> r = Reader(true);
  Item item = Message();
  RecipientRecord rec;
  rec.nType = 1;
  rec.strName = u"Ann";
  rec.strAddressType = type;
  rec.strAddress = address;
  if (smtp) rec.strSmtpAddress = smtp;
  item->recipients.push_back(rec);
  item->pMessage->pszSentRepresentingName = Wide(u"Ann");
  item->pMessage->pszSentRepresentingAddressType = Wide(type);
  item->pMessage->pszSentRepresentingEmailAddress = Wide(address);
  if (smtp) item->pMessage->pszSentRepresentingSmtpAddress = Wide(smtp);
  TempDir dir;
  Write(*r, item.get(), dir / "m.eml");
  mimeparse::Entity e = ParseFile(dir / "m.eml");
  return {*e.Field("From"), *e.Field("To")};
}

// Some Exchange entries hold an internet address under the address type EX.
TEST(EmlEnvelope, ExchangeTypedInternetAddressIsTaken) {
  struct Case {
    const char* what;
    const char16_t* address;
    const char16_t* smtp;
    const char* expect;
  } cases[] = {
      {"internet address typed EX", u"ann@x.test", nullptr, "Ann <ann@x.test>"},
      {"X.500 name and SMTP address", u"/O=ORG/CN=ANN", u"ann@x.test", "Ann <ann@x.test>"},
      {"X.500 name alone", u"/O=ORG/OU=SITE/CN=RECIPIENTS/CN=ANN", nullptr, "Ann <unknown@unknown.invalid>"},
      {"X.500 name holding an at sign", u"/O=ORG/CN=ann@x.test", nullptr, "Ann <unknown@unknown.invalid>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FromAndTo(u"EX", c.address, c.smtp), std::make_pair(std::string(c.expect), std::string(c.expect)));
  }
}

// Which of an entry's two addresses goes out: its own when its type is SMTP and it holds an
// internet address, else its SMTP address, else its own when that is no X.500 name of an EX entry.
TEST(EmlEnvelope, EntryAddressOrSmtpAddress) {
  struct Case {
    const char* what;
    const char16_t* type;
    const char16_t* address;
    const char16_t* smtp;
    const char* expect;
  } cases[] = {
      {"SMTP type wins over the SMTP address", u"SMTP", u"ann@x.test", u"other@x.test", "Ann <ann@x.test>"},
      {"type compared ignoring case", u"smtp", u"ann@x.test", u"other@x.test", "Ann <ann@x.test>"},
      {"SMTP type in angle brackets", u"SMTP", u" <ann@x.test> ", nullptr, "Ann <ann@x.test>"},
      {"SMTP type without an internet address", u"SMTP", u"ann", u"other@x.test", "Ann <other@x.test>"},
      {"other type: the SMTP address first", u"FAX", u"ann@x.test", u"other@x.test", "Ann <other@x.test>"},
      {"other type without SMTP address", u"FAX", u"ann@x.test", nullptr, "Ann <ann@x.test>"},
      {"SMTP address in angle brackets", u"EX", u"/O=ORG/CN=ANN", u"<ann@x.test>", "Ann <ann@x.test>"},
      {"neither an internet address", u"SMTP", u"ann", u"ann at x", "Ann <unknown@unknown.invalid>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FromAndTo(c.type, c.address, c.smtp), std::make_pair(std::string(c.expect), std::string(c.expect)));
  }
}

// A one-off entry ID (MS-OXCDATA): flags, the one-off provider, version, flags (0x8000:
// UTF-16), then name, address type and address, each ended by a zero character.
std::string OneOff(const std::u16string& name, const std::u16string& type, const std::u16string& address) {
  std::string e(4, '\0');
  e += std::string("\x81\x2B\x1F\xA4\xBE\xA3\x10\x19\x9D\x6E\x00\xDD\x01\x0F\x54\x02", 16);
  e += std::string("\0\0\0\x80", 4);
  for (const std::u16string* t : {&name, &type, &address}) {
    for (char16_t c : *t) {
      e += static_cast<char>(c & 0xFF);
      e += static_cast<char>(c >> 8);
    }
    e += std::string(2, '\0');
  }
  return e;
}

// A FlatEntryList of the entries, each padded to four bytes.
std::string FlatEntryList(const std::vector<std::string>& entries) {
  std::string body;
  for (const std::string& e : entries) {
    const uint32_t n = static_cast<uint32_t>(e.size());
    body += std::string(
        {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)});
    body += e;
    body += std::string((4 - e.size() % 4) % 4, '\0');
  }
  const uint32_t count = static_cast<uint32_t>(entries.size()), size = static_cast<uint32_t>(body.size());
  std::string out;
  for (uint32_t v : {count, size})
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  return out + body;
}

// Mail programs thread recovered mail and find duplicates by these; replies go to Reply-To.
TEST(EmlEnvelope, ThreadingImportanceAndReplyToWhenStored) {
  for (bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "unicode" : "ansi");
    std::unique_ptr<PstClass> r = Reader(unicode);
    Item item = Message();
    MessageRecord& m = *item->pMessage;
    m.pszSentRepresentingName = In(*r, u"Ann", "Ann");
    m.pszSentRepresentingEmailAddress = In(*r, u"ann@x.test", "ann@x.test");
    m.pszInternetMessageId = In(*r, u"<abc.1@x.test>", "<abc.1@x.test>");
    m.pszInReplyToId = In(*r, u"<prev@x.test>", "<prev@x.test>");
    m.pszInternetReferences = In(*r, u"<first@x.test> <prev@x.test>", "<first@x.test> <prev@x.test>");
    m.fImportanceSet = 1;
    m.nImportance = 2;
    const std::string list =
        FlatEntryList({OneOff(u"Desk", u"SMTP", u"desk@x.test"), OneOff(u"Nobody", u"EX", u"/O=ORG/CN=NOBODY"),
                       OneOff(u"Bob", u"SMTP", u"bob@x.test")});
    m.pbReplyRecipientEntries = Bytes(list);
    m.cbReplyRecipientEntries = list.size();
    TempDir dir;
    Write(*r, item.get(), dir / "m.eml");
    mimeparse::Entity e = ParseFile(dir / "m.eml");
    EXPECT_EQ(*e.Field("Message-ID"), "<abc.1@x.test>");
    EXPECT_EQ(*e.Field("In-Reply-To"), "<prev@x.test>");
    EXPECT_EQ(*e.Field("References"), "<first@x.test> <prev@x.test>");
    EXPECT_EQ(*e.Field("Importance"), "high");
    EXPECT_EQ(*e.Field("Reply-To"), "Desk <desk@x.test>, Bob <bob@x.test>");
  }
}

TEST(EmlEnvelope, MessageIdsAsStoredOrLeftOut) {
  struct Case {
    const char* what;
    const char16_t* stored;
    const char* expect;  // null: no field
  } cases[] = {
      {"bracketed", u"<a@b>", "<a@b>"},
      {"bare id gets brackets", u" a.b@c.d ", "<a.b@c.d>"},
      {"no at sign", u"<nothing>", nullptr},
      {"blank inside", u"<a b@c>", nullptr},
      {"line break cannot add a header", u"<a@b>\r\nBcc: x@y", "<a@b>"},
      {"empty", u"", nullptr},
      // RFC 5322 msg-id: dot-atom-text "@" (dot-atom-text or a domain literal).
      {"two at signs", u"<000001cc306d$76f41d20$64dc5760$@razzaq@xp.local>", nullptr},
      {"atext specials", u"<0a$b!c#d%e&f'g*h+i-j/k=l?m^n_o`p{q|r}s~t@x.test>",
       "<0a$b!c#d%e&f'g*h+i-j/k=l?m^n_o`p{q|r}s~t@x.test>"},
      {"domain literal", u"<a.b@[10.0.0.1]>", "<a.b@[10.0.0.1]>"},
      {"leading dot", u"<.a@b>", nullptr},
      {"trailing dot on the right", u"<a@b.>", nullptr},
      {"two dots in a row", u"<a..b@c>", nullptr},
      {"empty left", u"<@b>", nullptr},
      {"empty right", u"<a@>", nullptr},
      {"quoted left", u"<\"a\"@b>", nullptr},
      {"comma", u"<a,b@c>", nullptr},
      {"beyond ASCII", u"<caf\u00E9@x.test>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PstClass> r = Reader(true);
    Item item = Message();
    item->pMessage->pszInternetMessageId = Wide(c.stored);
    TempDir dir;
    Write(*r, item.get(), dir / "m.eml");
    mimeparse::Entity e = ParseFile(dir / "m.eml");
    if (!c.expect) {
      EXPECT_EQ(e.Count("Message-ID"), 0u);
      continue;
    }
    EXPECT_EQ(*e.Field("Message-ID"), c.expect);
    EXPECT_EQ(e.Count("Bcc") + e.Count("BCC"), 0u);
  }
  // The reply headers keep the ids that parse and are left out when none does.
  {
    std::unique_ptr<PstClass> r = Reader(true);
    Item item = Message();
    item->pMessage->pszInternetReferences = Wide(u"<a@b@c> <first@x.test> <..@x> <prev@x.test>");
    item->pMessage->pszInReplyToId = Wide(u"<000001cc306d$76f41d20$64dc5760$@razzaq@xp.local>");
    TempDir dir;
    Write(*r, item.get(), dir / "m.eml");
    mimeparse::Entity e = ParseFile(dir / "m.eml");
    EXPECT_EQ(*e.Field("References"), "<first@x.test> <prev@x.test>");
    EXPECT_EQ(e.Count("In-Reply-To"), 0u);
  }
  // Importance only when stored, and only its three values.
  for (int value : {0, 1, 2, 3, -1}) {
    for (bool set : {true, false}) {
      SCOPED_TRACE(std::to_string(value) + (set ? " set" : " not set"));
      std::unique_ptr<PstClass> r = Reader(true);
      Item item = Message();
      item->pMessage->fImportanceSet = set ? 1 : 0;
      item->pMessage->nImportance = value;
      TempDir dir;
      Write(*r, item.get(), dir / "m.eml");
      mimeparse::Entity e = ParseFile(dir / "m.eml");
      static const char* const kNames[] = {"low", "normal", "high"};
      if (set && value >= 0 && value <= 2)
        EXPECT_EQ(*e.Field("Importance"), kNames[value]);
      else
        EXPECT_EQ(e.Count("Importance"), 0u);
    }
  }
}

TEST(EmlEnvelope, SubjectSourceAndOrderOfTheAnsiForm) {
  struct Case {
    const char* what;
    bool record, recordText, topic;
    const char* unicodeForm;  // null: no Subject
    const char* ansiForm;
  } cases[] = {
      {"record with text and topic", true, true, true, "record", "topic"},
      {"record without text, topic", true, false, true, nullptr, "topic"},
      {"no record, topic", false, false, true, "topic", "topic"},
      {"record only", true, true, false, "record", "record"},
      {"none", false, false, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool ansiWriter : {false, true}) {
      std::unique_ptr<PstClass> r = Reader(!ansiWriter);
      Item item = Message();
      if (c.record) item->pMessage->pSubject = new SubjectRecord;
      if (c.recordText) item->pMessage->pSubject->pszText = In(*r, u"record", "record");
      if (c.topic) item->pMessage->pszConversationTopic = In(*r, u"topic", "topic");
      TempDir dir;
      if (ansiWriter)
        static_cast<Pst32Class&>(*r).SaveEmbeddedMessageAsEml(item.get(), CString(dir / "m.eml"), 0);
      else
        Write(*r, item.get(), dir / "m.eml");
      mimeparse::Entity e = ParseFile(dir / "m.eml");
      const char* expect = ansiWriter ? c.ansiForm : c.unicodeForm;
      if (expect) {
        ASSERT_NE(e.Field("Subject"), nullptr);
        EXPECT_EQ(*e.Field("Subject"), expect);
      } else {
        EXPECT_EQ(e.Field("Subject"), nullptr);
      }
    }
  }
}

TEST(EmlEnvelope, LineBreaksInFileTextCannotAddHeaderLines) {
  for (bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "unicode" : "ansi");
    std::unique_ptr<PstClass> r = Reader(unicode);
    Item item = Message();
    item->pMessage->pSubject = new SubjectRecord;
    item->pMessage->pSubject->pszText =
        In(*r, u"Hi\r\nBcc: victim@x.test\r\n\r\nbody", "Hi\r\nBcc: victim@x.test\r\n\r\nbody");
    item->pMessage->pszDisplayTo = In(*r, u"a\rb\nc\x01", "a\rb\nc\x01");
    TempDir dir;
    Write(*r, item.get(), dir / "m.eml");
    mimeparse::Entity e = ParseFile(dir / "m.eml");
    EXPECT_EQ(e.Count("Bcc"), 0u);
    EXPECT_EQ(DecodeWord(*e.Field("Subject")), "Hi  Bcc: victim@x.test    body");
    EXPECT_EQ(*e.Field("To"), "\"a b c \" <unknown@unknown.invalid>");
    EXPECT_TRUE(e.parts.empty());
  }
}

TEST(EmlEnvelope, DateFromDeliveryElseCreationTime) {
  const char* tz = std::getenv("TZ");
  const std::string oldTz = tz ? tz : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  struct Case {
    const char* what;
    bool delivery, creation;
    const char* expect;
  } cases[] = {
      {"delivery", true, true, "Tue, 5 Mar 2024 14:07:09 +0100"},
      {"creation", false, true, "Mon, 1 Jul 2024 14:00:00 +0200"},
      {"neither", false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PstClass> r = Reader(true);
    Item item = Message();
    if (c.delivery) item->pMessage->pftMessageDeliveryTime = new FILETIME(kMarch5);
    if (c.creation) item->pftCreationTime = new FILETIME(plat::UnixToFileTime(1719835200));
    TempDir dir;
    Write(*r, item.get(), dir / "m.eml");
    mimeparse::Entity e = ParseFile(dir / "m.eml");
    if (c.expect)
      EXPECT_EQ(e.Field("Date") ? *e.Field("Date") : "", c.expect);
    else
      EXPECT_EQ(e.Field("Date"), nullptr);
  }
  // A time that does not convert gives no Date rather than 1970.
  std::unique_ptr<PstClass> r = Reader(true);
  Item item = Message();
  item->pMessage->pftMessageDeliveryTime = new FILETIME(plat::U64ToFileTime(0xFFFFFFFFFFFFFFFFull));
  TempDir dir;
  Write(*r, item.get(), dir / "m.eml");
  EXPECT_EQ(ParseFile(dir / "m.eml").Field("Date"), nullptr);
  if (tz)
    setenv("TZ", oldTz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(EmlBodies, HtmlPlainAndRtfParts) {
  std::unique_ptr<PstClass> r = Reader(true);
  Item item = Message();
  MessageRecord& m = *item->pMessage;
  const std::string html = "<p>caf\xE9 = " + std::string(120, 'x') + "</p>";
  m.pbHtml = Bytes(html);
  m.cbHtml = html.size();
  m.pbBody = Wide(u"plain \u00E9");
  m.cbBody = 14;
  const std::string rtf = "{\\rtf1 hello}";
  const std::string stream = RtfStream(rtf);
  m.pbRtfCompressed = Bytes(stream);
  m.cbRtfCompressed = stream.size();
  TempDir dir;
  Write(*r, item.get(), dir / "m.eml");
  mimeparse::Entity e = ParseFile(dir / "m.eml");
  ASSERT_EQ(e.parts.size(), 2u);
  const mimeparse::Entity& h = e.parts[0];
  EXPECT_EQ(*h.Field("Content-Type"), "text/html; charset=\"utf-8\"");
  EXPECT_EQ(*h.Field("Content-Transfer-Encoding"), "quoted-printable");
  EXPECT_EQ(h.decoded, "<p>caf\xC3\xA9 = " + std::string(120, 'x') + "</p>");
  EXPECT_EQ(m.nInternetCodepage, 1252);
  const mimeparse::Entity& rp = e.parts[1];
  EXPECT_EQ(*rp.Field("Content-Transfer-Encoding"), "base64");
  EXPECT_EQ(rp.MediaType(), "application/rtf");
  EXPECT_EQ(rp.Param("Content-Type", "name"), "rtf-body.rtf");
  EXPECT_EQ(rp.decoded, rtf);
  // The RTF body record now heads the item's attachments.
  ASSERT_NE(item->pAttachments, nullptr);
  EXPECT_EQ(item->pCurAttachment, item->pAttachments);
  EXPECT_EQ(CString(item->pAttachments->pwszLongFilename.get()), CString(u"rtf-body.rtf"));
  EXPECT_EQ(item->pAttachments->cbData, rtf.size());

  // Written again, the record gives a part with two fields and no content.
  Write(*r, item.get(), dir / "again.eml");
  mimeparse::Entity again = ParseFile(dir / "again.eml");
  ASSERT_EQ(again.parts.size(), 3u);
  EXPECT_EQ(again.parts[1].fields.size(), 2u);
  EXPECT_EQ(again.parts[1].body, "");
  EXPECT_EQ(again.parts[2].decoded, rtf);
}

// A message whose only body is RTF opens blank in a mail program unless it has a text
// part: the RTF's text, read as the preview reads it; the RTF part stays.
TEST(EmlBodies, RtfOnlyMessageGetsAPlainPartFromTheRtf) {
  const std::string rtf = "{\\rtf1\\ansi\\ansicpg1252 Hello\\par caf\\'e9{\\*\\hidden skipped}}";
  struct Case {
    const char* what;
    bool plain, html;
    std::string first;  // the first part's type
  } cases[] = {
      {"RTF only", false, false, "text/plain"},
      {"RTF and plain", true, false, "text/plain"},
      {"RTF and HTML", false, true, "text/html"},
  };
  for (const Case& c : cases) {
    for (bool unicode : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (unicode ? ", unicode" : ", ansi"));
      std::unique_ptr<PstClass> r = Reader(unicode);
      Item item = Message();
      MessageRecord& m = *item->pMessage;
      const std::string stream = RtfStream(rtf);
      m.pbRtfCompressed = Bytes(stream);
      m.cbRtfCompressed = stream.size();
      if (c.plain) {
        m.pbBody = In(*r, u"stored text", "stored text");
        m.cbBody = unicode ? 22 : 11;
      }
      if (c.html) {
        m.pbHtml = Bytes(std::string("<p>html</p>"));
        m.cbHtml = 11;
      }
      TempDir dir;
      Write(*r, item.get(), dir / "m.eml");
      mimeparse::Entity e = ParseFile(dir / "m.eml");
      ASSERT_EQ(e.parts.size(), 2u);
      EXPECT_EQ(e.parts[0].MediaType(), c.first);
      if (!c.plain && !c.html) {
        EXPECT_EQ(e.parts[0].decoded, "Hello\r\ncaf\xC3\xA9");
      } else if (c.plain) {
        EXPECT_EQ(e.parts[0].decoded, "stored text");
      }
      EXPECT_EQ(e.parts[1].Param("Content-Type", "name"), "rtf-body.rtf");
      EXPECT_EQ(e.parts[1].decoded, rtf);
    }
  }
}

TEST(EmlBodies, PlainBodyAndEmptyForms) {
  struct Case {
    const char* what;
    bool html, htmlZeroFirst, body;
    std::string type, content;
  } cases[] = {
      {"plain only", false, false, true, "text/plain", "plain \xC3\xA9"},
      {"html starting with NUL falls back to plain", true, true, true, "text/plain", "plain \xC3\xA9"},
      {"nothing", false, false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PstClass> r = Reader(true);
    Item item = Message();
    if (c.body) {
      item->pMessage->pbBody = Wide(u"plain \u00E9");
      item->pMessage->cbBody = 14;
    }
    if (c.html) {
      item->pMessage->pbHtml = Bytes(std::string("\0<p>", 4));
      item->pMessage->cbHtml = 4;
    }
    TempDir dir;
    Write(*r, item.get(), dir / "m.eml");
    mimeparse::Entity e = ParseFile(dir / "m.eml");
    if (c.type.empty()) {
      // Nothing to send: the message is one empty text part, not a multipart of none.
      EXPECT_TRUE(e.parts.empty());
      EXPECT_EQ(*e.Field("Content-Type"), "text/plain; charset=\"UTF-8\"");
      EXPECT_EQ(*e.Field("Content-Transfer-Encoding"), "7bit");
      EXPECT_EQ(e.decoded, "");
      continue;
    }
    ASSERT_EQ(e.parts.size(), 1u);
    EXPECT_EQ(e.parts[0].MediaType(), c.type);
    EXPECT_EQ(e.parts[0].decoded, c.content);
    EXPECT_EQ(*e.parts[0].Field("Content-Type"), "text/plain; charset=\"UTF-8\"");
    // Quoted-printable keeps lone line breaks and long lines out of the file's lines.
    EXPECT_EQ(*e.parts[0].Field("Content-Transfer-Encoding"), "quoted-printable");
  }
}

TEST(EmlBodies, PlainTextPartOption) {
  struct Case {
    const char* what;
    int nonEnglish;
    bool body;
    size_t firstFields;
    std::string firstContent;
  } cases[] = {
      // Text in the charset it declares: the ANSI code page's when it holds the body.
      {"ANSI code page without the non-English option", 0, true, 2, "p\xE9"},
      {"UTF-8 with the non-English option", 1, true, 2, "p\xC3\xA9"},
      {"no body: one empty text part", 0, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PstClass> r = Reader(true);
    WriterOptions opt(*r, 1, c.nonEnglish);
    Item item = Message();
    if (c.body) {
      item->pMessage->pbBody = Wide(u"p\u00E9");
      item->pMessage->cbBody = 4;
    }
    TempDir dir;
    Write(*r, item.get(), dir / "m.eml");
    mimeparse::Entity e = ParseFile(dir / "m.eml");
    if (!c.body) {
      // Nothing to send: no part for the option either.
      EXPECT_TRUE(e.parts.empty());
      EXPECT_EQ(e.MediaType(), "text/plain");
      continue;
    }
    ASSERT_EQ(e.parts.size(), 2u);
    EXPECT_EQ(e.parts[0].fields.size(), c.firstFields);
    EXPECT_EQ(e.parts[0].decoded, c.firstContent);
    EXPECT_EQ(e.parts[1].MediaType(), c.body ? "text/plain" : "");
  }
  // Only the value 1 asks for the part.
  std::unique_ptr<PstClass> r = Reader(true);
  WriterOptions opt(*r, 2, 0);
  Item item = Message();
  item->pMessage->pbBody = Wide(u"p");
  item->pMessage->cbBody = 2;
  TempDir dir;
  Write(*r, item.get(), dir / "m.eml");
  EXPECT_EQ(ParseFile(dir / "m.eml").parts.size(), 1u);
}

// The plain text part of a long body is chosen and written a slice at a time: a character
// the ANSI code page lacks, past the first slices, sends the whole body in UTF-8.
TEST(EmlBodies, LongPlainTextPartKeepsOneCharsetAcrossSlices) {
  std::u16string body;
  std::string ansi, utf8;
  for (int i = 0; body.size() < (size_t{3} << 19); ++i) {
    const std::string n = std::to_string(i);
    body += plat::Utf8ToUtf16("line " + n + " caf\xC3\xA9\r\n");
    ansi += "line " + n + " caf\xE9\r\n";
    utf8 += "line " + n + " caf\xC3\xA9\r\n";
  }
  const struct {
    const char* what;
    std::u16string text;
    std::string charset;
    std::string content;
  } kCases[] = {
      {"every character in the ANSI code page", body, "windows-1252", ansi},
      {"the last one not", body + u"\u0416", "utf-8", utf8 + "\xD0\x96"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<PstClass> r = Reader(true);
    WriterOptions opt(*r, 1, 0);
    Item item = Message();
    item->pMessage->pbBody = Wide(c.text);
    item->pMessage->cbBody = 2 * c.text.size();
    TempDir dir;
    Write(*r, item.get(), dir / "m.eml");
    mimeparse::Entity e = ParseFile(dir / "m.eml");
    ASSERT_EQ(e.parts.size(), 2u);
    const std::string* type = e.parts[0].Field("Content-Type");
    ASSERT_NE(type, nullptr);
    EXPECT_NE(type->find(c.charset), std::string::npos) << *type;
    EXPECT_TRUE(e.parts[0].decoded == c.content) << e.parts[0].decoded.size() << " bytes for " << c.content.size();
  }
}

TEST(EmlBodies, AnsiFormHtmlInUtf8WithoutTouchingTheCodePage) {
  std::unique_ptr<PstClass> r = Reader(false);
  Item item = Message();
  item->pMessage->pbBody = Narrow("caf\xE9");
  item->pMessage->cbBody = 4;
  item->pMessage->pbHtml = Bytes("<b>\xE9</b>");
  item->pMessage->cbHtml = 8;
  TempDir dir;
  static_cast<Pst32Class&>(*r).SaveEmbeddedMessageAsEml(item.get(), CString(dir / "ansi.eml"), 0);
  mimeparse::Entity e = ParseFile(dir / "ansi.eml");
  ASSERT_EQ(e.parts.size(), 1u);
  EXPECT_EQ(*e.parts[0].Field("Content-Type"), "text/html; charset=\"utf-8\"");
  EXPECT_EQ(e.parts[0].decoded, "<b>\xC3\xA9</b>");
  EXPECT_EQ(item->pMessage->nInternetCodepage, 0);
  // The EML writer of the same reader converts both to UTF-8.
  Write(*r, item.get(), dir / "shared.eml");
  mimeparse::Entity s = ParseFile(dir / "shared.eml");
  EXPECT_EQ(s.parts[0].decoded, "<b>\xC3\xA9</b>");
  item->pMessage->pbHtml = nullptr;
  item->pMessage->cbHtml = 0;
  Write(*r, item.get(), dir / "plain.eml");
  EXPECT_EQ(ParseFile(dir / "plain.eml").parts[0].decoded, "caf\xC3\xA9");
}

TEST(EmlOutput, EmptyItemAndNullItem) {
  std::unique_ptr<PstClass> r = Reader(true);
  TempDir dir;
  ItemRecord bare;  // no message record at all
  Write(*r, &bare, dir / "bare.eml");
  const std::string text = ReadFile(dir / "bare.eml");
  // Nothing to send: one empty text part.
  EXPECT_EQ(text,
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: "
            "7bit\r\n\r\n");
  mimeparse::Entity e = ParseFile(dir / "bare.eml");
  EXPECT_EQ(e.fields.size(), 3u);
  EXPECT_TRUE(e.parts.empty());
  // Nothing written is no path.
  EXPECT_EQ(Write(*r, nullptr, dir / "null.eml"), "");
  EXPECT_EQ(r->SaveMessageAsMime(nullptr, CString(dir / "null.mime"), 0), CString());
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"bare.eml"});
  EXPECT_EQ(r->CollectState().depth, 0);
}

TEST(EmlOutput, FallbackNameInTheGivenFolderOnly) {
  std::unique_ptr<PstClass> r = Reader(true);
  TempDir dir;
  Item item = Message();
  const std::string folder = dir.path() + "/";
  // The path cannot be created (its folder does not exist); 0.eml is taken already.
  { std::ofstream(dir / "0.eml") << "keep"; }
  const CString written = r->SaveMessageAsEml(item.get(), CString(dir / "missing/x.mht"), 0, 0, CString(folder));
  EXPECT_EQ(written.ToUtf8(), dir / "1.eml");
  EXPECT_EQ(ReadFile(dir / "0.eml"), "keep");
  ParseFile(dir / "1.eml");
  // Without a folder nothing else is tried: no file lands in the current folder, and the
  // write that made no file is a failure.
  EXPECT_EQ(Write(*r, item.get(), dir / "missing/y.eml"), "");
  EXPECT_EQ(access("0.eml", F_OK), -1);
  // The writer without envelope never uses another name.
  EXPECT_EQ(r->SaveMessageAsMime(item.get(), CString(dir / "missing/z"), 0), CString());
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"0.eml", "1.eml"}));
}

TEST(MimeWriter, SameDocumentWithoutTheEnvelope) {
  for (bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "unicode" : "ansi");
    std::unique_ptr<PstClass> r = Reader(unicode);
    Item item = Message();
    item->pMessage->pszSentRepresentingName = In(*r, u"Ann", "Ann");
    item->pMessage->pszDisplayTo = In(*r, u"Bob", "Bob");
    item->pMessage->pSubject = new SubjectRecord;
    item->pMessage->pSubject->pszText = In(*r, u"s", "s");
    item->pMessage->pftMessageDeliveryTime = new FILETIME(kMarch5);
    item->pMessage->pbHtml = Bytes("<p>x</p>");
    item->pMessage->cbHtml = 8;
    TempDir dir;
    std::string eml, mime;
    {
      FixedBoundaries fixed;
      if (unicode)
        Write(*r, item.get(), dir / "m.eml");
      else
        static_cast<Pst32Class&>(*r).SaveEmbeddedMessageAsEml(item.get(), CString(dir / "m.eml"), 0);
      eml = ReadFile(dir / "m.eml");
    }
    {
      FixedBoundaries fixed;
      EXPECT_EQ(r->SaveMessageAsMime(item.get(), CString(dir / "m.mime"), 0).ToUtf8(), dir / "m.mime");
      mime = ReadFile(dir / "m.mime");
    }
    mimeparse::Entity e = ParseFile(dir / "m.mime");
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_EQ(e.fields[0].first, "MIME-Version");
    EXPECT_EQ(e.fields[1].first, "Content-Type");
    // Everything from the MIME-Version field on is the same bytes.
    const size_t at = eml.find("MIME-Version: 1.0\r\nContent-Type: multipart/mixed");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(mime, eml.substr(at));
  }
}

TEST(MimeWriter, PlainTextPartWithoutAMessageRecord) {
  std::unique_ptr<PstClass> r = Reader(true);
  WriterOptions opt(*r, 1, 0);
  ItemRecord bare;
  TempDir dir;
  r->SaveMessageAsMime(&bare, CString(dir / "m"), 0);
  mimeparse::Entity e = ParseFile(dir / "m");
  // No body to put into the part: the document is one empty text part.
  EXPECT_TRUE(e.parts.empty());
  EXPECT_EQ(e.MediaType(), "text/plain");
}

TEST(EmlBodies, HtmlCharsetDeclarationsNameUtf8) {
  struct Case {
    const char* html;
    const char* expect;
  } cases[] = {
      {"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>\xE9</html>",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>\xC3\xA9</html>"},
      {"<META CHARSET='iso-8859-1'>x", "<META CHARSET='utf-8'>x"},
      {"<p>charset=windows-1252 in the text stays</p>", "<p>charset=windows-1252 in the text stays</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    std::unique_ptr<PstClass> r = Reader(true);
    Item item = Message();
    item->pMessage->pbHtml = Bytes(c.html);
    item->pMessage->cbHtml = std::string(c.html).size();
    TempDir dir;
    Write(*r, item.get(), dir / "m.eml");
    mimeparse::Entity e = ParseFile(dir / "m.eml");
    ASSERT_EQ(e.parts.size(), 1u);
    EXPECT_EQ(*e.parts[0].Field("Content-Type"), "text/html; charset=\"utf-8\"");
    EXPECT_EQ(e.parts[0].decoded, c.expect);
  }
}

// Bytes put and bytes made in the sink's room reach the file in order, across flushes and
// pieces larger than the buffer; a lent buffer keeps its room, never more than the flush
// size, and its old bytes are never written.
TEST(EmlWriter, FileSinkWritesPiecesAndRoomInOrder) {
  TempDir dir;
  std::string lent(100, 'o');  // a buffer an earlier document left behind
  std::string expect;
  {
    CFile file;
    ASSERT_TRUE(file.Open(CString(dir / "sink.bin"), CFile::modeCreate | CFile::modeReadWrite));
    eml::FileSink sink(file, &lent);
    int letter = 0;
    auto piece = [&letter](size_t n) { return std::string(n, static_cast<char>('a' + letter++ % 26)); };
    for (size_t n : {size_t{3}, size_t{1000}, eml::FileSink::kFlushAt - 500, size_t{2000}, eml::FileSink::kFlushAt,
                     size_t{7}, eml::FileSink::kFlushAt + 1, size_t{1}}) {
      const std::string put = piece(n);
      sink.Put(put.data(), put.size());
      expect += put;
      // Room asked for more than is kept: only the bytes committed count.
      const std::string made = piece(n % 5000 + 1);
      char* room = sink.Room(made.size() + 10);
      std::memcpy(room, made.data(), made.size());
      sink.Commit(made.size());
      expect += made;
    }
    sink.Flush();
    file.Close();
  }
  EXPECT_TRUE(ReadFile(dir / "sink.bin") == expect);
  EXPECT_LE(lent.size(), eml::FileSink::kFlushAt);
}
