#include "reader/block_read_window.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
// A planned span wider than this is left to the runs: the item's blocks lie apart.
constexpr UINT64 kMaxPlannedSpan = 64 * 1024;
// How far a run's first read reaches on either side of its block: at most, and the first
// step when a read just missed it.
constexpr size_t kMaxReach = 96 * 1024;
constexpr size_t kFirstReach = 16 * 1024;
// A read this close to the span of the reads before it (either side) belongs to their run.
constexpr UINT64 kOnwardGap = 64 * 1024;
constexpr UINT64 kReadUnit = 4096;

// The reach for the next run when the last one spanned d bytes on that side and the reach
// was `was`: d with a quarter more (at least the first step), or what was there a quarter
// less, so that one short run among long ones does not cost the next one a second read.
size_t ReachFor(UINT64 d, size_t was) {
  if (d == 0) return 0;
  UINT64 reach = std::max<UINT64>({d + d / 4, kFirstReach, was - was / 4});
  reach = (reach + kReadUnit - 1) / kReadUnit * kReadUnit;
  return static_cast<size_t>(std::min<UINT64>(reach, kMaxReach));
}
}  // namespace

bool BlockReadWindow::Together::Add(UINT64 at, UINT64 size) {
  const UINT64 newLo = std::min(lo, at), newHi = std::max(hi, at + size);
  if (newHi - newLo > kMaxBytes || 4 * (stored + size) < 3 * (newHi - newLo)) return false;
  lo = newLo, hi = newHi, stored += size;
  return true;
}

void BlockReadWindow::Plan(UINT64 lo, UINT64 hi) {
  ClearPlan();
  if (hi > lo && hi - lo <= kMaxPlannedSpan) m_planLo = lo, m_planHi = hi;
  m_planData = false;
}

void BlockReadWindow::PlanData(UINT64 lo, UINT64 hi) {
  ClearPlan();
  if (hi > lo && hi - lo <= kMaxBytes) m_planLo = lo, m_planHi = hi;
  m_planData = true;
}

BlockReadWindow::Held& BlockReadWindow::Held::operator=(const Held& other) {
  if (this == &other) return *this;
  at = other.at;
  size = other.size;
  if (size == 0) return *this;
  if (!room || roomBytes < size) {
    room.reset();  // its bytes are written over: not kept while the new room is made
    room.reset(new BYTE[size]);
    roomBytes = size;
  }
  std::memcpy(room.get(), other.room.get(), size);
  return *this;
}

BlockReadWindow::Held& BlockReadWindow::Held::operator=(Held&& other) noexcept {
  if (this == &other) return *this;
  at = other.at;
  size = std::exchange(other.size, 0);
  roomBytes = std::exchange(other.roomBytes, 0);
  room = std::move(other.room);
  return *this;
}

BYTE* BlockReadWindow::Held::Room() {
  if (!room || roomBytes < kMaxBytes) {
    std::unique_ptr<BYTE[]> whole(new BYTE[kMaxBytes]);
    if (size > 0) std::memcpy(whole.get(), room.get(), size);
    room = std::move(whole);
    roomBytes = kMaxBytes;
  }
  return room.get();
}

bool BlockReadWindow::Held::Holds(UINT64 offset, UINT want) const {
  const UINT64 end = at + size;
  return size > 0 && offset >= at && offset <= end && want <= end - offset;
}

void BlockReadWindow::Held::CopyOut(UINT64 offset, void* buf, UINT want) const {
  const UINT64 end = at + size;
  UINT delivered = 0;
  if (offset >= at && offset < end) {
    delivered = static_cast<UINT>(std::min<UINT64>(end - offset, want));
    std::memcpy(buf, room.get() + (offset - at), delivered);
  }
  if (delivered < want) std::memset(static_cast<BYTE*>(buf) + delivered, 0, want - delivered);
}

bool BlockReadWindow::Held::Joins(UINT64 from, UINT64 end) const {
  const UINT64 heldEnd = at + size;
  return size > 0 && from <= heldEnd + kReadUnit && end + kReadUnit >= at &&
         std::max(end, heldEnd) - std::min(from, at) <= kMaxBytes;
}

void BlockReadWindow::Held::Take(UINT64 from, UINT64 end, ReadFile read, void* file) {
  BYTE* bytes = Room();
  if (Joins(from, end)) {
    const UINT64 heldEnd = at + size;
    const UINT64 lo = std::min(from, at), hi = std::max(end, heldEnd);
    const size_t front = static_cast<size_t>(at - lo);
    const size_t held = size;
    if (front > 0) {
      std::memmove(bytes + front, bytes, held);
      read(file, lo, bytes, static_cast<UINT>(front));
    }
    at = lo;
    size = front + held;
    if (hi > heldEnd) size += read(file, heldEnd, bytes + size, static_cast<UINT>(hi - heldEnd));
    return;
  }
  // The plans and the reach keep every span within kMaxBytes; the room holds no more.
  at = from;
  const UINT want = static_cast<UINT>(std::min<UINT64>(end - from, kMaxBytes));
  size = read(file, from, bytes, want);  // what the file delivered
}

