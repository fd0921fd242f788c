#include "export/mime/mime_code.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "export/mime/mime_body.h"
#include "platform/cpu_dispatch.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace mime {

namespace {
constexpr unsigned char ClassOf(int c) {
  unsigned char bits = 0;
  if (c < 0x20 || c == 0x7F) bits |= kCharControl;
  if ((c >= 0x09 && c <= 0x0D) || c == ' ') bits |= kCharSpace;
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (alnum) bits |= kCharAlnum;
  if (c >= 0x21 && c <= 0x7E && !alnum) bits |= kCharPunct;
  for (char s : "()<>@,;:\\\"[].=")
    if (s && c == s) bits |= kCharSpecial;
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) bits |= kCharHexUpper;
  return bits;
}

struct ClassTable {
  unsigned char bits[128];
  constexpr ClassTable() : bits() {
    for (int c = 0; c < 128; ++c) bits[c] = ClassOf(c);
  }
};
constexpr ClassTable kTable;

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHexDigits[] = "0123456789ABCDEF";

unsigned ClockSeed(const void* header) {
  return static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(reinterpret_cast<uintptr_t>(header));
}
BoundarySeedSource g_seedSource = ClockSeed;
// Per thread: the threads of a save each make their own boundaries.
thread_local unsigned g_randomState = 1;

unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
}  // namespace

const unsigned char MimeCharClassTable[128] = {
#define ROW(n)                                                                                                        \
  kTable.bits[n], kTable.bits[n + 1], kTable.bits[n + 2], kTable.bits[n + 3], kTable.bits[n + 4], kTable.bits[n + 5], \
      kTable.bits[n + 6], kTable.bits[n + 7]
    ROW(0),  ROW(8),  ROW(16), ROW(24), ROW(32), ROW(40),  ROW(48),  ROW(56),
    ROW(64), ROW(72), ROW(80), ROW(88), ROW(96), ROW(104), ROW(112), ROW(120),
#undef ROW
};

int DecodeBase64Char(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 64;
}

std::string Base64Line(const void* data, int64_t size) {
  CMimeCodeBase64 coder;
  coder.SetAddLineBreak(false);
  coder.SetInput(static_cast<const char*>(data), size, true);
  std::string out(static_cast<size_t>(coder.GetEncodeLength()), '\0');
  out.resize(static_cast<size_t>(coder.GetOutput(&out[0], static_cast<int64_t>(out.size()))));
  return out;
}

const char* FindCharInLine(const char* text, char c) {
  for (; text && *text && *text != '\r' && *text != '\n'; ++text)
    if (*text == c) return text;
  return nullptr;
}

const char* FindString(const char* begin, const char* pattern, const char* end) {
  const size_t n = std::strlen(pattern);
  if (!begin || begin > end || static_cast<size_t>(end - begin) < n) return nullptr;
  for (const char* p = begin; p + n <= end; ++p)
    if (std::memcmp(p, pattern, n) == 0) return p;
  return nullptr;
}

const char* FindChar(const char* begin, char c, const char* end) {
  for (const char* p = begin; p && p < end && *p; ++p)
    if (*p == c) return p;
  return nullptr;
}

bool StartsNoCase(const char* text, size_t textLength, std::string_view prefix) {
  if (textLength < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(static_cast<unsigned char>(text[i])) != Lower(static_cast<unsigned char>(prefix[i]))) return false;
  return true;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && StartsNoCase(a.data(), a.size(), b);
}

void SetBoundarySeedSource(BoundarySeedSource source) { g_seedSource = source ? source : ClockSeed; }
unsigned BoundarySeed(const void* header) { return g_seedSource(header); }
void SeedBoundaryRandom(unsigned seed) { g_randomState = seed; }
int NextBoundaryRandom() {
  // A linear congruential generator with the run-time library's constants and range.
  g_randomState = g_randomState * 214013u + 2531011u;
  return static_cast<int>((g_randomState >> 16) & 0x7FFF);
}

}  // namespace mime

using namespace mime;

// ---- plain copy ----

int64_t CMimeCodeBase::Encode(unsigned char* output, int64_t room) {
  const int64_t n = std::min(m_nInputSize, room);
  if (n > 0) std::memcpy(output, m_pbInput, static_cast<size_t>(n));
  return n;
}

int64_t CMimeCodeBase::Decode(unsigned char* output, int64_t room) { return CMimeCodeBase::Encode(output, room); }

// ---- quoted-printable ----

namespace {
// Per byte for quoted-printable: kQpLiteral for a byte always written as it is (the full
// stop aside, which may start a line of its own), kQpBlank for a blank; and the bytes the
// length bound adds for it beyond its own.
enum : unsigned char { kQpOther = 0, kQpLiteral = 1, kQpBlank = 2 };
struct QpTables {
  unsigned char kind[256];
  unsigned char extra[256];
  constexpr QpTables() : kind(), extra() {
    for (int c = 0; c < 256; ++c) {
      kind[c] = (c >= 0x21 && c <= 0x7E && c != '=' && c != '.') ? kQpLiteral
                : (c == ' ' || c == '\t')                        ? kQpBlank
                                                                 : kQpOther;
      extra[c] = c < 0x80 && (ClassOf(c) & kCharAlnum) ? 0 : 2;
    }
  }
};
constexpr QpTables kQp;

// Each byte as quoted-printable writes it encoded, "=XX", with a fourth byte of padding so
// that it is copied as one word.
struct QpEncodedTable {
  char text[256][4];
  constexpr QpEncodedTable() : text() {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int c = 0; c < 256; ++c) {
      text[c][0] = '=';
      text[c][1] = kDigits[c >> 4];
      text[c][2] = kDigits[c & 0xF];
    }
  }
};
constexpr QpEncodedTable kQpEncoded;
}  // namespace

