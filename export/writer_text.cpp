#include "export/writer_text.h"

#include <sys/mman.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <cstring>
#include <new>
#include <optional>

#include "items/item_records.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/utf.h"
#include "platform/whole_file.h"
#include "reader/file_text.h"

namespace writer {

WideText::Str WideText::Read(UINT, const BYTE* p, UINT64 limit) { return filetext::Utf16At(p, limit); }

NarrowText::Str NarrowText::Read(UINT codePage, const BYTE* p, UINT64 limit) {
  return filetext::DecodeAt(codePage, p, false, limit).str();
}

std::string Utf8(const std::u16string& s) { return plat::Utf16ToUtf8(s); }

bool WholeFile::Open(const CString& path) {
  Discard();
  const std::string native = plat::NativePath(path);
  struct stat st {};
  if (::stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // A device or pipe named as the output is written as it is.
    if (!m_file.Open(path, CFile::modeCreate | CFile::modeReadWrite)) return false;
    m_done = false;
    return true;
  }
  // The file is made in the folder it goes to, without its name until it is whole.
  const size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
  m_name = slash == std::string::npos ? native : native.substr(slash + 1);
  m_folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_folder < 0) return false;
  if (!plat::OpenPending(m_folder, &m_pending)) {
    const int err = errno;
    CloseFolder();
    errno = err;
    return false;
  }
  m_file.Attach(m_pending.fd, path);
  m_done = false;
  return true;
}

bool WholeFile::Keep(bool allowEmpty) {
  if (m_done) return false;
  if (m_file.BytesWritten() == 0 && !allowEmpty) {
    Discard();
    return false;
  }
  if (m_folder < 0) {
    // Written in place.
    m_done = true;
    try {
      m_file.Close();
    } catch (const CFileException&) {
      return false;
    }
    return true;
  }
  // Named while its descriptor is open (an unnamed file has no other hold), then closed;
  // a close that fails takes the name away again.
  m_pending.fd = m_file.Detach();
  const bool named = plat::NamePendingReplacing(m_folder, m_pending, m_name);
  const bool closed = ::close(m_pending.fd) == 0;
  m_pending.fd = -1;
  if (named && !closed) ::unlinkat(m_folder, m_name.c_str(), 0);
  if (!named) plat::DropPending(m_folder, m_pending);
  m_done = true;
  CloseFolder();
  return named && closed;
}

void WholeFile::Discard() {
  if (m_done) return;
  m_done = true;
  m_file.Abort();
  if (m_folder >= 0) plat::DropPending(m_folder, m_pending);
  m_pending = plat::PendingFile();
  CloseFolder();
}

