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

// Up to `most` lists that fit, nearest the heap's block key first, as (distance, index)
// pairs; `lists` is sorted by block key. At most a few thousand lists are looked at.
std::vector<std::pair<UINT64, size_t>> Nearest(const std::vector<List>& lists, UINT64 heapKey, const Needs& needs,
                                               size_t most);

// Nearest, where a message that says it has no attachments may also take a list that kept
// an empty attachment table (removing a message's last attachment leaves it behind) when
// that list lies nearer than every strict fit: it then comes first, and *leftover is set.
std::vector<std::pair<UINT64, size_t>> NearestAllowingLeftover(const std::vector<List>& lists, UINT64 heapKey,
                                                               const Needs& needs, size_t most, bool* leftover);

}  // namespace pairing
