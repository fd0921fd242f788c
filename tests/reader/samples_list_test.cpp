// pst-probe list on every shared sample, against the per-item reference: every item the
// reference lists is listed in the same folder with the same subject, sender, delivery
// time and attachment flag, except where the tables below say why the two differ.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "probe_run.h"
#include "reference_samples.h"
#include "sample_reader.h"
#include "support/test_paths.h"

namespace {

// The reference's exporter writes these characters of folder names as '_'.
std::string Sanitise(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    bool bad = c < 0x20 || c == 0x7F || std::string("\\!$%&*+:;<>?@|~").find(static_cast<char>(c)) != std::string::npos;
    out += bad ? '_' : static_cast<char>(c);
  }
  return out;
}

struct Row {
  std::string folder, messageClass, sender, subject, date, attachment;
};

// NID -> row, from pst-probe list.
std::map<unsigned long long, Row> ParseList(const std::string& out) {
  std::map<unsigned long long, Row> rows;
  std::istringstream in(out);
  std::string line, folder;
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0) {
      folder = Sanitise(line.substr(2));
      continue;
    }
    std::vector<std::string> c = refsamples::SplitCells(line);
    // The seventh cell is the row's damaged mark.
    if (c.size() != 7) {
      ADD_FAILURE() << "unexpected line: " << line;
      continue;
    }
    rows[std::stoull(c[0], nullptr, 16)] = {folder, c[1], c[2], c[3], c[4], c[5]};
  }
  return rows;
}

// The allocated top-level items of a reference TSV, as the listing would show them: the
// sender as name and " <address>", the delivery time in whole seconds (the probe runs in
// UTC), "N/A" without one, "Yes" for attachments.
std::map<unsigned long long, Row> ReadReference(const std::string& file) {
  std::map<unsigned long long, Row> rows;
  for (auto& c : refsamples::ReadRows(file)) {
    if (c["origin"] != "items" || c["embedded_depth"] != "0") continue;
    Row r;
    r.folder = c["folder_path"];
    r.messageClass = c["message_class"];
    r.subject = c["subject"];
    r.sender = c["sender_name"];
    const std::string& email = c["sender_email"];
    if (!email.empty() && email[0] != '.') r.sender += " <" + email + ">";
    const std::string& d = c["delivery_time"];
    r.date = d.empty() ? "N/A" : d.substr(0, 10) + " T " + d.substr(11, 8);
    const std::string& n = c["attachment_count"];
    r.attachment = n.empty() ? "?" : n != "0" ? "Yes" : "";
    rows[std::stoull(c["node_id"])] = r;
  }
  return rows;
}

// Items the listing shows and the reference has not: the reference's exporter does not
// write these classes, or cannot read these items (the folder-tree test names them too).
const struct {
  const char* file;
  const char* messageClass;
  int count;
  const char* why;
} kOnlyOurs[] = {
    {"PstReader__hughbe_Outlook.pst", "IPM.Microsoft.ScheduleData.FreeBusy", 1, "the exporter skips the class"},
    {"aspose-java__Outlook.pst", "IPM.Microsoft.ScheduleData.FreeBusy", 1, "the exporter skips the class"},
    {"java-libpst__dist-list.pst", "IPM.Microsoft.ScheduleData.FreeBusy", 1, "the exporter skips the class"},
    {"pst2john__openwall.pst", "IPM.Microsoft.ScheduleData.FreeBusy", 1, "the exporter skips the class"},
    {"aspose-java__chunks_Personal_folders_part0.pst", "IPM.Note", 3,
     "a type-0x0000 property makes the exporter reject these property contexts"},
    {"aspose-net__Chunks_Test_part1.pst", "IPM.Contact", 12, "the exporter cannot type these contacts"},
    {"pst-extractor__mtnman1965@outlook.com.ost", "IPM.AbchPerson", 14, "the exporter skips the class"},
    {"pstsdk__test_ansi.pst", "IPM.Post", 1, "the exporter skips the class"},
    {"pstsdk__test_unicode.pst", "IPM.Post", 2, "the exporter skips the class"},
};

