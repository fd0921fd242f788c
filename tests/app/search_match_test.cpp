// The message search's rules without a window: text, date and attachment criteria, the
// item date they compare with, which nodes and Deep hits are searched, and result rows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "app/controls/message_row.h"
#include "app/dialogs/search_match.h"
#include "items/item_records.h"
#include "reader/item_summary.h"
#include "tests/support/time_zone.h"

namespace {

ItemSummary Summary(const char* sender, const char* displayTo, const char* subject, bool attachments = false) {
  ItemSummary s;
  s.m_strSender = CString(sender);
  s.m_strDisplayTo = CString(displayTo);
  s.m_strSubject = CString(subject);
  s.m_bHasAttachments = attachments ? 1 : 0;
  s.m_strMessageClass = CString("IPM.Note");
  return s;
}

SearchDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return SearchDateTime::FromFields(y, mo, d, h, mi, s);
}

FILETIME FileTimeOfUnix(int64_t seconds) { return plat::UnixToFileTime(seconds); }

TEST(SearchMatch, TextCriteriaAreUpperCasedSubstringsOfTheirOwnField) {
  const struct {
    const char* name;
    const char* from;
    const char* to;
    const char* subject;
    ItemSummary summary;
    bool matches;
  } kCases[] = {
      {"no text criteria", "", "", "", Summary("Alice <a@x.com>", "Bob", "Hi"), true},
      {"lower-case From finds upper-case name", "alice", "", "", Summary("ALICE SMITH <as@x.com>", "", ""), true},
      {"upper-case From finds lower-case name", "ALICE", "", "", Summary("alice smith <as@x.com>", "", ""), true},
      {"From reaches the address", "smith <as@X.", "", "", Summary("Alice Smith <as@x.com>", "", ""), true},
      {"From not in sender", "carol", "", "", Summary("Alice <a@x.com>", "Carol", "carol"), false},
      {"To in display To", "", "team", "", Summary("A", "Dev Team; Ops", ""), true},
      {"To against empty display To", "", "team", "", Summary("Team Lead", "", "team"), false},
      {"Subject substring", "", "", "report", Summary("", "", "Weekly REPORT for Oct"), true},
      {"Subject longer than the subject's word", "", "", "reports", Summary("", "", "Weekly REPORT"), false},
      {"Latin letters fold", "", "", "café", Summary("", "", "CAFÉ MEETING"), true},
      {"every text must be found", "alice", "", "budget", Summary("Alice", "", "Lunch"), false},
      {"all three found", "alice", "bob", "lunch", Summary("Alice", "Bob; Carol", "Lunch at noon"), true},
      {"a blank is an ordinary character", " ", "", "", Summary("AliceSmith", "", ""), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SearchCriteria criteria;
    criteria.SetTexts(CString(c.from), CString(c.to), CString(c.subject));
    EXPECT_EQ(MatchesSearch(criteria, c.summary, At(2001, 10, 26)), c.matches);
  }
}

TEST(SearchMatch, SetTextsUpperCasesAndIsEmptyLooksAtEveryCriterion) {
  SearchCriteria criteria;
  EXPECT_TRUE(criteria.IsEmpty());
  criteria.SetTexts(CString("ab"), CString("cd"), CString("éf"));
  EXPECT_EQ(criteria.strFrom, CString("AB"));
  EXPECT_EQ(criteria.strTo, CString("CD"));
  EXPECT_EQ(criteria.strSubject, CString("ÉF"));
  for (int box = 0; box < 3; ++box) {
    SCOPED_TRACE(box);
    SearchCriteria only;
    (box == 0 ? only.bAttachments : box == 1 ? only.bReceivedBefore : only.bReceivedAfter) = true;
    EXPECT_FALSE(only.IsEmpty());
  }
}

TEST(SearchMatch, DateCriteriaCompareStrictlyAndNeedAKnownDate) {
  const SearchDateTime item = At(2001, 10, 26, 21, 58, 3);
  const SearchDateTime invalid;
  const struct {
    const char* name;
    bool before;
    SearchDateTime beforeDate;
    bool after;
    SearchDateTime afterDate;
    SearchDateTime itemDate;
    bool matches;
  } kCases[] = {
      {"no date criteria", false, {}, false, {}, item, true},
      {"no date criteria, item without date", false, {}, false, {}, invalid, true},
      {"before a second later", true, At(2001, 10, 26, 21, 58, 4), false, {}, item, true},
      {"before the same instant", true, item, false, {}, item, false},
      {"before a second earlier", true, At(2001, 10, 26, 21, 58, 2), false, {}, item, false},
      {"after a second earlier", false, {}, true, At(2001, 10, 26, 21, 58, 2), item, true},
      {"after the same instant", false, {}, true, item, item, false},
      {"after a second later", false, {}, true, At(2001, 10, 26, 21, 58, 4), item, false},
      {"inside a range", true, At(2001, 11, 1), true, At(2001, 10, 1), item, true},
      {"range the wrong way round", true, At(2001, 10, 1), true, At(2001, 11, 1), item, false},
      {"before midnight of the same day", true, At(2001, 10, 26), false, {}, item, false},
      {"after midnight of the same day", false, {}, true, At(2001, 10, 26), item, true},
      {"before, item without date", true, At(2100, 1, 1), false, {}, invalid, false},
      {"after, item without date", false, {}, true, At(1900, 1, 1), invalid, false},
      {"before with an invalid date", true, invalid, false, {}, item, false},
      {"after with an invalid date", false, {}, true, invalid, item, false},
      {"before 1970", true, At(1970, 1, 1), false, {}, At(1965, 3, 1, 8), true},
      {"after 2038", false, {}, true, At(2038, 1, 19, 3, 14, 8), At(2040, 1, 1), true},
      {"far dates", true, At(9999, 12, 31, 23, 59, 59), true, At(1601, 1, 1), At(5000, 6, 1), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SearchCriteria criteria;
    criteria.bReceivedBefore = c.before;
    criteria.dtBefore = c.beforeDate;
    criteria.bReceivedAfter = c.after;
    criteria.dtAfter = c.afterDate;
    EXPECT_EQ(MatchesSearch(criteria, Summary("a", "b", "c"), c.itemDate), c.matches);
  }
}

TEST(SearchMatch, AttachmentCriterionNeedsTheAttachmentFlag) {
  const struct {
    bool criterion;
    bool has;
    bool matches;
  } kCases[] = {{false, false, true}, {false, true, true}, {true, true, true}, {true, false, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.criterion) + "/" + std::to_string(c.has));
    SearchCriteria criteria;
    criteria.bAttachments = c.criterion;
    EXPECT_EQ(MatchesSearch(criteria, Summary("a", "b", "c", c.has), At(2001, 1, 1)), c.matches);
  }
}

TEST(SearchMatch, DateFieldsOutOfRangeAreInvalid) {
  const struct {
    int y, mo, d, h, mi, s;
    bool valid;
  } kCases[] = {
      {2000, 2, 29, 0, 0, 0, true},   {2001, 2, 29, 0, 0, 0, false},   {1900, 2, 29, 0, 0, 0, false},
      {2001, 13, 1, 0, 0, 0, false},  {2001, 0, 1, 0, 0, 0, false},    {2001, 4, 31, 0, 0, 0, false},
      {2001, 4, 30, 24, 0, 0, false}, {2001, 4, 30, 23, 60, 0, false}, {2001, 4, 30, 23, 59, 60, false},
      {0, 1, 1, 0, 0, 0, false},      {10000, 1, 1, 0, 0, 0, false},   {9999, 12, 31, 23, 59, 59, true},
      {1601, 1, 1, 0, 0, 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d) + " " +
                 std::to_string(c.h) + ":" + std::to_string(c.mi) + ":" + std::to_string(c.s));
    EXPECT_EQ(SearchDateTime::FromFields(c.y, c.mo, c.d, c.h, c.mi, c.s).valid, c.valid);
  }
  // Later calendar fields give later values, across month, year and era boundaries.
  EXPECT_LT(At(1969, 12, 31, 23, 59, 59).seconds, At(1970, 1, 1).seconds);
  EXPECT_LT(At(2000, 2, 28, 23, 59, 59).seconds, At(2000, 2, 29).seconds);
  EXPECT_LT(At(1600 + 1, 12, 31).seconds, At(1602, 1, 1).seconds);
  EXPECT_EQ(At(1970, 1, 2).seconds, 86400);
}

