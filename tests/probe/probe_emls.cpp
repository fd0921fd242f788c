/*
 * Writes items of a PST file through the application's own writers, so that outside parsers can
 * check the files. WriteAllMessages and WriteAllCards both walk every node of the reader and load
 * each node of NID type 0x04. They set the reader's text options before any write, save each kept
 * item under its NID in hex, and append one JSON object per line to *out. The Json helpers build
 * those lines by hand, and DateJson picks the item's time the way the message writer's Date does.
 */
#include "probe_emls.h"

#include <cstdio>
#include <memory>

#include "export/item_file.h"
#include "export/message_writer.h"
#include "items/item_records.h"
#include "platform/app_core.h"
#include "platform/filetime.h"
#include "reader/file_text.h"

namespace probe {

namespace {

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// An array of [name, address] pairs; a comma goes before every pair but the first, which
// out.size() > 1 detects.
std::string Json(const std::vector<eml::Mailbox>& list) {
  std::string out = "[";
  for (const eml::Mailbox& m : list) {
    if (out.size() > 1) out += ",";
    out += "[" + Json(m.name.ToUtf8()) + "," + Json(m.address) + "]";
  }
  return out + "]";
}

// The time the message writer puts into Date, as seconds since 1970 (UTC); null when none.
std::string DateJson(const ItemRecord& item) {
  // The delivery time wins when the item has a message record with one; otherwise the creation
  // time is used, and it may be absent as well.
  const FILETIME* when = item.pMessage && item.pMessage->pftMessageDeliveryTime
                             ? item.pMessage->pftMessageDeliveryTime.get()
                             : item.pftCreationTime.get();
  int64_t seconds = 0;
  struct tm tm {};
  // A time that converts to seconds but does not break down into a UTC date also gives null.
  if (!when || !plat::FileTimeToUnix(*when, &seconds) || !plat::UtcBreakdown(seconds, &tm)) return "null";
  return std::to_string(seconds);
}

}  // namespace

// Options may stand anywhere among the arguments; exactly one other argument, the folder, is
// required.
bool WriteAllMessages(PstClass& reader, const std::vector<std::string>& args, std::string* out, std::string* error) {
  std::vector<std::string> plain;
  bool utf8 = false, plainPart = false;
  for (const std::string& a : args) {
    if (a == "--utf8")
      utf8 = true;
    else if (a == "--plain-part")
      plainPart = true;
    else
      plain.push_back(a);
  }
  if (plain.size() != 1) {
    *error = "emls needs OUTDIR";
    return false;
  }
  // Both options are set on the reader before any item is written.
  reader.SetNonEnglishChars(utf8 ? 1 : 0);
  reader.SetPlainTextPart(plainPart ? 1 : 0);
  // Items from LoadItemWithEntryId are given back through the reader's FreeItem when the pointer
  // goes out of scope.
  struct Release {
    PstClass* r;
    void operator()(ItemRecord* i) const { r->FreeItem(i); }
  };
  for (size_t i = 0; i < reader.Nodes().size(); ++i) {
    const UINT64 nid = reader.Nodes()[i].nid;
    if (PstClass::GetNidType(nid) != 0x04) continue;
    std::unique_ptr<ItemRecord, Release> item(reader.LoadItemWithEntryId(nid), Release{&reader});
    // An item that does not load is skipped and gets no JSON line.
    if (!item) continue;
    char name[64];
    // The file is named by the NID in upper-case hex: NID 0x2004 gives /2004.eml under OUTDIR.
    std::snprintf(name, sizeof name, "/%llX.eml", static_cast<unsigned long long>(nid));
    const std::string path = plain[0] + name;
    // The envelope is taken from the item itself; a subject marked absent is written as JSON null,
    // which sets it apart from an empty one.
    const eml::Envelope env = eml::EnvelopeOf(reader, *item);
    eml::WriteStats stats;
    itemfile::SaveItemFile(reader, *item, itemfile::Form::kEml, CString(path));
    // LastWriteStats reports the write just made, so it is read straight after SaveItemFile and
    // before the next item is written.
    stats = eml::LastWriteStats();
    *out += "{\"file\":" + Json(path) + ",\"from\":" + Json(env.from) + ",\"to\":" + Json(env.to) +
            ",\"cc\":" + Json(env.cc) + ",\"bcc\":" + Json(env.bcc) +
            ",\"subject\":" + (env.hasSubject ? Json(env.subject.ToUtf8()) : std::string("null")) +
            ",\"date\":" + DateJson(*item) + ",\"incomplete\":" + std::to_string(stats.incompleteParts) + "}\n";
  }
  return true;
}

bool WriteAllCards(PstClass& reader, const std::vector<std::string>& args, std::string* out, std::string* error) {
  std::vector<std::string> plain;
  bool utf8 = false;
  for (const std::string& a : args) {
    if (a == "--utf8")
      utf8 = true;
    else
      plain.push_back(a);
  }
  if (plain.size() != 1) {
    *error = "cards needs OUTDIR";
    return false;
  }
  reader.SetNonEnglishChars(utf8 ? 1 : 0);
  // Text fields are decoded as wide text in a Unicode file and in the item's code page otherwise;
  // a missing field decodes to an empty string.
  const bool wide = reader.PstType() == PST_TYPE_UNICODE;
  for (size_t i = 0; i < reader.Nodes().size(); ++i) {
    const UINT64 nid = reader.Nodes()[i].nid;
    if (PstClass::GetNidType(nid) != 0x04) continue;
    OwnedItem item(reader.LoadItemWithEntryId(nid), ItemDeleter{&reader});
    if (!item) continue;
    // A contact whose contact record is gone is written as well, from what it has.
    const bool contact = item->nKind == ITEM_KIND_CONTACT;
    // Only contacts and appointments are written, and a contact is written whether or not it has a
    // contact record.
    if (!contact && item->nKind != ITEM_KIND_APPOINTMENT) continue;
    const UINT cp = item->nCodePage;
    auto text = [wide, cp](const BYTE* p) { return p ? filetext::DecodeAt(cp, p, wide).ToUtf8() : std::string(); };
    char name[64];
    std::snprintf(name, sizeof name, "/%llX.%s", static_cast<unsigned long long>(nid), contact ? "vcf" : "ics");
    const std::string path = plain[0] + name;
    std::string shown;
    if (contact) {
      itemfile::SaveItemFile(reader, *item, itemfile::Form::kVcf, CString(path));
      // The name a card shows: its name parts, else file-as, subject or company.
      const ContactRecord none;
      // Without a contact record an empty default record is used, so every name part is null and
      // the name falls back to the subject.
      const ContactRecord& c = item->pContact ? *item->pContact : none;
      // Non-empty name parts are joined by single spaces in prefix, given, middle, surname,
      // generation order: given name "Ann" and surname "Lee" give "Ann Lee".
      for (const BYTE* part : {c.pszDisplayNamePrefix.get(), c.pszGivenName.get(), c.pszMiddleName.get(),
                               c.pszSurname.get(), c.pszGeneration.get()}) {
        const std::string t = text(part);
        if (t.empty()) continue;
        shown += (shown.empty() ? "" : " ") + t;
      }
      const SubjectRecord* subject = item->pMessage ? item->pMessage->pSubject.get() : nullptr;
      // Only when no name part is set is the first of file-as, subject and company that decodes to
      // non-empty text used.
      for (const BYTE* other :
           {c.pszFileUnder.get(), subject ? subject->pszText.get() : nullptr, c.pszCompanyName.get()})
        if (shown.empty()) shown = text(other);
    } else {
      itemfile::SaveItemFile(reader, *item, itemfile::Form::kIcs, CString(path));
      const SubjectRecord* subject = item->pMessage ? item->pMessage->pSubject.get() : nullptr;
      // An appointment shows its subject, or an empty name when it has none.
      shown = subject ? text(subject->pszText) : std::string();
    }
    *out += "{\"file\":" + Json(path) + ",\"kind\":" + (contact ? "\"vcf\"" : "\"ics\"") + ",\"name\":" + Json(shown) +
            "}\n";
  }
  return true;
}

}  // namespace probe
