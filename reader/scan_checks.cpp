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
// Internal blocks' entries read back from the work folder at a time (8 KB).
constexpr size_t kChildrenWindow = 1024;
// Entries read back at a time where the rows walk back through the lists (2 KB): rows that
// step back a little twice and then jump elsewhere (a row's lists close together, the next
// row's far off) then read little they do not use.
constexpr size_t kChildrenBackWindow = kChildrenWindow / 4;
// The step back between two lists asked one after the other that counts towards a walk.
constexpr size_t kChildrenStepBack = kChildrenBackWindow / 2;

// The entry an index of the checks keeps for a key: in the sound blocks' index, the offset
// of the copy found; in the internal blocks' index, the number of entries (whose first is
// the spooled list's record before the entry's 1-based record number).
BBTENTRY IndexedBlock(UINT64 key, UINT64 offsetOrCount) {
  BBTENTRY block;
  block.bid = key;
  block.ib = offsetOrCount;
  return block;
}

}  // namespace

ScanBlockChecks::ScanBlockChecks(size_t spillAt)
    : m_sound(spillAt), m_children(spillAt ? spillAt : SIZE_MAX), m_internals(spillAt) {}

void ScanBlockChecks::AddSound(UINT64 key, UINT64 ib) {
  const std::pair<UINT64, bool> entered = m_sound.Insert(key, 1, IndexedBlock(key, ib));
  if (entered.second) return;
  const std::optional<BlockIndexEntry> first = m_sound.Find(key);
  if (!first || first->block.ib != ib) m_soundAgain.emplace_back(key, ib);
}

void ScanBlockChecks::Seal() {
  m_sound.Freeze();
  m_internals.Freeze();
  std::sort(m_soundAgain.begin(), m_soundAgain.end());
  m_soundAgain.erase(std::unique(m_soundAgain.begin(), m_soundAgain.end()), m_soundAgain.end());
  m_soundAgain.shrink_to_fit();
  std::sort(m_failed.begin(), m_failed.end());
  m_failed.erase(std::unique(m_failed.begin(), m_failed.end()), m_failed.end());
  m_failed.shrink_to_fit();
  std::sort(m_lacking.begin(), m_lacking.end());
  m_lacking.erase(std::unique(m_lacking.begin(), m_lacking.end()), m_lacking.end());
  m_lacking.shrink_to_fit();
  m_summaries->Seal();
}

void ScanBlockChecks::AddInternal(UINT64 key, const std::vector<UINT64>& children) {
  // The index keeps the first run of a key: a later one is not written at all.
  const std::pair<UINT64, bool> entered =
      m_internals.Insert(key, m_children.size() + 1, IndexedBlock(key, children.size()));
  if (entered.second) m_children.append(children.data(), children.size());
}

bool ScanBlockChecks::Sound(UINT64 key, UINT64 ib) const {
  std::lock_guard<std::mutex> lock(m_lookupLock);
  return SoundIn(m_sound, key, ib);
}

