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

WideText::Str WideText::Read(const BYTE* p, UINT64 limit) { return filetext::Utf16At(p, limit); }

std::string WideText::Ansi(const Str& s) { return plat::Utf16ToCodePage(plat::CP_ACP, s); }
std::string WideText::Utf8(const Str& s) { return plat::Utf16ToUtf8(s); }

NarrowText::Str NarrowText::Read(const BYTE* p, UINT64 limit) {
  if (!p) return Str();
  return Str(reinterpret_cast<const char*>(p), filetext::TerminatedLength(p, false, limit));
}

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

CollectLoan::CollectLoan(PstClass& r) : m_r(r), m_savedBuffer(r.m_pCollectBuffer), m_savedFlag(r.m_bCollect) {
  // The reader may fill the buffer up to COLLECT_LIMIT bytes, so nothing smaller is lent.
  // Mapped pages arrive zeroed and cost only where the reader writes, unlike a calloc
  // that clears all of them once the heap reuses the block.
  void* p = ::mmap(nullptr, COLLECT_LIMIT, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  m_buffer = static_cast<BYTE*>(p);
  m_r.m_pCollectBuffer = m_buffer;
  m_r.m_bCollect = static_cast<BYTE>(m_savedFlag + 1);
  if (m_r.m_bCollect == 0) m_r.m_bCollect = 1;
}

CollectLoan::~CollectLoan() {
  if (!m_buffer) return;
  m_r.m_pCollectBuffer = m_savedBuffer;
  m_r.m_bCollect = m_savedFlag;
  ::munmap(m_buffer, COLLECT_LIMIT);
}

AttachmentData ReadAttachment(PstClass& r, AttachmentRecord& a, bool copyHeld) {
  AttachmentData out;
  if (a.pbData) {
    // PidTagAttachSize may claim more than the value holds.
    const UINT64 n = a.cbDataHeld && a.cbDataHeld < a.cbData ? a.cbDataHeld : a.cbData;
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

}  // namespace writer
