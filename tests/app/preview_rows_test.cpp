// The texts of the item preview that need no window: the Name/Value rows of contacts,
// appointments and distribution lists in both file widths, item text, the blank page and
// the temporary names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "app/preview.h"
#include "items/item_records.h"
#include "platform/file.h"
#include "tests/export/writer_fixture.h"

namespace {

using wtest::ScopedTimeZone;

// A text field as the item builder stores it, in the file's width.
BYTE* Field(const std::string& utf8, bool ansi) { return ansi ? wtest::Narrow(utf8) : wtest::Wide(utf8); }

// Returns a FILETIME allocated on the heap for the given UTC time, ready to be stored in one of
// the records' pointer fields.
FILETIME* Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return wtest::NewTime(wtest::Utc(y, mo, d, h, mi, s));
}

// Collects the row labels in their original order.
std::vector<std::string> Labels(const preview::PropertyRows& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.first.ToUtf8());
  return out;
}

// Returns the value of the first row with this label. For a missing row it records a failure and
// returns an empty string, so an expected empty value cannot hide a row that is not there.
std::string Value(const preview::PropertyRows& rows, const std::string& label) {
  for (const auto& row : rows)
    if (row.first.ToUtf8() == label) return row.second.ToUtf8();
  ADD_FAILURE() << "no row " << label;
  return std::string();
}

// This is the exact row order ContactRows must produce. Every label appears whether or not its
// field is set.
const std::vector<std::string> kContactLabels = {"Full Name",
                                                 "Company",
                                                 "Job Title",
                                                 "Email Address1",
                                                 "Email Address2",
                                                 "Email Address3",
                                                 "Home Page",
                                                 "Note",
                                                 "Business Fax Number",
                                                 "Business Phone Number",
                                                 "Business Phone Number 2",
                                                 "Car Phone Number",
                                                 "Home Fax Number",
                                                 "Home Phone Number",
                                                 "Home Phone Number 2",
                                                 "ISDN Phone Number",
                                                 "Mobile Phone Number",
                                                 "Other Phone Number",
                                                 "Pager phone Number",
                                                 "Primary Fax Number",
                                                 "Primary Phone Number",
                                                 "Radio Phone Number",
                                                 "Telex Number",
                                                 "TTY/TDD Number",
                                                 "Callback Number",
                                                 "Company Main Phone Number",
                                                 "Assistant Phone Number",
                                                 "Home Street",
                                                 "Home City",
                                                 "Home State",
                                                 "Home Postal Code",
                                                 "Home Country",
                                                 "Business Street",
                                                 "Business City",
                                                 "Business State",
                                                 "Business Postal Code",
                                                 "Business Country",
                                                 "Other Street",
                                                 "Other City",
                                                 "Other State",
                                                 "Other Postal Code",
                                                 "Other Country",
                                                 "Department",
                                                 "Manager Name",
                                                 "Assistant Name",
                                                 "Office Location",
                                                 "Profession",
                                                 "NickName",
                                                 "Spouse/Partner Name",
                                                 "Display Name prefix",
                                                 "Display Name Suffix",
                                                 "Birthday",
                                                 "Wedding Anniversary",
                                                 "Internet Free Busy Address"};

// The appointment rows always have these twelve labels in this order.
const std::vector<std::string> kAppointmentLabels = {
    "Time Zone String", "Appointment Start", "Appointment End", "Location",    "Show As",      "Label",
    "Alarm Minutes",    "Importance",        "Summary",         "Description", "Date Created", "Modify date"};

