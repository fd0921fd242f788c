// The damaged mark of a Deep row, looked up in what the trailer pass kept: the row's item
// is loaded from the blocks the index holds (its heap's block, the XBLOCK that continues
// it, the subnode list its attachment names or the nearest that fits it), and each of
// those the pass found failing its check, or did not find, makes the load come out not
// whole. The same choices are made here as the load makes them, without reading a block
// while all is sound. Of a message's own list the load reads its tables, its attachment
// objects and the value subnodes its heap names; of an attachment object's own list only
// the data its heap names. Where a block below such a list is missing or failed, the list
// and the heap are read to tell whether the load reads it.
#include <algorithm>
#include <set>

#include "reader/deep_blocks.h"
#include "reader/format.h"
#include "reader/heap_walk.h"
#include "reader/kept_values.h"
#include "reader/multiblock_source.h"
#include "reader/owned.h"
#include "reader/subnode_pairing.h"

using namespace pstlayout;
using namespace pstscan;

bool PstClass::DeepBlocksFoundDamage(const std::vector<UINT64>& roots, bool below) {
  if (!m_deepBlocks) return false;
  const ScanBlockChecks& checks = m_deepBlocks->checks;
  auto unsound = [&](UINT64 bid, UINT64 key) {
    const std::optional<BlockDescriptor> block = FindBlock(bid);
    // A failed block may still read whole: the few are read here.
    return !block || (checks.Failed(key, block->ib) &&
                      !checks.ReadsWhole(key, block->ib, [&] { return BlockReadsWhole(*block); }));
  };
  if (!below) return std::any_of(roots.begin(), roots.end(), [&](UINT64 bid) { return unsound(bid, BlockKey(bid)); });
  return checks.AnyUnsound(roots, [&](UINT64 bid, UINT64 key, int) { return unsound(bid, key); });
}

namespace {

// The NIDs of an attachment object's subnode (its type bits).
constexpr uint32_t kNidTypeMask = 0x1F;
constexpr uint32_t kNidTypeAttachment = 0x05;

// An attachment object's heap block and the block of its own subnode list (0: none).
struct AttachmentBlocks {
  UINT64 object = 0;
  UINT64 list = 0;
};

// The data blocks and nested lists of the entries of a guessed subnode list that a
// message's load reads of it: its recipient table, its attachment table (unless the load
// drops the table as a leftover) and the attachment objects the table names, which are the
// list's subnodes of the attachment type (their own lists go to attachments). A table
// whose data block the index lacks is not read, and is no loss to the load; an attachment
// the table names and the list cannot give is. Where the list's entries cannot be told
// one from another (an SIBLOCK's, or an SLBLOCK whose entries are out of order), none is
// added.
template <class Found>
void AddEntriesTheLoadReads(const DeepBlocks& blocks, size_t list, bool tableDropped, const Found& found,
                            std::vector<UINT64>* roots, std::vector<AttachmentBlocks>* attachments) {
  const UINT64 key = blocks.lists.Key(list);
  const std::vector<uint32_t> listed = blocks.lists.Nids(list);
  const uint32_t* nids = listed.data();
  const size_t n = listed.size();
  if (std::binary_search(blocks.unmatchedLists.begin(), blocks.unmatchedLists.end(), key)) return;
  std::vector<UINT64> entries;
  // An SLBLOCK's entries are (data, nested list) pairs in NID order, as its NIDs are kept.
  if (!blocks.checks.Children(key, &entries) || entries.size() != 2 * n) return;
  const UINT64* children = entries.data();
  auto tableAt = [&](UINT64 nid) -> const UINT64* {
    const uint32_t* at = std::lower_bound(nids, nids + n, static_cast<uint32_t>(nid));
    if (at == nids + n || *at != nid) return nullptr;
    const UINT64* entry = children + 2 * static_cast<size_t>(at - nids);
    return entry[0] != 0 && found(entry[0]) ? entry : nullptr;
  };
  const UINT64* attachmentTable = tableDropped ? nullptr : tableAt(kNidAttachmentTable);
  for (const UINT64* table : {tableAt(kNidRecipientTable), attachmentTable}) {
    if (!table) continue;
    roots->push_back(table[0]);
    if (table[1] != 0) roots->push_back(table[1]);
  }
  for (size_t k = 0; attachmentTable && k < n; ++k) {
    if ((nids[k] & kNidTypeMask) != kNidTypeAttachment) continue;
    if (children[2 * k] != 0) roots->push_back(children[2 * k]);
    if (children[2 * k + 1] != 0) attachments->push_back({children[2 * k], children[2 * k + 1]});
  }
}

// Lists nest a few levels (embedded messages in attachments); deeper is damage.
constexpr int kDeepestList = 32;

// Finds the subnode NID an attachment object gives its data (0x3701) in: the value's HNID
// for binary data held apart, the NID an embedded message's value (PtypObject) starts with.
class DataNidFinder : public heapwalk::Visitor {
 public:
  explicit DataNidFinder(heapwalk::HeapSource& source) : m_source(source) {}
  uint32_t nid = 0;
  bool BeginRow(uint32_t, uint32_t) override { return true; }
  Step OnEntry(const heapwalk::Entry& e) override {
    constexpr uint16_t kAttachData = 0x3701;
    constexpr uint16_t kTypeObject = 0x000D;
    if (e.id != kAttachData) return kContinue;
    if (heapwalk::IsVariableType(e.type) && heapwalk::IsSubnodeNid(e.value)) {
      nid = e.value;
    } else if (e.type == kTypeObject) {
      const heapwalk::Value v = m_source.ValueOf(e.value);
      if (v.kind == heapwalk::Value::kBytes) nid = v.bytes.U32(0).value_or(0);
    }
    return kStop;
  }

