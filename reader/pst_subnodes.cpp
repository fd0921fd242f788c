// Node lookups by NID and subnode lists (MS-PST SLBLOCK and SIBLOCK).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <unordered_map>

#include "reader/format.h"
#include "reader/pst_class.h"
#include "reader/pst_layout.h"

struct SubnodeIndex {
  struct Found {
    SubnodeListEntry* own = nullptr;     // the first entry of the node's own level
    SubnodeListEntry* nested = nullptr;  // the first nested one
  };
  std::unordered_map<UINT64, Found> byNid;
};

namespace {

void DropIndexes(SubnodeListEntry* list) {
  for (SubnodeListEntry* e = list; e; e = e->pNext) {
    delete e->pIndex;
    e->pIndex = nullptr;
  }
}

// Nested subnodes (embedded messages inside attachments) go a few levels deep; a damaged
// chain that goes further is cut here.
constexpr int kMaxSubnodeDepth = 32;

template <class T>
T* HeapCopy(const T& value) {
  void* p = std::malloc(sizeof(T));
  return p ? new (p) T(value) : nullptr;
}

// A list entry and its descriptor allocated together; the entry first, so that freeing
// the entry frees both.
struct EntryWithBlock {
  SubnodeListEntry entry;
  BlockDescriptor block;
};

bool BlockIsInEntry(const SubnodeListEntry* e) {
  return reinterpret_cast<uintptr_t>(e->pBlock) == reinterpret_cast<uintptr_t>(e) + offsetof(EntryWithBlock, block);
}

// Appends entries to a list while a subnode block and the blocks below it are read.
template <class L>
struct SubnodeReader {
  PstClass& r;
  SubnodeListEntry* head;
  SubnodeListEntry* tail;
  std::set<UINT64> seen;  // blocks read in this call: a block that names itself is read once
  // Whether an attachment object's rows are read without its list and its data by the NID
  // they name (Deep's loads): the values its list holds are then not the item's loss by
  // themselves. A value whose block is missing keeps an entry without a block, so that the
  // load finds the data it needs gone rather than a like-numbered subnode elsewhere.
  bool attachmentValuesApart = false;
  // Whether the node's own value subnodes are read by the NID its heap names (a Deep load of
  // a message's own list): a value of the node's own level whose block is missing keeps an
  // entry without a block and is not noted here, as the load notes it where it reads the
  // value; a value no read of the item names is no loss. The node's tables and attachment
  // objects are noted as ever.
  bool ownValuesApart = false;

  // What of a list goes unnoted when it lacks a block: nothing, the blocks of the entries
  // of an attachment object's list (the list itself is needed to find the data), or
  // everything below one of those entries (an embedded message's own list: its load
  // reads that list again for itself).
  enum class Quiet { kNone, kEntries, kAll };

  bool IsAttachment(UINT64 nid) const {
    constexpr UINT64 kNidTypeMask = 0x1F;
    constexpr UINT64 kNidTypeAttachment = 0x05;
    return attachmentValuesApart && (nid & kNidTypeMask) == kNidTypeAttachment;
  }

  // Whether a missing block of an entry of the node's own level is left to the reads that
  // need it.
  bool OwnValueApart(UINT64 nid, BYTE level) const {
    constexpr UINT64 kNidTypeMask = 0x1F;
    constexpr UINT64 kNidTypeAttachment = 0x05;
    return ownValuesApart && level == 0 && nid != kNidRecipientTable && nid != kNidAttachmentTable &&
           (nid & kNidTypeMask) != kNidTypeAttachment;
  }

  // The quiet of the list an entry names for its own subnodes.
  Quiet QuietBelow(Quiet quiet, UINT64 nid) const {
    if (quiet != Quiet::kNone) return Quiet::kAll;
    return IsAttachment(nid) ? Quiet::kEntries : Quiet::kNone;
  }

  void NoteLost(UINT64 bid, bool quiet) {
    if (!quiet) r.NoteDamagedBlock(bid);
  }

