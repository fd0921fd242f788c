// One owning type per kind of allocation that crosses the reader's boundary, for reader/,
// items/ and export/ alike. The raw-pointer operations keep their signatures; callers put
// what they are handed into one of these at once.
#pragma once
#include <cstdlib>
#include <memory>

#include "platform/types.h"

struct SubnodeListEntry;
struct PropertyRow;

// Blocks from malloc: block buffers (ReadPlainBlock and the like), descriptor copies
// (the ...ByNid lookups), converted texts.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;
using MallocBytes = MallocPtr<BYTE>;

// A subnode list from ReadSubnodeList, with the descriptors its entries hold.
struct SubnodeListDeleter {
  void operator()(SubnodeListEntry* list) const;
};
using SubnodeList = std::unique_ptr<SubnodeListEntry, SubnodeListDeleter>;

// A property list from the heap parsers.
struct PropertyRowsDeleter {
  void operator()(PropertyRow* rows) const;
};
using PropertyRows = std::unique_ptr<PropertyRow, PropertyRowsDeleter>;

// The reader's anonymous mapping of the collect buffer's size (COLLECT_LIMIT bytes).
struct CollectUnmapper {
  void operator()(BYTE* p) const;
};
using MappedBytes = std::unique_ptr<BYTE, CollectUnmapper>;
