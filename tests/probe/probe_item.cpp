/*
 * Describes single items as text lines for the probe, and reduces them to shapes and digests for
 * comparison. DescribeItem and DescribeDeepItem load an item by NID or by a Deep hit's offset.
 * Describe then makes it the reader's current item with its bodies moved aside, prints header
 * fields, body sizes, the plain body's lines and the attachments, recurses into embedded items,
 * and sets *incomplete for each lost part. Plain bodies are decoded through BodyPieces in slices
 * and attachment data through AttachmentBytes, so the description, ItemShape and ItemDigest all
 * read them the same way.
 */
#include "probe_item.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <algorithm>
#include <functional>
#include <vector>

#include "export/writer_text.h"
#include "items/current_item.h"
#include "reader/file_text.h"
#include "reader/message_versions.h"

namespace probe {

namespace {

// Tabs, CRs and LFs become spaces, so a field never breaks its output line.
std::string Utf8(const CString& s) {
  std::string out = s.ToUtf8();
  for (char& c : out)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return out;
}

// A null string gives an empty one.
std::string Utf8(const char16_t* s) { return s ? Utf8(CString(s)) : std::string(); }

std::string Time(const FILETIME& ft) {
  int64_t seconds = 0;
  struct tm tm {};
  // A zero time prints as nothing, one that does not convert as "invalid", and any other as
  // "YYYY-MM-DD hh:mm:ss" in UTC.
  if (plat::FileTimeToU64(ft) == 0) return "";
  if (!plat::FileTimeToUnix(ft, &seconds) || !plat::UtcBreakdown(seconds, &tm)) return "invalid";
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The first bytes of a body, with what is not printable ASCII as \xNN.
std::string Head(const std::string& bytes) {
  // At most 48 bytes are shown; a byte outside 0x20..0x7E becomes \xNN, so a CR shows as \x0D.
  constexpr size_t kHead = 48;
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < kHead; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out;
}

// The bodies of an item set aside while the reader's current item is filled from it: the
// probe reads them from the item itself, so that they are not held again as text.
class BodiesAside {
 public:
  // For the object's lifetime the record's plain and HTML body pointers are taken out of the
  // message, and the destructor puts the same pointers back; an item without a message record is
  // left alone.
  explicit BodiesAside(ItemRecord& item) : m_m(item.pMessage) {
    if (!m_m) return;
    m_body = m_m->pbBody.release();
    m_html = m_m->pbHtml.release();
  }
  ~BodiesAside() {
    if (!m_m) return;
    m_m->pbBody = m_body;
    m_m->pbHtml = m_html;
  }
  // Copies are refused, because two copies would each put the same bodies back.
  BodiesAside(const BodiesAside&) = delete;
  BodiesAside& operator=(const BodiesAside&) = delete;

 private:
  MessageRecord* m_m;
  BYTE* m_body = nullptr;
  BYTE* m_html = nullptr;
};

void SetCurrentWithoutBodies(PstClass& reader, ItemRecord& item) {
  // The bodies are back in the item once this returns, after SetCurrentItem has run without them.
  BodiesAside aside(item);
  reader.SetCurrentItem(&item);
}

// Bytes of the UTF-8 form of UTF-16 text (a lone surrogate as U+FFFD).
size_t Utf8Length(const std::u16string& s) {
  // A unit below 0x80 counts one byte and one below 0x800 two. A high surrogate followed by a low
  // one counts four for the pair, and any other unit counts three, which is also the size of
  // U+FFFD for a lone surrogate. For example, u"é" gives 2.
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c < 0x80)
      n += 1;
    else if (c < 0x800)
      n += 2;
    else if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      n += 4, ++i;
    else
      n += 3;
  }
  return n;
}

// The plain body's lines, each as "| line" without its CR, decoded a slice at a time and,
// with a stream, written out as they come: a long body is not held again as text.
void AppendBodyLines(PstClass& reader, const ItemRecord& item, const MessageRecord& m, const std::string& indent,
                     std::string* out, FILE* stream) {
  // With a stream, the buffer is written out and cleared once it reaches 1 MiB.
  constexpr size_t kWriteAt = size_t{1} << 20;
  // Tracks whether the next text starts a line; a line split across two pieces goes on without a
  // second "| " prefix.
  bool lineStart = true;
  BodyPieces(reader, item, m, [&](const CString& piece) {
    const std::string u = piece.ToUtf8();
    for (size_t start = 0; start < u.size();) {
      if (lineStart) *out += indent + "| ";
      lineStart = false;
      const size_t nl = u.find('\n', start);
      out->append(u, start, (nl == std::string::npos ? u.size() : nl) - start);
      if (nl == std::string::npos) break;
      // Only a CR directly before the LF is dropped.
      if (out->back() == '\r') out->pop_back();
      *out += '\n';
      lineStart = true;
      start = nl + 1;
    }
    if (stream && out->size() >= kWriteAt) {
      std::fwrite(out->data(), 1, out->size(), stream);
      out->clear();
    }
  });
  // An empty body adds nothing; a last line without its own LF is ended here, with its trailing CR
  // dropped.
  if (lineStart) return;
  if (out->back() == '\r') out->pop_back();
  *out += '\n';
}

void Describe(PstClass& reader, ItemRecord& item, const std::string& indent, std::string* out, bool* incomplete,
              FILE* stream) {
  // The item's reads, its attachments' too, stay within its budget.
  ItemReadScope scope(reader, item.readBudget.get());
  // Header lines come from the reader's current item, filled first, while body and attachment
  // facts come from the item's own records.
  SetCurrentWithoutBodies(reader, item);
  const CurrentItemRecord& c = *reader.CurrentItem();
  const CurrentMessageRecord& m = c.m_message;
  auto line = [&](const char* key, const std::string& value) { *out += indent + key + ": " + value + "\n"; };
  line("kind", std::to_string(c.m_nKind));
  line("class", Utf8(c.m_strMessageClass));
  line("subject", Utf8(m.m_subject.m_strText));
  // From is the sent-representing name, followed by the sender address in angle brackets when
  // there is one.
  std::string from = Utf8(m.m_strSentRepresentingName);
  if (!m.m_strSenderEmailAddress.IsEmpty()) from += " <" + Utf8(m.m_strSenderEmailAddress) + ">";
  line("from", from);
  line("to", Utf8(m.m_strDisplayTo));
  line("cc", Utf8(m.m_strDisplayCc));
  line("bcc", Utf8(m.m_strDisplayBcc));
  line("submitted", Time(m.m_ftClientSubmitTime));
  line("delivered", Time(m.m_ftMessageDeliveryTime));
  line("message-id", Utf8(m.m_strInternetMessageId));
  if (!c.m_strEntryId.IsEmpty()) line("entry-id", Utf8(c.m_strEntryId));

  std::string html, rtf;
  size_t plainSize = 0;
  // The plain size is counted in UTF-8 bytes piece by piece, so the body is never held whole as
  // text; HTML shows at most its first 64 bytes.
  if (item.pMessage) {
    BodyPieces(reader, item, *item.pMessage,
               [&plainSize](const CString& piece) { plainSize += Utf8Length(piece.str()); });
    if (item.pMessage->pbHtml)
      html.assign(reinterpret_cast<const char*>(item.pMessage->pbHtml.get()),
                  static_cast<size_t>(std::min<UINT64>(item.pMessage->cbHtml, 64)));
    rtf = RtfBody(*item.pMessage);
  }
  line("plain", std::to_string(plainSize) + " bytes");
  // Body lines follow the plain line, and with a stream they may be written out before the rest of
  // the description.
  if (item.pMessage) AppendBodyLines(reader, item, *item.pMessage, indent, out, stream);
  const UINT64 htmlSize = item.pMessage && item.pMessage->pbHtml ? item.pMessage->cbHtml : 0;
  line("html", std::to_string(htmlSize) + " bytes: " + Head(html));
  line("rtf", std::to_string(rtf.size()) + " bytes: " + Head(rtf));

  int n = 0;
  for (AttachmentRecord* a = item.pAttachments; a; a = a->pNext) {
    ++n;
    // The long file name is preferred over the short one.
    std::string name = Utf8(a->pwszLongFilename ? a->pwszLongFilename.get() : a->pwszFilename.get());
    std::string size;
    // An attachment that loads as an item is described inside this one, four spaces deeper.
    ItemRecord* inner = reader.LoadEmbeddedItem(&item, a);
    if (inner) {
      size = "embedded";
    } else if (a->nAttachMethod == kAttachEmbeddedMessage) {
      // An embedded item that does not load (too deep, or its blocks gone) is a lost part.
      size = "unreadable";
      *incomplete = true;
    } else {
      int result = 0;
      std::string data = AttachmentBytes(reader, *a, &result);
      // A result of 1 is a complete read and 0 a read cut short, whose bytes are still counted;
      // anything else is unreadable. Only 1 keeps the item whole.
      size = result == 1   ? std::to_string(data.size())
             : result == 0 ? std::to_string(data.size()) + " (incomplete)"
                           : "unreadable";
      if (result != 1) *incomplete = true;
    }
    *out += indent + "attachment " + std::to_string(n) + ": \"" + name + "\" method " +
            std::to_string(a->nAttachMethod) + " size " + size + "\n";
    if (inner) {
      Describe(reader, *inner, indent + "    ", out, incomplete, stream);
      reader.FreeItem(inner);
      // Describing the inner item made it current, so the outer item is made current again before
      // the next attachment.
      SetCurrentWithoutBodies(reader, item);
    }
  }
  // An unread body is flagged at any depth, while the read, version and table flags below are
  // printed only for the top item.
  if (item.fBodyNotRead) {
    *out += indent + "incomplete: a body of the item could not be read\n";
    *incomplete = true;
  }
  if (indent.empty() && item.ReadsCut()) {
    *out += "incomplete: the item's reads passed its bound; the rest of it was not read\n";
    *incomplete = true;
  }
  if (indent.empty() && item.fOlderVersion) {
    *out += std::string("older version: ") + kOlderVersionReason + "\n";
    *incomplete = true;
  }
  if (indent.empty() && item.TablesCut()) {
    *out += "incomplete: a table of the item was refused as damage; its rows were not all read\n";
    *incomplete = true;
  }
}

// The blocks whose stored check failed while the item, its attachments included, was
// read; nothing for a sound item.
void DescribeDamage(const PstClass& reader, std::string* out) {
  // Lists the damaged block ids in upper-case hex after "damaged:", as "damaged: 1A 2C", and
  // prints nothing when there are none.
  if (reader.DamagedBlocks().empty()) return;
  *out += "damaged:";
  for (UINT64 bid : reader.DamagedBlocks()) {
    char buf[24];
    std::snprintf(buf, sizeof buf, " %" PRIX64, static_cast<uint64_t>(bid));
    *out += buf;
  }
  *out += "\n";
}

}  // namespace

