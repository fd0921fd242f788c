// The block index: every block of the index with its spill record number and the record's
// contents, sorted by key and searched by binary search. The spill file is still written
// for the snapshots; lookups never read it back. Past a bound the sorted entries move into
// sorted runs in an unlinked temporary file, read through a page cache (one for all the
// copies of a frozen index) that holds every page of the runs up to a bound of 8 MiB, so
// that the memory the index takes does not grow with the file past it.
// Kept over a std::map because it pays on the 1 GB sample (pst-probe list, medians of five
// alternated runs): peaks of 14.2 / 34.3 / 43.6 MiB for Standard / Deep / Advanced
// listings against 39.8 / 61.2 / 70.1 MiB with a std::map, 31% less CPU for the Standard
// listing, and an 8-thread Save at 25.6 MiB against 246.9 MiB with a map per reader. The
// runs on disk alone save 1.6 / 13.3 / 6.6 MiB of those peaks against a sorted vector.
#pragma once
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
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
//
// The sorted entries are either this index's own or frozen: Freeze() makes them an array
// no one changes any more, which every copy of the index made from then on holds too, so
// that the readers of other threads hold the loaded index once, and the pages of its runs
// they read once between them. A change to frozen entries
// first takes them as this index's own again. Runs on disk never change once written: a
// change to an entry in a run is kept in memory beside it, and the runs are written anew
// with those changes once they are many. Entries whose key is their BID's own key are
// kept in 20 bytes (every entry the B-trees and the scans make, while BIDs stay below
// 2^32); the others (the end-of-load entry, pairs without contents) are kept whole beside
// them.
class BlockIndex {
 public:
  // Entries kept in memory before they move into a run on disk (20 bytes each).
  static constexpr size_t kDefaultSpillAt = size_t{1} << 16;

  BlockIndex() = default;
  // Another bound (tests make runs with a few entries); 0 keeps everything in memory.
  explicit BlockIndex(size_t spillAt) : m_spillAt(spillAt) {}
  // (key, record number) pairs whose records hold nothing yet.
  BlockIndex(std::initializer_list<std::pair<UINT64, UINT64>> pairs);

  // Enters the key with its record number and contents unless it is known: the first entry
  // for a key wins. Returns the record number the key has and whether it was entered now.
  std::pair<UINT64, bool> Insert(UINT64 key, UINT64 record, const BBTENTRY& block = BBTENTRY());
  // Sets the key's record number, entering it when it is new (the end-of-load entry).
  void Assign(UINT64 key, UINT64 record);
  // Replaces what the record of a known key holds; false when the key is not known.
  bool Update(UINT64 key, const BBTENTRY& block);

  // The entry of the key, if known.
  std::optional<BlockIndexEntry> Find(UINT64 key) const;
  bool Contains(UINT64 key) const { return Find(key).has_value(); }
  // The key's record number; throws std::out_of_range when it is not known.
  UINT64 RecordOf(UINT64 key) const;
  size_t erase(UINT64 key);

  size_t size() const;
  bool empty() const { return size() == 0; }
  void clear();
  void reserve(size_t n);

  // Whether each key is known, for keys that come in about ascending order: a cursor
  // moves on from the last answer instead of searching the whole index for each.
  std::vector<bool> KnownKeys(const std::vector<UINT64>& keys) const;

  // Every entry in ascending key order.
  std::vector<BlockIndexEntry> Entries() const;
  // Every entry once, in no set order: for a walk that orders them otherwise, without the
  // sorted copy of them all that Entries() makes.
  void ForEachEntry(const std::function<void(const BlockIndexEntry&)>& visit) const;

  bool operator==(const BlockIndex& o) const { return Entries() == o.Entries(); }
  bool operator!=(const BlockIndex& o) const { return !(*this == o); }

  // Sorts the keys that arrived out of order into the rest now.
  void Settle() { MergeTail(); }
  // Settles the entries and freezes them: copies made from now on share them.
  void Freeze();
  bool Frozen() const { return m_frozen != nullptr; }
  // Whether the two hold one frozen array of entries.
  bool SharesEntriesWith(const BlockIndex& o) const { return m_frozen && m_frozen == o.m_frozen; }
  // Entries held in runs on disk, and the number of runs.
  size_t SpilledEntries() const;
  size_t Runs() const { return Stored().runs.size(); }
  // Reads of runs this index made for lookups, and the pages they brought.
  std::pair<size_t, size_t> RunReads() const;

