// The vCard writer: a contact item as a card of CR LF lines, never folded. The Unicode
// reader converts each value to the ANSI code page or, with the non-English option, to
// UTF-8 ("CHARSET=utf-8"); the ANSI reader writes its 8-bit text as stored.
#include <cstdio>
#include <string>

#include "export/mime/mime_code.h"
#include "export/writer_text.h"
#include "items/item_records.h"
#include "reader/pst_class.h"

namespace {

// Which forms a line takes: both (by the non-English option), always plain, always UTF-8.
enum class Form { kBoth, kPlain, kUtf8 };

template <class Text>
class CardWriter {
 public:
  using Str = typename Text::Str;

  CardWriter(PstClass& r, CFile& f) : m_r(r), m_out(f), m_utf8(Text::kUnicode && r.m_bNonEnglishChars != 0) {}

  void Write(ItemRecord& item) {
    const ContactRecord& c = *item.pContact;
    m_out.Line("BEGIN:VCARD");
    Names(c);
    if (c.pszCompanyName) {
      Str org = Read(c.pszCompanyName);
      org += ';';
      if (c.pszDepartmentName) org += Read(c.pszDepartmentName);
      Value("ORG:", Form::kBoth, org);
    }
    Text1("NICKNAME:", Form::kBoth, c.pszNickname);
    Emails(c);
    Address("ADR;TYPE=home:", c.pszHomeAddressPostOfficeBox, nullptr, c.pszHomeAddressStreet, c.pszHomeAddressCity,
            c.pszHomeAddressStateOrProvince, c.pszHomeAddressPostalCode, c.pszHomeAddressCountry);
    Quoted("LABEL;TYPE=home;ENCODING=QUOTED-PRINTABLE:", c.pszHomeAddress);
    Address("ADR;TYPE=work:", c.pszBusinessAddressPostOfficeBox, c.pszOfficeLocation, c.pszBusinessAddressStreet,
            c.pszBusinessAddressCity, c.pszBusinessAddressStateOrProvince, c.pszBusinessAddressPostalCode,
            c.pszBusinessAddressCountry);
    Quoted("LABEL;TYPE=work;ENCODING=QUOTED-PRINTABLE:", c.pszWorkAddress);
    Address("ADR;TYPE=postal:", c.pszOtherAddressPostOfficeBox, nullptr, c.pszOtherAddressStreet, c.pszOtherAddressCity,
            c.pszOtherAddressStateOrProvince, c.pszOtherAddressPostalCode, c.pszOtherAddressCountry);
    Quoted("LABEL;TYPE=postal;ENCODING=QUOTED-PRINTABLE:", c.pszOtherAddress);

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
    Date("BDAY:", c.pftBirthday);
    Date("X-MS-ANNIVERSARY:", c.pftWeddingAnniversary);
    Text1("FBURL:", Text::kUnicode ? Form::kUtf8 : Form::kPlain, c.pszFreeBusyLocation);
    if (item.pMessage && item.pMessage->pbBody) {
      const Str note = Text::Read(item.pMessage->pbBody, item.pMessage->cbBody);
      const char* prefix =
          m_utf8 ? "NOTE;CHARSET=utf-8;ENCODING=QUOTED-PRINTABLE:" : "NOTE;ENCODING=QUOTED-PRINTABLE:";
      m_out.Line(prefix + Convert(writer::QuotedBreaks(note), m_utf8));
    }
    Photo(item);
    m_out.Line("END:VCARD");
  }

 private:
  static Str Read(const BYTE* p) { return Text::Read(p); }

  static std::string Convert(const Str& s, bool utf8) { return utf8 ? Text::Utf8(s) : Text::Ansi(s); }

  // The prefix of a line in its form: the UTF-8 form replaces the final colon by
  // ";CHARSET=utf-8:".
  std::string Prefix(const char* prefix, bool utf8) const {
    std::string p(prefix);
    if (utf8) p.replace(p.size() - 1, 1, ";CHARSET=utf-8:");
    return p;
  }

  bool Utf8Form(Form form) const { return form == Form::kUtf8 || (form == Form::kBoth && m_utf8); }

  // A text value on one line: its line breaks escaped.
  void Value(const char* prefix, Form form, const Str& value) {
    const bool utf8 = Utf8Form(form);
    m_out.Line(Prefix(prefix, utf8) + Convert(writer::EscapeBreaks(value), utf8));
  }