// Fields that differ, and why. The listing's sender is PidTagSentRepresentingName (the
// name the message was sent as), the reference's PidTagSenderName.
const struct {
  const char* file;
  unsigned long long nid;
  const char* ours;
  const char* reference;
  const char* why;
} kSenderDiffers[] = {
    {"aspose-java__passwordprotectedPST.pst", 0x2002C4, "sender@sender.com", "",
     "only PidTagSentRepresentingName is set; the reference shows no sender"},
    {"pst-extractor__enron.pst", 0x2003E4,
     "General Announcements@ENRON <IMCEANOTES-Enron+20Announcements_Corp_Enron+40ENRON@ENRON.com>",
     "Enron Announcements/Corp/Enron@ENRON <IMCEANOTES-Enron+20Announcements_Corp_Enron+40ENRON@ENRON.com>",
     "sent on behalf of another name"},
    {"pst-extractor__enron.pst", 0x200444, "ClickAtHome@ENRON <Clickathome@ENRON.com>",
     "Clickathome, <Clickathome@ENRON.com>", "sent on behalf of another name"},
    {"pst-extractor__enron.pst", 0x200244,
     "MKM@enron.com <IMCEANOTES-Enron+20Announcements_Corp_Enron+40ENRON@ENRON.com>",
     "Enron Announcements/Corp/Enron@ENRON <IMCEANOTES-Enron+20Announcements_Corp_Enron+40ENRON@ENRON.com>",
     "sent on behalf of another name"},
    {"pst-extractor__pstextractortest@outlook.com.ost", 0x2021A4,
     "epfromer@gmail.com <calendar-notification@google.com>", "Google Calendar <calendar-notification@google.com>",
     "a calendar service sent the invitation on the organiser's behalf"},
    {"pst-extractor__pstextractortest@outlook.com.ost", 0x202344,
     "epfromer@gmail.com <calendar-notification@google.com>", "Google Calendar <calendar-notification@google.com>",
     "a calendar service sent the invitation on the organiser's behalf"},
    {"pst-extractor__pstextractortest@outlook.com.ost", 0x202644,
     "epfromer@gmail.com <calendar-notification@google.com>", "Google Calendar <calendar-notification@google.com>",
     "a calendar service sent the invitation on the organiser's behalf"},
    {"pst-extractor__pstextractortest@outlook.com.ost", 0x202B24,
     "epfromer@gmail.com <calendar-notification@google.com>", "Google Calendar <calendar-notification@google.com>",
     "a calendar service sent the reply on the organiser's behalf"},
};

}  // namespace

TEST(SampleLists, ItemsMatchTheReference) {
  setenv("TZ", "UTC", 1);  // the reference's times are UTC; the probe shows local time
  std::vector<std::string> samples = refsamples::Samples();
  ASSERT_GE(samples.size(), 40u);
  size_t compared = 0;
  for (const std::string& file : samples) {
    SCOPED_TRACE(file);
    const std::string path = testpaths::SharedPstDir() + "/" + file;
    RunResult r = RunProbe("list '" + path + "'");
    if (file == refsamples::kUnreadable) {
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<unsigned long long, Row> ours = ParseList(r.out);
    std::map<unsigned long long, Row> ref = ReadReference(file);
    for (const auto& [nid, want] : ref) {
      SCOPED_TRACE("NID " + std::to_string(nid) + " " + want.subject);
      auto it = ours.find(nid);
      if (it == ours.end()) {
        ADD_FAILURE() << "not listed";
        continue;
      }
      Row got = it->second;
      ours.erase(it);
      ++compared;
      EXPECT_EQ(got.folder, want.folder);
      EXPECT_EQ(got.subject, want.subject);
      EXPECT_EQ(got.date, want.date);
      if (want.attachment != "?") {
        EXPECT_EQ(got.attachment, want.attachment);
      }
      if (!want.messageClass.empty()) {
        EXPECT_EQ(got.messageClass, want.messageClass);
      }
      std::string wantSender = want.sender;
      for (const auto& k : kSenderDiffers)
        if (file == k.file && nid == k.nid) {
          SCOPED_TRACE(k.why);
          EXPECT_EQ(want.sender, k.reference);
          wantSender = k.ours;
        }
      EXPECT_EQ(got.sender, wantSender);
    }
    // What is left is listed by us alone.
    std::map<std::string, int> extra;
    for (const auto& [nid, row] : ours) ++extra[row.messageClass];
    for (const auto& k : kOnlyOurs)
      if (file == k.file) {
        SCOPED_TRACE(k.why);
        EXPECT_EQ(extra[k.messageClass], k.count) << k.messageClass;
        extra.erase(k.messageClass);
      }
    for (const auto& [cls, n] : extra) ADD_FAILURE() << n << " item(s) of class " << cls << " only in our list";
  }
  EXPECT_GE(compared, 1500u);
}

TEST(SampleLists, LineFormat) {
  setenv("TZ", "UTC", 1);
  const std::string path = testpaths::SharedPstDir() + "/pstsdk__sample1.pst";
  RunResult r = RunProbe("list " + path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.fileCheck, "file: readable");
  EXPECT_EQ(r.out,
            "# \n"
            "# SPAM Search Folder 2\n"
            "# Top of Outlook data file\n"
            "# Top of Outlook data file/Deleted Items\n"
            "# Top of Outlook data file/Sample1\n"
            "200024\tIPM.Note\tTerry Mahaffey </O=MICROSOFT/OU=NORTHAMERICA/CN=RECIPIENTS/CN=TERRYMAH1>\t"
            "Here is a sample message\t2010-03-15 T 17:12:07\tYes\t\n"
            "# Search Root\n");
}
