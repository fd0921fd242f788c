// The iCalendar writers of both readers on appointment items built in memory: the line
// table, UTC times that do not depend on the machine's zone, all-day dates, UID and
// DTSTAMP, recurrence rules, labels, the text forms, values that would break a line,
// folding, damaged items, failing files.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "items/item_records.h"
#include "writer_fixture.h"
#include "reader/pst_class.h"

using wtest::Narrow;
using wtest::Wide;

namespace {

using Calendar = wtest::Written;

// Saves to event.ics in the fixture's directory, expects the writer to return that same path, and
// reads the file back. Each call overwrites the same file, so each result shows only the latest
// write.
Calendar Write(PstClass& r, ItemRecord* item, const wtest::TempDir& dir) {
  const std::string path = dir / "event.ics";
  EXPECT_EQ(r.SaveAppointmentAsIcs(item, CString(path)), CString(path));
  return wtest::ReadBack(path);
}

// The value of the first line that starts with prefix, or "(none)".
std::string After(const Calendar& c, const std::string& prefix) {
  for (const std::string& l : c.lines)
    if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
  return "(none)";
}

// Lines that name the item and the time of writing left out, for items whose DTSTAMP is
// the time of writing.
std::vector<std::string> Steady(const Calendar& c) {
  std::vector<std::string> out;
  for (const std::string& l : c.lines)
    if (l.rfind("UID:", 0) != 0 && l.rfind("DTSTAMP:", 0) != 0) out.push_back(l);
  return out;
}

// Allocates a zero-filled buffer one longer than the text, so the copied text always ends with a
// terminating zero.
char16_t* Text16(const std::u16string& s) {
  char16_t* p = new char16_t[s.size() + 1]();
  std::copy(s.begin(), s.end(), p);
  return p;
}

// Fills every field the full line table needs, with text made by t, so the same item can be built
// as wide text for the Unicode reader or narrow text for the ANSI reader. Creation and
// modification times differ, so DTSTAMP shows which of the two the writer chose.
template <class MakeText>
void FillAll(ItemRecord& item, MakeText t) {
  item.pwszEntryIdHex = Text16(u"00000000A1B2C3D424200000");
  item.pftCreationTime = wtest::NewTime(wtest::Utc(2024, 3, 1, 9, 30, 15));
  item.pftLastModificationTime = wtest::NewTime(wtest::Utc(2024, 3, 2, 10, 45));
  item.pMessage = new MessageRecord();
  item.pMessage->pSubject = new SubjectRecord();
  item.pMessage->pSubject->pszText = t("Planning");
  item.pMessage->pszSentRepresentingName = t("Ann Organizer");
  item.pMessage->pszSentRepresentingEmailAddress = t("ann@example.com");
  item.pMessage->pbBody = t("Agenda:\r\n1. plan");
  item.pMessage->nImportance = 2;
  item.pAppointment = new AppointmentRecord();
  AppointmentRecord& a = *item.pAppointment;
  a.pftStartWhole = wtest::NewTime(wtest::Utc(2024, 3, 5, 13));
  a.pftEndWhole = wtest::NewTime(wtest::Utc(2024, 3, 5, 14));
  a.pszTimeZoneDescription = t("(UTC) Coordinated Universal Time");
  a.pszLocation = t("Room 1");
  // Busy status 2 gives STATUS:CONFIRMED, label 3 gives CATEGORIES:PERSONAL, and the reminder
  // delta of 15 gives TRIGGER:-PT15M in the table below.
  a.nBusyStatus = 2;
  a.nAppointmentColor = 3;
  a.bReminderSet = 1;
  a.nReminderDelta = 15;
}

// The exact bytes the Unicode writer gives for FillAll's item, every line ending in CRLF. DTSTAMP
// repeats LAST-MODIFIED, the body's CRLF becomes a literal \n, the organizer's name is quoted, and
// the zone description appears nowhere because all times are in UTC.
const char* const kAllLinesUnicode =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//Dovrane//PST Recovery//EN\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:00000000A1B2C3D424200000\r\n"
    "DTSTAMP:20240302T104500Z\r\n"
    "CREATED:20240301T093015Z\r\n"
    "DTEND:20240305T140000Z\r\n"
    "DTSTART:20240305T130000Z\r\n"
    "LAST-MODIFIED:20240302T104500Z\r\n"
    "SUMMARY:Planning\r\n"
    "ORGANIZER;CN=\"Ann Organizer\":mailto:ann@example.com\r\n"
    "DESCRIPTION:Agenda:\\n1. plan\r\n"
    "LOCATION:Room 1\r\n"
    "STATUS:CONFIRMED\r\n"
    "CATEGORIES:PERSONAL\r\n"
    "X-MICROSOFT-CDO-IMPORTANCE:2\r\n"
    "BEGIN:VALARM\r\n"
    "TRIGGER:-PT15M\r\n"
    "ACTION:DISPLAY\r\n"
    "DESCRIPTION:Reminder\r\n"
    "END:VALARM\r\n"
    "END:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// Each test gets a fresh temporary directory and runs with the process zone set to UTC. Tests that
// need another zone set it inside with a nested ScopedTimeZone.
class IcalWriter : public ::testing::Test {
 protected:
  wtest::TempDir dir;
  wtest::ScopedTimeZone utc{"UTC"};
};

}  // namespace

TEST_F(IcalWriter, UnicodeCalendarHoldsEveryLineInOrder) {
  PstClass r;
  ItemRecord item;
  FillAll(item, [](const char* s) { return Wide(s); });
  EXPECT_EQ(Write(r, &item, dir).text, kAllLinesUnicode);
}

TEST_F(IcalWriter, AnsiCalendarHasNoLabelLine) {
  // Pst32Class writes the same table minus the label line, so the expected text is the Unicode
  // text with the CATEGORIES line cut out.
  Pst32Class r;
  ItemRecord item;
  FillAll(item, [](const char* s) { return Narrow(s); });
  std::string expected = kAllLinesUnicode;
  const std::string label = "CATEGORIES:PERSONAL\r\n";
  expected.erase(expected.find(label), label.size());
  EXPECT_EQ(Write(r, &item, dir).text, expected);
}

