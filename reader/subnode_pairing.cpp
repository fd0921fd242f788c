/*
 * Works out what a message heap's property context requires of its subnode list and tests
 * candidate lists against it. ReadNeeds walks the heap with a visitor that gathers the subnode
 * NIDs its values live in and the attachment bit of the message flags. It then sorts and dedups
 * those NIDs so that Fits can match them against a list's sorted NIDs. The Nearest wrappers hand a
 * plain vector of lists to the header's search templates.
 */
#include "reader/subnode_pairing.h"

#include <algorithm>

#include "reader/format.h"
#include "reader/multiblock_source.h"
#include "reader/pst_class.h"

namespace pairing {

namespace {

constexpr uint16_t kPidMessageFlags = 0x0E07;
constexpr uint32_t kMsgFlagHasAttach = 0x10;

class NeedsCollector : public heapwalk::Visitor {
 public:
  explicit NeedsCollector(Needs* out) : m_out(out) {}
  bool BeginRow(uint32_t, uint32_t) override { return true; }
  Step OnEntry(const heapwalk::Entry& e) override {
    if (!e.wide && heapwalk::IsVariableType(e.type) && heapwalk::IsSubnodeNid(e.value)) m_out->nids.push_back(e.value);
    // Only a 4-byte integer flags entry counts; otherwise flagsKnown stays false and Fits ignores
    // the attachment table.
    if (e.id == kPidMessageFlags && e.type == 0x0003) {
      m_out->flagsKnown = true;
      m_out->hasAttachments = (e.value & kMsgFlagHasAttach) != 0;
    }
    return kContinue;
  }

 private:
  Needs* m_out;
};

}  // namespace

Needs ReadNeeds(heapwalk::HeapSource& heap) {
  Needs needs;
  NeedsCollector c(&needs);
  heapwalk::Walk(heap, c);
  // std::includes in Fits needs sorted input, and a NID stored twice would otherwise have to
  // appear twice in the list.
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

bool Fits(const uint32_t* begin, const uint32_t* end, const Needs& needs) {
  if (!std::includes(begin, end, needs.nids.begin(), needs.nids.end())) return false;
  const bool table = std::binary_search(begin, end, static_cast<uint32_t>(kNidAttachmentTable));
  // With flags known and hasAttachments false, a list holding the attachment table is rejected;
  // with flags unknown only the NID subset test decides.
  return !needs.flagsKnown || table == needs.hasAttachments;
}

bool Fits(const List& list, const Needs& needs) {
  return Fits(list.nids.data(), list.nids.data() + list.nids.size(), needs);
}

namespace {
// A vector of lists as NearestIn takes them.
struct ListVector {
  const std::vector<List>& lists;
  size_t size() const { return lists.size(); }
  // Keys are BlockKey of the list's block id, so NearestIn's distances are measured in that same
  // key.
  UINT64 Key(size_t i) const { return BlockKey(lists[i].block.bid); }
  bool Fits(size_t i, const Needs& needs) const { return pairing::Fits(lists[i], needs); }
};
}  // namespace

std::vector<std::pair<UINT64, size_t>> Nearest(const std::vector<List>& lists, UINT64 heapKey, const Needs& needs,
                                               size_t most) {
  return NearestIn(ListVector{lists}, heapKey, needs, most);
}

std::vector<std::pair<UINT64, size_t>> NearestAllowingLeftover(const std::vector<List>& lists, UINT64 heapKey,
                                                               const Needs& needs, size_t most, bool* leftover) {
  return NearestAllowingLeftoverIn(ListVector{lists}, heapKey, needs, most, leftover);
}

}  // namespace pairing
