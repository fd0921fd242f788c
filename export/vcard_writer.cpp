// The vCard writer: a contact item as a version 3.0 card (RFC 2426) of CR LF lines, folded
// at 75 octets, its text values escaped, every value in UTF-8 (RFC 6350 3.1) whichever
// reader wrote it and whatever the non-English option: the ANSI reader's 8-bit text is
// read in the item's code page first.
#include <new>
#include <cctype>
#include <cstdio>
#include <string>

#include "export/mime/mime_code.h"
#include "export/writer_text.h"
#include "items/item_records.h"
#include "reader/pst_class.h"

namespace {

// Which lines carry text of the item's (kBoth) or only numbers (kPlain, the telephone
// lines); both are written alike.
enum class Form { kBoth, kPlain };

template <class Text>
class CardWriter {
 public:
  using Str = typename Text::Str;

  CardWriter(PstClass& r, CFile& f, UINT codePage) : m_r(r), m_out(f), m_codePage(codePage) {}

  // c: the item's contact record, else an empty one (the item's records are gone).
  void Write(ItemRecord& item, const ContactRecord& c) {
    m_out.Line("BEGIN:VCARD");
    m_out.Line("VERSION:3.0");
    Names(item, c);
    Uid(item, c);
    if (c.pszCompanyName) {
      Str org = Escaped(c.pszCompanyName);
      org += ';';
      org += Escaped(c.pszDepartmentName);
      Line("ORG:", Form::kBoth, org);
    }
    Text1("NICKNAME:", Form::kBoth, c.pszNickname);
    Emails(c);
    Address("ADR;TYPE=home:", c.pszHomeAddressPostOfficeBox, nullptr, c.pszHomeAddressStreet, c.pszHomeAddressCity,
            c.pszHomeAddressStateOrProvince, c.pszHomeAddressPostalCode, c.pszHomeAddressCountry);
    Text1("LABEL;TYPE=home:", Form::kBoth, c.pszHomeAddress);
    Address("ADR;TYPE=work:", c.pszBusinessAddressPostOfficeBox, c.pszOfficeLocation, c.pszBusinessAddressStreet,
            c.pszBusinessAddressCity, c.pszBusinessAddressStateOrProvince, c.pszBusinessAddressPostalCode,
            c.pszBusinessAddressCountry);
    Text1("LABEL;TYPE=work:", Form::kBoth, c.pszWorkAddress);
    Address("ADR;TYPE=postal:", c.pszOtherAddressPostOfficeBox, nullptr, c.pszOtherAddressStreet, c.pszOtherAddressCity,
            c.pszOtherAddressStateOrProvince, c.pszOtherAddressPostalCode, c.pszOtherAddressCountry);
    Text1("LABEL;TYPE=postal:", Form::kBoth, c.pszOtherAddress);

    const struct {
      const char* prefix;
      const BYTE* value;
    } phones[] = {
        {"TEL;TYPE=work,fax:", c.pszBusinessFaxNumber},
        {"TEL;TYPE=work,voice:", c.pszBusinessTelephoneNumber},
        {"TEL;TYPE=work,voice:", c.pszBusiness2TelephoneNumber},
        {"TEL;TYPE=car,voice:", c.pszCarTelephoneNumber},
        {"TEL;TYPE=home,fax:", c.pszHomeFaxNumber},
        {"TEL;TYPE=home,voice:", c.pszHomeTelephoneNumber},
        {"TEL;TYPE=home,voice:", c.pszHome2TelephoneNumber},
        {"TEL;TYPE=isdn:", c.pszIsdnNumber},
        {"TEL;TYPE=cell,voice:", c.pszMobileTelephoneNumber},
        {"TEL;TYPE=msg:", c.pszOtherTelephoneNumber},
        {"TEL;TYPE=pager:", c.pszPagerTelephoneNumber},
        {"TEL;TYPE=fax,pref:", c.pszPrimaryFaxNumber},
        {"TEL;TYPE=phone,pref:", c.pszPrimaryTelephoneNumber},
        {"TEL;VOICE;RADIO:", c.pszRadioTelephoneNumber},
        {"EMAIL;TLX:", c.pszTelexNumber},
        {"TEL;TTYTDD:", c.pszTtyTddPhoneNumber},
        {"TEL;VOICE;CALLBACK:", c.pszCallbackTelephoneNumber},
        {"TEL;VOICE;COMPANY:", c.pszCompanyMainTelephoneNumber},
        {"TEL;VOICE;ASSISTANT:", c.pszAssistantTelephoneNumber},
    };
    for (const auto& p : phones) Text1(p.prefix, Form::kPlain, p.value);

    Text1("TITLE:", Form::kBoth, c.pszTitle);
    Text1("ROLE:", Form::kBoth, c.pszProfession);
    Text1("URL;WORK:", Form::kBoth, c.pszBusinessHomePage);
    Text1("X-MS-ASSISTANT:", Form::kBoth, c.pszAssistant);
    Text1("X-MS-MANAGER:", Form::kBoth, c.pszManagerName);
    Text1("X-MS-SPOUSE:", Form::kBoth, c.pszSpouseName);
    Text1("X-MS-IMADDRESS:", Form::kBoth, c.pszInstantMessagingAddress);
    Date("BDAY:", c.pftBirthday, c.pftBirthdayLocal);
    Date("X-MS-ANNIVERSARY:", c.pftWeddingAnniversary, c.pftWeddingAnniversaryLocal);
    Text1("FBURL:", Form::kBoth, c.pszFreeBusyLocation);
    if (item.pMessage && item.pMessage->pbBody)
      Value("NOTE:", Form::kBoth, writer::BodyText<Text>(m_codePage, *item.pMessage));
    Photo(item);
    m_out.Line("END:VCARD");
  }