namespace {
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;
// 0x80 in each byte of x (all below 0x80) that equals b.
// 0x80 in each byte of x (all below 0x80) that is c or above.
inline uint64_t BytesAtLeast(uint64_t x, unsigned char c) { return (x + kOnes * (0x80 - c)) & kHigh; }
inline uint64_t BytesEqual(uint64_t x, unsigned char b) { return ~((x ^ (kOnes * b)) + kOnes * 0x7F) & kHigh; }

struct PlainRun {
  int plain;        // how many of the eight lead bytes are plain
  unsigned blanks;  // bit j: byte j is a blank
};
// Of the eight bytes at p (nine readable), how many lead bytes QP writes as they are:
// printable ASCII but '=' and '.', and blanks with no CR after them.
inline PlainRun PlainBytes(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  const uint64_t ascii = ~w & kHigh;
  const uint64_t x = w & ~kHigh;
  const uint64_t printable = ((x + kOnes * (0x80 - 0x21)) & kHigh) & ~((x + kOnes) & kHigh);  // 0x21-0x7E
  const uint64_t literal = printable & ~BytesEqual(x, '=') & ~BytesEqual(x, '.');
  const uint64_t blank = BytesEqual(x, ' ') | BytesEqual(x, '\t');
  uint64_t cr = BytesEqual(x, '\r') & ascii;
  const uint64_t blankBeforeCr = blank & ((cr >> 8) | (p[8] == '\r' ? uint64_t{0x80} << 56 : 0));
  const uint64_t plain = ascii & ((literal | blank) & ~blankBeforeCr);
  const uint64_t notPlain = ~plain & kHigh;
  PlainRun run;
  run.plain = notPlain ? __builtin_ctzll(notPlain) / 8 : 8;
  const uint64_t b = blank & ascii;
  // The 0x80 bits of the blank bytes gathered to one bit each.
  run.blanks = static_cast<unsigned>((((b >> 7) * 0x0102040810204080ull) >> 56) & 0xFF);
  return run;
}
}  // namespace

namespace {
// What quoted-printable makes of a byte that is not among the plain ones written at once:
// encoded or as it is, a blank (a soft break may go after it, unless it starts the line),
// or a part of a CR LF line break. Its neighbours are given as bytes (before1 and after1
// the nearer ones), -1 past either end of the text.
struct QpStep {
  bool encode = false;
  bool blank = false;
  bool lineBreak = false;
};
inline QpStep StepFor(unsigned char c, int before2, int before1, int after1, int after2, int64_t lineLength,
                      bool quoteLineBreak) {
  QpStep s;
  if (c == ' ' || c == '\t') {
    s.encode = after1 < 0 || after1 == '\r';
    s.blank = lineLength > 0;
  } else if (((c == '\r' && after1 == '\n') || (c == '\n' && before1 == '\r')) && !quoteLineBreak) {
    // CR LF is the line break; a lone CR or LF is encoded below, as no line may hold one.
    s.lineBreak = true;
  } else if (c == '.' && before2 == '\r' && before1 == '\n' && after1 == '\r' && after2 == '\n') {
    s.encode = true;
  } else if (c == '=' || c < 0x21 || c > 0x7E) {
    s.encode = true;
  }
  return s;
}
}  // namespace

int64_t CMimeCodeQP::GetEncodeLength() {
  int64_t n = m_nInputSize;
  const unsigned char* in = m_pbInput;
  int64_t i = 0;
  // Two bytes more for each byte but the ASCII letters and digits, eight bytes at a time.
  for (; m_nInputSize - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, in + i, 8);
    const uint64_t x = w & ~kHigh;
    const uint64_t alnum =
        ~w & kHigh &
        ((BytesAtLeast(x, '0') & ~BytesAtLeast(x, '9' + 1)) | (BytesAtLeast(x, 'A') & ~BytesAtLeast(x, 'Z' + 1)) |
         (BytesAtLeast(x, 'a') & ~BytesAtLeast(x, 'z' + 1)));
    // The marks counted by one multiply (at most eight, one per byte): no population
    // count, which the baseline x86-64 target makes a library call.
    n += 2 * (8 - static_cast<int64_t>(((alnum >> 7) * kOnes) >> 56));
  }
  for (; i < m_nInputSize; ++i) n += kQp.extra[in[i]];
  // A soft break costs 3 bytes; a break placed after a blank can leave a long
  // continuation, so allow two breaks per 73 bytes.
  return n + (n / 73 + 1) * 6;
}

