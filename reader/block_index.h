// The block index in memory: every block of the index with its spill record number and
// the record's contents, sorted by key and searched by binary search. The spill file is
// still written for the snapshots; lookups never read it back.
#pragma once
#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader/records.h"

struct BlockIndexEntry {
  UINT64 key = 0;     // the BID's low 32 bits with bit 0 cleared (or the end-of-load key)
  UINT64 record = 0;  // 1-based record number in the spill file
  BBTENTRY block;     // what that record holds

  bool operator==(const BlockIndexEntry& o) const {
    return key == o.key && record == o.record && block.bid == o.block.bid && block.ib == o.block.ib &&
           block.cb == o.block.cb && block.cRef == o.block.cRef;
  }
};

// Keys normally arrive in ascending order (the B-tree leaves), and are appended. Keys
// that arrive out of order (page scans, damaged trees, recovered blocks) wait in a hashed
// tail that is sorted and merged in once it has grown, or when the entries are walked.
class BlockIndex {
 public:
  BlockIndex() = default;
  // (key, record number) pairs whose records hold nothing yet.
  BlockIndex(std::initializer_list<std::pair<UINT64, UINT64>> pairs);

  // Enters the key with its record number and contents unless it is known: the first entry
  // for a key wins. Returns the record number the key has and whether it was entered now.
  std::pair<UINT64, bool> Insert(UINT64 key, UINT64 record, const BBTENTRY& block = BBTENTRY());
  // Sets the key's record number, entering it when it is new (the end-of-load entry).
  void Assign(UINT64 key, UINT64 record);
  // Replaces what the record of a known key holds; false when the key is not known.
  bool Update(UINT64 key, const BBTENTRY& block);

  // The entry of the key, or null. Valid until the index is next changed or walked.
  const BlockIndexEntry* Find(UINT64 key) const;
  size_t count(UINT64 key) const { return Find(key) ? 1 : 0; }
  // The key's record number; throws std::out_of_range when it is not known.
  UINT64 at(UINT64 key) const;
  size_t erase(UINT64 key);

  size_t size() const { return m_sorted.size() + m_tail.size(); }
  bool empty() const { return size() == 0; }
  void clear();
  void reserve(size_t n) { m_sorted.reserve(n); }

  // Every entry in ascending key order.
  const std::vector<BlockIndexEntry>& Entries() const;

  bool operator==(const BlockIndex& o) const { return Entries() == o.Entries(); }
  bool operator!=(const BlockIndex& o) const { return !(*this == o); }

 private:
  const BlockIndexEntry* FindSorted(UINT64 key) const;
  void MergeTail() const;

  // Sorted by key, keys distinct.
  mutable std::vector<BlockIndexEntry> m_sorted;
  // Keys in neither m_sorted nor each other, in arrival order, with their positions.
  mutable std::vector<BlockIndexEntry> m_tail;
  mutable std::unordered_map<UINT64, size_t> m_tailAt;
};
