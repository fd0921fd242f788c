// Helpers shared by the recovery scans: the page and block trailers of each layout, the
// check value that ties a trailer to the offset it was written at, windowed sequential
// reads of the file and a progress sender that never floods the window.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "reader/block_join.h"
#include "reader/format.h"
#include "reader/pst_crc.h"
#include "reader/pst_class.h"
#include "reader/pst_layout.h"

namespace pstscan {

// MS-PST ComputeSig: the wSig of page and block trailers.
inline WORD ComputeSig(UINT64 ib, UINT64 bid) {
  const uint32_t x = static_cast<uint32_t>(ib ^ bid);
  return static_cast<WORD>((x >> 16) ^ x);
}

// Where a layout keeps its page trailer (PAGETRAILER) and block trailer (BLOCKTRAILER).
template <class L>
struct Trailers {
  static constexpr size_t kPageTrailerAt = L::kMetaOffset + L::kPtypeAt;     // ptype
  static constexpr size_t kPageSigAt = kPageTrailerAt + 2;                   // wSig
  static constexpr size_t kPageBidAt = kPageTrailerAt + (L::kAnsi ? 4 : 8);  // bid
  // Blocks fill whole units; the trailer ends the last unit.
  static constexpr UINT64 kBlockUnit = pstlayout::BlockUnit(L::k4K);
  static constexpr size_t kBlockTrailerSize = pstlayout::BlockTrailerSize(L::kAnsi, L::k4K);
  // Within the block trailer: cb at 0, wSig at 2, then the BID.
  static constexpr size_t kBlockBidAt = L::kAnsi ? 4 : 8;
  // Bytes a block of stored size cb occupies in the file.
  static UINT64 Allocation(UINT64 cb) { return pstlayout::StoredBlockSize(cb, L::kAnsi, L::k4K); }
  // The most bytes one block occupies: a window that holds as many beyond its own span
  // holds whole every block that starts in it.
  static constexpr size_t kLargestBlock =
      static_cast<size_t>(pstlayout::StoredBlockSize(L::k4K ? 0xFFFF : 8192 - kBlockTrailerSize, L::kAnsi, L::k4K));
};

// Whether the bytes before a block trailer that is not tied to where it lies hold the
// block it describes: a block moved with the piece of the file around it (a file put back
// together from pieces in another order). Its trailer's CRC vouches for it where it is.
// A CRC of zero vouches for nothing: zeros give it, and a run of zeros followed by any
// bytes that read as a size and a BID would pass for a block. A run shifted 24 bytes short
// of the unit grid puts such bytes on it: a node page's first entry (NID, data block), a
// subnode list's header and first entry. Taken for blocks, they would stand in for the
// blocks they name and hide the real block they overlap.
template <class L>
bool MovedBlockHolds(const ByteView& view, size_t q, UINT64 alloc, WORD cb, UINT64 bid) {
  // BIDs step by four from a small start: most data fails here, before the CRC is taken.
  if (alloc > q || (bid & 1) || (!L::kAnsi && (bid >> 40) != 0)) return false;
  auto crc = view.U32(q - Trailers<L>::kBlockTrailerSize + (L::kAnsi ? 8 : 4));
  return crc && *crc != 0 && pstcrc::Compute(view.data() + (q - alloc), cb) == *crc;
}

// The block whose BLOCKTRAILER ends at position q of view (file offset fileQ), when the
// trailer describes a block that fits before it and was written where the file's own
// structures would put it: wSig ties the BID to ib = its file offset less the factor.
// With `moved`, also a block that was moved (MovedBlockHolds), indexed where it lies.
// The block data sizes of 512-byte-page files stop at 8176 bytes, so page trailers,
// whose first word reads as a larger size there, are never taken for block trailers.
template <class L>
bool TrailerBlock(const ByteView& view, size_t q, UINT64 fileQ, INT64 factor, BBTENTRY* out, bool moved = false) {
  using T = Trailers<L>;
  if (q < T::kBlockTrailerSize) return false;
  const size_t t = q - T::kBlockTrailerSize;
  // Cheapest test first: this runs at every unit of the file. A block of no bytes has
  // nothing to check: data that reads as its trailer (a size of zero and a matching wSig)
  // would hide real blocks around it.
  auto cb = view.U16(t);
  if (!cb || !*cb || (!L::k4K && *cb > 8192 - T::kBlockTrailerSize)) return false;
  const UINT64 alloc = T::Allocation(*cb);
  if (alloc > fileQ) return false;
  auto sig = view.U16(t + 2);
  auto bid = pstlayout::Id(view, t + T::kBlockBidAt, L::kIdSize);
  if (!sig || !bid || *bid == 0) return false;
  const UINT64 ib = fileQ - alloc - static_cast<UINT64>(factor);
  if (*sig != ComputeSig(ib, *bid) &&
      !(moved && static_cast<INT64>(fileQ - alloc) >= factor && MovedBlockHolds<L>(view, q, alloc, *cb, *bid)))
    return false;
  *out = BBTENTRY();
  out->bid = *bid;
  out->ib = ib;
  out->cb = *cb;
  out->cRef = 1;
  return true;
}

// The counters of a HEADER (ANSI or Unicode layout) whose CRCs hold; none otherwise.
inline IdLimits ReadIdLimits(const ByteView& h, bool ansi) {
  IdLimits l;
  if (h.U32(0).value_or(0) != kPstMagic || !h.Has(0, ansi ? 512 : 528)) return l;
  if (pstcrc::Compute(h.data() + 8, 471) != h.U32(4).value_or(0)) return l;
  if (!ansi && pstcrc::Compute(h.data() + 8, 516) != h.U32(524).value_or(0)) return l;
  l.bidNextB = ansi ? h.U32(24).value_or(0) : h.U64(516).value_or(0);
  l.bidNextP = ansi ? h.U32(28).value_or(0) : h.U64(32).value_or(0);
  for (size_t t = 0; t < 32; ++t) l.nidIndex[t] = h.U32((ansi ? 36 : 44) + 4 * t).value_or(0);
  return l;
}

// The counters of the HEADER at offset at, read through read (at, buffer, count -> bytes
// read), when its CRCs hold; none otherwise.
inline IdLimits ReadIdLimits(const std::function<UINT(UINT64, void*, UINT)>& read, UINT64 at, bool ansi) {
  BYTE header[HEADER::kSize];
  if (read(at, header, sizeof header) != sizeof header) return IdLimits();
  return ReadIdLimits(ByteView(header, sizeof header), ansi);
}

// The entries of an internal block as stored (never encoded): an XBLOCK's or XXBLOCK's
// block ids, an SLBLOCK's subnodes (NID, data block, nested list) or an SIBLOCK's
// SLBLOCK ids.
struct InternalBlock {
  static constexpr WORD kXBlock = kXBlockWord, kXXBlock = kXXBlockWord, kSlBlock = kSlBlockWord,
                        kSiBlock = kSiBlockWord;
  WORD kind = 0;
  DWORD total = 0;             // XBLOCK, XXBLOCK: the bytes of data below it (lcbTotal)
  std::vector<UINT64> blocks;  // XBLOCK, XXBLOCK, SIBLOCK
  std::vector<uint32_t> nids;  // SLBLOCK
  std::vector<UINT64> data, nested;