int64_t CMimeCodeQP::Encode(unsigned char* out, int64_t room) {
  const unsigned char* in = m_pbInput;
  const int64_t n = m_nInputSize;
  int64_t pos = 0;
  int64_t lineLength = 0;
  int64_t breakAfter = -1;  // output position right after the last blank of this line
  for (int64_t i = 0; i < n && pos < room; ++i) {
    // The plain bytes among the next eight, up to the first that is not (a blank before a
    // CR is not) or the line's end, written at once.
    if (lineLength < 75 && n - i > 8 && room - pos >= 8) {
      const PlainRun run = PlainBytes(in + i);
      const int plain = static_cast<int>(std::min<int64_t>(run.plain, 75 - lineLength));
      if (plain > 0) {
        std::memcpy(out + pos, in + i, 8);  // the bytes past the plain ones are written over
        const unsigned blanksIn = run.blanks & ((1u << plain) - 1);
        if (blanksIn) {
          const int last = 31 - __builtin_clz(blanksIn);
          if (lineLength + last > 0) breakAfter = pos + last + 1;
        }
        pos += plain;
        lineLength += plain;
        i += plain;
        if (plain == 8 || lineLength >= 75 || pos >= room) {
          --i;
          continue;
        }
      }
    }
    const unsigned char c = in[i];
    // The common bytes, on a line with room for one more: written as they are.
    const unsigned char kind = kQp.kind[c];
    if (lineLength < 75) {
      if (kind == kQpLiteral) {
        out[pos++] = c;
        ++lineLength;
        continue;
      }
      if (kind == kQpBlank && i + 1 < n && in[i + 1] != '\r') {
        const bool blank = lineLength > 0;
        out[pos++] = c;
        ++lineLength;
        if (blank) breakAfter = pos;
        continue;
      }
    }
    const QpStep step = StepFor(c, i >= 2 ? in[i - 2] : -1, i >= 1 ? in[i - 1] : -1, i + 1 < n ? in[i + 1] : -1,
                                i + 2 < n ? in[i + 2] : -1, lineLength, m_bQuoteLineBreak);
    if (step.lineBreak) {
      lineLength = -1;
      breakAfter = -1;
    }
    const bool encode = step.encode;
    const bool blank = step.blank;
    const int width = encode ? 3 : 1;
    if (lineLength + width >= 76 && room - pos >= 3) {
      if (breakAfter >= 0 && breakAfter < pos) {
        const int64_t moved = pos - breakAfter;
        std::memmove(out + breakAfter + 3, out + breakAfter, static_cast<size_t>(moved));
        std::memcpy(out + breakAfter, "=\r\n", 3);
        lineLength = moved;
      } else {
        std::memcpy(out + pos, "=\r\n", 3);
        lineLength = 0;
      }
      pos += 3;
      breakAfter = -1;
    }
    if (encode) {
      if (room - pos < 3) continue;  // an encoded byte that does not fit is dropped
      out[pos++] = '=';
      out[pos++] = static_cast<unsigned char>(kHexDigits[c >> 4]);
      out[pos++] = static_cast<unsigned char>(kHexDigits[c & 0xF]);
      lineLength += 3;
    } else {
      if (pos >= room) break;
      out[pos++] = c;
      lineLength += 1;
    }
    if (blank) breakAfter = pos;
  }
  return pos;
}

namespace {
// Quoted-printable written from UTF-16 text: the bytes of each unit's UTF-8 form go through
// the steps of CMimeCodeQP::Encode, whose looks at the bytes before and after are at ASCII
// bytes only, which are the units themselves (no UTF-8 sequence holds an ASCII byte).
class QpOfUtf16 {
 public:
  // With wide, eight units are looked at together where the processor can; without, one
  // unit at a time.
  QpOfUtf16(const char16_t* in, size_t n, bool wide) : m_in(in), m_n(n), m_wide(wide) {}

  // Writes into text from its start, growing it when it is too small (its size is the
  // room: what is past the result is left as it was); the bytes written.
  size_t Run(std::string& text) {
    // Where the output stands is kept in a local: a byte stored through a char pointer
    // could be any object in memory, so counters kept in members would be read again
    // after each byte.
    Out o{&text[0], text.size()};
    size_t roomUntil = 0;  // the unit up to which o has room for the most each unit writes
    for (size_t i = 0; i < m_n;) {
      if (i >= roomUntil) {
        roomUntil = std::min(m_n, i + kUnitsPerRoom);
        const size_t need = o.pos + (roomUntil - i) * kMostPerUnit + kRoomSlack;
        if (text.size() < need) {
          text.resize(std::max(need, text.size() + text.size() / 2));
          o.text = &text[0];
          o.room = text.size();
        }
      }
      const char16_t u = m_in[i];
      if (u >= 0x80) {
        i = NonAscii(o, i) + 1;
        continue;
      }
      // Runs of ASCII units written as they are, several at a time.
      if (o.line < 75) {
        const int plain = PlainRun(o, i);
        if (plain > 0) {
          i += static_cast<size_t>(plain);
          continue;
        }
      }
      const unsigned char c = static_cast<unsigned char>(u);
      // The common bytes, on a line with room for one more: written as they are. A dot is
      // encoded only alone on its line, so one that follows no LF is as plain as a letter.
      const unsigned char kind = kQp.kind[c];
      if (o.line < 75) {
        if (kind == kQpLiteral || (c == '.' && !AfterLf(i))) {
          o.text[o.pos++] = static_cast<char>(c);
          ++o.line;
          ++i;
          continue;
        }
        if (kind == kQpBlank && i + 1 < m_n && m_in[i + 1] != u'\r') {
          const bool blank = o.line > 0;
          o.text[o.pos++] = static_cast<char>(c);
          ++o.line;
          if (blank) o.breakAfter = o.pos;
          ++i;
          continue;
        }
      }
      // A neighbour beyond ASCII stands for its UTF-8 bytes, none of which is ASCII.
      auto byteAt = [this](size_t k) { return m_in[k] < 0x80 ? static_cast<int>(m_in[k]) : 0x80; };
      const QpStep step = StepFor(c, i >= 2 ? byteAt(i - 2) : -1, i >= 1 ? byteAt(i - 1) : -1,
                                  i + 1 < m_n ? byteAt(i + 1) : -1, i + 2 < m_n ? byteAt(i + 2) : -1, o.line, false);
      if (step.lineBreak) {
        o.line = -1;
        o.breakAfter = kNone;
      }
      Put(o, c, step.encode, step.blank);
      ++i;
    }
    return o.pos;
  }

 private:
  static constexpr size_t kNone = ~size_t{0};
  // The most one unit writes: three bytes encoded (9) with a soft break before each (9); a
  // surrogate pair writes four for its two units.
  static constexpr size_t kMostPerUnit = 3 * (3 + 3);
  // Room is made for this many units at a time, so that a long text's bound is not all
  // taken at once; the slack is for a pair that ends past them and for the wide step's
  // store of sixteen bytes.
  static constexpr size_t kUnitsPerRoom = 4096;
  static constexpr size_t kRoomSlack = 64;