bool ScanBlockChecks::SoundIn(const BlockIndex& sound, UINT64 key, UINT64 ib) const {
  if (std::binary_search(m_soundAgain.begin(), m_soundAgain.end(), std::make_pair(key, ib))) return true;
  const std::optional<BlockIndexEntry> first = sound.Find(key);
  return first && first->block.ib == ib;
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

bool ScanBlockChecks::Children(UINT64 key, std::vector<UINT64>* children) const {
  std::lock_guard<std::mutex> lock(m_lookupLock);
  return ChildrenIn(m_internals, &m_window, key, children);
}

bool ScanBlockChecks::ChildrenIn(const BlockIndex& internals, ChildrenWindow* window, UINT64 key,
                                 std::vector<UINT64>* children) const {
  children->clear();
  const std::optional<BlockIndexEntry> run = internals.Find(key);
  if (!run || run->record == 0) return false;
  const size_t first = static_cast<size_t>(run->record - 1);
  const size_t count = static_cast<size_t>(run->block.ib);
  if (first > m_children.size() || m_children.size() - first < count) return false;
  // The rows of a folder often name lists that lie near one another: when this list lies
  // near after the entries read last, the entries after it come along, so that the next
  // lists asked for take no read; when the rows walk back through the lists (listed against
  // the order the scan met them) a few lists at a time, this list and the entries before it
  // come along, so that the window takes several of the next lists. Rows in
  // another order than the scan met their lists (a folder rebuilt from its heaps) ask all
  // over the list: each such read takes what is asked alone.
  const bool stepBack = first < window->asked && window->asked - first <= kChildrenStepBack;
  const bool walkingBack = stepBack && window->steppedBack;
  window->asked = first;
  window->steppedBack = stepBack;
  const bool held = first >= window->at && first - window->at <= window->entries.size() &&
                    window->entries.size() - (first - window->at) >= count;
  if (!held) {
    const bool after = first >= window->at && first - window->at < 2 * kChildrenWindow;
    size_t from = first, take = count;
    if (after) {
      take = std::max(count, std::min(kChildrenWindow, m_children.size() - first));
    } else if (walkingBack && count < kChildrenBackWindow) {
      from = first + count > kChildrenBackWindow ? first + count - kChildrenBackWindow : 0;
      take = first + count - from;
    }
    window->entries.resize(take);
    window->at = from;
    if (!m_children.ReadAt(from, window->entries.data(), take)) {
      window->entries.clear();
      return false;
    }
  }
  const auto from = window->entries.begin() + static_cast<std::ptrdiff_t>(first - window->at);
  children->assign(from, from + static_cast<std::ptrdiff_t>(count));
  return true;
}

bool ScanBlockChecks::AnyUnsound(const std::vector<UINT64>& roots,
                                 const std::function<bool(UINT64 bid, UINT64 key, int depth)>& unsound) const {
  return AnyUnsoundWith(roots, unsound, [this](UINT64 key, std::vector<UINT64>* children) { Children(key, children); });
}

bool ScanBlockChecks::AnyUnsoundWith(const std::vector<UINT64>& roots,
                                     const std::function<bool(UINT64 bid, UINT64 key, int depth)>& unsound,
                                     const std::function<void(UINT64 key, std::vector<UINT64>* children)>& childrenOf) {
  struct Step {
    UINT64 bid;
    int depth;
  };
  std::vector<Step> pending;
  for (const UINT64 bid : roots) pending.push_back({bid, 0});
  std::unordered_set<UINT64> met;
  std::vector<UINT64> children;
  while (!pending.empty()) {
    const Step step = pending.back();
    pending.pop_back();
    const UINT64 key = BlockKey(step.bid);
    if (step.depth > kDeepestNesting || met.size() > kMostRowBlocks) return true;
    if (!met.insert(key).second) continue;
    if (unsound(step.bid, key, step.depth)) return true;
    if (!(step.bid & kInternalBid)) continue;
    // Sound, but its entries were not taken: nothing more is known of what lies below.
    childrenOf(key, &children);
    for (const UINT64 child : children)
      if (child != 0) pending.push_back({child, step.depth + 1});
  }
  return false;
}

ScanBlockChecks::Lookup::Lookup(std::shared_ptr<const ScanBlockChecks> checks)
    : m_checks(std::move(checks)), m_sound(m_checks->m_sound), m_internals(m_checks->m_internals) {}

bool ScanBlockChecks::Lookup::AnyUnsound(const std::vector<UINT64>& roots,
                                         const std::function<bool(UINT64 bid, UINT64 key, int depth)>& unsound) {
  return AnyUnsoundWith(roots, unsound, [this](UINT64 key, std::vector<UINT64>* children) { Children(key, children); });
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

ScanBlockChecks::Lookup& PstClass::ScanLookup() {
  if (!m_scanLookup || !m_scanLookup->For(m_scanChecks.get()))
    m_scanLookup = std::make_unique<ScanBlockChecks::Lookup>(m_scanChecks);
  return *m_scanLookup;
}

bool PstClass::ScanFoundDamage(int64_t record) {
  if (!m_scanChecks || record < 0 || static_cast<UINT64>(record) >= m_vecNodes.size()) return false;
  const ScanBlockChecks& checks = *m_scanChecks;
  ScanBlockChecks::Lookup& lookup = ScanLookup();
  const NodeRecord& node = m_vecNodes[static_cast<size_t>(record)];
  const UINT64 nid = node.nid;
  // A record from a leaf page whose check failed (or that another file's bytes may hold).
  const auto onDamagedPage = m_mapNodesOnDamagedPages.find(nid);
  if (onDamagedPage != m_mapNodesOnDamagedPages.end() && onDamagedPage->second.second == node.bidData) return true;
  // A heap whose values lie in subnodes its list does not hold, as the rebuild found it (of
  // those, the values its item keeps).
  if (checks.Lacking(BlockKey(node.bidData), node.bidSub ? BlockKey(node.bidSub) : 0) &&
      (!m_keepsProperty || ListLacksKeptValue(node)))
    return true;
  std::vector<UINT64> roots{node.bidData};
  if (node.bidSub != 0) roots.push_back(node.bidSub);
  auto unsound = [&](UINT64 bid, UINT64 key, int depth) {
    // Looked up as the item's reads look them up: the node's own by its record's BIDs, the
    // blocks its lists name by their key as well.
    // One the scan did not find whole may still read whole: the few are read here.
    const std::optional<BlockDescriptor> block = depth == 0 ? NodeBlockOf(nid, bid) : FindBlock(bid);
    return !block || (!lookup.Sound(key, block->ib) &&
                      !checks.ReadsWhole(key, block->ib, [&] { return BlockReadsWhole(*block); }));
  };
  if (!lookup.AnyUnsound(roots, unsound)) return false;
  // Below its list a message's load meets only what it reads.
  return !m_keepsProperty || node.bidSub == 0 || ScanDamageMeetsLoad(node, unsound);
}
