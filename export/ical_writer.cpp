// The iCalendar writer: an appointment item as one VCALENDAR with a VTIMEZONE block that
// holds only the zone's name and one VEVENT; CR LF line ends, no folding. The Unicode
// reader writes its text in the ANSI code page or, with the non-English option, the
// subject, description and location as UTF-8 ("CHARSET=utf-8"); the ANSI reader writes
// its 8-bit text as stored.
#include <cstdio>
#include <string>

#include "export/writer_text.h"
#include "items/item_records.h"
#include "reader/pst_class.h"

namespace {

// PidLidAppointmentRecur frequencies and end types as the item builder decodes them.
constexpr WORD kDaily = 0x0A, kWeekly = 0x0B, kMonthly = 0x0C, kYearly = 0x0D;
constexpr DWORD kEndAfterDate = 0x2021, kEndAfterCount = 0x2022;

// What a date-time that cannot be converted shows.
constexpr char kInvalidDateTime[] = "Invalid DateTime";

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
// its pattern is one the decoder does not carry. startMonth is the local month of DTSTART.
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
    default:
      break;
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

  EventWriter(PstClass& r, CFile& f) : m_r(r), m_out(f), m_utf8(Text::kUnicode && r.m_bNonEnglishChars != 0) {}

  void Write(const ItemRecord& item) {
    const MessageRecord* m = item.pMessage;
    const AppointmentRecord* a = item.pAppointment;
    const bool hasZone = a && a->pszTimeZoneDescription;
    const Str zone = hasZone ? Text::Read(a->pszTimeZoneDescription) : Str();

    m_out.Line("BEGIN:VCALENDAR");
    m_out.Line("BEGIN:VTIMEZONE");
    if (hasZone) m_out.Line("TZID:" + Text::Ansi(writer::EscapeBreaks(zone)));
    m_out.Line("END:VTIMEZONE");
    m_out.Line("BEGIN:VEVENT");
    if (item.pftCreationTime) UtcLine("CREATED:", *item.pftCreationTime);
    const std::string zoneParam = hasZone ? ";TZID=\"" + Text::Ansi(writer::ParamText(zone)) + "\"" : std::string();
    if (a && a->pftEndWhole) LocalLine("DTEND" + zoneParam + ":", *a->pftEndWhole);
    if (a && a->pftStartWhole) {
      LocalLine("DTSTART" + zoneParam + ":", *a->pftStartWhole);
      struct tm start {};
      const bool startKnown = writer::LocalFields(*a->pftStartWhole, &start);
      int month = MonthOfFirstDateTime(a->wFirstDateTime);
      if (!month && startKnown) month = start.tm_mon + 1;
      const std::string rule = RecurrenceRule(*a, month);
      if (!rule.empty()) m_out.Line("RRULE:" + rule);
    }
    if (item.pftLastModificationTime) UtcLine("LAST-MOD:", *item.pftLastModificationTime);
    if (m && m->pSubject) {
      Str subject = Text::Read(m->pSubject->pszText);
      Value("SUMMARY", subject);
    }
    if (m && (m->pszSentRepresentingName || m->pszSentRepresentingEmailAddress)) {
      std::string line = "ORGANIZER;CN=";
      if (m->pszSentRepresentingName)
        line += "\"" + Text::Ansi(writer::ParamText(Text::Read(m->pszSentRepresentingName))) + "\"";
      if (m->pszSentRepresentingEmailAddress)
        line += ":mailto:" + Text::Ansi(writer::EscapeBreaks(Text::Read(m->pszSentRepresentingEmailAddress)));
      m_out.Line(line);
    }
    if (m && m->pbBody) Value("DESCRIPTION", Text::Read(m->pbBody, m->cbBody));
    if (a && a->pszLocation) Value("LOCATION", Text::Read(a->pszLocation));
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
      if (a->nReminderDelta != 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "TRIGGER:-PT%dM", a->nReminderDelta);
        m_out.Line(buf);
      }
      m_out.Line("ACTION:DISPLAY");
      m_out.Line("DESCRIPTION:Reminder");
      m_out.Line("END:VALARM");
    }
    m_out.Line("END:VEVENT");
    m_out.Line("END:VCALENDAR");
  }

 private:
  // A text property in the ANSI form, or in the UTF-8 form with the non-English option.
  void Value(const char* name, const Str& text) {
    const Str escaped = writer::EscapeBreaks(text);
    if (m_utf8)
      m_out.Line(std::string(name) + ";CHARSET=utf-8:" + Text::Utf8(escaped));
    else
      m_out.Line(std::string(name) + ":" + Text::Ansi(escaped));
  }

  // CREATED and LAST-MOD carry the UTC designator, so they show UTC. A time that cannot
  // be converted leaves the optional line out rather than claiming 1970.
  void UtcLine(const char* prefix, const FILETIME& ft) {
    struct tm tm {};
    if (writer::UtcFields(ft, &tm)) m_out.Line(prefix + writer::FormatFields(tm, "%Y%m%dT%H%MZ"));
  }

  void LocalLine(const std::string& prefix, const FILETIME& ft) {
    struct tm tm {};
    m_out.Line(prefix + (writer::LocalFields(ft, &tm) ? writer::FormatFields(tm, "%Y%m%dT%H%M%S") : kInvalidDateTime));
  }

  // The label's category line for labels 1..10, "CATEGORIES:NONE" for 0 and for any
  // number the list does not hold.
  void Label(int32_t color) {
    const std::vector<CString>& labels = m_r.m_vecCategories;
    if (color >= 1 && static_cast<size_t>(color) < labels.size())
      m_out.Line(writer::WideText::Ansi(labels[static_cast<size_t>(color)].str()));
    else
      m_out.Line("CATEGORIES:NONE");
  }

  PstClass& m_r;
  writer::LineFile m_out;
  const bool m_utf8;
};

template <class Text>
void WriteEvent(PstClass& r, ItemRecord* item, CFile& f) {
  // A null item still gives the calendar's frame, as an item without records does.
  ItemRecord empty;
  EventWriter<Text>(r, f).Write(item ? *item : empty);
}

template <class Text>
CString SaveEvent(PstClass& r, ItemRecord* item, const CString& path, bool catchErrors) {
  return writer::WriteNewFile(path, catchErrors, [&](CFile& f) { WriteEvent<Text>(r, item, f); });
}

}  // namespace

void writer::WriteAppointment(PstClass& r, ItemRecord* item, CFile& f) {
  if (!dynamic_cast<Pst32Class*>(&r)) return WriteEvent<writer::WideText>(r, item, f);
  try {
    WriteEvent<writer::NarrowText>(r, item, f);
  } catch (...) {
    // The ANSI writer ends quietly, as SaveAppointmentAsIcs does.
  }
}

CString PstClass::SaveAppointmentAsIcs(ItemRecord* item, CString path) {
  return SaveEvent<writer::WideText>(*this, item, path, false);
}

CString Pst32Class::SaveAppointmentAsIcs(ItemRecord* item, CString path) {
  return SaveEvent<writer::NarrowText>(*this, item, path, true);
}
