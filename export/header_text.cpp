#include "export/header_text.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "export/mime/mime_code.h"
#include "platform/codepage.h"
#include "platform/utf.h"

namespace hdr {

namespace {

// RFC 2047: an encoded word is at most 75 characters.
constexpr size_t kMaxWord = 75;
constexpr size_t kLineTarget = 78;

bool IsAtext(unsigned char c) {
  return plat::IsAsciiAlpha(c) || plat::IsAsciiDigit(c) || (c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

bool PrintableAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// The longest run without a blank.
size_t LongestWord(const std::string& s) {
  size_t longest = 0, run = 0;
  for (char c : s) {
    run = c == ' ' ? 0 : run + 1;
    if (run > longest) longest = run;
  }
  return longest;
}

CString NoControls(const CString& text) {
  std::u16string s = text.str();
  for (char16_t& c : s)
    if (c < 0x20 || c == 0x7F) c = u' ';
  return CString(std::move(s));
}

// NoControls(text).ToUtf8() without the copy: controls are single bytes in UTF-8, and the
// bytes of other characters are all 0x80 and above.
std::string Utf8NoControls(const CString& text) {
  std::string s = text.ToUtf8();
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

std::string AnsiCharsetName() {
  const UINT cp = plat::GetAnsiCodePage();
  if ((cp >= 1250 && cp <= 1258) || cp == 874) return "windows-" + std::to_string(cp);
  return std::string();
}

std::string PercentEncode(const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : utf8) {
    if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string AnsiCharset(bool utf8) { return utf8 ? std::string() : AnsiCharsetName(); }

std::optional<std::string> InAnsi(const std::u16string& text) {
  std::string bytes = plat::Utf16ToCodePage(plat::CP_ACP, text);
  if (plat::CodePageToUtf16(plat::CP_ACP, bytes) != text) return std::nullopt;
  return bytes;
}

Charset ChooseCharset(const CString& text, bool utf8) {
  const std::string name = AnsiCharset(utf8);
  if (!name.empty())
    if (std::optional<std::string> bytes = InAnsi(text.str())) return Charset{name, std::move(*bytes)};
  return Charset{"utf-8", text.ToUtf8()};
}

std::string EncodedWords(const CString& text, bool utf8) {
  if (text.IsEmpty()) return std::string();
  const Charset cs = ChooseCharset(text, utf8);
  const bool multiByte = cs.name == "utf-8";
  const std::string prefix = "=?" + cs.name + "?B?";
  // Bytes per word: 4 base64 characters per 3 bytes within 75 - "=?...?B?" - "?=".
  const size_t room = (kMaxWord - prefix.size() - 2) / 4 * 3;
  std::string out;
  size_t at = 0;
  const std::string& b = cs.bytes;
  while (at < b.size()) {
    size_t end = at + room < b.size() ? at + room : b.size();
    // A UTF-8 character stays in one word.
    if (multiByte)
      while (end > at + 1 && end < b.size() && (static_cast<unsigned char>(b[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += ' ';
    out += prefix + mime::Base64Line(b.data() + at, static_cast<int64_t>(end - at)) + "?=";
    at = end;
  }
  return out;
}

namespace {

// The UTF-8 of a text asked about several times per message, made in a buffer kept per
// thread; one a very long text grew is let go.
struct Scratch {
  std::string& text;
  explicit Scratch(const CString& of) : text(Buffer()) { plat::Utf16ToUtf8Into(of.str(), text); }
  ~Scratch() {
    if (text.capacity() > (64 << 10)) std::string().swap(text);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  static std::string& Buffer() {
    thread_local std::string buffer;
    return buffer;
  }
};

}  // namespace

std::string Phrase(const CString& name, bool utf8) {
  std::string out;
  AppendPhrase(name, utf8, &out);
  return out;
}

void AppendPhrase(const CString& name, bool utf8, std::string* out) {
  // The UTF-8 is looked at in this thread's buffer, so that a plain name costs no string
  // of its own before it is appended.
  const Scratch s(name);
  std::string& ascii = s.text;
  for (char& c : ascii)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  if (!PrintableAscii(ascii) || LongestWord(ascii) > 60) {
    *out += EncodedWords(NoControls(name), utf8);
    return;
  }
  bool atoms = !ascii.empty() && ascii.front() != ' ' && ascii.back() != ' ';
  for (size_t i = 0; i < ascii.size() && atoms; ++i) {
    const unsigned char c = static_cast<unsigned char>(ascii[i]);
    if (c == ' ' ? ascii[i + 1] == ' ' : !IsAtext(c)) atoms = false;
  }
  // "=?" would read as the start of an encoded word.
  if (atoms && ascii.find("=?") == std::string::npos) {
    *out += ascii;
    return;
  }
  *out += '"';
  for (char c : ascii) {
    if (c == '"' || c == '\\') *out += '\\';
    *out += c;
  }
  *out += '"';
}

std::string Unstructured(const CString& text, bool utf8) {
  std::string ascii = Utf8NoControls(text);
  if (PrintableAscii(ascii) && LongestWord(ascii) <= 60 && ascii.find("=?") == std::string::npos &&
      ascii.find("  ") == std::string::npos && (ascii.empty() || (ascii.front() != ' ' && ascii.back() != ' ')))
    return ascii;
  return EncodedWords(NoControls(text), utf8);
}

namespace {

// The characters an address in angle brackets may not hold, besides blanks, controls and
// non-ASCII. A switch, not strchr: it is asked of every character of every address several
// times per message.
bool IsAddressSpecial(unsigned char c) {
  switch (c) {
    case '<':
    case '>':
    case '(':
    case ')':
    case '[':
    case ']':
    case ',':
    case ';':
    case ':':
    case '"':
    case '\\': return true;
    default: return false;
  }
}

// Where the bare address lies in s (UTF-8): blanks and a pair of angle brackets or quotes
// around the whole address trimmed; false when what is left is no bare address.
bool FindAddrSpec(const std::string& s, size_t& begin, size_t& end) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  if (e - b >= 2 && ((s[b] == '<' && s[e - 1] == '>') || (s[b] == '\'' && s[e - 1] == '\''))) ++b, --e;
  const std::string_view v(s.data() + b, e - b);
  const size_t at = v.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == v.size() || v.find('@') != at) return false;
  for (unsigned char c : v)
    if (c <= 0x20 || c >= 0x7F || IsAddressSpecial(c)) return false;
  if (v.front() == '.' || v[at - 1] == '.' || v.find("..") != std::string_view::npos) return false;
  begin = b;
  end = e;
  return true;
}

}  // namespace

std::string AddrSpec(const CString& address) {
  const Scratch s(address);
  size_t b = 0, e = 0;
  if (!FindAddrSpec(s.text, b, e)) return std::string();
  return s.text.substr(b, e - b);
}

bool SameText(const CString& text, std::string_view utf8) {
  // Names are mostly ASCII and mostly differ from the address early: compared unit by
  // unit up to the first unit beyond ASCII, and only from there through UTF-8.
  const std::u16string& s = text.str();
  size_t i = 0;
  for (; i < s.size() && s[i] < 0x80; ++i)
    if (i >= utf8.size() || utf8[i] != static_cast<char>(s[i])) return false;
  if (i == s.size()) return utf8.size() == s.size();
  return Scratch(text).text == utf8;
}

std::string AddressList(const std::vector<Mailbox>& list, bool utf8, const CString* group) {
  // Each mailbox is appended in place: no text of its own. Room for the usual list first,
  // so that the text is not made again as it grows.
  std::string out;
  size_t room = 0;
  for (const Mailbox& m : list) room += m.address.size() + static_cast<size_t>(m.name.GetLength()) + 8;
  out.reserve(room);
  for (const Mailbox& m : list) {
    // A view of the bare address within the text: no copy of it.
    size_t b = 0, e = 0;
    const std::string_view address =
        FindAddrSpec(m.address, b, e) ? std::string_view(m.address).substr(b, e - b) : std::string_view();
    // A name without an internet address keeps its name, with a mailbox that parses and
    // says the address is unknown (a group would be no mailbox, and From takes none).
    if (address.empty() && m.name.IsEmpty()) continue;
    if (!out.empty()) out += ", ";
    if (!address.empty() && (m.name.IsEmpty() || SameText(m.name, address))) {
      out += address;
      continue;
    }
    AppendPhrase(m.name, utf8, &out);
    out += " <";
    if (address.empty())
      out += kUnknownAddress;
    else
      out += address;
    out += '>';
  }
  if (group)
    return Phrase(group->IsEmpty() ? CString("Members") : *group, utf8) + ":" + (out.empty() ? "" : " ") + out + ";";
  return out;
}

namespace {

// dot-atom-text: atoms joined by single dots.
bool IsDotAtomText(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      if (s[i + 1] == '.') return false;
    } else if (!IsAtext(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

// no-fold-literal: "[" *dtext "]", dtext being printable ASCII but "[", "]" and "\".
bool IsNoFoldLiteral(std::string_view s) {
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
  for (unsigned char c : s.substr(1, s.size() - 2))
    if (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\') return false;
  return true;
}

}  // namespace

bool IsMsgIdContent(std::string_view id) {
  // id-left "@" id-right: id-left holds no "@", so the first one divides them.
  const size_t at = id.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view left = id.substr(0, at), right = id.substr(at + 1);
  return IsDotAtomText(left) && (IsDotAtomText(right) || IsNoFoldLiteral(right));
}

std::vector<std::string> MessageIds(const CString& text) {
  const Scratch scratch(text);
  const std::string& s = scratch.text;
  std::vector<std::string> out;
  auto take = [&out](std::string_view id) {
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    if (id.size() > 900 || !IsMsgIdContent(id)) return;
    std::string& bracketed = out.emplace_back();
    bracketed.reserve(id.size() + 2);
    bracketed += '<';
    bracketed += id;
    bracketed += '>';
  };
  const std::string_view v(s);
  // Bracketed ids where there are any; else the words between blanks and commas.
  if (v.find('<') != std::string_view::npos) {
    for (size_t open = v.find('<'); open != std::string_view::npos; open = v.find('<', open + 1)) {
      const size_t close = v.find('>', open);
      if (close == std::string_view::npos) break;
      take(v.substr(open, close - open + 1));
      open = close;
    }
    return out;
  }
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == ',' || v[i] == '\r' || v[i] == '\n')) ++i;
    size_t j = i;
    while (j < v.size() && !(v[j] == ' ' || v[j] == '\t' || v[j] == ',' || v[j] == '\r' || v[j] == '\n')) ++j;
    if (j > i) take(v.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string Fold(const std::string& name, std::string value) {
  // Most fields fit on their line as they are.
  if (name.size() + 2 + value.size() <= kLineTarget) return value;
  std::string out;
  // Room for the value and a few line breaks: one allocation for most fields.
  out.reserve(value.size() + value.size() / 16 + 8);
  size_t line = name.size() + 2;
  size_t i = 0;
  while (i < value.size()) {
    // The next piece: up to (not including) the next blank after at least one character.
    size_t next = value.find(' ', i + 1);
    if (next == std::string::npos) next = value.size();
    const size_t pieceSize = next - i;
    const bool startsBlank = value[i] == ' ';
    if (startsBlank && line + pieceSize > kLineTarget && line > 1 && pieceSize > 1) {
      out += "\r\n";
      line = 0;
    }
    out.append(value, i, pieceSize);
    line += pieceSize;
    i = next;
  }
  return out;
}

std::string Parameter(const std::string& name, const CString& value) {
  const std::string utf8 = Utf8NoControls(value);
  if (PrintableAscii(utf8) && utf8.size() + name.size() < 60) {
    std::string out;
    out.reserve(name.size() + 2 * utf8.size() + 8);
    out += ";\r\n\t";
    out += name;
    out += "=\"";
    for (char c : utf8) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
    return out;
  }
  // RFC 2231 continuations of at most about 60 characters; a character stays whole in
  // one piece, as some readers decode each piece on its own.
  std::vector<std::string> pieces(1);
  for (size_t at = 0; at < utf8.size();) {
    size_t end = at + 1;
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    const std::string one = PercentEncode(utf8.substr(at, end - at));
    if (pieces.back().size() + one.size() > 60) pieces.emplace_back();
    pieces.back() += one;
    at = end;
  }
  std::string out;
  for (size_t n = 0; n < pieces.size(); ++n)
    out += ";\r\n\t" + name + "*" + std::to_string(n) + "*=" + (n == 0 ? "utf-8''" : "") + pieces[n];
  return out;
}

std::string ContentId(const CString& id) {
  std::string s = id.ToUtf8();
  if (s.size() >= 2 && s.front() == '<' && s.back() == '>') s = s.substr(1, s.size() - 2);
  std::string out;
  for (unsigned char c : s)
    if (c > 0x20 && c < 0x7F && c != '<' && c != '>' && c != '"' && c != '\\') out += static_cast<char>(c);
  return out.empty() ? out : "<" + out + ">";
}

std::string MediaType(const CString& text) {
  std::string s = text.ToUtf8();
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  const size_t slash = s.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == s.size() || s.find('/', slash + 1) != std::string::npos)
    return std::string();
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c != '/' && (u <= 0x20 || u >= 0x7F || std::strchr("()<>@,;:\\\"[]?=", c))) return std::string();
    c = static_cast<char>(std::tolower(u));
  }
  // Attachment data are opaque bytes in base64, which message and multipart types forbid.
  if (s.compare(0, 8, "message/") == 0 || s.compare(0, 10, "multipart/") == 0) return std::string();
  return s;
}

}  // namespace hdr
