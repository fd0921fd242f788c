// Written vCard and iCalendar files read back by independent parsers (Python's vobject
// and icalendar, through read_back_cards.py): every contact and appointment of every
// shared sample as pst-probe writes it, with the non-English option off and on; and a
// table of values holding the characters that structure a line, each read back equal to
// the item's text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "items/item_records.h"
#include "platform/filetime.h"
#include "probe/probe_common.h"
#include "probe/probe_tree.h"
#include "reader/reference_samples.h"
#include "support/test_paths.h"
#include "writer_fixture.h"
#include "reader/pst_class.h"
#include "support/bounded_child.h"
#include "support/hex_text.h"

namespace {

// Debian's interpreter, which sees python3-icalendar and python3-vobject (install-deps.sh).
constexpr char kPython[] = "/usr/bin/python3";

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Script() { return testpaths::ProjectRoot() + "/tests/export/read_back_cards.py"; }

struct Output {
  int status = -1;
  std::string text;
};

// The command's output and status; one still running after a generous limit is killed
// and the test fails, saying so.
Output RunShell(const std::string& cmd, std::chrono::milliseconds limit = testsupport::kChildLimit) {
  Output o;
  testsupport::CommandRun run = testsupport::RunCommand(cmd + " 2>&1", limit);
  if (run.end.timedOut) ADD_FAILURE() << cmd << ": " << run.end.Describe();
  o.text = std::move(run.out);
  o.status = run.end.timedOut ? -1 : run.end.status;
  return o;
}

bool ParsersPresent() { return RunShell(std::string(kPython) + " -c 'import icalendar, vobject'").status == 0; }

// The checker's FAIL lines and COUNT figures.
struct Verdict {
  std::vector<std::string> failures;
  std::map<std::string, std::pair<int, int>> counts;
};

Verdict Check(const std::string& mode, const std::string& manifest) {
  const Output o = RunShell(std::string(kPython) + " " + Quote(Script()) + " " + mode + " " + Quote(manifest));
  Verdict v;
  size_t pos = 0;
  while (pos < o.text.size()) {
    size_t end = o.text.find('\n', pos);
    if (end == std::string::npos) end = o.text.size();
    const std::string line = o.text.substr(pos, end - pos);
    pos = end + 1;
    const std::vector<std::string> cells = refsamples::SplitCells(line);
    if (cells.size() == 4 && cells[0] == "COUNT")
      v.counts[cells[1]] = {std::atoi(cells[2].c_str()), std::atoi(cells[3].c_str())};
    else if (!line.empty())
      v.failures.push_back(line);
  }
  if (v.counts.empty()) v.failures.push_back("the checker reported nothing: " + o.text);
  return v;
}

std::string UtcText(const FILETIME* ft) {
  int64_t seconds = 0;
  struct tm tm {};
  if (!ft || !plat::FileTimeToUnix(*ft, &seconds) || !plat::UtcBreakdown(seconds, &tm)) return std::string();
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

struct Target {
  std::string sample;
  UINT64 nid;
  bool contact;
  bool ansi;
  std::string start;
  bool allDay;
};

}  // namespace

TEST(ReadBack, EveryContactAndAppointmentOfEverySampleParses) {
  ASSERT_TRUE(ParsersPresent()) << "python3-icalendar and python3-vobject are needed (scripts/install-deps.sh)";
  // The items to write, found by the reader in this process.
  std::vector<Target> targets;
  probe::InitEnvironment();
  for (const std::string& sample : refsamples::Samples()) {
    std::string error;
    std::unique_ptr<PstClass> reader = probe::OpenStandard(testpaths::SharedPstDir() + "/" + sample, &error);
    if (!reader) continue;
    std::vector<UINT64> nids;
    for (const NodeRecord& n : reader->Nodes())
      if (PstClass::GetNidType(n.nid) == 0x04) nids.push_back(n.nid);
    for (UINT64 nid : nids) {
      ItemRecord* item = reader->LoadItemWithEntryId(nid);
      if (!item) continue;
      if (item->nKind == ITEM_KIND_CONTACT && item->pContact) {
        targets.push_back({sample, nid, true, reader->PstType() == PST_TYPE_ANSI, "", false});
      } else if (item->nKind == ITEM_KIND_APPOINTMENT) {
        const AppointmentRecord* a = item->pAppointment;
        targets.push_back({sample, nid, false, reader->PstType() == PST_TYPE_ANSI, a ? UtcText(a->pftStartWhole) : "",
                           a && a->bAllDay});
      }
      reader->FreeItem(item);
    }
  }
  probe::CleanupEnvironment();

  // pst-probe writes each in both forms, four at a time, the two forms under two other
  // time zones: a time that depended on the machine's zone would miss the UTC start.
  wtest::TempDir dir;
  std::ofstream commands(dir / "commands");
  std::ofstream manifest(dir / "manifest");
  size_t contacts = 0, appointments = 0, allDay = 0;
  for (size_t i = 0; i < targets.size(); ++i) {
    const Target& t = targets[i];
    char nid[32];
    std::snprintf(nid, sizeof nid, "%llx", static_cast<unsigned long long>(t.nid));
    (t.contact ? contacts : appointments) += 1;
    allDay += t.allDay ? 1 : 0;
    for (bool utf8 : {false, true}) {
      const std::string out = dir / (std::to_string(i) + (utf8 ? "-utf8." : "-plain.") + (t.contact ? "vcf" : "ics"));
      commands << "TZ=" << (utf8 ? "America/New_York" : "Asia/Kolkata") << " " << Quote(PST_PROBE_PATH) << " "
               << (t.contact ? "vcf " : "ics ") << Quote(testpaths::SharedPstDir() + "/" + t.sample) << " " << nid
               << " " << Quote(out) << (utf8 ? " --utf8" : "") << " >/dev/null || echo " << Quote(out) << "\n";
      // Cards and calendars are UTF-8 whatever the option and the file (RFC 6350, 5545).
      const std::string encoding = "utf-8";
      manifest << (t.contact ? "vcf" : "ics") << "\t" << out << "\t" << encoding << "\t" << t.start << "\t"
               << (t.allDay ? "1" : "0") << "\n";
    }
  }
  commands.close();
  manifest.close();
  // Hundreds of runs of the probe, each quick, but slow together in a sanitizer build on a
  // busy machine: the whole has an hour.
  const Output written =
      RunShell("xargs -P 4 -d '\\n' -n 1 sh -c < " + Quote(dir / "commands"), std::chrono::minutes(60));
  EXPECT_EQ(written.text, "") << "pst-probe failed on these";

  const Verdict v = Check("files", dir / "manifest");
  for (const std::string& f : v.failures) ADD_FAILURE() << f;
  std::printf("wrote %zu contacts and %zu appointments (%zu all-day) in two forms\n", contacts, appointments, allDay);
  for (const auto& c : v.counts) std::printf("%s: %d of %d\n", c.first.c_str(), c.second.first, c.second.second);
  EXPECT_GE(contacts, 60u);
  EXPECT_GE(appointments, 350u);
  EXPECT_EQ(v.counts.at("vobject parses .vcf").second, static_cast<int>(2 * contacts));
  EXPECT_EQ(v.counts.at("icalendar parses .ics").second, static_cast<int>(2 * appointments));
  EXPECT_EQ(v.counts.at("vobject parses .ics").second, static_cast<int>(2 * appointments));
}

namespace {

// What a reader gives back for an item's text: its line breaks as LF.
std::string Unfolded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += '\n';
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// Values holding ; , \ : and line breaks in every structured and text field of a contact
// and an appointment: written by both readers (the Unicode one in both forms), read back
// by vobject and icalendar, each equal to the item's text.
TEST(ReadBack, SeparatorsInValuesReadBackAsTheItemsText) {
  ASSERT_TRUE(ParsersPresent()) << "python3-icalendar and python3-vobject are needed (scripts/install-deps.sh)";
  wtest::ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    const char* name;
    const char* value;
    bool ascii;
  } cases[] = {
      {"semicolon", "Smith; Jr.", true},
      {"comma", "Acme, Inc.", true},
      {"backslash", "C:\\Users\\n", true},
      {"colon", "Re: agenda: 10:30", true},
      {"CR LF", "line one\r\nline two", true},
      {"lone LF and CR", "a\nb\rc", true},
      {"all at once", ";,\\:\r\n;;,,\\\\::", true},
      {"trailing backslash", "ends in \\", true},
      {"escape look-alikes", "\\n \\; \\, \\\\", true},
      {"double quote", "say \"hi\", ok", true},
      {"long with separators", "word; word, word\\ word: word\r\n word; word, word\\ word: word; word, word, word",
       true},
      {"non-ASCII", "Zo\xC3\xAB; \xE6\x97\xA5\xE6\x9C\xAC, \xD0\x96\\:", false},
  };
  wtest::TempDir dir;
  std::ofstream manifest(dir / "manifest");
  std::map<std::string, std::string> caseOf;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& k = cases[i];
    for (int form = 0; form < 3; ++form) {
      const bool ansi = form == 2, utf8 = form == 1;
      if (!k.ascii && ansi) continue;  // the item's code page (1252) cannot hold it
      PstClass unicodeReader;
      Pst32Class ansiReader;
      PstClass& r = ansi ? static_cast<PstClass&>(ansiReader) : unicodeReader;
      r.SetNonEnglishChars(utf8 ? 1 : 0);
      auto text = [&](const std::string& label) {
        const std::string v = label + ": " + k.value;
        return ansi ? wtest::Narrow(v) : wtest::Wide(v);
      };
      const std::string stem = dir / ("case" + std::to_string(i) + (ansi ? "-ansi" : utf8 ? "-utf8" : "-plain"));
      const std::string encoding = "utf-8";
      caseOf[stem + ".vcf"] = caseOf[stem + ".ics"] = std::string(k.name) + (ansi   ? ", ANSI"
                                                                             : utf8 ? ", UTF-8"
                                                                                    : ", plain");
      auto expect = [&](const std::string& path, const char* field, const std::string& label) {
        manifest << path << "\t" << encoding << "\t" << field << "\t" << HexOf(Unfolded(label + ": " + k.value))
                 << "\n";
      };

      ItemRecord contact;
      contact.nKind = ITEM_KIND_CONTACT;
      contact.pContact = new ContactRecord();
      ContactRecord& c = *contact.pContact;
      const struct {
        OwnedArray<BYTE> ContactRecord::*field;
        const char* key;
        const char* label;
      } fields[] = {
          {&ContactRecord::pszSurname, "n.family", "surname"},
          {&ContactRecord::pszGivenName, "n.given", "given"},
          {&ContactRecord::pszMiddleName, "n.additional", "middle"},
          {&ContactRecord::pszDisplayNamePrefix, "n.prefix", "prefix"},
          {&ContactRecord::pszGeneration, "n.suffix", "generation"},
          {&ContactRecord::pszCompanyName, "org.0", "company"},
          {&ContactRecord::pszDepartmentName, "org.1", "department"},
          {&ContactRecord::pszTitle, "title", "title"},
          {&ContactRecord::pszHomeAddressPostOfficeBox, "adr.home.box", "box"},
          {&ContactRecord::pszHomeAddressStreet, "adr.home.street", "street"},
          {&ContactRecord::pszHomeAddressCity, "adr.home.city", "city"},
          {&ContactRecord::pszHomeAddressStateOrProvince, "adr.home.region", "region"},
          {&ContactRecord::pszHomeAddressPostalCode, "adr.home.code", "code"},
          {&ContactRecord::pszHomeAddressCountry, "adr.home.country", "country"},
          {&ContactRecord::pszOfficeLocation, "adr.work.extended", "office"},
          {&ContactRecord::pszHomeAddress, "label.home", "home address"},
      };
      for (const auto& f : fields) {
        c.*(f.field) = text(f.label);
        expect(stem + ".vcf", f.key, f.label);
      }
      const std::string note = std::string("note: ") + k.value;
      contact.pMessage = new MessageRecord();
      contact.pMessage->pbBody = text("note");
      contact.pMessage->cbBody = ansi ? note.size() : 2 * plat::Utf8ToUtf16(note).size();
      expect(stem + ".vcf", "note", "note");
      manifest << stem << ".vcf\t" << encoding << "\tfn\t"
               << HexOf(Unfolded(std::string("prefix: ") + k.value + " given: " + k.value + " middle: " + k.value +
                                 " surname: " + k.value + " generation: " + k.value))
               << "\n";
      ASSERT_EQ(r.SaveContactAsVcf(&contact, CString(stem + ".vcf")), CString(stem + ".vcf"));

      ItemRecord event;
      event.nKind = ITEM_KIND_APPOINTMENT;
      event.pMessage = new MessageRecord();
      event.pMessage->pSubject = new SubjectRecord();
      event.pMessage->pSubject->pszText = text("summary");
      const std::string description = std::string("description: ") + k.value;
      event.pMessage->pbBody = text("description");
      event.pMessage->cbBody = ansi ? description.size() : 2 * plat::Utf8ToUtf16(description).size();
      event.pAppointment = new AppointmentRecord();
      event.pAppointment->pszLocation = text("location");
      event.pAppointment->pftStartWhole = wtest::NewTime(wtest::Utc(2024, 3, 5, 13));
      event.pAppointment->pftEndWhole = wtest::NewTime(wtest::Utc(2024, 3, 5, 14));
      for (const char* f : {"summary", "location", "description"}) expect(stem + ".ics", f, f);
      ASSERT_EQ(r.SaveAppointmentAsIcs(&event, CString(stem + ".ics")), CString(stem + ".ics"));
    }
  }
  manifest.close();
  const Verdict v = Check("values", dir / "manifest");
  for (const std::string& f : v.failures) {
    const std::vector<std::string> cells = refsamples::SplitCells(f);
    const std::string path = cells.size() > 1 ? cells[1] : "";
    ADD_FAILURE() << (caseOf.count(path) ? caseOf[path] + ": " : "") << f;
  }
  for (const auto& c : v.counts) std::printf("%s: %d of %d\n", c.first.c_str(), c.second.first, c.second.second);
  ASSERT_TRUE(v.counts.count("fields read"));
  EXPECT_GT(v.counts.at("fields read").second, 600);
  EXPECT_EQ(v.counts.at("fields read").first, v.counts.at("fields read").second);
}
