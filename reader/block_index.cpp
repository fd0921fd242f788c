#include "reader/block_index.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace {
// The tail is merged once it holds this many keys and an eighth of the sorted part: each
// merge then costs a bounded amount per key entered since the last one.
constexpr size_t kMinMerge = 4096;

bool KeyLess(const BlockIndexEntry& a, const BlockIndexEntry& b) { return a.key < b.key; }

UINT64 KeyOfBid(UINT64 bid) { return static_cast<uint32_t>(bid) & ~static_cast<UINT64>(1); }
}  // namespace

BlockIndex::BlockIndex(std::initializer_list<std::pair<UINT64, UINT64>> pairs) {
  for (const auto& p : pairs) Insert(p.first, p.second);
}

bool BlockIndex::Packs(const BlockIndexEntry& e) {
  return e.key == KeyOfBid(e.block.bid) && e.block.bid <= UINT32_MAX && e.record <= UINT32_MAX &&
         e.block.dwPadding == 0;
}

BlockIndex::Packed BlockIndex::Pack(const BlockIndexEntry& e) {
  static_assert(sizeof(Packed) == 20, "a packed entry is 20 bytes");
  Packed p;
  p.bid = static_cast<uint32_t>(e.block.bid);
  p.record = static_cast<uint32_t>(e.record);
  p.ibLow = static_cast<uint32_t>(e.block.ib);
  p.ibHigh = static_cast<uint32_t>(e.block.ib >> 32);
  p.cb = e.block.cb;
  p.cRef = e.block.cRef;
  return p;
}

BlockIndexEntry BlockIndex::Unpack(const Packed& p) {
  BlockIndexEntry e;
  e.key = p.Key();
  e.record = p.record;
  e.block.bid = p.bid;
  e.block.ib = static_cast<UINT64>(p.ibHigh) << 32 | p.ibLow;
  e.block.cb = p.cb;
  e.block.cRef = p.cRef;
  return e;
}

BlockIndex::Store& BlockIndex::Own() const {
  if (!m_store)
    m_store = std::make_shared<Store>();
  else if (m_store.use_count() > 1)
    m_store = std::make_shared<Store>(*m_store);
  return *m_store;
}

std::optional<BlockIndexEntry> BlockIndex::FindStored(UINT64 key) const {
  if (!m_store) return std::nullopt;
  const Store& s = *m_store;
  if (key <= UINT32_MAX && !(key & 1)) {
    auto it = std::lower_bound(s.packed.begin(), s.packed.end(), key,
                               [](const Packed& p, UINT64 k) { return p.Key() < k; });
    if (it != s.packed.end() && it->Key() == key) return Unpack(*it);
  }
  auto it = std::lower_bound(s.whole.begin(), s.whole.end(), key,
                             [](const BlockIndexEntry& e, UINT64 k) { return e.key < k; });
  if (it != s.whole.end() && it->key == key) return *it;
  return std::nullopt;
}

std::optional<BlockIndexEntry> BlockIndex::Find(UINT64 key) const {
  if (std::optional<BlockIndexEntry> e = FindStored(key)) return e;
  if (m_tail.empty()) return std::nullopt;
  auto it = m_tailAt.find(key);
  if (it == m_tailAt.end()) return std::nullopt;
  return m_tail[it->second];
}

UINT64 BlockIndex::LastKey() const {
  UINT64 last = 0;
  if (m_store && !m_store->packed.empty()) last = m_store->packed.back().Key();
  if (m_store && !m_store->whole.empty()) last = std::max(last, m_store->whole.back().key);
  return last;
}

void BlockIndex::Place(Store& store, const BlockIndexEntry& e) {
  if (Packs(e)) {
    auto at = std::lower_bound(store.packed.begin(), store.packed.end(), e.key,
                               [](const Packed& p, UINT64 k) { return p.Key() < k; });
    store.packed.insert(at, Pack(e));
  } else {
    store.whole.insert(std::lower_bound(store.whole.begin(), store.whole.end(), e, KeyLess), e);
  }
}

std::pair<UINT64, bool> BlockIndex::Insert(UINT64 key, UINT64 record, const BBTENTRY& block) {
  BlockIndexEntry e;
  e.key = key;
  e.record = record;
  e.block = block;
  if (m_tail.empty() && (size() == 0 || LastKey() < key)) {
    Store& s = Own();
    if (Packs(e))
      s.packed.push_back(Pack(e));
    else
      s.whole.push_back(e);
    return {record, true};
  }
  if (const std::optional<BlockIndexEntry> known = Find(key)) return {known->record, false};
  m_tailAt.emplace(key, m_tail.size());
  m_tail.push_back(e);
  if (m_tail.size() >= kMinMerge && m_tail.size() >= size() / 8) MergeTail();
  return {record, true};
}

void BlockIndex::Assign(UINT64 key, UINT64 record) {
  if (Insert(key, record).second) return;
  auto tail = m_tailAt.find(key);
  if (tail != m_tailAt.end()) {
    m_tail[tail->second].record = record;
    return;
  }
  BlockIndexEntry e = *FindStored(key);
  e.record = record;
  SetStored(e);
}

bool BlockIndex::Update(UINT64 key, const BBTENTRY& block) {
  auto tail = m_tailAt.find(key);
  if (tail != m_tailAt.end()) {
    m_tail[tail->second].block = block;
    return true;
  }
  std::optional<BlockIndexEntry> e = FindStored(key);
  if (!e) return false;
  e->block = block;
  SetStored(*e);
  return true;
}

