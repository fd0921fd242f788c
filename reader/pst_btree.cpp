// The node and block B-trees: the Standard-mode loaders and their page walks, written
// once over the three page layouts and the two trees.
#include <algorithm>
#include <new>
#include <cstring>
#include <vector>

#include "platform/msgbox.h"
#include "reader/pst_class.h"
#include "reader/pst_crc.h"
#include "reader/pst_layout.h"

using namespace pstlayout;

namespace {

// Far deeper than any real B-tree; a damaged tree that goes further fails its page.
constexpr int kMaxBTreeDepth = 16;

const char16_t kMsgCorrupt[] =
    u"This file is Corrupted or This file is not 64 bit version file.please run in another mode";
const char16_t kMsgAnsiRootBeyondFile[] = u"file is not of 32 bit version ,please run in 64 bit version ";
const char16_t kMsgNotAnsi[] = u"file is not of 32 bit version,please run in 64 bit version";

// at + span <= size, without overflow (offsets from the file may be anything).
bool Within(UINT64 at, UINT64 span, UINT64 size) { return at <= size && span <= size - at; }

struct NodeTree {
  static constexpr BYTE kPtype = kPtypeNbt;
  static constexpr bool kIsNode = true;
};
struct BlockTree {
  static constexpr BYTE kPtype = kPtypeBbt;
  static constexpr bool kIsNode = false;
};

// Outcomes of walking a root page's entries.
enum RootWalk { kRootWalked, kRootChildFailed, kRootChildBeyondFile, kRootTooManyEntries };

template <class L, class T>
int WalkChild(PstClass& r, UINT64 ib) {
  if (T::kIsNode) return L::k4K ? r.ReadNodeBTreePage4K(ib) : r.ReadNodeBTreePage(ib);
  return L::k4K ? r.ReadBlockBTreePage4K(ib) : r.ReadBlockBTreePage(ib);
}

// Writes the spill records a block walk queued; false when the spill file fails, which
// fails the walk as a failing page does.
bool SpillWritten(PstClass& r) {
  try {
    r.FlushSpillRecords();
    return true;
  } catch (const CFileException&) {
    return false;
  }
}

struct DepthGuard {
  explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
  ~DepthGuard() { --m_depth; }
  int& m_depth;
};

}  // namespace

void PstClass::StartBTreeWalk() {
  m_setWalkedPages.clear();
  m_nWalkDepth = 0;
  DropPagesAhead();
}

void PstClass::DropPagesAhead() {
  for (PagesAhead& p : m_pagesAhead) p.size = p.next = 0;
}

namespace {
// A run of pages that follow each other comes this much at a time.
constexpr UINT64 kPageAhead = 64 * 1024;
}  // namespace

void PstClass::ReadPageBytes(UINT64 at, BYTE* page, UINT size) {
  ++m_nPageReadsSeen;
  PagesAhead* follows = nullptr;
  PagesAhead* oldest = &m_pagesAhead[0];
  for (PagesAhead& p : m_pagesAhead) {
    if (p.size >= size && at >= p.at && at - p.at <= p.size - size) {
      std::memcpy(page, p.bytes.data() + (at - p.at), size);
      p.next = at + size;
      p.used = m_nPageReadsSeen;
      return;
    }
    if (at != 0 && (at == p.next || (p.size > 0 && at == p.at + p.size))) follows = &p;
    if (p.used < oldest->used) oldest = &p;
  }
  // The page after one read before: the pages after it come in the same read. Only where
  // the file held this page and the next one whole; pages the read did not bring (a file
  // cut short since) and a read that failed are left to their own reads, so that the
  // reader learns of it as it would without the pages ahead.
  if (follows && Within(at, 2 * UINT64{size}, m_nFileSize)) {
    PagesAhead& p = *follows;
    const UINT want = static_cast<UINT>(std::min(kPageAhead, (m_nFileSize - at) / size * size));
    p.bytes.resize(static_cast<size_t>(kPageAhead));
    p.size = 0;
    p.used = m_nPageReadsSeen;
    UINT got = 0;
    ++m_nBTreeFileReads;
    try {
      got = m_filePst.ReadAt(at, p.bytes.data(), want);
    } catch (const CFileException&) {
      got = 0;
    }
    p.next = at + size;
    if (got >= size) {
      p.at = at;
      p.size = got / size * size;
      std::memcpy(page, p.bytes.data(), size);
      return;
    }
  } else {
    // A page on its own may start a run: the longest unused one makes room for it.
    oldest->size = 0;
    oldest->next = at + size;
    oldest->used = m_nPageReadsSeen;
  }
  ++m_nBTreeFileReads;
  ReadAt(at, page, size);
}

