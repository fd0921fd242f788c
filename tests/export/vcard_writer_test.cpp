// The vCard writers of both readers on contact items built in memory: the line table,
// the two text forms, names, addresses, dates, the picture, values that would break a
// line, damaged items and failing files.
#include <gtest/gtest.h>

#include <string>

#include "items/item_records.h"
#include "writer_fixture.h"
#include "reader/pst_class.h"

using wtest::Narrow;
using wtest::Wide;

namespace {

using Card = wtest::Written;

Card Write(PstClass& r, ItemRecord& item, const wtest::TempDir& dir) {
  const std::string path = dir / "card.vcf";
  EXPECT_EQ(r.SaveContactAsVcf(&item, CString(path)), CString(path));
  return wtest::ReadBack(path);
}

// Every field of the line table, each with a text that names it.
template <class MakeText>
void FillAll(ContactRecord& c, MakeText t) {
  c.pszSurname = t("Surname");
  c.pszGivenName = t("Given");
  c.pszMiddleName = t("Middle");
  c.pszDisplayNamePrefix = t("Dr.");
  c.pszGeneration = t("Jr.");
  c.pszCompanyName = t("Company");
  c.pszDepartmentName = t("Dept");
  c.pszNickname = t("Nick");
  c.pszEmail1OriginalDisplayName = t("one@example.com");
  c.pszProp8011 = t("prop8011@example.com");
  c.pszEmail2OriginalDisplayName = t("two@example.com");
  c.pszEmail3OriginalDisplayName = t("three@example.com");
  c.pszHomeAddressPostOfficeBox = t("HBox");
  c.pszHomeAddressStreet = t("HStreet");
  c.pszHomeAddressCity = t("HCity");
  c.pszHomeAddressStateOrProvince = t("HState");
  c.pszHomeAddressPostalCode = t("HCode");
  c.pszHomeAddressCountry = t("HCountry");
  c.pszHomeAddress = t("HStreet\r\nHCity");
  c.pszBusinessAddressPostOfficeBox = t("WBox");
  c.pszOfficeLocation = t("Office");
  c.pszBusinessAddressStreet = t("WStreet");
  c.pszBusinessAddressCity = t("WCity");
  c.pszBusinessAddressStateOrProvince = t("WState");
  c.pszBusinessAddressPostalCode = t("WCode");
  c.pszBusinessAddressCountry = t("WCountry");
  c.pszWorkAddress = t("WStreet");
  c.pszOtherAddressPostOfficeBox = t("OBox");
  c.pszOtherAddressStreet = t("OStreet");
  c.pszOtherAddressCity = t("OCity");
  c.pszOtherAddressStateOrProvince = t("OState");
  c.pszOtherAddressPostalCode = t("OCode");
  c.pszOtherAddressCountry = t("OCountry");
  c.pszOtherAddress = t("OStreet");
  c.pszBusinessFaxNumber = t("1");
  c.pszBusinessTelephoneNumber = t("2");
  c.pszBusiness2TelephoneNumber = t("3");
  c.pszCarTelephoneNumber = t("4");
  c.pszHomeFaxNumber = t("5");
  c.pszHomeTelephoneNumber = t("6");
  c.pszHome2TelephoneNumber = t("7");
  c.pszIsdnNumber = t("8");
  c.pszMobileTelephoneNumber = t("9");
  c.pszOtherTelephoneNumber = t("10");
  c.pszPagerTelephoneNumber = t("11");
  c.pszPrimaryFaxNumber = t("12");
  c.pszPrimaryTelephoneNumber = t("13");
  c.pszRadioTelephoneNumber = t("14");
  c.pszTelexNumber = t("15");
  c.pszTtyTddPhoneNumber = t("16");
  c.pszCallbackTelephoneNumber = t("17");
  c.pszCompanyMainTelephoneNumber = t("18");
  c.pszAssistantTelephoneNumber = t("19");
  c.pszTitle = t("Title");
  c.pszProfession = t("Role");
  c.pszBusinessHomePage = t("www.example.com");
  c.pszAssistant = t("Assistant");
  c.pszManagerName = t("Manager");
  c.pszSpouseName = t("Spouse");
  c.pszInstantMessagingAddress = t("im@example.com");
  c.pftBirthday = wtest::NewTime(wtest::Utc(1985, 7, 4, 4));
  c.pftWeddingAnniversary = wtest::NewTime(wtest::Utc(2010, 6, 5, 4));
  c.pszFreeBusyLocation = t("http://fb.example.com");
}

const char* const kAllLinesUnicode =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "N:Surname;Given;Middle;Dr.;Jr.\r\n"
    "FN:Dr. Given Middle Surname Jr.\r\n"
    // Without a key of its own, a hash of the item's names: the same in both forms and
    // each time the item is written.
    "UID:1E83B253A15890AC\r\n"
    "ORG:Company;Dept\r\n"
    "NICKNAME:Nick\r\n"
    "EMAIL:one@example.com\r\n"
    "EMAIL:two@example.com\r\n"
    "EMAIL:three@example.com\r\n"
    "ADR;TYPE=home:HBox;;HStreet;HCity;HState;HCode;HCountry\r\n"
    "LABEL;TYPE=home:HStreet\\nHCity\r\n"
    "ADR;TYPE=work:WBox;Office;WStreet;WCity;WState;WCode;WCountry\r\n"
    "LABEL;TYPE=work:WStreet\r\n"
    "ADR;TYPE=postal:OBox;;OStreet;OCity;OState;OCode;OCountry\r\n"
    "LABEL;TYPE=postal:OStreet\r\n"
    "TEL;TYPE=work,fax:1\r\n"
    "TEL;TYPE=work,voice:2\r\n"
    "TEL;TYPE=work,voice:3\r\n"
    "TEL;TYPE=car,voice:4\r\n"
    "TEL;TYPE=home,fax:5\r\n"
    "TEL;TYPE=home,voice:6\r\n"
    "TEL;TYPE=home,voice:7\r\n"
    "TEL;TYPE=isdn:8\r\n"
    "TEL;TYPE=cell,voice:9\r\n"
    "TEL;TYPE=msg:10\r\n"
    "TEL;TYPE=pager:11\r\n"
    "TEL;TYPE=fax,pref:12\r\n"
    "TEL;TYPE=phone,pref:13\r\n"
    "TEL;VOICE;RADIO:14\r\n"
    "EMAIL;TLX:15\r\n"
    "TEL;TTYTDD:16\r\n"
    "TEL;VOICE;CALLBACK:17\r\n"
    "TEL;VOICE;COMPANY:18\r\n"
    "TEL;VOICE;ASSISTANT:19\r\n"
    "TITLE:Title\r\n"
    "ROLE:Role\r\n"
    "URL;WORK:www.example.com\r\n"
    "X-MS-ASSISTANT:Assistant\r\n"
    "X-MS-MANAGER:Manager\r\n"
    "X-MS-SPOUSE:Spouse\r\n"
    "X-MS-IMADDRESS:im@example.com\r\n"
    "BDAY:1985-07-04\r\n"
    "X-MS-ANNIVERSARY:2010-06-05\r\n"
    "FBURL:http://fb.example.com\r\n"
    "NOTE:Note line 1\\nline 2\r\n"
    "END:VCARD\r\n";

class VcardWriter : public ::testing::Test {
 protected:
  wtest::TempDir dir;
  wtest::ScopedTimeZone utc{"UTC"};
};

}  // namespace

