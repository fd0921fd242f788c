#include "export/message_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "export/mime/mime_body.h"
#include "export/mime/mime_code.h"
#include "export/writer_text.h"
#include "items/item_records.h"
#include "platform/app_core.h"
#include "platform/codepage.h"
#include "platform/utf.h"
#include "reader/file_text.h"
#include "reader/pst_class.h"

namespace eml {

namespace {

constexpr int32_t kAttachEmbedded = 5;  // MS-OXCMSG afEmbeddedMessage
const char16_t kRtfBodyName[] = u"rtf-body.rtf";
// How many other names are tried for a temporary file whose first name is taken.
constexpr int kTempNameTries = 1000;

// One text of the item in its UTF-16 form and in its 8-bit form (the ANSI code page).
struct Text {
  CString wide;
  std::string bytes;
  void Append(const char* ascii) {
    wide += ascii;
    bytes += ascii;
  }
  void Append(const Text& t) {
    wide += t.wide;
    bytes += t.bytes;
  }
};

Text FromWide(const CString& s) { return Text{s, plat::Utf16ToCodePage(plat::CP_ACP, s.str())}; }

struct ItemFreer {
  PstClass* reader;
  void operator()(ItemRecord* item) const { reader->FreeItem(item); }
};

// Reads a whole file of at most limit bytes; false when it is larger or unreadable.
bool ReadWhole(const CString& path, std::vector<char>* out, UINT64 limit) {
  CFile f;
  if (!f.Open(path, CFile::modeRead)) return false;
  const UINT64 length = f.GetLength();
  if (length >= limit) return false;
  out->resize(static_cast<size_t>(length));
  if (length) out->resize(f.Read(out->data(), static_cast<UINT>(length)));
  return true;
}

class Composer {
 public:
  Composer(PstClass& r, const WriterForm& form, const CString& folder)
      : m_r(r),
        m_form(form),
        m_folder(folder),
        m_utf16(r.m_nPstType == PST_TYPE_UNICODE),
        m_utf8Forms(!form.stored && r.m_bNonEnglishChars != 0) {}

  // The whole document of the item as it goes to the file. File errors and allocation
  // failures arrive as exceptions.
  std::vector<char> Compose(ItemRecord& item) {
    CMimeMessage doc;
    if (m_form.envelope) Envelope(doc, item);
    doc.SetContentType("multipart/mixed");
    doc.SetBoundary();
    Bodies(doc, item);
    Attachments(doc, item);
    RtfPart(doc, item);
    const int64_t length = doc.GetLength();
    std::vector<char> bytes(static_cast<size_t>(length));
    const int64_t stored = doc.Store(bytes.data(), static_cast<uint64_t>(length));
    bytes.resize(stored > 0 ? static_cast<size_t>(stored) : 0);
    return bytes;
  }

 private:
  Text FieldText(const BYTE* field) const {
    Text t;
    if (!field) return t;
    // Item texts always end in a zero character of their width.
    if (m_utf16) return FromWide(filetext::DecodeAt(field, true));
    const size_t n = filetext::TerminatedLength(field, false, 0);
    t.bytes.assign(reinterpret_cast<const char*>(field), n);
    t.wide = CString(plat::CodePageToUtf16(plat::CP_ACP, t.bytes));
    return t;
  }

  // "=?utf-8?B?...?=" over the whole text, however long.
  std::string Utf8Word(const CString& text) {
    const std::string utf8 = text.ToUtf8();
    return "=?utf-8?B?" + mime::Base64Line(utf8.data(), static_cast<int64_t>(utf8.size())) + "?=";
  }

  std::string ValueForm(const Text& t) { return m_utf8Forms ? Utf8Word(t.wide) : OneLine(t.bytes); }
  std::string NameForm(const CString& name) {
    return m_utf8Forms ? Utf8Word(name) : OneLine(plat::Utf16ToCodePage(plat::CP_ACP, name.str()));
  }