  // The output: its buffer, the bytes written, the characters on the current line, and
  // right after the line's last blank that is not its first (where a soft break may go).
  struct Out {
    char* text;
    size_t room;
    size_t pos = 0;
    int64_t line = 0;
    size_t breakAfter = kNone;
  };

  // How many units from i on are written as they are, as the one-unit steps in Run would
  // write them: printable ASCII but '=' (and a '.' after an LF), and blanks with no CR
  // after them; at most up to the line's end. Sixteen are looked at together where the
  // processor has 16-byte compares; 0 when the first is not plain, or the one-unit steps
  // take them.
  int PlainRun(Out& o, size_t i) const {
#ifdef __SSE2__
    if (m_wide && m_n - i > 16) return PlainRun16(o, i);
#else
    (void)o;
    (void)i;
#endif
    return 0;
  }

#ifdef __SSE2__
  // Sixteen units (a seventeenth after them) with the 16-byte compares every x86-64
  // processor has: two loads packed into one vector of bytes.
  int PlainRun16(Out& o, size_t i) const {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_in + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_in + i + 8));
    // The units as bytes: the ASCII ones are themselves, the others 0 or 0x80 and above
    // (the pack saturates), none of which is printable, a blank or a CR.
    const __m128i bytes = _mm_packus_epi16(lo, hi);
    auto bits = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
    auto equal = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const __m128i printable =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x20)), _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x7F)));
    // A dot after an LF may be alone on its line; any other dot here follows a plain unit.
    const unsigned literal = bits(_mm_andnot_si128(equal('='), printable)) & ~(m_in[i] == u'.' && AfterLf(i) ? 1u : 0u);
    const unsigned blank = bits(_mm_or_si128(equal(' '), equal('\t')));
    const unsigned beforeCr = (bits(equal('\r')) >> 1) | (m_in[i + 16] == u'\r' ? 0x8000u : 0u);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o.text + o.pos), bytes);
    return Take(o, literal | (blank & ~beforeCr), blank);
  }
  static_assert(kMostPerUnit >= 16, "Run keeps room for the sixteen bytes stored here");
#endif

  bool AfterLf(size_t i) const { return i > 0 && m_in[i - 1] == u'\n'; }

  // The bytes of the units looked at are at o.pos (bit k of plain and blank: unit k is
  // plain, is a blank): the plain ones in the lead are kept, the rest written over later.
  static int Take(Out& o, unsigned plain, unsigned blank) {
    const int run = static_cast<int>(std::min<int64_t>(__builtin_ctz(~plain), 75 - o.line));
    if (run == 0) return 0;
    // A blank not at the line's start is where a soft break may go.
    const unsigned blanksIn = blank & ((1u << run) - 1);
    if (blanksIn) {
      const int last = 31 - __builtin_clz(blanksIn);
      if (o.line + last > 0) o.breakAfter = o.pos + static_cast<size_t>(last) + 1;
    }
    o.pos += static_cast<size_t>(run);
    o.line += run;
    return run;
  }

  // The unit at i (and its low surrogate after it) as encoded UTF-8 bytes; the last unit taken.
  size_t NonAscii(Out& o, size_t i) const {
    char32_t cp = m_in[i];
    // Most letters beyond ASCII in mail are two bytes: with room on the line for both, no
    // soft break can come between them.
    if (cp < 0x800 && o.line <= 75 - 6) {
      PutEncoded(o, static_cast<unsigned char>(0xC0 | (cp >> 6)));
      PutEncoded(o, static_cast<unsigned char>(0x80 | (cp & 0x3F)));
      o.line += 6;
      return i;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < m_n && m_in[i + 1] >= 0xDC00 && m_in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (m_in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // lone surrogate
    }
    unsigned char bytes[4];
    int n = 0;
    if (cp < 0x800) {
      bytes[n++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      bytes[n++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      bytes[n++] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    }
    bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    if (o.line + 3 * n <= 75) {
      for (int k = 0; k < n; ++k) PutEncoded(o, bytes[k]);
      o.line += 3 * n;
      return i;
    }
    for (int k = 0; k < n; ++k) Put(o, bytes[k], true, false);
    return i;
  }

  // "=XX" for c at o.pos, with room after it for a fourth byte (written over later); the
  // line's length is the caller's.
  static void PutEncoded(Out& o, unsigned char c) {
    std::memcpy(o.text + o.pos, &kQpEncoded.text[c], 4);
    o.pos += 3;
  }

  // One byte, encoded or not, after a soft break when the line has no room for it; a blank
  // not at the line's start is where the next soft break may go.
  static void Put(Out& o, unsigned char c, bool encode, bool blank) {
    const int width = encode ? 3 : 1;
    if (o.line + width >= 76) {
      if (o.breakAfter != kNone && o.breakAfter < o.pos) {
        const size_t moved = o.pos - o.breakAfter;
        std::memmove(o.text + o.breakAfter + 3, o.text + o.breakAfter, moved);
        std::memcpy(o.text + o.breakAfter, "=\r\n", 3);
        o.line = static_cast<int64_t>(moved);
      } else {
        std::memcpy(o.text + o.pos, "=\r\n", 3);
        o.line = 0;
      }
      o.pos += 3;
      o.breakAfter = kNone;
    }
    if (encode) {
      o.text[o.pos] = '=';
      o.text[o.pos + 1] = kHexDigits[c >> 4];
      o.text[o.pos + 2] = kHexDigits[c & 0xF];
      o.pos += 3;
      o.line += 3;
    } else {
      o.text[o.pos++] = static_cast<char>(c);
      o.line += 1;
    }
    if (blank) o.breakAfter = o.pos;
  }

  const char16_t* m_in;
  size_t m_n;
  bool m_wide;
};
}  // namespace

size_t mime::EncodeUtf16AsQpInto(const char16_t* text, size_t n, std::string* room) {
  if (!text || n == 0) return 0;
  return QpOfUtf16(text, n, true).Run(*room);
}

void mime::EncodeUtf16AsQp(const char16_t* text, size_t n, std::string* out) {
  out->resize(EncodeUtf16AsQpInto(text, n, out));
}

void mime::EncodeUtf16AsQpPortable(const char16_t* text, size_t n, std::string* out) {
  out->resize(text && n ? QpOfUtf16(text, n, false).Run(*out) : 0);
}

namespace {
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}
}  // namespace

