// The recurrence and time-zone decoders, distribution-list members, voting options and
// multi-valued strings, through the builder and the reader's parsers.
#include <gtest/gtest.h>

#include <memory>

#include "items/item_records.h"
#include "items/prop_list.h"
#include "reader/pst_class.h"

using namespace proplist;

namespace {

// A RecurrencePattern (MS-OXOCAL) with the given PatternTypeSpecific words, padded with the
// trailing fields to at least 47 bytes.
Bytes Recurrence(uint16_t frequency, uint16_t patternType, uint32_t firstDateTime, uint32_t period,
                 std::vector<uint32_t> specific, uint32_t endType, uint32_t occurrences) {
  // By offset: two 0x3004 words, then frequency at 4 and pattern type at 6. A zero word sits at 8,
  // the first date-time at 10, the period at 14 and a zero at 18. The pattern words start at 22,
  // followed by end type, occurrence count and a zero. With no pattern words the fields end at 34
  // and 16 more bytes make 50; with two words the total is 58.
  Bytes b;
  Put16(b, 0, 0x3004);
  Put16(b, 2, 0x3004);
  Put16(b, 4, frequency);
  Put16(b, 6, patternType);
  Put16(b, 8, 0);
  Put32(b, 10, firstDateTime);
  Put32(b, 14, period);
  Put32(b, 18, 0);
  size_t at = 22;
  for (uint32_t w : specific) {
    Put32(b, at, w);
    at += 4;
  }
  Put32(b, at, endType);
  Put32(b, at + 4, occurrences);
  Put32(b, at + 8, 0);  // FirstDOW
  b.resize(std::max<size_t>(b.size() + 16, 47));
  return b;
}

// The result of BuildItem is ignored here, so a list that creates nothing still yields an empty
// item.
std::unique_ptr<ItemRecord> Build(PstClass& r, const std::vector<Prop>& props) {
  List list({props});
  auto item = std::make_unique<ItemRecord>();
  r.BuildItem(list.get(), item.get());
  return item;
}

// One reader is shared by every call in this file. Its type is set again on each call, and each
// build fills a new item.
PstClass& Unicode() {
  static PstClass r;
  r.SetPstType(PST_TYPE_UNICODE);
  return r;
}

}  // namespace

// The recurrence fields of AppointmentRecord.
struct Recur {
  // These are expected values; a field left at 0 must stay 0 in the record. wFirstDateTime is a
  // DWORD here, so a first date-time above 0xFFFF is compared whole.
  WORD wRecurFrequency = 0;
  DWORD nOccurrenceCount = 0, nRecurPeriod = 0, nRecurEndType = 0;
  BYTE fEveryWeekday = 0, bDayOfWeekMask = 0, bDayOfMonth = 0, fMonthNth = 0;
  DWORD wFirstDateTime = 0;
  BYTE fYearNth = 0;
};