void WholeFile::CloseFolder() {
  if (m_folder >= 0) ::close(m_folder);
  m_folder = -1;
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

CollectLoan::CollectLoan(PstClass& r) : m_r(r), m_saved(r.CollectState()) {
  // The reader may fill the buffer up to COLLECT_LIMIT bytes, so nothing smaller is lent.
  // The reader's own buffer serves every loan; a loan made while it is out gets a mapping
  // of its own.
  BYTE* own = r.OwnCollectBuffer();
  if (own && own != m_saved.buffer) {
    m_buffer = own;
  } else {
    void* p = ::mmap(nullptr, COLLECT_LIMIT, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    m_mapped.reset(static_cast<BYTE*>(p));
    m_buffer = m_mapped.get();
  }
  const BYTE depth = static_cast<BYTE>(m_saved.depth + 1);
  m_r.SetCollectState({m_buffer, 0, depth == 0 ? BYTE{1} : depth});
}

CollectLoan::~CollectLoan() {
  if (!m_buffer) return;
  if (!m_mapped) m_r.ClearCollectBuffer();
  m_r.SetCollectState(m_saved);
}

AttachmentData StreamAttachment(PstClass& r, AttachmentRecord& a,
                                const std::function<bool(const BYTE* data, UINT64 size)>& chunk) {
  AttachmentData out;
  if (a.pbData) {
    // PidTagAttachSize may claim more than the value holds, and an empty value holds nothing.
    const UINT64 n = a.cbDataHeld < a.cbData ? a.cbDataHeld : a.cbData;
    out.found = true;
    out.complete = n == 0 || chunk(a.pbData.get(), n);
    out.size = out.complete ? n : 0;
    return out;
  }
  if (a.fDataLost) return out;
  if (!a.fDataInSubnode) {
    // The attachment object holds no data of its own: an empty attachment.
    out.found = out.complete = true;
    return out;
  }
  UINT64 size = 0;
  const int result = r.StreamAttachmentData(&a, chunk, &size);
  if (result < 0) return out;
  out.found = true;
  out.complete = result == 1;
  out.size = size;
  a.cbData = size;
  return out;
}

AttachmentData StreamAttachmentOrThrow(PstClass& r, AttachmentRecord& a,
                                       const std::function<void(const BYTE* data, UINT64 size)>& chunk) {
  // The reader tells chunk's own exceptions from unreadable data and lets them through.
  return StreamAttachment(r, a, [&chunk](const BYTE* bytes, UINT64 n) {
    chunk(bytes, n);
    return true;
  });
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

namespace {

constexpr int64_t kDay = 86400;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b < 0) --q;
  return q;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int DaysInMonth(int64_t y, unsigned m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// One zone rule: UTC = local + bias, plus the standard or daylight bias; the SYSTEMTIMEs
// say when each period starts (month 0: no daylight saving).
struct ZoneRule {
  int32_t bias = 0, standardBias = 0, daylightBias = 0;
  ByteView standardDate, daylightDate;
};

// Seconds from the year's start to a transition, in the local time it is given in; a
// year of 0 in the SYSTEMTIME means "the N-th weekday of the month" (5: the last).
std::optional<int64_t> Transition(ByteView st, int64_t year) {
  const uint16_t stYear = st.U16(0).value_or(0), month = st.U16(2).value_or(0), weekday = st.U16(4).value_or(0),
                 day = st.U16(6).value_or(0), hour = st.U16(8).value_or(0), minute = st.U16(10).value_or(0);
  if (month < 1 || month > 12 || hour > 23 || minute > 59) return std::nullopt;
  int64_t days = 0;
  if (stYear != 0) {
    if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    days = DaysFromCivil(year, month, day);
  } else {
    if (weekday > 6 || day < 1 || day > 5) return std::nullopt;
    const int64_t first = DaysFromCivil(year, month, 1);
    const int firstWeekday = static_cast<int>(((first % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    int dom = 1 + (static_cast<int>(weekday) - firstWeekday + 7) % 7 + 7 * (day - 1);
    while (dom > DaysInMonth(year, month)) dom -= 7;
    days = first + dom - 1;
  }
  return days * kDay + hour * 3600 + minute * 60;
}

int OffsetByRule(const ZoneRule& z, int64_t utc) {
  const int standard = -(z.bias + z.standardBias), daylight = -(z.bias + z.daylightBias);
  if (z.daylightDate.U16(2).value_or(0) == 0 || z.standardDate.U16(2).value_or(0) == 0) return standard;
  struct tm tm {};
  if (!plat::UtcBreakdown(utc + standard * 60, &tm)) return standard;
  const int64_t year = tm.tm_year + 1900;
  const auto start = Transition(z.daylightDate, year);  // given in standard time
  const auto end = Transition(z.standardDate, year);    // given in daylight time
  if (!start || !end) return standard;
  const int64_t startUtc = *start - standard * 60, endUtc = *end - daylight * 60;
  const bool inDaylight = startUtc < endUtc ? (utc >= startUtc && utc < endUtc) : (utc >= startUtc || utc < endUtc);
  return inDaylight ? daylight : standard;
}

// A rule's three biases and two SYSTEMTIMEs, as TZSTRUCT and TZRULE lay them out from at.
bool ReadRule(ByteView v, size_t at, size_t standardAt, size_t daylightAt, ZoneRule* z) {
  const auto bias = v.U32(at), sb = v.U32(at + 4), db = v.U32(at + 8);
  if (!bias || !sb || !db || v.size() < daylightAt + 16) return false;
  z->bias = static_cast<int32_t>(*bias);
  z->standardBias = static_cast<int32_t>(*sb);
  z->daylightBias = static_cast<int32_t>(*db);
  z->standardDate = v.Sub(standardAt, 16);
  z->daylightDate = v.Sub(daylightAt, 16);
  // A bias beyond a day is no zone's.
  return z->bias > -24 * 60 && z->bias < 24 * 60 && z->standardBias > -24 * 60 && z->standardBias < 24 * 60 &&
         z->daylightBias > -24 * 60 && z->daylightBias < 24 * 60;
}

}  // namespace

std::string StableUid(const ItemRecord& item, const std::string& seed) {
  if (item.pwszEntryIdHex && item.pwszEntryIdHex.get()[0]) {
    std::string hex;
    for (const char16_t* p = item.pwszEntryIdHex.get(); *p; ++p) hex += static_cast<char>(*p & 0x7F);
    return hex;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  if (item.pbRecordKey && item.cbRecordKey > 0 && item.cbRecordKey <= 256) {
    for (UINT64 i = 0; i < item.cbRecordKey; ++i) {
      hex += kHex[item.pbRecordKey[i] >> 4];
      hex += kHex[item.pbRecordKey[i] & 0x0F];
    }
    return hex;
  }
  // 64-bit FNV-1a.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : seed) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(h));
  return buf;
}

bool NearestDate(const FILETIME& ft, struct tm* out) {
  int64_t seconds = 0;
  if (!plat::FileTimeToUnix(ft, &seconds)) return false;
  constexpr int64_t kEastmost = 14 * 3600;  // 10:00 UTC and later is the next day's midnight east
  int64_t day = FloorDiv(seconds, kDay);
  if (seconds - day * kDay > kDay - kEastmost) ++day;
  return plat::UtcBreakdown(day * kDay, out);
}

bool DateAtOffset(const FILETIME& ft, int offsetMinutes, struct tm* out) {
  int64_t seconds = 0;
  if (!plat::FileTimeToUnix(ft, &seconds)) return false;
  const int64_t local = seconds + static_cast<int64_t>(offsetMinutes) * 60;
  const int64_t day = FloorDiv(local + kDay / 2, kDay);
  return plat::UtcBreakdown(day * kDay, out);
}

bool ZoneOffset(const BYTE* definition, UINT64 cbDefinition, const BYTE* tzStruct, UINT64 cbStruct, const FILETIME& ft,
                int* offsetMinutes) {
  int64_t seconds = 0;
  if (!plat::FileTimeToUnix(ft, &seconds)) return false;
  ZoneRule rule;
  bool found = false;
  if (definition) {
    // TZDEFINITION: versions, cbHeader (the header's bytes after it), then the rules of
    // 66 bytes each, by year.
    const ByteView v(definition, static_cast<size_t>(cbDefinition));
    const auto header = v.U16(2);
    const auto cch = v.U16(6);
    if (header && cch && v.U8(0).value_or(0) >= 2) {
      const size_t rulesAt = 4 + static_cast<size_t>(*header);
      const auto count = v.U16(8 + 2 * static_cast<size_t>(*cch));
      struct tm tm {};
      const int64_t year = plat::UtcBreakdown(seconds, &tm) ? tm.tm_year + 1900 : 0;
      for (size_t i = 0; count && i < *count; ++i) {
        const size_t at = rulesAt + 66 * i;
        ZoneRule one;
        if (!ReadRule(v, at + 22, at + 34, at + 50, &one)) break;
        const int64_t ruleYear = v.U16(at + 6).value_or(0);
        // The rules stand in the order of their years; the last that began by then holds.
        if (!found || ruleYear <= year) {
          rule = one;
          found = true;
        }
      }
    }
  }
  if (!found && tzStruct) {
    // TZSTRUCT: three biases, wStandardYear, stStandardDate, wDaylightYear, stDaylightDate.
    found = ReadRule(ByteView(tzStruct, static_cast<size_t>(cbStruct)), 0, 14, 32, &rule);
  }
  if (!found) return false;
  *offsetMinutes = OffsetByRule(rule, seconds);
  return true;
}

bool DescriptionOffset(const std::u16string& d, int* offsetMinutes) {
  // "(UTC+hh:mm)" or "(GMT+hh:mm)" at the start; "(UTC)" alone is UTC itself.
  if (d.size() < 5 || d[0] != u'(') return false;
  const std::u16string tag = d.substr(1, 3);
  if (tag != u"UTC" && tag != u"GMT") return false;
  if (d[4] == u')') {
    *offsetMinutes = 0;
    return true;
  }
  if (d.size() < 11 || (d[4] != u'+' && d[4] != u'-') || d[7] != u':' || d[10] != u')') return false;
  for (size_t i : {5u, 6u, 8u, 9u})
    if (d[i] < u'0' || d[i] > u'9') return false;
  const int hours = (d[5] - u'0') * 10 + (d[6] - u'0'), minutes = (d[8] - u'0') * 10 + (d[9] - u'0');
  if (hours > 14 || minutes > 59) return false;
  *offsetMinutes = (d[4] == u'-' ? -1 : 1) * (hours * 60 + minutes);
  return true;
}

}  // namespace writer
