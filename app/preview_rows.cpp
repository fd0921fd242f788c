// The texts of the preview: the blank page, temporary names, item text and the rows of
// the Name/Value list. No window is touched here.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "app/preview.h"
#include "items/item_records.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/utf.h"
#include "reader/file_text.h"

// Stream-read callback: cookie carries the CFile pointer, and up to cb bytes are read into buffer.
// It always returns 0, so a stream ends only when *pcb reports 0 bytes.
DWORD EditStreamReadCallback(uintptr_t cookie, BYTE* buffer, int32_t cb, int32_t* pcb) {
  auto* file = reinterpret_cast<CFile*>(cookie);
  int32_t read = 0;
  // A null file or buffer, or a non-positive cb, reports 0 bytes, which ends the stream.
  if (file && buffer && cb > 0) {
    try {
      read = static_cast<int32_t>(file->Read(buffer, static_cast<UINT>(cb)));
    } catch (const CFileException&) {
      read = 0;  // a read error ends the stream like its end would
    }
  }
  if (pcb) *pcb = read;
  return 0;
}

namespace preview {
namespace {

// The local time of ft in fmt; false when it cannot be converted (no time, or beyond
// what the calendar can show).
bool LocalText(const FILETIME* ft, const char* fmt, CString* out) {
  int64_t seconds = 0;
  struct tm tm {};
  if (!ft || !plat::FileTimeToUnix(*ft, &seconds) || !plat::LocalBreakdown(seconds, &tm)) return false;
  char text[64];
  // strftime returns 0 when the text does not fit the 64 bytes, or when it comes out empty; both
  // count as not convertible.
  if (std::strftime(text, sizeof text, fmt, &tm) == 0) return false;
  *out = CString(text);
  return true;
}

CString Number(int32_t value) {
  CString text;
  text.Format("%d", value);
  return text;
}

// Indexed by busy status 0 to 3, with the bounds checked at the caller; statuses 2 and 3 give the
// same text.
const char* const kShowAs[] = {"TRANSP:TRANSPARENT", "STATUS:TENTATIVE", "STATUS:CONFIRMED", "STATUS:CONFIRMED"};
// Indexed by appointment colour 0 to 10, eleven entries, with the bounds checked at the caller.
const char* const kLabels[] = {
    "CATEGORIES:NONE",     "CATEGORIES:IMPORTANT",   "CATEGORIES:BUSINESS",        "CATEGORIES:PERSONAL",
    "CATEGORIES:VACATION", "CATEGORIES:MUST-ATTEND", "CATEGORIES:TRAVEL-REQUIRED", "CATEGORIES:NEEDS-PREPARATION",
    "CATEGORIES:BIRTHDAY", "CATEGORIES:ANNIVERSARY", "CATEGORIES:PHONE-CALL"};

}  // namespace

// Builds the page as UTF-16 little-endian bytes behind the FF FE byte order mark. For example, '<'
// (0x003C) becomes 3C 00, so the result is 2 + 2 × (number of characters) bytes long.
std::string BlankPageBytes() {
  const std::u16string text = u"<html><head><title></title></head><body></body></html>";
  std::string bytes("\xFF\xFE", 2);
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

CString UniqueTempName(const CString& folder) {
  // Seeded once from the clock XOR the process id and shared by every call and thread; the atomic
  // increment keeps two callers from drawing the same value.
  static std::atomic<unsigned> counter{static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(getpid())};
  // As the system's temporary names: up to four hexadecimal digits, never 0.
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    // Only the low 16 bits are used, so the counter wraps. For n = 0x1A2B the name is
    // "Tmp1A2B.tmp"; n = 0 is skipped, leaving 0xFFFF possible names.
    const unsigned n = (counter++ & 0xFFFF);
    if (n == 0) continue;
    CString name;
    name.Format("Tmp%X.tmp", n);
    // folder is joined as given, so it must already end with its separator.
    const CString path = folder + name;
    // O_CREAT|O_EXCL makes creation fail with EEXIST when the name is taken, so existence is
    // tested and the name claimed in one step; O_NOFOLLOW refuses a symbolic link at that path.
    const int fd = ::open(plat::NativePath(path).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // Any error other than a taken name gives up at once with an empty path.
      return CString();
    }
    ::close(fd);
    ::unlink(plat::NativePath(path).c_str());
    return path;
  }
  // All 0x10000 attempts met taken names: the empty path reports the failure.
  return CString();
}

CString ItemText(const ItemRecord& item, const BYTE* text, bool ansi, UINT64 limit) {
  return filetext::DecodeAt(item.nCodePage, text, !ansi, limit);
}

PropertyRows ContactRows(const ItemRecord& item, bool ansi) {
  PropertyRows rows;
  const ContactRecord* c = item.pContact;
  // With no contact record the list stays empty, unlike AppointmentRows, which always gives its
  // rows.
  if (!c) return rows;
  auto text = [ansi, &item](const BYTE* p) { return ItemText(item, p, ansi); };
  auto add = [&rows, &text](const char* label, const BYTE* p) { rows.emplace_back(CString(label), text(p)); };
  // A date that cannot be shown says so rather than showing 1970 or 1601.
  auto date = [](const FILETIME* ft) {
    CString value;
    // A null time gives an empty value; a time that is present but cannot be converted gives
    // "Unknown".
    if (ft && !LocalText(ft, "%Y,%m,%d", &value)) value = "Unknown";
    return value;
  };

  CString fullName;
  // Each present part is followed by one space and absent parts are skipped. Given name "Ann" with
  // surname "Lee" gives "Ann Lee ", trailing space included.
  for (const BYTE* part : {c->pszDisplayNamePrefix.get(), c->pszGivenName.get(), c->pszMiddleName.get(),
                           c->pszSurname.get(), c->pszGeneration.get()})
    if (part) fullName += text(part) + " ";
  rows.emplace_back(CString("Full Name"), fullName);
  add("Company", c->pszCompanyName);
  add("Job Title", c->pszTitle);
  const BYTE* email1 = c->pszEmail1OriginalDisplayName;
  // The fallback address property is used only when ansi is false.
  if (!email1 && !ansi) email1 = c->pszProp8011;
  add("Email Address1", email1);
  add("Email Address2", c->pszEmail2OriginalDisplayName);
  add("Email Address3", c->pszEmail3OriginalDisplayName);
  add("Home Page", c->pszBusinessHomePage);
  // The body is decoded with its own byte count as the limit, and BodyUtf16 chooses its encoding
  // rather than ansi alone.
  rows.emplace_back(CString("Note"), item.pMessage ? ItemText(item, item.pMessage->pbBody,
                                                              !item.pMessage->BodyUtf16(!ansi), item.pMessage->cbBody)
                                                   : CString());
  const struct {
    const char* label;
    const BYTE* value;
  } kRest[] = {
      {"Business Fax Number", c->pszBusinessFaxNumber},
      {"Business Phone Number", c->pszBusinessTelephoneNumber},
      {"Business Phone Number 2", c->pszBusiness2TelephoneNumber},
      {"Car Phone Number", c->pszCarTelephoneNumber},
      {"Home Fax Number", c->pszHomeFaxNumber},
      {"Home Phone Number", c->pszHomeTelephoneNumber},
      {"Home Phone Number 2", c->pszHome2TelephoneNumber},
      {"ISDN Phone Number", c->pszIsdnNumber},
      {"Mobile Phone Number", c->pszMobileTelephoneNumber},
      {"Other Phone Number", c->pszOtherTelephoneNumber},
      {"Pager phone Number", c->pszPagerTelephoneNumber},
      {"Primary Fax Number", c->pszPrimaryFaxNumber},
      {"Primary Phone Number", c->pszPrimaryTelephoneNumber},
      {"Radio Phone Number", c->pszRadioTelephoneNumber},
      {"Telex Number", c->pszTelexNumber},
      {"TTY/TDD Number", c->pszTtyTddPhoneNumber},
      {"Callback Number", c->pszCallbackTelephoneNumber},
      {"Company Main Phone Number", c->pszCompanyMainTelephoneNumber},
      {"Assistant Phone Number", c->pszAssistantTelephoneNumber},
      {"Home Street", c->pszHomeAddressStreet},
      {"Home City", c->pszHomeAddressCity},
      {"Home State", c->pszHomeAddressStateOrProvince},
      {"Home Postal Code", c->pszHomeAddressPostalCode},
      {"Home Country", c->pszHomeAddressCountry},
      {"Business Street", c->pszBusinessAddressStreet},
      {"Business City", c->pszBusinessAddressCity},
      {"Business State", c->pszBusinessAddressStateOrProvince},
      {"Business Postal Code", c->pszBusinessAddressPostalCode},
      {"Business Country", c->pszBusinessAddressCountry},
      {"Other Street", c->pszOtherAddressStreet},
      {"Other City", c->pszOtherAddressCity},
      {"Other State", c->pszOtherAddressStateOrProvince},
      {"Other Postal Code", c->pszOtherAddressPostalCode},
      {"Other Country", c->pszOtherAddressCountry},
      {"Department", c->pszDepartmentName},
      {"Manager Name", c->pszManagerName},
      {"Assistant Name", c->pszAssistant},
      {"Office Location", c->pszOfficeLocation},
      {"Profession", c->pszProfession},
      {"NickName", c->pszNickname},
      {"Spouse/Partner Name", c->pszSpouseName},
      {"Display Name prefix", c->pszDisplayNamePrefix},
      {"Display Name Suffix", c->pszGeneration},
  };
  // Rows follow the table's order, after Note and before the dates.
  for (const auto& row : kRest) add(row.label, row.value);
  rows.emplace_back(CString("Birthday"), date(c->pftBirthday));
  rows.emplace_back(CString("Wedding Anniversary"), date(c->pftWeddingAnniversary));
  add("Internet Free Busy Address", c->pszFreeBusyLocation);
  return rows;
}

PropertyRows AppointmentRows(const ItemRecord& item, bool ansi) {
  PropertyRows rows;
  const AppointmentRecord* a = item.pAppointment;
  const MessageRecord* m = item.pMessage;
  auto time = [](const FILETIME* ft, const char* fmt) {
    CString value;
    // LocalText fails on a null time as well, so both cases show an empty value.
    if (!LocalText(ft, fmt, &value)) value.Empty();
    return value;
  };
  auto add = [&rows](const char* label, CString value) { rows.emplace_back(CString(label), std::move(value)); };
  const char* const kWhole = "%Y/%m/%d %H:%M:%S";
  // Every one of the twelve rows is added even when the appointment or message record is missing;
  // such rows have empty values.
  add("Time Zone String", a ? ItemText(item, a->pszTimeZoneDescription, ansi) : CString());
  add("Appointment Start", a ? time(a->pftStartWhole, kWhole) : CString());
  add("Appointment End", a ? time(a->pftEndWhole, kWhole) : CString());
  add("Location", a ? ItemText(item, a->pszLocation, ansi) : CString());
  // Out-of-range statuses give an empty value rather than reading past kShowAs.
  add("Show As", a && a->nBusyStatus >= 0 && a->nBusyStatus <= 3 ? CString(kShowAs[a->nBusyStatus]) : CString());
  add("Label", a && a->nAppointmentColor >= 0 && a->nAppointmentColor <= 10 ? CString(kLabels[a->nAppointmentColor])
                                                                            : CString());
  // Shown only when a reminder is set and its delta is non-zero; a zero delta reads as no alarm.
  add("Alarm Minutes", a && a->bReminderSet != 0 && a->nReminderDelta != 0 ? Number(a->nReminderDelta) : CString());
  add("Importance", m && m->nImportance != 0 ? Number(m->nImportance) : CString());
  add("Summary", m && m->pSubject ? ItemText(item, m->pSubject->pszText, ansi) : CString());
  // The body is decoded like the contact's Note: its own length, with the encoding from BodyUtf16.
  add("Description", m ? ItemText(item, m->pbBody, !m->BodyUtf16(!ansi), m->cbBody) : CString());
  add("Date Created", time(item.pftCreationTime, "%Y%m%dT%H%MZ"));
  add("Modify date", time(item.pftLastModificationTime, "%Y%m%dT%H%MZ"));
  return rows;
}

PropertyRows DistListRows(const ItemRecord& item) {
  PropertyRows rows;
  // A null member list gives no rows.
  if (!item.pDistListMembers) return rows;
  for (const DistListMember& member : *item.pDistListMembers)
    rows.emplace_back(member.m_strDisplayName,
                      member.m_strAddressType + " " + member.m_strEmailAddress + " " + member.m_strMemberTag);
  return rows;
}

}  // namespace preview