  // The keys of the blocks this one names as parts of its data: an XBLOCK's or XXBLOCK's
  // children, an SLBLOCK's data blocks. Keys are the low 32 bits of BIDs: a list of them may
  // keep them in 32 bits.
  template <class Key>
  void AddContained(std::vector<Key>* out) const {
    static_assert(sizeof(Key) >= sizeof(uint32_t), "a key takes 32 bits");
    if (kind == kXBlock || kind == kXXBlock)
      for (UINT64 child : blocks) out->push_back(static_cast<Key>(BlockKey(child)));
    for (UINT64 d : data) out->push_back(static_cast<Key>(BlockKey(d)));
  }
};

template <class L>
InternalBlock ParseInternal(const ByteView& v) {
  constexpr size_t kId = L::kIdSize;
  InternalBlock b;
  b.kind = v.U16(0).value_or(0);
  const size_t cEnt = v.U16(2).value_or(0);
  // Room for the entries the block says it has, as far as its bytes can hold them.
  const size_t room = std::min(cEnt, v.size() / kId);
  if (b.kind == InternalBlock::kXBlock || b.kind == InternalBlock::kXXBlock) {
    b.total = v.U32(4).value_or(0);
    b.blocks.reserve(room);
    for (size_t k = 0; k < cEnt && v.Has(kXBlockHeader + kId * k, kId); ++k)
      b.blocks.push_back(pstlayout::Id(v, kXBlockHeader + kId * k, kId).value_or(0));
  } else if (b.kind == InternalBlock::kSlBlock || b.kind == InternalBlock::kSiBlock) {
    const bool sl = b.kind == InternalBlock::kSlBlock;
    if (sl) {
      b.nids.reserve(room);
      b.data.reserve(room);
      b.nested.reserve(room);
    } else {
      b.blocks.reserve(room);
    }
    for (size_t k = 0; k < cEnt; ++k) {
      const std::optional<pstlayout::ListBlockEntry> e = pstlayout::SubnodeLayout<L>::Entry(v, sl, k);
      if (!e) break;
      if (!sl) {
        b.blocks.push_back(e->bid);
        continue;
      }
      b.nids.push_back(static_cast<uint32_t>(e->nid));
      b.data.push_back(e->bid);
      b.nested.push_back(e->sub);
    }
  } else {
    b.kind = 0;
  }
  return b;
}

// Reads [begin, end) of a file front to back in windows of `window` bytes. Each window
// also holds up to `overlap` bytes beyond its own span, so that a structure that starts
// near its end can be examined whole; positions are examined in exactly one window.
// Two reader threads fill the next windows while the caller examines the current one:
// with the file in the page cache the copy out of it costs as much as a scan does.
class FileWindows {
 public:
  // How a window is read: at, buffer, count -> bytes read; may throw, from any thread.
  using Read = std::function<UINT(UINT64 at, void* buf, UINT count)>;
  FileWindows(CFile& file, UINT64 begin, UINT64 end, size_t window, size_t overlap)
      : FileWindows([&file](UINT64 at, void* buf, UINT count) { return file.ReadAt(at, buf, count); }, begin, end,
                    window, overlap) {}
  FileWindows(Read read, UINT64 begin, UINT64 end, size_t window, size_t overlap)
      : m_read(std::move(read)), m_begin(begin), m_end(end), m_window(window), m_overlap(overlap) {
    const UINT64 length = end > begin ? end - begin : 0;
    m_windows = window ? length / window + (length % window != 0) : 0;
    for (Slot& s : m_slots) s.buf.reset(new (std::nothrow) BYTE[window + overlap]);
  }
  FileWindows(const FileWindows&) = delete;
  FileWindows& operator=(const FileWindows&) = delete;
  ~FileWindows() { StopReaders(); }

