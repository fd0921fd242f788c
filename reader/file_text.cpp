#include "reader/file_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codepage.h"
#include "platform/utf.h"

namespace filetext {

namespace {

// Bytes before the first NUL character of the width among the first n bytes; n when
// there is none. With bounded, all n bytes may be read (a body is searched many units
// at a time); without, nothing past the NUL is.
size_t Scan(const uint8_t* p, size_t n, bool utf16, bool bounded = false) {
  if (utf16) {
    size_t i = 0;
    if (bounded) {
#if defined(__SSE2__)
      // Eight units at a time: a unit of zero sets both its bits of the mask.
      const __m128i zero = _mm_setzero_si128();
      for (; n - i >= 16; i += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi16(w, zero));
        if (zeros) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(zeros)));
      }
#endif
      // A 16-bit lane of zero among the four sets its top bit here (and only then is any set).
      for (; n - i >= 8; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if ((w - 0x0001000100010001ull) & ~w & 0x8000800080008000ull) break;
      }
    }
    for (; i + 1 < n; i += 2)
      if (p[i] == 0 && p[i + 1] == 0) return i;
    return n;
  }
  if (bounded) {
    if (n == 0) return 0;  // p may be null then, which memchr must not be given
    const void* nul = std::memchr(p, 0, n);
    return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : n;
  }
  for (size_t i = 0; i < n; ++i)
    if (p[i] == 0) return i;
  return n;
}

// A UTF-16 text of len bytes (an odd last byte is no character) or an 8-bit one.
CString FromBytes(UINT cp, const uint8_t* p, size_t len, bool utf16) {
  if (len == 0) return CString();
  if (utf16) return CString(plat::Utf16LeBytesToString(p, len));
  return CString(plat::CodePageToUtf16(cp, reinterpret_cast<const char*>(p), len));
}

}  // namespace

UINT FileTextContext::LocalePage() const { return locale ? locale : plat::GetAnsiCodePage(); }

size_t CodePageCandidates(const StatedPages& stated, const FileTextContext& file, UINT (&out)[kMostCandidates]) {
  size_t n = 0;
  auto add = [&](UINT cp) {
    if (cp == 0 || n == kMostCandidates) return;
    for (size_t i = 0; i < n; ++i)
      if (out[i] == cp) return;
    out[n++] = cp;
  };
  add(plat::EightBitCodePage(stated.message));
  add(plat::EightBitCodePage(stated.internet));
  add(plat::AnsiCodePageOfLocaleId(stated.locale));
  add(plat::EightBitCodePage(file.FilePage()));
  add(file.LocalePage());
  return n;
}

size_t CodePageCandidates(const StatedPages& stated, UINT file, UINT (&out)[kMostCandidates]) {
  return CodePageCandidates(stated, FileTextContext::OfFilePage(file), out);
}

UINT TextCodePage(const StatedPages& stated, const FileTextContext& file) {
  UINT candidates[kMostCandidates];
  CodePageCandidates(stated, file, candidates);
  return candidates[0];
}

UINT TextCodePage(const StatedPages& stated, UINT file) {
  return TextCodePage(stated, FileTextContext::OfFilePage(file));
}

UINT StatedCodePage(const StatedPages& stated) {
  for (UINT cp : {plat::EightBitCodePage(stated.message), plat::EightBitCodePage(stated.internet),
                  plat::AnsiCodePageOfLocaleId(stated.locale)})
    if (cp) return cp;
  return 0;
}

bool DecodesWhole(UINT cp, ByteView bytes) {
  const size_t n = TerminatedLength(bytes, false);
  return plat::DecodesWhole(cp, reinterpret_cast<const char*>(bytes.data()), n);
}

size_t TerminatedLength(ByteView bytes, bool utf16) { return Scan(bytes.data(), bytes.size(), utf16, true); }

CString Decode(UINT cp, ByteView bytes, bool utf16) {
  return FromBytes(cp, bytes.data(), TerminatedLength(bytes, utf16), utf16);
}

