#include "reader/scan_checks.h"

#include <algorithm>

#include "reader/format.h"
#include "reader/pst_class.h"

namespace {

// XXBLOCK -> XBLOCK -> data, and a subnode tree's SIBLOCK -> SLBLOCK -> nested lists: no
// sound file nests deeper. The blocks a row may name in all are bounded as well, so that
// a damaged list that names every block of the file costs one bounded walk.
constexpr int kDeepestNesting = 32;
constexpr size_t kMostRowBlocks = 1 << 16;

}  // namespace

void ScanBlockChecks::Seal() {
  std::sort(m_sound.begin(), m_sound.end());
  m_sound.erase(std::unique(m_sound.begin(), m_sound.end()), m_sound.end());
  m_sound.shrink_to_fit();
  std::sort(m_failed.begin(), m_failed.end());
  m_failed.erase(std::unique(m_failed.begin(), m_failed.end()), m_failed.end());
  m_failed.shrink_to_fit();
  std::sort(m_lacking.begin(), m_lacking.end());
  m_lacking.erase(std::unique(m_lacking.begin(), m_lacking.end()), m_lacking.end());
  m_lacking.shrink_to_fit();
  m_summaries->Seal();
  // A block found twice (a stale copy left in the file) keeps the entries found first: runs
  // lie in m_children in the order they were added.
  std::sort(m_internals.begin(), m_internals.end(),
            [](const Run& a, const Run& b) { return a.key != b.key ? a.key < b.key : a.first < b.first; });
  m_internals.erase(
      std::unique(m_internals.begin(), m_internals.end(), [](const Run& a, const Run& b) { return a.key == b.key; }),
      m_internals.end());
  m_internals.shrink_to_fit();
}

void ScanBlockChecks::AddInternal(UINT64 key, const std::vector<UINT64>& children) {
  m_internals.push_back({key, m_children.size(), children.size()});
  m_children.insert(m_children.end(), children.begin(), children.end());
}

bool ScanBlockChecks::Sound(UINT64 key, UINT64 ib) const {
  return std::binary_search(m_sound.begin(), m_sound.end(), std::make_pair(key, ib));
}

bool ScanBlockChecks::Failed(UINT64 key, UINT64 ib) const {
  return std::binary_search(m_failed.begin(), m_failed.end(), std::make_pair(key, ib));
}

bool ScanBlockChecks::Lacking(UINT64 heapKey, UINT64 listKey) const {
  return std::binary_search(m_lacking.begin(), m_lacking.end(), std::make_pair(heapKey, listKey));
}

bool ScanBlockChecks::ReadsWhole(UINT64 key, UINT64 ib, const std::function<bool()>& whole) const {
  const std::pair<UINT64, UINT64> block(key, ib);
  {
    std::lock_guard<std::mutex> lock(m_readsLock);
    const auto known = m_reads.find(block);
    if (known != m_reads.end()) return known->second;
  }
  // Read without the lock: two threads that ask at once both read, and agree.
  const bool answer = whole();
  std::lock_guard<std::mutex> lock(m_readsLock);
  m_reads.emplace(block, answer);
  return answer;
}

const UINT64* ScanBlockChecks::Children(UINT64 key, size_t* count) const {
  auto at =
      std::lower_bound(m_internals.begin(), m_internals.end(), key, [](const Run& r, UINT64 k) { return r.key < k; });
  *count = 0;
  if (at == m_internals.end() || at->key != key) return nullptr;
  *count = at->count;
  return m_children.data() + at->first;
}

bool ScanBlockChecks::AnyUnsound(const std::vector<UINT64>& roots,
                                 const std::function<bool(UINT64 bid, UINT64 key, int depth)>& unsound) const {
  struct Step {
    UINT64 bid;
    int depth;
  };
  std::vector<Step> pending;
  for (const UINT64 bid : roots) pending.push_back({bid, 0});
  std::unordered_set<UINT64> met;
  while (!pending.empty()) {
    const Step step = pending.back();
    pending.pop_back();
    const UINT64 key = BlockKey(step.bid);
    if (step.depth > kDeepestNesting || met.size() > kMostRowBlocks) return true;
    if (!met.insert(key).second) continue;
    if (unsound(step.bid, key, step.depth)) return true;
    if (!(step.bid & kInternalBid)) continue;
    // Sound, but its entries were not taken: nothing more is known of what lies below.
    size_t count = 0;
    const UINT64* children = Children(key, &count);
    for (size_t k = 0; children && k < count; ++k)
      if (children[k] != 0) pending.push_back({children[k], step.depth + 1});
  }
  return false;
}

std::vector<UINT64> RowMarks::All() const {
  std::vector<UINT64> keys;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    keys.assign(m_keys.begin(), m_keys.end());
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

bool PstClass::ScanFoundDamage(int64_t record) {
  if (!m_scanChecks || record < 0 || static_cast<UINT64>(record) >= m_vecNodes.size()) return false;
  const ScanBlockChecks& checks = *m_scanChecks;
  const NodeRecord& node = m_vecNodes[static_cast<size_t>(record)];
  const UINT64 nid = node.nid;
  // A record from a leaf page whose check failed (or that another file's bytes may hold).
  const auto onDamagedPage = m_mapNodesOnDamagedPages.find(nid);
  if (onDamagedPage != m_mapNodesOnDamagedPages.end() && onDamagedPage->second.second == node.bidData) return true;
  // A heap whose values lie in subnodes its list does not hold, as the rebuild found it.
  if (checks.Lacking(BlockKey(node.bidData), node.bidSub ? BlockKey(node.bidSub) : 0)) return true;
  std::vector<UINT64> roots{node.bidData};
  if (node.bidSub != 0) roots.push_back(node.bidSub);
  return checks.AnyUnsound(roots, [&](UINT64 bid, UINT64 key, int depth) {
    // Looked up as the item's reads look them up: the node's own by its record's BIDs, the
    // blocks its lists name by their key as well.
    // One the scan did not find whole may still read whole: the few are read here.
    const std::optional<BlockDescriptor> block = depth == 0 ? NodeBlockOf(nid, bid) : FindBlock(bid);
    return !block || (!checks.Sound(key, block->ib) &&
                      !checks.ReadsWhole(key, block->ib, [&] { return BlockReadsWhole(*block); }));
  });
}
