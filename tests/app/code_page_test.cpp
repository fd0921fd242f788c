// ANSI files whose 8-bit text is in Japanese, Chinese, Cyrillic, Greek and Hebrew code
// pages: the code page comes from the item's properties (its code page; the Windows page
// behind its internet code page, which may be a 7-bit or stateful form for the wire; its
// locale id), from the store's, or (when the file states none) from the user's locale.
// For each, the tree's folder name (folders state none: they follow the store, else the
// items), the grid's subject and sender, the preview's rows and texts, and the saved EML,
// vCard and iCalendar files read back by Python's email package, vobject and icalendar
// give the text as it was written, also through the probe in more than one locale.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/preview.h"
#include "export/writer_fixture.h"
#include "items/item_records.h"
#include "platform/codepage.h"
#include "platform/utf.h"
#include "probe/probe_common.h"
#include "probe/probe_tree.h"
#include "reader/item_summary.h"
#include "support/pst_builder.h"
#include "support/test_paths.h"
#include "support/bounded_child.h"
#include "support/hex_text.h"

using namespace pstbuild;

namespace {

constexpr char kPython[] = "/usr/bin/python3";

// The texts of one language, in UTF-8.
struct Language {
  unsigned codePage;
  const char* locale;  // a LANG value whose language has this code page
  int wire;            // an internet code page for mail on the wire behind which it stands
  int lcid;            // a Windows locale id of the language
  const char* folder;
  const char* subject;
  const char* sender;
  const char* body;
  const char* given;
  const char* surname;
  const char* company;
  const char* location;
  const char* attachment;
};

const Language kLanguages[] = {
    {932, "ja_JP.UTF-8", 50220, 0x411, "連絡先 (Contact dedicated)", "会議のお知らせ", "山田 太郎",
     "本文です。\r\nよろしく。", "太郎", "山田", "株式会社サンプル", "東京 第三会議室", "資料.txt"},
    {936, "zh_CN.UTF-8", 52936, 0x804, "联系人", "会议通知", "张伟", "这是正文。\r\n谢谢。", "伟", "张", "示例有限公司",
     "北京 会议室", "文件.txt"},
    {1251, "ru_RU.UTF-8", 20866, 0x419, "Контакты", "Встреча в пятницу", "Иван Петров", "Текст письма.\r\nСпасибо.",
     "Иван", "Петров", "ООО Пример", "Москва, зал 3", "отчёт.txt"},
    {1253, "el_GR.UTF-8", 28597, 0x408, "Επαφές", "Συνάντηση", "Γιώργος Παπαδόπουλος", "Κείμενο.\r\nΕυχαριστώ.",
     "Γιώργος", "Παπαδόπουλος", "Δείγμα ΑΕ", "Αθήνα, αίθουσα 2", "έγγραφο.txt"},
    {1255, "he_IL.UTF-8", 28598, 0x40D, "אנשי קשר", "פגישה ביום שישי", "דוד כהן", "גוף ההודעה.\r\nתודה.", "דוד", "כהן",
     "דוגמה בעמ", "ירושלים, חדר 4", "מסמך.txt"},
};

// Where the file states the code page.
enum class Stated {
  kMessageCodePage,
  kInternetCodePage,
  kStore,
  kNowhere,
  kWirePage,           // an internet code page that is no Windows one (ISO-2022-JP, HZ, KOI8-R)
  kLocaleId,           // a locale id alone
  kWirePageAndLocale,  // both, as a Japanese client writes them
};
const Stated kEveryStated[] = {Stated::kMessageCodePage,  Stated::kInternetCodePage, Stated::kStore,
                               Stated::kNowhere,          Stated::kWirePage,         Stated::kLocaleId,
                               Stated::kWirePageAndLocale};

const char* StatedName(Stated s) {
  switch (s) {
    case Stated::kMessageCodePage: return "item's PidTagMessageCodepage";
    case Stated::kInternetCodePage: return "item's PidTagInternetCodepage";
    case Stated::kStore: return "store's code page";
    case Stated::kNowhere: return "nowhere (the locale's)";
    case Stated::kWirePage: return "item's internet code page for the wire";
    case Stated::kLocaleId: return "item's locale id";
    case Stated::kWirePageAndLocale: return "item's internet code page for the wire and locale id";
  }
  return "";
}

// UTF-8 text in a code page, as an ANSI file holds it.
std::string In(unsigned cp, const std::string& utf8) { return plat::Utf16ToCodePage(cp, plat::Utf8ToUtf16(utf8)); }

// What a reader gives back for a text value: its line breaks as LF.
std::string Lf(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

struct Fixture {
  std::string file;
  uint32_t folderNid = 0, mailNid = 0, contactNid = 0, appointmentNid = 0;
};

// An ANSI file with one folder holding a mail with a recipient and an attachment, a
// contact and an appointment, every text in the language's code page.
Fixture Build(const Language& l, Stated stated, const std::string& dir) {
  const unsigned cp = l.codePage;
  Options o;
  o.format = Format::Ansi;
  if (stated == Stated::kStore) o.storeProps.push_back(PropInt32(0x3FFD, static_cast<int32_t>(cp)));
  PstBuilder b(o);
  auto codePage = [&](Message& m) {
    if (stated == Stated::kMessageCodePage) {
      m.props.push_back(PropInt32(0x3FFD, static_cast<int32_t>(cp)));
      // Mail clients label the HTML with the internet code page; the message's wins.
      m.props.push_back(PropInt32(0x3FDE, 20127));
    }
    if (stated == Stated::kInternetCodePage) m.props.push_back(PropInt32(0x3FDE, static_cast<int32_t>(cp)));
    if (stated == Stated::kWirePage || stated == Stated::kWirePageAndLocale)
      m.props.push_back(PropInt32(0x3FDE, l.wire));
    if (stated == Stated::kLocaleId || stated == Stated::kWirePageAndLocale)
      m.props.push_back(PropInt32(0x3FF1, l.lcid));
  };

  Folder folder;
  folder.name = In(cp, l.folder);
  Message mail;
  mail.props.push_back(PropString(0x0037, In(cp, l.subject)));
  mail.props.push_back(PropString(0x0042, In(cp, l.sender)));
  mail.props.push_back(PropString(0x0C1A, In(cp, l.sender)));
  mail.props.push_back(PropString(0x0064, "SMTP"));
  mail.props.push_back(PropString(0x0065, "sender@example.com"));
  mail.props.push_back(PropString(0x0C1E, "SMTP"));
  mail.props.push_back(PropString(0x0C1F, "sender@example.com"));
  mail.props.push_back(PropString(0x0E04, In(cp, l.given)));
  mail.props.push_back(PropString(0x1000, In(cp, l.body)));
  Recipient to;
  to.props = {PropInt32(0x0C15, 1), PropString(0x3001, In(cp, l.given)), PropString(0x3002, "SMTP"),
              PropString(0x3003, "to@example.com")};
  mail.recipients.push_back(to);
  mail.attachments.push_back(wtest::FileAttachment(In(cp, l.attachment), "data"));
  codePage(mail);

  Message contact;
  contact.props.push_back(PropString(0x001A, "IPM.Contact"));
  contact.props.push_back(PropString(0x0037, In(cp, l.sender)));
  contact.props.push_back(PropString(0x3A06, In(cp, l.given)));
  contact.props.push_back(PropString(0x3A11, In(cp, l.surname)));
  contact.props.push_back(PropString(0x3A16, In(cp, l.company)));
  contact.props.push_back(PropString(0x1000, In(cp, l.body)));
  codePage(contact);

  Message appointment;
  appointment.props.push_back(PropString(0x001A, "IPM.Appointment"));
  appointment.props.push_back(PropString(0x0037, In(cp, l.subject)));
  appointment.props.push_back(PropString(0x1000, In(cp, l.body)));
  appointment.props.push_back(PropTime(b.AddNamedProperty(kPsMapi, 0x820Du), 133541172000000000ULL));
  appointment.props.push_back(PropTime(b.AddNamedProperty(kPsMapi, 0x820Eu), 133541172000000000ULL + 36000000000ULL));
  appointment.props.push_back(PropString(b.AddNamedProperty(kPsMapi, 0x8208u), In(cp, l.location)));
  codePage(appointment);

  folder.messages.push_back(std::move(mail));
  folder.messages.push_back(std::move(contact));
  folder.messages.push_back(std::move(appointment));
  b.Root().subfolders.push_back(std::move(folder));
  Fixture f;
  f.file = dir + "/cp" + std::to_string(cp) + "-" + std::to_string(static_cast<int>(stated)) + ".pst";
  b.WriteFile(f.file);
  const Folder& built = b.Root().subfolders[0];
  f.folderNid = built.nid;
  f.mailNid = built.messages[0].nid;
  f.contactNid = built.messages[1].nid;
  f.appointmentNid = built.messages[2].nid;
  return f;
}

std::string Utf8(const CString& s) { return s.ToUtf8(); }

std::string RowValue(const preview::PropertyRows& rows, const char* label) {
  for (const auto& r : rows)
    if (r.first == CString(label)) return Utf8(r.second);
  return "(no row " + std::string(label) + ")";
}

struct Output {
  int status = -1;
  std::string text;
};

// The command's output and status; one still running after a generous limit is killed
// and the test fails, saying so.
Output RunShell(const std::string& cmd) {
  Output o;
  testsupport::CommandRun run = testsupport::RunCommand(cmd + " 2>&1");
  if (run.end.timedOut) ADD_FAILURE() << cmd << ": " << run.end.Describe();
  o.text = std::move(run.out);
  o.status = run.end.timedOut ? -1 : run.end.status;
  return o;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The code page every test here starts and ends with.
class CodePages : public ::testing::Test {
 protected:
  void SetUp() override {
    probe::InitEnvironment();
    plat::SetAnsiCodePage(1252);
  }
  void TearDown() override {
    plat::SetAnsiCodePage(1252);
    probe::CleanupEnvironment();
  }
};

}  // namespace

TEST_F(CodePages, TextReadsAsWrittenInTreeGridPreviewAndSavedFiles) {
  ASSERT_EQ(RunShell(std::string(kPython) + " -c 'import icalendar, vobject'").status, 0)
      << "python3-icalendar and python3-vobject are needed (scripts/install-deps.sh)";
  wtest::TempDir dir;
  // path -> field -> the text the file must give back
  std::map<std::string, std::map<std::string, std::string>> expected;
  std::map<std::string, std::string> caseOf;
  for (const Language& l : kLanguages) {
    for (Stated stated : kEveryStated) {
      const std::string name = std::to_string(l.codePage) + " stated in the " + StatedName(stated);
      SCOPED_TRACE(name);
      // Where the file says nothing, the program reads the locale's code page (here the
      // language's); else the ANSI code page is one that reads every text here wrongly.
      plat::SetAnsiCodePage(stated == Stated::kNowhere ? l.codePage : 1252);
      const Fixture f = Build(l, stated, dir.path());
      std::string error;
      std::unique_ptr<PstClass> reader = probe::OpenStandard(f.file, &error);
      ASSERT_TRUE(reader) << error;

      // Folders state no code page: their names follow the store's, else the one the
      // items state, else the locale's.
      EXPECT_EQ(Utf8(reader->GetFolderName(f.folderNid)), l.folder) << "tree";

      const ItemSummary* s = reader->GetItemSummary(f.mailNid);
      EXPECT_EQ(Utf8(s->m_strSubject), l.subject) << "grid";
      EXPECT_EQ(Utf8(s->m_strSender), std::string(l.sender) + " <sender@example.com>") << "grid";
      EXPECT_EQ(Utf8(s->m_strDisplayTo), l.given) << "grid";

      ItemRecord* mail = reader->LoadItemWithEntryId(f.mailNid);
      ASSERT_TRUE(mail && mail->pMessage);
      EXPECT_EQ(mail->nCodePage, l.codePage);
      EXPECT_EQ(Utf8(preview::ItemText(*mail, mail->pMessage->pbBody, true, mail->pMessage->cbBody)), l.body)
          << "preview";
      ASSERT_EQ(mail->recipients.size(), 1u);
      EXPECT_EQ(Utf8(mail->recipients[0].strName), l.given);
      ASSERT_TRUE(mail->pAttachments && mail->pAttachments->pwszLongFilename);
      EXPECT_EQ(Utf8(CString(mail->pAttachments->pwszLongFilename.get())), l.attachment);

      ItemRecord* contact = reader->LoadItemWithEntryId(f.contactNid);
      ASSERT_TRUE(contact && contact->pContact);
      const preview::PropertyRows contactRows = preview::ContactRows(*contact, true);
      EXPECT_EQ(RowValue(contactRows, "Full Name"), std::string(l.given) + " " + l.surname + " ") << "preview";
      EXPECT_EQ(RowValue(contactRows, "Company"), l.company) << "preview";

      ItemRecord* appointment = reader->LoadItemWithEntryId(f.appointmentNid);
      ASSERT_TRUE(appointment && appointment->pAppointment);
      const preview::PropertyRows appointmentRows = preview::AppointmentRows(*appointment, true);
      EXPECT_EQ(RowValue(appointmentRows, "Location"), l.location) << "preview";
      EXPECT_EQ(RowValue(appointmentRows, "Summary"), l.subject) << "preview";

      // The saved files, with the non-English option off and on.
      for (int utf8 = 0; utf8 < 2; ++utf8) {
        reader->SetNonEnglishChars(utf8);
        const std::string stem = dir / (std::to_string(l.codePage) + "-" + std::to_string(static_cast<int>(stated)) +
                                        (utf8 ? "-utf8" : "-plain"));
        const std::string eml =
            Utf8(reader->SaveMessageAsEml(mail, CString(stem + ".eml"), f.mailNid, 1, CString("x")));
        EXPECT_EQ(reader->SaveContactAsVcf(contact, CString(stem + ".vcf")), CString(stem + ".vcf"));
        EXPECT_EQ(reader->SaveAppointmentAsIcs(appointment, CString(stem + ".ics")), CString(stem + ".ics"));
        const std::string option = utf8 ? ", option on" : ", option off";
        caseOf[eml] = name + option;
        caseOf[stem + ".vcf"] = name + option;
        caseOf[stem + ".ics"] = name + option;
        expected[eml] = {
            {"subject", l.subject}, {"from.name", l.sender}, {"body", Lf(l.body)}, {"attachment.0", l.attachment}};
        expected[stem + ".vcf"] = {{"fn", std::string(l.given) + " " + l.surname},
                                   {"n.family", l.surname},
                                   {"n.given", l.given},
                                   {"org.0", l.company},
                                   {"note", Lf(l.body)}};
        expected[stem + ".ics"] = {{"summary", l.subject}, {"location", l.location}, {"description", Lf(l.body)}};
      }
      reader->FreeItem(appointment);
      reader->FreeItem(contact);
      reader->FreeItem(mail);
    }
  }

  {
    std::ofstream manifest(dir / "manifest");
    for (const auto& e : expected) manifest << e.first << "\n";
  }
  const Output o =
      RunShell(std::string(kPython) + " " + Quote(testpaths::ProjectRoot() + "/tests/export/read_texts.py") + " " +
               Quote(dir / "manifest"));
  std::map<std::string, std::map<std::string, std::string>> read;
  size_t pos = 0;
  while (pos < o.text.size()) {
    size_t end = o.text.find('\n', pos);
    if (end == std::string::npos) end = o.text.size();
    const std::string line = o.text.substr(pos, end - pos);
    pos = end + 1;
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (line.rfind("FAIL\t", 0) == 0 || a == std::string::npos || b == std::string::npos) {
      if (!line.empty()) ADD_FAILURE() << line;
      continue;
    }
    read[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
  }
  size_t compared = 0;
  for (const auto& file : expected) {
    SCOPED_TRACE(caseOf[file.first] + ": " + file.first);
    for (const auto& field : file.second) {
      SCOPED_TRACE(field.first);
      const auto got = read[file.first].find(field.first);
      ASSERT_NE(got, read[file.first].end()) << "the parser gave no " << field.first;
      EXPECT_EQ(got->second, HexOf(field.second)) << "want " << field.second;
      ++compared;
    }
  }
  EXPECT_EQ(compared, std::size(kLanguages) * std::size(kEveryStated) * 2u * 12u);
}

// A file that states no code page is read in the code page of the user's language, taken
// from the environment when the program starts (the locale need not be installed).
TEST_F(CodePages, AFileThatStatesNoneFollowsTheLocale) {
  wtest::TempDir dir;
  const struct {
    const char* lang;
    unsigned codePage;
  } kCases[] = {{"ja_JP.UTF-8", 932}, {"ru_RU.UTF-8", 1251}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lang);
    const Language* l = nullptr;
    for (const Language& one : kLanguages)
      if (one.codePage == c.codePage) l = &one;
    ASSERT_TRUE(l);
    const Fixture f = Build(*l, Stated::kNowhere, dir.path());
    const std::string env = std::string("env -u LC_ALL -u LC_CTYPE LANG=") + c.lang + " ";
    const Output tree = RunShell(env + Quote(PST_PROBE_PATH) + " tree " + Quote(f.file));
    EXPECT_EQ(tree.status, 0) << tree.text;
    EXPECT_NE(tree.text.find(l->folder), std::string::npos) << tree.text;
    const Output list = RunShell(env + Quote(PST_PROBE_PATH) + " list " + Quote(f.file));
    EXPECT_NE(list.text.find(l->subject), std::string::npos) << list.text;
    EXPECT_NE(list.text.find(l->sender), std::string::npos) << list.text;
    // And without the locale's language: Windows-1252, which shows neither.
    const Output plain =
        RunShell("env -u LC_ALL -u LC_CTYPE LANG=C.UTF-8 " + Quote(PST_PROBE_PATH) + " list " + Quote(f.file));
    EXPECT_EQ(plain.text.find(l->subject), std::string::npos) << plain.text;
  }
}

// Items that state their code page only through a page for the wire or a locale id are
// read alike in every locale of the user: the probe's tree (the folders follow the items),
// list and item, and the cards and calendars it saves (UTF-8 files).
TEST_F(CodePages, ItemsStatingAWirePageOrALocaleReadAlikeInEveryLocale) {
  wtest::TempDir dir;
  for (const Language& l : kLanguages) {
    for (Stated stated : {Stated::kWirePage, Stated::kLocaleId, Stated::kWirePageAndLocale}) {
      const Fixture f = Build(l, stated, dir.path());
      for (const char* lang : {"C.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(std::to_string(l.codePage) + " stated in the " + StatedName(stated) + ", LANG=" + lang);
        const std::string probe = std::string("env -u LC_ALL -u LC_CTYPE LANG=") + lang + " " + Quote(PST_PROBE_PATH);
        const Output tree = RunShell(probe + " tree " + Quote(f.file));
        EXPECT_EQ(tree.status, 0) << tree.text;
        EXPECT_NE(tree.text.find(l.folder), std::string::npos) << tree.text;
        const Output list = RunShell(probe + " list " + Quote(f.file));
        EXPECT_NE(list.text.find(l.subject), std::string::npos) << list.text;
        EXPECT_NE(list.text.find(l.sender), std::string::npos) << list.text;
        char nid[16];
        std::snprintf(nid, sizeof nid, "%X", f.mailNid);
        const Output item = RunShell(probe + " item " + Quote(f.file) + " " + nid);
        EXPECT_NE(item.text.find(l.subject), std::string::npos) << item.text;
        EXPECT_EQ(item.text.find("\xEF\xBF\xBD"), std::string::npos) << "no replacement character: " << item.text;
        const std::string stem =
            dir / (std::to_string(l.codePage) + "-" + std::to_string(static_cast<int>(stated)) + "-" + lang);
        std::snprintf(nid, sizeof nid, "%X", f.contactNid);
        EXPECT_EQ(RunShell(probe + " vcf " + Quote(f.file) + " " + nid + " " + Quote(stem + ".vcf")).status, 0);
        EXPECT_NE(wtest::ReadFile(stem + ".vcf").find(std::string("N:") + l.surname + ";" + l.given), std::string::npos)
            << wtest::ReadFile(stem + ".vcf");
        std::snprintf(nid, sizeof nid, "%X", f.appointmentNid);
        EXPECT_EQ(RunShell(probe + " ics " + Quote(f.file) + " " + nid + " " + Quote(stem + ".ics")).status, 0);
        EXPECT_NE(wtest::ReadFile(stem + ".ics").find(std::string("SUMMARY:") + l.subject), std::string::npos)
            << wtest::ReadFile(stem + ".ics");
      }
    }
  }
}
