// UTF-16LE bytes as the program's text files hold them, for comparing files byte for byte.
#pragma once
#include <string>

#include "platform/utf.h"

namespace testbytes {

// The text written out unit by unit, low byte first.
inline std::string Le(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// UTF-16LE bytes back to UTF-8, for searching with narrow literals.
inline std::string LeToUtf8(const std::string& bytes) {
  return plat::Utf16ToUtf8(
      plat::Utf16LeBytesToString(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace testbytes