template <class L>
void PstClass::ReadBTreePage(UINT64 at, BYTE* page, BTPAGEMETA* meta) {
  ReadPageBytes(at, page, static_cast<UINT>(L::kPageSize));
  *meta = Meta<L>(page);
  if constexpr (L::kAnsi)
    static_cast<Pst32Class*>(this)->m_pageMeta32 = *meta;
  else if constexpr (L::k4K)
    m_pageMeta4K = *meta;
  else
    m_pageMeta = *meta;
}

template <class L>
void PstClass::CheckNodeLeafPage(const ByteView& page, UINT count) {
  // PAGETRAILER: ptype, ptypeRepeat, wSig, then dwCRC and the BID (ANSI: the BID, then
  // dwCRC); the check value covers the page up to its trailer.
  // Called before the page's entries are added. A stale page that lists a node as a sound
  // page does (same data block) adds no doubt about it, whichever of the two comes first.
  constexpr size_t trailerAt = L::kMetaOffset + L::kPtypeAt;
  const std::optional<uint32_t> stored = page.U32(trailerAt + (L::kAnsi ? 8 : 4));
  if (!stored || page.size() < trailerAt) return;
  const bool sound = pstcrc::Compute(page.data(), trailerAt) == *stored;
  if (sound && m_mapNodesOnDamagedPages.empty()) return;
  const UINT64 bid = Id(page, trailerAt + (L::kAnsi ? 4 : 8), L::kIdSize).value_or(0);
  for (UINT k = 0; k < count; ++k) {
    const size_t at = k * NbtEntrySize<L>();
    const std::optional<UINT64> nid = Id(page, at, L::kIdSize);
    const std::optional<UINT64> data = Id(page, at + L::kIdSize, L::kIdSize);
    if (!nid || !data) continue;
    auto doubted = m_mapNodesOnDamagedPages.find(*nid);
    if (sound) {
      if (doubted != m_mapNodesOnDamagedPages.end() && doubted->second.second == *data)
        m_mapNodesOnDamagedPages.erase(doubted);
      continue;
    }
    if (doubted != m_mapNodesOnDamagedPages.end()) continue;
    auto known = m_mapNodes.find(*nid);
    if (known != m_mapNodes.end() && known->second >= 0 && static_cast<size_t>(known->second) < m_vecNodes.size() &&
        m_vecNodes[static_cast<size_t>(known->second)].bidData == *data)
      continue;  // a sound page gave it first
    m_mapNodesOnDamagedPages.emplace(*nid, std::make_pair(bid, *data));
  }
}
template void PstClass::CheckNodeLeafPage<Unicode512>(const ByteView&, UINT);
template void PstClass::CheckNodeLeafPage<Unicode4K>(const ByteView&, UINT);
template void PstClass::CheckNodeLeafPage<Ansi>(const ByteView&, UINT);

void PstClass::AddNodeRecord(UINT64 nid, UINT64 bidData, UINT64 bidSub, DWORD nidParent) {
  std::vector<NodeRecord>* nodes = nullptr;
  AddNodeRecord(nodes, nid, bidData, bidSub, nidParent);
}