TEST(SearchMatch, FileTimesReadAsLocalCalendarTime) {
  const struct {
    const char* zone;
    int64_t unix;
    SearchDateTime local;
  } kCases[] = {
      {"UTC", 1004133483, At(2001, 10, 26, 21, 58, 3)},
      {"Europe/Berlin", 993988800, At(2001, 7, 1, 14, 0, 0)},   // 12:00 UTC in summer time
      {"Europe/Berlin", 979560000, At(2001, 1, 15, 13, 0, 0)},  // 12:00 UTC in winter time
      {"UTC", -152409600, At(1965, 3, 4)},
      {"UTC", 2208988800LL, At(2040, 1, 1)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.unix));
    wtest::ScopedTimeZone zone(c.zone);
    const SearchDateTime got = SearchDateTime::FromFileTime(FileTimeOfUnix(c.unix));
    EXPECT_TRUE(got.valid);
    EXPECT_EQ(got.seconds, c.local.seconds);
  }
  wtest::ScopedTimeZone zone("UTC");
  EXPECT_FALSE(SearchDateTime::FromFileTime(FILETIME{}).valid);
  EXPECT_FALSE(SearchDateTime::FromFileTime(plat::U64ToFileTime(~0ULL)).valid);
}

TEST(SearchMatch, ItemDateIsTheDeliveryTimeElseTheCreationTime) {
  wtest::ScopedTimeZone zone("UTC");
  const FILETIME delivered = FileTimeOfUnix(1004133483);  // 2001-10-26 21:58:03
  const FILETIME created = FileTimeOfUnix(978307200);     // 2001-01-01 00:00:00
  const struct {
    const char* name;
    bool message;
    const FILETIME* delivery;
    const FILETIME* creation;
    SearchDateTime expected;
  } kCases[] = {
      {"both", true, &delivered, &created, At(2001, 10, 26, 21, 58, 3)},
      {"delivery only", true, &delivered, nullptr, At(2001, 10, 26, 21, 58, 3)},
      {"message record without delivery time", true, nullptr, &created, At(2001, 1, 1)},
      {"no message record", false, nullptr, &created, At(2001, 1, 1)},
      {"neither", true, nullptr, nullptr, SearchDateTime()},
      {"nothing at all", false, nullptr, nullptr, SearchDateTime()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ItemRecord item;
    if (c.message) item.pMessage = new MessageRecord;
    if (c.delivery) item.pMessage->pftMessageDeliveryTime = new FILETIME(*c.delivery);
    if (c.creation) item.pftCreationTime = new FILETIME(*c.creation);
    const SearchDateTime got = ItemReceivedDate(item);
    EXPECT_EQ(got.valid, c.expected.valid);
    if (c.expected.valid) {
      EXPECT_EQ(got.seconds, c.expected.seconds);
    }
  }
  // A delivery time of zero says nothing: the creation time stands in.
  ItemRecord item;
  item.pMessage = new MessageRecord;
  item.pMessage->pftMessageDeliveryTime = new FILETIME();
  item.pftCreationTime = new FILETIME(created);
  EXPECT_EQ(ItemReceivedDate(item).seconds, At(2001, 1, 1).seconds);
}

TEST(SearchMatch, SearchedNodesAndTestableSummaries) {
  const struct {
    const char* name;
    const char* messageClass;
    const char* subject;
    bool searched;
    bool testable;
  } kCases[] = {
      {"NID_TYPE_NORMAL_MESSAGE", "IPM.Appointment", "Meeting", true, true},
      {"Inbox", "IPM.Note", "Hi", true, true},
      {"Inbox", "IPM.Contact", "Bob", true, true},
      {"Inbox", "IPM.DistList", "Team", true, true},
      {"Inbox", "ipm.note", "Hi", false, true},
      {"Inbox", "IPM.Note.SMIME", "Hi", false, true},
      {"Inbox", "IPM.Appointment", "Meeting", false, true},
      {"nid_type_normal_message", "IPM.Task", "Do", false, true},
      {"NID_TYPE_NORMAL_MESSAGE", "IPM.Note", "unknown", true, false},
      {"NID_TYPE_NORMAL_MESSAGE", "IPM.Note", "Unknown", true, true},
      {"NID_TYPE_NORMAL_MESSAGE", "", "Hi", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.messageClass + " " + c.subject);
    ItemSummary s = Summary("a", "b", c.subject);
    s.m_strMessageClass = CString(c.messageClass);
    EXPECT_EQ(IsListedNode(CString(c.name), s), c.searched);
    EXPECT_EQ(IsReadableSummary(s), c.testable);
  }
}

TEST(SearchMatch, DeepHitsOfTheDeepListAreSearched) {
  const struct {
    const char* to;
    const char* sender;
    const char* subject;
    const char* messageClass;
    bool searched;
  } kCases[] = {
      {"", "", "", "", false},
      {"", "", "", "IPM.Note", true},
      {"Bob", "", "", "", true},
      {"", "Alice", "", "", true},
      {"", "", "Messages", "IPM.Note", false},
      {"", "", "messages", "IPM.Note", true},
      {"", "", "IPM.Microsoft.PendingChange.MigrateLabels", "IPM", false},
      {"", "", "IPM.Microsoft.MigrationStatus", "IPM", false},
      {"", "", "\x01\x01IPM.Configuration.RssRule", "IPM", false},
      {"", "", "IPM.Configuration.RssRule", "IPM", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.to) + "|" + c.sender + "|" + c.subject + "|" + c.messageClass);
    ItemSummary s = Summary(c.sender, c.to, c.subject);
    s.m_strMessageClass = CString(c.messageClass);
    EXPECT_EQ(IsListedDeepSummary(s), c.searched);
  }
}