bool ItemNotWhole(const PstClass& reader, const ItemRecord& item) {
  // The item's condition is judged with the number of damaged blocks the reader has seen.
  return !item.Condition(reader.DamagedBlocks().size()).Whole();
}

std::string AttachmentBytes(PstClass& reader, AttachmentRecord& a, int* result) {
  // Read as the Save and the check of listed rows read it, so that the three take one
  // decision: data that is lost or not found is unreadable, a read cut short incomplete.
  std::string out;
  // At most COLLECT_LIMIT bytes are kept. The callback still returns true, so the stream is read
  // to its end and only the excess is dropped.
  const writer::AttachmentData data = writer::StreamAttachment(reader, a, [&out](const BYTE* bytes, UINT64 n) {
    const UINT64 room = COLLECT_LIMIT - out.size();
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n < room ? n : room));
    return true;
  });
  *result = !data.found ? -1 : data.complete ? 1 : 0;
  return out;
}

std::string RtfBody(const MessageRecord& m) {
  if (!m.pbRtfCompressed) return std::string();
  UINT64 length = 0;
  // The decompressed text is a buffer of length bytes released with std::free after copying; a
  // failed decompression gives an empty string.
  BYTE* text = PstClass::DecompressRtf(m.pbRtfCompressed, m.cbRtfCompressed, &length);
  if (!text) return std::string();
  std::string s(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
  std::free(text);
  return s;
}

void BodyPieces(PstClass& reader, const ItemRecord& item, const MessageRecord& m,
                const std::function<void(const CString& piece)>& piece) {
  if (!m.pbBody) return;
  // Whether the body is UTF-16 depends on the message and on the file being Unicode.
  const bool utf16 = m.BodyUtf16(reader.PstType() == PST_TYPE_UNICODE);
  constexpr size_t kSlice = size_t{1} << 20;
  // The body is decoded in slices of 1 MiB, each handed on as one piece; the callback's second
  // argument is not used.
  filetext::DecodeInSlices(item.nCodePage, ByteView(m.pbBody, static_cast<size_t>(m.cbBody)), utf16, kSlice,
                           [&piece](const CString& text, bool) { piece(text); });
}

std::string PlainBody(PstClass& reader, const ItemRecord& item, const MessageRecord& m) {
  std::string out;
  // Unlike AppendBodyLines, this gathers the whole body into one UTF-8 string.
  BodyPieces(reader, item, m, [&out](const CString& piece) { out += piece.ToUtf8(); });
  return out;
}

bool DescribeItem(PstClass& reader, UINT64 nid, std::string* out, std::string* error, bool* incomplete, FILE* stream) {
  bool scratch = false;
  // A null incomplete is allowed; the flag then goes to a local variable.
  if (!incomplete) incomplete = &scratch;
  ItemRecord* item = reader.LoadItemWithEntryId(nid);
  if (!item) {
    char buf[64];
    // The error names the NID in upper-case hex, as "item 2004 does not load".
    std::snprintf(buf, sizeof buf, "item %" PRIX64 " does not load", static_cast<uint64_t>(nid));
    *error = buf;
    return false;
  }
  Describe(reader, *item, "", out, incomplete, stream);
  DescribeDamage(reader, out);
  // Any damaged block seen while reading makes the item incomplete, even when the description
  // found no lost part.
  if (!reader.DamagedBlocks().empty()) *incomplete = true;
  reader.FreeItem(item);
  return true;
}

std::string ItemShape(PstClass& reader, ItemRecord& item) {
  std::string out;
  if (item.pMessage) {
    // Sizes only: plain in UTF-8 bytes, HTML as stored, RTF after decompression.
    out += "plain=" + std::to_string(PlainBody(reader, item, *item.pMessage).size());
    out += " html=" + std::to_string(item.pMessage->pbHtml ? item.pMessage->cbHtml : 0);
    out += " rtf=" + std::to_string(RtfBody(*item.pMessage).size());
  }
  std::vector<std::string> sizes;
  for (AttachmentRecord* a = item.pAttachments; a; a = a->pNext) {
    ItemRecord* inner = reader.LoadEmbeddedItem(&item, a);
    if (inner) {
      sizes.push_back("embedded(" + ItemShape(reader, *inner) + ")");
      reader.FreeItem(inner);
      continue;
    }
    int result = 0;
    const std::string data = AttachmentBytes(reader, *a, &result);
    // A read cut short counts as unreadable here, just as a missing one does.
    sizes.push_back(result == 1 ? std::to_string(data.size()) : "unreadable");
  }
  // The list holds the attachments in reverse order of the table: the order is no measure.
  std::sort(sizes.begin(), sizes.end());
  out += " attachments=" + std::to_string(sizes.size());
  for (const std::string& z : sizes) out += "," + z;
  return out;
}

namespace {

// 64-bit FNV-1a: each byte is XORed into the hash, which is then multiplied by the FNV prime; the
// default start is the offset basis.
uint64_t Fnv(const std::string& bytes, uint64_t h = 1469598103934665603ULL) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
  return h;
}

}  // namespace