  void Envelope(CMimeMessage& doc, ItemRecord& item) {
    if (const MessageRecord* m = item.pMessage) {
      if (m->pszSentRepresentingEmailAddress || m->pszSentRepresentingName) {
        Text from = FieldText(m->pszSentRepresentingName);
        const Text address = FieldText(m->pszSentRepresentingEmailAddress);
        // An address starting with a full stop is no address.
        if (!address.wide.IsEmpty() && address.wide.GetAt(0) != u'.') {
          from.Append(" <");
          from.Append(address);
          from.Append(">");
        }
        doc.SetFrom(ValueForm(from));
      }
      if (m->pszDisplayTo) doc.SetTo(ValueForm(FieldText(m->pszDisplayTo)));
      if (m->pszDisplayCc) doc.SetCc(ValueForm(FieldText(m->pszDisplayCc)));
      if (m->pszDisplayBcc) doc.SetBcc(ValueForm(FieldText(m->pszDisplayBcc)));
      const BYTE* subjectText = m->pSubject ? m->pSubject->pszText.get() : nullptr;
      const BYTE* subject = m->pSubject ? subjectText : m->pszConversationTopic.get();
      if (m_form.stored) subject = m->pszConversationTopic ? m->pszConversationTopic.get() : subjectText;
      if (subject) doc.SetSubject(ValueForm(FieldText(subject)));
    }
    const FILETIME* when = item.pMessage && item.pMessage->pftMessageDeliveryTime
                               ? item.pMessage->pftMessageDeliveryTime.get()
                               : item.pftCreationTime.get();
    struct tm tm {};
    // A time that does not convert gives no Date field rather than a made-up 1970.
    if (when && writer::LocalFields(*when, &tm))
      doc.SetDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  }

  static void SetContent(CMimeBody* part, const void* data, UINT64 size) {
    if (data && size) part->SetText(static_cast<const char*>(data), static_cast<int64_t>(size));
  }

  static void Utf8Plain(CMimeBody* part, const std::string& utf8) {
    part->SetContentType("text/plain");
    part->SetCharset("UTF-8");
    part->SetTransferEncoding("8bit");
    SetContent(part, utf8.data(), utf8.size());
  }

  std::string PlainUtf8(const MessageRecord& m) const {
    return filetext::Decode(ByteView(m.pbBody, static_cast<size_t>(m.cbBody)), m_utf16).ToUtf8();
  }

  void Bodies(CMimeMessage& doc, ItemRecord& item) {
    CMimeBody* part = doc.CreatePart();
    MessageRecord* m = item.pMessage;
    if (theApp.m_bPlainTextPart == 1) {
      if (m && m->pbBody) {
        if (m_form.stored || !m_r.m_bNonEnglishChars)
          SetContent(part, m->pbBody, m->cbBody);
        else
          Utf8Plain(part, PlainUtf8(*m));
      }
      part = doc.CreatePart();
    }
    if (!m) return;
    if (m_form.stored) {
      if (m->pbHtml && m->cbHtml) {
        part->SetContentType("text/html");
        part->SetTransferEncoding("quoted-printable");
        SetContent(part, m->pbHtml, m->cbHtml);
      } else if (m->pbBody) {
        SetContent(part, m->pbBody, m->cbBody);
      }
      return;
    }
    if (m->pbHtml && m->pbHtml[0] && m->cbHtml) {
      part->SetContentType("text/html");
      part->SetTransferEncoding("quoted-printable");
      if (m->nInternetCodepage == 0) m->nInternetCodepage = 1252;
      const BYTE* html = m->pbHtml;
      const std::string text(reinterpret_cast<const char*>(html),
                             std::find(html, html + m->cbHtml, BYTE{0}) - html);
      if (char* utf8 = PstClass::CodePageToUtf8(static_cast<UINT>(m->nInternetCodepage), text.c_str())) {
        SetContent(part, utf8, std::strlen(utf8));
        std::free(utf8);
      }
    } else if (m->pbBody) {
      Utf8Plain(part, PlainUtf8(*m));
    }
  }

