// What a scan that read every block of the file found of them, kept for the listing: the
// blocks whose trailer and stored check value held where they lie (Advanced's page scan),
// or those whose check failed (Deep's trailer pass, where every block the index holds is
// one whose trailer vouches for it), and the entries of the internal blocks (XBLOCK,
// XXBLOCK, SLBLOCK, SIBLOCK) among them. A row is then marked damaged by a lookup here,
// without reading its blocks again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/types.h"
#include "reader/block_index.h"
#include "reader/noted_summaries.h"
#include "reader/spooled_list.h"

// What grows with the file (a record per sound block, the entries of every internal block)
// is kept in block indexes and a spooled list, which move into the work folder past a
// bound, so that a scan of a big file takes no more memory than one of a small file.
class ScanBlockChecks {
 public:
  // The bound past which the records move into the work folder: the block indexes' entries
  // kept in memory, and the internal blocks' entries a spooled list keeps in memory. 0
  // keeps everything in memory.
  explicit ScanBlockChecks(size_t spillAt = BlockIndex::kDefaultSpillAt);

  // One internal block's entries: an XBLOCK's, XXBLOCK's or SIBLOCK's blocks, an
  // SLBLOCK's data blocks and nested lists (0 where an entry has none).
  struct Internal {
    UINT64 key = 0;
    std::vector<UINT64> children;
  };

  // The block of this key stored at ib (before the adjustment factor) was found whole.
  void AddSound(UINT64 key, UINT64 ib);
  // The block of this key stored at ib failed its check.
  void AddFailed(UINT64 key, UINT64 ib) { m_failed.emplace_back(key, ib); }
  void AddInternal(Internal&& internal) { AddInternal(internal.key, internal.children); }
  void AddInternal(UINT64 key, const std::vector<UINT64>& children);
  // The message heap of this block key, paired with the subnode list of this block key (0:
  // none), names a subnode the list lacks: the message cannot be loaded whole.
  void AddLacking(UINT64 heapKey, UINT64 listKey) { m_lacking.emplace_back(heapKey, listKey); }
  // Sorts what was added, once the scan has ended; the lookups below need it.
  void Seal();

  bool Sound(UINT64 key, UINT64 ib) const;
  bool Failed(UINT64 key, UINT64 ib) const;
  bool Lacking(UINT64 heapKey, UINT64 listKey) const;
  // The entries of the internal block of this key into *children; false (and none) when the
  // scan did not parse it or they cannot be read back from the work folder.
  bool Children(UINT64 key, std::vector<UINT64>* children) const;
  // Walks the blocks below roots as the scan took their entries (each internal block's
  // children, each block once, to a bounded depth and number) and says whether unsound
  // holds for one of them (depth 0 for a root). A walk past its bounds counts as unsound:
  // no sound file nests or names that much below one row.
  bool AnyUnsound(const std::vector<UINT64>& roots,
                  const std::function<bool(UINT64 bid, UINT64 key, int depth)>& unsound) const;
  // Whether the block of this key at ib, which the scan did not find whole, reads whole
  // all the same (a block that bytes written twice cut in two is joined again as it is
  // read): whole() answers, once per block; later asks get its answer back.
  bool ReadsWhole(UINT64 key, UINT64 ib, const std::function<bool()>& whole) const;
  size_t SoundCount() const { return m_sound.size() + m_soundAgain.size(); }
  // The row summaries of the sound message heaps, noted while the scan had their bytes.
  NotedSummaries& Summaries() { return *m_summaries; }
  const NotedSummaries& Summaries() const { return *m_summaries; }

  // A window on the internal blocks' entries: those last read back, from at on; where the
  // last list asked for begins, and whether it lay a little before the one asked before it.
  struct ChildrenWindow {
    std::vector<UINT64> entries;
    size_t at = 0;
    size_t asked = SIZE_MAX;
    bool steppedBack = false;
  };
  // The lookups of one thread in sealed checks: copies of the indexes (which share their
  // entries, and the pages of their runs read, with every other copy) and a window of its
  // own, so that threads that each hold one take no lock in common. Each copy of a reader
  // holds its own; it keeps the checks it was made for.
  class Lookup {
   public:
    explicit Lookup(std::shared_ptr<const ScanBlockChecks> checks);
    bool For(const ScanBlockChecks* checks) const { return m_checks.get() == checks; }
    const ScanBlockChecks& Checks() const { return *m_checks; }
    // As the checks' own lookups of these names answer.
    bool Sound(UINT64 key, UINT64 ib) const { return m_checks->SoundIn(m_sound, key, ib); }
    bool Children(UINT64 key, std::vector<UINT64>* children) {
      return m_checks->ChildrenIn(m_internals, &m_window, key, children);
    }
    bool AnyUnsound(const std::vector<UINT64>& roots,
                    const std::function<bool(UINT64 bid, UINT64 key, int depth)>& unsound);

   private:
    std::shared_ptr<const ScanBlockChecks> m_checks;
    BlockIndex m_sound;
    BlockIndex m_internals;
    ChildrenWindow m_window;
  };

 private:
  bool SoundIn(const BlockIndex& sound, UINT64 key, UINT64 ib) const;
  bool ChildrenIn(const BlockIndex& internals, ChildrenWindow* window, UINT64 key, std::vector<UINT64>* children) const;
  static bool AnyUnsoundWith(const std::vector<UINT64>& roots,
                             const std::function<bool(UINT64 bid, UINT64 key, int depth)>& unsound,
                             const std::function<void(UINT64 key, std::vector<UINT64>* children)>& childrenOf);

  std::unique_ptr<NotedSummaries> m_summaries = std::make_unique<NotedSummaries>();
  // The sound blocks: the first copy found of each key in an index (its record's offset
  // the block's), the further copies of a key (stale ones the file keeps) beside it.
  BlockIndex m_sound;
  std::vector<std::pair<UINT64, UINT64>> m_soundAgain;  // (key, ib), sorted once sealed
  std::vector<std::pair<UINT64, UINT64>> m_failed;      // (key, ib), sorted once sealed
  // Each internal block's entries lie in one run of m_children, in the order the blocks
  // were added; m_internals holds, by key, the first run added for each key (a block found
  // twice, a stale copy left in the file, keeps the entries found first).
  SpooledList<UINT64> m_children;
  BlockIndex m_internals;
  // The entries of m_children last read back by the lookups made here (not a Lookup's).
  mutable ChildrenWindow m_window;
  // Lookups made here in the indexes and the window go through what they read from the
  // work folder: threads that ask here rather than through a Lookup of their own take turns.
  mutable std::mutex m_lookupLock;
  std::vector<std::pair<UINT64, UINT64>> m_lacking;  // (heap key, list key), sorted once sealed
  // ReadsWhole's answers by (key, ib): the copies of a reader that share these findings
  // ask from their own threads.
  mutable std::mutex m_readsLock;
  mutable std::map<std::pair<UINT64, UINT64>, bool> m_reads;
};

// The rows marked damaged during a run, by the listing, a preview or the Save: a NID for
// the rows of a folder, a file offset for Deep rows. Shared by the copies of a reader, so
// that a mark found on any thread stays on the row when its folder is listed again, and
// kept in a record beside a recovery snapshot.
class RowMarks {
 public:
  void Mark(UINT64 key) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_keys.insert(key);
  }
  bool Has(UINT64 key) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_keys.count(key) != 0;
  }
  // Every mark, in ascending order.
  std::vector<UINT64> All() const;

 private:
  mutable std::mutex m_lock;
  std::unordered_set<UINT64> m_keys;
};
