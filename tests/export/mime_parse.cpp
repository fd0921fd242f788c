#include <cctype>
#include <map>
#include <algorithm>
#include <cstdlib>
#include "mime_parse.h"

namespace mimeparse {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lines of a text that must end every line with CR LF; a bare CR or LF is a problem.
std::vector<std::string> Lines(const std::string& text, std::vector<std::string>* problems, const char* what) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t eol = text.find("\r\n", start);
    if (eol == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string line = text.substr(start, eol - start);
    if (line.find('\r') != std::string::npos || line.find('\n') != std::string::npos)
      problems->push_back(std::string(what) + ": bare CR or LF in a line");
    lines.push_back(line);
    start = eol + 2;
  }
  return lines;
}

}  // namespace

const std::string* Entity::Field(const std::string& name) const {
  for (const auto& f : fields)
    if (Lower(f.first) == Lower(name)) return &f.second;
  return nullptr;
}

size_t Entity::Count(const std::string& name) const {
  size_t n = 0;
  for (const auto& f : fields)
    if (Lower(f.first) == Lower(name)) ++n;
  return n;
}

std::string Entity::MediaType() const {
  const std::string* v = Field("Content-Type");
  if (!v) return "";
  return Lower(Trim(v->substr(0, v->find(';'))));
}

std::string Entity::Param(const std::string& field, const std::string& name) const {
  const std::string* v = Field(field);
  if (!v) return "";
  // Every parameter of the value; RFC 2231 pieces (name*0*=utf-8''..., name*1*=...) are
  // joined and their %XX escapes decoded.
  std::map<std::string, std::string> plain;
  std::map<int, std::string> pieces;
  const std::string want = Lower(name);
  size_t pos = v->find(';');
  while (pos != std::string::npos) {
    size_t eq = v->find('=', pos);
    if (eq == std::string::npos) break;
    std::string key = Lower(Trim(v->substr(pos + 1, eq - pos - 1)));
    key.erase(
        std::remove_if(key.begin(), key.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; }),
        key.end());
    size_t valueStart = eq + 1;
    std::string value;
    size_t next;
    if (valueStart < v->size() && (*v)[valueStart] == '"') {
      size_t at = valueStart + 1;
      while (at < v->size() && (*v)[at] != '"') {
        if ((*v)[at] == '\\' && at + 1 < v->size()) ++at;
        value += (*v)[at++];
      }
      if (at >= v->size()) return "";
      next = v->find(';', at);
    } else {
      next = v->find(';', valueStart);
      value = Trim(v->substr(valueStart, next == std::string::npos ? std::string::npos : next - valueStart));
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == '\t')) value.pop_back();
    }
    if (key == want) plain[key] = value;
    if (key.compare(0, want.size() + 1, want + "*") == 0) {
      const std::string rest = key.substr(want.size() + 1);
      const bool encoded = !rest.empty() && rest.back() == '*';
      const int n = rest.empty() || rest == "*" ? 0 : std::atoi(rest.c_str());
      if (encoded) {
        if (n == 0 && value.find("''") != std::string::npos) value = value.substr(value.find("''") + 2);
        std::string decoded;
        for (size_t k = 0; k < value.size(); ++k) {
          if (value[k] == '%' && k + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[k + 1])) &&
              std::isxdigit(static_cast<unsigned char>(value[k + 2]))) {
            decoded += static_cast<char>(std::stoi(value.substr(k + 1, 2), nullptr, 16));
            k += 2;
          } else {
            decoded += value[k];
          }
        }
        value = decoded;
      }
      pieces[n] = value;
    }
    pos = next;
  }
  if (plain.count(want)) return plain[want];
  std::string joined;
  for (const auto& p : pieces) joined += p.second;
  return joined;
}

