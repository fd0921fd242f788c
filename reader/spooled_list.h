// Records appended in order and read back once in order, a chunk at a time: past a chunk
// they wait in an unlinked temporary file in the work folder, so that a list that grows
// with the file (the blocks a page scan finds by their trailers) does not grow in memory.
// Without a temporary file they stay in memory.
// Kept over a std::vector because the memory it takes stays one chunk whatever the file:
// an Advanced listing of the 1 GB sample peaked at 41.9 MiB, and at 48.1 MiB with the
// records held in memory (107.3 against 101.0 MiB on its damaged copy), a gap that grows
// with the file (pst-probe list, medians of seven alternated runs).
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <mutex>
#include <optional>
#include <queue>
#include <type_traits>
#include <vector>

#include "platform/temp_file.h"

namespace spool {
// All of size bytes written at (read from) offset at; false when the file takes (gives) fewer.
inline bool WriteAt(int fd, const void* data, size_t size, uint64_t at) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

inline bool ReadAt(int fd, void* data, size_t size, uint64_t at) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}
}  // namespace spool

template <class T>
class SpooledList {
  static_assert(std::is_trivially_copyable<T>::value, "records are written as bytes");

 public:
  explicit SpooledList(size_t chunk = size_t{1} << 16) : m_chunk(chunk ? chunk : 1) {}
  ~SpooledList() {
    if (m_fd >= 0) ::close(m_fd);
  }
  SpooledList(const SpooledList&) = delete;
  SpooledList& operator=(const SpooledList&) = delete;

  void push_back(const T& v) {
    m_memory.push_back(v);
    if (m_memory.size() >= m_chunk) Flush();
  }
  // Appends n records at once.
  void append(const T* v, size_t n) {
    while (n > 0) {
      // A list whose file failed keeps what it has in memory.
      const size_t room = m_memory.size() < m_chunk ? m_chunk - m_memory.size() : n;
      const size_t take = std::min(n, room);
      m_memory.insert(m_memory.end(), v, v + take);
      v += take;
      n -= take;
      if (m_memory.size() >= m_chunk) Flush();
    }
  }
  size_t size() const { return m_spooled + m_memory.size(); }
  // Empty again, its memory and temporary file given back.
  void Clear() {
    std::vector<T>().swap(m_memory);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_spooled = 0;
    m_failed = false;
  }

  // Hands out the records one at a time, in order, reading the temporary file a chunk at
  // a time. The list must not grow while a reader walks it.
  class Reader {
   public:
    explicit Reader(const SpooledList& list) : m_list(list) {}
    // The next record into *v; false at the end, or when the temporary file could not be
    // read back (failed() then says so).
    bool Next(T* v) {
      if (m_pos == m_chunk.size() && !Refill()) return false;
      *v = m_chunk[m_pos++];
      return true;
    }
    // The next n records into out; false when fewer are left.
    bool Read(T* out, size_t n) {
      while (n > 0) {
        if (m_pos == m_chunk.size() && !Refill()) return false;
        const size_t take = std::min(n, m_chunk.size() - m_pos);
        std::copy(m_chunk.begin() + static_cast<std::ptrdiff_t>(m_pos),
                  m_chunk.begin() + static_cast<std::ptrdiff_t>(m_pos + take), out);
        m_pos += take;
        out += take;
        n -= take;
      }
      return true;
    }
    bool failed() const { return m_failed; }

   private:
    bool Refill() {
      if (m_failed) return false;
      m_pos = 0;
      if (m_at < m_list.m_spooled) {
        m_chunk.resize(std::min(m_list.m_chunk, m_list.m_spooled - m_at));
        if (!m_list.Transfer(false, m_chunk.data(), m_chunk.size() * sizeof(T), m_at * sizeof(T))) {
          m_failed = true;
          m_chunk.clear();
          return false;
        }
      } else if (m_at == m_list.m_spooled) {
        m_chunk = m_list.m_memory;
      } else {
        m_chunk.clear();
      }
      m_at += m_chunk.size() + (m_chunk.empty() ? 1 : 0);
      return !m_chunk.empty();
    }