void PstClass::AddNodeRecord(std::vector<NodeRecord>*& nodes, UINT64 nid, UINT64 bidData, UINT64 bidSub,
                             DWORD nidParent) {
  m_nodeScratch.nid = nid;
  m_nodeScratch.bidData = bidData;
  m_nodeScratch.bidSub = bidSub;
  m_nodeScratch.nidParent = nidParent;
  // The first record met for a NID wins; the page scan weighs the others afterwards.
  auto placed = m_mapNodes.emplace(nid, static_cast<int32_t>(static_cast<uint32_t>(m_nNextNodeIndex)));
  if (placed.second) {
    // The list is made this reader's own once for a whole page, not for each record.
    if (!nodes) nodes = &m_vecNodes.Edit();
    nodes->push_back(m_nodeScratch);
    ++m_nNextNodeIndex;
  } else if (m_pNodeDuplicates) {
    m_pNodeDuplicates->emplace_back(placed.first->second, m_nodeScratch);
  }
}

void PstClass::AddLeafNodes(const ByteView& page, UINT count, size_t entrySize, bool ansi) {
  std::vector<NodeRecord>* nodes = nullptr;
  for (UINT k = 0; k < count; ++k) {
    const size_t at = k * entrySize;
    if (ansi) {
      if (!Running()) break;
      DWORD* e = static_cast<Pst32Class*>(this)->m_nbtEntry32;
      for (int i = 0; i < 4; ++i) e[i] = page.U32(at + 4 * i).value_or(0);
      AddNodeRecord(nodes, e[0], e[1], e[2], e[3]);
    } else {
      AddNodeRecord(nodes, page.U64(at).value_or(0), page.U64(at + 8).value_or(0), page.U64(at + 16).value_or(0),
                    page.U32(at + 24).value_or(0));
    }
  }
}

void PstClass::AddLeafBlocks(const ByteView& page, UINT count, size_t entrySize, bool ansi) {
  // The records of the entries entered, written together; the buffer is kept for the next page.
  std::vector<uint8_t>& records = m_leafRecords;
  records.resize(static_cast<size_t>(count) * BBTENTRY::kSize);
  size_t written = 0;
  const UINT64 first = m_nNextBlockNumber;
  for (UINT k = 0; k < count; ++k) {
    const size_t at = k * entrySize;
    const uint8_t* raw = nullptr;  // the entry's bytes where they are its record's
    if (ansi) {
      if (!Running()) break;
      BBTENTRY32& e32 = static_cast<Pst32Class*>(this)->m_bbtEntry32;
      e32.bid = page.U32(at).value_or(0);
      e32.ib = page.U32(at + 4).value_or(0);
      e32.cb = page.U16(at + 8).value_or(0);
      e32.cRef = page.U16(at + 10).value_or(0);
      m_bbtEntry = BBTENTRY();
      m_bbtEntry.bid = e32.bid;
      m_bbtEntry.ib = e32.ib;
      m_bbtEntry.cb = e32.cb;
      m_bbtEntry.cRef = e32.cRef;
    } else {
      ByteView e = page.Sub(at, BBTENTRY::kSize);
      if (!e.data()) break;
      raw = e.data();
      m_bbtEntry = BBTENTRY::Read(raw);
    }
    // The first entry met for a key wins; later ones are neither indexed nor spilled.
    auto placed = m_blockIndex.Insert(BlockKey(m_bbtEntry.bid), m_nNextBlockNumber, m_bbtEntry);
    if (placed.second) {
      if (raw)
        std::memcpy(records.data() + written, raw, BBTENTRY::kSize);
      else
        m_bbtEntry.Write(records.data() + written);
      written += BBTENTRY::kSize;
      ++m_nNextBlockNumber;
    } else if (m_pBlockDuplicates) {
      m_pBlockDuplicates->emplace_back(placed.first, m_bbtEntry);
    }
  }
  if (written > 0) QueueSpillRecords(first, records.data(), written);
}

