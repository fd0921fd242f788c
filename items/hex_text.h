// Bytes as upper-case hex text, two digits a byte.
#pragma once
#include <cstddef>
#include <string>

namespace items {
// One byte's two digits at `at`; where the next byte's go.
inline char16_t* PutHex(unsigned char b, char16_t* at) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  at[0] = kDigits[b >> 4];
  at[1] = kDigits[b & 0xF];
  return at + 2;
}

inline std::u16string HexText(const unsigned char* p, size_t n) {
  std::u16string s(n * 2, u'\0');
  char16_t* at = s.data();
  for (size_t i = 0; i < n; ++i) at = PutHex(p[i], at);
  return s;
}
}  // namespace items
