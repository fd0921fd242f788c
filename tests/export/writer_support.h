// Helpers of the message-writer tests: item texts in either width, the private folder and
// file reading of writer_fixture.h, the written file parsed back, and the application settings put back after a test.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export/mime/mime_code.h"
#include "export/mime/mime_header.h"
#include "mime_parse.h"
#include "platform/codepage.h"
#include "platform/app_core.h"
#include "reader/pst_class.h"
#include "writer_fixture.h"

namespace writertest {

using wtest::FileAttachment;
using wtest::Pattern;
using wtest::ReadFile;
using wtest::TempDir;

// UTF-16LE bytes with their terminator, as the item builder stores Unicode text.
inline BYTE* Wide(const std::u16string& s) {
  BYTE* p = NewItemBytes((s.size() + 1) * 2, true);
  for (size_t i = 0; i < s.size(); ++i) {
    p[2 * i] = static_cast<BYTE>(s[i]);
    p[2 * i + 1] = static_cast<BYTE>(s[i] >> 8);
  }
  return p;
}
// 8-bit text followed by two zero bytes, as ANSI files' text.
inline BYTE* Narrow(const std::string& s) {
  BYTE* p = NewItemBytes(s.size() + 2, true);
  std::memcpy(p, s.data(), s.size());
  return p;
}
inline char16_t* Text16(const std::u16string& s) {
  char16_t* p = new char16_t[s.size() + 1]();
  std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
  return p;
}
inline BYTE* Bytes(const std::string& s) {
  BYTE* p = NewItemBytes(s.size() + 1, true);
  std::memcpy(p, s.data(), s.size());
  return p;
}

inline std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Sets the writer options of the reader; puts them back afterwards.
class WriterOptions {
 public:
  WriterOptions(PstClass& r, int plainTextPart, int nonEnglish)
      : m_r(r), m_plain(r.PlainTextPart()), m_non(r.NonEnglishChars()) {
    r.SetPlainTextPart(plainTextPart);
    r.SetNonEnglishChars(nonEnglish);
  }
  ~WriterOptions() {
    m_r.SetPlainTextPart(m_plain);
    m_r.SetNonEnglishChars(m_non);
  }
  WriterOptions(const WriterOptions&) = delete;
  WriterOptions& operator=(const WriterOptions&) = delete;

 private:
  PstClass& m_r;
  int m_plain, m_non;
};

// The file parsed back; every rule it breaks fails the calling test.
inline mimeparse::Entity ParseFile(const std::string& path) {
  mimeparse::Entity e;
  std::vector<std::string> problems;
  mimeparse::Parse(ReadFile(path), &e, &problems);
  for (const std::string& p : problems) ADD_FAILURE() << path << ": " << p;
  return e;
}

// The text of an "=?utf-8?B?...?=" word, or the value unchanged.
// A header value with its RFC 2047 encoded words (UTF-8 or the 1252 code page) decoded
// to UTF-8 and its folding undone; other text as it stands.
inline std::string DecodeWord(const std::string& value) {
  std::string v;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
      ++i;
      continue;
    }
    v += value[i];
  }
  std::string out;
  size_t at = 0;
  bool lastWasWord = false;
  while (at < v.size()) {
    const size_t start = v.find("=?", at);
    if (start == std::string::npos) {
      out += v.substr(at);
      break;
    }
    const size_t q1 = v.find('?', start + 2);
    const size_t q2 = q1 == std::string::npos ? q1 : v.find('?', q1 + 1);
    const size_t end = q2 == std::string::npos ? q2 : v.find("?=", q2 + 1);
    if (end == std::string::npos) {
      out += v.substr(at);
      break;
    }
    const std::string between = v.substr(at, start - at);
    // White space between two encoded words is not part of the text.
    if (!(lastWasWord && between.find_first_not_of(" \t") == std::string::npos)) out += between;
    const std::string charset = v.substr(start + 2, q1 - start - 2);
    std::string bytes;
    mimeparse::DecodeBase64(v.substr(q2 + 1, end - q2 - 1), &bytes);
    if (charset == "utf-8")
      out += bytes;
    else
      out += CString(plat::CodePageToUtf16(1252, bytes)).ToUtf8();
    at = end + 2;
    lastWasWord = true;
  }
  return out;
}

// Fixed boundaries, so that two writes of one item can be compared byte for byte.
class FixedBoundaries {
 public:
  FixedBoundaries() {
    mime::SetBoundarySeedSource([](const void*) -> unsigned { return 7; });
    g_nPartBoundarySeq = 0;
  }
  ~FixedBoundaries() { mime::SetBoundarySeedSource(nullptr); }
  FixedBoundaries(const FixedBoundaries&) = delete;
  FixedBoundaries& operator=(const FixedBoundaries&) = delete;
};

}  // namespace writertest