void BlockReadWindow::NoteRun(UINT64 offset, UINT size, bool near) {
  if (near) {
    m_runLo = std::min(m_runLo, offset);
    m_runHi = std::max(m_runHi, offset + size);
    return;
  }
  // A run's first read takes in as much on either side as the run before needed around its
  // own first read. A planned item's run says nothing of that: its reads were planned.
  if (m_runHi > 0 && !m_runPlanned) {
    const bool alone = m_runLo == m_runAt && m_runHi == m_runAtEnd;
    m_reachBack = alone ? 0 : ReachFor(m_runAt - m_runLo, m_reachBack);
    m_reachAhead = alone ? 0 : ReachFor(m_runHi - m_runAtEnd, m_reachAhead);
  }
  m_runAt = m_runLo = offset;
  m_runAtEnd = m_runHi = offset + size;
  m_runPlanned = false;
}

void BlockReadWindow::Read(UINT64 offset, void* buf, UINT size, UINT64 fileSize, ReadFile read, void* file) {
  const bool near = m_runHi > 0 && offset + kOnwardGap >= m_runLo && offset <= m_runHi + kOnwardGap;
  const bool planned = m_planHi > m_planLo && offset >= m_planLo && offset + size <= m_planHi;
  NoteRun(offset, size, near);
  for (const Held* h : {&m_item, &m_data}) {
    if (h->Holds(offset, size)) {
      h->CopyOut(offset, buf, size);
      return;
    }
  }
  const bool backward = offset < m_lastMissAt;
  m_lastMissAt = offset;
  // The item's planned blocks: their span, in one read of what the window lacks.
  if (planned) {
    m_runPlanned = true;
    const bool sameItem = m_itemHi > 0 && m_planLo <= m_itemHi + kOnwardGap && m_planHi + kOnwardGap >= m_itemLo;
    if (!m_planData) {
      m_itemLo = sameItem ? std::min(m_itemLo, m_planLo) : m_planLo;
      m_itemHi = sameItem ? std::max(m_itemHi, m_planHi) : m_planHi;
      // Another item's leaves are of no use to this one, nor to a copy kept for its write.
      if (!sameItem) m_data.Clear();
    }
    UINT64 end = m_planHi;
    if (fileSize > offset + size) end = std::max(std::min(end, fileSize), offset + size);
    const UINT64 at = m_planLo;
    Held& to = m_planData ? m_data : m_item;
    ClearPlan();
    to.Take(at, end, read, file);
    to.CopyOut(offset, buf, size);
    return;
  }
  // A block of the planned item that its plans left out: that block alone, joined to the
  // item's bytes where it meets them, else read past them.
  if (m_itemHi > 0 && size <= kMaxBytes / 2 && offset + kMaxPlannedSpan >= m_itemLo &&
      offset <= m_itemHi + kMaxPlannedSpan) {
    m_runPlanned = true;
    m_itemLo = std::min(m_itemLo, offset);
    m_itemHi = std::max(m_itemHi, offset + size);
    if (!m_item.Joins(offset, offset + size)) {
      read(file, offset, buf, size);
      return;
    }
    m_item.Take(offset, offset + size, read, file);
    m_item.CopyOut(offset, buf, size);
    return;
  }
  ReadAround(offset, size, fileSize, near && backward, near && !backward, read, file, buf);
}

void BlockReadWindow::ReadAround(UINT64 offset, UINT size, UINT64 fileSize, bool missedBack, bool missedAhead,
                                 ReadFile read, void* file, void* buf) {
  // A miss within a run: the window reaches further the way the reads go.
  if (missedBack)
    m_reachBack = std::min(std::max(2 * m_reachBack, kFirstReach), kMaxReach);
  else if (missedAhead)
    m_reachAhead = std::min(std::max(2 * m_reachAhead, kFirstReach), kMaxReach);
  if ((m_reachBack == 0 && m_reachAhead == 0) || size > kMaxBytes / 2) {
    read(file, offset, buf, size);
    return;
  }
  const size_t room = kMaxBytes - size;
  const size_t back = std::min(m_reachBack, room - std::min(m_reachAhead, room / 2));
  const size_t ahead = std::min(m_reachAhead, room - back);
  // Whole units of the file where that still fits.
  UINT64 at = offset - std::min<UINT64>(back, offset);
  UINT64 end = offset + size + ahead;
  const UINT64 unitAt = back > 0 ? at / kReadUnit * kReadUnit : at;
  const UINT64 unitEnd = ahead > 0 ? (end + kReadUnit - 1) / kReadUnit * kReadUnit : end;
  if (unitEnd - unitAt <= kMaxBytes) at = unitAt, end = unitEnd;
  // Not past the end of the file as it was measured: a read there gives nothing.
  if (fileSize > offset + size) end = std::min(end, fileSize);
  m_item.Clear();  // a fresh span, not joined to the one before
  m_item.Take(at, end, read, file);
  m_item.CopyOut(offset, buf, size);
}