  bool ok() const {
    for (const Slot& s : m_slots)
      if (!s.buf) return false;
    return m_window > 0;
  }
  // Loads the next window; false at the end. A read error is thrown here, as a read on
  // this thread would throw it.
  bool Next() {
    if (!ok() || m_count >= m_windows) return false;
    const UINT64 n = m_count++;
    if (n == 0) StartReaders();
    m_base = Offset(n);
    m_cur = static_cast<size_t>(n % kDepth);
    Slot& slot = m_slots[m_cur];
    if (m_readers.empty()) {
      m_size = m_read(m_base, slot.buf.get(), Want(m_base));
      Examine(slot, m_base, m_size);
    } else {
      std::exception_ptr error;
      bool here = false;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Every window before this one is done with: its buffer may be filled again.
        m_released = n;
        m_changed.notify_all();
        // A window no reader has begun is read here rather than waited for: a busy machine
        // that gives the readers no time makes the scan no slower than reading on this thread.
        if (slot.window != n && slot.claimed != n) {
          slot.claimed = n;
          here = true;
        } else {
          m_changed.wait(lock, [&] { return slot.window == n; });
          m_size = slot.size;
          std::swap(error, slot.error);
        }
      }
      if (here) {
        m_size = m_read(m_base, slot.buf.get(), Want(m_base));
        Examine(slot, m_base, m_size);
      }
      if (error) std::rethrow_exception(error);
    }
    m_span = SpanAt(m_base, m_size);
    return m_size > 0;
  }
  UINT64 Base() const { return m_base; }
  // Window-relative positions below Span() belong to this window.
  size_t Span() const { return m_span; }
  ByteView View() const { return ByteView(m_slots[m_cur].buf.get(), m_size); }
  const BYTE* Data() const { return m_slots[m_cur].buf.get(); }
  size_t Size() const { return m_size; }