// Only the low byte of the frequency word is stored (0x200A gives 0x0A). Daily periods come out in
// days: 2880 gives 2 (2880 / 1440) and 1 gives 0. The count is kept for end types 0x2021 and
// 0x2022 and dropped for 0x2023. Yearly patterns store no period.
TEST(Recurrence, PatternsAndEndTypes) {
  const struct {
    const char* name;
    Bytes blob;
    Recur want;
  } cases[] = {
      {"daily every 2 days, 10 occurrences", Recurrence(0x200A, 0, 0, 2880, {}, 0x2022, 10),
       [] {
         Recur a;
         a.wRecurFrequency = 0x0A, a.nRecurPeriod = 2, a.nRecurEndType = 0x2022, a.nOccurrenceCount = 10;
         return a;
       }()},
      {"daily every weekday, no end", Recurrence(0x200A, 1, 0, 1, {0x3E}, 0x2023, 10),
       [] {
         Recur a;
         // Pattern type 1 with mask 0x3E sets fEveryWeekday and stores no mask and no period, and
         // no-end drops the count 10.
         a.wRecurFrequency = 0x0A, a.fEveryWeekday = 1, a.nRecurEndType = 0x2023;
         return a;
       }()},
      {"weekly Monday and Wednesday, no end", Recurrence(0x200B, 1, 0, 1, {0x0A}, 0x2023, 0),
       [] {
         Recur a;
         a.wRecurFrequency = 0x0B, a.nRecurPeriod = 1, a.bDayOfWeekMask = 0x0A, a.nRecurEndType = 0x2023;
         return a;
       }()},
      {"weekly every 300 weeks keeps the whole period", Recurrence(0x200B, 1, 0, 300, {0x02}, 0x2022, 70000),
       [] {
         Recur a;
         a.wRecurFrequency = 0x0B, a.nRecurPeriod = 300, a.bDayOfWeekMask = 0x02, a.nRecurEndType = 0x2022,
         a.nOccurrenceCount = 70000;
         return a;
       }()},
      {"monthly on day 12 every 2 months", Recurrence(0x200C, 2, 0, 2, {12}, 0x2023, 0),
       [] {
         Recur a;
         a.wRecurFrequency = 0x0C, a.nRecurPeriod = 2, a.bDayOfMonth = 12, a.nRecurEndType = 0x2023;
         return a;
       }()},
      {"monthly second Tuesday every 3 months, ends by date", Recurrence(0x200C, 3, 0, 3, {0x04, 2}, 0x2021, 6),
       [] {
         Recur a;
         // Pattern type 3 stores its first word as the day mask and its second, the week number 2,
         // in bDayOfMonth, and sets fMonthNth.
         a.wRecurFrequency = 0x0C, a.fMonthNth = 1, a.bDayOfWeekMask = 0x04, a.bDayOfMonth = 2, a.nRecurPeriod = 3,
         a.nRecurEndType = 0x2021, a.nOccurrenceCount = 6;
         return a;
       }()},
      {"yearly on day 15 keeps the whole first date-time", Recurrence(0x200D, 2, 0x0007B3C0, 12, {15}, 0x2023, 0),
       [] {
         Recur a;
         // 0x0007B3C0 is above 0xFFFF and must survive whole.
         a.wRecurFrequency = 0x0D, a.bDayOfMonth = 15, a.wFirstDateTime = 0x0007B3C0, a.nRecurEndType = 0x2023;
         return a;
       }()},
      {"yearly last Friday", Recurrence(0x200D, 3, 0x1000, 12, {0x20, 5}, 0x2022, 4),
       [] {
         Recur a;
         a.wRecurFrequency = 0x0D, a.fYearNth = 1, a.bDayOfWeekMask = 0x20, a.bDayOfMonth = 5,
         a.wFirstDateTime = 0x1000, a.nRecurEndType = 0x2022, a.nOccurrenceCount = 4;
         return a;
       }()},
      {"the other never-ends form", Recurrence(0x200B, 1, 0, 1, {0x01}, 0xFFFFFFFF, 0),
       [] {
         Recur a;
         // The end type 0xFFFFFFFF is stored as 0x2023.
         a.wRecurFrequency = 0x0B, a.nRecurPeriod = 1, a.bDayOfWeekMask = 0x01, a.nRecurEndType = 0x2023;
         return a;
       }()},
      {"an unknown end type leaves the end alone", Recurrence(0x200B, 1, 0, 1, {0x01}, 0x1234, 9),
       [] {
         Recur a;
         // An unknown end type stores neither itself nor the count 9.
         a.wRecurFrequency = 0x0B, a.nRecurPeriod = 1, a.bDayOfWeekMask = 0x01;
         return a;
       }()},
      {"month-end sets the frequency only", Recurrence(0x200C, 4, 0, 1, {31}, 0x2023, 0),
       [] {
         Recur a;
         // Pattern type 4 leaves every field but the frequency at 0, even the period 1 and the day
         // 31.
         a.wRecurFrequency = 0x0C;
         return a;
       }()},
  };
  for (const auto& c : cases) {
    // Each blob is fed under 0x8216 and under 0x8078, and both must give the same fields.
    for (DWORD id : {0x8216u, 0x8078u}) {
      SCOPED_TRACE(std::string(c.name) + (id == 0x8216 ? "" : " (alias)"));
      auto item = Build(Unicode(), {Bin(id, c.blob)});
      ASSERT_NE(item->pAppointment, nullptr);
      const AppointmentRecord& a = *item->pAppointment;
      const Recur& w = c.want;
      EXPECT_EQ(a.wRecurFrequency, w.wRecurFrequency);
      EXPECT_EQ(a.nRecurPeriod, w.nRecurPeriod);
      EXPECT_EQ(a.nRecurEndType, w.nRecurEndType);
      EXPECT_EQ(a.nOccurrenceCount, w.nOccurrenceCount);
      EXPECT_EQ(a.fEveryWeekday, w.fEveryWeekday);
      EXPECT_EQ(a.bDayOfWeekMask, w.bDayOfWeekMask);
      EXPECT_EQ(a.bDayOfMonth, w.bDayOfMonth);
      EXPECT_EQ(a.fMonthNth, w.fMonthNth);
      EXPECT_EQ(a.fYearNth, w.fYearNth);
      EXPECT_EQ(a.wFirstDateTime, w.wFirstDateTime);
    }
  }
}