  void Attachments(CMimeMessage& doc, ItemRecord& item) {
    int counter = 0;
    for (AttachmentRecord* a = item.pAttachments; a; a = a->pNext) {
      ++counter;
      CMimeBody* part = doc.CreatePart();
      if (a->nAttachMethod == kAttachEmbedded) {
        EmbeddedPart(part, item, *a, counter);
        continue;
      }
      std::optional<writer::CollectLoan> lent;
      const BYTE* data = nullptr;
      UINT64 size = 0;
      bool readable = true;
      if (a->pbData) {
        // PidTagAttachSize may claim more than the value holds.
        data = a->pbData;
        size = std::min(a->cbData, a->cbDataHeld);
      } else if (a->fDataInSubnode) {
        lent.emplace(m_r);
        if (!lent->buffer()) break;  // no memory for the buffer: the rest goes too
        int delivery = 1;
        readable = m_r.ReadAttachmentData(m_r.m_ppNamedProps, a, &delivery) != -1;
        data = m_r.m_pCollectBuffer;
        size = a->cbData;
      } else {
        readable = false;  // the attachment object holds no data
      }
      const bool empty = !readable || size == 0;
      if (empty && !m_form.stored) continue;
      PlainPart(part, *a, empty ? nullptr : data, empty ? 0 : size);
    }
  }

  void PlainPart(CMimeBody* part, const AttachmentRecord& a, const BYTE* data, UINT64 size) {
    part->SetTransferEncoding("base64");
    part->SetContentType("application/octet-stream");
    const char16_t* longName = a.pwszLongFilename;
    if (m_form.rtfNameSkips) {
      const bool byLong = longName && CString(longName).CompareNoCase(kRtfBodyName) == 0;
      const bool byShort = m_form.rtfShortNameSkips && !longName && a.pwszFilename &&
                           CString(a.pwszFilename.get()).CompareNoCase(kRtfBodyName) == 0;
      if (byLong || byShort) return;
    }
    const char16_t* chosen = longName || !m_form.stored ? longName : a.pwszFilename.get();
    const CString name = chosen ? SanitiseName(chosen) : CString();
    part->AttachData(name.IsEmpty() ? std::string("Unknown") : NameForm(name), data, size);
    if (a.pwszContentId) part->SetContentId(OneLine(plat::Utf16ToCodePage(plat::CP_ACP, a.pwszContentId.get())));
  }

  // The name of an embedded item's part: its long file name with the writer's extension.
  static std::string EmbeddedName(const AttachmentRecord& a, const char* extension) {
    const CString name = a.pwszLongFilename ? SanitiseName(a.pwszLongFilename.get()) : CString();
    if (name.IsEmpty()) return std::string("unknown") + extension;
    return OneLine(plat::Utf16ToCodePage(plat::CP_ACP, name.str())) + extension;
  }

  void EmbeddedPart(CMimeBody* part, ItemRecord& owner, AttachmentRecord& a, int counter) {
    // The loader bounds the depth: embedded messages can name each other in a loop.
    std::unique_ptr<ItemRecord, ItemFreer> inner(m_r.LoadEmbeddedItem(&owner, &a), ItemFreer{&m_r});
    if (!inner) return;
    switch (inner->nKind) {
      case ITEM_KIND_NOTE:
      case ITEM_KIND_JOURNAL:
      case ITEM_KIND_STICKY_NOTE:
      case ITEM_KIND_TASK:
      case ITEM_KIND_OTHER:
      case ITEM_KIND_REPORT: {
        part->SetTransferEncoding("7bit");
        part->SetContentType("message/rfc822");
        Composer nested(m_r, m_form.stored ? kAnsiEmlForm : kEmlForm, m_folder);
        const std::vector<char> bytes = nested.Compose(*inner);
        part->AttachData(EmbeddedName(a, ".eml"), bytes.data(), bytes.size());
        break;
      }
      case ITEM_KIND_APPOINTMENT:
        part->SetTransferEncoding("base64");
        part->SetContentType("application/octet-stream");
        ThroughFile(part, &PstClass::SaveAppointmentAsIcs, *inner, counter, EmbeddedName(a, ".ics"));
        break;
      case ITEM_KIND_CONTACT:
        part->SetTransferEncoding("7bit");
        part->SetContentType("text/x-vcard");
        ThroughFile(part, &PstClass::SaveContactAsVcf, *inner, counter, EmbeddedName(a, ".vcf"));
        break;
      default:
        break;
    }
  }

