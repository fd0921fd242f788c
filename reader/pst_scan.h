// Helpers shared by the recovery scans: the page and block trailers of each layout, the
// check value that ties a trailer to the offset it was written at, windowed sequential
// reads of the file and a progress sender that never floods the window.
#pragma once
#include <future>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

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
  static constexpr UINT64 kBlockUnit = L::k4K ? 512 : 64;
  static constexpr size_t kBlockTrailerSize = L::kAnsi ? 12 : (L::k4K ? 24 : 16);
  // Within the block trailer: cb at 0, wSig at 2, then the BID.
  static constexpr size_t kBlockBidAt = L::kAnsi ? 4 : 8;
  // Bytes a block of stored size cb occupies in the file.
  static UINT64 Allocation(UINT64 cb) {
    UINT64 pad = kBlockUnit - cb % kBlockUnit;
    if (pad < kBlockTrailerSize) pad += kBlockUnit;
    return cb + pad;
  }
};

// The block whose BLOCKTRAILER ends at position q of view (file offset fileQ), when the
// trailer describes a block that fits before it and was written where the file's own
// structures would put it: wSig ties the BID to ib = its file offset less the factor.
// The block data sizes of 512-byte-page files stop at 8176 bytes, so page trailers,
// whose first word reads as a larger size there, are never taken for block trailers.
template <class L>
bool TrailerBlock(const ByteView& view, size_t q, UINT64 fileQ, INT64 factor, BBTENTRY* out) {
  using T = Trailers<L>;
  if (q < T::kBlockTrailerSize) return false;
  const size_t t = q - T::kBlockTrailerSize;
  // Cheapest test first: this runs at every unit of the file.
  auto cb = view.U16(t);
  if (!cb || (!L::k4K && *cb > 8192 - T::kBlockTrailerSize)) return false;
  const UINT64 alloc = T::Allocation(*cb);
  if (alloc > fileQ) return false;
  auto sig = view.U16(t + 2);
  auto bid = pstlayout::Id(view, t + T::kBlockBidAt, L::kIdSize);
  if (!sig || !bid || *bid == 0) return false;
  const UINT64 ib = fileQ - alloc - static_cast<UINT64>(factor);
  if (*sig != ComputeSig(ib, *bid)) return false;
  *out = BBTENTRY();
  out->bid = *bid;
  out->ib = ib;
  out->cb = *cb;
  out->cRef = 1;
  return true;
}

// The entries of an internal block as stored (never encoded): an XBLOCK's or XXBLOCK's
// block ids, an SLBLOCK's subnodes (NID, data block, nested list) or an SIBLOCK's
// SLBLOCK ids.
struct InternalBlock {
  static constexpr WORD kXBlock = 0x0101, kXXBlock = 0x0201, kSlBlock = 0x0002, kSiBlock = 0x0102;
  WORD kind = 0;
  std::vector<UINT64> blocks;  // XBLOCK, XXBLOCK, SIBLOCK
  std::vector<uint32_t> nids;  // SLBLOCK
  std::vector<UINT64> data, nested;
};

template <class L>
InternalBlock ParseInternal(const ByteView& v) {
  constexpr size_t kId = L::kIdSize;
  InternalBlock b;
  b.kind = v.U16(0).value_or(0);
  const size_t cEnt = v.U16(2).value_or(0);
  if (b.kind == InternalBlock::kXBlock || b.kind == InternalBlock::kXXBlock) {
    for (size_t k = 0; k < cEnt && v.Has(8 + kId * k, kId); ++k)
      b.blocks.push_back(pstlayout::Id(v, 8 + kId * k, kId).value_or(0));
  } else if (b.kind == InternalBlock::kSlBlock || b.kind == InternalBlock::kSiBlock) {
    const size_t at = L::kAnsi ? 4 : 8;
    const size_t entry = (b.kind == InternalBlock::kSlBlock ? 3 : 2) * kId;
    for (size_t k = 0; k < cEnt && v.Has(at + entry * k, entry); ++k) {
      const size_t e = at + entry * k;
      if (b.kind == InternalBlock::kSiBlock) {
        b.blocks.push_back(pstlayout::Id(v, e + kId, kId).value_or(0));
        continue;
      }
      b.nids.push_back(static_cast<uint32_t>(pstlayout::Id(v, e, kId).value_or(0)));
      b.data.push_back(pstlayout::Id(v, e + kId, kId).value_or(0));
      b.nested.push_back(pstlayout::Id(v, e + 2 * kId, kId).value_or(0));
    }
  } else {
    b.kind = 0;
  }
  return b;
}