namespace {

// Code pages whose bytes mean what an escape or shift before them chose (ISO-2022, HZ,
// UTF-7): their text is cut only at a line end, where it is back in ASCII.
bool Stateful(UINT cp) {
  switch (cp) {
    case 50220:
    case 50221:
    case 50222:
    case 50225:
    case 50227:
    case 50229:
    case 52936:
    case 65000: return true;
    default: return false;
  }
}

// Where the slice from `at` ends, at most `end`: after the last CR LF in it (*lineEnd);
// else where no character is cut in two. Text in a stateful code page goes on to the
// next CR LF, up to `last`, and is cut at `last` (*lineEnd false) when none comes first.
size_t SliceEnd(ByteView b, UINT cp, bool utf16, size_t at, size_t end, size_t last, bool* lineEnd) {
  const size_t unit = utf16 ? 2 : 1;
  auto unitAt = [&](size_t i) -> uint16_t { return utf16 ? b.U16(i).value_or(0) : b.U8(i).value_or(0); };
  for (size_t i = end; i >= at + 2 * unit; i -= unit) {
    if (unitAt(i - unit) == '\n' && unitAt(i - 2 * unit) == '\r') {
      *lineEnd = true;
      return i;
    }
  }
  if (!utf16 && Stateful(cp)) {
    const uint8_t* p = b.data();
    for (size_t i = std::max(end, at + 1); i < last; ++i) {
      if (p[i] == '\n' && p[i - 1] == '\r') {
        *lineEnd = true;
        return i + 1;
      }
    }
    *lineEnd = false;
    return last;
  }
  *lineEnd = false;
  size_t cut = end;
  if (utf16) {
    // Not between the two halves of a surrogate pair.
    if (unitAt(cut - 2) >= 0xD800 && unitAt(cut - 2) < 0xDC00) cut -= 2;
  } else {
    // After a byte below 0x40, which no multi-byte code page uses within a character.
    while (cut > at && unitAt(cut - 1) >= 0x40) --cut;
  }
  return cut > at ? cut : end;
}

// A slice of stateful text may run this many slices long to reach a line end.
constexpr size_t kStatefulSlices = 4;

}  // namespace

void DecodeInSlices(UINT cp, ByteView bytes, bool utf16, size_t slice,
                    const std::function<void(const CString& piece, bool lineEnd)>& piece, CString* room) {
  CString own;
  CString& text = room ? *room : own;
  const size_t unit = utf16 ? 2 : 1;
  size_t size = TerminatedLength(bytes, utf16);
  size -= size % unit;
  slice = std::max<size_t>(slice - slice % unit, 8 * unit);
  for (size_t at = 0; at < size;) {
    bool lineEnd = true;
    size_t end = std::min(size, at + slice);
    if (end < size) end = SliceEnd(bytes, cp, utf16, at, end, std::min(size, at + kStatefulSlices * slice), &lineEnd);
    // A slice that reaches the end of the text ends it as the whole would.
    if (end == size) lineEnd = true;
    if (utf16)
      plat::Utf16LeBytesInto(bytes.data() + at, end - at, text.str());
    else
      text = FromBytes(cp, bytes.data() + at, end - at, false);
    piece(text, lineEnd);
    at = end;
  }
}

size_t TerminatedLength(const BYTE* p, bool utf16, UINT64 limit) {
  return Scan(p, limit == 0 ? std::numeric_limits<size_t>::max() : static_cast<size_t>(limit), utf16);
}

CString DecodeAt(UINT cp, const BYTE* p, bool utf16, UINT64 limit) {
  if (!p) return CString();
  return FromBytes(cp, p, TerminatedLength(p, utf16, limit), utf16);
}

std::u16string Utf16At(const BYTE* p, UINT64 limit) {
  if (!p) return std::u16string();
  return plat::Utf16LeBytesToString(p, TerminatedLength(p, true, limit));
}

}  // namespace filetext
