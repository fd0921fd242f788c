// UTF-8 / UTF-16 conversions. Invalid input never fails: bad sequences become U+FFFD.
#pragma once
#include <string>

namespace plat {
std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);
// The same into out, whose buffer is reused (its old text is replaced).
void Utf16ToUtf8Into(const std::u16string& s, std::string& out);
// UTF-16LE bytes (as stored in a file) to a string; an odd trailing byte is dropped.
std::u16string Utf16LeBytesToString(const unsigned char* data, size_t size);
// The same into out, whose buffer is reused (its old text is replaced).
void Utf16LeBytesInto(const unsigned char* data, size_t size, std::u16string& out);
}  // namespace plat
