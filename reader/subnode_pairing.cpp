#include "reader/subnode_pairing.h"

#include <algorithm>

#include "reader/format.h"
#include "reader/multiblock_source.h"
#include "reader/pst_class.h"

namespace pairing {

namespace {

constexpr uint16_t kPidMessageFlags = 0x0E07;
constexpr uint32_t kMsgFlagHasAttach = 0x10;
constexpr size_t kMaxLook = 4096;

class NeedsCollector : public heapwalk::Visitor {
 public:
  explicit NeedsCollector(Needs* out) : m_out(out) {}
  bool BeginRow(uint32_t, uint32_t) override { return true; }
  Step OnEntry(const heapwalk::Entry& e) override {
    if (!e.wide && heapwalk::IsVariableType(e.type) && heapwalk::IsSubnodeNid(e.value)) m_out->nids.push_back(e.value);
    if (e.id == kPidMessageFlags && e.type == 0x0003) {
      m_out->flagsKnown = true;
      m_out->hasAttachments = (e.value & kMsgFlagHasAttach) != 0;
    }
    return kContinue;
  }

 private:
  Needs* m_out;
};

UINT64 Key(const List& l) { return BlockKey(l.block.bid); }

}  // namespace

Needs ReadNeeds(heapwalk::HeapSource& heap) {
  Needs needs;
  NeedsCollector c(&needs);
  heapwalk::Walk(heap, c);
  std::sort(needs.nids.begin(), needs.nids.end());
  needs.nids.erase(std::unique(needs.nids.begin(), needs.nids.end()), needs.nids.end());
  return needs;
}

Needs ReadNeeds(PstClass& reader, const ByteView& block, bool xblock) {
  if (xblock) {
    heapwalk::MultiBlockSource src(reader, nullptr, nullptr, block);
    return ReadNeeds(src);
  }
  heapwalk::SingleBlockSource src(block, nullptr);
  return ReadNeeds(src);
}

bool Fits(const List& list, const Needs& needs) {
  if (!std::includes(list.nids.begin(), list.nids.end(), needs.nids.begin(), needs.nids.end())) return false;
  const bool table = std::binary_search(list.nids.begin(), list.nids.end(), kNidAttachmentTable);
  return !needs.flagsKnown || table == needs.hasAttachments;
}

std::vector<std::pair<UINT64, size_t>> Nearest(const std::vector<List>& lists, UINT64 heapKey, const Needs& needs,
                                               size_t most) {
  std::vector<std::pair<UINT64, size_t>> out;
  size_t hi = static_cast<size_t>(
      std::lower_bound(lists.begin(), lists.end(), heapKey, [](const List& a, UINT64 k) { return Key(a) < k; }) -
      lists.begin());
  size_t lo = hi;
  for (size_t look = 0; look < kMaxLook && out.size() < most && (lo > 0 || hi < lists.size()); ++look) {
    const UINT64 below = lo > 0 ? heapKey - Key(lists[lo - 1]) : ~0ULL;
    const UINT64 above = hi < lists.size() ? Key(lists[hi]) - heapKey : ~0ULL;
    const bool down = below <= above;
    const size_t k = down ? --lo : hi++;
    if (Fits(lists[k], needs)) out.emplace_back(down ? below : above, k);
  }
  return out;
}

std::vector<std::pair<UINT64, size_t>> NearestAllowingLeftover(const std::vector<List>& lists, UINT64 heapKey,
                                                               const Needs& needs, size_t most, bool* leftover) {
  *leftover = false;
  std::vector<std::pair<UINT64, size_t>> out = Nearest(lists, heapKey, needs, most);
  if (!needs.flagsKnown || needs.hasAttachments) return out;
  Needs any = needs;
  any.flagsKnown = false;
  const auto loose = Nearest(lists, heapKey, any, 1);
  if (loose.empty() || (!out.empty() && loose.front().first >= out.front().first)) return out;
  out.insert(out.begin(), loose.front());
  if (out.size() > most) out.pop_back();
  *leftover = true;
  return out;
}

}  // namespace pairing