TEST(Recurrence, SizeThreshold) {
  // With one pattern word the fields end at 38, so cutting to 46 keeps all of them. Refusal
  // depends on length alone, and 47 is the first length accepted.
  Bytes blob = Recurrence(0x200B, 1, 0, 1, {0x02}, 0x2023, 0);
  blob.resize(46);
  EXPECT_EQ(Build(Unicode(), {Bin(0x8216, blob)})->pAppointment, nullptr);
  blob.resize(47);
  auto item = Build(Unicode(), {Bin(0x8216, blob)});
  ASSERT_NE(item->pAppointment, nullptr);
  EXPECT_EQ(item->pAppointment->nRecurEndType, 0x2023u);
}

namespace {

Bytes TimeZoneDefinition(const std::u16string& key, size_t rulesBytes) {
  // The header is bytes 2 and 1, then the word 6 at offset 2, a zero word at 4, and the key length
  // in characters at 6. The name starts at offset 8, followed by rulesBytes zeros. "Pacific
  // Standard Time" gives 8 + 42 + 66 = 116 bytes.
  Bytes b{2, 1};
  Put16(b, 2, 0x0006);
  Put16(b, 4, 0);
  Put16(b, 6, static_cast<uint16_t>(key.size()));
  Bytes k = U16le(key);
  b.insert(b.end(), k.begin(), k.end());
  b.resize(b.size() + rulesBytes);
  return b;
}

}  // namespace

TEST(TimeZoneName, KeyNameOfTheDefinition) {
  const std::u16string key = u"Pacific Standard Time";  // 21 characters
  const Bytes def = TimeZoneDefinition(key, 66);
  // 0x825E fills the start zone name and 0x825F the end one. 0x82BB also fills the end name.
  auto item = Build(Unicode(), {Bin(0x825E, def), Bin(0x825F, TimeZoneDefinition(u"UTC", 10))});
  EXPECT_EQ(std::u16string(item->pAppointment->pwszStartTimeZoneName.get()), key);
  EXPECT_EQ(std::u16string(item->pAppointment->pwszEndTimeZoneName.get()), u"UTC");
  EXPECT_EQ(std::u16string(Build(Unicode(), {Bin(0x82BB, def)})->pAppointment->pwszEndTimeZoneName.get()), key);
  {
    SCOPED_TRACE("a definition that ends with the name is not whole");
    // With no bytes after the name, the name is not taken, though the appointment record is still
    // created.
    auto bare = Build(Unicode(), {Bin(0x825E, TimeZoneDefinition(key, 0))});
    ASSERT_NE(bare->pAppointment, nullptr);
    EXPECT_EQ(bare->pAppointment->pwszStartTimeZoneName, nullptr);
  }
  {
    SCOPED_TRACE("a name count past the value");
    Bytes d = TimeZoneDefinition(u"UTC", 10);
    // 0xFFFF characters would need 131070 bytes of name, far past the 24-byte value.
    Put16(d, 6, 0xFFFF);
    EXPECT_EQ(Build(Unicode(), {Bin(0x825E, d)})->pAppointment->pwszStartTimeZoneName, nullptr);
    // Eight zero bytes give a header and nothing more; only the record's existence is checked.
    EXPECT_NE(Build(Unicode(), {Bin(0x825E, Bytes(8, 0))})->pAppointment, nullptr) << "created all the same";
  }
}

namespace {

// A one-off EntryID (MS-OXCDATA) in the width its flags name.
Bytes OneOff(const std::string& name, const std::string& type, const std::string& address, bool unicode,
             bool terminateName = true) {
  // 20 zero bytes, then the version bytes at 20 and 21, then the flag word at 22: 0x8001 for
  // UTF-16 strings, 0x0001 for 8-bit. Name, address type and address follow, each terminated in
  // that width.
  Bytes b(20, 0);
  b.push_back(0);
  b.push_back(0);  // version
  Put16(b, 22, unicode ? 0x8001 : 0x0001);
  auto add = [&](const std::string& s, bool nul) {
    // Widens byte by byte, which is enough for the ASCII text used here.
    Bytes t = unicode ? U16le(std::u16string(s.begin(), s.end())) : Ascii(s);
    b.insert(b.end(), t.begin(), t.end());
    if (nul) b.insert(b.end(), unicode ? 2 : 1, 0);
  };
  add(name, terminateName);
  // Without the name's terminator nothing follows, so the name runs to the end of the entry.
  if (!terminateName) return b;
  add(type, true);
  add(address, true);
  return b;
}

}  // namespace

