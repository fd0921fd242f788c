// The iCalendar writer: an appointment item as one VCALENDAR (RFC 5545) with one VEVENT;
// CR LF line ends, lines folded at 75 octets, text values escaped. Times are written in
// UTC, so the file is the same whatever the exporting machine's zone, and need no
// VTIMEZONE (the item holds the zone's name only, not its rules). Text is UTF-8, the
// encoding of the format (RFC 5545 3.1.4), whichever reader writes it and whatever the
// non-English option; the ANSI reader's 8-bit text is read in the item's code page.
#include <new>
#include <cstdio>
#include <ctime>
#include <string>

#include "export/message_writer.h"
#include "export/writer_text.h"
#include "items/item_records.h"
#include "reader/pst_class.h"

namespace {

// PidLidAppointmentRecur frequencies and end types as the item builder decodes them.
constexpr WORD kDaily = 0x0A, kWeekly = 0x0B, kMonthly = 0x0C, kYearly = 0x0D;
constexpr DWORD kEndAfterDate = 0x2021, kEndAfterCount = 0x2022;

constexpr char kProductId[] = "PRODID:-//Dovrane//PST Recovery//EN";

// RFC 5545 BYDAY of a day-of-week mask (bit 0 Sunday .. bit 6 Saturday), "" for none.
std::string Weekdays(BYTE mask) {
  static const char* const kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  std::string out;
  for (int d = 0; d < 7; ++d) {
    if (!(mask & (1u << d))) continue;
    if (!out.empty()) out += ',';
    out += kDays[d];
  }
  return out;
}

// The month (1..12) that a yearly pattern's FirstDateTime names: the minutes from
// 1 January 1601 to the first of that month; 0 when it names no month start.
int MonthOfFirstDateTime(DWORD minutes) {
  static const DWORD kMonthStartDay[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (minutes % 1440 != 0) return 0;
  for (int m = 0; m < 12; ++m)
    if (minutes / 1440 == kMonthStartDay[m]) return m + 1;
  return 0;
}

// The RRULE value of the decoded recurrence fields; "" when the item does not recur or
// its pattern is one the decoder does not carry. startMonth is the month of DTSTART.
std::string RecurrenceRule(const AppointmentRecord& a, int startMonth) {
  std::string rule;
  char buf[64];
  auto add = [&rule, &buf](const char* fmt, unsigned v) {
    std::snprintf(buf, sizeof buf, fmt, v);
    rule += buf;
  };
  // Nth forms: the N-th of the mask's days in the month; week 5 means the last.
  auto nth = [&](const char* freq) {
    const std::string days = Weekdays(a.bDayOfWeekMask);
    if (days.empty() || a.bDayOfMonth < 1 || a.bDayOfMonth > 5) return false;
    rule = freq;
    if (a.nRecurPeriod > 0 && a.wRecurFrequency == kMonthly) add(";INTERVAL=%u", a.nRecurPeriod);
    if (a.wRecurFrequency == kYearly) add(";BYMONTH=%u", static_cast<unsigned>(startMonth));
    rule += ";BYDAY=" + days;
    rule += a.bDayOfMonth == 5 ? std::string(";BYSETPOS=-1") : ";BYSETPOS=" + std::to_string(a.bDayOfMonth);
    return true;
  };
  switch (a.wRecurFrequency) {
    case kDaily:
      if (a.fEveryWeekday) {
        rule = "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR";
      } else if (a.nRecurPeriod > 0) {
        rule = "FREQ=DAILY";
        add(";INTERVAL=%u", a.nRecurPeriod);
      }
      break;
    case kWeekly:
      rule = "FREQ=WEEKLY";
      if (a.nRecurPeriod > 0) add(";INTERVAL=%u", a.nRecurPeriod);
      if (a.bDayOfWeekMask & 0x7F) rule += ";BYDAY=" + Weekdays(a.bDayOfWeekMask);
      break;
    case kMonthly:
      if (a.fMonthNth) {
        nth("FREQ=MONTHLY");
      } else if (a.bDayOfMonth >= 1 && a.bDayOfMonth <= 31) {
        rule = "FREQ=MONTHLY";
        if (a.nRecurPeriod > 0) add(";INTERVAL=%u", a.nRecurPeriod);
        add(";BYMONTHDAY=%u", a.bDayOfMonth);
      }
      break;
    case kYearly:
      if (startMonth < 1 || startMonth > 12) break;
      if (a.fYearNth) {
        nth("FREQ=YEARLY");
      } else if (a.bDayOfMonth >= 1 && a.bDayOfMonth <= 31) {
        rule = "FREQ=YEARLY";
        add(";BYMONTH=%u", static_cast<unsigned>(startMonth));
        add(";BYMONTHDAY=%u", a.bDayOfMonth);
      }
      break;
    default: break;
  }
  if (rule.empty()) return rule;
  // OccurrenceCount holds the count of an end-by-date series too.
  if ((a.nRecurEndType == kEndAfterCount || a.nRecurEndType == kEndAfterDate) && a.nOccurrenceCount > 0)
    add(";COUNT=%u", a.nOccurrenceCount);
  return rule;
}

template <class Text>
class EventWriter {
 public:
  using Str = typename Text::Str;

  EventWriter(PstClass& r, CFile& f, UINT codePage) : m_r(r), m_out(f), m_codePage(codePage) {}

  void Write(const ItemRecord& item) {
    const MessageRecord* m = item.pMessage;
    const AppointmentRecord* a = item.pAppointment;

    m_out.Line("BEGIN:VCALENDAR");
    m_out.Line("VERSION:2.0");
    m_out.Line(kProductId);
    m_out.Line("BEGIN:VEVENT");
    Line("UID:" + Uid(item));
    Stamp(item);
    if (item.pftCreationTime) UtcLine("CREATED:", *item.pftCreationTime);
    // The times are PidLidAppointmentStartWhole and EndWhole; items that lack them keep
    // them in PidTagStartDate and EndDate.
    const FILETIME* startTime = a && a->pftStartWhole ? a->pftStartWhole.get() : nullptr;
    const FILETIME* endTime = a && a->pftEndWhole ? a->pftEndWhole.get() : nullptr;
    if (!startTime && m) startTime = m->pftStartDate.get();
    if (!endTime && m) endTime = m->pftEndDate.get();
    // An all-day appointment runs from midnight to midnight: its days as dates.
    const bool allDay = a && a->bAllDay && startTime;
    struct tm startDate {};
    const bool dates = allDay && Date(*a, *startTime, &startDate);
    if (endTime) {
      if (dates)
        EndDate(*a, *startTime, *endTime);
      else
        UtcLine("DTEND:", *endTime);
    }
    if (startTime) {
      struct tm start {};
      bool startKnown = false;
      if (dates) {
        start = startDate;
        startKnown = true;
        m_out.Line("DTSTART;VALUE=DATE:" + writer::FormatFields(start, "%Y%m%d"));
      } else {
        startKnown = UtcLine("DTSTART:", *startTime, &start);
      }
      if (a) {
        int month = MonthOfFirstDateTime(a->wFirstDateTime);
        if (!month && startKnown) month = start.tm_mon + 1;
        const std::string rule = RecurrenceRule(*a, month);
        if (!rule.empty()) m_out.Line("RRULE:" + rule);
      }
    }
    if (item.pftLastModificationTime) UtcLine("LAST-MODIFIED:", *item.pftLastModificationTime);
    if (m && m->pSubject) {
      Str subject = Read(m->pSubject->pszText);
      Value("SUMMARY", subject);
    }
    if (m) {
      // The organizer's internet address as the message writer finds it; an Exchange
      // name is no URI, so without an address the property is left out.
      const eml::Envelope env = eml::EnvelopeOf(m_r, item, Text::kUnicode);
      if (!env.from.empty() && !env.from.front().address.empty()) {
        std::string line = "ORGANIZER";
        if (m->pszSentRepresentingName)
          line += ";CN=\"" + Encode(writer::ParamText(Read(m->pszSentRepresentingName))) + "\"";
        Line(line + ":mailto:" + env.from.front().address);
      }
    }
    if (m && m->pbBody) Value("DESCRIPTION", writer::BodyText<Text>(m_codePage, *m));
    if (a && a->pszLocation) Value("LOCATION", Read(a->pszLocation));
    if (a) {
      switch (a->nBusyStatus) {
        case 0: m_out.Line("TRANSP:TRANSPARENT"); break;
        case 1: m_out.Line("STATUS:TENTATIVE"); break;
        case 2:
        case 3: m_out.Line("STATUS:CONFIRMED"); break;
        default: break;
      }
      if (Text::kUnicode) Label(a->nAppointmentColor);
    }
    if (m) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "X-MICROSOFT-CDO-IMPORTANCE:%d", m->nImportance);
      m_out.Line(buf);
    }
    if (a && a->bReminderSet) {
      m_out.Line("BEGIN:VALARM");
      // TRIGGER is required in an alarm: a delta of 0 rings at the start, a negative one
      // after it.
      const int64_t delta = a->nReminderDelta;
      char buf[64];
      std::snprintf(buf, sizeof buf, "TRIGGER:%sPT%lldM", delta >= 0 ? "-" : "",
                    static_cast<long long>(delta >= 0 ? delta : -delta));
      m_out.Line(buf);
      m_out.Line("ACTION:DISPLAY");
      m_out.Line("DESCRIPTION:Reminder");
      m_out.Line("END:VALARM");
    }
    m_out.Line("END:VEVENT");
    m_out.Line("END:VCALENDAR");
  }