    const SpooledList& m_list;
    std::vector<T> m_chunk;
    size_t m_pos = 0;
    size_t m_at = 0;  // the list's record that follows m_chunk
    bool m_failed = false;
  };

  // Records [at, at + n) into out, wherever they wait; false when the list holds fewer or
  // the temporary file cannot be read back. Safe on several threads while the list does
  // not grow.
  bool ReadAt(size_t at, T* out, size_t n) const {
    if (at > size() || size() - at < n) return false;
    if (at < m_spooled) {
      const size_t fromFile = std::min(n, m_spooled - at);
      if (!Transfer(false, out, fromFile * sizeof(T), at * sizeof(T))) return false;
      at += fromFile, out += fromFile, n -= fromFile;
    }
    std::copy_n(m_memory.begin() + static_cast<std::ptrdiff_t>(at - m_spooled), n, out);
    return true;
  }

  // Hands every record, in order, to f in vectors of at most a chunk; false when the
  // temporary file could not be read back (f then saw the records up to there).
  template <class F>
  bool ForEachChunk(F&& f) const {
    std::vector<T> chunk;
    for (size_t at = 0; at < m_spooled; at += chunk.size()) {
      chunk.resize(std::min(m_chunk, m_spooled - at));
      if (!Transfer(false, chunk.data(), chunk.size() * sizeof(T), at * sizeof(T))) return false;
      f(static_cast<const std::vector<T>&>(chunk));
    }
    if (!m_memory.empty()) f(m_memory);
    return true;
  }

 private:
  void Flush() {
    if (m_fd < 0 && !m_failed) {
      m_fd = plat::OpenWorkTemporary("spool");
      m_failed = m_fd < 0;
    }
    if (m_failed) return;  // they stay in memory
    if (!Transfer(true, m_memory.data(), m_memory.size() * sizeof(T), m_spooled * sizeof(T))) {
      m_failed = true;
      return;
    }
    m_spooled += m_memory.size();
    m_memory.clear();
  }

  bool Transfer(bool write, void* data, size_t size, size_t at) const {
    return write ? spool::WriteAt(m_fd, data, size, at) : spool::ReadAt(m_fd, data, size, at);
  }

  size_t m_chunk;
  std::vector<T> m_memory;
  size_t m_spooled = 0;  // records in the file, before those in memory
  int m_fd = -1;
  bool m_failed = false;
};

// The list's records in one vector of just their number (a list that grew a record at a
// time in the file ends in memory without the room that doubling leaves); the records up to
// the first that could not be read back.
template <class T>
std::vector<T> GatheredList(const SpooledList<T>& list) {
  std::vector<T> out;
  out.reserve(list.size());
  list.ForEachChunk([&out](const std::vector<T>& chunk) { out.insert(out.end(), chunk.begin(), chunk.end()); });
  return out;
}

// Records appended in ascending order of a key and found by it, or by their place in the
// list: they wait in a SpooledList (past a chunk in the work folder), and memory holds only
// the first key of each page of records and the few pages last read back, so that a lookup
// list that grows with the file (the Deep scan's hits and their trailers) does not grow in
// memory. A lookup reads back the one page that may hold the record; a page read back
// takes the place of the one read before it in its slot (page number modulo the slots).
// KeyOf(record) gives a record's key.
template <class T, class KeyOf>
class SpooledSortedList {
 public:
  static constexpr size_t kDefaultPage = 64;

  explicit SpooledSortedList(size_t chunk = size_t{1} << 16, size_t page = kDefaultPage, size_t slots = 1)
      : m_list(chunk), m_page(page ? page : 1), m_cache(slots ? slots : 1) {}

