// Messages whose node-index entries are lost (leaf pages of the node B-tree zeroed,
// overwritten or cut off) come back from their folders' contents tables: a row names the
// message's NID and repeats its class, subject and delivery time, and the property
// context that carries the same three is the message's data.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <queue>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <set>
#include <unordered_set>

#include "reader/format.h"
#include "reader/heap_walk.h"
#include "reader/message_key.h"
#include "reader/multiblock_source.h"
#include "reader/pst_scan.h"
#include "reader/rebuild_notes.h"
#include "reader/spooled_list.h"
#include "reader/subnode_pairing.h"
#include "reader/table_keys.h"

using namespace pstlayout;
using namespace pstscan;
using rebuildnotes::HeapNote;
using rebuildnotes::InternalNote;
using rebuildnotes::NoteReader;
using tablekeys::KeyRow;
using tablekeys::RowMatrixNid;
using tablekeys::WalkKeys;

namespace {

// PidTagMessageFlags: an associated (folder-hidden) message.
constexpr uint32_t kMsgFlagAssociated = 0x40;

// The rule of the folder listing: every normal message, and of the associated ones those
// of the three classes it lists by class. A message heap says which it was by its flags; a
// heap without them is judged by its class, leaving out a store's own hidden items
// (views, rules, configuration), which are associated messages.
bool ListedMessage(const std::u16string& c, bool hasFlags, uint32_t flags) {
  if (c.compare(0, 4, u"IPM.") != 0 && c.compare(0, 7, u"REPORT.") != 0) return false;
  if (c == u"IPM.Note" || c == u"IPM.Contact" || c == u"IPM.DistList") return true;
  if (hasFlags) return (flags & kMsgFlagAssociated) == 0;
  static const char16_t* const kHidden[] = {u"IPM.Configuration", u"IPM.Microsoft", u"IPM.ExtendedRule",
                                            u"IPM.Rule",          u"IPM.Outlook",   u"IPM.Aggregation"};
  for (const char16_t* h : kHidden)
    if (c.compare(0, std::char_traits<char16_t>::length(h), h) == 0) return false;
  return true;
}

std::u16string ClassOfKey(const std::u16string& key) { return key.substr(0, key.find(u'\x1F')); }

// Gives a view of a row matrix held in a subnode (empty for none); the view stays valid
// until the next read. The rebuild keeps each matrix, so walks see it without a copy.
using MatrixView = std::function<ByteView(uint64_t nid, uint32_t rowSize)>;

// A multi-block heap whose row matrix comes from the given view.
class RowMatrixSource : public heapwalk::MultiBlockSource {
 public:
  RowMatrixSource(PstClass& reader, SubnodeListEntry* subnodes, ByteView xblock)
      : MultiBlockSource(reader, nullptr, subnodes, xblock) {}
  // The list and the row matrix view of the next walk.
  void Use(SubnodeListEntry* subnodes, MatrixView rows) {
    UseSubnodes(subnodes);
    m_rows = std::move(rows);
  }
  bool Rows(uint32_t hnid, uint32_t rowSize, ByteView* out) override {
    if (!heapwalk::IsSubnodeNid(hnid)) return MultiBlockSource::Rows(hnid, rowSize, out);
    if (!m_rows) return false;
    *out = m_rows(hnid, rowSize);
    return true;
  }

 private:
  MatrixView m_rows;
};

// A one-block heap whose row matrix comes from the given view.
class SingleMatrixSource : public heapwalk::SingleBlockSource {
 public:
  SingleMatrixSource(ByteView heap, MatrixView rows) : SingleBlockSource(heap, nullptr), m_rows(std::move(rows)) {}
  bool Rows(uint32_t hnid, uint32_t rowSize, ByteView* out) override {
    if (!heapwalk::IsSubnodeNid(hnid)) return SingleBlockSource::Rows(hnid, rowSize, out);
    *out = m_rows(hnid, rowSize);
    return true;
  }

 private:
  MatrixView m_rows;
};

// The record of this key in a list sorted by key (keyOf gives a record's key), or null.
template <class Sorted, class KeyOf>
auto FindByKey(Sorted& sorted, UINT64 key, KeyOf keyOf) -> decltype(&*sorted.begin()) {
  auto at = std::lower_bound(sorted.begin(), sorted.end(), key,
                             [&](const auto& record, UINT64 k) { return keyOf(record) < k; });
  return at != sorted.end() && keyOf(*at) == key ? &*at : nullptr;
}

// The subnode list blocks found in the file and the subnode NIDs each names (an SIBLOCK:
// those of its SLBLOCKs), in one flat list of NIDs for all: a vector each would cost an
// allocation per list, and a big file holds hundreds of thousands.
struct FoundLists {
  std::vector<BBTENTRY> blocks;
  std::vector<size_t> starts{0};  // list k's NIDs are nids[starts[k], starts[k + 1])
  std::vector<uint32_t> nids;

  size_t size() const { return blocks.size(); }
  const uint32_t* begin(size_t k) const { return nids.data() + starts[k]; }
  const uint32_t* end(size_t k) const { return nids.data() + starts[k + 1]; }
  uint32_t* begin(size_t k) { return nids.data() + starts[k]; }
  uint32_t* end(size_t k) { return nids.data() + starts[k + 1]; }
  void Add(const BBTENTRY& block, const uint32_t* first, size_t count) {
    blocks.push_back(block);
    nids.insert(nids.end(), first, first + count);
    starts.push_back(nids.size());
  }
};

}  // namespace

// One rebuild of message nodes from the folders' tables: the steps below share what the
// earlier ones found.
template <class L>
class TableRebuild {
 public:
  TableRebuild(PstClass& reader, const PstClass::BlockSurvey& survey) : r(reader), survey(survey) {}

  void Run() {
    const bool missing = SomethingMissing();
    std::vector<uint32_t>().swap(dataKeys);
    if (!missing || !r.Running()) return;
    IndexNodesByBlock();
    ReadInternalBlocks();
    GatherHeaps();
    AddTableRows();
    MoveToListingFolders();
    RenewHeapsInFreeSpace();
    AddLostHeaps();
    AddFolderCopies();
    ForgetHeapsAndTables();
    PairSubnodeLists(rebuilt);
    NoteListsLackingNeeds();
  }

 private:
  static constexpr size_t kId = L::kIdSize;
  // A message heap found.
  struct FoundHeap {
    uint32_t key;
    WORD refs = 0;        // its reference count
    bool live = false;    // in allocated space
    bool listed = false;  // a message the listing shows
  };
  // A key's message heaps: heapBids[begin, end), newest block first.
  struct KeyHeaps {
    messagekey::Key key;
    size_t begin = 0, end = 0;
  };
  // What internal blocks make of a block they name.
  enum : uint8_t {
    kXBlockChild = 1,  // an XBLOCK's: a heap's later blocks must not pass for heaps of their own
    kSubnodeData = 2,  // a subnode's data (attachments, embedded messages): no message of a folder
    kNestedList = 4,   // a list below another (an SIBLOCK's, an attachment object's): no message's own
  };
  // One block that internal blocks name: how often (a block's reference count is the number
  // of nodes and internal blocks that name it, plus one) and as what.
  struct Named {
    uint32_t key;
    uint32_t times;
    uint8_t as;
  };
  // Property contexts by key and the rows of every contents table.
  // A contents table's row: the message it names and the key the message's heap has.
  struct TableRow {
    uint32_t nid;
    messagekey::Key key;
  };
  struct Table {
    UINT64 bid;
    std::vector<TableRow> rows;
  };
  // What one heap block gives: a message's key row, or a table's rows (none: no heap).
  struct Taken {
    bool table = false;
    std::vector<KeyRow> rows;
    bool hasNeeds = false;  // a message heap's needs of its subnode list, as the page scan noted them
    pairing::Needs needs;
  };
  // Where a message heap's needs of its subnode list wait, in one flat list of NIDs for all
  // heaps: a vector each would cost an allocation per message.
  struct NeedsAt {
    uint32_t key = 0;  // the heap's block key
    uint32_t at = 0;
    uint32_t count = 0;
    bool flagsKnown = false, hasAttachments = false;
  };