  // What a window holds at each position, worked out by the thread that read it while the
  // caller is busy with an earlier window: (position in the window, value) in position order.
  // Set before the first Next(); the function must touch nothing but its arguments.
  using Finder = std::function<void(const ByteView& view, UINT64 base, size_t span,
                                    std::vector<std::pair<size_t, BBTENTRY>>* found)>;
  void FindWith(Finder finder) { m_finder = std::move(finder); }
  const std::vector<std::pair<size_t, BBTENTRY>>& Found() const { return m_slots[m_cur].found; }

 private:
  // Window n is read into slot n % kDepth; a reader takes window n once the caller is
  // done with window n - kDepth.
  static constexpr UINT64 kReaders = 3, kDepth = kReaders + 1;
  struct Slot {
    std::unique_ptr<BYTE[]> buf;
    UINT64 window = ~0ULL;   // the window the buffer holds
    UINT64 claimed = ~0ULL;  // the window whose read into the buffer has begun
    size_t size = 0;
    std::exception_ptr error;
    std::vector<std::pair<size_t, BBTENTRY>> found;
  };

  UINT64 Offset(UINT64 n) const { return m_begin + n * m_window; }
  size_t SpanAt(UINT64 base, size_t size) const {
    const UINT64 left = m_end - base;
    const size_t span = static_cast<size_t>(left < m_window ? left : m_window);
    return size < span ? size : span;
  }
  void Examine(Slot& slot, UINT64 base, size_t size) {
    slot.found.clear();
    if (m_finder && size > 0) m_finder(ByteView(slot.buf.get(), size), base, SpanAt(base, size), &slot.found);
  }
  UINT Want(UINT64 at) const {
    const UINT64 left = m_end - at;
    return static_cast<UINT>(left < m_window + m_overlap ? left : m_window + m_overlap);
  }
  void StartReaders() {
    if (m_windows < 2) return;
    try {
      for (UINT64 r = 0; r < kReaders; ++r) m_readers.emplace_back([this, r] { ReadEvery(r); });
    } catch (const std::system_error&) {
      // No thread to spare: every window is read on the caller's thread.
      StopReaders();
    }
  }
  void StopReaders() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_readers) t.join();
    m_readers.clear();
  }
  // Reader r fills windows r, r + kReaders, ... in turn.
  void ReadEvery(UINT64 r) {
    for (UINT64 n = r; n < m_windows; n += kReaders) {
      Slot& slot = m_slots[n % kDepth];
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stop || n < m_released + kDepth; });
        if (m_stop) return;
        // Windows the caller has passed, or begun itself, are left to it.
        if (n < m_released || slot.claimed == n) continue;
        slot.claimed = n;
      }
      size_t size = 0;
      std::exception_ptr error;
      try {
        size = m_read(Offset(n), slot.buf.get(), Want(Offset(n)));
        Examine(slot, Offset(n), size);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.size = size;
        slot.error = error;
        slot.window = n;
      }
      m_changed.notify_all();
    }
  }

  Read m_read;
  UINT64 m_begin, m_end;
  size_t m_window, m_overlap;
  UINT64 m_windows = 0;  // windows in [begin, end)
  Slot m_slots[kDepth];
  UINT64 m_count = 0;  // windows handed out
  size_t m_cur = 0;
  UINT64 m_base = 0;
  size_t m_span = 0, m_size = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  UINT64 m_released = 0;  // windows the caller is done with
  bool m_stop = false;
  std::vector<std::thread> m_readers;
  Finder m_finder;
};