// Each width builds the same contact, so both passes must produce identical UTF-8 text.
TEST(PreviewRows, ContactRowsComeInTheirOrderWithValuesInEitherWidth) {
  ScopedTimeZone utc("UTC");
  for (bool ansi : {false, true}) {
    SCOPED_TRACE(ansi ? "ansi" : "unicode");
    ItemRecord item;
    item.pContact = new ContactRecord();
    ContactRecord& c = *item.pContact;
    c.pszDisplayNamePrefix = Field("Dr.", ansi);
    c.pszGivenName = Field("Ann", ansi);
    // The ANSI field holds the single byte \xE9, while the Unicode field holds é. Both must come
    // out as "Café".
    c.pszSurname = Field(ansi ? "Caf\xE9" : "Café", ansi);
    c.pszCompanyName = Field("Acme", ansi);
    c.pszPagerTelephoneNumber = Field("555-1", ansi);
    c.pszFreeBusyLocation = Field("http://fb.example/ann", ansi);
    c.pftBirthday = Utc(1961, 7, 4, 12);  // before 1970: still a date
    item.pMessage = new MessageRecord();
    const std::string note = "line 1\r\nline 2";
    item.pMessage->pbBody = Field(note, ansi);
    // cbBody counts bytes. The 14-character note takes 14 bytes when narrow and 28 when wide.
    item.pMessage->cbBody = ansi ? note.size() : note.size() * 2;

    const preview::PropertyRows rows = preview::ContactRows(item, ansi);
    EXPECT_EQ(Labels(rows), kContactLabels);
    // Each present part followed by one blank, the middle name absent.
    EXPECT_EQ(Value(rows, "Full Name"), "Dr. Ann Café ");
    EXPECT_EQ(Value(rows, "Company"), "Acme");
    EXPECT_EQ(Value(rows, "Pager phone Number"), "555-1");
    // The note keeps its CR LF unchanged.
    EXPECT_EQ(Value(rows, "Note"), note);
    EXPECT_EQ(Value(rows, "Display Name prefix"), "Dr.");
    // Dates are shown as year, month and day, zero-padded and separated by commas.
    EXPECT_EQ(Value(rows, "Birthday"), "1961,07,04");
    EXPECT_EQ(Value(rows, "Wedding Anniversary"), "");
    EXPECT_EQ(Value(rows, "Internet Free Busy Address"), "http://fb.example/ann");
    // An unset field still gets its row, with an empty value.
    EXPECT_EQ(Value(rows, "Job Title"), "");
  }
}

// Without the first email name, a Unicode file shows pszProp8011 in its place, while an ANSI file
// shows an empty value. When the first email is present, both widths show it.
TEST(PreviewRows, FirstEmailFallsBackToTheFurtherAddressInUnicodeFilesOnly) {
  const struct {
    bool ansi;
    bool withEmail1;
    const char* shown;
  } kCases[] = {
      {false, true, "ann@one.example"},
      {false, false, "ann@8011.example"},
      {true, true, "ann@one.example"},
      {true, false, ""},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::string(k.ansi ? "ansi" : "unicode") + (k.withEmail1 ? " with" : " without") + " email 1");
    ItemRecord item;
    item.pContact = new ContactRecord();
    if (k.withEmail1) item.pContact->pszEmail1OriginalDisplayName = Field("ann@one.example", k.ansi);
    item.pContact->pszProp8011 = Field("ann@8011.example", k.ansi);
    EXPECT_EQ(Value(preview::ContactRows(item, k.ansi), "Email Address1"), k.shown);
  }
}