int64_t CMimeCodeQP::Decode(unsigned char* out, int64_t room) {
  const unsigned char* in = m_pbInput;
  const int64_t n = m_nInputSize;
  int64_t pos = 0;
  for (int64_t i = 0; i < n && pos < room;) {
    if (in[i] != '=') {
      out[pos++] = in[i++];
      continue;
    }
    if (n - i < 3) break;
    const unsigned char a = in[i + 1];
    const unsigned char b = in[i + 2];
    if (IsHexDigitChar(a)) {
      out[pos++] = static_cast<unsigned char>(HexValue(a) * 16 + HexValue(b));
      i += 3;
    } else if (a == '\r' && b == '\n') {
      i += 3;
    } else {
      out[pos++] = a;
      i += 2;
    }
  }
  return pos;
}

// ---- base64 ----

int64_t CMimeCodeBase64::GetEncodeLength() {
  int64_t length = 4 * ((m_nInputSize + 2) / 3);
  if (m_bAddLineBreak) length += (length / 76) * 2 + 2;
  return length;
}

int64_t CMimeCodeBase64::GetDecodeLength() { return m_nInputSize * 3 / 4 + 2; }

namespace {
// Two alphabet characters for each 12-bit value: one lookup per half of a 3-byte group.
struct Base64Pairs {
  char pair[4096][2];
  constexpr Base64Pairs() : pair() {
    for (int v = 0; v < 4096; ++v) {
      pair[v][0] = kBase64Alphabet[v >> 6];
      pair[v][1] = kBase64Alphabet[v & 63];
    }
  }
};
constexpr Base64Pairs kBase64;

inline unsigned char* PutGroup(const unsigned char* in, unsigned char* out) {
  const unsigned v = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
  std::memcpy(out, kBase64.pair[v >> 12], 2);
  std::memcpy(out + 2, kBase64.pair[v & 0xFFF], 2);
  return out + 4;
}

#ifdef PST_X86_DISPATCH
#define PST_SHUFFLE_TARGET __attribute__((target("avx2")))
// The 32 characters of the 24 bytes at in (28 readable), eight groups at once, 12 bytes to
// each 16-byte half: each group's 6-bit values spread one to a byte by two multiplies, then
// mapped to the alphabet by adding the offset of the value's range (A-Z, a-z, 0-9, '+',
// '/'), looked up by a shuffle.
PST_SHUFFLE_TARGET inline __m256i Chars32(const unsigned char* in) {
  __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
  // Each 32-bit lane holds one group's bytes as b1 b0 b2 b1.
  v = _mm256_shuffle_epi8(v,
                          _mm256_broadcastsi128_si256(_mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1)));
  const __m256i high =
      _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
  const __m256i low =
      _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
  const __m256i values = _mm256_or_si256(high, low);
  // 0 for 26-51, 13 for 0-25, 1-10 for 52-61, 11 for 62, 12 for 63.
  __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
  range =
      _mm256_or_si256(range, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), values), _mm256_set1_epi8(13)));
  const __m256i offsets =
      _mm256_broadcastsi128_si256(_mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                                '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0));
  return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values);
}

// The encoding's lead: its whole lines, or without line breaks its runs of 24 bytes that
// have 28 readable. The input bytes taken; *o is moved past what was written.
PST_SHUFFLE_TARGET int64_t EncodeBase64Lead(const unsigned char* in, int64_t n, bool lineBreaks, unsigned char** o) {
  unsigned char* out = *o;
  int64_t i = 0;
  if (lineBreaks) {
    for (; n - i >= 57; i += 57) {
      // Two runs of 24 bytes (the last load ends within the line), then three groups.
      const unsigned char* line = in + i;
      for (int g = 0; g < 48; g += 24, out += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Chars32(line + g));
      for (int g = 48; g < 57; g += 3) out = PutGroup(line + g, out);
      *out++ = '\r';
      *out++ = '\n';
    }
  } else {
    for (; n - i >= 28; i += 24, out += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Chars32(in + i));
  }
  *o = out;
  return i;
}

bool HaveByteShuffle() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#else
bool HaveByteShuffle() { return false; }
#endif

