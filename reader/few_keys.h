// A set of block keys met in one walk, for walks that meet a few blocks: those are kept
// without an allocation, a set holds the rest.
#pragma once
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>

class FewKeys {
 public:
  // False when the key was met before.
  bool Insert(uint64_t key) {
    if (std::find(m_few, m_few + m_count, key) != m_few + m_count) return false;
    if (m_count < std::size(m_few)) {
      m_few[m_count++] = key;
      return true;
    }
    return m_more.insert(key).second;
  }

 private:
  uint64_t m_few[8] = {};
  size_t m_count = 0;
  std::set<uint64_t> m_more;
};
