// NID -> index into the node list, for the node walks and the folder tree. Kept in 16
// bytes per node (a std::map took about 64): NIDs mostly arrive in ascending order (the
// leaves of the node B-tree) and are appended to a sorted array; the others wait in a
// hashed tail that is sorted in once it has grown.
// Kept over a std::unordered_map because the index load it serves is clearly faster with
// it: the 1 GB sample's Standard index load took 15.3 ms of CPU against 16.9 ms with the
// map (recovery_scan_bench StandardIndexLoad, medians of eleven alternated runs), and an
// Advanced listing peaked 1.6 MiB lower.
#pragma once
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/types.h"

class NodeIdMap {
 public:
  // Not packed: callers (and std algorithms) take references to the key, which must be
  // aligned.
  struct Entry {
    UINT64 first = 0;
    int32_t second = 0;
  };

  // The key's entry, or end() (null) when it is not known. The pointer stays good until
  // the next change.
  const Entry* find(UINT64 key) const {
    auto it =
        std::lower_bound(m_sorted.begin(), m_sorted.end(), key, [](const Entry& e, UINT64 k) { return e.first < k; });
    if (it != m_sorted.end() && it->first == key) return &*it;
    if (m_tail.empty()) return nullptr;
    auto t = m_tailAt.find(key);
    return t == m_tailAt.end() ? nullptr : &m_tail[t->second];
  }
  const Entry* end() const { return nullptr; }

  // Enters the key unless it is known: the first entry for a key wins. Gives the key's
  // entry and whether it was entered now.
  std::pair<const Entry*, bool> emplace(UINT64 key, int32_t value) {
    if (m_tail.empty() && (m_sorted.empty() || m_sorted.back().first < key)) {
      m_sorted.push_back(Entry{key, value});
      return {&m_sorted.back(), true};
    }
    if (const Entry* known = find(key)) return {known, false};
    m_tailAt.emplace(key, m_tail.size());
    m_tail.push_back(Entry{key, value});
    if (m_tail.size() >= kMinMerge && m_tail.size() >= m_sorted.size() / 8) {
      Merge();
      return {find(key), true};
    }
    return {&m_tail.back(), true};
  }

  int32_t at(UINT64 key) const {
    const Entry* e = find(key);
    if (!e) throw std::out_of_range("node id");
    return e->second;
  }
  size_t count(UINT64 key) const { return find(key) ? 1 : 0; }
  // Room for n keys in ascending order, made at once.
  void reserve(size_t n) { m_sorted.reserve(n); }
  // Gives back the room that growth left, where it is more than an eighth of what is
  // filled (the entries are copied to give it back).
  void ShrinkToFit() {
    if (m_sorted.capacity() - m_sorted.size() > m_sorted.size() / 8) m_sorted.shrink_to_fit();
    if (m_tail.capacity() - m_tail.size() > m_tail.size() / 8) m_tail.shrink_to_fit();
  }
  size_t size() const { return m_sorted.size() + m_tail.size(); }
  // The sorted part's array: where it lies, the bytes filled and the bytes of room.
  const void* SortedData() const { return m_sorted.data(); }
  size_t SortedBytes() const { return m_sorted.size() * sizeof(Entry); }
  size_t SortedRoom() const { return m_sorted.capacity() * sizeof(Entry); }
  bool empty() const { return size() == 0; }
  void clear() {
    // The memory goes back as well: the map is dropped once the folder tree is made.
    std::vector<Entry>().swap(m_sorted);
    std::vector<Entry>().swap(m_tail);
    std::unordered_map<UINT64, size_t>().swap(m_tailAt);
  }

 private:
  // The tail is merged once it holds this many keys and an eighth of the sorted part.
  static constexpr size_t kMinMerge = 4096;

  void Merge() {
    std::sort(m_tail.begin(), m_tail.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    const auto middle = static_cast<std::ptrdiff_t>(m_sorted.size());
    m_sorted.insert(m_sorted.end(), m_tail.begin(), m_tail.end());
    std::inplace_merge(m_sorted.begin(), m_sorted.begin() + middle, m_sorted.end(),
                       [](const Entry& a, const Entry& b) { return a.first < b.first; });
    m_tail.clear();
    m_tailAt.clear();
  }

  std::vector<Entry> m_sorted;  // ascending keys
  std::vector<Entry> m_tail;    // keys in neither part, in arrival order
  std::unordered_map<UINT64, size_t> m_tailAt;
};