  // A new empty file in the output's folder named after the counter (another name when
  // that one is taken: existing files are never touched); empty when none can be made.
  CString ReserveTempFile(int counter) const {
    for (int k = 0; k <= kTempNameTries; ++k) {
      CString name;
      if (k == 0)
        name.Format("%d", counter);
      else
        name.Format("%d.%d", counter, k);
      const CString path = m_folder + name;
      const int fd = ::open(plat::NativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::close(fd);
        return path;
      }
      if (errno != EEXIST) break;
    }
    return CString();
  }

  // An appointment or contact through its writer: written to a temporary file, read back
  // and deleted. The part keeps its name without content when that fails.
  void ThroughFile(CMimeBody* part, CString (PstClass::*writer)(ItemRecord*, CString), ItemRecord& inner, int counter,
                   const std::string& name) {
    std::vector<char> bytes;
    const CString temp = ReserveTempFile(counter);
    if (!temp.IsEmpty()) {
      try {
        (m_r.*writer)(&inner, temp);
        // Only the file reserved here is read back and removed, whatever the writer returns.
        if (!ReadWhole(temp, &bytes, kMimeMaxAttachSize)) bytes.clear();
      } catch (...) {
        bytes.clear();
      }
      CFile::Remove(temp);
    }
    part->AttachData(name, bytes.data(), bytes.size());
  }

  void RtfPart(CMimeMessage& doc, ItemRecord& item) {
    const MessageRecord* m = item.pMessage;
    if (!m || !m->pbRtfCompressed) return;
    AttachmentRecord* record = new AttachmentRecord();
    record->pNext = item.pAttachments;
    item.pAttachments = record;
    item.pCurAttachment = record;
    BYTE* text = PstClass::DecompressRtf(m->pbRtfCompressed, m->cbRtfCompressed);
    if (!text) {
      if (!m_form.stored) return;
      record->pwszLongFilename = CopyText(kRtfBodyName);
      CMimeBody* part = doc.CreatePart();
      part->SetTransferEncoding("base64");
      part->SetContentType("application/rtf");
      part->AttachData("rtf-body.rtf", nullptr, 0);
      return;
    }
    // RAWSIZE (MS-OXRTFCP); DecompressRtf gave a zero-filled buffer at least that long.
    const BYTE* raw = m->pbRtfCompressed;
    const UINT64 size = static_cast<UINT64>(raw[4]) | (static_cast<UINT64>(raw[5]) << 8) |
                        (static_cast<UINT64>(raw[6]) << 16) | (static_cast<UINT64>(raw[7]) << 24);
    BYTE* copy = new (std::nothrow) BYTE[static_cast<size_t>(size) + 1]();
    if (copy) std::memcpy(copy, text, static_cast<size_t>(size));
    std::free(text);
    if (!copy) throw std::bad_alloc();
    record->pbData = copy;
    record->cbData = size;
    record->cbDataHeld = size;
    record->pwszLongFilename = CopyText(kRtfBodyName);
    record->pwszMimeTag = CopyText(u"application/rtf");
    CMimeBody* part = doc.CreatePart();
    part->SetTransferEncoding("base64");
    part->SetContentType("application/rtf");
    part->AttachData("rtf-body.rtf", record->pbData, record->cbData);
  }

  static char16_t* CopyText(const char16_t* s) {
    const size_t n = std::char_traits<char16_t>::length(s);
    char16_t* copy = new char16_t[n + 1];
    std::memcpy(copy, s, (n + 1) * sizeof(char16_t));
    return copy;
  }

