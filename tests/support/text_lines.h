// The lines of a tool's text output (a list, a tree), one at a time.
#pragma once

#include <string>

// Calls each(line) for every line of text, without its '\n'. A last line without one counts
// too; a text that ends with '\n' has no empty line after it.
template <typename Each>
void ForEachLine(const std::string& text, Each&& each) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    each(text.substr(at, end - at));
    at = end + 1;
  }
}