  void Text1(const char* prefix, Form form, const BYTE* field) {
    if (field) Value(prefix, form, Read(field));
  }

  void Quoted(const char* prefix, const BYTE* field) {
    if (!field) return;
    const bool utf8 = Utf8Form(Form::kBoth);
    m_out.Line(Prefix(prefix, utf8) + Convert(writer::QuotedBreaks(Read(field)), utf8));
  }

  void Names(const ContactRecord& c) {
    if (!c.pszGivenName) return;
    Str surname = Read(c.pszSurname);
    Str n = surname;
    // The Unicode card splits a surname at its commas, as the N components of RFC 2426.
    if (Text::kUnicode)
      for (auto& ch : n)
        if (ch == ',') ch = ';';
    const BYTE* rest[] = {c.pszGivenName, c.pszMiddleName, c.pszDisplayNamePrefix, c.pszGeneration};
    for (const BYTE* part : rest) {
      n += ';';
      n += Read(part);
    }
    Value("N:", Form::kBoth, n);

    Str fn;
    const BYTE* shown[] = {c.pszDisplayNamePrefix, c.pszGivenName, c.pszMiddleName, c.pszSurname};
    for (const BYTE* part : shown) {
      if (!part) continue;
      fn += Read(part);
      fn += ' ';
    }
    if (c.pszGeneration) fn += Read(c.pszGeneration);
    Value("FN:", Form::kBoth, fn);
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
    Str v = Read(box);
    for (const BYTE* part : {extended, street, city, region, code, country}) {
      v += ';';
      v += Read(part);
    }
    Value(prefix, Form::kBoth, v);
  }

  // The local date as year,month,day; "UNKNOWN" for a time that cannot be shown.
  void Date(const char* prefix, const FILETIME* ft) {
    if (!ft) return;
    struct tm tm {};
    if (!writer::LocalFields(*ft, &tm)) {
      m_out.Line(std::string(prefix) + "UNKNOWN");
      return;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d,%02d,%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    m_out.Line(std::string(prefix) + buf);
  }

  // The first attachment whose long file name holds "ContactPicture", as base64 on the
  // line after the PHOTO prefix, then an empty line. A picture whose data cannot be read
  // whole is left out rather than written as zeros or cut short.
  void Photo(ItemRecord& item) {
    AttachmentRecord* picture = nullptr;
    for (AttachmentRecord* a = item.pAttachments; a && !picture; a = a->pNext) {
      if (a->pwszLongFilename && CString(a->pwszLongFilename.get()).Find(CString("ContactPicture")) >= 0) picture = a;
    }
    if (!picture) return;
    const writer::AttachmentBytes data = writer::FetchAttachment(m_r, *picture);
    if (!data.complete || data.bytes.empty() || data.bytes.size() > COLLECT_LIMIT) return;
    m_out.Line("PHOTO;ENCODING=BASE64:");
    m_out.Raw(mime::Base64Line(data.bytes.data(), static_cast<int64_t>(data.bytes.size())));
    m_out.Raw("\r\n\r\n");
  }

  PstClass& m_r;
  writer::LineFile m_out;
  const bool m_utf8;
};

template <class Text>
void WriteCard(PstClass& r, ItemRecord* item, CFile& f) {
  // An item without a contact record leaves the file empty.
  if (item && item->pContact) CardWriter<Text>(r, f).Write(*item);
}

template <class Text>
CString SaveCard(PstClass& r, ItemRecord* item, const CString& path, bool catchErrors) {
  return writer::WriteNewFile(path, catchErrors, [&](CFile& f) { WriteCard<Text>(r, item, f); });
}

}  // namespace

void writer::WriteContact(PstClass& r, ItemRecord* item, CFile& f) {
  if (!dynamic_cast<Pst32Class*>(&r)) return WriteCard<writer::WideText>(r, item, f);
  try {
    WriteCard<writer::NarrowText>(r, item, f);
  } catch (...) {
    // The ANSI writer ends quietly, as SaveContactAsVcf does.
  }
}

CString PstClass::SaveContactAsVcf(ItemRecord* item, CString path) {
  return SaveCard<writer::WideText>(*this, item, path, false);
}

CString Pst32Class::SaveContactAsVcf(ItemRecord* item, CString path) {
  return SaveCard<writer::NarrowText>(*this, item, path, true);
}
