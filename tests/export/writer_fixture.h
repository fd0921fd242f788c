// Helpers of the writer tests: a private folder, a pinned time zone, item text fields in
// either width, UTC times, built attachments, and the written file read back.
#pragma once
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "items/item_records.h"
#include "platform/filetime.h"
#include "platform/utf.h"
#include "reader/pst_class.h"
#include "tests/support/pst_builder.h"
#include "tests/support/time_zone.h"
#include <gtest/gtest.h>

// GoogleTest shows a CString as its text.
inline void PrintTo(const CString& s, std::ostream* os) { *os << '"' << s.ToUtf8() << '"'; }

namespace wtest {

// A private folder, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/writer-test-XXXXXX";
    m_path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (m_path.empty()) return;
    // A test may leave a folder without write permission; its entries could not go.
    nftw(
        m_path.c_str(),
        [](const char* p, const struct stat*, int type, struct FTW*) {
          if (type == FTW_D || type == FTW_DNR) chmod(p, 0700);
          return 0;
        },
        16, FTW_PHYS);
    nftw(
        m_path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// A text field as the item builder stores it: the text and four zero bytes.
inline BYTE* Bytes(const void* data, size_t n) {
  BYTE* p = NewItemBytes(n + 4, true);
  std::memcpy(p, data, n);
  return p;
}
// UTF-16LE text of a Unicode file, from UTF-8.
inline BYTE* Wide(const std::string& utf8) {
  std::u16string s = plat::Utf8ToUtf16(utf8);
  return Bytes(s.data(), s.size() * 2);
}
// 8-bit text of an ANSI file, as given.
inline BYTE* Narrow(const std::string& bytes) { return Bytes(bytes.data(), bytes.size()); }
// The same UTF-16 text as an attachment's text field holds it (new[], terminated).
inline char16_t* Wide16(const std::string& utf8) {
  const std::u16string s = plat::Utf8ToUtf16(utf8);
  char16_t* p = new char16_t[s.size() + 1]();
  std::copy(s.begin(), s.end(), p);
  return p;
}

// The FILETIME of a UTC date and time.
inline FILETIME Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return plat::UnixToFileTime(static_cast<int64_t>(timegm(&tm)));
}
inline FILETIME* NewTime(const FILETIME& ft) { return new FILETIME(ft); }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// n bytes of a fixed pseudo-random pattern, different for each seed.
inline std::string Pattern(size_t n, unsigned seed) {
  std::string v(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<char>(x >> 16);
  }
  return v;
}

// A by-value attachment of the builder; an empty name leaves the long name out.
inline pstbuild::Attachment FileAttachment(const std::string& name, const std::string& data) {
  pstbuild::Attachment a;
  a.props.push_back(pstbuild::PropInt32(0x3705, 1));
  if (!name.empty()) a.props.push_back(pstbuild::PropString(0x3707, name));
  a.props.push_back(pstbuild::PropBinary(0x3701, std::vector<uint8_t>(data.begin(), data.end())));
  return a;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Runs check(reader, ansi) with a fresh reader of each format.
template <class Check>
void ForBothReaders(Check check) {
  for (bool ansi : {false, true}) {
    SCOPED_TRACE(ansi ? "ansi" : "unicode");
    PstClass unicodeReader;
    Pst32Class ansiReader;
    check(ansi ? static_cast<PstClass&>(ansiReader) : unicodeReader, ansi);
  }
}

// The lines of a written file, split at CR LF. *bare counts CRs and LFs that are not part
// of a CR LF pair, which no writer may leave.
inline std::vector<std::string> Lines(const std::string& text, int* bare = nullptr) {
  std::vector<std::string> out;
  std::string cur;
  int stray = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(cur);
      cur.clear();
      ++i;
    } else {
      if (text[i] == '\r' || text[i] == '\n') ++stray;
      cur += text[i];
    }
  }
  if (!cur.empty()) out.push_back(cur);
  if (bare) *bare = stray;
  return out;
}

// A written file read back: its bytes and its lines.
struct Written {
  std::string text;
  std::vector<std::string> lines;
  int bare = 0;  // CRs and LFs outside CR LF pairs
};
inline Written ReadBack(const std::string& path) {
  Written w;
  w.text = ReadFile(path);
  w.lines = Lines(w.text, &w.bare);
  return w;
}

// How many lines equal line.
inline size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  size_t n = 0;
  for (const std::string& l : lines) n += l == line ? 1 : 0;
  return n;
}

inline size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

}  // namespace wtest

namespace wtest {

// The content lines of a folded file: each continuation (a physical line starting with a
// blank) joined to the line before it, its blank dropped.
inline std::vector<std::string> Unfold(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (!l.empty() && l[0] == ' ' && !out.empty())
      out.back() += l.substr(1);
    else
      out.push_back(l);
  }
  return out;
}

}  // namespace wtest
