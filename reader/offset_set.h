// A set of file offsets kept in one open-addressed table: a B-tree walk enters each of its
// pages (tens of thousands in a big file) and asks only whether one was met before, so the
// set makes no node per page and its end frees one array.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

class OffsetSet {
 public:
  // False when the offset was entered before. Throws std::bad_alloc when the table cannot
  // grow.
  bool Insert(uint64_t offset) {
    if (2 * (m_count + 1) > m_slots) Grow();
    // Stored one above, so that an empty slot (0) is no offset.
    const uint64_t key = offset + 1;
    for (size_t at = Hash(key) & (m_slots - 1);; at = (at + 1) & (m_slots - 1)) {
      if (m_table[at] == key) return false;
      if (m_table[at] == 0) {
        m_table[at] = key;
        ++m_count;
        return true;
      }
    }
  }

  size_t size() const { return m_count; }

  // Forgets every offset; a large table is given back.
  void clear() {
    if (m_slots > kKeptSlots) {
      m_table.reset();
      m_slots = 0;
    } else if (m_count > 0) {
      std::fill(m_table.get(), m_table.get() + m_slots, 0);
    }
    m_count = 0;
  }

 private:
  static constexpr size_t kFirstSlots = 64;
  static constexpr size_t kKeptSlots = 4096;

  static size_t Hash(uint64_t key) {
    key ^= key >> 31;
    key *= 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(key ^ (key >> 29));
  }

  void Grow() {
    const size_t slots = m_slots ? 2 * m_slots : kFirstSlots;
    std::unique_ptr<uint64_t[]> table(new uint64_t[slots]());
    for (size_t i = 0; i < m_slots; ++i) {
      const uint64_t key = m_table[i];
      if (key == 0) continue;
      size_t at = Hash(key) & (slots - 1);
      while (table[at] != 0) at = (at + 1) & (slots - 1);
      table[at] = key;
    }
    m_table = std::move(table);
    m_slots = slots;
  }

  std::unique_ptr<uint64_t[]> m_table;
  size_t m_slots = 0;  // a power of two, or 0
  size_t m_count = 0;
};