  // Appends the record; false (and it is dropped) when its key is not above the last one's.
  bool push_back(const T& v) {
    const uint64_t key = KeyOf()(v);
    if (m_list.size() > 0 && key <= m_lastKey) return false;
    if (m_list.size() % m_page == 0) m_fences.push_back(key);
    m_list.push_back(v);
    m_lastKey = key;
    return true;
  }
  size_t size() const { return m_list.size(); }
  void ShrinkToFit() { m_fences.shrink_to_fit(); }
  // Hands every record, in key order, to f; false when the temporary file could not be
  // read back.
  template <class F>
  bool ForEach(F&& f) const {
    return m_list.ForEachChunk([&f](const std::vector<T>& chunk) {
      for (const T& r : chunk) f(r);
    });
  }

  // The record of this key; none when there is none or its page cannot be read back.
  // Safe on several threads while the list does not grow.
  std::optional<T> Find(uint64_t key) const {
    if (m_fences.empty() || key < m_fences.front() || key > m_lastKey) return std::nullopt;
    std::optional<T> found;
    WithPage(PageOf(key), [&](const std::vector<T>& records) {
      auto it = FirstAtOrAbove(records, key);
      if (it != records.end() && KeyOf()(*it) == key) found = *it;
    });
    return found;
  }
  // The place of the first record whose key is key or above; size() when there is none or
  // its page cannot be read back.
  size_t LowerBound(uint64_t key) const {
    if (m_fences.empty() || key <= m_fences.front()) return 0;
    if (key > m_lastKey) return size();
    const size_t page = PageOf(key);
    size_t at = size();
    // Past the page's last record: the next page's first, whose key is above.
    WithPage(page, [&](const std::vector<T>& records) {
      at = page * m_page + static_cast<size_t>(FirstAtOrAbove(records, key) - records.begin());
    });
    return at;
  }
  // The record at this place; none past the end or when its page cannot be read back.
  std::optional<T> At(size_t at) const {
    if (at >= size()) return std::nullopt;
    std::optional<T> found;
    WithPage(at / m_page, [&](const std::vector<T>& records) { found = records[at % m_page]; });
    return found;
  }

 private:
  struct Page {
    size_t number = SIZE_MAX;
    std::vector<T> records;
  };

  // The last page whose first key is key or below (key is not below the first page's).
  size_t PageOf(uint64_t key) const {
    return static_cast<size_t>(std::upper_bound(m_fences.begin(), m_fences.end(), key) - m_fences.begin()) - 1;
  }
  static typename std::vector<T>::const_iterator FirstAtOrAbove(const std::vector<T>& records, uint64_t key) {
    return std::lower_bound(records.begin(), records.end(), key, [](const T& r, uint64_t k) { return KeyOf()(r) < k; });
  }
  // f(records of the page) with the page read back into its slot; f is not called when the
  // page cannot be read back.
  template <class F>
  void WithPage(size_t number, F&& f) const {
    const std::lock_guard<std::mutex> lock(m_readLock);
    Page& slot = m_cache[number % m_cache.size()];
    if (slot.number != number) {
      const size_t at = number * m_page;
      slot.records.resize(std::min(m_page, m_list.size() - at));
      slot.number = m_list.ReadAt(at, slot.records.data(), slot.records.size()) ? number : SIZE_MAX;
      if (slot.number == SIZE_MAX) return;
    }
    f(static_cast<const std::vector<T>&>(slot.records));
  }

  SpooledList<T> m_list;
  size_t m_page;                   // records per page
  std::vector<uint64_t> m_fences;  // the key of each page's first record
  uint64_t m_lastKey = 0;
  mutable std::mutex m_readLock;
  mutable std::vector<Page> m_cache;  // the pages last read back, a slot each
};

// Records gathered in any order and read back in the order of a key: a chunk at a time
// they are sorted in memory and, past the first chunk, wait in the work folder as sorted
// runs, which a merge reads back a few records at a time. Records of one key come back in
// the order they came. Memory holds a chunk and, while a merge reads, a few records of each
// run, so that a list that is walked in key order once it is whole (the subnode lists a
// Deep scan finds) does not grow in memory with the file. KeyOf(record) gives its key.
template <class T, class KeyOf>
class SpooledSorter {
  // Records of each run a merge holds at a time.
  static constexpr size_t kMergeRead = 256;