bool DecodeBase64(const std::string& in, std::string* out) {
  out->clear();
  unsigned acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return false;  // data after padding
    int v = Base64Value(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return pad <= 2;
}

bool DecodeQuotedPrintable(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '=') {
      out->push_back(c);
      continue;
    }
    if (i + 2 < in.size() + 0 && in[i + 1] == '\r' && in[i + 2] == '\n') {
      i += 2;
      continue;
    }
    if (i + 2 >= in.size()) return false;
    int hi = Hex(in[i + 1]), lo = Hex(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

void Parse(const std::string& text, Entity* out, std::vector<std::string>* problems, int depth) {
  *out = Entity();
  size_t headerEnd = text.find("\r\n\r\n");
  std::string header;
  if (text.compare(0, 2, "\r\n") == 0) {
    out->body = text.substr(2);
  } else if (headerEnd == std::string::npos) {
    problems->push_back("no empty line after the header");
    header = text;
  } else {
    header = text.substr(0, headerEnd + 2);
    out->body = text.substr(headerEnd + 4);
  }
  for (const std::string& line : Lines(header, problems, "header")) {
    if (line.empty()) continue;
    if (line[0] == ' ' || line[0] == '\t') {
      if (out->fields.empty())
        problems->push_back("continuation line before any field");
      else
        out->fields.back().second += line;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      problems->push_back("header line without a field name: " + line.substr(0, 60));
      continue;
    }
    for (char c : line.substr(0, colon))
      if (c <= ' ' || c > '~') problems->push_back("bad byte in a field name");
    out->fields.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }

  const std::string cte =
      out->Field("Content-Transfer-Encoding") ? Lower(*out->Field("Content-Transfer-Encoding")) : "";
  const std::string type = out->MediaType();
  if (type.compare(0, 10, "multipart/") == 0) {
    const std::string boundary = out->Param("Content-Type", "boundary");
    if (boundary.empty()) {
      problems->push_back("multipart without a boundary");
      return;
    }
    const std::string delim = "--" + boundary;
    // Delimiters are whole lines: at the start of the body or after CR LF.
    std::vector<size_t> starts;
    size_t close = std::string::npos;
    size_t pos = 0;
    while (pos <= out->body.size()) {
      size_t at = out->body.find(delim, pos);
      if (at == std::string::npos) break;
      if (at != 0 && (at < 2 || out->body.compare(at - 2, 2, "\r\n") != 0)) {
        pos = at + 1;
        continue;
      }
      size_t after = at + delim.size();
      if (out->body.compare(after, 2, "--") == 0) {
        close = at;
        if (out->body.compare(after + 2, 2, "\r\n") != 0) problems->push_back("close delimiter without CR LF");
        break;
      }
      if (out->body.compare(after, 2, "\r\n") != 0) problems->push_back("delimiter line with trailing text");
      starts.push_back(at);
      pos = after;
    }
    if (close == std::string::npos) problems->push_back("no close delimiter for " + boundary);
    if (starts.empty()) problems->push_back("multipart without parts");
    out->hasPreamble = !starts.empty() && starts[0] != 0;
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t begin = starts[k] + delim.size() + 2;
      size_t end = k + 1 < starts.size() ? starts[k + 1] : (close == std::string::npos ? out->body.size() : close);
      // The CR LF before a delimiter belongs to it.
      if (end >= begin + 2 && end != out->body.size()) end -= 2;
      if (end < begin) end = begin;
      Entity part;
      Parse(out->body.substr(begin, end - begin), &part, problems, depth + 1);
      out->parts.push_back(std::move(part));
    }
    return;
  }
  if (cte == "base64") {
    for (const std::string& line : Lines(out->body, problems, "base64"))
      if (line.size() > 76) problems->push_back("base64 line over 76 characters");
    if (!DecodeBase64(out->body, &out->decoded)) problems->push_back("base64 that does not decode");
  } else if (cte == "quoted-printable") {
    // Line breaks of the text stay as they are, CR LF or not; each ends a line.
    size_t length = 0;
    for (char c : out->body) {
      length = (c == '\r' || c == '\n') ? 0 : length + 1;
      if (length == 77) problems->push_back("quoted-printable line over 76 characters");
    }
    if (!DecodeQuotedPrintable(out->body, &out->decoded)) problems->push_back("quoted-printable that does not decode");
  } else {
    if (!cte.empty() && cte != "7bit" && cte != "8bit" && cte != "binary")
      problems->push_back("unknown transfer encoding " + cte);
    out->decoded = out->body;
  }
  if (type == "message/rfc822" && depth < 64 && !out->decoded.empty()) {
    Entity inner;
    Parse(out->decoded, &inner, problems, depth + 1);
    out->parts.push_back(std::move(inner));
  }
}

}  // namespace mimeparse