// Dates are shown in the local zone set here, so a time stored at UTC midnight falls on the
// previous day. A zero FILETIME and the all-ones one both give "Unknown".
TEST(PreviewRows, ContactDatesThatCannotBeShownSaySo) {
  ScopedTimeZone zone("America/New_York");
  const struct {
    const char* name;
    FILETIME* time;
    const char* shown;
  } kCases[] = {
      // Midnight UTC is the evening before in New York.
      {"midnight UTC", Utc(2001, 3, 10), "2001,03,09"},
      {"after 2038", Utc(2050, 6, 1, 12), "2050,06,01"},
      {"zero", new FILETIME(), "Unknown"},
      {"beyond year 9999", new FILETIME(plat::U64ToFileTime(~0ULL)), "Unknown"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    ItemRecord item;
    item.pContact = new ContactRecord();
    item.pContact->pftBirthday = k.time;
    // The anniversary gets its own copy of the time, so the two fields never share one FILETIME.
    item.pContact->pftWeddingAnniversary = new FILETIME(*k.time);
    const preview::PropertyRows rows = preview::ContactRows(item, false);
    EXPECT_EQ(Value(rows, "Birthday"), k.shown);
    EXPECT_EQ(Value(rows, "Wedding Anniversary"), k.shown);
  }
}

// The rows show several mappings. Busy 0 is transparent, 1 tentative, and 2 and 3 confirmed. Label
// values 0, 1, 8 and 10 have names. Busy 4 and label 11, and -1 for both, give empty values. An
// alarm is shown only when a reminder is set and the delta is nonzero, which gives "15" and "-5".
// An importance of 0 gives an empty value.
TEST(PreviewRows, AppointmentShowAsLabelAlarmAndImportance) {
  const struct {
    int busy, label, reminderSet, delta, importance;
    const char *showAs, *labelText, *alarm, *importanceText;
  } kCases[] = {
      {0, 0, 1, 15, 1, "TRANSP:TRANSPARENT", "CATEGORIES:NONE", "15", "1"},
      {1, 1, 0, 15, 2, "STATUS:TENTATIVE", "CATEGORIES:IMPORTANT", "", "2"},
      {2, 8, 1, 0, 0, "STATUS:CONFIRMED", "CATEGORIES:BIRTHDAY", "", ""},
      {3, 10, 1, -5, 0, "STATUS:CONFIRMED", "CATEGORIES:PHONE-CALL", "-5", ""},
      {4, 11, 0, 0, 0, "", "", "", ""},
      {-1, -1, 0, 0, 0, "", "", "", ""},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE("busy " + std::to_string(k.busy) + " label " + std::to_string(k.label));
    ItemRecord item;
    item.pAppointment = new AppointmentRecord();
    item.pAppointment->nBusyStatus = k.busy;
    item.pAppointment->nAppointmentColor = k.label;
    item.pAppointment->bReminderSet = k.reminderSet;
    item.pAppointment->nReminderDelta = k.delta;
    item.pMessage = new MessageRecord();
    item.pMessage->nImportance = k.importance;
    const preview::PropertyRows rows = preview::AppointmentRows(item, false);
    EXPECT_EQ(Labels(rows), kAppointmentLabels);
    EXPECT_EQ(Value(rows, "Show As"), k.showAs);
    EXPECT_EQ(Value(rows, "Label"), k.labelText);
    EXPECT_EQ(Value(rows, "Alarm Minutes"), k.alarm);
    EXPECT_EQ(Value(rows, "Importance"), k.importanceText);
  }
}

// Times are converted to Berlin local time. Start 08:30:05 UTC becomes 10:30:05, and the zero end
// time is left empty.
TEST(PreviewRows, AppointmentTextsAndTimesInEitherWidth) {
  ScopedTimeZone zone("Europe/Berlin");
  for (bool ansi : {false, true}) {
    SCOPED_TRACE(ansi ? "ansi" : "unicode");
    ItemRecord item;
    item.pAppointment = new AppointmentRecord();
    AppointmentRecord& a = *item.pAppointment;
    a.pszTimeZoneDescription = Field("(UTC+01:00) Berlin", ansi);
    a.pszLocation = Field(ansi ? "Raum \xFC" : "Raum ü", ansi);
    a.pftStartWhole = Utc(2024, 7, 1, 8, 30, 5);  // summer time: 10:30 local
    a.pftEndWhole = new FILETIME();               // cannot be shown: empty
    item.pMessage = new MessageRecord();
    item.pMessage->pSubject = new SubjectRecord();
    item.pMessage->pSubject->pszText = Field("Planning", ansi);
    const std::string body = "Agenda";
    item.pMessage->pbBody = Field(body, ansi);
    item.pMessage->cbBody = ansi ? body.size() : body.size() * 2;
    item.pftCreationTime = Utc(2024, 1, 2, 3, 4);
    item.pftLastModificationTime = Utc(2024, 1, 5, 6, 7);

    const preview::PropertyRows rows = preview::AppointmentRows(item, ansi);
    EXPECT_EQ(Labels(rows), kAppointmentLabels);
    EXPECT_EQ(Value(rows, "Time Zone String"), "(UTC+01:00) Berlin");
    // The ANSI location uses the byte \xFC and must match the Unicode ü.
    EXPECT_EQ(Value(rows, "Location"), "Raum ü");
    EXPECT_EQ(Value(rows, "Appointment Start"), "2024/07/01 10:30:05");
    EXPECT_EQ(Value(rows, "Appointment End"), "");
    EXPECT_EQ(Value(rows, "Summary"), "Planning");
    EXPECT_EQ(Value(rows, "Description"), "Agenda");
    // Local time with a literal Z, as the Name/Value list has always shown it.
    EXPECT_EQ(Value(rows, "Date Created"), "20240102T0404Z");
    EXPECT_EQ(Value(rows, "Modify date"), "20240105T0707Z");
  }
}

// The item has neither an appointment nor a message record, yet every label still appears with an
// empty value.
TEST(PreviewRows, AppointmentWithoutItsRecordStillListsEveryLabel) {
  ItemRecord item;
  const preview::PropertyRows rows = preview::AppointmentRows(item, false);
  EXPECT_EQ(Labels(rows), kAppointmentLabels);
  for (const auto& row : rows) EXPECT_TRUE(row.second.IsEmpty()) << row.first.ToUtf8();
}

TEST(PreviewRows, DistributionListMembersKeepTheirOrder) {
  std::vector<DistListMember> members(3);
  const char* const kNames[] = {"Zed", "Amy", "Bob"};
  for (int i = 0; i < 3; ++i) {
    members[i].m_strDisplayName = kNames[i];
    members[i].m_strAddressType = "SMTP";
    members[i].m_strEmailAddress = CString(kNames[i]) + "@example.com";
    members[i].m_strMemberTag = "Incoming Member";
  }
  ItemRecord item;
  // Without a member list there are no rows at all.
  EXPECT_TRUE(preview::DistListRows(item).empty());
  item.pDistListMembers = new std::vector<DistListMember>(members);
  const preview::PropertyRows rows = preview::DistListRows(item);
  ASSERT_EQ(rows.size(), 3u);
  // Members keep their given order, Zed, Amy and Bob, rather than being sorted. Each value joins
  // the address type, the address and the tag with single spaces.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].first.ToUtf8(), kNames[i]);
    EXPECT_EQ(rows[i].second.ToUtf8(), std::string("SMTP ") + kNames[i] + "@example.com Incoming Member");
  }
}

