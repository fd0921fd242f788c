// The name set against a plain form of the same rules kept here as the reference: the set
// takes shortcuts for speed (kept buffers, no copies per try), and every name it gives, in
// every order of stems, scopes, extensions and file-system answers, must stay as the plain
// form gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/cstring.h"
#include "recovery/save_folders.h"

namespace {

using savefolders::NameSet;

class ReferenceNames {
 public:
  CString Take(const void* scopeKey, const CString& stem, const CString& ext,
               const std::function<NameSet::Made(const CString&)>& make) {
    CString foldedStem = stem, foldedExt = ext;
    foldedStem.MakeLower();
    foldedExt.MakeLower();
    const std::u16string scope = ScopeOf(scopeKey);
    const std::u16string key = scope + foldedStem.str() + u"/" + foldedExt.str();
    if (std::find(m_exts.begin(), m_exts.end(), foldedExt.str()) == m_exts.end()) m_exts.push_back(foldedExt.str());
    UINT64 found = 0;
    for (UINT64 n = Counter(key); found < 100000; ++n) {
      CString name = stem;
      if (n > 1) name.AppendFormat(" (%llu)", static_cast<unsigned long long>(n));
      name += ext;
      CString folded = name;
      folded.MakeLower();
      const bool taken = Taken(scope, folded.str());
      Counter(key) = n + 1;
      if (taken) continue;
      const NameSet::Made made = make(name);
      if (made == NameSet::kFailed) {
        Counter(key) = n;
        return CString();
      }
      if (made == NameSet::kMade) return name;
      ++found;
    }
    return CString();
  }

 private:
  static std::u16string ScopeOf(const void* scope) {
    const uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(scope));
    std::u16string s(4, u'\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char16_t>(v >> (16 * i));
    return s;
  }
  static bool SplitCounter(const std::u16string& name, std::u16string* stem, UINT64* n) {
    if (name.size() < 4 || name.back() != u')') return false;
    const size_t open = name.rfind(u" (");
    if (open == std::u16string::npos) return false;
    const size_t first = open + 2, end = name.size() - 1;
    if (first == end || end - first > 20 || name[first] == u'0') return false;
    UINT64 value = 0;
    for (size_t i = first; i < end; ++i) {
      if (name[i] < u'0' || name[i] > u'9') return false;
      const UINT64 digit = static_cast<UINT64>(name[i] - u'0');
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    }
    if (value < 2) return false;
    *stem = name.substr(0, open);
    *n = value;
    return true;
  }
  UINT64 Next(const std::u16string& key) const {
    const auto it = m_next.find(key);
    return it == m_next.end() ? 1 : it->second->second;
  }
  UINT64& Counter(const std::u16string& key) {
    auto it = m_next.find(key);
    if (it != m_next.end()) {
      m_order.splice(m_order.begin(), m_order, it->second);
      return it->second->second;
    }
    if (m_next.size() >= NameSet::kMaxStems) {
      m_next.erase(m_order.back().first);
      m_order.pop_back();
    }
    m_order.emplace_front(key, 1);
    m_next.emplace(key, m_order.begin());
    return m_order.front().second;
  }
  bool Taken(const std::u16string& scope, const std::u16string& foldedName) const {
    for (const std::u16string& ext : m_exts) {
      if (foldedName.size() < ext.size() || foldedName.compare(foldedName.size() - ext.size(), ext.size(), ext) != 0)
        continue;
      const std::u16string body = foldedName.substr(0, foldedName.size() - ext.size());
      if (Next(scope + body + u"/" + ext) > 1) return true;
      std::u16string base;
      UINT64 k = 0;
      if (SplitCounter(body, &base, &k) && Next(scope + base + u"/" + ext) > k) return true;
    }
    return false;
  }

  using Lru = std::list<std::pair<std::u16string, UINT64>>;
  Lru m_order;
  std::unordered_map<std::u16string, Lru::iterator> m_next;
  std::vector<std::u16string> m_exts;
};

}  // namespace

TEST(NameSetReference, GivesTheNamesOfThePlainRules) {
  // Few stems, so that they meet often: in other cases, with counters of their own, as
  // folders (no extension) beside files, in three scopes; the file system now and then
  // holds a name already or fails. Then many stems, past the counters kept.
  const char* const stems[] = {"Hello",     "HELLO",        "hello (2)",         "Hello (3)",         "x (0)",
                               "x (01)",    "Re: news",     "\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", "a.eml",
                               "A.EML (2)", "Hello (2) (2)"};
  const char* const exts[] = {".eml", ".EML", ".vcf", ""};
  const int scopes[3] = {};
  struct Phase {
    const char* what;
    int takes;
    int distinct;  // 0: the stems above; else numbered stems of this many
  } phases[] = {{"few stems", 3000, 0}, {"many stems", 3 * static_cast<int>(NameSet::kMaxStems), 20000}};
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.what);
    std::mt19937 rng(28);
    NameSet names;
    ReferenceNames reference;
    for (int i = 0; i < phase.takes; ++i) {
      const unsigned r = rng();
      const CString stem = phase.distinct
                               ? CString("Item " + std::to_string(r % phase.distinct) + (r & 1 ? "" : " (2)"))
                               : CString(stems[r % (sizeof stems / sizeof *stems)]);
      const CString ext(exts[(r >> 8) % 4]);
      const void* scope = &scopes[(r >> 12) % 3];
      const unsigned answer = (r >> 16) % 50;  // now and then the file system's own
      // The first two names tried exist already, or the first try fails.
      auto answers = [answer] {
        return [answer, tries = 0](const CString&) mutable {
          ++tries;
          return answer == 0 && tries <= 2 ? NameSet::kExists : answer == 1 ? NameSet::kFailed : NameSet::kMade;
        };
      };
      const CString expected = reference.Take(scope, stem, ext, answers());
      const CString got = names.Take(scope, stem, ext, answers());
      if (got != expected) {
        ADD_FAILURE() << "take " << i << " of " << stem.ToUtf8() << ext.ToUtf8() << ": " << got.ToUtf8() << " vs "
                      << expected.ToUtf8();
        return;
      }
    }
  }
}
