// ANSI files whose items state their code page only through properties that are not a
// Windows code page: an internet code page for the wire (ISO-2022-JP, HZ) or a locale id.
// Their 8-bit texts are read in the Windows code page behind them, whatever the user's
// locale, in the probe's tree, list and item, and in the saved EML, vCard and iCalendar
// files as Python's parsers read them; the folders, which state nothing, follow the items.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/utf.h"
#include "support/hex_text.h"
#include "support/pst_builder.h"
#include "support/test_paths.h"
#include "writer_fixture.h"

using namespace pstbuild;

namespace {

// One language case. The texts are kept as UTF-8 here and converted into codePage when the file is
// built, then compared as UTF-8 with what the probe and the parsers read back.
struct Language {
  const char* name;
  unsigned codePage;  // the one the texts are stored in
  // Either of these two may be 0. A 0 leaves the property out, so a case can state its code page
  // through only one of them.
  int internet;       // PidTagInternetCodepage (0: none)
  int locale;         // PidTagMessageLocaleId (0: none)
  const char* folder;
  const char* subject;
  const char* sender;
  const char* given;
  const char* surname;
  const char* company;
  const char* location;
};

// The Chinese case states only an internet code page, the Russian case only a locale id, and the
// Japanese case states both.
const Language kLanguages[] = {
    {"Japanese, ISO-2022-JP and 0x411", 932, 50220, 0x411, "連絡先", "会議のお知らせ", "山田 太郎", "イグザンプル",
     "コム", "ドット株式会社", "東京 第三会議室"},
    {"Chinese, HZ", 936, 52936, 0, "联系人", "会议通知", "张伟", "伟", "张", "示例有限公司", "北京 会议室"},
    {"Russian, 0x419 only", 1251, 0, 0x419, "Контакты", "Встреча в пятницу", "Иван Петров", "Иван", "Петров",
     "ООО Пример", "Москва, зал 3"},
};

// Turns UTF-8 into the bytes of code page cp by way of UTF-16, which is how the 8-bit texts are
// stored in the ANSI file.
std::string In(unsigned cp, const std::string& utf8) { return plat::Utf16ToCodePage(cp, plat::Utf8ToUtf16(utf8)); }

struct Built {
  std::string file;
  uint32_t mail = 0, contact = 0, appointment = 0;
};

// Builds an ANSI file with one folder holding a mail, a contact and an appointment. All their
// 8-bit texts are in l.codePage, and only the items carry the code-page properties.
Built Build(const Language& l, const std::string& dir) {
  const unsigned cp = l.codePage;
  Options o;
  o.format = Format::Ansi;
  PstBuilder b(o);
  // Adds the internet code page (0x3FDE) and the locale id (0x3FF1) only when the case gives them
  // a nonzero value.
  auto stated = [&](Message& m) {
    if (l.internet) m.props.push_back(PropInt32(0x3FDE, l.internet));
    if (l.locale) m.props.push_back(PropInt32(0x3FF1, l.locale));
  };
  Folder folder;
  // The folder name is stored in the same code page, but no property tells which. The probe must
  // read it by following the items it holds.
  folder.name = In(cp, l.folder);
  Message mail;
  mail.props.push_back(PropString(0x0037, In(cp, l.subject)));
  mail.props.push_back(PropString(0x0042, In(cp, l.sender)));
  mail.props.push_back(PropString(0x0C1A, In(cp, l.sender)));
  // Address type and address are plain ASCII, so they read the same in any code page. Only the
  // display names test the chain.
  mail.props.push_back(PropString(0x0064, "SMTP"));
  mail.props.push_back(PropString(0x0065, "sender@example.com"));
  mail.props.push_back(PropString(0x0E04, In(cp, l.given)));
  mail.props.push_back(PropString(0x1000, "body"));
  Recipient to;
  to.props = {PropInt32(0x0C15, 1), PropString(0x3001, In(cp, l.given)), PropString(0x3002, "SMTP"),
              PropString(0x3003, "to@example.com")};
  mail.recipients.push_back(to);
  stated(mail);

  Message contact;
  contact.props.push_back(PropString(0x001A, "IPM.Contact"));
  contact.props.push_back(PropString(0x0037, In(cp, l.sender)));
  contact.props.push_back(PropString(0x3001, In(cp, l.sender)));
  contact.props.push_back(PropString(0x3A06, In(cp, l.given)));
  contact.props.push_back(PropString(0x3A11, In(cp, l.surname)));
  contact.props.push_back(PropString(0x3A16, In(cp, l.company)));
  stated(contact);

  Message appointment;
  appointment.props.push_back(PropString(0x001A, "IPM.Appointment"));
  appointment.props.push_back(PropString(0x0037, In(cp, l.subject)));
  appointment.props.push_back(PropTime(b.AddNamedProperty(kPsMapi, 0x820Du), 133541172000000000ULL));
  // End time is 36,000,000,000 later than the start: one hour in the 100-nanosecond units of the
  // start value.
  appointment.props.push_back(PropTime(b.AddNamedProperty(kPsMapi, 0x820Eu), 133541172000000000ULL + 36000000000ULL));
  appointment.props.push_back(PropString(b.AddNamedProperty(kPsMapi, 0x8208u), In(cp, l.location)));
  stated(appointment);

  folder.messages.push_back(std::move(mail));
  folder.messages.push_back(std::move(contact));
  folder.messages.push_back(std::move(appointment));
  b.Root().subfolders.push_back(std::move(folder));
  Built out;
  // One file per code page (for example cp932.pst). The three languages use different pages, so no
  // file overwrites another.
  out.file = dir + "/cp" + std::to_string(cp) + ".pst";
  b.WriteFile(out.file);
  // The messages were moved into the builder, so their node ids are read from the copies in the
  // builder's root. The positions follow the push order above.
  const Folder& f = b.Root().subfolders[0];
  out.mail = f.messages[0].nid;
  out.contact = f.messages[1].nid;
  out.appointment = f.messages[2].nid;
  return out;
}

struct Output {
  int status = -1;
  std::string text;
};

// Runs cmd through the shell with stderr merged into stdout and returns all of its output. status
// stays -1 when popen fails; otherwise it is pclose's wait status, which is 0 for a clean exit.
Output Shell(const std::string& cmd) {
  Output o;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.text.append(buf, n);
  o.status = pclose(p);
  return o;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  // Single-quote shell quoting: each quote closes the string, adds an escaped quote and reopens
  // it. For example, a'b becomes 'a'\''b'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Hex(uint32_t v) {
  char b[16];
  // Uppercase hexadecimal with no prefix (for example 0x21 gives "21"), the form the probe
  // commands take for node ids.
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(CodePageChain, TextsReadInTheWindowsPageBehindWhatTheItemsStateInEveryLocale) {
  // The parse check needs these Python modules. Stopping here gives one clear message instead of a
  // failure for every file.
  ASSERT_EQ(Shell("/usr/bin/python3 -c 'import icalendar, vobject'").status, 0)
      << "python3-icalendar and python3-vobject are needed (scripts/install-deps.sh)";
  wtest::TempDir dir;
  std::map<std::string, std::map<std::string, std::string>> expected;
  for (const Language& l : kLanguages) {
    SCOPED_TRACE(l.name);
    const Built f = Build(l, dir.path());
    // Each file is checked under two locales so that the result cannot depend on the user's
    // locale.
    for (const char* lang : {"C.UTF-8", "en_US.UTF-8"}) {
      SCOPED_TRACE(lang);
      // LC_ALL and LC_CTYPE are unset so that LANG alone sets the probe's locale.
      const std::string probe = std::string("env -u LC_ALL -u LC_CTYPE LANG=") + lang + " " + Quote(PST_PROBE_PATH);
      const Output tree = Shell(probe + " tree " + Quote(f.file));
      EXPECT_EQ(tree.status, 0) << tree.text;
      EXPECT_TRUE(Has(tree.text, l.folder)) << "the folder follows its items: " << tree.text;
      const Output list = Shell(probe + " list " + Quote(f.file));
      EXPECT_TRUE(Has(list.text, l.subject)) << list.text;
      EXPECT_TRUE(Has(list.text, l.sender)) << list.text;
      const Output item = Shell(probe + " item " + Quote(f.file) + " " + Hex(f.mail));
      EXPECT_TRUE(Has(item.text, l.subject)) << item.text;
      EXPECT_TRUE(Has(item.text, l.given)) << item.text;
      // These bytes are the UTF-8 form of U+FFFD. Their presence would mean some text was read in
      // the wrong code page.
      EXPECT_FALSE(Has(item.text, "\xEF\xBF\xBD")) << "no replacement character: " << item.text;
      const Output card = Shell(probe + " item " + Quote(f.file) + " " + Hex(f.contact));
      EXPECT_TRUE(Has(card.text, l.sender)) << card.text;

      // One stem per code page and locale, such as 932-C.UTF-8, so the saved files of different
      // rounds do not collide.
      const std::string stem = dir / (std::to_string(l.codePage) + "-" + lang);
      struct Saved {
        const char* command;
        uint32_t nid;
        const char* ext;
      } saved[] = {{"eml", f.mail, ".eml"}, {"vcf", f.contact, ".vcf"}, {"ics", f.appointment, ".ics"}};
      for (const Saved& s : saved) {
        const std::string path = stem + s.ext;
        const Output w = Shell(probe + " " + s.command + " " + Quote(f.file) + " " + Hex(s.nid) + " " + Quote(path));
        EXPECT_EQ(w.status, 0) << s.command << ": " << w.text;
      }
      // The expected fields are keyed by file path and checked only after every file is saved, so
      // one Python run reads them all.
      expected[stem + ".eml"] = {{"subject", l.subject}, {"from.name", l.sender}};
      // The formatted name is given name and surname joined by a space, in that order.
      expected[stem + ".vcf"] = {{"fn", std::string(l.given) + " " + l.surname},
                                 {"n.family", l.surname},
                                 {"n.given", l.given},
                                 {"org.0", l.company}};
      expected[stem + ".ics"] = {{"summary", l.subject}, {"location", l.location}};
    }
  }
  {
    // The manifest lists one saved file per line, in the map's sorted order. It is closed at the
    // end of this block, before the script reads it.
    std::ofstream manifest(dir / "manifest");
    for (const auto& e : expected) manifest << e.first << "\n";
  }
  const Output o = Shell("/usr/bin/python3 " + Quote(testpaths::ProjectRoot() + "/tests/export/read_texts.py") + " " +
                         Quote(dir / "manifest"));
  std::map<std::string, std::map<std::string, std::string>> read;
  size_t pos = 0;
  // Each output line is expected as path, tab, field, tab, value. A line starting with FAIL, or
  // one without two tabs, is reported as a failure unless it is empty.
  while (pos < o.text.size()) {
    size_t end = o.text.find('\n', pos);
    if (end == std::string::npos) end = o.text.size();
    const std::string line = o.text.substr(pos, end - pos);
    // Setting pos past the newline ends the loop on a last line with no newline too, since end is
    // then the text's size.
    pos = end + 1;
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (line.rfind("FAIL\t", 0) == 0 || a == std::string::npos || b == std::string::npos) {
      if (!line.empty()) ADD_FAILURE() << line;
      continue;
    }
    read[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
  }
  for (const auto& file : expected) {
    SCOPED_TRACE(file.first);
    for (const auto& field : file.second) {
      SCOPED_TRACE(field.first);
      const auto got = read[file.first].find(field.first);
      ASSERT_NE(got, read[file.first].end()) << "the parser gave no " << field.first;
      // The script gives each value as hex, so the expected UTF-8 is turned into hex before it is
      // compared.
      EXPECT_EQ(got->second, HexOf(field.second)) << "want " << field.second;
    }
  }
}