// A block of a 4 KB-page file whose trailer lies off the grid but whose bytes before it fail
// its check value: bytes written twice inside it cut it. Its head still lies where it was
// written, which the trailer's wSig names up to cb bytes before where the trailer places the
// block: it is joined from its head and its tail (or, where the doubled bytes lie in its
// padding, its data lies whole at its head's place). Bytes lost in its padding leave its
// data whole at its head's place too, which the wSig then names up to the padding's size
// after where the trailer places the block. Where the joined bytes give the trailer's check
// value, the block is indexed at its head's place, where a read joins it the same way; a
// join that fails it is never used. Bytes lost from its data leave nothing whole to index.
template <class L>
bool CutBlockJoins(const ByteView& view, size_t q, UINT64 fileQ, INT64 factor, WORD cb, UINT64 bid, BBTENTRY* out) {
  using T = Trailers<L>;
  const UINT64 alloc = T::Allocation(cb);
  if (!L::k4K || cb < 2 || (bid & 1) || (bid >> 40) != 0 || alloc > q || fileQ - alloc < static_cast<UINT64>(factor))
    return false;
  const size_t t = q - T::kBlockTrailerSize, start = q - static_cast<size_t>(alloc);
  const WORD sig = view.U16(t + 2).value_or(0);
  const uint32_t crc = view.U32(t + 4).value_or(0);
  const UINT64 here = fileQ - alloc - static_cast<UINT64>(factor);  // where the trailer places it
  const size_t have = std::min<size_t>(cb, start);
  std::vector<uint8_t> block;
  for (size_t d = 1; d < cb && d <= have && d <= here; ++d) {
    if (ComputeSig(here - d, bid) != sig) continue;
    block.assign(view.data() + start, view.data() + start + cb);
    if (pstcrc::Compute(view.data() + start - d, cb) == crc ||
        blockjoin::JoinAcrossDoubledBytes(view.data() + start - have, have, block.data(), cb, crc, d)) {
      *out = BBTENTRY();
      out->bid = bid;
      out->ib = here - d;
      out->cb = cb;
      out->cRef = 1;
      return true;
    }
  }
  const size_t padding = static_cast<size_t>(alloc) - T::kBlockTrailerSize - cb;
  for (size_t d = 1; d <= padding; ++d) {
    if (ComputeSig(here + d, bid) != sig || pstcrc::Compute(view.data() + start + d, cb) != crc) continue;
    *out = BBTENTRY();
    out->bid = bid;
    out->ib = here + d;
    out->cb = cb;
    out->cRef = 1;
    return true;
  }
  return false;
}

// A block that lies off the unit grid (bytes doubled or lost before it shifted the rest of
// the file by an amount that is no multiple of a unit): its trailer's CRC must vouch for
// it, since its wSig ties it to a place it no longer holds. Indexed where it lies.
template <class L>
bool ShiftedBlock(const ByteView& view, size_t q, UINT64 fileQ, INT64 factor, BBTENTRY* out) {
  using T = Trailers<L>;
  if (q < T::kBlockTrailerSize) return false;
  const size_t t = q - T::kBlockTrailerSize;
  // Cheapest test first: this runs at every byte of a stretch searched.
  auto cb = view.U16(t);
  if (!cb || !*cb || (!L::k4K && *cb > 8192 - T::kBlockTrailerSize)) return false;
  const UINT64 alloc = T::Allocation(*cb);
  auto bid = pstlayout::Id(view, t + T::kBlockBidAt, L::kIdSize);
  if (!bid || *bid == 0 || alloc > fileQ || static_cast<INT64>(fileQ - alloc) < factor) return false;
  // Zeros hold a zero CRC over zeros: a stretch of them, a size and a BID before it are no
  // block.
  if (view.U32(t + (L::kAnsi ? 8 : 4)).value_or(0) == 0) return false;
  if (!MovedBlockHolds<L>(view, q, alloc, *cb, *bid)) return CutBlockJoins<L>(view, q, fileQ, factor, *cb, *bid, out);
  *out = BBTENTRY();
  out->bid = *bid;
  out->ib = fileQ - alloc - static_cast<UINT64>(factor);
  out->cb = *cb;
  out->cRef = 1;
  return true;
}