 private:
  Str Read(const BYTE* p, UINT64 limit = 0) const { return Text::Read(m_codePage, p, limit); }

  // Text in the file's one encoding, UTF-8.
  static std::string Encode(const Str& s) { return writer::Utf8(s); }

  void Line(const std::string& text) { m_out.Folded(text, true); }

  // A text property, escaped.
  void Value(const char* name, const Str& text) { Line(std::string(name) + ":" + Encode(writer::EscapeText(text))); }

  // A UTC date-time with seconds. A time that cannot be converted leaves the line out:
  // no reader takes a placeholder for a time, and 1970 would be a false one.
  bool UtcLine(const char* prefix, const FILETIME& ft, struct tm* fields = nullptr) {
    struct tm tm {};
    if (!writer::UtcFields(ft, &tm)) return false;
    m_out.Line(prefix + writer::FormatFields(tm, "%Y%m%dT%H%M%SZ"));
    if (fields) *fields = tm;
    return true;
  }

  // The date of an all-day time: in the appointment's own zone where the item holds its
  // definition (or names its offset), else by the offsets zones can have.
  bool Date(const AppointmentRecord& a, const FILETIME& ft, struct tm* out) const {
    int offset = 0;
    if (writer::ZoneOffset(a.pbTimeZoneDefinition, a.cbTimeZoneDefinition, a.pbTimeZoneStruct, a.cbTimeZoneStruct, ft,
                           &offset))
      return writer::DateAtOffset(ft, offset, out);
    if (a.pszTimeZoneDescription && writer::DescriptionOffset(Utf16(a.pszTimeZoneDescription), &offset))
      return writer::DateAtOffset(ft, offset, out);
    return writer::NearestDate(ft, out);
  }