// The same appointment gives the same file whatever the machine's zone.
TEST_F(IcalWriter, SameFileInEveryZone) {
  // The first zone's output becomes the reference, and every later zone must match it byte for
  // byte. This holds because FillAll gives the item an entry ID for the UID and a modification
  // time for DTSTAMP, so nothing depends on the time of writing.
  wtest::ForBothReaders([&](PstClass& r, bool ansi) {
    ItemRecord item;
    FillAll(item, [ansi](const char* s) { return ansi ? Narrow(s) : Wide(s); });
    std::string first;
    for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"}) {
      SCOPED_TRACE(zone);
      wtest::ScopedTimeZone tz(zone);
      const std::string text = Write(r, &item, dir).text;
      if (first.empty()) first = text;
      EXPECT_EQ(text, first);
    }
  });
}

TEST_F(IcalWriter, ItemWithoutRecordsGivesTheFrame) {
  const std::vector<std::string> frame = {"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Dovrane//PST Recovery//EN",
                                          "BEGIN:VEVENT",    "END:VEVENT",  "END:VCALENDAR"};
  PstClass r;
  Pst32Class r32;
  ItemRecord item;
  // An empty item for each reader, plus a null item, must each give only the six frame lines once
  // UID and DTSTAMP are set aside.
  for (const Calendar& c : {Write(r, &item, dir), Write(r32, &item, dir), Write(r, nullptr, dir)}) {
    EXPECT_EQ(Steady(c), frame);
    EXPECT_EQ(wtest::CountPrefix(c.lines, "UID:"), 1u);
    // No time of its own: stamped with the time of writing.
    ASSERT_EQ(wtest::CountPrefix(c.lines, "DTSTAMP:"), 1u);
    // Sixteen characters is the length of a UTC stamp such as 20240302T104500Z: eight date digits,
    // T, six time digits and Z.
    EXPECT_EQ(After(c, "DTSTAMP:").size(), 16u);
  }
}

// UID: the entry ID, else the record key, else a hash of the times and subject that
// stays the same each time the item is written.
TEST_F(IcalWriter, UidIsStableAndFromTheItemsKey) {
  PstClass r;
  ItemRecord item;
  item.pMessage = new MessageRecord();
  item.pMessage->pSubject = new SubjectRecord();
  item.pMessage->pSubject->pszText = Wide("Planning");
  item.pAppointment = new AppointmentRecord();
  item.pAppointment->pftStartWhole = wtest::NewTime(wtest::Utc(2024, 3, 5, 13));
  // With no entry ID or record key the UID is a 16-character hash. Writing twice must give the
  // same hash, and a new subject must change it.
  const std::string hashed = After(Write(r, &item, dir), "UID:");
  EXPECT_EQ(hashed.size(), 16u);
  EXPECT_EQ(After(Write(r, &item, dir), "UID:"), hashed);
  item.pMessage->pSubject->pszText = Wide("Other");
  EXPECT_NE(After(Write(r, &item, dir), "UID:"), hashed);

  // The record key's bytes become uppercase hex, two digits a byte, so three bytes give 01ABFF.
  // The entry ID set after it then takes precedence over the key.
  const BYTE key[] = {0x01, 0xAB, 0xFF};
  item.pbRecordKey = wtest::Bytes(key, sizeof key);
  item.cbRecordKey = sizeof key;
  EXPECT_EQ(After(Write(r, &item, dir), "UID:"), "01ABFF");
  item.pwszEntryIdHex = Text16(u"00000000ABCD");
  EXPECT_EQ(After(Write(r, &item, dir), "UID:"), "00000000ABCD");
}

// DTSTAMP: the last modification, else the creation time.
TEST_F(IcalWriter, StampIsTheLastRevision) {
  PstClass r;
  ItemRecord item;
  item.pftCreationTime = wtest::NewTime(wtest::Utc(2024, 3, 1, 9, 30, 15));
  EXPECT_EQ(After(Write(r, &item, dir), "DTSTAMP:"), "20240301T093015Z");
  item.pftLastModificationTime = wtest::NewTime(wtest::Utc(2024, 3, 2, 10, 45, 1));
  EXPECT_EQ(After(Write(r, &item, dir), "DTSTAMP:"), "20240302T104501Z");
}

TEST_F(IcalWriter, ZeroedAppointmentRecordIsFreeWithoutLabel) {
  PstClass r;
  ItemRecord item;
  // An all-zero appointment record gives busy status 0, written as TRANSP:TRANSPARENT, and label
  // 0, written as CATEGORIES:NONE. No other property appears, since every time and text field is
  // absent.
  item.pAppointment = new AppointmentRecord();
  Calendar c = Write(r, &item, dir);
  const std::vector<std::string> expected = {
      "BEGIN:VCALENDAR", "VERSION:2.0",        "PRODID:-//Dovrane//PST Recovery//EN",
      "BEGIN:VEVENT",    "TRANSP:TRANSPARENT", "CATEGORIES:NONE",
      "END:VEVENT",      "END:VCALENDAR"};
  EXPECT_EQ(Steady(c), expected);
}

// Times are UTC; the zone's name, which comes without its rules, is not written.
TEST_F(IcalWriter, StartAndEndInUtcWithoutZoneBlock) {
  wtest::ForBothReaders([&](PstClass& r, bool ansi) {
    ItemRecord item;
    item.pAppointment = new AppointmentRecord();
    item.pAppointment->pftStartWhole = wtest::NewTime(wtest::Utc(2024, 3, 5, 13));
    item.pAppointment->pftEndWhole = wtest::NewTime(wtest::Utc(2024, 3, 5, 14));
    // The machine zone is set to the same zone the description names. A writer that applied the
    // local offset would shift the hours, but the expected lines are the stored UTC hours, with no
    // TZID parameter and no VTIMEZONE block.
    item.pAppointment->pszTimeZoneDescription =
        ansi ? Narrow("(UTC+01:00) Amsterdam, Berlin") : Wide("(UTC+01:00) Amsterdam, Berlin");
    wtest::ScopedTimeZone zone("Europe/Berlin");
    Calendar c = Write(r, &item, dir);
    EXPECT_EQ(wtest::Count(c.lines, "DTEND:20240305T140000Z"), 1u);
    EXPECT_EQ(wtest::Count(c.lines, "DTSTART:20240305T130000Z"), 1u);
    EXPECT_EQ(c.text.find("TZID"), std::string::npos);
    EXPECT_EQ(c.text.find("VTIMEZONE"), std::string::npos);
  });
}