// The first byte at or after `from` and before `to` that is not zero; `to` when there is
// none. Eight bytes are looked at a time: stretches of zeros (unused or padded space) are
// common, and a block's trailer starts at none of their bytes.
inline size_t NextNonZeroByte(const ByteView& view, size_t from, size_t to) {
  to = std::min(to, view.size());
  const uint8_t* p = view.data();
  size_t at = from;
  for (; at + 8 <= to; at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, p + at, 8);
    if (word) break;
  }
  while (at < to && !p[at]) ++at;
  return std::min(at, to);
}

// Searches the blocks that lie in [from, to) of a window at byte steps, appending those
// found. Once a block is found, the blocks behind it are looked for on the grid its
// place gives (a shifted run keeps its blocks' spacing); where that grid yields nothing for
// a while, or up to the stretch's end, the search goes back to byte steps from the last
// block found. Every position is tested at byte steps at most once, and on a grid at most
// once more for each block found within kLost before it.
template <class L>
void SearchShiftedRun(const ByteView& view, UINT64 base, size_t from, size_t to, INT64 factor, const IdLimits& limits,
                      std::vector<std::pair<size_t, BBTENTRY>>* out) {
  using T = Trailers<L>;
  // The largest blocks, four times over: past that, the run's grid has ended.
  constexpr size_t kLost = L::k4K ? (256u << 10) : (32u << 10);
  size_t q = from + 1, lastHit = 0;
  bool onGrid = false;
  BBTENTRY block;
  while (q <= to || (onGrid && to - lastHit >= 2 * T::kBlockUnit)) {
    // The stretch ended on a grid that found nothing for a while (another shift may lie
    // behind the last block found): its rest is searched at byte steps.
    if (q > to) {
      onGrid = false;
      q = lastHit + 1;
      continue;
    }
    // The block lies in the stretch: its bytes before its trailer, or (one that lost bytes
    // of its padding) its head.
    if (ShiftedBlock<L>(view, q, base + q, factor, &block) && !limits.BlockBeyond(block.bid) &&
        (q - from >= T::Allocation(block.cb) ||
         static_cast<INT64>(block.ib) + factor >= static_cast<INT64>(base + from))) {
      out->emplace_back(q, block);
      lastHit = q;
      onGrid = true;
      q += T::kBlockUnit;
    } else if (!onGrid) {
      // A trailer's size (its first two bytes) is never zero: positions whose trailer would
      // start in a stretch of zeros are passed over together.
      ++q;
      if (q >= T::kBlockTrailerSize) {
        const size_t t = q - T::kBlockTrailerSize;
        const size_t nonZero = NextNonZeroByte(view, t, to + 1);
        if (nonZero > t + 1) q = nonZero - 1 + T::kBlockTrailerSize;
      }
    } else if (q - lastHit >= kLost) {
      onGrid = false;
      q = lastHit + 1;
    } else {
      q += T::kBlockUnit;
    }
  }
}