// The reader is Unicode in both passes and only each entry's flag word changes, so the entry's own
// flag decides its width.
TEST(DistributionList, OneOffMembersInBothWidths) {
  for (bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "UTF-16 entries" : "8-bit entries");
    PstClass r;
    r.SetPstType(PST_TYPE_UNICODE);
    const Bytes members = MultiValue(
        {OneOff("Ann", "SMTP", "ann@example.com", unicode), OneOff("Bob", "SMTP", "bob@example.com", unicode)});
    auto item = Build(r, {Prop{0x8054, 0x1102, members}});
    ASSERT_NE(item->pDistListMembers, nullptr);
    const std::vector<DistListMember>& got = *item->pDistListMembers;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].m_strDisplayName, CString("Ann"));
    EXPECT_EQ(got[1].m_strAddressType, CString("SMTP"));
    EXPECT_EQ(got[1].m_strEmailAddress, CString("bob@example.com"));
    // Members read from 0x8054 carry the tag "Incoming Member".
    EXPECT_EQ(got[1].m_strMemberTag, CString("Incoming Member"));
    // A second item has its own list; the first keeps its members.
    auto second = Build(r, {Prop{0x815A, 0x1102, MultiValue({OneOff("Cy", "EX", "/o=x", unicode)})}});
    ASSERT_NE(second->pDistListMembers, nullptr);
    ASSERT_EQ(second->pDistListMembers->size(), 1u);
    EXPECT_EQ(second->pDistListMembers->at(0).m_strDisplayName, CString("Cy"));
    // The first item still has 2 members after the second build, so the two lists are not shared.
    EXPECT_EQ(item->pDistListMembers->size(), 2u);
    // Two member properties of one item add to one list.
    auto both = Build(
        r, {Prop{0x8054, 0x1102, members}, Prop{0x815A, 0x1102, MultiValue({OneOff("Cy", "EX", "/o=x", unicode)})}});
    ASSERT_NE(both->pDistListMembers, nullptr);
    // Two members plus one land in a single list.
    EXPECT_EQ(both->pDistListMembers->size(), 3u);
  }
}

TEST(DistributionList, EntriesCutShortStayInsideTheValue) {
  PstClass r;
  r.SetPstType(PST_TYPE_UNICODE);
  Bytes cutAddress = OneOff("Dee", "SMTP", "dee@example.com", true);
  // Dropping 6 bytes removes the UTF-16 terminator (2 bytes) and "om" (4 bytes).
  cutAddress.resize(cutAddress.size() - 6);  // the address loses its NUL and two characters
  const Bytes members = MultiValue(
      {OneOff("Ann", "", "", true, false), Bytes(10, 0), cutAddress, OneOff("Eve", "SMTP", "eve@example.com", true)});
  const std::vector<DistListMember> got =
      r.ParseDistListMembers(members.data(), static_cast<DWORD>(members.size()), CString("Incoming Member"));
  ASSERT_EQ(got.size(), 2u) << "no member for the unterminated name or the short entry";
  EXPECT_EQ(got[0].m_strEmailAddress, CString("dee@example.c"));
  EXPECT_EQ(got[1].m_strDisplayName, CString("Eve"));
  // A null pointer gives an empty list, whatever size is passed.
  EXPECT_TRUE(r.ParseDistListMembers(nullptr, 10, CString("x")).empty());
}

namespace {

Bytes VerbStream(const std::vector<std::u16string>& names) {
  // Four filler bytes come first; the marker, the version word and the counted names follow them.
  Bytes b{1, 2, 3, 4};
  Put32(b, 4, 0xFFFFFFFF);  // ends a verb record of the first part
  Put16(b, 8, 0x0104);
  for (const auto& n : names) {
    b.push_back(static_cast<uint8_t>(n.size()));
    Bytes w = U16le(n);
    b.insert(b.end(), w.begin(), w.end());
  }
  return b;
}

}  // namespace

