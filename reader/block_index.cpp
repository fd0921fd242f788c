#include "reader/block_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>

#include "platform/temp_file.h"
#include "reader/spooled_list.h"

namespace {
// The tail is merged once it holds this many keys and an eighth of the sorted part: each
// merge then costs a bounded amount per key entered since the last one.
constexpr size_t kMinMerge = 4096;
// Runs are read by pages of this many entries (1,020 bytes): a lookup that misses reads
// one page, and a small page keeps small what the misses of lookups here and there read
// once the runs outgrow the cache (the Advanced listing of a 4 GB file cut short read 1.30
// times the file with these pages, 1.44 times with pages of 4,080 bytes). An index's own
// cache keeps this many (256 KB).
constexpr size_t kPerPage = 51;
constexpr size_t kCacheSlots = 256;
// A cache grows with the runs up to this many pages (8 MiB), so that an index whose runs
// fit holds each page once however its lookups jump about: the Advanced rebuild and
// listing of a 1 GB file look blocks up in no order, and with 256 KB they read the
// index's 6.6 MB of runs 53 times over.
constexpr size_t kMaxCacheSlots = 8192;
// A frozen store's cache, shared by the readers of the Save's threads. The threads go
// through the runs together, so that little more room than one reader's serves them all:
// on the 1 GB sample the 8-thread Save read 14,900 pages of 4,080 bytes with it (one thread alone reads
// 12,900), about as many with two or four times the room, and 47,400 when each thread
// had a cache of 64 pages of its own.
constexpr size_t kSharedCacheSlots = 2 * kCacheSlots;
// Pages each index holding a frozen store keeps of its own in front of the shared cache.
constexpr size_t kFrontSlots = 32;
// Lookups that go through a run page by page, up or down (a folder's rows, newest first),
// get this many pages per read; lookups here and there still read one page.
constexpr size_t kPagesAhead = 16;
// Runs whose last pages read are kept, to see such walks in each of them.
constexpr size_t kWalksSeen = 4;
// Entries per read or write when runs are copied or merged.
constexpr size_t kChunk = 4096;

bool KeyLess(const BlockIndexEntry& a, const BlockIndexEntry& b) { return a.key < b.key; }

UINT64 KeyOfBid(UINT64 bid) { return static_cast<uint32_t>(bid) & ~static_cast<UINT64>(1); }

std::atomic<uint64_t> g_nextRunId{1};

// A temporary file holding one run from its first record on. Runs that extend a run share
// its file; whoever moves `records` on may append.
struct SpillFile {
  explicit SpillFile(int f) : fd(f) {}
  ~SpillFile() {
    if (fd >= 0) ::close(fd);
  }
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  int fd;
  std::atomic<size_t> records{0};
};
}  // namespace

// Runs never change once written; copies of the index share them.
struct BlockIndex::Run {
  std::shared_ptr<SpillFile> file;
  size_t count = 0;
  uint64_t id = 0;               // names the run's contents in the page cache
  std::vector<uint32_t> fences;  // the key of each page's first entry
  UINT64 lastKey = 0;
};

struct BlockIndex::PageCache {
  PageCache(size_t slotCount, bool sharedByThreads) : slots(slotCount), shared(sharedByThreads) {}

  struct Slot {
    uint64_t run = 0;  // 0: empty
    size_t page = 0;
    size_t count = 0;
    Packed entries[kPerPage];
  };
  Slot& SlotOf(uint64_t run, size_t page) { return slots[(page + run * 31) % slots.size()]; }
  // The key's entry among a page's sorted entries.
  static std::optional<Packed> FindInPage(const Packed* begin, size_t count, UINT64 key) {
    const Packed* end = begin + count;
    const Packed* it = std::lower_bound(begin, end, key, [](const Packed& p, UINT64 k) { return p.Key() < k; });
    if (it == end || it->Key() != key) return std::nullopt;
    return *it;
  }
  // Held while the slots or the walks are changed, when the cache is shared; lookups that
  // only search a slot hold it shared, so that the listing's and the Save's threads, whose
  // lookups mostly find their page here, do not wait on one another. A lookup through a
  // shared cache that reads a page puts it into its index's front (an unshared cache of a
  // few pages) as well, so that its next lookups in that page take no lock.
  std::unique_lock<std::shared_mutex> Lock() {
    return shared ? std::unique_lock<std::shared_mutex>(lock) : std::unique_lock<std::shared_mutex>();
  }
  std::shared_lock<std::shared_mutex> LockToLook() {
    return shared ? std::shared_lock<std::shared_mutex>(lock) : std::shared_lock<std::shared_mutex>();
  }
  // Pages [lo, hi) to read for the run's page: the page alone, or the pages ahead of it
  // when it comes next to (or one past) the page read last in this run.
  std::pair<size_t, size_t> PagesToRead(const Run& run, size_t page);
  // Forgets the run's walk (its read failed).
  void ForgetWalk(uint64_t run) {
    for (Walk& w : walks)
      if (w.run == run) w.run = 0;
  }

