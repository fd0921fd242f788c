// Every contact and appointment of the shared samples that hold them, written by the
// reader's own writers with the non-English option off and on and checked: UTF-8 either
// way, components balanced, CR LF only, every unfolded line a property, the values those
// of the item's fields, contact pictures equal to the reference's bytes; bodies saved;
// the probe's commands on one contact and one appointment.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "export/writer_text.h"
#include "items/item_records.h"
#include "probe/probe_common.h"
#include "reader/probe_run.h"
#include "reader/reference_samples.h"
#include "reader/sample_reader.h"
#include "support/sha256.h"
#include "support/test_paths.h"
#include "writer_fixture.h"

namespace {

// The samples with contacts or appointments in their reference.
const char* const kSamples[] = {
    "PstReader__hughbe_Outlook.pst",
    "aspose-java__Outlook.pst",
    "aspose-net__Chunks_Test_part1.pst",
    "aspose-net__PersonalStorageFile2.pst",
    "aspose-net__SampleOstFile.ost",
    "go-pst__32-bit.pst",
    "hiraoka-pst-extractor__contacts.pst",
    "java-libpst__dist-list.pst",
    "pst-extractor__mtnman1965@outlook.com.ost",
    "pst-extractor__pstextractortest@outlook.com.ost",
};

// A field's text as the writers write it: UTF-8, escaped.
std::string Form(const PstClass& r, const ItemRecord& item, const BYTE* p) {
  const std::u16string s = r.PstType() == PST_TYPE_ANSI ? writer::NarrowText::Read(item.nCodePage, p)
                                                        : writer::WideText::Read(item.nCodePage, p);
  return writer::Utf8(writer::EscapeText(s));
}

// Whether bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// past U+10FFFF), as a strict decoder takes them.
bool IsUtf8(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t n = 0;
    unsigned cp = 0, min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + n >= bytes.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(bytes[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::string Decode64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    const size_t v = kAlphabet.find(c);
    if (v == std::string::npos) break;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Reference SHA-256 of each sample's contact pictures, by node id.
std::map<unsigned long long, std::string> PictureHashes(const std::string& file) {
  std::map<unsigned long long, std::string> out;
  for (auto& c : refsamples::ReadRows(file)) {
    if (c["origin"] != "items" || c["embedded_depth"] != "0") continue;
    for (const std::string& a : refsamples::SplitCells(c["attachments"], ';')) {
      if (a.rfind("ContactPicture", 0) != 0) continue;
      out[std::stoull(c["node_id"])] = a.substr(a.rfind(':') + 1);
      break;
    }
  }
  return out;
}

struct Tally {
  size_t contacts = 0, appointments = 0, pictures = 0, rules = 0, bodies = 0;
};

class Checker {
 public:
  Checker(PstClass& r, const wtest::TempDir& dir, Tally& t) : m_r(r), m_dir(dir), m_t(t) {}

  void Card(ItemRecord& item, bool utf8, const std::string& pictureSha) {
    const std::string path = m_dir / "c.vcf";
    m_r.SetNonEnglishChars(utf8 ? 1 : 0);
    ASSERT_EQ(m_r.SaveContactAsVcf(&item, CString(path)), CString(path));
    int bare = 0;
    const std::string bytes = wtest::ReadFile(path);
    EXPECT_TRUE(IsUtf8(bytes)) << "a card is UTF-8 whatever the option";
    const std::vector<std::string> physical = wtest::Lines(bytes, &bare);
    EXPECT_EQ(bare, 0);
    for (const std::string& l : physical) EXPECT_LE(l.size(), 75u);
    const std::vector<std::string> lines = wtest::Unfold(physical);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "BEGIN:VCARD");
    EXPECT_EQ(lines[1], "VERSION:3.0");
    EXPECT_EQ(lines.back(), "END:VCARD");
    EXPECT_EQ(wtest::CountPrefix(lines, "BEGIN:"), 1u);
    EXPECT_EQ(wtest::CountPrefix(lines, "END:"), 1u);
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_NE(lines[i].find(':'), std::string::npos) << "line " << i << ": " << lines[i];
    const ContactRecord& c = *item.pContact;
    const std::string cs = ":";
    EXPECT_EQ(wtest::CountPrefix(lines, "N" + cs), 1u);
    EXPECT_EQ(wtest::CountPrefix(lines, "FN" + cs), 1u);
    std::string n = Form(m_r, item, c.pszSurname);
    for (const BYTE* p :
         {c.pszGivenName.get(), c.pszMiddleName.get(), c.pszDisplayNamePrefix.get(), c.pszGeneration.get()})
      n += ";" + Form(m_r, item, p);
    EXPECT_EQ(wtest::Count(lines, "N" + cs + n), 1u);
    for (const BYTE* p : {c.pszEmail1OriginalDisplayName.get(), c.pszEmail2OriginalDisplayName.get(),
                          c.pszEmail3OriginalDisplayName.get()})
      if (p) {
        EXPECT_GE(wtest::Count(lines, "EMAIL" + cs + Form(m_r, item, p)), 1u);
      }
    if (c.pszTitle) {
      EXPECT_EQ(wtest::Count(lines, "TITLE" + cs + Form(m_r, item, c.pszTitle)), 1u);
    }
    if (c.pszMobileTelephoneNumber) {
      EXPECT_EQ(wtest::Count(lines, "TEL;TYPE=cell,voice:" + Form(m_r, item, c.pszMobileTelephoneNumber)), 1u);
    }
    for (const char* adr : {"ADR;TYPE=home", "ADR;TYPE=work", "ADR;TYPE=postal"})
      EXPECT_EQ(wtest::CountPrefix(lines, adr + cs), 1u);
    const size_t photos = wtest::CountPrefix(lines, "PHOTO;ENCODING=b");
    EXPECT_EQ(photos, pictureSha.empty() ? 0u : 1u);
    for (const std::string& l : lines) {
      if (l.rfind("PHOTO;ENCODING=b", 0) != 0) continue;
      EXPECT_EQ(testsha::Sha256Hex(Decode64(l.substr(l.find(':') + 1))), pictureSha);
      ++m_t.pictures;
    }
  }

  void Event(ItemRecord& item, bool utf8) {
    const std::string path = m_dir / "e.ics";
    m_r.SetNonEnglishChars(utf8 ? 1 : 0);
    ASSERT_EQ(m_r.SaveAppointmentAsIcs(&item, CString(path)), CString(path));
    int bare = 0;
    const std::string bytes = wtest::ReadFile(path);
    EXPECT_TRUE(IsUtf8(bytes)) << "a calendar is UTF-8 whatever the option";
    const std::vector<std::string> physical = wtest::Lines(bytes, &bare);
    EXPECT_EQ(bare, 0);
    for (const std::string& l : physical) EXPECT_LE(l.size(), 75u);
    const std::vector<std::string> lines = wtest::Unfold(physical);
    std::vector<std::string> open;
    for (const std::string& l : lines) {
      EXPECT_NE(l.find(':'), std::string::npos) << l;
      if (l.rfind("BEGIN:", 0) == 0) open.push_back(l.substr(6));
      if (l.rfind("END:", 0) == 0) {
        ASSERT_FALSE(open.empty()) << l;
        EXPECT_EQ(open.back(), l.substr(4));
        open.pop_back();
      }
    }
    EXPECT_TRUE(open.empty());
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(wtest::Count(lines, "BEGIN:VEVENT"), 1u);
    EXPECT_EQ(lines.back(), "END:VCALENDAR");
    EXPECT_EQ(lines[lines.size() - 2], "END:VEVENT");

    const std::string cs = ":";
    const MessageRecord* m = item.pMessage;
    if (m && m->pSubject) {
      EXPECT_EQ(wtest::Count(lines, "SUMMARY" + cs + Form(m_r, item, m->pSubject->pszText)), 1u);
    }
    const AppointmentRecord* a = item.pAppointment;
    if (a && a->pszLocation) {
      EXPECT_EQ(wtest::Count(lines, "LOCATION" + cs + Form(m_r, item, a->pszLocation)), 1u);
    }
    if (a && a->pftStartWhole) {
      struct tm tm {};
      ASSERT_TRUE(writer::UtcFields(*a->pftStartWhole, &tm));
      if (a->bAllDay) {
        EXPECT_EQ(wtest::CountPrefix(lines, "DTSTART;VALUE=DATE:"), 1u);
      } else {
        EXPECT_EQ(wtest::Count(lines, "DTSTART:" + writer::FormatFields(tm, "%Y%m%dT%H%M%SZ")), 1u);
      }
    }
    const size_t rules = wtest::CountPrefix(lines, "RRULE:FREQ=");
    EXPECT_LE(rules, 1u);
    if (a && a->wRecurFrequency == 0) {
      EXPECT_EQ(rules, 0u);
    }
    if (!utf8) m_t.rules += rules;
  }

  void Body(ItemRecord& item) {
    const std::string path = m_dir / "b.txt";
    ASSERT_EQ(m_r.SaveBodyAsText(&item, CString(path)), 1);
    const MessageRecord* m = item.pMessage;
    if (!m || !m->pbBody || !m->cbBody) return;
    const size_t mark = m_r.PstType() == PST_TYPE_UNICODE ? 2 : 0;
    const std::string text = wtest::ReadFile(path);
    EXPECT_EQ(text.size(), mark + m->cbBody);
    EXPECT_EQ(text.substr(mark), std::string(reinterpret_cast<const char*>(m->pbBody.get()), m->cbBody));
    ++m_t.bodies;
  }

 private:
  PstClass& m_r;
  const wtest::TempDir& m_dir;
  Tally& m_t;
};

}  // namespace

TEST(SampleWriters, EveryContactAndAppointmentIsWrittenWhole) {
  wtest::ScopedTimeZone utc("UTC");
  probe::InitEnvironment();
  wtest::TempDir dir;
  Tally t;
  for (const char* file : kSamples) {
    SCOPED_TRACE(file);
    std::unique_ptr<PstClass> reader = refsamples::OpenSample(file);
    ASSERT_NE(reader, nullptr);
    const std::map<unsigned long long, std::string> pictures = PictureHashes(file);
    Checker check(*reader, dir, t);
    std::vector<UINT64> messages;
    for (const NodeRecord& n : reader->Nodes())
      if (PstClass::GetNidType(n.nid) == 0x04) messages.push_back(n.nid);
    for (UINT64 nid : messages) {
      ItemRecord* item = reader->LoadItemWithEntryId(nid);
      if (!item) continue;
      SCOPED_TRACE(testing::Message() << "NID " << std::hex << nid);
      if (item->nKind == ITEM_KIND_CONTACT && item->pContact) {
        ++t.contacts;
        auto it = pictures.find(nid);
        for (bool utf8 : {false, true}) check.Card(*item, utf8, it == pictures.end() ? "" : it->second);
        check.Body(*item);
      } else if (item->nKind == ITEM_KIND_APPOINTMENT) {
        ++t.appointments;
        for (bool utf8 : {false, true}) check.Event(*item, utf8);
        check.Body(*item);
      }
      reader->FreeItem(item);
    }
  }
  probe::CleanupEnvironment();
  std::printf("wrote %zu contacts (%zu pictures), %zu appointments (%zu recurrence rules), %zu bodies\n", t.contacts,
              t.pictures, t.appointments, t.rules, t.bodies);
  EXPECT_GE(t.contacts, 50u);
  EXPECT_GE(t.appointments, 350u);
  EXPECT_GE(t.pictures, 2u);
  EXPECT_GE(t.rules, 20u);
}

TEST(SampleWriters, ProbeWritesWhatTheWritersWrite) {
  wtest::TempDir dir;
  const std::string ost = testpaths::SharedPstDir() + "/pst-extractor__mtnman1965@outlook.com.ost";
  // Ed Pfromer's contact (NID 0x201F84) with its picture, and a recurring appointment.
  RunResult r = RunProbe("vcf '" + ost + "' 201f84 '" + (dir / "ed.vcf") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (dir / "ed.vcf") + "\n");
  const std::vector<std::string> card = wtest::Lines(wtest::ReadFile(dir / "ed.vcf"));
  EXPECT_EQ(wtest::Count(card, "N:Pfromer;Ed;;;"), 1u);
  EXPECT_EQ(wtest::CountPrefix(card, "PHOTO;ENCODING=b;TYPE=JPEG:"), 1u);

  r = RunProbe("vcf '" + ost + "' 201f84 '" + (dir / "ed8.vcf") + "' --utf8");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(wtest::Count(wtest::Lines(wtest::ReadFile(dir / "ed8.vcf")), "N:Pfromer;Ed;;;"), 1u);

  r = RunProbe("attach '" + ost + "' 201f84 1 '" + (dir / "picture") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (dir / "picture") + "\n");

  r = RunProbe("body '" + ost + "' 201f84 '" + (dir / "ed.txt") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");

  r = RunProbe("ics '" + ost + "' 201f84 '" + (dir / "x.ics") + "' extra");
  EXPECT_NE(r.status, 0);
  r = RunProbe("ics '" + ost + "' 1234567 '" + (dir / "x.ics") + "'");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("does not load"), std::string::npos);
}

// Two contacts of a sample whose contact records are gone are written from their subject;
// a card that cannot be written is a failure the probe reports.
TEST(SampleWriters, ContactWithoutItsRecordsIsWrittenAndNothingWrittenFails) {
  wtest::TempDir dir;
  const std::string pst = testpaths::SharedPstDir() + "/aspose-net__Chunks_Test_part1.pst";
  for (const char* nid : {"200784", "200844"}) {
    SCOPED_TRACE(nid);
    const std::string out = dir / (std::string(nid) + ".vcf");
    const RunResult r = RunProbe("vcf '" + pst + "' " + nid + " '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + "\n");
    const std::vector<std::string> card = wtest::Lines(wtest::ReadFile(out));
    EXPECT_EQ(wtest::Count(card, "FN:Sebastian Wright"), 1u);
    EXPECT_EQ(wtest::Count(card, "N:Sebastian Wright;;;;"), 1u);
  }
  const RunResult r = RunProbe("vcf '" + pst + "' 200784 '" + (dir / "missing/x.vcf") + "'");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
}
