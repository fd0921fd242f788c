#include "platform/utf.h"

#include <cstdint>
#include <cstring>

namespace plat {

namespace {
// Four UTF-16 units in a 64-bit word (any byte order): all below 0x80?
inline bool IsAsciiQuad(uint64_t w) { return (w & 0xFF80FF80FF80FF80ull) == 0; }
}  // namespace

std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      len = 4;
    }
    if (len > 1) {
      bool ok = i + len <= n;
      char32_t v = c & (0xFF >> (len + 1));
      for (size_t k = 1; ok && k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) ok = false;
        v = (v << 6) | (cc & 0x3F);
      }
      // Reject overlong forms, surrogates and values past U+10FFFF.
      if (ok &&
          ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF)))
        ok = false;
      if (ok) {
        cp = v;
      } else {
        cp = 0xFFFD;
        len = 1;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  Utf16ToUtf8Into(s, out);
  return out;
}

void Utf16ToUtf8Into(const std::u16string& s, std::string& out) {
  const size_t n = s.size();
  // At most three bytes per unit (a pair of surrogates makes four from two).
  out.resize(n * 3);
  char* o = &out[0];
  const char16_t* in = s.data();
  size_t i = 0;
  while (i < n) {
    // Text is mostly ASCII: four units at a time while all four are.
    while (n - i >= 4) {
      uint64_t w;
      std::memcpy(&w, in + i, 8);
      if (!IsAsciiQuad(w)) break;
      o[0] = static_cast<char>(in[i]);
      o[1] = static_cast<char>(in[i + 1]);
      o[2] = static_cast<char>(in[i + 2]);
      o[3] = static_cast<char>(in[i + 3]);
      o += 4;
      i += 4;
    }
    if (i >= n) break;
    char32_t cp = in[i++];
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i < n && in[i] >= 0xDC00 && in[i] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // lone surrogate
    }
    if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | (cp >> 6));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (cp >> 12));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

std::u16string Utf16LeBytesToString(const unsigned char* data, size_t size) {
  std::u16string out;
  Utf16LeBytesInto(data, size, out);
  return out;
}

void Utf16LeBytesInto(const unsigned char* data, size_t size, std::u16string& out) {
  if (!data) size = 0;
  out.resize(size / 2);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (size >= 2) std::memcpy(&out[0], data, out.size() * 2);  // the host's own order
#else
  for (size_t k = 0; k < size / 2; ++k) out[k] = static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8));
#endif
}

}  // namespace plat
