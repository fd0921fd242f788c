#include "reader/block_index.h"

#include <algorithm>
#include <stdexcept>

namespace {
// The tail is merged once it holds this many keys and an eighth of the sorted part: each
// merge then costs a bounded amount per key entered since the last one.
constexpr size_t kMinMerge = 4096;

bool KeyLess(const BlockIndexEntry& a, const BlockIndexEntry& b) { return a.key < b.key; }
}  // namespace

BlockIndex::BlockIndex(std::initializer_list<std::pair<UINT64, UINT64>> pairs) {
  for (const auto& p : pairs) Insert(p.first, p.second);
}

const BlockIndexEntry* BlockIndex::FindSorted(UINT64 key) const {
  auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), key,
                             [](const BlockIndexEntry& e, UINT64 k) { return e.key < k; });
  return it != m_sorted.end() && it->key == key ? &*it : nullptr;
}

const BlockIndexEntry* BlockIndex::Find(UINT64 key) const {
  if (const BlockIndexEntry* e = FindSorted(key)) return e;
  if (m_tail.empty()) return nullptr;
  auto it = m_tailAt.find(key);
  return it == m_tailAt.end() ? nullptr : &m_tail[it->second];
}

std::pair<UINT64, bool> BlockIndex::Insert(UINT64 key, UINT64 record, const BBTENTRY& block) {
  BlockIndexEntry e;
  e.key = key;
  e.record = record;
  e.block = block;
  if (m_tail.empty() && (m_sorted.empty() || m_sorted.back().key < key)) {
    m_sorted.push_back(e);
    return {record, true};
  }
  if (const BlockIndexEntry* known = Find(key)) return {known->record, false};
  m_tailAt.emplace(key, m_tail.size());
  m_tail.push_back(e);
  if (m_tail.size() >= kMinMerge && m_tail.size() >= m_sorted.size() / 8) MergeTail();
  return {record, true};
}

void BlockIndex::Assign(UINT64 key, UINT64 record) {
  auto placed = Insert(key, record);
  if (!placed.second) const_cast<BlockIndexEntry*>(Find(key))->record = record;
}

bool BlockIndex::Update(UINT64 key, const BBTENTRY& block) {
  const BlockIndexEntry* e = Find(key);
  if (!e) return false;
  const_cast<BlockIndexEntry*>(e)->block = block;
  return true;
}

UINT64 BlockIndex::at(UINT64 key) const {
  const BlockIndexEntry* e = Find(key);
  if (!e) throw std::out_of_range("block index key");
  return e->record;
}

size_t BlockIndex::erase(UINT64 key) {
  MergeTail();
  auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), key,
                             [](const BlockIndexEntry& e, UINT64 k) { return e.key < k; });
  if (it == m_sorted.end() || it->key != key) return 0;
  m_sorted.erase(it);
  return 1;
}

void BlockIndex::clear() {
  m_sorted.clear();
  m_tail.clear();
  m_tailAt.clear();
}

void BlockIndex::MergeTail() const {
  if (m_tail.empty()) return;
  std::sort(m_tail.begin(), m_tail.end(), KeyLess);
  const auto middle = static_cast<std::ptrdiff_t>(m_sorted.size());
  m_sorted.insert(m_sorted.end(), m_tail.begin(), m_tail.end());
  std::inplace_merge(m_sorted.begin(), m_sorted.begin() + middle, m_sorted.end(), KeyLess);
  m_tail.clear();
  m_tailAt.clear();
}

const std::vector<BlockIndexEntry>& BlockIndex::Entries() const {
  MergeTail();
  return m_sorted;
}