  std::u16string Utf16(const BYTE* text) const {
    const Str s = Read(text);
    return std::u16string(s.begin(), s.end());
  }

  // The all-day end: the date after the last day (RFC 5545 DTEND is not part of the
  // event), at least one day after the start.
  void EndDate(const AppointmentRecord& a, const FILETIME& start, const FILETIME& end) {
    struct tm s {
    }, e{};
    if (!Date(a, start, &s)) return;
    if (!Date(a, end, &e) || timegm(&e) <= timegm(&s)) {
      e = s;
      e.tm_mday += 1;
      const time_t next = timegm(&e);
      if (!gmtime_r(&next, &e)) return;
    }
    m_out.Line("DTEND;VALUE=DATE:" + writer::FormatFields(e, "%Y%m%d"));
  }

  // DTSTAMP: when the item was last revised, else created; an item with neither time
  // gets the time of writing.
  void Stamp(const ItemRecord& item) {
    if (item.pftLastModificationTime && UtcLine("DTSTAMP:", *item.pftLastModificationTime)) return;
    if (item.pftCreationTime && UtcLine("DTSTAMP:", *item.pftCreationTime)) return;
    const time_t now = std::time(nullptr);
    struct tm tm {};
    if (gmtime_r(&now, &tm)) m_out.Line("DTSTAMP:" + writer::FormatFields(tm, "%Y%m%dT%H%M%SZ"));
  }

  // A UID that stays the same each time the item is written; without a key of its own,
  // a hash of its times and subject.
  static std::string Uid(const ItemRecord& item) {
    std::string seed;
    auto time = [&seed](const FILETIME* ft) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%08X%08X;", ft ? ft->dwHighDateTime : 0u, ft ? ft->dwLowDateTime : 0u);
      seed += buf;
    };
    time(item.pftCreationTime.get());
    if (const AppointmentRecord* a = item.pAppointment.get()) {
      time(a->pftStartWhole.get());
      time(a->pftEndWhole.get());
    }
    if (item.pMessage && item.pMessage->pSubject)
      seed += writer::Utf8(Text::Read(item.nCodePage, item.pMessage->pSubject->pszText));
    return writer::StableUid(item, seed);
  }

  // The label's category line for labels 1..10, "CATEGORIES:NONE" for 0 and for any
  // number the list does not hold.
  void Label(int32_t color) {
    const std::vector<CString>& labels = m_r.Categories();
    if (color >= 1 && static_cast<size_t>(color) < labels.size())
      Line(writer::Utf8(labels[static_cast<size_t>(color)].str()));
    else
      m_out.Line("CATEGORIES:NONE");
  }

  PstClass& m_r;
  writer::LineFile m_out;
  const UINT m_codePage;  // of the item's 8-bit text
};

template <class Text>
void WriteEvent(PstClass& r, ItemRecord* item, CFile& f) {
  // A null item still gives the calendar's frame, as an item without records does.
  ItemRecord empty;
  const ItemRecord& shown = item ? *item : empty;
  EventWriter<Text>(r, f, shown.nCodePage).Write(shown);
}

template <class Text>
CString SaveEvent(PstClass& r, ItemRecord* item, const CString& path, bool catchErrors) {
  return writer::WriteNewFile(path, catchErrors, [&](CFile& f) { WriteEvent<Text>(r, item, f); });
}

}  // namespace

void writer::WriteAppointment(PstClass& r, ItemRecord* item, CFile& f) {
  // Write errors reach the caller in both forms, so that a Save can count the item failed.
  if (r.IsAnsi()) return WriteEvent<writer::NarrowText>(r, item, f);
  WriteEvent<writer::WideText>(r, item, f);
}

CString PstClass::SaveAppointmentAsIcs(ItemRecord* item, CString path) {
  if (IsAnsi()) return SaveEvent<writer::NarrowText>(*this, item, path, true);
  return SaveEvent<writer::WideText>(*this, item, path, false);
}