// The whole encoding, for an output known to fit: 19 groups (76 characters) a line.
// With shuffle, the processor's byte shuffles take the lead.
int64_t EncodeBase64Whole(const unsigned char* in, int64_t n, bool lineBreaks, unsigned char* out, bool shuffle) {
  unsigned char* o = out;
  int64_t i = 0;
#ifdef PST_X86_DISPATCH
  if (shuffle) i = EncodeBase64Lead(in, n, lineBreaks, &o);
#else
  (void)shuffle;
#endif
  if (lineBreaks) {
    for (; n - i >= 57; i += 57) {
      // Two groups at a time from an 8-byte load (the line's 57 bytes cover its last 2).
      const unsigned char* line = in + i;
      for (int g = 0; g < 54; g += 6) {
        uint64_t w;
        std::memcpy(&w, line + g, 8);
        w = __builtin_bswap64(w);
        std::memcpy(o, kBase64.pair[(w >> 52) & 0xFFF], 2);
        std::memcpy(o + 2, kBase64.pair[(w >> 40) & 0xFFF], 2);
        std::memcpy(o + 4, kBase64.pair[(w >> 28) & 0xFFF], 2);
        std::memcpy(o + 6, kBase64.pair[(w >> 16) & 0xFFF], 2);
        o += 8;
      }
      o = PutGroup(line + 54, o);
      *o++ = '\r';
      *o++ = '\n';
    }
  }
  const unsigned char* lineStart = o;
  for (; n - i >= 3; i += 3) o = PutGroup(in + i, o);
  const int64_t left = n - i;
  if (left > 0) {
    const unsigned v = (unsigned{in[i]} << 16) | (left == 2 ? unsigned{in[i + 1]} << 8 : 0u);
    *o++ = static_cast<unsigned char>(kBase64Alphabet[(v >> 18) & 63]);
    *o++ = static_cast<unsigned char>(kBase64Alphabet[(v >> 12) & 63]);
    *o++ = left == 2 ? static_cast<unsigned char>(kBase64Alphabet[(v >> 6) & 63]) : '=';
    *o++ = '=';
  }
  if (lineBreaks && o > lineStart) {
    *o++ = '\r';
    *o++ = '\n';
  }
  return o - out;
}
}  // namespace

int64_t mime::EncodeBase64Portable(const unsigned char* in, int64_t n, bool lineBreaks, unsigned char* out) {
  return EncodeBase64Whole(in, n, lineBreaks, out, false);
}

int64_t CMimeCodeBase64::Encode(unsigned char* out, int64_t room) {
  if (room >= GetEncodeLength())
    return EncodeBase64Whole(m_pbInput, m_nInputSize, m_bAddLineBreak, out, HaveByteShuffle());
  // Short of room: as much as fits, group by group.
  const unsigned char* in = m_pbInput;
  const int64_t n = m_nInputSize;
  int64_t pos = 0;
  int lineCount = 0;
  auto put = [&](char c) {
    if (pos < room) out[pos++] = static_cast<unsigned char>(c);
  };
  int64_t i = 0;
  for (; i + 3 <= n && pos + 4 <= room; i += 3) {
    const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    put(kBase64Alphabet[(v >> 18) & 63]);
    put(kBase64Alphabet[(v >> 12) & 63]);
    put(kBase64Alphabet[(v >> 6) & 63]);
    put(kBase64Alphabet[v & 63]);
    lineCount += 4;
    if (m_bAddLineBreak && lineCount >= 76) {
      if (room - pos >= 2) {
        put('\r');
        put('\n');
      }
      lineCount = 0;
    }
  }
  const int64_t left = n - i;
  if (left > 0 && left < 3 && pos + 2 <= room) {
    const unsigned v = (in[i] << 16) | (left == 2 ? in[i + 1] << 8 : 0);
    put(kBase64Alphabet[(v >> 18) & 63]);
    put(kBase64Alphabet[(v >> 12) & 63]);
    lineCount += 2;
    if (left == 2 && pos < room) {
      put(kBase64Alphabet[(v >> 6) & 63]);
      ++lineCount;
    }
    const int pad = left == 2 ? 1 : 2;
    if (room - pos >= pad) {
      for (int k = 0; k < pad; ++k) put('=');
      lineCount += pad;
    }
  }
  if (m_bAddLineBreak && lineCount > 0 && room - pos >= 2) {
    put('\r');
    put('\n');
  }
  return pos;
}

int64_t CMimeCodeBase64::Decode(unsigned char* out, int64_t room) {
  int64_t pos = 0;
  unsigned acc = 0;
  int bits = 0;
  for (int64_t i = 0; i < m_nInputSize && pos < room; ++i) {
    const unsigned char c = m_pbInput[i];
    if (c == '\r' || c == '\n') continue;
    const int v = DecodeBase64Char(c);
    if (v == 64) break;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[pos++] = static_cast<unsigned char>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  return pos;
}

// ---- encoded words ----

int64_t CMimeEncodedWord::GetEncodeLength() {
  if (m_nInputSize == 0 || m_strCharset.empty()) return m_nInputSize;
  return static_cast<int64_t>(EncodeWords(INT64_MAX).size());
}

int64_t CMimeEncodedWord::Encode(unsigned char* out, int64_t room) {
  if (m_strCharset.empty()) return CMimeCodeBase::Encode(out, room);
  if (m_nInputSize == 0) return 0;
  const std::string text = EncodeWords(room);
  std::memcpy(out, text.data(), text.size());
  return static_cast<int64_t>(text.size());
}

std::string CMimeEncodedWord::EncodeWords(int64_t room) {
  return (m_nEncoding == 'B' || m_nEncoding == 'b') ? EncodeB(room) : EncodeQ(room);
}

std::string CMimeEncodedWord::EncodeB(int64_t room) {
  const int64_t cs = static_cast<int64_t>(m_strCharset.size());
  // Long charsets still get a few bytes per word.
  const int64_t run = std::max<int64_t>((68 - cs) / 4 * 3, 3);
  std::string out;
  for (int64_t i = 0; i < m_nInputSize; i += run) {
    const std::string text = mime::Base64Line(m_pbInput + i, std::min(run, m_nInputSize - i));
    std::string word =
        (out.empty() ? "=?" : " =?") + m_strCharset + "?" + static_cast<char>(m_nEncoding) + "?" + text + "?=";
    if (static_cast<int64_t>(out.size() + word.size()) > room) break;  // only whole words
    out += word;
  }
  return out;
}

std::string CMimeEncodedWord::EncodeQ(int64_t room) {
  const int64_t cs = static_cast<int64_t>(m_strCharset.size());
  const int64_t maxText = std::max<int64_t>(68 - cs, 3);
  const std::string head = "=?" + m_strCharset + "?" + static_cast<char>(m_nEncoding) + "?";
  std::string out;
  if (room < cs + 7) return out;
  out = head;
  int64_t textLength = 0;
  auto left = [&]() { return room - static_cast<int64_t>(out.size()); };
  for (int64_t i = 0; i < m_nInputSize; ++i) {
    const unsigned char c = m_pbInput[i];
    const bool literal = (c >= 0x21 && c <= 0x3C) || c == 0x3E || (c >= 0x40 && c <= 0x5E) || (c >= 0x60 && c <= 0x7E);
    const int width = literal ? 1 : 3;
    if (textLength + width > maxText) {
      if (left() < 3 + cs + 7) break;
      out += "?= ";
      out += head;
      textLength = 0;
    }
    if (left() < width + 2) break;  // keep room for the closing "?="
    if (literal) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    }
    textLength += width;
  }
  if (left() >= 2) out += "?=";
  return out;
}