template <class L, class T>
int PstClass::WalkBTreePage(UINT64 offset) {
  if (!Running()) return 0;
  try {
    const UINT64 p = AdjustOffset(offset);
    if (!Within(p, L::kMetaOffset, m_nFileSize)) return -1;
    if (m_nWalkDepth >= kMaxBTreeDepth) return -1;
    // A page walked from outside a load starts a walk of its own.
    if (m_nWalkDepth == 0) m_setWalkedPages.clear();
    // A page met twice in one load means the tree loops back on itself.
    if (!m_setWalkedPages.insert(p).second) return -1;
    DepthGuard depth(m_nWalkDepth);

    BYTE page[L::kPageSize];
    BTPAGEMETA meta;
    ReadBTreePage<L>(p, page, &meta);
    // A stray page of the other tree is passed over in the block tree, fatal in the node tree.
    if (meta.ptype != T::kPtype) {
      if (T::kIsNode) return -1;
      ++m_nIndexPagesLost;
      return 0;
    }
    const ByteView view(page, L::kPageSize);

    if (meta.cLevel != 0) {
      if (meta.cEnt > L::kIndexMax) return -1;
      for (UINT k = 0; k < meta.cEnt; ++k) {
        if (L::kAnsi && !Running()) break;
        const BTENTRY e = BtEntry<L>(view, k);
        if (L::kAnsi)
          static_cast<Pst32Class*>(this)->m_btEntry32 = e;
        else
          m_btEntry = e;
        if (WalkChild<L, T>(*this, e.ib) == -1) {
          // A failing block page fails its whole Unicode tree; elsewhere only this page stops.
          if (!T::kIsNode && !L::kAnsi) return -1;
          // The entries below this page from here on are not listed: the run says so.
          ++m_nIndexPagesLost;
          break;
        }
      }
      return 0;
    }

    if (meta.cEnt > (T::kIsNode ? L::kNbtLeafMax : L::kBbtLeafMax)) return -1;
    if (T::kIsNode) {
      CheckNodeLeafPage<L>(view, meta.cEnt);
      AddLeafNodes(view, meta.cEnt, NbtEntrySize<L>(), L::kAnsi);
    } else
      AddLeafBlocks(view, meta.cEnt, BbtEntrySize<L>(), L::kAnsi);
    return 0;
  } catch (const CFileException&) {
    return -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

template <class L>
UINT64 PstClass::NodeCountBound(const BTPAGEMETA& rootMeta, const BYTE* rootPage) {
  // Leaves are not read: a page one level above them counts as many full leaves as it
  // names. The index pages are a small share of the tree.
  std::set<UINT64> seen;
  UINT64 bound = 0;
  auto count = [&](auto& self, const BTPAGEMETA& meta, const BYTE* page, int depth) -> void {
    if (meta.ptype != kPtypeNbt || depth >= kMaxBTreeDepth) return;
    if (meta.cLevel == 0) {
      bound += std::min<UINT64>(meta.cEnt, L::kNbtLeafMax);
      return;
    }
    const UINT entries = std::min<UINT>(meta.cEnt, static_cast<UINT>(L::kIndexMax));
    if (meta.cLevel == 1) {
      bound += static_cast<UINT64>(entries) * L::kNbtLeafMax;
      return;
    }
    const ByteView view(page, L::kPageSize);
    for (UINT k = 0; k < entries && Running(); ++k) {
      const UINT64 at = AdjustOffset(BtEntry<L>(view, k).ib);
      if (!Within(at, L::kMetaOffset, m_nFileSize) || !seen.insert(at).second) continue;
      BYTE child[L::kPageSize];
      BTPAGEMETA childMeta;
      ReadBTreePage<L>(at, child, &childMeta);
      // A child claims a lower level than its parent, or it is not part of this tree.
      if (childMeta.cLevel < meta.cLevel) self(self, childMeta, child, depth + 1);
    }
  };
  try {
    count(count, rootMeta, rootPage, 0);
  } catch (const CFileException&) {
    // What was counted so far serves.
  }
  // No more leaves than the file holds pages.
  return std::min<UINT64>(bound, m_nFileSize / L::kPageSize * L::kNbtLeafMax);
}

template <class L, class T>
int PstClass::WalkBTreeRoot(UINT64 storedRoot, UINT64 root, const BTPAGEMETA& meta, const BYTE* page) {
  // The pages walked matter only while the walk runs; a big tree has tens of thousands.
  struct ForgetPages {
    std::unordered_set<UINT64>& pages;
    ~ForgetPages() { std::unordered_set<UINT64>().swap(pages); }
  } forget{m_setWalkedPages};
  if constexpr (T::kIsNode) {
    // The node list and the NID map are made as large as the tree can fill, once: growing
    // by doubling would keep the old array and one twice its size alive together. Room
    // not filled is never touched, so it costs no memory.
    const UINT64 bound = NodeCountBound<L>(meta, page);
    try {
      m_vecNodes.reserve(static_cast<size_t>(m_vecNodes.size() + bound));
      m_mapNodes.reserve(static_cast<size_t>(m_mapNodes.size() + bound));
    } catch (const std::bad_alloc&) {
      // Then they grow as they are filled.
    }
  }
  // A tree small enough for one page has a leaf for its root.
  if (meta.cLevel == 0) return WalkBTreePage<L, T>(storedRoot) == -1 ? kRootChildFailed : kRootWalked;
  if (meta.cEnt > L::kIndexMax) return kRootTooManyEntries;
  m_setWalkedPages.insert(root);
  DepthGuard depth(m_nWalkDepth);
  const ByteView view(page, L::kPageSize);
  for (UINT k = 0; k < meta.cEnt; ++k) {
    if (!Running()) break;
    const BTENTRY e = BtEntry<L>(view, k);
    if (L::kAnsi)
      static_cast<Pst32Class*>(this)->m_btEntry32 = e;
    else
      m_btEntry = e;
    const bool beyond = T::kIsNode && !L::kAnsi && e.ib > m_nFileSize;
    if (beyond || WalkChild<L, T>(*this, e.ib) == -1) {
      // A node root whose entries have a leaf's size is a leaf that claims a level: its
      // entries name no pages. They are lost as those of a lower page that claims a
      // level are, and the run says so and points to Advanced mode.
      if (T::kIsNode && meta.cbEnt == NbtEntrySize<L>() && meta.cbEnt != 3 * L::kIdSize) {
        ++m_nIndexPagesLost;
        return kRootWalked;
      }
      return beyond ? kRootChildBeyondFile : kRootChildFailed;
    }
  }
  return kRootWalked;
}

int PstClass::ReadNodeBTreePage(UINT64 offset) { return WalkBTreePage<Unicode512, NodeTree>(offset); }
int PstClass::ReadNodeBTreePage4K(UINT64 offset) { return WalkBTreePage<Unicode4K, NodeTree>(offset); }
int PstClass::ReadBlockBTreePage(UINT64 offset) { return WalkBTreePage<Unicode512, BlockTree>(offset); }
int PstClass::ReadBlockBTreePage4K(UINT64 offset) { return WalkBTreePage<Unicode4K, BlockTree>(offset); }
int Pst32Class::ReadNodeBTreePage(UINT64 offset) { return WalkBTreePage<Ansi, NodeTree>(offset); }
int Pst32Class::ReadBlockBTreePage(UINT64 offset) { return WalkBTreePage<Ansi, BlockTree>(offset); }

void PstClass::StartNodeList() {
  m_nFileSize = m_filePst.GetLength();
  StartBTreeWalk();
  m_nIndexPagesLost = 0;
  // Element 0: the placeholder under which parentless nodes are hung.
  m_nNextNodeIndex = 0;
  AddNodeRecord(0, 0, 0, 1);
}

int PstClass::LoadNodeBTree() {
  try {
    StartNodeList();
    const UINT64 stored = m_header.ibNbtRoot();
    auto load = [&](auto layout) -> int {
      using L = decltype(layout);
      const UINT64 r = AdjustOffset(stored);
      BYTE page[L::kPageSize] = {};
      BTPAGEMETA meta;
      if (Within(r, L::kMetaOffset, m_nFileSize)) ReadBTreePage<L>(r, page, &meta);
      if (meta.ptype != kPtypeNbt) {
        AfxMessageBox(kMsgCorrupt);
        return 0;
      }
      switch (WalkBTreeRoot<L, NodeTree>(stored, r, meta, page)) {
        case kRootChildBeyondFile: return 0;
        case kRootChildFailed:
        case kRootTooManyEntries: AfxMessageBox(kMsgCorrupt); return 0;
        default: break;
      }
      m_mapNodes.emplace(kIndexEndKey, kNodeIndexEndValue);
      return 1;
    };
    return m_b4KPages ? load(Unicode4K{}) : load(Unicode512{});
  } catch (const CFileException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int Pst32Class::LoadNodeBTree() {
  try {
    StartNodeList();
    const UINT64 stored = m_header32.ibNbtRoot();
    const UINT64 r = AdjustOffset(stored);
    if (!Within(r, Ansi::kMetaOffset, m_nFileSize)) {
      AfxMessageBox(kMsgAnsiRootBeyondFile);
      return 0;
    }
    BYTE page[Ansi::kPageSize];
    BTPAGEMETA meta;
    ReadBTreePage<Ansi>(r, page, &meta);
    // Neither a node page nor room for an ANSI page's entries: not an ANSI file.
    if (meta.cEntMax > Ansi::kRootCapacity || meta.ptype != kPtypeNbt) {
      AfxMessageBox(kMsgNotAnsi);
      return 0;
    }
    switch (WalkBTreeRoot<Ansi, NodeTree>(stored, r, meta, page)) {
      case kRootTooManyEntries: AfxMessageBox(kMsgNotAnsi); return 0;
      case kRootWalked: break;
      default: return 0;
    }
    m_mapNodes.emplace(kIndexEndKey, kNodeIndexEndValue);
    return 1;
  } catch (const CFileException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int PstClass::LoadBlockBTree() {
  try {
    const UINT64 length = m_filePst.GetLength();
    StartBTreeWalk();
    const UINT64 stored = m_header.ibBbtRoot();
    // Room for the entries the index keeps in memory, made at once: no block is smaller
    // than its 64-byte alignment, so the file bounds their count.
    m_blockIndex.reserve(static_cast<size_t>(std::min<UINT64>(length / 64, SIZE_MAX)));
    auto load = [&](auto layout) -> int {
      using L = decltype(layout);
      const UINT64 r = AdjustOffset(stored);
      if (!Within(r, L::kMetaOffset, length)) return 0;
      BYTE page[L::kPageSize];
      BTPAGEMETA meta;
      ReadBTreePage<L>(r, page, &meta);
      if (meta.ptype != kPtypeBbt) {
        AfxMessageBox(kMsgCorrupt);
        return 0;
      }
      const int walked = WalkBTreeRoot<L, BlockTree>(stored, r, meta, page);
      if (!SpillWritten(*this) || walked != kRootWalked) {
        AfxMessageBox(kMsgCorrupt);
        return 0;
      }
      m_blockIndex.Assign(kIndexEndKey, m_nNextBlockNumber);
      return 1;
    };
    return m_b4KPages ? load(Unicode4K{}) : load(Unicode512{});
  } catch (const CFileException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int Pst32Class::LoadBlockBTree() {
  try {
    StartBTreeWalk();
    const UINT64 stored = m_header32.ibBbtRoot();
    m_blockIndex.reserve(static_cast<size_t>(std::min<UINT64>(m_nFileSize / 64, SIZE_MAX)));
    const UINT64 r = AdjustOffset(stored);
    // The ANSI block loader reports nothing itself.
    if (!Within(r, Ansi::kMetaOffset, m_nFileSize)) return 0;
    BYTE page[Ansi::kPageSize];
    BTPAGEMETA meta;
    ReadBTreePage<Ansi>(r, page, &meta);
    if (meta.ptype != kPtypeBbt) return 0;
    const int walked = WalkBTreeRoot<Ansi, BlockTree>(stored, r, meta, page);
    // A page whose records could not be written loses its entries, as any failing page.
    if (!SpillWritten(*this)) ++m_nIndexPagesLost;
    if (walked != kRootWalked) return 0;
    m_blockIndex.Assign(kIndexEndKey, m_nNextBlockNumber);
    return 1;
  } catch (const CFileException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