 private:
  // An entry whose key is its BID's key, with a BID and a record number below 2^32: the
  // BID (which gives the key) and the offset in halves, so that the entry takes 20 bytes.
  struct Packed {
    uint32_t bid = 0;
    uint32_t record = 0;
    uint32_t ibLow = 0;
    uint32_t ibHigh = 0;
    WORD cb = 0;
    WORD cRef = 0;
    UINT64 Key() const { return bid & ~1u; }
  };
  // A sorted run of packed entries in a temporary file, and what reads and writes runs
  // (block_index.cpp).
  struct Run;
  // The last pages of runs read, by page.
  struct PageCache;
  friend struct BlockIndexRuns;
  struct Store {
    std::vector<Packed> packed;          // sorted by key
    std::vector<BlockIndexEntry> whole;  // sorted by key; no key of packed
    // Sorted runs on disk, older first; no key of packed, whole or another run.
    std::vector<std::shared_ptr<const Run>> runs;
    // Entries of keys in runs whose contents changed after the run was written.
    std::unordered_map<UINT64, BlockIndexEntry> edited;
    bool spillFailed = false;  // no temporary file could be made: entries stay in memory
    // A frozen store's: the pages of its runs that any index holding it read last, so that
    // the readers of other threads read each page once between them rather than each.
    std::shared_ptr<PageCache> pages;
  };
  // What one index holds for its lookups in runs: its own page cache (while its store is
  // not frozen), the front of its store's shared cache (while it is), the pages of its last
  // read and its counts of reads. A copy of the index starts with none of them.
  struct CacheHolder {
    CacheHolder() = default;
    CacheHolder(const CacheHolder&) {}
    CacheHolder& operator=(const CacheHolder&) {
      own.reset();
      front.reset();
      read.clear();
      reads = pagesRead = 0;
      return *this;
    }
    std::shared_ptr<PageCache> own;  // shared_ptr: PageCache is complete only in the .cpp
    std::shared_ptr<PageCache> front;
    std::vector<Packed> read;
    size_t reads = 0, pagesRead = 0;
  };
  static bool Packs(const BlockIndexEntry& e);
  static Packed Pack(const BlockIndexEntry& e);
  static BlockIndexEntry Unpack(const Packed& p);

  std::optional<BlockIndexEntry> FindStored(UINT64 key) const;
  // The entries stored (frozen or own).
  const Store& Stored() const { return m_frozen ? *m_frozen : m_own; }
  // The store to change: the frozen one copied first when this index holds one.
  Store& Own();
  // The run's entry with the change kept beside the run, if any.
  static BlockIndexEntry Edited(const Store& s, const Packed& p);
  // Writes the runs anew with the changes kept beside them.
  static void FoldEdits(Store& s);
  // Puts the entry into the owned store, in key order.
  static void Place(Store& store, const BlockIndexEntry& e);
  // Replaces the stored entry of e's key (which the store holds) with e.
  void SetStored(const BlockIndexEntry& e);
  UINT64 LastKey() const;
  // Whether the key follows every stored key (or none is stored), so that it is appended.
  bool FollowsStored(UINT64 key);
  void MergeTail();
  // Moves the packed entries into a run once there are m_spillAt of them.
  void SpillIfFull(Store& s);
  // The keys that arrived out of order, sorted (a copy: the index stays as it is).
  std::vector<BlockIndexEntry> SortedTail() const;
  // The stored entries (without the tail) in ascending key order.
  std::vector<BlockIndexEntry> StoredEntries() const;
  // The run's entry of the key, through the page cache: a missing page is read with the
  // pages after or before it when lookups walk the run.
  std::optional<Packed> FindInRun(const Run& run, UINT64 key) const;
  // The frozen store's page cache, or this index's own.
  PageCache& Cache() const;
  // Pages a cache of the store's runs holds: all of them, within a bound.
  static size_t CacheSlotsFor(const Store& s);
  // This index's few last pages used in front of a shared cache.
  PageCache& Front() const;

  // At most one of the two holds the entries: the frozen store, shared with the copies
  // made from it and never changed, or this index's own.
  std::shared_ptr<const Store> m_frozen;
  Store m_own;
  // Keys in neither the store nor each other, in arrival order, with their positions.
  std::vector<BlockIndexEntry> m_tail;
  std::unordered_map<UINT64, size_t> m_tailAt;
  size_t m_spillAt = kDefaultSpillAt;
  // A cache: the pages of runs that lookups read last. Lookups are const and fill it (or
  // the frozen store's); it holds nothing the index does not hold on disk, so that what it
  // holds never changes an answer.
  mutable CacheHolder m_cache;
  // The last stored key, kept while keys are only appended (a B-tree's leaves in order), so
  // that each append does not look through the runs for it; forgotten at any other change
  // of the stored keys.
  enum class Last : uint8_t { kUnknown, kNone, kKnown };
  Last m_lastState = Last::kUnknown;
  UINT64 m_lastKey = 0;
};