int64_t CMimeEncodedWord::Decode(unsigned char* out, int64_t room) {
  m_strCharset.clear();
  bool found = false;
  const char* p = reinterpret_cast<const char*>(m_pbInput);
  const char* end = p + m_nInputSize;
  int64_t pos = 0;
  bool afterWord = false;
  while (p < end && pos < room) {
    if (end - p >= 2 && p[0] == '=' && p[1] == '?' && room - pos > 2) {
      const char* q = FindChar(p + 2, '?', end);
      if (q && end - q > 3 && q[2] == '?') {
        const char letter = q[1];
        const char* text = q + 3;
        const char* textEnd = FindString(text, "?=", end);
        if (!textEnd) textEnd = end;
        CMimeCodeBase* coder = nullptr;
        if (letter == 'B' || letter == 'b') coder = new CMimeCodeBase64;
        if (letter == 'Q' || letter == 'q') coder = new CMimeCodeQP;
        if (coder) {
          coder->SetInput(text, textEnd - text, false);
          pos += coder->GetOutput(reinterpret_cast<char*>(out + pos), room - pos);
          delete coder;
          if (!found) {
            m_strCharset.assign(p + 2, q);
            m_nEncoding = letter;
            found = true;
          }
          p = textEnd < end ? textEnd + 2 : end;
          afterWord = true;
          continue;
        }
      }
    }
    const char* next = FindString(p + 1, "=?", end);
    if (!next) next = end;
    bool allSpace = true;
    for (const char* s = p; s < next; ++s)
      if (!IsSpaceChar(static_cast<unsigned char>(*s))) allSpace = false;
    if (!(afterWord && allSpace && next < end)) {
      const int64_t n = std::min<int64_t>(next - p, room - pos);
      std::memcpy(out + pos, p, static_cast<size_t>(n));
      pos += n;
    }
    afterWord = false;
    p = next;
  }
  return pos;
}

// ---- header-field coders ----

int CFieldCodeBase::SelectEncoding(int64_t n, int64_t k) {
  return ((n + 2) / 3) * 4 < n + 2 * k && n < 5 * k ? 'B' : 'Q';
}

const unsigned char* CFieldCodeBase::FindWordEnd(const unsigned char* p, const unsigned char* end, int* nonAscii) {
  for (; p < end; ++p) {
    const unsigned char c = *p;
    if (IsNonAscii(c)) {
      ++*nonAscii;
      continue;
    }
    if (m_nWordState == 255) continue;
    if (m_nWordState != 0) {
      if (c == m_nWordState) {
        m_nWordState = 0;
        return p;
      }
      continue;
    }
    if (c == '"' || c == '(' || c == '<') {
      m_nWordState = c == '"' ? '"' : (c == '(' ? ')' : '>');
      return p;
    }
    if (IsSpaceChar(c) || IsSpecialChar(c)) return p;
  }
  return end;
}

std::string CFieldCodeBase::EncodeWords(const std::string& charset) {
  std::string out;
  const unsigned char* p = m_pbInput;
  const unsigned char* end = m_pbInput + m_nInputSize;
  m_nWordState = GetWordEndChar();
  while (p < end) {
    int nonAscii = 0;
    const unsigned char* q = FindWordEnd(p, end, &nonAscii);
    const int64_t n = q - p;
    if (nonAscii == 0 || charset.empty()) {
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    } else {
      CMimeEncodedWord word;
      word.SetEncoding(SelectEncoding(n, nonAscii), charset);
      word.SetInput(reinterpret_cast<const char*>(p), n, true);
      std::string text(static_cast<size_t>(word.GetEncodeLength()), '\0');
      text.resize(static_cast<size_t>(word.GetOutput(&text[0], static_cast<int64_t>(text.size()))));
      out += text;
    }
    if (q >= end) break;
    const unsigned char c = *q++;
    out += static_cast<char>(c);
    if (IsFoldingChar(c)) {
      out += "\r\n\t";
      while (q < end && IsSpaceChar(*q)) ++q;
    }
    p = q;
  }
  if (!CMimeRegistry::AutoFolding()) return out;
  // Fold lines of 76 bytes or more at their last white space.
  std::string folded;
  int64_t lineLength = 0;
  int64_t breakAt = -1;
  for (char ch : out) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\r' || c == '\n') {
      lineLength = -1;
      breakAt = -1;
    } else if (IsSpaceChar(c) && lineLength > 0) {
      breakAt = static_cast<int64_t>(folded.size());
    }
    if (lineLength >= 76 && breakAt >= 0) {
      const int64_t moved = static_cast<int64_t>(folded.size()) - breakAt;
      folded.insert(static_cast<size_t>(breakAt), "\r\n\t");
      lineLength = moved + 1;
      breakAt = -1;
    }
    folded += ch;
    ++lineLength;
  }
  return folded;
}