 private:
  heapwalk::HeapSource& m_source;
};

// The subnode NID the attachment object's heap names for its data; 0 where the data lies in
// the heap, or the heap does not read.
uint32_t AttachmentDataNid(PstClass& r, UINT64 objectBid) {
  uint32_t nid = 0;
  keptvalues::VisitHeapOf(r, objectBid, [&](heapwalk::HeapSource& source) {
    DataNidFinder finder(source);
    heapwalk::Walk(source, finder);
    nid = finder.nid;
    return true;
  });
  return nid;
}

}  // namespace

template <class L>
bool PstClass::DeepListFoundDamage(UINT64 listBid, UINT64 heapBid, int depth, std::set<UINT64>* walked) {
  if (!DeepBlocksFoundDamage({listBid})) return false;
  // A list the load cannot read whole, or one that is not an SLBLOCK (the entries of an
  // SIBLOCK's lists are not told apart here), counts all that lies below it.
  std::vector<ListBlockEntry> entries;
  if (depth > kDeepestList || !walked->insert(BlockKey(listBid)).second || DeepBlocksFoundDamage({listBid}, false) ||
      !keptvalues::ReadListEntries<L>(*this, listBid, &entries))
    return true;
  // Of the message's value subnodes the load reads those its heap names; a heap that does
  // not read whole leaves every entry counted.
  std::vector<uint32_t> valuesRead;
  const bool valuesKnown = keptvalues::ValueNidsTheLoadReads(*this, heapBid, &valuesRead);
  for (const ListBlockEntry& e : entries) {
    const bool attachment = (e.nid & kNidTypeMask) == kNidTypeAttachment;
    const bool table = e.nid == kNidRecipientTable || e.nid == kNidAttachmentTable;
    if (valuesKnown && !attachment && !table &&
        !std::binary_search(valuesRead.begin(), valuesRead.end(), static_cast<uint32_t>(e.nid))) {
      // A value no read of the item names: its block is never read, but the list below it
      // is read with the message's list wherever the block is there.
      if (e.sub != 0 && FindBlock(e.bid) && DeepBlocksFoundDamage({e.sub})) return true;
      continue;
    }
    std::vector<UINT64> roots{e.bid};
    if (e.sub != 0 && !attachment) roots.push_back(e.sub);
    if (DeepBlocksFoundDamage(roots)) return true;
    if (attachment && e.sub != 0 && DeepAttachmentFoundDamage<L>(e.bid, e.sub, depth, walked)) return true;
  }
  return false;
}

template <class L>
bool PstClass::DeepAttachmentFoundDamage(UINT64 objectBid, UINT64 subBid, int depth, std::set<UINT64>* walked) {
  if (!DeepBlocksFoundDamage({subBid})) return false;
  // The load reads the object's own list to find its data in it.
  std::vector<ListBlockEntry> entries;
  if (DeepBlocksFoundDamage({subBid}, false) || !keptvalues::ReadListEntries<L>(*this, subBid, &entries)) return true;
  const uint32_t dataNid = AttachmentDataNid(*this, objectBid);
  if (dataNid == 0) return false;
  for (const ListBlockEntry& e : entries) {
    if (static_cast<uint32_t>(e.nid) != dataNid) continue;
    if (DeepBlocksFoundDamage({e.bid})) return true;
    // An embedded message's own list, which its load reads as a message's.
    return e.sub != 0 && DeepListFoundDamage<L>(e.sub, e.bid, depth + 1, walked);
  }
  return true;  // the data's subnode is not in the list
}