  std::vector<Slot> slots;
  // The last page read of the last runs read, and the pages read together.
  struct Walk {
    uint64_t run = 0;
    size_t page = 0;
  };
  Walk walks[kWalksSeen];
  size_t nextWalk = 0;
  std::shared_mutex lock;
  const bool shared;
};

std::pair<size_t, size_t> BlockIndex::PageCache::PagesToRead(const Run& run, size_t page) {
  const size_t pages = (run.count + kPerPage - 1) / kPerPage;
  size_t lo = page, hi = page + 1;
  Walk* walk = nullptr;
  for (Walk& w : walks)
    if (w.run == run.id) walk = &w;
  if (walk && page < walk->page && walk->page - page <= 2)
    lo = page + 1 > kPagesAhead ? page + 1 - kPagesAhead : 0;
  else if (walk && page > walk->page && page - walk->page <= 2)
    hi = std::min(pages, page + kPagesAhead);
  if (!walk) {
    walk = &walks[nextWalk];
    nextWalk = (nextWalk + 1) % kWalksSeen;
    walk->run = run.id;
  }
  walk->page = lo < page ? lo : hi - 1;
  return {lo, hi};
}

struct BlockIndexRuns {
  using Packed = BlockIndex::Packed;
  using Run = BlockIndex::Run;
  static constexpr size_t kEntry = sizeof(Packed);

  // Writes a new run in a file of its own, or extends a run whose file ends with it.
  class Writer {
   public:
    // A new run; ok() is false when no file can be made.
    Writer() {
      const int fd = plat::OpenWorkTemporary("block-index");
      if (fd >= 0) m_run->file = std::make_shared<SpillFile>(fd);
      m_ok = fd >= 0;
    }
    // The run extended; ok() is false when the file goes on past it (another copy of the
    // index extended it) or is being extended.
    explicit Writer(const Run& base) {
      *m_run = base;
      m_base = base.count;
      size_t expected = base.count;
      m_ok = base.file->records.compare_exchange_strong(expected, kClaimed);
      m_claimed = m_ok;
    }
    ~Writer() {
      // A claim left unused gives the file back to the run it ends with.
      if (m_claimed && !m_done) m_run->file->records.store(m_base);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    bool ok() const { return m_ok; }
    void Add(const Packed& p) {
      if (m_run->count % kPerPage == 0) m_run->fences.push_back(static_cast<uint32_t>(p.Key()));
      m_run->lastKey = p.Key();
      ++m_run->count;
      if (m_pending.empty()) m_pending.reserve(kChunk);
      m_pending.push_back(p);
      if (m_pending.size() >= kChunk) Flush();
    }
    // Adds entries that lie side by side, written from where they are in one write.
    void AddAll(const std::vector<Packed>& entries) {
      if (entries.empty()) return;
      Flush();
      const size_t first = m_run->count;
      for (size_t i = (kPerPage - first % kPerPage) % kPerPage; i < entries.size(); i += kPerPage)
        m_run->fences.push_back(static_cast<uint32_t>(entries[i].Key()));
      m_run->lastKey = entries.back().Key();
      m_run->count += entries.size();
      if (m_ok) m_ok = spool::WriteAt(m_run->file->fd, entries.data(), entries.size() * kEntry, first * kEntry);
    }
    // The run written; null when a write failed.
    std::shared_ptr<const Run> Finish() {
      Flush();
      m_done = true;
      if (!m_ok) {
        if (m_claimed) m_run->file->records.store(m_base);
        return nullptr;
      }
      m_run->file->records.store(m_run->count);
      m_run->id = g_nextRunId.fetch_add(1);
      return m_run;
    }

   private:
    void Flush() {
      if (m_pending.empty()) return;
      const size_t first = m_run->count - m_pending.size();
      if (m_ok) m_ok = spool::WriteAt(m_run->file->fd, m_pending.data(), m_pending.size() * kEntry, first * kEntry);
      m_pending.clear();
    }
    static constexpr size_t kClaimed = SIZE_MAX;
    std::shared_ptr<Run> m_run = std::make_shared<Run>();
    std::vector<Packed> m_pending;
    size_t m_base = 0;
    bool m_ok = false;
    bool m_claimed = false;
    bool m_done = false;
  };