  bool Known(UINT64 nid) const { return r.m_mapNodes.find(nid) != r.m_mapNodes.end(); }
  // A block's reference count: where leaf pages disagree, the one the header's block tree
  // gives it, else the lowest that any leaf page gives it.
  WORD RefsOf(UINT64 bid, WORD indexed) const {
    auto tree = survey.treeRefs.find(BlockKey(bid));
    if (tree != survey.treeRefs.end()) return tree->second;
    auto it = survey.fewestRefs.find(BlockKey(bid));
    return it == survey.fewestRefs.end() ? indexed : std::min(indexed, it->second);
  }
  // Hands each note of the scan's list to take(j, note) where the block it was read from is
  // the one entries[j] names, each j once; the entries taken. The list is emptied: each
  // note is taken once.
  template <class Note, class Take>
  std::vector<bool> TakeNotes(SpooledList<uint8_t>* list, const std::vector<BBTENTRY>& entries, Take&& take) {
    std::vector<bool> taken(entries.size(), false);
    if (!list) return taken;
    // Block key -> j, sorted; both fit 32 bits (a key is a BID's low 32 bits, j is below
    // the number of blocks).
    std::vector<std::pair<uint32_t, uint32_t>> byKey;
    byKey.reserve(entries.size());
    for (size_t j = 0; j < entries.size(); ++j)
      byKey.emplace_back(static_cast<uint32_t>(BlockKey(entries[j].bid)), static_cast<uint32_t>(j));
    std::sort(byKey.begin(), byKey.end());
    NoteReader in(*list);
    Note note;
    while (r.Running() && in.Next(&note)) {
      const UINT64 key = BlockKey(note.block.bid);
      for (auto at = std::lower_bound(byKey.begin(), byKey.end(), std::make_pair(static_cast<uint32_t>(key), 0u));
           at != byKey.end() && at->first == key; ++at) {
        if (taken[at->second] || !note.block.Is(entries[at->second])) continue;
        taken[at->second] = true;
        take(at->second, std::move(note));
        break;
      }
    }
    list->Clear();
    return taken;
  }
  bool Live(const BBTENTRY& e) { return r.InAllocatedSpace<L>(e.ib, e.cb, &maps); }

  // The message NIDs the header's node tree leaves out where its leaves survive (older
  // leaf pages the file replaced, in free space, list them), sorted: their nodes are no
  // references that a block's count holds. A NID on a leaf page that is lost may be a
  // live one; without a sound header nothing is left out.
  const std::vector<UINT64>& NidsTheTreeLeavesOut() {
    if (leftOutRead) return leftOut;
    leftOutRead = true;
    const PstClass::HeaderTrees trees = r.WalkHeaderTrees<L>(nullptr);
    if (!trees.known || !r.Running()) return leftOut;
    std::vector<UINT64> listed;
    r.ForEachTreeNode<L>(trees, [&](UINT64 nid, const PstClass::TreeListing::Node&) { listed.push_back(nid); });
    std::sort(listed.begin(), listed.end());
    for (size_t i = 1; i < r.m_vecNodes.size(); ++i) {
      const UINT64 nid = r.m_vecNodes[i].nid;
      if (PstClass::GetNidType(nid) == kNidTypeMessage && !std::binary_search(listed.begin(), listed.end(), nid) &&
          !PstClass::TreeListing::OnLostPage(trees.lostNodeKeys, nid))
        leftOut.push_back(nid);
    }
    std::sort(leftOut.begin(), leftOut.end());
    return leftOut;
  }
  // How many nodes name each heap, by block key, of those the header's tree lists or may
  // list, or a folder's current contents table lists.
  std::unordered_map<UINT64, size_t> CountedNamers() {
    IndexNodesByBlock();
    const std::vector<UINT64>& older = NidsTheTreeLeavesOut();
    std::vector<UINT64> fromTables(rebuilt.begin(), rebuilt.end());
    for (const Table& t : tables) {
      auto owner = nodeOfBlock.find(BlockKey(t.bid));
      if (owner == nodeOfBlock.end() || PstClass::GetNidType(r.m_vecNodes[owner->second].nid) != kNidTypeContentsTable)
        continue;
      for (const TableRow& row : t.rows) fromTables.push_back(row.nid);
    }
    std::sort(fromTables.begin(), fromTables.end());
    std::unordered_map<UINT64, size_t> out;
    for (size_t i = 1; i < r.m_vecNodes.size(); ++i) {
      const NodeRecord& n = r.m_vecNodes[i];
      if (std::binary_search(older.begin(), older.end(), n.nid) &&
          !std::binary_search(fromTables.begin(), fromTables.end(), n.nid))
        continue;
      ++out[BlockKey(n.bidData)];
    }
    return out;
  }
  static size_t Usable(const std::vector<KeyRow>& rows) {
    return static_cast<size_t>(
        std::count_if(rows.begin(), rows.end(), [](const KeyRow& row) { return row.hasNid && row.hasClass; }));
  }

  // The whole rows of a row matrix whose data tree starts at block `top`. Rows never
  // straddle the blocks of its data tree: each block holds whole rows and leaves its tail
  // unused.
  std::vector<uint8_t> ReadMatrix(const BlockDescriptor& top, size_t rowSize) {
    std::vector<uint8_t> rows;
    bool sized = false;  // room made for the bytes the top XBLOCK says its blocks hold (no
                         // more than the file holds)
    std::vector<BlockDescriptor> pending{top};
    std::set<UINT64> seen;
    while (!pending.empty() && rows.size() < COLLECT_LIMIT) {
      const BlockDescriptor b = pending.front();
      pending.erase(pending.begin());
      if (!seen.insert(BlockKey(b.bid)).second || seen.size() > 4096) continue;
      UINT64 size = 0;
      const bool internal = (b.bid & kInternalBid) != 0;
      r.PlanBlockReads({&b});  // the matrix's blocks lie among other items': each alone
      MallocBytes data(r.ReadPlainBlock(b.ib, b.cb, b.bid, !internal, 0, &size));
      if (!data) continue;
      const ByteView v(data.get(), static_cast<size_t>(size));
      if (!internal) {
        const size_t whole = v.size() - v.size() % rowSize;
        rows.insert(rows.end(), v.data(), v.data() + whole);
        continue;
      }
      // XBLOCK or XXBLOCK: its entries in order, ahead of what was still waiting. The
      // matrix of a large folder is megabytes: grown a block at a time it would take twice
      // its size, and three times while it is copied to a larger buffer.
      if (!sized) {
        sized = true;
        rows.reserve(static_cast<size_t>(std::min<UINT64>({v.U32(4).value_or(0), COLLECT_LIMIT, r.m_nFileSize})));
      }
      std::vector<BlockDescriptor> below;
      const size_t cEnt = v.U16(2).value_or(0);
      for (size_t k = 0; k < cEnt && v.Has(kXBlockHeader + kId * k, kId); ++k)
        if (const std::optional<BlockDescriptor> d = r.FindBlock(Id(v, kXBlockHeader + kId * k, kId).value_or(0)))
          below.push_back(*d);
      pending.insert(pending.begin(), below.begin(), below.end());
    }
    return rows;
  }

  // The rows of the matrix at block `top`, each matrix read once: the tables of several
  // folders try the same lists, and a table tries several (kept while they stay small).
  const std::vector<uint8_t>& Matrix(const BlockDescriptor& top, size_t rowSize) {
    const std::pair<UINT64, size_t> key(BlockKey(top.bid), rowSize);
    auto it = matrices.find(key);
    if (it != matrices.end()) return it->second;
    std::vector<uint8_t> rows = ReadMatrix(top, rowSize);
    if (matrixBytes + rows.capacity() > kMaxMatrixBytes) {
      uncachedMatrix = std::move(rows);
      return uncachedMatrix;
    }
    // Kept without the room its growth left: the bound counts what is held (a matrix read
    // into room made for it keeps the few bytes its blocks' unused tails leave).
    if (rows.capacity() - rows.size() > rows.size() / 8) rows.shrink_to_fit();
    matrixBytes += rows.capacity();
    return matrices.emplace(key, std::move(rows)).first->second;
  }

  // The matrices read so far given back.
  void ForgetMatrices() {
    matrices.clear();
    matrixBytes = 0;
    std::vector<uint8_t>().swap(uncachedMatrix);
  }

  // A row matrix held in a subnode of the given list, valid until the next matrix is read.
  ByteView RowsOf(SubnodeListEntry* list, uint64_t nid, size_t rowSize) {
    const BlockDescriptor* found = r.FindSubnode(list, nid);
    if (!found || rowSize == 0) return ByteView();
    const std::vector<uint8_t>& rows = Matrix(*found, rowSize);
    return ByteView(rows.data(), rows.size());
  }