// Every time in UTC with seconds, whatever the zone; one that cannot be shown leaves its
// line out.
TEST_F(IcalWriter, TimesInUtcInEveryZoneAndOutsideTheUnixRange) {
  // Each time goes into all four time fields at once. The 1965 and 2050 cases lie outside the
  // 32-bit Unix range. A zero FILETIME and the largest 64-bit value cannot be shown as dates, so
  // each of those lines is left out.
  struct Case {
    const char* name;
    const char* zone;
    FILETIME ft;
    const char* utc;  // "(none)" when the line is left out
  } cases[] = {
      {"UTC", "UTC", wtest::Utc(2024, 3, 5, 13), "20240305T130000Z"},
      {"New York summer", "America/New_York", wtest::Utc(2024, 7, 1, 17, 5, 9), "20240701T170509Z"},
      {"New York winter", "America/New_York", wtest::Utc(2024, 1, 15, 18), "20240115T180000Z"},
      {"Berlin across midnight", "Europe/Berlin", wtest::Utc(2024, 6, 30, 23), "20240630T230000Z"},
      {"before 1970", "UTC", wtest::Utc(1965, 5, 1, 8), "19650501T080000Z"},
      {"after 2038", "America/New_York", wtest::Utc(2050, 8, 1, 12), "20500801T120000Z"},
      {"time zero", "UTC", FILETIME{}, "(none)"},
      {"past the year 9999", "UTC", plat::U64ToFileTime(~0ULL), "(none)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    wtest::ScopedTimeZone zone(k.zone);
    wtest::ForBothReaders([&](PstClass& r, bool) {
      ItemRecord item;
      item.pftCreationTime = wtest::NewTime(k.ft);
      item.pftLastModificationTime = wtest::NewTime(k.ft);
      item.pAppointment = new AppointmentRecord();
      item.pAppointment->pftStartWhole = wtest::NewTime(k.ft);
      item.pAppointment->pftEndWhole = wtest::NewTime(k.ft);
      Calendar c = Write(r, &item, dir);
      EXPECT_EQ(After(c, "DTSTART:"), k.utc);
      EXPECT_EQ(After(c, "DTEND:"), k.utc);
      EXPECT_EQ(After(c, "CREATED:"), k.utc);
      EXPECT_EQ(After(c, "LAST-MODIFIED:"), k.utc);
      // For the cases whose lines are left out, the test makes no claim about which DTSTAMP is
      // written.
      if (std::string(k.utc) != "(none)") {
        EXPECT_EQ(After(c, "DTSTAMP:"), k.utc);
      }
    });
  }
}

// An all-day appointment's days as dates (DTEND the day after the last), the same in every
// zone: the start is the first day's midnight in the zone of whoever saved it.
TEST_F(IcalWriter, AllDayAppointmentsAsDates) {
  // Each start is the first day's midnight in some zone, given in UTC: Berlin in March is UTC+1,
  // so 2024-03-04 23:00 UTC is 5 March. With no zone data in the item, the dates must not change
  // under any machine zone. The last case, with its end equal to its start, still gets a one-day
  // span.
  struct Case {
    const char* name;
    FILETIME start, end;
    const char* first;
    const char* after;
  } cases[] = {
      {"one day in Berlin", wtest::Utc(2024, 3, 4, 23), wtest::Utc(2024, 3, 5, 23), "20240305", "20240306"},
      {"two days in New York", wtest::Utc(2024, 7, 1, 4), wtest::Utc(2024, 7, 3, 4), "20240701", "20240703"},
      {"one day in Tokyo", wtest::Utc(2024, 1, 3, 15), wtest::Utc(2024, 1, 4, 15), "20240104", "20240105"},
      {"UTC across a year end", wtest::Utc(2024, 12, 31), wtest::Utc(2025, 1, 1), "20241231", "20250101"},
      {"end not after the start", wtest::Utc(2024, 3, 5), wtest::Utc(2024, 3, 5), "20240305", "20240306"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (const char* zone : {"UTC", "America/Los_Angeles", "Asia/Tokyo"}) {
      SCOPED_TRACE(zone);
      wtest::ScopedTimeZone tz(zone);
      wtest::ForBothReaders([&](PstClass& r, bool) {
        ItemRecord item;
        item.pAppointment = new AppointmentRecord();
        item.pAppointment->bAllDay = 1;
        item.pAppointment->pftStartWhole = wtest::NewTime(k.start);
        item.pAppointment->pftEndWhole = wtest::NewTime(k.end);
        Calendar c = Write(r, &item, dir);
        EXPECT_EQ(After(c, "DTSTART;VALUE=DATE:"), k.first);
        EXPECT_EQ(After(c, "DTEND;VALUE=DATE:"), k.after);
        // The all-day form replaces the timed DTSTART line instead of being added beside it.
        EXPECT_EQ(wtest::CountPrefix(c.lines, "DTSTART:"), 0u);
      });
    }
  }
}

namespace {

// The first five fields of a SYSTEMTIME. PutSysTime writes them as little-endian 16-bit words and
// fills minute, second and milliseconds with zeros.
struct SysTime {
  uint16_t year, month, weekday, day, hour;
};

void PutSysTime(std::vector<uint8_t>& v, const SysTime& t) {
  for (uint16_t w : {t.year, t.month, t.weekday, t.day, t.hour, uint16_t{0}, uint16_t{0}, uint16_t{0}}) {
    v.push_back(static_cast<uint8_t>(w));
    v.push_back(static_cast<uint8_t>(w >> 8));
  }
}

void Put32(std::vector<uint8_t>& v, int32_t x) {
  // Casting to uint32_t first keeps a negative bias's two's-complement bytes; the value is written
  // lowest byte first.
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
}

// A TZSTRUCT: UTC = local + bias (+ the period's bias).
std::vector<uint8_t> TzStruct(int32_t bias, int32_t daylightBias, SysTime standard, SysTime daylight) {
  // Layout: the bias, a zero standard bias and the daylight bias, then for each period a zero
  // 16-bit word followed by its SYSTEMTIME.
  std::vector<uint8_t> v;
  Put32(v, bias);
  Put32(v, 0);
  Put32(v, daylightBias);
  v.insert(v.end(), 2, 0);
  PutSysTime(v, standard);
  v.insert(v.end(), 2, 0);
  PutSysTime(v, daylight);
  return v;
}

// A TZDEFINITION with one rule of the same biases and dates.
std::vector<uint8_t> TzDefinition(int32_t bias, int32_t daylightBias, SysTime standard, SysTime daylight) {
  const std::u16string key = u"Zone";
  std::vector<uint8_t> v = {2, 1};
  // The header size counts 6 bytes plus two per UTF-16 key character, so the four-character key
  // gives 14. The single rule then carries the same biases and SYSTEMTIME pair as TzStruct.
  const uint16_t header = static_cast<uint16_t>(6 + 2 * key.size());
  v.push_back(static_cast<uint8_t>(header));
  v.push_back(0);
  v.insert(v.end(), {2, 0, static_cast<uint8_t>(key.size()), 0});
  for (char16_t c : key) v.insert(v.end(), {static_cast<uint8_t>(c), 0});
  v.insert(v.end(), {1, 0});                 // one rule
  v.insert(v.end(), {2, 1, 0x3E, 0, 2, 0});  // versions, reserved, flags: effective
  v.insert(v.end(), {0xE8, 0x07});           // year 2024
  v.insert(v.end(), 14, 0);
  Put32(v, bias);
  Put32(v, 0);
  Put32(v, daylightBias);
  PutSysTime(v, standard);
  PutSysTime(v, daylight);
  return v;
}

BYTE* Copy(const std::vector<uint8_t>& v) { return wtest::Bytes(v.data(), v.size()); }

}  // namespace

// An all-day appointment is stored as its day's midnight in its own zone: with the zone's
// definition in the item, every offset from UTC-12 to UTC+14 gives the day itself.
TEST_F(IcalWriter, AllDayDatesInTheItemsOwnZoneAtEveryOffset) {
  const SysTime none{0, 0, 0, 0, 0};
  // For each whole-hour offset from -12 to +14, the start is 2024-07-15 midnight at that offset,
  // given in UTC, and the end is one day later. The zone data's bias is -60 times the offset,
  // since UTC = local + bias. For +14 the start is 2024-07-14 10:00 UTC and the bias is -840.
  for (int hours = -12; hours <= 14; ++hours) {
    for (bool definition : {true, false}) {
      SCOPED_TRACE(std::to_string(hours) + (definition ? " h, TZDEFINITION" : " h, TZSTRUCT"));
      // 2024-07-15 00:00 local is 2024-07-15 00:00 UTC less the offset.
      const FILETIME start = wtest::Utc(2024, 7, 15, 0, 0, 0);
      FILETIME s = start, e = start;
      // FILETIME counts 100-nanosecond ticks, so an hour is 3600 × 10^7 ticks and a day 86400 ×
      // 10^7. Subtracting the offset in hours moves the UTC midnight back for zones east of UTC
      // and forward for zones west of it.
      uint64_t ticks = (static_cast<uint64_t>(start.dwHighDateTime) << 32) | start.dwLowDateTime;
      ticks -= static_cast<int64_t>(hours) * 3600 * 10000000LL;
      s.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
      s.dwLowDateTime = static_cast<DWORD>(ticks);
      ticks += 86400ull * 10000000ull;
      e.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
      e.dwLowDateTime = static_cast<DWORD>(ticks);
      PstClass r;
      ItemRecord item;
      item.pAppointment = new AppointmentRecord();
      AppointmentRecord& a = *item.pAppointment;
      a.bAllDay = 1;
      a.pftStartWhole = wtest::NewTime(s);
      a.pftEndWhole = wtest::NewTime(e);
      // Both switch dates are zero, so the zone has no daylight saving and the bias alone applies.
      const std::vector<uint8_t> zone =
          definition ? TzDefinition(-60 * hours, 0, none, none) : TzStruct(-60 * hours, 0, none, none);
      (definition ? a.pbTimeZoneDefinition : a.pbTimeZoneStruct) = Copy(zone);
      (definition ? a.cbTimeZoneDefinition : a.cbTimeZoneStruct) = zone.size();
      Calendar c = Write(r, &item, dir);
      EXPECT_EQ(After(c, "DTSTART;VALUE=DATE:"), "20240715");
      EXPECT_EQ(After(c, "DTEND;VALUE=DATE:"), "20240716");
    }
  }
}

// A zone with daylight saving: the offset of the day itself counts (New Zealand: +12 in
// its winter, +13 in its summer; Berlin: +1 and +2).
TEST_F(IcalWriter, AllDayDatesInAZoneWithDaylightSaving) {
  struct Case {
    const char* name;
    int32_t bias;
    SysTime standard, daylight;  // the starts of standard and daylight time
    FILETIME start;              // the day's midnight there, in UTC
    const char* first;
  } cases[] = {
      {"Auckland in July (+12)", -720, {0, 4, 0, 1, 3}, {0, 9, 0, 5, 2}, wtest::Utc(2024, 7, 14, 12), "20240715"},
      {"Auckland in January (+13)", -720, {0, 4, 0, 1, 3}, {0, 9, 0, 5, 2}, wtest::Utc(2024, 1, 14, 11), "20240115"},
      {"Berlin in July (+2)", -60, {0, 10, 0, 5, 3}, {0, 3, 0, 5, 2}, wtest::Utc(2024, 7, 14, 22), "20240715"},
      {"Berlin in January (+1)", -60, {0, 10, 0, 5, 3}, {0, 3, 0, 5, 2}, wtest::Utc(2024, 1, 14, 23), "20240115"},
      // The day after New Zealand's summer time began (2024-09-29).
      {"Auckland on 2024-09-30 (+13)", -720, {0, 4, 0, 1, 3}, {0, 9, 0, 5, 2}, wtest::Utc(2024, 9, 29, 11), "20240930"},
  };
  for (const Case& k : cases) {
    for (bool definition : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (definition ? ", TZDEFINITION" : ", TZSTRUCT"));
      wtest::ForBothReaders([&](PstClass& r, bool) {
        ItemRecord item;
        item.pAppointment = new AppointmentRecord();
        AppointmentRecord& a = *item.pAppointment;
        a.bAllDay = 1;
        a.pftStartWhole = wtest::NewTime(k.start);
        // Both forms carry a daylight bias of -60 minutes and the two switch dates. The written
        // date is right only if the offset in force on that very day is used: Auckland in January
        // is +13, so midnight on the 15th is 11:00 UTC on the 14th, where +12 would land on the
        // 14th.
        const std::vector<uint8_t> zone = definition ? TzDefinition(k.bias, -60, k.standard, k.daylight)
                                                     : TzStruct(k.bias, -60, k.standard, k.daylight);
        (definition ? a.pbTimeZoneDefinition : a.pbTimeZoneStruct) = Copy(zone);
        (definition ? a.cbTimeZoneDefinition : a.cbTimeZoneStruct) = zone.size();
        Calendar c = Write(r, &item, dir);
        EXPECT_EQ(After(c, "DTSTART;VALUE=DATE:"), k.first);
      });
    }
  }
}

// Without the zone's rules: the offset a zone description names, else the offsets zones
// have, east of UTC taken where a start could be either side (from 10:00 UTC on).
TEST_F(IcalWriter, AllDayDatesWithoutTheZonesRules) {
  struct Case {
    const char* name;
    const char* description;  // nullptr: none
    FILETIME start;
    const char* first;
  } cases[] = {
      {"New Zealand +12 (the day before at 12:00 UTC)", nullptr, wtest::Utc(2024, 7, 14, 12), "20240715"},
      {"Tonga +13", nullptr, wtest::Utc(2024, 7, 14, 11), "20240715"},
      {"Kiribati +14 is Hawaii's -10 without a description", nullptr, wtest::Utc(2024, 7, 14, 10), "20240714"},
      {"Hawaii -10", nullptr, wtest::Utc(2024, 7, 15, 10), "20240715"},
      {"New York -4", nullptr, wtest::Utc(2024, 7, 15, 4), "20240715"},
      {"UTC", nullptr, wtest::Utc(2024, 7, 15), "20240715"},
      {"Tokyo +9", nullptr, wtest::Utc(2024, 7, 14, 15), "20240715"},
      {"-12 by its description", "(UTC-12:00) International Date Line West", wtest::Utc(2024, 7, 15, 12), "20240715"},
      {"-11 by its description", "(UTC-11:00) Coordinated Universal Time-11", wtest::Utc(2024, 7, 15, 11), "20240715"},
      {"+14 by its description", "(UTC+14:00) Kiritimati Island", wtest::Utc(2024, 7, 14, 10), "20240715"},
      // A description gives the standard offset; summer time is an hour off and still the day.
      {"+12 in summer time by its description", "(GMT+12:00) Auckland, Wellington", wtest::Utc(2024, 1, 14, 11),
       "20240115"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    wtest::ForBothReaders([&](PstClass& r, bool ansi) {
      ItemRecord item;
      item.pAppointment = new AppointmentRecord();
      AppointmentRecord& a = *item.pAppointment;
      a.bAllDay = 1;
      a.pftStartWhole = wtest::NewTime(k.start);
      if (k.description) a.pszTimeZoneDescription = ansi ? Narrow(k.description) : Wide(k.description);
      Calendar c = Write(r, &item, dir);
      EXPECT_EQ(After(c, "DTSTART;VALUE=DATE:"), k.first);
    });
  }
}

// Items that keep their times only in PidTagStartDate and EndDate still get them.
TEST_F(IcalWriter, StartAndEndDatesStandInForMissingTimes) {
  struct Case {
    const char* name;
    bool appointment, whole, allDay;
    const char* start;
    const char* end;
  } cases[] = {
      {"no appointment record", false, false, false, "DTSTART:20240305T130000Z", "DTEND:20240305T140000Z"},
      {"appointment without times", true, false, false, "DTSTART:20240305T130000Z", "DTEND:20240305T140000Z"},
      {"all day", true, false, true, "DTSTART;VALUE=DATE:20240305", "DTEND;VALUE=DATE:20240306"},
      // The appointment's own times come first.
      {"whole times present", true, true, false, "DTSTART:20240306T080000Z", "DTEND:20240306T090000Z"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    wtest::ForBothReaders([&](PstClass& r, bool) {
      ItemRecord item;
      item.pMessage = new MessageRecord();
      // The message record holds 13:00 to 14:00 on 5 March, or the days 5 to 6 March for all-day
      // items. These are used only when the appointment has no whole times; otherwise the
      // appointment's times on 6 March appear instead.
      item.pMessage->pftStartDate = wtest::NewTime(k.allDay ? wtest::Utc(2024, 3, 5) : wtest::Utc(2024, 3, 5, 13));
      item.pMessage->pftEndDate = wtest::NewTime(k.allDay ? wtest::Utc(2024, 3, 6) : wtest::Utc(2024, 3, 5, 14));
      if (k.appointment) {
        item.pAppointment = new AppointmentRecord();
        item.pAppointment->bAllDay = k.allDay ? 1 : 0;
        if (k.whole) {
          item.pAppointment->pftStartWhole = wtest::NewTime(wtest::Utc(2024, 3, 6, 8));
          item.pAppointment->pftEndWhole = wtest::NewTime(wtest::Utc(2024, 3, 6, 9));
        }
      }
      Calendar c = Write(r, &item, dir);
      EXPECT_EQ(wtest::Count(c.lines, k.start), 1u);
      EXPECT_EQ(wtest::Count(c.lines, k.end), 1u);
    });
  }
}

TEST_F(IcalWriter, BusyStatusAndLabelLines) {
  // Busy status 0 is written as TRANSP:TRANSPARENT, 1 as TENTATIVE, 2 and 3 as CONFIRMED; any
  // other value, int32's extremes included, gives no line. An unknown label gives NONE. The
  // Unicode writer always writes exactly one CATEGORIES line, and the ANSI writer never writes
  // one.
  struct Case {
    int32_t busy;
    int32_t label;
    const char* status;    // "" for none
    const char* category;  // the Unicode writer's line
  } cases[] = {
      {0, 0, "TRANSP:TRANSPARENT", "CATEGORIES:NONE"},
      {1, 1, "STATUS:TENTATIVE", "CATEGORIES:IMPORTANT"},
      {2, 8, "STATUS:CONFIRMED", "CATEGORIES:BIRTHDAY"},
      {3, 10, "STATUS:CONFIRMED", "CATEGORIES:PHONE-CALL"},
      {4, 11, "", "CATEGORIES:NONE"},
      {-1, -1, "", "CATEGORIES:NONE"},
      {INT_MAX, INT_MAX, "", "CATEGORIES:NONE"},
      {INT_MIN, INT_MIN, "", "CATEGORIES:NONE"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "busy " << k.busy << " label " << k.label);
    PstClass r;
    Pst32Class r32;
    ItemRecord item;
    item.pAppointment = new AppointmentRecord();
    item.pAppointment->nBusyStatus = k.busy;
    item.pAppointment->nAppointmentColor = k.label;
    Calendar c = Write(r, &item, dir);
    // TRANSP and STATUS are counted together because status 0 gives TRANSP in place of STATUS;
    // *k.status is false only for the empty string.
    EXPECT_EQ(wtest::CountPrefix(c.lines, "STATUS:") + wtest::CountPrefix(c.lines, "TRANSP:"), *k.status ? 1u : 0u);
    if (*k.status) {
      EXPECT_EQ(wtest::Count(c.lines, k.status), 1u);
    }
    EXPECT_EQ(wtest::CountPrefix(c.lines, "CATEGORIES:"), 1u);
    EXPECT_EQ(wtest::Count(c.lines, k.category), 1u);
    EXPECT_EQ(wtest::CountPrefix(Write(r32, &item, dir).lines, "CATEGORIES:"), 0u);
  }
}

// An alarm always has its TRIGGER: no delta rings at the start, a negative one after it.
TEST_F(IcalWriter, ReminderAlwaysHasATrigger) {
  struct Case {
    int32_t delta;
    const char* trigger;
  } cases[] = {{15, "TRIGGER:-PT15M"}, {0, "TRIGGER:-PT0M"}, {-5, "TRIGGER:PT5M"}, {INT_MIN, "TRIGGER:PT2147483648M"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.delta);
    PstClass r;
    ItemRecord item;
    item.pAppointment = new AppointmentRecord();
    item.pAppointment->bReminderSet = 1;
    item.pAppointment->nReminderDelta = k.delta;
    Calendar c = Write(r, &item, dir);
    EXPECT_NE(c.text.find(std::string("BEGIN:VALARM\r\n") + k.trigger +
                          "\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n"),
              std::string::npos);
  }
  PstClass r;
  ItemRecord item;
  item.pAppointment = new AppointmentRecord();
  // A reminder delta without bReminderSet writes no alarm block at all.
  item.pAppointment->nReminderDelta = 15;
  EXPECT_EQ(Write(r, &item, dir).text.find("VALARM"), std::string::npos);
}

TEST_F(IcalWriter, SubjectRecordWithoutTextGivesAnEmptySummary) {
  PstClass r;
  ItemRecord item;
  item.pMessage = new MessageRecord();
  item.pMessage->pSubject = new SubjectRecord();
  Calendar c = Write(r, &item, dir);
  // The zeroed message record also gives importance 0, so that line appears even with no
  // importance set.
  EXPECT_EQ(wtest::Count(c.lines, "SUMMARY:"), 1u);
  EXPECT_EQ(wtest::Count(c.lines, "X-MICROSOFT-CDO-IMPORTANCE:0"), 1u);
}

TEST_F(IcalWriter, OrganizerFromNameOrAddress) {
  struct Case {
    const char* name;
    const char* address;
    const char* line;  // "" for none
  } cases[] = {
      {"Ann", "ann@example.com", "ORGANIZER;CN=\"Ann\":mailto:ann@example.com"},
      // The value is a URI: without an internet address the property is left out.
      {"Ann", nullptr, ""},
      {"Ann", "/O=HOME ORGANIZATION/OU=FIRST ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=ANN", ""},
      {nullptr, "ann@example.com", "ORGANIZER:mailto:ann@example.com"},
      {nullptr, nullptr, ""},
      // A double quote or a line break cannot stand in a quoted parameter.
      {"Ann \"the boss\"\r\nEND:VEVENT", "a@b", "ORGANIZER;CN=\"Ann 'the boss'  END:VEVENT\":mailto:a@b"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    PstClass r;
    ItemRecord item;
    item.pMessage = new MessageRecord();
    if (k.name) item.pMessage->pszSentRepresentingName = Wide(k.name);
    if (k.address) item.pMessage->pszSentRepresentingEmailAddress = Wide(k.address);
    Calendar c = Write(r, &item, dir);
    EXPECT_EQ(wtest::CountPrefix(c.lines, "ORGANIZER"), *k.line ? 1u : 0u);
    if (*k.line) {
      EXPECT_EQ(wtest::Count(c.lines, k.line), 1u);
    }
    EXPECT_EQ(wtest::CountPrefix(c.lines, "END:VEVENT"), 1u);
  }
}

// An Exchange organizer is written with the SMTP address the item holds beside its X.500
// name, as the message writer's From.
TEST_F(IcalWriter, OrganizerTakesTheSmtpAddressOfAnExchangeSender) {
  PstClass r;
  ItemRecord item;
  item.pMessage = new MessageRecord();
  item.pMessage->pszSentRepresentingName = Wide("Ann");
  // Address type EX with an X.500-style address; the separate SMTP field supplies the mailto
  // value.
  item.pMessage->pszSentRepresentingAddressType = Wide("EX");
  item.pMessage->pszSentRepresentingEmailAddress = Wide("/O=HOME ORGANIZATION/OU=EXCHANGE/CN=RECIPIENTS/CN=ANN");
  item.pMessage->pszSentRepresentingSmtpAddress = Wide("ann@example.com");
  Calendar c = Write(r, &item, dir);
  EXPECT_EQ(wtest::Count(c.lines, "ORGANIZER;CN=\"Ann\":mailto:ann@example.com"), 1u);
}

// Text from the file is outside input: no line break of a value may end its property.
TEST_F(IcalWriter, LineBreaksInValuesCannotInjectProperties) {
  wtest::ForBothReaders([&](PstClass& r, bool ansi) {
    auto t = [ansi](const char* s) { return ansi ? Narrow(s) : Wide(s); };
    ItemRecord item;
    item.pMessage = new MessageRecord();
    item.pMessage->pSubject = new SubjectRecord();
    // Each break, whether CRLF, a lone CR or a lone LF, becomes \n in SUMMARY, DESCRIPTION and
    // LOCATION, so every value stays on one line. The body's five breaks give five \n, a CRLF
    // counting once. The zone description is never written, so its quote and break cannot appear
    // either.
    item.pMessage->pSubject->pszText = t("Hi\r\nEND:VEVENT\r\nBEGIN:VEVENT");
    item.pMessage->pbBody = t("a\r\nb\rc\nd\r\n\r\n");
    item.pAppointment = new AppointmentRecord();
    item.pAppointment->pszLocation = t("Room\n2");
    item.pAppointment->pszTimeZoneDescription = t("Zone\"\r\nX");
    item.pAppointment->pftStartWhole = wtest::NewTime(wtest::Utc(2024, 3, 5, 13));
    item.pAppointment->nBusyStatus = 4;
    Calendar c = Write(r, &item, dir);
    EXPECT_EQ(c.bare, 0);
    EXPECT_EQ(wtest::CountPrefix(c.lines, "BEGIN:VEVENT"), 1u);
    EXPECT_EQ(wtest::CountPrefix(c.lines, "END:VEVENT"), 1u);
    EXPECT_EQ(c.text.find("Zone"), std::string::npos);
    EXPECT_EQ(After(c, "DTSTART:"), "20240305T130000Z");
    EXPECT_EQ(After(c, "SUMMARY:"), "Hi\\nEND:VEVENT\\nBEGIN:VEVENT");
    EXPECT_EQ(After(c, "DESCRIPTION:"), "a\\nb\\nc\\nd\\n\\n");
    EXPECT_EQ(After(c, "LOCATION:"), "Room\\n2");
  });
}

// Calendars are UTF-8 (RFC 5545 3.1.4) whatever the option: the same bytes with it on and
// off, the organizer's name included, and no charset parameter.
TEST_F(IcalWriter, CalendarsAreUtf8WhateverTheOption) {
  PstClass r;
  ItemRecord item;
  item.pMessage = new MessageRecord();
  item.pMessage->pSubject = new SubjectRecord();
  item.pMessage->pSubject->pszText = Wide("Встреча");
  item.pMessage->pbBody = Wide("Привет");
  item.pMessage->pszSentRepresentingName = Wide("Женя");
  item.pMessage->pszSentRepresentingEmailAddress = Wide("zhenya@example.com");
  item.pAppointment = new AppointmentRecord();
  item.pAppointment->pszLocation = Wide("Café");
  item.pAppointment->pszTimeZoneDescription = Wide("Москва");
  item.pAppointment->pftStartWhole = wtest::NewTime(wtest::Utc(2024, 3, 5, 13));
  item.pftCreationTime = wtest::NewTime(wtest::Utc(2024, 3, 1, 9));

  // The text written with the option at 0 is kept, and the text with it at 1 must equal it byte
  // for byte.
  std::string first;
  for (int option : {0, 1}) {
    SCOPED_TRACE(option);
    r.SetNonEnglishChars(option);
    Calendar c = Write(r, &item, dir);
    EXPECT_EQ(wtest::Count(c.lines, "SUMMARY:Встреча"), 1u);
    EXPECT_EQ(wtest::Count(c.lines, "DESCRIPTION:Привет"), 1u);
    EXPECT_EQ(wtest::Count(c.lines, "LOCATION:Café"), 1u);
    EXPECT_EQ(wtest::Count(c.lines, "ORGANIZER;CN=\"Женя\":mailto:zhenya@example.com"), 1u);
    EXPECT_EQ(wtest::Count(c.lines, "DTSTART:20240305T130000Z"), 1u);
    EXPECT_EQ(c.text.find("CHARSET"), std::string::npos);
    if (option == 0)
      first = c.text;
    else
      EXPECT_EQ(c.text, first) << "the option changes nothing in a calendar";
  }
}

// The ANSI reader's 8-bit text is read in the item's code page and written as UTF-8,
// whatever the option; a byte the page does not define becomes U+FFFD.
TEST_F(IcalWriter, AnsiCalendarReadsItsTextInTheItemsCodePage) {
  Pst32Class r;
  ItemRecord item;
  item.pMessage = new MessageRecord();
  item.pMessage->pSubject = new SubjectRecord();
  // The same narrow bytes give different characters under code pages 1252 and 1251, chosen through
  // item.nCodePage. In the 1252 summary the last expected character is U+FFFD in UTF-8, for the
  // one byte that page leaves undefined.
  item.pMessage->pSubject->pszText = Narrow("Caf\xE9 \x81");
  item.pMessage->pbBody = Narrow("\xFF\r\n\x80");
  const struct {
    UINT codePage;
    const char* summary;
    const char* description;
  } kCases[] = {{1252, "Café \xEF\xBF\xBD", "ÿ\\n€"}, {1251, "Cafй Ѓ", "я\\nЂ"}};
  for (const auto& k : kCases) {
    item.nCodePage = k.codePage;
    for (int option : {0, 1}) {
      SCOPED_TRACE(std::to_string(k.codePage) + (option ? " option on" : " option off"));
      r.SetNonEnglishChars(option);
      Calendar c = Write(r, &item, dir);
      EXPECT_EQ(wtest::Count(c.lines, std::string("SUMMARY:") + k.summary), 1u) << c.text;
      EXPECT_EQ(wtest::Count(c.lines, std::string("DESCRIPTION:") + k.description), 1u) << c.text;
    }
  }
}

TEST_F(IcalWriter, RecurrenceRulesFromTheDecodedPattern) {
  struct Case {
    const char* name;
    WORD frequency;
    DWORD period;
    BYTE everyWeekday, mask, day, monthNth, yearNth;
    DWORD firstDateTime, endType, count;
    // Frequencies 0x0A to 0x0D give DAILY, WEEKLY, MONTHLY and YEARLY, while 0 and 0x0E give no
    // rule. INTERVAL appears only for a non-zero period, and COUNT only for a non-zero count with
    // end type 0x2021 or 0x2022. In the day mask bit 0 is Sunday up to bit 6 Saturday, so 0x0A is
    // Monday and Wednesday. An nth week of 5 means the last, written as BYSETPOS=-1, and 9 gives
    // no rule.
    const char* rule;  // "" for no RRULE line
  } cases[] = {
      {"daily every 2 days, 10 times", 0x0A, 2, 0, 0, 0, 0, 0, 0, 0x2022, 10, "FREQ=DAILY;INTERVAL=2;COUNT=10"},
      {"every weekday, no end", 0x0A, 0, 1, 0, 0, 0, 0, 0, 0x2023, 0, "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"},
      {"daily form not decoded", 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
      {"weekly Monday and Wednesday", 0x0B, 1, 0, 0x0A, 0, 0, 0, 0, 0x2023, 0, "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,WE"},
      {"weekly, every 2 weeks on the weekend", 0x0B, 2, 0, 0x41, 0, 0, 0, 0, 0x2022, 4,
       "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,SA;COUNT=4"},
      {"monthly on the 15th every 3 months", 0x0C, 3, 0, 0, 15, 0, 0, 0, 0x2023, 0,
       "FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=15"},
      {"monthly second Tuesday, ends by date", 0x0C, 3, 0, 0x04, 2, 1, 0, 0, 0x2021, 6,
       "FREQ=MONTHLY;INTERVAL=3;BYDAY=TU;BYSETPOS=2;COUNT=6"},
      {"monthly last weekday", 0x0C, 1, 0, 0x3E, 5, 1, 0, 0, 0x2023, 0,
       "FREQ=MONTHLY;INTERVAL=1;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"},
      {"monthly month-end form, not decoded", 0x0C, 1, 0, 0, 0, 0, 0, 0, 0x2023, 0, ""},
      {"yearly on 15 March", 0x0D, 0, 0, 0, 15, 0, 0, 59 * 1440, 0x2023, 0, "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=15"},
      {"yearly fourth Thursday of November", 0x0D, 0, 0, 0x10, 4, 0, 1, 304 * 1440, 0x2022, 5,
       "FREQ=YEARLY;BYMONTH=11;BYDAY=TH;BYSETPOS=4;COUNT=5"},
      // FirstDateTime that names no month start: the month of the start time (July).
      {"yearly, month from the start", 0x0D, 0, 0, 0, 4, 0, 0, 12345, 0x2023, 0, "FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=4"},
      {"not recurring", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ""},
      {"unknown frequency", 0x0E, 1, 0, 0x02, 1, 0, 0, 0, 0x2022, 3, ""},
      {"count of 0 is no end", 0x0A, 1, 0, 0, 0, 0, 0, 0, 0x2022, 0, "FREQ=DAILY;INTERVAL=1"},
      {"nth week out of range", 0x0C, 1, 0, 0x04, 9, 1, 0, 0, 0x2023, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    wtest::ForBothReaders([&](PstClass& r, bool) {
      ItemRecord item;
      item.pAppointment = new AppointmentRecord();
      AppointmentRecord& a = *item.pAppointment;
      a.pftStartWhole = wtest::NewTime(wtest::Utc(2024, 7, 4, 9));
      a.wRecurFrequency = k.frequency;
      a.nRecurPeriod = k.period;
      a.fEveryWeekday = k.everyWeekday;
      a.bDayOfWeekMask = k.mask;
      a.bDayOfMonth = k.day;
      a.fMonthNth = k.monthNth;
      a.fYearNth = k.yearNth;
      a.wFirstDateTime = k.firstDateTime;
      a.nRecurEndType = k.endType;
      a.nOccurrenceCount = k.count;
      Calendar c = Write(r, &item, dir);
      EXPECT_EQ(After(c, "RRULE:"), *k.rule ? k.rule : "(none)");
      if (*k.rule) {
        // The rule follows the start it belongs to.
        const size_t start = c.text.find("\r\nDTSTART:");
        EXPECT_EQ(c.text.find("\r\nRRULE:"), c.text.find("\r\n", start + 2));
      }
    });
  }
}

// Long values are folded at 75 octets, never inside a UTF-8 character.
TEST_F(IcalWriter, LongValuesAreFolded) {
  std::string subject;
  // Each piece is 7 bytes: a letter, a two-byte and a three-byte UTF-8 character, and a space.
  // That is 420 bytes in all, so SUMMARY must fold several times. A continuation line starts with
  // a space, and the byte after it must not be a continuation byte 10xxxxxx.
  for (int i = 0; i < 60; ++i) subject += "a\xD0\x96\xE6\x97\xA5 ";
  for (int option : {0, 1}) {
    SCOPED_TRACE(option);
    PstClass r;
    r.SetNonEnglishChars(option);
    ItemRecord item;
    item.pMessage = new MessageRecord();
    item.pMessage->pSubject = new SubjectRecord();
    item.pMessage->pSubject->pszText = Wide(subject);
    Calendar c = Write(r, &item, dir);
    for (const std::string& l : c.lines) {
      EXPECT_LE(l.size(), 75u);
      if (l.size() > 1 && l[0] == ' ') {
        EXPECT_NE(static_cast<unsigned char>(l[1]) & 0xC0, 0x80);
      }
    }
    EXPECT_EQ(wtest::Count(wtest::Unfold(c.lines), "SUMMARY:" + subject), 1u);
  }
}

TEST_F(IcalWriter, NoRecurrenceRuleWithoutStart) {
  PstClass r;
  ItemRecord item;
  item.pAppointment = new AppointmentRecord();
  // A daily pattern alone is not enough: with no start time there is no RRULE line.
  item.pAppointment->wRecurFrequency = 0x0A;
  item.pAppointment->nRecurPeriod = 1;
  EXPECT_EQ(Write(r, &item, dir).text.find("RRULE"), std::string::npos);
}

TEST_F(IcalWriter, PathInMissingFolderWritesNothingAndReturnsNoPath) {
  PstClass r;
  Pst32Class r32;
  ItemRecord item;
  // Neither writer creates the folder. Both return an empty path, and afterwards the folder still
  // does not exist.
  const CString path(dir / "missing/event.ics");
  EXPECT_EQ(r.SaveAppointmentAsIcs(&item, path), CString());
  EXPECT_EQ(r32.SaveAppointmentAsIcs(&item, path), CString());
  EXPECT_FALSE(wtest::Exists(dir / "missing"));
}

TEST_F(IcalWriter, FailingWriteReachesOnlyTheUnicodeWritersCaller) {
  // Writes to /dev/full fail for lack of space. The Unicode writer lets the CFileException reach
  // its caller, while the ANSI writer returns an empty path. The device must still exist
  // afterwards, so the failed save has not removed or replaced it.
  if (!wtest::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  PstClass r;
  Pst32Class r32;
  ItemRecord item;
  EXPECT_THROW(r.SaveAppointmentAsIcs(&item, CString("/dev/full")), CFileException);
  EXPECT_EQ(r32.SaveAppointmentAsIcs(&item, CString("/dev/full")), CString()) << "a failed write is no saved file";
  EXPECT_TRUE(wtest::Exists("/dev/full"));
}