  // Reads a run front to back.
  class Reader {
   public:
    explicit Reader(const Run& run) : m_run(run) { Fill(); }
    bool ok() const { return m_ok; }
    bool done() const { return m_at >= m_buffer.size(); }
    const Packed& Get() const { return m_buffer[m_at]; }
    void Next() {
      if (++m_at >= m_buffer.size()) Fill();
    }

   private:
    void Fill() {
      const size_t n = std::min(kChunk, m_run.count - m_next);
      m_buffer.resize(n);
      m_at = 0;
      if (n > 0 && !spool::ReadAt(m_run.file->fd, m_buffer.data(), n * kEntry, m_next * kEntry)) {
        m_ok = false;
        m_buffer.clear();
      }
      m_next += n;
    }
    const Run& m_run;
    std::vector<Packed> m_buffer;
    size_t m_next = 0, m_at = 0;
    bool m_ok = true;
  };

  // The run of the sorted entries; null when it cannot be written.
  static std::shared_ptr<const Run> Write(const std::vector<Packed>& entries) {
    Writer w;
    if (!w.ok()) return nullptr;
    w.AddAll(entries);
    return w.Finish();
  }

  // The run extended by entries whose keys all follow it; null when it cannot be.
  static std::shared_ptr<const Run> Extend(const Run& run, const std::vector<Packed>& entries) {
    if (entries.empty() || entries.front().Key() <= run.lastKey) return nullptr;
    Writer w(run);
    if (!w.ok()) return nullptr;
    w.AddAll(entries);
    return w.Finish();
  }

  // The two runs as one; null when it cannot be written (or a run cannot be read).
  static std::shared_ptr<const Run> Merge(const Run& a, const Run& b) {
    Writer w;
    if (!w.ok()) return nullptr;
    Reader x(a), y(b);
    while (!x.done() || !y.done()) {
      if (y.done() || (!x.done() && x.Get().Key() < y.Get().Key())) {
        w.Add(x.Get());
        x.Next();
      } else {
        w.Add(y.Get());
        y.Next();
      }
    }
    if (!x.ok() || !y.ok()) return nullptr;
    return w.Finish();
  }