std::string ItemDigest(PstClass& reader, ItemRecord& item) {
  std::string parts;
  if (item.pMessage) {
    const MessageRecord& m = *item.pMessage;
    // The three body hashes are joined by commas and closed with ";", so a missing body hashes
    // like an empty one.
    parts += std::to_string(Fnv(PlainBody(reader, item, m))) + ",";
    parts += std::to_string(Fnv(
                 m.pbHtml ? std::string(reinterpret_cast<const char*>(m.pbHtml.get()), static_cast<size_t>(m.cbHtml))
                          : std::string())) +
             ",";
    parts += std::to_string(Fnv(RtfBody(m))) + ";";
  }
  std::vector<std::string> attached;
  for (AttachmentRecord* a = item.pAttachments; a; a = a->pNext) {
    ItemRecord* inner = reader.LoadEmbeddedItem(&item, a);
    if (inner) {
      attached.push_back("e" + ItemDigest(reader, *inner));
      reader.FreeItem(inner);
      continue;
    }
    int result = 0;
    const std::string data = AttachmentBytes(reader, *a, &result);
    // An embedded item contributes "e" and its own digest, and any other attachment its data's
    // hash, marked "?" when the read was not complete; sorting keeps the digest independent of
    // attachment order.
    attached.push_back(std::to_string(Fnv(data)) + (result == 1 ? "" : "?"));
  }
  std::sort(attached.begin(), attached.end());
  for (const std::string& a : attached) parts += a + ";";
  char buf[20];
  // The result is the hash of the whole parts string as 16 upper-case hex digits.
  std::snprintf(buf, sizeof buf, "%016" PRIX64, static_cast<uint64_t>(Fnv(parts)));
  return buf;
}

bool DescribeDeepItem(PstClass& reader, UINT64 offset, std::string* out, std::string* error, bool* incomplete) {
  bool scratch = false;
  if (!incomplete) incomplete = &scratch;
  char buf[64];
  std::snprintf(buf, sizeof buf, "@%" PRIX64, static_cast<uint64_t>(offset));
  // Only the first hit whose offset matches is used, and its offset and size load the item.
  for (const DeepScanHit& hit : reader.DeepHits()) {
    if (hit.ib != offset) continue;
    ItemRecord* item = reader.LoadItemAtOffset(hit.ib, hit.cb);
    if (!item) {
      *error = std::string("item ") + buf + " does not load";
      return false;
    }
    // No stream is passed, so the whole description stays in *out.
    Describe(reader, *item, "", out, incomplete, nullptr);
    DescribeDamage(reader, out);
    if (!reader.DamagedBlocks().empty()) *incomplete = true;
    reader.FreeItem(item);
    return true;
  }
  *error = std::string("no Deep hit at ") + buf;
  return false;
}

}  // namespace probe
