// Each written message makes its MIME boundaries anew; tests that compare two writings of
// one message mask their digits first.
#pragma once
#include <cctype>
#include <string>

namespace mimetest {

// The text with the digits of every "_Part_Boundary_" mark replaced by 'X'.
inline std::string Unbounded(std::string s) {
  const std::string mark = "_Part_Boundary_";
  for (size_t at = 0; (at = s.find(mark, at)) != std::string::npos;) {
    at += mark.size();
    while (at < s.size() && (std::isdigit(static_cast<unsigned char>(s[at])) || s[at] == '_' || s[at] == '.'))
      s[at++] = 'X';
  }
  return s;
}

}  // namespace mimetest
