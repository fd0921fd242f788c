#include "export/safe_name.h"

#include <string>
#include <utility>

#include "platform/utf.h"

namespace exportname {

namespace {

bool Refused(char16_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return true;
  // Direction marks and overrides: "exe.txt" reversed would show a file as another type.
  if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
  switch (c) {
    case u'/':
    case u'\\':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|': return true;
    default: return false;
  }
}

bool Trimmed(char16_t c) { return c == u'.' || c == u' '; }

bool HighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool LowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

CString SafeFileName(const CString& name, const CString& fallback, size_t maxBytes) {
  const std::u16string& in = name.str();
  std::u16string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t c = in[i];
    if (HighSurrogate(c) && i + 1 < in.size() && LowSurrogate(in[i + 1])) {
      out += c;
      out += in[++i];
    } else if (Refused(c) || HighSurrogate(c) || LowSurrogate(c)) {
      out += u'_';  // unpaired surrogates have no file-system form
    } else {
      out += c;
    }
  }
  // Cut at a character boundary so that the UTF-8 form stays within maxBytes.
  size_t bytes = 0, keep = 0;
  while (keep < out.size()) {
    const bool pair = HighSurrogate(out[keep]);
    const char16_t c = out[keep];
    const size_t n = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (bytes + n > maxBytes) break;
    bytes += n;
    keep += pair ? 2 : 1;
  }
  out.resize(keep);
  size_t first = 0, last = out.size();
  while (first < last && Trimmed(out[first])) ++first;
  while (last > first && Trimmed(out[last - 1])) --last;
  // Trimmed in place and handed over: the name costs one allocation.
  out.erase(last);
  out.erase(0, first);
  if (out.empty()) return fallback;
  return CString(std::move(out));
}

CString PathInFolder(const CString& folder, const CString& name) {
  CString path = folder;
  if (!path.IsEmpty() && path.GetAt(path.GetLength() - 1) != u'/') path += u'/';
  return path + SafeFileName(name);
}

}  // namespace exportname