 private:
  Str Read(const BYTE* p) const { return Text::Read(m_codePage, p); }

  // A field's text escaped as one component of a value; empty for an absent field.
  Str Escaped(const BYTE* field) const { return writer::EscapeText(Read(field)); }

  // A line of an escaped value (or of components already escaped), folded.
  void Line(const char* prefix, Form, const Str& escaped) { m_out.Folded(prefix + writer::Utf8(escaped), true); }

  // A text value: escaped whole.
  void Value(const char* prefix, Form form, const Str& value) { Line(prefix, form, writer::EscapeText(value)); }

  void Text1(const char* prefix, Form form, const BYTE* field) {
    if (field) Value(prefix, form, Read(field));
  }

  // N and FN stand in every card (RFC 2426 requires both). N holds the name parts, empty
  // ones included; FN shows the parts that are set, else the first of file-as, subject
  // and company that the item holds.
  void Names(const ItemRecord& item, const ContactRecord& c) {
    Str n = Escaped(c.pszSurname);
    const SubjectRecord* subject = item.pMessage ? item.pMessage->pSubject.get() : nullptr;
    // Without its contact record the item's name parts are gone: its subject (the name it
    // shows) stands as the family name, so that address books show the card by it.
    if (!item.pContact && subject) n = Escaped(subject->pszText);
    for (const BYTE* part :
         {c.pszGivenName.get(), c.pszMiddleName.get(), c.pszDisplayNamePrefix.get(), c.pszGeneration.get()}) {
      n += ';';
      n += Escaped(part);
    }
    Line("N:", Form::kBoth, n);

    Str fn;
    for (const BYTE* part : {c.pszDisplayNamePrefix.get(), c.pszGivenName.get(), c.pszMiddleName.get(),
                             c.pszSurname.get(), c.pszGeneration.get()}) {
      const Str text = Read(part);
      if (text.empty()) continue;
      if (!fn.empty()) fn += ' ';
      fn += text;
    }
    for (const BYTE* other :
         {c.pszFileUnder.get(), subject ? subject->pszText.get() : nullptr, c.pszCompanyName.get()}) {
      if (!fn.empty()) break;
      fn = Read(other);
    }
    Value("FN:", Form::kBoth, fn);
  }

  // Address books tell cards apart by UID and drop a card without one; it stays the same
  // each time the item is written.
  void Uid(const ItemRecord& item, const ContactRecord& c) {
    std::string seed;
    if (const FILETIME* ft = item.pftCreationTime.get()) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%08X%08X;", ft->dwHighDateTime, ft->dwLowDateTime);
      seed += buf;
    }
    for (const BYTE* part : {c.pszSurname.get(), c.pszGivenName.get(), c.pszMiddleName.get(), c.pszFileUnder.get(),
                             c.pszCompanyName.get(), c.pszEmail1OriginalDisplayName.get()}) {
      seed += writer::Utf8(Read(part));
      seed += ';';
    }
    m_out.Line("UID:" + writer::StableUid(item, seed));
  }

