/*
 * Turns a MIME message into one self-contained HTML page for the preview. ReadPreviewFile loads at
 * most kMaxPreviewBytes of the file. BuildPreviewPage hands the text to Collect, which walks
 * multipart bodies recursively and gathers each leaf part, decoded from base64 or
 * quoted-printable. The first HTML part is converted to UTF-8, its cid: and Content-Location
 * references to image parts become data: addresses, and SecureHtml puts the content policy, a
 * UTF-8 charset declaration and, for a cut file, the note at its head. Without an HTML part, the
 * first plain part is escaped into a pre block instead.
 */
#include "app/controls/mht_page.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "export/mime/mime_code.h"
#include "platform/codepage.h"
#include "platform/cstring.h"
#include "platform/utf.h"

// Allows only inline styles and data: images and fonts; any fetch the policy does not name,
// scripts and remote loads included, falls back to default-src 'none'.
const char* const kPreviewContentPolicy =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; "
    "base-uri 'none'; form-action 'none'";
const char* const kPreviewCutNote =
    "This message is too long to preview whole: only its start is shown. The saved file holds all of it.";

namespace {

// Bounds for hostile input: nesting of multiparts and the number of parts.
constexpr int kMaxDepth = 16;
// Collect returns past depth 16, so the top level and 16 nested levels are read; the part count is
// checked on entry and in the delimiter loop, so every part after the 2000th is skipped.
constexpr size_t kMaxParts = 2000;

// Works byte for byte, so the result has the same length as s; ReplaceNoCase relies on this to map
// positions found in the lowered copy back to the original.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(plat::AsciiToLower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && plat::IsAsciiSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && plat::IsAsciiSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// One leaf of the message, its body already decoded from its transfer encoding but still in its
// own charset.
struct Part {
  std::string type;  // lower case, "text/html"
  std::string charset;
  std::string contentId;
  std::string location;
  std::string data;  // decoded
};

// The default content type makes a part with no Content-Type field count as plain text.
struct Header {
  std::string contentType = "text/plain";
  std::string boundary;
  std::string charset;
  std::string encoding;
  std::string contentId;
  std::string location;
};

// The value of parameter name in a header value such as `text/html; charset="utf-8"`.
std::string Parameter(const std::string& value, const std::string& name) {
  // Matching uses a lowered copy, so name must be passed in lower case; the value is cut from the
  // original and keeps its case. Only text after a ';' is searched, so the main type never
  // matches.
  const std::string lower = Lower(value);
  size_t at = 0;
  while ((at = lower.find(';', at)) != std::string::npos) {
    size_t p = at + 1;
    while (p < value.size() && plat::IsAsciiSpace(static_cast<unsigned char>(value[p]))) ++p;
    if (lower.compare(p, name.size(), name) == 0) {
      size_t q = p + name.size();
      while (q < value.size() && value[q] == ' ') ++q;
      // Spaces, but not tabs, may stand around '='; a longer name such as "charsetx" fails here
      // because the character after "charset" is not '='.
      if (q < value.size() && value[q] == '=') {
        ++q;
        while (q < value.size() && value[q] == ' ') ++q;
        // A quoted value runs to the next quote, or to the end when unclosed; `text/html;
        // charset="utf-8"` gives utf-8.
        if (q < value.size() && value[q] == '"') {
          const size_t end = value.find('"', q + 1);
          return value.substr(q + 1, end == std::string::npos ? std::string::npos : end - q - 1);
        }
        size_t end = q;
        while (end < value.size() && value[end] != ';' && !plat::IsAsciiSpace(static_cast<unsigned char>(value[end])))
          ++end;
        return value.substr(q, end - q);
      }
    }
    at = p;
  }
  return std::string();
}

// Splits raw into its header and body and reads the fields that matter here.
Header ReadHeader(const std::string& raw, std::string* body) {
  // The header ends at whichever blank line comes first, CRLF or bare LF, and its four or two
  // break characters are skipped; with no blank line the whole input is header and the body is
  // empty.
  size_t end = raw.find("\r\n\r\n");
  size_t skip = 4;
  const size_t lf = raw.find("\n\n");
  if (lf != std::string::npos && (end == std::string::npos || lf < end)) {
    end = lf;
    skip = 2;
  }
  const std::string head = end == std::string::npos ? raw : raw.substr(0, end);
  *body = end == std::string::npos ? std::string() : raw.substr(end + skip);

  // Unfold continuation lines, then read each field.
  std::vector<std::string> fields;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t eol = head.find('\n', pos);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that starts with a space or tab continues the previous field, joined with one space;
    // such a line before any field becomes a field of its own.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !fields.empty())
      fields.back() += " " + Trim(line);
    else
      fields.push_back(line);
    pos = eol + 1;
  }
  Header header;
  for (const std::string& field : fields) {
    const size_t colon = field.find(':');
    // Lines without a colon are ignored; when a field repeats, the last one wins.
    if (colon == std::string::npos) continue;
    const std::string name = Lower(Trim(field.substr(0, colon)));
    const std::string value = Trim(field.substr(colon + 1));
    if (name == "content-type") {
      // The type is the text before the first ';', lowered, so "Text/HTML; charset=x" gives
      // text/html; the charset is lowered too so that CodePageOfCharset can compare it directly.
      header.contentType = Lower(Trim(value.substr(0, value.find(';'))));
      header.boundary = Parameter(value, "boundary");
      header.charset = Lower(Parameter(value, "charset"));
    } else if (name == "content-transfer-encoding") {
      header.encoding = Lower(value);
    } else if (name == "content-id") {
      std::string id = value;
      // Angle brackets are stripped so that the id matches the text after "cid:" in the HTML.
      if (!id.empty() && id.front() == '<') id.erase(0, 1);
      if (!id.empty() && id.back() == '>') id.pop_back();
      header.contentId = id;
    } else if (name == "content-location") {
      header.location = value;
    }
  }
  return header;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeQuotedPrintable(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '=') {
      out += in[i];
      continue;
    }
    // An '=' at the end of a line is a soft break and disappears together with its CR, LF or CRLF.
    if (i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) {  // soft break
      ++i;
      if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
      continue;
    }
    const int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
    const int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
    // An escape with a missing or non-hex digit keeps the '=' and goes on with the next character,
    // so "=4" at the end yields "=4"; a valid one such as "=3D" yields one byte and skips both
    // digits.
    if (hi < 0 || lo < 0) {
      out += '=';
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string DecodeBase64(const std::string& in) {
  std::string out;
  out.reserve(in.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    // The first '=' ends the data and characters mapped to 64 are skipped. Four characters give 24
    // bits and three bytes; two leftover characters give 12 bits, one byte and 4 unused bits.
    if (c == '=') break;
    const int v = mime::DecodeBase64Char(static_cast<unsigned char>(c));
    if (v == 64) continue;  // line breaks and stray characters
    // Older bits shift out of the unsigned buffer, which is well defined; only the low bits are
    // read, since bits stays below 8 after each output.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::string EncodeBase64(const std::string& in) {
  CMimeCodeBase64 coder;
  // Without line breaks the data: address stays one unbroken token inside the page.
  coder.SetAddLineBreak(false);
  coder.SetInput(in.data(), static_cast<int64_t>(in.size()), true);
  std::string out(static_cast<size_t>(coder.GetOutputLength()), '\0');
  // The buffer is sized by GetOutputLength, then trimmed to the count GetOutput returns.
  out.resize(static_cast<size_t>(coder.GetOutput(&out[0], static_cast<int64_t>(out.size()))));
  return out;
}

void Collect(const std::string& raw, int depth, std::vector<Part>* parts) {
  if (depth > kMaxDepth || parts->size() >= kMaxParts) return;
  std::string body;
  const Header header = ReadHeader(raw, &body);
  // A multipart type without a boundary is read as a single leaf part.
  if (header.contentType.compare(0, 10, "multipart/") == 0 && !header.boundary.empty()) {
    const std::string delimiter = "--" + header.boundary;
    // Text before the first delimiter, the preamble, is never collected.
    size_t at = body.find(delimiter);
    while (at != std::string::npos && parts->size() < kMaxParts) {
      size_t start = at + delimiter.size();
      // Stopping at "--boundary--" also drops the epilogue.
      if (body.compare(start, 2, "--") == 0) break;  // closing delimiter
      // A part begins on the line after its delimiter, so anything else on that line is skipped; a
      // delimiter with no line break after it ends the walk.
      const size_t eol = body.find('\n', start);
      if (eol == std::string::npos) break;
      start = eol + 1;
      size_t next = body.find(delimiter, start);
      // The line break before a delimiter belongs to the delimiter.
      size_t end = next == std::string::npos ? body.size() : next;
      // One LF and one CR before the next delimiter are dropped, so a body ending in "x\r\n--b"
      // yields "x".
      if (end > start && body[end - 1] == '\n') --end;
      if (end > start && body[end - 1] == '\r') --end;
      Collect(body.substr(start, end - start), depth + 1, parts);
      at = next;
    }
    return;
  }
  Part part;
  part.type = header.contentType;
  part.charset = header.charset;
  part.contentId = header.contentId;
  part.location = header.location;
  // Any other encoding, such as 7bit, 8bit, binary or none, keeps the body as it is.
  if (header.encoding == "base64")
    part.data = DecodeBase64(body);
  else if (header.encoding == "quoted-printable")
    part.data = DecodeQuotedPrintable(body);
  else
    part.data = body;
  parts->push_back(std::move(part));
}

// The Windows code page of a MIME charset name (0: UTF-8 or unknown, kept as it is).
UINT CodePageOfCharset(const std::string& charset) {
  // ReadHeader has already lowered the name. Numbered families map by arithmetic: "windows-1251"
  // gives 1251, "cp1252" gives 1252, and "iso-8859-2" gives 28590 + 2 = 28592.
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return plat::CP_UTF8;
  if (charset == "us-ascii") return 1252;
  // A prefix with no number after it, such as "windows-x", gives atoi's 0, which ToUtf8 treats as
  // UTF-8.
  if (charset.compare(0, 8, "windows-") == 0) return static_cast<UINT>(std::atoi(charset.c_str() + 8));
  if (charset.compare(0, 2, "cp") == 0) return static_cast<UINT>(std::atoi(charset.c_str() + 2));
  if (charset.compare(0, 9, "iso-8859-") == 0) return 28590 + static_cast<UINT>(std::atoi(charset.c_str() + 9));
  static const struct {
    const char* name;
    UINT cp;
  } kNames[] = {{"koi8-r", 20866}, {"koi8-u", 21866}, {"shift_jis", 932}, {"gb2312", 936},
                {"gbk", 936},      {"big5", 950},     {"euc-kr", 949},    {"euc-jp", 20932}};
  for (const auto& n : kNames)
    if (charset == n.name) return n.cp;
  // Any name not listed falls back to UTF-8.
  return plat::CP_UTF8;
}

std::string ToUtf8(const Part& part) {
  const UINT cp = CodePageOfCharset(part.charset);
  if (cp == plat::CP_UTF8 || cp == 0) return plat::Utf16ToUtf8(plat::Utf8ToUtf16(part.data));
  return plat::Utf16ToUtf8(plat::CodePageToUtf16(cp, part.data));
}

// Escapes the characters that could end text or a double-quoted attribute; used for the plain-text
// page and for the cut note.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
  return out;
}

// Replaces every occurrence of from (ASCII case ignored) with to.
void ReplaceNoCase(std::string* text, const std::string& from, const std::string& to) {
  // An empty pattern would match at every position, so the call leaves the text as it is.
  if (from.empty()) return;
  const std::string lowerFrom = Lower(from);
  std::string lowerText = Lower(*text);
  std::string out;
  size_t pos = 0;
  // Matches are taken left to right without overlap, and the search resumes past each match, so
  // text already inserted is never searched again.
  for (size_t at; (at = lowerText.find(lowerFrom, pos)) != std::string::npos; pos = at + from.size())
    out.append(*text, pos, at - pos).append(to);
  out.append(*text, pos, std::string::npos);
  text->swap(out);
}

// A content type fit to stand in a data: address.
std::string SafeMediaType(const std::string& type) {
  // Only letters, digits and / + - . pass; a quote, a space or any other character turns the type
  // into application/octet-stream, so it cannot break out of the data: address.
  for (char c : type)
    if (!(plat::IsAsciiAlpha(static_cast<unsigned char>(c)) || plat::IsAsciiDigit(static_cast<unsigned char>(c)) ||
          c == '/' || c == '+' || c == '-' || c == '.'))
      return "application/octet-stream";
  return type;
}

}  // namespace

bool ReadPreviewFile(const CString& path, std::string* out, bool* cut) {
  *cut = false;
  out->clear();
  std::ifstream in(path.ToUtf8(), std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A negative tellg means the size could not be found, and the read fails.
  if (size < 0) return false;
  *cut = static_cast<uint64_t>(size) > kMaxPreviewBytes;
  const size_t take = *cut ? kMaxPreviewBytes : static_cast<size_t>(size);
  in.seekg(0);
  out->resize(take);
  in.read(out->data(), static_cast<std::streamsize>(take));
  // A short read still returns true; out then holds just the bytes gcount reports.
  out->resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return true;
}

std::string SecureHtml(const std::string& html, bool cut) {
  // The policy goes into the head whatever the page holds, before any charset declaration
  // of the message (the page is UTF-8 now). A leading XML declaration, doctype or comment
  // stays in front: text before a doctype would drop the page into quirks mode.
  // A byte-order mark would stand before the policy as text.
  size_t at = html.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // start lies past a byte-order mark, so the mark is never copied into the page.
  const size_t start = at;
  // Each pass skips whitespace and then one comment, "<?...>" declaration or doctype; the loop
  // stops at anything else, or at one that never closes. For "<!DOCTYPE html><html>", at ends at
  // 15 and the policy goes between the doctype and <html>.
  for (;;) {
    size_t p = at;
    while (p < html.size() && plat::IsAsciiSpace(static_cast<unsigned char>(html[p]))) ++p;
    size_t end = std::string::npos;
    if (html.compare(p, 4, "<!--") == 0) {
      end = html.find("-->", p + 4);
      if (end != std::string::npos) end += 3;
    } else if (html.compare(p, 2, "<?") == 0 ||
               (html.compare(p, 2, "<!") == 0 && Lower(html.substr(p, 9)) == "<!doctype")) {
      end = html.find('>', p + 2);
      if (end != std::string::npos) end += 1;
    }
    if (end == std::string::npos) break;
    at = end;
  }
  std::string note;
  if (cut)
    note = std::string("<div style=\"background: #FFF4C0; padding: 4px; font-family: sans-serif\">") +
           EscapeHtml(kPreviewCutNote) + "</div>\n";
  std::string page;
  page.reserve(html.size() + note.size() + 256);
  // Whitespace after the last skipped construct stays after the policy.
  page.append(html, start, at - start);
  page.append("<meta http-equiv=\"Content-Security-Policy\" content=\"");
  page.append(kPreviewContentPolicy).append("\">\n<meta charset=\"utf-8\">\n").append(note);
  page.append(html, at, std::string::npos);
  return page;
}

std::string TextAsHtml(const std::string& utf8, bool cut) {
  // pre-wrap keeps the text's line breaks and spaces but wraps long lines.
  return SecureHtml("<pre style=\"white-space: pre-wrap; font-family: sans-serif\">" + EscapeHtml(utf8) + "</pre>",
                    cut);
}

std::string BuildPreviewPage(const std::string& mime, bool cut) {
  std::vector<Part> parts;
  // Collect fills parts depth-first, in the order they appear in the message.
  Collect(mime, 0, &parts);
  const Part* html = nullptr;
  const Part* text = nullptr;
  for (const Part& part : parts) {
    // Only the first HTML part and the first plain part are used; later ones are ignored.
    if (!html && part.type == "text/html") html = &part;
    if (!text && part.type == "text/plain") text = &part;
  }
  // With neither part, the page is an empty pre block under the policy.
  if (!html) return TextAsHtml(text ? ToUtf8(*text) : std::string(), cut);
  std::string page = ToUtf8(*html);
  std::vector<const Part*> images;
  // Every image part is a candidate, whether or not the HTML refers to it.
  for (const Part& part : parts)
    if (part.type.compare(0, 6, "image/") == 0) images.push_back(&part);
  // Longer ids first, so that "cid:a1" never eats the start of "cid:a10".
  std::sort(images.begin(), images.end(),
            [](const Part* a, const Part* b) { return a->contentId.size() > b->contentId.size(); });
  // std::sort is not stable, so images whose ids have equal length are replaced in no set order;
  // the page is rescanned once for each image.
  for (const Part* image : images) {
    const Part& part = *image;
    const std::string uri = "data:" + SafeMediaType(part.type) + ";base64," + EncodeBase64(part.data);
    if (!part.contentId.empty()) ReplaceNoCase(&page, "cid:" + part.contentId, uri);
    // A location is replaced only where it stands whole inside double quotes, as in src="pic.png".
    if (!part.location.empty()) ReplaceNoCase(&page, "\"" + part.location + "\"", "\"" + uri + "\"");
  }
  return SecureHtml(page, cut);
}