  PstClass& m_r;
  const WriterForm m_form;
  const CString m_folder;  // the output's folder with its trailing slash, or empty
  const bool m_utf16;
  const bool m_utf8Forms;
};

CString FolderOf(const CString& path) {
  const int slash = path.ReverseFind(u'/');
  return slash < 0 ? CString() : path.Left(slash + 1);
}

bool Exists(const CString& path) { return ::access(plat::NativePath(path).c_str(), F_OK) == 0; }

}  // namespace

CString SanitiseName(const CString& name) {
  const std::u16string& s = name.str();
  const size_t slash = s.find_last_of(u"/\\");
  std::u16string out;
  for (size_t i = slash == std::u16string::npos ? 0 : slash + 1; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == u'"') continue;
    out += c;
  }
  if (out.find_first_not_of(u". ") == std::u16string::npos) return CString();
  if (out.size() > static_cast<size_t>(kMaxNameLength)) {
    const size_t dot = out.rfind(u'.');
    const size_t keep = dot != std::u16string::npos && out.size() - dot <= 16 ? out.size() - dot : 0;
    out = out.substr(0, kMaxNameLength - keep) + out.substr(out.size() - keep);
  }
  // A cut between the halves of a surrogate pair leaves half a character.
  for (size_t i = 0; i < out.size(); ++i) {
    const bool high = out[i] >= 0xD800 && out[i] < 0xDC00;
    const bool low = out[i] >= 0xDC00 && out[i] < 0xE000;
    const bool pairedHigh = high && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] < 0xE000;
    const bool pairedLow = low && i > 0 && out[i - 1] >= 0xD800 && out[i - 1] < 0xDC00;
    if ((high && !pairedHigh) || (low && !pairedLow)) out[i] = u'_';
  }
  return CString(out);
}

std::string OneLine(std::string value) {
  for (char& c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) c = ' ';
  }
  return value;
}

CString WriteMessageFile(PstClass& reader, ItemRecord* item, const CString& path, const WriterForm& form,
                         UINT64 number, const CString& folder) {
  if (!item) return path;
  CString written = path;
  CFile file;
  if (!file.Open(written, CFile::modeCreate | CFile::modeReadWrite)) {
    // Nested writes pass no folder: a bare number would land in the current folder.
    if (folder.IsEmpty()) return written;
    for (long long n = static_cast<long long>(number), tries = 0; tries < 100000; ++n, ++tries) {
      written.Format("%s%lld%s", folder.ToUtf8().c_str(), n, ".eml");
      if (!Exists(written)) break;
    }
    if (!file.Open(written, CFile::modeCreate | CFile::modeReadWrite)) return written;
  }
  try {
    Composer composer(reader, form, FolderOf(written));
    const std::vector<char> bytes = composer.Compose(*item);
    writer::WriteAll(file, reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
  } catch (...) {
    // The file stays as far as it got (empty unless the write itself failed).
  }
  reader.m_bCollect = 0;  // the buffers themselves went with their attachments
  file.Abort();
  return written;
}

}  // namespace eml

CString PstClass::SaveMessageAsEml(ItemRecord* item, CString path, UINT64, UINT64 number, CString folder) {
  return eml::WriteMessageFile(*this, item, path, eml::kEmlForm, number, folder);
}

CString PstClass::SaveMessageAsMime(ItemRecord* item, CString path, UINT64) {
  eml::WriteMessageFile(*this, item, path, eml::kMimeForm);
  return path;
}

CString Pst32Class::SaveMessageAsMime(ItemRecord* item, CString path, UINT64) {
  eml::WriteMessageFile(*this, item, path, eml::kAnsiMimeForm);
  return path;
}

CString Pst32Class::SaveEmbeddedMessageAsEml(ItemRecord* item, CString path, UINT64) {
  eml::WriteMessageFile(*this, item, path, eml::kAnsiEmlForm);
  return path;
}