// The limit counts bytes. Wide text stops at the first pair of zero bytes, so the X after it is
// never read, and a limit of 3 drops the odd third byte. Narrow text is converted through
// item.nCodePage.
TEST(PreviewRows, ItemTextStopsAtTheTerminatorOrTheLimit) {
  const BYTE wide[] = {'H', 0, 'i', 0, 0, 0, 'X', 0};
  const BYTE narrow[] = {'H', 'i', 0xE9, 0, 'X'};
  ItemRecord item;
  // The narrow byte 0xE9 is decoded through code page 1252 and comes out as é.
  item.nCodePage = 1252;
  EXPECT_EQ(preview::ItemText(item, wide, false).ToUtf8(), "Hi");
  EXPECT_EQ(preview::ItemText(item, wide, false, 2).ToUtf8(), "H");
  EXPECT_EQ(preview::ItemText(item, wide, false, 3).ToUtf8(), "H") << "half a character is not read";
  EXPECT_EQ(preview::ItemText(item, narrow, true).ToUtf8(), "Hié");
  EXPECT_EQ(preview::ItemText(item, narrow, true, 1).ToUtf8(), "H");
  // A null buffer gives an empty string.
  EXPECT_TRUE(preview::ItemText(item, nullptr, false).IsEmpty());
}

TEST(PreviewFiles, BlankPageIsTheEmptyDocumentInUtf16) {
  // The buffer holds a two-byte byte order mark, then each character of the empty page as its byte
  // followed by a zero byte.
  const std::string bytes = preview::BlankPageBytes();
  const std::string text = "<html><head><title></title></head><body></body></html>";
  ASSERT_EQ(bytes.size(), 2 + 2 * text.size());
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(bytes[2 + 2 * i], text[i]);
    EXPECT_EQ(bytes[3 + 2 * i], '\0');
  }
}

TEST(PreviewFiles, TemporaryNamesAreNewEachTimeAndLeaveNoFile) {
  char tmpl[] = "/tmp/preview-names-XXXXXX";
  // mkdtemp creates a fresh folder, so no earlier run's files are in the way.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const CString folder = CString(tmpl) + "/";
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const CString path = preview::UniqueTempName(folder);
    ASSERT_FALSE(path.IsEmpty());
    const std::string name = path.Mid(folder.GetLength()).ToUtf8();
    EXPECT_EQ(name.rfind("Tmp", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    // Each returned name must no longer exist as a file by the time it is handed back.
    EXPECT_NE(access(path.ToUtf8().c_str(), F_OK), 0) << "the file is deleted again";
    names.insert(name);
    // Taken names are skipped.
    CFile f;
    // The test then creates a file at that path, so each later call has to avoid all 50 taken
    // names.
    ASSERT_TRUE(f.Open(path, CFile::modeCreate | CFile::modeWrite));
  }
  // A set is used so that any repeated name shows up as a size below 50.
  EXPECT_EQ(names.size(), 50u);
  // A folder that does not exist gives an empty result instead of a path.
  EXPECT_TRUE(preview::UniqueTempName(CString("/nonexistent-folder-for-preview/")).IsEmpty());
  // remove_all is given an error_code so that a failed clean-up does not throw.
  std::error_code ignored;
  std::filesystem::remove_all(tmpl, ignored);
}

}  // namespace