 public:
  // The runs go to the work folder a few records at a time, not a second chunk in memory.
  explicit SpooledSorter(size_t chunk = size_t{1} << 16)
      : m_chunk(chunk ? chunk : 1), m_runs(std::min(m_chunk, kMergeRead)) {}

  void push_back(const T& v) {
    m_pending.push_back(v);
    if (m_pending.size() >= m_chunk) Spill();
  }
  size_t size() const { return m_runs.size() + m_pending.size(); }

  // Hands the records out one at a time in key order. The sorter takes no records while
  // a reader walks it; several readers may walk it one after another.
  class Reader {
   public:
    explicit Reader(SpooledSorter& sorter) : m_sorter(sorter) {
      sorter.SortPending();
      const size_t runs = (sorter.m_runs.size() + sorter.m_chunk - 1) / sorter.m_chunk;
      for (size_t r = 0; r < runs; ++r) {
        const size_t from = r * sorter.m_chunk;
        m_cursors.push_back({from, std::min(sorter.m_runs.size(), from + sorter.m_chunk), {}, 0});
      }
      m_cursors.push_back({0, sorter.m_pending.size(), {}, 0});  // the last run, in memory
      for (size_t r = 0; r < m_cursors.size(); ++r)
        if (Load(r)) m_heads.push(r);
    }
    // The next record into *v; false at the end, or when a run could not be read back
    // (failed() then says so).
    bool Next(T* v) {
      if (m_heads.empty()) return false;
      const size_t r = m_heads.top();
      m_heads.pop();
      Cursor& c = m_cursors[r];
      *v = c.records[c.pos++];
      if (Load(r)) m_heads.push(r);
      return true;
    }
    bool failed() const { return m_failed; }

   private:
    struct Cursor {
      size_t at, end;  // the run's records not yet loaded: [at, end)
      std::vector<T> records;
      size_t pos;
    };
    // Whether run r has a record at its cursor, reading the next few when it needs them.
    bool Load(size_t r) {
      Cursor& c = m_cursors[r];
      if (c.pos < c.records.size()) return true;
      if (c.at >= c.end || m_failed) return false;
      const bool inMemory = r + 1 == m_cursors.size();
      if (inMemory) {
        c.records.assign(m_sorter.m_pending.begin() + static_cast<std::ptrdiff_t>(c.at),
                         m_sorter.m_pending.begin() + static_cast<std::ptrdiff_t>(std::min(c.end, c.at + kMergeRead)));
      } else {
        c.records.resize(std::min(kMergeRead, c.end - c.at));
        if (!m_sorter.m_runs.ReadAt(c.at, c.records.data(), c.records.size())) {
          m_failed = true;
          c.records.clear();
          return false;
        }
      }
      c.at += c.records.size();
      c.pos = 0;
      return true;
    }
    // The run whose next record comes first: the lower key, then the earlier run.
    struct Later {
      const Reader* reader;
      bool operator()(size_t a, size_t b) const {
        const uint64_t ka = KeyOf()(reader->Front(a)), kb = KeyOf()(reader->Front(b));
        return ka != kb ? ka > kb : a > b;
      }
    };
    const T& Front(size_t r) const { return m_cursors[r].records[m_cursors[r].pos]; }

    SpooledSorter& m_sorter;
    std::vector<Cursor> m_cursors;
    std::priority_queue<size_t, std::vector<size_t>, Later> m_heads{Later{this}};
    bool m_failed = false;
  };

 private:
  void SortPending() {
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const T& a, const T& b) { return KeyOf()(a) < KeyOf()(b); });
  }
  // A whole chunk becomes a sorted run (a list whose file failed keeps its runs in memory).
  void Spill() {
    SortPending();
    m_runs.append(m_pending.data(), m_pending.size());
    m_pending.clear();
  }

  size_t m_chunk;
  SpooledList<T> m_runs;     // sorted runs of a chunk each, in the order they were made
  std::vector<T> m_pending;  // the records not in a run yet
};