  // block: none for an entry kept without its missing block.
  bool Append(DWORD nid, const BlockDescriptor* block, UINT64 bidSub, BYTE level) {
    // The entry and its descriptor in one block.
    void* p = std::malloc(sizeof(EntryWithBlock));
    if (!p) return false;
    EntryWithBlock* both = new (p) EntryWithBlock();
    SubnodeListEntry* e = &both->entry;
    if (block) {
      both->block = *block;
      both->block.nid = 0;
      e->pBlock = &both->block;
    }
    e->nid = nid;
    e->bidSub = bidSub;
    e->nLevel = level;
    (tail ? tail->pNext : head) = e;
    tail = e;
    return true;
  }

  // Reads one SLBLOCK or SIBLOCK whose entries are at nesting level `level` (0: the
  // node's own subnodes). Returns false when it is neither.
  bool Read(const BlockDescriptor& block, int depth, BYTE level, Quiet quiet) {
    const bool listQuiet = quiet == Quiet::kAll;
    const bool entryQuiet = quiet != Quiet::kNone;
    // A list past the end of the file, deeper than any sound one, or met a second time (a
    // list that names itself) loses the item what it would list.
    const UINT64 offset = r.AdjustOffset(block.ib);
    if (offset > r.FileSize() || depth > kMaxSubnodeDepth || !seen.insert(BlockKey(block.bid)).second) {
      NoteLost(block.bid, listQuiet);
      return true;
    }
    // Subnode blocks are internal blocks: never encoded, but the 4 KB layout may deflate
    // them like any other block.
    // One reused buffer per level: the entries of this block are read after the levels
    // below it were.
    const ByteView v = r.ReadPlainBlockScratch(block.ib, block.cb, block.bid, false,
                                               PstClass::kScratchSubnode + static_cast<size_t>(depth));
    // A list that cannot be read, or reads as something else, loses the item its subnodes.
    if (!v.data()) {
      NoteLost(block.bid, listQuiet);
      return true;
    }
    const WORD kind = v.U16(0).value_or(0);
    if (kind != kSlBlockWord && kind != kSiBlockWord) {
      NoteLost(block.bid, listQuiet);
      return false;
    }
    const int16_t cEnt = static_cast<int16_t>(v.U16(2).value_or(0));
    for (int i = 0; i < cEnt; ++i) {
      const std::optional<pstlayout::ListBlockEntry> entry =
          pstlayout::SubnodeLayout<L>::Entry(v, kind == kSlBlockWord, static_cast<size_t>(i));
      if (!entry) break;
      const UINT64 nid = entry->nid, bid = entry->bid;
      if (kind == kSiBlockWord) {
        // SIENTRY: the next level's SLBLOCK.
        if (const std::optional<BlockDescriptor> d = r.FindBlock(bid))
          Read(BlockDescriptor(*d), depth + 1, level, quiet);
        else
          NoteLost(bid, listQuiet);
        continue;
      }
      const std::optional<BlockDescriptor> data = r.FindBlock(bid);
      if (!data) {
        // A subnode without its data block is dropped, its own subnodes too: the item
        // lacks what it held. Below an attachment object it stays, without a block.
        const bool apart = entryQuiet || OwnValueApart(nid, level);
        if (apart && !Append(static_cast<DWORD>(nid), nullptr, 0, level)) break;
        NoteLost(bid, apart);
        continue;
      }
      const UINT64 bidSub = entry->sub;
      if (!Append(static_cast<DWORD>(nid), &*data, bidSub, level)) break;
      if (bidSub == 0) continue;
      // The subnode's own subnodes follow it directly, one level deeper.
      const BYTE next = level < 0xFF ? static_cast<BYTE>(level + 1) : level;
      const Quiet below = QuietBelow(quiet, nid);
      if (const std::optional<BlockDescriptor> sub = r.FindBlock(bidSub))
        Read(BlockDescriptor(*sub), depth + 1, next, below);
      else
        NoteLost(bidSub, below == Quiet::kAll);
    }
    return true;
  }
};

}  // namespace

