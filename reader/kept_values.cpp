#include "reader/kept_values.h"

#include <algorithm>
#include <functional>

#include "reader/scan_checks.h"

using namespace pstlayout;

namespace {

// The entries of an SLBLOCK's plain bytes; none (false) for anything else.
template <class L>
bool SlEntries(const ByteView& v, std::vector<ListBlockEntry>* out) {
  out->clear();
  if (v.U16(0).value_or(0) != kSlBlockWord) return false;
  const size_t count = v.U16(2).value_or(0);
  for (size_t i = 0; i < count; ++i) {
    const std::optional<ListBlockEntry> entry = SubnodeLayout<L>::Entry(v, true, i);
    if (!entry) return false;
    out->push_back(*entry);
  }
  return true;
}

// Finds the subnode NIDs a message's property context names for the values its item
// keeps: those held by HNID in a subnode, and those an object value (PtypObject) starts
// with. These are the values of its own list whose loss the load counts; it counts no
// other value subnode (one of a property the item drops is read, but not counted).
class NamedNidsFinder : public heapwalk::Visitor {
 public:
  NamedNidsFinder(heapwalk::HeapSource& source, const PstClass& reader) : m_source(source), m_reader(reader) {}
  std::vector<uint32_t> nids;
  bool BeginRow(uint32_t, uint32_t) override { return true; }
  Step OnEntry(const heapwalk::Entry& e) override {
    constexpr uint16_t kTypeObject = 0x000D;
    if (e.wide || !heapwalk::IsVariableType(e.type) || !Kept(e.id)) return kContinue;
    if (heapwalk::IsSubnodeNid(e.value)) {
      nids.push_back(e.value);
    } else if (e.type == kTypeObject && e.value != 0) {
      const heapwalk::Value v = m_source.ValueOf(e.value);
      if (v.kind == heapwalk::Value::kBytes)
        if (const std::optional<uint32_t> nid = v.bytes.U32(0)) nids.push_back(*nid);
    }
    return kContinue;
  }

 private:
  // As the load resolves the id; two multi-valued strings it takes by their raw ids.
  bool Kept(uint16_t id) const {
    const char* name = nullptr;
    const NamedPropertyNode* names = m_reader.NamedProps() ? *m_reader.NamedProps() : nullptr;
    const bool rawId = id == 0x807F || id == 0x800F;
    return m_reader.KeepsProperty(ResolveNamedPropertyId(names, id, &name)) || (rawId && m_reader.KeepsProperty(id));
  }

  heapwalk::HeapSource& m_source;
  const PstClass& m_reader;
};

}  // namespace

namespace keptvalues {

bool NidsTheHeapKeeps(PstClass& r, heapwalk::HeapSource& source, std::vector<uint32_t>* nids) {
  NamedNidsFinder finder(source, r);
  if (heapwalk::Walk(source, finder) != heapwalk::Result::kOk) return false;
  *nids = std::move(finder.nids);
  std::sort(nids->begin(), nids->end());
  return true;
}

bool ValueNidsTheLoadReads(PstClass& r, UINT64 heapBid, std::vector<uint32_t>* nids) {
  return VisitHeapOf(r, heapBid, [&](heapwalk::HeapSource& source) { return NidsTheHeapKeeps(r, source, nids); });
}

template <class L>
bool ReadListEntries(PstClass& r, UINT64 bid, std::vector<ListBlockEntry>* out) {
  const std::optional<BlockDescriptor> block = r.FindBlock(bid);
  if (!block) return false;
  UINT64 got = 0;
  MallocBytes data(r.ReadPlainBlock(block->ib, block->cb, block->bid, false, 0, &got));
  return data && SlEntries<L>(ByteView(data.get(), static_cast<size_t>(got)), out);
}

bool IsValueSubnode(UINT64 nid) {
  constexpr UINT64 kNidTypeMask = 0x1F;
  constexpr UINT64 kNidTypeAttachment = 0x05;
  return nid != kNidRecipientTable && nid != kNidAttachmentTable && (nid & kNidTypeMask) != kNidTypeAttachment;
}

template bool ReadListEntries<Unicode512>(PstClass&, UINT64, std::vector<ListBlockEntry>*);
template bool ReadListEntries<Ansi>(PstClass&, UINT64, std::vector<ListBlockEntry>*);

}  // namespace keptvalues

