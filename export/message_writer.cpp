#include "export/message_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

#include "export/header_text.h"
#include "export/mime/mime_body.h"
#include "export/mime/mime_code.h"
#include "export/writer_text.h"
#include "items/item_records.h"
#include "items/rtf_text.h"
#include "platform/codepage.h"
#include "platform/filetime.h"
#include "platform/utf.h"
#include "reader/file_text.h"
#include "reader/pst_class.h"

namespace eml {

namespace {

const char16_t kRtfBodyName[] = u"rtf-body.rtf";
// How many other names are tried for a temporary file whose first name is taken.
constexpr int kTempNameTries = 1000;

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

// Nested files (an embedded appointment's or contact's) read back up to this size.
constexpr UINT64 kMaxNestedFile = 0x40000000;

}  // namespace

// A plain or HTML body that goes out as UTF-8 quoted-printable: decoded a slice at a time
// as the document is written, so that it is held only as the item holds it.
struct DeferredText {
  ByteView bytes;  // read up to its terminator
  UINT codePage;   // of 8-bit text
  bool utf16;
  bool html = false;  // its charset declarations are made to name UTF-8
  bool ansi = false;  // plain text that goes out in the ANSI code page, not in UTF-8
};

// Whether a deferred plain body ends before its first character.
static bool DeferredTextEmpty(const DeferredText& t) {
  const uint8_t* b = t.bytes.data();
  if (t.utf16) return t.bytes.size() < 2 || (b[0] == 0 && b[1] == 0);
  return t.bytes.size() == 0 || b[0] == 0;
}

struct NestedDocument;

// Parts whose data are made only as the document is written, one at a time, so that a
// document never holds its attachments, its plain body or its embedded messages: the file
// parts with the attachment each carries, the plain bodies, and the embedded messages'
// documents (each with its own deferred parts, and the item they are made from).
struct DeferredParts {
  std::unordered_map<const CMimeBody*, AttachmentRecord*> parts;
  std::unordered_map<const CMimeBody*, DeferredText> texts;
  std::unordered_map<const CMimeBody*, std::unique_ptr<NestedDocument>> nested;
  PstClass* reader = nullptr;
  int incomplete = 0;  // deferred parts that could not be read whole
};

struct NestedDocument {
  OwnedItem item;
  CMimeMessage doc;
  DeferredParts parts;
};

namespace {

// The text StoreEntity makes for one part before it goes to the sink: kept from part to
// part and, on the Save's threads, from message to message, so that a part costs no
// allocation once the buffers are as large as the parts.
struct PartText {
  std::string head, out;
  // A streamed part's bytes not yet encoded: short of a whole base64 line, or all of them
  // for another encoding.
  std::string pending;
  // A deferred body's slice of text, decoded.
  CString decoded;
  // What a very large part left behind is not kept for the parts after it.
  void Trim() {
    constexpr size_t kKeep = 4 << 20;
    if (head.capacity() > kKeep) std::string().swap(head);
    if (out.capacity() > kKeep) std::string().swap(out);
    if (pending.capacity() > kKeep) std::string().swap(pending);
    if (decoded.str().capacity() > kKeep / 2) decoded = CString();
  }
};

// base64 slices of whole lines (57 bytes a line) join up to the encoding of the whole.
constexpr uint64_t kBase64Line = 57;
constexpr uint64_t kBase64Slice = kBase64Line * 16384;

bool HasHighBytes(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (static_cast<unsigned char>(data[i]) >= 0x80) return true;
  return false;
}

// A sink that keeps nothing and only tells whether a byte above 127 went through it: what
// a nested document's part declares (7bit or 8bit) is learnt from its fields and texts
// before its parts are read.
class HighByteSink {
 public:
  void Put(const char* p, size_t n) { m_high = m_high || HasHighBytes(p, n); }
  char* Room(size_t n) {
    if (m_room.size() < n) m_room.resize(n);
    return m_room.data();
  }
  void Commit(size_t n) { Put(m_room.data(), n); }
  bool High() const { return m_high; }

 private:
  std::string m_room;
  bool m_high = false;
};

// A plain body is decoded and encoded this many bytes of the item's value at a time.
constexpr size_t kTextSlice = size_t{1} << 20;

// A deferred plain body as quoted-printable UTF-8 (or ANSI code page) text, a slice at a
// time: the same bytes as the encoding of the whole text where its lines are shorter than
// a slice.
template <class Sink>
void StoreText(const DeferredText& t, Sink& sink, PartText& text) {
  CMimeCodeQP qp;
  std::string bytes;
  std::string& out = text.out;
  auto encode = [&](const CString& piece, bool lineEnd) {
    size_t n = 0;
    if (t.ansi) {
      bytes = plat::Utf16ToCodePage(plat::CP_ACP, piece.str());
      qp.SetInput(bytes.data(), static_cast<int64_t>(bytes.size()), true);
      const int64_t room = qp.GetOutputLength();
      if (out.size() < static_cast<size_t>(std::max<int64_t>(room, 0))) out.resize(static_cast<size_t>(room));
      n = static_cast<size_t>(std::max<int64_t>(qp.GetOutput(out.data(), room), 0));
    } else {
      n = mime::EncodeUtf16AsQpInto(piece.str().data(), piece.str().size(), &out);
    }
    sink.Put(out.data(), n);
    // The encoder keeps a line to 75 characters before its own soft breaks: a slice that
    // stops within a line ends in one as well.
    if (!lineEnd) sink.Put("=\r\n", 3);
  };
  // Passed by reference: the callback is not copied to the heap for each body.
  filetext::DecodeInSlices(t.codePage, t.bytes, t.utf16, kTextSlice, std::ref(encode), &text.decoded);
}

// Where the lower-case ASCII word `low` next starts in text, from `from` on, in any case.
size_t FindAnyCase(std::u16string_view text, std::u16string_view low, size_t from) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  if (low.empty() || text.size() < low.size()) return std::u16string_view::npos;
  for (size_t i = from; i + low.size() <= text.size(); ++i) {
    if (lower(text[i]) != low[0]) continue;
    size_t k = 1;
    while (k < low.size() && lower(text[i + k]) == low[k]) ++k;
    if (k == low.size()) return i;
  }
  return std::u16string_view::npos;
}

// The HTML's own charset declarations (<meta charset=...> and the content of
// <meta http-equiv=Content-Type>) made to name UTF-8, the charset the part now holds: the
// text itself where it declares none, else its changed copy made in `changed`.
std::u16string_view MetaToUtf8(std::u16string_view html, std::u16string& changed) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  auto nameChar = [&](char16_t c) {
    c = lower(c);
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u'.' || c == u':';
  };
  changed.clear();
  size_t copied = 0;
  for (size_t tag = FindAnyCase(html, u"<meta", 0); tag != std::u16string_view::npos;
       tag = FindAnyCase(html, u"<meta", tag + 5)) {
    const size_t end = html.find(u'>', tag);
    if (end == std::u16string_view::npos) break;
    for (size_t at = FindAnyCase(html, u"charset", tag); at != std::u16string_view::npos && at < end;
         at = FindAnyCase(html, u"charset", at + 7)) {
      size_t v = at + 7;
      while (v < end && (html[v] == u' ' || html[v] == u'\t')) ++v;
      if (v >= end || html[v] != u'=') continue;
      ++v;
      while (v < end && (html[v] == u' ' || html[v] == u'\t' || html[v] == u'"' || html[v] == u'\'')) ++v;
      size_t w = v;
      while (w < end && nameChar(html[w])) ++w;
      if (w == v || v < copied) continue;
      changed.append(html.substr(copied, v - copied));
      changed += u"utf-8";
      copied = w;
    }
  }
  if (copied == 0) return html;
  changed.append(html.substr(copied));
  return changed;
}

