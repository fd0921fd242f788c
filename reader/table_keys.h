// The keys that tie a contents-table row to a message's property context (class,
// subject, delivery time), read row by row from a heap: the Advanced rebuild matches
// rows to heaps by them, and the page scan notes them for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/heap_walk.h"

namespace tablekeys {

// One row of a table, or a property context's entries: the row id and the match key.
struct KeyRow {
  uint32_t nid = 0;
  bool hasNid = false;
  bool hasClass = false;
  bool hasFlags = false;
  uint32_t flags = 0;  // PidTagMessageFlags
  bool hasCount = false;
  uint32_t count = 0;  // PidTagContentCount: a hierarchy table's row of a folder
  std::u16string key;
};

// No bound on a walk: every row is walked.
constexpr size_t kNoBound = SIZE_MAX;

// The rows of the heap's table (or its property context's one row). nidsOnly: the row ids
// and whether a row has a class are all that is wanted; subjects, times and the keys are
// not decoded. mustBeat: the walk stops once its usable rows (with a row id and a class)
// can no longer outnumber this many.
std::vector<KeyRow> WalkKeys(heapwalk::HeapSource& src, bool nidsOnly = false, size_t mustBeat = kNoBound);

// The row matrix's subnode NID of a table context (0 when the rows lie in the heap) and
// its row size (TCINFO rgib[TCI_bm]).
uint32_t RowMatrixNid(heapwalk::HeapSource& src, size_t* rowSize);

}  // namespace tablekeys