// The blocks that start in a window's own span and end beyond it, off the unit grid or
// away from where their trailers place them, appended: only this window holds their
// bytes, the next sees no more than their ends. A block whose trailer ties it to where it
// lies is left to the next window's grid. `covered` is where the last block found on the
// grid ends: a block that ends on the grid past it is the window's last, and no other
// block starts before the span's end.
template <class L>
void SearchAcrossTheEnd(const ByteView& view, UINT64 base, size_t span, size_t covered, INT64 factor,
                        const IdLimits& limits, std::vector<std::pair<size_t, BBTENTRY>>* out) {
  using T = Trailers<L>;
  const size_t end = std::min(view.size(), span + T::kLargestBlock);
  if (covered >= span || end <= span) return;
  BBTENTRY block;
  for (size_t q = span - span % T::kBlockUnit + T::kBlockUnit; q <= end; q += T::kBlockUnit)
    if (TrailerBlock<L>(view, q, base + q, factor, &block) && q - T::Allocation(block.cb) >= covered &&
        q - T::Allocation(block.cb) < span)
      return;
  for (size_t q = span + 1; q <= end; ++q) {
    if (!ShiftedBlock<L>(view, q, base + q, factor, &block) || limits.BlockBeyond(block.bid)) continue;
    if (q - T::Allocation(block.cb) >= span) continue;
    if (q % T::kBlockUnit == 0 && view.U16(q - T::kBlockTrailerSize + 2).value_or(0) == ComputeSig(block.ib, block.bid))
      continue;
    out->emplace_back(q, block);
  }
}

// The blocks whose trailers end on the unit grid of a window, for FileWindows::FindWith:
// the test runs at every unit of the file, so the reading threads do it. Window bases lie
// on the grid of the file's own structures.
// With `moved`, blocks that a piece of the file took elsewhere are found as well, and the
// stretches of the window that no block found on the grid covers are searched at byte
// steps for blocks shifted off it, those that the window's end cuts in the bytes it holds
// beyond its span (kLargestBlock of them hold every such block whole); with limits, blocks with higher IDs than this
// file's header has handed out are left out.
template <class L>
FileWindows::Finder TrailerFinder(INT64 factor, bool moved = false, IdLimits limits = IdLimits()) {
  return [factor, moved, limits](const ByteView& view, UINT64 base, size_t span,
                                 std::vector<std::pair<size_t, BBTENTRY>>* out) {
    using T = Trailers<L>;
    BBTENTRY block;
    for (size_t q = T::kBlockUnit; q <= span; q += T::kBlockUnit)
      if (TrailerBlock<L>(view, q, base + q, factor, &block, moved) && !limits.BlockBeyond(block.bid))
        out->emplace_back(q, block);
    if (!moved) return;
    // A sound stretch holds a block every few units; shorter gaps hold pages.
    constexpr size_t kLeastGap = 2 * T::kBlockUnit;
    const size_t onGrid = out->size();
    size_t covered = 0;  // the end of the last block found on the grid
    for (size_t k = 0; k <= onGrid; ++k) {
      const size_t q = k < onGrid ? (*out)[k].first : span;
      const UINT64 alloc = k < onGrid ? T::Allocation((*out)[k].second.cb) : 0;
      const size_t start = q > alloc ? q - static_cast<size_t>(alloc) : 0;
      if (start >= covered + kLeastGap) SearchShiftedRun<L>(view, base, covered, start, factor, limits, out);
      if (k < onGrid && q > covered) covered = q;
    }
    SearchAcrossTheEnd<L>(view, base, span, covered, factor, limits, out);
    if (out->size() != onGrid)
      std::sort(
          out->begin(), out->end(),
          [](const std::pair<size_t, BBTENTRY>& a, const std::pair<size_t, BBTENTRY>& b) { return a.first < b.first; });
  };
}

// Reports a position only when the position on a bar of `range` steps changes, so a scan
// reports at most `range` times whatever the file size.
class Progress {
 public:
  Progress(RunContext& run, UINT64 total, UINT64 range) : m_run(run), m_total(total ? total : 1), m_range(range) {
    m_run.ProgressRange(static_cast<INT64>(range));
    m_run.Progress(0);
  }
  void At(UINT64 done) {
    const UINT64 v =
        done >= m_total ? m_range : static_cast<UINT64>(static_cast<unsigned __int128>(done) * m_range / m_total);
    if (v == m_last) return;
    m_last = v;
    m_run.Progress(static_cast<INT64>(v));
  }
  void Done() { m_run.Progress(static_cast<INT64>(m_range)); }

 private:
  RunContext& m_run;
  UINT64 m_total, m_range, m_last = 0;
};

// Window sizes: large enough that a scan costs a few system calls per megabyte at most.
constexpr size_t kScanWindow = 4u << 20;

}  // namespace pstscan