bool PstClass::KeptValueLost(const BlockDescriptor* heap, SubnodeListEntry* subnodes) {
  std::vector<uint32_t> lost;
  for (const SubnodeListEntry* e = subnodes; e; e = e->pNext)
    if (e->nLevel == 0 && !e->pBlock && keptvalues::IsValueSubnode(e->nid)) lost.push_back(e->nid);
  if (lost.empty()) return false;
  // A heap that does not read whole may name any of them.
  std::vector<uint32_t> kept;
  if (!heap || !keptvalues::ValueNidsTheLoadReads(*this, heap->bid, &kept)) return true;
  return std::any_of(lost.begin(), lost.end(),
                     [&](uint32_t nid) { return std::binary_search(kept.begin(), kept.end(), nid); });
}

bool PstClass::ScanDamageMeetsLoad(const NodeRecord& node, const std::function<bool(UINT64, UINT64, int)>& unsound) {
  ScanBlockChecks::Lookup& lookup = ScanLookup();
  // The blocks an entry names lie below the record's list.
  auto below = [&](const std::vector<UINT64>& roots) {
    return lookup.AnyUnsound(roots, [&](UINT64 bid, UINT64 key, int depth) { return unsound(bid, key, depth + 1); });
  };
  if (lookup.AnyUnsound({node.bidData}, unsound) || unsound(node.bidSub, BlockKey(node.bidSub), 0)) return true;
  // The reads here are the mark's, not a load's: what they note is dropped.
  const size_t noted = m_vecDamagedBlocks.size();
  std::vector<ListBlockEntry> entries;
  const bool listed = m_nPstType == PST_TYPE_ANSI
                          ? keptvalues::ReadListEntries<Ansi>(*this, node.bidSub, &entries)
                          : keptvalues::ReadListEntries<Unicode512>(*this, node.bidSub, &entries);
  std::vector<uint32_t> kept;
  const bool known = listed && keptvalues::ValueNidsTheLoadReads(*this, node.bidData, &kept);
  m_vecDamagedBlocks.resize(noted);
  if (!listed) return true;
  for (const ListBlockEntry& e : entries) {
    if (known && keptvalues::IsValueSubnode(e.nid) &&
        !std::binary_search(kept.begin(), kept.end(), static_cast<uint32_t>(e.nid))) {
      // A value the item drops: its block is read for nothing that counts, but the list
      // below it is read with the message's list wherever the block is there.
      if (e.sub != 0 && FindBlock(e.bid) && below({e.sub})) return true;
      continue;
    }
    std::vector<UINT64> roots{e.bid};
    if (e.sub != 0) roots.push_back(e.sub);
    if (below(roots)) return true;
  }
  return false;
}

bool PstClass::ListLacksKeptValue(const NodeRecord& node) {
  // The reads here are the mark's, not a load's: what they note is dropped.
  const size_t noted = m_vecDamagedBlocks.size();
  std::vector<ListBlockEntry> entries;
  const bool listed = node.bidSub == 0 || (m_nPstType == PST_TYPE_ANSI
                                               ? keptvalues::ReadListEntries<Ansi>(*this, node.bidSub, &entries)
                                               : keptvalues::ReadListEntries<Unicode512>(*this, node.bidSub, &entries));
  std::vector<uint32_t> kept;
  const bool known = listed && keptvalues::ValueNidsTheLoadReads(*this, node.bidData, &kept);
  m_vecDamagedBlocks.resize(noted);
  if (!known) return true;
  return std::any_of(kept.begin(), kept.end(), [&](uint32_t nid) {
    return std::none_of(entries.begin(), entries.end(),
                        [&](const ListBlockEntry& e) { return static_cast<uint32_t>(e.nid) == nid; });
  });
}