  // Subnode lists that may be a heap's: its node's own when a node names the heap, else
  // those found in the file that name the wanted subnode, the one written closest to the
  // heap first (a table and its row matrix are written together: their BIDs are near).
  std::vector<BlockDescriptor> CandidateLists(UINT64 heapBid, uint32_t wanted) {
    std::vector<BlockDescriptor> out;
    auto it = nodeOfBlock.find(BlockKey(heapBid));
    if (it != nodeOfBlock.end() && r.m_vecNodes[it->second].bidSub != 0)
      if (const std::optional<BlockDescriptor> d = r.FindBlock(r.m_vecNodes[it->second].bidSub)) out.push_back(*d);
    std::vector<std::pair<UINT64, size_t>> near;
    for (size_t k = 0; k < slBlocks.size(); ++k) {
      if (std::find(slBlocks.begin(k), slBlocks.end(k), wanted) == slBlocks.end(k)) continue;
      const UINT64 a = BlockKey(slBlocks.blocks[k].bid), b = BlockKey(heapBid);
      near.emplace_back(a > b ? a - b : b - a, k);
    }
    std::sort(near.begin(), near.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    constexpr size_t kMaxTries = 8;
    for (size_t k = 0; k < near.size() && k < kMaxTries; ++k) {
      // The node's own list may be among them: one list gives the same rows each time.
      const BBTENTRY& list = slBlocks.blocks[near[k].second];
      if (out.empty() || BlockKey(out.front().bid) != BlockKey(list.bid)) out.push_back(DescriptorOf(list));
    }
    return out;
  }

  // The key rows of the heap stored in block e (a data block, or an XBLOCK whose blocks
  // hold one heap). nidsOnly: rows without their keys.
  std::vector<KeyRow> HeapKeys(const BBTENTRY& e, bool xblock, bool* table, bool nidsOnly = false) {
    std::vector<KeyRow> rows;
    UINT64 size = 0;
    MallocBytes data(r.ReadPlainBlock(e.ib, e.cb, e.bid, !xblock, 0, &size));
    if (!data || size < 4) return rows;
    const ByteView v(data.get(), static_cast<size_t>(size));
    size_t rowSize = 0;
    uint32_t rowsNid = 0;
    // A heap spread over an XBLOCK's blocks: one source for every list tried, so that
    // its blocks are read once.
    std::unique_ptr<RowMatrixSource> multi;
    if (xblock) {
      multi = std::make_unique<RowMatrixSource>(r, nullptr, v);
      uint16_t ib = 0, sig = 0;
      uint32_t root = 0;
      if (!multi->Header(&ib, &sig, &root)) return rows;
      *table = sig == heapwalk::kSigTableContext;
      rowsNid = RowMatrixNid(*multi, &rowSize);
    } else {
      const uint16_t sig = v.U16(2).value_or(0);
      if (sig != heapwalk::kSigPropertyContext && sig != heapwalk::kSigTableContext) return rows;
      *table = sig == heapwalk::kSigTableContext;
      heapwalk::SingleBlockSource peek(v, nullptr);
      rowsNid = RowMatrixNid(peek, &rowSize);
    }
    // Without a subnode row matrix one walk does; with one, each candidate list in turn,
    // keeping the one whose rows read best (an older row matrix holds fewer rows). The
    // candidates are only counted; the best one's rows are then walked whole.
    std::vector<BlockDescriptor> lists = rowsNid ? CandidateLists(e.bid, rowsNid) : std::vector<BlockDescriptor>(1);
    if (lists.size() == 1) return WalkWithList(lists.front(), v, multi.get(), nidsOnly);
    std::vector<KeyRow> best;
    const BlockDescriptor* bestList = nullptr;
    for (BlockDescriptor& list : lists) {
      if (!r.Running()) break;
      // A matrix of no more rows than the best has usable ones cannot do better.
      if (!best.empty() && rowSize > 0 && MatrixRows(list, rowsNid, rowSize) <= Usable(best)) continue;
      rows = WalkWithList(list, v, multi.get(), true, best.empty() ? tablekeys::kNoBound : Usable(best));
      if (Usable(rows) > Usable(best) || best.empty()) {
        best.swap(rows);
        bestList = &list;
      }
      // The node's own list, or rows that all read, need no other candidate.
      if (!best.empty() && Usable(best) == best.size()) break;
    }
    if (bestList && !nidsOnly) return WalkWithList(*bestList, v, multi.get(), false);
    return best;
  }

  // The rows of the heap in block v (spread over an XBLOCK's blocks when multi is given)
  // whose row matrix, if in a subnode, is the one the given subnode list names.
  std::vector<KeyRow> WalkWithList(BlockDescriptor list, const ByteView& v, RowMatrixSource* multi, bool nidsOnly,
                                   size_t mustBeat = tablekeys::kNoBound) {
    SubnodeListEntry* subnodes = list.valid ? r.ReadSubnodeList(&list, nullptr) : nullptr;
    auto reader = [&](uint64_t nid, uint32_t rowBytes) { return RowsOf(subnodes, nid, rowBytes); };
    std::vector<KeyRow> rows;
    if (multi) {
      multi->Use(subnodes, reader);
      rows = WalkKeys(*multi, nidsOnly, mustBeat);
      multi->Use(nullptr, nullptr);
    } else {
      SingleMatrixSource src(v, reader);
      rows = WalkKeys(src, nidsOnly, mustBeat);
    }
    r.FreeSubnodeList(subnodes);
    return rows;
  }

  // How many rows at most the matrix in subnode nid of the list holds (a row is rowSize
  // bytes at least).
  size_t MatrixRows(BlockDescriptor list, uint32_t nid, size_t rowSize) {
    SubnodeListEntry* subnodes = list.valid ? r.ReadSubnodeList(&list, nullptr) : nullptr;
    const BlockDescriptor* found = r.FindSubnode(subnodes, nid);
    const size_t bytes = found ? Matrix(*found, rowSize).size() : 0;
    r.FreeSubnodeList(subnodes);
    return (bytes + rowSize - 1) / rowSize;
  }

  // nodeOfBlock, made when first needed: a file where nothing is missing needs none.
  void IndexNodesByBlock() {
    if (nodesIndexed) return;
    nodesIndexed = true;
    for (size_t i = 1; i < r.m_vecNodes.size(); ++i) nodeOfBlock.emplace(BlockKey(r.m_vecNodes[i].bidData), i);
  }
  // Whether a node names the block of this key as its data. Until nodeOfBlock is made, the
  // nodes' data block keys are asked, sorted once, a word each.
  bool NodeNamesBlock(UINT64 key) {
    if (nodesIndexed) return nodeOfBlock.count(key) > 0;
    if (!dataKeysSorted) {
      dataKeysSorted = true;
      dataKeys.reserve(r.m_vecNodes.size());
      for (size_t i = 1; i < r.m_vecNodes.size(); ++i)
        dataKeys.push_back(static_cast<uint32_t>(BlockKey(r.m_vecNodes[i].bidData)));
      std::sort(dataKeys.begin(), dataKeys.end());
    }
    return std::binary_search(dataKeys.begin(), dataKeys.end(), static_cast<uint32_t>(key));
  }

  // Whether anything is missing: no node at all, a folder without its contents table, or
  // a contents table naming a message the node list lacks.
  bool SomethingMissing() {
    bool missing = r.m_vecNodes.size() <= 1;
    for (size_t i = 1; i < r.m_vecNodes.size() && !missing && r.Running(); ++i) {
      const UINT64 nid = r.m_vecNodes[i].nid;
      // NIDs are 32-bit: a wider one is what a stale page's leftover bytes made of it.
      if (nid > 0xFFFFFFFFULL) continue;
      if (PstClass::GetNidType(nid) == kNidTypeFolder && !Known((nid & ~0x1FULL) | kNidTypeContentsTable))
        missing = true;
      if (PstClass::GetNidType(nid) != kNidTypeContentsTable) continue;
      const std::optional<BlockDescriptor> d = r.FindBlock(r.m_vecNodes[i].bidData);
      if (!d) continue;
      BBTENTRY e;
      e.bid = d->bid;
      e.ib = d->ib;
      e.cb = d->cb;
      bool table = false;
      for (const KeyRow& row : HeapKeys(e, (d->bid & kInternalBid) != 0, &table, true))
        if (row.hasNid && PstClass::GetNidType(row.nid) == kNidTypeMessage && !Known(row.nid)) missing = true;
      // Each table is asked once here: its matrices are of no use to the next one's.
      ForgetMatrices();
    }
    if (!missing && !L::k4K && r.Running()) missing = HeapWithoutNode();
    return missing;
  }

  // Or a message heap in use that no node names (its leaf entry lost while the contents
  // tables that would name it survive, or are lost too), or that fewer nodes name than
  // its reference count says (copies of a message share one heap). The 4 KB-page files
  // met so far hold such heaps in sound files (items a server keeps out of the folders)
  // and count references in another way: there the tables alone decide.
  bool HeapWithoutNode() {
    bool missing = false;
    // How many nodes name each heap: counted at the first heap that several may share.
    std::unordered_map<UINT64, size_t> namedBy;
    // What the internal blocks the scan did not look into name, beside what it found.
    std::vector<UINT64> alsoContained;
    for (const BBTENTRY& e : survey.unread) {
      UINT64 size = 0;
      MallocBytes data(r.ReadPlainBlock(e.ib, e.cb, e.bid, false, 0, &size));
      if (!data) continue;
      ParseInternal<L>(ByteView(data.get(), static_cast<size_t>(size))).AddContained(&alsoContained);
    }
    std::sort(alsoContained.begin(), alsoContained.end());
    auto contained = [&](UINT64 key) {
      return std::binary_search(survey.contained.begin(), survey.contained.end(), key) ||
             std::binary_search(alsoContained.begin(), alsoContained.end(), key);
    };
    for (UINT64 bid : survey.heaps) {
      if (!r.Running() || missing) break;
      const UINT64 key = BlockKey(bid);
      if (contained(key)) continue;
      const std::optional<BlockDescriptor> d = r.FindBlock(bid);
      if (!d) continue;
      if (NodeNamesBlock(key)) {
        // A named heap that lost its count may be shared by nodes lost with it.
        if (std::binary_search(survey.uncounted.begin(), survey.uncounted.end(), key)) {
          missing = true;
          break;
        }
        const WORD refs = RefsOf(bid, d->cRef);
        if (refs <= 2) continue;
        if (namedBy.empty()) namedBy = CountedNamers();
        if (namedBy[key] + 1 >= refs) continue;
      }
      BBTENTRY e;
      e.bid = d->bid;
      e.ib = d->ib;
      e.cb = d->cb;
      if (!Live(e)) continue;
      bool table = false;
      std::vector<KeyRow> rows = HeapKeys(e, false, &table);
      missing = !table && rows.size() == 1 && rows[0].hasClass &&
                ListedMessage(ClassOfKey(rows[0].key), rows[0].hasFlags, rows[0].flags);
    }
    return missing;
  }

  void Name(UINT64 bid, uint8_t as) { named.push_back({static_cast<uint32_t>(BlockKey(bid)), 1, as}); }
  // One record a block: the times it was named added up, what it was named as joined.
  void FoldNamed() {
    std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) { return a.key < b.key; });
    size_t out = 0;
    for (size_t k = 0; k < named.size(); ++k) {
      if (out > 0 && named[out - 1].key == named[k].key) {
        named[out - 1].times += named[k].times;
        named[out - 1].as |= named[k].as;
      } else {
        named[out++] = named[k];
      }
    }
    named.resize(out);
    named.shrink_to_fit();
  }
  const Named* NamedRecord(UINT64 key) const {
    return FindByKey(named, key, [](const Named& n) { return UINT64{n.key}; });
  }
  // Past the gathering of heaps, the records are asked of message heaps and subnode lists
  // alone: those of other blocks (an XBLOCK's children, subnodes' data, most of them) are
  // given back before the messages are placed.
  void KeepNamedOfHeapsAndLists() {
    std::vector<uint32_t> listKeys;
    listKeys.reserve(slBlocks.size());
    for (const BBTENTRY& list : slBlocks.blocks) listKeys.push_back(static_cast<uint32_t>(BlockKey(list.bid)));
    std::sort(listKeys.begin(), listKeys.end());
    // All three lists are in key order: one walk down them.
    size_t heap = 0, list = 0, out = 0;
    for (size_t k = 0; k < named.size(); ++k) {
      const uint32_t key = named[k].key;
      while (heap < foundHeaps.size() && foundHeaps[heap].key < key) ++heap;
      while (list < listKeys.size() && listKeys[list] < key) ++list;
      if ((heap < foundHeaps.size() && foundHeaps[heap].key == key) ||
          (list < listKeys.size() && listKeys[list] == key))
        named[out++] = named[k];
    }
    named.resize(out);
    named.shrink_to_fit();
  }
  bool NamedAs(UINT64 key, uint8_t as) const {
    const Named* n = NamedRecord(key);
    return n && (n->as & as) != 0;
  }
  size_t TimesNamed(UINT64 key) const {
    const Named* n = NamedRecord(key);
    return n ? n->times : 0;
  }

  // Whether the blocks of an XBLOCK's child BIDs can be its children: between them they
  // hold its lcbTotal bytes, each at most a block's largest data. Where those found hold
  // more, or leave too little room in the rest, they are other blocks that bear the same
  // BIDs: the XBLOCK is another file's (whose small BIDs this file gave blocks of its own),
  // and what it names is none of its. The 4 KB-page files' blocks may be compressed: the
  // sizes of their children say nothing of its total.
  bool ChildrenCanHold(const InternalBlock& x) const {
    if (L::k4K) return true;
    constexpr UINT64 kMostData = 8192 - Trailers<L>::kBlockTrailerSize;
    UINT64 found = 0, room = 0;
    for (UINT64 child : x.blocks) {
      if (const std::optional<BlockDescriptor> d = r.FindBlock(child))
        found += d->cb;
      else
        room += kMostData;
      if (found > x.total) return false;
    }
    return found + room >= x.total;
  }

  // The internal blocks: XBLOCKs, subnode lists and what they name.
  void ReadInternalBlocks() {
    blocks = r.BlocksInRecordOrder();
    auto internal = [](const BBTENTRY& e) { return (e.bid & kInternalBid) != 0; };
    internals.reserve(static_cast<size_t>(std::count_if(blocks.begin(), blocks.end(), internal)));
    std::copy_if(blocks.begin(), blocks.end(), std::back_inserter(internals), internal);
    // Read in file order, each once; the lists are kept in record order, as the pairing
    // prefers the first of lists equally near.
    // The SLBLOCKs as they come, their NIDs in one flat list, put in record order once all
    // are read.
    struct Arrived {
      size_t at;     // in internals
      size_t start;  // in arrivedNids
      size_t count;
    };
    std::vector<Arrived> slFound;
    std::vector<uint32_t> arrivedNids;
    std::vector<std::pair<size_t, std::pair<BBTENTRY, std::vector<UINT64>>>> siFound;
    // Each block an internal block names, once for each time it is named, with what the
    // naming makes of it; folded into one record per block once all are read.
    auto use = [&](size_t i, InternalBlock b) {
      const BBTENTRY& e = internals[i];
      const bool x = b.kind == InternalBlock::kXBlock, sl = b.kind == InternalBlock::kSlBlock;
      const bool si = b.kind == InternalBlock::kSiBlock;
      if (x && !ChildrenCanHold(b)) return;
      for (UINT64 child : b.blocks) Name(child, x ? kXBlockChild : si ? kNestedList : 0);
      for (UINT64 d : b.data) Name(d, sl ? kSubnodeData : 0);
      for (UINT64 n : b.nested)
        if (n) Name(n, sl ? kNestedList : 0);
      if (x) {
        xblocks.push_back(i);
      } else if (sl) {
        slFound.push_back({i, arrivedNids.size(), b.nids.size()});
        arrivedNids.insert(arrivedNids.end(), b.nids.begin(), b.nids.end());
      } else if (si) {
        siFound.emplace_back(i, std::make_pair(e, std::move(b.blocks)));
      }
    };
    // Those the page scan parsed are taken from it; the rest are read.
    const std::vector<bool> noted =
        TakeNotes<InternalNote>(survey.scanned ? &survey.scanned->internals : nullptr, internals,
                                [&](size_t j, InternalNote&& note) { use(j, std::move(note.parsed)); });
    std::vector<size_t> unread;
    for (size_t j = 0; j < internals.size(); ++j)
      if (!noted[j]) unread.push_back(j);
    r.VisitInFileOrder(internals, unread, [&](size_t k) {
      const BBTENTRY& e = internals[unread[k]];
      UINT64 size = 0;
      MallocBytes data(r.ReadPlainBlock(e.ib, e.cb, e.bid, false, 0, &size));
      if (data) use(unread[k], ParseInternal<L>(ByteView(data.get(), static_cast<size_t>(size))));
    });
    FoldNamed();
    std::sort(slFound.begin(), slFound.end(), [](const Arrived& a, const Arrived& b) { return a.at < b.at; });
    std::sort(siFound.begin(), siFound.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Held until the rebuild ends: without the room that growing a record at a time leaves.
    slBlocks.blocks.reserve(slFound.size() + siFound.size());
    slBlocks.starts.reserve(slFound.size() + siFound.size() + 1);
    slBlocks.nids.reserve(arrivedNids.size());
    for (const Arrived& a : slFound) slBlocks.Add(internals[a.at], arrivedNids.data() + a.start, a.count);
    std::vector<Arrived>().swap(slFound);
    std::vector<uint32_t>().swap(arrivedNids);
    // An SIBLOCK is a list of its own: the NIDs of its SLBLOCKs.
    if (!siFound.empty()) {
      std::unordered_map<UINT64, size_t> slAt;
      for (size_t k = 0; k < slBlocks.size(); ++k) slAt.emplace(BlockKey(slBlocks.blocks[k].bid), k);
      for (const auto& si : siFound) {
        std::vector<uint32_t> nids;
        for (UINT64 child : si.second.second) {
          auto it = slAt.find(BlockKey(child));
          if (it != slAt.end()) nids.insert(nids.end(), slBlocks.begin(it->second), slBlocks.end(it->second));
        }
        slBlocks.Add(si.second.first, nids.data(), nids.size());
      }
    }
  }

  // The subnode lists that are pairing candidates, as NearestIn takes them: positions in
  // slBlocks, in block key order.
  struct CandidateListsView {
    const FoundLists& all;
    const std::vector<uint32_t>& at;
    size_t size() const { return at.size(); }
    UINT64 Key(size_t i) const { return BlockKey(all.blocks[at[i]].bid); }
    bool Fits(size_t i, const pairing::Needs& needs) const {
      return pairing::Fits(all.begin(at[i]), all.end(at[i]), needs);
    }
  };

  // Gives each rebuilt message the subnode list its property context needs: one that
  // holds every subnode NID its values are stored in, and the attachment table exactly
  // when the message says it has attachments. Lists that a node names already, or
  // that lie below another list, are no candidates; of the rest the list whose block id
  // lies nearest the heap's is taken (a message's blocks are written together), each
  // list going to one message, nearest pairs first.
  void PairSubnodeLists(const std::vector<UINT64>& nids) {
    KeySet<UINT64> owned(&pool);
    for (size_t i = 1; i < r.m_vecNodes.size(); ++i)
      if (r.m_vecNodes[i].bidSub) owned.insert(BlockKey(r.m_vecNodes[i].bidSub));
    // The candidates are named by their place in slBlocks: a copy of each list would hold
    // its NIDs twice.
    std::vector<uint32_t> listAt;
    for (size_t k = 0; k < slBlocks.size(); ++k) {
      std::sort(slBlocks.begin(k), slBlocks.end(k));
      const UINT64 key = BlockKey(slBlocks.blocks[k].bid);
      if (!owned.count(key) && !NamedAs(key, kNestedList)) listAt.push_back(static_cast<uint32_t>(k));
    }
    std::sort(listAt.begin(), listAt.end(), [&](uint32_t a, uint32_t b) {
      return BlockKey(slBlocks.blocks[a].bid) < BlockKey(slBlocks.blocks[b].bid);
    });
    const CandidateListsView lists{slBlocks, listAt};
    std::vector<bool> listLive(lists.size());
    for (size_t k = 0; k < lists.size(); ++k) listLive[k] = Live(slBlocks.blocks[listAt[k]]);
    constexpr UINT64 kFreeSpacePenalty = 1ULL << 40;
    // The messages still without a list, in the order they came: those that share one heap
    // share its list too.
    struct Waiting {
      UINT64 heapBid;
      size_t node;
      size_t seq;
    };
    std::vector<Waiting> waiting;
    for (UINT64 nid : nids) {
      if (!r.Running()) return;
      auto at = r.m_mapNodes.find(nid);
      if (at == r.m_mapNodes.end() || PstClass::GetNidType(nid) != kNidTypeMessage) continue;
      const size_t node = static_cast<size_t>(at->second);
      if (node >= r.m_vecNodes.size() || r.m_vecNodes[node].bidSub != 0) continue;
      const UINT64 heapBid = r.m_vecNodes[node].bidData;
      // A heap that a surviving node names comes with that node's list.
      auto named = nodeOfBlock.find(BlockKey(heapBid));
      if (named != nodeOfBlock.end() && named->second < r.m_vecNodes.size() && r.m_vecNodes[named->second].bidSub) {
        r.m_vecNodes.Edit()[node].bidSub = r.m_vecNodes[named->second].bidSub;
        continue;
      }
      waiting.push_back({heapBid, node, waiting.size()});
    }
    // The heaps, each with its messages (a run of waiting), in the order of their first.
    std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
      const UINT64 ka = BlockKey(a.heapBid), kb = BlockKey(b.heapBid);
      return ka != kb ? ka < kb : a.seq < b.seq;
    });
    struct Heap {
      size_t begin, end;
    };
    std::vector<Heap> heaps;
    for (size_t k = 0; k < waiting.size(); ++k)
      if (k == 0 || BlockKey(waiting[k].heapBid) != BlockKey(waiting[k - 1].heapBid))
        heaps.push_back({k, k + 1});
      else
        heaps.back().end = k + 1;
    std::sort(heaps.begin(), heaps.end(),
              [&](const Heap& a, const Heap& b) { return waiting[a.begin].seq < waiting[b.begin].seq; });
    // The needs of heaps the page scan did not note, read once: a heap's candidates are
    // found again when its nearest list goes to another.
    std::unordered_map<uint32_t, pairing::Needs> readNeeds;
    // A heap's nearest lists, nearest first (a list in free space is an older copy, whose
    // blocks may be overwritten since: such lists come after every list in use); of equally
    // near ones, the one found first. A message without attachments may take a list that
    // kept an empty attachment table, when it lies nearer than every strict fit (as the
    // Deep load does).
    constexpr size_t kPerMessage = 8;
    auto candidates = [&](uint32_t h, bool first) {
      std::vector<std::pair<UINT64, size_t>> out;
      const UINT64 heapBid = waiting[heaps[h].begin].heapBid;
      std::optional<pairing::Needs> found;
      if (first) {
        found = NeedsOf(heapBid);
        if (found && !NotedNeeds(BlockKey(heapBid))) readNeeds.emplace(h, *found);
      } else if (NotedNeeds(BlockKey(heapBid))) {
        found = NeedsOf(heapBid);
      } else {
        auto read = readNeeds.find(h);
        if (read != readNeeds.end()) found = read->second;
      }
      if (!found) return out;
      bool leftover = false;
      out = pairing::NearestAllowingLeftoverIn(lists, BlockKey(heapBid), *found, kPerMessage, &leftover);
      for (auto& near : out)
        if (!listLive[near.second]) near.first += kFreeSpacePenalty;
      std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      return out;
    };
    // Pairs are taken nearest first, of equally near ones the heap that came first, each
    // heap's in the order above. Each heap waits with its nearest list not yet looked at;
    // when that list has gone to another heap, its next one takes its place. A heap whose
    // lists all went to others takes its nearest (copies of a message may share one list:
    // blocks are reference-counted).
    struct Pair {
      UINT64 distance;
      uint32_t heap;  // in heaps
      uint32_t rank;  // in the heap's candidates
      size_t list;    // in lists
      bool operator>(const Pair& o) const {
        return distance != o.distance ? distance > o.distance : heap != o.heap ? heap > o.heap : rank > o.rank;
      }
    };
    std::priority_queue<Pair, std::vector<Pair>, std::greater<Pair>> next;
    std::vector<std::pair<UINT64, uint32_t>> nearest(heaps.size(), {0, UINT32_MAX});  // list, when the heap has one
    for (size_t h = 0; h < heaps.size(); ++h) {
      if (!r.Running()) return;
      const auto near = candidates(static_cast<uint32_t>(h), true);
      if (near.empty()) continue;
      nearest[h] = {near.front().first, static_cast<uint32_t>(near.front().second)};
      next.push({near.front().first, static_cast<uint32_t>(h), 0, near.front().second});
    }
    std::vector<bool> listTaken(lists.size(), false);
    auto give = [&](size_t h, size_t list) {
      for (size_t k = heaps[h].begin; k < heaps[h].end; ++k)
        r.m_vecNodes.Edit()[waiting[k].node].bidSub = slBlocks.blocks[listAt[list]].bid;
    };
    while (!next.empty()) {
      const Pair p = next.top();
      next.pop();
      if (!listTaken[p.list]) {
        listTaken[p.list] = true;
        nearest[p.heap].second = UINT32_MAX;
        give(p.heap, p.list);
        continue;
      }
      const auto near = candidates(p.heap, false);
      if (p.rank + 1 < near.size()) next.push({near[p.rank + 1].first, p.heap, p.rank + 1, near[p.rank + 1].second});
    }
    for (size_t h = 0; h < heaps.size(); ++h)
      if (nearest[h].second != UINT32_MAX) give(h, nearest[h].second);
  }

  // What the steps that place messages used, given back before the lists are paired: on a
  // big file whose node tree is lost it holds a key for every message.
  void ForgetHeapsAndTables() {
    std::vector<KeyHeaps>().swap(heapsByKey);
    std::vector<UINT64>().swap(heapBids);
    std::vector<size_t>().swap(keysSorted);
    std::vector<std::pair<uint32_t, uint32_t>>().swap(uses);
    placePool.release();
    std::vector<Table>().swap(tables);
    std::vector<FoundHeap>().swap(foundHeaps);
    decltype(folderCount)().swap(folderCount);
    ForgetMatrices();
  }

  // The messages whose heap, as the page scan noted it, stores a value in a subnode that
  // the node's subnode list (or its lack of one) does not hold: the listing marks their
  // rows from this, as their load cannot come out whole. Lists not parsed here are left to
  // the scan's checks of their blocks.
  void NoteListsLackingNeeds() {
    if (heapNeeds.empty()) return;
    // List block key -> its place in slBlocks (of lists with one key, the first), sorted.
    std::vector<std::pair<uint32_t, uint32_t>> listAt;
    listAt.reserve(slBlocks.size());
    for (size_t k = 0; k < slBlocks.size() && k < UINT32_MAX; ++k)
      listAt.emplace_back(static_cast<uint32_t>(BlockKey(slBlocks.blocks[k].bid)), static_cast<uint32_t>(k));
    std::sort(listAt.begin(), listAt.end());
    for (size_t i = 1; i < r.m_vecNodes.size() && r.Running(); ++i) {
      const NodeRecord& node = r.m_vecNodes[i];
      if (PstClass::GetNidType(node.nid) != kNidTypeMessage) continue;
      const NeedsAt* noted = NotedNeeds(BlockKey(node.bidData));
      if (!noted || noted->count == 0) continue;
      const auto needed = neededNids.begin() + noted->at;
      const std::pair<uint32_t, uint32_t>* list = nullptr;
      if (node.bidSub) {
        list = FindByKey(listAt, BlockKey(node.bidSub),
                         [](const std::pair<uint32_t, uint32_t>& l) { return UINT64{l.first}; });
        if (!list) continue;
      }
      if (!list ||
          !std::includes(slBlocks.begin(list->second), slBlocks.end(list->second), needed, needed + noted->count))
        survey.checks->AddLacking(BlockKey(node.bidData), node.bidSub ? BlockKey(node.bidSub) : 0);
    }
  }

  Taken Gather(const BBTENTRY& e, bool xblock) {
    Taken t;
    if (NamedAs(BlockKey(e.bid), kSubnodeData)) return t;
    t.rows = HeapKeys(e, xblock, &t.table);
    if (!t.table && (t.rows.size() != 1 || !t.rows[0].hasClass)) t.rows.clear();
    return t;
  }

  void KeepNeeds(const BBTENTRY& e, const pairing::Needs& needs) {
    NeedsAt at;
    at.key = static_cast<uint32_t>(BlockKey(e.bid));
    at.at = static_cast<uint32_t>(neededNids.size());
    at.count = static_cast<uint32_t>(needs.nids.size());
    at.flagsKnown = needs.flagsKnown;
    at.hasAttachments = needs.hasAttachments;
    neededNids.insert(neededNids.end(), needs.nids.begin(), needs.nids.end());
    heapNeeds.push_back(at);
  }
  // The needs kept, one record a heap (the first noted of a heap met twice), in key order.
  void FoldNeeds() {
    std::stable_sort(heapNeeds.begin(), heapNeeds.end(),
                     [](const NeedsAt& a, const NeedsAt& b) { return a.key < b.key; });
    heapNeeds.erase(std::unique(heapNeeds.begin(), heapNeeds.end(),
                                [](const NeedsAt& a, const NeedsAt& b) { return a.key == b.key; }),
                    heapNeeds.end());
    heapNeeds.shrink_to_fit();
  }
  // The needs noted of the heap in the block of this key (none when none were).
  const NeedsAt* NotedNeeds(UINT64 key) const {
    return FindByKey(heapNeeds, key, [](const NeedsAt& n) { return UINT64{n.key}; });
  }

  // What the heap in block bid needs of its subnode list: as the page scan noted it, else
  // read from the heap.
  std::optional<pairing::Needs> NeedsOf(UINT64 heapBid) {
    if (const NeedsAt* noted = NotedNeeds(BlockKey(heapBid))) {
      pairing::Needs needs;
      needs.flagsKnown = noted->flagsKnown;
      needs.hasAttachments = noted->hasAttachments;
      needs.nids.assign(neededNids.begin() + noted->at, neededNids.begin() + noted->at + noted->count);
      return needs;
    }
    const std::optional<BlockDescriptor> d = r.FindBlock(heapBid);
    if (!d) return std::nullopt;
    UINT64 size = 0;
    const bool xblock = (heapBid & kInternalBid) != 0;
    MallocBytes data(r.ReadPlainBlock(d->ib, d->cb, d->bid, !xblock, 0, &size));
    if (!data) return std::nullopt;
    return pairing::ReadNeeds(r, ByteView(data.get(), static_cast<size_t>(size)), xblock);
  }

  // Where a message heap went in keyedHeaps (kNoKey for a table).
  static constexpr size_t kNoKey = SIZE_MAX;
  size_t Take(const BBTENTRY& e, std::vector<KeyRow> rows, bool table) {
    if (!table) {
      if (rows.empty()) return kNoKey;
      keyedHeaps.emplace_back(messagekey::Of(rows[0].key), e.bid);
      const bool listed = ListedMessage(ClassOfKey(rows[0].key), rows[0].hasFlags, rows[0].flags);
      foundHeaps.push_back({static_cast<uint32_t>(BlockKey(e.bid)), RefsOf(e.bid, e.cRef), Live(e), listed});
      return keyedHeaps.size() - 1;
    }
    // A hierarchy table: the item counts of its folders.
    for (const KeyRow& r : rows)
      if (r.hasNid && r.hasCount && PstClass::GetNidType(r.nid) == kNidTypeFolder) {
        auto placed = folderCount.emplace(r.nid, std::make_pair(BlockKey(e.bid), r.count));
        if (!placed.second && placed.first->second.first < BlockKey(e.bid))
          placed.first->second = std::make_pair(BlockKey(e.bid), r.count);
      }
    // A contents table: rows with a message NID and a class. Held until the messages are
    // placed, sized to what they hold.
    std::vector<TableRow> kept;
    kept.reserve(static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [](const KeyRow& r) {
      return r.hasNid && r.hasClass && PstClass::GetNidType(r.nid) == kNidTypeMessage;
    })));
    for (const KeyRow& r : rows)
      if (r.hasNid && r.hasClass && PstClass::GetNidType(r.nid) == kNidTypeMessage)
        kept.push_back({r.nid, messagekey::Of(r.key)});
    if (kept.empty()) return kNoKey;
    tables.push_back({e.bid, std::move(kept)});
    return kNoKey;
  }

  // Property contexts by key (newest block first: a message that was saved again left
  // its older heap behind), and the rows of every contents table.
  void GatherHeaps() {
    // Heaps in one block, then those spread over an XBLOCK's, in record order: the order
    // Lost & Found takes them in follows it. Their blocks are read in file order, each once.
    // Of those, the blocks that subnode lists name as a subnode's data are left out. Only
    // these are held from here on: on a big file whose trees are lost, the index's blocks
    // are over a million.
    std::vector<BBTENTRY> wantedBlocks;
    {
      auto wanted = [&](const BBTENTRY& e) {
        const UINT64 key = BlockKey(e.bid);
        return !(e.bid & kInternalBid) && !NamedAs(key, kXBlockChild) && !NamedAs(key, kSubnodeData);
      };
      std::sort(xblocks.begin(), xblocks.end());
      size_t count = static_cast<size_t>(std::count_if(blocks.begin(), blocks.end(), wanted));
      for (size_t x : xblocks) count += NamedAs(BlockKey(internals[x].bid), kSubnodeData) ? 0 : 1;
      wantedBlocks.reserve(count);
      std::copy_if(blocks.begin(), blocks.end(), std::back_inserter(wantedBlocks), wanted);
      std::vector<BBTENTRY>().swap(blocks);
      for (size_t x : xblocks)
        if (!NamedAs(BlockKey(internals[x].bid), kSubnodeData)) wantedBlocks.push_back(internals[x]);
      std::vector<BBTENTRY>().swap(internals);
      std::vector<size_t>().swap(xblocks);
    }
    // What the page scan read is taken from it; the rest is read. Each block's rows are taken
    // as they come, in the scan's order and then in file order; what was taken is sorted
    // below, but for the order of the keys in heapsByKey, which is made that of record order
    // once all are in.
    std::vector<size_t> keyAt(wantedBlocks.size(), kNoKey);
    // A heap a wanted block at most: room made once.
    keyedHeaps.reserve(wantedBlocks.size());
    auto takeFrom = [&](size_t j, Taken&& t) {
      const BBTENTRY& e = wantedBlocks[j];
      if (t.hasNeeds && !t.table && !t.rows.empty()) KeepNeeds(e, t.needs);
      keyAt[j] = Take(e, std::move(t.rows), t.table);
    };
    const std::vector<bool> noted = TakeNotes<HeapNote>(survey.scanned ? &survey.scanned->heaps : nullptr, wantedBlocks,
                                                        [&](size_t j, HeapNote&& note) {
                                                          Taken t;
                                                          t.table = note.table;
                                                          t.rows = std::move(note.rows);
                                                          t.hasNeeds = note.hasNeeds;
                                                          t.needs = std::move(note.needs);
                                                          takeFrom(j, std::move(t));
                                                        });
    std::vector<size_t> toRead;  // positions in wantedBlocks
    for (size_t j = 0; j < wantedBlocks.size(); ++j)
      if (!noted[j]) toRead.push_back(j);
    r.VisitInFileOrder(wantedBlocks, toRead, [&](size_t k) {
      const BBTENTRY& e = wantedBlocks[toRead[k]];
      takeFrom(toRead[k], Gather(e, (e.bid & kInternalBid) != 0));
    });
    // Every block has been looked at: the row matrices read are given back (no heap is
    // walked after this).
    ForgetMatrices();
    OrderHeapsByKey(keyAt);
    // Newest tables first: an older copy of a table may still list a message that has
    // since moved to another folder.
    std::sort(tables.begin(), tables.end(),
              [](const Table& a, const Table& b) { return BlockKey(a.bid) > BlockKey(b.bid); });
    FoldHeaps();
    FoldNeeds();
    KeepNamedOfHeapsAndLists();
  }

  // heapsByKey from the heaps taken: the keys in the order Lost & Found takes them, which
  // is the order a hashed map of the keys walks them when they went in as their first
  // heaps come in record order (keyAt: each wanted block's key number, in record order);
  // the order a map of the key strings had. Each key's heaps newest block first.
  void OrderHeapsByKey(const std::vector<size_t>& keyAt) {
    {
      // Each key's place in heapsByKey.
      KeyMap<messagekey::Key, size_t, messagekey::Hash> inRecordOrder{&placePool};
      for (size_t taken : keyAt)
        if (taken != kNoKey) inRecordOrder.emplace(keyedHeaps[taken].first, 0);
      size_t place = 0;
      for (auto& key : inRecordOrder) key.second = place++;
      heapsByKey.resize(place);
      // Each key's heaps in the order they were taken, then sorted.
      auto of = [&](const std::pair<messagekey::Key, UINT64>& taken) -> KeyHeaps* {
        auto at = inRecordOrder.find(taken.first);
        return at == inRecordOrder.end() ? nullptr : &heapsByKey[at->second];
      };
      for (const auto& taken : keyedHeaps)
        if (KeyHeaps* h = of(taken)) {
          h->key = taken.first;
          ++h->end;
        }
      size_t at = 0;
      for (KeyHeaps& h : heapsByKey) {
        h.begin = at;
        at += h.end;
        h.end = h.begin;
      }
      heapBids.resize(at);
      for (const auto& taken : keyedHeaps)
        if (KeyHeaps* h = of(taken)) heapBids[h->end++] = taken.second;
    }
    placePool.release();
    std::vector<std::pair<messagekey::Key, UINT64>>().swap(keyedHeaps);
    for (const KeyHeaps& h : heapsByKey)
      std::sort(heapBids.begin() + static_cast<std::ptrdiff_t>(h.begin),
                heapBids.begin() + static_cast<std::ptrdiff_t>(h.end),
                [](UINT64 a, UINT64 b) { return BlockKey(a) > BlockKey(b); });
    keysSorted.resize(heapsByKey.size());
    for (size_t k = 0; k < keysSorted.size(); ++k) keysSorted[k] = k;
    std::sort(keysSorted.begin(), keysSorted.end(),
              [&](size_t a, size_t b) { return KeyBefore(heapsByKey[a].key, heapsByKey[b].key); });
  }
  static bool KeyBefore(const messagekey::Key& a, const messagekey::Key& b) {
    return a.bucket != b.bucket ? a.bucket < b.bucket : a.check < b.check;
  }
  // The heaps of this key (null for none).
  const KeyHeaps* HeapsOfKey(const messagekey::Key& key) const {
    auto at = std::lower_bound(keysSorted.begin(), keysSorted.end(), key, [&](size_t k, const messagekey::Key& wanted) {
      return KeyBefore(heapsByKey[k].key, wanted);
    });
    return at != keysSorted.end() && heapsByKey[*at].key == key ? &heapsByKey[*at] : nullptr;
  }

  // One record a heap block: where a key was taken twice, the last count and place, and
  // listed when either was.
  void FoldHeaps() {
    std::stable_sort(foundHeaps.begin(), foundHeaps.end(),
                     [](const FoundHeap& a, const FoundHeap& b) { return a.key < b.key; });
    size_t out = 0;
    for (size_t k = 0; k < foundHeaps.size(); ++k) {
      if (out > 0 && foundHeaps[out - 1].key == foundHeaps[k].key) {
        const bool listed = foundHeaps[out - 1].listed || foundHeaps[k].listed;
        foundHeaps[out - 1] = foundHeaps[k];
        foundHeaps[out - 1].listed = listed;
      } else {
        foundHeaps[out++] = foundHeaps[k];
      }
    }
    foundHeaps.resize(out);
    foundHeaps.shrink_to_fit();
  }
  // What is known of the heap in the block of this key (nothing for no heap).
  FoundHeap HeapOf(UINT64 key) const {
    const FoundHeap* found = FindByKey(foundHeaps, key, [](const FoundHeap& h) { return UINT64{h.key}; });
    return found ? *found : FoundHeap{static_cast<uint32_t>(key)};
  }
  // How many nodes name the heap in the block of this key. Every key asked is a node's data
  // block or a heap found, entered in AddTableRows; another would be entered here.
  uint32_t& Uses(UINT64 key) {
    auto at = std::lower_bound(uses.begin(), uses.end(), key,
                               [](const std::pair<uint32_t, uint32_t>& u, UINT64 k) { return u.first < k; });
    if (at == uses.end() || at->first != key) at = uses.insert(at, {static_cast<uint32_t>(key), 0});
    return at->second;
  }

  // Nodes for the rows of the tables that name messages the node list lacks.
  void AddTableRows() {
    // The nodes' data blocks, counted, and the heaps found, not yet named: one record a key.
    for (size_t i = 1; i < r.m_vecNodes.size(); ++i)
      uses.emplace_back(static_cast<uint32_t>(BlockKey(r.m_vecNodes[i].bidData)), 1);
    for (const FoundHeap& h : foundHeaps) uses.emplace_back(h.key, 0);
    std::sort(uses.begin(), uses.end());
    size_t out = 0;
    for (size_t k = 0; k < uses.size(); ++k) {
      if (out > 0 && uses[out - 1].first == uses[k].first)
        uses[out - 1].second += uses[k].second;
      else
        uses[out++] = uses[k];
    }
    uses.resize(out);
    uses.shrink_to_fit();
    for (const Table& t : tables) {
      if (!r.Running()) break;
      // The folder is known when a node still names the table.
      DWORD parent = 0;
      auto owner = nodeOfBlock.find(BlockKey(t.bid));
      if (owner != nodeOfBlock.end() && PstClass::GetNidType(r.m_vecNodes[owner->second].nid) == kNidTypeContentsTable)
        parent = static_cast<DWORD>((r.m_vecNodes[owner->second].nid & ~0x1FULL) | kNidTypeFolder);
      for (const TableRow& row : t.rows) {
        if (Known(row.nid)) continue;
        const KeyHeaps* h = HeapsOfKey(row.key);
        if (!h) continue;
        // Rows with the same key take distinct heaps while there are any, those in use
        // before older copies, newest first; messages that share one heap all take it.
        UINT64 bid = heapBids[h->begin];
        bool found = false;
        for (int pass = 0; pass < 2 && !found; ++pass)
          for (size_t b = h->begin; b < h->end; ++b)
            if (const UINT64 candidate = heapBids[b];
                Uses(BlockKey(candidate)) == 0 && (pass == 1 || HeapOf(BlockKey(candidate)).live)) {
              bid = candidate;
              found = true;
              break;
            }
        ++Uses(BlockKey(bid));
        r.AddNodeRecord(row.nid, bid, 0, parent);
        rebuilt.push_back(row.nid);
      }
    }
  }

  // A message moved to another folder keeps its NID; its node entry names the new
  // folder. An older copy of the leaf page, found when the current one is lost, names
  // the folder it was in then. The contents tables that nodes name are the folders'
  // current ones: a message that one of them alone lists is in that folder.
  void MoveToListingFolders() {
    std::unordered_map<UINT64, DWORD> listedIn;  // message NID -> folder, 0: listed by two
    for (const Table& t : tables) {
      auto owner = nodeOfBlock.find(BlockKey(t.bid));
      if (owner == nodeOfBlock.end() || PstClass::GetNidType(r.m_vecNodes[owner->second].nid) != kNidTypeContentsTable)
        continue;
      const DWORD folder = static_cast<DWORD>((r.m_vecNodes[owner->second].nid & ~0x1FULL) | kNidTypeFolder);
      for (const TableRow& row : t.rows) {
        auto placed = listedIn.emplace(row.nid, folder);
        if (!placed.second && placed.first->second != folder) placed.first->second = 0;
      }
    }
    for (size_t i = 1; i < r.m_vecNodes.size() && !listedIn.empty(); ++i) {
      const NodeRecord& n = r.m_vecNodes[i];
      if (PstClass::GetNidType(n.nid) != kNidTypeMessage) continue;
      auto in = listedIn.find(n.nid);
      if (in != listedIn.end() && in->second != 0 && in->second != n.nidParent && Known(in->second))
        r.m_vecNodes.Edit()[i].nidParent = in->second;
    }
  }

  // The same older page names the heap the message had then. A message saved again
  // left that heap in free space, which no current node entry names, and has a newer
  // heap of the same key in use: a node naming a heap in free space takes the newest
  // such heap that no node names, and its subnode list is paired anew.
  void RenewHeapsInFreeSpace() {
    // Heap block key -> its key's heaps, by block key; of a block taken under two keys, the
    // first key the map holds.
    using SameKey = std::pair<UINT64, const KeyHeaps*>;
    std::vector<SameKey> sameKey;
    sameKey.reserve(heapBids.size());
    for (const KeyHeaps& h : heapsByKey)
      for (size_t b = h.begin; b < h.end; ++b) sameKey.emplace_back(BlockKey(heapBids[b]), &h);
    std::stable_sort(sameKey.begin(), sameKey.end(),
                     [](const SameKey& a, const SameKey& b) { return a.first < b.first; });
    sameKey.erase(std::unique(sameKey.begin(), sameKey.end(),
                              [](const SameKey& a, const SameKey& b) { return a.first == b.first; }),
                  sameKey.end());
    for (size_t i = 1; i < r.m_vecNodes.size() && r.Running(); ++i) {
      const UINT64 nid = r.m_vecNodes[i].nid, old = BlockKey(r.m_vecNodes[i].bidData);
      const SameKey* heaps = FindByKey(sameKey, old, [](const SameKey& e) { return e.first; });
      if (PstClass::GetNidType(nid) != kNidTypeMessage || !heaps || HeapOf(old).live) continue;
      for (size_t b = heaps->second->begin; b < heaps->second->end; ++b) {  // newest first
        const UINT64 newer = heapBids[b];
        const UINT64 key = BlockKey(newer);
        if (key <= old || Uses(key) != 0 || !HeapOf(key).live) continue;
        --Uses(old);
        ++Uses(key);
        NodeRecord& n = r.m_vecNodes.Edit()[i];
        n.bidData = newer;
        n.bidSub = 0;
        rebuilt.push_back(nid);
        break;
      }
    }
  }

  bool AddLost(UINT64 bid, DWORD parent = 0) {
    DWORD nid = 0;
    while (nextIndex > 0 && Known(nid = (nextIndex << 5) | kNidTypeMessage)) --nextIndex;
    if (nextIndex == 0 || !r.Running()) return false;
    --nextIndex;
    if (Uses(BlockKey(bid)) == 0) ++lostAdded;
    ++Uses(BlockKey(bid));
    r.AddNodeRecord(nid, bid, 0, parent);
    rebuilt.push_back(nid);
    return true;
  }

  void AddLostHeaps() {
    // Messages whose table row is lost as well: each heap in use that no node names goes
    // to Lost & Found under a NID of its own, taken from the top of the NID space, which
    // stores leave unused. A heap in free space is an older copy of a message saved again.
    // The 4 KB-page files met so far (caches of a server's store) keep older copies in
    // space their maps call used: there a key that a node carries still marks them.
    std::vector<bool> carried(heapsByKey.size(), false);  // by place in heapsByKey
    if (L::k4K)
      for (size_t k = 0; k < heapsByKey.size(); ++k)
        for (size_t b = heapsByKey[k].begin; b < heapsByKey[k].end; ++b)
          if (Uses(BlockKey(heapBids[b])) != 0) carried[k] = true;

    for (size_t k = 0; k < heapsByKey.size(); ++k) {
      if (carried[k]) continue;
      for (size_t b = heapsByKey[k].begin; b < heapsByKey[k].end; ++b) {
        const UINT64 bid = heapBids[b];
        if (Uses(BlockKey(bid)) != 0 || !HeapOf(BlockKey(bid)).live || !HeapOf(BlockKey(bid)).listed) continue;
        if (!AddLost(bid)) break;
      }
    }
    // Copies of a message share its heap, and the heap's reference count says how many
    // nodes named it: when the nodes of some copies are lost and no table names them, the
    // missing copies go to Lost & Found too. The 4 KB-page files count references in
    // another way, and a block found by its trailer alone has no count.
    if (!L::k4K) {
      // Each copy had its own node entry in a leaf page of the file.
      // Nodes that the header's tree leaves out are not among them.
      const UINT64 entrySize = L::kAnsi ? 16 : 32;
      UINT64 budget = r.m_nFileSize / entrySize;
      std::unordered_map<UINT64, size_t> counted;
      for (const KeyHeaps& h : heapsByKey) {
        for (size_t b = h.begin; b < h.end; ++b) {
          const UINT64 bid = heapBids[b];
          const UINT64 key = BlockKey(bid);
          const WORD refs = HeapOf(key).refs;
          // One node names the heap: a count of two or less lacks none.
          if (!HeapOf(key).listed || !HeapOf(key).live || Uses(key) == 0 || refs <= 2) continue;
          if (counted.empty()) counted = CountedNamers();
          const auto namers = counted.find(key);
          const size_t named = (namers == counted.end() ? 0 : namers->second) + TimesNamed(key);
          if (named + 1 >= refs) continue;
          for (size_t k = named + 1; k < refs && budget > 0; ++k, --budget)
            if (!AddLost(bid)) break;
        }
      }
    }
  }

  void AddFolderCopies() {
    // When the leaf page that counted a shared heap's references is lost as well, the heap
    // is known by its trailer alone, without a count. The folder's item count in its
    // parent's hierarchy table is then the second source, for a folder of copies: the
    // messages known under it (two at least: one alone shows no sharing) all name one
    // heap, whose count is unknown. The items it lacks are copies of that heap, less the
    // messages gone to Lost & Found, which may be the folder's. A folder that holds other
    // messages as well may lack any of them: nothing says which, and copies of one heap
    // would be items the folder never held.
    if (!L::k4K && !folderCount.empty()) {
      struct Known {
        size_t items = 0;  // message nodes under the folder
        UINT64 heap = 0;   // the heap they all name, while they name one
        bool one = true;
      };
      std::unordered_map<UINT64, Known> folders;  // folder NID -> its messages
      for (size_t i = 1; i < r.m_vecNodes.size(); ++i) {
        const NodeRecord& n = r.m_vecNodes[i];
        if (PstClass::GetNidType(n.nid) != kNidTypeMessage || n.nidParent == 0) continue;
        Known& f = folders[n.nidParent];
        if (f.items++ == 0)
          f.heap = n.bidData;
        else if (BlockKey(f.heap) != BlockKey(n.bidData))
          f.one = false;
      }
      const UINT64 entrySize = L::kAnsi ? 16 : 32;
      UINT64 budget = r.m_nFileSize / entrySize;
      for (const auto& f : folders) {
        if (!r.Running()) break;
        const UINT64 key = BlockKey(f.second.heap);
        if (!f.second.one || f.second.items < 2 ||
            !std::binary_search(survey.uncounted.begin(), survey.uncounted.end(), key) || !HeapOf(key).listed ||
            !HeapOf(key).live)
          continue;
        auto count = folderCount.find(f.first);
        if (count == folderCount.end()) continue;
        const UINT64 have = f.second.items + lostAdded;
        for (UINT64 k = have; k < count->second.second && budget > 0; ++k, --budget)
          if (!AddLost(f.second.heap, static_cast<DWORD>(f.first))) break;
      }
    }
  }

  PstClass& r;
  const PstClass::BlockSurvey& survey;
  // The sets and maps below take their entries' memory from this pool, given back in large
  // pieces when the rebuild ends: freeing hundreds of thousands of entries one by one to
  // the heap took a tenth of the rebuild of a damaged 1 GB file (0.63 against 0.53 s,
  // peak memory 109 against 106 MiB).
  std::pmr::unsynchronized_pool_resource pool;
  // The same for the maps that place messages, given back at once when they are done with:
  // the lists are paired after them.
  std::pmr::unsynchronized_pool_resource placePool;
  template <class K>
  using KeySet = std::pmr::unordered_set<K>;
  template <class K, class V, class H = std::hash<K>>
  using KeyMap = std::pmr::unordered_map<K, V, H>;
  // Row matrices read, by their top block and row size, up to kMaxMatrixBytes in all.
  static constexpr size_t kMaxMatrixBytes = size_t{16} << 20;
  std::map<std::pair<UINT64, size_t>, std::vector<uint8_t>> matrices;
  size_t matrixBytes = 0;
  std::vector<uint8_t> uncachedMatrix;  // the last one read past that
  // Which node each data block belongs to, for the blocks that nodes still name.
  KeyMap<UINT64, size_t> nodeOfBlock{&pool};
  bool nodesIndexed = false;
  // The nodes' data block keys, while nothing is known to be missing (NodeNamesBlock).
  std::vector<uint32_t> dataKeys;
  bool dataKeysSorted = false;
  FoundLists slBlocks;
  std::unordered_map<UINT64, std::vector<BYTE>> maps;  // allocation map pages read
  std::vector<UINT64> leftOut;                         // message NIDs the header's node tree leaves out
  bool leftOutRead = false;
  // Every block of the index, in spill-record order, until the heaps among them are known;
  // the internal ones among them, and the XBLOCKs by their place there.
  std::vector<BBTENTRY> blocks;
  std::vector<BBTENTRY> internals;
  // Every block that internal blocks (XBLOCKs, subnode lists) name, with how often they
  // name it and what they make of it, in key order.
  std::vector<Named> named;
  std::vector<size_t> xblocks;
  // While the heaps are gathered: each message heap taken, with its key, in the order taken.
  std::vector<std::pair<messagekey::Key, UINT64>> keyedHeaps;
  // Then (OrderHeapsByKey) the keys in the order Lost & Found takes them, their heaps, and
  // the keys' places in heapsByKey in key order.
  std::vector<KeyHeaps> heapsByKey;
  std::vector<UINT64> heapBids;
  std::vector<size_t> keysSorted;
  // Every message heap found, in key order once all are.
  std::vector<FoundHeap> foundHeaps;
  std::vector<NeedsAt> heapNeeds;  // where heaps' needs lie in neededNids, where noted; in key order once all are
  std::vector<uint32_t> neededNids;
  // Folder NID -> its item count, from the newest hierarchy table that has a row for it.
  std::unordered_map<UINT64, std::pair<UINT64, uint32_t>> folderCount;
  std::vector<Table> tables;
  std::vector<UINT64> rebuilt;  // NIDs of the message nodes added here
  // Heap block key -> nodes that name it, sorted by key (Uses).
  std::vector<std::pair<uint32_t, uint32_t>> uses;
  uint32_t nextIndex = (1u << 27) - 1;  // the next NID index for Lost & Found
  size_t lostAdded = 0;                 // heaps that no node named, gone to Lost & Found
};

template <class L>
void PstClass::RebuildNodesFromTables(const BlockSurvey& survey) {
  try {
    TableRebuild<L>(*this, survey).Run();
  } catch (const CFileException&) {
    // A read error ends the rebuild; the nodes added so far stay. Anything else is a fault
    // of the program and goes on to the caller.
  } catch (const std::bad_alloc&) {
    // So does an allocation sized from damaged data.
  }
}

template void PstClass::RebuildNodesFromTables<Unicode512>(const BlockSurvey&);
template void PstClass::RebuildNodesFromTables<Unicode4K>(const BlockSurvey&);
template void PstClass::RebuildNodesFromTables<Ansi>(const BlockSurvey&);
