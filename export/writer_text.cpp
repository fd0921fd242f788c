#include "export/writer_text.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "items/item_records.h"
#include "platform/codepage.h"
#include "platform/utf.h"
#include "reader/file_text.h"

namespace writer {

WideText::Str WideText::Read(UINT, const BYTE* p, UINT64 limit) { return filetext::Utf16At(p, limit); }

NarrowText::Str NarrowText::Read(UINT codePage, const BYTE* p, UINT64 limit) {
  return filetext::DecodeAt(codePage, p, false, limit).str();
}

std::string Utf8(const std::u16string& s) { return plat::Utf16ToUtf8(s); }

void LineFile::Raw(const std::string& bytes) {
  WriteAll(m_f, reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
}

void WriteAll(CFile& f, const BYTE* data, UINT64 size) {
  constexpr UINT64 kPiece = 0x40000000;
  while (size > 0) {
    const UINT n = static_cast<UINT>(size < kPiece ? size : kPiece);
    f.Write(data, n);
    data += n;
    size -= n;
  }
}

bool LocalFields(const FILETIME& ft, struct tm* out) {
  int64_t seconds = 0;
  return plat::FileTimeToUnix(ft, &seconds) && plat::LocalBreakdown(seconds, out);
}

bool UtcFields(const FILETIME& ft, struct tm* out) {
  int64_t seconds = 0;
  return plat::FileTimeToUnix(ft, &seconds) && plat::UtcBreakdown(seconds, out);
}

std::string FormatFields(const struct tm& tm, const char* fmt) {
  char buf[128];
  const size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

CollectLoan::CollectLoan(PstClass& r)
    : m_r(r), m_savedBuffer(r.m_pCollectBuffer), m_savedWritten(r.m_nCollectWritten), m_savedFlag(r.m_bCollect) {
  // The reader may fill the buffer up to COLLECT_LIMIT bytes, so nothing smaller is lent.
  // The reader's own buffer serves every loan; a loan made while it is out gets a mapping
  // of its own.
  BYTE* own = r.OwnCollectBuffer();
  if (own && own != m_savedBuffer) {
    m_buffer = own;
  } else {
    void* p = ::mmap(nullptr, COLLECT_LIMIT, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    m_mapped.reset(static_cast<BYTE*>(p));
    m_buffer = m_mapped.get();
  }
  m_r.m_pCollectBuffer = m_buffer;
  m_r.m_nCollectWritten = 0;
  m_r.m_bCollect = static_cast<BYTE>(m_savedFlag + 1);
  if (m_r.m_bCollect == 0) m_r.m_bCollect = 1;
}

CollectLoan::~CollectLoan() {
  if (!m_buffer) return;
  if (!m_mapped) m_r.ClearCollectBuffer();
  m_r.m_pCollectBuffer = m_savedBuffer;
  m_r.m_nCollectWritten = m_savedWritten;
  m_r.m_bCollect = m_savedFlag;
}

AttachmentData ReadAttachment(PstClass& r, AttachmentRecord& a, bool copyHeld) {
  AttachmentData out;
  if (a.pbData) {
    // PidTagAttachSize may claim more than the value holds, and an empty value holds nothing.
    const UINT64 n = a.cbDataHeld < a.cbData ? a.cbDataHeld : a.cbData;
    out.found = out.complete = true;
    out.size = n;
    if (n && copyHeld) {
      BYTE* copy = static_cast<BYTE*>(std::malloc(static_cast<size_t>(n)));
      if (!copy) throw std::bad_alloc();
      std::memcpy(copy, a.pbData.get(), static_cast<size_t>(n));
      out.data.reset(copy);
    }
    return out;
  }
  if (!a.fDataInSubnode) {
    // The attachment object holds no data of its own: an empty attachment.
    out.found = out.complete = true;
    return out;
  }
  BYTE* data = nullptr;
  UINT64 size = 0;
  const int result = r.ReadAttachmentWhole(&a, &data, &size);
  out.data.reset(data);
  if (result < 0) return out;
  out.found = true;
  out.complete = result == 1;
  out.size = size;
  a.cbData = size;
  return out;
}

AttachmentBytes FetchAttachment(PstClass& r, AttachmentRecord& a) {
  AttachmentBytes out;
  AttachmentData d = ReadAttachment(r, a, false);
  out.found = d.found;
  out.complete = d.complete;
  const BYTE* p = d.data ? d.data.get() : a.pbData.get();
  if (p && d.size) out.bytes.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(d.size));
  return out;
}

std::string FoldLine(const std::string& line, bool utf8) {
  constexpr size_t kOctets = 75;
  if (line.size() <= kOctets) return line;
  std::string out;
  out.reserve(line.size() + line.size() / 36 + 3);
  size_t pos = 0;
  size_t room = kOctets;
  while (line.size() - pos > room) {
    size_t cut = pos + room;
    // Back off to the start of a UTF-8 character; a lone run of continuation bytes (not
    // UTF-8 after all) is cut where it stands.
    if (utf8) {
      size_t c = cut;
      while (c > pos && (static_cast<unsigned char>(line[c]) & 0xC0) == 0x80) --c;
      if (c > pos) cut = c;
    }
    out.append(line, pos, cut - pos);
    out += "\r\n ";
    pos = cut;
    room = kOctets - 1;
  }
  out.append(line, pos, std::string::npos);
  return out;
}

bool NearestDate(const FILETIME& ft, struct tm* out) {
  int64_t seconds = 0;
  if (!plat::FileTimeToUnix(ft, &seconds)) return false;
  // Noon itself goes to its own day: some programs save a date as noon UTC.
  constexpr int64_t kDay = 86400;
  const int64_t shifted = seconds + kDay / 2 - 1;
  int64_t day = shifted / kDay;
  if (shifted % kDay < 0) --day;
  return plat::UtcBreakdown(day * kDay, out);
}

}  // namespace writer