TEST(SearchMatch, ResultRowsCarryImagesTextsAndTheItemIndex) {
  const struct {
    const char* importance;
    const char* messageClass;
    bool attachments;
    int importanceImage;
    int typeImage;
    int attachmentImage;
  } kCases[] = {
      {"High", "IPM.Note", true, kImageHighImportance, 38, kImageAttachment},
      {"high", "ipm.note", false, kImageHighImportance, 38, -1},
      {"Normal", "IPM.Contact", false, kImageNormalImportance, 10, -1},
      {"LOW", "IPM.DistList", true, -1, 9, kImageAttachment},
      {"", "IPM.Nothing.Known", false, -1, 1, -1},
      {"Normal", "", false, kImageNormalImportance, 38, -1},
      {"Normal", "IPM.TaskRequest.*", false, kImageNormalImportance, 5, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.importance) + " " + c.messageClass);
    ItemSummary s = Summary("Alice <a@x>", "Bob", "Subject", c.attachments);
    s.m_strImportance = CString(c.importance);
    s.m_strMessageClass = CString(c.messageClass);
    s.m_strDeliveryTime = CString("2001-10-26 T 21:58:03");
    const SearchResultRow row = MakeSearchResultRow(s, CString("Inbox"), 1234567890123LL);
    EXPECT_EQ(row.importanceImage, c.importanceImage);
    EXPECT_EQ(row.typeImage, c.typeImage);
    EXPECT_EQ(row.attachmentImage, c.attachmentImage);
    EXPECT_EQ(row.from, CString("Alice <a@x>"));
    EXPECT_EQ(row.subject, CString("Subject"));
    EXPECT_EQ(row.dateTime, CString("2001-10-26 T 21:58:03"));
    EXPECT_EQ(row.folder, CString("Inbox"));
    EXPECT_EQ(row.data, 1234567890123LL);
  }
}

}  // namespace