TEST_F(VcardWriter, UnicodeCardHoldsEveryLineInOrder) {
  PstClass r;
  ItemRecord item;
  item.pContact = new ContactRecord();
  FillAll(*item.pContact, [](const char* s) { return Wide(s); });
  item.pMessage = new MessageRecord();
  item.pMessage->pbBody = Wide("Note line 1\r\nline 2");
  item.pMessage->cbBody = 2 * 19;
  EXPECT_EQ(Write(r, item, dir).text, kAllLinesUnicode);
}

TEST_F(VcardWriter, AnsiCardDiffersOnlyWhereItsReaderDoes) {
  // The ANSI card: the e-mail of property 0x8011 is never used.
  Pst32Class r;
  ItemRecord item;
  item.pContact = new ContactRecord();
  FillAll(*item.pContact, [](const char* s) { return Narrow(s); });
  item.pMessage = new MessageRecord();
  item.pMessage->pbBody = Narrow("Note line 1\r\nline 2");
  item.pMessage->cbBody = 19;
  EXPECT_EQ(Write(r, item, dir).text, kAllLinesUnicode);

  item.pContact->pszEmail1OriginalDisplayName = nullptr;
  Card c = Write(r, item, dir);
  EXPECT_EQ(wtest::CountPrefix(c.lines, "EMAIL:"), 2u);
  EXPECT_EQ(c.text.find("prop8011"), std::string::npos);
}