  void Emails(const ContactRecord& c) {
    Text1("EMAIL:", Form::kBoth, c.pszEmail1OriginalDisplayName);
    if (Text::kUnicode && !c.pszEmail1OriginalDisplayName) Text1("EMAIL:", Form::kBoth, c.pszProp8011);
    Text1("EMAIL:", Form::kBoth, c.pszEmail2OriginalDisplayName);
    Text1("EMAIL:", Form::kBoth, c.pszEmail3OriginalDisplayName);
  }

  // Seven components: post office box, extended address, street, city, region, postal
  // code, country; the line stands also when every part is absent.
  void Address(const char* prefix, const BYTE* box, const BYTE* extended, const BYTE* street, const BYTE* city,
               const BYTE* region, const BYTE* code, const BYTE* country) {
    Str v = Escaped(box);
    for (const BYTE* part : {extended, street, city, region, code, country}) {
      v += ';';
      v += Escaped(part);
    }
    Line(prefix, Form::kBoth, v);
  }

  // An ISO 8601 date (RFC 2426 date value), the same in every time zone: the date as the
  // contact's zone-free copy holds it, else the day whose midnight the stored time is in
  // the zone of whoever saved it. A time that cannot be shown leaves the line out: no
  // reader takes "UNKNOWN" for a date.
  void Date(const char* prefix, const FILETIME* ft, const FILETIME* local) {
    struct tm tm {};
    if (!(local && writer::DateAtOffset(*local, 0, &tm)) && !(ft && writer::NearestDate(*ft, &tm))) return;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    m_out.Line(std::string(prefix) + buf);
  }

  // The type of a picture by its file name's extension; "" when it names none we know.
  static std::string PictureType(const CString& name) {
    std::string n = name.ToUtf8();
    const size_t dot = n.rfind('.');
    if (dot == std::string::npos) return std::string();
    std::string ext = n.substr(dot + 1);
    for (char& ch : ext) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (ext == "JPG" || ext == "JPEG") return "JPEG";
    if (ext == "PNG" || ext == "GIF" || ext == "BMP") return ext;
    return std::string();
  }

  // The first attachment whose long file name holds "ContactPicture", as one base64 value
  // (ENCODING=b) folded like every other line. A picture whose data cannot be read whole
  // is left out rather than written as zeros or cut short.
  void Photo(ItemRecord& item) {
    AttachmentRecord* picture = nullptr;
    for (AttachmentRecord* a = item.pAttachments; a && !picture; a = a->pNext) {
      if (a->pwszLongFilename && CString(a->pwszLongFilename.get()).Find(CString("ContactPicture")) >= 0) picture = a;
    }
    if (!picture) return;
    // Read piece by piece within the item's budget, and no further than the largest
    // picture written.
    ItemReadScope scope(m_r, item.readBudget.get());
    std::string bytes;
    const writer::AttachmentData data = writer::StreamAttachment(m_r, *picture, [&bytes](const BYTE* p, UINT64 n) {
      if (n > COLLECT_LIMIT - bytes.size()) return false;
      bytes.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      return true;
    });
    if (!data.complete || bytes.empty()) return;
    const std::string type = PictureType(CString(picture->pwszLongFilename.get()));
    m_out.Folded("PHOTO;ENCODING=b" + (type.empty() ? std::string() : ";TYPE=" + type) + ":" +
                     mime::Base64Line(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int64_t>(bytes.size())),
                 false);
  }

  PstClass& m_r;
  writer::LineFile m_out;
  const UINT m_codePage;  // of the item's 8-bit text
};

template <class Text>
void WriteCard(PstClass& r, ItemRecord* item, CFile& f) {
  if (!item) return;
  // An item whose contact record is gone is still written from what it has (its name,
  // its note); a null item writes nothing.
  const ContactRecord none;
  CardWriter<Text>(r, f, item->nCodePage).Write(*item, item->pContact ? *item->pContact : none);
}

template <class Text>
CString SaveCard(PstClass& r, ItemRecord* item, const CString& path, bool catchErrors) {
  return writer::WriteNewFile(path, catchErrors, [&](CFile& f) { WriteCard<Text>(r, item, f); });
}

}  // namespace

void writer::WriteContact(PstClass& r, ItemRecord* item, CFile& f) {
  // Write errors reach the caller in both forms, so that a Save can count the item failed.
  if (r.IsAnsi()) return WriteCard<writer::NarrowText>(r, item, f);
  WriteCard<writer::WideText>(r, item, f);
}

CString PstClass::SaveContactAsVcf(ItemRecord* item, CString path) {
  if (IsAnsi()) return SaveCard<writer::NarrowText>(*this, item, path, true);
  return SaveCard<writer::WideText>(*this, item, path, false);
}