// The standard replies end with the "Reply to Folder" pair. Names after it are taken one per pair
// and joined with commas, and an unpaired last name is dropped.
TEST(VotingOptions, NamesAfterReplyToFolderOncePerPair) {
  const std::vector<std::u16string> standard = {u"Reply",   u"Reply",   u"Reply to All",    u"Reply to All",
                                                u"Forward", u"Forward", u"Reply to Folder", u"Reply to Folder"};
  const struct {
    const char* name;
    std::vector<std::u16string> options;
    const char16_t* want;
  } cases[] = {
      {"two options", {u"Yes", u"Yes", u"No", u"No"}, u"Yes,No"},
      {"last one unpaired", {u"Yes", u"Yes", u"No"}, u"Yes"},
      {"none", {}, u""},
  };
  PstClass r;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::u16string> names = standard;
    names.insert(names.end(), c.options.begin(), c.options.end());
    Bytes v = VerbStream(names);
    CString out;
    EXPECT_EQ(r.ParseReplyFolderBlob(out, v.data(), static_cast<DWORD>(v.size())), CString(c.want));
  }
  {
    SCOPED_TRACE("a count byte past the value ends the names");
    // After "Reply to Folder" come Yes, Yes, then a count of 200 with only one byte left. That
    // count runs past the value, so only "Yes" is kept.
    Bytes v = VerbStream({u"Reply to Folder", u"Yes", u"Yes"});
    v.push_back(200);
    v.push_back('N');
    CString out;
    EXPECT_EQ(r.ParseReplyFolderBlob(out, v.data(), static_cast<DWORD>(v.size())), CString("Yes"));
  }
  {
    SCOPED_TRACE("another version word");
    Bytes v = VerbStream({u"Reply to Folder", u"Yes", u"Yes"});
    // Any version word other than 0x0104 yields nothing.
    Put16(v, 8, 0x0102);
    CString out;
    EXPECT_TRUE(r.ParseReplyFolderBlob(out, v.data(), static_cast<DWORD>(v.size())).IsEmpty());
  }
}

TEST(MultiString, ValuesInTheFileWidth) {
  // Count 2, offsets 12 and 22, 30 bytes: 10 and 8 bytes of text.
  Bytes v;
  Put32(v, 0, 2);
  Put32(v, 4, 12);
  Put32(v, 8, 22);
  Bytes a = U16le(u"Alpha"), b = U16le(u"Beta");
  v.insert(v.end(), a.begin(), a.end());
  v.insert(v.end(), b.begin(), b.end());
  ASSERT_EQ(v.size(), 30u);
  PstClass u;
  u.SetPstType(PST_TYPE_UNICODE);
  // A Unicode reader splits as UTF-16: bytes 12 to 22 are "Alpha" and 22 to 30 are "Beta".
  std::vector<CString> got = u.SplitMultiString(v.data(), 30);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], CString("Alpha"));
  EXPECT_EQ(got[1], CString("Beta"));
  Pst32Class ansi;
  ansi.SetPstType(PST_TYPE_ANSI);
  got = ansi.SplitMultiString(v.data(), 30);
  ASSERT_EQ(got.size(), 2u);
  // Read as 8-bit, the UTF-16 "Alpha" starts with 'A' and a zero byte, so the first value is one
  // character long.
  EXPECT_EQ(got[0].GetLength(), 1) << "8-bit text ends at its first NUL";
  // SplitMultiStringW splits as UTF-16 whatever the reader's type.
  got = ansi.SplitMultiStringW(v.data(), 30);
  EXPECT_EQ(got.at(1), CString("Beta"));

  // Each of these must give no strings. One is 8 bytes or fewer, and one has count 0. Count 9
  // needs an offset table of 4 + 36 = 40 bytes in a 10-byte value. The last puts an offset of 99
  // in a 10-byte value.
  const struct {
    const char* name;
    Bytes value;
  } nothing[] = {
      {"8 bytes or less", Bytes{1, 0, 0, 0, 8, 0, 0, 0}},
      {"count 0", Bytes{0, 0, 0, 0, 8, 0, 0, 0, 'x', 0}},
      {"offset table past the value", Bytes{9, 0, 0, 0, 8, 0, 0, 0, 'x', 0}},
      {"offset past the value", Bytes{1, 0, 0, 0, 99, 0, 0, 0, 'x', 0}},
  };
  for (const auto& c : nothing) {
    SCOPED_TRACE(c.name);
    PstClass r;
    r.SetPstType(PST_TYPE_UNICODE);
    EXPECT_TRUE(r.SplitMultiString(c.value.data(), static_cast<DWORD>(c.value.size())).empty());
  }
  {
    SCOPED_TRACE("decreasing offsets end the split");
    Bytes d;
    // Count 3 with offsets 16, 20 and 18 in 26 bytes. The first value runs from 16 to 20; then 18
    // comes before 20, so the split stops with one value.
    Put32(d, 0, 3);
    Put32(d, 4, 16);
    Put32(d, 8, 20);
    Put32(d, 12, 18);
    // The resize fills bytes 16 to 25 with 'a'.
    d.resize(26, 'a');
    PstClass r;
    r.SetPstType(PST_TYPE_ANSI);
    EXPECT_EQ(r.SplitMultiString(d.data(), static_cast<DWORD>(d.size())).size(), 1u);
  }
}