// Cards are UTF-8 (RFC 6350 3.1) whatever the option: the same bytes with it on and off,
// the telephone lines' values included, and no charset parameter.
TEST_F(VcardWriter, CardsAreUtf8WhateverTheOption) {
  PstClass r;
  ItemRecord item;
  item.pContact = new ContactRecord();
  FillAll(*item.pContact, [](const char* s) { return Wide(s); });
  item.pContact->pszGivenName = Wide("Женя");
  item.pContact->pszMobileTelephoneNumber = Wide("Ж 9");
  item.pMessage = new MessageRecord();
  item.pMessage->pbBody = Wide("é");
  std::string first;
  for (int option : {0, 1}) {
    SCOPED_TRACE(option);
    r.SetNonEnglishChars(option);
    Card c = Write(r, item, dir);
    const char* const kLines[] = {
        "N:Surname;Женя;Middle;Dr.;Jr.",
        "FN:Dr. Женя Middle Surname Jr.",
        "ORG:Company;Dept",
        "EMAIL:one@example.com",
        "ADR;TYPE=home:HBox;;HStreet;HCity;HState;HCode;HCountry",
        "LABEL;TYPE=work:WStreet",
        "TEL;TYPE=cell,voice:Ж 9",
        "TEL;TYPE=work,fax:1",
        "BDAY:1985-07-04",
        "X-MS-ANNIVERSARY:2010-06-05",
        "TITLE:Title",
        "FBURL:http://fb.example.com",
        "NOTE:\xC3\xA9",
    };
    for (const char* line : kLines) {
      SCOPED_TRACE(line);
      EXPECT_EQ(wtest::Count(c.lines, std::string(line)), 1u);
    }
    EXPECT_EQ(c.text.find("CHARSET"), std::string::npos);
    if (option == 0)
      first = c.text;
    else
      EXPECT_EQ(c.text, first) << "the option changes nothing in a card";
  }
}

// The ANSI reader's 8-bit text is read in the item's code page and written as UTF-8,
// whatever the option.
TEST_F(VcardWriter, AnsiCardReadsItsTextInTheItemsCodePage) {
  Pst32Class r;
  ItemRecord item;
  item.pContact = new ContactRecord();
  item.pContact->pszGivenName = Narrow("Ren\xE9");
  item.pContact->pszTitle = Narrow("\x8A\xFF");
  const struct {
    UINT codePage;
    const char* given;
    const char* title;
  } kCases[] = {{1252, "René", "Šÿ"}, {1251, "Renй", "Љя"}};
  for (const auto& k : kCases) {
    item.nCodePage = k.codePage;
    for (int option : {0, 1}) {
      SCOPED_TRACE(std::to_string(k.codePage) + (option ? " option on" : " option off"));
      r.SetNonEnglishChars(option);
      Card c = Write(r, item, dir);
      EXPECT_NE(c.text.find("\r\nN:;" + std::string(k.given) + ";;;\r\n"), std::string::npos) << c.text;
      EXPECT_NE(c.text.find("\r\nTITLE:" + std::string(k.title) + "\r\n"), std::string::npos) << c.text;
      EXPECT_EQ(c.text.find("CHARSET"), std::string::npos);
    }
  }
}