template <class L>
bool PstClass::DeepHitFoundDamage(UINT64 offset, DWORD size, const ByteView& heap, uint32_t storedCrc) {
  using T = Trailers<L>;
  const std::optional<BlockDescriptor> own = DeepHitBlock<L>(offset, size);
  if (!m_deepBlocks) return false;
  const pairing::Needs needs = pairing::ReadNeeds(*this, heap, false);
  if (!own) {
    // Loaded from the heap's bytes alone: whole where the trailer right behind them closes
    // them with their size and check value, and the message has no attachments to lose.
    BYTE trailer[T::kBlockTrailerSize] = {};
    if (!DeepHitTail(offset, trailer, sizeof trailer) &&
        ReadAt(offset + T::Allocation(size) - T::kBlockTrailerSize, trailer, sizeof trailer) != sizeof trailer)
      return true;
    const ByteView v(trailer, sizeof trailer);
    return v.U16(0).value_or(0) != size || v.U32(L::kAnsi ? 8 : 4).value_or(0) != storedCrc || needs.hasAttachments;
  }
  const DeepBlocks& blocks = *m_deepBlocks;
  UINT64 dataBid = own->bid;
  const std::optional<UINT64> x = blocks.xblockOf.Find(BlockKey(own->bid));
  if (x && FindBlock(*x)) dataBid = *x;
  std::vector<UINT64> roots{dataBid};
  UINT64 messageList = 0;  // the message's own list, whose entries all count
  std::vector<AttachmentBlocks> attachments;
  // The list an attachment's entry names for an embedded message's heap comes first.
  std::optional<UINT64> ownList = blocks.listOfData.Find(BlockKey(dataBid));
  if (!ownList) ownList = blocks.listOfData.Find(BlockKey(own->bid));
  bool listed = ownList && FindBlock(*ownList);
  if (listed) messageList = *ownList;
  if (!listed) {
    bool leftover = false;
    const auto nearest = pairing::NearestAllowingLeftoverIn(blocks.lists, BlockKey(own->bid), needs, 1, &leftover);
    if (!nearest.empty()) {
      const size_t list = nearest.front().second;
      listed = FindBlock(blocks.lists.Bid(list)).has_value();
      // A list that holds subnodes the heap names is the message's: all below it counts.
      // One that fits by the attachment table alone is a guess: the load does not count
      // what the list itself lacks, only what it reads of it.
      if (listed && !needs.nids.empty()) messageList = blocks.lists.Bid(list);
      if (listed && needs.nids.empty())
        AddEntriesTheLoadReads(
            blocks, list, leftover, [&](UINT64 bid) { return FindBlock(bid).has_value(); }, &roots, &attachments);
    }
  }
  if (!listed && (!needs.nids.empty() || needs.hasAttachments)) return true;
  if (DeepBlocksFoundDamage(roots)) return true;
  std::set<UINT64> walked;
  if (messageList != 0 && DeepListFoundDamage<L>(messageList, dataBid, 0, &walked)) return true;
  return std::any_of(attachments.begin(), attachments.end(), [&](const AttachmentBlocks& a) {
    return DeepAttachmentFoundDamage<L>(a.object, a.list, 0, &walked);
  });
}

template bool PstClass::DeepHitFoundDamage<Unicode512>(UINT64, DWORD, const ByteView&, uint32_t);
template bool PstClass::DeepHitFoundDamage<Ansi>(UINT64, DWORD, const ByteView&, uint32_t);
template bool PstClass::DeepListFoundDamage<Unicode512>(UINT64, UINT64, int, std::set<UINT64>*);
template bool PstClass::DeepListFoundDamage<Ansi>(UINT64, UINT64, int, std::set<UINT64>*);
template bool PstClass::DeepAttachmentFoundDamage<Unicode512>(UINT64, UINT64, int, std::set<UINT64>*);
template bool PstClass::DeepAttachmentFoundDamage<Ansi>(UINT64, UINT64, int, std::set<UINT64>*);