// Where the HTML text held so far may be cut: after its last CR LF at which no tag is
// open (every '<' before it closed by a '>'), so that a charset declaration is never cut
// in two and the lines before the cut encode as they would in the whole. The text is
// looked at once: each call goes on from where the last one stopped.
class HtmlCut {
 public:
  // The place to cut the text, 0 for nowhere.
  size_t Find(const std::u16string& text) {
    for (; m_scanned < text.size(); ++m_scanned) {
      const char16_t c = text[m_scanned];
      if (c == u'<')
        m_open = true;
      else if (c == u'>')
        m_open = false;
      else if (c == u'\n' && m_scanned > 0 && text[m_scanned - 1] == u'\r' && !m_open)
        m_cut = m_scanned + 1;
    }
    return m_cut;
  }
  // The text's first n units are gone; after a cut no tag is open, and after text let go
  // where it stood the rest is looked at afresh.
  void Dropped(size_t n) {
    m_scanned = n < m_scanned ? m_scanned - n : 0;
    m_cut = 0;
    if (m_scanned == 0) m_open = false;
  }

 private:
  size_t m_scanned = 0;
  size_t m_cut = 0;
  bool m_open = false;
};

// HTML text is held up to this many units waiting for a place to cut; past it, it goes
// out where it stands, its line ended with a soft break.
constexpr size_t kHtmlHeld = size_t{4} << 20;

// A deferred HTML body as UTF-8 quoted-printable, decoded a slice at a time, its charset
// declarations made to name UTF-8: the same bytes as the encoding of the whole text where
// its lines and tags are shorter than a few slices. What is held waiting for a cut is the
// only copy of the decoded text.
template <class Sink>
void StoreHtml(const DeferredText& t, Sink& sink, PartText& text) {
  std::string& out = text.out;
  std::u16string held;
  std::u16string changed;
  HtmlCut cuts;
  auto put = [&](size_t cut) {
    const std::u16string_view text = MetaToUtf8(std::u16string_view(held).substr(0, cut), changed);
    const size_t n = mime::EncodeUtf16AsQpInto(text.data(), text.size(), &out);
    sink.Put(out.data(), n);
    held.erase(0, cut);
    cuts.Dropped(cut);
  };
  auto take = [&](const CString& piece, bool) {
    held += piece.str();
    if (const size_t cut = cuts.Find(held)) {
      put(cut);
    } else if (held.size() > kHtmlHeld) {
      put(held.size());
      sink.Put("=\r\n", 3);
    }
  };
  filetext::DecodeInSlices(t.codePage, t.bytes, t.utf16, kTextSlice, std::ref(take), &text.decoded);
  if (!held.empty()) put(held.size());
}