int64_t CFieldCodeBase::GetEncodeLength() {
  const std::string& charset = m_strCharset.empty() ? CMimeRegistry::GetCharset() : m_strCharset;
  if (charset.empty() && !CMimeRegistry::AutoFolding()) return m_nInputSize;
  return static_cast<int64_t>(EncodeWords(charset).size());
}

int64_t CFieldCodeBase::Encode(unsigned char* out, int64_t room) {
  const std::string charset = m_strCharset.empty() ? CMimeRegistry::GetCharset() : m_strCharset;
  if (charset.empty() && !CMimeRegistry::AutoFolding()) return CMimeCodeBase::Encode(out, room);
  const std::string text = EncodeWords(charset);
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(text.size()), room);
  std::memcpy(out, text.data(), static_cast<size_t>(n));
  return n;
}

std::string CFieldCodeBase::UnfoldLines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      i += 2;
      while (i < text.size() && IsSpaceChar(static_cast<unsigned char>(text[i]))) ++i;
      out += ' ';
      --i;
      continue;
    }
    out += text[i];
  }
  return out;
}

int64_t CFieldCodeBase::Decode(unsigned char* out, int64_t room) {
  CMimeEncodedWord word;
  word.SetInput(reinterpret_cast<const char*>(m_pbInput), m_nInputSize, false);
  std::string text(static_cast<size_t>(m_nInputSize), '\0');
  text.resize(static_cast<size_t>(word.GetOutput(&text[0], static_cast<int64_t>(text.size()))));
  m_strCharset = word.GetCharset();
  if (CMimeRegistry::AutoFolding()) text = UnfoldLines(text);
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(text.size()), room);
  std::memcpy(out, text.data(), static_cast<size_t>(n));
  return n;
}

// ---- registries ----

std::string CMimeRegistry::m_strCharset;
bool CMimeRegistry::m_bAutoFolding = false;
std::list<std::pair<std::string, CMimeRegistry::CoderFactory>> CMimeRegistry::m_listCoders;
std::list<std::pair<std::string, CMimeRegistry::FieldCoderFactory>> CMimeRegistry::m_listFieldCoders;
bool CMimeRegistry::m_bBuiltInFieldCoders = true;
std::list<std::pair<std::string, CMimeRegistry::BodyFactory>> CMimeRegistry::m_listBodyTypes;

namespace {
template <class Factory>
void Register(std::list<std::pair<std::string, Factory>>& list, const std::string& name, Factory factory) {
  list.remove_if([&](const std::pair<std::string, Factory>& e) { return EqualNoCase(e.first, name); });
  if (factory) list.emplace_back(name, factory);
}

template <class Factory>
Factory Lookup(const std::list<std::pair<std::string, Factory>>& list, std::string_view name) {
  for (const auto& e : list)
    if (e.first.size() == name.size() && StartsNoCase(e.first.data(), e.first.size(), name)) return e.second;
  return nullptr;
}
}  // namespace

void CMimeRegistry::RegisterCoder(const std::string& name, CoderFactory factory) {
  Register(m_listCoders, name, factory);
}
void CMimeRegistry::RegisterFieldCoder(const std::string& name, FieldCoderFactory factory) {
  Register(m_listFieldCoders, name, factory);
  // The built-ins differ only in where they fold and quote, which needs a charset or folding.
  m_bBuiltInFieldCoders = std::all_of(m_listFieldCoders.begin(), m_listFieldCoders.end(), [](const auto& e) {
    return e.second == CFieldCodeBase::Create || e.second == CFieldCodeText::Create ||
           e.second == CFieldCodeAddress::Create || e.second == CFieldCodeParameter::Create;
  });
}
void CMimeRegistry::RegisterBody(const std::string& mediaType, BodyFactory factory) {
  Register(m_listBodyTypes, mediaType, factory);
}

CMimeCodeBase* CMimeRegistry::CreateCoder(const char* encoding) {
  const std::string_view name = encoding && *encoding ? encoding : "7bit";
  if (CoderFactory f = Lookup(m_listCoders, name)) return f();
  return new CMimeCodeBase;
}

CFieldCodeBase* CMimeRegistry::CreateFieldCoder(const char* fieldName) {
  if (FieldCoderFactory f = Lookup(m_listFieldCoders, fieldName ? std::string_view(fieldName) : std::string_view()))
    return f();
  return new CFieldCodeBase;
}

CMimeBody* CMimeRegistry::CreateBody(const char* mediaType) {
  const std::string_view name = mediaType && *mediaType ? mediaType : "text";
  if (BodyFactory f = Lookup(m_listBodyTypes, name)) return f();
  return new CMimeBody;
}

void CMimeRegistry::RegisterBuiltIns() {
  RegisterCoder("quoted-printable", CMimeCodeQP::Create);
  RegisterCoder("base64", CMimeCodeBase64::Create);
  for (const char* n : {"Subject", "Comments", "Content-Description"}) RegisterFieldCoder(n, CFieldCodeText::Create);
  for (const char* n :
       {"From", "To", "Resent-To", "Cc", "Resent-Cc", "Bcc", "Resent-Bcc", "Reply-To", "Resent-Reply-To"})
    RegisterFieldCoder(n, CFieldCodeAddress::Create);
  for (const char* n : {"Content-Type", "Content-Disposition"}) RegisterFieldCoder(n, CFieldCodeParameter::Create);
}

namespace {
// Defined after the registries in this file, so it runs after they are built.
struct MimeRegistryInit {
  MimeRegistryInit() { CMimeRegistry::RegisterBuiltIns(); }
} g_mimeRegistryInit;
}  // namespace