  // The run written anew with each entry as keep(entry) leaves it, without those for which
  // it gives false; null when it cannot be written (or read).
  template <class Keep>
  static std::shared_ptr<const Run> Rewrite(const Run& run, Keep keep) {
    Writer w;
    if (!w.ok()) return nullptr;
    Reader r(run);
    for (; !r.done(); r.Next()) {
      Packed p = r.Get();
      if (keep(p)) w.Add(p);
    }
    if (!r.ok()) return nullptr;
    return w.Finish();
  }
};

BlockIndex::BlockIndex(std::initializer_list<std::pair<UINT64, UINT64>> pairs) {
  for (const auto& p : pairs) Insert(p.first, p.second);
}

bool BlockIndex::Packs(const BlockIndexEntry& e) {
  return e.key == KeyOfBid(e.block.bid) && e.block.bid <= UINT32_MAX && e.record <= UINT32_MAX &&
         e.block.dwPadding == 0;
}

BlockIndex::Packed BlockIndex::Pack(const BlockIndexEntry& e) {
  static_assert(sizeof(Packed) == 20, "a packed entry is 20 bytes");
  Packed p;
  p.bid = static_cast<uint32_t>(e.block.bid);
  p.record = static_cast<uint32_t>(e.record);
  p.ibLow = static_cast<uint32_t>(e.block.ib);
  p.ibHigh = static_cast<uint32_t>(e.block.ib >> 32);
  p.cb = e.block.cb;
  p.cRef = e.block.cRef;
  return p;
}

BlockIndexEntry BlockIndex::Unpack(const Packed& p) {
  BlockIndexEntry e;
  e.key = p.Key();
  e.record = p.record;
  e.block.bid = p.bid;
  e.block.ib = static_cast<UINT64>(p.ibHigh) << 32 | p.ibLow;
  e.block.cb = p.cb;
  e.block.cRef = p.cRef;
  return e;
}

BlockIndex::Store& BlockIndex::Own() {
  if (m_frozen) {
    m_own = *m_frozen;
    m_own.pages.reset();  // the frozen store's, for lookups in it
    m_frozen.reset();
  }
  return m_own;
}

void BlockIndex::Freeze() {
  MergeTail();
  if (m_frozen) return;
  Store frozen = std::move(m_own);
  m_own = Store();
  if (!frozen.runs.empty())
    frozen.pages = std::make_shared<PageCache>(std::max(kSharedCacheSlots, CacheSlotsFor(frozen)), true);
  m_frozen = std::make_shared<const Store>(std::move(frozen));
  // Lookups go through the frozen store's cache from now on.
  m_cache.own.reset();
}

BlockIndexEntry BlockIndex::Edited(const Store& s, const Packed& p) {
  if (!s.edited.empty()) {
    auto it = s.edited.find(p.Key());
    if (it != s.edited.end()) return it->second;
  }
  return Unpack(p);
}

void BlockIndex::FoldEdits(Store& s) {
  std::vector<std::shared_ptr<const Run>> runs;
  std::vector<BlockIndexEntry> unpacked;
  for (const auto& run : s.runs) {
    std::shared_ptr<const Run> written = BlockIndexRuns::Rewrite(*run, [&](Packed& p) {
      auto it = s.edited.find(p.Key());
      if (it == s.edited.end()) return true;
      if (!Packs(it->second)) {
        unpacked.push_back(it->second);
        return false;
      }
      p = Pack(it->second);
      return true;
    });
    // The changes stay beside the runs when a run cannot be written.
    if (!written) return;
    if (written->count > 0) runs.push_back(std::move(written));
  }
  s.runs = std::move(runs);
  s.edited.clear();
  for (const BlockIndexEntry& e : unpacked) Place(s, e);
}

size_t BlockIndex::CacheSlotsFor(const Store& s) {
  size_t pages = 0;
  for (const auto& run : s.runs) pages += (run->count + kPerPage - 1) / kPerPage;
  return std::min(kMaxCacheSlots, std::max(pages, kCacheSlots));
}

BlockIndex::PageCache& BlockIndex::Cache() const {
  if (const std::shared_ptr<PageCache>& shared = Stored().pages) return *shared;
  // One at the bound never grows again.
  if (m_cache.own && m_cache.own->slots.size() >= kMaxCacheSlots) return *m_cache.own;
  // Made anew (empty) when the runs have outgrown it.
  const size_t slots = CacheSlotsFor(Stored());
  if (!m_cache.own || m_cache.own->slots.size() < slots) m_cache.own = std::make_shared<PageCache>(slots, false);
  return *m_cache.own;
}

BlockIndex::PageCache& BlockIndex::Front() const {
  if (!m_cache.front) m_cache.front = std::make_shared<PageCache>(kFrontSlots, false);
  return *m_cache.front;
}

std::optional<BlockIndex::Packed> BlockIndex::FindInRun(const Run& run, UINT64 key) const {
  if (run.count == 0 || key > run.lastKey || key < run.fences.front()) return std::nullopt;
  const size_t page =
      static_cast<size_t>(std::upper_bound(run.fences.begin(), run.fences.end(), key) - run.fences.begin()) - 1;
  auto holds = [&](const PageCache::Slot& slot) { return slot.run == run.id && slot.page == page; };
  auto findIn = [key](const PageCache::Slot& slot) { return PageCache::FindInPage(slot.entries, slot.count, key); };
  PageCache& c = Cache();
  // Run ids are never reused: a page in front is the run's page as long as it is there.
  PageCache* front = c.shared ? &Front() : nullptr;
  if (front && holds(front->SlotOf(run.id, page))) return findIn(front->SlotOf(run.id, page));
  std::pair<size_t, size_t> toRead;
  {
    const std::shared_lock<std::shared_mutex> looking = c.LockToLook();
    // A page the cache holds is searched where it is: a search takes less time under the
    // lock than a copy of the page into the front would.
    const PageCache::Slot& slot = c.SlotOf(run.id, page);
    if (holds(slot)) return findIn(slot);
  }
  {
    const std::unique_lock<std::shared_mutex> held = c.Lock();
    // Another thread may have read the page meanwhile.
    const PageCache::Slot& slot = c.SlotOf(run.id, page);
    if (holds(slot)) return findIn(slot);
    toRead = c.PagesToRead(run, page);
  }
  // Read without the lock, so that the other threads go on with their lookups meanwhile.
  const size_t lo = toRead.first, hi = toRead.second;  // pages [lo, hi)
  const size_t first = lo * kPerPage;
  const size_t n = std::min(hi * kPerPage, run.count) - first;
  std::vector<Packed>& got = m_cache.read;
  got.resize(n);
  ++m_cache.reads;
  m_cache.pagesRead += hi - lo;
  const bool ok = spool::ReadAt(run.file->fd, got.data(), n * sizeof(Packed), first * sizeof(Packed));
  auto fill = [&](PageCache::Slot& slot, size_t q) {
    slot.count = std::min(kPerPage, run.count - q * kPerPage);
    std::copy_n(got.begin() + static_cast<std::ptrdiff_t>((q - lo) * kPerPage), slot.count, slot.entries);
    slot.run = run.id;
    slot.page = q;
  };
  {
    const std::unique_lock<std::shared_mutex> held = c.Lock();
    if (!ok) {
      c.ForgetWalk(run.id);
      return std::nullopt;
    }
    for (size_t q = lo; q < hi; ++q) fill(c.SlotOf(run.id, q), q);
  }
  if (front) fill(front->SlotOf(run.id, page), page);
  return PageCache::FindInPage(got.data() + (page - lo) * kPerPage, std::min(kPerPage, run.count - page * kPerPage),
                               key);
}

std::pair<size_t, size_t> BlockIndex::RunReads() const { return {m_cache.reads, m_cache.pagesRead}; }

std::optional<BlockIndexEntry> BlockIndex::FindStored(UINT64 key) const {
  const Store& s = Stored();
  if (key <= UINT32_MAX && !(key & 1)) {
    // Most keys lie in the runs, outside the span of the entries in memory: those are not
    // searched for them.
    if (!s.packed.empty() && key >= s.packed.front().Key() && key <= s.packed.back().Key()) {
      auto it = std::lower_bound(s.packed.begin(), s.packed.end(), key,
                                 [](const Packed& p, UINT64 k) { return p.Key() < k; });
      if (it->Key() == key) return Unpack(*it);
    }
    for (const auto& run : s.runs)
      if (const std::optional<Packed> p = FindInRun(*run, key)) return Edited(s, *p);
  }
  auto it = std::lower_bound(s.whole.begin(), s.whole.end(), key,
                             [](const BlockIndexEntry& e, UINT64 k) { return e.key < k; });
  if (it != s.whole.end() && it->key == key) return *it;
  return std::nullopt;
}

std::optional<BlockIndexEntry> BlockIndex::Find(UINT64 key) const {
  if (std::optional<BlockIndexEntry> e = FindStored(key)) return e;
  if (m_tail.empty()) return std::nullopt;
  auto it = m_tailAt.find(key);
  if (it == m_tailAt.end()) return std::nullopt;
  return m_tail[it->second];
}

UINT64 BlockIndex::LastKey() const {
  const Store& s = Stored();
  UINT64 last = 0;
  if (!s.packed.empty()) last = s.packed.back().Key();
  if (!s.whole.empty()) last = std::max(last, s.whole.back().key);
  for (const auto& run : s.runs) last = std::max(last, run->lastKey);
  return last;
}

bool BlockIndex::FollowsStored(UINT64 key) {
  if (m_lastState == Last::kUnknown) {
    const Store& s = Stored();
    const bool none = s.packed.empty() && s.whole.empty() && SpilledEntries() == 0;
    m_lastState = none ? Last::kNone : Last::kKnown;
    m_lastKey = none ? 0 : LastKey();
  }
  return m_lastState == Last::kNone || m_lastKey < key;
}

void BlockIndex::Place(Store& store, const BlockIndexEntry& e) {
  if (Packs(e)) {
    auto at = std::lower_bound(store.packed.begin(), store.packed.end(), e.key,
                               [](const Packed& p, UINT64 k) { return p.Key() < k; });
    store.packed.insert(at, Pack(e));
  } else {
    store.whole.insert(std::lower_bound(store.whole.begin(), store.whole.end(), e, KeyLess), e);
  }
}

std::pair<UINT64, bool> BlockIndex::Insert(UINT64 key, UINT64 record, const BBTENTRY& block) {
  BlockIndexEntry e;
  e.key = key;
  e.record = record;
  e.block = block;
  if (m_tail.empty() && FollowsStored(key)) {
    Store& s = Own();
    m_lastState = Last::kKnown;
    m_lastKey = key;
    if (Packs(e)) {
      s.packed.push_back(Pack(e));
      SpillIfFull(s);
    } else {
      s.whole.push_back(e);
    }
    return {record, true};
  }
  if (const std::optional<BlockIndexEntry> known = Find(key)) return {known->record, false};
  m_tailAt.emplace(key, m_tail.size());
  m_tail.push_back(e);
  // Merged once it is large beside the sorted part, and before it passes the memory bound.
  if ((m_tail.size() >= kMinMerge && m_tail.size() >= size() / 8) || (m_spillAt && m_tail.size() >= m_spillAt))
    MergeTail();
  return {record, true};
}

void BlockIndex::SpillIfFull(Store& s) {
  if (m_spillAt == 0 || s.spillFailed || s.packed.size() < m_spillAt) return;
  // Keys that follow the last run (a B-tree's leaves in order) extend it.
  std::shared_ptr<const Run> run;
  if (!s.runs.empty()) run = BlockIndexRuns::Extend(*s.runs.back(), s.packed);
  if (run) {
    s.runs.back() = std::move(run);
  } else {
    run = BlockIndexRuns::Write(s.packed);
    if (!run) {
      s.spillFailed = true;
      return;
    }
    s.runs.push_back(std::move(run));
    // Runs of about one size are merged, so that a lookup searches few of them.
    while (s.runs.size() >= 2 && s.runs.back()->count * 2 >= s.runs[s.runs.size() - 2]->count) {
      std::shared_ptr<const Run> merged = BlockIndexRuns::Merge(*s.runs[s.runs.size() - 2], *s.runs.back());
      if (!merged) break;
      s.runs.pop_back();
      s.runs.back() = std::move(merged);
    }
  }
  s.packed.clear();
}

void BlockIndex::Assign(UINT64 key, UINT64 record) {
  if (Insert(key, record).second) return;
  auto tail = m_tailAt.find(key);
  if (tail != m_tailAt.end()) {
    m_tail[tail->second].record = record;
    return;
  }
  BlockIndexEntry e = *FindStored(key);
  e.record = record;
  SetStored(e);
}

bool BlockIndex::Update(UINT64 key, const BBTENTRY& block) {
  auto tail = m_tailAt.find(key);
  if (tail != m_tailAt.end()) {
    m_tail[tail->second].block = block;
    return true;
  }
  std::optional<BlockIndexEntry> e = FindStored(key);
  if (!e) return false;
  e->block = block;
  SetStored(*e);
  return true;
}

void BlockIndex::SetStored(const BlockIndexEntry& e) {
  Store& s = Own();
  if (e.key <= UINT32_MAX && !(e.key & 1)) {
    auto it = std::lower_bound(s.packed.begin(), s.packed.end(), e.key,
                               [](const Packed& p, UINT64 k) { return p.Key() < k; });
    if (it != s.packed.end() && it->Key() == e.key) {
      if (Packs(e)) {
        *it = Pack(e);
        return;
      }
      s.packed.erase(it);
      Place(s, e);
      return;
    }
    for (const auto& run : s.runs) {
      if (!FindInRun(*run, e.key)) continue;
      // Kept beside the run; past the memory bound the runs take the changes.
      s.edited[e.key] = e;
      if (m_spillAt && s.edited.size() >= m_spillAt) FoldEdits(s);
      return;
    }
  }
  // The whole entries may hold any entry.
  auto it = std::lower_bound(s.whole.begin(), s.whole.end(), e, KeyLess);
  if (it != s.whole.end() && it->key == e.key) *it = e;
}

UINT64 BlockIndex::RecordOf(UINT64 key) const {
  const std::optional<BlockIndexEntry> e = Find(key);
  if (!e) throw std::out_of_range("block index key");
  return e->record;
}

size_t BlockIndex::erase(UINT64 key) {
  MergeTail();
  m_lastState = Last::kUnknown;
  if (!FindStored(key)) return 0;
  Store& s = Own();
  if (key <= UINT32_MAX && !(key & 1)) {
    auto it =
        std::lower_bound(s.packed.begin(), s.packed.end(), key, [](const Packed& p, UINT64 k) { return p.Key() < k; });
    if (it != s.packed.end() && it->Key() == key) {
      s.packed.erase(it);
      return 1;
    }
    for (auto& run : s.runs) {
      if (!FindInRun(*run, key)) continue;
      std::shared_ptr<const Run> edited =
          BlockIndexRuns::Rewrite(*run, [key](const Packed& p) { return p.Key() != key; });
      if (!edited) return 0;
      run = std::move(edited);
      s.edited.erase(key);
      s.runs.erase(std::remove_if(s.runs.begin(), s.runs.end(), [](const auto& r) { return r->count == 0; }),
                   s.runs.end());
      return 1;
    }
  }
  auto it = std::lower_bound(s.whole.begin(), s.whole.end(), key,
                             [](const BlockIndexEntry& e, UINT64 k) { return e.key < k; });
  s.whole.erase(it);
  return 1;
}

size_t BlockIndex::size() const {
  const Store& s = Stored();
  return s.packed.size() + s.whole.size() + SpilledEntries() + m_tail.size();
}

size_t BlockIndex::SpilledEntries() const {
  size_t n = 0;
  for (const auto& run : Stored().runs) n += run->count;
  return n;
}

void BlockIndex::clear() {
  m_lastState = Last::kUnknown;
  m_frozen.reset();
  m_own = Store();
  m_tail.clear();
  m_tailAt.clear();
}

void BlockIndex::reserve(size_t n) { Own().packed.reserve(m_spillAt ? std::min(n, m_spillAt) : n); }

void BlockIndex::MergeTail() {
  if (m_tail.empty()) return;
  m_lastState = Last::kUnknown;
  std::sort(m_tail.begin(), m_tail.end(), KeyLess);
  Store& s = Own();
  const auto packedMiddle = static_cast<std::ptrdiff_t>(s.packed.size());
  const auto wholeMiddle = static_cast<std::ptrdiff_t>(s.whole.size());
  for (const BlockIndexEntry& e : m_tail) {
    if (Packs(e))
      s.packed.push_back(Pack(e));
    else
      s.whole.push_back(e);
  }
  std::inplace_merge(s.packed.begin(), s.packed.begin() + packedMiddle, s.packed.end(),
                     [](const Packed& a, const Packed& b) { return a.Key() < b.Key(); });
  std::inplace_merge(s.whole.begin(), s.whole.begin() + wholeMiddle, s.whole.end(), KeyLess);
  m_tail.clear();
  m_tailAt.clear();
  SpillIfFull(s);
}

namespace {
// The first position from `at` on (or before it, when the key lies behind) whose key is
// not below key: forward from the cursor in growing steps, then a search in the last step.
template <class It, class KeyOf>
It Gallop(It begin, It end, It at, UINT64 key, KeyOf keyOf) {
  auto less = [&](const auto& x, UINT64 k) { return keyOf(x) < k; };
  if (at == end || keyOf(*at) > key) return std::lower_bound(begin, at, key, less);
  size_t step = 1;
  It lo = at;
  while (static_cast<size_t>(end - lo) > step && keyOf(*(lo + static_cast<std::ptrdiff_t>(step))) < key) {
    lo += static_cast<std::ptrdiff_t>(step);
    step *= 2;
  }
  const It hi = static_cast<size_t>(end - lo) > step ? lo + static_cast<std::ptrdiff_t>(step) + 1 : end;
  return std::lower_bound(lo, hi, key, less);
}
}  // namespace

std::vector<bool> BlockIndex::KnownKeys(const std::vector<UINT64>& keys) const {
  std::vector<bool> known(keys.size());
  // Keys that arrived out of order are looked up apart (Settle first to search them in
  // order with the rest).
  if (!m_tail.empty())
    for (size_t i = 0; i < keys.size(); ++i) known[i] = m_tailAt.count(keys[i]) > 0;
  const Store& s = Stored();
  auto packedKey = [](const Packed& p) { return p.Key(); };
  auto wholeKey = [](const BlockIndexEntry& e) { return e.key; };
  auto p = s.packed.begin();
  auto w = s.whole.begin();
  for (size_t i = 0; i < keys.size(); ++i) {
    const UINT64 key = keys[i];
    if (known[i]) continue;
    p = Gallop(s.packed.begin(), s.packed.end(), p, key, packedKey);
    if (p != s.packed.end() && p->Key() == key) {
      known[i] = true;
      continue;
    }
    if (!s.whole.empty()) {
      w = Gallop(s.whole.begin(), s.whole.end(), w, key, wholeKey);
      known[i] = w != s.whole.end() && w->key == key;
    }
    if (known[i] || key > UINT32_MAX || (key & 1)) continue;
    for (const auto& run : s.runs)
      if (FindInRun(*run, key)) {
        known[i] = true;
        break;
      }
  }
  return known;
}

std::vector<BlockIndexEntry> BlockIndex::SortedTail() const {
  std::vector<BlockIndexEntry> tail = m_tail;
  std::sort(tail.begin(), tail.end(), KeyLess);
  return tail;
}

std::vector<BlockIndexEntry> BlockIndex::Entries() const {
  std::vector<BlockIndexEntry> all = StoredEntries();
  if (m_tail.empty()) return all;
  const std::vector<BlockIndexEntry> tail = SortedTail();
  const auto middle = static_cast<std::ptrdiff_t>(all.size());
  all.insert(all.end(), tail.begin(), tail.end());
  std::inplace_merge(all.begin(), all.begin() + middle, all.end(), KeyLess);
  return all;
}

void BlockIndex::VisitEntries(const std::function<void(const BlockIndexEntry&)>& f) const {
  const Store& s = Stored();
  for (const auto& run : s.runs)
    for (BlockIndexRuns::Reader r(*run); !r.done(); r.Next()) f(Edited(s, r.Get()));
  for (const Packed& p : s.packed) f(Unpack(p));
  for (const BlockIndexEntry& e : s.whole) f(e);
  for (const BlockIndexEntry& e : m_tail) f(e);
}

std::vector<BlockIndexEntry> BlockIndex::StoredEntries() const {
  std::vector<BlockIndexEntry> all;
  const Store& s = Stored();
  if (!s.runs.empty()) {
    all.reserve(size());
    for (const auto& run : s.runs)
      for (BlockIndexRuns::Reader r(*run); !r.done(); r.Next()) all.push_back(Edited(s, r.Get()));
    for (const Packed& p : s.packed) all.push_back(Unpack(p));
    all.insert(all.end(), s.whole.begin(), s.whole.end());
    std::sort(all.begin(), all.end(), KeyLess);
    return all;
  }
  all.reserve(s.packed.size() + s.whole.size());
  size_t w = 0;
  for (const Packed& p : s.packed) {
    const UINT64 key = p.Key();
    while (w < s.whole.size() && s.whole[w].key < key) all.push_back(s.whole[w++]);
    all.push_back(Unpack(p));
  }
  while (w < s.whole.size()) all.push_back(s.whole[w++]);
  return all;
}