// Stores an entity as CMimeBody::Store lays it out, but piece by piece into the sink, so
// that a large attachment is encoded a slice at a time and never held twice. A deferred
// part's data are read when it is reached and let go once written; their whole base64
// lines are encoded from the blocks as they come. An encoding that fits the sink's buffer
// is made there, not copied into it. The buffers are free again before a part's own parts
// are stored. Sink: FileSink or StringSink.
template <class Sink>
void StoreEntity(const CMimeBody& e, Sink& sink, PartText& text, DeferredParts* deferred = nullptr) {
  std::string& head = text.head;
  head.resize(static_cast<size_t>(e.CMimeHeader::GetLength()));
  const int64_t n = e.CMimeHeader::Store(head.data(), head.size());
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  std::unique_ptr<CMimeCodeBase> coder(e.CreateContentCoder());
  const char* content = e.GetContent();
  uint64_t size = e.GetContentLength();
  // The encoding is out's first `encoded` bytes. The buffer only grows: what lies past the
  // encoding is never looked at, so it is not cleared again for each part.
  std::string& out = text.out;
  size_t encoded = 0;
  auto encode = [&coder, &out, &encoded](const char* p, uint64_t count) {
    coder->SetInput(p, static_cast<int64_t>(count), true);
    const int64_t room = coder->GetOutputLength();
    if (out.size() < static_cast<size_t>(room)) out.resize(static_cast<size_t>(room));
    encoded = static_cast<size_t>(std::max<int64_t>(coder->GetOutput(out.data(), room), 0));
  };
  // The encoding of count bytes at p, made in the sink's buffer when it fits there.
  auto emit = [&](const char* p, uint64_t count) {
    coder->SetInput(p, static_cast<int64_t>(count), true);
    const int64_t room = coder->GetOutputLength();
    if (room <= 0 || static_cast<size_t>(room) > FileSink::kFlushAt) {
      encode(p, count);
      sink.Put(out.data(), encoded);
      return;
    }
    char* at = sink.Room(static_cast<size_t>(room));
    sink.Commit(static_cast<size_t>(std::max<int64_t>(coder->GetOutput(at, room), 0)));
  };
  const bool sliced = dynamic_cast<CMimeCodeBase64*>(coder.get()) != nullptr;
  if (deferred) {
    if (const auto t = deferred->texts.find(&e); t != deferred->texts.end()) {
      sink.Put(head.data(), head.size());
      if (t->second.html)
        StoreHtml(t->second, sink, text);
      else
        StoreText(t->second, sink, text);
      return;
    }
    if (const auto n = deferred->nested.find(&e); n != deferred->nested.end()) {
      // An embedded message's document goes into this one as it is stored, its own
      // attachments read as it reaches them.
      sink.Put(head.data(), head.size());
      NestedDocument& nested = *n->second;
      nested.parts.incomplete = 0;
      StoreEntity(nested.doc, sink, text, &nested.parts);
      deferred->incomplete += nested.parts.incomplete;
      return;
    }
    const auto it = deferred->parts.find(&e);
    if (it != deferred->parts.end()) {
      // A deferred part's data are encoded as their blocks are read: the whole lines of
      // each block at once, a line cut by a block's end once its bytes are all in pending.
      sink.Put(head.data(), head.size());
      std::string& pending = text.pending;
      pending.clear();
      auto feed = [&](const char* p, uint64_t n) {
        if (!sliced) {
          pending.append(p, static_cast<size_t>(n));
          return;
        }
        if (!pending.empty()) {
          const uint64_t take = std::min<uint64_t>(n, kBase64Line - pending.size());
          pending.append(p, static_cast<size_t>(take));
          p += take;
          n -= take;
          if (pending.size() < kBase64Line) return;
          emit(pending.data(), pending.size());
          pending.clear();
        }
        while (n >= kBase64Line) {
          const uint64_t lines = std::min(n - n % kBase64Line, kBase64Slice);
          emit(p, lines);
          p += lines;
          n -= lines;
        }
        pending.append(p, static_cast<size_t>(n));
      };
      // A failed write is the caller's to hear of, not a damaged attachment.
      const writer::AttachmentData data = writer::StreamAttachmentOrThrow(
          *deferred->reader, *it->second,
          [&feed](const BYTE* p, UINT64 n) { feed(reinterpret_cast<const char*>(p), n); });
      if (!data.found || !data.complete) ++deferred->incomplete;
      if (!pending.empty()) {
        emit(pending.data(), pending.size());
        pending.clear();
      }
      return;
    }
  }
  if (e.Parts().empty()) {
    sink.Put(head.data(), head.size());
    // Content stored already encoded goes out as it is.
    if (e.ContentEncoded()) {
      if (size) sink.Put(content, static_cast<size_t>(size));
      return;
    }
    const uint64_t slice = sliced ? kBase64Slice : size;
    for (uint64_t at = 0; at < size; at += slice) emit(content + at, std::min(slice, size - at));
    return;
  }
  const std::string boundary = e.GetBoundary();
  if (size) {
    encode(content, size);
    head.append(out.data(), encoded);
  }
  // The first delimiter's CR LF takes the place of the one that ends what came before.
  if (head.size() >= 2 && head.compare(head.size() - 2, 2, "\r\n") == 0) head.resize(head.size() - 2);
  sink.Put(head.data(), head.size());
  for (const CMimeBody* part : e.Parts()) {
    sink.Put("\r\n--", 4);
    sink.Put(boundary.data(), boundary.size());
    sink.Put("\r\n", 2);
    StoreEntity(*part, sink, text, deferred);
  }
  sink.Put("\r\n--", 4);
  sink.Put(boundary.data(), boundary.size());
  sink.Put("--\r\n", 4);
}

thread_local WriteStats t_lastStats;

bool IsAddrType(const CString& type, const char* name) { return type.CompareNoCase(CString(name)) == 0; }

// The internet address of an entry, bare and in UTF-8: its address when it is of
// type SMTP (or looks like one), else its SMTP address; empty when neither is one. An
// Exchange entry's address is an X.500 name ("/O=.../CN=..."), but some hold an internet
// address under that type. Each text is converted once.
std::string InternetAddress(const CString& type, const CString& address, const CString& smtp) {
  std::string spec = hdr::AddrSpec(address);
  if (!spec.empty() && IsAddrType(type, "SMTP")) return spec;
  std::string smtpSpec = hdr::AddrSpec(smtp);
  if (!smtpSpec.empty()) return smtpSpec;
  if (!spec.empty() && !(IsAddrType(type, "EX") && spec.front() == '/')) return spec;
  return std::string();
}

// A mailbox as the file can carry it: spec, a bare address or empty, as its address; no
// name that only repeats the address.
Mailbox Normal(CString name, std::string spec) {
  Mailbox m;
  m.address = std::move(spec);
  m.name = std::move(name);
  for (char16_t& c : m.name.str())
    if (c < 0x20 || c == 0x7F) c = u' ';
  if (!m.address.empty() && hdr::SameText(m.name, m.address)) m.name = CString();
  return m;
}

// A display list ("A; B") as names; a name that is an address stays an address.
std::vector<Mailbox> DisplayList(const CString& list) {
  std::vector<Mailbox> out;
  const std::u16string& s = list.str();
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(u';', start);
    if (end == std::u16string::npos) end = s.size();
    std::u16string one = s.substr(start, end - start);
    while (!one.empty() && (one.front() == u' ' || one.front() == u'\t')) one.erase(0, 1);
    while (!one.empty() && (one.back() == u' ' || one.back() == u'\t')) one.pop_back();
    if (!one.empty()) {
      CString text(std::move(one));
      std::string spec = hdr::AddrSpec(text);
      out.push_back(spec.empty() ? Normal(std::move(text), std::string()) : Normal(CString(), std::move(spec)));
    }
    start = end + 1;
  }
  return out;
}

// Item texts always end in a zero character of their width.
CString TextOf(UINT codePage, const BYTE* field, bool utf16) { return filetext::DecodeAt(codePage, field, utf16); }