template <class L>
SubnodeListEntry* PstClass::ReadSubnodeListOf(BlockDescriptor* block, SubnodeListEntry* list, bool messageList) {
  if (!block) return list;
  SubnodeReader<L> reader{*this, list, list, {}};
  reader.attachmentValuesApart = m_deepBlocks != nullptr;
  reader.ownValuesApart = messageList && (m_deepBlocks != nullptr || m_keepsProperty != nullptr);
  // Indexes built so far would miss what is appended.
  DropIndexes(list);
  while (reader.tail && reader.tail->pNext) reader.tail = reader.tail->pNext;
  SubnodeListEntry* const oldTail = reader.tail;
  // Whatever ends the read early, what this call appended is dropped, so that a file error
  // costs no memory; the exception goes on.
  struct DropOnThrow {
    PstClass& pst;
    SubnodeReader<L>& reader;
    SubnodeListEntry* oldTail;
    bool done = false;
    ~DropOnThrow() {
      if (done) return;
      SubnodeListEntry* added = oldTail ? oldTail->pNext : reader.head;
      if (oldTail) oldTail->pNext = nullptr;
      pst.FreeSubnodeList(added);
    }
  } guard{*this, reader, oldTail};
  reader.Read(BlockDescriptor(*block), 0, 0, SubnodeReader<L>::Quiet::kNone);
  guard.done = true;
  return reader.head;
}

SubnodeListEntry* PstClass::ReadSubnodeList(BlockDescriptor* block, SubnodeListEntry* list) {
  return ReadSubnodeListOf<pstlayout::Unicode512>(block, list);
}

SubnodeListEntry* Pst32Class::ReadSubnodeList(BlockDescriptor* block, SubnodeListEntry* list) {
  return ReadSubnodeListOf<pstlayout::Ansi>(block, list);
}

SubnodeListEntry* PstClass::ReadMessageSubnodeList(BlockDescriptor* block) {
  return m_nPstType == PST_TYPE_ANSI ? ReadSubnodeListOf<pstlayout::Ansi>(block, nullptr, true)
                                     : ReadSubnodeListOf<pstlayout::Unicode512>(block, nullptr, true);
}

BlockDescriptor* PstClass::FindSubnode(SubnodeListEntry* list, UINT64 nid) {
  SubnodeListEntry* e = FindSubnodeEntry(list, nid);
  return e ? e->pBlock : nullptr;
}

SubnodeListEntry* PstClass::FindSubnodeEntry(SubnodeListEntry* list, UINT64 nid) {
  // Subnode NIDs are unique only among siblings: a nested subnode (of an attachment, of an
  // embedded message) may repeat one of the node's own, so the node's own entry wins.
  if (!list) return nullptr;
  if (!list->pIndex) {
    // A message's list holds a few entries: walked, it costs less than an index made for
    // one lookup. The first entry of the node's own level wins, else the first nested one.
    constexpr size_t kWalkedLength = 32;
    SubnodeListEntry* nested = nullptr;
    size_t length = 0;
    SubnodeListEntry* e = list;
    for (; e && length < kWalkedLength; e = e->pNext, ++length) {
      if (static_cast<UINT64>(e->nid) != nid) continue;
      if (e->nLevel == 0) return e;
      if (!nested) nested = e;
    }
    if (!e) return nested;
  }
  if (!list->pIndex) {
    std::unique_ptr<SubnodeIndex> index(new (std::nothrow) SubnodeIndex());
    if (!index) return nullptr;
    for (SubnodeListEntry* e = list; e; e = e->pNext) {
      SubnodeIndex::Found& f = index->byNid[e->nid];
      if (e->nLevel == 0 && !f.own) f.own = e;
      if (e->nLevel != 0 && !f.nested) f.nested = e;
    }
    list->pIndex = index.release();
  }
  const auto it = list->pIndex->byNid.find(nid);
  if (it == list->pIndex->byNid.end()) return nullptr;
  return it->second.own ? it->second.own : it->second.nested;
}