// Every card has N and FN: N the name parts (escaped, empty ones kept), FN the parts that
// are set, else file-as, subject or company.
TEST_F(VcardWriter, EveryCardHasNameAndFormattedName) {
  struct Case {
    const char* name;
    const char* surname;
    const char* given;
    const char* fileAs;
    const char* subject;
    const char* n;
    const char* fn;
  } cases[] = {
      {"given only", nullptr, "John", nullptr, nullptr, "N:;John;;;", "FN:John"},
      {"surname only", "Smith", nullptr, nullptr, nullptr, "N:Smith;;;;", "FN:Smith"},
      {"both", "Smith", "John", "Smith, John", "John Smith", "N:Smith;John;;;", "FN:John Smith"},
      {"surname with a comma", "Smith, Jr", "John", nullptr, nullptr, "N:Smith\\, Jr;John;;;", "FN:John Smith\\, Jr"},
      {"empty given name", "Smith", "", nullptr, nullptr, "N:Smith;;;;", "FN:Smith"},
      {"file-as only", nullptr, nullptr, "Smith, John", "John Smith", "N:;;;;", "FN:Smith\\, John"},
      {"subject only", nullptr, nullptr, nullptr, "John; Smith", "N:;;;;", "FN:John\\; Smith"},
      {"nothing", nullptr, nullptr, nullptr, nullptr, "N:;;;;", "FN:"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    wtest::ForBothReaders([&](PstClass& r, bool ansi) {
      auto t = [ansi](const char* s) { return ansi ? Narrow(s) : Wide(s); };
      ItemRecord item;
      item.pContact = new ContactRecord();
      if (k.surname) item.pContact->pszSurname = t(k.surname);
      if (k.given) item.pContact->pszGivenName = t(k.given);
      if (k.fileAs) item.pContact->pszFileUnder = t(k.fileAs);
      if (k.subject) {
        item.pMessage = new MessageRecord();
        item.pMessage->pSubject = new SubjectRecord();
        item.pMessage->pSubject->pszText = t(k.subject);
      }
      Card c = Write(r, item, dir);
      EXPECT_EQ(wtest::CountPrefix(c.lines, "N:"), 1u);
      EXPECT_EQ(wtest::CountPrefix(c.lines, "FN:"), 1u);
      EXPECT_EQ(wtest::Count(c.lines, k.n), 1u);
      EXPECT_EQ(wtest::Count(c.lines, k.fn), 1u);
    });
  }
}

TEST_F(VcardWriter, SecondAddressOfProperty8011OnlyWithoutTheFirst) {
  PstClass r;
  ItemRecord item;
  item.pContact = new ContactRecord();
  item.pContact->pszProp8011 = Wide("fallback@example.com");
  item.pContact->pszEmail2OriginalDisplayName = Wide("two@example.com");
  Card c = Write(r, item, dir);
  const std::vector<std::string> expected = {"EMAIL:fallback@example.com", "EMAIL:two@example.com"};
  std::vector<std::string> emails;
  for (const std::string& l : c.lines)
    if (l.rfind("EMAIL:", 0) == 0) emails.push_back(l);
  EXPECT_EQ(emails, expected);
}

TEST_F(VcardWriter, ContactWithoutFieldsStillHasItsThreeAddresses) {
  wtest::ForBothReaders([&](PstClass& r, bool) {
    ItemRecord item;
    item.pContact = new ContactRecord();
    EXPECT_EQ(Write(r, item, dir).text,
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:\r\nUID:7C4A1BB97BA4BD87\r\nADR;TYPE=home:;;;;;;\r\n"
              "ADR;TYPE=work:;;;;;;\r\n"
              "ADR;TYPE=postal:;;;;;;\r\nEND:VCARD\r\n");
  });
}

// Address books tell cards apart by UID and drop cards without one.
TEST_F(VcardWriter, UidIsStableAndFromTheItemsKey) {
  wtest::ForBothReaders([&](PstClass& r, bool ansi) {
    auto uid = [&](ItemRecord& item) {
      const Card c = Write(r, item, dir);
      EXPECT_EQ(wtest::CountPrefix(c.lines, "UID:"), 1u);
      for (const std::string& l : c.lines)
        if (l.rfind("UID:", 0) == 0) return l.substr(4);
      return std::string();
    };
    auto text = [ansi](const char* s) { return ansi ? Narrow(s) : Wide(s); };
    ItemRecord keyed;
    keyed.pContact = new ContactRecord();
    keyed.pContact->pszGivenName = text("Ann");
    char16_t* entry = new char16_t[25]();
    const std::u16string hex = u"00000000A1B2C3D424200000";
    std::copy(hex.begin(), hex.end(), entry);
    keyed.pwszEntryIdHex = entry;
    EXPECT_EQ(uid(keyed), "00000000A1B2C3D424200000");
    ItemRecord recordKey;
    recordKey.pContact = new ContactRecord();
    recordKey.pbRecordKey = wtest::Bytes("\x01\xAB", 2);
    recordKey.cbRecordKey = 2;
    EXPECT_EQ(uid(recordKey), "01AB");
    // Without a key: the same for the same contact, another for another.
    ItemRecord ann, bob;
    ann.pContact = new ContactRecord();
    ann.pContact->pszGivenName = text("Ann");
    bob.pContact = new ContactRecord();
    bob.pContact->pszGivenName = text("Bob");
    const std::string first = uid(ann);
    EXPECT_EQ(uid(ann), first);
    EXPECT_NE(uid(bob), first);
  });
}

// An item whose contact record is gone is written from what it has: its subject as the
// name, its body as the note. A null item writes nothing, and nothing is no saved file:
// the writer reports failure and leaves no empty file behind.
TEST_F(VcardWriter, ItemWithoutContactIsWrittenFromWhatItHas) {
  wtest::ForBothReaders([&](PstClass& r, bool ansi) {
    auto t = [ansi](const char* s) { return ansi ? Narrow(s) : Wide(s); };
    ItemRecord item;
    item.pMessage = new MessageRecord();
    item.pMessage->pbBody = t("body");
    item.pMessage->pSubject = new SubjectRecord();
    item.pMessage->pSubject->pszText = t("Sebastian Wright");
    Card c = Write(r, item, dir);
    EXPECT_EQ(wtest::Count(c.lines, "FN:Sebastian Wright"), 1u) << c.text;
    EXPECT_EQ(wtest::Count(c.lines, "N:Sebastian Wright;;;;"), 1u) << c.text;
    EXPECT_EQ(wtest::Count(c.lines, "NOTE:body"), 1u) << c.text;
    EXPECT_EQ(c.lines.back(), "END:VCARD");
    EXPECT_EQ(r.SaveContactAsVcf(nullptr, CString(dir / "null.vcf")), CString());
    EXPECT_FALSE(wtest::Exists(dir / "null.vcf"));
  });
}

TEST_F(VcardWriter, PathInMissingFolderWritesNothingAndReturnsNoPath) {
  PstClass r;
  Pst32Class r32;
  ItemRecord item;
  item.pContact = new ContactRecord();
  const CString path(dir / "missing/card.vcf");
  EXPECT_EQ(r.SaveContactAsVcf(&item, path), CString());
  EXPECT_EQ(r32.SaveContactAsVcf(&item, path), CString());
  EXPECT_FALSE(wtest::Exists(dir / "missing"));
}

// A value from the file is outside input: its line breaks must not start new properties.
TEST_F(VcardWriter, LineBreaksInValuesCannotInjectProperties) {
  wtest::ForBothReaders([&](PstClass& r, bool ansi) {
    auto t = [ansi](const char* s) { return ansi ? Narrow(s) : Wide(s); };
    ItemRecord item;
    item.pContact = new ContactRecord();
    item.pContact->pszGivenName = t("Eve\r\nEND:VCARD\r\nBEGIN:VCARD");
    item.pContact->pszTitle = t("Boss\nEMAIL:evil@example.com");
    item.pContact->pszMobileTelephoneNumber = t("555\r1234");
    item.pContact->pszHomeAddressCity = t("Split\r\nCity");
    item.pContact->pszHomeAddress = t("a=0D\rb\nc\r\nd=");
    item.pMessage = new MessageRecord();
    item.pMessage->pbBody = t("ends in =");
    Card c = Write(r, item, dir);
    EXPECT_EQ(c.bare, 0);
    EXPECT_EQ(wtest::CountPrefix(c.lines, "BEGIN:VCARD"), 1u);
    EXPECT_EQ(wtest::CountPrefix(c.lines, "END:VCARD"), 1u);
    EXPECT_EQ(wtest::CountPrefix(c.lines, "EMAIL"), 0u);
    const std::vector<std::string> expected = {
        "BEGIN:VCARD",
        "VERSION:3.0",
        "N:;Eve\\nEND:VCARD\\nBEGIN:VCARD;;;",
        "FN:Eve\\nEND:VCARD\\nBEGIN:VCARD",
        "UID:34A3CD909B9DD685",
        "ADR;TYPE=home:;;;Split\\nCity;;;",
        // Every kind of break as \n; '=' is no escape here.
        "LABEL;TYPE=home:a=0D\\nb\\nc\\nd=",
        "ADR;TYPE=work:;;;;;;",
        "ADR;TYPE=postal:;;;;;;",
        "TEL;TYPE=cell,voice:555\\n1234",
        "TITLE:Boss\\nEMAIL:evil@example.com",
        "NOTE:ends in =",
        "END:VCARD",
    };
    EXPECT_EQ(c.lines, expected);
  });
}

// Long values are folded (RFC 2426 2.6): no physical line over 75 octets, a UTF-8
// character never split, the value whole once unfolded.
TEST_F(VcardWriter, LongValuesAreFoldedWhole) {
  struct Case {
    const char* name;
    std::string note;
    bool utf8;
  } cases[] = {
      {"3 MiB of ASCII", std::string(3 * 1024 * 1024, 'x'), false},
      {"two-byte characters",
       [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\xC3\xA9";
         return s;
       }(),
       true},
      {"three-byte characters after one ASCII",
       [] {
         std::string s = "a";
         for (int i = 0; i < 200; ++i) s += "\xE6\x97\xA5";
         return s;
       }(),
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PstClass r;
    r.SetNonEnglishChars(k.utf8 ? 1 : 0);
    ItemRecord item;
    item.pContact = new ContactRecord();
    item.pMessage = new MessageRecord();
    item.pMessage->pbBody = Wide(k.note);
    item.pMessage->cbBody = plat::Utf8ToUtf16(k.note).size() * 2;
    Card c = Write(r, item, dir);
    for (const std::string& l : c.lines) {
      EXPECT_LE(l.size(), 75u);
      // A continuation starts with its blank and then a character's first byte.
      if (l.size() > 1 && l[0] == ' ') {
        EXPECT_NE(static_cast<unsigned char>(l[1]) & 0xC0, 0x80);
      }
    }
    EXPECT_EQ(wtest::Count(wtest::Unfold(c.lines), "NOTE:" + k.note), 1u);
  }
}

TEST_F(VcardWriter, NoteEndingInLineBreakEndsWithTheEscape) {
  PstClass r;
  ItemRecord item;
  item.pContact = new ContactRecord();
  item.pMessage = new MessageRecord();
  item.pMessage->pbBody = Wide("last\r\n");
  EXPECT_NE(Write(r, item, dir).text.find("\r\nNOTE:last\\n\r\nEND:VCARD\r\n"), std::string::npos);
}

// Dates are ISO dates, the same in every zone: the UTC date of the nearest midnight,
// since a date is saved as the start of its day in the saver's zone. Before 1970 and
// after 2038 they still convert; a time that cannot be shown leaves the line out.
TEST_F(VcardWriter, DatesAreIsoDatesTheSameInEveryZone) {
  struct Case {
    const char* name;
    FILETIME ft;
    const char* value;  // nullptr: no line
  } cases[] = {
      {"UTC midnight", wtest::Utc(1985, 7, 4), "1985-07-04"},
      {"before 1970", wtest::Utc(1955, 3, 12, 10), "1955-03-12"},
      {"1601", wtest::Utc(1601, 1, 2), "1601-01-02"},
      {"after 2038", wtest::Utc(2050, 12, 31, 10), "2050-12-31"},
      {"after 3000", wtest::Utc(3500, 2, 1), "3500-02-01"},
      {"midnight east of Greenwich", wtest::Utc(1985, 7, 3, 22), "1985-07-04"},
      {"midnight west, daylight saving", wtest::Utc(1985, 7, 4, 4), "1985-07-04"},
      {"midnight west, standard time", wtest::Utc(1985, 1, 4, 5), "1985-01-04"},
      {"midnight in Tokyo", wtest::Utc(1985, 1, 3, 15), "1985-01-04"},
      // Zones run from UTC-12 to UTC+14: midnight at +12 and +13 is the day before at
      // 12:00 and 11:00 UTC.
      {"midnight in Auckland (+12)", wtest::Utc(1985, 7, 3, 12), "1985-07-04"},
      {"midnight in Auckland, summer time (+13)", wtest::Utc(1985, 1, 3, 11), "1985-01-04"},
      {"midnight in Honolulu (-10)", wtest::Utc(1985, 7, 4, 10), "1985-07-04"},
      {"time zero", FILETIME{}, nullptr},
      {"past the year 9999", plat::U64ToFileTime(~0ULL), nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Tokyo"}) {
      SCOPED_TRACE(zone);
      wtest::ScopedTimeZone tz(zone);
      wtest::ForBothReaders([&](PstClass& r, bool) {
        ItemRecord item;
        item.pContact = new ContactRecord();
        item.pContact->pftBirthday = wtest::NewTime(k.ft);
        item.pContact->pftWeddingAnniversary = wtest::NewTime(k.ft);
        Card c = Write(r, item, dir);
        if (!k.value) {
          EXPECT_EQ(wtest::CountPrefix(c.lines, "BDAY"), 0u);
          EXPECT_EQ(wtest::CountPrefix(c.lines, "X-MS-ANNIVERSARY"), 0u);
          return;
        }
        EXPECT_EQ(wtest::Count(c.lines, std::string("BDAY:") + k.value), 1u);
        EXPECT_EQ(wtest::Count(c.lines, std::string("X-MS-ANNIVERSARY:") + k.value), 1u);
      });
    }
  }
}

// The contact's zone-free copy of a date, where it has one, gives the date whatever the
// zone-bound time says.
TEST_F(VcardWriter, ZoneFreeDatesComeFirst) {
  wtest::ForBothReaders([&](PstClass& r, bool) {
    ItemRecord item;
    item.pContact = new ContactRecord();
    // Midnight at UTC+14 (Kiritimati), which the time alone cannot tell from UTC-10.
    item.pContact->pftBirthday = wtest::NewTime(wtest::Utc(1985, 7, 3, 10));
    item.pContact->pftBirthdayLocal = wtest::NewTime(wtest::Utc(1985, 7, 4));
    item.pContact->pftWeddingAnniversary = wtest::NewTime(wtest::Utc(2010, 6, 4, 10));
    item.pContact->pftWeddingAnniversaryLocal = wtest::NewTime(wtest::Utc(2010, 6, 5));
    Card c = Write(r, item, dir);
    EXPECT_EQ(wtest::Count(c.lines, "BDAY:1985-07-04"), 1u);
    EXPECT_EQ(wtest::Count(c.lines, "X-MS-ANNIVERSARY:2010-06-05"), 1u);
    // The zone-free copy alone is enough.
    item.pContact->pftBirthday = nullptr;
    c = Write(r, item, dir);
    EXPECT_EQ(wtest::Count(c.lines, "BDAY:1985-07-04"), 1u);
  });
}

namespace {

AttachmentRecord* Attach(ItemRecord& item, const char* name, const std::string& data) {
  AttachmentRecord* a = new AttachmentRecord();
  if (name) a->pwszLongFilename = wtest::Wide16(name);
  if (!data.empty()) {
    a->pbData = wtest::Bytes(data.data(), data.size());
    a->cbData = a->cbDataHeld = data.size();
  }
  a->pNext = item.pAttachments;
  item.pAttachments = a;
  return a;
}

}  // namespace

TEST_F(VcardWriter, PictureIsOneBase64ValueOfThePhotoLine) {
  PstClass r;
  ItemRecord item;
  item.pContact = new ContactRecord();
  // List order: no name, the lower-case name (not taken), the picture, another file.
  Attach(item, "other.txt", "not the picture");
  AttachmentRecord* picture = Attach(item, "ContactPicture.jpg", std::string("\xFF\xD8\xFF\x00 picture", 12));
  Attach(item, "contactpicture.jpg", "wrong case");
  Attach(item, nullptr, "no name");
  Card c = Write(r, item, dir);
  const std::string tail = "\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/ACBwaWN0dXJl\r\nEND:VCARD\r\n";
  ASSERT_GT(c.text.size(), tail.size());
  EXPECT_EQ(c.text.substr(c.text.size() - tail.size()), tail);
  EXPECT_EQ(wtest::CountPrefix(c.lines, "PHOTO"), 1u);
  EXPECT_EQ(r.CollectState().depth, 0);
  EXPECT_EQ(r.CollectState().buffer, nullptr);

  // With only the lower-case name left there is no picture.
  picture->pwszLongFilename = wtest::Wide16("photo.jpg");
  EXPECT_EQ(wtest::CountPrefix(Write(r, item, dir).lines, "PHOTO"), 0u);
}

// A picture whose block the index lacks is left out, not written as that many zero bytes.
TEST_F(VcardWriter, UnreadablePictureIsLeftOutAndCollectingRestored) {
  PstClass r;
  ItemRecord item;
  item.pContact = new ContactRecord();
  AttachmentRecord* a = Attach(item, "ContactPicture.jpg", "");
  a->fDataInSubnode = 1;
  a->bidData = 0x1234;
  a->cbData = 4096;
  Card c = Write(r, item, dir);
  EXPECT_EQ(wtest::CountPrefix(c.lines, "PHOTO"), 0u);
  EXPECT_EQ(c.lines.back(), "END:VCARD");
  EXPECT_EQ(a->cbData, 4096u);
  EXPECT_EQ(r.CollectState().depth, 0);
  EXPECT_EQ(r.CollectState().buffer, nullptr);
}

TEST_F(VcardWriter, PictureLargerThanAnyAttachmentIsLeftOut) {
  PstClass r;
  ItemRecord item;
  item.pContact = new ContactRecord();
  Attach(item, "ContactPicture.jpg", std::string(COLLECT_LIMIT + 1, 'p'));
  Card c = Write(r, item, dir);
  EXPECT_EQ(wtest::CountPrefix(c.lines, "PHOTO"), 0u);
  EXPECT_EQ(c.lines.back(), "END:VCARD");
}

// The Unicode writer lets a write error reach its caller; the ANSI writer stops quietly.
TEST_F(VcardWriter, FailingWriteReachesOnlyTheUnicodeWritersCaller) {
  if (!wtest::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  PstClass r;
  Pst32Class r32;
  ItemRecord item;
  item.pContact = new ContactRecord();
  item.pContact->pszGivenName = Narrow("x");
  EXPECT_THROW(r.SaveContactAsVcf(&item, CString("/dev/full")), CFileException);
  EXPECT_EQ(r32.SaveContactAsVcf(&item, CString("/dev/full")), CString()) << "a failed write is no saved file";
  EXPECT_TRUE(wtest::Exists("/dev/full"));
}