// Whether a nested document holds a byte above 127: in its fields and texts, or in
// those of the documents nested in it (its plain bodies go out in quoted-printable and its
// attachments in base64, both 7-bit).
bool NestedHasHighBytes(const NestedDocument& nested) {
  HighByteSink scan;
  PartText text;
  StoreEntity(nested.doc, scan, text);
  if (scan.High()) return true;
  for (const auto& inner : nested.parts.nested)
    if (NestedHasHighBytes(*inner.second)) return true;
  return false;
}

// The mailboxes of a FlatEntryList (PidTagReplyRecipientEntries) that are one-off entry
// IDs with an internet address; entries of other kinds name no address and are skipped.
std::vector<Mailbox> OneOffMailboxes(UINT codePage, ByteView list) {
  static const uint8_t kOneOffProvider[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                              0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
  std::vector<Mailbox> out;
  const auto count = list.U32(0);
  if (!count) return out;
  size_t at = 8;
  // Each FlatEntry takes at least four bytes, so the file bounds the count.
  for (uint32_t i = 0; i < *count && at + 4 <= list.size(); ++i) {
    const auto size = list.U32(at);
    if (!size) break;
    const ByteView entry = list.Sub(at + 4, *size);
    if (entry.size() != *size) break;
    at += 4 + ((static_cast<size_t>(*size) + 3) & ~size_t{3});
    if (entry.size() < 24 || std::memcmp(entry.data() + 4, kOneOffProvider, 16) != 0) continue;
    const bool wide = (entry.U16(22).value_or(0) & 0x8000) != 0;
    // Display name, address type and address, each ended by a zero character.
    CString texts[3];
    size_t pos = 24;
    for (CString& t : texts) {
      const ByteView rest = entry.Sub(pos, entry.size() - pos);
      const size_t n = filetext::TerminatedLength(rest, wide);
      t = filetext::Decode(codePage, rest.Sub(0, n), wide);
      pos += n + (wide ? 2 : 1);
      if (pos > entry.size()) break;
    }
    std::string address = InternetAddress(texts[1], texts[2], CString());
    if (!address.empty()) out.push_back(Normal(std::move(texts[0]), std::move(address)));
  }
  return out;
}

class Composer {
 public:
  // deferred: where file parts are listed to be read as the document is written; null
  // reads them now (a nested document is written out whole as it is made).
  Composer(PstClass& r, const WriterForm& form, const CString& folder, DeferredParts& deferred)
      : m_deferred(deferred),
        m_r(r),
        m_form(form),
        m_folder(folder),
        m_utf16(r.PstType() == PST_TYPE_UNICODE),
        m_utf8(r.NonEnglishChars() != 0) {}

  // The document of the item. File errors and allocation failures arrive as exceptions.
  void Compose(ItemRecord& item, CMimeMessage& doc) {
    m_codePage = item.nCodePage;
    if (item.NotReadWhole()) ++m_incomplete;
    if (m_form.envelope) Envelope(doc, item);
    doc.SetFieldValue("MIME-Version", "1.0");
    // Attachments and an RTF body are parts whatever they hold (one that cannot be read
    // is an empty part standing for it).
    const bool files = item.pAttachments || (item.pMessage && item.pMessage->pbRtfCompressed);
    Bodies(doc, item);
    Attachments(doc, item);
    RtfPart(doc, item);
    if (!files && BodiesEmpty(doc)) {
      // No body text and no attachment: one empty text part, not a multipart/mixed whose
      // parts hold nothing (which mail parsers flag).
      doc.DeleteAllParts();
      doc.SetContentType("text/plain");
      doc.SetCharset("UTF-8");
      doc.SetTransferEncoding("7bit");
      return;
    }
    doc.SetContentType("multipart/mixed");
    doc.SetBoundary();
  }

  int incomplete() const { return m_incomplete; }

 private:
  // Whether the document's body parts hold no text: neither text of their own nor a plain
  // body that is decoded only as the document is written.
  bool BodiesEmpty(const CMimeMessage& doc) const {
    for (const CMimeBody* part : doc.Parts()) {
      if (part->GetContentLength() > 0) return false;
      const auto t = m_deferred.texts.find(part);
      if (t != m_deferred.texts.end() && !DeferredTextEmpty(t->second)) return false;
    }
    return true;
  }

  CString Field(const BYTE* field) const { return TextOf(m_codePage, field, m_utf16); }

  void SetAddresses(CMimeMessage& doc, const char* name, const std::vector<Mailbox>& list, const CString* group) {
    std::string value = hdr::AddressList(list, m_utf8, group);
    if (!value.empty()) doc.SetFieldValue(name, hdr::Fold(name, std::move(value)));
  }

  void Envelope(CMimeMessage& doc, ItemRecord& item) {
    const eml::Envelope env = EnvelopeOf(m_r, item);
    SetAddresses(doc, "From", env.from, nullptr);
    SetAddresses(doc, "To", env.to, nullptr);
    SetAddresses(doc, "CC", env.cc, nullptr);
    SetAddresses(doc, "BCC", env.bcc, nullptr);
    const CString* subject = &env.subject;
    bool hasSubject = env.hasSubject;
    // The ANSI reader's form takes the conversation topic first.
    CString topic;
    if (m_form.stored && item.pMessage && item.pMessage->pszConversationTopic) {
      topic = Field(item.pMessage->pszConversationTopic);
      subject = &topic;
      hasSubject = !topic.IsEmpty();
    }
    if (hasSubject) doc.SetFieldValue("Subject", hdr::Fold("Subject", hdr::Unstructured(*subject, m_utf8)));
    const FILETIME* when = item.pMessage && item.pMessage->pftMessageDeliveryTime
                               ? item.pMessage->pftMessageDeliveryTime.get()
                               : item.pftCreationTime.get();
    // A time that does not convert gives no Date field rather than a made-up 1970. The
    // instant itself, not its local fields, which a repeated hour makes ambiguous.
    int64_t seconds = 0;
    if (when && plat::FileTimeToUnix(*when, &seconds)) doc.SetDate(seconds);
    if (const MessageRecord* m = item.pMessage) Threading(doc, *m);
  }

  // What mail programs thread and find duplicates by, and where replies go, as stored.
  void Threading(CMimeMessage& doc, const MessageRecord& m) {
    auto put = [this, &doc](const char* name, const BYTE* field, bool first) {
      if (!field) return;
      std::vector<std::string> list = hdr::MessageIds(Field(field));
      if (list.empty()) return;
      // One id is the value as it is.
      std::string value = std::move(list.front());
      for (size_t k = 1; k < list.size() && !first; ++k) {
        value += ' ';
        value += list[k];
      }
      doc.SetFieldValue(name, hdr::Fold(name, std::move(value)));
    };
    put("Message-ID", m.pszInternetMessageId, true);
    put("In-Reply-To", m.pszInReplyToId, false);
    put("References", m.pszInternetReferences, false);
    if (m.pbReplyRecipientEntries)
      SetAddresses(doc, "Reply-To",
                   OneOffMailboxes(m_codePage,
                                   ByteView(m.pbReplyRecipientEntries, static_cast<size_t>(m.cbReplyRecipientEntries))),
                   nullptr);
    // PidTagImportance: 0 low, 1 normal, 2 high.
    static const char* const kImportance[] = {"low", "normal", "high"};
    if (m.fImportanceSet && m.nImportance >= 0 && m.nImportance <= 2)
      doc.SetFieldValue("Importance", kImportance[m.nImportance]);
  }

  // A text part in quoted-printable, which keeps every byte (lone line breaks too) on
  // lines of at most 76 characters.
  static void TextPart(CMimeBody* part, const char* type, const std::string& charset, const std::string& bytes) {
    part->SetContentType(type);
    part->SetCharset(charset);
    part->SetTransferEncoding("quoted-printable");
    if (!bytes.empty()) part->SetText(bytes.data(), static_cast<int64_t>(bytes.size()));
  }

  // A UTF-8 text part from UTF-16 text, encoded in one pass into this thread's buffer.
  static void Utf8TextPart(CMimeBody* part, const char* type, const CString& text) {
    part->SetContentType(type);
    part->SetCharset("UTF-8");
    part->SetTransferEncoding("quoted-printable");
    if (text.IsEmpty()) return;
    thread_local std::string room;
    const size_t size = mime::EncodeUtf16AsQpInto(text.str().data(), text.str().size(), &room);
    part->SetEncodedText(room.data(), static_cast<int64_t>(size));
    // A very large body's room is not kept for the messages after it.
    if (room.size() > (4u << 20)) std::string().swap(room);
  }

  // The plain text part beside the HTML one: the body in the ANSI code page when that holds
  // every character of it, else in UTF-8. It is looked at a slice at a time to choose, and
  // decoded and encoded as the document is written, as the plain body is.
  void PlainPartBeside(CMimeBody* part, const MessageRecord& m) {
    DeferredText t{ByteView(m.pbBody, static_cast<size_t>(m.cbBody)), m_codePage, m.BodyUtf16(m_utf16)};
    std::string name = hdr::AnsiCharset(m_utf8);
    if (!name.empty())
      filetext::DecodeInSlices(t.codePage, t.bytes, t.utf16, kTextSlice, [&name](const CString& piece, bool) {
        if (!name.empty() && !hdr::InAnsi(piece.str())) name.clear();
      });
    t.ansi = !name.empty();
    part->SetContentType("text/plain");
    part->SetCharset(t.ansi ? name : std::string("utf-8"));
    part->SetTransferEncoding("quoted-printable");
    m_deferred.texts[part] = t;
  }

  // The text of a message whose only body is RTF, as its reader shows it: without it the
  // message opens blank in a mail program (the RTF itself goes along as a file part).
  static std::optional<CString> RtfOnlyText(const MessageRecord& m, bool html) {
    if (html || (m.pbBody && m.cbBody) || !m.pbRtfCompressed) return std::nullopt;
    UINT64 length = 0;
    std::unique_ptr<BYTE, decltype(&std::free)> rtf(
        PstClass::DecompressRtf(m.pbRtfCompressed, m.cbRtfCompressed, &length), &std::free);
    if (!rtf) return std::nullopt;
    const BYTE* raw = m.pbRtfCompressed;
    const size_t size = static_cast<size_t>(raw[4]) | (static_cast<size_t>(raw[5]) << 8) |
                        (static_cast<size_t>(raw[6]) << 16) | (static_cast<size_t>(raw[7]) << 24);
    const char* text = reinterpret_cast<const char*>(rtf.get());
    // The reader ends paragraphs with LF; mail text ends lines with CR LF.
    const CString read = RtfToText(std::string(text, std::find(text, text + size, '\0')));
    std::u16string lines;
    for (char16_t c : read.str()) {
      if (c == u'\n' && (lines.empty() || lines.back() != u'\r')) lines += u'\r';
      lines += c;
    }
    return CString(lines);
  }

  void Bodies(CMimeMessage& doc, ItemRecord& item) {
    CMimeBody* part = doc.CreatePart();
    MessageRecord* m = item.pMessage;
    const bool html = m && m->pbHtml && m->cbHtml && (m_form.stored || m->pbHtml[0]);
    const std::optional<CString> fromRtf = m ? RtfOnlyText(*m, html) : std::nullopt;
    if (m_r.PlainTextPart() == 1) {
      if (fromRtf) {
        // The text in the ANSI code page when it holds every character, else in UTF-8.
        const hdr::Charset cs = hdr::ChooseCharset(*fromRtf, m_utf8);
        TextPart(part, "text/plain", cs.name, cs.bytes);
      } else if (m && m->pbBody) {
        PlainPartBeside(part, *m);
      }
      part = doc.CreatePart();
    }
    if (!m) return;
    if (html) {
      int codePage = m->nInternetCodepage;
      if (codePage == 0) {
        // An HTML body without a code page of its own is in the item's, the one its other
        // text is read in.
        codePage = m_codePage ? static_cast<int>(m_codePage) : 1252;
        if (!m_form.stored) m->nInternetCodepage = codePage;
      }
      // Decoded and encoded as the document is written, as the plain body is.
      part->SetContentType("text/html");
      part->SetCharset("utf-8");
      part->SetTransferEncoding("quoted-printable");
      const ByteView bytes(m->pbHtml, static_cast<size_t>(m->cbHtml));
      m_deferred.texts[part] = DeferredText{bytes, static_cast<UINT>(codePage), m->fHtmlUtf16 != 0, true};
    } else if (m->pbBody) {
      // Decoded and encoded as the document is written: the body is held once, as the
      // item holds it.
      part->SetContentType("text/plain");
      part->SetCharset("UTF-8");
      part->SetTransferEncoding("quoted-printable");
      const ByteView bytes(m->pbBody, static_cast<size_t>(m->cbBody));
      m_deferred.texts[part] = DeferredText{bytes, m_codePage, m->BodyUtf16(m_utf16)};
    } else if (fromRtf && m_r.PlainTextPart() != 1) {
      Utf8TextPart(part, "text/plain", *fromRtf);
    }
  }

  void Attachments(CMimeMessage& doc, ItemRecord& item) {
    int counter = 0;
    for (AttachmentRecord* a = item.pAttachments; a; a = a->pNext) {
      ++counter;
      CMimeBody* part = doc.CreatePart();
      if (a->nAttachMethod == kAttachEmbeddedMessage) {
        EmbeddedPart(part, item, *a, counter);
        continue;
      }
      if (RtfRecordName(*a)) {
        // The RTF body record of an earlier write: its two fields, nothing more.
        part->SetTransferEncoding("base64");
        part->SetContentType("application/octet-stream");
        continue;
      }
      FilePart(part, *a, AttachmentName(*a));
      m_deferred.parts[part] = a;
    }
  }

  bool RtfRecordName(const AttachmentRecord& a) const {
    if (!m_form.rtfNameSkips) return false;
    const char16_t* longName = a.pwszLongFilename;
    const bool byLong = longName && CString(longName).CompareNoCase(kRtfBodyName) == 0;
    const bool byShort = m_form.rtfShortNameSkips && !longName && a.pwszFilename &&
                         CString(a.pwszFilename.get()).CompareNoCase(kRtfBodyName) == 0;
    return byLong || byShort;
  }

  CString AttachmentName(const AttachmentRecord& a) const {
    const char16_t* longName = a.pwszLongFilename;
    const char16_t* chosen = longName ? longName : a.pwszFilename.get();
    const CString name = chosen ? SanitiseName(chosen) : CString();
    return name.IsEmpty() ? CString("Unknown") : name;
  }

  // The fields of a file part: its type (the attachment's MIME tag, else one from the
  // name's extension), name, disposition and content id.
  void FilePart(CMimeBody* part, const AttachmentRecord& a, const CString& name) {
    std::string type = a.pwszMimeTag ? hdr::MediaType(CString(a.pwszMimeTag.get())) : std::string();
    if (type.empty()) {
      CMimeHeader probe;
      probe.SetName(name.ToUtf8());
      std::string main;
      if (const CMimeField* f = probe.FindField(CMimeConst::ContentType)) f->GetMainValue(main);
      type = main.empty() ? "application/octet-stream" : main;
    }
    const std::string id = a.pwszContentId ? hdr::ContentId(CString(a.pwszContentId.get())) : std::string();
    part->SetTransferEncoding("base64");
    part->SetContentType(type + hdr::Parameter("name", name));
    part->SetFieldValue("Content-Disposition",
                        (id.empty() ? "attachment" : "inline") + hdr::Parameter("filename", name));
    if (!id.empty()) part->SetContentId(id);
  }

  // The name of an embedded item's part: its long file name with the writer's extension.
  static CString EmbeddedName(const AttachmentRecord& a, const char* extension) {
    const CString name = a.pwszLongFilename ? SanitiseName(a.pwszLongFilename.get()) : CString();
    return (name.IsEmpty() ? CString("unknown") : name) + CString(extension);
  }

  static void NamedPart(CMimeBody* part, const char* type, const char* encoding, const CString& name) {
    part->SetTransferEncoding(encoding);
    part->SetContentType(type + hdr::Parameter("name", name));
    part->SetFieldValue("Content-Disposition", "attachment" + hdr::Parameter("filename", name));
  }

  void EmbeddedPart(CMimeBody* part, ItemRecord& owner, AttachmentRecord& a, int counter) {
    // The loader bounds the depth: embedded messages can name each other in a loop.
    OwnedItem inner(m_r.LoadEmbeddedItem(&owner, &a), ItemDeleter{&m_r});
    if (!inner) {
      ++m_incomplete;
      return;
    }
    switch (inner->nKind) {
      case ITEM_KIND_NOTE:
      case ITEM_KIND_JOURNAL:
      case ITEM_KIND_STICKY_NOTE:
      case ITEM_KIND_TASK:
      case ITEM_KIND_OTHER:
      case ITEM_KIND_REPORT: {
        // Its document is made now and stored into this one as this one is written, its
        // body and attachments read only then: the item is kept until the document goes.
        auto nested = std::make_unique<NestedDocument>();
        nested->parts.reader = &m_r;
        Composer composer(m_r, m_form.stored ? kAnsiEmlForm : kEmlForm, m_folder, nested->parts);
        composer.Compose(*inner, nested->doc);
        m_incomplete += composer.incomplete();
        // message/rfc822 may be 7bit or 8bit only; the nested file's headers and parts are
        // 7-bit unless a stored body went out as it is.
        NamedPart(part, "message/rfc822", NestedHasHighBytes(*nested) ? "8bit" : "7bit", EmbeddedName(a, ".eml"));
        nested->item = std::move(inner);
        m_deferred.nested[part] = std::move(nested);
        break;
      }
      case ITEM_KIND_APPOINTMENT:
        NamedPart(part, "application/octet-stream", "base64", EmbeddedName(a, ".ics"));
        ThroughFile(part, &PstClass::SaveAppointmentAsIcs, *inner, counter);
        break;
      case ITEM_KIND_CONTACT:
        // base64 keeps the card's own lines, however long, out of the message's.
        NamedPart(part, "text/x-vcard", "base64", EmbeddedName(a, ".vcf"));
        ThroughFile(part, &PstClass::SaveContactAsVcf, *inner, counter);
        break;
      default: break;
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
  // and deleted. The part keeps its fields without content when that fails.
  void ThroughFile(CMimeBody* part, CString (PstClass::*writer)(ItemRecord*, CString), ItemRecord& inner, int counter) {
    std::vector<char> bytes;
    const CString temp = ReserveTempFile(counter);
    bool read = false;
    if (!temp.IsEmpty()) {
      try {
        (m_r.*writer)(&inner, temp);
        // Only the file reserved here is read back and removed, whatever the writer returns.
        read = ReadWhole(temp, &bytes, kMaxNestedFile);
      } catch (const CFileException&) {
        read = false;
      } catch (const std::bad_alloc&) {
        read = false;
      }
      CFile::Remove(temp);
    }
    if (!read) {
      ++m_incomplete;
      return;
    }
    if (!bytes.empty()) part->SetText(bytes.data(), static_cast<int64_t>(bytes.size()));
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
      ++m_incomplete;
      if (!m_form.stored) return;
      record->pwszLongFilename = CopyText(kRtfBodyName);
      NamedPart(doc.CreatePart(), "application/rtf", "base64", CString(kRtfBodyName));
      return;
    }
    // RAWSIZE (MS-OXRTFCP); DecompressRtf gave a zero-filled buffer at least that long.
    const BYTE* raw = m->pbRtfCompressed;
    const UINT64 size = static_cast<UINT64>(raw[4]) | (static_cast<UINT64>(raw[5]) << 8) |
                        (static_cast<UINT64>(raw[6]) << 16) | (static_cast<UINT64>(raw[7]) << 24);
    BYTE* copy = static_cast<BYTE*>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (copy) std::memcpy(copy, text, static_cast<size_t>(size));
    std::free(text);
    if (!copy) throw std::bad_alloc();
    record->pbData = copy;
    record->cbData = size;
    record->cbDataHeld = size;
    record->pwszLongFilename = CopyText(kRtfBodyName);
    record->pwszMimeTag = CopyText(u"application/rtf");
    CMimeBody* part = doc.CreatePart();
    NamedPart(part, "application/rtf", "base64", CString(kRtfBodyName));
    // Encoded from the record as the document is written, not copied into the part.
    m_deferred.parts[part] = record;
  }

  static char16_t* CopyText(const char16_t* s) {
    const size_t n = std::char_traits<char16_t>::length(s);
    char16_t* copy = new char16_t[n + 1];
    std::memcpy(copy, s, (n + 1) * sizeof(char16_t));
    return copy;
  }

  DeferredParts& m_deferred;  // the file parts, read as the document is written
  PstClass& m_r;
  const WriterForm m_form;
  const CString& m_folder;  // the output's folder with its trailing slash, or empty (the caller's)
  const bool m_utf16;
  UINT m_codePage = 0;  // of the item's 8-bit text
  const bool m_utf8;    // the non-English option: encoded words in UTF-8
  int m_incomplete = 0;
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

WriteStats LastWriteStats() { return t_lastStats; }

Envelope EnvelopeOf(PstClass& reader, const ItemRecord& item) {
  return EnvelopeOf(reader, item, reader.PstType() == PST_TYPE_UNICODE);
}

Envelope EnvelopeOf(PstClass&, const ItemRecord& item, bool utf16) {
  Envelope env;
  auto text = [utf16, &item](const BYTE* field) { return TextOf(item.nCodePage, field, utf16); };
  if (const MessageRecord* m = item.pMessage) {
    CString name = text(m->pszSentRepresentingName);
    std::string address =
        InternetAddress(text(m->pszSentRepresentingAddressType), text(m->pszSentRepresentingEmailAddress),
                        text(m->pszSentRepresentingSmtpAddress));
    const CString senderName = text(m->pszSenderName);
    // The sender stands in for the one it sent for when that one has no address.
    if (address.empty() && (name.IsEmpty() || name == senderName))
      address =
          InternetAddress(text(m->pszSenderAddressType), text(m->pszSenderEmailAddress), text(m->pszSenderSmtpAddress));
    if (name.IsEmpty() && !m->pszSentRepresentingEmailAddress) name = senderName;
    Mailbox from = Normal(std::move(name), std::move(address));
    if (!from.name.IsEmpty() || !from.address.empty()) env.from.push_back(std::move(from));
    if (!item.recipients.empty()) {
      // Most recipients are To: room for them all, and each mailbox moved in, not copied.
      env.to.reserve(item.recipients.size());
      for (const RecipientRecord& rec : item.recipients) {
        Mailbox one = Normal(rec.strName, InternetAddress(rec.strAddressType, rec.strAddress, rec.strSmtpAddress));
        if (one.name.IsEmpty() && one.address.empty()) continue;
        if (rec.nType == 2)
          env.cc.push_back(std::move(one));
        else if (rec.nType == 3)
          env.bcc.push_back(std::move(one));
        else if (rec.nType == 1)
          env.to.push_back(std::move(one));
      }
    } else {
      // No recipient table: the display lists, names only.
      env.to = DisplayList(text(m->pszDisplayTo));
      env.cc = DisplayList(text(m->pszDisplayCc));
      env.bcc = DisplayList(text(m->pszDisplayBcc));
    }
    const BYTE* subjectText = m->pSubject ? m->pSubject->pszText.get() : nullptr;
    const BYTE* subject = m->pSubject ? subjectText : m->pszConversationTopic.get();
    if (subject) {
      // Its controls made blanks in place: one string, not three.
      env.subject = text(subject);
      for (char16_t& c : env.subject.str())
        if (c < 0x20 || c == 0x7F) c = u' ';
      env.hasSubject = !env.subject.IsEmpty();
    }
  }
  // A distribution list: its members. Not as a group named after the list: mail indexers
  // show a group as no recipient at all.
  if (item.pDistListMembers && env.to.empty() && env.cc.empty() && env.bcc.empty()) {
    for (const DistListMember& member : *item.pDistListMembers) {
      Mailbox one = Normal(member.m_strDisplayName,
                           InternetAddress(member.m_strAddressType, member.m_strEmailAddress, CString()));
      if (!one.address.empty()) env.to.push_back(std::move(one));
    }
  }
  return env;
}

CString WriteMessageFile(PstClass& reader, ItemRecord* item, const CString& path, const WriterForm& form, UINT64 number,
                         const CString& folder) {
  if (!item) return CString();
  CString written = path;
  writer::WholeFile out;
  if (!out.Open(written)) {
    // Nested writes pass no folder: a bare number would land in the current folder.
    if (folder.IsEmpty()) return CString();
    for (long long n = static_cast<long long>(number), tries = 0; tries < 100000; ++n, ++tries) {
      written.Format("%s%lld%s", folder.ToUtf8().c_str(), n, ".eml");
      if (!Exists(written)) break;
    }
    if (!out.Open(written)) return CString();
  }
  try {
    ComposeMessage(reader, *item, form, FolderOf(written)).WriteTo(out.File());
  } catch (const CFileException&) {
    // What was written goes with the temporary file: no part of a message stays.
    return CString();
  } catch (const std::bad_alloc&) {
    return CString();
  }
  return out.Keep() ? written : CString();
}

CString WriteMessageStart(PstClass& reader, ItemRecord* item, const CString& path, UINT64 limit) {
  if (!item) return CString();
  writer::WholeFile out;
  if (!out.Open(path)) return CString();
  try {
    ComposeMessage(reader, *item, kEmlForm, FolderOf(path)).WriteStartTo(out.File(), limit);
  } catch (const CFileException&) {
    return CString();
  } catch (const std::bad_alloc&) {
    return CString();
  }
  return out.Keep() ? path : CString();
}

ComposedMessage::ComposedMessage() = default;
ComposedMessage::~ComposedMessage() = default;
ComposedMessage::ComposedMessage(ComposedMessage&&) noexcept = default;
ComposedMessage& ComposedMessage::operator=(ComposedMessage&&) noexcept = default;

FileSink::FileSink(CFile& f, std::string* buffer) : m_file(f), m_buffer(buffer ? *buffer : m_own) {}

FileSink::~FileSink() = default;

void FileSink::Put(const char* p, size_t n) {
  if (n >= kFlushAt) {
    // A slice of a large part goes to the file as it is, not through the buffer.
    Flush();
    Write(p, n);
    return;
  }
  if (n) std::memcpy(Room(n), p, n);
  Commit(n);
}

char* FileSink::Room(size_t n) {
  if (m_used > 0 && m_used + n > kFlushAt) Flush();
  // The buffer's size only grows: past m_used it holds bytes of no meaning, which are
  // written over and never cleared again.
  if (m_buffer.size() < m_used + n) m_buffer.resize(m_used + n);
  return &m_buffer[m_used];
}

void FileSink::Commit(size_t n) {
  m_used += n;
  if (m_used >= kFlushAt) Flush();
}

void FileSink::Flush() {
  if (m_used == 0) return;
  // Emptied before the write, so that a failed write leaves the buffer fit for reuse.
  const size_t used = std::exchange(m_used, 0);
  Write(m_buffer.data(), used);
}

void FileSink::Write(const char* p, size_t n) {
  if (m_limit && n > m_limit - m_written) {
    const UINT64 room = m_limit + 1 - m_written;  // the limit is never passed by more than a byte
    writer::WriteAll(m_file, reinterpret_cast<const BYTE*>(p), static_cast<size_t>(room));
    m_written += room;
    m_limit = 0;
    throw LimitReached{};
  }
  writer::WriteAll(m_file, reinterpret_cast<const BYTE*>(p), n);
  m_written += n;
}

void ComposedMessage::WriteTo(CFile& f, std::string* buffer) { Write(f, buffer, 0); }

bool ComposedMessage::WriteStartTo(CFile& f, UINT64 limit) {
  try {
    Write(f, nullptr, limit);
  } catch (const FileSink::LimitReached&) {
    return false;
  }
  return true;
}

void ComposedMessage::Write(CFile& f, std::string* buffer, UINT64 limit) {
  if (!m_doc) return;
  FileSink sink(f, buffer);
  sink.Limit(limit);
  thread_local PartText text;  // a message's parts are stored one at a time on a thread
  // Also when the writing stops short (a file error, the sink's limit).
  struct TrimAtEnd {
    PartText& t;
    ~TrimAtEnd() { t.Trim(); }
  } trim{text};
  if (m_deferred) {
    // The item's reads stay within its budget while its attachments are read.
    ItemReadScope scope(*m_deferred->reader, m_budget.get());
    m_deferred->incomplete = 0;
    StoreEntity(*m_doc, sink, text, m_deferred.get());
    m_incomplete = m_composedIncomplete + m_deferred->incomplete;
    t_lastStats.incompleteParts = m_incomplete;
  } else {
    StoreEntity(*m_doc, sink, text);
  }
  sink.Flush();
}

ComposedMessage ComposeMessage(PstClass& reader, ItemRecord& item, const WriterForm& form, const CString& folder) {
  struct CollectOff {
    PstClass& r;
    // the buffers themselves went with their attachments
    ~CollectOff() {
      PstClass::CollectLoanState loan = r.CollectState();
      loan.depth = 0;
      r.SetCollectState(loan);
    }
  } off{reader};
  t_lastStats = WriteStats();
  ItemReadScope scope(reader, item.readBudget.get());
  ComposedMessage composed;
  composed.m_doc = std::make_unique<CMimeMessage>();
  composed.m_deferred = std::make_unique<DeferredParts>();
  composed.m_deferred->reader = &reader;
  composed.m_budget = item.readBudget;
  Composer composer(reader, form, folder, *composed.m_deferred);
  composer.Compose(item, *composed.m_doc);
  composed.m_composedIncomplete = composer.incomplete();
  composed.m_incomplete = composed.m_composedIncomplete;
  t_lastStats.incompleteParts = composed.m_incomplete;
  return composed;
}

}  // namespace eml

CString PstClass::SaveMessageAsEml(ItemRecord* item, CString path, UINT64, UINT64 number, CString folder) {
  return eml::WriteMessageFile(*this, item, path, eml::kEmlForm, number, folder);
}

CString PstClass::SaveMessageAsMime(ItemRecord* item, CString path, UINT64) {
  return eml::WriteMessageFile(*this, item, path, IsAnsi() ? eml::kAnsiMimeForm : eml::kMimeForm);
}

CString Pst32Class::SaveEmbeddedMessageAsEml(ItemRecord* item, CString path, UINT64) {
  return eml::WriteMessageFile(*this, item, path, eml::kAnsiEmlForm);
}
