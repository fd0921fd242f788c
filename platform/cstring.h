// CString: the UTF-16 text type of the program (char16_t; wchar_t is 32-bit here).
// It carries the operations the program uses of the framework string class.
// Narrow literals given to it are taken as UTF-8.
#pragma once
#include <string>
#include <functional>
#include "platform/types.h"

class CString {
 public:
  CString() = default;
  CString(const char16_t* s) : m_str(s ? s : u"") {}
  CString(const char16_t* s, size_t n) : m_str(s ? std::u16string(s, n) : std::u16string()) {}
  CString(const std::u16string& s) : m_str(s) {}
  CString(std::u16string&& s) : m_str(std::move(s)) {}
  CString(const char* utf8);
  CString(const std::string& utf8);
  CString(char16_t ch, int count = 1) : m_str(count > 0 ? static_cast<size_t>(count) : 0, ch) {}

  static CString FromUtf8(const std::string& s) { return CString(s); }
  std::string ToUtf8() const;

  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }
  const char16_t* GetString() const { return m_str.c_str(); }
  operator const char16_t*() const { return m_str.c_str(); }
  const std::u16string& str() const { return m_str; }
  std::u16string& str() { return m_str; }

  char16_t GetAt(int i) const { return (i >= 0 && i < GetLength()) ? m_str[i] : u'\0'; }
  void SetAt(int i, char16_t c) {
    if (i >= 0 && i < GetLength()) m_str[i] = c;
  }

  CString& operator=(const char16_t* s) {
    m_str = s ? s : u"";
    return *this;
  }
  CString& operator=(const char* s) { return *this = CString(s); }
  CString& operator+=(const CString& s) {
    m_str += s.m_str;
    return *this;
  }
  CString& operator+=(const char16_t* s) {
    if (s) m_str += s;
    return *this;
  }
  CString& operator+=(const char* s) {
    m_str += CString(s).m_str;
    return *this;
  }
  CString& operator+=(char16_t c) {
    m_str += c;
    return *this;
  }
  void Append(const CString& s) { m_str += s.m_str; }
  void AppendChar(char16_t c) { m_str += c; }

  friend CString operator+(const CString& a, const CString& b) { return CString(a.m_str + b.m_str); }
  friend CString operator+(const CString& a, const char16_t* b) { return a + CString(b); }
  friend CString operator+(const char16_t* a, const CString& b) { return CString(a) + b; }
  friend CString operator+(const CString& a, const char* b) { return a + CString(b); }
  friend CString operator+(const char* a, const CString& b) { return CString(a) + b; }
  friend CString operator+(const CString& a, char16_t c) { return CString(a.m_str + c); }

  friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
  friend bool operator!=(const CString& a, const CString& b) { return a.m_str != b.m_str; }
  friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }
  friend bool operator==(const CString& a, const char16_t* b) { return a.m_str == (b ? b : u""); }
  friend bool operator!=(const CString& a, const char16_t* b) { return !(a == b); }
  friend bool operator==(const CString& a, const char* b) { return a == CString(b); }
  friend bool operator!=(const CString& a, const char* b) { return !(a == b); }

  // Ordinal compare (-1/0/1) and its case-insensitive form (ASCII and Latin letters fold).
  int Compare(const CString& s) const;
  int CompareNoCase(const CString& s) const;

  CString Left(int n) const;
  CString Right(int n) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;

  int Find(char16_t c, int start = 0) const;
  int Find(const CString& sub, int start = 0) const;
  int ReverseFind(char16_t c) const;
  int Replace(const CString& from, const CString& to);
  int Replace(char16_t from, char16_t to);
  int Remove(char16_t c);
  int Insert(int index, const CString& s);
  int Delete(int index, int count = 1);

  CString& MakeLower();
  CString& MakeUpper();
  CString& Trim();
  CString& TrimLeft();
  CString& TrimRight();
  CString& Trim(char16_t c);
  CString& TrimLeft(char16_t c);
  CString& TrimRight(char16_t c);

  // printf-style formatting; the format and any %s arguments are UTF-8 narrow strings.
  void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void AppendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::u16string m_str;
};

namespace std {
template <>
struct hash<CString> {
  size_t operator()(const CString& s) const { return hash<u16string>()(s.str()); }
};
}  // namespace std

// ASCII-only character tests and folding; the C library's versions depend on the locale.
namespace plat {
inline bool IsAsciiAlpha(unsigned c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool IsAsciiDigit(unsigned c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiSpace(unsigned c) { return c == ' ' || (c >= 9 && c <= 13); }
inline unsigned AsciiToLower(unsigned c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline unsigned AsciiToUpper(unsigned c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
// Case folding used by CString (ASCII plus the Latin-1 and basic Latin/Greek/Cyrillic pairs).
char16_t FoldLower(char16_t c);
char16_t FoldUpper(char16_t c);
}  // namespace plat