void BlockIndex::SetStored(const BlockIndexEntry& e) {
  Store& s = Own();
  if (e.key <= UINT32_MAX && !(e.key & 1)) {
    auto it = std::lower_bound(s.packed.begin(), s.packed.end(), e.key,
                               [](const Packed& p, UINT64 k) { return p.Key() < k; });
    if (it != s.packed.end() && it->Key() == e.key) {
      if (Packs(e)) {
        *it = Pack(e);
        return;
      }
      s.packed.erase(it);
      Place(s, e);
      return;
    }
  }
  // The whole entries may hold any entry.
  auto it = std::lower_bound(s.whole.begin(), s.whole.end(), e, KeyLess);
  if (it != s.whole.end() && it->key == e.key) *it = e;
}

UINT64 BlockIndex::at(UINT64 key) const {
  const std::optional<BlockIndexEntry> e = Find(key);
  if (!e) throw std::out_of_range("block index key");
  return e->record;
}

size_t BlockIndex::erase(UINT64 key) {
  MergeTail();
  if (!FindStored(key)) return 0;
  Store& s = Own();
  if (key <= UINT32_MAX && !(key & 1)) {
    auto it = std::lower_bound(s.packed.begin(), s.packed.end(), key,
                               [](const Packed& p, UINT64 k) { return p.Key() < k; });
    if (it != s.packed.end() && it->Key() == key) {
      s.packed.erase(it);
      return 1;
    }
  }
  auto it = std::lower_bound(s.whole.begin(), s.whole.end(), key,
                             [](const BlockIndexEntry& e, UINT64 k) { return e.key < k; });
  s.whole.erase(it);
  return 1;
}

size_t BlockIndex::size() const {
  const size_t stored = m_store ? m_store->packed.size() + m_store->whole.size() : 0;
  return stored + m_tail.size();
}

void BlockIndex::clear() {
  m_store.reset();
  m_tail.clear();
  m_tailAt.clear();
}

void BlockIndex::reserve(size_t n) { Own().packed.reserve(n); }

void BlockIndex::MergeTail() const {
  if (m_tail.empty()) return;
  std::sort(m_tail.begin(), m_tail.end(), KeyLess);
  Store& s = Own();
  const auto packedMiddle = static_cast<std::ptrdiff_t>(s.packed.size());
  const auto wholeMiddle = static_cast<std::ptrdiff_t>(s.whole.size());
  for (const BlockIndexEntry& e : m_tail) {
    if (Packs(e))
      s.packed.push_back(Pack(e));
    else
      s.whole.push_back(e);
  }
  std::inplace_merge(s.packed.begin(), s.packed.begin() + packedMiddle, s.packed.end(),
                     [](const Packed& a, const Packed& b) { return a.Key() < b.Key(); });
  std::inplace_merge(s.whole.begin(), s.whole.begin() + wholeMiddle, s.whole.end(), KeyLess);
  m_tail.clear();
  m_tailAt.clear();
}

namespace {
// The first position from `at` on (or before it, when the key lies behind) whose key is
// not below key: forward from the cursor in growing steps, then a search in the last step.
template <class It, class KeyOf>
It Gallop(It begin, It end, It at, UINT64 key, KeyOf keyOf) {
  auto less = [&](const auto& x, UINT64 k) { return keyOf(x) < k; };
  if (at == end || keyOf(*at) > key) return std::lower_bound(begin, at, key, less);
  size_t step = 1;
  It lo = at;
  while (static_cast<size_t>(end - lo) > step && keyOf(*(lo + static_cast<std::ptrdiff_t>(step))) < key) {
    lo += static_cast<std::ptrdiff_t>(step);
    step *= 2;
  }
  const It hi = static_cast<size_t>(end - lo) > step ? lo + static_cast<std::ptrdiff_t>(step) + 1 : end;
  return std::lower_bound(lo, hi, key, less);
}
}  // namespace

std::vector<bool> BlockIndex::KnownKeys(const std::vector<UINT64>& keys) const {
  MergeTail();
  std::vector<bool> known(keys.size());
  if (!m_store) return known;
  const Store& s = *m_store;
  auto packedKey = [](const Packed& p) { return p.Key(); };
  auto wholeKey = [](const BlockIndexEntry& e) { return e.key; };
  auto p = s.packed.begin();
  auto w = s.whole.begin();
  for (size_t i = 0; i < keys.size(); ++i) {
    const UINT64 key = keys[i];
    p = Gallop(s.packed.begin(), s.packed.end(), p, key, packedKey);
    if (p != s.packed.end() && p->Key() == key) {
      known[i] = true;
      continue;
    }
    if (s.whole.empty()) continue;
    w = Gallop(s.whole.begin(), s.whole.end(), w, key, wholeKey);
    known[i] = w != s.whole.end() && w->key == key;
  }
  return known;
}

std::vector<BlockIndexEntry> BlockIndex::Entries() const {
  MergeTail();
  std::vector<BlockIndexEntry> all;
  if (!m_store) return all;
  const Store& s = *m_store;
  all.reserve(s.packed.size() + s.whole.size());
  size_t w = 0;
  for (const Packed& p : s.packed) {
    const UINT64 key = p.Key();
    while (w < s.whole.size() && s.whole[w].key < key) all.push_back(s.whole[w++]);
    all.push_back(Unpack(p));
  }
  while (w < s.whole.size()) all.push_back(s.whole[w++]);
  return all;
}