// Reads [begin, end) of a file front to back in windows of `window` bytes. Each window
// also holds up to `overlap` bytes beyond its own span, so that a structure that starts
// near its end can be examined whole; positions are examined in exactly one window.
// The next windows are read on other threads while the caller examines the current one:
// with the file in the page cache the copy out of it costs as much as a scan does.
class FileWindows {
 public:
  FileWindows(CFile& file, UINT64 begin, UINT64 end, size_t window, size_t overlap)
      : m_file(file), m_begin(begin), m_end(end), m_window(window), m_overlap(overlap) {
    for (auto& b : m_bufs) b.reset(new (std::nothrow) BYTE[window + overlap]);
  }
  FileWindows(const FileWindows&) = delete;
  FileWindows& operator=(const FileWindows&) = delete;

  bool ok() const {
    for (const auto& b : m_bufs)
      if (!b) return false;
    return m_window > 0;
  }
  // Loads the next window; false at the end. A read error is thrown here, as a read on
  // this thread would throw it.
  bool Next() {
    if (!ok() || m_count > (m_end - m_begin) / m_window || Offset(m_count) >= m_end) return false;
    m_base = Offset(m_count);
    const UINT64 left = m_end - m_base;
    m_span = static_cast<size_t>(left < m_window ? left : m_window);
    m_cur = static_cast<size_t>(m_count % kDepth);
    std::future<UINT>& ahead = m_ahead[m_cur];
    if (ahead.valid())
      m_size = ahead.get();
    else
      m_size = m_file.ReadAt(m_base, m_bufs[m_cur].get(), Want(m_base));
    ++m_count;
    if (m_launched < m_count) m_launched = m_count;
    if (m_size < m_span) m_span = m_size;
    if (m_size == 0) return false;
    // Keep kDepth - 1 reads going; the window in use keeps its own buffer.
    for (; m_launched < m_count + kDepth - 1 && Offset(m_launched) < m_end; ++m_launched) {
      const UINT64 at = Offset(m_launched);
      const UINT want = Want(at);
      BYTE* into = m_bufs[m_launched % kDepth].get();
      CFile& file = m_file;
      try {
        m_ahead[m_launched % kDepth] =
            std::async(std::launch::async, [&file, at, into, want] { return file.ReadAt(at, into, want); });
      } catch (const std::system_error&) {
        // No thread to spare: that window is read on this one when its turn comes.
      }
    }
    return true;
  }
  UINT64 Base() const { return m_base; }
  // Window-relative positions below Span() belong to this window.
  size_t Span() const { return m_span; }
  ByteView View() const { return ByteView(m_bufs[m_cur].get(), m_size); }
  const BYTE* Data() const { return m_bufs[m_cur].get(); }
  size_t Size() const { return m_size; }

 private:
  static constexpr UINT64 kDepth = 3;
  UINT64 Offset(UINT64 n) const { return m_begin + n * m_window; }
  UINT Want(UINT64 at) const {
    const UINT64 left = m_end - at;
    return static_cast<UINT>(left < m_window + m_overlap ? left : m_window + m_overlap);
  }

  CFile& m_file;
  UINT64 m_begin, m_end;
  size_t m_window, m_overlap;
  std::unique_ptr<BYTE[]> m_bufs[kDepth];
  UINT64 m_count = 0, m_launched = 0;  // windows handed out, windows whose read has begun
  size_t m_cur = 0;
  UINT64 m_base = 0;
  size_t m_span = 0, m_size = 0;
  // Declared after the buffers: their destructors wait for reads still going into them.
  std::future<UINT> m_ahead[kDepth];
};

// Sends WM_PROGRESS_SETPOS only when the position on a bar of `range` steps changes, so a
// scan sends at most `range` messages whatever the file size.
class Progress {
 public:
  Progress(HWND wnd, UINT64 total, UINT64 range) : m_wnd(wnd), m_total(total ? total : 1), m_range(range) {
    SendMessage(m_wnd, WM_PROGRESS_SETRANGE, 0, static_cast<LPARAM>(range));
    SendMessage(m_wnd, WM_PROGRESS_SETPOS, 0, 0);
  }
  void At(UINT64 done) {
    const UINT64 v =
        done >= m_total ? m_range : static_cast<UINT64>(static_cast<unsigned __int128>(done) * m_range / m_total);
    if (v == m_last) return;
    m_last = v;
    SendMessage(m_wnd, WM_PROGRESS_SETPOS, static_cast<WPARAM>(v), 0);
  }
  void Done() { SendMessage(m_wnd, WM_PROGRESS_SETPOS, static_cast<WPARAM>(m_range), 0); }

 private:
  HWND m_wnd;
  UINT64 m_total, m_range, m_last = 0;
};

inline bool Running() { return theApp.IsProcessRunning() != 0; }

// Window sizes: large enough that a scan costs a few system calls per megabyte at most.
constexpr size_t kScanWindow = 4u << 20;

}  // namespace pstscan