SubnodeListEntry* PstClass::FindChildSubnode(SubnodeListEntry* parent, UINT64 nid) {
  if (!parent) return nullptr;
  // The parent's own subnodes follow it in the list until the next entry of its level.
  for (SubnodeListEntry* e = parent->pNext; e && e->nLevel > parent->nLevel; e = e->pNext)
    if (e->nLevel == parent->nLevel + 1 && static_cast<UINT64>(e->nid) == nid) return e;
  return nullptr;
}

void SubnodeListDeleter::operator()(SubnodeListEntry* list) const {
  while (list) {
    SubnodeListEntry* next = list->pNext;
    delete list->pIndex;
    if (!BlockIsInEntry(list)) std::free(list->pBlock);
    std::free(list);
    list = next;
  }
}

int PstClass::FreeSubnodeList(SubnodeListEntry* list) {
  SubnodeListDeleter()(list);
  return 1;
}

int PstClass::WalkSubnodeList(SubnodeListEntry* list) {
  while (list) list = list->pNext;
  return 0;
}

std::optional<BlockDescriptor> PstClass::NodeBlock(UINT64 nid, bool subnode, bool zeroIsNone) {
  // The first record with the NID, through the node index rather than a walk of the list.
  const int64_t index = FindNodeIndex(nid);
  if (index < 0) return std::nullopt;
  const NodeRecord& n = m_vecNodes[static_cast<size_t>(index)];
  const UINT64 bid = subnode ? n.bidSub : n.bidData;
  if (zeroIsNone && bid == 0) return std::nullopt;
  return NodeBlockOf(n.nid, bid);
}

std::optional<BlockDescriptor> PstClass::NodeBlockOf(UINT64 nid, UINT64 bid) const {
  const std::optional<BlockIndexEntry> found = m_blockIndex.Find(bid);
  if (!found || found->key == kIndexEndKey) return std::nullopt;
  return DescriptorOf(found->block, nid);
}

std::optional<PstClass::ItemBlocks> PstClass::ItemBlocksOf(UINT64 nid) {
  const int64_t index = FindNodeIndex(nid);
  if (index < 0) return std::nullopt;
  const NodeRecord& n = m_vecNodes[static_cast<size_t>(index)];
  NoteDamagedNodePage(nid, n.bidData);
  ItemBlocks blocks;
  blocks.bidSub = n.bidSub;
  if (n.bidSub != 0) blocks.sub = NodeBlockOf(n.nid, n.bidSub);
  blocks.data = NodeBlockOf(n.nid, n.bidData);
  return blocks;
}

std::optional<BlockDescriptor> PstClass::DataBlockOfNid(UINT64 nid) { return NodeBlock(nid, false, false); }
std::optional<BlockDescriptor> PstClass::SubnodeBlockOfNid(UINT64 nid) { return NodeBlock(nid, true, true); }
std::optional<BlockDescriptor> PstClass::AnySubnodeBlockOfNid(UINT64 nid) { return NodeBlock(nid, true, false); }

namespace {
BlockDescriptor* HeapCopyOf(const std::optional<BlockDescriptor>& d) { return d ? HeapCopy(*d) : nullptr; }
}  // namespace

BlockDescriptor* PstClass::GetDataBlockByNid(UINT64 nid) { return HeapCopyOf(DataBlockOfNid(nid)); }
BlockDescriptor* PstClass::GetSubnodeBlockByNid(UINT64 nid) { return HeapCopyOf(SubnodeBlockOfNid(nid)); }
BlockDescriptor* PstClass::FindSubnodeBlockByNid(UINT64 nid) { return HeapCopyOf(AnySubnodeBlockOfNid(nid)); }
