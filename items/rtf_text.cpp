#include "items/rtf_text.h"

#include <cstring>
#include <vector>

#include "platform/codepage.h"

namespace {

// Destinations whose content is not text.
const char* const kSkippedDestinations[] = {
    "fonttbl",      "colortbl",  "stylesheet", "info",      "pict",
    "object",       "objdata",   "objclass",   "themedata", "colorschememapping",
    "latentstyles", "datastore", "xmlnstbl",   "listtable", "listoverridetable",
    "rsidtbl",      "generator", "fldinst",    "header",    "footer",
    "headerl",      "headerr",   "footerl",    "footerr",   "filetbl",
    "revtbl",       "pgdsctbl",  "bkmkstart",  "bkmkend",   "nonshppict",
    "shppict",      "sp",        "sn",         "sv",        "template",
    "userprops",    "docvar",
};

bool IsSkippedDestination(const std::string& word) {
  for (const char* name : kSkippedDestinations)
    if (word == name) return true;
  return false;
}

// Control words that stand for one character.
char16_t SymbolOf(const std::string& word) {
  static const struct {
    const char* word;
    char16_t ch;
  } kSymbols[] = {
      {"par", u'\n'},           {"line", u'\n'},          {"sect", u'\n'},       {"page", u'\n'},
      {"row", u'\n'},           {"tab", u'\t'},           {"cell", u'\t'},       {"emdash", u'\u2014'},
      {"endash", u'\u2013'},    {"bullet", u'\u2022'},    {"lquote", u'\u2018'}, {"rquote", u'\u2019'},
      {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'},
  };
  for (const auto& symbol : kSymbols)
    if (word == symbol.word) return symbol.ch;
  return 0;
}

struct GroupState {
  bool skip = false;
  int ucSkip = 1;  // characters that stand in for each \u character
};

class Reader {
 public:
  explicit Reader(const std::string& rtf) : m_in(rtf) {}

  CString Run() {
    std::vector<GroupState> stack{GroupState{}};
    // Bounds nesting so that a hostile document cannot grow the stack without end.
    constexpr size_t kMaxDepth = 1000;
    while (m_pos < m_in.size()) {
      const char c = m_in[m_pos];
      if (c == '{') {
        ++m_pos;
        FlushBytes();
        if (stack.size() < kMaxDepth) stack.push_back(stack.back());
        m_groupStart = true;
      } else if (c == '}') {
        ++m_pos;
        FlushBytes();
        if (stack.size() > 1) stack.pop_back();
        m_groupStart = false;
      } else if (c == '\\') {
        ControlWord(stack.back());
        m_groupStart = false;
      } else if (c == '\r' || c == '\n') {
        ++m_pos;
      } else {
        ++m_pos;
        m_groupStart = false;
        if (m_pendingSkip > 0) {
          --m_pendingSkip;
          continue;
        }
        if (!stack.back().skip) m_bytes.push_back(c);
      }
    }
    FlushBytes();
    return CString(m_text);
  }

 private:
  void FlushBytes() {
    if (m_bytes.empty()) return;
    m_text += plat::CodePageToUtf16(m_codePage, m_bytes);
    m_bytes.clear();
  }

  void Emit(char16_t ch, const GroupState& state) {
    if (state.skip) return;
    FlushBytes();
    m_text.push_back(ch);
  }

  void ControlWord(GroupState& state) {
    ++m_pos;  // the backslash
    if (m_pos >= m_in.size()) return;
    const char c = m_in[m_pos];
    if (!IsLetter(c)) {
      ++m_pos;
      if (c == '*') {
        // An ignorable destination: readers that do not know it skip the group.
        state.skip = true;
      } else if (c == '\'') {
        const int value = HexByte();
        if (value < 0) return;
        if (m_pendingSkip > 0) {
          --m_pendingSkip;
          return;
        }
        if (!state.skip) m_bytes.push_back(static_cast<char>(value));
      } else if (c == '~') {
        Emit(u'\u00A0', state);
      } else if (c == '_') {
        Emit(u'\u2011', state);
      } else if (c == '\\' || c == '{' || c == '}') {
        if (m_pendingSkip > 0) {
          --m_pendingSkip;
          return;
        }
        if (!state.skip) m_bytes.push_back(c);
      } else if (c == '\r' || c == '\n') {
        Emit(u'\n', state);
      }
      return;
    }
    std::string word;
    while (m_pos < m_in.size() && IsLetter(m_in[m_pos]) && word.size() < 32) word += m_in[m_pos++];
    bool hasParam = false;
    bool negative = false;
    long param = 0;
    if (m_pos < m_in.size() && m_in[m_pos] == '-') {
      negative = true;
      ++m_pos;
    }
    while (m_pos < m_in.size() && m_in[m_pos] >= '0' && m_in[m_pos] <= '9') {
      if (param < 100000000) param = param * 10 + (m_in[m_pos] - '0');
      hasParam = true;
      ++m_pos;
    }
    if (negative) param = -param;
    if (m_pos < m_in.size() && m_in[m_pos] == ' ') ++m_pos;  // the delimiter belongs to the word

    if (m_groupStart && IsSkippedDestination(word)) {
      state.skip = true;
      return;
    }
    if (word == "ansicpg" && hasParam && param > 0) {
      FlushBytes();
      m_codePage = static_cast<UINT>(param);
    } else if (word == "uc" && hasParam) {
      state.ucSkip = param < 0 ? 0 : static_cast<int>(param);
    } else if (word == "u" && hasParam) {
      // A signed 16-bit value; the next ucSkip characters are the fallback for it.
      if (!state.skip) Emit(static_cast<char16_t>(param < 0 ? param + 65536 : param), state);
      m_pendingSkip = state.ucSkip;
      return;
    } else if (char16_t ch = SymbolOf(word)) {
      Emit(ch, state);
    } else if (word == "bin" && hasParam && param > 0) {
      // Binary data is never text.
      const size_t n = static_cast<size_t>(param);
      m_pos = n > m_in.size() - m_pos ? m_in.size() : m_pos + n;
    }
    m_pendingSkip = 0;
  }

  int HexByte() {
    int value = 0;
    for (int i = 0; i < 2; ++i) {
      if (m_pos >= m_in.size()) return -1;
      const char h = m_in[m_pos];
      int d;
      if (h >= '0' && h <= '9')
        d = h - '0';
      else if (h >= 'a' && h <= 'f')
        d = h - 'a' + 10;
      else if (h >= 'A' && h <= 'F')
        d = h - 'A' + 10;
      else
        return -1;
      value = value * 16 + d;
      ++m_pos;
    }
    return value;
  }

  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  const std::string& m_in;
  size_t m_pos = 0;
  UINT m_codePage = 1252;
  std::string m_bytes;
  std::u16string m_text;
  int m_pendingSkip = 0;
  bool m_groupStart = false;
};

}  // namespace

CString RtfToText(const std::string& rtf) { return Reader(rtf).Run(); }
