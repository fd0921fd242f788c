// Finding the subnode list of a message heap whose node is lost (a rebuilt node, a Deep
// hit): a list qualifies when it holds every subnode NID the property context stores a
// value in, and the attachment table exactly when the message says it has attachments;
// of those, the list whose block id lies nearest the heap's is the likeliest, since a
// message's blocks are written together.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "reader/heap_walk.h"
#include "reader/records.h"

class PstClass;

namespace pairing {

struct Needs {
  std::vector<uint32_t> nids;  // sorted, distinct
  bool flagsKnown = false;
  bool hasAttachments = false;
};

// What the property context of the heap needs of its subnode list.
Needs ReadNeeds(heapwalk::HeapSource& heap);
// The same for the plain bytes of a heap block, or of the XBLOCK whose blocks hold it.
Needs ReadNeeds(PstClass& reader, const ByteView& block, bool xblock);

struct List {
  BBTENTRY block;
  std::vector<uint32_t> nids;  // sorted
};

bool Fits(const List& list, const Needs& needs);
// The same for a list given by its sorted NIDs [begin, end).
bool Fits(const uint32_t* begin, const uint32_t* end, const Needs& needs);

// Up to `most` lists that fit, nearest the heap's block key first, as (distance, index)
// pairs; `lists` is sorted by block key. At most a few thousand lists are looked at.
std::vector<std::pair<UINT64, size_t>> Nearest(const std::vector<List>& lists, UINT64 heapKey, const Needs& needs,
                                               size_t most);

// The place of the first of the lists whose key is not below this one: the lists' own
// LowerBound where they have one (lists that wait in the work folder find it without
// reading every page a search by Key would), else a binary search by Key.
template <class Lists>
auto FirstNotBelow(const Lists& lists, UINT64 key, int) -> decltype(lists.LowerBound(key)) {
  return lists.LowerBound(key);
}
template <class Lists>
size_t FirstNotBelow(const Lists& lists, UINT64 key, long) {
  size_t lo = 0, hi = lists.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (lists.Key(mid) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Nearest over lists kept in another form: Lists gives size(), Key(i) (ascending in i) and
// Fits(i, needs), and may give LowerBound(key).
constexpr size_t kMaxLook = 4096;
template <class Lists>
std::vector<std::pair<UINT64, size_t>> NearestIn(const Lists& lists, UINT64 heapKey, const Needs& needs, size_t most) {
  std::vector<std::pair<UINT64, size_t>> out;
  out.reserve(std::min({most, kMaxLook, lists.size()}));
  // The first list whose key is not below the heap's.
  size_t lo = FirstNotBelow(lists, heapKey, 0), hi = lo;
  for (size_t look = 0; look < kMaxLook && out.size() < most && (lo > 0 || hi < lists.size()); ++look) {
    const UINT64 below = lo > 0 ? heapKey - lists.Key(lo - 1) : ~0ULL;
    const UINT64 above = hi < lists.size() ? lists.Key(hi) - heapKey : ~0ULL;
    const bool down = below <= above;
    const size_t k = down ? --lo : hi++;
    if (lists.Fits(k, needs)) out.emplace_back(down ? below : above, k);
  }
  return out;
}

// NearestAllowingLeftover over lists kept in another form, as NearestIn.
template <class Lists>
std::vector<std::pair<UINT64, size_t>> NearestAllowingLeftoverIn(const Lists& lists, UINT64 heapKey, const Needs& needs,
                                                                 size_t most, bool* leftover) {
  *leftover = false;
  std::vector<std::pair<UINT64, size_t>> out = NearestIn(lists, heapKey, needs, most);
  if (!needs.flagsKnown || needs.hasAttachments) return out;
  Needs any = needs;
  any.flagsKnown = false;
  const auto loose = NearestIn(lists, heapKey, any, 1);
  if (loose.empty() || (!out.empty() && loose.front().first >= out.front().first)) return out;
  out.insert(out.begin(), loose.front());
  if (out.size() > most) out.pop_back();
  *leftover = true;
  return out;
}

// Nearest, where a message that says it has no attachments may also take a list that kept
// an empty attachment table (removing a message's last attachment leaves it behind) when
// that list lies nearer than every strict fit: it then comes first, and *leftover is set.
std::vector<std::pair<UINT64, size_t>> NearestAllowingLeftover(const std::vector<List>& lists, UINT64 heapKey,
                                                               const Needs& needs, size_t most, bool* leftover);

}  // namespace pairing
